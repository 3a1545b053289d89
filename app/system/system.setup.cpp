/*
 * system.setup.cpp - setup records, their defaults and the range check.
 *
 * Callers: system.cfg (loading, saving), start-up (UpdateHWVersion), the
 * sound module (volume), menus and the service port through the accessors.
 * Threads: none; the records are plain process globals without a lock.
 *
 * DESIGN: CheckSetupData walks the user setup in a fixed order (the field
 * order, with the few exceptions the repair rules need: the LDW and FCW
 * speeds fix their low partner, roi_x depends on the resolution). Each
 * field outside its accepted values is logged with its old and new value,
 * replaced, and marks the setup dirty; a dirty setup is saved once at the
 * end. The menu password is never logged in the clear.
 */
#include "system.setup.h"

#include "ViduLog.h"
#include "dit.snapshot.h"
#include "io.h"
#include "micom.receiver.h"
#include "system.cfg.h"
#include "system.manager.h"
#include "system.service.h"

#include <cstdio>
#include <cstring>

#ifndef KX_DEFAULT_MENU_PASSWORD
#error "KX_DEFAULT_MENU_PASSWORD: the default menu password is a build setting"
#endif

// Static storage starts these out as zeros, which is no valid setup: a usInstall_CamHeight of 0,
// for one, is below the accepted 100. They need a load or the Default functions before use.
CFG_SETUP stUsetup;
MFT_SETUP stMsetup;
FEATURE_CFG stFeatureCfg;
CFG_CTX cfg_ctx;

/* ---- defaults ---------------------------------------------------------------- */

const CFG_SETUP oCFG_Setup_Default = {
    .bSign = {'H', 'L', 'X'},
    .bChkSum = 0,
    .usLen = CFG_SETUP_SIZE,
    .usIoTurnActive = 1,
    .usIoBrakeActive = 1,
    .sDevicePosX = 0,
    .usInstall_CarType = 0,
    .usInstall_CamHeight = 130,
    .usInstall_CarWidth = 180,
    .usInstall_BonnetLength = 150,
    .usInstall_AttachedPos = 1,
    .sAutoVanish = 0,
    .sDeviceVanishX = 160,
    .sDeviceVanishY = 160,
    .sDeviceAngle = 0,
    .usoVssPulseA = 1,
    .usoVssPulseB = 0,
    .usoVssPulseC = 1,
    .usLdw_On = 1,
    .usLdw_SndEffect = 1,
    .usLdw_SndVoice = 1,
    .usLdw_VibType = 0,
    .usLdw_Delay_Vib = 0,
    .usLdw_Delay_Warning = 200,
    .usLdw_Delay_Haptic = 0,
    .usLdw_SpeedHi = 60,
    .usLdw_SpeedLo = 55,
    .sLdw_StepL = 5,
    .sLdw_StepR = 5,
    .usBnw_On = 1,
    .usBnw_SndEffect = 1,
    .usBnw_SndVoice = 1,
    .usBnw_VibType = 0,
    .usBnw_Delay_Vib = 0,
    .usBnw_WaitBegin = 15000,
    .usBnw_WaitOut = 0,
    .usFcw_On = 1,
    .usFcw_SndEffect = 1,
    .usFcw_SndVoice = 1,
    .usFcw_SndEffect2 = 1,
    .usFcw_VibType = 0,
    .usFcw_Delay_Vib = 0,
    .usFcw_Delay_Warning = 500,
    .usFcw_Delay_WiperOn = 100,
    .usFcw_Delay_WiperOff = 100,
    .usFcw_SpeedHi = 30,
    .usFcw_SpeedLo = 25,
    .usFcw_WarningStart = 700,
    .usFcw_TTCSense = 2,
    .usPd_On = 0,
    .usPd_Speed = 20,
    .usPd_Sense = 0,
    .usVb_On = 0,
    .usVb_Sense = 50,
    .usInfiniteEnable = 1,
    .usMicInEnable = 1,
    .usAccTriggerX = 70,
    .usAccTriggerY = 70,
    .usAccTriggerZ = 70,
    .usAccCritical = 110,
    .usAccSenseLevel = 1,
    .usMotionSenseLevel = 1,
    .usResolution = 0,
    .usDisplayMethod = 0,
    .usLcdBacklightTime = 1,
    .usDisplaySpeedOnOff = 1,
    .usDisplaySpeedUnit = 0,
    .usDisplayTTCOnOff = 1,
    .usDisplayHorizenOnOff = 1,
    .usMenuLanguage = 0,
    .usSndLanguage = 0,
    .usEntireSndOn = 1,
    .usSoundVolume = 13,
    .usMicVolume = 12,
    .usfrontCameraRotate = 0,
    .usrearCameraRotate = 0,
    .usPoweroffVolt = 123,
    .usEvt_SndEffect = 1,
    .usEvt_SndVoice = 1,
    .usTimeZone = 9,
    .usBrightness = 5,
    .usVssPriority = 0,
    .usFcw1_TTCSense_Ms = 900,
    .usFcw2_TTCSense_Ms = 400,
    .usB2BUseDit = 0,
    .usB2BUseTvOut = 0,
    .usB2BUseHub = 0,
    .usB2BUseIntroPcmUpdate = 0,
    .usB2BUseSetBrightness = 0,
    .usB2BUsePassword = 0,
    .usPassword = KX_DEFAULT_MENU_PASSWORD,
    .usTurnSignalThresholdVolt = 150,
    .usBrakeThresholdVolt = 150,
    .usWakeUpTemperature = 55,
    .usWatchDogFireTime = 90,
    .usSDWriteLimit = 32400,
    .usPwrInstallType = 0,
    .usEnableParking = 1,
    .usBaseVoltADC = 305,
    .usReserved03 = 0,
    .usMaxChannel = 1,
    .usBplusThresholdVolt = 150,
    .usLmxVersion = 212,
    .usTempThreshold = 81,
    .roi_x = 640,
    .roi_y = 300,
    .roi_w = 640,
    .roi_h = 560,
    .tar_w = 640,
    .tar_h = 560,
};

