/*
 * system.cfg.cpp - setup files on card and NAND, wifi.cfg and the access point.
 *
 * Callers: start-up (openSetupCfg), every module that saves the user setup
 * (StoreConfigNandAndSDcard), the setup services, the disk manager
 * (CopyConfigNandToSDcard), the playback screens (access point).
 * Threads: none of its own; INI work is serialised inside fcfg.
 *
 * DESIGN: the INI keys are the record's field names; one table per record
 * gives section, key and field, in file order, and drives reading, writing
 * and the dump. Reading a user setup fills the record section by section
 * and fails at the first missing section (what was read stays), so a broken
 * card copy is overlaid by the NAND copy. Every file this module rewrites is
 * replaced whole (a temporary file, flushed, then renamed), through fcfg or
 * through the command server. wifi.cfg values go into the access point's
 * command line quoted, so that they are arguments and never commands.
 */
#include "system.cfg.h"

#include "ViduLog.h"
#include "disk.manager.h"
#include "fcfg.h"
#include "kx_board.h"
#include "kx_file.h"
#include "micom.receiver.h"
#include "share.manager.h"
#include "syscmd.h"
#include "system.msg.h"

#include <ini.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

#if !defined(KX_DEFAULT_AP_SSID) || !defined(KX_DEFAULT_AP_PASSPHRASE)
#error "KX_DEFAULT_AP_SSID, KX_DEFAULT_AP_PASSPHRASE: the access point's defaults are build settings"
#endif

