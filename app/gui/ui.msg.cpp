/*
 * ui.msg.cpp - the GUI message catalogue: the notifications by which the
 * application's threads (disk manager, event and record managers, the
 * driver-assistance result thread, GPS, power policy) post GUI messages;
 * the UI-state thread that shows the power-off picture; the event log.
 *
 * Threads: every notification runs on its caller's thread and touches only
 * the toolkit's message queue (under its lock) and the single words below.
 * ThreadUiTimer runs on its own and builds the power-off screen under the
 * toolkit's step lock, so it never changes objects while the GUI thread
 * dispatches.
 *
 * DESIGN: the driver-assistance records behind messages 4097 to 4100 are
 * copied when they are posted, into rings this module owns, and the message
 * carries the copy's number, never an address into the result thread's own
 * rings (which four newer records overwrite). A ring keeps 256 records of
 * its kind, more than the message queue holds, so a queued message finds
 * its record; a message older than that is refused, not drawn from another
 * record.
 */
#include "ui.api.h"

#include "gui.internal.h"
#include "kx_board.h"
#include "system.cfg.h"
#include "system.service.h"
#include "system.time.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <string>

namespace {

/* ------------------------------------------------------------------------ */
/* Notification state                                                        */
/* ------------------------------------------------------------------------ */

std::atomic<int> g_last_mode{5}; /* no valid mode: the first report posts */
std::atomic<int> g_last_card{3}; /* neither 0 nor 1 */
// Gate for card reports: UIAPI_INMsgSys_SDCardDetect drops them while this is 0. The pending and
// repost functions below post nothing without it either.
std::atomic<int> g_live_requested{0};
// True once the queue has accepted a live-screen message, and also while gui_live_screen_pending
// is trying to post one, which keeps that function from posting a second.
std::atomic<bool> g_live_posted{false};
std::atomic<int> g_gps_status{0};
// Both the thread's loop condition and the guard against starting it twice: 1 from
// ThreadUiTimer_Start until the thread reads state 0.
std::atomic<int> g_ui_timer_running{0};

/* ------------------------------------------------------------------------ */
/* Driver-assistance records, by value                                       */
/* ------------------------------------------------------------------------ */

constexpr int kRing = 256;

// A record's number picks its slot (number modulo 256), and the slot remembers the number it was
// filled under. Comparing the two tells a reader whether its record is still there. The lock
// covers the slot as well as the counter, so a reader cannot copy a record that is half written.
class AdasRing {
  public:
    // size must not exceed UI_ADAS_LINES_SIZE, the room in a slot; put copies that many bytes
    // without checking.
    explicit AdasRing(size_t size) : size_(size) {}

    /* Copies a record in; returns its number (1..0x7FFFFFFF). */
    int32_t put(const void *record)
    {
        std::lock_guard<std::mutex> lock(m_);
        // The wrap goes to 1, so a number handed out is never 0 or negative, the values get
        // refuses. Record 257 lands in slot 1 and so replaces record 1.
        next_ = next_ >= 0x7FFFFFFF ? 1 : next_ + 1;
        Slot &s = slots_[static_cast<size_t>(next_) % kRing];
        s.seq = next_;
        // A null record still takes a number and is stored as zeros, so its message finds an
        // all-zero record instead of failing.
        if (record != nullptr)
            memcpy(s.bytes.data(), record, size_);
        else
            s.bytes.fill(0);
        return next_;
    }

    // Returns 0 with the record copied to out, or -1 with out untouched when the number is not
    // positive or its slot has been reused.
    int get(int32_t seq, void *out, size_t len)
    {
        std::lock_guard<std::mutex> lock(m_);
        if (seq <= 0)
            return -1;
        const Slot &s = slots_[static_cast<size_t>(seq) % kRing];
        // After record 257 was stored, a request for record 1 finds 257 in slot 1 and is refused.
        if (s.seq != seq)
            return -1;
        // Copies the smaller of the two sizes. If out is larger than the record, the bytes past
        // the record keep what they held.
        memcpy(out, s.bytes.data(), len < size_ ? len : size_);
        return 0;
    }

