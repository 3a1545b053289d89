/*
 * KXL_TO.h - text overlay fonts of the SoC maker's libraries (libKXL_TO).
 *
 * Caller: the media layer's text-overlay element. The host
 * stand-in (a later issue) draws with a bitmap font of its own.
 */
#pragma once

#include "KXL_CM.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the font of a size class. 0 / -1. */
int KXL_TO_FONTOPEN(int32_t font_size);
/* Draws text into the frame of width x height at (start_x, start_y);
 * num is passed through from the caller. 0 / -1. */
int KXL_TO_Draw_TextOverlay(KX_VID_BUFFER *buffer, int32_t width, int32_t height, int32_t index,
                            const char *text, int32_t start_x, int32_t start_y, int32_t num);

#ifdef __cplusplus
}
#endif
