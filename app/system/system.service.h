/*
 * system.service.h - setup services, UI-state messages and marker files.
 */
#pragma once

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
