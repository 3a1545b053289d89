/*
 * system.service.cpp - setup services, UI-state messages and marker files.
 *
 * Callers: the service port (load, store and backup of whole setup records,
 * registered at AppStart), the ADAS result thread (tuning values), the share
 * manager (the copies g_stUsetup and g_stMsetup it keeps current), the power
 * loop and the GUI's timer thread (UI-state messages), start-up and shutdown
 * (install-mode and parking-motion markers). No thread of its own.
 */
#include "system.service.h"

#include "io.adc.h"
#include "kxavi.h"
#include "kx/le_bytes.h"
#include "kx/sys_msg.h"
#include "kx_board.h"
#include "kx_file.h"
#include "system.cfg.h"
#include "system.msg.h"
#include "system.setup.h"
#include "system.sound.h"
#include "ViduLog.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// These are copies, separate from stUsetup and stMsetup, which the Update and Backup services
// write. The Load services refresh the copies from those two; Update_ProductConfig,
// Update_SetupConfig and the backups do not touch them, so the Get_ readers can lag behind a
// change until the next refresh.
CFG_SETUP g_stUsetup;
MFT_SETUP g_stMsetup;

namespace {

// Paths as the board sees them. Code here that opens, checks or creates one itself first turns it
// into a real path with kx_path; messages print the board path.
constexpr const char *kInstallModeFile = "/mnt/config/install_mode.txt";
constexpr const char *kMotionFile = "/mnt/config/data_motion.cfg";
constexpr size_t kMotionFileSize = 32;
constexpr const char *kFactoryVersionFile = "/mnt/mmc/factory_ver.txt";
constexpr const char *kBackupFolder = "/mnt/config";
constexpr const char *kProductCardFile = "/mnt/mmc/data_product.cfg";
constexpr const char *kProductNandFile = "/mnt/config/data_product.cfg";
constexpr const char *kSetupCardFile = "/mnt/mmc/cfg/data_setup.cfg";
constexpr const char *kSetupNandFile = "/mnt/config/data_setup.cfg";
constexpr const char *kFactoryCardFile = "/mnt/mmc/data_factory.cfg";

void print_crop()
{
    // The values are read when the function is entered, so each call prints the state of
    // g_stUsetup at that moment.
    const struct {
        const char *name;
        int value;
    } fields[] = {
        {"roi_x", g_stUsetup.roi_x},
        {"roi_y", g_stUsetup.roi_y},
        {"roi_w", g_stUsetup.roi_w},
        {"roi_h", g_stUsetup.roi_h},
        {"tar_w", g_stUsetup.tar_w},
        {"tar_h", g_stUsetup.tar_h},
        {"sAutoVanish", g_stUsetup.sAutoVanish},
        {"sDeviceVanishX", g_stUsetup.sDeviceVanishX},
        {"sDeviceVanishY", g_stUsetup.sDeviceVanishY},
    };
    for (const auto &f : fields)
        printf("[%s] g_stUsetup.%s -> %d\n", "SETUP", f.name, f.value);
}

} // namespace

/* ---- the copies the share manager keeps current ------------------------------ */

int Update_MFTSetupData(const void *record)
{
    // Copies the full size of the structure without checking the pointer: the caller must pass a
    // whole, non-null record.
    memcpy(&g_stMsetup, record, sizeof(g_stMsetup));
    // One byte longer than the field and zeroed, so a version that fills all MFT_TEXT_LEN bytes
    // without a NUL still prints as a terminated string.
    char version[MFT_TEXT_LEN + 1] = {};
    memcpy(version, g_stMsetup.bFWVersion, MFT_TEXT_LEN);
    printf("AdasBboxMFTSetupData:%s\n", version);
    return 1;
}

int Update_CFGSetupData(const void *record)
{
    print_crop();
    // Must come before the crop origin is set: the record carries its own roi_x and roi_y, and
    // copying it later would overwrite the values chosen below.
    memcpy(&g_stUsetup, record, sizeof(g_stUsetup));
    // The resolution is read from stUsetup, not from the record just copied. Value 0 selects
    // 640/300 and every other value 320/120.
    if (stUsetup.usResolution == 0) {
        g_stUsetup.roi_x = 640;
        g_stUsetup.roi_y = 300;
    } else {
        g_stUsetup.roi_x = 320;
        g_stUsetup.roi_y = 120;
    }
    print_crop();
    char sign[SETUP_SIGN_LEN + 1] = {};
    memcpy(sign, g_stUsetup.bSign, SETUP_SIGN_LEN);
    printf("AdasBboxCFGSetupData:%s\n", sign);
    return 1;
}

