/*
 * sml_fs.h - the file test source: a still YUV picture from
 * /mnt/nand1/testsrc delivered as camera frames, about 30 a second,
 * through the capture element's routing.
 */
#pragma once

#include "sml.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum tagSML_FS_RetType {
    SML_FS_RET_OK = 0,
    SML_FS_RET_ALREADY_INIT = 1,
    SML_FS_RET_ALREADY_DEINIT = 2,
    SML_FS_RET_ALREADY_START = 3,
    SML_FS_RET_INVALID_VALUE = 4,
    SML_FS_RET_INVALID_HANDLE = 5,
    SML_FS_RET_FAILED_SETFORMAT = 6,
    SML_FS_RET_FAILED_CROP = 7,
    SML_FS_RET_FAILED_REQUEST_BUF = 8,
    SML_FS_RET_FAILED_OPENING_ALLOCTOR = 9,
    SML_FS_RET_NEED_TO_INIT = 10,
    SML_FS_RET_STREAM_ON = 11,
    SML_FS_RET_STREAM_OFF = 12,
    SML_FS_RET_FAILED_GET_FRAME = 13,
    SML_FS_RET_FAILED_RELEASE_FRAME = 14,
    SML_FS_RET_DISABLE_CHANNEL = 15,
    SML_FS_RET_ADDR_OUT_OF_RANGE = 16,
} SML_FS_RET;

/* Chooses the buffer count of index and, for a file-fed index, loads its
 * test picture into the buffers. Returns 0. */
SML_FS_RET __SML_FS_Initialize(uint16_t index, SML_HANDLE *p_sml_handle);
/* The next buffer of the ring, after about a frame time (33.3 ms). 0. */
SML_FS_RET __SML_FS_Get_CaptureFrame(uint32_t index, KX_VID_BUFFER **ppVidBuf, uint16_t *pskipFrame,
                                     int32_t sink_type);
void __SML_FS_SetMaxBufferCount(int32_t index, int32_t max_buffer);
/* The buffer count of index; 0 while the file source was not started. */
int32_t __SML_FS_GetMaxBufferCount(int32_t index);
int32_t __SML_FS_GetMaxBufferCountOfIndex(int32_t index);
void __SML_FS_GetResolution(int32_t index, int32_t *pwidth, int32_t *pheight);
/* The buffers holding the test picture (0 and null while none is loaded). */
int32_t __SML_FS_Get_Channel_BufferCount(int32_t index);
KX_VID_BUFFER *__SML_FS_Get_Channel_BufferPoint(int32_t index);
int32_t __SML_FS_Get_Channel_WidthSize(int32_t index);
int32_t __SML_FS_Get_Channel_HeightSize(int32_t index);
int32_t __SML_FS_Get_BufferIndexOfChannel(int32_t index);

void *t_FS_task(void *arg);

#ifdef __cplusplus
}

/* Host teardown: buffers released, every index back to camera-fed. */
void __SML_FS_Reset();
#endif
