/*
 * system.manager.h - torvan's spine: system opening, the power loop, the
 * orderly shutdown and fatal-signal handling.
 */
#pragma once

#include "kx/sys_msg.h"

/* Shutdown kinds of CloseSystem. */
enum {
    CLOSE_RESET = 0,
    CLOSE_POWER_OFF = 1,
    CLOSE_POWER_OFF_INSTANT = 2,
    CLOSE_FACTORY_INIT = 206,
};

int OpenSystem(int argc, char **argv, int disk_status);
[[noreturn]] void AppStart(void);
int CloseSystem(int nflag);
int StoreCloseSystem(void);
void release_resource(void);

/* The MCU command (MCU_MSG_*) the power loop sends for a power message,
 * 0 for the messages that send none. */
int AppPowerMsgMcuCommand(int msg_id);
/* Acts on one power message (address 200), as the power loop does. */
void AppProcPowerMsg(const SYS_MSG &msg);

using SigCallback = int (*)(int sig);
int SigInit(SigCallback callback);
[[noreturn]] void SigExit(int sig);
int SystemSignalHandlerCallBack(int sig);
void send_to_mculinkd(void);

int IsSystemRunning(void);
int IsAppStartRunning(void);
int SystemResetHook(int value);
int SystemRecoveryHook(void);
int SystemTuneVm(void);
void print_app_version(void);

/* The version of the application: 1.6.7, built 18-11-29, letter 'a'. */
#define APP_VERSION_MAJOR 1
#define APP_VERSION_MINOR 6
#define APP_VERSION_PATCH 7
#define APP_VERSION_LETTER 'a'
