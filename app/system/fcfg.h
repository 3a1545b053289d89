/*
 * fcfg.h - the INI-file wrapper: one process-wide lock around all INI work.
 */
#pragma once

int fcfg_lock_init(void);
int fcfg_lock_destroy(void);
