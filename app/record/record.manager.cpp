/*
 * record.manager.cpp - the record manager: recording status, bus messages
 * (address 600), the two pop sessions and their record callbacks.
 *
 * Callers: start-up (ready, start), the GUI (start, stop), the event manager
 * (event start and stop, mode changes), the disk manager (stop, close),
 * shutdown (close); the media layer calls the record callbacks.
 * Threads: t_record_manager blocks on its bus address; the callbacks run on
 * the media layer's pop-session threads.
 *
 * DESIGN: the status word is the one shared state: the manager's thread
 * sets it, the callbacks read it (and the event callback clears the
 * flushing bit), all without a lock, as single atomic words; a change of
 * several bits is one atomic step, so a callback never sees a word half
 * changed. The writers keep their own mutexes. The record itself has one
 * ownership rule: it is shared, and the last reference frees it. The
 * published reference is set by init_recoding and taken away by
 * deinit_recoding; the manager's thread holds its own for its whole life
 * (so a handler that runs on after deinit_recoding gave up waking it
 * still has its record); callbacks and queries hold one for the call.
 * The thread runs while its record is the published one and closes the pop
 * sessions it opened when it ends. A record a pop session hands over lies
 * in the recording queue, which writers overwrite as they go round: each callback
 * copies the record out first and checks, before and after the copy, that
 * its header is still the one the session read; a record the queue has
 * already overwritten is dropped rather than written half old, half new.
 */
#include "record.manager.h"