namespace {

// Keeps the setup records in memory (stUsetup, stMsetup, stFeatureCfg) in step with their INI
// files on card and NAND, and starts or stops the access point from wifi.cfg. At start-up
// openSetupCfg loads the feature switches, then the manufacturer record, then the user record, and
// writes defaults or the surviving copy back where a file was lost. Later saves go through
// StoreConfigNandAndSDcard, which publishes the records to shared memory before it touches a file.
// check_save_cfg saves only when cfg_ctx is both dirty and loaded, and a complete read in
// OpenSetupConfig sets the loaded mark.
DiskStatusSource g_disk_status = DiskManagerGetStatus;

/* ---- key tables ---------------------------------------------------------------- */

struct SetupKey {
    const char *section;
    const char *key;
    size_t offset;
    bool is_signed;
    // Zero for the entries made with KEY. usTimeZone has 12: a record value of -5 is written as 7
    // and read back as 7 - 12 = -5.
    int bias; /* the file holds value + bias */
};

// Takes key text, offset and signedness from the field itself, so renaming a field also renames
// its key in the files, and files written before would no longer match.
#define KEY(sec, f)                                                                            \
    SetupKey { sec, #f, offsetof(CFG_SETUP, f), std::is_signed_v<decltype(CFG_SETUP::f)>, 0 }

// Both reading and writing walk this list and pick the matching rows of kSetupKeys. A key whose
// section is not listed here would be dumped but neither read nor written.
constexpr const char *kSetupSections[] = {"IO", "INSTALL", "LDWS", "BNW", "FCW", "PD",
                                          "VB", "BB",      "B2B",  "DSP", "LMX"};

// A field of CFG_SETUP without a row here is not kept in the setup file; usBaseVoltADC is one, and
// OpenProductConfig fills it from the manufacturer file. Each row must name a 16-bit field,
// because field_get and field_set move exactly two bytes.
const SetupKey kSetupKeys[] = {
    KEY("IO", usIoTurnActive),
    KEY("IO", usIoBrakeActive),
    KEY("INSTALL", sDevicePosX),
    KEY("INSTALL", usInstall_CarType),
    KEY("INSTALL", usInstall_CamHeight),
    KEY("INSTALL", usInstall_CarWidth),
    KEY("INSTALL", usInstall_BonnetLength),
    KEY("INSTALL", usInstall_AttachedPos),
    KEY("INSTALL", sAutoVanish),
    KEY("INSTALL", sDeviceVanishX),
    KEY("INSTALL", sDeviceVanishY),
    KEY("INSTALL", sDeviceAngle),
    KEY("INSTALL", usoVssPulseC),
    KEY("INSTALL", usoVssPulseA),
    KEY("INSTALL", usoVssPulseB),
    KEY("LDWS", usLdw_On),
    KEY("LDWS", usLdw_SndEffect),
    KEY("LDWS", usLdw_SndVoice),
    KEY("LDWS", usLdw_VibType),
    KEY("LDWS", usLdw_Delay_Vib),
    KEY("LDWS", usLdw_Delay_Warning),
    KEY("LDWS", usLdw_Delay_Haptic),
    KEY("LDWS", usLdw_SpeedHi),
    KEY("LDWS", usLdw_SpeedLo),
    KEY("LDWS", sLdw_StepL),
    KEY("LDWS", sLdw_StepR),
    KEY("BNW", usBnw_On),
    KEY("BNW", usBnw_SndEffect),
    KEY("BNW", usBnw_SndVoice),
    KEY("BNW", usBnw_VibType),
    KEY("BNW", usBnw_Delay_Vib),
    KEY("BNW", usBnw_WaitBegin),
    KEY("BNW", usBnw_WaitOut),
    KEY("FCW", usFcw_On),
    KEY("FCW", usFcw_SndEffect),
    KEY("FCW", usFcw_SndVoice),
    KEY("FCW", usFcw_SndEffect2),
    KEY("FCW", usFcw_VibType),
    KEY("FCW", usFcw_Delay_Vib),
    KEY("FCW", usFcw_Delay_Warning),
    KEY("FCW", usFcw_Delay_WiperOn),
    KEY("FCW", usFcw_Delay_WiperOff),
    KEY("FCW", usFcw_SpeedHi),
    KEY("FCW", usFcw_SpeedLo),
    KEY("FCW", usFcw_WarningStart),
    KEY("FCW", usFcw_TTCSense),
    KEY("PD", usPd_On),
    KEY("PD", usPd_Speed),
    KEY("PD", usPd_Sense),
    KEY("VB", usVb_On),
    KEY("VB", usVb_Sense),
    KEY("BB", usInfiniteEnable),
    KEY("BB", usMicInEnable),
    KEY("BB", usAccTriggerX),
    KEY("BB", usAccTriggerY),
    KEY("BB", usAccTriggerZ),
    KEY("BB", usAccCritical),
    KEY("BB", usAccSenseLevel),
    KEY("BB", usMotionSenseLevel),
    KEY("BB", usResolution),
    KEY("BB", usDisplayMethod),
    KEY("BB", usLcdBacklightTime),
    KEY("BB", usDisplaySpeedOnOff),
    KEY("BB", usDisplaySpeedUnit),
    KEY("BB", usDisplayTTCOnOff),
    KEY("BB", usDisplayHorizenOnOff),
    KEY("BB", usMenuLanguage),
    KEY("BB", usSndLanguage),
    KEY("BB", usEntireSndOn),
    KEY("BB", usSoundVolume),
    KEY("BB", usMicVolume),
    KEY("BB", usfrontCameraRotate),
    KEY("BB", usrearCameraRotate),
    KEY("BB", usPoweroffVolt),
    KEY("BB", usEvt_SndEffect),
    KEY("BB", usEvt_SndVoice),
    SetupKey{"BB", "usTimeZone", offsetof(CFG_SETUP, usTimeZone), true, 12},
    KEY("BB", usBrightness),
    KEY("BB", usVssPriority),
    KEY("B2B", usFcw1_TTCSense_Ms),
    KEY("B2B", usFcw2_TTCSense_Ms),
    KEY("B2B", usB2BUseDit),
    KEY("B2B", usB2BUseTvOut),
    KEY("B2B", usB2BUseHub),
    KEY("B2B", usB2BUseIntroPcmUpdate),
    KEY("B2B", usB2BUseSetBrightness),
    KEY("B2B", usB2BUsePassword),
    KEY("B2B", usPassword),
    KEY("DSP", usTurnSignalThresholdVolt),
    KEY("DSP", usBrakeThresholdVolt),
    KEY("DSP", usWakeUpTemperature),
    KEY("DSP", usWatchDogFireTime),
    KEY("DSP", usSDWriteLimit),
    KEY("DSP", usPwrInstallType),
    KEY("DSP", usEnableParking),
    KEY("LMX", usMaxChannel),
    KEY("LMX", usBplusThresholdVolt),
    KEY("LMX", usLmxVersion),
    KEY("LMX", usTempThreshold),
    KEY("LMX", roi_x),
    KEY("LMX", roi_y),
    KEY("LMX", roi_w),
    KEY("LMX", roi_h),
    KEY("LMX", tar_w),
    KEY("LMX", tar_h),
};

#undef KEY

// The signedness decides how the same two bytes read: 0xFFFF gives -1 for a signed field and 65535
// for an unsigned one. memcpy avoids reading a uint8_t address through a pointer to another type.
int field_get(const void *rec, const SetupKey &k)
{
    const uint8_t *p = static_cast<const uint8_t *>(rec) + k.offset;
    if (k.is_signed) {
        int16_t v;
        memcpy(&v, p, sizeof(v));
        return v;
    }
    uint16_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

// Keeps the low 16 bits without a range check: 65537 is stored as 1, and -1 as 0xFFFF, which
// field_get turns back into -1 for a signed field.
void field_set(void *rec, const SetupKey &k, int value)
{
    uint16_t v = static_cast<uint16_t>(value);
    memcpy(static_cast<uint8_t *>(rec) + k.offset, &v, sizeof(v));
}

bool is_card_path(const char *path)
{
    // The nine characters include the closing slash, so a folder such as /mnt/mmc2 does not count
    // as the card.
    return strncmp(path, "/mnt/mmc/", 9) == 0;
}

/* The card partition is listed in /proc/partitions. */
bool card_present()
{
    return disk_detection(CARD_PARTITION) == 1;
}

bool board_file_exists(const char *board_path)
{
    // Asks only whether the name exists, not whether it can be read or is a regular file.
    return access(kx_path(board_path).c_str(), F_OK) == 0;
}

/* Copies src over dst through the command server without ever leaving a
 * half-written dst: copy to tmp (in dst's folder), flush, rename. `then`, if
 * given, runs only once the copy is in place. */
int replace_by_copy(const char *src, const char *dst, const char *tmp, const char *then = nullptr)
{
    char cmd[256];
    // Each step runs only if the one before succeeded, so a failed cp or sync leaves dst as it
    // was. tmp must be on the same file system as dst, or mv would copy instead of rename. The
    // paths go in unquoted and so have to be plain constants, as in the calls below.
    int n = snprintf(cmd, sizeof(cmd), "cp -f %s %s && sync && mv -f %s %s%s%s", src, tmp, tmp,
                     dst, then != nullptr ? " && " : "", then != nullptr ? then : "");
    // snprintf returns the length the whole text needs. A cut command could lose its rename or
    // name a wrong file, so it is not sent at all.
    if (n < 0 || static_cast<size_t>(n) >= sizeof(cmd))
        return -1;
    return SendSystemCommand(cmd);
}

/* Reads the sections of a user setup file into rec, in file order; false at
 * the first missing section (the sections before it stay read). */
bool read_setup(fcfg *cfg, CFG_SETUP &rec, const char **missing)
{
    for (const char *section : kSetupSections) {
        // The check comes before any field of the section is set, so a missing section leaves its
        // own fields and those of all later sections unchanged.
        if (!fcfg_has_section(section, cfg)) {
            *missing = section;
            return false;
        }
        for (const SetupKey &k : kSetupKeys)
            if (strcmp(k.section, section) == 0)
                /* in 64 bits: the file's value may be any int */
                field_set(&rec, k,
                          static_cast<int>(static_cast<int64_t>(fcfg_get_int(section, k.key, cfg)) -
                                           k.bias));
    }
    return true;
}

/* A 16-byte text field as a C string. */
std::string text16(const char *field)
{
    // strnlen stops at 16 bytes because a completely filled field has no nul; a shorter text ends
    // at its first nul.
    return std::string(field, strnlen(field, MFT_TEXT_LEN));
}

} // namespace

// Replaces the question StoreConfigNandAndSDcard asks before it saves; null puts the disk
// manager's answer back.
void SetupCfgSetDiskStatusSource(DiskStatusSource source)
{
    g_disk_status = source != nullptr ? source : DiskManagerGetStatus;
}

/* ---- user setup ---------------------------------------------------------------- */

CFG_SETUP *OpenSetupConfig(const char *path)
{
    if (path == nullptr)
        path = SETUP_CFG_CARD;
    if (!board_file_exists(path)) {
        dbgMsg(2, "%s::%d >> There is no Device Config file!\n", __FILE__, __LINE__);
        return nullptr;
    }
    fcfg *cfg = fcfg_open(path, "r");
    if (cfg == nullptr) {
        dbgMsg(2, "%s::%d >> There is no Device Config file!\n", __FILE__, __LINE__);
        return nullptr;
    }
    const char *missing = nullptr;
    // Reads straight into the live record. If, say, FCW is missing, then IO, INSTALL, LDWS and BNW
    // already hold this file's values when null is returned, so the caller must load another
    // source over them, as openSetupCfg does.
    if (!read_setup(cfg, stUsetup, &missing)) {
        printf("ERROR:: no section found! :%s\n", missing);
        dbgMsg(2, "[%s:%d(%s):: ERROR:: no section found, %s]\n", __FILE__, __LINE__, __func__,
               missing);
        printf("ERROR:: OpenSetupConfig Error_ go to End.");
        fflush(stdout);
        fcfg_close(cfg);
        return nullptr;
    }
    DumpSetups();
    fcfg_close(cfg);
    // Set only after every section was read; until it is set, check_save_cfg does not write the
    // record over the files.
    cfg_ctx.loaded = 1;
    return &stUsetup;
}

// Returns 1 when written, 0 when the file could not be opened or closed, -1 when the card is
// missing and -2 when its folder cannot be made. Callers have to compare with 1, since the
// negative codes also test as true.
int StoreSetupConfig(const char *path)
{
    if (path == nullptr)
        path = SETUP_CFG_CARD;
    // Without this test a save with no card in place would go on to the bare mount folder. A NAND
    // path skips both checks.
    if (is_card_path(path)) {
        if (!card_present())
            return -1;
        if (strncmp(path, SETUP_CFG_CARD_DIR "/", strlen(SETUP_CFG_CARD_DIR) + 1) == 0 &&
            PrepareConfigDir() != 0)
            return -2;
    }
    fcfg *cfg = fcfg_open(path, "w");
    if (cfg == nullptr)
        return 0;
    for (const char *section : kSetupSections) {
        fcfg_add_section(section, cfg);
        // Adds the bias that read_setup takes off; the two must stay mirror images, or a value
        // would shift with each save and load.
        for (const SetupKey &k : kSetupKeys)
            if (strcmp(k.section, section) == 0)
                fcfg_set_int(section, k.key, field_get(&stUsetup, k) + k.bias, cfg);
    }
    // The close has the last word: a file that opened and took all its keys still counts as failed
    // when the close does.
    return fcfg_close(cfg) ? 1 : 0;
}

int UpdateSharedSetupConfig(void)
{
    update_msetup_share(&stMsetup);
    update_usetup_share(&stUsetup);
    return 1;
}

int StoreConfigNandAndSDcard(void)
{
    // Comes before the disk check, so the shared copies get the new values even when nothing can
    // be saved.
    UpdateSharedSetupConfig();
    // A disk that is not ready stops the NAND write as well as the card write.
    if (g_disk_status() != DISK_READY) {
        dbgMsg(5, "[%s:%d(%s):: No Disk, No Save CFG]\n", __FILE__, __LINE__, __func__);
        return 0;
    }
    // Both stores run whatever the first one returns, so a card failure does not keep the NAND
    // copy from being refreshed.
    int card = StoreSetupConfig(SETUP_CFG_CARD);
    int nand = StoreSetupConfig(SETUP_CFG_NAND);
    return card == 1 && nand == 1 ? 1 : 0;
}

// Hands value back unchanged when there is nothing to save or no setup was read completely;
// otherwise the result is that of the store, 1 or 0.
int check_save_cfg(int value)
{
    if (!cfg_ctx.dirty || !cfg_ctx.loaded)
        return value;
    dbgMsg(2, "[%s:%d(%s):: Save Cfg! clear dit]\n", __FILE__, __LINE__, __func__);
    int rc = StoreConfigNandAndSDcard();
    cfg_ctx.dirty = 0;
    return rc;
}

// Returns 1 when the card's setup differs, is incomplete or cannot be opened, and 0 only when it
// matches the record in memory.
int ui_util_setup_compare(void)
{
    /* the card's file is read as a setup and compared field by field */
    fcfg *cfg = fcfg_open(SETUP_CFG_CARD, "r");
    if (cfg == nullptr)
        return 1;
    // Starting from a copy of the live record makes the fields that have no key, such as
    // usBaseVoltADC, compare equal; from a blank record they could show a difference no file can
    // cause. The live record itself is not changed.
    CFG_SETUP card = stUsetup;
    const char *missing = nullptr;
    bool whole = read_setup(cfg, card, &missing);
    fcfg_close(cfg);
    if (!whole)
        return 1;
    // Compares raw bytes from usLen to the end of the record; what lies before usLen is left out.
    const size_t from = offsetof(CFG_SETUP, usLen);
    return memcmp(reinterpret_cast<const uint8_t *>(&card) + from,
                  reinterpret_cast<const uint8_t *>(&stUsetup) + from, sizeof(card) - from) != 0
               ? 1
               : 0;
}

/* ---- manufacturer setup and feature switches ------------------------------------- */

MFT_SETUP *OpenProductConfig(const char *path)
{
    if (path == nullptr)
        path = PRODUCT_CFG_NAND;
    fcfg *cfg = fcfg_open(path, "r");
    if (cfg == nullptr)
        return nullptr;

    // The sections are read in the order BASIC, PRODUCT, PCB, and the first missing one ends the
    // reading. Fields set before that stay in stMsetup although the result is null.
    const char *missing = nullptr;
    if (!fcfg_has_section("BASIC", cfg)) {
        missing = "BASIC";
    } else {
        stMsetup.uAccBaseX = static_cast<int16_t>(fcfg_get_int("BASIC", "uAccBaseX", cfg));
        stMsetup.uAccBaseY = static_cast<int16_t>(fcfg_get_int("BASIC", "uAccBaseY", cfg));
        stMsetup.uAccBaseZ = static_cast<int16_t>(fcfg_get_int("BASIC", "uAccBaseZ", cfg));
        stMsetup.uCameraX = static_cast<uint16_t>(fcfg_get_int("BASIC", "uCameraX", cfg));
        stMsetup.uCameraY = static_cast<uint16_t>(fcfg_get_int("BASIC", "uCameraY", cfg));
        if (!fcfg_has_section("PRODUCT", cfg)) {
            missing = "PRODUCT";
        } else {
            fcfg_get_string("PRODUCT", "bName", stMsetup.bName, MFT_TEXT_LEN, cfg);
            fcfg_get_string("PRODUCT", "bSerial", stMsetup.bSerial, MFT_TEXT_LEN, cfg);
            // bFWVersion and bHWVersion, which StoreProductConfig writes, are not read from the
            // file; these two calls take the place of that.
            UpdateFWVersion();
            UpdateHWVersion();
            if (!fcfg_has_section("PCB", cfg)) {
                missing = "PCB";
            } else {
                stMsetup.usBaseVoltADC =
                    static_cast<uint16_t>(fcfg_get_int("PCB", "usBaseVoltADC", cfg));
                // The user record carries this word too but has no key for it in the setup file,
                // so this is where it follows the manufacturer's value.
                stUsetup.usBaseVoltADC = stMsetup.usBaseVoltADC;
                stMsetup.usMcuVersion =
                    static_cast<uint16_t>(fcfg_get_int("PCB", "usMcuVersion", cfg));
            }
        }
    }
    // The one close for every outcome after the open; an early return inside the nested sections
    // would skip it.
    fcfg_close(cfg);
    if (missing != nullptr) {
        dbgMsg(2, "[%s:%d(%s):: ERROR:: no section found, %s]\n", __FILE__, __LINE__, __func__,
               missing);
        dbgMsg(2, "[%s:%d(%s):: ERROR:: OpenProductConfig, Error_ go to End.]\n", __FILE__,
               __LINE__, __func__);
        return nullptr;
    }
    return &stMsetup;
}

// Returns 1 when written, 0 when the file could not be opened or closed and -1 when a card path is
// given without a card. A null path means the card here, while OpenProductConfig takes it as NAND.
int StoreProductConfig(const char *path)
{
    if (path == nullptr)
        path = PRODUCT_CFG_CARD;
    if (is_card_path(path) && !card_present())
        return -1;
    fcfg *cfg = fcfg_open(path, "w");
    if (cfg == nullptr)
        return 0;
    fcfg_add_section("BASIC", cfg);
    fcfg_set_int("BASIC", "uAccBaseX", stMsetup.uAccBaseX, cfg);
    fcfg_set_int("BASIC", "uAccBaseY", stMsetup.uAccBaseY, cfg);
    fcfg_set_int("BASIC", "uAccBaseZ", stMsetup.uAccBaseZ, cfg);
    fcfg_set_int("BASIC", "uCameraX", stMsetup.uCameraX, cfg);
    fcfg_set_int("BASIC", "uCameraY", stMsetup.uCameraY, cfg);

    UpdateFWVersion();
    UpdateHWVersion();
    fcfg_add_section("PRODUCT", cfg);
    // The record's texts may fill all 16 bytes without a nul, so they go through text16 before
    // being passed on as C strings.
    fcfg_set_string("PRODUCT", "bName", text16(stMsetup.bName).c_str(), cfg);
    fcfg_set_string("PRODUCT", "bSerial", text16(stMsetup.bSerial).c_str(), cfg);
    fcfg_set_string("PRODUCT", "bFWVersion", text16(stMsetup.bFWVersion).c_str(), cfg);
    fcfg_set_string("PRODUCT", "bHWVersion", text16(stMsetup.bHWVersion).c_str(), cfg);

    // Zero is taken as no version known: the number already in the record is then kept and written
    // again.
    if (int mcu = get_mcu_fw_version(); mcu != 0)
        stMsetup.usMcuVersion = static_cast<uint16_t>(mcu);
    fcfg_add_section("PCB", cfg);
    fcfg_set_int("PCB", "usBaseVoltADC", stMsetup.usBaseVoltADC, cfg);
    fcfg_set_int("PCB", "usMcuVersion", stMsetup.usMcuVersion, cfg);
    return fcfg_close(cfg) ? 1 : 0;
}

FEATURE_CFG *OpenFeatureConfig(void)
{
    if (!board_file_exists(FEATURE_CFG_CARD)) {
        dbgMsg(6, "%s::%d >> There is no feature Config file!\n", __FILE__, __LINE__);
        return nullptr;
    }
    fcfg *cfg = fcfg_open(FEATURE_CFG_CARD, "r");
    if (cfg == nullptr)
        return nullptr;
    // Tested before stFeatureCfg is touched, so a file without BASE leaves the switches as they
    // were and the caller decides what to load.
    if (!fcfg_has_section("BASE", cfg)) {
        printf("ERROR:: no section found! :%s\n", "BASE");
        printf("ERROR:: OpenFeatureConfig: Error_ go to End.");
        fflush(stdout);
        fcfg_close(cfg);
        return nullptr;
    }
    /* the words the file does not set keep their built-in values */
    stFeatureCfg = oFeature_Config_Default;
    stFeatureCfg.uPdEnable = static_cast<uint16_t>(fcfg_get_int("BASE", "uPdEnable", cfg));
    stFeatureCfg.uGsensorDetail =
        static_cast<uint16_t>(fcfg_get_int("BASE", "uGsensorDetail", cfg));
    stFeatureCfg.usParkingEnable =
        static_cast<uint16_t>(fcfg_get_int("BASE", "usParkingEnable", cfg));
    fcfg_close(cfg);
    return &stFeatureCfg;
}

/* ---- start-up ---------------------------------------------------------------- */

int openSetupCfg(int disk_status)
{
    // Null covers a missing file, one that cannot be opened and one without BASE; the defaults are
    // loaded for all three.
    if (OpenFeatureConfig() == nullptr)
        DefaultFeatureConfig();

    if (OpenProductConfig(PRODUCT_CFG_NAND) == nullptr) {
        dbgMsg(2, "[%s:%d(%s):: Fail! ProductConfig, Load and Save as Default]\n", __FILE__,
               __LINE__, __func__);
        DefaultProductConfig();
        // Puts the defaults on NAND so that the next start finds a complete file.
        StoreProductConfig(PRODUCT_CFG_NAND);
    }
    // Has to follow the manufacturer read: both the card's product file and the serial marker are
    // made from stMsetup as just loaded or defaulted.
    if (disk_status == DISK_READY) {
        StoreProductConfig(PRODUCT_CFG_CARD);
        CreateSerialFile();
    }

    // The card's setup wins over the one on NAND. A card file that breaks off partway has already
    // changed some fields; the NAND read, or else the defaults, then goes over them.
    if (OpenSetupConfig(SETUP_CFG_CARD) == nullptr) {
        if (OpenSetupConfig(SETUP_CFG_NAND) == nullptr) {
            dbgMsg(2, "[%s:%d(%s):: Fail! Lost all SETUP CFG, Load Default]\n", __FILE__,
                   __LINE__, __func__);
            DefaultSetupConfig();
        }
        dbgMsg(5, "[%s:%d(%s):: Restore! SETUP CFG from NAND]\n", __FILE__, __LINE__, __func__);
        // Reached after a NAND read as well as after loading defaults. With a ready disk it
        // rewrites both copies, so the card has a full setup again at the next start.
        StoreConfigNandAndSDcard();
    }
    // Runs last so that it works on the final record, whichever source it came from.
    CheckSetupData();
    return 1;
}

int PrepareConfigDir(void)
{
    std::string dir = kx_path(SETUP_CFG_CARD_DIR);
    struct stat st;
    // Only a real folder ends the work here; a plain file under the same name goes on to mkdir.
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return 0;
    // EEXIST passes because another process may have made the folder between the stat and the
    // mkdir.
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        // Saved at once, since a later library call may change errno before the message is put
        // together.
        int err = errno;
        dbgMsg(2, "[%s:%d(%s):: Fail! mkdir %s, err:%s(%d)]\n", __FILE__, __LINE__, __func__,
               SETUP_CFG_CARD_DIR, strerror(err), err);
        return -2;
    }
    return 0;
}

int CopyConfigNandToSDcard(void)
{
    PrepareConfigDir();
    // Each temporary name lies on the card beside or above its target, which keeps the final mv a
    // rename within one file system.
    replace_by_copy(SETUP_CFG_NAND, SETUP_CFG_CARD, SETUP_CFG_CARD_DIR "/setup.tmp");
    replace_by_copy(PRODUCT_CFG_NAND, PRODUCT_CFG_CARD, "/mnt/mmc/product.tmp");
    return 0;
}

int CopyManualToSDcard(void)
{
    // The folder's presence alone decides; its contents are not compared with those on NAND.
    if (board_file_exists("/mnt/mmc/manual")) {
        dbgMsg(6, "manual folder exist \n");
        return 0;
    }
    char cmd[128];
    snprintf(cmd, sizeof(cmd), "cp -r %s %s", "/mnt/nand1/manual", "/mnt/mmc/manual");
    SystemCommand(cmd);
    return 0;
}

int CreateSerialFile(void)
{
    // Needs the manufacturer record to be loaded. A serial of A12 gives the marker
    // /mnt/mmc/SN_A12.
    std::string serial = text16(stMsetup.bSerial);
    /* the serial comes from the product file or the service port: it names a
     * file in the card's top folder and nothing else */
    if (serial.empty() || serial.find('/') != std::string::npos) {
        dbgMsg(2, "[%s:%d(%s):: Invalid! serial \"%s\" cannot name the marker file]\n",
               __FILE__, __LINE__, __func__, serial.c_str());
        return -1;
    }
    char path[64];
    // The fixed part takes 12 characters and the serial at most 16, so 64 bytes always hold the
    // path.
    snprintf(path, sizeof(path), "%s/SN_%s", "/mnt/mmc", serial.c_str());
    std::string host = kx_link_path(path);
    if (access(host.c_str(), F_OK) == 0)
        return 0;
    // O_EXCL creates the file only if nothing has the name yet, and O_NOFOLLOW refuses a symbolic
    // link there. The file stays empty: its name is the whole message.
    int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        dbgMsg(2, "%s::%d >> filePath open fail : %s\n", __FILE__, __LINE__, path);
        return -1;
    }
    close(fd);
    return 0;
}