// CheckSetupRecord does not cover this record, so its values are not range-checked here.
// UpdateHWVersion and UpdateFWVersion fill in the two version texts.
const MFT_SETUP oMFT_Setup_Default = {
    .bSign = {'H', 'L', 'X'},
    .bChkSum = 0,
    .uAccBaseX = 0,
    .uAccBaseY = 0,
    .uAccBaseZ = 40,
    .uCameraX = 160,
    .uCameraY = 60,
    .bName = "DRIVE_RECOEDER",
    .bSerial = "HLX00000000",
    .bFWVersion = "",
    .bHWVersion = "",
    .usBaseVoltADC = 305,
    .usMcuVersion = 212,
};

// These switches act inside CheckSetupRecord: uPdEnable at 0 forces usPd_On to 0, while
// usParkingEnable at 1 leaves the user's parking setting alone.
const FEATURE_CFG oFeature_Config_Default = {
    .uPdEnable = 0,
    .uGsensorDetail = 1,
    .usParkingEnable = 1,
    .usWifiDownloadEnable = 1,
    .usFcwTtcMsEnable = 0,
    .usLanguageEnable = 1,
};

// Overwrites the whole record in memory, the menu password included. It neither saves nor touches
// cfg_ctx, so keeping the result is up to the caller.
void DefaultSetupConfig(void)
{
    stUsetup = oCFG_Setup_Default;
}

void DefaultProductConfig(void)
{
    stMsetup = oMFT_Setup_Default;
}

// Needed before a range check when no feature settings were loaded: with stFeatureCfg still
// zeroed, CheckSetupRecord would switch off both usPd_On and usEnableParking.
void DefaultFeatureConfig(void)
{
    stFeatureCfg = oFeature_Config_Default;
}

/* ---- range check ---------------------------------------------------------------- */

namespace {

constexpr int kBplus24VoltAdc = 2000; /* raw battery reading of a 24 V supply */

/* One pass of CheckSetupData over stUsetup. */
class SetupRepair {
  public:
    // Set by replace and never cleared during the pass. Direct assignments to the record bypass
    // it, which is how the feature switches change a field without causing a save.
    bool dirty = false;

    /* Logs and stores a replacement. */
    template <typename T> void replace(const char *name, T &field, int value, bool cr = true)
    {
        // The old value is read before the store because the log line shows both.
        int old = field;
        field = static_cast<T>(value);
        dirty = true;
        // The match is on the text that RANGE makes from the field name, so renaming the field
        // without changing this string would put the password into the log.
        if (strcmp(name, "usPassword") == 0) /* a secret: never in the clear */
            dbgMsg(2, "[TVUI] Changed %s = ****->****%s", name, cr ? "\r\n" : "\n");
        else
            dbgMsg(2, "[TVUI] Changed %s = %d->%d%s", name, old, value, cr ? "\r\n" : "\n");
    }