// Reads the copy, so a switch changed only in stUsetup reaches MAIN_DATA after the copy has been
// refreshed and this is called again.
int Set_AdasEnableInfo(MAIN_DATA *main)
{
    main->tLdw_On = g_stUsetup.usLdw_On;
    main->tG2g_On = g_stUsetup.usBnw_On;
    main->tFcw_On = g_stUsetup.usFcw_On;
    return 1;
}

/* ---- load, store and backup for the service port ------------------------------ */

namespace {

void trace_service(const char *name)
{
    // The callers pass their own __func__, so the name printed identifies the service; the line
    // number is that of this helper.
    printf("%s::%d >> filePath : %s\n", __FILE__, __LINE__, name);
}

} // namespace

int Load_ProductConfig(void *record)
{
    trace_service(__func__);
    // The copy is refreshed even when record is null, so a null call serves as a plain refresh. A
    // non-null buffer must have room for the whole structure.
    g_stMsetup = stMsetup;
    if (record != nullptr)
        memcpy(record, &stMsetup, sizeof(stMsetup));
    return 1;
}

int Load_SetupConfig(void *record)
{
    trace_service(__func__);
    g_stUsetup = stUsetup;
    if (record != nullptr)
        memcpy(record, &stUsetup, sizeof(stUsetup));
    return 1;
}

int Update_ProductConfig(void *record)
{
    trace_service(__func__);
    // With a null record the current setup is stored unchanged; otherwise the record replaces all
    // of stMsetup before it is written.
    if (record != nullptr)
        memcpy(&stMsetup, record, sizeof(stMsetup));
    StoreProductConfig(kProductCardFile);
    return 1;
}

int Update_SetupConfig(void *record)
{
    trace_service(__func__);
    if (record != nullptr)
        memcpy(&stUsetup, record, sizeof(stUsetup));
    StoreSetupConfig(kSetupCardFile);
    return 1;
}

int Backup_ProductConfig(void *record)
{
    trace_service(__func__);
    // Checked before the record is taken in, so when the folder cannot be made the function
    // returns with stMsetup as it was. Backup_SetupConfig keeps the same order.
    if (Check_Backup_Folder() < 0)
        return 0;
    if (record != nullptr)
        memcpy(&stMsetup, record, sizeof(stMsetup));
    StoreProductConfig(kProductNandFile);
    return 1;
}

int Backup_SetupConfig(void *record)
{
    trace_service(__func__);
    if (Check_Backup_Folder() < 0)
        return 0;
    if (record != nullptr)
        memcpy(&stUsetup, record, sizeof(stUsetup));
    StoreSetupConfig(kSetupNandFile);
    return 1;
}

int Load_FactoryConfig(void *record)
{
    trace_service(__func__);
    g_stMsetup = stMsetup;
    if (record != nullptr)
        memcpy(record, &stMsetup, sizeof(stMsetup));
    return 1;
}

int Update_FactoryConfig(void *record)
{
    trace_service(__func__);
    if (record != nullptr)
        memcpy(&stMsetup, record, sizeof(stMsetup));
    /* the factory file holds the user setup as INI */
    StoreSetupConfig(kFactoryCardFile);
    return 1;
}

// Resets only the copy. stMsetup keeps its values, so the next Load_ProductConfig or
// Load_FactoryConfig replaces these defaults again; SetDefaultSetup and Load_SetupConfig behave
// the same way for the user setup.
void SetDefaultFactory(void)
{
    g_stMsetup = oMFT_Setup_Default;
}

void SetDefaultSetup(void)
{
    g_stUsetup = oCFG_Setup_Default;
}

int Check_Backup_Folder(void)
{
    std::string path = kx_path(kBackupFolder);
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return 0;
    // Creates the last folder level only, so the parent must exist. If the path is there but is
    // not a folder, stat lets it through to here and mkdir fails, which gives -1.
    if (mkdir(path.c_str(), 0775) != 0) {
        fprintf(stderr, "%s::%d >> mkdir fail : %s\n", __FILE__, __LINE__, kBackupFolder);
        return -1;
    }
    return 0;
}

/* ---- the ADAS engine's tuning values -------------------------------------------- */

