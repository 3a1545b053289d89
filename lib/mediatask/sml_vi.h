/*
 * sml_vi.h - the capture element, internal operations.
 */
#pragma once

#include "sml.h"

extern "C" {
SML_VI_RET __SML_VI_Initialize(uint16_t index, SML_HANDLE *p_sml_handle);
int32_t __SML_VI_Get_InputMaxBufferCount(int32_t index);
int32_t __SML_VI_Get_InputStreamType(int32_t index);
}

/* The file source tells the capture module that it feeds an
 * index with count buffers (0: it no longer does). */
void __SML_VI_Set_FileSource(int32_t index, int32_t count);
/* Host teardown: module state back to load (capture threads joined). */
void __SML_VI_Reset();