    /* lo..hi, compared unsigned: a negative signed value counts as large. */
    template <typename T> void range(const char *name, T &field, int lo, int hi, int def)
    {
        // Going through uint16_t keeps a signed field from being widened with its sign: -1 becomes
        // 65535, lies above hi and is replaced by the default.
        unsigned v = static_cast<uint16_t>(field);
        if (v < static_cast<unsigned>(lo) || v > static_cast<unsigned>(hi))
            replace(name, field, def);
    }

    /* At most max, compared signed. */
    void at_most(const char *name, int16_t &field, int max, int def)
    {
        // There is no lower bound, so negative values pass: with a maximum of 10, a step of -3 is
        // kept and 11 is replaced.
        if (field > max)
            replace(name, field, def);
    }

    /* lo..hi, compared signed. */
    void signed_range(const char *name, int16_t &field, int lo, int hi, int def)
    {
        if (field < lo || field > hi)
            replace(name, field, def);
    }

    /* Only one value is accepted. */
    void only(const char *name, uint16_t &field, int value, bool cr = true)
    {
        // The accepted value is also the replacement, so there is no separate default to keep in
        // step.
        if (field != value)
            replace(name, field, value, cr);
    }

    /* Rounded down to a multiple of 10 first (a change counts). */
    void round10(const char *name, uint16_t &field)
    {
        // Integer division drops the last digit: 75 / 10 * 10 gives 70. A value below 10 becomes
        // 0, which the range check that follows has to reject.
        if (field % 10 != 0)
            replace(name, field, field / 10 * 10);
    }
};

// Both macros expect locals named r and s where they are used. One field name supplies the log
// text, the field itself and its default, so the three cannot drift apart.
#define RANGE(f, lo, hi) r.range(#f, s.f, lo, hi, oCFG_Setup_Default.f)
#define AT_MOST(f, max) r.at_most(#f, s.f, max, oCFG_Setup_Default.f)

} // namespace

