/*
 * pc_uts.cmd.cpp - the service port's commands.
 *
 * Callers: the service-port thread (uts_dispatch_command, one request at a
 * time); the system core registers the setup callbacks at start; the
 * driver-assistance result thread hands over its status word.
 *
 * DESIGN: a request is answered in its own buffer: the reply's payload is
 * written at offset 12 and uts_build_frame puts the frame around it. Replies
 * go to the hub while the last request came from it ("HU" sets bHub, "PC"
 * clears it), else to the PC tool.
 *
 * The protocol has no authentication and the tool must keep speaking it, so
 * what it may do is kept narrow instead: a user setup received is checked
 * field by field as a setup file is (out-of-range fields take their
 * defaults) before it is applied or saved; a read request only reads (it
 * never saves the setup files); a backup writes only records a request
 * filled in this run; commands this board does not carry out (format, erase,
 * a reboot nobody can do) answer a failure; a clock record of the wrong size
 * is refused; the calibration picture is taken only when its size fits the
 * picture area, and waited for at most 5 s.
 */
#include "pc_uts.h"

#include "ViduLog.h"
#include "commonipc.h"
#include "kx/setup_records.h"
#include "kx/shm_records.h"
#include "kx/sys_msg.h"
#include "micom.receiver.h"
#include "share.manager.h"
#include "system.msg.h"
#include "system.setup.h"
#include "ui.data.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <glib.h>
#include <glib/gprintf.h>
#include <unistd.h>

/* Posts a key to the event manager (the event manager's own function when
 * it is linked in). */
int EventPostKeypad(int key) __attribute__((weak));

// Carries out the service port's requests: uts_dispatch_command reads the header, notes whether
// the hub or the PC is talking, and runs one case per command. Setup commands work on the two
// global records here and reach storage only through callbacks, so those must be registered before
// the first request; an empty slot is skipped. Live values come from the shared memory and the PC
// info block, and both may be absent. Hub button and vibrator timing is kept in file-level
// variables between requests, so the functions that use them rely on requests coming one at a
// time.
MFT_SETUP pc_stMsetup;
// The user setup. The product and factory setups have no record each: both use pc_stMsetup.
CFG_SETUP pc_stUsetup;

