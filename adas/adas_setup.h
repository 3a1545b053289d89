/*
 * adas_setup.h - the engine's copies of the setups and its setup accessors.
 *
 * torvan publishes the manufacturer setup (MFT_SETUP) and the user setup
 * (CFG_SETUP) in their shared-memory segments. The engine copies both at
 * start and at every reload (adas_load_setup), overwrites the three warning
 * switches from MAIN_DATA, and derives the display windows of its pictures
 * and the two collision-alarm time limits. Detectors read setup values only
 * through the accessors, so a setup change reaches them only by a reload.
 */
#pragma once

#include "adas_ctx.h"
#include "kx/setup_records.h"

#include <stdint.h>

extern MFT_SETUP adas_camInfo; /* the camera information record */
extern CFG_SETUP adas_stUsetup;

/* First and second collision-alarm time limits, ms. */
extern int32_t m_FCW_bSecondAlarmTTC;
extern int32_t m_FCW_bSecondAlarmIITTC;

void adas_load_setup(void);
void adas_update_mftinfo(void);
void adas_update_cfginfo(void);
void adas_update_OnOff_flag(void);
void adas_show_setup(void);
/* The eight display-window fields of c from the user setup's crop. */
void adas_update_cropInfo(ADAS_CTX *c);
void adas_show_sharemsg(void);

int32_t Get_uCameraX(void);
int32_t Get_uCameraY(void);
int32_t Get_usInstall_CarType(void);
int32_t Get_usInstall_CamHeight(void);
int32_t Get_usInstall_CarWidth(void);
int32_t Get_usInstall_BonnetLength(void);
int32_t Get_sDevicePosX(void);
int32_t Get_usInstall_AttachedPos(void);
int32_t Get_sDeviceVanishY(void);
int32_t Get_sDeviceVanishX(void);
int32_t Get_usResolution(void);
int32_t Get_sLdw_StepL(void);
int32_t Get_sLdw_StepR(void);
int32_t Get_usFcw_TTCSense_Ms(void);
int32_t Get_usFcw2_TTCSense_Ms(void);
int32_t Get_sAutoVanish(void);
int32_t Get_PulseA(void);
int32_t Get_Pd_On(void);
int32_t Get_usBnw_WaitBegin(void);
int32_t Get_usBnw_WaitOut(void);

/* The frame's speed in km/h: torvan's chosen speed, counted as moving only
 * from 4 km/h on when the last answer was 0. */
int32_t Get_Vss(void);
/* Back to the start state (tests). */
void adas_setup_reset_vss(void);
