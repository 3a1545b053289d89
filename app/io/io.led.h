/*
 * io.led.h - the status LEDs.
 */
#pragma once

/* Opens the LED device with active level 1; 0, -1 when it cannot be
 * allocated. Once. */
int open_led(void);
int close_led(void);
/* LED n on / off; -1 without a device. */
int led_on(int n);
int led_off(int n);
/* LED n blinking with the period (ms) on and off; -1 without a device. */
int led_toggle(int n, int period);
/* 1 and 3: LED 0 on; 2: LED 0 blinking every 2000 ms; 4 and 5: nothing;
 * other values -1. */
int led_mode(int mode);