  private:
    struct Slot {
        // 0 marks a slot that was never filled; it matches no request, since get has already
        // refused 0.
        int32_t seq = 0;
        std::array<uint8_t, UI_ADAS_LINES_SIZE> bytes{};
    };
    std::mutex m_;
    size_t size_;
    int32_t next_ = 0;
    std::array<Slot, kRing> slots_;
};

AdasRing g_box(UI_ADAS_BOX_SIZE);
AdasRing g_text(UI_ADAS_TEXT_SIZE);
AdasRing g_lines(UI_ADAS_LINES_SIZE);
AdasRing g_result(UI_ADAS_RESULT_SIZE);

// post_adas uses the result without a null check, so a further id passed to it needs a case here
// first. UIAPI_GetAdasRecord does rely on the null for ids that carry no record.
AdasRing *ring_of(int id)
{
    switch (id) {
    case MSG_SYS_ADAS_BOX:
        return &g_box;
    case MSG_SYS_ADAS_TEXT:
        return &g_text;
    case MSG_SYS_ADAS_LINES:
        return &g_lines;
    case MSG_SYS_ADAS_RESULT:
        return &g_result;
    default:
        return nullptr;
    }
}

// The copy is made before the message is posted, so the number is valid by the time the GUI thread
// takes the message. A side other than 0 or 1 is dropped before it uses up a slot, and the caller
// still gets 0.
int post_adas(int id, int side, const void *record)
{
    if (side != 0 && side != 1)
        return 0;
    int32_t ref = ring_of(id)->put(record);
    UIobj_PostMsg(id, side, ref, 0); /* every record is queued */
    return 0;
}

// For reports where only the latest matters: three speaker reports in a row leave one message in
// the queue. The result of the post is not passed on, so callers get 0 even if the queue refused
// it.
int post(int id, int p1, int p2)
{
    UIobj_PostMsg(id, p1, p2, XPOST_REPLACE);
    return 0;
}

struct ThreadRecord {
    int index;
    const char *text;
};
// Static because the detached thread reads it after ThreadUiTimer_Start may have returned.
const ThreadRecord kUiTimerRecord = {0, "Arg, Msg"};

} // namespace

/* ------------------------------------------------------------------------ */
/* Notifications                                                             */
/* ------------------------------------------------------------------------ */

int UIAPI_INMsgSys_RecordModeChanged(int mode)
{
    // Only a change gets through: the reports 0, 0, 4, 4, 2 post three messages, for 0, 4 and 2.
    if (g_last_mode.load() == mode)
        return 0;
    printf(" UIAPI : INMsgSys : Record mode changed (%d) \n", mode);
    post(MSG_SYS_RECMODE_CHANGED, mode, 0);
    g_last_mode.store(mode);
    return 0;
}

int UIAPI_INMsgSys_SDCardDetect(int present)
{
    // This test has to come before the exchange below. A report dropped here is not remembered, so
    // the same state reported again after the live screen was requested still counts as new and is
    // posted.
    if (!g_live_requested.load())
        return 0;
    // The exchange compares and stores in one step, so two threads reporting the same new state
    // post it once.
    if (g_last_card.exchange(present) == present)
        return 0;
    post(MSG_SYS_SDCARD_DETECT, present, 0);
    return 0;
}

// With the GUI already up, the message is posted first and card reports are let through
// afterwards. With the GUI not yet up, the request is recorded first, so that
// gui_live_screen_pending can find it, and the post is tried here as well. The caller gets 0 in
// either case.
int UIAPI_IMG_DRAW_LiveScreen(void)
{
    printf("UIAPI : IMG_DRAW >>> LIVE_SCREEN\n");
    gui_live_view_timer_start();
    if (!get_ui_start_flag()) {
        g_live_requested.store(1);
        /* A GUI that is starting gets a second to put up its start screen;
         * a request made before the GUI starts at all is kept, and the GUI
         * posts it itself once its start screen is up
         * (gui_live_screen_pending). */
        if (gui_is_starting())
            util_msleep(1000);
    }
    // Only an accepted post sets the flag. After a refusal it stays as it was, and
    // gui_live_screen_pending can still deliver the request.
    if (UIobj_PostMsg(MSG_SYS_SECECTVIEW_LIVE, 0, 0, XPOST_REPLACE) == 0)
        g_live_posted.store(true);
    // Set even when the post failed, so the request is kept and card reports start to flow.
    g_live_requested.store(1);
    return 0;
}

int UIAPI_IMG_DRAW_FirmwareUpdate(void)
{
    printf("UIAPI : IMG_DRAW >>> FIRMWARE_UPDATE_SCREEN\n");
    return UIobj_PostMsg(MSG_SYS_FIRMWARE_UPDATE, 0, 0, XPOST_REPLACE);
}

