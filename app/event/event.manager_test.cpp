/*
 * event.manager_test.cpp - the event manager with the record manager on a
 * card: impacts, the manual key and the other keys, mode switches, windows
 * and their rules, motion's guard, parking counters and the power posts.
 */
#include "event.manager.h"
#include "event.window.h"

#include "disk.manager.h"
#include "dvr_fileman.h"
#include "io.key.h"
#include "kx_board.h"
#include "kx_card.h"
#include "kx_recorder.h"
#include "kx_test.h"
#include "process.h"
#include "record.manager.h"
#include "record.write_avi1.h"
#include "riff_walk.h"
#include "sml.glue.h"
#include "system.config.h"
#include "system.msg.h"
#include "system.setup.h"
#include "system.sound.h"

#include <csignal>
#include <ctime>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Short enough for a test to wait for a whole impact window to run out.
constexpr int kPostSeconds = 3;

// Runs the real event manager against a recorder on a test card. The post time is set first, then
// the card and the recorder are brought up, and the manager starts last, so its thread finds
// everything it polls in place.
class EventTest : public kxtest::RecorderTest {
  protected:
    void SetUp() override
    {
        kxtest::RecorderTest::SetUp();
        sysconf_get_sensor()->nPostEventRecTime = kPostSeconds;
        card();
        // Impacts are dropped while the card is not ready, so the tests below would otherwise fail
        // for the wrong reason.
        ASSERT_EQ(DiskManagerIsReady(), 1);
        recorder();
        ASSERT_EQ(init_event_manager(), 1);
    }
    void TearDown() override
    {
        // The manager's thread is joined before the base class takes away the recorder and the
        // card it uses.
        deinit_event_manager();
        kxtest::RecorderTest::TearDown();
        // The setting outlives the fixture, so it is put back to 20 for tests that run afterwards.
        sysconf_get_sensor()->nPostEventRecTime = 20;
    }

    /* Waits until the current event has been written and recording is back
     * to normal files. */
    bool event_written()
    {
        // All three conditions are needed: the event type can be 0 while its file is still being
        // flushed, and the flush can be over before normal files are being written again. The 30 s
        // leave room for a 20 s manual window.
        return kxtest::wait_until(
            [] {
                return EventGetType() == 0 &&
                       (get_record_system_mode() & (RECORD_STATUS_EVENT | RECORD_STATUS_FLUSHING)) == 0 &&
                       write_avi1_get_file() == 1;
            },
            30s);
    }
    int32_t now() { return static_cast<int32_t>(time(nullptr)); }
};

} // namespace

// Follows an impact from the sensor call through the thread to a finished file, twice, to show
// that the window is closed after the first event and can be opened again.
TEST_F(EventTest, ImpactsWhileRecordingEachGetAnEventFileWithTheEventSound)
{
    ASSERT_TRUE(start_recording());
    ASSERT_EQ(gsensor_event_start(1, now()), 1);
    EXPECT_EQ(gsensor_event_start(1, now()), 0) << "the window is open: the impact belongs to it";
    EXPECT_EQ(gsensor_event_start(0, now()), 0) << "not an impact";
    // The call above merely posts a message; the manager's thread and then the record manager
    // still have to act on it, hence the wait.
    ASSERT_TRUE(kxtest::wait_until([] { return RecordIsEventActive() == 1; }, 5s));
    EXPECT_EQ(EventGetType(), EVENT_TYPE_GSENSOR);
    EXPECT_EQ(get_record_ui_mode(), RECORD_UI_IMPACT);
    int32_t end = EventGetEndTime();
    // The window was 3 s long when opened, and up to 2 s may have gone by since, so at least 1 s
    // must be left.
    EXPECT_GE(end - now(), kPostSeconds - 2);
    ASSERT_TRUE(event_written());
    EXPECT_EQ(files("/mnt/mmc/event").size(), 1u);
    EXPECT_TRUE(kxtest::wait_until([this] { return played("1625:effect_event.pcm"); }, 5s));
    EXPECT_TRUE(played("1607:event_start.pcm")) << "the voice, with usEvt_SndVoice on";

    /* the window is over: the next impact is an event of its own */
    ASSERT_EQ(gsensor_event_start(1, now()), 1);
    ASSERT_TRUE(kxtest::wait_until([] { return RecordIsEventActive() == 1; }, 5s));
    ASSERT_TRUE(event_written());
    std::vector<std::string> ev = files("/mnt/mmc/event");
    ASSERT_EQ(ev.size(), 2u);
    for (const std::string &f : ev) {
        // Walks the structure of each file, so an event file that exists but was not closed
        // properly fails here.
        RiffReport r = riff_walk(f);
        EXPECT_TRUE(r.ok()) << riff_describe(r);
    }
}