void DumpSetups(void)
{
    // The precision in %.3s limits the read to three characters, so the signature needs no nul
    // behind it.
    dbgMsg(6, "[%s:%d(%s):: user setup %.3s len:%d]\n", __FILE__, __LINE__, __func__,
           stUsetup.bSign, stUsetup.usLen);
    for (const SetupKey &k : kSetupKeys) {
        if (strcmp(k.key, "usPassword") == 0) /* a secret: never in the clear */
            dbgMsg(6, "  [%s] %s = ****\n", k.section, k.key);
        else
            dbgMsg(6, "  [%s] %s = %d\n", k.section, k.key, field_get(&stUsetup, k));
    }
    // These two words have no row in kSetupKeys, so the loop above cannot show them.
    dbgMsg(6, "  usBaseVoltADC = %d, usReserved03 = %d\n", stUsetup.usBaseVoltADC,
           stUsetup.usReserved03);
    dbgMsg(6, "[%s:%d(%s):: product setup %.3s]\n", __FILE__, __LINE__, __func__,
           stMsetup.bSign);
    dbgMsg(6, "  [BASIC] uAccBaseX = %d, uAccBaseY = %d, uAccBaseZ = %d, uCameraX = %d, "
              "uCameraY = %d\n",
           stMsetup.uAccBaseX, stMsetup.uAccBaseY, stMsetup.uAccBaseZ, stMsetup.uCameraX,
           stMsetup.uCameraY);
    dbgMsg(6, "  [PRODUCT] bName = %s, bSerial = %s, bFWVersion = %s, bHWVersion = %s\n",
           text16(stMsetup.bName).c_str(), text16(stMsetup.bSerial).c_str(),
           text16(stMsetup.bFWVersion).c_str(), text16(stMsetup.bHWVersion).c_str());
    dbgMsg(6, "  [PCB] usBaseVoltADC = %d, usMcuVersion = %d\n", stMsetup.usBaseVoltADC,
           stMsetup.usMcuVersion);
}

