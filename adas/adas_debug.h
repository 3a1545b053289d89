/*
 * adas_debug.h - the engine's debug settings (adas_debug.ini) and its raw
 * picture dumps.
 *
 * /mnt/mmc/adas_debug.ini is read once at start:
 *   [debug] debug_type      nonzero: send the debug record every 100 ms
 *           force_vss_ctrl  nonzero: force_vss replaces the measured speed
 *           force_vss       km/h (0: no forcing)
 *           day_night_ctrl  nonzero: day_night replaces the light class
 *           day_night       1 dark (night processing), 2 and more light
 *   [draw]  crop, ldw, fcw, pd, pd_detect   read, unused
 * torvan reads the same file for its own forced speed.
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
/* Reads the file into the context's switches; 1 when it cannot be read. */
int debug_ini_parse(void);

/* Raw dumps to /mnt/nfs/fcw/ldws_stream%08d.raw; 1 when a file was written. */
int adas_image_dump(const uint8_t *y, const uint8_t *u, const uint8_t *v, int n);
int adas_image_dump420(const uint8_t *y, const uint8_t *u, const uint8_t *unused, int n);
