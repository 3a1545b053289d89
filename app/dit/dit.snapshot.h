/*
 * dit.snapshot.h - snapshot writer and the test switches.
 */
#pragma once

int load_test_config(void);
int snap_monitoring_start(void);
int snap_monitoring_stop(void);
int close_dit_snap(void);
