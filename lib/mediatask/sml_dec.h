/*
 * sml_dec.h - the playback elements: the H.264 decoder (kind 16384), the
 * JPEG decoder (32768) and the audio playback element (8192). None has a
 * thread: SML_Create_Task sets them up in the caller's thread, and the
 * players call them frame by frame from theirs.
 */
#pragma once

#include "sml_types.h"

#include "KXL_AD.h"
#include "KXL_VD.h"

#include <stdint.h>

typedef enum tagSML_VD_RetType {
    SML_VD_RET_OK = 0,
    SML_VD_RET_ALREADY_INIT = 1,
    SML_VD_RET_ALREADY_DEINIT = 2,
    SML_VD_RET_ALREADY_START = 3,
    SML_VD_RET_INVALID_VALUE = 4,
    SML_VD_RET_INVALID_HANDLE = 5,
    SML_VD_RET_FAILED_SETFORMAT = 6,
    SML_VD_RET_FAILED_CROP = 7,
    SML_VD_RET_FAILED_REQUEST_BUF = 8,
} SML_VD_RET;

typedef enum tagSML_AD_RetType {
    SML_AD_RET_OK = 0,
    SML_AD_RET_ALREADY_INIT = 1,
    SML_AD_RET_ALREADY_DEINIT = 2,
    SML_AD_RET_ALREADY_START = 3,
    SML_AD_RET_INVALID_VALUE = 4,
    SML_AD_RET_INVALID_HANDLE = 5,
    SML_AD_RET_FAILED_SETFORMAT = 6,
    SML_AD_RET_FAILED_CROP = 7,
    SML_AD_RET_FAILED_REQUEST_BUF = 8,
} SML_AD_RET;

/* The most one audio write hands to the library. */
#define SML_AD_BLOCK 4096

#ifdef __cplusplus
extern "C" {
#endif

/* ---- H.264 decoder ---- */
SML_VD_RET __SML_VD_Initialize(uint16_t index, SML_HANDLE *p_sml_handle);
/* Decodes and shows one frame; pHeader is its KX_FSH (vop_type, spspps_size). */
int32_t SML_VD_Play(uint32_t index, void *pData, uint32_t size, void *pHeader);
void __SML_VD_Set_FirstFrameOfFile(int32_t index);
void __SML_VD_Set_PossibleDecFrameOfFile(int32_t index);
int32_t __SML_VD_Get_FrameOfFile_Status(int32_t index);
int32_t __SML_VD_Set_PBInformation(int32_t display_type, int32_t display_ch, KX_RECT *psRect);
int32_t __SML_VD_Set_binding(int32_t idx, int32_t display_type, int32_t channel_type);
int32_t SML_VD_Display_Change_Ch_and_Type(int32_t display_type, int32_t channel_type, KX_RECT *psRect);
int32_t __SML_VD_Play_Pause(void);
int32_t __SML_VD_Play_Resume(void);
int32_t __SML_VD_Get_isIframe(unsigned char *p_Data);
void __SML_VD_Get_resolution(uint32_t idx, uint32_t *pWidth, uint32_t *pHeight);
void __SML_VD_Get_Yuv_plane_type(uint32_t idx, uint32_t *pYUV_plan_type);
KX_VID_BUFFER *__SML_VD_Get_Buffer_Info(uint32_t idx, uint32_t *pBuffercnt);
int32_t __SML_VD_Instance_Terminate(void);
/* USB camera streams: index is the camera's channel (2 or 3); 0, or -1
 * when the index's decoder is not open, the sequence cannot be set up or
 * the frame does not decode. */
int32_t __SML_VD_Play_for_USBStream(int32_t index, int32_t width, int32_t height, unsigned char *p_Data,
                                    uint32_t size, KX_RECT *pdpsize);
/* Forgets the I-frames seen on every camera stream. */
int32_t __SML_VD_Stop_for_USBStream(int32_t index);
void __SML_VD_Set_PossibleDecFrameOfFile_for_US(int32_t index);
int32_t __SML_VD_Get_FrameOfFile_Status_for_US(int32_t index);
/* Frames the index decoded since the library loaded (host: for tests). */
uint64_t __SML_VD_Host_Decoded(uint32_t index);

/* ---- JPEG decoder ---- */
int32_t __SML_JD_Initialize(uint16_t index, SML_HANDLE *p_sml_handle);
int32_t SML_JD_Output(uint32_t index, void **pData, int32_t *psize, int8_t *pfilename);

/* ---- audio playback ---- */
extern KX_AD_STR s_PlayBack;
int32_t __SML_AD_Initialize(uint16_t index, SML_HANDLE *p_sml_handle);
uint32_t __SML_AD_WriteAudioData(SML_HANDLE *p_sml_handle, void *pBuf);
/* Writes size bytes in blocks of at most SML_AD_BLOCK, in order; one
 * writer's buffer is never interleaved with another's. */
int32_t SML_AD_Output(uint32_t index, void *pData, uint32_t size);
int32_t SML_AD_Play(uint32_t index, void *pData, uint32_t size, void *pHeader);
int32_t SML_AD_Set_Volume(int32_t index, int32_t volume);
int32_t SML_AD_Set_Mute(int32_t index, int32_t onoff);
int32_t SML_AD_Output_Play_Sync(void);
int32_t SML_AD_Output_Play_Stop(void);
int32_t __SML_AD_Deinitialize(void);

#ifdef __cplusplus
}

/* Back to the load state (SML_Exit_Task). */
void __SML_VD_Reset();
void __SML_AD_Reset();
#endif
