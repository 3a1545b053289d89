/*
 * KXL_VI.h - camera capture of the SoC maker's libraries (libKXL_VI).
 *
 * Callers: the media layer's capture element, its display and
 * scaler elements and the kzhwscale GStreamer element. On this host libKXL_VI is a scene source (kxl_vi.cpp):
 * per channel a ring of YUV 4:2:0 buffers at the configured size, filled at
 * the configured rate with a synthetic road or with frames of a raw file.
 */
#pragma once

#include "KXL_CM.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KXL_VI_MAX_CHANNEL 4

/* Answers of the signal queries. */
#define KXL_VI_NO_SIGNAL 16
#define KXL_VI_SIGNAL 17

/* One channel's capture settings. */
typedef struct tagKX_VI_CAPTURE {
    bool enable;
    uint32_t Width;
    uint32_t Height;
    KX_RECT stCropRect;
    uint32_t framerate;
    uint32_t inc_fps_cnt;
    uint32_t change_fps_flag;
    uint16_t VideoInterface;
    uint16_t InputType;
    uint32_t Pixelformat;
    uint32_t max_buffer_cnt; /* 0 = the library's choice */
} KX_VI_CAPTURE;

typedef struct tagKX_VI_INOUT_STR {
    KX_VI_CAPTURE Capture[KXL_VI_MAX_CHANNEL];
} KX_VI_INOUT_STR;

/* Takes the four channel records. Returns 0, -1 for null. */
int KXL_VI_Init(KX_VI_INOUT_STR *inout);
/* Starts channel ch (enabled, with a size and rate). 0 = running. */
int KXL_VI_Start_Capture(uint32_t ch);
/* Stops channel ch; a waiting Get_CaptureFrame returns failure. */
int KXL_VI_Stop_Capture(uint32_t ch);
/* Blocks until the channel's next frame is due and hands its buffer out.
 * 0 = frame; *skip not 0 = drop this frame. Non-zero = failure. */
int KXL_VI_Get_CaptureFrame(uint32_t ch, KX_VID_BUFFER **buffer, uint32_t *skip);
/* Number of buffers in the channel's ring (0 before Init). */
int KXL_VI_GetMaxBufferCount(uint32_t ch);
/* The buffer n frames before the newest one (0 = the newest). */
KX_VID_BUFFER *KXL_VI_Get_BufferAddr(uint32_t ch, uint32_t n);
/* Changes the channel's capture rate. Returns 0, -1 for 0 or a bad channel. */
int KXL_VI_SetFrameRate(uint32_t ch, uint32_t framerate);
/* Frame-rate conversion: 1 when the current frame of ch is to be dropped to
 * bring the capture rate down to fps, else 0. */
int KXL_VI_SkipFrame(uint32_t ch, uint32_t fps);
/* KXL_VI_SIGNAL with the configured rate when the channel has a signal,
 * KXL_VI_NO_SIGNAL with 0 otherwise. */
int KXL_VI_Get_FramePerSync(uint32_t ch, uint32_t *rate);
/* KXL_VI_SIGNAL with the measured rate when frames are arriving,
 * KXL_VI_NO_SIGNAL with 0 otherwise. */
int KXL_VI_Get_FramePerSecond(uint32_t ch, uint32_t *rate);

/* Ring accessors used by the display element. */
KX_VID_BUFFER *KXL_VI_Get_Channel_BufferPoint(uint32_t ch);
int KXL_VI_Get_Channel_BufferCount(uint32_t ch);
int KXL_VI_Get_Channel_WidthSize(uint32_t ch);
int KXL_VI_Get_Channel_HeightSize(uint32_t ch);
int KXL_VI_Get_BufferIndexOfChannel(uint32_t ch);

#ifdef __cplusplus
}
#endif