// The result depends on more than the record: stFeatureCfg and the present battery reading also
// decide what is accepted. The record is changed in place and must not be null.
int CheckSetupRecord(CFG_SETUP *record)
{
    CFG_SETUP &s = *record;
    SetupRepair r;

    // The header fields are rewritten without a test and without marking the record dirty, so a
    // wrong signature alone does not lead to a save.
    memcpy(s.bSign, SETUP_SIGN, SETUP_SIGN_LEN);
    s.usLen = CFG_SETUP_SIZE;
    s.bChkSum = 0;

    RANGE(usIoTurnActive, 0, 1);
    RANGE(usIoBrakeActive, 0, 1);
    RANGE(sDevicePosX, 0, 200);
    RANGE(usInstall_CarType, 0, 5);
    RANGE(usInstall_CamHeight, 100, 399);
    RANGE(usInstall_CarWidth, 100, 299);
    RANGE(usInstall_BonnetLength, 10, 299);
    RANGE(usInstall_AttachedPos, 0, 2);
    AT_MOST(sAutoVanish, 1);
    RANGE(sDeviceVanishX, 0, 319);
    RANGE(sDeviceVanishY, 0, 239);
    // Written out because RANGE compares unsigned and would treat a valid -10 as 65526.
    r.signed_range("sDeviceAngle", s.sDeviceAngle, -10, 10, oCFG_Setup_Default.sDeviceAngle);
    RANGE(usoVssPulseA, 0, 10000);
    RANGE(usoVssPulseB, 0, 1000);
    RANGE(usoVssPulseC, 0, 1000);

    RANGE(usLdw_On, 0, 1);
    RANGE(usLdw_SndEffect, 0, 3);
    RANGE(usLdw_SndVoice, 0, 3);
    RANGE(usLdw_VibType, 0, 1);
    RANGE(usLdw_Delay_Vib, 0, 500);
    RANGE(usLdw_Delay_Warning, 0, 500);
    RANGE(usLdw_Delay_Haptic, 0, 500);
    // Rounding comes before the limits and pulls the low speed along: 75 becomes 70 with a low of
    // 65. The low speed is assigned directly and so is not logged, but round10 has already marked
    // the record dirty.
    if (s.usLdw_SpeedHi % 10 != 0) {
        r.round10("usLdw_SpeedHi", s.usLdw_SpeedHi);
        s.usLdw_SpeedLo = static_cast<uint16_t>(s.usLdw_SpeedHi - 5);
    }
    // A rounded value can still fail here: 95 becomes 90, is above 80, and ends as the default
    // pair 60 and 55, overriding the low speed set just before.
    if (s.usLdw_SpeedHi < 40 || s.usLdw_SpeedHi > 80) {
        r.replace("usLdw_SpeedHi", s.usLdw_SpeedHi, oCFG_Setup_Default.usLdw_SpeedHi);
        s.usLdw_SpeedLo = oCFG_Setup_Default.usLdw_SpeedLo;
    }
    // The high speed is now within 40 to 80, so subtracting 5 gives 35 to 75, which this check
    // accepts. With a high of 70, a low of 76 becomes 65.
    if (s.usLdw_SpeedLo < 35 || s.usLdw_SpeedLo > 75)
        r.replace("usLdw_SpeedLo", s.usLdw_SpeedLo, s.usLdw_SpeedHi - 5);
    AT_MOST(sLdw_StepL, 10);
    AT_MOST(sLdw_StepR, 10);

    RANGE(usBnw_On, 0, 1);
    RANGE(usBnw_SndEffect, 0, 3);
    RANGE(usBnw_SndVoice, 0, 3);
    RANGE(usBnw_VibType, 0, 1);
    RANGE(usBnw_Delay_Vib, 0, 500);
    RANGE(usBnw_WaitBegin, 1, 30000);
    RANGE(usBnw_WaitOut, 0, 5000);

    RANGE(usFcw_On, 0, 1);
    RANGE(usFcw_SndEffect, 0, 3);
    RANGE(usFcw_SndVoice, 0, 3);
    RANGE(usFcw_SndEffect2, 0, 3);
    RANGE(usFcw_VibType, 0, 1);
    RANGE(usFcw_Delay_Vib, 0, 500);
    RANGE(usFcw_Delay_Warning, 0, 2000);
    RANGE(usFcw_Delay_WiperOn, 0, 500);
    RANGE(usFcw_Delay_WiperOff, 0, 500);
    // 1 is an accepted speed and is left out of the rounding, which would turn it into 0 and so
    // into the default 30.
    if (s.usFcw_SpeedHi != 1 && s.usFcw_SpeedHi % 10 != 0) {
        r.round10("usFcw_SpeedHi", s.usFcw_SpeedHi);
        s.usFcw_SpeedLo = static_cast<uint16_t>(s.usFcw_SpeedHi - 5);
    }
    // Also cleans up after the rounding: 5 becomes 0 and its low speed wraps to 65531, then both
    // are replaced here by 30 and 25. What passes is 1 or a multiple of 10 up to 80.
    if (s.usFcw_SpeedHi < 1 || s.usFcw_SpeedHi > 80) {
        r.replace("usFcw_SpeedHi", s.usFcw_SpeedHi, oCFG_Setup_Default.usFcw_SpeedHi);
        s.usFcw_SpeedLo = oCFG_Setup_Default.usFcw_SpeedLo;
    }
    // Subtracting 5 from a high speed of 1 would give -4, so below 6 the low speed becomes 1. With
    // a high of 30, a low of 76 becomes 25.
    if (s.usFcw_SpeedLo > 75)
        r.replace("usFcw_SpeedLo", s.usFcw_SpeedLo,
                  s.usFcw_SpeedHi < 6 ? 1 : s.usFcw_SpeedHi - 5);
    RANGE(usFcw_WarningStart, 0, 3000);
    /* usFcw_TTCSense is not checked */

    RANGE(usPd_On, 0, 1);
    // The switch overrides the setting without marking the record dirty. A bad value such as 2 has
    // already been replaced and counted by the range check above.
    if (stFeatureCfg.uPdEnable == 0)
        s.usPd_On = 0;
    RANGE(usPd_Speed, 5, 30);
    RANGE(usPd_Sense, 0, 2000);
    RANGE(usVb_On, 0, 1);
    RANGE(usVb_Sense, 0, 2000);

    RANGE(usInfiniteEnable, 0, 1);
    RANGE(usMicInEnable, 0, 1);
    // Rounding first saves values just over the limit: 205 becomes 200 and stays, where the range
    // check alone would put back 70. After rounding, the smallest X that passes is 10, although
    // the limit is 1.
    r.round10("usAccTriggerX", s.usAccTriggerX);
    RANGE(usAccTriggerX, 1, 200);
    r.round10("usAccTriggerY", s.usAccTriggerY);
    RANGE(usAccTriggerY, 10, 200);
    r.round10("usAccTriggerZ", s.usAccTriggerZ);
    RANGE(usAccTriggerZ, 10, 200);
    RANGE(usAccCritical, 10, 200);
    RANGE(usAccSenseLevel, 0, 2);
    RANGE(usMotionSenseLevel, 0, 2);
    // Must come before the roi_x check further down, which picks its limit by the repaired
    // resolution.
    RANGE(usResolution, 0, 2);
    RANGE(usDisplayMethod, 0, 2);
    RANGE(usLcdBacklightTime, 0, 1);
    RANGE(usDisplaySpeedOnOff, 0, 1);
    RANGE(usDisplaySpeedUnit, 0, 1);
    RANGE(usDisplayTTCOnOff, 0, 1);
    RANGE(usDisplayHorizenOnOff, 0, 1);
    RANGE(usMenuLanguage, 0, 1);
    RANGE(usSndLanguage, 0, 4);
    RANGE(usEntireSndOn, 0, 1);
    RANGE(usSoundVolume, 0, 30);
    RANGE(usMicVolume, 0, 30);
    RANGE(usfrontCameraRotate, 0, 1);
    RANGE(usrearCameraRotate, 0, 1);
    // The supply voltage picks the limits and the default, so RANGE with its single default does
    // not fit. A stored 123 is kept on a 12 V supply but becomes 243 once the reading reaches
    // 2000.
    if (ui_util_get_bplus_adc() >= kBplus24VoltAdc)
        r.range("usPoweroffVolt", s.usPoweroffVolt, 235, 255, 243);
    else
        r.range("usPoweroffVolt", s.usPoweroffVolt, 115, 135, 123);
    RANGE(usEvt_SndEffect, 0, 1);
    RANGE(usEvt_SndVoice, 0, 1);
    // Compared signed with no lower bound, so zones west of zero such as -3 are kept.
    AT_MOST(usTimeZone, 24);
    RANGE(usBrightness, 0, 10);
    RANGE(usVssPriority, 0, 2);
    RANGE(usMaxChannel, 0, 1);

    RANGE(usFcw1_TTCSense_Ms, 100, 3000);
    RANGE(usFcw2_TTCSense_Ms, 100, 3000);
    RANGE(usB2BUseDit, 0, 1);
    RANGE(usB2BUseTvOut, 0, 1);
    RANGE(usB2BUseHub, 0, 1);
    RANGE(usB2BUseIntroPcmUpdate, 0, 1);
    RANGE(usB2BUseSetBrightness, 0, 1);
    RANGE(usB2BUsePassword, 0, 1);
    // Both ends are accepted, so 10000 stays and 10001 falls back to the build's default password.
    RANGE(usPassword, 0, 10000);

    // The false only shortens the line ending of the log message; the check itself is the same as
    // for the brake threshold.
    r.only("usTurnSignalThresholdVolt", s.usTurnSignalThresholdVolt, 150, false);
    r.only("usBrakeThresholdVolt", s.usBrakeThresholdVolt, 150);
    RANGE(usWakeUpTemperature, 0, 200);
    RANGE(usWatchDogFireTime, 10, 100);
    RANGE(usBplusThresholdVolt, 90, 320);
    RANGE(usTempThreshold, 60, 90);
    // The upper limit is the largest 16-bit value, so only values below 1000 can be replaced.
    RANGE(usSDWriteLimit, 1000, 0xFFFF);
    RANGE(usPwrInstallType, 0, 1);
    RANGE(usEnableParking, 0, 1);
    // Runs after the range check and bypasses replace, so a forbidden parking mode is forced off
    // in memory but does not by itself cause a save.
    if (stFeatureCfg.usParkingEnable == 0) {
        dbgMsg(6, "[%s:%d(%s):: stFeatureCfg.usParkingEnable disabled]\n", __FILE__, __LINE__,
               __func__);
        s.usEnableParking = 0;
    }

    RANGE(roi_y, 0, 600);
    // The limit follows the resolution: up to 1280 for 0 and up to 640 for 1. At resolution 2
    // roi_x is left as it is, so 5000 is kept.
    if (s.usResolution == 0)
        RANGE(roi_x, 0, 1280);
    else if (s.usResolution == 1)
        RANGE(roi_x, 0, 640);
    r.only("roi_w", s.roi_w, 640);
    r.only("roi_h", s.roi_h, 560);
    r.only("tar_w", s.tar_w, 640);
    r.only("tar_h", s.tar_h, 560);
    RANGE(usBaseVoltADC, 290, 320);
    return r.dirty ? 1 : 0;
}

