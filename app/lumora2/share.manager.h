/*
 * share.manager.h - torvan's side of the shared-memory segments.
 *
 * torvan attaches the five segments that mculinkd creates and keeps their
 * addresses in the globals below; the share manager serialises torvan's own
 * writes into them.
 */
#pragma once

#include "kx/setup_records.h"
#include "kx/shm_records.h"

#include <stdint.h>

extern shmeminfo output; /* what ui_bb_shm_attach filled */
extern ShmMainSegment *g_pSharedMemory;
extern uint8_t *g_pSharedMemPcInfo;
extern uint8_t *g_pSharedMemMftSetupInfo;
extern uint8_t *g_pSharedMemCfgSetupInfo;
extern RearImageBlock *g_pSharedMemRear;

/* Attaches the segments once; 1 when the main and rear segments are there. */
int share_memory_attach(void);

int open_sharemanager(void);
int update_CameraLuminance_share(int luminance_class);
int update_dvr_status(int status);
int SetShareMem_InstallMode(int on);
int GetShareMem_InstallMode(void);
/* Copy a setup record into its segment; 0, or -1 (no record, not open). */
int update_msetup_share(const MFT_SETUP *msetup);
int update_usetup_share(const CFG_SETUP *usetup);
/* The G-sensor's latest sample, for the PC tool (PC-information segment). */
int update_gsensor_share(int16_t x, int16_t y, int16_t z);