/* ---- access point ---------------------------------------------------------------- */

namespace {

struct WifiSettings {
    std::string network = "192.168.20";
    std::string ssid = KX_DEFAULT_AP_SSID;
    std::string passphrase = KX_DEFAULT_AP_PASSPHRASE;
};

// Section names match in any letter case, key names only exactly. A return of 0 tells inih that
// the line was not accepted.
int wifi_handler(void *user, const char *section, const char *name, const char *value)
{
    auto *w = static_cast<WifiSettings *>(user);
    if (strcasecmp(section, "WIFI") != 0)
        return 0;
    if (strcmp(name, "network") == 0)
        w->network = value;
    else if (strcmp(name, "ssid") == 0)
        w->ssid = value;
    else if (strcmp(name, "wpa_passphrase") == 0)
        w->passphrase = value;
    else
        return 0;
    return 1;
}

/* inih: below 0 when the file cannot be read; a FIFO or a device under
 * the name is not waited on. */
bool wifi_parse(const char *board_path, WifiSettings &w)
{
    FILE *f = kx_fopen_regular(kx_path(board_path).c_str(), "r");
    if (f == nullptr)
        return false;
    // inih returns a positive line number when a line was faulty or refused by the handler. That
    // still counts as read, so an unknown key does not make the whole file fail.
    bool ok = ini_parse_file(f, wifi_handler, &w) >= 0;
    fclose(f);
    return ok;
}

} // namespace

