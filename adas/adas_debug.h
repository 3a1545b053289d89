/*
 * adas_debug.h - the engine's debug settings (adas_debug.ini) and its raw
 * picture dumps.
 *
 * /mnt/mmc/adas_debug.ini (adas_debug_ini.h) is read once at start; torvan
 * reads the same file for its own forced speed.
 */
#pragma once

#include "adas_debug_ini.h"

#include <stdint.h>

/* Reads the file into the context's switches; 1 when it cannot be read. */
int debug_ini_parse(void);

/* Raw dumps to /mnt/nfs/fcw/ldws_stream%08d.raw; 1 when a file was written. */
int adas_image_dump(const uint8_t *y, const uint8_t *u, const uint8_t *v, int n);
int adas_image_dump420(const uint8_t *y, const uint8_t *u, const uint8_t *unused, int n);
