/*
 * sml_to.h - the text-overlay element, internal operations.
 */
#pragma once

#include "sml.h"

extern "C" {
/* Switches the overlay of index on and marks the module set up; returns 0.
 * Run by every element that draws the overlay for an index, at start. */
SML_TO_RET __SML_TO_Initialize(uint16_t index, SML_HANDLE *p_sml_handle);
}

/* Host teardown: switches back to load (all off). */
void __SML_TO_Reset();
