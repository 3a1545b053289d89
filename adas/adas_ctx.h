/*
 * adas_ctx.h - the engine context, its signal handlers and its setters.
 *
 * One process-wide record, `ctx`, holds the frame loop's counters, the
 * frame's speed and light class, the display windows, the vanishing point
 * and the switches set by the debug settings. The frame loop's thread writes
 * it; the pedestrian thread reads the speed and the installation values of
 * the frame it was asked about. Signal handlers touch only the two request
 * words below.
 */
#pragma once

#include <atomic>
#include <pthread.h>
#include <stdint.h>

typedef struct tagADAS_CTX {
    std::atomic<int32_t> enable; /* 1 once the frame loop has attached the segments */
    int32_t skip_count; /* 10 ms polls since the last frame */
    int32_t loop_count; /* 1 after initialisation, +1 per frame */
    int32_t maxtime;    /* longest frame so far, ms */
    int32_t diff;       /* the last frame's time, ms */
    int32_t scen_Vss;   /* the frame's speed, km/h */
    int32_t uW1;        /* band width of the lane-marking band filter */
    uint32_t uLuminance; /* the frame's light class */
    int32_t uRoiLeft, uRoiTop, uRoiRight, uRoiBottom;         /* lane/vehicle picture */
    int32_t uPDRoiLeft, uPDRoiTop, uPDRoiRight, uPDRoiBottom; /* pedestrian picture */
    int32_t VanishSave; /* 1 once a learnt vanishing point went to torvan */
    int32_t VanishX, VanishY; /* column, and row from the bottom (160, 160) */
    int32_t alarm_update;   /* send the total-information record per frame */
    std::atomic<int32_t> param_update; /* reload the setups before the next frame */
    int32_t debug_update;   /* send the debug record every 100 ms */
    int32_t force_daynight; /* replaces the slot's light class */
    int32_t force_vss;      /* replaces the measured speed */
    pthread_t pd_thread;    /* the pedestrian thread, 0 when none */
    uint64_t frame_start_ms;
    uint64_t last_box_ms;   /* last time the headway decision saw a final box */
} ADAS_CTX;

extern ADAS_CTX ctx;

/* Set by SIGUSR2: the frame loop ends before its next poll. */
extern std::atomic<int32_t> gQuit;

void c_handler(int sig);   /* SIGUSR1 */
void c_q_handler(int sig); /* SIGUSR2 */
/* Marks a reload (ctx.param_update) when the engine is enabled; -1.
 * Async-signal-safe: the trace line is written by the frame loop when it
 * takes the request (adas_take_reload). */
int adas_param_reload(void);
/* 1, clearing the request, when a reload was asked for. Taking the request
 * before the reload runs keeps one made during the reload for the next
 * pass. */
int adas_take_reload(void);
/* Installs both handlers with every signal blocked while one runs. */
void adas_install_signals(void);

/* Setters: trace "set %d", store, return 0. */
int adas_debug_enable(int v);
int adas_set_daynight(int v); /* negative stores 0 */
int adas_set_vss(int v);      /* negative stores 0 */
int adas_alaram_enable(int v);
