/*
 * kxh_gpio.h - one sysfs GPIO pin as a device operation table.
 *
 * Each control step opens, writes or reads and closes its sysfs file; no
 * descriptor stays open between steps. Closing unexports the pin, which
 * keeps the level it was last given.
 */
#pragma once

#include "devctl.h"

enum KXH_CTRL_GPIO {
    KXH_CTRL_GPIO_END = 0,
    KXH_CTRL_GPIO_PIN = 1,       /* int: pin number 0..167, exported when needed */
    KXH_CTRL_GPIO_DIRECTION = 2, /* int: 0 in, 1 out */
    KXH_CTRL_GPIO_GET_VALUE = 3, /* int out: the level, -1 on failure */
    KXH_CTRL_GPIO_SET_VALUE = 4, /* int: 0 or 1 */
    KXH_CTRL_GPIO_TOGGLE = 5,    /* int: non-zero toggles */
    KXH_CTRL_GPIO_MAX = 6,
};

#define KXH_GPIO_MAX_PIN 167

typedef struct tagKXH_GPIO_CTX {
    int pin;       /* -1: none */
    int direction; /* 0 in, 1 out */
    char path[64]; /* board path "/sys/class/gpio/gpio%d" */
} KXH_GPIO_CTX;

typedef struct tagKXH_GPIO_OPERATION {
    const char *name;
    int ctxsize;
    int maxctrl;
    int (*open)(void *ctx);
    int (*close)(void *ctx);
    int (*control)(void *ctx, ...);
} KXH_GPIO_OPERATION;

extern const KXH_GPIO_OPERATION kxh_gpio;
