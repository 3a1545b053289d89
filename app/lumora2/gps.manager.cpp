/*
 * gps.manager.cpp - the GPS receiver task.
 *
 * For now the least that torvan's start-up and shutdown need.
 */
#include "gps.manager.h"

int GpsManageStart(void)
{
    return 1;
}

int GpsManageStop(void)
{
    return 0;
}
