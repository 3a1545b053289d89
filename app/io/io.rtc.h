/*
 * io.rtc.h - the real-time clock device module.
 */
#pragma once

#include <time.h>

/* The current local time into tm; 0. */
int rtc_get_time(struct tm *tm);
/* Sets the system time to tm (local time), then writes it into the RTC
 * (hwclock -w); 0. */
int rtc_set_value(const struct tm *tm);
