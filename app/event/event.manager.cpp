/*
 * event.manager.cpp - the event manager: its thread, the current event,
 * keys and mode switches, and the posts to the power loop.
 *
 * Callers: start-up and shutdown (init, deinit); the G-sensor, the motion
 * element and the keypad raise events (event.gsensor, event.motion,
 * EventPostKeypad); the record manager asks for the current event and
 * resets it; the power side posts through the EventPost* functions.
 * Thread owned: t_event_manager, polling bus address 300 every 100 ms.
 *
 * DESIGN: at most one event is current. A manual event (the key) replaces
 * anything else and is replaced by nothing; an impact or motion while
 * another non-manual event runs only joins it and may move its end out. A
 * new event file is asked for only when an event becomes current; it ends
 * when the window's end has passed and its type is stopped. Every window
 * is changed under one lock, which is never held across a sleep or a wait,
 * so the G-sensor's and the motion element's threads are never held up.
 */
#include "event.window.h"

#include "ViduLog.h"
#include "app_blackbox.h"
#include "disk.manager.h"
#include "io.key.h"
#include "record.manager.h"
#include "system.config.h"
#include "system.msg.h"
#include "system.setup.h"
#include "system.sound.h"
#include "system.time.h"
#include "ui.api.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

// The format is glued between two string literals, so fmt must itself be a literal; ##__VA_ARGS__
// drops the comma when there are no arguments.
#define ELOG(level, fmt, ...) \
    dbgMsg(level, "[%s:%d(%s):: " fmt "]\n", __FILE__, __LINE__, __func__, ##__VA_ARGS__)

std::mutex g_event_lock;

namespace {

constexpr unsigned kPollMs = 100;
// Pause between asking the record manager to stop the running file and posting the manual start.
constexpr unsigned kStopBeforeManualMs = 500;

/* The event manager's record. */
struct EVENT_MANAGER {
    pthread_t thread;
    int32_t create_result;
    // The bits can add up: an impact joined by motion gives 1 | 2 = 3. A manual event stands alone
    // as 4.
    uint32_t type; /* current event type, 0 = none */
    int32_t start_t;
    int32_t end_t;
    // Kept apart from type, start_t and end_t, which describe the current event;
    // event_start_locked copies the request into them once it is accepted.
    EVENT_WINDOW manual; /* the manual request */
};

EVENT_MANAGER g_record;                    /* guarded by g_event_lock */
// Set once the thread has been created and nulled after the join, so a second init returns early
// and deinit joins just a thread that exists.
EVENT_MANAGER *event_manager = nullptr;    /* set while the manager runs */
std::atomic<bool> g_run{false};
std::atomic<int> g_EventFile{0};
std::atomic<int> g_MotionFile{0};
std::atomic<int> g_MotionMode{0};
std::atomic<int> g_gsensor_events_on{1};

// Also the filter for valid ids: handle() drops a message whose name is null, so a new id must be
// listed here before a case for it in handle() can be reached.
const char *msg_name(int id)
{
    switch (id) {
    case MSG_EVENT_GSENSOR_ON: return "MSG_EVENT_GSENSOR_ON";
    case MSG_EVENT_GSENSOR_OFF: return "MSG_EVENT_GSENSOR_OFF";
    case MSG_EVENT_MOTION_ON: return "MSG_EVENT_MOTION_ON";
    case MSG_EVENT_MOTION_OFF: return "MSG_EVENT_MOTION_OFF";
    case MSG_EVENT_OVERSPEED_ON: return "MSG_EVENT_OVERSPEED_ON";
    case MSG_EVENT_OVERSPEED_OFF: return "MSG_EVENT_OVERSPEED_OFF";
    case MSG_EVENT_MOTION: return "MSG_EVENT_MOTION";
    case MSG_EVENT_INSENSOR: return "MSG_EVENT_INSENSOR";
    case MSG_EVENT_KEYPAD: return "MSG_EVENT_KEYPAD";
    case MSG_EVENT_TOUCH: return "MSG_EVENT_TOUCH";
    case MSG_EVENT_SWITCH_SYSTEM_MODE: return "MSG_EVENT_SWITCH_SYSTEM_MODE";
    case MSG_EVENT_MANUAL_ON: return "MSG_EVENT_MANUAL_ON";
    default: return nullptr;
    }
}

int32_t now_sec()
{
    return static_cast<int32_t>(time(nullptr));
}

bool has_record_mode(uint32_t status)
{
    return (status & RECORD_MODE_MASK) != 0;
}

// The parking record mode is left out on purpose of the test: impacts and the manual key start no
// event file while recording runs in that mode.
bool continuous_or_event_only(uint32_t status)
{
    return (status & (RECORD_MODE_CONTINUOUS | RECORD_MODE_EVENT_ONLY)) != 0;
}

// A zero start_t marks a window as closed, which is what gsensor_event_start tests before opening
// one. The id and type stay as they are.
void clear_window(EVENT_WINDOW &w)
{
    w.start_t = 0;
    w.end_t = 0;
}

/* The impact and key sounds: the effect, and the voice when it is on. */
void event_sounds()
{
    NotifyPost(SND_EFFECT_EVENT, 1);
    if (stUsetup.usEvt_SndVoice == 1)
        NotifyPost(SND_EVENT_START, 2);
}

// to_stderr chooses just where a failed send is logged; the result is 1 for sent and 0 for failed
// either way.
int post_power(int id, bool to_stderr)
{
    SYS_MSG msg = {MSG_TYPE_POWER, id, 0, 0};
    if (SysMsgSend(&msg) != 0) {
        if (to_stderr)
            fprintf(stderr, "%s:%d::msgsnd error : \n", __FILE__, __LINE__);
        else
            dbgMsg(2, "%s:%d::msgsnd error : \n", __FILE__, __LINE__);
        return 0;
    }
    return 1;
}

/* ---- messages ----------------------------------------------------------------------- */

void on_gsensor_on(uint32_t status)
{
    bool accepted = false;
    // EventGetType takes g_event_lock itself and std::mutex is not recursive, so this test has to
    // stay outside the guarded block below.
    if (continuous_or_event_only(status) &&
        (EventGetType() & (EVENT_TYPE_MOTION | EVENT_TYPE_MANUAL)) == 0) {
        printf("%s::%d >>MSG_EVENT_GSENSOR_ON\n", __FILE__, __LINE__);
        // While an event file is still being written or flushed no further one is started; the
        // impact then takes the path that clears its window.
        if ((status & (RECORD_STATUS_EVENT | RECORD_STATUS_FLUSHING)) == 0) {
            std::lock_guard<std::mutex> guard(g_event_lock);
            // 1 means the impact became the current event and needs a file.
            accepted = event_start_locked(&event_gsensor_window()) == 1;
        }
    }
    if (!accepted) {
        /* the impact is dropped, and the next one can open a window */
        std::lock_guard<std::mutex> guard(g_event_lock);
        clear_window(event_gsensor_window());
        return;
    }
    // The sounds are left out when parked; counting and the start request below happen in both
    // cases.
    if (!BBoxAppIsParkingMode())
        event_sounds();
    event_count_event();
    RecordPostEventStart();
}

void on_gsensor_off(uint32_t status)
{
    if (!has_record_mode(status))
        return;
    printf("%s::%d >>MSG_EVENT_GSENSOR_OFF\n", __FILE__, __LINE__);
    int stop;
    {
        std::lock_guard<std::mutex> guard(g_event_lock);
        // The answer is 1 when the window's end has passed and no manual event is current;
        // otherwise the file keeps running.
        stop = event_stop_locked(&event_gsensor_window());
    }
    if (stop == 1)
        RecordPostEventStop(0);
}

void on_manual_key(uint32_t status)
{
    uint32_t type = EventGetType();
    // Past this check no impact or manual event was current, so an event that is still running can
    // be motion alone.
    if (BBoxAppIsParkingMode() || !continuous_or_event_only(status) ||
        (type & (EVENT_TYPE_GSENSOR | EVENT_TYPE_MANUAL)) != 0)
        return;
    int32_t now = now_sec();
    bool other_running;
    {
        std::lock_guard<std::mutex> guard(g_event_lock);
        // The 20 s count from the key press, not from the start of the file: a press at 1000 gives
        // the end 1020, and end_windows stops it at 1021, the first second for which end_t < now
        // holds.
        g_record.manual = {EVENT_MANUAL_ID, EVENT_TYPE_MANUAL, now, now + EVENT_MANUAL_SECONDS};
        other_running = g_record.type != 0 && g_record.end_t != 0;
    }
    if (other_running) {
        RecordPostEventStop(1); /* end the motion file now */
        // The lock is free during this sleep, so the G-sensor and motion threads can still open
        // windows; that is why both are cleared only afterwards.
        util_msleep(kStopBeforeManualMs);
    }
    printf("%s::%d >>RECORD_MODE_MANUAL ON\n", __FILE__, __LINE__);
    UIAPI_INMsgSys_ButtonPush(1, KEYPAD_MANUAL_EVENT);
    int accepted;
    {
        std::lock_guard<std::mutex> guard(g_event_lock);
        // Drops what impact and motion had opened, so that no old window outlives the switch to
        // the manual event. An impact after this can open a window again, but on_gsensor_on
        // refuses it while the manual event is current.
        clear_window(event_gsensor_window());
        clear_window(event_motion_window());
    }
    event_sounds();
    {
        std::lock_guard<std::mutex> guard(g_event_lock);
        // A manual request replaces whatever is current, so motion's type bit and end time are
        // overwritten here.
        accepted = event_start_locked(&g_record.manual);
    }
    if (accepted == 1)
        RecordPostEventStart();
    else
        printf("%s::%d >>RECORD_MODE_MANUAL FAIL\n", __FILE__, __LINE__);
}

void on_keypad(int key, uint32_t status)
{
    switch (key) {
    case KEYPAD_MANUAL_EVENT:
        on_manual_key(status);
        break;
    case KEYPAD_VOLUME_DOWN:
        printf("KEYPAD_VOLUMN_DOWN\n");
        UIAPI_INMsgSys_ButtonPush(1, key);
        notify_effect_button();
        speaker_volume_down();
        UIAPI_INMsgSys_SpeakerStatus(0);
        break;
    case KEYPAD_VOLUME_UP:
        printf("KEYPAD_VOLUMN_UP\n");
        UIAPI_INMsgSys_ButtonPush(1, key);
        notify_effect_button();
        speaker_volume_up();
        UIAPI_INMsgSys_SpeakerStatus(0);
        break;
    case KEYPAD_LIVE_MENU:
        printf("KEYPAD_LIVE_MENU\n");
        UIAPI_INMsgSys_ButtonPush(1, key);
        break;
    default:
        break;
    }
    // Reached for ignored and unknown keys too, so a key that got this far does not stay marked as
    // pending.
    key_mask_clear(static_cast<uint32_t>(key));
}

/* Keys that are handled without a ready card. */
bool handled_without_card(int param)
{
    // The codes 0x8, 0x80 and 0x20 have no case of their own in on_keypad; letting them through
    // results in their key bit being cleared.
    switch (param) {
    case 0x8:
    case 0x80:
    case KEYPAD_VOLUME_DOWN:
    case KEYPAD_VOLUME_UP:
    case KEYPAD_LIVE_MENU:
        return true;
    case 0x20:
        return DiskManagerGetStatus() == DISK_DAMAGED;
    default:
        return false;
    }
}

// Filters run in order: unknown id, card not ready, no record mode, then the dispatch. The event
// manager's thread calls this without holding g_event_lock, because the handlers take it
// themselves.
void handle(const SYS_MSG &msg)
{
    const char *name = msg_name(msg.id);
    if (name == nullptr) {
        dbgMsg(2, "Invalid! msg_id:%d\n", msg.id);
        return;
    }
    // Read once, so that the checks and the handler work from the same mode even if the record
    // manager changes it meanwhile.
    uint32_t status = get_record_system_mode();
    ELOG(6, "%s", name);
    {
        std::lock_guard<std::mutex> guard(g_event_lock);
        dbgMsg(6,
               "[%s:%d(%s):: get_record_system_mode:%#x status.typ:%#x status.start_t:%d "
               "status.end_t:%d]\n",
               __FILE__, __LINE__, "__check_event_msg", status, g_record.type, g_record.start_t,
               g_record.end_t);
    }
    // For a keypad message this is the key code. The impact message carries 0, which is no key in
    // handled_without_card, so an impact is dropped when the card is not ready.
    int param = msg.param2;
    if (!DiskManagerIsReady() && !handled_without_card(param)) {
        util_msleep(kPollMs);
        return;
    }
    // The mode can fall to 0 between the post and this point. Resetting closes the window the
    // impact opened, so a later impact is not taken as part of it.
    if (status == 0 && (msg.id == MSG_EVENT_GSENSOR_ON || msg.id == MSG_EVENT_MOTION_ON ||
                        (msg.id == MSG_EVENT_KEYPAD && param == KEYPAD_MANUAL_EVENT))) {
        EventResetState();
        return;
    }
    switch (msg.id) {
    case MSG_EVENT_GSENSOR_ON:
        on_gsensor_on(status);
        break;
    case MSG_EVENT_GSENSOR_OFF:
        on_gsensor_off(status);
        break;
    case MSG_EVENT_KEYPAD:
        on_keypad(param, status);
        break;
    case MSG_EVENT_SWITCH_SYSTEM_MODE:
        EventSwitchSystemMode(status, 0);
        break;
    default: /* logged only */
        break;
    }
}

/* Windows whose end has passed: their type is stopped, and the event file
 * ends at the window's end. */
void end_windows()
{
    int32_t now = now_sec();
    // Results are collected under the lock and posted after it is released, so the other threads
    // do not wait for the sends and the log output.
    int stop_manual = 0, stop_gsensor = 0, stop_motion = 0;
    bool motion_over = false;
    int32_t motion_start = 0, motion_end = 0;
    {
        std::lock_guard<std::mutex> guard(g_event_lock);
        // The comparison is strict: a window ending at 1020 is still open during second 1020.
        if ((g_record.type & EVENT_TYPE_MANUAL) && g_record.manual.end_t < now)
            stop_manual = event_stop_locked(&g_record.manual);
        EVENT_WINDOW &g = event_gsensor_window();
        if ((g_record.type & EVENT_TYPE_GSENSOR) && g.end_t < now) {
            // The end time 1 lies far in the past, so event_stop_locked's own end check passes.
            // Its answer can still be 0 when a manual event is current, and then the window is
            // left alone.
            EVENT_WINDOW req = {0, EVENT_TYPE_GSENSOR, 0, 1};
            stop_gsensor = event_stop_locked(&req);
            /* the window is over: the next impact opens a new one */
            if (stop_gsensor == 1)
                clear_window(g);
        }
        EVENT_WINDOW &m = event_motion_window();
        if ((g_record.type & EVENT_TYPE_MOTION) && m.end_t < now) {
            motion_over = true;
            // Copied while the lock is held, because the motion thread may change the window
            // before the values are printed.
            motion_start = m.start_t;
            motion_end = m.end_t;
            stop_motion = event_stop_locked(&m);
        }
    }
    if (stop_manual == 1) {
        dbgMsg(6, "%s::%d >>RECORD_MODE_MANUAL OFF\n", __FILE__, __LINE__);
        RecordPostEventStop(0);
    }
    if (stop_gsensor == 1) {
        dbgMsg(6, "%s::%d >>RECORD_MODE_GSENSOR OFF\n", __FILE__, __LINE__);
        RecordPostEventStop(0);
    }
    if (motion_over) {
        printf("%s::%d motion_t %d %d status_t %d %d", __FILE__, __LINE__, motion_start,
               motion_end, now, now);
        if (stop_motion == 1) {
            dbgMsg(6, "%s::%d >>RECORD_MODE_MOTION OFF\n", __FILE__, __LINE__);
            RecordPostEventStop(0);
        }
    }
}

void *t_event_manager(void *)
{
    dbgMsg(5, "[%s:%d(%s):: Thread start! tid:%ld ########]\n", __FILE__, __LINE__, __func__,
           static_cast<long>(syscall(SYS_gettid)));
    while (g_run.load()) {
        SYS_MSG msg;
        // A received message is handled and the loop goes straight on to the next one; windows are
        // checked on a pass that finds none waiting.
        if (SysMsgRecv(&msg, MSG_TYPE_EVENT, 1) > 0) {
            handle(msg);
            continue;
        }
        // Without a record mode there is no file to end, so windows are not timed out here.
        if (get_record_system_mode() != 0)
            end_windows();
        util_msleep(kPollMs);
    }
    printf("%s %d thread exit \n", __func__, __LINE__);
    return nullptr;
}

} // namespace

/* ---- windows ------------------------------------------------------------------------ */

int event_post_time(void)
{
    return sysconf_get_gsensor_post_rec_time();
}

// The caller must hold g_event_lock. A result of 1 means the request is now the current event and
// a new file is due; 0 means it was refused or joined the running one.
int event_start_locked(EVENT_WINDOW *request)
{
    EVENT_MANAGER &e = g_record;
    bool manual = request->type == EVENT_TYPE_MANUAL;
    if (e.type & EVENT_TYPE_MANUAL) {
        // A second manual request takes over with its own times: with the end at t + 20, a request
        // up to t + 40 moves it to t + 40 and returns 1.
        if (manual) {
            e.type = request->type;
            e.start_t = request->start_t;
            e.end_t = request->end_t;
            return 1;
        }
        // This writes to the caller's window, so a shared window passed in is closed by the
        // refusal.
        clear_window(*request);
        return 0;
    }
    if (e.type == 0 || manual) {
        e.type = request->type;
        e.start_t = request->start_t;
        e.end_t = request->end_t;
        return 1;
    }
    // Joining adds the type bit and can move the end later, never earlier: with the end at t + 20,
    // a request to t + 30 gives t + 30 and one to t + 10 leaves t + 20.
    e.type |= request->type;
    if (request->end_t > e.end_t)
        e.end_t = request->end_t;
    return 0;
}

// The caller must hold g_event_lock. For a manual event the current event's end decides; for
// others it is the request's own end.
int event_stop_locked(const EVENT_WINDOW *request)
{
    EVENT_MANAGER &e = g_record;
    int32_t now = now_sec();
    if (e.type & EVENT_TYPE_MANUAL) {
        if (request->type != EVENT_TYPE_MANUAL) {
            // The type is 4 alone under a manual event, so taking another bit off changes nothing
            // and the event runs on.
            e.type &= ~request->type;
            return 0;
        }
        if (e.end_t < now) {
            e.type = 0;
            // end_t is left standing, so EventGetEndTime still tells when the finished manual
            // event ended.
            e.start_t = 0;
            return 1;
        }
        return 0;
    }
    if (e.type == 0) {
        printf("%s::%d >> ERROR Nothing to stop event!\n", __FILE__, __LINE__);
        return 0;
    }
    // The bit goes off whatever the answer is. With type 3 and the impact request {0, 1, 0, 1},
    // motion's 2 remains and the result is 1.
    e.type &= ~request->type;
    if (request->end_t < now)
        return 1;
    printf("___________[%s:%d] e_manager->end_t:%d, curr_time.tv_sec:%d\n", __FILE__, __LINE__,
           e.end_t, now);
    return 0;
}

// For callers that do not hold g_event_lock; code already inside it must use event_start_locked,
// or it would block on itself.
int event_start(EVENT_WINDOW *request)
{
    std::lock_guard<std::mutex> guard(g_event_lock);
    return event_start_locked(request);
}

int event_stop(const EVENT_WINDOW *request)
{
    std::lock_guard<std::mutex> guard(g_event_lock);
    return event_stop_locked(request);
}

uint32_t EventGetType(void)
{
    std::lock_guard<std::mutex> guard(g_event_lock);
    return g_record.type;
}

int32_t EventGetEndTime(void)
{
    std::lock_guard<std::mutex> guard(g_event_lock);
    return g_record.end_t;
}

int EventParkingState(void)
{
    if ((get_record_system_mode() & RECORD_MODE_PARKING) == 0)
        return 0;
    std::lock_guard<std::mutex> guard(g_event_lock);
    // Assigned rather than or-ed, so the result is 2 whatever bits stood before; the start and end
    // times are not touched.
    g_record.type = EVENT_TYPE_MOTION;
    return static_cast<int>(g_record.type);
}

// Forgets the current event and all windows but posts nothing to the record manager; a caller that
// also wants the file ended must post that stop itself.
void EventResetState(void)
{
    std::lock_guard<std::mutex> guard(g_event_lock);
    EVENT_MANAGER &e = g_record;
    printf("%s %d (%d/%d/%d) (%d/%d)\n", __func__, __LINE__, e.type, e.start_t, e.end_t,
           e.manual.start_t, e.manual.end_t);
    e.type = 0;
    e.start_t = 0;
    e.end_t = 0;
    clear_window(e.manual);
    clear_window(event_motion_window());
    clear_window(event_gsensor_window());
}

/* ---- start and stop ---------------------------------------------------------------- */

int init_event_manager(void)
{
    ELOG(6, "Start!");
    // A repeated call reports success and leaves the running thread and its windows untouched.
    if (event_manager != nullptr)
        return 1;
    {
        std::lock_guard<std::mutex> guard(g_event_lock);
        // Must come before the thread is created, since the record also holds the thread's handle;
        // the manual window then gets its id and type back.
        memset(&g_record, 0, sizeof(g_record));
        g_record.manual = {EVENT_MANUAL_ID, EVENT_TYPE_MANUAL, 0, 0};
        event_gsensor_window() = {0, EVENT_TYPE_GSENSOR, 0, 0};
    }
    g_gsensor_events_on.store(sysconf_get_gsensor_event());
    ELOG(6, "Info! Sensor.bGSensorEvent:%d post time:%d", g_gsensor_events_on.load(),
         event_post_time());
    if (!event_init_motion())
        return 0;
    /* what was posted before the manager runs is not for it */
    SysMsgFlush(MSG_TYPE_EVENT);
    // Set before pthread_create: a thread that started first and saw false would leave its loop at
    // once.
    g_run.store(true);
    int rc = pthread_create(&g_record.thread, nullptr, t_event_manager, nullptr);
    g_record.create_result = rc;
    if (rc != 0) {
        ELOG(2, "Fail! pthread_create, t_event_manager");
        g_run.store(false);
        // Undoes event_init_motion; event_manager is still null here, so a later deinit does not
        // join a thread that was never created.
        event_deinit_motion();
        return rc;
    }
    event_manager = &g_record;
    ELOG(6, "Done!");
    return 1;
}

// The order matters: clear the flag, join, then release motion, because the thread reads the
// motion window in end_windows. Do not call this with g_event_lock held, as the thread may need it
// to finish its pass. The join can wait for a sleep in progress.
int deinit_event_manager(void)
{
    g_run.store(false);
    printf("%s %d \n", __func__, __LINE__);
    if (event_manager != nullptr) {
        pthread_join(event_manager->thread, nullptr);
        event_manager = nullptr;
    }
    event_deinit_motion();
    return 0;
}

/* ---- keys and modes ------------------------------------------------------------------ */

int EventPostKeypad(int key)
{
    // The key travels in the last member, which handle() reads back as param2.
    SYS_MSG msg = {MSG_TYPE_EVENT, MSG_EVENT_KEYPAD, 0, key};
    if (SysMsgSend(&msg) != 0) {
        fprintf(stderr, "%s:%d::msgsnd error : \n", __FILE__, __LINE__);
        return 0;
    }
    return 1;
}

// mode is the mode being left: parking asks the record manager for continuous recording, while
// continuous or event-only just plays the parking sound and posts no mode change from here.
int EventSwitchSystemMode(uint32_t mode, int param)
{
    if (!DiskManagerIsReady())
        return 1;
    // The stop is posted ahead of the mode change below, so the running file is asked to end
    // first.
    if (RecordIsActive())
        RecordPostEventStop(param);
    if (mode & RECORD_MODE_PARKING)
        RecordPostChangeMode(static_cast<int>(RECORD_MODE_CONTINUOUS));
    else if (mode & (RECORD_MODE_CONTINUOUS | RECORD_MODE_EVENT_ONLY))
        NotifyPost(SND_PARKING_MODE, 2);
    else
        printf("[ERROR] event.manager >>> Unknown system mode = [0x%x] \n", mode);
    // Also done for an unknown mode. It takes g_event_lock, so this function must not be called
    // with the lock held.
    EventResetState();
    return 1;
}

/* ---- parking counters ------------------------------------------------------------------- */

void event_count_event(void)
{
    // Impacts are counted from EventParkingCountStart on; before that call the counter stays where
    // it is.
    if (g_MotionMode.load())
        g_EventFile++;
}

void EventParkingCountStart(void)
{
    g_EventFile.store(0);
    g_MotionFile.store(0);
    // Switched on last, so an event counted as soon as the mode is on is not wiped by the zeroing
    // above.
    g_MotionMode.store(1);
}

// Either pointer may be null. Reading does not reset the counters, and while counting is off both
// results are 0.
int EventParkingCountGet(int *events, int *motions)
{
    bool on = g_MotionMode.load() != 0;
    if (events != nullptr)
        *events = on ? g_EventFile.load() : 0;
    if (motions != nullptr)
        *motions = on ? g_MotionFile.load() : 0;
    return on ? 1 : 0;
}

/* ---- posts to the power loop ------------------------------------------------------------ */

int EventPostPower(int reboot)
{
    // Exactly 1 asks for a reset; any other value, 2 included, powers off.
    return post_power(reboot == 1 ? MSG_POWER_RESET : MSG_POWER_OFF, true);
}

int EventPostParking(void)
{
    return post_power(MSG_PARKING_MODE, true);
}

int EventPostSuspend(void)
{
    return post_power(MSG_SUSPEND_MODE, true);
}

int EventPostMcuReset(void)
{
    // The send's result is dropped on purpose of the interface: callers get 1 even when the post
    // failed, though the failure is still logged.
    post_power(MSG_MCU_RESET, true);
    return 1;
}

int EventPostSocPowerOff(void)
{
    return post_power(MSG_SOC_POWER_OFF, false);
}

int EventPostPowerOffAll(void)
{
    return post_power(MSG_POWER_OFF_ALL, false);
}

int EventPostPowerOffAllInstantly(void)
{
    return post_power(MSG_POWER_OFF_ALL_INSTANTLY, false);
}

int EventPostFactoryInit(void)
{
    return post_power(MSG_POWER_RESET_FACTORY_INIT, false);
}

int EventPostPowerOn(void)
{
    return post_power(MSG_POWER_ON, false);
}
