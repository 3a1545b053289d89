/*
 * KXL_VE.h - the hardware video encoder of the SoC maker's libraries
 * (libKXL_VE): H.264 and JPEG.
 *
 * Callers: the media layer's encoder, capture and snapshot elements and
 * the ve GStreamer element. On this host the encoding is real: H.264 through OpenH264, JPEG through
 * libjpeg-turbo (kxl_ve.cpp). Every call on one instance is serialised by
 * the instance's own lock, so several element threads may encode at once.
 *
 * With FSHOn 1, Encode_Frame writes a whole recording-queue record at
 * StreamWriteOffset of the memory given to Initialize: a KX_FSH
 * (kx/kx_fsh.h) for the instance's channel and frame followed by the Annex-B
 * stream, and returns the record's address and length. A frame whose
 * stream does not fit the header's length fields or the memory is refused
 * (non-zero result, nothing written past the memory) and counted.
 */
#pragma once

#include "KXL_CM.h"

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Codec codes. */
#define KX_AVC_ENC 16
#define KX_MP4_ENC 18
#define KX_H263_ENC 19
#define KX_JPEG_ENC 32

typedef struct tagKX_VE_PARAM_STR {
    uint32_t CodecType;
    uint32_t Width;
    uint32_t Height;
    uint32_t GOP;     /* frames per key-frame interval */
    uint32_t FPS;
    uint32_t Bitrate; /* bits per second */
    uint32_t CBREn;   /* 1 = constant bit rate */
    uint32_t MinQuant;
    uint32_t MaxQuant;
    uint32_t DefaultQuant;
    uint32_t Skip;
    uint32_t JpegQuality;
    uint32_t Channel; /* host: channel written into KX_FSH records (0-3) */
} KX_VE_PARAM_STR;

typedef struct tagKX_VE_INFO_STR {
    uint8_t *Handle; /* the library's instance; null until Open */
    KX_VE_PARAM_STR Param;
    uint32_t Start;
    pthread_mutex_t hMutex; /* the library's */
} KX_VE_INFO_STR;

typedef struct tagKX_VE_VIDEO_IN_STR {
    uint32_t Width;
    uint32_t Height;
    uint32_t ForceI; /* 1 = make a key frame */
    uint32_t PlaneNum;
    uint8_t *VideoVirt[3];
    uint32_t VideoPhys[3]; /* used when VideoVirt is null */
    uint32_t VideoSize[3];
    uint32_t StreamWriteOffset;     /* offset in the Initialize memory */
    uint32_t StreamWritePhyAddrss;  /* 0 = the Initialize memory */
    uint8_t *StreamWriteVirtAddrss; /* null = the Initialize memory */
    uint32_t FSHOn;                 /* 1 = a KX_FSH in front of the stream */
    uint32_t quantParam;
} KX_VE_VIDEO_IN_STR;

typedef struct tagKX_VE_STREAM_OUT_STR {
    uint8_t *OutBuffer; /* the stream, or the record with FSHOn 1 */
    uint32_t StreamSize;
    uint32_t StreamOffset;
    uint32_t Key; /* 1 = key frame */
    uint32_t Width;
    uint32_t Height;
} KX_VE_STREAM_OUT_STR;

/* Creates the instance from info->Param. Returns 0, -1 on failure. */
int KXL_VE_Open(KX_VE_INFO_STR *info);
/* Gives the instance its output memory (null: a buffer of its own). 0 / -1. */
int KXL_VE_Initialize(KX_VE_INFO_STR *info, KX_VE_MEMORY_HANDLE *memory);
/* Encodes one frame. 0 = done. */
int KXL_VE_Encode_Frame(KX_VE_INFO_STR *info, KX_VE_VIDEO_IN_STR *in, KX_VE_STREAM_OUT_STR *out);
/* Encodes one JPEG picture into the instance's buffer. 0 = done. */
int KXL_VE_JpegEncode_Frame(KX_VE_INFO_STR *info, KX_VE_VIDEO_IN_STR *in,
                            KX_VE_STREAM_OUT_STR *out);
/* Prepares the JPEG header (a complete JFIF stream comes out of every
 * JpegEncode_Frame on this host). 0 / -1. */
int KXL_VE_Get_JpegHeader(KX_VE_INFO_STR *info);
/* Applies Param's FPS, Bitrate and GOP to a running instance. 0 / -1. */
int KXL_VE_Set_Parameter(KX_VE_INFO_STR *info);
/* Releases the instance. 0, -1 when it was not open. */
int KXL_VE_Terminate(KX_VE_INFO_STR *info);

#ifdef __cplusplus
}
#endif