// Posts no message: the status is only stored, and the GUI has to ask for it through
// UIAPI_GET_GpsStatus.
int UIAPI_INMsgSys_GpsStatus(int status)
{
    printf(" UIAPI : INMsgSys : GPS status changed (%d) \n", status);
    g_gps_status.store(status);
    return 0;
}

int UIAPI_INMsgSys_ClockTick(int value)
{
    return post(MSG_SYS_CLOCK_TICK, value, 0);
}

int UIAPI_INMsgSys_ButtonPush(int pressed, int key)
{
    return post(MSG_SYS_BUTTON_PUSH, pressed, key);
}

int UIAPI_INMsgSys_SpeakerStatus(int value)
{
    printf(" UIAPI : INMsgSys : Speaker status changed (%d) \n", value);
    return post(MSG_SYS_SPEAKER_CHANGED, value, 0);
}

int UIAPI_INMsgSys_FormatDone(int result)
{
    printf(" UIAPI : INMsgSys : Format Done (%d) \n", result);
    return post(MSG_SYS_FORMAT_DONE, result, 0);
}

int UIAPI_INMsgSys_SDCardEject(int value)
{
    printf(" UIAPI : INMsgSys : SD Card Eject (%d) \n", value);
    return post(MSG_SYS_SDCARD_EJECT, value, 0);
}

int UIAPI_INMsgSys_EnterParkingMode(int value)
{
    printf(" UIAPI : INMsgSys : UIAPI_INMsgSys_EnterParkingMode \n");
    return post(MSG_SYS_AUTOPARKING_DETECT, value, 0);
}

int UIAPI_INMsgSys_Goto_FormatMode(int value)
{
    printf(" UIAPI : INMsgSys : UIAPI_INMsgSys_Goto_FormatMode (%d) \n", value);
    return post(MSG_SYS_GOTO_FORMAT, value, 0);
}

int UIAPI_INMsgSys_PlayClose(int value)
{
    printf(" UIAPI : INMsgSys : UIAPI_INMsgSys_PlayClose \n");
    return post(MSG_SYS_PLAY_CLOSE, value, 0);
}

int UIAPI_INMsgSys_AdasStatus(int state, int value)
{
    return post(MSG_SYS_ADAS_STATUS, state, value);
}

int UIAPI_INMsgSys_AdasVanish(int x, int y)
{
    return post(MSG_SYS_ADAS_VANISH, x, y);
}

int UIAPI_INMsgSys_AdasLines(int side, const void *record)
{
    return post_adas(MSG_SYS_ADAS_LINES, side, record);
}

int UIAPI_INMsgSys_AdasResult(int side, const void *record)
{
    return post_adas(MSG_SYS_ADAS_RESULT, side, record);
}

int UIAPI_INMsgSys_AdasBox(int side, const void *record)
{
    return post_adas(MSG_SYS_ADAS_BOX, side, record);
}

int UIAPI_INMsgSys_AdasText(int side, const void *record)
{
    return post_adas(MSG_SYS_ADAS_TEXT, side, record);
}

// Fetches the record behind a queued message: the id selects the ring and param2 is the record's
// number, while param1 holds the side. A result of -1 means there is nothing to draw: a null
// argument, an id without a ring, or a record already overwritten.
int UIAPI_GetAdasRecord(const XOBJ_MSG *msg, void *out, size_t len)
{
    AdasRing *r = msg != nullptr ? ring_of(msg->id) : nullptr;
    if (r == nullptr || out == nullptr)
        return -1;
    return r->get(msg->param2, out, len);
}

int UIAPI_INMsgSys_RecordModeSet(int mode)
{
    printf(" UIAPI : INMsgSys : Record mode changed (%d) \n", mode);
    return post(MSG_SYS_RECMODE_SET, mode, 0);
}

int UIAPI_INMsgSys_JpegCapture(int status)
{
    printf(" UIAPI : INMsgSys : JPEG CAP status changed (%d) \n", status);
    return post(MSG_SYS_JPEG_CAPTURE, status, 0);
}

int UIAPI_INMsgSys_TemperaturePowerOff(int value)
{
    printf(" UIAPI : INMsgSys : Sensor_TemperaturePowerOffRequest (%d) \n", value);
    return post(MSG_SYS_TEMPERATURE_POWEROFF, value, 0);
}