namespace {

/* Where each 16-bit word of the tuning record goes in the user setup. */
struct TuneField {
    size_t offset;
    // A plain function pointer is enough because the lambdas in the table capture nothing; each
    // one knows its own field, so fields of different types can share one table.
    void (*store)(uint16_t v);
};

#define TUNE_U16(off, field) TuneField{off, [](uint16_t v) { stUsetup.field = v; }}
// Reads the word as two's complement: 0xFFF6 is stored as -10, where TUNE_U16 would give 65526.
#define TUNE_S16(off, field) TuneField{off, [](uint16_t v) { stUsetup.field = static_cast<int16_t>(v); }}

// Offsets are bytes from the start of the record. Bytes 0 to 1, 20 to 35, 44 to 61 and 70 to 71
// have no entry and are ignored. The last word starts at 74 and ends at byte 75, which fits
// ADAS_TUNE_RECORD_SIZE of 76; a later field needs that size raised as well.
const TuneField kTuneFields[] = {
    TUNE_S16(2, sDevicePosX),
    TUNE_U16(4, usInstall_CarType),
    TUNE_U16(6, usInstall_CamHeight),
    TUNE_U16(8, usInstall_CarWidth),
    TUNE_U16(10, usInstall_BonnetLength),
    TUNE_U16(12, usInstall_AttachedPos),
    TUNE_S16(14, sAutoVanish),
    TUNE_S16(16, sDeviceVanishX),
    TUNE_S16(18, sDeviceVanishY),
    TUNE_U16(36, usLdw_SpeedHi),
    TUNE_U16(38, usLdw_SpeedLo),
    TUNE_S16(40, sLdw_StepL),
    TUNE_S16(42, sLdw_StepR),
    TUNE_U16(62, usFcw_SpeedHi),
    TUNE_U16(64, usFcw_SpeedLo),
    TUNE_U16(66, usFcw_WarningStart),
    TUNE_U16(68, usFcw_TTCSense),
    TUNE_U16(72, usPd_Speed),
    TUNE_U16(74, usPd_Sense),
};

#undef TUNE_U16
#undef TUNE_S16

} // namespace

int Update_AdasConfig(const void *record)
{
    trace_service(__func__);
    if (record == nullptr)
        return 0;
    // The pointer carries no length, so the caller must supply at least 76 readable bytes.
    const std::span<const uint8_t> r(static_cast<const uint8_t *>(record), ADAS_TUNE_RECORD_SIZE);
    for (const TuneField &f : kTuneFields)
        f.store(kx::get_le16(r, f.offset));
    // Called once, after all fields are in place, so one store covers the whole record. The loop
    // writes stUsetup, not the copy that the Get_ readers use.
    StoreConfigNandAndSDcard();
    return 1;
}

/* ---- readers of the copies -------------------------------------------------------- */

int Get_uCameraX(void) { return g_stMsetup.uCameraX; }
int Get_uCameraY(void) { return g_stMsetup.uCameraY; }
int Get_sDevicePosX(void) { return g_stUsetup.sDevicePosX; }
int Get_usInstall_AttachedPos(void) { return g_stUsetup.usInstall_AttachedPos; }
int Get_usInstall_CarType(void) { return g_stUsetup.usInstall_CarType; }
int Get_usInstall_CamHeight(void) { return g_stUsetup.usInstall_CamHeight; }
int Get_usInstall_CarWidth(void) { return g_stUsetup.usInstall_CarWidth; }
int Get_usInstall_BonnetLength(void) { return g_stUsetup.usInstall_BonnetLength; }
int Get_sAutoVanish(void) { return g_stUsetup.sAutoVanish; }
int Get_sDeviceVanishX(void) { return g_stUsetup.sDeviceVanishX; }
int Get_sDeviceVanishY(void) { return g_stUsetup.sDeviceVanishY; }
int Get_PulseA(void) { return g_stUsetup.usoVssPulseA; }
int Get_sLdw_StepL(void) { return g_stUsetup.sLdw_StepL; }
int Get_sLdw_StepR(void) { return g_stUsetup.sLdw_StepR; }
int Get_usResolution(void) { return g_stUsetup.usResolution; }
// Comes from usFcw1_TTCSense_Ms, a different field from the usFcw_TTCSense that the tuning record
// fills.
int Get_usFcw_TTCSense_Ms(void) { return g_stUsetup.usFcw1_TTCSense_Ms; }
int Get_usFcw2_TTCSense_Ms(void) { return g_stUsetup.usFcw2_TTCSense_Ms; }

/* ---- UI-state messages ------------------------------------------------------------- */

int ui_msg_post_state(int on)
{
    // Only exactly 1 means ON; other non-zero values such as 2 or -1 post OFF. A failed send is
    // printed but the function still returns 1, so callers cannot tell from the result.
    if (SysMsgPost(MSG_TYPE_UI_STATE, on == 1 ? MSG_UI_STATE_ON : MSG_UI_STATE_OFF, 0, 0) != 0)
        printf("%s:%d::msgsnd error : \n", __FILE__, __LINE__);
    return 1;
}

int ui_msg_post_ready(void)
{
    if (SysMsgPost(MSG_TYPE_UI_STATE, MSG_UI_STATE_READY, 0, 0) != 0)
        printf("%s:%d::msgsnd error : \n", __FILE__, __LINE__);
    return 1;
}

