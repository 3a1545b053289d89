/*
 * io.lcd.h - the LCD backlight and brightness.
 */
#pragma once

/* Opens the LCD device (backlight on) and applies the configured
 * brightness level; 0, -1 when it cannot be allocated. Once. */
int open_lcd(void);
/* Unexports the backlight pin and frees the device; -1 without one. */
int close_lcd(void);
/* Backlight on / off: the control's result, -1 without a device. */
int lcd_bl_on(void);
int lcd_bl_off(void);
/* The backlight pin's level; 0 without a device. */
int lcd_bl_status_get(void);
/* Checks that the device is open and applies nothing: 0, or -1. */
int lcd_bl_brightness(int level);
/* Hooks for the screens: the argument back, and 0. */
int lcd_level_set(int level);
int lcd_level_get(void);
