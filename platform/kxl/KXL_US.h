/*
 * KXL_US.h - USB (UVC) cameras of the SoC maker's libraries (libKXL_US).
 *
 * Caller: the media layer's USB camera element. The host stand-in
 * (kxl_us.cpp) offers H.264 cameras that are Annex-B files of the board
 * root (sim/usb0.h264, sim/usb1.h264), delivered at their frame rate;
 * removing a file unplugs its camera.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Number of cameras found. */
int KXL_US_Enum_ScanDevices(void);
const char *KXL_US_Enum_Get_DevName(int32_t cam);
const char *KXL_US_Enum_Get_DevPath(int32_t cam);
/* Opens camera cam; returns its handle id, -1 on failure. */
int32_t KXL_US_Open_Dev(int32_t cam);
/* 0; 5 for a format the camera does not deliver. */
int KXL_US_Set_Format(int32_t hid, uint32_t width, uint32_t height, uint32_t fourcc);
int KXL_US_Set_FPS(int32_t hid, uint32_t fps);
int KXL_US_Set_Bitrate(int32_t hid, double bitrate);
int KXL_US_Set_GOP(int32_t hid, uint32_t gop);
int KXL_US_Set_H264mode(int32_t hid, int32_t mode);
int KXL_US_Set_QP(int32_t hid, int32_t qp);
int KXL_US_SetUp_Buffers(int32_t hid, uint32_t count);
int KXL_US_Start_Capture(int32_t hid);
/* Returns the driver buffer index of the frame, -1 on failure. */
int KXL_US_Get_CaptureFrame(int32_t hid, uint8_t **frame, uint32_t *bytes, uint32_t *skip);
int KXL_US_Get_ReQueueFrame(int32_t hid, int32_t index);
/* Plug state of camera cam: 18 plugged, 19 not. */
int KXL_US_Chceck_PlugCamera(int32_t cam);
int KXL_US_Close_Dev(int32_t hid);

#ifdef __cplusplus
}
#endif
