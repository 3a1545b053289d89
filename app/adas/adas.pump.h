/*
 * adas.pump.h - the driver-assistance frame pump.
 */
#pragma once

int adas_setting_init(void);
int adas_rawdata_onoff(int on);
