/*
 * adas.msg.cpp - the driver-assistance result handler (adas.msg.h).
 *
 * Threads: ThreadProcCheckAdasMsg, started once by AppStart. The GUI reads
 * the ring entries through the addresses posted to it on its own thread;
 * an entry is rewritten four messages later.
 *
 * DESIGN: every message is checked against its id before any field is
 * read: the payload length must cover what the id's handling reads and the
 * bytes received must cover the length. The ids that inject a touch, an
 * impact or installation values (300, 302, 105) have no sender in the
 * system but the engine's test builds, so they are taken only when the
 * queue shows that the engine process sent them.
 */
#include "adas.msg.h"

#include "adas.pump.h"
#include "ViduLog.h"
#include "commonipc.h"
#include "kx/le_bytes.h"
#include "kx_board.h"
#include "micom.receiver.h"
#include "system.service.h"
#include "ui.api.h"
#include "xobj.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <span>
#include <sys/syscall.h>
#include <unistd.h>

/* Neighbours that are reached where they are built. */
int get_vss_share(void) __attribute__((weak));
int gps_get_fix_state(void) __attribute__((weak));
int update_drvTendency(const uint8_t *result, const int *speed) __attribute__((weak));
int update_adas_textinfo(const uint8_t *result) __attribute__((weak));
int gsensor_callback(int level, void *data) __attribute__((weak));

namespace {

constexpr const char *kModule = "adas/adas.msg";
constexpr int kTrace = 22;
constexpr int kResultSize = 16;

uint8_t s_results[4][kResultSize];
int s_result_index;
uint8_t s_boxes[4][ADAS_MSG_DBGINFO_SIZE];
int s_box_index;
int32_t s_warmup = 100;
std::atomic<int32_t> s_status_word;
std::atomic<uint32_t> s_results_taken, s_results_shown, s_vanish_posts, s_boxes_taken, s_dropped;

std::atomic<bool> s_running{false};
std::atomic<bool> s_stop{false};
pthread_t s_thread;

/* Payload bytes each id's handling reads. */
int needed_length(int32_t id)
{
    switch (id) {
    case MSG_ADAS_RESULT: return 16;
    case MSG_ADAS_INFO: return 12;
    case MSG_ADAS_DBGINFO: return ADAS_MSG_DBGINFO_SIZE;
    case MSG_ADAS_TUNE_INFO: return 76; /* the whole tuning record */
    case MSG_TEST_TOUCH_EVENT: return 20;
    case MSG_TEST_GSENSOR_EVENT: return 10;
    default: return -1;
    }
}

/* The message just received came from the engine process: nothing sent
 * after it is waiting, and the last sender runs adas_engine under the pid
 * of /tmp/adas_pid. */
bool sent_by_engine(void)
{
    pid_t sender = 0;
    if (ShareMsgQueueLastSender(&sender) != 0)
        return false;
    const pid_t engine = read_pid_file("adas_pid");
    return engine > 0 && sender == engine && kx_pid_runs(engine, "adas_engine");
}

int speed_state(void)
{
    if (get_vss_share == nullptr || get_vss_share() != 2)
        return 0;
    const int fix = gps_get_fix_state != nullptr ? gps_get_fix_state() : 0;
    return fix == 0 ? 3 : fix == 1 || fix == 2 ? 1 : 2;
}

/* Steps 5 to 7 of a result, on the 12 bytes from base. */
void speed_vanish_status(std::span<const uint8_t> p, size_t base, int state)
{
    UIAPI_INMsgSys_AdasStatus(state, kx::get_le16(p, base));
    if (kx::get_le16(p, base + 2) != 0) {
        s_vanish_posts.fetch_add(1);
        UIAPI_INMsgSys_AdasVanish(kx::get_le16(p, base + 4), kx::get_le16(p, base + 6));
    }
    s_status_word.store(static_cast<int32_t>(kx::get_le32(p, base + 8)));
}

/* A line on what has come through, now and then (5 s at 15 frames a
 * second). */
void report(uint32_t taken)
{
    ADAS_PUMP_STATS pump;
    adas_pump_get_stats(&pump);
    dbgMsg(5, "[%s:%d(%s):: Info! ADAS results %u (shown %u, dropped %u), frames copied %u, busy slot %u, "
              "refused %u]\n",
           __FILE__, __LINE__, __func__, taken, s_results_shown.load(), s_dropped.load(), pump.copied,
           pump.dropped, pump.refused);
}

int32_t s32(std::span<const uint8_t> p, size_t off) { return static_cast<int32_t>(kx::get_le32(p, off)); }
int16_t s16(std::span<const uint8_t> p, size_t off) { return static_cast<int16_t>(kx::get_le16(p, off)); }

} // namespace

namespace {

int handle(const AdasUiMsg *msg, int bytes);

} // namespace

