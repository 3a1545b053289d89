/*
 * adas.manager.h - torvan's side of the driver-assistance channel: the crop
 * window of the camera picture the engine analyses, switching raw-frame
 * delivery with the warning functions, torvan's share of adas_debug.ini,
 * the status word.
 */
#pragma once

#include <stdint.h>

/* Computes the crop window from the setups (and /mnt/mmc/adas_setting.txt
 * when it holds a window that fits the front picture), stores it in the
 * media glue's channel parameters and the user setup, and publishes it.
 * Called once by start-up, before the media glue builds its channels. */
int adas_setting_init(void);
/* Reads /mnt/mmc/adas_setting.txt: every line of the form "roi_x:%d,
 * roi_y:%d, roi_w:%d, roi_h:%d, tar_w:%d, tar_h:%d" overwrites the values
 * it gives (the last line wins). 0, or -1 without the file or a pointer. */
int adas_update_calibration(int *roi_x, int *roi_y, int *roi_w, int *roi_h, int *tar_w, int *tar_h);

/* Raw-frame delivery of channels 0 to 3 on or off; 0. */
int adas_rawdata_onoff(int on);
/* Delivery on exactly while a warning function of the user setup is on
 * outside parking mode; 1. */
int adas_rawdata_update(void);
/* The same test without switching. */
int adas_function_is_on(void);
/* 1 while delivery to the pump is on. */
int adas_rawdata_is_on(void);

/* torvan's share of adas_debug.ini: a forced speed into *forced_speed when
 * the file asks for one (left alone otherwise); 0, or 1 when the file
 * cannot be read. */
int adas_debug_ini_load(int *forced_speed);

/* 1 above 50, 2 at 0, else 0. */
void set_adas_status(int value);
void get_adas_status(int32_t *out);