namespace {

constexpr const char *kTag = "PC_UTS";
// The tags hold the first letter in the low byte, to match a little-endian read of the frame. "HU"
// is 0x48 and 0x55, which gives 0x5548.
constexpr uint16_t kTagBB = 'B' | ('B' << 8);
constexpr uint16_t kTagHU = 'H' | ('U' << 8);
constexpr uint16_t kTagPC = 'P' | ('C' << 8);
// Accepted as a sender for CMD_HUB_STATE only, and it leaves bHub as it was.
constexpr uint16_t kTagBF = 'B' | ('F' << 8);
constexpr int kPictureWaitMs = 5000; /* the pump answers within a frame or two */

// Holds whatever bytes the hub sent, so there may be no terminating zero; print it with a length.
uint8_t arbHubVersion[UTS_HUB_VERSION_SIZE];
uint8_t stRtc[UTS_RTC_SIZE];
uint8_t stAcc[6];
// The tail of the monitor record: 280 - 100 - 6 = 174 bytes. It is static so that fields a request
// does not refresh keep their last value.
uint8_t stEtc[UTS_MONITOR_SIZE - 106];
int jpegsize = 0;

/* Filled by a request of this run: only those are backed up. */
bool g_msetup_filled = false;
// Set by a load that returned 1 or by a setup received from the tool, and not cleared again.
bool g_usetup_filled = false;

// The function pointers are plain and stay null until set. Only adas_status is atomic, because
// another thread writes it while requests are served.
struct Callbacks {
    UtsSetupCallback product_save, product_load, product_default, product_backup;
    UtsSetupCallback factory_save, factory_load, factory_default, factory_backup;
    UtsSetupCallback setup_save, setup_load, setup_default, setup_backup;
    UtsRebootCallback reboot[3];
    void *spare;
    std::atomic<int32_t> adas_status{0};
};
Callbacks g_cb;

/* Hub buttons. */
uint16_t g_idle_seen = 1;
// g_idle_seen and g_install_held remember the previous button report, so that a button reported
// many times while held acts once.
uint16_t g_install_held = 0;
// 0 is normal use, where the buttons control the recorder. 1 to 4 are the steps reached through
// the 0x84 button, where the volume buttons do nothing.
uint16_t g_hub_mode = 0;
// When the buttons last went back to idle; the 10 s return to mode 0 is measured from here.
uint64_t uBtnDefaultTime = 0;
// When the current 0x84 hold began, or when it last switched the mode.
uint64_t uBtnInstallModeTime = 0;
uint64_t uVibratorDelayTime = 0;

// Without shared memory this is 0, so replies are addressed to the PC tool.
int bHub()
{
    return g_pSharedMemory != nullptr ? g_pSharedMemory->msg.bHub : 0;
}

void set_bHub(int v)
{
    if (g_pSharedMemory != nullptr)
        g_pSharedMemory->msg.bHub = static_cast<uint8_t>(v);
}

/* The local date and time as seven u16: year, month, day, 0, h, m, s. */
void put_local_time(uint8_t *p)
{
    // Fills 14 bytes at p. 9 March 2024, 14:05:07 becomes 2024, 3, 9, 0, 14, 5, 7; tm counts years
    // from 1900 and months from 0, hence the two additions.
    time_t t = time(nullptr);
    struct tm tm;
    localtime_r(&t, &tm);
    const unsigned words[7] = {static_cast<unsigned>(tm.tm_year + 1900),
                               static_cast<unsigned>(tm.tm_mon + 1),
                               static_cast<unsigned>(tm.tm_mday),
                               0,
                               static_cast<unsigned>(tm.tm_hour),
                               static_cast<unsigned>(tm.tm_min),
                               static_cast<unsigned>(tm.tm_sec)};
    for (int i = 0; i < 7; i++)
        kx_shm_put_le16(p + 2 * i, words[i]);
}

// Addresses the reply by the current bHub, so the sender must be noted before this is called.
int reply(uint8_t *frame, int value, int command, int length)
{
    return uts_build_frame(frame, value, command, length, bHub());
}

/* The 280-byte monitor record into payload. */
void fill_monitor(uint8_t *payload, bool refresh_temperature)
{
    // Builds the record from three blocks: 100 bytes of shared memory, 6 of acceleration at offset
    // 100 and 174 of other values at 106. The payload must have room for all 280 bytes, whatever
    // the length of the request was.
    PcCommInfo *pc = share_pc_info();
    if (g_pSharedMemory != nullptr)
        memcpy(payload, &g_pSharedMemory->main, 100);
    else
        memset(payload, 0, 100);
    // Without the PC info block, stAcc and these parts of stEtc go out with the values of an
    // earlier request, or zeros if there was none.
    if (pc != nullptr) {
        memcpy(stAcc + 0, pc->gsensorX, 2);
        memcpy(stAcc + 2, pc->gsensorY, 2);
        memcpy(stAcc + 4, pc->gsensorZ, 2);
        memcpy(stEtc + 0, pc->rmcRaw, PCINFO_RMC_RAW_SIZE);
        memcpy(stEtc + 128, pc->keyCount4000, 2);
        memcpy(stEtc + 130, pc->keyCount2000, 2);
        memcpy(stEtc + 132, pc->keyCount8000, 2);
        memcpy(stEtc + 134, pc->keyCount0001, 2);
        memcpy(stEtc + 138, pc->bplusAdc, 2);
    }
    kx_shm_put_le16(stEtc + 136, g_pSharedMemory != nullptr ? g_pSharedMemory->main.tInBrake : 0);
    // CMD_GET_MONITOR_KEEP passes false here and so repeats the temperatures of the last full
    // request.
    if (refresh_temperature) {
        kx_shm_put_le32(stEtc + 154, static_cast<uint32_t>(get_mcu_temperature_adc()));
        kx_shm_put_le32(stEtc + 158, static_cast<uint32_t>(get_mcu_temperature()));
    }
    put_local_time(stEtc + 140);
    // Clears the rest of the block: 162 + 12 = 174, the size of stEtc.
    memset(stEtc + 162, 0, 12);
    memcpy(payload + 100, stAcc, sizeof(stAcc));
    memcpy(payload + 106, stEtc, sizeof(stEtc));
}

/* Asks the frame pump for a 320x240 JPEG and sends it in one frame; false
 * when none came or it does not fit the picture area. */
bool send_calibration_picture(int command)
{
    PcCommInfo *pc = share_pc_info();
    if (pc == nullptr)
        return false;
    // Zero means that no picture is ready. It must be written before the wait, or the size left by
    // an earlier picture would end the loop at once.
    kx_shm_put_le32(pc->jpegSize, 0);
    int32_t size = 0;
    // Looks up to 501 times with a sleep of 10 ms after each miss. The service-port thread serves
    // no other request meanwhile.
    for (int waited = 0; waited <= kPictureWaitMs; waited += 10) {
        // Read as signed, so a size with the top bit set turns negative and is refused below.
        size = static_cast<int32_t>(kx_shm_get_le32(pc->jpegSize));
        if (size != 0)
            break;
        g_printf("[%s] [TVDVR] wait pc image (%d)\r\n", kTag, size);
        g_usleep(10 * 1000);
    }
    // A size of 0 here means the wait ran out. The upper bound keeps the copy inside the picture
    // area.
    if (size <= 0 || size > UTS_MAX_PICTURE) {
        g_printf("[%s] jpeg size = %d refused (%s)\r\n", kTag, size,
                 size == 0 ? "no picture" : "outside the picture area");
        return false;
    }
    // The picture gets a transmit buffer of its own instead of the request's frame, and it is
    // freed before returning.
    auto *buf = static_cast<uint8_t *>(calloc(1, UTS_MAX_TX_FRAME));
    if (buf == nullptr)
        return false;
    jpegsize = size;
    g_printf("[%s] jpeg size = %d\r\n", kTag, jpegsize);
    g_printf("[%s] jpeg data memcpy(+)\r\n", kTag);
    // The data goes in behind the space for the header, which uts_build_frame fills in afterwards.
    memcpy(buf + UTS_HEADER_SIZE, pc->picY, static_cast<size_t>(size));
    g_printf("[%s] jpeg data memcpy(-)\r\n", kTag);
    int n = uts_build_frame(buf, 0, command, size, bHub());
    int written = uts_port_write(buf, n);
    g_printf("[%s] iWriteSize = %d\r\n", kTag, written);
    free(buf);
    return true;
}

// Turns the hub's button reports into actions. A button acts only on the first report after idle,
// and each report updates the remembered state for the next one. The code is the first two payload
// bytes; a shorter payload changes nothing.
void hub_buttons(const uint8_t *payload, int length, bool act)
{
    uint64_t now = AdasGetmsTime();
    if (act && length >= 2) {
        uint16_t code = kx_shm_get_le16(payload);
        ShmMsgInfo *msg = g_pSharedMemory != nullptr ? &g_pSharedMemory->msg : nullptr;
        switch (code) {
        case 0x80:
            // Idle reports that follow another idle report only check the clock: more than 10 s
            // after the release, the mode drops back to 0.
            if (g_idle_seen != 0 && g_install_held != 1 && now - uBtnDefaultTime > 10000)
                g_hub_mode = 0;
            // The first idle report after a button restarts the 10 s, so each press keeps the
            // current mode alive.
            if (g_idle_seen == 0 || g_install_held == 1)
                uBtnDefaultTime = now;
            g_idle_seen = 1;
            g_install_held = 0;
            break;
        case 0x81:
            g_printf("[%s] STATE_REC_OFF\n", kTag);
            if (g_idle_seen == 1) {
                // In mode 0 the button asks for recording to stop. In the other modes it steps
                // through them instead: 1, 2, 3, 4 and back to 1.
                if (g_hub_mode == 0) {
                    if (msg != nullptr)
                        msg->bRecOff = 1;
                } else {
                    g_hub_mode = static_cast<uint16_t>(g_hub_mode == 4 ? 1 : g_hub_mode + 1);
                }
            }
            g_idle_seen = 0;
            g_install_held = 0;
            break;
        case 0x82:
        case 0x83: {
            bool up = code == 0x82;
            g_printf(up ? "[%s] STATE_VOL_UP\n" : "[%s] STATE_VOL_DOWN\n", kTag);
            // Outside mode 0 a volume press has no effect of its own, but it still counts as a
            // press for the idle timer.
            if (g_idle_seen == 1 && g_hub_mode == 0) {
                if (msg != nullptr)
                    (up ? msg->bVolUp : msg->bVolDown) = 1;
                int key = up ? 0x4000 : 0x2000;
                // A weak function that was not linked in has a null address; the key then travels
                // as a keypad message instead.
                if (EventPostKeypad != nullptr)
                    EventPostKeypad(key);
                else
                    SysMsgPost(MSG_TYPE_EVENT, MSG_EVENT_KEYPAD, key, 0);
            }
            g_idle_seen = 0;
            g_install_held = 0;
            break;
        }
        case 0x84:
            // Held for more than 3 s, the button switches between mode 0 and 1, and from 2, 3 or 4
            // it goes to 0. Restarting the time means that a button still held needs another 3 s
            // to switch again.
            if (g_install_held == 1 && now - uBtnInstallModeTime > 3000) {
                g_hub_mode = static_cast<uint16_t>(g_hub_mode == 0 ? 1 : 0);
                uBtnInstallModeTime = now;
            } else if (g_install_held == 0) {
                uBtnInstallModeTime = now;
            }
            g_install_held = 1;
            g_idle_seen = 0;
            break;
        // An unknown code counts as released, but does not restart the 10 s timer.
        default:
            g_idle_seen = 1;
            g_install_held = 0;
            break;
        }
    }
}

/* The hub state reply: the live screen's record with the forced bits. */
void fill_hub_state(uint8_t *out)
{
    uint64_t now = AdasGetmsTime();
    // Works on a copy, so the forced bits do not get into g_hub_info.
    memcpy(out, g_hub_info, HUB_INFO_SIZE);
    out[0] |= 0x01;
    out[14] |= 0x01;
    // Bit 0 of byte 11 is decided here alone: it is cleared first, whatever the live record says,
    // and set again only by the 200 ms rule below.
    out[11] &= static_cast<uint8_t>(~0x01);
    if ((out[1] & 0x0C) != 0 || (out[2] & 0x32) != 0 || (out[3] & 0x01) != 0 ||
        (out[6] & 0x02) != 0)
        uVibratorDelayTime = now;
    // Stretches a short signal so that a hub asking now and then still sees it. Last seen at 5000
    // ms, the bit stays set up to 5199 and is clear from 5200.
    if (now < uVibratorDelayTime + 200)
        out[11] |= 0x01;
    if (g_pSharedMemory != nullptr) {
        // 'V' sets bit 3 and 'A' sets bit 4; with another value both stay as the live record has
        // them.
        uint16_t valid = g_pSharedMemory->main.uVssValid;
        if (valid == 'V')
            out[0] |= 0x01 | 0x08;
        else if (valid == 'A')
            out[0] |= 0x01 | 0x10;
        if (g_pSharedMemory->main.tInBrake != 0)
            out[15] |= 0x01;
    }
}

/* mode 1 save, 0 load; then default and save again where registered. A
 * load only reads: it never writes the setup files back. */
int setup_ctrl(const char *name, int mode, void *record, UtsSetupCallback save,
               UtsSetupCallback load, UtsSetupCallback dflt, const char *fail_line, bool *filled)
{
    g_printf("[%s] %s\r\n", kTag, name);
    if (mode == 1) {
        g_printf("[%s] %s SETUP_SAVE(%d)\n", kTag, name, 0);
        if (save != nullptr)
            save(record);
    } else {
        g_printf("[%s] %s SETUP_LOAD(%d)\n", kTag, name, 0);
        // Only a load that returns 1 marks the record as filled. After any other result
        // uts_backup_setups still leaves the stored copy alone, unless an earlier request filled
        // the record.
        if (load != nullptr && load(record) == 1 && filled != nullptr)
            *filled = true;
        return 0;
    }
    g_printf(fail_line, kTag, 0);
    if (dflt != nullptr) {
        dflt(record);
        if (save != nullptr)
            save(record);
    }
    return 0;
}

} // namespace

