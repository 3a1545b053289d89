/*
 * avtp.main.h - the camera streaming tool: start-up, the record callback
 * that sends each encoded frame, the front sensor's set-up and the rear
 * camera's status.
 */
#pragma once

#include "kxa_rear.h"

#include <stdint.h>

#define AVTP_DEFAULT_INTERFACE "eth0"
#define AVTP_FRONT_SENSOR_PROC "/proc/thp7212_init"

/* The rear dispatcher's context and the last rear status. */
typedef struct tagCAMERA_CONTROL {
    void *timer_ctx;
    KXA_REAR_CTX *ctx;
    int status; /* 2 right after opening, then what the callback reports */
} CAMERA_CONTROL;

extern CAMERA_CONTROL rear_cam;

/* Front sensor set-up through its procfs entry: 1, or 0 on any failure. */
int front_cam_init(int uResolution, int uGeneralBright, int uNightExposure);
void rear_callback(int status);
int32_t textoverlay_proc_front(void *buffer);
int32_t textoverlay_proc_rear(void *buffer);

/* The program: runs until killed; returns only when it cannot stream. */
int avtpcast_main(int argc, char **argv);
