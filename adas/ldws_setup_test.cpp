/*
 * ldws_setup_test.cpp - the lane set-up's constants, the availability
 * accumulator and the lane-state checks.
 */
#include "ldws_test_util.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using ldwstest::candidate;
using ldwstest::reset_lane_state;

// The scaled constants multiply by 1300 first and divide by the height last, so the fraction is
// cut once at the end: 1300 x 265 / 2000 = 172.25 gives 172, and its half is then 86.
TEST(LdwsSetup, ConstantsScaleWithTheCameraHeight)
{
    struct {
        int32_t height;
        int32_t mid2, min2, max2, mid1, basic, narrow, trigger;
        float metres;
    } cases[] = {
        {1300, 265, 175, 400, 132, 60, 37, 11, 1.3f},
        {2000, 172, 113, 260, 86, 39, 24, 7, 2.0f},
        {1000, 344, 227, 520, 172, 78, 48, 14, 1.0f},
    };
    // The vanishing point stays at 160, 160 throughout, so only the height can move the results.
    for (const auto &c : cases) {
        reset_lane_state(160, 160, c.height);
        EXPECT_EQ(_WIDTH_MID2, c.mid2) << c.height;
        EXPECT_EQ(_WIDTH_MIN2, c.min2) << c.height;
        EXPECT_EQ(_WIDTH_MAX2, c.max2) << c.height;
        EXPECT_EQ(_WIDTH_MID1, c.mid1) << c.height;
        // The two half widths without a table column are halves of the truncated full widths, for
        // example 113 / 2 = 56 at 2000 mm.
        EXPECT_EQ(_WIDTH_MIN1, c.min2 / 2) << c.height;
        EXPECT_EQ(_WIDTH_MAX1, c.max2 / 2) << c.height;
        EXPECT_EQ(_GBasicBandWidth, c.basic) << c.height;
        EXPECT_EQ(_GNormalBandWidth, c.basic) << c.height;
        EXPECT_EQ(_GNarrowBandWidth, c.narrow) << c.height;
        EXPECT_EQ(_TRIGGERVAL, c.trigger) << c.height;
        EXPECT_FLOAT_EQ(m_KALMAN_CAMERA_HEIGHT, c.metres) << c.height;
        EXPECT_EQ(m_RefVehicleHeight, 1300);
        // Unlike the widths above, the tag points and the bright limit must not change with the
        // height.
        EXPECT_EQ(_TAGPOINT1, 50);
        EXPECT_EQ(_TAGPOINT2, 100);
        EXPECT_EQ(_GBrightLimit, 25);
    }
}

// The car-width scale is interpolated between table rows ten apart. Row 115 lies in the band from
// 110 to 120: 4705 + 5 x (5145 - 4705) / 10 = 4925. A larger scale gives a narrower car, hence a
// left edge of 92 at row 100 against 12 at row 201.
TEST(LdwsSetup, CarEdgesFollowTheVanishingPoint)
{
    /* w = width x 320 / (((k x h / 1000) x 574) / 1000), worked by hand. */
    struct {
        int32_t vx, vy;
        int32_t left, right, centre;
        const char *why;
    } cases[] = {
        {160, 160, 49, 271, 160, "k 3487 at the default row"},
        {170, 160, 59, 281, 170, "shifted with the vanishing column"},
        {160, 201, 12, 308, 160, "k 2605 above row 200, not 2747"},
        {160, 100, 92, 228, 160, "k 5671 at row 100"},
        {160, 90, 92, 228, 160, "k 5671 below row 100"},
        {160, 115, 82, 238, 160, "k 4925, 44 per row between 110 and 120"},
    };
    for (const auto &c : cases) {
        reset_lane_state(c.vx, c.vy);
        // The right edge is 320 minus the left one before both move by the vanishing column less
        // 160, so the centre falls on the vanishing column: (59 + 281) / 2 = 170.
        EXPECT_EQ(_LEFTEDGE, c.left) << c.why;
        EXPECT_EQ(_RIGHTEDGE, c.right) << c.why;
        EXPECT_EQ(_REALCENTER, c.centre) << c.why;
    }
}

// A map entry is height x vanishing row / (distance x 268) plus the rows below the vanishing
// point, so it falls towards 239 - 160 = 79 as the distance grows.
TEST(LdwsSetup, SearchRowsAndDistanceMap)
{
    reset_lane_state(160, 130);
    EXPECT_EQ(_IHIGH, 115);
    // 130 - 140 is negative, so this limit is held at 0.
    EXPECT_EQ(_ILOW, 0);
    reset_lane_state(160, 160);
    EXPECT_EQ(_IHIGH, 145);
    EXPECT_EQ(_ILOW, 20);
    // Entries 0 to 2 are set to zero instead of being computed; at distance 0 the formula would
    // divide by zero.
    EXPECT_EQ(m_DistanceMap[0], 0);
    EXPECT_EQ(m_DistanceMap[2], 0);
    EXPECT_EQ(m_DistanceMap[3], 337);  /* 208000 / 804 + 79 */
    EXPECT_EQ(m_DistanceMap[10], 156); /* 208000 / 2680 + 79 */
    EXPECT_EQ(m_DistanceMap[119], 85); /* 208000 / 31892 + 79 */
}

