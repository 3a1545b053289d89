/*
 * ldws_engine_test.cpp - lane departure and the learnt vanishing point
 * through a real adas_engine process, fed with rendered roads as torvan's
 * frame pump would feed it: the warnings reach the result records on the
 * frames the lane branch gives them, never while a turn signal holds its
 * side, never below the speed gate; a learnt vanishing point is handed
 * over once.
 */
#include "adas_engine_board.h"
#include "adas_testing.h"
#include "kx_test.h"
#include "ldws_scene.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

using adastest::EngineBoard;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int FW = 640, FH = 560;

struct Result {
    int left = 0, right = 0; /* departure warning bits of the record */
    int vanishFlag = 0, vanishX = 0, vanishY = 0;
};

Result decode(const AdasUiMsg &m)
{
    Result r;
    r.left = (m.payload[1] >> 2) & 1;
    r.right = (m.payload[1] >> 3) & 1;
    r.vanishFlag = m.payload[18] | m.payload[19] << 8;
    r.vanishX = m.payload[20] | m.payload[21] << 8;
    r.vanishY = m.payload[22] | m.payload[23] << 8;
    return r;
}

class LaneEngine : public kxtest::BoardTest {
  protected:
    void load(const char *name)
    {
        std::string err;
        ASSERT_TRUE(roadscene::load_scene(ldwsscene::scene_path(name), scene, err)) << err;
    }
    EngineBoard::Frame render(int i)
    {
        EngineBoard::Frame f;
        f.y.resize(FW * FH);
        f.u.resize(FW / 2 * FH / 2);
        f.v.resize(FW / 2 * FH / 2);
        roadscene::Planes out{f.y.data(), f.u.data(), f.v.data(), FW, FH};
        roadscene::render(scene, i / 15.0, roadscene::View::adas(), out, &truth);
        f.luminance = truth.luminance_class;
        return f;
    }
    /* Starts the engine and gets it in step on a first (grey, standing)
     * frame. */
    void start()
    {
        eng.seg().main.tLdw_On = 1;
        ASSERT_TRUE(eng.start_in_step(EngineBoard::grey_frame(90)));
        slot = 1;
    }
    /* One frame of the scene at the given speed input; its result. */
    Result feed(int i, uint16_t speed)
    {
        EngineBoard::Frame f = render(i);
        eng.seg().main.uInVss = speed;
        EXPECT_TRUE(kxtest::wait_until([&] { return eng.put_frame(slot, f, number); }, 20s));
        slot ^= 1;
        ++number;
        std::vector<AdasUiMsg> got = eng.results(1, 20s);
        EXPECT_EQ(got.size(), 1u) << eng.engine_log();
        return got.empty() ? Result{} : decode(got[0]);
    }

    roadscene::Scene scene;
    roadscene::FrameTruth truth;
    EngineBoard eng;
    int slot = 0;
    uint32_t number = 1;
};

/* The lane branch of the frame loop on the same frames, in this process. */
std::vector<int32_t> branch_warnings(const roadscene::Scene &scene, int frames)
{
    ldwsscene::LaneRun run(scene);
    std::vector<int32_t> w;
    for (int i = 0; i < frames; ++i)
        w.push_back(run.step().warning);
    return w;
}

TEST_F(LaneEngine, DriftWarningsReachTheResultsOnTheLaneBranchsFrames)
{
    load("drift_both_sides");
    const int frames = static_cast<int>(scene.duration * 15);
    std::vector<int32_t> expected = branch_warnings(scene, frames);
    start();
    int left = 0, right = 0;
    for (int i = 0; i < frames; ++i) {
        Result r = feed(i, 80);
        EXPECT_EQ(r.left, expected[static_cast<size_t>(i)] == 1) << "frame " << i + 1;
        EXPECT_EQ(r.right, expected[static_cast<size_t>(i)] == 2) << "frame " << i + 1;
        left += r.left;
        right += r.right;
    }
    EXPECT_GT(left, 0);
    EXPECT_GT(right, 0);
}

TEST_F(LaneEngine, NoWarningBelowTheSpeedGate)
{
    load("drift_both_sides");
    start(); /* the installed setup's gate is 60 km/h */
    int warnings = 0;
    for (int i = 0; i < static_cast<int>(scene.duration * 15); ++i) {
        Result r = feed(i, 59);
        warnings += r.left + r.right;
    }
    EXPECT_EQ(warnings, 0);
}

TEST_F(LaneEngine, TurnSignalHoldsItsSide)
{
    load("drift_both_sides");
    start();
    /* Into the right drift with the right signal on: at 12 s the car is
     * over the right line. */
    eng.seg().main.tInTurnR = 1;
    int held = 0;
    const int over = 12 * 15;
    Clock::time_point lastOnSent;
    for (int i = 0; i <= over; ++i) {
        lastOnSent = Clock::now();
        held += feed(i, 80).right;
    }
    EXPECT_EQ(held, 0) << "warned while the signal was on";

    /* Signal off; the car stays over the line (the same picture again). The
     * hold lasts 5 s on the engine's clock from the last frame it saw the
     * signal on, which it took after lastOnSent. */
    eng.seg().main.tInTurnR = 0;
    Clock::duration firstWarning = Clock::duration::max();
    while (Clock::now() - lastOnSent < 6500ms) {
        bool warned = feed(over, 80).right != 0;
        Clock::duration since = Clock::now() - lastOnSent;
        if (warned && firstWarning == Clock::duration::max())
            firstWarning = since;
        if (warned) {
            EXPECT_GE(since, 5000ms) << "warned within the hold";
        }
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(firstWarning, Clock::duration::max()) << "no warning once the hold had passed";

    /* The left signal does not hold the right side. */
    eng.seg().main.tInTurnL = 1;
    EXPECT_EQ(feed(over, 80).right, 1);
}

TEST_F(LaneEngine, StraightDriveInTheLaneCentreNeverWarns)
{
    load("straight_lane_centre");
    start();
    int warnings = 0;
    for (int i = 0; i < static_cast<int>(scene.duration * 15); ++i) {
        Result r = feed(i, 110);
        warnings += r.left + r.right;
    }
    EXPECT_EQ(warnings, 0);
}

TEST_F(LaneEngine, LearntVanishingPointIsHandedOverOnce)
{
    load("straight_lane_centre");
    start();
    std::vector<Result> handed;
    int handedAt = -1;
    for (int i = 0; i < 60 * 15; ++i) {
        Result r = feed(i, 110);
        if (r.vanishFlag != 0) {
            handed.push_back(r);
            handedAt = i + 1;
        }
    }
    ASSERT_EQ(handed.size(), 1u);
    /* Both lines are seen from the first frame; each later frame collects
     * the crossing of the lines before it: the hundredth on frame 101. */
    EXPECT_EQ(handedAt, 101);
    EXPECT_EQ(eng.seg().main.uAutoVanish, 1);
    EXPECT_EQ(eng.seg().main.uVanishX, handed[0].vanishX);
    EXPECT_EQ(eng.seg().main.uVanishY, handed[0].vanishY);
    /* The scene's camera looks level: the learnt row is the horizon's. */
    EXPECT_NEAR(handed[0].vanishY, 160, 3);
    EXPECT_NEAR(handed[0].vanishX, 160, 5);
}

} // namespace
