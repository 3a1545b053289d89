/*
 * system.service.h - setup services, UI-state messages and marker files.
 */
#pragma once

#include "kx/setup_records.h"
#include "kx/shm_records.h"

/* Copies of both setups for their readers, kept current by the share
 * manager whenever it publishes a setup. */
extern CFG_SETUP g_stUsetup;
extern MFT_SETUP g_stMsetup;

/* g_stMsetup := the 82-byte record; prints its firmware version. 1. */
int Update_MFTSetupData(const void *record);
/* g_stUsetup := the 220-byte record, with its crop origin by resolution
 * (640/300 at 1920x1080, 320/120 at 1280x720); prints the crop and the
 * vanishing point before and after. 1. */
int Update_CFGSetupData(const void *record);
/* The LDW, front-car start and FCW switches of g_stUsetup into MAIN_DATA. 1. */
int Set_AdasEnableInfo(MAIN_DATA *main);
/* Action 0: 1 when /mnt/config/install_mode.txt exists, else 0. */
int ui_util_check_install_mode(int action);

int ui_check_last_motion_in_parking(void);
int SaveMotionInfo(int events, int motions);
int Update_ProductConfig(void *record);
int Load_ProductConfig(void *record);
int Backup_ProductConfig(void *record);
int Update_SetupConfig(void *record);
int Load_SetupConfig(void *record);
int Backup_SetupConfig(void *record);
/* Stores the installation values of a 20-byte tuning record (s16
 * sDevicePosX at 2, u16 car type, camera height, car width, bonnet length
 * and mounting position at 4 .. 12, s16 sAutoVanish, sDeviceVanishX and
 * sDeviceVanishY at 14 .. 18) in the user setup and saves it; 1. */
int Update_AdasConfig(const void *record);
int ui_msg_get_state(void);
/* The raw battery (B+) ADC reading. */
int ui_util_get_bplus_adc(void);