// Checks both directions: an impact during a manual event, then the key during an impact.
TEST_F(EventTest, ManualKeyRecordsItsOwnWindowAndIsIgnoredDuringAnImpact)
{
    ASSERT_TRUE(start_recording());
    // The bit is set by hand because the key is posted directly; without it the check for a
    // cleared bit would prove nothing.
    key_mask_set(KEYPAD_MANUAL_EVENT);
    ASSERT_EQ(EventPostKeypad(KEYPAD_MANUAL_EVENT), 1);
    ASSERT_TRUE(kxtest::wait_until([] { return RecordIsEventActive() == 1; }, 5s));
    EXPECT_EQ(EventGetType(), EVENT_TYPE_MANUAL);
    EXPECT_EQ(get_record_ui_mode(), RECORD_UI_MANUAL);
    EXPECT_NEAR(EventGetEndTime() - now(), EVENT_MANUAL_SECONDS, 1) << "20 s from the key press";
    EXPECT_EQ(key_mask_test(KEYPAD_MANUAL_EVENT), 0u) << "the key is handled";
    // 1 says just that the window opened, which is possible since the key cleared it; whether the
    // impact becomes current is decided later by the manager's thread.
    EXPECT_EQ(gsensor_event_start(1, now()), 1);
    // Five polling periods of 100 ms, time for the thread to receive the impact and refuse it.
    usleep(500 * 1000);
    EXPECT_EQ(EventGetType(), EVENT_TYPE_MANUAL) << "an impact does not take over a manual event";

    // The reset drops the manual event without waiting out its 20 s, but does not end the file;
    // the stop posted next does that.
    EventResetState();
    RecordPostEventStop(1);
    ASSERT_TRUE(event_written());
    ASSERT_EQ(gsensor_event_start(1, now()), 1);
    ASSERT_TRUE(kxtest::wait_until([] { return EventGetType() == EVENT_TYPE_GSENSOR; }, 5s));
    ASSERT_EQ(EventPostKeypad(KEYPAD_MANUAL_EVENT), 1);
    usleep(500 * 1000);
    EXPECT_EQ(EventGetType(), EVENT_TYPE_GSENSOR) << "the key during an impact is ignored";
}

TEST_F(EventTest, WithoutACardAnImpactReachesNoRecording)
{
    ASSERT_TRUE(start_recording());
    /* the card is pulled out: once the disk manager has seen it go */
    ASSERT_EQ(kx_card_eject(), 0);
    ASSERT_TRUE(kxtest::wait_until([] { return DiskManagerIsReady() == 0; }, 10s));
    // gsensor_event_start looks at the record mode and power status, not at the card, so the
    // impact is turned away later, in the manager's thread.
    ASSERT_EQ(gsensor_event_start(1, now()), 1); /* the window opens and is posted */
    usleep(800 * 1000);
    EXPECT_EQ(RecordIsEventActive(), 0);
    EXPECT_EQ(EventGetType(), 0u);
    EXPECT_TRUE(files("/mnt/mmc/event").empty());
}

