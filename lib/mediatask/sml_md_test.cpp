/*
 * sml_md_test.cpp - the motion-detection element over the frame-differencing
 * detector: a man crossing in front of a parked car's camera raises motion
 * events, the same street without him raises none; its own thread and the inline step in
 * the capture thread alike; the settings' validity rule; the switch.
 */
#include "sml_elements_fixture.h"
#include "sml_md.h"

#include "KXL_MD.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace {

// The detecting thread writes this record through on_motion while the test thread polls it, so
// both sides take m. The tests build a parked-camera scene, start a capture with or without a
// motion element, and then judge the number of calls, the last event and the name of the calling
// thread. index starts at 99, a value no test uses, so a 0 there shows that a callback really
// came.
struct Events {
    std::mutex m;
    int calls = 0;
    KX_MD_DETECTED_INFO last{};
    uint32_t index = 99;
    std::string thread;
} g_events;

int32_t on_motion(KX_MD_DETECTED_INFO *info, uint32_t index)
{
    std::lock_guard lock(g_events.m);
    g_events.calls++;
    // Copied by value because info points to a local of the detection step.
    g_events.last = *info;
    g_events.index = index;
    char name[16] = {};
    // Linux limits thread names to 16 bytes with the terminator, which is the size of this buffer.
    pthread_getname_np(pthread_self(), name, sizeof name);
    g_events.thread = name;
    return 0;
}

// Takes the lock itself, so it must not be called while g_events.m is held: std::mutex is not
// recursive.
int event_count()
{
    std::lock_guard lock(g_events.m);
    return g_events.calls;
}

class SmlMotion : public smltest::Elements {
  protected:
    void SetUp() override
    {
        // The counters are cleared here as well as in the fixture's base, since g_events outlives
        // each test and each round of the route loop.
        smltest::Elements::SetUp();
        std::lock_guard lock(g_events.m);
        g_events.calls = 0;
        g_events.last = {};
        g_events.thread.clear();
    }

    /* The detector settings of index i: a sensitive level (3 % of the
     * blocks make an event) with the system's other defaults, and a
     * shorter settling time so that a test sees its verdicts sooner. */
    void settings(uint32_t i, SML_MD_CALLBACK cb)
    {
        // 3 and 18 lie inside the ranges 1-100 and 1-255, so all values are taken as given. With
        // either one outside, the settling time would fall back to 2000 ms. Call this before the
        // element is created, which is when the settings are read.
        hb.stMotionDetection[i] = SML_MD{cb, 3, 18, 3000, 100, 300, 0};
    }

    /* The camera of channel ch looks ahead from a parked car at a town
     * street; with a mover, a man crosses the street 5 m ahead. */
    void parked_camera(uint32_t ch, bool mover)
    {
        std::string scene = "scene parked_watch\n"
                            "describe Parked in town, looking ahead\n"
                            "duration 20\n"
                            "light day\n"
                            "road lanes=2 lane=1 width=3.2 line=0.12 dash=3 gap=5 left=yellow right=solid "
                            "inner=dashed verge=2.0\n"
                            "speed at=0 kmh=0\n";
        if (mover)
            scene += "pedestrian id=1 at=0 ahead=5 offset=3 walk_x=-1.5 shirt=red\n";
        const std::string file = board.path("/sim/parked.scene");
        kxtest::write_file(file, scene);
        // A failed ASSERT here leaves only this helper, not the test that called it.
        ASSERT_EQ(KXL_VI_Host_Set_Scene_File(ch, file.c_str()), 0);
    }
};

struct Route {
    const char *what;
    uint32_t capture_src;
    bool own_thread;
    const char *detecting_thread;
};

} // namespace

