/*
 * io.wdt.h - the system-on-chip watchdog.
 */
#pragma once

/* Opens the watchdog device (once): 0, -1 when the context cannot be
 * allocated or the device is not there. */
int open_wdt(void);
int close_wdt(void);
/* Disables / enables the card; the control's result, -1 without a device. */
int wdt_disable(void);
int wdt_enable(void);
/* The time-out in seconds, 1 to 10 (values outside are reported and
 * clamped); -1 without a device. */
int wdt_set_time(int seconds);
/* The time-out into *out; -1 without a device. */
int wdt_get_time(int *out);
/* Feeds the watchdog: 0 (a failed feed is reported), -1 without a device. */
int wdt_keep_alive(void);
