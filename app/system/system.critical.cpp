/*
 * system.critical.cpp - critical-section watchdog over long-running steps (recording writes, card work).
 *
 * For now the least that torvan's start-up and shutdown need.
 */
#include "system.critical.h"

int CriticalSectionInit(void)
{
    return 0;
}

int CriticalSectionCheck(void)
{
    return 1; /* no section armed */
}
