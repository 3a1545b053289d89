/*
 * ldws_scene_test.cpp - the lane branch on rendered roads with their truth:
 * lanes available after ten frames, the filtered lines on the lines of the
 * road, departure warnings on the second frame of a crossing, none on a
 * straight drive in the lane's centre.
 */
#include "ldws.h"
#include "ldws_scene.h"

#include <gtest/gtest.h>

#include <cmath>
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

/* Mean absolute column error of the filtered lines over the marking
 * search rows where the truth line is in the picture; NaN when neither is. */
double frame_error(const ldwsscene::LaneFrame &f)
{
    double sum = 0;
    int n = 0;
    for (int side : {-1, 1}) {
        const roadscene::LineTruth *line = ldwsscene::own_line(f.truth, side);
        if (line == nullptr)
            continue;
        const int16_t *plot = side < 0 ? f.left_plot : f.right_plot;
        for (int y = _ILOW; y < _IHIGH && y < f.plot_rows; ++y) {
            float truth = ldwsscene::truth_column(*line, y);
            if (!std::isnan(truth)) {
                sum += std::fabs(plot[y] - truth);
                ++n;
            }
        }
    }
    return n == 0 ? NAN : sum / n;
}

TEST(LdwsScenes, LanesAvailableOnTheTenthFrameAndTheLinesFollowTheRoad)
{
    const char *scenes[] = {"straight_lane_centre", "country_bends",      "dashed_middle_lane",
                            "worn_markings",        "night_country_road", "motorway_night",
                            "rain_day"};
    for (const char *name : scenes) {
        roadscene::Scene scene = load(name);
        ldwsscene::LaneRun run(scene);
        int firstAvailable = 0, tracked = 0;
        double errorSum = 0;
        for (int i = 0; i < 20 * 15; ++i) {
            const ldwsscene::LaneFrame &f = run.step();
            if (f.available && firstAvailable == 0)
                firstAvailable = i + 1;
            double e = frame_error(f);
            if (f.tracking && !std::isnan(e)) {
                errorSum += e;
                ++tracked;
            }
        }
        EXPECT_EQ(firstAvailable, 10) << name;
        ASSERT_GT(tracked, 0) << name;
        /* Over twenty seconds the filtered lines lie, on average, within
         * 5 pixels of the painted ones (ldws_eval reports the details). */
        EXPECT_LT(errorSum / tracked, 5.0) << name;
    }
}

/* Bottom-row column of the own lane's right (side 1) or left (-1) line. */
float truth_bottom(const roadscene::FrameTruth &t, int side)
{
    const roadscene::LineTruth *l = ldwsscene::own_line(t, side);
    return l == nullptr ? NAN : ldwsscene::truth_column(*l, 0);
}

TEST(LdwsScenes, DriftOverEitherLineWarnsWhereThePaintedLineSays)
{
    roadscene::Scene scene = load("drift_both_sides");
    ldwsscene::LaneRun run(scene);
    /* The departure zone of the default car: the bottom-row columns
     * strictly between the car's edges, outside the central 30 %. */
    int outerL = 0, innerL = 0, innerR = 0, outerR = 0;
    int firstWarning[3] = {-1, -1, -1}, firstTruth[3] = {-1, -1, -1};
    int prevTruthCrossing = 0;
    std::vector<int> warnings;
    for (int i = 0; i < run.frames(); ++i) {
        const ldwsscene::LaneFrame &f = run.step();
        if (i == 0) {
            outerL = _LEFTEDGE;
            outerR = _RIGHTEDGE;
            int band = (_RIGHTEDGE - _LEFTEDGE) * 60 / 200;
            innerL = outerL + band;
            innerR = outerR - band;
        }
        auto crossing_of = [&](double left, double right) {
            int c = 0;
            if (outerL < left && left < outerR && !(innerL < left && left < innerR))
                c = 1;
            if (outerL < right && right < outerR && !(innerL < right && right < innerR))
                c = 2;
            return c;
        };
        warnings.push_back(f.warning);
        if (f.warning != 0 && firstWarning[f.warning] < 0)
            firstWarning[f.warning] = i + 1;
        /* The same on the painted lines. */
        int truthCrossing =
            crossing_of(truth_bottom(f.truth, -1), truth_bottom(f.truth, 1));
        if (truthCrossing != 0 && truthCrossing == prevTruthCrossing && firstTruth[truthCrossing] < 0)
            firstTruth[truthCrossing] = i + 1;
        prevTruthCrossing = truthCrossing;
    }
    /* Right drift 6..13 s, left drift 21..28 s. */
    ASSERT_GT(firstWarning[2], 0);
    ASSERT_GT(firstWarning[1], 0);
    EXPECT_GT(firstWarning[2], 6 * 15);
    EXPECT_LT(firstWarning[2], 13 * 15);
    EXPECT_GT(firstWarning[1], 21 * 15);
    EXPECT_LT(firstWarning[1], 28 * 15);
    /* Within a frame of the second frame on which the painted line lies in
     * the zone. */
    RecordProperty("first_right_warning", firstWarning[2]);
    RecordProperty("first_right_truth", firstTruth[2]);
    RecordProperty("first_left_warning", firstWarning[1]);
    RecordProperty("first_left_truth", firstTruth[1]);
    EXPECT_NEAR(firstWarning[2], firstTruth[2], 1);
    EXPECT_NEAR(firstWarning[1], firstTruth[1], 1);
    for (size_t i = 0; i < warnings.size(); ++i) {
        double t = i / 15.0;
        if (warnings[i] == 2) {
            EXPECT_TRUE(t > 6 && t < 17) << "right warning at " << t;
        }
        if (warnings[i] == 1) {
            EXPECT_TRUE(t > 21 && t < 32) << "left warning at " << t;
        }
    }
}

TEST(LdwsScenes, NoWarningOnALongStraightDriveInTheLaneCentre)
{
    roadscene::Scene scene = load("straight_lane_centre");
    ldwsscene::LaneRun run(scene);
    int warnings = 0;
    for (int i = 0; i < run.frames(); ++i)
        warnings += run.step().warning != 0;
    EXPECT_EQ(warnings, 0);
    EXPECT_GE(run.frames(), 120 * 15);
}

} // namespace
