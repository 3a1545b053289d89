/*
 * vss.control.h - the vehicle-speed monitor: every 10 ms it chooses the
 * speed the driver-assistance engine and the application see (PC tool, GPS,
 * the car's speed pulses, a forced test speed, or none) and publishes it
 * through the share manager.
 */
#pragma once

#include "devctl.h"

#include <atomic>
#include <pthread.h>
#include <stdint.h>

enum SPEED_CTRL {
    SPEED_CTRL_END = 0,
    SPEED_CTRL_ENABLE = 1,  /* s32 */
    SPEED_CTRL_VALUE = 2,   /* s32, kept */
    SPEED_CTRL_PERIOD = 3,  /* s32 ms */
    SPEED_CTRL_READ = 4,    /* s32 out */
    SPEED_CTRL_START = 5,   /* s32 out: 0, or -1 */
    SPEED_CTRL_STOP = 6,    /* s32 out: 0, or -1 */
    SPEED_CTRL_FORCE = 7,   /* address of an s32: forced speed, 0 or below none */
    SPEED_CTRL_MAX = 8,
};

typedef struct tagSPEED_CTX {
    int32_t value;
    std::atomic<int32_t> period_ms;
    pthread_t thread;
    int32_t has_thread;
    std::atomic<int32_t> running;
    std::atomic<int32_t> enable;
    int32_t readback;
    std::atomic<int32_t> forced_speed;
} SPEED_CTX;

typedef struct tagSPEED_OPERATION {
    const char *name;
    int ctxsize;
    int maxctrl;
    int (*open)(void *ctx);
    int (*close)(void *ctx);
    int (*control)(void *ctx, ...);
} SPEED_OPERATION;

extern const SPEED_OPERATION speed_manager;

typedef struct tagMODE_VSSCONTROL {
    SPEED_CTX *ctx;
    int32_t period_ms;
} MODE_VSSCONTROL;
extern MODE_VSSCONTROL mode_vsscontrol;

/* Creates the monitor once and starts its thread; 0, or -1. */
int open_vsscontrol(void);
/* Stops and frees the monitor (tests, restarts); 0, or -1 without one. */
int close_vsscontrol(void);
/* A forced speed (0 is ignored); -1 without the monitor. */
int vss_set_force_speed(int speed);
