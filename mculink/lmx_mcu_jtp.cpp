/*
 * lmx_mcu_jtp.cpp - the link protocol with the microcontroller.
 *
 * Callers: the start-up (mcu_comm_start); the status thread, the command
 * poll and the manual console through the getters and the power command.
 * Threads owned: the link thread (every 50 ms: one command poll, one
 * protocol step), which ends after a power command that powers the board
 * down and then starts the power-down sequence.
 *
 * DESIGN: only the link thread runs the protocol; the receiver, the ring
 * and the timers are its own. The words other threads read (link state,
 * power command, the deciphered reply words) are atomics; a status record
 * may still mix the values of two replies, which the receiver of the FIFO
 * accepts. Timers use the monotonic clock, so stepping the wall clock
 * (GPS, RTC) never bends the link's rhythm.
 *
 * A frame is judged before it is trusted: a header whose length does not
 * fit the frame buffer is dropped before any data is copied, and a frame
 * that fails the validity check only has its status echoed to the
 * microcontroller: its data is not stored, it moves neither the link state
 * nor the request command, and its turn-signal values reset nothing. The
 * next request carries its status whichever request it is: with the reply
 * unused the link times out, and the error request that follows says why
 * (0xFFFD for a checksum...) in place of the bare time-out status.
 */
#include "lmx_mcu_jtp.h"

#include "ViduLog.h"
#include "commonipc.h"
#include "jtp_cipher.h"
#include "kx/le_bytes.h"
#include "lmx_mcu_main.h"
#include "lmx_mcu_msg.h"
#include "lmx_mcu_power.h"
#include "lmx_mcu_uts.h"
#include "mcu_settings.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

using kx::get_le16;
using kx::put_le16;

