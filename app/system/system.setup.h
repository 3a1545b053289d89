/*
 * system.setup.h - the user and manufacturer setups, the feature switches,
 * their defaults and the range check that repairs a loaded user setup.
 *
 * The records themselves are shared with the ADAS engine and the monitor
 * client (kx/setup_records.h); the files they live in are system.cfg's.
 */
#pragma once

#include "kx/setup_records.h"

#include <stdint.h>

/* Feature switches of feature.cfg (section BASE). */
typedef struct tagFEATURE_CFG {
    uint16_t uPdEnable;       /* pedestrian detection may be switched on */
    uint16_t uGsensorDetail;
    uint16_t usParkingEnable; /* parking mode may be switched on */
    /* not read from the file: built-in defaults */
    uint16_t usWifiDownloadEnable; /* the Wi-Fi download tab */
    uint16_t usFcwTtcMsEnable;     /* forward-collision time in 100 ms steps, not levels */
    uint16_t usLanguageEnable;     /* the language page offers main and sub language */
} FEATURE_CFG;

/* The process's setups: loaded at start, changed by menus and the service
 * port, copied into the shared segments on every save. */
extern CFG_SETUP stUsetup;
extern MFT_SETUP stMsetup;
extern FEATURE_CFG stFeatureCfg;

extern const CFG_SETUP oCFG_Setup_Default;
extern const MFT_SETUP oMFT_Setup_Default;
extern const FEATURE_CFG oFeature_Config_Default;

/* State of the user setup between loading and saving. */
typedef struct tagCFG_CTX {
    int dirty;  /* the range check replaced a field */
    int loaded; /* a user setup file was read whole */
} CFG_CTX;
extern CFG_CTX cfg_ctx;

/* Repairs stUsetup field by field; saves it when anything was replaced. */
void CheckSetupData(void);
/* The same checks on any user-setup record (a setup received from the
 * service tool): out-of-range fields get their defaults; 1 when anything
 * was replaced, else 0. Saves nothing. */
int CheckSetupRecord(CFG_SETUP *record);

void DefaultSetupConfig(void);
void DefaultProductConfig(void);
void DefaultFeatureConfig(void);

/* Recomputes the version texts of stMsetup (hardware: board and LCD
 * revisions; firmware: the application version, marked in QA mode). */
int UpdateHWVersion(void);
int UpdateFWVersion(void);

/* One field each. */
int GetSetup_usInfiniteEnable(void);
int GetSetup_usSoundVolume(void);
int GetSetup_usResolution(void);
int GetSetup_usMotionSenseLevel(void);
int GetSetup_usEvt_SndVoice(void);
int GetSetup_usMicVolume(void);
int GetSetup_usMicInEnable(void);
int GetProduct_uAccBaseZ(void);
const char *GetProductFWVersion(void);

/* Sets usSoundVolume and saves the setups when the value changed. */
int SetSetup_usSoundVolume(int volume);
/* Sets usMotionSenseLevel without saving. */
int SetSetup_usMotionSenseLevel(int level);
/* Puts the vanishing point back to its defaults. */
void ResetSetupVanishPoint(void);
