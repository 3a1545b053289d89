/*
 * kxa_lcd.h - the LCD backlight (GPIO 144) and brightness as a device
 * operation table.
 */
#pragma once

#include "devctl.h"
#include "kxh_gpio.h"

enum KXA_CTRL_LCD {
    KXA_CTRL_LCD_END = 0,
    KXA_CTRL_LCD_BACKLIGHT = 1,  /* int: 1 on, 0 off */
    KXA_CTRL_LCD_BRIGHTNESS = 2, /* int: 0..128 (clamped) */
    KXA_CTRL_LCD_STATE = 3,      /* int out: the backlight pin's level */
    KXA_CTRL_LCD_MAX = 4,
};

#define KXA_LCD_BACKLIGHT_PIN 144
#define KXA_LCD_BRIGHTNESS_FILE "/sys/class/backlight/pwm-backlight/brightness"

typedef struct tagKXA_LCD_CTX {
    KXH_GPIO_CTX *gpio;
    int pin;       /* 144 */
    int direction; /* 1, output */
    int state;     /* 1 on, 0 off */
} KXA_LCD_CTX;

typedef struct tagKXA_LCD_OPERATION {
    const char *name;
    int ctxsize;
    int maxctrl;
    int (*open)(void *ctx);
    int (*close)(void *ctx);
    int (*control)(void *ctx, ...);
} KXA_LCD_OPERATION;

extern const KXA_LCD_OPERATION kxa_lcd;
