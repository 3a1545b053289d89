/*
 * adas_setup.cpp - printers of the driver-assistance setup and state from
 * the shared memory, one labelled line per value.
 *
 * Callers: none in the monitor's own flow; a developer calls them from a
 * debugger or a test. They read memory other processes write without a
 * lock, so a printed section is not one consistent snapshot.
 */
#include "adas_setup.h"

#include "report_main.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <glib/gprintf.h>
#include <cwchar>
#include <unistd.h>

// Nothing in this unit fills the two copies; adas_show_setup prints whatever the process has put
// there. They are plain globals, so a test that sets them has to clear them again for the next
// one.
ADAS_MFT_SETUP adas_stMsetup;
CFG_SETUP adas_stUsetup;

namespace {

constexpr const char *kTag = "ADAS";
// This is a format and not finished text: its %s takes kTag, so it has to be passed to g_printf
// together with the tag.
constexpr const char *kClose =
    "[%s] =============================================================================\r\n";

/* The status record right behind MAIN_DATA in the main segment. */
const ShmMsgInfo *msg_info()
{
    // Works because g_pSharedMemory points at the main member at the very start of a
    // ShmMainSegment. The callers check for null first, as a null pointer would give a small bogus
    // address here.
    return &reinterpret_cast<const ShmMainSegment *>(g_pSharedMemory)->msg;
}

/* ---- field tables ------------------------------------------------------------- */

struct MainField {
    const char *name;
    size_t offset;
};
// Makes the label and the offset from one name, so the two cannot drift apart. print_track reads
// two bytes at the offset, so list 16-bit fields only.
#define MAIN_FIELD(f) MainField{#f, offsetof(MAIN_DATA, f)}
constexpr MainField kTrackFields[] = {
    MAIN_FIELD(uInVss),       MAIN_FIELD(tInWiper),      MAIN_FIELD(tInTurnL),
    MAIN_FIELD(tInTurnR),     MAIN_FIELD(tLdw_DetectL),  MAIN_FIELD(tLdw_DetectR),
    MAIN_FIELD(tLdw_WarningL), MAIN_FIELD(tLdw_WarningR), MAIN_FIELD(uG2g_Status),
    MAIN_FIELD(uFcw_Status),  MAIN_FIELD(uFcw_TTCms),
};
constexpr MainField kDitFields[] = {
    MAIN_FIELD(tLdw_WarningL), MAIN_FIELD(tLdw_WarningR), MAIN_FIELD(uFcw_TTCms), MAIN_FIELD(uInVss),
};
#undef MAIN_FIELD

// Same shape as MainField but a type of its own: its offset counts from ShmMsgInfo and its value
// is one byte, so a row cannot be handed to the wrong printer.
struct FlagField {
    const char *name;
    size_t offset;
};
#define FLAG(f) FlagField{#f, offsetof(ShmMsgInfo, f)}
/* the pedestrian warning is printed twice, as the console always showed it */
constexpr FlagField kShareFlags[] = {
    FLAG(bIsAdasRun), FLAG(bIsStartedDvr), FLAG(bHmwWarn),       FLAG(bFcwWarn),  FLAG(bVbWarn),
    FLAG(bPdWarn),    FLAG(bPdDetect),     FLAG(bLdwLeftWarn),   FLAG(bLdwRightWarn), FLAG(bFcdaWarn),
    FLAG(bPdWarn),    FLAG(bIsStartedAdas), FLAG(bSetPulseA),    FLAG(bVolUp),    FLAG(bVolDown),
    FLAG(bFcdaOn),    FLAG(bVbOn),         FLAG(bLdwOn),         FLAG(bHmwOn),    FLAG(bFcwOn),
    FLAG(bPdOn),
};
constexpr FlagField kDitFlags[] = {
    FLAG(bLdwLeftWarn), FLAG(bLdwRightWarn), FLAG(bHmwWarn), FLAG(bFcwWarn),
};
#undef FLAG

/* User setup lines: label, field offset, signed. */
struct SetupField {
    // Mostly the member's name, but not in all rows: usInstall_CarWidth is printed as usCarWidth.
    const char *label;
    size_t offset;
    bool is_signed;
};
// U and S differ only in how the 16 bits are read. With the wrong one a stored -12 would print as
// 65524.
#define U(f) SetupField{#f, offsetof(CFG_SETUP, f), false}
#define S(f) SetupField{#f, offsetof(CFG_SETUP, f), true}
// The order here is the order on the console. tar_h is missing because adas_show_setup prints it
// apart, with another line end.
constexpr SetupField kUserFields[] = {
    U(usLen), U(usIoTurnActive), U(usIoBrakeActive), U(usInstall_CarType),
    SetupField{"usCarWidth", offsetof(CFG_SETUP, usInstall_CarWidth), false},
    SetupField{"usCamHeight", offsetof(CFG_SETUP, usInstall_CamHeight), false},
    U(usInstall_BonnetLength), U(usInstall_AttachedPos), S(sAutoVanish), S(sDeviceVanishX),
    S(sDeviceVanishY), S(sDevicePosX), S(sDeviceAngle), U(usoVssPulseA), U(usoVssPulseB),
    U(usoVssPulseC), U(usLdw_On), U(usLdw_SndEffect), U(usLdw_SndVoice), U(usLdw_VibType),
    U(usLdw_Delay_Vib), U(usLdw_Delay_Warning), U(usLdw_Delay_Haptic), U(usLdw_SpeedHi),
    U(usLdw_SpeedLo), S(sLdw_StepL), S(sLdw_StepR), U(usBnw_On), U(usBnw_SndEffect),
    U(usBnw_SndVoice), U(usBnw_VibType), U(usBnw_Delay_Vib), U(usBnw_WaitBegin), U(usBnw_WaitOut),
    U(usFcw_On), U(usFcw_SndEffect), U(usFcw_SndVoice), U(usFcw_SndEffect2), U(usFcw_VibType),
    U(usFcw_Delay_Vib), U(usFcw_Delay_Warning), U(usFcw_Delay_WiperOn), U(usFcw_Delay_WiperOff),
    U(usFcw_SpeedHi), U(usFcw_SpeedLo), U(usFcw_WarningStart), U(usFcw_TTCSense),
    U(usInfiniteEnable), U(usMicInEnable), U(usAccTriggerX), U(usAccTriggerY), U(usAccTriggerZ),
    U(usAccCritical), U(usAccSenseLevel), U(usMotionSenseLevel), U(usResolution),
    U(usDisplayMethod), U(usLcdBacklightTime), U(usDisplaySpeedOnOff), U(usDisplaySpeedUnit),
    U(usDisplayTTCOnOff), U(usDisplayHorizenOnOff), U(usMenuLanguage), U(usSndLanguage),
    U(usEntireSndOn), U(usSoundVolume), U(usMicVolume), U(usfrontCameraRotate),
    U(usrearCameraRotate), U(usPoweroffVolt), U(usEvt_SndEffect), U(usEvt_SndVoice),
    U(usTimeZone), U(usBrightness), U(roi_x), U(roi_y), U(roi_w), U(roi_h), U(tar_w),
};
#undef U
#undef S

// Returns int because it holds both ranges, -32768 to 32767 and 0 to 65535, so one %d prints
// either kind. The bytes 0xFFF4 give -12 for a signed row and 65524 for an unsigned one.
int setup_value(const SetupField &f)
{
    const auto *base = reinterpret_cast<const uint8_t *>(&adas_stUsetup) + f.offset;
    if (f.is_signed) {
        int16_t v;
        // Copying the bytes avoids reading through a cast pointer, which would bring in alignment
        // and aliasing rules.
        memcpy(&v, base, sizeof(v));
        return v;
    }
    uint16_t v;
    memcpy(&v, base, sizeof(v));
    return v;
}

/* A text field of 16 bytes, up to its first zero and never beyond. */
void print_text(const char *name, const char (&text)[16])
{
    // The precision stops the output after 16 characters when the field holds no zero. sizeof
    // gives 16 because text is a reference to the array and not a pointer, and the * needs an int,
    // hence the cast.
    g_printf("[%s] adas_stMsetup.%s -> %.*s\n", kTag, name, static_cast<int>(sizeof(text)), text);
}

// Needs an attached segment; its callers have checked that.
void print_track(const MainField &f)
{
    uint16_t v;
    // MAIN_DATA starts the segment, so the offset applies to the pointer directly. The value is
    // read as unsigned for all fields of the tables.
    memcpy(&v, reinterpret_cast<const uint8_t *>(g_pSharedMemory) + f.offset, sizeof(v));
    g_printf("[%s] pMainInfo->%s : %d\n", kTag, f.name, v);
}

void print_flag(const FlagField &f)
{
    // Prints the raw byte, not a yes or no: a flag holding 7 or 255 shows as that number.
    const uint8_t v = reinterpret_cast<const uint8_t *>(msg_info())[f.offset];
    g_printf("[%s] pShmMsgInfo->%s : %d\n", kTag, f.name, v);
}

} // namespace

