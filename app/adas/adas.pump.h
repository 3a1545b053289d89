/*
 * adas.pump.h - the driver-assistance frame pump.
 *
 * The media layer's raw-frame element hands the pump every 640x560 frame of
 * the driver-assistance channel (the crop window of the front camera, 15 a
 * second) on its own thread. From the 100th frame on, while delivery is on
 * and torvan is not parking, the pump copies each frame into the next of
 * the two frame slots of the shared memory for adas_engine, unless that
 * slot still holds a frame the engine has not taken (then the frame is
 * dropped and the slot keeps its turn). The first frame writes
 * /tmp/pump_pid, which the engine waits for.
 */
#pragma once

#include "adas.manager.h"
#include "KXL_CM.h"

#include <stdint.h>

/* The raw-frame callback of the driver-assistance channel; 0. */
int32_t adas_callback(KX_VID_BUFFER *buffer, uint32_t width, uint32_t height, uint32_t index);
/* Counts a frame of a channel; 1 once it has delivered 100 frames. */
int count_adas_callcount(int width, int height, int channel);
int get_adas_callcount(int channel);
/* Copies one frame into the next free slot; 0. */
int front_copy_callback(KX_VID_BUFFER *frame, int width, int height);
/* The same for decoded playback frames (no snapshot trigger). */
int front_decode_copy_callback(KX_VID_BUFFER *frame, int width, int height);
/* The same into the rear-frame segment, once the engine runs. */
int rear_copy_callback(KX_VID_BUFFER *frame, int width, int height);

/* Asks adas_engine to reload its setups (SIGUSR1), only when the pid in
 * /tmp/adas_pid runs adas_engine; 0. */
int notify_adas_param_change(void);

/* Processor time of one copy, added up. */
void adas_pre_process_callback(void);
void adas_post_process_callback(void);

/* Writes one frame's planes to /mnt/mmc/wvga.yuv, once per run; 1 when
 * written. */
int adas_dump_frame(KX_VID_BUFFER *frame);
/* Prints a change of the pedestrian direction (1 or 2). */
void adas_event_callback(int direction);

/* Drawing layers of the engine's debugging views, over the live view on the
 * LCD: adas_debugfb_alloc allocates w x h x 3 bytes of codec memory,
 * cleared, into *buffer and shows it on layer VIDEO5 (three-plane YUV, at
 * (0,-120), 320x240); adas_fb_alloc allocates w x h x 4 bytes and shows them
 * on layer VIDEO4 as ARGB (at (0,0), 320x240). alignment is unused. 0, or
 * -1 when the memory cannot be had or the compositor refuses the layer
 * (the memory is then released). adas_fb_free releases such a buffer; 0
 * or -1. */
int adas_debugfb_alloc(KX_VID_BUFFER *buffer, int w, int h, int alignment);
int adas_fb_alloc(KX_VID_BUFFER *buffer, int w, int h, int alignment);
int adas_fb_free(KX_VID_BUFFER *buffer);

/* What the pump has done since start. */
typedef struct tagADAS_PUMP_STATS {
    uint32_t copied;     /* frames put into a slot */
    uint32_t dropped;    /* frames whose slot was busy */
    uint32_t refused;    /* frames of the wrong size or without planes */
    uint32_t rear_skips; /* rear frames whose slot was busy */
    double copy_seconds; /* processor time of the copies */
} ADAS_PUMP_STATS;
void adas_pump_get_stats(ADAS_PUMP_STATS *out);
/* Back to the start state (tests). */
void adas_pump_reset(void);
/* What the pump knows of the driver-assistance engine: 1 it takes frames,
 * 0 it is out (ended, or both slots left full for 15 s), -1 not known yet. */
int adas_engine_state(void);