namespace {

constexpr uint64_t kRequestPeriodMs = 200;
constexpr uint64_t kErrorPeriodMs = 1000;
constexpr uint64_t kReadyAfterErrorMs = 9000;
constexpr useconds_t kLoopSleepUs = 50 * 1000;
constexpr uint16_t kTurnResetLimit = 1000;
constexpr int kResetCountdownS = 4;

/* ---- shared with the status thread and the console ---- */
std::atomic<uint8_t> g_McuCommState{MCU_COMM_NONE};
std::atomic<uint16_t> uMcuPowerCommand{POWER_STATE_ON};
std::atomic<bool> g_mcu_loop{true};
/* Deciphered reply words. READY: random, count, -, version. SEND_STATE:
 * random, count, B+, ignition, temperature, left, right, brake, pulses. */
std::array<std::atomic<uint16_t>, JTP_READY_REPLY_LEN / 2> g_ready_reply;
std::array<std::atomic<uint16_t>, JTP_STATE_REPLY_LEN / 2> g_state_reply;

/* ---- the link thread's own ---- */
enum class RxState { Hunt, SecondHead, Header, Body };

struct JtpRx {
    RxState state = RxState::Hunt;
    std::array<uint8_t, JTP_FRAME_MAX> frame{};
    size_t held = 0;
    size_t need = 0;
    std::array<std::array<uint8_t, JTP_FRAME_MAX>, JTP_RING_SLOTS> ring{};
    int wr = 0;
    int rd = 0;
};

JtpRx g_rx;
uint8_t arbRoundKey[JTP_ROUND_KEY_SIZE];
uint16_t g_request_cmd = CMD_READY;
uint16_t g_rx_status = JTP_OK; /* of the last frame read since the last request */
std::atomic<uint16_t> uLmxCommCount{0};
std::atomic<uint16_t> g_expected_count{0};
uint32_t uMcuCommErrCnt = 0;
bool g_tx_started = false;
uint64_t g_last_tx_ms = 0;
bool g_err_started = false;
uint64_t g_err_start_ms = 0;
/* The power command of the last SEND_STATE request built (it is sent at
 * once): an ending command ends the link only once it went out. */
uint16_t g_power_in_request = POWER_STATE_ON;
pthread_t g_comm_thread;

void print_invalid(const char *what)
{
    printf("--------------------// JTP %s //--------------------\n", what);
}

uint16_t setup_word(const void *segment, size_t off)
{
    if (segment == nullptr)
        return 0;
    return get_le16(std::span(static_cast<const uint8_t *>(segment), off + 2), off);
}

bool reply_readable()
{
    uint8_t s = g_McuCommState.load();
    return s == MCU_COMM_LINKED || s == MCU_COMM_WAIT;
}

/* Fills the payload of a request; its length. */
uint16_t Jtp_SetTxData(uint16_t command, std::span<uint8_t> data)
{
    uint16_t len = 0;
    uint16_t count = uLmxCommCount.load();
    if (command == CMD_READY) {
        if (g_pSharedMemCfgSetupInfo == nullptr)
            return 0;
        uint16_t version = setup_word(g_pSharedMemMftSetupInfo, MFT_OFF_MCU_VERSION);
        uint16_t wake = setup_word(g_pSharedMemCfgSetupInfo, CFG_OFF_WAKEUP_TEMPERATURE);
        uint16_t fire = setup_word(g_pSharedMemCfgSetupInfo, CFG_OFF_WATCHDOG_FIRE_TIME);
        uint16_t bplus = setup_word(g_pSharedMemCfgSetupInfo, CFG_OFF_BPLUS_THRESHOLD_VOLT);
        put_le16(data, 0, count); /* random */
        put_le16(data, 2, count);
        put_le16(data, 4, version);
        put_le16(data, 6, wake);
        put_le16(data, 8, fire);
        put_le16(data, 10, bplus);
        printf("[LMX => MCU] LMX Version : %d Wakeup Temp : %d Watchdog Fire Time : %d B+ "
               "Threshold Volt : %d Random : %d Count : %d\r\n",
               version, wake, fire, bplus, count, count);
        len = JTP_READY_REQ_LEN;
    } else if (command == CMD_SEND_STATE) {
        put_le16(data, 0, count);
        put_le16(data, 2, count);
        put_le16(data, 4, 0);
        g_power_in_request = uMcuPowerCommand.load();
        put_le16(data, 6, g_power_in_request);
        len = JTP_STATE_REQ_LEN;
    } else {
        return 0; /* a frame without data */
    }
    g_expected_count.store(count);
    uLmxCommCount.store(static_cast<uint16_t>(count + 1));
    JTP_Encrypt(arbRoundKey, data.data(), JTP_BLOCK_SIZE);
    return len;
}

void send_request(uint16_t command, uint16_t status, std::span<const uint8_t> payload)
{
    std::array<uint8_t, JTP_FRAME_MAX> frame{};
    int n = Jtp_MakeTransferData(frame, JTP_ID_MCU, JTP_ID_LMX, command, status,
                                 static_cast<uint16_t>(payload.size()), payload.data());
    if (n > 0)
        lmx_mcu_uts_send_data(frame.data(), static_cast<size_t>(n));
}

void hw_reset_mcu(uint16_t left, uint16_t right)
{
    dbgMsg(4, "[%s:%d(%s):: Invalid! adc value, L:%u R:%u, MCU HW Reset]\n", __FILE__, __LINE__,
           __func__, left, right);
    mcu_hw_reset_pin(1);
    /* 4 .. 0, one second apart: the pin is held for five seconds, each
     * second ending at its own deadline on the monotonic clock, so the
     * prints and a busy machine never stretch the hold */
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (int s = kResetCountdownS; s >= 0; s--) {
        printf("MCU HW Reset Countdown[%d]s\n", s);
        fflush(stdout);
        struct timespec deadline = start;
        deadline.tv_sec += kResetCountdownS - s + 1;
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        }
    }
    mcu_hw_reset_pin(0);
}

bool count_matches(uint16_t count)
{
    if (count == g_expected_count.load()) {
        g_McuCommState.store(MCU_COMM_LINKED);
        uMcuCommErrCnt = 0;
        return true;
    }
    g_McuCommState.store(MCU_COMM_INVALID);
    uMcuCommErrCnt++;
    return false;
}

} // namespace

/* ---- frames ------------------------------------------------------------------- */

uint16_t Jtp_GetDataLen(std::span<const uint8_t> f)
{
    return get_le16(f, 10);
}

uint16_t Jtp_GetCommand(std::span<const uint8_t> f)
{
    return get_le16(f, 6);
}

uint16_t Jtp_GetTgtId(std::span<const uint8_t> f)
{
    return get_le16(f, 2);
}

