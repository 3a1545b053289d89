/*
 * sml_rd.h - the raw-frame element, internal operations.
 */
#pragma once

#include "sml.h"

extern "C" {
/* Switches delivery of index off and marks the module set up; returns 0.
 * Run by every element that delivers raw frames for an index, at start. */
SML_RD_RET __SML_RD_Initialize(uint16_t index, SML_HANDLE *p_sml_handle);
}

/* Host teardown: switches back to load (all off). */
void __SML_RD_Reset();