// The save happens once, after the whole pass, however many fields were replaced. cfg_ctx.dirty is
// set here but not cleared, so a caller that wants to know about this pass must reset it first.
void CheckSetupData(void)
{
    dbgMsg(6, "[%s:%d(%s):: cfg_ctx.dirty:%d]\n", __FILE__, __LINE__, __func__, cfg_ctx.dirty);
    if (CheckSetupRecord(&stUsetup) != 0) {
        cfg_ctx.dirty = 1;
        dbgMsg(2, "[%s:%d(%s):: [TVUI] All invalid data saved completely]\n", __FILE__,
               __LINE__, __func__);
        StoreConfigNandAndSDcard();
    }
}

#undef RANGE
#undef AT_MOST

/* ---- version texts ---------------------------------------------------------------- */

int UpdateHWVersion(void)
{
    // The board revision is shown counting from one, so revision 0 with LCD revision 2 reads
    // "1.2.0". snprintf cuts the text to the field and keeps it terminated.
    snprintf(stMsetup.bHWVersion, sizeof(stMsetup.bHWVersion), "%d.%d.%d", get_pcb_rev() + 1,
             get_lcd_rev(), 0);
    return 1;
}

int UpdateFWVersion(void)
{
    // QA mode appends the version letter as a fourth part, so the two kinds of build state can be
    // told apart by the text alone.
    if (g_test_config.qa_mode)
        snprintf(stMsetup.bFWVersion, sizeof(stMsetup.bFWVersion), "%d.%d.%d.%c",
                 APP_VERSION_MAJOR, APP_VERSION_MINOR, APP_VERSION_PATCH, APP_VERSION_LETTER);
    else
        snprintf(stMsetup.bFWVersion, sizeof(stMsetup.bFWVersion), "%d.%d.%d",
                 APP_VERSION_MAJOR, APP_VERSION_MINOR, APP_VERSION_PATCH);
    return 1;
}

