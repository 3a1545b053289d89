/*
 * io.rtc.cpp - the real-time clock device module.
 *
 * For now the least that the time module needs: the current time, and
 * setting the system time and the RTC from a broken-down local time.
 */
#include "io.rtc.h"

#include "kx_board.h"
#include "system.msg.h"

int rtc_get_time(struct tm *tm)
{
    time_t now = time(nullptr);
    localtime_r(&now, tm);
    return 0;
}

int rtc_set_value(const struct tm *tm)
{
    struct tm copy = *tm;
    struct timespec ts = {mktime(&copy), 0};
    kx_set_system_time(&ts);
    SystemCommand("/sbin/hwclock -w");
    SystemCommand("date");
    return 0;
}