uint16_t Jtp_GetSrcId(std::span<const uint8_t> f)
{
    return get_le16(f, 4);
}

uint16_t Jtp_GetChksum(std::span<const uint8_t> f)
{
    size_t words = (Jtp_GetDataLen(f) + JTP_HEADER_SIZE) / 2;
    uint16_t x = 0;
    for (size_t i = 0; i < words; i++)
        x ^= get_le16(f, 2 * i);
    return static_cast<uint16_t>(x ^ 0xFFFF);
}

int Jtp_MakeTransferData(std::span<uint8_t> frame, uint16_t target, uint16_t source,
                         uint16_t command, uint16_t status, uint16_t n, const uint8_t *data)
{
    if (n + JTP_OVERHEAD > frame.size())
        return -1;
    put_le16(frame, 0, JTP_HEAD);
    put_le16(frame, 2, target);
    put_le16(frame, 4, source);
    put_le16(frame, 6, command);
    put_le16(frame, 8, status);
    put_le16(frame, 10, n);
    if (n > 0)
        memcpy(frame.data() + JTP_HEADER_SIZE, data, n);
    put_le16(frame, JTP_HEADER_SIZE + n, Jtp_GetChksum(frame));
    put_le16(frame, JTP_HEADER_SIZE + n + 2, JTP_FOOT);
    return n + static_cast<int>(JTP_OVERHEAD);
}

uint16_t Jtp_ValidCheck(std::span<const uint8_t> f)
{
    if (get_le16(f, 0) != JTP_HEAD) {
        print_invalid("HEAD VALUE is invalid");
        return JTP_ERR_HEAD_ID;
    }
    uint16_t n = Jtp_GetDataLen(f);
    if (n >= JTP_DATA_LIMIT || n + JTP_OVERHEAD > f.size()) {
        print_invalid("DATA LENGTH is too big");
        return JTP_ERR_LENGTH;
    }
    if (get_le16(f, JTP_HEADER_SIZE + n + 2) != JTP_FOOT) {
        print_invalid("FOOT VALUE is invalid");
        return JTP_ERR_FOOT;
    }
    if (get_le16(f, JTP_HEADER_SIZE + n) != Jtp_GetChksum(f)) {
        print_invalid("CHECK SUM is invalid");
        return JTP_ERR_CHECKSUM;
    }
    uint16_t cmd = Jtp_GetCommand(f);
    if (cmd != CMD_READY && cmd != CMD_SEND_STATE) {
        print_invalid("COMMAND is invalid");
        return JTP_ERR_COMMAND;
    }
    if (Jtp_GetTgtId(f) != JTP_ID_LMX) {
        print_invalid("TARGET ID is invalid");
        return JTP_ERR_HEAD_ID;
    }
    if (Jtp_GetSrcId(f) != JTP_ID_MCU) {
        print_invalid("SOURCE ID is invalid");
        return JTP_ERR_HEAD_ID;
    }
    return JTP_OK;
}

/* ---- receiving ----------------------------------------------------------------- */

void Jtp_RxByte(uint8_t b)
{
    JtpRx &rx = g_rx;
    switch (rx.state) {
    case RxState::Hunt:
        if (b == 0xF0)
            rx.state = RxState::SecondHead;
        break;
    case RxState::SecondHead:
        if (b == 0xAA) {
            rx.frame.fill(0);
            put_le16(rx.frame, 0, JTP_HEAD);
            rx.held = 2;
            rx.state = RxState::Header;
        } else {
            rx.state = RxState::Hunt; /* a second F0 is consumed here too */
        }
        break;
    case RxState::Header:
        rx.frame[rx.held++] = b;
        if (rx.held == JTP_HEADER_SIZE) {
            rx.need = Jtp_GetDataLen(rx.frame) + JTP_OVERHEAD;
            if (rx.need > JTP_FRAME_MAX) {
                /* the length must fit the buffer before a byte of data is taken */
                print_invalid("DATA LENGTH is too big");
                g_rx_status = JTP_ERR_LENGTH;
                rx.state = RxState::Hunt;
            } else {
                rx.state = RxState::Body;
            }
        }
        break;
    case RxState::Body:
        rx.frame[rx.held++] = b;
        if (rx.held == rx.need) {
            if (rx.wr >= JTP_RING_SLOTS)
                rx.wr = 0;
            rx.ring[static_cast<size_t>(rx.wr)] = rx.frame;
            rx.wr++;
            rx.state = RxState::Hunt;
        }
        break;
    }
}

