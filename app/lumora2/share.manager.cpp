/*
 * share.manager.cpp - torvan's writes into the shared-memory segments.
 *
 * Callers: start-up (OpenSystem), the setup services, the recorder, the
 * speed monitor, the MCU receiver, the GPS task, the G-sensor and key
 * threads. Threads owned: none.
 *
 * DESIGN: the manager is a device table ("share_manager") over one context:
 * its control operation takes a list of (code, argument) pairs and applies
 * them in order under the context's mutex, so the lists of different
 * threads never interleave. Each use has a wrapper that issues its codes.
 * Every field has one writer; reads that need no consistency (the PC
 * connection flag, the install mode, the last speed) take no lock.
 *
 * The PC-information segment keeps its multi-byte fields at odd offsets:
 * they are written and read as little-endian bytes, signed values through
 * their two's-complement bytes, so a negative g-sensor value stays negative.
 */
#include "share.manager.h"

#include "ViduLog.h"
#include "adas.pump.h"
#include "app_blackbox.h"
#include "app_dit.h"
#include "commonipc.h"
#include "system.service.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Holds the result of the attach call and is handed back for the detach. The pointers below are
// copies of its entries, so they are null before an attach and after a detach and must not be kept
// across one.
shmeminfo output;
ShmMainSegment *g_pSharedMemory;
uint8_t *g_pSharedMemPcInfo;
uint8_t *g_pSharedMemMftSetupInfo;
uint8_t *g_pSharedMemCfgSetupInfo;
RearImageBlock *g_pSharedMemRear;

// Null until open_sharemanager has finished and again after close_sharemanager; the wrappers test
// it before they issue a code.
SHARE_MANAGER_CTX *sman;
// This process's own copy of the last speed, written by update_vss_share and read without the
// lock. It is kept even when no manager or segment exists.
VSS_INPUT VssInput;

