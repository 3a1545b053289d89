/*
 * io.input_test.cpp - the keypad and the touch panel: records injected into
 * their event FIFOs reach the key callback, the event manager and the GUI
 * toolkit's touch entry.
 */
#include "io.key.h"
#include "io.touch.h"
#include "kxa_key.h"

#include "app_blackbox.h"
#include "disk.manager.h"
#include "event.manager.h"
#include "io.lcd.h"
#include "kx_board.h"
#include "kx_devmodels.h"
#include "kx_recorder.h"
#include "kx_test.h"
#include "micom.receiver.h"
#include "micom.temp_monitor.h"
#include "record.manager.h"
#include "record.write_avi1.h"
#include "riff_walk.h"
#include "system.config.h"
#include "system.msg.h"
#include "system.setup.h"
#include "xobj_testutil.h"

#include <mutex>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using kxtest::BoardTest;

namespace {

constexpr const char *kKeypad = "/dev/input/event0";
constexpr const char *kPanel = "/dev/input/event1";

/* ---- finding the keypad ------------------------------------------------------------- */

TEST(KeypadSearch, TheEventNumberComesFromTheKeypadsHandlersLine)
{
    struct Case {
        const char *devices; /* nullptr: no devices file */
        const char *pattern;
        int event;
    };
    const Case cases[] = {
        {"N: Name=\"touch\"\nH: Handlers=event1 \n\nN: Name=\"Keypad\"\nP: Phys=x\nH: Handlers=kbd event3 \n",
         "Keypad", 3},
        {"N: Name=\"Keypad\"\nH: Handlers=kbd event12 \n", "Keypad", 12},
        {"N: Name=\"Keypad\"\nH: Handlers=kbd event1234 \n", "Keypad", 123}, /* three digits at most */
        {"N: Name=\"Keypad\"\nH: Handlers=kbd \n", "Keypad", 0},             /* no event device */
        {"N: Name=\"touch\"\nH: Handlers=event1 \n", "Keypad", 0},           /* no keypad */
        {nullptr, "Keypad", 0},
    };
    for (const Case &c : cases) {
        kxtest::BoardRoot board;
        std::string file = board.path("/proc/bus/input/devices");
        if (c.devices != nullptr)
            kxtest::write_file(file, c.devices);
        else
            unlink(file.c_str());
        EXPECT_EQ(key_input_device_serch(c.pattern), c.event) << (c.devices ? c.devices : "(none)");
    }
}

TEST(KeypadSearch, TheBoardsKeypadIsEventZeroAndAMissingDeviceFailsTheOpen)
{
    kxtest::BoardRoot board;
    EXPECT_EQ(key_input_device_serch("Keypad"), 0);
    KXA_KEY_CTX ctx;
    ASSERT_EQ(kxa_key.open(&ctx, "Keypad"), 0);
    EXPECT_GE(ctx.fd, 0);
    kxa_key.close(&ctx);

    unlink(board.path(kKeypad).c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(kxa_key.open(&ctx, "Keypad"), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("keypad device open faile"), std::string::npos);
    EXPECT_EQ(ctx.fd, -1);
}

/* ---- the key thread ------------------------------------------------------------------- */

/* A press released before the key thread looks again: a short press. */
void tap(int fd, int code)
{
    ASSERT_EQ(kx_input_key(fd, code, 1), 0);
    ASSERT_EQ(kx_input_key(fd, code, 0), 0);
}

std::mutex g_seen_lock;
std::vector<std::pair<int, int>> g_seen; /* (code, status) per callback */

int record_key(int code, int status)
{
    std::lock_guard<std::mutex> g(g_seen_lock);
    g_seen.emplace_back(code, status);
    return 0;
}

size_t seen_count()
{
    std::lock_guard<std::mutex> g(g_seen_lock);
    return g_seen.size();
}

class KeyThreadTest : public BoardTest {
  protected:
    void SetUp() override
    {
        fd_ = kx_input_open(kKeypad);
        ASSERT_GE(fd_, 0);
        ASSERT_EQ(kxa_key.open(&ctx_, "Keypad"), 0);
        int started = -1;
        kx_control(kxa_key, &ctx_, KXA_CTRL_KEY_CALLBACK, record_key, KXA_CTRL_KEY_INTERVAL, 20000,
                   KXA_CTRL_KEY_START, &started, KXA_CTRL_KEY_MONITORING, 1);
        ASSERT_EQ(started, 0);
    }
    void TearDown() override
    {
        int stopped = -1;
        kx_control(kxa_key, &ctx_, KXA_CTRL_KEY_STOP, &stopped);
        EXPECT_EQ(stopped, 0);
        kxa_key.close(&ctx_);
        close(fd_);
        g_seen.clear();
    }
    int fd_ = -1;
    KXA_KEY_CTX ctx_{};
};

TEST_F(KeyThreadTest, ShortAndLongPressesAreReportedOnceAndReleasesNever)
{
    tap(fd_, 5);
    ASSERT_TRUE(kxtest::wait_until([] { return seen_count() == 1; }, 10s));

    /* held: reported as long once 600 ms have passed, while still down */
    ASSERT_EQ(kx_input_key(fd_, 4, 1), 0);
    ASSERT_TRUE(kxtest::wait_until([] { return seen_count() == 2; }, 10s));
    ASSERT_EQ(kx_input_key(fd_, 4, 0), 0);

    /* the release of the long press says nothing: the next report is the
     * next key */
    tap(fd_, 7);
    ASSERT_TRUE(kxtest::wait_until([] { return seen_count() == 3; }, 10s));
    usleep(200 * 1000);
    std::lock_guard<std::mutex> g(g_seen_lock);
    const std::vector<std::pair<int, int>> want = {{5, KXA_KEY_SHORT}, {4, KXA_KEY_LONG}, {7, KXA_KEY_SHORT}};
    EXPECT_EQ(g_seen, want);
}

TEST_F(KeyThreadTest, MonitoringOffLeavesPressesUnreported)
{
    kx_control(kxa_key, &ctx_, KXA_CTRL_KEY_MONITORING, 0);
    usleep(300 * 1000); /* the thread finishes the wait it was in */
    tap(fd_, 6);
    usleep(300 * 1000);
    EXPECT_EQ(seen_count(), 0u);
    kx_control(kxa_key, &ctx_, KXA_CTRL_KEY_MONITORING, 1);
    /* the press waited in the device: it is read once monitoring is back */
    ASSERT_TRUE(kxtest::wait_until([] { return seen_count() == 1; }, 10s));
    std::lock_guard<std::mutex> g(g_seen_lock);
    EXPECT_EQ(g_seen[0], std::make_pair(6, KXA_KEY_SHORT));
}

/* ---- the key callback ------------------------------------------------------------------ */

class KeyCallbackTest : public BoardTest {
  protected:
    void SetUp() override { SysMsgOpen(); }
    void TearDown() override
    {
        BBoxAppExitUIMode();
        set_mcu_power_status(0);
        SysMsgClose();
    }
    /* The keypad value the event manager was sent, 0 for none. */
    int posted()
    {
        SYS_MSG msg;
        if (SysMsgRecv(&msg, MSG_TYPE_EVENT, 1) <= 0)
            return 0;
        EXPECT_EQ(msg.id, MSG_EVENT_KEYPAD);
        return msg.param2;
    }
};

TEST_F(KeyCallbackTest, KeysBecomeKeypadEventsAsTheKeyTableSays)
{
    struct Case {
        int code, status;
        int power;   /* the microcontroller's power status */
        bool in_ui;  /* the menu is up (not the live view) */
        int result;
        int posted;  /* keypad value sent to the event manager, 0 none */
        const char *line;
    };
    const Case cases[] = {
        {5, KXA_KEY_SHORT, 1, false, 0, KEYPAD_MANUAL_EVENT, nullptr},
        {6, KXA_KEY_SHORT, 1, false, 0, KEYPAD_VOLUME_UP, nullptr},
        {7, KXA_KEY_SHORT, 2, false, 0, KEYPAD_VOLUME_DOWN, nullptr}, /* any power status but 0 */
        {7, KXA_KEY_SHORT, 0, false, 0, 0, nullptr},
        {5, KXA_KEY_LONG, 1, false, 0, 0, "value error key status = [2]"},
        {6, KXA_KEY_ERROR, 1, false, 0, 0, "value error key status = [-1]"},
        {4, KXA_KEY_SHORT, 1, true, 0, KEYPAD_LIVE_MENU, nullptr},
        {4, KXA_KEY_SHORT, 2, true, 0, 0, nullptr},            /* the menu key needs power status 1 */
        {4, KXA_KEY_SHORT, 1, false, -1, 0, nullptr},          /* live view before the rate is known */
        {4, KXA_KEY_LONG, 1, true, 0, 0, nullptr},             /* a long press of it is nothing */
        {4, KXA_KEY_ERROR, 1, true, 0, 0, "value error key status = [-1]"},
        {9, KXA_KEY_SHORT, 1, false, 0, 0, "Unknown key key_function = [0x11]"},
    };
    for (const Case &c : cases) {
        set_mcu_power_status(c.power);
        if (c.in_ui)
            BBoxAppEnterUIMode();
        else
            BBoxAppExitUIMode();
        testing::internal::CaptureStdout();
        int rc = key_callback(c.code, c.status);
        std::string out = testing::internal::GetCapturedStdout();
        SCOPED_TRACE(testing::Message() << "code " << c.code << " status " << c.status << " power " << c.power);
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(posted(), c.posted);
        if (c.line != nullptr) {
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
        }
    }
}

/* ---- keys on a recording board --------------------------------------------------------- */

class KeysOnTheRecorderTest : public kxtest::RecorderTest {
  protected:
    void SetUp() override
    {
        kxtest::RecorderTest::SetUp();
        sysconf_get_sensor()->nPostEventRecTime = 3;
        card();
        ASSERT_EQ(DiskManagerIsReady(), 1);
        recorder();
        ASSERT_EQ(init_event_manager(), 1);
        set_mcu_power_status(1);
        fd_ = kx_input_open(kKeypad);
        ASSERT_GE(fd_, 0);
        ASSERT_EQ(open_key(), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(close_key(), 0);
        close(fd_);
        deinit_event_manager();
        kxtest::RecorderTest::TearDown();
        sysconf_get_sensor()->nPostEventRecTime = 20;
        set_mcu_power_status(0);
    }
    int fd_ = -1;
};

TEST_F(KeysOnTheRecorderTest, TheManualKeyWritesAnEventFileAndTheVolumeKeysChangeTheVolume)
{
    ASSERT_TRUE(start_recording());
    tap(fd_, KEY_CODE_MANUAL_EVENT);
    ASSERT_TRUE(kxtest::wait_until([] { return RecordIsEventActive() == 1; }, 30s));
    EXPECT_EQ(EventGetType(), EVENT_TYPE_MANUAL);
    /* a few seconds in the event file (one second or less is not kept), then
     * the manual window is ended early; recording goes back to normal files */
    ASSERT_TRUE(kxtest::wait_until([this] { return event_frames_written() >= 60; }, 60s));
    EventResetState();
    RecordPostEventStop(1);
    ASSERT_TRUE(kxtest::wait_until(
        [] {
            return EventGetType() == 0 &&
                   (get_record_system_mode() & (RECORD_STATUS_EVENT | RECORD_STATUS_FLUSHING)) == 0 &&
                   write_avi1_get_file() == 1;
        },
        60s));
    std::vector<std::string> events = files("/mnt/mmc/event");
    ASSERT_EQ(events.size(), 1u);
    RiffReport r = riff_walk(events[0]);
    EXPECT_TRUE(r.ok()) << riff_describe(r);

    int before = GetSetup_usSoundVolume();
    tap(fd_, KEY_CODE_VOLUME_DOWN);
    ASSERT_TRUE(kxtest::wait_until([&] { return GetSetup_usSoundVolume() == before - 3; }, 30s));
    EXPECT_TRUE(kxtest::wait_until([this] { return played("1624:effect_button.pcm"); }, 10s));
    tap(fd_, KEY_CODE_VOLUME_UP);
    EXPECT_TRUE(kxtest::wait_until([&] { return GetSetup_usSoundVolume() == before; }, 30s));
}

/* ---- the touch panel ------------------------------------------------------------------- */

TEST(TouchConversion, RawPanelValuesMapOntoTheScreen)
{
    struct Case {
        int raw_x, raw_y, x, y;
    };
    /* the panel's y runs against the screen's (FlipY) */
    const Case cases[] = {
        {149, 158, 0, 239},     {3893, 3964, 319, 0},   {0, 0, 0, 239},
        {5000, 5000, 319, 0},   {2021, 2061, 159, 120}, {150, 159, 0, 239},
        {149 + 3744, 158, 319, 239},
    };
    for (const Case &c : cases) {
        int x = -1, y = -1;
        touch_convert(c.raw_x, c.raw_y, &x, &y);
        EXPECT_EQ(x, c.x) << c.raw_x << "," << c.raw_y;
        EXPECT_EQ(y, c.y) << c.raw_x << "," << c.raw_y;
    }
}

class TouchTest : public xobjtest::Toolkit {
  protected:
    void SetUp() override
    {
        xobjtest::Toolkit::SetUp();
        fd_ = kx_input_open(kPanel);
        ASSERT_GE(fd_, 0);
        ASSERT_EQ(open_touch(), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(close_touch(), 0);
        close(fd_);
        xobjtest::Toolkit::TearDown();
    }
    /* Pointer events the GUI got, waiting until there are at least n. */
    bool events(size_t n)
    {
        return kxtest::wait_until(
            [&] {
                XPOINTER_EVENT e;
                while (XObj_PopPointerEvent(&e) == 0)
                    got.push_back(e);
                return got.size() >= n;
            },
            10s);
    }

    kxtest::BoardRoot board;
    int fd_ = -1;
    std::vector<XPOINTER_EVENT> got;
};

TEST_F(TouchTest, PressAndReleaseReachTheGuiInScreenCoordinates)
{
    ASSERT_EQ(kx_input_touch(fd_, 3893, 3964, 1), 0);
    ASSERT_TRUE(events(1));
    EXPECT_EQ(got[0].state, XPTR_PRESS) << "x and y make a press, before the pressure";
    EXPECT_EQ(got[0].x, 319);
    EXPECT_EQ(got[0].y, 0);
    XOBJ_MSG m;
    ASSERT_EQ(XObj_PopMessage(&m), 0);
    EXPECT_EQ(m.id, 8);
    EXPECT_EQ(m.param1, 1);

    ASSERT_EQ(kx_input_touch(fd_, 0, 0, 0), 0);
    ASSERT_TRUE(events(2));
    EXPECT_EQ(got[1].state, XPTR_RELEASE);
    EXPECT_EQ(got[1].x, 319) << "a release where the finger was";
    EXPECT_EQ(got[1].y, 0);
}

TEST_F(TouchTest, ATouchInTheHeatOnlyWakesTheBacklight)
{
    ASSERT_EQ(kx_devmodels_prepare(), 0);
    SysMsgOpen();
    open_lcd();
    BBoxAppEnterUIMode(); /* idle in the menu: the backlight goes off in the heat */
    temp_limit_init();
    for (int i = 0; i < HIGH_TEMP_COUNT_MAX; i++)
        temp_monitor_handler(HIGH_TEMP_DEFAULT_LIMIT + 1);
    ASSERT_EQ(is_high_temp_mode(), HIGH_TEMP_MODE_START);
    ASSERT_EQ(lcd_bl_status_get(), 0);

    ASSERT_EQ(kx_input_touch(fd_, 2021, 2061, 1), 0);
    ASSERT_TRUE(events(1));
    EXPECT_EQ(got[0].state, XPTR_PRESS);
    ASSERT_EQ(kx_input_touch(fd_, 2021, 2061, 0), 0);
    ASSERT_TRUE(kxtest::wait_until([] { return lcd_bl_status_get() == 1; }, 10s));
    EXPECT_EQ(is_high_temp_mode(), 0) << "the touch ends the high-temperature mode";

    /* the release was not reported: the next report is the next press */
    ASSERT_EQ(kx_input_touch(fd_, 149, 158, 1), 0);
    ASSERT_TRUE(events(2));
    EXPECT_NE(got[1].state, XPTR_RELEASE);
    EXPECT_EQ(got[1].x, 0);
    EXPECT_EQ(got[1].y, 239);

    BBoxAppExitUIMode();
    reset_high_temp_mode(0);
    close_lcd();
    SysMsgClose();
}

} // namespace
