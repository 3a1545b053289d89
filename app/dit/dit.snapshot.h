/*
 * dit.snapshot.h - snapshot writer and the test switches.
 */
#pragma once

/* The QA switches of test.ini. */
typedef struct tagTEST_CONFIG {
    int qa_mode;  /* marks the firmware version text */
    int raw_dump;
} TEST_CONFIG;
extern TEST_CONFIG g_test_config;

int load_test_config(void);
int snap_monitoring_start(void);
int snap_monitoring_stop(void);
int close_dit_snap(void);