int UIAPI_INMsgSys_WifiStatus(int value)
{
    printf(" UIAPI : INMsgSys : WIFI status changed (%d) \n", value);
    return post(MSG_SYS_WIFI_CHANGED, value, 0);
}

int UIAPI_INMsgSys_AdasEngine(int running)
{
    printf(" UIAPI : INMsgSys : ADAS engine %s \n", running != 0 ? "running" : "out");
    // Any non-zero value becomes 1, so the receiver can compare with 1.
    return post(MSG_SYS_ADAS_ENGINE, running != 0 ? 1 : 0, 0);
}

int UIAPI_INMsgSys_AdasStopNGo(int value)
{
    printf(" UIAPI : INMsgSys : ADAS_STOPNGO status changed (%d) \n", value);
    return post(MSG_SYS_ADAS_STOPNGO, value, 0);
}

int UIAPI_INMsgSys_DcVoltageChanged(int value)
{
    return post(MSG_SYS_DC_VOLTAGE_CHANGED, value, 0);
}

int UIAPI_INMsgSys_Msg6(int value)
{
    return post(MSG_SYS_MSG6, value, 0);
}

int UIAPI_INMsgSys_Msg19(int value)
{
    return post(MSG_SYS_MSG19, value, 0);
}

int UIAPI_INMsgSys_Msg23(int value)
{
    return post(MSG_SYS_MSG23, value, 0);
}

int UIAPI_GET_GpsStatus(void)
{
    return g_gps_status.load();
}

void gui_live_screen_pending(void)
{
    // Exchanging the flag before posting claims the job, so of two callers only one posts. If the
    // queue refuses the message the claim is given back, and a later call tries again.
    if (g_live_requested.load() && !g_live_posted.exchange(true)) {
        if (UIobj_PostMsg(MSG_SYS_SECECTVIEW_LIVE, 0, 0, XPOST_REPLACE) != 0)
            g_live_posted.store(false);
    }
}

// Unlike gui_live_screen_pending, this posts even if the message was already posted once, provided
// the live screen was requested at some time.
void gui_live_screen_repost(void)
{
    if (g_live_requested.load() && UIobj_PostMsg(MSG_SYS_SECECTVIEW_LIVE, 0, 0, XPOST_REPLACE) == 0)
        g_live_posted.store(true);
}

// Restores the starting values, so the next mode and card reports count as changes again. The
// record rings and the UI-state thread's flag are left alone: record numbers carry on, and a
// running thread keeps running.
void gui_msg_reset(void)
{
    g_last_mode = 5;
    g_last_card = 3;
    g_live_requested = 0;
    g_live_posted = false;
    g_gps_status = 0;
}

/* ------------------------------------------------------------------------ */
/* UI-state thread and the power-off picture                                 */
/* ------------------------------------------------------------------------ */

int UIAPI_GET_UiState(void)
{
    // ThreadUiTimer takes 0 as the order to show the power-off picture; other values keep it
    // polling.
    return ui_msg_get_state();
}

// Replaces whatever is on screen with one black root object holding the picture. Returns 0, and
// prints its last line, whether or not anything was drawn.
int Draw_PowerOffLogo(void)
{
    static char name[100]; /* the button keeps the name by reference */
    if (UIApp_IsReadyToReceiveMsg()) {
        printf("[%s] UIApp_IsReadyToReceiveMsg\n", "Draw_PowerOffLogo");
        // Held from the destruction of the old objects to the finished redraw; otherwise the GUI
        // thread could dispatch to objects that are gone or half built.
        XObj_StepLock();
        UIobj_DestroyAll();
        int root = UIobj_Create(0, 0, 0, 0, UIApp_FB_GetW(), UIApp_FB_GetH());
        UIobj_Fill(root, 0);
        GetLanguagePath(name, "end_logo");
        UIobj_CreateButton(root, -1, -1, get_nbf_image_name(), name, 0, nullptr, nullptr);
        XObj_RedrawAll();
        XObj_StepUnlock();
    } else {
        printf("[%s] UIApp_IsReadyToReceiveMsg fail\n", "Draw_PowerOffLogo");
    }
    printf("[%s] End Log\n", "Draw_PowerOffLogo");
    return 0;
}