namespace {

constexpr const char *kSource = "lumora2/share.manager";
constexpr int kTraceModule = 2;
constexpr int kGpsRecordSize = 47; /* the GPS task's RMC record */
constexpr int kPcRmcRecordSize = 64;

#define SM_TRACE(level, ...) BL_Trace(kSource, __LINE__, __func__, kTraceModule, level, __VA_ARGS__)

// Indexed by the VSS_SRC_ values, so the order must follow them. update_vss_share compares only
// the first two letters, so a new name needs a pair different from PC, GP, EX and MM.
const char *const kVssSrcNames[] = {"NOT", "PC", "GPS", "EXT", "MMC"};

PcCommInfo *pc_info()
{
    return reinterpret_cast<PcCommInfo *>(g_pSharedMemPcInfo);
}

// Refreshes all five pointers from output in one go. After a detach output is zeroed first, and
// the same copy then turns them all into null.
void store_segments()
{
    g_pSharedMemory = static_cast<ShmMainSegment *>(output.info[SHM_IDX_MAIN]);
    g_pSharedMemPcInfo = static_cast<uint8_t *>(output.info[SHM_IDX_PCINFO]);
    g_pSharedMemMftSetupInfo = static_cast<uint8_t *>(output.info[SHM_IDX_MFT_SETUP]);
    g_pSharedMemCfgSetupInfo = static_cast<uint8_t *>(output.info[SHM_IDX_CFG_SETUP]);
    g_pSharedMemRear = static_cast<RearImageBlock *>(output.info[SHM_IDX_REAR]);
}

// The cast keeps the bit pattern: -2 becomes 0xFFFE and is stored as the bytes FE FF, which
// get_s16 turns back into -2.
void put_s16(uint8_t *p, int16_t v)
{
    kx_shm_put_le16(p, static_cast<uint16_t>(v));
}

int16_t get_s16(const uint8_t *p)
{
    return static_cast<int16_t>(kx_shm_get_le16(p));
}

/* The GPS task's 47-byte RMC record into the PC copy: 32-bit words from
 * the record's u16 fields and byte runs (never issued by the system). */
void copy_pc_rmc(uint8_t *dst, const uint8_t *gps)
{
    // Reads by byte offset because the record is packed: its words start at odd places such as 15
    // and 19, where a direct 32-bit access may not be allowed.
    auto u16 = [gps](int at) { return static_cast<uint32_t>(kx_shm_get_le16(gps + at)); };
    auto u32 = [gps](int at) { return kx_shm_get_le32(gps + at); };
    kx_shm_put_le32(dst + PC_RMC_OFF_W0, u16(8));
    kx_shm_put_le32(dst + PC_RMC_OFF_W1, u16(10));
    kx_shm_put_le32(dst + PC_RMC_OFF_W2, u16(12));
    dst[PC_RMC_OFF_B3] = gps[14];
    kx_shm_put_le32(dst + PC_RMC_OFF_W4, u32(15));
    kx_shm_put_le32(dst + PC_RMC_OFF_W5, u32(19));
    // From here the order of the copy departs from that of the record: bytes 31 to 34 come before
    // 23 to 30. Renumbering the offsets into a straight run would swap fields.
    kx_shm_put_le32(dst + PC_RMC_OFF_W6, u32(31));
    kx_shm_put_le32(dst + PC_RMC_OFF_W7, u32(23));
    kx_shm_put_le32(dst + PC_RMC_OFF_W8, u32(27));
    kx_shm_put_le32(dst + PC_RMC_OFF_W9, u32(35));
    kx_shm_put_le32(dst + PC_RMC_OFF_W10, u32(39));
    // The last word covers bytes 43 to 46, the end of the 47-byte record, so a shorter buffer must
    // not be passed in.
    kx_shm_put_le32(dst + PC_RMC_OFF_W11, u32(43));
    kx_shm_put_le32(dst + PC_RMC_OFF_W12, u16(0));
    kx_shm_put_le32(dst + PC_RMC_OFF_W13, u16(2));
    kx_shm_put_le32(dst + PC_RMC_OFF_W14, u16(4));
    fprintf(stderr, " sizeof(GPS_DATA) != sizeof(struct PCGPRMC_Data) %d %d\n", kGpsRecordSize,
            kPcRmcRecordSize);
}

void bad_code(int code)
{
    fprintf(stderr, "%s [ERROR] Bad CTRL Value = [%d] \n", "share_control", code);
}

/* ---- device operations ------------------------------------------------------ */

int share_open(void *ctx)
{
    auto *c = static_cast<SHARE_MANAGER_CTX *>(ctx);
    if (c == nullptr)
        return -1;
    // Clearing has to come before the mutex is set up, since it would wipe an initialised lock.
    // For the same reason a context in use must not be opened again.
    memset(c, 0, sizeof(*c));
    pthread_mutex_init(&c->lock, nullptr);
    return 0;
}

int share_close(void *ctx)
{
    auto *c = static_cast<SHARE_MANAGER_CTX *>(ctx);
    if (c == nullptr)
        return -1;
    // Only the lock is released; the memory stays with whoever allocated it. No thread may hold or
    // wait for the mutex at this point.
    pthread_mutex_destroy(&c->lock);
    return 0;
}

/* Applies one code; false ends the list. The segments it needs are checked
 * here, since a detach earlier in the list clears them. */
bool apply(SHARE_MANAGER_CTX *c, int code, va_list &ap, int &rc)
{
    ShmMainSegment *shm = g_pSharedMemory;
    PcCommInfo *pc = pc_info();
    // The argument list is shared with share_control by reference, so each word read here moves it
    // on. A case has to read its argument even when the segment is absent, or the next round would
    // take that argument for a code.
    switch (code) {
    case SHAREMAN_CTRL_ATTACH:
        SM_TRACE(1, "SHAREMAN_CTRL_ATTACH received , WHY ?\n");
        // share_control refuses a list while the main segment is missing, so this attach has work
        // to do only behind a detach in the same list.
        if (g_pSharedMemory == nullptr && !share_memory_attach()) {
            printf("g_pSharedMemory not attached!!!!!!!!!!!!!!!!!!!!!!\n");
            rc = 0;
            return false;
        }
        return true;
    case SHAREMAN_CTRL_DETACH:
        // The detach needs the addresses still held in output, so it runs before the clearing; the
        // copy afterwards nulls the global pointers, and later codes of the list see them as
        // absent.
        ui_bb_shm_detach(&output);
        memset(&output, 0, sizeof(output));
        store_segments();
        return true;
    case SHAREMAN_CTRL_NOP:
        return true;
    case SHAREMAN_CTRL_JPEG_SIZE: {
        auto size = static_cast<int32_t>(kx_ctrl_next(ap));
        if (pc != nullptr)
            kx_shm_put_le32(pc->jpegSize, static_cast<uint32_t>(size));
        return true;
    }
    case SHAREMAN_CTRL_PC_RMC: {
        auto *gps = reinterpret_cast<const uint8_t *>(kx_ctrl_next(ap));
        if (pc != nullptr && gps != nullptr)
            copy_pc_rmc(pc->pcRmc, gps);
        return true;
    }
    case SHAREMAN_CTRL_GPSRAW_DATA: {
        auto *bytes = reinterpret_cast<const uint8_t *>(kx_ctrl_next(ap));
        /* never more than the area holds, whatever length was announced */
        int32_t n = c->gpsraw_len;
        if (n < 0)
            n = 0;
        if (n > PCINFO_RMC_RAW_SIZE)
            n = PCINFO_RMC_RAW_SIZE;
        if (pc != nullptr && bytes != nullptr)
            memcpy(pc->rmcRaw, bytes, static_cast<size_t>(n));
        return true;
    }
    case SHAREMAN_CTRL_GPSRAW_LEN:
        c->gpsraw_len = static_cast<int32_t>(kx_ctrl_next(ap));
        return true;
    case SHAREMAN_CTRL_GSENSOR: {
        auto *xyz = reinterpret_cast<const int16_t *>(kx_ctrl_next(ap));
        if (pc != nullptr && xyz != nullptr) {
            put_s16(pc->gsensorX, xyz[0]);
            put_s16(pc->gsensorY, xyz[1]);
            put_s16(pc->gsensorZ, xyz[2]);
        }
        return true;
    }
    case SHAREMAN_CTRL_VSS: {
        auto *vss = reinterpret_cast<const VSS_INPUT *>(kx_ctrl_next(ap));
        if (shm != nullptr && vss != nullptr) {
            shm->main.uInVss = vss->uInVss;
            // Translates between two notations: the record's VSS_NOT_VALID becomes the segment's
            // invalid character, and any other value counts as valid. SHAREMAN_CTRL_GET_VSS
            // translates back.
            shm->main.uVssValid = vss->uVssValid == VSS_NOT_VALID ? VSS_INVALID_CHAR
                                                                  : VSS_VALID_CHAR;
        }
        return true;
    }
    case SHAREMAN_CTRL_KEY: {
        auto key = static_cast<int32_t>(kx_ctrl_next(ap));
        uint8_t *counter = nullptr;
        if (pc != nullptr) {
            // Each known key has a counter of its own; any other value, including a combination of
            // keys, changes nothing.
            switch (key) {
            case 0x4000: counter = pc->keyCount4000; break;
            case 0x2000: counter = pc->keyCount2000; break;
            case 0x8000: counter = pc->keyCount8000; break;
            case 0x0001: counter = pc->keyCount0001; break;
            default: break;
            }
        }
        // The counter is 16 bits wide and wraps from 65535 to 0, so a reader should look for a
        // change rather than a larger number.
        if (counter != nullptr)
            kx_shm_put_le16(counter, static_cast<uint16_t>(kx_shm_get_le16(counter) + 1));
        return true;
    }
    case SHAREMAN_CTRL_BASEVOLT_12:
    case SHAREMAN_CTRL_BASEVOLT: {
        auto value = static_cast<uint16_t>(kx_ctrl_next(ap));
        if (pc != nullptr)
            kx_shm_put_le16(pc->bplusAdc, value);
        return true;
    }
    case SHAREMAN_CTRL_TURN: {
        auto state = static_cast<int32_t>(kx_ctrl_next(ap));
        if (shm != nullptr) {
            // State 1 is left, 2 is right and 3 is both; any other value clears both sides.
            shm->main.tInTurnL = state == 1 || state == 3 ? 1 : 0;
            shm->main.tInTurnR = state == 2 || state == 3 ? 1 : 0;
        }
        return true;
    }
    case SHAREMAN_CTRL_BRAKE: {
        auto value = static_cast<uint16_t>(kx_ctrl_next(ap));
        if (shm != nullptr)
            shm->main.tInBrake = value;
        return true;
    }
    case SHAREMAN_CTRL_MSETUP: {
        auto *rec = reinterpret_cast<const void *>(kx_ctrl_next(ap));
        if (g_pSharedMemMftSetupInfo != nullptr && rec != nullptr) {
            // The caller's record must have at least sizeof(MFT_SETUP) readable bytes. The update
            // call then works on the copy in the segment, not on the caller's memory, so the copy
            // has to come first.
            memcpy(g_pSharedMemMftSetupInfo + SHM_MFT_SETUP_OFFSET, rec, sizeof(MFT_SETUP));
            Update_MFTSetupData(g_pSharedMemMftSetupInfo + SHM_MFT_SETUP_OFFSET);
        }
        return true;
    }
    case SHAREMAN_CTRL_USETUP: {
        auto *rec = reinterpret_cast<const void *>(kx_ctrl_next(ap));
        // Needs two segments, the setup record and the main one; if either is missing, nothing is
        // changed, which avoids a half-applied setup.
        if (g_pSharedMemCfgSetupInfo != nullptr && shm != nullptr && rec != nullptr) {
            memcpy(g_pSharedMemCfgSetupInfo + SHM_CFG_SETUP_OFFSET, rec, sizeof(CFG_SETUP));
            Update_CFGSetupData(g_pSharedMemCfgSetupInfo + SHM_CFG_SETUP_OFFSET);
            Set_AdasEnableInfo(&shm->main);
            // The notice comes last, when the new record and the enable flags derived from it are
            // already in place for whoever reacts to it.
            notify_adas_param_change();
        }
        return true;
    }
    case SHAREMAN_CTRL_ROI: {
        auto *roi = reinterpret_cast<const int32_t *>(kx_ctrl_next(ap));
        if (g_pSharedMemCfgSetupInfo == nullptr || roi == nullptr)
            return true;
        SM_TRACE(2, "param->roi_x y %d %d \n", roi[0], roi[1]);
        SM_TRACE(2, "param->roi_w h%d %d\n", roi[2], roi[3]);
        SM_TRACE(2, "param->roi_w h %d %d\n", roi[4], roi[5]);
        // The six values sit inside the setup record, so only these twelve bytes change and the
        // rest of the stored setup is kept.
        uint8_t *fields = g_pSharedMemCfgSetupInfo + SHM_CFG_SETUP_OFFSET + SHM_CFG_ROI_OFFSET;
        for (int i = 0; i < 6; i++)
            kx_shm_put_le16(fields + 2 * i, static_cast<uint16_t>(roi[i]));
        // The traces read the fields back from the segment, so they show what was stored: only the
        // low 16 bits survive, and 70000 would appear as 4464.
        SM_TRACE(2, "param->roi_x y %d %d\n", kx_shm_get_le16(fields), kx_shm_get_le16(fields + 2));
        SM_TRACE(2, "param->roi_w h%d %d\n", kx_shm_get_le16(fields + 4),
                 kx_shm_get_le16(fields + 6));
        SM_TRACE(2, "param->roi_w h %d %d\n", kx_shm_get_le16(fields + 8),
                 kx_shm_get_le16(fields + 10));
        Update_CFGSetupData(g_pSharedMemCfgSetupInfo + SHM_CFG_SETUP_OFFSET);
        return true;
    }
    case SHAREMAN_CTRL_LUMINANCE: {
        auto value = static_cast<uint32_t>(kx_ctrl_next(ap));
        if (shm != nullptr)
            for (_IMAGE_DATA &slot : shm->main.ImgProc.Img)
                slot.uLuminance = value;
        return true;
    }
    case SHAREMAN_CTRL_DVR_STATUS: {
        auto value = static_cast<uint8_t>(kx_ctrl_next(ap));
        if (shm != nullptr)
            shm->msg.bIsStartedDvr = value;
        return true;
    }
    case SHAREMAN_CTRL_GET_VSS: {
        auto *out = reinterpret_cast<int32_t *>(kx_ctrl_next(ap));
        // The result is left untouched when the segment is missing, so the caller has to preset
        // it.
        if (shm != nullptr && out != nullptr)
            *out = shm->main.uVssValid == VSS_VALID_CHAR ? VSS_VALID : VSS_NOT_VALID;
        return true;
    }
    case SHAREMAN_CTRL_GET_GSENSOR: {
        auto *xyz = reinterpret_cast<int16_t *>(kx_ctrl_next(ap));
        if (pc != nullptr && xyz != nullptr) {
            xyz[0] = get_s16(pc->gsensorX);
            xyz[1] = get_s16(pc->gsensorY);
            xyz[2] = get_s16(pc->gsensorZ);
        }
        return true;
    }
    default:
        bad_code(code);
        if (code > 0 && code < SHAREMAN_CTRL_MAX)
            return true; /* a code the table does not handle takes no argument */
        /* Beyond the table nobody knows how many words follow: stop the
         * list here rather than read its arguments as codes. */
        rc = -1;
        return false;
    }
}

int share_control(void *ctx, ...)
{
    auto *c = static_cast<SHARE_MANAGER_CTX *>(ctx);
    va_list ap;
    va_start(ap, ctx);
    int code = static_cast<int>(kx_ctrl_next(ap));
    // Only the first code is checked here; later ones are caught by the default case of apply.
    // Without a main segment the whole list is refused before the lock is taken.
    if (c == nullptr || code < 0 || code >= SHAREMAN_CTRL_MAX || g_pSharedMemory == nullptr) {
        va_end(ap);
        return -1;
    }
    int rc = 0;
    // The mutex has the default type and may not be taken twice by one thread, so nothing that
    // apply calls may issue a control list on the same context.
    pthread_mutex_lock(&c->lock);
    // The walk ends at SHAREMAN_CTRL_END or when apply gives up. Codes applied before a failure
    // stay applied; nothing is rolled back.
    for (; code != SHAREMAN_CTRL_END; code = static_cast<int>(kx_ctrl_next(ap)))
        if (!apply(c, code, ap, rc))
            break;
    pthread_mutex_unlock(&c->lock);
    va_end(ap);
    return rc;
}

} // namespace

