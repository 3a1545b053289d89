/*
 * setup_records.h - the user and manufacturer setups as the board stores them.
 *
 * torvan keeps both records, writes them as INI files and copies them into
 * their shared-memory segments (user setup 256 bytes, manufacturer setup 128
 * bytes, each record at offset 0), where the ADAS engine and the monitor
 * client read the same bytes; the service port carries them whole. So the
 * layout is the board's: little-endian, 16-bit fields at even offsets, no
 * padding, every offset pinned below.
 *
 * Compiles as C and C++.
 */
#pragma once

#include "kx/shm_records.h"

#include <stdint.h>

/* The literal takes four bytes with its NUL, while the bSign arrays that hold such a mark take
   three. Copy and compare it by SETUP_SIGN_LEN bytes (memcpy, memcmp). C accepts it as the
   initializer of a three-byte char array and drops the NUL, but C++ rejects that, so code that
   compiles as both must copy the bytes. */
#define SETUP_SIGN "HLX"
/* Counts the letters without the NUL. Three sign bytes and the one-byte bChkSum make four, which
   puts the first 16-bit field of either record at the even offset 4. */
#define SETUP_SIGN_LEN 3

/* ------------------------------------------------------------------------
 * User setup (stUsetup), 220 bytes: data_setup.cfg
 * ------------------------------------------------------------------------ */

#define CFG_SETUP_SIZE 220

/* Four leading bytes and 108 fields of two bytes give 4 + 216 = 220. There is no packing
   attribute: no member needs more than 2-byte alignment and each 16-bit field already falls on an
   even offset, so the compiler has no padding to add. A 32-bit member would raise the alignment to
   4 and could open gaps. A field added or removed in the middle shifts all that follow, and with
   them the bytes other programs read. */
