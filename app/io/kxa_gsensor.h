/*
 * kxa_gsensor.h - the G-sensor as a device operation table.
 *
 * The board's accelerometer, an ST LIS331DLH on I2C bus 2 (address 0x18),
 * sampled by a monitoring thread that the table starts (code 8). The
 * thread publishes every sample to the shared memory; while monitoring is
 * on (code 1) it smooths the samples, hands a G-sensor record to the
 * data-stream callback and calls the event callback when the swing of the
 * smoothed values over about a second passes a threshold (code 7).
 *
 * The table has seven members: name, ctxsize, maxctrl, open (with the
 * device name), close, read and control. A control list is applied left to
 * right, every word an intptr_t (callers use kx_control, devctl.h); codes
 * at or above KXA_CTRL_GSENSOR_MAX later in a list are skipped.
 */
#pragma once

#include <atomic>
#include <pthread.h>
#include <stdint.h>

enum KXA_CTRL_GSENSOR {
    KXA_CTRL_GSENSOR_END = 0,
    KXA_CTRL_GSENSOR_MONITORING = 1,     /* int: on (1) or off (0) */
    KXA_CTRL_GSENSOR_EVENT_CALLBACK = 2, /* KxaGsensorEventFn */
    KXA_CTRL_GSENSOR_TEXT_CALLBACK = 3,  /* KxaGsensorTextFn */
    KXA_CTRL_GSENSOR_DATA_CALLBACK = 4,  /* KxaGsensorDataFn */
    KXA_CTRL_GSENSOR_LUMA_CALLBACK = 5,  /* KxaGsensorLumaFn */
    KXA_CTRL_GSENSOR_INTERVAL = 6,       /* int: microseconds between samples */
    KXA_CTRL_GSENSOR_SET_SENSITIVITY = 7, /* pointer to four ints: x, y, z, critical */
    KXA_CTRL_GSENSOR_THREAD_START = 8,   /* int out: 0 or -1 */
    KXA_CTRL_GSENSOR_THREAD_STOP = 9,    /* int out: 0 or -1 */
    KXA_CTRL_GSENSOR_MAX = 10,
};

/* Event callback: level 1 for an impact. */
typedef int (*KxaGsensorEventFn)(int level, void *data);
/* Text callback: writes into the record's text and returns its length. */
typedef int (*KxaGsensorTextFn)(uint8_t *text);
/* Data-stream callback: (type 2, record, length). */
typedef int (*KxaGsensorDataFn)(int type, const void *record, int length);
/* Luminance callback, polled once a sample. */
typedef int (*KxaGsensorLumaFn)(void);

#define KXA_GSENSOR_NAME "LIS331DLH"
#define KXA_GSENSOR_ADAPTER "/dev/i2c-2"
#define KXA_GSENSOR_ADDRESS 0x18
#define KXA_GSENSOR_DATA_TYPE 2 /* data-stream type of the G-sensor record */
#define KXA_GSENSOR_RECORD_HEAD 19 /* record bytes before the text */
#define KXA_GSENSOR_RECORD_MAX 248

/* The G-sensor context: the caller allocates ctxsize bytes and keeps them
 * until close. Words the caller sets with control codes are read by the
 * monitoring thread at its next cycle. */
typedef struct tagKXA_GSENSOR_CTX {
    std::atomic<KxaGsensorEventFn> event_cb;
    std::atomic<KxaGsensorDataFn> data_cb;
    std::atomic<KxaGsensorLumaFn> luma_cb;
    std::atomic<KxaGsensorTextFn> text_cb;
    std::atomic<int32_t> interval_us;
    pthread_t thread;
    int32_t thread_started;        /* a thread was created and not yet stopped */
    std::atomic<int32_t> running;  /* the thread goes on while set */
    std::atomic<int32_t> monitoring;
    int32_t fd;                    /* adapter descriptor, -1 when not open */
    int32_t open;
    std::atomic<int32_t> reload;   /* take the thresholds again */
    int32_t samples;               /* since the start or the last reload */
    int32_t fail_count;            /* failed reads since the thread started */
    const char *name;              /* device name given to open */
    uint16_t raw[3];               /* last raw readings */
    uint16_t raw12[3];             /* the same as 12-bit values */
    int16_t value[3];              /* the same sign-extended */
    int16_t last[3];               /* last published sample */
    std::atomic<int32_t> threshold[4]; /* x, y, z, critical */
} KXA_GSENSOR_CTX;

typedef struct tagKXA_GSENSOR_OPERATION {
    const char *name;
    int ctxsize;
    int maxctrl;
    int (*open)(void *ctx, const char *device_name);
    int (*close)(void *ctx);
    int (*read)(void *ctx, int fd, void *data, unsigned size);
    int (*control)(void *ctx, ...);
} KXA_GSENSOR_OPERATION;

extern const KXA_GSENSOR_OPERATION kxa_gsensor;

/* Opens and sets up the sensor: the adapter descriptor, or a negative
 * value. */
int gsensor_init(void);
/* One sample into x, y, z (12-bit counts, 1 mg each at 2 g): 0 or -1. */
int kxa_AccData_Read(KXA_GSENSOR_CTX *ctx, int16_t out[3]);
