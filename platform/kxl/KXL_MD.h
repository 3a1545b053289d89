/*
 * KXL_MD.h - the hardware motion detector of the SoC maker's libraries
 * (libKXL_MD).
 *
 * Callers: the media layer's motion element and the md
 * GStreamer element. The host stand-in (kxl_md.cpp) detects motion by
 * block-wise frame differencing of the luminance plane (16 x 16 blocks).
 */
#pragma once

#include "KXL_CM.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Pixel formats of KXL_MD_Set_VideoBuffer. */
#define KX_MD_PIXFMT_ARGB8888 0
#define KX_MD_PIXFMT_YUV420 1
#define KX_MD_PIXFMT_YUV422 2
#define KX_MD_PIXFMT_YUV420_COMBINED 3

/* Detector configuration, six 32-bit fields in this order. */
typedef struct tagKX_MD_CONFIG {
    int32_t CheckThresholdEventPercent; /* share of changed blocks (%) that makes an event */
    int32_t CheckIntervalMs;            /* between checks */
    int32_t CheckDetectThreshold;       /* per-block change of the mean luminance */
    int32_t CheckBlockDecayTimeMs;      /* a detected block stays set so long */
    int32_t CheckStabilizeTimeMs;       /* learning only, after the start */
    int32_t CheckSkipHorizonTop;        /* rows from the top not examined (0: none) */
} KX_MD_CONFIG;

int KXL_MD_Init(void);
int KXL_MD_Set_Config(int32_t ch, KX_MD_CONFIG *config);
int KXL_MD_Get_Config(int32_t ch, KX_MD_CONFIG *config);
int KXL_MD_Start(int32_t ch);
int KXL_MD_Stop(int32_t ch);
int KXL_MD_Set_VideoBuffer(int32_t ch, uint32_t width, uint32_t height, KX_VID_BUFFER *buffer,
                           int32_t pixfmt);
/* 1 = motion, 0 = none, 2 = no verdict yet (stopped, settling or no
 * picture seen); the counts of detected and total blocks when asked for. */
int KXL_MD_Get_MotionEventStatus(int32_t ch, int32_t *detected, int32_t *total);
/* The block map of ch (ARGB8888) and its size, for debug drawing. */
void *KXL_MD_Test1(int32_t ch, uint32_t *width, uint32_t *height);

#ifdef __cplusplus
}
#endif
