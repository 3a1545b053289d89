/*
 * gps.manager.h - the GPS receiver task.
 */
#pragma once

int GpsManageStart(void);
int GpsManageStop(void);
int gps_set_sd_status(int on);
int gps_dit_enable(void);
int gps_dit_disable(void);
/* The status character of the last RMC sentence ('A' fix, 'V' none). */
int gps_get_status(void);
/* The speed of the last RMC sentence, km/h. */
int gps_get_speed(void);