int WifiApControl(int on)
{
    // Any value other than 1 stops the access point.
    if (on != 1) {
        SystemCommand(WIFI_AP_SCRIPT " stop");
        return 0;
    }
    WifiSettings w;
    if (!wifi_parse(WIFI_CFG_CARD, w)) {
        printf("load fail %s\n", WIFI_CFG_CARD);
        // Where the card has no wifi.cfg this asks for NAND's copy to be put there. The settings
        // for this start are then read from NAND itself, so they do not depend on that copy having
        // worked.
        WifiCfgSync();
        if (!wifi_parse(WIFI_CFG_NAND, w)) {
            printf("load fail %s\n", WIFI_CFG_NAND);
            return -1;
        }
    }
    // The script receives network, ssid and passphrase in this order. Quoting keeps a name such as
    // My Car one argument; unquoted, its second word would arrive as the passphrase.
    std::string cmd = std::string(WIFI_AP_SCRIPT) + " start " + shell_quote(w.network) + " " +
                      shell_quote(w.ssid) + " " + shell_quote(w.passphrase);
    // Measured after quoting, because the quotes add to the length. The message leaves the command
    // out, since it contains the passphrase.
    if (cmd.size() >= SYS_CMD_TEXT_SIZE) { /* the runner would refuse it and log it */
        dbgMsg(2, "[%s:%d(%s):: Fail! access-point settings too long for a command]\n",
               __FILE__, __LINE__, __func__);
        return 0;
    }
    SystemCommand(cmd.c_str());
    return 0;
}

