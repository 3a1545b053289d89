/*
 * sml_lc.h - the lens-correction element: camera frames run through the
 * GPU lens-correction library (KXL_LC) before they are passed on.
 */
#pragma once

#include "sml.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum tagSML_LC_RetType {
    SML_LC_RET_OK = 0,
} SML_LC_RET;

/* Frames of index go through the correction while OnOff is 1; any other
 * value passes them unchanged. Returns 0. */
int32_t SML_LC_OnOff_Set(int index, int OnOff);
/* Loads /mnt/nand1/ldc/<lc_filename> into the correction (channel 1); a
 * name that is missing, would leave that folder or not fit, or a file that
 * is not there, is reported and switches index 1 off. Returns 0. */
int32_t SML_LC_Loadfile_Change(char *lc_filename);
/* The one-time set-up of the correction library for index's picture size
 * and default table; later calls do nothing. Returns 0. */
SML_LC_RET __SML_LC_Initialize(uint16_t index, SML_HANDLE *p_sml_handle);

void *t_LC_task(void *arg);

#ifdef __cplusplus
}

/* Host teardown: every switch off, the library set up anew next time. */
void __SML_LC_Reset();
#endif
