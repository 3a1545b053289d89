/*
 * adas.pump.h - the driver-assistance frame pump.
 */
#pragma once

int adas_setting_init(void);
int adas_rawdata_onoff(int on);
/* Raw frames to the ADAS engine on while a warning function of the user
 * setup is on outside parking mode, else off; 1. */
int adas_rawdata_update(void);
int adas_function_is_on(void);
