/*
 * pd_engine_test.cpp - pedestrian warnings through a real adas_engine
 * process, fed with rendered streets as torvan's frame pump would feed it:
 * the pedestrian thread runs the detector on every frame by day, and the
 * warning reaches the result record on the first frame the pedestrian
 * branch raises its level (the same branch run in this process on the same
 * frames), and only on frames where it stands; below 5 km/h the alarm
 * decision keeps it back.
 */
#include "adas_engine_board.h"
#include "adas_testing.h"
#include "kx_test.h"
#include "pd.h"
#include "pd_scene.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using adastest::EngineBoard;
using namespace std::chrono_literals;

/* A street with one person standing in the car's path, the car at a
 * steady speed. */
roadscene::Scene standing_person(double ahead_m, double kmh, double seconds)
{
    roadscene::Scene s;
    std::string err;
    const std::string text = "scene standing\nduration " + std::to_string(seconds) +
                             "\nlight day\n"
                             "road lanes=2 lane=1 width=3.3 line=0.12 left=solid right=solid inner=dashed\n"
                             "speed at=0 kmh=" + std::to_string(kmh) + "\n"
                             "pedestrian id=1 at=0 ahead=" + std::to_string(ahead_m) +
                             " offset=0.2 height=1.75 shirt=blue trousers=black facing=front\n";
    EXPECT_TRUE(roadscene::parse_scene(text, "standing", s, err)) << err;
    return s;
}

/* The same street without anyone on it. */
roadscene::Scene empty_street(const char *light, double kmh, double seconds)
{
    roadscene::Scene s;
    std::string err;
    const std::string text = "scene empty\nduration " + std::to_string(seconds) + "\nlight " + light +
                             "\nroad lanes=2 lane=1 width=3.3 line=0.12 left=solid right=solid inner=dashed\n"
                             "speed at=0 kmh=" + std::to_string(kmh) + "\n";
    EXPECT_TRUE(roadscene::parse_scene(text, "empty", s, err)) << err;
    return s;
}

/* The warning level of the pedestrian branch on every frame of the scene,
 * run in this process. */
std::vector<int32_t> branch_levels(const roadscene::Scene &scene)
{
    PD_Init();
    pdscene::PedRun run(scene);
    std::vector<int32_t> levels;
    for (int i = 0; i < run.frames(); i++)
        levels.push_back(run.step(i) ? gPD_Warning : 0);
    return levels;
}

class PedestrianEngine : public kxtest::BoardTest {
  protected:
    /* Starts the engine and gets it in step on a first (grey, standing)
     * frame. */
    void start()
    {
        ASSERT_TRUE(eng.start_in_step(EngineBoard::grey_frame(90)));
        eng.drain();
        slot = 1;
    }
    /* Frame i of the scene at the given speed input; the pedestrian bits of
     * its result record (1 detect, 2 warning). */
    int feed(const roadscene::Scene &scene, int i, uint16_t speed)
    {
        EngineBoard::Frame f = EngineBoard::scene_frame(scene, i / 15.0);
        eng.seg().main.uInVss = speed;
        EXPECT_TRUE(kxtest::wait_until([&] { return eng.put_frame(slot, f, number); }, 20s));
        slot ^= 1;
        ++number;
        std::vector<AdasUiMsg> got = eng.results(1, 20s);
        EXPECT_EQ(got.size(), 1u) << eng.engine_log();
        return got.empty() ? 0 : got[0].payload[6];
    }

    /* The text-information block holds a pedestrian box (its left and
     * right differ; with none both are the region's left). */
    bool box_shown() { return eng.seg().ext.AdasTextInfo[12] != eng.seg().ext.AdasTextInfo[14]; }

    EngineBoard eng;
    int slot = 0;
    uint32_t number = 1;
};

TEST_F(PedestrianEngine, WarningReachesTheResultsOnTheBranchsFrames)
{
    /* 15 m ahead at 20 km/h: the car closes in to the rule's 12.8 m */
    const roadscene::Scene scene = standing_person(15, 20, 3);
    const std::vector<int32_t> levels = branch_levels(scene);
    int first_level = -1;
    for (size_t i = 0; i < levels.size(); i++)
        if (first_level < 0 && levels[i] == 2)
            first_level = static_cast<int>(i);
    ASSERT_GE(first_level, 0) << "the branch never raised its level on this street";

    start();
    int first_warning = -1;
    for (int i = 0; i < static_cast<int>(levels.size()); i++) {
        const int bits = feed(scene, i, 20);
        EXPECT_EQ(bits & 1, 0) << "frame " << i << ": the detect bit is never set";
        if ((bits & 2) != 0) {
            EXPECT_EQ(levels[static_cast<size_t>(i)], 2) << "frame " << i << ": a warning the branch did not raise";
            if (first_warning < 0)
                first_warning = i;
        }
    }
    EXPECT_EQ(first_warning, first_level) << eng.engine_log();
}

TEST_F(PedestrianEngine, NoWarningBelowFiveKmh)
{
    /* 8 m ahead at 4 km/h: the detector raises its level (nearer than 9 m
     * at low speed), the alarm decision keeps it back */
    const roadscene::Scene scene = standing_person(8.5, 4, 2);
    const std::vector<int32_t> levels = branch_levels(scene);
    int raised = 0;
    for (int32_t l : levels)
        raised += l == 2;
    ASSERT_GT(raised, 0) << "the branch never raised its level on this street";

    start();
    int warnings = 0;
    for (int i = 0; i < static_cast<int>(levels.size()); i++)
        warnings += (feed(scene, i, 4) & 2) != 0;
    EXPECT_EQ(warnings, 0);
}

/* The car drives up to a person and the box is shown; then the detector
 * rests (the car stands, or it is night) while the road is empty: the box
 * stays as the detector left it, and no pedestrian warning comes by night.
 * Driving on by day, the detector goes on from its track, which finds
 * nobody and ends within ten frames (ten misses). */
TEST_F(PedestrianEngine, BoxStaysWhileTheDetectorRestsAndEndsWhenItGoesOn)
{
    struct Case {
        const char *why;
        const char *light;
        uint16_t speed;
    } cases[] = {{"the car stands", "day", 0}, {"night", "night", 20}};
    const roadscene::Scene street = standing_person(15, 20, 3);
    const roadscene::Scene empty_day = empty_street("day", 20, 3);
    start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        int shown = -1;
        for (int i = 0; i < 45 && shown < 0; i++) {
            feed(street, i, 20);
            if (box_shown())
                shown = i;
        }
        ASSERT_GE(shown, 0) << "no pedestrian box while driving up to the person";
        const roadscene::Scene empty = empty_street(c.light, c.speed, 3);
        for (int i = 0; i < 30; i++) {
            EXPECT_EQ(feed(empty, i, c.speed) & 2, 0) << "frame " << i << " while the detector rests";
            EXPECT_TRUE(box_shown()) << "frame " << i << " while the detector rests";
        }
        for (int i = 0; i < 30; i++) {
            feed(empty_day, i, 20);
            if (i == 0) {
                EXPECT_TRUE(box_shown()) << "the first frame after the rest: the track goes on";
            }
            if (i >= 10) {
                EXPECT_FALSE(box_shown()) << "frame " << i << " after the detector went on";
            }
        }
    }
}

} // namespace
