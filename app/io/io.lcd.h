/*
 * io.lcd.h - LCD backlight and brightness.
 */
#pragma once

int lcd_bl_on(void);
int lcd_bl_off(void);
