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
/* The install-mode marker /mnt/config/install_mode.txt (then sync):
 * action 0 queries (1 present, 0 absent); 1 creates it (0, or 1 when it was
 * there already); 2 removes it (the removal's result, 0 when it was absent). */
int ui_util_check_install_mode(int action);

/* The parking session's counts into /mnt/config/data_motion.cfg (32 bytes,
 * "E:%03d M:%03d" and NULs); 0, -1 when it could not be written. */
int SaveMotionInfo(int events, int motions);
/* When data_motion.cfg exists: the parking confirmation sound, and the file
 * is removed. 0. */
int ui_check_last_motion_in_parking(void);
/* 1 when /mnt/mmc/factory_ver.txt can be read, else 0. */
int ui_util_check_factory_ver(void);
/* The raw battery (B+) ADC reading. */
int ui_util_get_bplus_adc(void);
/* 0 when the recording at path (a board path) opens with its index in the
 * AVI reader, else -1 with an error line. */
int avi_file_valid_check(const char *path);

/* Service-port operations on whole setup records (82-byte manufacturer,
 * 220-byte user setup). Each returns 1 (a backup 0 when /mnt/config cannot
 * be made). Load: the setup out, and the copy refreshed. Update: the record
 * in, stored on the card. Backup: the record in, stored on NAND. */
int Load_ProductConfig(void *record);
int Load_SetupConfig(void *record);
int Update_ProductConfig(void *record);
int Update_SetupConfig(void *record);
int Backup_ProductConfig(void *record);
int Backup_SetupConfig(void *record);
/* The manufacturer setup out (like Load_ProductConfig) / in, which then
 * stores the user setup as INI in /mnt/mmc/data_factory.cfg. */
int Load_FactoryConfig(void *record);
int Update_FactoryConfig(void *record);
/* The copies back to the built-in defaults. */
void SetDefaultFactory(void);
void SetDefaultSetup(void);
/* Makes /mnt/config (0775) when it is not a folder: 0, or -1. */
int Check_Backup_Folder(void);

/* The ADAS engine's tuning record: 16-bit little-endian words at byte
 * offsets 2 to 74 (installation, vanishing point, LDW, FCW and pedestrian
 * values) copied into the user setup, which is then stored; 1, 0 for null. */
#define ADAS_TUNE_RECORD_SIZE 76
int Update_AdasConfig(const void *record);

/* One field of the copies each (uCameraX/Y from the manufacturer setup). */
int Get_uCameraX(void);
int Get_uCameraY(void);
int Get_sDevicePosX(void);
int Get_usInstall_AttachedPos(void);
int Get_usInstall_CarType(void);
int Get_usInstall_CamHeight(void);
int Get_usInstall_CarWidth(void);
int Get_usInstall_BonnetLength(void);
int Get_sAutoVanish(void);
int Get_sDeviceVanishX(void);
int Get_sDeviceVanishY(void);
int Get_PulseA(void);
int Get_sLdw_StepL(void);
int Get_sLdw_StepR(void);
int Get_usResolution(void);
int Get_usFcw_TTCSense_Ms(void);
int Get_usFcw2_TTCSense_Ms(void);

/* UI-state messages (bus address 7000): post 7001 ON when on is 1, else
 * 7000 OFF; post 7002 READY; take one pending message without waiting:
 * 0 OFF, 1 ON, 2 READY, -1 none or another id (consumed). */
int ui_msg_post_state(int on);
int ui_msg_post_ready(void);
int ui_msg_get_state(void);