/* ---- setups and callbacks ---------------------------------------------------------- */

int AdasBboxProductCtrl(int mode)
{
    // Shares the record and the filled flag with AdasBboxFactoryCtrl, so whichever loads last
    // decides what pc_stMsetup holds.
    return setup_ctrl("AdasBboxProductCtrl", mode, &pc_stMsetup, g_cb.product_save,
                      g_cb.product_load, g_cb.product_default,
                      "[%s] AdasBboxFactoryCtrl_bFail(%d)\n", &g_msetup_filled);
}

int AdasBboxSetupCtrl(int mode)
{
    return setup_ctrl("AdasBboxSetupCtrl", mode, &pc_stUsetup, g_cb.setup_save, g_cb.setup_load,
                      g_cb.setup_default, "[%s] AdasBboxSetupCtrl_bFail set default.(%d)\n",
                      &g_usetup_filled);
}

int AdasBboxFactoryCtrl(int mode)
{
    return setup_ctrl("AdasBboxFactoryCtrl", mode, &pc_stMsetup, g_cb.factory_save,
                      g_cb.factory_load, g_cb.factory_default,
                      "[%s] AdasBboxFactoryCtrl_bFail(%d)\n", &g_msetup_filled);
}

int uts_backup_setups(void)
{
    /* a record nobody filled this run would overwrite a stored setup */
    if (g_usetup_filled && g_cb.setup_backup != nullptr)
        g_cb.setup_backup(&pc_stUsetup);
    // One flag guards both backups, because the product and the factory callback are given the
    // same record.
    if (g_msetup_filled && g_cb.product_backup != nullptr)
        g_cb.product_backup(&pc_stMsetup);
    if (g_msetup_filled && g_cb.factory_backup != nullptr)
        g_cb.factory_backup(&pc_stMsetup);
    return 0;
}