// Reads only the module's own copies, so it prints in full even while no shared memory is
// attached.
void adas_show_setup(void)
{
    g_printf("[%s] ============================== %s==============================\r\n", kTag,
             "adas_show_setup");
    const ADAS_MFT_SETUP &m = adas_stMsetup;
    // bSign has three characters and no room for a closing zero, so it is printed character by
    // character. %C takes a wint_t, hence the casts.
    g_printf("[%s] adas_stMsetup.bSign -> %C%C%C\n", kTag, static_cast<wint_t>(m.bSign[0]),
             static_cast<wint_t>(m.bSign[1]), static_cast<wint_t>(m.bSign[2]));
    // The checksum is shown as stored; nothing is recomputed or compared.
    g_printf("[%s] adas_stMsetup.bChkSum -> 0x%02x\n", kTag, m.bChkSum);
    g_printf("[%s] adas_stMsetup.uAccBaseX -> %d\n", kTag, m.uAccBaseX);
    g_printf("[%s] adas_stMsetup.uAccBaseY -> %d\n", kTag, m.uAccBaseY);
    g_printf("[%s] adas_stMsetup.uAccBaseZ -> %d\n", kTag, m.uAccBaseZ);
    g_printf("[%s] adas_stMsetup.uCameraX -> %d\n", kTag, m.uCameraX);
    g_printf("[%s] adas_stMsetup.uCameraY -> %d\n", kTag, m.uCameraY);
    print_text("bName", m.bName);
    print_text("bSerial", m.bSerial);
    print_text("bFWVersion", m.bFWVersion);
    print_text("bHWVersion", m.bHWVersion);

    const CFG_SETUP &u = adas_stUsetup;
    g_printf("[%s] adas_stUsetup.bSign -> %C%C%C\n", kTag, static_cast<wint_t>(u.bSign[0]),
             static_cast<wint_t>(u.bSign[1]), static_cast<wint_t>(u.bSign[2]));
    g_printf("[%s] adas_stUsetup.bChkSum -> 0x%02x\n", kTag, u.bChkSum);
    for (const SetupField &f : kUserFields)
        g_printf("[%s] adas_stUsetup.%s -> %d\n", kTag, f.label, setup_value(f));
    // Ends in \r\n where the table rows end in \n, which is why it stands outside the loop.
    g_printf("[%s] adas_stUsetup.tar_h -> %d\r\n", kTag, u.tar_h);
    g_printf(kClose, kTag);
}

