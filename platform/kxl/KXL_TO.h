/*
 * KXL_TO.h - text overlay fonts of the SoC maker's libraries (libKXL_TO).
 *
 * Caller: the media layer's text-overlay element. The host stand-in
 * (kxl_to.cpp) draws a bitmap font of its own into the luminance plane.
 */
#pragma once

#include "KXL_CM.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the font of a size class. 0 / -1. */
int KXL_TO_FONTOPEN(int32_t font_size);
/* Draws text into the frame of width x height at (start_x, start_y), its
 * top-left corner; num picks the size (1 large, 2 medium, else small);
 * what falls outside the frame is clipped. 0, -1 for no frame or text. */
int KXL_TO_Draw_TextOverlay(KX_VID_BUFFER *buffer, int32_t width, int32_t height, int32_t index,
                            const char *text, int32_t start_x, int32_t start_y, int32_t num);

#ifdef __cplusplus
}
#endif
