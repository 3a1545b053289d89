/*
 * hlx_hub.h - the power switch of the external hub (GPIO 136) as a device
 * operation table.
 */
#pragma once

#include "devctl.h"
#include "kxh_gpio.h"

enum HLX_CTRL_HUB {
    HLX_CTRL_HUB_END = 0,
    HLX_CTRL_HUB_POWER = 1, /* int: 1 on, 0 off */
    HLX_CTRL_HUB_STATE = 2, /* int out: the pin's level */
    HLX_CTRL_HUB_MAX = 3,
};

#define HLX_HUB_POWER_PIN 136

typedef struct tagHLX_HUB_CTX {
    KXH_GPIO_CTX *gpio;
    int pin;       /* 136 */
    int direction; /* 1 */
    int state;     /* power */
} HLX_HUB_CTX;

typedef struct tagHLX_HUB_OPERATION {
    const char *name;
    int ctxsize;
    int maxctrl;
    int (*open)(void *ctx);
    int (*close)(void *ctx);
    int (*control)(void *ctx, ...);
} HLX_HUB_OPERATION;

extern const HLX_HUB_OPERATION hlx_hub;