TEST_F(SmlMotion, AManCrossingRaisesEventsAndAStillStreetNone)
{
    // The expected thread name is what tells the routes apart: the callback must run in the motion
    // element's thread for the first and in the capture's thread for the second.
    const Route routes[] = {
        {"queue to the motion element", SML_SRC_Q_MD, true, "t_MD_task0"},
        {"inline in the capture thread", SML_SRC_D_MD, false, "t_VI_task0"},
    };
    for (const Route &r : routes) {
        for (bool still : {false, true}) {
            SCOPED_TRACE(std::string(r.what) + (still ? ", still scene" : ", a man crossing"));
            // GoogleTest has already run SetUp once before the body, so each of the four rounds
            // closes that set-up and opens a new one. The last one is left for the framework's own
            // TearDown.
            TearDown();
            SetUp();
            settings(0, on_motion);
            parked_camera(0, !still);
            capture(0, 320, 240, 30, r.capture_src);
            // The inline route needs no motion element: the capture's dispatch sets up the
            // detector itself.
            if (r.own_thread) {
                ASSERT_EQ(create(FUNC_TYPE_MOTION, 0, SML_SINK_VIDEOSRC, 0), SML_RET_OK);
            }
            ASSERT_TRUE(kxtest::wait_until([] { return KXL_VI_Host_Frames(0) >= 2; }, 20s));
            EXPECT_EQ(SML_MD_Get_MotionDetection_Status(0), 1) << "on from its initialisation";
            if (!still) {
                // The wait must end before the lock below is taken, because event_count locks the
                // same mutex.
                ASSERT_TRUE(kxtest::wait_until([] { return event_count() >= 3; }, 30s))
                    << "a man crossing ahead must raise motion events";
                std::lock_guard lock(g_events.m);
                EXPECT_EQ(g_events.index, 0u);
                EXPECT_EQ(g_events.last.index, 0u);
                EXPECT_EQ(g_events.last.width, 320u);
                EXPECT_EQ(g_events.last.height, 240u);
                // 320 / 16 = 20 columns and 240 / 16 = 15 rows, 300 blocks in all.
                EXPECT_EQ(g_events.last.numberOfTotalBlocks, 20u * 15u) << "16 x 16 blocks";
                // Multiplied out to avoid integer division: of 300 blocks at least 9 must have
                // changed, since 9 * 100 = 900 = 3 * 300, while 8 gives only 800.
                EXPECT_GE(g_events.last.numberOfDetectedBlocks * 100, 3u * g_events.last.numberOfTotalBlocks);
                EXPECT_EQ(g_events.thread, r.detecting_thread);
                printf("motion (%s): %u of %u blocks changed\n", r.what, g_events.last.numberOfDetectedBlocks,
                       g_events.last.numberOfTotalBlocks);
            } else {
                /* The detector has given its verdict (0: no motion) for
                 * many frames past its settling time. */
                ASSERT_TRUE(kxtest::wait_until(
                    [] { return KXL_MD_Get_MotionEventStatus(0, nullptr, nullptr) == 0; }, 30s));
                const uint64_t seen = KXL_VI_Host_Frames(0);
                // 45 frames at 30 a second are 1.5 s, five times the 300 ms settling time from
                // settings().
                ASSERT_TRUE(kxtest::wait_until([seen] { return KXL_VI_Host_Frames(0) >= seen + 45; }, 30s));
                EXPECT_EQ(KXL_MD_Get_MotionEventStatus(0, nullptr, nullptr), 0);
                EXPECT_EQ(event_count(), 0) << "a still scene raises no motion event";
            }
        }
    }
}

