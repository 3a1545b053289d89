/*
 * system.service.cpp - setup services, UI-state messages and marker files.
 *
 * For now the least that torvan's start-up and shutdown need.
 */
#include "system.service.h"

#include "io.adc.h"
#include "kx/sys_msg.h"
#include "system.msg.h"

#include <cstdio>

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
    SYS_MSG msg;
    if (SysMsgRecv(&msg, MSG_TYPE_UI_STATE, 1) <= 0)
        return -1;
    switch (msg.id) {
    case MSG_UI_STATE_OFF:
        printf("[%s:%d] ############### MSG_UI_STATE_OFF ###############\n", __FILE__, __LINE__);
        return 0;
    case MSG_UI_STATE_ON:
        printf("[%s:%d] ############### MSG_UI_STATE_ON ###############\n", __FILE__, __LINE__);
        return 1;
    case MSG_UI_STATE_READY:
        printf("[%s:%d] ############### MSG_UI_STATE_READY ###############\n", __FILE__, __LINE__);
        return 2;
    default:
        return -1;
    }
}

int ui_util_get_bplus_adc(void)
{
    return adc_get_hostadc_value(1, 0);
}
