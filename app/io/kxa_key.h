/*
 * kxa_key.h - the keypad (a Linux input event device found by name) as a
 * device operation table, with its monitoring thread.
 */
#pragma once

#include "devctl.h"

#include <pthread.h>

enum KXA_CTRL_KEY {
    KXA_CTRL_KEY_END = 0,
    KXA_CTRL_KEY_CALLBACK = 1,   /* int (*)(int code, int status) */
    KXA_CTRL_KEY_INTERVAL = 2,   /* int: poll interval in microseconds */
    KXA_CTRL_KEY_MONITORING = 3, /* int: monitoring on or off */
    KXA_CTRL_KEY_START = 4,      /* int out: 0 started, -1 */
    KXA_CTRL_KEY_STOP = 5,       /* int out: 0 stopped, -1 */
    KXA_CTRL_KEY_MAX = 6,
};

/* Status passed to the callback. */
#define KXA_KEY_SHORT 0
#define KXA_KEY_LONG 2
#define KXA_KEY_ERROR (-1)
/* Held longer than this is a long press. */
#define KXA_KEY_LONG_MS 600

typedef int (*KXA_KEY_CALLBACK)(int code, int status);

typedef struct tagKXA_KEY_CTX {
    KXA_KEY_CALLBACK callback;
    int interval_us;
    int running;
    int monitoring;
    int fd;
    pthread_t thread;
    int thread_started; /* created and not yet waited for */
} KXA_KEY_CTX;

typedef struct tagKXA_KEY_OPERATION {
    const char *name;
    int ctxsize;
    int maxctrl;
    int (*open)(void *ctx, const char *pattern);
    int (*close)(void *ctx);
    int (*control)(void *ctx, ...);
} KXA_KEY_OPERATION;

extern const KXA_KEY_OPERATION kxa_key;

/* The event number of the input device named by pattern in
 * /proc/bus/input/devices; 0 when there is none. */
int key_input_device_serch(const char *pattern);
