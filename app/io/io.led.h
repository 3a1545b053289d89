/*
 * io.led.h - status LEDs.
 */
#pragma once

int led_mode(int mode);
