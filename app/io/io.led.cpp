/*
 * io.led.cpp - status LEDs.
 *
 * For now the least that torvan's start-up and shutdown need.
 */
#include "io.led.h"

int led_mode(int mode)
{
    (void)mode;
    return 0;
}
