/*
 * io.wdt.h - the system-on-chip watchdog.
 */
#pragma once

int open_wdt(void);
int wdt_set_time(int seconds);
