/*
 * io.wdt.cpp - the system-on-chip watchdog.
 *
 * For now the least that torvan's start-up and shutdown need.
 */
#include "io.wdt.h"

int open_wdt(void)
{
    return 0;
}

int wdt_set_time(int seconds)
{
    (void)seconds;
    return 0;
}
