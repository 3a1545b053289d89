/*
 * sys_msg.h - torvan's message bus and the command queue.
 *
 * The bus is one System V queue inside torvan: a message's type is the
 * receiver's address, its 12-byte body a message id and two parameters.
 * The command queue carries shell commands to the outside command server.
 * Both records keep the board's body layout behind the host's long type.
 */
#pragma once

#include "kx/shm_records.h"

#include <stdint.h>

/* ---- bus ---------------------------------------------------------------- */

typedef struct tagSysMsg {
    long mtype; /* receiver address */
    int32_t id;
    int32_t param1;
    int32_t param2;
} SYS_MSG;
#define SYS_MSG_BODY_SIZE 12
KX_STATIC_ASSERT(offsetof(SYS_MSG, param2) + 4 - offsetof(SYS_MSG, id) == SYS_MSG_BODY_SIZE,
                 "bus body");

/* Receiver addresses. */
enum {
    MSG_TYPE_DISK = 100,
    MSG_TYPE_POWER = 200,
    MSG_TYPE_EVENT = 300,
    MSG_TYPE_RECORD = 600,
    MSG_TYPE_NOTIFY = 1600,
    MSG_TYPE_REAR = 2300,
    MSG_TYPE_UI_STATE = 7000,
};

/* Disk manager. */
enum {
    MSG_DISK_FORMAT = 103,
    MSG_DISK_RECORD_FAIL = 104,
    MSG_DISK_MAN_CLOSE = 105,
};

/* Power loop. */
enum {
    MSG_POWER_ON = 200,
    MSG_POWER_OFF = 201,
    MSG_POWER_RESET = 202,
    MSG_POWER_OFF_ALL = 203,
    MSG_SOC_POWER_OFF = 204,
    MSG_POWER_OFF_ALL_INSTANTLY = 205,
    MSG_POWER_RESET_FACTORY_INIT = 206,
    MSG_PARKING_MODE = 207,
    MSG_SUSPEND_MODE = 208,
    MSG_MCU_RESET = 209,
};

/* Event manager. */
enum {
    MSG_EVENT_GSENSOR_ON = 300,
    MSG_EVENT_GSENSOR_OFF = 301,
    MSG_EVENT_MOTION_ON = 302,
    MSG_EVENT_MOTION_OFF = 303,
    MSG_EVENT_OVERSPEED_ON = 304,
    MSG_EVENT_OVERSPEED_OFF = 305,
    MSG_EVENT_MOTION = 306,
    MSG_EVENT_INSENSOR = 307,
    MSG_EVENT_KEYPAD = 308,
    MSG_EVENT_TOUCH = 309,
    MSG_EVENT_SWITCH_SYSTEM_MODE = 310,
    MSG_EVENT_MANUAL_ON = 311,
};

/* Record manager. */
enum {
    MSG_RECORD_READY = 600,
    MSG_RECORD_EVENT_START = 601,
    MSG_RECORD_EVENT_STOP = 602,
    MSG_RECORD_CHANGE_MODE = 603,
    MSG_RECORD_CLOSE = 604,
    MSG_RECORD_START = 605,
    MSG_RECORD_STOP = 606,
    MSG_RECORD_INIT = 607,
};

/* Rear camera. */
enum {
    MSG_REAR_INSERT = 2300,
    MSG_REAR_EJECT = 2301,
};

/* UI state. */
enum {
    MSG_UI_STATE_OFF = 7000,
    MSG_UI_STATE_ON = 7001,
    MSG_UI_STATE_READY = 7002,
};

/* ---- command queue -------------------------------------------------------- */

#define SYS_CMD_REQUEST 4000 /* torvan -> command server */
#define SYS_CMD_ANSWER 5000  /* command server -> torvan */
#define SYS_CMD_ANSWER_OFFSET (SYS_CMD_ANSWER - SYS_CMD_REQUEST)
#define SYS_CMD_TEXT_SIZE 132 /* at most 131 characters and a NUL */

typedef struct tagSysCmd {
    long mtype;
    int32_t reserved; /* request token; the answer carries it back */
    char cmd[SYS_CMD_TEXT_SIZE];
} SYS_CMD;
#define SYS_CMD_BODY_SIZE 136
KX_STATIC_ASSERT(sizeof(SYS_CMD) - offsetof(SYS_CMD, reserved) == SYS_CMD_BODY_SIZE,
                 "command body");
