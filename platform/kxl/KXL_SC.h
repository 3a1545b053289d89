/*
 * KXL_SC.h - the hardware scaler of the SoC maker's libraries (libKXL_SC).
 *
 * Callers: the media layer's scaler element and the kzhwscale
 * GStreamer element. The host stand-in (kxl_sc.cpp) scales with libyuv.
 * Sources and targets are three-plane YUV 4:2:0 buffers, rows packed.
 */
#pragma once

#include "KXL_CM.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int KXL_SC_Open(void);
int KXL_SC_Close(void);
/* Both return 0 when scaled, -1 when the scaler is not open or a size does
 * not fit the buffers (nothing is written then). */

/* Scales the whole source picture to the target size. */
int KXL_SC_Scale_updown(KX_VID_BUFFER *src, uint32_t src_width, uint32_t src_height,
                        KX_VID_BUFFER *dst, uint32_t dst_width, uint32_t dst_height);
/* Scales the region of the source into the target rectangle (the target
 * buffer's rows are as long as the rectangle's right edge). Left and top
 * edges are taken down to even pixels. */
int KXL_SC_Scale_up_ROI(KX_VID_BUFFER *src, uint32_t src_width, uint32_t src_height,
                        KX_RECT region, KX_VID_BUFFER *dst, KX_RECT target);

#ifdef __cplusplus
}
#endif
