/*
 * sml_ae.h - the audio capture elements, internal
 * operations and the capture ring they hand around.
 */
#pragma once

#include "sml.h"

#define SML_AE_RING_BLOCKS 8
#define SML_AE_BLOCK_BYTES 4096
#define SML_AE_BLOCK_STORAGE 4100

/* The capture ring, kept by the capture thread (SML_AE_BUFFER). */
typedef struct tagSML_AE_BUFFER {
    uint32_t index; /* the block being filled */
    uint32_t buff_size[SML_AE_RING_BLOCKS];
    uint8_t buff[SML_AE_RING_BLOCKS][SML_AE_BLOCK_STORAGE];
} SML_AE_BUFFER;

extern "C" {
/* 0, or the capture library's failure (below 0). */
int32_t __SML_AE_Initialize(uint16_t index, SML_HANDLE *p_sml_handle);
void __SML_AE_Deinitialize(void);
SML_AEQ_RET __SML_AEQ_Initialize(uint16_t index);
/* Audio playback set-up for the speaker output, when built. */
int32_t __SML_AD_Initialize(uint16_t index, SML_HANDLE *p_sml_handle) __attribute__((weak));
}

/* Host teardown: capture closed, module state back to load. */
void __SML_AE_Reset();
