/*
 * io.touch.h - the touch panel over the 320x240 LCD.
 */
#pragma once

/* Opens the panel ("/dev/input/event1") and starts its thread: the open's
 * result (-1 when the panel is missing; the thread then reports read
 * errors once a second), -1 when the thread does not start. */
int open_touch(void);
/* Stops the thread (probe): 0, or -1. The device stays open. */
int close_touch(void);
/* Opens the panel alone (no log, no thread): 0 or -1. */
int touch_open_device(void);
/* 1 when the board has the panel's device, else 0 (nothing is opened). */
int touch_panel_present(void);
/* Milliseconds of the monotonic clock. */
long touch_get_ms(void);
/* A cross of five pixels at (x, y) in the GUI's frame buffer. */
void touch_draw_cross(int x, int y);
/* Raw panel coordinates to the screen's 320x240, with the rotation and
 * flip switches. */
void touch_convert(int raw_x, int raw_y, int *x, int *y);
