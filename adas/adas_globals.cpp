/*
 * adas_globals.cpp - the engine-wide globals of adas_globals.h.
 *
 * Defaults are those of a camera at the reference height looking straight
 * ahead: vanishing point (160, 160) of the analysis picture and the marking
 * search rows the lane set-up derives from it. The frame loop and the
 * detectors' set-ups overwrite them from the installation setup.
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

int32_t VANISH_POINT = 160;
int32_t _IMGM = 160;
int32_t _IHIGH = 160 - 15;
int32_t _ILOW = 160 - 140;
int32_t m_VehicleHeight = 1300;
int32_t m_VehicleWidth = 1800;
int32_t m_RefVehicleHeight = 1300;
float m_KALMAN_CAMERA_HEIGHT = 1.3f;

int32_t m_DistanceMap[ADAS_DISTANCE_MAP_SIZE];