const SHARE_MANAGER_OPERATION share_manager = {
    "share_manager",
    static_cast<int>(sizeof(SHARE_MANAGER_CTX)),
    SHAREMAN_CTRL_MAX,
    share_open,
    share_close,
    share_control,
};

/* ---- segments ---------------------------------------------------------------- */

int share_memory_attach(void)
{
    // An existing main segment means the attach has been done, so repeated calls do not attach
    // twice.
    if (g_pSharedMemory == nullptr) {
        ui_bb_shm_attach(&output);
        store_segments();
    }
    // Success requires the main and the rear segment only. The other three may still be null after
    // a 1, which is why their users check them separately.
    return g_pSharedMemory != nullptr && g_pSharedMemRear != nullptr ? 1 : 0;
}

PcCommInfo *share_pc_info(void)
{
    return pc_info();
}

/* ---- wrappers ------------------------------------------------------------------- */

int open_sharemanager(void)
{
    SM_TRACE(2, "%s\n", __func__);
    // A repeated call keeps the existing context and succeeds. The test takes no lock, so two
    // first calls must not run at the same time.
    if (sman != nullptr)
        return 0;
    auto *ctx = static_cast<SHARE_MANAGER_CTX *>(calloc(1, sizeof(SHARE_MANAGER_CTX)));
    if (ctx == nullptr) {
        // Saved at once, since the calls that build and print the message may change errno.
        int err = errno;
        dbgMsg(2, "[%s:%d(%s):: Fail! malloc, err:%s(%d)]\n", kSource, __LINE__, __func__,
               strerror(err), err);
        return -1;
    }
    // The context is opened before it is published in sman, so a thread that finds the pointer set
    // also finds a working mutex.
    share_manager.open(ctx);
    sman = ctx;
    // Presets the JPEG size to 1. If the segments are not attached yet, the list is refused and
    // the preset is skipped without failing the open.
    kx_control(share_manager, sman, SHAREMAN_CTRL_JPEG_SIZE, 1);
    return 0;
}

