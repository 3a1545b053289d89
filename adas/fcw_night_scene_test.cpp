/*
 * fcw_night_scene_test.cpp - the night vehicle detector and the front-car
 * start detector on rendered roads, in the frame loop's order (lane branch,
 * night filters, detector, front-car start gate), against the truth of each
 * frame. The evaluation table of every scene is printed.
 */
#include "fcw_night_table.h"
#include "fcw.h"
#include "fcw_kalman.h"
#include "fcw_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <cstdio>

namespace {

roadscene::Scene scene(const char *name)
{
    roadscene::Scene s;
    std::string err;
    EXPECT_TRUE(roadscene::load_scene(ldwsscene::scene_path(name), s, err)) << err;
    return s;
}

fcwscene::Evaluation run(const char *name, std::vector<fcwscene::VehicleFrame> *frames)
{
    fcwscene::Evaluation e = fcwscene::evaluate(scene(name), frames);
    std::printf("%s%s", fcwscene::table_header().c_str(), fcwscene::table_row(e).c_str());
    return e;
}

/* Following a car by its rear lamps: found, held, and ranged to the day
 * detector's target (90 % of the frames at 10..40 m within 10 %). */
TEST(FcwNightScene, LeadVehicleIsRangedByItsLamps)
{
    std::vector<fcwscene::VehicleFrame> frames;
    const fcwscene::Evaluation e = run("fcw_follow_night", &frames);
    ASSERT_GT(e.lead_frames, 300);
    for (const fcwscene::VehicleFrame &f : frames)
        ASSERT_TRUE(f.night) << f.index;
    int confirmedFrom = -1;
    for (const fcwscene::VehicleFrame &f : frames)
        if (f.confirmed && confirmedFrom < 0)
            confirmedFrom = f.index;
    EXPECT_GE(confirmedFrom, 0);
    EXPECT_LE(confirmedFrom, 30) << "confirmed within two seconds";
    EXPECT_GE(e.range_within10 * 100, e.range_truth_frames * 90);
    EXPECT_EQ(e.false_box_frames, 0);
}

/* Head lamps of oncoming cars and street lights are white or carry no rear
 * lamp pair in the own lane: no vehicle, no box, no warning. */
TEST(FcwNightScene, NoWarningFromStreetLightsOrOncomingCars)
{
    std::vector<fcwscene::VehicleFrame> frames;
    const fcwscene::Evaluation e = run("fcw_oncoming_night", &frames);
    EXPECT_EQ(e.lead_frames, 0);
    EXPECT_EQ(e.false_box_frames, 0);
    EXPECT_EQ(e.headway_alarm_frames, 0);
    EXPECT_EQ(e.collision_alarm_frames, 0);
    for (const fcwscene::VehicleFrame &f : frames)
        EXPECT_FALSE(f.confirmed) << f.index;
}

/* On a wet road with the lamps mirrored in it, street lights beside it and
 * oncoming traffic: the braking car ahead is ranged, and every warning is
 * about it (confirmed, in the own lane, near enough). */
TEST(FcwNightScene, WetRoadWarningsAreAboutTheCarAhead)
{
    for (const char *name : {"fcw_wet_night", "motorway_night"}) {
        std::vector<fcwscene::VehicleFrame> frames;
        const fcwscene::Evaluation e = run(name, &frames);
        EXPECT_EQ(e.false_box_frames, 0) << name;
        EXPECT_GT(e.range_frames * 100, e.range_truth_frames * 80) << name << ": measured";
        for (const fcwscene::VehicleFrame &f : frames) {
            if (!f.headway_alarm && !f.collision_alarm)
                continue;
            EXPECT_TRUE(f.lead) << name << " " << f.index;
            EXPECT_TRUE(f.confirmed) << name << " " << f.index;
            EXPECT_LE(f.lead_distance_m, 30.0f) << name << " " << f.index;
        }
    }
}

/* The relative speeds a distance filter gives for a car pulling away at
 * 1 m/s from 20 m (bottom rows of the engine's flat road). */
std::vector<float> pulling_away_speeds()
{
    std::vector<float> speeds;
    for (int i = 0; i < 45; i++) {
        const float d = 20.0f + i / 15.0f;
        const int16_t row = static_cast<int16_t>(std::lround(650.0f / d));
        int16_t x = 0, r = 0;
        CFCW_UpdateStateMatrices(15);
        CFCW_Predict(0, i == 0 ? 1 : 0, 0, row, &x, &r);
        float xd = 0, dist = 0, xs = 0, speed = 0;
        CFCW_Correct(0, 0, row, &x, &r, &xd, &dist, &xs, &speed);
        speeds.push_back(speed);
    }
    return speeds;
}

/* The engine sets its detectors up before it has seen its first frame, in
 * the day mode it starts in, so a drive at night runs the distance filter
 * set up as by day until a set-up change reloads it. The evaluation starts
 * as the engine does. */
TEST(FcwNightScene, EvaluationStartsTheFiltersAsTheEngineDoes)
{
    const fcwscene::VehicleRun run(scene("fcw_follow_night"));
    ASSERT_EQ(m_DayMode, 1);
    const std::vector<float> evaluated = pulling_away_speeds();
    m_DayMode = 0;
    FCWS_KalmanInit();
    m_DayMode = 1;
    const std::vector<float> engine = pulling_away_speeds();
    EXPECT_EQ(evaluated, engine);
}

/* Cars as night cameras see them (fcw_night_table.h), a part of the table:
 * lamps that come out bright (246) are found, confirmed and ranged as by
 * day on a marked and an unmarked road and from 10 to 60 m; dim tail
 * lamps (215, under the lamp stage's brightness) still give the car by
 * its outline where the lanes are tracked. No drive has a box where no
 * car is or a warning the design's rules do not call for. */
TEST(FcwNightTable, CarsAsCamerasSeeThem)
{
    const std::vector<std::string> variants = {"sweep 10-60 m", "brake, oncoming", "brake, no markings"};
    for (const fcwscene::NightCase &c : fcwscene::night_table_cases({215, 246})) {
        if (std::find(variants.begin(), variants.end(), c.variant) == variants.end())
            continue;
        const fcwscene::Evaluation e = fcwscene::evaluate(c.scene);
        std::printf("%s%s", fcwscene::table_header().c_str(), fcwscene::table_row(e).c_str());
        const std::string name = c.scene.name;
        EXPECT_EQ(e.false_box_frames, 0) << name;
        EXPECT_EQ(e.headway.unfounded, 0) << name;
        EXPECT_EQ(e.collision.unfounded, 0) << name;
        const bool bright = c.lamp_y >= 246, marked = c.variant != "brake, no markings";
        if (!bright && !marked)
            continue; /* no lamp pair, no tracked lane: the design makes no vehicle */
        EXPECT_GE(e.first_confirmed_t, 0) << name;
        EXPECT_LE(e.first_confirmed_t, 2.0) << name << ": confirmed within two seconds";
        if (c.variant == "sweep 10-60 m") {
            /* beyond the reach of the own head lamps (about 45 m) the outline
             * and so the lamps are not searched: the near half is found */
            EXPECT_GE(e.found_frames * 100, e.lead_frames * 50) << name;
        } else {
            EXPECT_GE(e.found_frames * 100, e.lead_frames * (bright ? 85 : 80)) << name;
        }
        /* the night distance reads 0.9 of the filtered one */
        EXPECT_LE(e.error_median_pct, 11.0) << name;
    }
}

/* The row of the lower edge of a car's rear lamps (0.7 m up its 1.5 m
 * high rear) from its box. */
float lamp_row(const fcwscene::VehicleFrame &f)
{
    return f.lead_bottom - 0.7f * (f.lead_bottom - f.lead_top) / 1.5f;
}

/* In a queue the car ahead stands, then drives off. The front-car start
 * warning never comes while it stands; once the lower edge of its lamps has
 * risen by the detector's rise (plus a row for rounding) the eighth such
 * frame latches the detection and the next one reports it. */
TEST(FcwQueue, FrontCarStartWarnsWhenTheCarAheadMovesOff)
{
    struct Case {
        const char *name;
        int rise; /* rows, the detector's threshold set by the light */
    } cases[] = {{"fcw_queue_day", 5}, {"fcw_queue_night", 8}};
    for (const Case &c : cases) {
        std::vector<fcwscene::VehicleFrame> frames;
        run(c.name, &frames);
        /* the standing gap, and the frame the car ahead starts to move */
        int stopped = -1, moves = -1;
        float standLamp = 0, standGap = 0;
        for (const fcwscene::VehicleFrame &f : frames) {
            if (stopped < 0 && f.speed == 0) {
                stopped = f.index;
                standLamp = lamp_row(f);
                standGap = f.lead_distance_m;
            }
            if (stopped >= 0 && moves < 0 && f.lead_distance_m > standGap + 0.01f)
                moves = f.index;
        }
        ASSERT_GE(stopped, 0) << c.name;
        ASSERT_GT(moves, stopped) << c.name;
        int risen = -1;
        for (const fcwscene::VehicleFrame &f : frames)
            if (f.index >= moves && risen < 0 && (!f.lead || lamp_row(f) <= standLamp - (c.rise + 1)))
                risen = f.index;
        ASSERT_GE(risen, 0) << c.name;
        int warned = -1;
        for (const fcwscene::VehicleFrame &f : frames)
            if (f.front_car_start && warned < 0)
                warned = f.index;
        std::printf("%s: stopped at %.2f s (%.1f m), moves off at %.2f s, lamps risen at %.2f s, "
                    "warning at %.2f s\n",
                    c.name, frames[stopped].t, standGap, frames[moves].t, frames[risen].t,
                    warned >= 0 ? frames[warned].t : -1.0);
        ASSERT_GE(warned, 0) << c.name << ": no warning";
        EXPECT_GE(warned, moves) << c.name << ": warned while the car ahead stood";
        EXPECT_LE(warned, risen + 8) << c.name;
    }
}

} // namespace
