/*
 * system.config.cpp - the system configuration record (config.dat).
 *
 * For now the least that torvan's start-up and shutdown need.
 */
#include "system.config.h"

int SystemConfigInit(void)
{
    return 1;
}
