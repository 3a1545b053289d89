/*
 * kxh_wdt.h - the SoC watchdog device as a device operation table.
 */
#pragma once

#include "devctl.h"

enum KXH_CTRL_WDT {
    KXH_CTRL_WDT_END = 0,
    KXH_CTRL_WDT_DISABLE = 1,     /* int: non-zero disables the card */
    KXH_CTRL_WDT_ENABLE = 2,      /* int: non-zero enables the card */
    KXH_CTRL_WDT_SET_TIMEOUT = 3, /* int: seconds */
    KXH_CTRL_WDT_GET_TIMEOUT = 4, /* int out: seconds, -1 without a device */
    KXH_CTRL_WDT_KEEPALIVE = 5,   /* int out: 0 or -1 */
    KXH_CTRL_WDT_MAX = 6,
};

typedef struct tagKXH_WDT_CTX {
    int fd;
    int state; /* -1 not open, 1 open */
} KXH_WDT_CTX;

typedef struct tagKXH_WDT_OPERATION {
    const char *name;
    int ctxsize;
    int maxctrl;
    int (*open)(void *ctx);
    int (*close)(void *ctx);
    int (*control)(void *ctx, ...);
} KXH_WDT_OPERATION;

extern const KXH_WDT_OPERATION kxh_wdt;
