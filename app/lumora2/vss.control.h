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

/* Which sources hold a speed (times in ms of DVRGetmsTime). */
typedef struct tagVSS_SOURCE_STATE {
    int gps_valid = 0;
    int gps_speed = 0;
    uint64_t gps_valid_at = 0; /* last fix */
    uint64_t event_at = 0;     /* last GPS or EXT news */
    int ext_valid = 0;
    uint64_t ext_at = 0;
} VssSourceState;

/* What the monitor reads each pass. */
typedef struct tagVSS_READINGS {
    uint64_t now = 0;
    int priority = 0;           /* usVssPriority: 0 GPS, 1 EXT, 2 EXT once learnt */
    int gps_status = 'V';       /* 'A' fix */
    int gps_speed = 0;          /* km/h */
    int mcu_speed = 0;          /* uMcuSpeed */
    int pulse_factor_known = 0; /* bSetPulseA */
    int pc_connected = 0;
    int pc_speed = 0;
} VssReadings;

typedef struct tagVSS_CHOICE {
    int speed;
    const char *source; /* "PC", "GPS", "EXT" or "NOT" */
} VssChoice;

/* One pass: updates which sources are valid and chooses the speed to
 * publish, in the order PC tool, GPS, EXT, none. */
VssChoice vss_choose(VssSourceState &state, const VssReadings &in);

/* Creates the monitor once and starts its thread; 0, or -1. */
int open_vsscontrol(void);
/* Stops and frees the monitor (tests, restarts); 0, or -1 without one. */
int close_vsscontrol(void);
/* A forced speed (0 is ignored); -1 without the monitor. */
int vss_set_force_speed(int speed);