void *ThreadUiTimer(void *arg)
{
    const ThreadRecord *rec = static_cast<const ThreadRecord *>(arg);
    printf("Thread_id = %d , message = %s\n", rec->index, rec->text);
    while (g_ui_timer_running.load() == 1) {
        if (UIAPI_GET_UiState() == 0) {
            // Cleared before drawing, so ThreadUiTimer_IsRunning returning 0 does not mean that
            // the picture is already on screen.
            g_ui_timer_running.store(0);
            Draw_PowerOffLogo();
            break;
        }
        // Sets the reaction time: a change to state 0 is noticed after about half a second at the
        // latest.
        util_msleep(500);
    }
    return nullptr;
}

int ThreadUiTimer_Start(void)
{
    // Whoever finds 0 here starts the thread; a caller that finds 1 returns 0 as if it had started
    // it.
    if (g_ui_timer_running.exchange(1) == 1)
        return 0; /* one UI-state thread for the process */
    pthread_t t;
    if (pthread_create(&t, nullptr, ThreadUiTimer,
                       const_cast<ThreadRecord *>(&kUiTimerRecord)) != 0) {
        // Without this a failed start would look like a running thread and block later attempts.
        g_ui_timer_running.store(0);
        printf("[%s] thread not started\n", "ThreadUiTimer_Start");
        return -1;
    }
    pthread_detach(t);
    return 0;
}

int ThreadUiTimer_IsRunning(void)
{
    return g_ui_timer_running.load();
}

/* ------------------------------------------------------------------------ */
/* Event log                                                                 */
/* ------------------------------------------------------------------------ */

int UIApp_EvtMsgLog(int code, int x, int y)
{
    // The longest text, a touch-down with two 11-character negative coordinates, takes 46
    // characters and the terminator.
    char text[64];
    switch (code) {
    case MSG_SYS_POWERACC:
        snprintf(text, sizeof(text), "MSG_SYS_POWERACC");
        break;
    case MSG_SYS_RECMODE_CHANGED:
        snprintf(text, sizeof(text), "MSG_SYS_RECMODE_CHANGED");
        break;
    case MSG_SYS_TOUCHSCREEN_PUSH:
        snprintf(text, sizeof(text), "MSG_SYS_TOUCHSCREEN_PUSH");
        break;
    case MSG_SYS_BUTTON_PUSH:
        snprintf(text, sizeof(text), "MSG_SYS_BUTTON_PUSH");
        break;
    case MSG_SYS_DC_VOLTAGE_CHANGED:
        snprintf(text, sizeof(text), "MSG_SYS_DC_VOLTAGE_CHANGED");
        break;
    case MSG_SYS_AUTOPARKING_DETECT:
        snprintf(text, sizeof(text), "MSG_SYS_AUTOPARKING_DETECT");
        break;
    case MSG_SYS_SECECTVIEW_LIVE:
        snprintf(text, sizeof(text), "MSG_SYS_SECECTVIEW_LIVE");
        break;
    case IO_TOUCH_DOWN:
        snprintf(text, sizeof(text), "IO_TOUCH DOWN X : %d, Y : %d", x, y);
        break;
    case IO_TOUCH_UP:
        snprintf(text, sizeof(text), "IO_TOUCH UP X : %d, Y : %d", x, y);
        break;
    case MSG_SYS_DRAW_MAIN:
        snprintf(text, sizeof(text), "Draw_Main");
        break;
    case MSG_SYS_DRAW_MENU:
        snprintf(text, sizeof(text), "Draw_Menu");
        break;
    case MSG_SYS_SDCARD_EJECT:
        snprintf(text, sizeof(text), "MSG_SYS_SDCARD_EJECT");
        break;
    default:
        // Codes without a case are not logged and count as success; the file is not even opened.
        return 0;
    }
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char line[128];
    // tm counts years from 1900 and months from 0, so 124 and 0 print as 202401.
    snprintf(line, sizeof(line), "[%04d%02d%02d_%02d%02d%02d] %s\r\n", tm.tm_year + 1900,
             tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, text);
    printf("[EvtMsglog] %s\n", line);
    std::string path = kx_path("/mnt/mmc/EvtMsg.log");
    // Append mode creates the file if needed and keeps earlier lines. It is opened and closed for
    // each event, so no line waits in a stdio buffer between events.
    FILE *fp = fopen(path.c_str(), "a");
    if (fp == nullptr) {
        printf("[EvtMsglog] EVT_MSG_LOG file open error (%s)\r\n", "/mnt/mmc/EvtMsg.log");
        return -1;
    }
    fputs(line, fp);
    fclose(fp);
    return 0;
}
