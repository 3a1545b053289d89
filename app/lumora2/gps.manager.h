/*
 * gps.manager.h - the GPS receiver task.
 */
#pragma once

int GpsManageStart(void);
int GpsManageStop(void);