int Jtp_RxPending()
{
    int rd = g_rx.rd >= JTP_RING_SLOTS ? 0 : g_rx.rd;
    int wr = g_rx.wr;
    if (g_rx.rd == g_rx.wr)
        return 0;
    return wr > rd ? wr - rd : wr + JTP_RING_SLOTS - rd;
}

bool Jtp_RxTake(std::array<uint8_t, JTP_FRAME_MAX> &frame)
{
    if (g_rx.rd == g_rx.wr)
        return false;
    if (g_rx.rd >= JTP_RING_SLOTS)
        g_rx.rd = 0;
    frame = g_rx.ring[static_cast<size_t>(g_rx.rd)];
    g_rx.rd++;
    return true;
}

void Jtp_RxRun()
{
    for (bool first = true;; first = false) {
        int n = lmx_mcu_uts_get_length();
        if (n <= 0) {
            if (first && g_rx.state != RxState::Hunt)
                g_rx.state = RxState::Hunt; /* drop a frame that stopped mid-way */
            return;
        }
        const uint8_t *in = lmx_mcu_uts_input();
        for (int i = 0; i < n; i++)
            Jtp_RxByte(in[i]);
    }
}

void Jtp_SaveRxData(const uint8_t *data, uint16_t len, uint16_t command)
{
    std::array<uint8_t, JTP_STATE_REPLY_LEN> buf{};
    memcpy(buf.data(), data, std::min<size_t>(len, buf.size()));
    JTP_Decrypt(arbRoundKey, buf.data(), JTP_BLOCK_SIZE);

    if (command == CMD_READY) {
        for (size_t i = 0; i < g_ready_reply.size(); i++)
            g_ready_reply[i].store(get_le16(buf, 2 * i));
        uint16_t count = g_ready_reply[1].load();
        if (!count_matches(count)) {
            set_micom_errortype(MCU_COMM_INVALID);
            dbgMsg(2,
                   "[%s:%d(%s):: MCU Comm Invalid! CMD_READY, uMcuCommErrCnt:%u uMcuCount:%u "
                   "uLmxCommCount:%u]\n",
                   __FILE__, __LINE__, __func__, uMcuCommErrCnt, g_state_reply[1].load(),
                   uLmxCommCount.load());
        }
        return;
    }
    if (command != CMD_SEND_STATE)
        return;

    for (size_t i = 0; i < g_state_reply.size(); i++)
        g_state_reply[i].store(get_le16(buf, 2 * i));
    uint16_t count = g_state_reply[1].load();
    if (!count_matches(count)) {
        dbgMsg(2,
               "[%s:%d(%s):: MCU Comm Invalid! CMD_SEND_STATE, uMcuCommErrCnt:%u uMcuCount:%u "
               "uLmxCommCount:%u]\n",
               __FILE__, __LINE__, __func__, uMcuCommErrCnt, count, uLmxCommCount.load());
        dbgMsg(2,
               "[%s:%d(%s):: Err! MCU => LMX, B+:%d IG:%d Temp:%d Turn=%d:%d Brake:%d Speed "
               "Pulse:%d]\n",
               __FILE__, __LINE__, __func__, g_state_reply[2].load(), g_state_reply[3].load(),
               g_state_reply[4].load(), g_state_reply[5].load(), g_state_reply[6].load(),
               g_state_reply[7].load(), g_state_reply[8].load());
        dbgMsg(2, "[%s:%d(%s):: Err! Random:%d Count:%d]\n", __FILE__, __LINE__, __func__,
               g_state_reply[0].load(), count);
    }
    uint16_t left = g_state_reply[5].load();
    uint16_t right = g_state_reply[6].load();
    if (left > kTurnResetLimit || right > kTurnResetLimit)
        hw_reset_mcu(left, right);
}

/* ---- one protocol step ------------------------------------------------------------- */

