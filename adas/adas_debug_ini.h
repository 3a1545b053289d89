/*
 * adas_debug_ini.h - reading /mnt/mmc/adas_debug.ini, the driver-assistance
 * debug switches that the engine and torvan both read.
 *
 *   [debug] debug_type      nonzero: the engine sends its debug record every 100 ms
 *           force_vss_ctrl  nonzero: force_vss replaces the measured speed
 *           force_vss       km/h (0: no forcing)
 *           day_night_ctrl  nonzero: day_night replaces the light class
 *           day_night       1 dark (night processing), 2 and more light
 *   [draw]  crop, ldw, fcw, pd, pd_detect   read, unused
 *
 * Section names compare without case, keys exactly; values are decimal
 * (strtol), held to 32 bits; a missing key reads 0. An unknown key is an
 * error of its line only: the file still counts as read.
 */
#pragma once

#include <stdint.h>

#define ADAS_DEBUG_INI_PATH "/mnt/mmc/adas_debug.ini"

typedef struct tagADAS_DEBUG_INI {
    int32_t debug_type, force_vss_ctrl, force_vss, day_night_ctrl, day_night;
    int32_t crop, ldw, fcw, pd, pd_detect;
} ADAS_DEBUG_INI;

/* inih key handler: stores a known key of its section; 1, else 0. */
int debug_ini_handler(void *record, const char *section, const char *name, const char *value);
/* Zeroes *out and reads the file into it, printing "Can't load" or what
 * the first five keys hold; ini_parse's result (negative when the file
 * cannot be opened). */
int adas_debug_ini_read(ADAS_DEBUG_INI *out);