typedef struct tagCFG_SETUP {
    /* Fills its array completely, so there is no terminator of its own; treat it as three bytes
       and not as a C string. */
    char bSign[SETUP_SIGN_LEN]; /* "HLX" */
    uint8_t bChkSum;            /* always 0 */
    /* Equals sizeof(CFG_SETUP), stored low byte first: 220 is 0x00DC, so offset 4 holds DC and
       offset 5 holds 00. If the record ever changes size, this value and CFG_SETUP_SIZE have to
       change together. */
    uint16_t usLen;             /* 220 */
    /* IO */
    uint16_t usIoTurnActive;
    uint16_t usIoBrakeActive;
    /* INSTALL */
    int16_t sDevicePosX;
    uint16_t usInstall_CarType;
    uint16_t usInstall_CamHeight;
    uint16_t usInstall_CarWidth;
    uint16_t usInstall_BonnetLength;
    uint16_t usInstall_AttachedPos;
    /* This field and the next three are signed, unlike most of the record. A negative value is
       stored in two's complement, so -5 lies in memory as FB FF; read through an unsigned type it
       would come out as 65531. */
    int16_t sAutoVanish;
    int16_t sDeviceVanishX;
    int16_t sDeviceVanishY;
    int16_t sDeviceAngle;
    uint16_t usoVssPulseA;
    uint16_t usoVssPulseB;
    uint16_t usoVssPulseC;
    /* LDWS */
    uint16_t usLdw_On;
    uint16_t usLdw_SndEffect;
    uint16_t usLdw_SndVoice;
    uint16_t usLdw_VibType;
    uint16_t usLdw_Delay_Vib;
    uint16_t usLdw_Delay_Warning;
    uint16_t usLdw_Delay_Haptic;
    /* The upper speed comes before the lower one, here at offsets 50 and 52 and again in the FCW
       group at 90 and 92. Code that walks the bytes and expects low before high would swap the
       two. */
    uint16_t usLdw_SpeedHi;
    uint16_t usLdw_SpeedLo;
    /* Both step fields are signed 16-bit values, so keep the sign when converting them to or from
       text. */
    int16_t sLdw_StepL;
    int16_t sLdw_StepR;
    /* BNW */
    uint16_t usBnw_On;
    uint16_t usBnw_SndEffect;
    uint16_t usBnw_SndVoice;
    uint16_t usBnw_VibType;
    uint16_t usBnw_Delay_Vib;
    uint16_t usBnw_WaitBegin;
    uint16_t usBnw_WaitOut;
    /* FCW */
    uint16_t usFcw_On;
    uint16_t usFcw_SndEffect;
    uint16_t usFcw_SndVoice;
    /* This extra field breaks the pattern of the two groups above. LDWS and BNW both run On,
       SndEffect, SndVoice, VibType, Delay_Vib, but here VibType comes one place later, at 8 bytes
       from the start of the group and not 6. Code that shares one set of relative offsets between
       the groups would therefore read the wrong field for FCW. */
    uint16_t usFcw_SndEffect2;
    uint16_t usFcw_VibType;
    uint16_t usFcw_Delay_Vib;
    uint16_t usFcw_Delay_Warning;
    uint16_t usFcw_Delay_WiperOn;
    uint16_t usFcw_Delay_WiperOff;
    uint16_t usFcw_SpeedHi;
    uint16_t usFcw_SpeedLo;
    uint16_t usFcw_WarningStart;
    uint16_t usFcw_TTCSense;
    /* PD */
    uint16_t usPd_On;
    uint16_t usPd_Speed;
    uint16_t usPd_Sense;
    /* VB */
    uint16_t usVb_On;
    uint16_t usVb_Sense;
    /* BB: recorder, display, sound, time, power */
    uint16_t usInfiniteEnable;
    uint16_t usMicInEnable;
    uint16_t usAccTriggerX;
    uint16_t usAccTriggerY;
    uint16_t usAccTriggerZ;
    uint16_t usAccCritical;
    uint16_t usAccSenseLevel;
    uint16_t usMotionSenseLevel;
    /* These two codes have the same numbers as KX_FSH_RES_FHD and KX_FSH_RES_HD in kx_fsh.h. The
       frame header has a third code, KX_FSH_RES_D1, with no counterpart listed here. */
    uint16_t usResolution; /* 0 1920x1080, 1 1280x720 */
    uint16_t usDisplayMethod;
    uint16_t usLcdBacklightTime;
    uint16_t usDisplaySpeedOnOff;
    uint16_t usDisplaySpeedUnit;
    uint16_t usDisplayTTCOnOff;
    uint16_t usDisplayHorizenOnOff;
    uint16_t usMenuLanguage;
    uint16_t usSndLanguage;
    uint16_t usEntireSndOn;
    uint16_t usSoundVolume; /* 0 silences every sound */
    uint16_t usMicVolume;
    uint16_t usfrontCameraRotate;
    uint16_t usrearCameraRotate;
    /* Integer tenths keep the record free of floating point: 11.8 V is stored as 118. Scale by ten
       before comparing with a value in whole volts. */
    uint16_t usPoweroffVolt; /* tenths of a volt */
    uint16_t usEvt_SndEffect;
    uint16_t usEvt_SndVoice;
    /* The offset of 12 keeps the number in the file from going negative for zones down to UTC-12.
       UTC+9 is 9 here and 21 in the file; UTC-5 is -5 here and 7 in the file. Apply the shift once
       in each direction, when reading and when writing the file, and not when copying the record
       itself. Whole hours only, so a half-hour zone cannot be expressed. */
    int16_t usTimeZone; /* hours from UTC; the file holds the value + 12 */
    uint16_t usBrightness;
    uint16_t usVssPriority;
    /* B2B */
    uint16_t usFcw1_TTCSense_Ms;
    /* Separate storage from usFcw_TTCSense in the FCW group at offset 96; setting one of the three
       leaves the others as they were. */
    uint16_t usFcw2_TTCSense_Ms;
    uint16_t usB2BUseDit;
    uint16_t usB2BUseTvOut;
    uint16_t usB2BUseHub;
    uint16_t usB2BUseIntroPcmUpdate;
    uint16_t usB2BUseSetBrightness;
    uint16_t usB2BUsePassword;
    /* Sixteen bits are enough for 9999. An integer keeps no leading zeros, so 0042 and 42 are the
       same value and a display has to pad to four digits. */
    uint16_t usPassword; /* the menu password, four digits */
    /* DSP */
    uint16_t usTurnSignalThresholdVolt;
    uint16_t usBrakeThresholdVolt;
    uint16_t usWakeUpTemperature;
    uint16_t usWatchDogFireTime;
    uint16_t usSDWriteLimit;
    uint16_t usPwrInstallType;
    uint16_t usEnableParking;
    /* from data_product.cfg, not in data_setup.cfg */
    uint16_t usBaseVoltADC;
    /* Holds offsets 198 and 199 so that the LMX group starts at 200. Removing it would move the
       ten fields below. */
    uint16_t usReserved03;
    /* LMX */
    uint16_t usMaxChannel;
    uint16_t usBplusThresholdVolt;
    uint16_t usLmxVersion;
    uint16_t usTempThreshold;
    /* Four fields in the order x, y, width, height, all unsigned, so a position left of or above
       the origin cannot be stored. */
    uint16_t roi_x;
    uint16_t roi_y;
    uint16_t roi_w;
    uint16_t roi_h;
    /* A size only: unlike the roi fields, this pair has no position beside it. */
    uint16_t tar_w;
    uint16_t tar_h;
} CFG_SETUP;

