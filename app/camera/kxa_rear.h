/*
 * kxa_rear.h - the rear camera: the video receiver's table
 * (kxa_7301_device_rear) and the dispatcher that opens it by chip name
 * (kxa_rear), with the rear camera's power and detect pins.
 */
#pragma once

#include "devctl.h"
#include "kxh_i2c.h"

#include <pthread.h>

/* Codes of every rear table; the dispatcher passes 1 to 4 and 6 on. */
enum KXA_CTRL_REAR {
    KXA_CTRL_REAR_END = 0,
    KXA_CTRL_REAR_GET_CONNECT = 1,      /* callback void (*)(int connected) */
    KXA_CTRL_REAR_GET_WIDTH = 2,        /* int out */
    KXA_CTRL_REAR_GET_HEIGHT = 3,       /* int out */
    KXA_CTRL_REAR_MONITORING_START = 4, /* int: monitoring flag */
    KXA_CTRL_REAR_REG_SET = 5,          /* image processors: uint8_t *data; the receiver takes no value */
    KXA_CTRL_REAR_RUNNING = 6,          /* receiver: int, its monitoring thread's running flag */
    KXA_CTRL_REAR_MAX = 7,
};

#define KXA_REAR_CHIP_NAME "kxp7301"
#define KXA_REAR_ISP5502_NAME "kxp550x" /* kxa_isp.h */
#define KXA_REAR_ISP5540_NAME "kxp554x"
#define KXA_REAR_I2C_BUS 3
#define KXA_REAR_I2C_SLAVE 0x66 /* 8-bit form of 0x33 */
#define KXA_REAR_POWER_PIN 139
#define KXA_REAR_DETECT_PIN 160
/* The receiver driver's bus-lock request on its sub-device (int: 1 take, 0 release). */
#define KXA_REAR_LOCK_REQUEST 0xC0045706u

typedef void (*KXA_REAR_CALLBACK)(int connected);

/* The receiver's context. */
typedef struct tagKXA_7301_CTX {
    KXH_I2C_CTX *i2c;
    pthread_t thread;
    int monitoring;
    int width;
    int height;
    int status;  /* 0 connected, 1 disconnected */
    int running; /* the monitoring thread's flag */
    KXA_REAR_CALLBACK callback;
    int thread_started; /* the thread exists and has not been joined */
} KXA_7301_CTX;

typedef struct tagKXA_REAR_OPERATION {
    const char *name;
    int ctxsize;
    int maxctrl;
    int (*open)(void *ctx, const char *name);
    int (*close)(void *ctx);
    int (*control)(void *ctx, ...);
} KXA_REAR_OPERATION;

/* The dispatcher's context: a copy of the chip table and the chip's
 * context. Status callbacks get KXA_REAR_CONNECT or KXA_REAR_DISCONNECT. */
#define KXA_REAR_DISCONNECT 0
#define KXA_REAR_CONNECT 1
typedef struct tagKXA_REAR_CTX {
    KXA_REAR_OPERATION chip;
    void *chip_ctx;
} KXA_REAR_CTX;

extern const KXA_REAR_OPERATION kxa_7301_device_rear;
extern const KXA_REAR_OPERATION kxa_rear;

/* Drives the rear camera's power pin (GPIO 139) through the GPIO context. */
int kxa_rear_pwr_enable(void *gpio, int on);
/* The rear detect pin (GPIO 160): its value, -1 when it cannot be read. */
int rearcam_detection_status(void);
/* The receiver's detected format (register 0xD0) into *format: the control
 * list's result (0 read, negative failed). */
int rear_read_output_size(KXH_I2C_CTX *i2c, int *format);
/* Width and height of a format value: 0 x 0 for an unknown one. */
void kxa_rear7301_format_size(int format, int *width, int *height);