TEST_F(EventTest, VolumeKeysWorkWithoutACardAndClearTheirKeyBit)
{
    ASSERT_EQ(kx_card_eject(), 0);
    ASSERT_TRUE(kxtest::wait_until([] { return DiskManagerIsReady() == 0; }, 10s));
    int before = GetSetup_usSoundVolume();
    // Both bits are set, but waiting for the second key is enough: messages are handled in the
    // order posted, so the volume key is done by then.
    key_mask_set(KEYPAD_VOLUME_DOWN | KEYPAD_LIVE_MENU);
    EventPostKeypad(KEYPAD_VOLUME_DOWN);
    EventPostKeypad(KEYPAD_LIVE_MENU);
    ASSERT_TRUE(kxtest::wait_until([] { return key_mask_test(KEYPAD_LIVE_MENU) == 0; }, 5s));
    EXPECT_EQ(key_mask_test(KEYPAD_VOLUME_DOWN), 0u);
    // One key press moves the volume by 3, and the volume-up key below has to bring it back by the
    // same step.
    EXPECT_EQ(GetSetup_usSoundVolume(), before - 3);
    EXPECT_TRUE(kxtest::wait_until([this] { return played("1624:effect_button.pcm"); }, 5s));
    EventPostKeypad(KEYPAD_VOLUME_UP);
    EXPECT_TRUE(kxtest::wait_until([&] { return GetSetup_usSoundVolume() == before; }, 5s));
}

TEST_F(EventTest, ParkingRecordingTakesMotionOnlyAfterItsGuardAndCountsImpacts)
{
    /* outside the parking record mode motion is nothing */
    ASSERT_TRUE(start_recording());
    // Called twice because in parking mode the first call arms the guard; here neither call may
    // open a window.
    event_motion_proc();
    event_motion_proc();
    {
        // The motion window is shared with the manager's thread, so it is read under the lock. The
        // scope ends before the next calls, which take the same lock.
        std::lock_guard<std::mutex> g(g_event_lock);
        EXPECT_EQ(event_motion_window().start_t, 0);
    }
    // Counting does not depend on the record mode, so the impact is counted while recording is
    // still continuous.
    EventParkingCountStart();
    ASSERT_EQ(gsensor_event_start(1, now()), 1);
    ASSERT_TRUE(kxtest::wait_until([] { return RecordIsEventActive() == 1; }, 5s));
    ASSERT_TRUE(event_written());
    int events = -1, motions = -1;
    EXPECT_EQ(EventParkingCountGet(&events, &motions), 1);
    EXPECT_EQ(events, 1);
    EXPECT_EQ(motions, 0) << "motions are never counted";

    RecordPostChangeMode(static_cast<int>(RECORD_MODE_PARKING));
    ASSERT_TRUE(kxtest::wait_until(
        [] { return (get_record_system_mode() & RECORD_MODE_PARKING) != 0; }, 5s));
    event_motion_proc(); /* arms the guard */
    event_motion_proc(); /* within its 30 s */
    {
        std::lock_guard<std::mutex> g(g_event_lock);
        EXPECT_EQ(event_motion_window().start_t, 0) << "motion in the first 30 s starts nothing";
    }

    /* the mode switch back to continuous recording */
    EventSwitchSystemMode(get_record_system_mode(), 0);
    EXPECT_TRUE(kxtest::wait_until(
        [] { return (get_record_system_mode() & RECORD_MODE_CONTINUOUS) != 0; }, 5s));
}