TEST_F(SmlMotion, SwitchedOffOrWithoutCallbackNothingIsCalled)
{
    settings(0, on_motion);
    parked_camera(0, true);
    capture(0, 320, 240, 30, SML_SRC_Q_MD);
    ASSERT_EQ(create(FUNC_TYPE_MOTION, 0, SML_SINK_VIDEOSRC, 0), SML_RET_OK);
    // One event first proves that the whole route works, so the silence that follows can be put
    // down to the switch.
    ASSERT_TRUE(kxtest::wait_until([] { return event_count() >= 1; }, 30s));
    SML_MD_Set_MotionDetection_Off(0);
    EXPECT_EQ(SML_MD_Get_MotionDetection_Status(0), 0);
    std::this_thread::sleep_for(100ms); /* a frame in flight may still be examined */
    // Read after the pause, so an event from a frame already under way counts as before the
    // switch-off.
    const int off = event_count();
    const uint64_t seen = KXL_VI_Host_Frames(0);
    ASSERT_TRUE(kxtest::wait_until([seen] { return KXL_VI_Host_Frames(0) >= seen + 30; }, 30s));
    EXPECT_EQ(event_count(), off) << "detection off: frames pass unexamined";
    SML_MD_Set_MotionDetection_On(0);
    // The switch alone brings events back; the element is not created again.
    EXPECT_TRUE(kxtest::wait_until([off] { return event_count() > off; }, 30s));

    /* Index 1 without a callback: detection runs, nothing is called. */
    settings(1, nullptr);
    parked_camera(1, true);
    capture(1, 320, 240, 30, SML_SRC_D_MD);
    // 2 is the answer that is neither motion (1) nor no motion (0); once it is gone, the detector
    // of index 1 has examined frames.
    ASSERT_TRUE(kxtest::wait_until([] { return KXL_MD_Get_MotionEventStatus(1, nullptr, nullptr) != 2; }, 30s));
    std::lock_guard lock(g_events.m);
    EXPECT_EQ(g_events.index, 0u) << "no event of index 1 reached a callback";
}

TEST_F(SmlMotion, SettingsOutsideTheirRangesGiveTheDefaults)
{
    struct Case {
        int32_t percent, block, decay, interval, stabilize;
        bool defaults;
        const char *why;
    };
    // The cases list values in the parameter order of the setter. The times in the refused cases
    // all differ from the defaults (for example 5000, 50 and 1000 against 3000, 100 and 2000), so
    // a version that replaced only the thresholds would fail.
    const Case cases[] = {
        {0, 300, 7000, 50, 1000, true, "both thresholds out of range"},
        {0, 18, 5000, 50, 1000, true, "event share 0 %: out of range, whatever the block threshold"},
        {101, 18, 5000, 50, 1000, true, "event share above 100 %"},
        {50, 0, 5000, 50, 1000, true, "block threshold 0"},
        {50, 256, 5000, 50, 1000, true, "block threshold above 255"},
        {1, 1, 5000, 50, 1000, false, "lowest values in range"},
        {100, 255, 4000, 200, 0, false, "highest values in range, times as given"},
    };
    // No element is created in this test and the setter does not set up the library, so it is done
    // here.
    KXL_MD_Init();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(SML_MD_Set_MotionDetection_Param(2, c.percent, c.block, c.decay, c.interval, c.stabilize),
                  SML_MD_RET_OK);
        KX_MD_CONFIG got{};
        ASSERT_EQ(KXL_MD_Get_Config(2, &got), 0);
        // Written in KX_MD_CONFIG's order, with interval second: the last case, 100, 255, 4000,
        // 200, 0, becomes {100, 200, 255, 4000, 0, 0}. The defaults are spelled out again, so a
        // change to them in the element shows up here.
        const KX_MD_CONFIG want = c.defaults ? KX_MD_CONFIG{10, 100, 18, 3000, 2000, 0}
                                             : KX_MD_CONFIG{c.percent, c.interval, c.block, c.decay, c.stabilize, 0};
        EXPECT_EQ(got.CheckThresholdEventPercent, want.CheckThresholdEventPercent);
        EXPECT_EQ(got.CheckDetectThreshold, want.CheckDetectThreshold);
        EXPECT_EQ(got.CheckBlockDecayTimeMs, want.CheckBlockDecayTimeMs);
        EXPECT_EQ(got.CheckIntervalMs, want.CheckIntervalMs);
        EXPECT_EQ(got.CheckStabilizeTimeMs, want.CheckStabilizeTimeMs);
    }
}
