/*
 * sml_sc.h - the scaler element, internal operations: the scaling calls
 * the producers that scale directly use, and the getters of the scaler
 * thread's own buffers.
 */
#pragma once

#include "sml.h"

#define SML_SC_INDEXES 8 /* the module's tables: eight indexes ... */
#define SML_SC_BUFFERS 8 /* ... of at most eight output buffers */

extern "C" {
/* Opens the hardware scaler once per process: 0 from the first caller and
 * from callers that waited for it, 1 when it was open already. */
uint16_t __SML_SC_Initialize(uint16_t index, SML_HANDLE *p_sml_handle);
/* Rate check, then the region (src_x, src_y, src_width, src_height) of the
 * width x height frame scaled to trg_width x trg_height. SML_SC_RET_OK,
 * SML_SC_RET_SKIP_FRAME (dropped for the rate), or SML_SC_RET_FAILED_SCALE
 * (the target holds no new picture). */
SML_SC_RET __SML_SC_ScaleROI(uint16_t index, SML_HANDLE *p_sml_handle, uint32_t width, uint32_t height,
                             const SML_SC_STR *sc, KX_VID_BUFFER *src, KX_VID_BUFFER *dst);
/* The same for the whole src_width x src_height frame. */
SML_SC_RET __SML_SC_Scaledown(uint16_t index, SML_HANDLE *p_sml_handle, const SML_SC_STR *sc, KX_VID_BUFFER *src,
                              KX_VID_BUFFER *dst);
KX_VID_BUFFER *__SML_SC_Get_Channel_BufferPoint(int32_t index);
int32_t __SML_SC_Get_BufferIndexOfChannel(int32_t index);
}

/* Host teardown: buffers freed, module state back to load. */
void __SML_SC_Reset();