/* ------------------------------------------------------------------------
 * Manufacturer setup (stMsetup), 82 bytes: data_product.cfg
 * ------------------------------------------------------------------------ */

#define MFT_SETUP_SIZE 82
/* Since a full field has no terminator, bound each read by this length, for example with a "%.16s"
   format or a copy into a 17-byte buffer with a NUL added. An unbounded string read of a full
   bName would run on into bSerial. */
#define MFT_TEXT_LEN 16 /* text fields; a full field has no NUL */

/* The sum is 4 bytes of sign and checksum, five 16-bit fields (10), four texts (64) and two more
   16-bit fields (4), which makes 82. The first four bytes are laid out as in CFG_SETUP, but there
   is no length field: offset 4 holds uAccBaseX here, so code must know which record it has before
   reading past the checksum. */
typedef struct tagMFT_SETUP {
    char bSign[SETUP_SIGN_LEN];
    uint8_t bChkSum;
    /* Signed in spite of the u prefix, as are the Y and Z values; the camera fields after them
       really are unsigned. */
    int16_t uAccBaseX; /* G-sensor calibration base */
    int16_t uAccBaseY;
    int16_t uAccBaseZ;
    uint16_t uCameraX; /* camera position */
    uint16_t uCameraY;
    char bName[MFT_TEXT_LEN];
    char bSerial[MFT_TEXT_LEN];
    char bFWVersion[MFT_TEXT_LEN];
    char bHWVersion[MFT_TEXT_LEN];
    /* CFG_SETUP has a field of the same name at offset 196, which also comes from
       data_product.cfg. Here it lies at offset 78, so the two records cannot share an offset for
       it. */
    uint16_t usBaseVoltADC; /* ADC value of the 13 V reference */
    uint16_t usMcuVersion;
} MFT_SETUP;

/* ------------------------------------------------------------------------ */

KX_STATIC_ASSERT(sizeof(CFG_SETUP) == CFG_SETUP_SIZE, "CFG_SETUP size");
/* Stops the build if the record outgrows its segment. With 220 of 256 bytes used, 36 are left. */
KX_STATIC_ASSERT(CFG_SETUP_SIZE <= ADAS_CFG_SETUP_SHMEM_SIZE, "user setup segment");
/* The size check alone would miss two fields of equal width trading places: swapping usLdw_SpeedHi
   and usLdw_SpeedLo still gives 220 bytes, but fails the checks for offsets 50 and 52. bSign needs
   no line, as the first member lies at offset 0. A change between int16_t and uint16_t passes
   unnoticed, because neither size nor offset moves. */
