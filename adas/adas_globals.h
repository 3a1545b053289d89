/*
 * adas_globals.h - what every part of the driver-assistance engine shares.
 *
 * The engine's detectors are plain functions over statically allocated
 * globals that live for the whole run (one writer each, no locks). The
 * globals here are read by more than one detector or by the frame loop
 * itself: the segment pointers, the day/night mode of the frame, the
 * vanishing point and the camera geometry, and the distance map. Records
 * that belong to one detector (lane lines, vehicle boxes, pedestrian tracks)
 * live with that detector.
 *
 * The vanishing point, the camera geometry and the distance map are lane
 * state (ldws_records.h), included here. Row conventions: lane code counts
 * rows of the 320x240 analysis picture from the bottom (VANISH_POINT,
 * _IHIGH, _ILOW); vehicle code and m_DistanceMap count them from the top
 * (row = 239 - y).
 */
#pragma once

#include "kx/shm_records.h"
#include "ldws_records.h"

#include <atomic>
#include <cmath>
#include <stdint.h>

/* ---- shared memory ------------------------------------------------------------ */

extern shmeminfo output; /* what ui_bb_shm_attach filled */
extern ShmMainSegment *g_pSharedMemory;
extern uint8_t *g_pSharedMemPcInfo;
extern uint8_t *g_pSharedMemMftSetupInfo;
extern uint8_t *g_pSharedMemCfgSetupInfo;
extern RearImageBlock *g_pSharedMemRear;

/* The hand-over word of a frame slot: torvan stores 1 after it has written
 * the planes (release), the engine reads it with acquire before it reads
 * them and stores 0 once both of its threads are done with the slot. */
static_assert(std::atomic_ref<uint32_t>::is_always_lock_free);
inline uint32_t adas_slot_state(const _IMAGE_DATA *slot)
{
    return std::atomic_ref<uint32_t>(const_cast<_IMAGE_DATA *>(slot)->uNew)
        .load(std::memory_order_acquire);
}
inline void adas_slot_set_state(_IMAGE_DATA *slot, uint32_t v)
{
    std::atomic_ref<uint32_t>(slot->uNew).store(v, std::memory_order_release);
}

/* Slot n (0 or 1) of the attached main segment. */
inline _IMAGE_DATA *adas_slot(int n)
{
    return &g_pSharedMemory->main.ImgProc.Img[n & 1];
}

/* ---- the frame ---------------------------------------------------------------- */

/* m_DayMode (ldws_records.h): 1 night processing (luminance class 0 or 1,
 * or forced 1), 0 day; set by the frame loop for every frame. */
/* Low byte of the last front-car start detection; 0 whenever the car moves. */
extern uint8_t g_bG2GAlarm;

/* Analysis picture: 320x240 luma, 160x240 chroma (halved rows 80..559 of
 * the slot's 640x560 picture). */
#define ADAS_W 320
#define ADAS_H 240
#define ADAS_CW 160

/* ---- float to integer ----------------------------------------------------------- */

/* v truncated toward zero, as a C cast would, but defined for every input:
 * NaN and the infinities give 0, values beyond the 32-bit range the nearest
 * end of it. */
inline int32_t adas_trunc_i32(double v)
{
    if (!std::isfinite(v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}