int ui_msg_get_state(void)
{
    SYS_MSG msg;
    // Takes one message, the oldest, and does not wait. Several posted states therefore need
    // several calls, and -1 from an empty queue is the normal idle result.
    if (SysMsgRecv(&msg, MSG_TYPE_UI_STATE, 1) <= 0)
        return -1;
    switch (msg.id) {
    case MSG_UI_STATE_OFF:
        printf("[%s:%d] ############### MSG_UI_STATE_OFF ###############\n", __FILE__, __LINE__);
        return 0;
    case MSG_UI_STATE_ON:
        printf("[%s:%d] ############### MSG_UI_STATE_ON ###############\n", __FILE__, __LINE__);
        return 1;
    case MSG_UI_STATE_READY:
        printf("[%s:%d] ############### MSG_UI_STATE_READY ###############\n", __FILE__, __LINE__);
        return 2;
    default:
        return -1;
    }
}

/* ---- marker files ---------------------------------------------------------------- */

int ui_util_check_install_mode(int action)
{
    std::string path = kx_path(kInstallModeFile);
    bool present = access(path.c_str(), F_OK) == 0;
    // Stays 0 when action 2 finds no marker, so removing an absent file counts as success.
    int result = 0;
    switch (action) {
    case 0:
        result = present ? 1 : 0;
        break;
    case 1:
        if (present) {
            result = 1;
        } else {
            // The file is created empty and closed at once: its existence is the whole message,
            // and nothing here reads its content.
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0)
                close(fd);
            printf("Create %s\n", kInstallModeFile);
            result = fd >= 0 ? 0 : -1;
        }
        break;
    case 2:
        if (present) {
            result = unlink(path.c_str());
            printf("Remove %s\n", kInstallModeFile);
        }
        break;
    default:
        result = -1;
        break;
    }
    // Reached by each action, the query and unknown ones included. It pushes file system changes
    // out to storage, so a marker just made or removed is not left only in memory if power goes.
    sync();
    return result;
}

int SaveMotionInfo(int events, int motions)
{
    // Zeroed, so the rest of the 32 bytes is NUL. Counts 3 and 12 give "E:003 M:012", 11
    // characters and 21 NULs. %03d is a minimum width: 1000 takes four digits, and even two
    // extreme 32-bit values need only 27 characters, so nothing is cut.
    char text[kMotionFileSize] = {};
    snprintf(text, sizeof(text), "E:%03d M:%03d", events, motions);
    std::string path = kx_path(kMotionFile);
    // Opening with "wb" empties an existing file, so a new session replaces the earlier counts.
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        fprintf(stderr, "%s::%d >> ERROR File open : %s\n", __FILE__, __LINE__, kMotionFile);
        return -1;
    }
    size_t n = fwrite(text, 1, sizeof(text), f);
    // Buffered data may only be written at the close, so an error there means the file may be
    // incomplete. Setting n to 0 turns it into the -1 below, even if fwrite reported all 32 bytes.
    if (fclose(f) != 0)
        n = 0;
    printf("DVR %s %s %s(%zu)\n", __func__, kMotionFile, text, n);
    return n == sizeof(text) ? 0 : -1;
}

int ui_check_last_motion_in_parking(void)
{
    std::string path = kx_path(kMotionFile);
    FILE *f = kx_fopen_regular(path.c_str(), "rb");
    // Only whether the file opens matters; the counts inside are not read. Removing it afterwards
    // makes the sound a one-time event for each saved session.
    if (f != nullptr) {
        NotifyPost(SND_PARKING_MODE_CONFIRM, 0);
        fclose(f);
        unlink(kx_link_path(kMotionFile).c_str());
    }
    dbgMsg(6, "[%s:%d(%s):: ui_check_last_motion_in_parking, Done! fhandle:%p]\n", __FILE__,
           __LINE__, __func__, static_cast<void *>(f));
    return 0;
}

int ui_util_check_factory_ver(void)
{
    // Opening tests more than existence: a file that is there but cannot be opened also gives 0.
    FILE *f = kx_fopen_regular(kx_path(kFactoryVersionFile).c_str(), "r");
    if (f == nullptr)
        return 0;
    fclose(f);
    return 1;
}

int ui_util_get_bplus_adc(void)
{
    return adc_get_bplus_value();
}

int avi_file_valid_check(const char *path)
{
    printf(">>%s() \n", __func__);
    // A null path skips the open and takes the same error exit as a file the reader rejects.
    AVI_HANDLE *avi = path != nullptr ? AVI_open_input_file(kx_path(path).c_str(), 1, 0) : nullptr;
    if (avi == nullptr) {
        printf("[ERROR] %s::%d >>> get file info error--!!! \n", __FILE__, __LINE__);
        return -1;
    }
    // The handle is needed only for the check; closing it here keeps repeated checks from piling
    // up open files.
    AVI_close(avi);
    return 0;
}