// Calls the slots in order 0, 1, 2 and skips empty ones.
int uts_run_reboot_callbacks(void *arg)
{
    for (UtsRebootCallback cb : g_cb.reboot) {
        // Each callback gets the address of a fresh copy, so one that changes the pointer does not
        // affect the next.
        void *copy = arg;
        if (cb != nullptr)
            cb(&copy);
    }
    return 0;
}

// Takes the status from bytes 8 to 11 of the result, low byte first, so the result must be at
// least 12 bytes long. Bytes 01 02 00 00 give 0x0201, or 513. A null result keeps the old status.
void uts_set_adas_status(const void *result)
{
    if (result == nullptr)
        return;
    const auto *p = static_cast<const uint8_t *>(result) + 8;
    // Put together byte by byte, which needs no alignment. The top byte is widened to unsigned
    // first, so that the shift by 24 cannot overflow an int.
    g_cb.adas_status = static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) |
                                            (static_cast<uint32_t>(p[3]) << 24));
}

int uts_get_adas_status(void)
{
    return g_cb.adas_status.load();
}

const uint8_t *uts_hub_version(void)
{
    // Points at the live buffer: zeros until a hub has sent CMD_READY, and changed by the next
    // one.
    return arbHubVersion;
}

// Makes one setter per slot. Setting null empties the slot again, and the request code then skips
// it.
#define UTS_SETTER(fn, slot)                                                                       \
    int fn(UtsSetupCallback cb)                                                                    \
    {                                                                                              \
        g_cb.slot = cb;                                                                            \
        return 0;                                                                                  \
    }