KX_STATIC_ASSERT(offsetof(CFG_SETUP, bChkSum) == 3, "bChkSum");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usLen) == 4, "usLen");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usIoTurnActive) == 6, "usIoTurnActive");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usIoBrakeActive) == 8, "usIoBrakeActive");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, sDevicePosX) == 10, "sDevicePosX");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usInstall_CarType) == 12, "usInstall_CarType");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usInstall_CamHeight) == 14, "usInstall_CamHeight");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usInstall_CarWidth) == 16, "usInstall_CarWidth");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usInstall_BonnetLength) == 18, "usInstall_BonnetLength");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usInstall_AttachedPos) == 20, "usInstall_AttachedPos");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, sAutoVanish) == 22, "sAutoVanish");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, sDeviceVanishX) == 24, "sDeviceVanishX");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, sDeviceVanishY) == 26, "sDeviceVanishY");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, sDeviceAngle) == 28, "sDeviceAngle");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usoVssPulseA) == 30, "usoVssPulseA");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usoVssPulseB) == 32, "usoVssPulseB");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usoVssPulseC) == 34, "usoVssPulseC");
/* Sixteen 16-bit fields precede this group: 4 + 16 * 2 = 36. */
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usLdw_On) == 36, "usLdw_On");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usLdw_SndEffect) == 38, "usLdw_SndEffect");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usLdw_SndVoice) == 40, "usLdw_SndVoice");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usLdw_VibType) == 42, "usLdw_VibType");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usLdw_Delay_Vib) == 44, "usLdw_Delay_Vib");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usLdw_Delay_Warning) == 46, "usLdw_Delay_Warning");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usLdw_Delay_Haptic) == 48, "usLdw_Delay_Haptic");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usLdw_SpeedHi) == 50, "usLdw_SpeedHi");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usLdw_SpeedLo) == 52, "usLdw_SpeedLo");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, sLdw_StepL) == 54, "sLdw_StepL");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, sLdw_StepR) == 56, "sLdw_StepR");
/* The eleven LDWS fields take 22 bytes, so this group begins at 36 + 22 = 58. */
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usBnw_On) == 58, "usBnw_On");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usBnw_SndEffect) == 60, "usBnw_SndEffect");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usBnw_SndVoice) == 62, "usBnw_SndVoice");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usBnw_VibType) == 64, "usBnw_VibType");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usBnw_Delay_Vib) == 66, "usBnw_Delay_Vib");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usBnw_WaitBegin) == 68, "usBnw_WaitBegin");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usBnw_WaitOut) == 70, "usBnw_WaitOut");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usFcw_On) == 72, "usFcw_On");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usFcw_SndEffect) == 74, "usFcw_SndEffect");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usFcw_SndVoice) == 76, "usFcw_SndVoice");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usFcw_SndEffect2) == 78, "usFcw_SndEffect2");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usFcw_VibType) == 80, "usFcw_VibType");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usFcw_Delay_Vib) == 82, "usFcw_Delay_Vib");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usFcw_Delay_Warning) == 84, "usFcw_Delay_Warning");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usFcw_Delay_WiperOn) == 86, "usFcw_Delay_WiperOn");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usFcw_Delay_WiperOff) == 88, "usFcw_Delay_WiperOff");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usFcw_SpeedHi) == 90, "usFcw_SpeedHi");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usFcw_SpeedLo) == 92, "usFcw_SpeedLo");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usFcw_WarningStart) == 94, "usFcw_WarningStart");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usFcw_TTCSense) == 96, "usFcw_TTCSense");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usPd_On) == 98, "usPd_On");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usPd_Speed) == 100, "usPd_Speed");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usPd_Sense) == 102, "usPd_Sense");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usVb_On) == 104, "usVb_On");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usVb_Sense) == 106, "usVb_Sense");
/* The largest group starts here; its 28 fields take 56 bytes and end where the B2B group begins,
   at 164. */
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usInfiniteEnable) == 108, "usInfiniteEnable");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usMicInEnable) == 110, "usMicInEnable");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usAccTriggerX) == 112, "usAccTriggerX");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usAccTriggerY) == 114, "usAccTriggerY");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usAccTriggerZ) == 116, "usAccTriggerZ");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usAccCritical) == 118, "usAccCritical");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usAccSenseLevel) == 120, "usAccSenseLevel");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usMotionSenseLevel) == 122, "usMotionSenseLevel");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usResolution) == 124, "usResolution");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usDisplayMethod) == 126, "usDisplayMethod");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usLcdBacklightTime) == 128, "usLcdBacklightTime");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usDisplaySpeedOnOff) == 130, "usDisplaySpeedOnOff");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usDisplaySpeedUnit) == 132, "usDisplaySpeedUnit");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usDisplayTTCOnOff) == 134, "usDisplayTTCOnOff");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usDisplayHorizenOnOff) == 136, "usDisplayHorizenOnOff");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usMenuLanguage) == 138, "usMenuLanguage");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usSndLanguage) == 140, "usSndLanguage");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usEntireSndOn) == 142, "usEntireSndOn");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usSoundVolume) == 144, "usSoundVolume");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usMicVolume) == 146, "usMicVolume");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usfrontCameraRotate) == 148, "usfrontCameraRotate");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usrearCameraRotate) == 150, "usrearCameraRotate");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usPoweroffVolt) == 152, "usPoweroffVolt");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usEvt_SndEffect) == 154, "usEvt_SndEffect");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usEvt_SndVoice) == 156, "usEvt_SndVoice");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usTimeZone) == 158, "usTimeZone");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usBrightness) == 160, "usBrightness");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usVssPriority) == 162, "usVssPriority");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usFcw1_TTCSense_Ms) == 164, "usFcw1_TTCSense_Ms");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usFcw2_TTCSense_Ms) == 166, "usFcw2_TTCSense_Ms");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usB2BUseDit) == 168, "usB2BUseDit");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usB2BUseTvOut) == 170, "usB2BUseTvOut");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usB2BUseHub) == 172, "usB2BUseHub");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usB2BUseIntroPcmUpdate) == 174, "usB2BUseIntroPcmUpdate");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usB2BUseSetBrightness) == 176, "usB2BUseSetBrightness");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usB2BUsePassword) == 178, "usB2BUsePassword");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usPassword) == 180, "usPassword");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usTurnSignalThresholdVolt) == 182, "usTurnSignalThresholdVolt");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usBrakeThresholdVolt) == 184, "usBrakeThresholdVolt");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usWakeUpTemperature) == 186, "usWakeUpTemperature");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usWatchDogFireTime) == 188, "usWatchDogFireTime");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usSDWriteLimit) == 190, "usSDWriteLimit");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usPwrInstallType) == 192, "usPwrInstallType");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usEnableParking) == 194, "usEnableParking");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usBaseVoltADC) == 196, "usBaseVoltADC");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usReserved03) == 198, "usReserved03");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usMaxChannel) == 200, "usMaxChannel");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usBplusThresholdVolt) == 202, "usBplusThresholdVolt");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usLmxVersion) == 204, "usLmxVersion");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, usTempThreshold) == 206, "usTempThreshold");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, roi_x) == 208, "roi_x");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, roi_y) == 210, "roi_y");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, roi_w) == 212, "roi_w");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, roi_h) == 214, "roi_h");
KX_STATIC_ASSERT(offsetof(CFG_SETUP, tar_w) == 216, "tar_w");
/* The last field ends at 218 + 2 = 220, the full size, so there is no padding at the tail either. */
KX_STATIC_ASSERT(offsetof(CFG_SETUP, tar_h) == 218, "tar_h");

