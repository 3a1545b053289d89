/*
 * camera.manager.cpp - camera management: front luminance, rear detection.
 *
 * For now the least that torvan's start-up and shutdown need.
 */
#include "camera.manager.h"

int camera_manager_start(void)
{
    return 0;
}

int camera_manager_stop(void)
{
    return 0;
}

int rearcam_power_onoff(int on)
{
    (void)on;
    return 0;
}

int rearcam_detection_destroy(void)
{
    return 0;
}
