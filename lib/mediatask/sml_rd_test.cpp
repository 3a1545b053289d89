/*
 * sml_rd_test.cpp - the raw-frame element: its delivery switch, its run
 * flag, and inline delivery from another producer's thread.
 */
#include "sml_elements_fixture.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using smltest::g_raw;

namespace {

// The tests run a capture with the raw-frame element, queued or inline, and compare frames
// captured with callbacks made. A capture count that rises while the callback count stands still
// shows that delivery is off, not that the capture has stalled.
class SmlRaw : public smltest::Elements {};

} // namespace

TEST_F(SmlRaw, DeliveryIsOffUntilSwitchedOnAfterTheElementStarts)
{
    SML_RD_Set_RawData_On(1); /* before the element: its start switches it off */
    capture(1, 320, 240, 30, SML_SRC_Q_RAWDATA);
    raw(1, smltest::raw_sink, SML_SINK_VIDEOSRC);
    EXPECT_EQ(SML_RD_Get_RawData_Status(1), 0);
    // Fifteen captured frames give a wrong callback time to show up, so the zero below means
    // something.
    ASSERT_TRUE(kxtest::wait_until([] { return KXL_VI_Host_Frames(1) >= 15; }, 20s));
    EXPECT_EQ(g_raw.count(), 0) << "delivery off: frames pass, the callback is not called";

    SML_RD_Set_RawData_On(1);
    ASSERT_TRUE(kxtest::wait_until([] { return g_raw.count() >= 5; }, 20s));
    {
        // Delivery is still on, so the fields are read under the mutex; the block frees it before
        // the waits below.
        std::lock_guard lock(g_raw.m);
        EXPECT_EQ(g_raw.width, 320u);
        EXPECT_EQ(g_raw.index, 1u);
    }
    SML_RD_Set_RawData_Off(1);
    std::this_thread::sleep_for(100ms); /* a frame in flight may still arrive */
    // The baseline follows the pause, as a late frame counted after it would fail the equality
    // below.
    const int after_off = g_raw.count();
    const uint64_t captured = KXL_VI_Host_Frames(1);
    ASSERT_TRUE(kxtest::wait_until([captured] { return KXL_VI_Host_Frames(1) >= captured + 10; }, 20s));
    EXPECT_EQ(g_raw.count(), after_off);
    EXPECT_EQ(SML_RD_Get_RawData_Status(7), 0) << "indexes outside 0-3 read as off";
}

TEST_F(SmlRaw, StoppedElementDropsQueuedFramesWithoutHoldingTheProducer)
{
    capture(1, 320, 240, 30, SML_SRC_Q_RAWDATA);
    raw(1, smltest::raw_sink, SML_SINK_VIDEOSRC);
    SML_RD_Set_RawData_On(1);
    ASSERT_TRUE(kxtest::wait_until([] { return g_raw.count() >= 3; }, 20s));
    SML_Stop_Task(FUNC_TYPE_RAWDATA);
    std::this_thread::sleep_for(100ms);
    const int stopped = g_raw.count();
    const uint64_t captured = KXL_VI_Host_Frames(1);
    // Fifteen more frames go round the capture's six buffers more than twice, so a stopped element
    // that kept them would show here.
    ASSERT_TRUE(kxtest::wait_until([captured] { return KXL_VI_Host_Frames(1) >= captured + 15; }, 20s))
        << "the capture goes on";
    EXPECT_EQ(g_raw.count(), stopped);
    SML_Start_Task(FUNC_TYPE_RAWDATA);
    // Counting from the stopped total keeps earlier deliveries from passing for new ones.
    EXPECT_TRUE(kxtest::wait_until([stopped] { return g_raw.count() >= stopped + 3; }, 20s));
}

TEST_F(SmlRaw, NullCallbackWithDeliveryOnPassesFramesOn)
{
    capture(1, 320, 240, 30, SML_SRC_Q_RAWDATA);
    raw(1, nullptr, SML_SINK_VIDEOSRC);
    SML_RD_Set_RawData_On(1);
    ASSERT_TRUE(kxtest::wait_until([] { return KXL_VI_Host_Frames(1) >= 10; }, 20s));
    EXPECT_EQ(SML_Get_Status(1, FUNC_TYPE_RAWDATA), 1) << "the element runs on";
}

TEST_F(SmlRaw, InlineDeliveryRunsInTheProducersThread)
{
    // Static, so that the lambda can use them without a capture and still convert to a plain
    // callback pointer.
    static std::atomic<int> in_capture_thread{0}, calls{0};
    in_capture_thread = 0;
    calls = 0;
    auto where = [](KX_VID_BUFFER *, uint32_t, uint32_t, uint32_t) -> int32_t {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        if (std::string(name) == "t_VI_task0")
            in_capture_thread++;
        calls++;
        return 0;
    };
    // Set before the capture starts, as no raw-frame element is created here to bring a callback.
    hb.stRawData[0].callback_data = where;
    capture(0, 320, 240, 30, SML_SRC_D_RAWDATA);
    EXPECT_EQ(SML_RD_Get_RawData_Status(0), 0) << "the producer's start switched it off";
    SML_RD_Set_RawData_On(0);
    ASSERT_TRUE(kxtest::wait_until([] { return calls.load() >= 2; }, 20s));
    in_capture_thread = 0; /* from here on the thread carries its name */
    calls = 0;
    ASSERT_TRUE(kxtest::wait_until([] { return calls.load() >= 5; }, 20s));
    // At least five, not exactly: callbacks go on after the wait ends.
    EXPECT_GE(in_capture_thread.load(), 5);
}