int close_sharemanager(void)
{
    SM_TRACE(2, "%s\n", __func__);
    if (sman == nullptr)
        return -1;
    // The detach goes through the control operation and so needs the context and its mutex alive;
    // closing and freeing follow. Other threads must have stopped using the wrappers, as they test
    // sman without a lock.
    kx_control(share_manager, sman, SHAREMAN_CTRL_DETACH);
    share_manager.close(sman);
    free(sman);
    sman = nullptr;
    return 0;
}

int update_gsensor_share(int16_t x, int16_t y, int16_t z)
{
    SM_TRACE(3, "0x%08x 0x%08x 0x%08x\n", x, y, z);
    if (sman != nullptr) {
        // An array on the stack is enough, because the control operation copies the values before
        // it returns.
        const int16_t xyz[3] = {x, y, z};
        kx_control(share_manager, sman, SHAREMAN_CTRL_GSENSOR, xyz);
    }
    return 0;
}

int update_vss_share(int speed, const char *source)
{
    SM_TRACE(3, "%s\n", __func__);
    // This stays in force when the source is null or unknown: speed 0, not valid, no source,
    // whatever speed was passed.
    VSS_INPUT in = {0, VSS_NOT_VALID, VSS_SRC_NOT};
    // Two letters decide, so any text beginning with "GP" counts as GPS. The speed is cut to 16
    // bits, so a negative one would turn into a large positive number.
    for (uint16_t src = VSS_SRC_PC; src <= VSS_SRC_MMC; src++)
        if (source != nullptr && strncmp(source, kVssSrcNames[src], 2) == 0) {
            in = {static_cast<uint16_t>(speed), VSS_VALID, src};
            break;
        }
    // Reports a change of source, not each new speed. It must run before VssInput is overwritten,
    // as that holds the previous source.
    if (in.uVssSrc != VssInput.uVssSrc) {
        fprintf(stderr,
                "[%s:%d(%s):: VssInput.uVssSrc %d, VssInput.uInVss %d, VssInput.uVssValid %d]\n",
                kSource, __LINE__, __func__, in.uVssSrc, in.uInVss, in.uVssValid);
        dbgMsg(6, "[%s:%d(%s):: VssInput.uVssSrc %d, VssInput.uInVss %d, VssInput.uVssValid %d]\n",
               kSource, __LINE__, __func__, in.uVssSrc, in.uInVss, in.uVssValid);
    }
    // Stored ahead of the manager test, so the get_vss_input functions deliver the speed even when
    // there is no segment to write to.
    VssInput = in;
    SM_TRACE(3, " input %d src %s \n", in.uInVss, kVssSrcNames[in.uVssSrc]);
    if (sman == nullptr) {
        dbgMsg(6, "[%s:%d(%s):: sman.ctx != NULL]\n", kSource, __LINE__, __func__);
        return 0;
    }
    kx_control(share_manager, sman, SHAREMAN_CTRL_VSS, &in);
    return 0;
}