KX_STATIC_ASSERT(sizeof(MFT_SETUP) == MFT_SETUP_SIZE, "MFT_SETUP size");
/* The same guard for the smaller record: 82 of 128 bytes are used and 46 are left. */
KX_STATIC_ASSERT(MFT_SETUP_SIZE <= ADAS_MFT_SETUP_SHMEM_SIZE, "manufacturer setup segment");
KX_STATIC_ASSERT(offsetof(MFT_SETUP, bChkSum) == 3, "bChkSum");
KX_STATIC_ASSERT(offsetof(MFT_SETUP, uAccBaseX) == 4, "uAccBaseX");
KX_STATIC_ASSERT(offsetof(MFT_SETUP, uAccBaseY) == 6, "uAccBaseY");
KX_STATIC_ASSERT(offsetof(MFT_SETUP, uAccBaseZ) == 8, "uAccBaseZ");
KX_STATIC_ASSERT(offsetof(MFT_SETUP, uCameraX) == 10, "uCameraX");
KX_STATIC_ASSERT(offsetof(MFT_SETUP, uCameraY) == 12, "uCameraY");
/* From here the texts follow at steps of 16: 14, 30, 46, 62. Changing MFT_TEXT_LEN would move each
   text after this one and both numbers behind them. */
KX_STATIC_ASSERT(offsetof(MFT_SETUP, bName) == 14, "bName");
KX_STATIC_ASSERT(offsetof(MFT_SETUP, bSerial) == 30, "bSerial");
KX_STATIC_ASSERT(offsetof(MFT_SETUP, bFWVersion) == 46, "bFWVersion");
KX_STATIC_ASSERT(offsetof(MFT_SETUP, bHWVersion) == 62, "bHWVersion");
KX_STATIC_ASSERT(offsetof(MFT_SETUP, usBaseVoltADC) == 78, "usBaseVoltADC");
KX_STATIC_ASSERT(offsetof(MFT_SETUP, usMcuVersion) == 80, "usMcuVersion");

#ifdef __cplusplus
/* Lets C++ code copy the record to and from shared memory, files and the service port as plain
   bytes with memcpy. A member such as std::string, a virtual function or a hand-written copy
   constructor would break that, and the build stops here. */
static_assert(std::is_trivially_copyable_v<CFG_SETUP>);
static_assert(std::is_trivially_copyable_v<MFT_SETUP>);
#endif
