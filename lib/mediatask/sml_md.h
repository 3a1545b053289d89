/*
 * sml_md.h - the motion-detection element: its switch and parameters for
 * the program, and its start-up for the elements that run it inline.
 */
#pragma once

#include "sml.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum tagSML_MD_RetType {
    SML_MD_RET_OK = 0,
    SML_MD_RET_ALREADY_INIT = 1,
    SML_MD_RET_ALREADY_DEINIT = 2,
    SML_MD_RET_ALREADY_START = 3,
    SML_MD_RET_INVALID_VALUE = 4,
    SML_MD_RET_INVALID_HANDLE = 5,
    SML_MD_RET_FAILED_SETFORMAT = 6,
    SML_MD_RET_FAILED_CROP = 7,
    SML_MD_RET_FAILED_REQUEST_BUF = 8,
} SML_MD_RET;

/* Detection of index on (">>>>> MD(%d) : ON") or off; every
 * initialisation of the index switches it on. */
void SML_MD_Set_MotionDetection_On(int32_t index);
void SML_MD_Set_MotionDetection_Off(int32_t index);
int32_t SML_MD_Get_MotionDetection_Status(int32_t index);
/* Hands the detector of index its settings: taken as given when the event
 * share is 1-100 % and the block threshold 1-255, else the defaults (10,
 * 18, 3000, 100, 2000). Stores nothing here. Returns 0. */
SML_MD_RET SML_MD_Set_MotionDetection_Param(int32_t index, int32_t ThresholdEventPercent,
                                            int32_t DetectThresholdOfBlock, int32_t BlockDecayTimeMS,
                                            int32_t CheckIntervalMS, int32_t StabilizeTimeMS);

/* Sets the detector library up once per process, switches index on and
 * configures and starts its detector from the handle. Returns 0. */
SML_MD_RET __SML_MD_Initialize(uint16_t index, SML_HANDLE *p_sml_handle);
/* Shows the detector's block map of index over its video layer (HDMI for
 * type 2, else the LCD). Returns 0. */
SML_MD_RET __SML_MD_DrawMacroBlock_ForDebug(uint32_t index, uint32_t md_display_type);

void *t_MD_task(void *arg);

#ifdef __cplusplus
}

/* Host teardown: switches back to load (all off, library not set up). */
void __SML_MD_Reset();
#endif