int get_vss_share(void)
{
    SM_TRACE(3, "%s\n", __func__);
    if (sman == nullptr)
        return 0;
    // Remains 0 if the control operation finds no segment to read from.
    int32_t valid = 0;
    kx_control(share_manager, sman, SHAREMAN_CTRL_GET_VSS, &valid);
    return valid;
}

int get_gsensor_share(int16_t *x, int16_t *y, int16_t *z)
{
    SM_TRACE(3, "%s\n", __func__);
    if (sman == nullptr)
        return 0;
    // Without a manager the caller's variables are left alone and 0 is returned; with a manager
    // but no segment the caller gets these zeros and a 1.
    int16_t xyz[3] = {0, 0, 0};
    kx_control(share_manager, sman, SHAREMAN_CTRL_GET_GSENSOR, xyz);
    *x = xyz[0];
    *y = xyz[1];
    *z = xyz[2];
    return 1;
}

int get_vss_input_speed(void)
{
    return VssInput.uInVss;
}

int get_vss_input_src(void)
{
    return VssInput.uVssSrc;
}

int get_vss_input_valid(void)
{
    return VssInput.uVssValid;
}

const char *get_vss_src_name(void)
{
    return VssInput.uVssSrc <= VSS_SRC_MMC ? kVssSrcNames[VssInput.uVssSrc] : "NOT";
}

