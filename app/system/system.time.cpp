/*
 * system.time.cpp - time, clock and time zones.
 *
 * For now the sleep helper every module uses.
 */
#include "system.time.h"

#include <sys/select.h>

int util_msleep(unsigned int ms)
{
    struct timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms * 1000) % 1000000;
    select(0, nullptr, nullptr, nullptr, &tv);
    return 0;
}
