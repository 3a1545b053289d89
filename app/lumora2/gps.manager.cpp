/*
 * gps.manager.cpp - the GPS receiver task.
 *
 * For now the least that torvan's start-up, shutdown and the speed monitor
 * need: no receiver runs, so the GPS reads as having no fix.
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

int gps_set_sd_status(int on)
{
    (void)on;
    return 0;
}

int gps_dit_enable(void)
{
    return 0;
}

int gps_dit_disable(void)
{
    return 0;
}

int gps_get_status(void)
{
    return 'V';
}

int gps_get_speed(void)
{
    return 0;
}
