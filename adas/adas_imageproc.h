/*
 * adas_imageproc.h - the engine's alarm decisions (declared for the frame
 * loop in adas_detect.h) and what their tests set.
 */
#pragma once

#include <stdint.h>

/* The millisecond clock the decisions read: the inter-process library's
 * AdasGetmsTime, or a test's own. */
extern unsigned long long (*adas_imageproc_clock)(void);

/* Timers, holds and the front-car start state back to the start state
 * (tests; the engine never resets them, not even on a reload). */
void adas_imageproc_reset(void);