/* ---- accessors ---------------------------------------------------------------- */

int GetSetup_usInfiniteEnable(void)
{
    return stUsetup.usInfiniteEnable;
}

int GetSetup_usSoundVolume(void)
{
    return stUsetup.usSoundVolume;
}

int GetSetup_usResolution(void)
{
    return stUsetup.usResolution;
}

int GetSetup_usMotionSenseLevel(void)
{
    return stUsetup.usMotionSenseLevel;
}

int GetSetup_usEvt_SndVoice(void)
{
    return stUsetup.usEvt_SndVoice;
}

int GetSetup_usMicVolume(void)
{
    return stUsetup.usMicVolume;
}

int GetSetup_usMicInEnable(void)
{
    return stUsetup.usMicInEnable;
}

int GetProduct_uAccBaseZ(void)
{
    return stMsetup.uAccBaseZ;
}

// Returns a pointer into stMsetup, not a copy: a later UpdateFWVersion or DefaultProductConfig
// changes the text the caller is holding.
const char *GetProductFWVersion(void)
{
    return stMsetup.bFWVersion;
}

// Does not enforce the 0 to 30 limit itself: 31 would be stored and saved, and the next
// CheckSetupData would replace it with 13.
int SetSetup_usSoundVolume(int volume)
{
    // The cast makes the comparison match what would be stored, and an unchanged volume returns
    // before the save, sparing a write.
    if (stUsetup.usSoundVolume == static_cast<uint16_t>(volume))
        return 0;
    stUsetup.usSoundVolume = static_cast<uint16_t>(volume);
    StoreConfigNandAndSDcard();
    return 1;
}

// The new level lives only in memory until something else saves the setups. The return value is 1
// even when the level was the same.
int SetSetup_usMotionSenseLevel(int level)
{
    stUsetup.usMotionSenseLevel = static_cast<uint16_t>(level);
    return 1;
}

// Resets the automatic flag together with both coordinates. The device angle keeps its value, and
// nothing is saved.
void ResetSetupVanishPoint(void)
{
    stUsetup.sAutoVanish = oCFG_Setup_Default.sAutoVanish;
    stUsetup.sDeviceVanishX = oCFG_Setup_Default.sDeviceVanishX;
    stUsetup.sDeviceVanishY = oCFG_Setup_Default.sDeviceVanishY;
}
