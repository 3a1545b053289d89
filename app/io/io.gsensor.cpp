/*
 * io.gsensor.cpp - G-sensor device and monitoring.
 *
 * For now the least that torvan's start-up and shutdown need.
 */
#include "io.gsensor.h"

int gsensor_monitoring_start(void)
{
    return 0;
}

int gsensor_monitoring_stop(void)
{
    return 0;
}
