/*
 * system.service.cpp - setup services, UI-state messages and marker files.
 *
 * For now the least that torvan's start-up and shutdown need.
 */
#include "system.service.h"

#include "io.adc.h"

int ui_check_last_motion_in_parking(void)
{
    return 0;
}

int SaveMotionInfo(int events, int motions)
{
    (void)events;
    (void)motions;
    return 0;
}

int Update_ProductConfig(void *record)
{
    (void)record;
    return 0;
}

int Load_ProductConfig(void *record)
{
    (void)record;
    return 0;
}

int Backup_ProductConfig(void *record)
{
    (void)record;
    return 0;
}

int Update_SetupConfig(void *record)
{
    (void)record;
    return 0;
}

int Load_SetupConfig(void *record)
{
    (void)record;
    return 0;
}

int Backup_SetupConfig(void *record)
{
    (void)record;
    return 0;
}

int ui_msg_get_state(void)
{
    return -1;
}

int ui_util_get_bplus_adc(void)
{
    return adc_get_hostadc_value(1, 0);
}