int format_adas_status(char *buf)
{
    SM_TRACE(3, "%s\n", __func__);
    if (buf == nullptr || g_pSharedMemory == nullptr)
        return -1;
    const ShmMainSegment *s = g_pSharedMemory;
    // The buffer must hold 40 bytes. Longer text is cut, and the return value is then the full
    // length it would have had, so 40 or more means truncated.
    return snprintf(buf, 40, "bnw(%d)/fcda(%d)fcw(%d)ttc(%d)", s->main.uG2g_Status,
                    s->msg.bFcdaWarn, s->main.uFcw_Status, s->main.uFcw_TTCms);
}

int update_gpsraw_share(const char *sentence, int length)
{
    SM_TRACE(3, "%s\n", __func__);
    PcCommInfo *pc = pc_info();
    // Requires the connection flag to be exactly 1, whereas pc_connected_manager accepts any value
    // but 0.
    if (pc == nullptr || pc->bConnected != 1 || sman == nullptr)
        return -1;
    uint8_t raw[PCINFO_RMC_RAW_SIZE] = {};
    // Clamps the length to 0 up to the size of the raw area before the copy; sentence must have
    // that many readable bytes.
    int n = length < 0 ? 0 : length > PCINFO_RMC_RAW_SIZE ? PCINFO_RMC_RAW_SIZE : length;
    if (sentence != nullptr)
        memcpy(raw, sentence, static_cast<size_t>(n));
    // Length and data travel in one list, so both are applied under a single hold of the mutex and
    // belong to the same sentence.
    kx_control(share_manager, sman, SHAREMAN_CTRL_GPSRAW_LEN, n, SHAREMAN_CTRL_GPSRAW_DATA, raw);

    if (get_s16(pc->rtcRequest) == 1) {
        // The request is cleared before the clock is set, so each request is served once and not
        // again with the next sentence.
        kx_shm_put_le16(pc->rtcRequest, 0);
        SM_TRACE(1, "RTC Setting by GPS\n");
        // The time is a row of 16-bit words. Word 3 is passed over, and the first is reduced to
        // two digits, 2024 to 24, for SetTime.
        auto word = [pc](int i) { return static_cast<int>(kx_shm_get_le16(pc->rtcTime + 2 * i)); };
        SetTime(word(0) % 100, word(1), word(2), word(4), word(5), word(6), 0);
    }
    return 0;
}

