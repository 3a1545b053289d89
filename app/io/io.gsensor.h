/*
 * io.gsensor.h - the main application's G-sensor: opens the accelerometer
 * with the system's callbacks and offers what the recorder and the screens
 * use (monitoring on and off, sensitivity, interval, averaged readings).
 *
 * Every operation but open_gsensor returns -1 while the device is not open.
 */
#pragma once

#include <stdint.h>

typedef struct tagGSENSOR_SAMPLE {
    int16_t x;
    int16_t y;
    int16_t z;
} GSENSOR_SAMPLE;

/* Opens the sensor and starts its monitoring thread with monitoring on:
 * 0, or -2 when the thread does not start. */
int open_gsensor(void);
int close_gsensor(void);
int gsensor_monitoring_start(void);
int gsensor_monitoring_stop(void);
int gsensor_intaval_set(int us);
/* Thresholds of an impact-sensitivity level: 0, 1, 2 fixed, others from the
 * user setup. */
int gsensor_sensitive_set(int level);
int gsensor_sensitive_set_detail(int x, int y, int z);
/* Averages count samples taken 10 ms apart. */
int app_gsensor_read(GSENSOR_SAMPLE *out, int count);
/* The event callback of the sensor: an impact while recording opens the
 * G-sensor event window. */
int gsensor_callback(int level, void *data);

/* A value of the setup (ms^-2 x 10) as a threshold in counts of 1 mg. */
int gsensor_threshold_of(int value);
/* The thresholds x, y, z and critical of an impact-sensitivity level. */
void gsensor_level_thresholds(int level, int out[4]);