int adas_msg_handle(const AdasUiMsg *msg, int bytes)
{
    const int taken = handle(msg, bytes);
    if (taken == 0)
        s_dropped.fetch_add(1);
    return taken;
}

namespace {

int handle(const AdasUiMsg *msg, int bytes)
{
    if (msg == nullptr || get_mcu_power_status() == 0)
        return 0;
    const int need = needed_length(msg->id);
    if (need < 0)
        return 0; /* 102, 103 and unknown ids */
    if (msg->length < need || msg->length > ADAS_MSG_PAYLOAD_MAX ||
        bytes < ADAS_MSG_HEADER_SIZE + msg->length) {
        dbgMsg(4, "[%s:%d(%s):: Invalid! ADAS message %d of %d bytes (length %d)]\n", __FILE__, __LINE__,
               __func__, msg->id, bytes, msg->length);
        return 0;
    }
    /* what lies beyond the length reads as 0 */
    uint8_t payload[ADAS_MSG_PAYLOAD_MAX] = {0};
    memcpy(payload, msg->payload, static_cast<size_t>(msg->length));
    const std::span<const uint8_t> p(payload, sizeof(payload));

    switch (msg->id) {
    case MSG_ADAS_RESULT: {
        uint8_t *entry = s_results[s_result_index];
        memset(entry, 0, kResultSize);
        memcpy(entry, payload, kResultSize);
        if (update_drvTendency != nullptr)
            update_drvTendency(entry, nullptr);
        if (update_adas_textinfo != nullptr)
            update_adas_textinfo(entry);
        const uint32_t taken = s_results_taken.fetch_add(1) + 1;
        if (taken == 1 || taken % 75 == 0)
            report(taken);
        if (s_warmup < 0) {
            s_results_shown.fetch_add(1);
            UIAPI_INMsgSys_AdasResult(0, entry);
        }
        s_warmup--;
        s_result_index = (s_result_index + 1) % 4;
        speed_vanish_status(p, 16, speed_state());
        return 1;
    }
    case MSG_ADAS_INFO:
        speed_vanish_status(p, 0, 1);
        return 1;
    case MSG_ADAS_DBGINFO: {
        BL_Trace(kModule, __LINE__, __func__, kTrace, 3,
                 "[LDW]%d %d %d %d / %d %d %d %d [FCW] %d %d %d %d [PD] %d %d %d %d \n",
                 kx::get_le16(p, 0), kx::get_le16(p, 2), kx::get_le16(p, 4), kx::get_le16(p, 6),
                 kx::get_le16(p, 8), kx::get_le16(p, 10), kx::get_le16(p, 12), kx::get_le16(p, 14),
                 kx::get_le16(p, 16), kx::get_le16(p, 18), kx::get_le16(p, 20), kx::get_le16(p, 22),
                 kx::get_le16(p, 24), kx::get_le16(p, 26), kx::get_le16(p, 28), kx::get_le16(p, 30));
        BL_Trace(kModule, __LINE__, __func__, kTrace, 3,
                 "[PD]%d %d %d %d / %d %d %d %d / %d %d %d %d / %d %d %d %d \n", kx::get_le16(p, 78),
                 kx::get_le16(p, 80), kx::get_le16(p, 82), kx::get_le16(p, 84), kx::get_le16(p, 94),
                 kx::get_le16(p, 96), kx::get_le16(p, 98), kx::get_le16(p, 100), kx::get_le16(p, 110),
                 kx::get_le16(p, 112), kx::get_le16(p, 114), kx::get_le16(p, 116), kx::get_le16(p, 126),
                 kx::get_le16(p, 128), kx::get_le16(p, 130), kx::get_le16(p, 132));
        uint8_t *entry = s_boxes[s_box_index];
        memcpy(entry, payload, ADAS_MSG_DBGINFO_SIZE);
        UIAPI_INMsgSys_AdasLines(0, entry);
        UIAPI_INMsgSys_AdasLines(1, entry);
        s_box_index = (s_box_index + 1) % 4;
        s_boxes_taken.fetch_add(1);
        return 1;
    }
    case MSG_ADAS_TUNE_INFO:
    case MSG_TEST_TOUCH_EVENT:
    case MSG_TEST_GSENSOR_EVENT:
        if (!sent_by_engine()) {
            dbgMsg(4, "[%s:%d(%s):: Invalid! ADAS message %d not from the engine: dropped]\n",
                   __FILE__, __LINE__, __func__, msg->id);
            return 0;
        }
        break;
    }

    switch (msg->id) {
    case MSG_ADAS_TUNE_INFO:
        fprintf(stderr, "got MSG_ADAS_TUNE_INFO : [%d]\n", kx::get_le16(p, 0));
        fprintf(stderr, "contents->sAutoVanish -> %d\n", s16(p, 14));
        fprintf(stderr, "contents->sDeviceVanishX -> %d\n", s16(p, 16));
        fprintf(stderr, "contents->sDeviceVanishY -> %d\n", s16(p, 18));
        fprintf(stderr, "contents->sDevicePosX -> %d\n", s16(p, 2));
        fprintf(stderr, "contents->usInstall_CarType -> %d\n", kx::get_le16(p, 4));
        fprintf(stderr, "contents->usCarWidth -> %d\n", kx::get_le16(p, 8));
        fprintf(stderr, "contents->usCamHeight -> %d\n", kx::get_le16(p, 6));
        fprintf(stderr, "contents->usInstall_BonnetLength -> %d\n", kx::get_le16(p, 10));
        fprintf(stderr, "contents->usInstall_AttachedPos -> %d\n", kx::get_le16(p, 12));
        Update_AdasConfig(payload);
        return 1;
    case MSG_TEST_TOUCH_EVENT:
        BL_Trace(kModule, __LINE__, __func__, kTrace, 2, "%s %s (%d, %d, %d)\n", "ThreadProcCheckAdasMsg",
                 "MSG_TEST_TOUCH_EVENT", s32(p, 12), s32(p, 16), s32(p, 8));
        UIApp_TouchInput(s32(p, 12), s32(p, 16), s32(p, 8));
        return 1;
    case MSG_TEST_GSENSOR_EVENT:
        BL_Trace(kModule, __LINE__, __func__, kTrace, 1, "%s %s\n", "ThreadProcCheckAdasMsg",
                 "MSG_TEST_GSENSOR_EVENT");
        BL_Trace(kModule, __LINE__, __func__, kTrace, 1, "%d %d %d %d\n", s32(p, 6), s16(p, 0), s16(p, 2),
                 s16(p, 4));
        if (gsensor_callback != nullptr)
            gsensor_callback(s32(p, 6), nullptr);
        return 1;
    }
    return 0;
}

} // namespace

