/*
 * adas_setup.cpp - the engine's setup copies, accessors and speed.
 *
 * Callers: the frame loop (adas_load_setup at start and at every reload,
 * Get_Vss per frame), the detectors and the report (accessors).
 */
#include "adas_setup.h"

#include "adas_globals.h"
#include "adas_trace.h"

#include <cstdio>
#include <cstring>

// Keeps the engine's own copies of two shared setup records and answers setup queries from them.
// On a reload, adas_load_setup copies each record whose segment is attached, lays three switches
// from the main segment over the user record, then derives the display windows in ctx and the two
// collision time limits. The switches and derived values must follow the copy, which replaces the
// whole user record. Get_Vss stands apart: it reads shared memory on every call and remembers its
// last answer.
MFT_SETUP adas_camInfo;
CFG_SETUP adas_stUsetup;
int32_t m_FCW_bSecondAlarmTTC = 700;
int32_t m_FCW_bSecondAlarmIITTC;

namespace {

uint16_t s_last_vss;        /* the last speed Get_Vss returned */
uint64_t s_last_vss_ms;     /* when it was called last (kept, not read) */

// Called before and after the copy, so the log of a reload shows the old values followed by the
// new ones.
void print_vanish_fields(void)
{
    printf("[%s] adas_stUsetup.sAutoVanish -> %d\r\n", ADAS_TAG, adas_stUsetup.sAutoVanish);
    printf("[%s] adas_stUsetup.sDeviceVanishX -> %d\r\n", ADAS_TAG, adas_stUsetup.sDeviceVanishX);
    printf("[%s] adas_stUsetup.sDeviceVanishY -> %d\r\n", ADAS_TAG, adas_stUsetup.sDeviceVanishY);
    printf("[%s] adas_stUsetup.usBnw_WaitBegin -> %d\n", ADAS_TAG, adas_stUsetup.usBnw_WaitBegin);
    printf("[%s] adas_stUsetup.usBnw_WaitOut -> %d\n", ADAS_TAG, adas_stUsetup.usBnw_WaitOut);
}

} // namespace

/* ---- copies ------------------------------------------------------------------- */

void adas_update_mftinfo(void)
{
    memcpy(&adas_camInfo, g_pSharedMemMftSetupInfo, sizeof(adas_camInfo));
    // The precision caps the print at MFT_TEXT_LEN characters, so a version text without a
    // terminating zero is not read beyond that.
    printf("%s:%.*s\n", __func__, MFT_TEXT_LEN, adas_camInfo.bFWVersion);
}

void adas_update_cfginfo(void)
{
    printf("[%s] ============================== adas_update_cfginfo==========================\r\n",
           ADAS_TAG);
    print_vanish_fields();
    memcpy(&adas_stUsetup, g_pSharedMemCfgSetupInfo, sizeof(adas_stUsetup));
    print_vanish_fields();
    printf("[%s] ========================================================\r\n", ADAS_TAG);
}

// Must run after adas_update_cfginfo, whose copy would overwrite these switches again. usPd_On is
// not touched and keeps the user setup's value. g_pSharedMemory must not be null; adas_load_setup
// checks it.
void adas_update_OnOff_flag(void)
{
    const MAIN_DATA &m = g_pSharedMemory->main;
    adas_stUsetup.usLdw_On = m.tLdw_On;
    adas_stUsetup.usBnw_On = m.tG2g_On;
    adas_stUsetup.usFcw_On = m.tFcw_On;
}

void adas_show_setup(void)
{
    printf("[%s] =============================================================================\r\n",
           ADAS_TAG);
}

