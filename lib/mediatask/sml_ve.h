/*
 * sml_ve.h - the encoder elements, internal operations: the
 * set-up functions also used by producers that encode directly, and the
 * semaphores every writer of the recording queue takes.
 */
#pragma once

#include "sml.h"

#include "KXL_VE.h"

extern "C" {
/* 0, or 0xFFFF when the recording queue or the H.264 semaphore cannot be
 * had (the element must not encode) or the encoder does not open. */
uint16_t __SML_VE_Initialize(uint16_t index, SML_HANDLE *p_sml_handle, KX_VE_INFO_STR *pVPU_enc_info);
void __SML_VE_Set_MutexID(int16_t id);
/* The H.264 semaphore (-1 until an H.264 set-up allocated it). */
int16_t __SML_VE_Get_MutexID(void);
/* 0, or -1 as for __SML_VE_Initialize. */
SML_JE_RET __SML_JE_Initialize(uint16_t index, SML_HANDLE *p_sml_handle, KX_VE_INFO_STR *pVPU_jpeg_info);
void __SML_JE_Input_parameter(KX_VID_BUFFER *buffer, uint32_t width, uint32_t height, KX_VE_VIDEO_IN_STR *in);
void __SML_JE_Set_MutexID(int16_t id);
int16_t __SML_JE_Get_MutexID(void);
}

/* The recording queue's memory, created by the first encoder (H.264, JPEG
 * or snapshot) to set up; null when it cannot be created. Thread-safe. */
KX_VE_MEMORY_HANDLE *__SML_VE_DataQueue_Ensure();
/* Host teardown: encoder instances closed, module state back to load. */
void __SML_VE_Reset();