int update_keystatus_share(int key)
{
    SM_TRACE(3, "%s\n", __func__);
    if (get_bUsbConnect() == 1 && sman != nullptr)
        kx_control(share_manager, sman, SHAREMAN_CTRL_KEY, key);
    return 0;
}

namespace {

/* The share updates that only the PC tool reads. */
bool pc_connected_manager()
{
    // The three parts are tested in this order because the flag can be read only once the segment
    // is known to exist.
    PcCommInfo *pc = pc_info();
    return pc != nullptr && pc->bConnected != 0 && sman != nullptr;
}

} // namespace

int update_turnsignal_share(int state)
{
    SM_TRACE(3, "%s\n", __func__);
    // With no PC connected the main segment keeps its earlier turn state, so it should not be read
    // as live then.
    if (!pc_connected_manager())
        return -1;
    kx_control(share_manager, sman, SHAREMAN_CTRL_TURN, state);
    return 0;
}

int update_brakesignal_share(int value)
{
    SM_TRACE(3, "%s\n", __func__);
    if (!pc_connected_manager())
        return -1;
    kx_control(share_manager, sman, SHAREMAN_CTRL_BRAKE, value);
    return 0;
}

int update_basevoltadc_share(int value)
{
    SM_TRACE(3, "%d \n", value);
    if (!pc_connected_manager())
        return -1;
    kx_control(share_manager, sman, SHAREMAN_CTRL_BASEVOLT, value);
    return 0;
}