#include "ViduLog.h"
#include "app_blackbox.h"
#include "camera.manager.h"
#include "commonipc.h"
#include "disk.manager.h"
#include "event.manager.h"
#include "kx/kx_fsh.h"
#include "kxq.h"
#include "record.write_avi1.h"
#include "sml.glue.h"
#include "system.critical.h"
#include "system.setup.h"
#include "system.msg.h"
#include "system.sound.h"
#include "system.time.h"
#include "ui.api.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#define RLOG(level, fmt, ...) \
    dbgMsg(level, "[%s:%d(%s):: " fmt "]\n", __FILE__, __LINE__, __func__, ##__VA_ARGS__)

namespace {

constexpr int kRecMode = 3;
/* RecMan.bSubStream and RecMan.bAVI of the system configuration: no
 * sub-streams, AVI files. */
constexpr int kRecManSubStream = 0;
constexpr int kRecManFileType = 1;
constexpr int kSectionNormal = CRITICAL_SECTION_RECORD_NORMAL;
constexpr int kSectionEvent = CRITICAL_SECTION_RECORD_EVENT;
constexpr int kSectionLimit = 18;
constexpr uint32_t kMaskAllChannels = 3;
constexpr uint32_t kMaskSubStream = 12;
constexpr int kSoundInfStart = SND_INF_START;
constexpr int kSoundParking = SND_PARKING_MODE;
constexpr int kSoundBbExit = SND_BB_EXIT;
constexpr int kSoundRecordStop = SND_RECORD_STOP;
constexpr uint64_t kEventDelayFromMs = 8001;
constexpr uint64_t kEventDelayToMs = 9999;
constexpr uint64_t kEventDelayUntilMs = 10000;
/* An event flush ends by itself within seconds of its end time; past this
 * the manager ends it (the card is gone or no records come any more). */
constexpr int64_t kFlushBoundSec = 10;

std::mutex g_published_lock;
std::shared_ptr<RECORD_MANAGER> g_published; /* guarded by g_published_lock */
thread_local RECORD_MANAGER *t_own = nullptr; /* set on the manager's thread only */
std::atomic<bool> g_sessions_open{false};   /* the pop sessions are open */
std::atomic<uint64_t> g_start_ms{0};
std::atomic<int> g_last_ui_mode{-1};

std::shared_ptr<RECORD_MANAGER> published()
{
    std::lock_guard<std::mutex> lock(g_published_lock);
    return g_published;
}

/* The record for one call: on the manager's thread its own, elsewhere the
 * published one (none once deinit_recoding has taken it away), which stays
 * alive while the hold lasts. */
class ManagerHold {
  public:
    ManagerHold() : ref_(t_own != nullptr ? nullptr : published()), m_(t_own != nullptr ? t_own : ref_.get()) {}
    ManagerHold(const ManagerHold &) = delete;
    ManagerHold &operator=(const ManagerHold &) = delete;
    RECORD_MANAGER *get() const { return m_; }

  private:
    std::shared_ptr<RECORD_MANAGER> ref_;
    RECORD_MANAGER *m_;
};

/* The record, on the manager's own thread: never null there. */
RECORD_MANAGER *manager()
{
    return t_own;
}

uint32_t status_load()
{
    ManagerHold m;
    return m.get() != nullptr ? __atomic_load_n(&m.get()->status, __ATOMIC_ACQUIRE) : 0;
}

/* Clears and sets bits in one atomic step; returns the word before. */
uint32_t status_update(uint32_t clear, uint32_t set)
{
    ManagerHold m;
    if (m.get() == nullptr)
        return 0;
    uint32_t old = __atomic_load_n(&m.get()->status, __ATOMIC_RELAXED);
    while (!__atomic_compare_exchange_n(&m.get()->status, &old, (old & ~clear) | set, true,
                                        __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) {
    }
    return old;
}

/* Replaces the word; returns the word before. */
uint32_t status_exchange(uint32_t v)
{
    ManagerHold m;
    return m.get() != nullptr ? __atomic_exchange_n(&m.get()->status, v, __ATOMIC_ACQ_REL) : 0;
}

void status_store(uint32_t v)
{
    status_exchange(v);
}

void status_or(uint32_t bits)
{
    status_update(0, bits);
}

void status_clear(uint32_t bits)
{
    status_update(bits, 0);
}

void section_enter(int index)
{
    CriticalSectionEnter(index, kSectionLimit);
}

void section_leave(int index)
{
    CriticalSectionLeave(index);
}

uint64_t now_ms()
{
    return DVRGetmsTime();
}

int post(int id, int param)
{
    SYS_MSG msg = {MSG_TYPE_RECORD, id, 0, param};
    if (SysMsgSend(&msg) != 0)
        fprintf(stderr, "%s:%d::msgsnd error : \n", __FILE__, __LINE__);
    return 1;
}

const char *msg_name(int id)
{
    switch (id) {
    case MSG_RECORD_READY: return "MSG_RECORD_READY\n";
    case MSG_RECORD_EVENT_START: return "MSG_RECORD_EVENT_START\n";
    case MSG_RECORD_EVENT_STOP: return "MSG_RECORD_EVENT_STOP\n";
    case MSG_RECORD_CHANGE_MODE: return "MSG_RECORD_CHANGE_MODE\n";
    case MSG_RECORD_CLOSE: return "MSG_RECORD_CLOSE\n";
    case MSG_RECORD_START: return "MSG_RECORD_START\n";
    case MSG_RECORD_STOP: return "MSG_RECORD_STOP\n";
    case MSG_RECORD_INIT: return "MSG_RECORD_INIT\n";
    default: return nullptr;
    }
}

/* ---- copying a record out of the queue ------------------------------------ */

/* Word 28 bit 23 (net_skip) is the one bit a session writes into the queue:
 * another session may set it while this one copies, so a header in the
 * queue is read word by word (data_queue_copy_header). */
bool same_header(const void *queue, const uint8_t *copy)
{
    uint8_t a[KX_FSH_SIZE];
    uint8_t b[KX_FSH_SIZE];
    data_queue_copy_header(a, static_cast<const uint8_t *>(queue));
    memcpy(b, copy, KX_FSH_SIZE);
    kx::fsh_set(a, kx::FshField::net_skip, 0);
    kx::fsh_set(b, kx::FshField::net_skip, 0);
    return memcmp(a, b, KX_FSH_SIZE) == 0;
}

/* Copies the record the session read into buf; false when it is not whole
 * (lengths that do not add up) or the queue overwrote it meanwhile. */
bool take_record(const uint8_t *header, const int8_t *pdata, std::vector<uint8_t> &buf)
{
    std::span<const uint8_t> h(header, KX_FSH_SIZE);
    uint32_t len = kx::fsh_get(h, kx::FshField::fshlength);
    uint32_t payload = kx::fsh_get(h, kx::FshField::v_length) + kx::fsh_get(h, kx::FshField::a_length);
    if (len < KX_FSH_SIZE || payload > len - KX_FSH_SIZE)
        return false;
    if (!same_header(pdata, header))
        return false;
    buf.resize(len);
    const uint8_t *record = reinterpret_cast<const uint8_t *>(pdata);
    data_queue_copy_header(buf.data(), record);
    memcpy(buf.data() + KX_FSH_SIZE, record + KX_FSH_SIZE, len - KX_FSH_SIZE);
    return same_header(pdata, header);
}

/* ---- pieces of the message handling -------------------------------------- */

/* A writer's open or close that failed lost recording (the writer logged
 * why): the disk manager decides what to do with the card. A failure on a
 * card that has gone (the close after a pull) is not reported: it would
 * count against the next card. */
void check_writer(int rc)
{
    if (rc != 0 && DiskManagerIsReady())
        DiskManagerPostRecordFail();
}

void select_mode()
{
    uint32_t s = (GetSetup_usInfiniteEnable() || BBoxAppIsParkingMode()) ? RECORD_MODE_CONTINUOUS
                                                                          : RECORD_MODE_EVENT_ONLY;
    s |= manager()->rec_mode & 1;
    uint32_t before = status_exchange(s);
    fprintf(stderr, "[%s:%d] >>  beofre %#x: ", __FILE__, __LINE__, before);
    fprintf(stderr, "[%s:%d] <<after %#x\n", __FILE__, __LINE__, s);
}

void start_prompt()
{
    if (BBoxAppIsParkingMode())
        NotifyPost(kSoundParking, 2);
    else if (GetSetup_usInfiniteEnable())
        NotifyPost(kSoundInfStart, 2);
}

bool continuous_recording(uint32_t s)
{
    return (s & RECORD_STATUS_NORMAL) && (s & RECORD_MODE_CONTINUOUS);
}

void open_sessions(bool switch_them)
{
    RECORD_MANAGER *m = manager();
    uint32_t s = status_load();
    if (m->sub_stream == 1) {
        m->normal_id = sml_nq_open(kMaskSubStream, record_proc_normal_cb);
        m->event_id = sml_nq_open(kMaskAllChannels, record_proc_event_cb);
        g_sessions_open.store(true);
        sml_nq_onoff(m->normal_id, 1);
        sml_nq_onoff(m->event_id, 0);
        return;
    }
    m->normal_id = sml_nq_open(kMaskAllChannels, record_proc_normal_cb);
    m->event_id = sml_nq_open(kMaskAllChannels, record_proc_event_cb);
    g_sessions_open.store(true);
    if (!switch_them)
        return;
    if (continuous_recording(s)) {
        sml_nq_onoff(m->normal_id, 1);
        sml_nq_onoff(m->event_id, 0);
    } else if (s & RECORD_MODE_EVENT_ONLY) {
        sml_nq_onoff(m->normal_id, 0);
        sml_nq_onoff(m->event_id, 1);
    }
}

/* Ends an event file whose flush cannot end by itself. */
void end_event_now()
{
    RECORD_MANAGER *m = manager();
    sml_nq_onoff(m->event_id, 0);
    check_writer(m->event_close());
    status_clear(RECORD_STATUS_FLUSHING);
}

void report_ui_mode()
{
    int mode = get_record_ui_mode();
    if (g_last_ui_mode.exchange(mode) != mode)
        UIAPI_INMsgSys_RecordModeChanged(mode);
}

/* ---- the messages ---------------------------------------------------------- */

void on_ready(int param)
{
    RECORD_MANAGER *m = manager();
    bool ready = DiskManagerIsReady() != 0;
    if (ready) {
        sml_encoder_start();
        write_util_check_dir("/mnt/mmc/normal");
        write_util_check_dir("/mnt/mmc/event");
        if (status_load() == 0)
            select_mode();
        if (continuous_recording(status_load()) && !BBoxAppIsInstallMode())
            check_writer(m->normal_open());
        if (param != RECORD_SILENT && !BBoxAppIsInstallMode())
            start_prompt();
    } else {
        NotifyPost(kSoundRecordStop, 1);
    }
    open_sessions(true);
    RLOG(5, "MSG_RECORD_READY! record_status:%x disk_read:%d", status_load(), ready ? 1 : 0);
}

void on_event_start()
{
    RECORD_MANAGER *m = manager();
    uint32_t s = status_load();
    if (!DiskManagerIsReady() || s == 0)
        return;
    if (s & (RECORD_STATUS_EVENT | RECORD_STATUS_FLUSHING)) {
        RLOG(6, "MSG_RECORD_EVENT_START! Aleady in event recording, record_status:%#x", s);
        return;
    }
    uint32_t type = EventGetType();
    RLOG(5, "MSG_RECORD_EVENT_START, record_manager->status%#x event_status:%#x", s, type);
    sml_nq_force_reset(m->event_id);
    if (BBoxAppIsClosing()) {
        RLOG(6, "skip MSG_RECORD_EVENT_START message");
        return;
    }
    uint64_t start = g_start_ms.load();
    uint64_t since = start != 0 ? now_ms() - start : 0;
    if (start != 0 && since >= kEventDelayFromMs && since <= kEventDelayToMs) {
        uint64_t delay = kEventDelayUntilMs - since;
        RLOG(6, "Event Record Delay! delay:%llums", static_cast<unsigned long long>(delay));
        util_msleep(static_cast<unsigned>(delay));
    }
    if (s & RECORD_MODE_CONTINUOUS) {
        util_msleep(100);
        check_writer(m->normal_close());
    }
    if (s & RECORD_MODE_PARKING) {
        EventParkingState();
        type = EventGetType();
    }
    sml_nq_onoff(m->normal_id, 0);
    status_or(RECORD_STATUS_EVENT);
    report_ui_mode();
    m->event_set_path(static_cast<int>(type));
    check_writer(m->event_open());
    sml_nq_onoff(m->event_id, 1);
}

void on_event_stop(int param)
{
    RECORD_MANAGER *m = manager();
    uint32_t s = status_load();
    if (!DiskManagerIsReady() || !(s & RECORD_STATUS_EVENT))
        return;
    int64_t end = param == 0 ? EventGetEndTime() : 0;
    __atomic_store_n(&m->end_time, end, __ATOMIC_RELEASE);
    /* one step: the event callback sees the event bit or the flushing bit,
     * never neither (it would drop the record) */
    uint32_t before = status_update(RECORD_STATUS_EVENT, RECORD_STATUS_FLUSHING);
    dbgMsg(6, "[%s:%d(%s):: >> beofre %#x]\n", __FILE__, __LINE__, __func__, before);
    dbgMsg(6, "[%s:%d(%s):: << after %#x]\n", __FILE__, __LINE__, __func__,
           (before & ~RECORD_STATUS_EVENT) | RECORD_STATUS_FLUSHING);
    RLOG(6, "MSG_RECORD_EVENT_STOP! end time:%d", static_cast<int>(end));

    /* The event callback ends the flush at the first record past the end
     * time. Without a card, or when no such record comes, end it here. */
    int64_t wall_now = time(nullptr);
    int64_t bound_ms = ((end > wall_now ? end - wall_now : 0) + kFlushBoundSec) * 1000;
    uint64_t t0 = now_ms();
    while (status_load() & RECORD_STATUS_FLUSHING) {
        if (!DiskManagerIsReady() || static_cast<int64_t>(now_ms() - t0) > bound_ms) {
            RLOG(4, "Warning! event flush did not end: closing the event file, card ready:%d",
                 DiskManagerIsReady());
            end_event_now();
            break;
        }
        util_msleep(10);
    }
    s = status_load();
    if ((s & RECORD_MODE_CONTINUOUS) && (s & RECORD_STATUS_NORMAL)) {
        sml_nq_reset(m->normal_id);
        sml_nq_onoff(m->normal_id, 1);
        check_writer(m->normal_open());
    } else if (s & RECORD_MODE_PARKING) {
        EventMotionClear();
    }
}

void on_change_mode(int param)
{
    RECORD_MANAGER *m = manager();
    uint32_t p = static_cast<uint32_t>(param);
    if (p & RECORD_MODE_PARKING) {
        check_writer(m->normal_close());
        status_update(RECORD_STATUS_NORMAL | RECORD_MODE_CONTINUOUS, RECORD_MODE_PARKING);
    } else if (p & RECORD_MODE_EVENT_ONLY) {
        check_writer(m->normal_close());
        status_update(RECORD_STATUS_NORMAL | RECORD_MODE_CONTINUOUS, RECORD_MODE_EVENT_ONLY);
    } else {
        status_update(RECORD_MODE_PARKING, (m->rec_mode & 1) | RECORD_MODE_CONTINUOUS);
        if (status_load() & RECORD_STATUS_NORMAL) {
            sml_nq_reset(m->normal_id);
            sml_nq_onoff(m->normal_id, 1);
            sml_nq_onoff(m->event_id, 0);
            check_writer(m->normal_open());
        }
    }
    RLOG(5, "MSG_RECORD_CHANGE_MODE : %s", p == RECORD_MODE_PARKING ? "START_PARKING" : "NORMAL_RECORD");
}

/* Closes what is open (stop and close). */
void close_writers(uint32_t s)
{
    RECORD_MANAGER *m = manager();
    if (s & RECORD_STATUS_NORMAL)
        check_writer(m->normal_close());
    if (s & RECORD_STATUS_EVENT) {
        check_writer(m->event_close());
        EventResetState();
    }
}

void on_close(int param)
{
    RECORD_MANAGER *m = manager();
    uint32_t s = status_load();
    if (s != 0) {
        if (param != RECORD_SILENT)
            NotifyPost(kSoundBbExit, 2);
        close_writers(s);
        sml_nq_close(m->normal_id);
        sml_nq_close(m->event_id);
        g_sessions_open.store(false);
        util_msleep(500);
        status_store(0);
        fprintf(stderr, "[%s:%d] >>MSG_RECORD_CLOSE\n", __FILE__, __LINE__);
        sml_encoder_stop();
    }
    sync();
}

void on_start(int param)
{
    RECORD_MANAGER *m = manager();
    if (!DiskManagerIsReady()) {
        g_start_ms.store(0);
        RLOG(5, "Fail! MSG_RECORD_START, disk_ready_check(), status:%#x", status_load());
        return;
    }
    RLOG(6, "MSG_RECORD_START! record_status:0x%x", status_load());
    status_store(0);
    sml_encoder_start();
    select_mode();
    RLOG(5, "record_status:%#x rec_mode:%#x", status_load(), m->rec_mode);
    if (continuous_recording(status_load()))
        check_writer(m->normal_open());
    /* Starting the encoders empties the recording queue: a read point from
     * before would wait for the queue to fill up to it again. */
    sml_nq_reset(m->normal_id);
    sml_nq_onoff(m->normal_id, 1);
    sml_nq_onoff(m->event_id, 0);
    if (param != RECORD_SILENT)
        start_prompt();
    g_start_ms.store(now_ms());
    RLOG(5, "MSG_RECORD_START! status:%#x time:%llums", status_load(),
         static_cast<unsigned long long>(g_start_ms.load()));
}

void on_stop(int param)
{
    RECORD_MANAGER *m = manager();
    uint32_t s = status_load();
    if (s != 0) {
        if (param != RECORD_SILENT)
            NotifyPost(kSoundBbExit, 2);
        close_writers(s);
        sync();
        sml_nq_onoff(m->normal_id, 0);
        sml_nq_onoff(m->event_id, 0);
        util_msleep(500);
        status_store(0);
        RLOG(5, "Notice! MSG_RECORD_STOP");
        sml_encoder_stop();
    }
    g_start_ms.store(0);
}

void handle(const SYS_MSG &msg)
{
    switch (msg.id) {
    case MSG_RECORD_READY: on_ready(msg.param2); break;
    case MSG_RECORD_EVENT_START: on_event_start(); break;
    case MSG_RECORD_EVENT_STOP: on_event_stop(msg.param2); break;
    case MSG_RECORD_CHANGE_MODE: on_change_mode(msg.param2); break;
    case MSG_RECORD_CLOSE: on_close(msg.param2); break;
    case MSG_RECORD_START: on_start(msg.param2); break;
    case MSG_RECORD_STOP: on_stop(msg.param2); break;
    case MSG_RECORD_INIT: open_sessions(manager()->sub_stream == 1); break;
    default: break;
    }
}

/* Its record is still the published one: deinit_recoding has not taken it. */
bool still_published(const RECORD_MANAGER *m)
{
    std::lock_guard<std::mutex> lock(g_published_lock);
    return g_published.get() == m;
}

/* arg: a std::shared_ptr<RECORD_MANAGER> on the heap, the thread's own
 * reference, which it takes over. */
void *t_record_manager(void *arg)
{
    std::shared_ptr<RECORD_MANAGER> own;
    {
        auto *ref = static_cast<std::shared_ptr<RECORD_MANAGER> *>(arg);
        own = std::move(*ref);
        delete ref;
    }
    t_own = own.get();
    dbgMsg(5, "[%s:%d(%s):: record_manager! tid:%ld <<<<<<<<<<<<]\n", __FILE__, __LINE__,
           __func__, static_cast<long>(syscall(SYS_gettid)));
    if (own->normal_id < 0)
        return nullptr;
    for (;;) {
        report_ui_mode();
        if (!still_published(own.get()))
            break;
        SYS_MSG msg;
        if (SysMsgRecv(&msg, MSG_TYPE_RECORD, 0) <= 0) {
            util_msleep(10);
            continue;
        }
        if (!still_published(own.get()))
            break; /* the wake-up of deinit_recoding */
        printf("\33[1;31m");
        dbgMsg(6, "\t\t\t %s %d got \n", __FILE__, __LINE__);
        if (const char *name = msg_name(msg.id))
            dbgMsg(5, "%s", name);
        else
            dbgMsg(2, "unknow message (id %d) \n", msg.id);
        printf("\33[0m");
        handle(msg);
    }
    /* no session hands over a record from now on; a callback that has one
     * still holds the record until it is done */
    if (g_sessions_open.exchange(false)) {
        sml_nq_close(own->normal_id);
        sml_nq_close(own->event_id);
    }
    t_own = nullptr;
    printf("%s %d thread exit \n", __func__, __LINE__);
    return nullptr;
}

} // namespace

/* ---- start and stop ----------------------------------------------------------- */

int init_recoding(void)
{
    RLOG(6, "Start!");
    if (published() != nullptr)
        return 0;
    RECORD_MANAGER *m = static_cast<RECORD_MANAGER *>(calloc(1, sizeof(RECORD_MANAGER)));
    if (m == nullptr) {
        RLOG(2, "Fail! malloc, err:%s(%d)", strerror(errno), errno);
        return -ENOMEM;
    }
    std::shared_ptr<RECORD_MANAGER> ref(m, free);
    m->sub_stream = kRecManSubStream;
    m->file_type = kRecManFileType;
    m->rec_mode = kRecMode;
    RLOG(6, "Info! sub_stream:%d file_type:%d rec_mode:0x%08X", m->sub_stream, m->file_type,
         m->rec_mode);
    if (write_avi1_init() != 1 || write_avi1_event_init() != 1)
        return -ENOMEM; /* the writer logged why */
    m->normal_open = write_avi1_msg_open;
    m->normal_close = write_avi1_msg_close;
    m->normal_data = write_avi1_data;
    m->event_open = write_avi1_event_msg_open;
    m->event_close = write_avi1_event_msg_close;
    m->event_data = write_avi1_event_data;
    m->event_set_path = write_avi1_event_set_path;
    UIAPI_IMG_DRAW_LiveScreen();
    {
        std::lock_guard<std::mutex> lock(g_published_lock);
        g_published = ref;
    }
    g_last_ui_mode.store(-1);
    auto *own = new std::shared_ptr<RECORD_MANAGER>(ref);
    int rc = pthread_create(&m->thread, nullptr, t_record_manager, own);
    if (rc != 0) {
        RLOG(2, "Fail! TH_CREATE, t_record_manager");
        delete own;
        std::lock_guard<std::mutex> lock(g_published_lock);
        g_published.reset();
        return -rc;
    }
    pthread_setname_np(m->thread, "record_manager");
    RLOG(6, "Done!");
    return 0;
}

int deinit_recoding(void)
{
    std::shared_ptr<RECORD_MANAGER> m;
    {
        std::lock_guard<std::mutex> lock(g_published_lock);
        m.swap(g_published);
    }
    if (m == nullptr)
        return 0;
    /* wake the thread from its receive; it ends without handling the
     * wake-up, closing its pop sessions */
    SYS_MSG wake = {MSG_TYPE_RECORD, 0, 0, 0};
    if (SysMsgSend(&wake) != 0) {
        /* no bus to wake it: it ends once its receive fails or the next
         * message comes, and its own reference keeps the record till then */
        pthread_detach(m->thread);
        return 0;
    }
    pthread_join(m->thread, nullptr);
    printf("%s %d \n", "deinit_recoding", __LINE__);
    return 0;
}

/* ---- posts -------------------------------------------------------------------- */

int RecordPostReady(void)
{
    return post(MSG_RECORD_READY, 0);
}

int RecordPostEventStart(void)
{
    return post(MSG_RECORD_EVENT_START, 0);
}

int RecordPostEventStop(int param)
{
    return post(MSG_RECORD_EVENT_STOP, param);
}

int RecordPostChangeMode(int mode)
{
    return post(MSG_RECORD_CHANGE_MODE, mode);
}

int RecordPostClose(int)
{
    return post(MSG_RECORD_CLOSE, RECORD_SILENT);
}

int RecordPostUserClose(void)
{
    return post(MSG_RECORD_CLOSE, 0);
}

int RecordPostStart(int)
{
    return post(MSG_RECORD_START, RECORD_SILENT);
}

int RecordPostUserStart(void)
{
    return post(MSG_RECORD_START, 0);
}

int RecordPostStop(int)
{
    return post(MSG_RECORD_STOP, RECORD_SILENT);
}

int RecordPostUserStop(void)
{
    return post(MSG_RECORD_STOP, 0);
}

/* ---- queries ------------------------------------------------------------------ */

unsigned int get_record_system_mode(void)
{
    return status_load();
}

int RecordIsActive(void)
{
    return status_load() > 0 ? 1 : 0;
}

unsigned int RecordGetEventMode(void)
{
    return status_load() & RECORD_MODE_MASK;
}

int RecordIsEventActive(void)
{
    return (status_load() & RECORD_STATUS_EVENT) ? 1 : 0;
}

int get_record_ui_mode(void)
{
    uint32_t s = status_load();
    if (s & RECORD_STATUS_EVENT) {
        switch (EventGetType()) {
        case 2: return RECORD_UI_MOTION;
        case 4: return RECORD_UI_MANUAL;
        case 1: return RECORD_UI_IMPACT;
        default:
            printf("-unknown event mode !!!! [%d]-\n", static_cast<int>(EventGetType()));
            return RECORD_UI_NORMAL;
        }
    }
    switch (s & RECORD_MODE_MASK) {
    case RECORD_MODE_CONTINUOUS: return RECORD_UI_NORMAL;
    case RECORD_MODE_PARKING: return RECORD_UI_PARKING;
    case RECORD_MODE_EVENT_ONLY: return RECORD_UI_EVENT_ONLY;
    default:
        if (s != 0)
            printf("-unknown record mode[0x%x]-\n", s);
        return RECORD_UI_NORMAL;
    }
}

void RecordClearStatus(void)
{
    ManagerHold m;
    if (m.get() == nullptr)
        return;
    uint32_t before = status_exchange(0);
    fprintf(stderr, "[%s:%d] >>  beofre %#x: ", __FILE__, __LINE__, before);
    fprintf(stderr, "[%s:%d] <<after %#x\n", __FILE__, __LINE__, 0u);
}

/* ---- record callbacks ------------------------------------------------------------ */

int32_t record_proc_normal_cb(void *p, int8_t *pdata)
{
    ManagerHold hold;
    RECORD_MANAGER *m = hold.get();
    if (m == nullptr) {
        RLOG(2, "Invalid! record_manager is NULL");
        return -2;
    }
    if (!DiskManagerIsReady())
        return -3;
    if (pdata == nullptr) {
        RLOG(2, "Invalid! pdata is NULL!");
        return -4;
    }
    uint32_t s = status_load();
    uint8_t header[KX_FSH_SIZE];
    memcpy(header, p, KX_FSH_SIZE);
    std::span<uint8_t> h(header);
    if (!(s & RECORD_STATUS_NORMAL) || (s & RECORD_STATUS_EVENT) ||
        kx::fsh_get(h, kx::FshField::fshlength) == 0)
        return -1;
    uint32_t start = kx::fsh_get(h, kx::FshField::startcode);
    if (start != KX_FSH_STARTCODE) {
        RLOG(2, "Invalid! startcode:0x%08X", start);
        return -11;
    }
    int cams = get_camera_max_channel();
    uint32_t ch = kx::fsh_get(h, kx::FshField::v_ch_id_l);
    bool audio = kx::fsh_get(h, kx::FshField::a_length) != 0;
    if (m->sub_stream == 1) {
        if (static_cast<int>(ch) >= cams)
            kx::fsh_set(h, kx::FshField::v_ch_id_l, ch - 2); /* sub-streams 2, 3 are 0, 1 */
        else if (!audio)
            return 0;
    } else if (static_cast<int>(ch) >= cams && !audio) {
        return 0;
    }

    thread_local std::vector<uint8_t> record;
    if (!take_record(static_cast<const uint8_t *>(p), pdata, record)) {
        RLOG(4, "Warning! record overwritten in the queue before it was written: dropped");
        return 0;
    }
    section_enter(kSectionNormal);
    int rc = m->normal_data(header, record.data());
    section_leave(kSectionNormal);
    if (rc != 0) {
        RLOG(2, "Fail! data write, ret:%d", rc);
        DiskManagerPostRecordFail();
        return -12;
    }
    return 0;
}

int32_t record_proc_event_cb(void *p, int8_t *pdata)
{
    ManagerHold hold;
    RECORD_MANAGER *m = hold.get();
    if (m == nullptr)
        return 0;
    if (pdata == nullptr) {
        printf("%s:%d >>pdata is NULL!\n", __FILE__, __LINE__);
        return 0;
    }
    uint32_t s = status_load();
    if (!DiskManagerIsReady() || !(s & (RECORD_STATUS_EVENT | RECORD_STATUS_FLUSHING)))
        return 0;
    uint8_t header[KX_FSH_SIZE];
    memcpy(header, p, KX_FSH_SIZE);
    std::span<uint8_t> h(header);
    if (kx::fsh_get(h, kx::FshField::fshlength) == 0)
        return 1;
    uint32_t start = kx::fsh_get(h, kx::FshField::startcode);
    if (start != KX_FSH_STARTCODE) {
        printf("[%s:%d] error:start code = 0x%08X\n", __FILE__, __LINE__, start);
        return 0;
    }
    if (s & RECORD_STATUS_FLUSHING) {
        int64_t end = __atomic_load_n(&m->end_time, __ATOMIC_ACQUIRE);
        if (static_cast<int64_t>(kx::fsh_get(h, kx::FshField::time)) > end) {
            printf("%s::%d >>Done for flushing event data!!\n", __FILE__, __LINE__);
            sml_nq_onoff(m->event_id, 0);
            check_writer(m->event_close());
            status_clear(RECORD_STATUS_FLUSHING);
            return 1;
        }
    }
    int cams = get_camera_max_channel();
    uint32_t ch = kx::fsh_get(h, kx::FshField::v_ch_id_l);
    bool audio = kx::fsh_get(h, kx::FshField::a_length) != 0;
    if (m->sub_stream == 2 || static_cast<int>(ch) < cams || audio) {
        thread_local std::vector<uint8_t> record;
        if (!take_record(static_cast<const uint8_t *>(p), pdata, record))
            return 1;
        section_enter(kSectionEvent);
        int rc = m->event_data(header, record.data());
        section_leave(kSectionEvent);
        if (rc < 0) {
            /* the footage around an event is what matters most: a write
             * that failed is reported as the normal writer's is */
            RLOG(2, "Fail! data write, ret:%d", rc);
            DiskManagerPostRecordFail();
        }
    }
    return 1;
}

/* ---- diagnostics ------------------------------------------------------------------ */

void dump_fsh(const void *header)
{
    std::span<const uint8_t> h(static_cast<const uint8_t *>(header), KX_FSH_SIZE);
    using kx::FshField;
    printf("ch:%u res:%u len:%u/%u/%u fps:%u vop:%u time:%u.%03u codec:%u seq:%u\n",
           kx::fsh_get(h, FshField::v_ch_id_l), kx::fsh_get(h, FshField::v_res),
           kx::fsh_get(h, FshField::fshlength), kx::fsh_get(h, FshField::v_length),
           kx::fsh_get(h, FshField::a_length), kx::fsh_get(h, FshField::fps),
           kx::fsh_get(h, FshField::vop_type), kx::fsh_get(h, FshField::time),
           kx::fsh_get(h, FshField::msec), kx::fsh_get(h, FshField::codec_type),
           kx::fsh_get(h, FshField::ch_seq));
}
