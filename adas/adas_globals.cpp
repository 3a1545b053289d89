/*
 * adas_globals.cpp - the engine-wide globals of adas_globals.h.
 *
 * The lane state (vanishing point, camera geometry, distance map) is
 * defined with the lane records.
 */
#include "adas_globals.h"

shmeminfo output;
ShmMainSegment *g_pSharedMemory;
uint8_t *g_pSharedMemPcInfo;
uint8_t *g_pSharedMemMftSetupInfo;
uint8_t *g_pSharedMemCfgSetupInfo;
RearImageBlock *g_pSharedMemRear;

int32_t m_DayMode;
uint8_t g_bG2GAlarm;
