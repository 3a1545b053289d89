/*
 * io.gsensor.h - G-sensor device and monitoring.
 */
#pragma once

int gsensor_monitoring_start(void);
int gsensor_monitoring_stop(void);
