/*
 * lmx_mcu_jtp.h - the link protocol with the microcontroller (JTP).
 *
 * Frame, all 16-bit fields little-endian, n = data length:
 *
 *   0  head     0xAAF0 (bytes F0 AA)
 *   2  target   0x4950 to the microcontroller, 0x4242 from it
 *   4  source   0x4242 to the microcontroller, 0x4950 from it
 *   6  command  0x0001 READY, 0x7004 SEND_STATE
 *   8  status   0 or an error code
 *  10  length   n
 *  12  data     n bytes, the first 8 enciphered
 *  12+n checksum: inverted xor of the first (n + 12) / 2 words
 *  14+n foot    0x55F0 (bytes F0 55)
 *
 * The link thread sends a request every 200 ms (every 1000 ms while the
 * link is in error); each carries the power command. A power-off, reboot,
 * suspend or watchdog-reset command ends the exchange and starts the
 * power-down.
 */
#pragma once

#include "kx/setup_records.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

constexpr uint16_t JTP_HEAD = 0xAAF0;
constexpr uint16_t JTP_FOOT = 0x55F0;
constexpr uint16_t JTP_ID_MCU = 0x4950; /* the microcontroller */
constexpr uint16_t JTP_ID_LMX = 0x4242; /* this processor */
constexpr uint16_t CMD_READY = 0x0001;
constexpr uint16_t CMD_SEND_STATE = 0x7004;

constexpr size_t JTP_HEADER_SIZE = 12;
constexpr size_t JTP_OVERHEAD = 16;
constexpr size_t JTP_FRAME_MAX = 64; /* frame buffer and ring slots */
constexpr uint16_t JTP_DATA_LIMIT = 48; /* valid lengths are below it */
constexpr int JTP_RING_SLOTS = 4;

/* Error codes: the validity check's result, echoed in the next request. */
enum : uint16_t {
    JTP_OK = 0,
    JTP_ERR_HEAD_ID = 0xFFF0,
    JTP_ERR_LENGTH = 0xFFFE,
    JTP_ERR_FOOT = 0xFFFC,
    JTP_ERR_CHECKSUM = 0xFFFD,
    JTP_ERR_COMMAND = 0xFFEF,
    JTP_ERR_TIMEOUT = 0xFFFF, /* sent only */
};

/* Power commands (the word sent in SEND_STATE). */
enum : uint16_t {
    POWER_STATE_OFF = 0,
    POWER_STATE_ON = 1,
    POWER_STATE_REBOOT = 2,
    POWER_STATE_SUSPEND = 3,
    POWER_STATE_PARKING = 4,
    POWER_STATE_MCU_RESET = 7,
};

/* Link states. */
enum : uint8_t {
    MCU_COMM_NONE = 0,
    MCU_COMM_LINKED = 2,
    MCU_COMM_WAIT = 3,
    MCU_COMM_INVALID = 4,
    MCU_COMM_TIMEOUT = 5,
};

/* Payload sizes. */
constexpr uint16_t JTP_READY_REQ_LEN = 12;
constexpr uint16_t JTP_STATE_REQ_LEN = 8;
constexpr uint16_t JTP_READY_REPLY_LEN = 8;
constexpr uint16_t JTP_STATE_REPLY_LEN = 18;

/* Offsets of the setup words the READY request carries. */
constexpr size_t MFT_OFF_MCU_VERSION = offsetof(MFT_SETUP, usMcuVersion);
constexpr size_t CFG_OFF_WAKEUP_TEMPERATURE = offsetof(CFG_SETUP, usWakeUpTemperature);
constexpr size_t CFG_OFF_WATCHDOG_FIRE_TIME = offsetof(CFG_SETUP, usWatchDogFireTime);
constexpr size_t CFG_OFF_BPLUS_THRESHOLD_VOLT = offsetof(CFG_SETUP, usBplusThresholdVolt);

/* ---- frames ------------------------------------------------------------------ */

/* Writes a frame; n + 16, or -1 when it does not fit the buffer. */
int Jtp_MakeTransferData(std::span<uint8_t> frame, uint16_t target, uint16_t source,
                         uint16_t command, uint16_t status, uint16_t n, const uint8_t *data);
/* 0 or the first error (head, length, foot, checksum, command, target,
 * source), with its message printed. The frame holds n + 16 bytes. */
uint16_t Jtp_ValidCheck(std::span<const uint8_t> frame);
uint16_t Jtp_GetChksum(std::span<const uint8_t> frame);
uint16_t Jtp_GetDataLen(std::span<const uint8_t> frame);
uint16_t Jtp_GetCommand(std::span<const uint8_t> frame);
uint16_t Jtp_GetTgtId(std::span<const uint8_t> frame);
uint16_t Jtp_GetSrcId(std::span<const uint8_t> frame);

/* ---- link -------------------------------------------------------------------- */

/* The link thread. */
void *ThreadMcuCommMain(void *arg);
int mcu_comm_start();
int mcu_comm_is_looping();

/* Reply stores, round key, queues. */
void lmx_mcu_jtp_comm_init();
void lmx_mcu_jtp_comm_close();

/* One protocol step. */
void Jtp_Protocol();
/* Reads what the port has and feeds it to the receiver. */
void Jtp_RxRun();
/* Feeds one byte to the receiver (tests feed bytes directly). */
void Jtp_RxByte(uint8_t b);
/* Frames complete in the ring and not yet taken. */
int Jtp_RxPending();
/* Takes the oldest of them into frame; false when none waits. */
bool Jtp_RxTake(std::array<uint8_t, JTP_FRAME_MAX> &frame);
/* Deciphers a reply and stores it (count check, turn-signal check). */
void Jtp_SaveRxData(const uint8_t *data, uint16_t len, uint16_t command);

uint16_t get_mcu_version();
uint16_t get_mcu_bplus();
uint16_t get_mcu_ig();
uint16_t get_mcu_temp();
uint16_t get_mcu_turnL();
uint16_t get_mcu_turnR();
uint16_t get_mcu_brake();
uint16_t get_mcu_speedpulse();
uint8_t get_mcu_comm_state();
void set_mcu_comm_state(uint8_t state);
uint16_t get_mcu_power_command();
void set_mcu_power_command(uint16_t command);

/* The request counter and the count the next reply must carry (tests). */
uint16_t jtp_request_count();
uint16_t jtp_expected_count();