// Values unlike the reset ones are planted first, so a field that LDWS_SUB_INIT leaves alone shows
// up as a failure.
TEST(LdwsSetup, SubInitResetsTheLaneState)
{
    reset_lane_state();
    for (int32_t &f : m_CheckInterval)
        f = 1;
    m_state = m_prevstate = 2;
    m_AverageRoadWidth[10] = 200;
    m_AverageRoadWidthMean = 200;
    m_IsCrossLine = 1;
    m_PrevCrossCheck = 2;
    m_LDW_KalmanWarningPrevLeft_a0 = 77;
    m_LdwAuto_bLooseCondition = 1;
    m_prevLeftPoint_a0 = 40;
    m_PrevPrimaryLane.a0 = 99;
    LDWS_SUB_INIT();
    // The reset clears just the first 25 entries; the upper ones must keep the 1 planted above.
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(m_CheckInterval[i], i < 25 ? 0 : 1) << i;
    EXPECT_EQ(m_state, 0);
    EXPECT_EQ(m_prevstate, 0);
    EXPECT_EQ(m_AverageRoadWidth[10], 0);
    EXPECT_EQ(m_AverageRoadWidthMean, 0);
    EXPECT_EQ(m_IsCrossLine, 0);
    EXPECT_EQ(m_PrevCrossCheck, 0);
    EXPECT_EQ(m_LDW_KalmanWarningPrevLeft_a0, 0);
    EXPECT_EQ(m_LdwAuto_bLooseCondition, 0);
    EXPECT_EQ(m_prevLeftPoint_a0, LDWS_NO_COLUMN);
    EXPECT_EQ(m_PrevPrimaryLane.a0, 0);
    // With this marker in a1Far the six-point code treats the line as having no far line.
    EXPECT_EQ(m_PrevPrimaryLane.a1Far, LDWS_NO_FAR_LINE);
}

/* ---- accumulator ----------------------------------------------------------------------- */

std::vector<int32_t> feed(const std::vector<int32_t> &states)
{
    // The accumulator is not reset here, so a second call continues the windows that the first one
    // filled.
    std::vector<int32_t> out;
    for (int32_t s : states) {
        CAccumulator_AccumulateValue(1, s);
        out.push_back(CAccumulator_IsAvailable);
    }
    return out;
}