void adas_update_cropInfo(ADAS_CTX *c)
{
    // 1920x1080 divided by 6 and 1280x720 divided by 4 both give 320x180, so the windows have one
    // scale at either resolution.
    const int32_t d = adas_stUsetup.usResolution != 0 ? 4 : 6;
    const int32_t x = adas_stUsetup.roi_x, y = adas_stUsetup.roi_y;
    const int32_t w = adas_stUsetup.roi_w, h = adas_stUsetup.roi_h;
    c->uPDRoiLeft = x / d;
    c->uPDRoiTop = y / d;
    // Position and width are truncated separately: x = 640 and w = 640 with d = 6 give 106 + 106 =
    // 212, though 1280 / 6 is 213. The window's width thus stays w / d wherever the crop sits.
    c->uPDRoiRight = x / d + w / d;
    c->uPDRoiBottom = y / d + h / d;
    c->uRoiLeft = x / d;
    c->uRoiTop = (y + 80) / d;
    c->uRoiRight = x / d + w / d;
    // The 80 rows added at the top come off the height: y = 300, h = 560, d = 6 give 63 + 80 =
    // 143, here equal to the pedestrian bottom, 50 + 93.
    c->uRoiBottom = (y + 80) / d + (h - 80) / d;
}

// An unattached segment is skipped and the former copy stays, all zero if nothing was ever loaded.
// Windows and time limits are recomputed in either case.
void adas_load_setup(void)
{
    if (g_pSharedMemMftSetupInfo != nullptr)
        adas_update_mftinfo();
    if (g_pSharedMemCfgSetupInfo != nullptr)
        adas_update_cfginfo();
    if (g_pSharedMemory != nullptr)
        adas_update_OnOff_flag();
    adas_show_setup();

    /* The lane and vehicle picture starts 80 rows below the top of the
     * slot's picture, the pedestrian picture at its top. */
    adas_update_cropInfo(&ctx);
    printf("[%s] [ROI] L[%d] T[%d] R[%d] B[%d]\n", ADAS_TAG, ctx.uRoiLeft, ctx.uRoiTop,
           ctx.uRoiRight, ctx.uRoiBottom);
    printf("[%s] [PDROI] L[%d] T[%d] R[%d] B[%d]\n", ADAS_TAG, ctx.uPDRoiLeft, ctx.uPDRoiTop,
           ctx.uPDRoiRight, ctx.uPDRoiBottom);
    const struct {
        const char *name;
        int32_t value;
    } fields[] = {
        {"uRoiLeft", ctx.uRoiLeft},     {"uRoiTop", ctx.uRoiTop},
        {"uRoiRight", ctx.uRoiRight},   {"uRoiBottom", ctx.uRoiBottom},
        {"uPDRoiLeft", ctx.uPDRoiLeft}, {"uPDRoiTop", ctx.uPDRoiTop},
        {"uPDRoiRight", ctx.uPDRoiRight}, {"uPDRoiBottom", ctx.uPDRoiBottom},
    };
    for (const auto &f : fields)
        printf("[%s] ctx.%s -> %d\n", ADAS_TAG, f.name, f.value);

    const int32_t ttc1 = Get_usFcw_TTCSense_Ms();
    // Both ends are accepted; 99, 3001 and an unset 0 become 700. Only this variable holds the
    // checked value, as the accessor keeps returning the raw field.
    m_FCW_bSecondAlarmTTC = ttc1 >= 100 && ttc1 <= 3000 ? ttc1 : 700;
    // Taken without a range check, so 0 stays 0.
    m_FCW_bSecondAlarmIITTC = Get_usFcw2_TTCSense_Ms();
    printf("[%s] m_FCW_bSecondAlarmTTC -> %d\n", ADAS_TAG, m_FCW_bSecondAlarmTTC);
    printf("[%s] m_FCW_bSecondAlarmIITTC -> %d\n", ADAS_TAG, m_FCW_bSecondAlarmIITTC);
}