void Jtp_Protocol()
{
    uint64_t now = DVRGetmsTime();
    if (!g_tx_started) {
        g_tx_started = true;
        g_last_tx_ms = now;
        return;
    }
    uint64_t elapsed = now - g_last_tx_ms;

    Jtp_RxRun();
    std::array<uint8_t, JTP_FRAME_MAX> frame;
    if (Jtp_RxTake(frame)) {
        std::span<const uint8_t> f = frame;
        uint16_t command = Jtp_GetCommand(f);
        uint16_t status = Jtp_ValidCheck(f);
        g_rx_status = status;
        if (status == JTP_OK) {
            uint16_t len = Jtp_GetDataLen(f);
            if (len != 0)
                Jtp_SaveRxData(f.data() + JTP_HEADER_SIZE, len, command);
            g_request_cmd = command == CMD_READY ? CMD_SEND_STATE : command;
        } else {
            dbgMsg(4, "[%s:%d(%s):: Invalid! frame not used, status:0x%04X]\n", __FILE__,
                   __LINE__, __func__, status);
        }
    }

    uint8_t state = g_McuCommState.load();
    if (state <= MCU_COMM_WAIT) {
        if (elapsed > kErrorPeriodMs) {
            state = MCU_COMM_TIMEOUT;
            g_McuCommState.store(state);
        } else {
            g_err_started = false;
            if (elapsed < kRequestPeriodMs)
                return;
        }
    }

    std::array<uint8_t, JTP_READY_REQ_LEN> payload{};
    if (state == MCU_COMM_INVALID || state == MCU_COMM_TIMEOUT) {
        if (!g_err_started) {
            g_err_started = true;
            g_err_start_ms = now;
        }
        if (elapsed < kErrorPeriodMs)
            return;
        uint64_t err_delay = now - g_err_start_ms;
        uint16_t command = err_delay >= kReadyAfterErrorMs ? CMD_READY : CMD_SEND_STATE;
        /* A frame that failed its check drove nothing, so the link is in
         * error when the next request goes: that request still carries
         * the frame's status, as every request after a frame does. */
        uint16_t status = state == MCU_COMM_TIMEOUT ? JTP_ERR_TIMEOUT : JTP_ERR_HEAD_ID;
        if (g_rx_status != JTP_OK)
            status = g_rx_status;
        uint16_t len = Jtp_SetTxData(CMD_READY, payload);
        send_request(command, status, std::span<const uint8_t>(payload.data(), len));
        g_last_tx_ms = now;
        g_rx_status = JTP_OK;
        dbgMsg(2,
               "[%s:%d(%s):: MCU Comm TX! Error, err:%15s(0x%04X) errDelay:%llu uCommand:0x%04X "
               "Tx_delay:%llu g_McuCommState:%u uLmxCommCount:%u]\n",
               __FILE__, __LINE__, __func__,
               state == MCU_COMM_TIMEOUT ? "Time Out" : "Invalid Count", status,
               static_cast<unsigned long long>(err_delay), command,
               static_cast<unsigned long long>(elapsed), state, uLmxCommCount.load());
    } else if (state == MCU_COMM_NONE || state == MCU_COMM_LINKED) {
        uint16_t len = Jtp_SetTxData(g_request_cmd, payload);
        send_request(g_request_cmd, g_rx_status, std::span<const uint8_t>(payload.data(), len));
        g_last_tx_ms = now;
        g_rx_status = JTP_OK;
        state = MCU_COMM_WAIT;
        g_McuCommState.store(state);
    }

    uint16_t power = uMcuPowerCommand.load();
    if (power == POWER_STATE_OFF || power == POWER_STATE_REBOOT || power == POWER_STATE_SUSPEND ||
        power == POWER_STATE_MCU_RESET) {
        /* A command that came while a reply is awaited has not gone out:
         * the link goes on until the reply (the next request carries it)
         * or the time-out (the microcontroller does not answer: the board
         * powers down without it), at most the 1000 ms error period. */
        if (state == MCU_COMM_WAIT && g_power_in_request != power)
            return;
        dbgMsg(5, "[%s:%d(%s):: Set Mcu_loop out, uMcuPowerCommand:%d,  g_McuCommState:%d]\n",
               __FILE__, __LINE__, __func__, power, state);
        if (state == MCU_COMM_WAIT) {
            dbgMsg(4, "[%s:%d(%s):: MCU Comm TX Time, uMcuPowerCommand:%d g_McuCommState:%d]\n",
                   __FILE__, __LINE__, __func__, power, state);
            usleep(500 * 1000);
        }
        g_mcu_loop.store(false);
    }
}