int update_msetup_share(const MFT_SETUP *msetup)
{
    SM_TRACE(2, "%s\n", __func__);
    if (msetup == nullptr || sman == nullptr)
        return -1;
    kx_control(share_manager, sman, SHAREMAN_CTRL_MSETUP, msetup);
    return 0;
}

int update_usetup_share(const CFG_SETUP *usetup)
{
    SM_TRACE(2, "%s\n", __func__);
    if (usetup == nullptr || sman == nullptr)
        return -1;
    kx_control(share_manager, sman, SHAREMAN_CTRL_USETUP, usetup);
    return 0;
}

int update_roi_setup_share(const int32_t *roi)
{
    if (sman == nullptr) {
        SM_TRACE(1, "not ready (%d)\n", SHAREMAN_CTRL_ROI);
        return -1;
    }
    SM_TRACE(2, "(%d)\n", SHAREMAN_CTRL_ROI);
    // roi must point to six values. A null pointer is passed on, and the control operation ignores
    // it.
    kx_control(share_manager, sman, SHAREMAN_CTRL_ROI, roi);
    return 0;
}

int update_CameraLuminance_share(int luminance_class)
{
    SM_TRACE(3, "(%d)\n", luminance_class);
    if (sman == nullptr)
        return -1;
    kx_control(share_manager, sman, SHAREMAN_CTRL_LUMINANCE, luminance_class);
    return 0;
}

int get_camera_luminance_share(void)
{
    // The luminance code writes the same value to all image slots, so the first one stands for
    // them all. A missing segment also reads as 0.
    return g_pSharedMemory != nullptr
               ? static_cast<int>(g_pSharedMemory->main.ImgProc.Img[0].uLuminance)
               : 0;
}

int get_bUsbConnect(void)
{
    PcCommInfo *pc = pc_info();
    int connected = pc != nullptr && pc->bConnected == 1 ? 1 : 0;
    SM_TRACE(3, "(%d)\n", connected);
    return connected;
}

int update_dvr_status(int status)
{
    SM_TRACE(2, "(%d)\n", SHAREMAN_CTRL_DVR_STATUS);
    if (sman == nullptr)
        return -1;
    kx_control(share_manager, sman, SHAREMAN_CTRL_DVR_STATUS, status);
    return 0;
}

int get_dvr_status(void)
{
    // A missing segment gives -1, which keeps "not known" apart from a recorder that is not
    // started.
    return g_pSharedMemory != nullptr ? g_pSharedMemory->msg.bIsStartedDvr : -1;
}

int notify_adas_param_reload(int value)
{
    SM_TRACE(2, "(%d)\n", value);
    if (sman == nullptr)
        return -1;
    return kx_control(share_manager, sman, SHAREMAN_CTRL_PARAM_RELOAD);
}

int update_mcu_live_status(int value)
{
    SM_TRACE(3, "%s(%d)\n", __func__, value);
    // Written directly and without the mutex, as a single 16-bit store; higher bits are dropped,
    // so 65536 is stored as 0.
    if (g_pSharedMemory != nullptr)
        g_pSharedMemory->main.uUI_AliveCnt = static_cast<uint16_t>(value);
    return 0;
}

int SetShareMem_InstallMode(int on)
{
    // The flag is set before the mode functions run, so code they reach already reads the new
    // mode. They are called even when there is no segment to hold the flag.
    if (g_pSharedMemory != nullptr)
        g_pSharedMemory->msg.bInstallMode = static_cast<uint8_t>(on);
    if (on != 0)
        BBoxAppisEnterInstallMode();
    else
        BBoxAppisExitInstallMode();
    printf("\33[1;31m%s/%d Enable(%d)\n\33[0m", __func__, __LINE__, on);
    return 0;
}

int GetShareMem_InstallMode(void)
{
    // Without a segment the answer is 0, the same as when install mode is off.
    int mode = g_pSharedMemory != nullptr ? g_pSharedMemory->msg.bInstallMode : 0;
    printf("\33[1;31m%s/%d pMainInfo->bInstallMode (%d)\n\33[0m", __func__, __LINE__, mode);
    return mode;
}
