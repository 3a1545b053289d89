/*
 * adas.trans.h - the small JPEG of the driver-assistance frame that the PC
 * tool asks for over the service port.
 *
 * The PC tool writes 0 into the PC-information segment's JPEG size word to
 * ask for a picture; the pump then halves the frame's 640x480 window from
 * row 80 into the picture area (320x240 luma, 160x120 chroma) and puts a
 * JPEG of it (quality 75, at most 20,480 bytes) over the area's start,
 * storing its size in the word.
 */
#pragma once

#include "KXL_CM.h"

#include <stdint.h>

#define PC_JPEG_MAX 20480

/* The PC-information segment's JPEG size word (0: a picture is asked for). */
int32_t pc_jpeg_size_word(void);
/* Makes the picture from a 640x560 frame of the given plane sizes. */
void send_to_pc_uts_callback(KX_VID_BUFFER *frame, int y_size, int cb_size, int cr_size);
/* Pictures refused because their JPEG was larger than the area (tests). */
uint32_t pc_jpeg_refused(void);
