/*
 * gps.manager.h - the GPS receiver task.
 */
#pragma once

int GpsManageStart(void);
int GpsManageStop(void);
int gps_set_sd_status(int on);
int gps_dit_enable(void);
int gps_dit_disable(void);