void *ThreadProcCheckAdasMsg(void *arg)
{
    (void)arg;
    dbgMsg(5, "[%s:%d(%s):: Thread start! tid:%ld ########]\n", __FILE__, __LINE__, __func__,
           static_cast<long>(syscall(SYS_gettid)));
    AdasUiMsg msg;
    while (ShareMsgQueueRcv(&msg, 0, 1) > 0) {
        /* what arrived before the handler ran is not for it */
    }
    while (!s_stop.load()) {
        memset(&msg, 0, sizeof(msg));
        const int n = ShareMsgQueueRcv(&msg, 0, 0);
        if (s_stop.load())
            break;
        if (n == -1) {
            if (errno == EIDRM || errno == EINVAL)
                usleep(100 * 1000); /* no queue: do not spin */
            continue;
        }
        adas_msg_handle(&msg, n);
    }
    return nullptr;
}

int open_adas_msghandler(void)
{
    if (s_running.exchange(true))
        return 0;
    s_stop.store(false);
    const int rc = pthread_create(&s_thread, nullptr, ThreadProcCheckAdasMsg, nullptr);
    if (rc != 0) {
        s_running.store(false);
        dbgMsg(2, "[%s:%d(%s):: Fail! pthread_create, ThreadProcCheckAdasMsg]\n", __FILE__, __LINE__,
               __func__);
        errno = rc;
        perror("pthread_create fail");
    }
    return rc;
}

void close_adas_msghandler(void)
{
    if (!s_running.load())
        return;
    s_stop.store(true);
    /* a message of no id wakes the receive */
    AdasUiMsg wake;
    memset(&wake, 0, sizeof(wake));
    wake.mtype = MSG_TYPE_ADAS;
    ShareMsgQueueSend(&wake);
    pthread_join(s_thread, nullptr);
    s_running.store(false);
}

void adas_msg_get_stats(ADAS_MSG_STATS *out)
{
    out->results = s_results_taken.load();
    out->results_shown = s_results_shown.load();
    out->vanish_posts = s_vanish_posts.load();
    out->boxes = s_boxes_taken.load();
    out->dropped = s_dropped.load();
}

int32_t adas_msg_status_word(void)
{
    return s_status_word.load();
}

const uint8_t *adas_msg_result_entry(int i)
{
    return s_results[i & 3];
}

const uint8_t *adas_msg_box_entry(int i)
{
    return s_boxes[i & 3];
}

void adas_msg_reset(void)
{
    memset(s_results, 0, sizeof(s_results));
    memset(s_boxes, 0, sizeof(s_boxes));
    s_result_index = s_box_index = 0;
    s_warmup = 100;
    s_status_word.store(0);
    s_results_taken = s_results_shown = s_vanish_posts = s_boxes_taken = s_dropped = 0;
}
