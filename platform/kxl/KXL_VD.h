/*
 * KXL_VD.h - the hardware video decoder of the SoC maker's libraries
 * (libKXL_VD), with its audio/video synchronisation.
 *
 * Callers: the media layer's playback decoder elements and the
 * kxvd GStreamer element. The host stand-in (kxl_vd.cpp) decodes H.264
 * with OpenH264 into a ring of codec-memory pictures (three planes, rows
 * of the picture's width) and JPEG with libjpeg-turbo.
 *
 * Use: Open; Set_Sequence_informaton with the stream's parameter sets
 * (SeqInAddress, SeqSize): it reads the picture size (Width, Height), makes
 * the ring and sets mem_plane_type 1; then Decoder_Frame per access unit:
 * 0 with a picture (out->BufferIndex is its ring slot), 1 when the input
 * gave none (parameter sets only), -1 on a decoding error or bad input.
 */
#pragma once

#include "KXL_CM.h"

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KX_AVC_DEC 0
#define KX_JPEG_DEC 7

/* Decoder instance (one per playback channel). */
typedef struct tagKX_VD_INFO_STR {
    uint8_t *Handle; /* the library's */
    uint32_t CodecType;
    uint32_t Width;
    uint32_t Height;
    uint32_t MP4Class;
    uint32_t Options;
    uint32_t ReorderDisable;
    uint32_t UserDataEnable;
    uint8_t *SeqInAddress; /* sequence parameters */
    uint32_t SeqSize;
    uint32_t mem_plane_type;
    uint32_t Start;
    pthread_mutex_t hMutex;
} KX_VD_INFO_STR;

typedef struct tagKX_VD_STREAM_IN_STR {
    uint8_t *StreamBuffer;
    uint32_t StreamSize;
    uint64_t TimeStamp;
} KX_VD_STREAM_IN_STR;

typedef struct tagKX_VD_VIDEO_OUT_STR {
    int32_t BufferIndex;
    uint32_t Width;
    uint32_t Height;
    KX_VID_BUFFER *Buffer;
} KX_VD_VIDEO_OUT_STR;

int KXL_VD_Open(KX_VD_INFO_STR *info);
int KXL_VD_Set_Sequence_informaton(KX_VD_INFO_STR *info);
int KXL_VD_Decoder_Frame(KX_VD_INFO_STR *info, KX_VD_STREAM_IN_STR *in, KX_VD_VIDEO_OUT_STR *out);
int KXL_VD_Decoder_Release(KX_VD_INFO_STR *info, KX_VD_VIDEO_OUT_STR *out);
/* Decodes a JPEG file into an allocated (free()) planar YUV 4:2:0 picture,
 * Y then U then V at the picture's size, in a buffer of width x (height
 * rounded up to 16) x 3 / 2 bytes at least; its size into *width, *height.
 * Null when the file cannot be read or decoded. */
uint8_t *KXL_VD_Decoder_jpeg(const char *file, uint32_t *width, uint32_t *height);
int KXL_VD_Terminate(KX_VD_INFO_STR *info);
int KXL_VD_Get_BufferCount(void);
KX_VID_BUFFER *KXL_VD_Get_BufferPoint(void);
int KXL_VD_Get_BufferIndex(void);
int KXL_VD_Get_BufferCount_IDX(KX_VD_INFO_STR *info);
KX_VID_BUFFER *KXL_VD_Get_BufferPoint_IDX(KX_VD_INFO_STR *info);
int KXL_VD_Get_BufferIndex_IDX(KX_VD_INFO_STR *info);
/* The playback clock: Reset_fps starts it; each Wait_Video sleeps until
 * its frame is due (at once when late), Wait_Audio likewise per 4096-byte
 * chunk; StopSync freezes it (waits do not sleep) and ResumeSync goes on
 * where it stood. */
int KXL_VD_AVSync_Wait_Video(void);
int KXL_VD_AVSync_Wait_Audio(void);
int KXL_VD_AVSync_Reset_fps(double video_fps, uint32_t chunk_size, uint32_t channel,
                            uint32_t byte_per_sample, uint32_t sampling_rate);
int KXL_VD_Playback_AVSync_StopSync(void);
int KXL_VD_Playback_AVSync_ResumeSync(void);

#ifdef __cplusplus
}
#endif