// The card's file decides the direction: without one, NAND's copy goes to the card; with one, it
// replaces NAND's and is then taken off the card, so a new wifi.cfg on a card is moved in once.
int WifiCfgSync(void)
{
    if (!board_file_exists(WIFI_CFG_CARD)) {
        printf("copy %s %s \n", WIFI_CFG_NAND, WIFI_CFG_CARD);
        replace_by_copy(WIFI_CFG_NAND, WIFI_CFG_CARD, "/mnt/mmc/wifi.tmp");
    } else {
        /* the card's copy moves to NAND: removed only once NAND has it */
        replace_by_copy(WIFI_CFG_CARD, WIFI_CFG_NAND, "/mnt/config/wifi.tmp",
                        "rm  " WIFI_CFG_CARD " ");
    }
    return 0;
}

// Returns 0 in every case and leaves buf untouched when neither file can be read, so a caller that
// needs to tell the difference must set buf beforehand.
int WifiGetSsidAndPass(char *buf, int len)
{
    WifiSettings w;
    if (buf == nullptr || len <= 0)
        return 0;
    // NAND is tried only if the card's file fails. A text longer than len is cut and still ends
    // with a nul.
    if (wifi_parse(WIFI_CFG_CARD, w) || wifi_parse(WIFI_CFG_NAND, w))
        snprintf(buf, static_cast<size_t>(len), "%s / %s", w.ssid.c_str(), w.passphrase.c_str());
    return 0;
}

/* ---- language folder ---------------------------------------------------------------- */

int GetLanguagePath(char *buf, const char *name)
{
    // The position is the value of usMenuLanguage, so the order must not change: 2 gives jpn/ and
    // 5 gives rus/.
    static const char *const kFolders[] = {"lang_main/", "lang_sub/", "jpn/",
                                           "chn/",       "esp/",      "rus/"};
    unsigned lang = stUsetup.usMenuLanguage;
    // A value of 6 or more, as a damaged setup might hold, falls back to the first folder instead
    // of reading past the table.
    const char *folder = lang < sizeof(kFolders) / sizeof(kFolders[0]) ? kFolders[lang]
                                                                       : kFolders[0];
    // buf must have room for 100 bytes, as no size is passed in. With language 3 and the name
    // a.pcm it receives chn/a.pcm; a null name gives the folder alone.
    snprintf(buf, 100, "%s%s", folder, name != nullptr ? name : "");
    return 0;
}
