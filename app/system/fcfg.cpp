/*
 * fcfg.cpp - the INI-file wrapper: one process-wide lock around all INI work.
 *
 * For now the least that torvan's start-up and shutdown need.
 */
#include "fcfg.h"

int fcfg_lock_init(void)
{
    return 0;
}

int fcfg_lock_destroy(void)
{
    return 0;
}
