/*
 * adas.pump.h - the driver-assistance frame pump.
 */
#pragma once

int adas_setting_init(void);
int adas_rawdata_onoff(int on);
int adas_rawdata_update(void);
int adas_function_is_on(void);