/* ---- start and stop -------------------------------------------------------------- */

void lmx_mcu_jtp_comm_init()
{
    for (auto &w : g_ready_reply)
        w.store(0);
    for (auto &w : g_state_reply)
        w.store(0);
    g_rx = JtpRx{};
    g_request_cmd = CMD_READY;
    g_rx_status = JTP_OK;
    g_power_in_request = POWER_STATE_ON;
    uLmxCommCount.store(0);
    g_expected_count.store(0);
    uMcuCommErrCnt = 0;
    g_tx_started = false;
    g_err_started = false;
    HIGHT_KeySched(mcu_settings().link_key, arbRoundKey);
    McuSystemMsgQueueOpen();
    McuMsgQueueOpen();
}

void lmx_mcu_jtp_comm_close()
{
    /* The reply stores stay: the status thread goes on reading them until
     * the board loses power. */
    memset(arbRoundKey, 0, sizeof(arbRoundKey));
    printf("JTP Comm close\n");
}

void *ThreadMcuCommMain(void *)
{
    dbgMsg(5, "[%s:%d(%s) >>>>>>>>> thread id : %ld <<<<<<<<<<<<]\n", __FILE__, __LINE__, __func__,
           static_cast<long>(syscall(SYS_gettid)));
    int port_ok = lmx_mcu_uts_comm_init();
    lmx_mcu_jtp_comm_init();
    mcu_hw_reset_pin_open();
    if (port_ok) {
        while (g_mcu_loop.load()) {
            usleep(kLoopSleepUs);
            Torvan_to_mcu_msg_queue();
            Jtp_Protocol();
        }
    }
    lmx_mcu_jtp_comm_close();
    lmx_mcu_uts_comm_close();
    mcu_wdt_process(MCU_WDT_STOP);
    return nullptr;
}

int mcu_comm_start()
{
    g_mcu_loop.store(true);
    int rc = pthread_create(&g_comm_thread, nullptr, ThreadMcuCommMain, nullptr);
    if (rc != 0)
        dbgMsg(2, "[%s:%d(%s):: Mcu Comm pthread_create fail]\n", __FILE__, __LINE__, __func__);
    usleep(1000);
    return rc == 0 ? 1 : 0;
}

int mcu_comm_is_looping()
{
    return g_mcu_loop.load() ? 1 : 0;
}

/* ---- getters ------------------------------------------------------------------- */

uint16_t get_mcu_version()
{
    return reply_readable() ? g_ready_reply[3].load() : 0;
}

uint16_t get_mcu_bplus()
{
    return reply_readable() ? g_state_reply[2].load() : 0;
}

uint16_t get_mcu_ig()
{
    return reply_readable() ? g_state_reply[3].load() : 0;
}

uint16_t get_mcu_temp()
{
    return reply_readable() ? g_state_reply[4].load() : 0;
}

uint16_t get_mcu_turnL()
{
    return reply_readable() ? g_state_reply[5].load() : 0;
}

uint16_t get_mcu_turnR()
{
    return reply_readable() ? g_state_reply[6].load() : 0;
}

uint16_t get_mcu_brake()
{
    return reply_readable() ? g_state_reply[7].load() : 0;
}

uint16_t get_mcu_speedpulse()
{
    return reply_readable() ? g_state_reply[8].load() : 0;
}

uint8_t get_mcu_comm_state()
{
    return g_McuCommState.load();
}

void set_mcu_comm_state(uint8_t state)
{
    g_McuCommState.store(state);
}

uint16_t get_mcu_power_command()
{
    return uMcuPowerCommand.load();
}

void set_mcu_power_command(uint16_t command)
{
    uint16_t old = uMcuPowerCommand.exchange(command);
    if (old != command)
        fprintf(stderr, "[%s:%d(%s):: uMcuPowerCommand:(%d -> %d)]\n", __FILE__, __LINE__,
                __func__, old, command);
}

uint16_t jtp_request_count()
{
    return uLmxCommCount.load();
}

uint16_t jtp_expected_count()
{
    return g_expected_count.load();
}
