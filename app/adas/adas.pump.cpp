/*
 * adas.pump.cpp - the driver-assistance frame pump.
 *
 * For now the least that torvan's start-up and shutdown need.
 */
#include "adas.pump.h"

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
    return 1;
}

int adas_function_is_on(void)
{
    return 0;
}
