/*
 * KXL_SC.h - the hardware scaler of the SoC maker's libraries (libKXL_SC).
 *
 * Callers: the media layer's scaler element and the kzhwscale
 * GStreamer element. The host stand-in (a later issue) scales
 * with libyuv. Sources and targets are three-plane YUV 4:2:0 buffers.
 */
#pragma once

#include "KXL_CM.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int KXL_SC_Open(void);
int KXL_SC_Close(void);
/* Scales the whole source picture to the target size. 0 = scaled. */
int KXL_SC_Scale_updown(KX_VID_BUFFER *src, uint32_t src_width, uint32_t src_height,
                        KX_VID_BUFFER *dst, uint32_t dst_width, uint32_t dst_height);
/* Scales the region of the source into the target rectangle. 0 = scaled. */
int KXL_SC_Scale_up_ROI(KX_VID_BUFFER *src, uint32_t src_width, uint32_t src_height,
                        KX_RECT region, KX_VID_BUFFER *dst, KX_RECT target);

#ifdef __cplusplus
}
#endif
