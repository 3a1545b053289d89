/*
 * dit.snapshot.h - the snapshot writer (a JPEG of the front camera into the
 * driving log's capture folder) and the QA switches of test.ini.
 */
#pragma once

#include <stdint.h>

/* The picture buffer: a picture of this size or more is not taken. */
#define SNAP_BUFFER_BYTES 0x5F000u

/* The QA switches of test.ini. */
typedef struct tagTEST_CONFIG {
    int qa_mode;  /* marks the firmware version text */
    int raw_dump;
} TEST_CONFIG;
extern TEST_CONFIG g_test_config;

/* Reads [TEST] qa_mode and raw_dump from /mnt/mmc/test.ini, else from
 * /mnt/config/test.ini: 0, or 1 (g_test_config unchanged) without either. */
int load_test_config(void);

/* Control of a writer context: (context, code, value, ..., 0), values read
 * as intptr_t. Codes: 1 callback, 2 interval, 3 enabled, 4 read the value
 * (int *), 5 start the thread (int * result), 6 stop it (int * result).
 * -1 for a missing context or a first code above 6, else 0. */
int snap_control(void *context, ...);
/* Opens the writer (buffer, thread) unless it is open; the thread's start
 * result (0 or -1). */
int open_dit_snap(void);
/* Stops the thread and frees the buffer: 0, -1 when the join failed. */
int close_dit_snap(void);
int snap_monitoring_start(void);
int snap_monitoring_stop(void);
int snap_intaval_set(int value);
/* Hands the writer a picture (copied under its lock, then written to a new
 * file by its thread); 0, or -1 without an open writer, without data or
 * for a picture larger than SNAP_BUFFER_BYTES. */
int snap_put_picture(const void *data, uint32_t length);
void snap_time_print(void);
/* 1 while the writer has its buffer. */
int snap_is_open(void);
