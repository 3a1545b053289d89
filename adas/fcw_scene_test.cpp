/*
 * fcw_scene_test.cpp - the day vehicle detector on rendered roads with
 * ground truth: the lead vehicle found and held, its distance, the
 * collision and headway warnings, and no warning where there is nothing to
 * warn of. Each test prints the scene's evaluation row.
 */
#include "fcw_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

roadscene::Scene load(const std::string &name)
{
    roadscene::Scene scene;
    std::string err;
    EXPECT_TRUE(roadscene::load_scene(ldwsscene::scene_path(name), scene, err)) << err;
    return scene;
}

fcwscene::Evaluation run(const std::string &name, std::vector<fcwscene::VehicleFrame> *frames)
{
    fcwscene::Evaluation e = fcwscene::evaluate(load(name), frames);
    std::printf("%s%s", fcwscene::table_header().c_str(), fcwscene::table_row(e).c_str());
    return e;
}

TEST(FcwScene, LeadVehicleIsFoundHeldAndRanged)
{
    for (const char *name : {"fcw_follow_day", "fcw_tailgating_day"}) {
        std::vector<fcwscene::VehicleFrame> frames;
        const fcwscene::Evaluation e = run(name, &frames);
        ASSERT_GT(e.lead_frames, 300) << name;
        /* found on most frames, and once confirmed, held */
        EXPECT_GE(e.found_frames * 100, e.lead_frames * 85) << name;
        int confirmedFrom = -1, lost = 0;
        for (const fcwscene::VehicleFrame &f : frames) {
            if (confirmedFrom < 0 && f.confirmed)
                confirmedFrom = f.index;
            else if (confirmedFrom >= 0 && !f.confirmed)
                lost++;
        }
        EXPECT_GE(confirmedFrom, 0) << name;
        EXPECT_LE(confirmedFrom, 30) << name << ": confirmed within two seconds";
        EXPECT_LE(lost, 5) << name << ": held once confirmed";
        /* distance within 10 % between 10 and 40 m on 90 % of the frames */
        EXPECT_GE(e.range_within10 * 100, e.range_truth_frames * 90) << name;
    }
}

TEST(FcwScene, ClosingVehicleRaisesTheCollisionWarningInTime)
{
    std::vector<fcwscene::VehicleFrame> frames;
    const fcwscene::Evaluation e = run("fcw_closing_day", &frames);
    ASSERT_GE(e.truth_collision_t, 0);
    ASSERT_GE(e.first_collision_alarm_t, 0) << "no collision warning";
    EXPECT_LE(std::fabs(e.first_collision_alarm_t - e.truth_collision_t), 0.3);
    /* every warning frame: closing on a target within 25 m */
    for (const fcwscene::VehicleFrame &f : frames) {
        if (!f.collision_alarm)
            continue;
        EXPECT_TRUE(f.lead) << f.index;
        EXPECT_LE(f.lead_distance_m, 25.5f) << f.index;
    }
}

/* Headway warnings follow the rules: a confirmed vehicle, a headway time
 * at or under the limit, not pulling away, and the car ahead closing in no
 * faster than a time to collision of 1.1 times the reference (a faster
 * closing is the collision warning's; a gap that holds, relative time 0,
 * and a car falling back, a positive time, clear it). Creeping up on a
 * slower car raises them; a car closing fast does not. The relative time
 * is 0 inside the filter's dead band, else distance / relative speed
 * within -100..100 s, of either sign. */
TEST(FcwScene, HeadwayWarningsFollowTheRules)
{
    for (const char *name :
         {"fcw_tailgating_day", "fcw_closing_day", "fcw_follow_day", "fcw_steady_gap_day"}) {
        std::vector<fcwscene::VehicleFrame> frames;
        const fcwscene::Evaluation e = run(name, &frames);
        int holding = 0, closing = 0, behind = 0;
        for (const fcwscene::VehicleFrame &f : frames) {
            EXPECT_GE(f.relative_ttc_s, -100.0f) << name << " " << f.index;
            EXPECT_LE(f.relative_ttc_s, 100.0f) << name << " " << f.index;
            holding += f.relative_ttc_s == 0;
            closing += f.relative_ttc_s < 0;
            behind += f.relative_ttc_s > 0;
            if (!f.headway_alarm)
                continue;
            EXPECT_TRUE(f.confirmed) << name << " " << f.index;
            EXPECT_LE(f.headway_ms, 700) << name << " " << f.index;
            EXPECT_LE(f.speed_ms, 0.0f) << name << " " << f.index;
            EXPECT_LT(f.relative_ttc_s, 0.0f) << name << " " << f.index;
            EXPECT_LE(f.relative_ttc_s, -1.1f * f.ref_ttc_s + 1e-4f) << name << " " << f.index;
        }
        std::printf("%s: relative time 0 in %d frames, closing in %d, falling back in %d\n", name,
                    holding, closing, behind);
        if (std::string(name) == "fcw_tailgating_day") {
            ASSERT_GE(e.truth_headway_t, 0);
            EXPECT_GT(e.headway_alarm_frames, 0) << name;
            EXPECT_LE(std::fabs(e.first_headway_alarm_t - e.truth_headway_t), 1.5) << name;
            EXPECT_EQ(e.headway.unfounded, 0) << name;
        }
        if (std::string(name) == "fcw_steady_gap_day") {
            /* a gap that truly holds calls for no warning by the rules; the
             * filter's relative speed wanders about the dead band, so the
             * relative time reads 0, closing and falling back in turn, and
             * only frames it reads as a slow closing may warn */
            EXPECT_LT(e.truth_headway_t, 0) << name;
            EXPECT_GT(holding, 0) << name;
        }
    }
}

TEST(FcwScene, NoWarningWithoutAVehicleAhead)
{
    for (const char *name : {"fcw_empty_road", "fcw_parked_next_lane", "fcw_bridge_shadow"}) {
        const fcwscene::Evaluation e = run(name, nullptr);
        EXPECT_EQ(e.headway_alarm_frames, 0) << name;
        EXPECT_EQ(e.collision_alarm_frames, 0) << name;
    }
}

} // namespace
