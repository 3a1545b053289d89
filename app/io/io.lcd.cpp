/*
 * io.lcd.cpp - LCD backlight and brightness.
 *
 * For now the least that torvan's start-up and shutdown need.
 */
#include "io.lcd.h"

int lcd_bl_on(void)
{
    return 0;
}

int lcd_bl_off(void)
{
    return 0;
}