UTS_SETTER(AdasBboxSetProductSaveCallback, product_save)
UTS_SETTER(AdasBboxSetProductLoadCallback, product_load)
UTS_SETTER(AdasBboxSetProductDefaultCallback, product_default)
UTS_SETTER(AdasBboxSetProductBackupCallback, product_backup)
UTS_SETTER(AdasBboxSetFactorySaveCallback, factory_save)
UTS_SETTER(AdasBboxSetFactoryLoadCallback, factory_load)
UTS_SETTER(AdasBboxSetFactoryDefaultCallback, factory_default)
UTS_SETTER(AdasBboxSetFactoryBackupCallback, factory_backup)
UTS_SETTER(AdasBboxSetSetupSaveCallback, setup_save)
UTS_SETTER(AdasBboxSetSetupLoadCallback, setup_load)
UTS_SETTER(AdasBboxSetSetupDefaultCallback, setup_default)
UTS_SETTER(AdasBboxSetSetupBackupCallback, setup_backup)
#undef UTS_SETTER

int AdasBboxSetRebootCallback(int which, UtsRebootCallback cb)
{
    // There are three slots, 0 to 2; another index is refused with -1 and changes nothing.
    if (which < 0 || which > 2)
        return -1;
    g_cb.reboot[which] = cb;
    return 0;
}