void adas_show_sharemsg(void)
{
    if (g_pSharedMemory == nullptr)
        return;
    const ShmMsgInfo &s = g_pSharedMemory->msg;
    const struct {
        const char *name;
        uint8_t value;
    } flags[] = {
        {"bIsAdasRun", s.bIsAdasRun}, {"bIsStartedDvr", s.bIsStartedDvr},
        {"bHmwWarn", s.bHmwWarn},     {"bFcwWarn", s.bFcwWarn},
        {"bVbWarn", s.bVbWarn},       {"bPdWarn", s.bPdWarn},
        {"bPdDetect", s.bPdDetect},   {"bLdwLeftWarn", s.bLdwLeftWarn},
        {"bLdwRightWarn", s.bLdwRightWarn}, {"bFcdaWarn", s.bFcdaWarn},
        {"bPdWarn", s.bPdWarn},       {"bIsStartedAdas", s.bIsStartedAdas},
        {"bSetPulseA", s.bSetPulseA}, {"bVolUp", s.bVolUp},
        {"bVolDown", s.bVolDown},     {"bFcdaOn", s.bFcdaOn},
        {"bVbOn", s.bVbOn},           {"bLdwOn", s.bLdwOn},
        {"bHmwOn", s.bHmwOn},         {"bFcwOn", s.bFcwOn},
        {"bPdOn", s.bPdOn},
    };
    for (const auto &f : flags)
        printf("[%s] pShmMsgInfo->%s : %d\n", ADAS_TAG, f.name, f.value);
}

/* ---- accessors ---------------------------------------------------------------- */

int32_t Get_uCameraX(void) { return adas_camInfo.uCameraX; }
int32_t Get_uCameraY(void) { return adas_camInfo.uCameraY; }
int32_t Get_usInstall_CarType(void) { return adas_stUsetup.usInstall_CarType; }
int32_t Get_usInstall_CamHeight(void) { return adas_stUsetup.usInstall_CamHeight; }
int32_t Get_usInstall_CarWidth(void) { return adas_stUsetup.usInstall_CarWidth; }
int32_t Get_usInstall_BonnetLength(void) { return adas_stUsetup.usInstall_BonnetLength; }
int32_t Get_sDevicePosX(void) { return adas_stUsetup.sDevicePosX; }
int32_t Get_usInstall_AttachedPos(void) { return adas_stUsetup.usInstall_AttachedPos; }
int32_t Get_sDeviceVanishY(void) { return adas_stUsetup.sDeviceVanishY; }
int32_t Get_sDeviceVanishX(void) { return adas_stUsetup.sDeviceVanishX; }
int32_t Get_usResolution(void) { return adas_stUsetup.usResolution; }
int32_t Get_sLdw_StepL(void) { return adas_stUsetup.sLdw_StepL; }
int32_t Get_sLdw_StepR(void) { return adas_stUsetup.sLdw_StepR; }
int32_t Get_usFcw_TTCSense_Ms(void) { return adas_stUsetup.usFcw1_TTCSense_Ms; }
int32_t Get_usFcw2_TTCSense_Ms(void) { return adas_stUsetup.usFcw2_TTCSense_Ms; }
// The cast drops the sign, turning -1 into 65535, while the other signed fields come back with
// theirs.
int32_t Get_sAutoVanish(void) { return static_cast<uint16_t>(adas_stUsetup.sAutoVanish); }
int32_t Get_PulseA(void) { return adas_stUsetup.usoVssPulseA; }
int32_t Get_Pd_On(void) { return adas_stUsetup.usPd_On; }
int32_t Get_usBnw_WaitBegin(void) { return adas_stUsetup.usBnw_WaitBegin; }
int32_t Get_usBnw_WaitOut(void) { return adas_stUsetup.usBnw_WaitOut; }

/* ---- speed -------------------------------------------------------------------- */

int32_t Get_Vss(void)
{
    ADAS_ASSERT(g_pSharedMemory != nullptr);
    const uint16_t v = g_pSharedMemory->main.uInVss;
    s_last_vss_ms = AdasGetmsTime();
    // After an answer of 0, inputs 1 to 3 still give 0 and 4 gives 4. Once moving, 3 or 1 passes
    // unchanged until the input itself is 0.
    const uint16_t result = s_last_vss == 0 && v <= 3 ? 0 : v;
    // Keeps the answer, not the input: with a raw 3 stored after a standstill, a second 3 would
    // count as moving.
    s_last_vss = result;
    return result;
}

void adas_setup_reset_vss(void)
{
    s_last_vss = 0;
    s_last_vss_ms = 0;
}
