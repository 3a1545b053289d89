/*
 * io.acc_test.cpp - the accessory-power callback: the car going into
 * parking ends a running event at once and plays the parking prompt.
 */
#include "io.h"

#include "disk.manager.h"
#include "event.manager.h"
#include "kx_recorder.h"
#include "record.manager.h"
#include "record.write_avi1.h"
#include "riff_walk.h"

using namespace std::chrono_literals;

namespace {

// Runs the recorder against a simulated card and checks what acc_callback() does to an event in
// progress. Set-up builds the layers in order, card, recorder, then event manager, and tear-down
// takes the event manager away before the base fixture removes the rest. The tests watch the
// outcome through the event type, the prompts played and the files left on the card.
class AccTest : public kxtest::RecorderTest {
  protected:
    void SetUp() override
    {
        kxtest::RecorderTest::SetUp();
        card();
        ASSERT_EQ(DiskManagerIsReady(), 1);
        recorder();
        ASSERT_EQ(init_event_manager(), 1);
    }
    void TearDown() override
    {
        deinit_event_manager();
        kxtest::RecorderTest::TearDown();
    }
};

TEST_F(AccTest, ParkingEndsTheRunningEventAndPlaysTheParkingPrompt)
{
    ASSERT_TRUE(start_recording());
    ASSERT_EQ(EventPostKeypad(KEYPAD_MANUAL_EVENT), 1);
    ASSERT_TRUE(kxtest::wait_until([] { return RecordIsEventActive() == 1; }, 30s));
    // Waits for 60 written frames so that the event file has real content before it is cut short.
    ASSERT_TRUE(kxtest::wait_until([this] { return event_frames_written() >= 60; }, 60s));
    ASSERT_NE(EventGetType(), 0u);

    EXPECT_EQ(acc_callback(), 1);
    EXPECT_EQ(EventGetType(), 0u) << "the event state is reset at once, not at the window's end";
    EXPECT_TRUE(kxtest::wait_until([this] { return played("1617:parking_mode.pcm"); }, 10s));
    // The event is closed in the background. Reading the file before both status bits clear could
    // catch it half written.
    ASSERT_TRUE(kxtest::wait_until(
        [] {
            return (get_record_system_mode() & (RECORD_STATUS_EVENT | RECORD_STATUS_FLUSHING)) == 0 &&
                   write_avi1_get_file() == 1;
        },
        60s));
    std::vector<std::string> events = files("/mnt/mmc/event");
    ASSERT_EQ(events.size(), 1u) << "the event that was running is kept";
    RiffReport r = riff_walk(events[0]);
    EXPECT_TRUE(r.ok()) << riff_describe(r);
}

TEST_F(AccTest, WithoutACardParkingChangesNothing)
{
    deinit_disk_manager();
    EXPECT_EQ(acc_callback(), 1);
    // There is no condition to poll for something that must not happen, so the test gives the
    // prompt a fixed 300 ms to appear.
    usleep(300 * 1000);
    EXPECT_FALSE(played("1617:parking_mode.pcm"));
}

} // namespace
