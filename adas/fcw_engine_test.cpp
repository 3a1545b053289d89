/*
 * fcw_engine_test.cpp - the vehicle detectors inside a real adas_engine
 * process, fed with rendered roads as torvan's frame pump would feed it:
 * the vehicle ahead reaches the result records and the text block, the
 * collision warning reaches the records while the gap closes, and an empty
 * road gives neither; by night the same through the night detector, and in
 * a queue the front-car start reaches the shared status only once the car
 * ahead drives off.
 */
#include "adas_engine_board.h"
#include "adas_testing.h"
#include "fcw_scene.h"
#include "kx_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using adastest::EngineBoard;
using namespace std::chrono_literals;

struct Record {
    int collision = 0;     /* collision bits of the record */
    int vehicleRecent = 0; /* a vehicle in the last 20 frames */
    int g2g = 0;           /* the front-car start status after the frame */
};

class VehicleEngine : public kxtest::BoardTest {
  protected:
    void load(const char *name)
    {
        std::string err;
        ASSERT_TRUE(roadscene::load_scene(ldwsscene::scene_path(name), scene, err)) << err;
    }
    void start()
    {
        eng.seg().main.tLdw_On = 1;
        eng.seg().main.tFcw_On = 1;
        ASSERT_TRUE(eng.start_in_step(EngineBoard::grey_frame(90)));
        slot = 1;
    }
    Record feed(int i)
    {
        roadscene::FrameTruth truth;
        EngineBoard::Frame f = EngineBoard::scene_frame(scene, i / 15.0, &truth);
        eng.seg().main.uInVss = static_cast<uint16_t>(truth.speed_kmh);
        EXPECT_TRUE(kxtest::wait_until([&] { return eng.put_frame(slot, f, number); }, 20s));
        slot ^= 1;
        ++number;
        std::vector<AdasUiMsg> got = eng.results(1, 20s);
        EXPECT_EQ(got.size(), 1u) << eng.engine_log();
        Record r;
        if (!got.empty()) {
            r.collision = got[0].payload[2] | got[0].payload[3] << 8;
            r.vehicleRecent = got[0].payload[24];
        }
        r.g2g = eng.seg().main.uG2g_Status;
        return r;
    }

    roadscene::Scene scene;
    EngineBoard eng;
    int slot = 0;
    uint32_t number = 1;
};

TEST_F(VehicleEngine, ClosingVehicleReachesTheResults)
{
    load("fcw_closing_day");
    start();
    int seen = 0, collision = 0;
    for (int i = 0; i < static_cast<int>(scene.duration * 15); ++i) {
        Record r = feed(i);
        seen += r.vehicleRecent;
        collision += (r.collision & 0x10) != 0;
    }
    EXPECT_GT(seen, 100) << "the vehicle ahead is reported";
    EXPECT_GT(collision, 0) << "the collision warning is reported";
}

TEST_F(VehicleEngine, NightVehicleReachesTheResults)
{
    load("fcw_wet_night");
    start();
    int seen = 0, collision = 0;
    for (int i = 0; i < static_cast<int>(scene.duration * 15); ++i) {
        Record r = feed(i);
        seen += r.vehicleRecent;
        collision += (r.collision & 0x10) != 0;
    }
    EXPECT_GT(seen, 150) << "the vehicle ahead is reported by night";
    EXPECT_GT(collision, 0) << "the collision warning is reported by night";
}

/* With the warning itself switched off the status follows the detector
 * frame by frame (no waiting delay): never set while the car ahead stands
 * (it drives off at 15.5 s), set after. */
TEST_F(VehicleEngine, FrontCarStartFollowsTheCarAhead)
{
    load("fcw_queue_night");
    eng.seg().main.tG2g_On = 0;
    start();
    int first = -1;
    for (int i = 0; i < static_cast<int>(scene.duration * 15); ++i) {
        Record r = feed(i);
        if (r.g2g != 0 && first < 0)
            first = i;
    }
    ASSERT_GE(first, 0) << eng.engine_log();
    EXPECT_GT(first / 15.0, 15.5) << "not while the car ahead stands";
    EXPECT_LT(first / 15.0, 18.5);
}

TEST_F(VehicleEngine, EmptyRoadReportsNoVehicle)
{
    load("fcw_empty_road");
    start();
    int seen = 0, collision = 0;
    for (int i = 0; i < 150; ++i) {
        Record r = feed(i);
        seen += r.vehicleRecent;
        collision += r.collision;
    }
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(collision, 0);
}

} // namespace
