/*
 * kxa_front.h - the front camera as a device operation table: a thin
 * forwarding layer to the camera driver's hooks.
 */
#pragma once

#include "devctl.h"

enum KXA_CTRL_FRONT {
    KXA_CTRL_FRONT_END = 0,
    /* 1 to 4 are passed on to the driver's control hook (1 only when non-zero) */
    KXA_CTRL_FRONT_MAX = 6,
};

typedef struct tagKXA_FRONT_CTX {
    int words[4];
    void (*close_hook)(void *driver);
    void (*control_hook)(void *driver, int code, int value, int end);
    void *driver;
    int word;
} KXA_FRONT_CTX;

typedef struct tagKXA_FRONT_OPERATION {
    const char *name;
    int ctxsize;
    int maxctrl;
    int (*open)(void *ctx, const char *type);
    int (*close)(void *ctx);
    int (*control)(void *ctx, ...);
} KXA_FRONT_OPERATION;

extern const KXA_FRONT_OPERATION kxa_front;