int AdasBboxSetSparePointer(void *p)
{
    g_cb.spare = p;
    return 0;
}

/* ---- dispatch -------------------------------------------------------------------------- */

int uts_dispatch_command(uint8_t *frame, int *reply_length)
{
    *reply_length = 0;
    // The header fields are copied out first, because the reply is built over the same bytes.
    const uint16_t dst = kx_shm_get_le16(frame + 2);
    const uint16_t src = kx_shm_get_le16(frame + 4);
    // The whole word, top bit included, goes back in the reply, while the switch uses the low 15
    // bits. A request 0x8005 is handled as command 5 and answered as 0x8005.
    const int command_word = kx_shm_get_le16(frame + 6);
    const int command = command_word & 0x7FFF;
    const int value = kx_shm_get_le16(frame + 8);
    const int length = kx_shm_get_le16(frame + 10);
    uint8_t *payload = frame + UTS_HEADER_SIZE;

    // Ignoring bit 0x0400 lets two addresses through: 0x4242, which is "BB", and 0x4642, which is
    // "BF". This test comes before the sender is noted, so a frame for someone else does not
    // change where replies go.
    if ((dst & ~0x0400u) != kTagBB) {
        *reply_length = reply(frame, UTS_RESULT_NOT_FOR_US, command_word, 0);
        return UTS_RESULT_NOT_FOR_US;
    }
    // Any other sender leaves the flag alone, and its reply goes to whichever of the two spoke
    // last.
    if (src == kTagHU)
        set_bHub(1);
    else if (src == kTagPC)
        set_bHub(0);

    switch (command) {
    case CMD_READY:
        g_printf("[%s] CMD_READY\r\n", kTag);
        if (src == kTagHU) {
            // Cut to the size of the buffer, as the hub chooses the length.
            size_t n = static_cast<size_t>(length < UTS_HUB_VERSION_SIZE ? length : UTS_HUB_VERSION_SIZE);
            memcpy(arbHubVersion, payload, n);
            g_printf("[%s] HUB version %.*s\n", kTag, UTS_HUB_VERSION_SIZE,
                     reinterpret_cast<const char *>(arbHubVersion));
        }
        *reply_length = reply(frame, 0, command_word, 0);
        return 0;

    case CMD_GET_MANUFACTURER_CONFIG:
        g_printf("[%s] CMD_GET_MANUFACTURER_CONFIG\r\n", kTag);
        AdasBboxProductCtrl(0);
        // The version comes from the running MCU and replaces the one in the stored setup.
        pc_stMsetup.usMcuVersion = static_cast<uint16_t>(get_mcu_fw_version());
        memcpy(payload, &pc_stMsetup, sizeof(pc_stMsetup));
        *reply_length = reply(frame, 0, command_word, sizeof(pc_stMsetup));
        return 0;

    case CMD_SET_MANUFACTURER_CONFIG:
        g_printf("[%s] CMD_SET_MANUFACTURER_CONFIG\r\n", kTag);
        // Must match exactly: the copy below takes sizeof(MFT_SETUP) bytes whatever the request's
        // length.
        if (length != static_cast<int>(sizeof(MFT_SETUP))) {
            g_printf("[%s] MFT_SETUP size not compatible", kTag);
            *reply_length = reply(frame, UTS_RESULT_WRONG_SIZE, command_word, 0);
            return UTS_RESULT_WRONG_SIZE;
        }
        g_printf("[%s] [prev] camX = %d, camY = %d\r\n", kTag, pc_stMsetup.uCameraX,
                 pc_stMsetup.uCameraY);
        memcpy(&pc_stMsetup, payload, sizeof(pc_stMsetup));
        // Needed before uts_backup_setups, since saving does not set the flag and the backups
        // would be skipped.
        g_msetup_filled = true;
        pc_stMsetup.usMcuVersion = static_cast<uint16_t>(get_mcu_fw_version());
        g_printf("[%s] MCU Version = %d\r\n", kTag, pc_stMsetup.usMcuVersion);
        g_printf("[%s] [cur] camX = %d, camY = %d\r\n", kTag, pc_stMsetup.uCameraX,
                 pc_stMsetup.uCameraY);
        g_printf("[%s] accBaseX = %d, accBaseY = %d, accBaseZ = %d", kTag, pc_stMsetup.uAccBaseX,
                 pc_stMsetup.uAccBaseY, pc_stMsetup.uAccBaseZ);
        AdasBboxProductCtrl(1);
        uts_backup_setups();
        sync();
        *reply_length = reply(frame, 0, command_word, 0);
        return 0;

    case CMD_GET_USER_CONFIG:
        g_printf("[%s] CMD_GET_USER_CONFIG\r\n", kTag);
        AdasBboxSetupCtrl(0);
        memcpy(payload, &pc_stUsetup, sizeof(pc_stUsetup));
        *reply_length = reply(frame, 0, command_word, sizeof(pc_stUsetup));
        return 0;

    case CMD_SET_USER_CONFIG:
        g_printf("[%s] CMD_SET_USER_CONFIG\r\n", kTag);
        g_printf("[%s] CMD_SET_USER_CONFIG_1 %d, %d\r\n", kTag, length,
                 static_cast<int>(sizeof(CFG_SETUP)));
        if (length != static_cast<int>(sizeof(CFG_SETUP))) {
            g_printf("[%s] CMD_SET_USER_CONFIG_1 %d, %d\r\n", kTag, length,
                     static_cast<int>(sizeof(CFG_SETUP)));
            *reply_length = reply(frame, UTS_RESULT_WRONG_SIZE, command_word, 0);
            return UTS_RESULT_WRONG_SIZE;
        }
        {
            // Checked in a local copy, so pc_stUsetup does not hold the received values until
            // out-of-range fields have been replaced.
            CFG_SETUP received;
            memcpy(&received, payload, sizeof(received));
            /* checked as a setup file is, before it is applied or saved */
            if (CheckSetupRecord(&received) != 0)
                dbgMsg(2, "[%s:%d(%s):: Warning! the service tool's setup had fields out of "
                          "range: defaults taken]\n",
                       __FILE__, __LINE__, __func__);
            pc_stUsetup = received;
        }
        // As for the manufacturer setup, the flag must be set before the backup below.
        g_usetup_filled = true;
        AdasBboxSetupCtrl(1);
        uts_backup_setups();
        sync();
        *reply_length = reply(frame, 0, command_word, 0);
        return 0;

    case CMD_REBOOT:
        g_printf("[%s] CMD_REBOOT\r\n", kTag);
        // One registered callback in any slot is enough to accept the command.
        if (g_cb.reboot[0] == nullptr && g_cb.reboot[1] == nullptr && g_cb.reboot[2] == nullptr) {
            /* nothing here can reboot the board: say so */
            *reply_length = reply(frame, UTS_RESULT_FAIL, command_word, 0);
            return UTS_RESULT_FAIL;
        }
        *reply_length = reply(frame, 0, command_word, 0);
        if (g_pSharedMemory != nullptr)
            g_pSharedMemory->main.uPower = 2;
        g_usleep(1000 * 1000);
        // These two lines only print; the work is left to the callbacks.
        g_printf("[%s] %s\n", kTag, "_adas_power_wd_init");
        g_printf("[%s] %s(%d): (%d)\n", kTag, "_adas_power_wd_ctrl", 567, 0);
        uts_run_reboot_callbacks(nullptr);
        return 0;

    case CMD_ENABLE_BLACKBOX:
        g_printf("[%s] CMD_ENABLE_BLACKBOX\r\n", kTag);
        *reply_length = reply(frame, 0, command_word, 0);
        return 0;

    case CMD_GET_RTC:
        g_printf("[%s] CMD_GET_RTC\r\n", kTag);
        put_local_time(stRtc);
        memcpy(payload, stRtc, sizeof(stRtc));
        *reply_length = reply(frame, 0, command_word, sizeof(stRtc));
        return 0;

    case CMD_SET_RTC:
        g_printf("[%s] CMD_SET_RTC\r\n", kTag);
        if (length != UTS_RTC_SIZE) {
            *reply_length = reply(frame, UTS_RESULT_WRONG_SIZE, command_word, 0);
            return UTS_RESULT_WRONG_SIZE;
        }
        if (PcCommInfo *pc = share_pc_info(); pc != nullptr) {
            // The clock is not set here: the time is left in the PC info block with a request
            // flag. The flag is written last, or its reader could pick up the previous time.
            memcpy(pc->rtcTime, payload, UTS_RTC_SIZE);
            kx_shm_put_le16(pc->rtcRequest, 1);
        }
        *reply_length = reply(frame, 0, command_word, 0);
        return 0;

    case CMD_GET_VIDEO_MONITOR:
        g_printf("[%s] CMD_GET_VIDEO_MONITOR\r\n", kTag);
        // The reply length is still 0 from the top of the function, so this command and the next
        // two get no answer.
        return 0;
    case CMD_GET_DATA_MONITOR:
        g_printf("[%s] CMD_GET_DATA_MONITOR\r\n", kTag);
        return 0;
    case CMD_GET_GPS_INFO:
        g_printf("[%s] CMD_GET_GPS_INFO\r\n", kTag);
        return 0;

    case CMD_GET_MONITOR:
    case CMD_GET_MONITOR_KEEP:
        // Answered by the sender's tag, with the hub flag fixed at 0. The hub is told that the
        // command is unknown, and any other sender gets no reply.
        if (src == kTagPC) {
            fill_monitor(payload, command == CMD_GET_MONITOR);
            *reply_length = uts_build_frame(frame, 0, command_word, UTS_MONITOR_SIZE, 0);
            return 0;
        }
        if (src == kTagHU) {
            *reply_length = reply(frame, UTS_RESULT_UNKNOWN, command_word, 0);
            return UTS_RESULT_UNKNOWN;
        }
        return 0;

    case CMD_ERASE_DATA:
    case CMD_FORMAT:
        /* the card is erased and formatted on the recorder itself, not from
         * the service port: answered as a command it does not carry out */
        g_printf(command == CMD_FORMAT ? "[%s] CMD_FORMAT\r\n" : "[%s] CMD_ERASE_DATA\r\n", kTag);
        g_printf("[%s] not carried out by this recorder\n", kTag);
        *reply_length = reply(frame, UTS_RESULT_UNKNOWN, command_word, 0);
        return UTS_RESULT_UNKNOWN;

    case CMD_SEND_VIRTUAL_SPEED:
        g_printf("[%s] CMD_SEND_VIRTUAL_SPEED\r\n", kTag);
        // The speed travels in the header's value field, not in the payload.
        if (PcCommInfo *pc = share_pc_info(); pc != nullptr)
            kx_shm_put_le16(pc->pcSpeed, static_cast<uint16_t>(value));
        *reply_length = reply(frame, 0, command_word, 0);
        return 0;

    case CMD_SET_CAMERA_CALIVRATION:
        g_printf("[%s] CMD_SET_CAMERA_CALIVRATION\r\n", kTag);
        if (!send_calibration_picture(command_word)) {
            *reply_length = reply(frame, UTS_RESULT_FAIL, command_word, 0);
            return UTS_RESULT_FAIL;
        }
        // The picture has already gone out through uts_port_write in its own frame, so the reply
        // length stays 0.
        return 0;

    case CMD_DIT_INFO:
        g_printf("[%s] CMD_DIT_INFO(para : %x)\n", kTag, value);
        // The low 15 bits of the value choose the sub-command, and uts_dit_command sets the reply
        // length itself.
        return uts_dit_command(frame, value & 0x7FFF, reply_length);

    case CMD_HUB_STATE:
        // A "BF" sender is answered only while bHub is 1, that is, after a "HU" request with no
        // "PC" request since. Otherwise nothing is sent.
        if ((src == kTagHU || src == kTagBF) && bHub() == 1) {
            // The buttons must be read first: fill_hub_state writes its record over the same
            // payload.
            hub_buttons(payload, length, true);
            fill_hub_state(payload);
            *reply_length = reply(frame, 0, command_word, HUB_INFO_SIZE);
        }
        return 0;

    default:
        *reply_length = reply(frame, UTS_RESULT_UNKNOWN, command_word, 0);
        return UTS_RESULT_UNKNOWN;
    }
}
