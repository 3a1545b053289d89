/*
 * dit.snapshot.cpp - snapshot writer and the test switches.
 *
 * For now the least that torvan's start-up and shutdown need.
 */
#include "dit.snapshot.h"

TEST_CONFIG g_test_config;

int load_test_config(void)
{
    return 0;
}

int snap_monitoring_start(void)
{
    return 0;
}

int snap_monitoring_stop(void)
{
    return 0;
}

int close_dit_snap(void)
{
    return 0;
}
