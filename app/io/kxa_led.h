/*
 * kxa_led.h - the status LEDs (sysfs LED class devices "LED%d") as a device
 * operation table.
 */
#pragma once

#include "devctl.h"

enum KXA_CTRL_LED {
    KXA_CTRL_LED_END = 0,
    KXA_CTRL_LED_ACTIVE_LEVEL = 1, /* int: level that lights an LED (shared by all contexts) */
    KXA_CTRL_LED_ON = 2,           /* int: LED number */
    KXA_CTRL_LED_OFF = 3,          /* int: LED number */
    KXA_CTRL_LED_PERIOD = 4,       /* int: blink period in ms */
    KXA_CTRL_LED_BLINK = 5,        /* int: LED number */
    KXA_CTRL_LED_MAX = 6,
};

typedef struct tagKXA_LED_CTX {
    int word;   /* cleared by open */
    int period; /* blink period, ms */
} KXA_LED_CTX;

typedef struct tagKXA_LED_OPERATION {
    const char *name;
    int ctxsize;
    int maxctrl;
    int (*open)(void *ctx);
    int (*close)(void *ctx);
    int (*control)(void *ctx, ...);
} KXA_LED_OPERATION;

extern const KXA_LED_OPERATION kxa_led;
