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
/* Asks the ADAS engine to reload its setups (SIGUSR1). */
int notify_adas_param_change(void);
/* torvan's share of /mnt/mmc/adas_debug.ini: a forced speed into
 * *forced_speed when the file asks for one (left alone otherwise). */
int adas_debug_ini_load(int *forced_speed);
