/*
 * io.rtc.h - the real-time clock device module.
 */
#pragma once

#include <time.h>

/* Opens the RTC device; 0, -1 when it cannot be allocated. Once. */
int open_rtc(void);
int close_rtc(void);
/* The current local time into tm; 0, -1 without a device. */
int rtc_get_time(struct tm *tm);
/* Sets the system time to tm (local time), then writes it into the RTC
 * (hwclock -w); 0, -1 without a device. */
int rtc_set_value(const struct tm *tm);
/* The system time into the RTC; a command that cannot run is reported and
 * 0 returned all the same; -1 without a device. */
int rtc_set(void);
