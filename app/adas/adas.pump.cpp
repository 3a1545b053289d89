/*
 * adas.pump.cpp - the driver-assistance frame pump.
 *
 * For now the least that torvan's start-up and shutdown need.
 */
#include "adas.pump.h"

#include "app_blackbox.h"
#include "system.setup.h"

int adas_setting_init(void)
{
    return 0;
}

int adas_rawdata_onoff(int on)
{
    (void)on;
    return 0;
}

int adas_rawdata_update(void)
{
    bool on = stUsetup.usLdw_On || stUsetup.usFcw_On || stUsetup.usBnw_On || stUsetup.usPd_On;
    adas_rawdata_onoff(on && !BBoxAppIsParkingMode() ? 1 : 0);
    return 1;
}

int adas_function_is_on(void)
{
    return 0;
}

int notify_adas_param_change(void)
{
    return 0;
}

int adas_debug_ini_load(int *forced_speed)
{
    (void)forced_speed;
    return 0;
}
