/*
 * micom.temp_monitor.h - the high-temperature mode: while the device idles
 * in the menu with the recorder stopped and the board stays hot, the LCD
 * backlight goes off; it comes back when the board cools or on a touch.
 */
#pragma once

#define HIGH_TEMP_DEFAULT_LIMIT 660 /* raw temperature ADC */
#define HIGH_TEMP_COUNT_MAX 300     /* records over the limit before the backlight goes off */

enum { HIGH_TEMP_MODE_IDLE = 1, HIGH_TEMP_MODE_START = 2, HIGH_TEMP_MODE_STOP = 4 };

/* Loads the limit from limit_temp.ini (card, then NAND); prints it and
 * returns it. */
long temp_limit_init(void);
/* One MCU record's raw temperature ADC value; 0. */
int temp_monitor_handler(int adc);
/* 2 while the backlight is off for heat, else 0. */
int is_high_temp_mode(void);
/* Back to idle after a touch woke the backlight; returns value. */
int reset_high_temp_mode(int value);
/* The current limit (raw temperature ADC). */
long temp_limit_get(void);
