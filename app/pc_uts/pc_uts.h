/*
 * pc_uts.h - the service port on /dev/ttyAMA3: the PC service tool and the
 * hub speak one framed request/response protocol with the recorder.
 *
 * Frame (16-bit fields little-endian):
 *   0 head F0 AA | 2 destination tag | 4 source tag | 6 command | 8 value
 *   10 payload length n (<= 256 received) | 12 payload, padded to even m
 *   12+m checksum: ~XOR of the 16-bit words 0 .. 12+m-1 | 14+m tail F0 55
 * Tags: "HU" hub, "PC" service tool, "BB" recorder, "BF" its hub-button
 * function; "DI" and "MU" pass the receiver only.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string>

#define UTS_PORT "/dev/ttyAMA3"
#define UTS_HEADER_SIZE 12
#define UTS_TRAILER_SIZE 4
#define UTS_MAX_RX_PAYLOAD 256
#define UTS_MAX_RX_FRAME (UTS_HEADER_SIZE + UTS_MAX_RX_PAYLOAD + UTS_TRAILER_SIZE) /* 272 */
#define UTS_MAX_PICTURE 20480
#define UTS_MAX_TX_FRAME (UTS_HEADER_SIZE + UTS_MAX_PICTURE + UTS_TRAILER_SIZE)  /* 20,496 */
#define UTS_DISPATCH_SIZE 2048
#define UTS_RING_ENTRIES 4

/* Result codes (the value field of replies). */
enum {
    UTS_RESULT_OK = 0,
    UTS_RESULT_WRONG_SIZE = 0xFFD2,
    UTS_RESULT_UNKNOWN = 0xFFEE,
    UTS_RESULT_NOT_FOR_US = 0xFFE0,
    UTS_RESULT_FAIL = 0xFFFF, /* a request that could not be carried out */
};

/* Commands. */
enum {
    CMD_READY = 0x0001,
    CMD_GET_MANUFACTURER_CONFIG = 0x0110,
    CMD_SET_MANUFACTURER_CONFIG = 0x0112,
    CMD_GET_USER_CONFIG = 0x0114,
    CMD_SET_USER_CONFIG = 0x0116,
    CMD_REBOOT = 0x0120,
    CMD_ENABLE_BLACKBOX = 0x0122,
    CMD_GET_RTC = 0x2100,
    CMD_SET_RTC = 0x2101,
    CMD_GET_VIDEO_MONITOR = 0x7000,
    CMD_GET_DATA_MONITOR = 0x7002,
    CMD_GET_MONITOR = 0x7004,
    CMD_ERASE_DATA = 0x7006,
    CMD_FORMAT = 0x7009,
    CMD_GET_GPS_INFO = 0x700D,
    CMD_SEND_VIRTUAL_SPEED = 0x7010,
    CMD_SET_CAMERA_CALIVRATION = 0x7012,
    CMD_DIT_INFO = 0x7014,
    CMD_GET_MONITOR_KEEP = 0x7016,
    CMD_HUB_STATE = 0x7018,
};

#define UTS_MONITOR_SIZE 280
#define UTS_RTC_SIZE 14
#define UTS_HUB_VERSION_SIZE 16
#define UTS_DIT_INFO_SIZE 72
#define UTS_FRAGMENT_SIZE 128

/* ---- the link -------------------------------------------------------------- */

/* Starts the receive thread once: 1, or 0 when it cannot be made. */
int app_pc_comm_task_start(void);
/* Ends and joins it. */
void app_pc_comm_task_stop(void);
/* The port's descriptor: 0 before the thread opened it, -1 when it could
 * not be opened (the service port then stays off; the program goes on). */
int uts_port_handle(void);
/* Reads what waits on the port (up to 50 ms): the byte count, 0 for none. */
int uts_port_read(void);
/* Writes one whole frame; frames of different threads never interleave.
 * The write's result, 0 when the port is not open. */
int uts_port_write(const uint8_t *frame, int length);
/* The checksum of a frame is right (the tail is not looked at). */
bool uts_check_frame(const uint8_t *frame);
/* Fills head, tags, command, value, length, checksum and tail around a
 * payload already at offset 12 of frame (room for 16 + length + 1 bytes);
 * the number of bytes to send. */
int uts_build_frame(uint8_t *frame, int value, int command, int length, int to_hub);

/* The byte-wise reassembly and the receive ring, for the thread and its
 * tests: feed bytes, take complete frames in arrival order. */
void uts_rx_reset(void);
void uts_rx_feed(const uint8_t *bytes, size_t n);
/* Copies the oldest complete frame into out (UTS_MAX_RX_FRAME bytes) and
 * returns its length, or 0 when none waits. */
int uts_rx_take(uint8_t *out);
/* Frames dropped because the ring was full (the ring keeps what it holds). */
unsigned uts_rx_dropped(void);

/* ---- the commands ------------------------------------------------------------ */

/* Answers one request in frame (UTS_DISPATCH_SIZE bytes): *reply_length
 * bytes of frame to send back (0 for none); returns 0 or a result code. */
int uts_dispatch_command(uint8_t *frame, int *reply_length);

int AdasBboxProductCtrl(int mode);
int AdasBboxSetupCtrl(int mode);
int AdasBboxFactoryCtrl(int mode);
int uts_backup_setups(void);
int uts_run_reboot_callbacks(void *arg);
void uts_set_adas_status(const void *result);
int uts_get_adas_status(void);

typedef int (*UtsSetupCallback)(void *record);
typedef int (*UtsRebootCallback)(void **arg);
int AdasBboxSetProductSaveCallback(UtsSetupCallback cb);
int AdasBboxSetProductLoadCallback(UtsSetupCallback cb);
int AdasBboxSetProductDefaultCallback(UtsSetupCallback cb);
int AdasBboxSetProductBackupCallback(UtsSetupCallback cb);
int AdasBboxSetFactorySaveCallback(UtsSetupCallback cb);
int AdasBboxSetFactoryLoadCallback(UtsSetupCallback cb);
int AdasBboxSetFactoryDefaultCallback(UtsSetupCallback cb);
int AdasBboxSetFactoryBackupCallback(UtsSetupCallback cb);
int AdasBboxSetSetupSaveCallback(UtsSetupCallback cb);
int AdasBboxSetSetupLoadCallback(UtsSetupCallback cb);
int AdasBboxSetSetupDefaultCallback(UtsSetupCallback cb);
int AdasBboxSetSetupBackupCallback(UtsSetupCallback cb);
int AdasBboxSetRebootCallback(int which, UtsRebootCallback cb); /* which 0..2 */
int AdasBboxSetSparePointer(void *p);

/* The hub's last version text (16 bytes, not terminated when full). */
const uint8_t *uts_hub_version(void);

/* ---- the file transfer -------------------------------------------------------- */

/* Command 0x7014: value 1 newest snapshot, 2 driving log (information
 * reply), 3 send the file last described. */
int uts_dit_command(uint8_t *frame, int value, int *reply_length);
/* The text a driving-log transfer sends of a window of the file (its last
 * 3,000 bytes): its last 61 lines in file order, each ending CR LF. */
std::string uts_dit_last_lines(const char *window, size_t n);
/* Sends total bytes in frames of at most fragment bytes, one a second. */
int uts_send_fragments(const uint8_t *data, size_t total, size_t fragment);
/* The transfer thread runs. */
int uts_transfer_running(void);
/* Waits for a running transfer to end (tests, shutdown). */
void uts_transfer_join(void);