void adas_show_sharemsg(void)
{
    // Must come before the loop, since msg_info adds an offset to this pointer without a check.
    if (g_pSharedMemory == nullptr)
        return;
    g_printf("[%s] SHAREMSG=====================================================================\r\n", kTag);
    for (const FlagField &f : kShareFlags)
        print_flag(f);
    g_printf(kClose, kTag);
}

void adas_show_textrack(void)
{
    if (g_pSharedMemory == nullptr)
        return;
    g_printf("[%s] TRACK========================================================================\r\n", kTag);
    for (const MainField &f : kTrackFields)
        print_track(f);
    g_printf(kClose, kTag);
}

// Takes its lines from two records: values from MAIN_DATA first, then warning flags from the
// status record behind it.
void adas_show_dit(void)
{
    if (g_pSharedMemory == nullptr)
        return;
    g_printf("[%s] DIT==========================================================================\r\n", kTag);
    for (const MainField &f : kDitFields)
        print_track(f);
    for (const FlagField &f : kDitFlags)
        print_flag(f);
    g_printf(kClose, kTag);
}

/* ---- speed writer and sizes ----------------------------------------------------- */

uint16_t Set_Vss(int speed)
{
    // The printers return quietly here, but the writer aborts: a caller would otherwise take a
    // speed as set that was never stored.
    if (g_pSharedMemory == nullptr) {
        fprintf(stderr, "adas_setup: Set_Vss: the main data segment is not attached\n");
        abort();
    }
    // volatile makes the store and the load below real memory accesses. Without it the compiler
    // could return the value just written and never look at the segment.
    volatile uint16_t *vss = &g_pSharedMemory->uInVss;
    *vss = static_cast<uint16_t>(speed);
    // The value read back is what stands in the segment now, cut to 16 bits: 65631 gives 95.
    // Another process may have written in between.
    const uint16_t now = *vss;
    g_printf("[%s] %s %d \n", kTag, "Set_Vss", now);
    return now;
}

void show_struct_size(void)
{
    g_printf("_ADASInfo (%d) \n", 42);
}

// Returns the same number it prints, so a caller can check the line against the value.
long show_sysinfo(void)
{
    const long page = sysconf(_SC_PAGESIZE);
    g_printf("[%s] system page size %ld \n", kTag, page);
    return page;
}
