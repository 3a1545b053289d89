/*
 * sml_us.h - the USB camera element: H.264 frames of a USB (UVC) camera
 * into the recording queue as channel 2 or 3, and to the H.264 decoder for
 * display.
 */
#pragma once

#include "sml.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum tagSML_US_RetType {
    SML_US_RET_OK = 0,
    SML_US_RET_ALREADY_INIT = 1,
    SML_US_RET_ALREADY_DEINIT = 2,
    SML_US_RET_ALREADY_START = 3,
    SML_US_RET_INVALID_VALUE = 4,
    SML_US_RET_INVALID_HANDLE = 5,
    SML_US_RET_FAILED_SETFORMAT = 6,
    SML_US_RET_FAILED_CROP = 7,
    SML_US_RET_FAILED_REQUEST_BUF = 8,
    SML_US_RET_FAILED_OPENING_ALLOCTOR = 9,
    SML_US_RET_NEED_TO_INIT = 10,
    SML_US_RET_STREAM_ON = 11,
    SML_US_RET_STREAM_OFF = 12,
    SML_US_RET_FAILED_GET_FRAME = 13,
    SML_US_RET_FAILED_RELEASE_FRAME = 14,
    SML_US_RET_DISABLE_CHANNEL = 15,
    SML_US_RET_OUT_OF_RANGE = 16,
    SML_US_RET_NO_INIT = 17,
    SML_US_RET_CONNECT_TO_INPUT = 18,
    SML_USRET_NO_CONNECT_TO_INPUT = 19,
} SML_US_RET;

typedef enum tagSML_US_INPUT_TYPE {
    SML_US_INPUT_TYPE_H264 = 0,
    SML_US_INPUT_TYPE_YUV422 = 1,
} SML_US_INPUT_TYPE;

/* The view of a frame's first 20 bytes that the I-frame test reads. */
typedef struct tagSPS_PPS {
    uint32_t data1, data2, data3, data4, data5;
} SPS_PPS;

/* Number of USB cameras found. */
int SML_US_Get_ScanDevices(void);
/* The camera's plug state (18 plugged, 19 not). */
SML_US_RET SML_US_Get_ConnectInfo(int32_t index);
/* Prints its line; stops nothing (a camera thread ends when its capture
 * fails; SML_USB_Thread_Stop waits for it). Returns 0. */
SML_US_RET SML_US_Terminate(void);

/* 0 when more cameras than index are found, else 16 with a line. */
SML_US_RET __SML_US_Enum_ScanDevices(int32_t index);
/* Opens, sets up and starts camera index & 1 for index. 0, 3 when the
 * capture does not start. */
SML_US_RET __SML_US_Initialize(uint16_t index, SML_HANDLE *p_sml_handle, SML_US_STR *pUSB_Stream_info);
int32_t __SML_US_Get_InputMaxBufferCount(int32_t index);
/* 1 when the frame starts 00 00 00 01 67 (a sequence parameter set) and
 * its twentieth byte is not 0x41; counts the frames of ch it examines;
 * prints the I-frames when str is given. */
int __SML_US_Get_isIframe(SPS_PPS *pData, int ch, char *str);

void *t_US_task(void *arg);

#ifdef __cplusplus
}

/* Host teardown: module state and counters back to load. */
void __SML_US_Reset();
#endif
