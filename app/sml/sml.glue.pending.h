/*
 * sml.glue.pending.h - media-layer operations whose elements are not in
 * every build of the media layer (snapshot, motion, playback decoders,
 * audio playback, USB camera).
 *
 * The glue reaches them through weak references, as the media layer
 * reaches its own optional parts: a call whose element is missing does
 * nothing and answers SML_GLUE_MISSING. An entry goes away here when its
 * element's declaration joins sml.h.
 */
#pragma once

#include "sml.h"

#define SML_GLUE_MISSING (-1)

#ifdef __cplusplus
extern "C" {
#endif

#define SML_GLUE_WEAK __attribute__((weak))

int32_t SML_SS_Set_Snapshot_On(int32_t index) SML_GLUE_WEAK;
int32_t SML_SS_Get_Snapshot_Image(int32_t index, int32_t type) SML_GLUE_WEAK;
int32_t SML_MD_Set_MotionDetection_Param(int32_t index, int32_t percent, int32_t block_threshold,
                                         int32_t decay_ms, int32_t interval_ms,
                                         int32_t stabilize_ms) SML_GLUE_WEAK;
int32_t SML_AD_Output(uint32_t index, void *pData, uint32_t size) SML_GLUE_WEAK;
int32_t SML_VD_Play(uint32_t index, void *pData, uint32_t size, void *pHeader) SML_GLUE_WEAK;
int32_t SML_US_Get_ScanDevices(void) SML_GLUE_WEAK;

#ifdef __cplusplus
}
#endif

/* Calls fn(args...) when the element is in the build, else answers
 * SML_GLUE_MISSING. */
#define SML_GLUE_CALL(fn, ...) ((fn) != nullptr ? (fn)(__VA_ARGS__) : SML_GLUE_MISSING)