// Tests the rules through event_start and event_stop alone, without the manager's thread or a
// recorder, so each row depends just on the seeded event and the clock.
TEST(EventWindow, StartAndStopFollowTheEventKinds)
{
    /* each row: what is current, the request, the result and what is then current */
    struct Case {
        uint32_t current;
        int32_t current_end;
        EVENT_WINDOW request;
        // Chooses the call: true sends the request to event_stop, false to event_start.
        bool stop;
        int result;
        uint32_t type_after;
        int32_t end_after;
        const char *why;
    };
    // Taken once for the whole table; the end times lie at least 5 s from it, so a second ticking
    // over during the run does not change a result.
    int32_t t = static_cast<int32_t>(time(nullptr));
    const Case cases[] = {
        {0, 0, {0, 1, t, t + 20}, false, 1, 1, t + 20, "nothing current: an impact starts an event"},
        {1, t + 20, {0, 2, t, t + 30}, false, 0, 3, t + 30, "motion joins an impact and moves its end"},
        {1, t + 20, {0, 2, t, t + 10}, false, 0, 3, t + 20, "an earlier end is kept"},
        {1, t + 20, {0xFFFF, 4, t, t + 20}, false, 1, 4, t + 20, "the manual key replaces it"},
        {4, t + 20, {0, 1, t, t + 20}, false, 0, 4, t + 20, "nothing replaces a manual event"},
        {4, t + 20, {0xFFFF, 4, t, t + 40}, false, 1, 4, t + 40, "but a new manual one"},
        {3, t + 20, {0, 1, 0, 1}, true, 1, 2, t + 20, "stopping an impact whose end passed"},
        {1, t + 20, {0, 1, t, t + 20}, true, 0, 0, t + 20, "one whose end is to come"},
        {4, t + 20, {0, 1, 0, 1}, true, 0, 4, t + 20, "a manual event stops only as manual"},
        {4, t - 5, {0xFFFF, 4, t - 25, t - 5}, true, 1, 0, t - 5, "a manual event past its end"},
        {0, 0, {0, 1, 0, 1}, true, 0, 0, 0, "nothing to stop"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        EventResetState();
        if (c.current != 0) {
            // With nothing current, event_start adopts the type as it stands, so a combined type
            // such as 3 can be seeded in one call.
            EVENT_WINDOW seed = {0, c.current, t, c.current_end};
            ASSERT_EQ(event_start(&seed), 1);
        }
        // A copy, because a refused request is cleared in place and the table is const.
        EVENT_WINDOW req = c.request;
        EXPECT_EQ(c.stop ? event_stop(&req) : event_start(&req), c.result);
        EXPECT_EQ(EventGetType(), c.type_after);
        EXPECT_EQ(EventGetEndTime(), c.end_after);
    }
    EventResetState();

    /* a refused request's window is cleared */
    EVENT_WINDOW manual = {0xFFFF, 4, t, t + 20};
    ASSERT_EQ(event_start(&manual), 1);
    EVENT_WINDOW impact = {0, 1, t, t + 20};
    EXPECT_EQ(event_start(&impact), 0);
    EXPECT_EQ(impact.start_t, 0);
    EXPECT_EQ(impact.end_t, 0);
    EventResetState();
}

// Posts to the power loop's address and reads each message back itself, with no power loop
// running.
TEST(EventPosts, PowerPostsReachThePowerLoopWithTheirIds)
{
    kxtest::BoardRoot board;
    SysMsgOpen();
    // Removes messages left from before, which would otherwise be received in place of the first
    // post.
    SysMsgFlush(MSG_TYPE_POWER);
    struct Case {
        // A plain function pointer; the two lambdas capture nothing and so convert to it, which
        // fits EventPostPower and its argument into the same table.
        int (*post)(void);
        int id;
    } cases[] = {
        {[] { return EventPostPower(1); }, MSG_POWER_RESET},
        {[] { return EventPostPower(0); }, MSG_POWER_OFF},
        {EventPostParking, MSG_PARKING_MODE},
        {EventPostSuspend, MSG_SUSPEND_MODE},
        {EventPostMcuReset, MSG_MCU_RESET},
        {EventPostSocPowerOff, MSG_SOC_POWER_OFF},
        {EventPostPowerOffAll, MSG_POWER_OFF_ALL},
        {EventPostPowerOffAllInstantly, MSG_POWER_OFF_ALL_INSTANTLY},
        {EventPostFactoryInit, MSG_POWER_RESET_FACTORY_INIT},
        {EventPostPowerOn, MSG_POWER_ON},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.post(), 1);
        SYS_MSG msg;
        ASSERT_GT(SysMsgRecv(&msg, MSG_TYPE_POWER, 1), 0);
        EXPECT_EQ(msg.id, c.id);
    }
    // With the queue closed a send fails, which makes the error results below reachable.
    SysMsgClose();
    EXPECT_EQ(EventPostParking(), 0) << "a failed send is reported";
    EXPECT_EQ(EventPostMcuReset(), 1) << "this one always answers 1";
}
