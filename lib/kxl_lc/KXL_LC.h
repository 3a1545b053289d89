/*
 * KXL_LC.h - lens-distortion correction of camera frames on the GPU
 * (libKXL_LC).
 *
 * One YUV 4:2:0 frame at a time: each of its three planes is sampled
 * through a lookup table (the built-in near-identity table, or a table
 * file of /mnt/nand1/ldc) into one of four output frames of the library's
 * own; the caller takes the frame finished last. Single instance per
 * process: the channel arguments are ignored. Frames enter and leave as
 * dma-buf backed planes; no picture passes through the processor.
 *
 * Use: KXL_LC_Init, KXL_LC_Setup_Input, KXL_LC_lut_LoadFromFile once the
 * file exists; per frame KXL_LC_FrameOutput (the previous result), then
 * KXL_LC_FrameInput (the new frame): the output trails the input by one
 * frame. Frames and loads may come from any thread; KXL_LC_Deinit waits
 * for the frame in progress.
 */
#pragma once

#include "KXL_CM.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum tagKX_LC_RET {
    KX_LC_RET_OK = 0,
    KX_LC_RET_ERR_INVALID_INPUT = 1,
    KX_LC_RET_ERR_INVALID_OUTPUT = 2,
    KX_LC_RET_ERR_GPU_DRIVER_NOT_FOUND = 3,
    KX_LC_RET_ERR_BAD_ALLOC = 4,
    KX_LC_RET_ERR_ALREADY_INITIALIZED = 5,
    KX_LC_RET_ERR_INVALID_CH_NUM = 6,
} KX_LC_RET;

KX_LC_RET KXL_LC_Init(void);
/* Sets the library up for frames of w x h (outputs of the same size). */
KX_LC_RET KXL_LC_Setup_Input(int32_t ch, int32_t w, int32_t h);
/* The table of the file replaces the current one at the next frame; a file
 * that cannot be loaded leaves the current table in use. */
KX_LC_RET KXL_LC_lut_LoadFromFile(int32_t ch, const char *pFileName);
/* Corrects one frame (three planes, a descriptor each) of in_w x in_h. */
KX_LC_RET KXL_LC_FrameInput(int32_t ch, KX_VID_BUFFER *pVidBuf_In, int32_t in_w, int32_t in_h);
/* The output frame finished last (before the first frame: output 3, filled
 * with 0xAA); null before initialisation. */
KX_VID_BUFFER *KXL_LC_FrameOutput(int32_t ch);
KX_LC_RET KXL_LC_Deinit(void);
/* Frame-time report every 30 frames on or off. */
void _gles_LDC_DispProcTime(int on);

/* The table code under the library's own names. */
struct tag_LUTStrc;
int gles_lut_load_from_fileLC(const char *pFileName, struct tag_LUTStrc *pLutStrc, int x_add, int y_add);
int gles_lut_TransitionProcLC(struct tag_LUTStrc *pDst, const struct tag_LUTStrc *pSrc, float Ratio);

#ifdef __cplusplus
}
#endif