// The counts are judged only once ten frames are in, so even nine pairs in a row leave the result
// at 0.
TEST(LdwsAccumulator, AvailableOnTheTenthFrameAtTheEarliest)
{
    // In the last row the tenth frame counts 7 lines and fails, but the windows are kept because
    // lanes were not available before. The eleventh frame pushes out a leading 0 and brings the
    // count to 8.
    struct {
        std::vector<int32_t> states;
        std::vector<int32_t> available;
        const char *why;
    } cases[] = {
        {{2, 2, 2, 2, 2, 2, 2, 2, 2}, {0, 0, 0, 0, 0, 0, 0, 0, 0}, "nine two-line frames"},
        {{2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "the tenth makes it"},
        {{1, 1, 1, 1, 1, 1, 1, 1, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "8 of 10 with a line"},
        {{2, 2, 2, 2, 2, 2, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "6 of 10 with two"},
        {{0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
         "7 of 10 is not enough; the window slides while it has never been available"},
    };
    for (const auto &c : cases) {
        reset_lane_state();
        EXPECT_EQ(feed(c.states), c.available) << c.why;
    }
}

TEST(LdwsAccumulator, ALostLaneEmptiesTheWindows)
{
    reset_lane_state();
    feed({2, 2, 2, 2, 2, 2, 2, 2, 2, 2});
    ASSERT_EQ(CAccumulator_IsAvailable, 1);
    /* The last ten: five two-line frames, two one-line, three empty:
     * 7 with a line and 5 with two. */
    EXPECT_EQ(feed({2, 2, 2, 2, 2, 1, 1, 0, 0}), std::vector<int32_t>(9, 1));
    // One frame earlier the windows held 8 with a line and 6 with two, just enough. This frame
    // pushes out a pair, both limits fail together, and as lanes were available before, the
    // accumulator empties itself.
    EXPECT_EQ(feed({0}), std::vector<int32_t>{0});
    EXPECT_EQ(CAccumulator_n, 0);
    EXPECT_EQ(CAccumulator_IsStart, 0);
    for (int i = 0; i < LDWS_ACC_WINDOW; ++i) {
        EXPECT_EQ(CAccumulator_onelane[i], 0);
        EXPECT_EQ(CAccumulator_twolane[i], 0);
    }
    /* And ten more frames are needed again. */
    EXPECT_EQ(feed({2, 2, 2, 2, 2, 2, 2, 2, 2, 2}).back(), 1);
}

TEST(LdwsAccumulator, ARunBelowOneResetsIt)
{
    reset_lane_state();
    feed({2, 2, 2, 2, 2, 2, 2, 2, 2, 2});
    // The run value is tested before the state, so the pair passed here is not counted.
    CAccumulator_AccumulateValue(0, 2);
    EXPECT_EQ(CAccumulator_IsAvailable, 0);
    EXPECT_EQ(CAccumulator_IsPrevAvailable, 0);
    EXPECT_EQ(CAccumulator_n, 0);
}

/* ---- lane-state checks ----------------------------------------------------------------- */

TEST(LdwsCheckState, CrossingAgainstTheCarEdges)
{
    reset_lane_state();
    // With these edges the 36-pixel margins end at 100 + 36 = 136 and 220 - 36 = 184, the two
    // offsets expected below.
    _LEFTEDGE = 100;
    _RIGHTEDGE = 220;
    struct {
        int32_t mode, x1, x2;
        int32_t flagBefore;
        int32_t result, flagAfter;
        const char *why;
    } cases[] = {
        {1, 130, 0, 0, 1, 0, "inside the 36-pixel margin next to the left edge"},
        {1, 160, 0, 0, 0, 1, "the central part sets the flag"},
        {1, 90, 0, 1, 0, 1, "within 15 of the edge leaves the flag"},
        {1, 60, 0, 1, 0, 0, "far outside clears the flag"},
        {2, 90, 130, 0, 2, 0, "second line in the margin"},
        {2, 90, 160, 0, 0, 1, "second line in the central part"},
        {2, 40, 300, 1, 0, 0, "both far outside clear the flag"},
        {3, 160, 0, 1, 0, 1, "any other mode changes nothing"},
    };
    for (const auto &c : cases) {
        // The flag is both input and result, so each case sets it anew instead of inheriting it
        // from the case before.
        m_CCheckIsThirdArea = c.flagBefore;
        EXPECT_EQ(CCheckState_CheckCrossLane(c.mode, candidate(c.x1, 0), candidate(c.x2, 0)),
                  c.result)
            << c.why;
        EXPECT_EQ(m_CCheckIsThirdArea, c.flagAfter) << c.why;
        EXPECT_EQ(disp_left_off, 136);
        EXPECT_EQ(disp_right_off, 184);
    }
}

// The margin lies outside both edges. With m = 12 the limits are 100 - 12 = 88 and 220 + 12 = 232,
// both exclusive: column 231 warns and 232 does not.
TEST(LdwsCheckState, MarginWidensWithTheTime)
{
    reset_lane_state();
    _LEFTEDGE = 100;
    _RIGHTEDGE = 220;
    struct {
        int32_t mode, t, x1, x2, result;
    } cases[] = {
        {1, 1000, 150, 0, 0}, /* 1000 ms and less: never */
        {1, 2000, 89, 0, 1},  /* m = 12: 88 < 89 */
        {1, 2000, 88, 0, 0},
        {2, 2000, 50, 231, 2},
        {2, 2000, 50, 232, 0},
        {3, 2000, 150, 150, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CCheckState_CheckTTC(c.mode, c.t, candidate(c.x1, 0), candidate(c.x2, 0)),
                  c.result)
            << c.t << " " << c.x1;
}

TEST(LdwsCheckState, AJumpingLineDropsItsWarning)
{
    reset_lane_state();
    CRoadLine left = candidate(-56, 1350), right = candidate(376, -1350);
    m_PrevPrimaryLane = left;
    m_PrevAnotherLane = right;
    m_prevstate = 2;

    /* Nothing moved: the warning stands. */
    m_state = 2;
    m_PrimaryLane = left;
    m_AnotherLane = right;
    EXPECT_EQ(CCheckState_AvoidFalseAlarm(0, 1), 1);
    EXPECT_EQ(CCheckState_AvoidFalseAlarm(0, 0), 0);

    /* The warned (left) line's upper end jumped 31 columns. */
    CRoadLine jumped = left;
    // Only the upper end moves; the rest of the line stays as in the previous frame, so the drop
    // comes from that column alone.
    jumped.sHighX = static_cast<int16_t>(left.sHighX + 31);
    m_PrimaryLane = jumped;
    EXPECT_EQ(CCheckState_AvoidFalseAlarm(0, 1), 0);
    EXPECT_EQ(m_state, 1);
    // The dropped line was the primary one, so the remaining right line takes its place.
    EXPECT_EQ(m_PrimaryLane.a0, right.a0);

    /* 30 columns is not a jump. */
    m_state = 2;
    jumped.sHighX = static_cast<int16_t>(left.sHighX + 30);
    // The call before left a single line with the right one as primary, so the whole pair is put
    // back here.
    m_PrimaryLane = jumped;
    m_AnotherLane = right;
    EXPECT_EQ(CCheckState_AvoidFalseAlarm(0, 1), 1);
    EXPECT_EQ(m_state, 2);
}

} // namespace
