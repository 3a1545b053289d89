/*
 * kxa_rtc.h - the real-time clock as a device operation table.
 */
#pragma once

#include "devctl.h"

enum KXA_CTRL_RTC {
    KXA_CTRL_RTC_END = 0,
    KXA_CTRL_RTC_SET_TIME = 1,  /* const struct tm *: system time (local), then the RTC */
    KXA_CTRL_RTC_SYNC = 2,      /* int out: system time into the RTC; 0 or -1 */
    KXA_CTRL_RTC_GET_TIME = 3,  /* struct tm * out: the current local time */
    KXA_CTRL_RTC_MAX = 4,
};

typedef struct tagKXA_RTC_CTX {
    int word; /* cleared by open */
} KXA_RTC_CTX;

typedef struct tagKXA_RTC_OPERATION {
    const char *name;
    int ctxsize;
    int maxctrl;
    int (*open)(void *ctx);
    int (*close)(void *ctx);
    int (*control)(void *ctx, ...);
} KXA_RTC_OPERATION;

extern const KXA_RTC_OPERATION kxa_rtc;
