/*
 * ldws_model_test.cpp - the six-point lane model and the learnt vanishing
 * point.
 */
#include "ldws_test_util.h"

#include <gtest/gtest.h>

namespace {

using ldwstest::candidate;
using ldwstest::reset_lane_state;

/* Rows of 6, 18, 27, 36, 45 and 54 m at the default installation. */
constexpr int32_t SIX_ROWS[6] = {31, 117, 132, 139, 143, 146};

// The expected rows follow from 1300 x row / (d x 268) + (239 - row) with the vanishing row at
// 160. For 6 m, 208000 / 1608 truncates to 129, plus 79 gives top-counted row 208, and 239 - 208 =
// 31. A different default height or vanishing row would invalidate SIX_ROWS for the tests below as
// well.
TEST(LdwsSixPoints, RowsFromTheDistanceMap)
{
    reset_lane_state();
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(239 - m_DistanceMap[LDWS_SIX_DISTANCES[i]], SIX_ROWS[i]) << i;
}

// Each point takes its column from the near part up to the row where both parts meet, and from the
// far part above it. In the third case 10 + 0.5y = -30 + 0.8y gives y = 133, so row 132 still uses
// the near part and row 139 the far part.
TEST(LdwsSixPoints, NearPartFarPartAndTheVehicleAhead)
{
    struct {
        int32_t a0Far, a1Far;
        // Top-counted, unlike the six rows. 230 is bottom-counted row 9, below the nearest point
        // at row 31, and switches the far part off; 150 is row 89, above that point, and leaves it
        // on.
        int16_t boxBottom; /* 0: no vehicle */
        bool far[6];
        const char *why;
    } cases[] = {
        {0, LDWS_NO_FAR_LINE, 0, {0, 0, 0, 0, 0, 0}, "no far line: all from the near part"},
        {20, 500, 0, {1, 1, 1, 1, 1, 1}, "equal slopes meet at row 0: all from the far part"},
        {-30, 800, 0, {0, 0, 0, 1, 1, 1}, "meeting at row 133: far above it"},
        {20, 500, 230, {0, 0, 0, 0, 0, 0}, "a vehicle low in the picture: near everywhere"},
        {20, 500, 150, {1, 1, 1, 1, 1, 1}, "the nearest point lies below the vehicle: far kept"},
    };
    for (const auto &c : cases) {
        reset_lane_state();
        if (c.boxBottom > 0) {
            m_IsPrevVehicle[0] = 1;
            IsPrevDominantBox[0] = 1;
            m_PrevDominantBox[0].sBottom = c.boxBottom;
            m_PrevDominantBox[0].sLeft = 100;
            m_PrevDominantBox[0].sRight = 200;
        }
        CRoadLine l = candidate(10, 500);
        l.a0Far = c.a0Far;
        l.a1Far = c.a1Far;
        LDWS_CalculateSixPoints_Independent(&l);
        for (int i = 0; i < 6; ++i) {
            int32_t y = SIX_ROWS[i];
            int32_t nearX = 10 + y * 500 / 1000;
            int32_t farX = c.a0Far + y * c.a1Far / 1000;
            EXPECT_EQ(l.sSixX[i], c.far[i] ? farX : nearX) << c.why << " point " << i;
            EXPECT_EQ(l.uSixY[i], y) << c.why;
        }
    }
}

// The expected columns start from the primary's own results, so this test checks the offset
// between the two lines; the primary's choice of near or far part is covered by the test above.
TEST(LdwsSixPoints, TheOtherLineFollowsTheOneWithAFarPart)
{
    reset_lane_state();
    /* Equal slopes: crossing row 0 and width |P.a0 - A.a0|. */
    m_state = 2;
    m_PrimaryLane = candidate(-56, 1350);
    m_AnotherLane = candidate(300, 1350);
    m_PrimaryLane.a0Far = -50;
    m_PrimaryLane.a1Far = 1300;
    // Without candidates no continuation line can take part in the result.
    m_nlane = 0;
    LDWS_CalculateSixPoints();
    for (int i = 0; i < 6; ++i) {
        int32_t y = SIX_ROWS[i];
        // The product is formed before the division: row 31 gives 356 x -31 / 80 = -137, truncated
        // toward zero, while -31 / 80 alone would already be 0.
        int16_t expected = static_cast<int16_t>(m_PrimaryLane.sSixX[i] + (356 * (0 - y) / 80));
        EXPECT_EQ(m_AnotherLane.sSixX[i], expected) << i;
    }
}

// The result is an index into m_lane, or -1 when no candidate continues the base. The base is
// vertical, so a candidate's own angle is also its angle to the base.
TEST(LdwsSixPoints, ContinuationLinesOfACurve)
{
    struct {
        int32_t a1;
        int16_t nearY;
        float curvature;
        int32_t found;
        const char *why;
    } cases[] = {
        {850, 102, 0.0f, 1, "starts where the line ends: a chain"},
        {850, 104, 0.0f, 1, "40 degrees: inside the straight window"},
        {870, 104, 0.0f, -1, "41 degrees: outside it"},
        {870, 104, 0.001f, 1, "bending right: the window is 0 .. 60"},
        {870, 104, -0.001f, -1, "bending left: the window is -60 .. 0"},
    };
    for (const auto &c : cases) {
        reset_lane_state();
        CRoadLine base = candidate(100, 0);
        base.sFarY = 100;
        base.sFarX = 100;
        /* The candidate meets the base at row 100. */
        CRoadLine next = candidate(100 - 100 * c.a1 / 1000, c.a1);
        next.sNearY = c.nearY;
        next.sNearX = static_cast<int16_t>(next.a0 + c.nearY * c.a1 / 1000);
        m_lane[0] = base;
        m_lane[1] = next;
        m_nlane = 2;
        arfLeftCoef[2] = arfRightCoef[2] = c.curvature;
        EXPECT_EQ(LDWS_CalcSecondLanes(base), c.found) << c.why;
    }
    /* The base is candidate 0 when the held line is not among them. */
    reset_lane_state();
    // This line matches no entry of m_lane. Candidate 1 starts at (101, 102), right above
    // candidate 0's upper end at (100, 100), so the result 1 comes from chaining to candidate 0.
    CRoadLine held = candidate(40, 300);
    m_lane[0] = candidate(100, 0);
    m_lane[0].sFarY = 100;
    m_lane[0].sFarX = 100;
    m_lane[1] = candidate(15, 850);
    m_lane[1].sNearY = 102;
    m_lane[1].sNearX = 101;
    m_nlane = 2;
    EXPECT_EQ(LDWS_CalcSecondLanes(held), 1);
}

/* ---- learnt vanishing point ---------------------------------------------------------- */

/* Two lines crossing at (xc, yc), slopes +-1000. */
void crossing_pair(int32_t xc, int32_t yc)
{
    m_real_state = 2;
    // At row yc both equations give xc. For (160, 139) the bottom columns are 21 and 299.
    m_PrimaryLane = candidate(xc - yc, 1000);
    m_AnotherLane = candidate(xc + yc, -1000);
    oVissParam.bLeftWarning = oVissParam.bRightWarning = 0;
}

// Every case changes one input of the first one, so a failure points at a single condition. A new
// sample lands in slot 99; a refused frame leaves the 0 there.
TEST(LdwsAutoVanish, WhatIsCollected)
{
    struct {
        int32_t speed, xc, yc, state, warning;
        bool collected;
        const char *why;
    } cases[] = {
        {60, 160, 150, 2, 0, true, "fast, two lines"},
        {59, 160, 150, 2, 0, false, "59 km/h"},
        {60, 160, 120, 2, 0, false, "row 120"},
        {60, 160, 121, 2, 0, true, "row 121"},
        {60, 160, 200, 2, 0, false, "row 200"},
        {60, 130, 150, 2, 0, false, "column 130"},
        {60, 189, 150, 2, 0, true, "column 189"},
        {60, 190, 150, 2, 0, false, "column 190"},
        {60, 160, 150, 1, 0, false, "one line detected"},
        {60, 160, 150, 2, 1, false, "a departure under way"},
    };
    for (const auto &c : cases) {
        reset_lane_state();
        crossing_pair(c.xc, c.yc);
        // Set after crossing_pair, which itself writes state 2 and clears both warnings.
        m_real_state = c.state;
        oVissParam.bRightWarning = c.warning;
        LDWS_AUTO_SetAutoVanishPoint(c.speed);
        EXPECT_EQ(m_LdwAuto_VanishFrame[99], c.collected ? c.yc : 0) << c.why;
        EXPECT_EQ(m_LdwAuto_VanishFrame_X[99], c.collected ? c.xc : 0) << c.why;
    }
    /* Lines that do not lean alike are not collected. */
    reset_lane_state();
    // These lines cross at (160, 150), the point collected in the first case, but they lean about
    // 45 and 63 degrees.
    m_real_state = 2;
    m_PrimaryLane = candidate(10, 1000);
    m_AnotherLane = candidate(460, -2000);
    LDWS_AUTO_SetAutoVanishPoint(80);
    EXPECT_EQ(m_LdwAuto_VanishFrame[99], 0);
}

TEST(LdwsAutoVanish, LearntAfterAHundredFrames)
{
    struct {
        uint8_t loose;
        int32_t vx, vy, edgeLeft, edgeRight;
    } cases[] = {
        /* The average row 139.99 gives 140; loose mode also moves the
         * column (average 160 gives 163) and the edges (k 4011). */
        {1, 163, 140, 67, 259},
        /* Outside loose mode the column and the edges stay. */
        {0, 160, 140, 49, 271},
    };
    for (const auto &c : cases) {
        reset_lane_state();
        LDWS_AUTO_CheckLooseCondition();
        ASSERT_EQ(m_LdwAuto_bLooseCondition, 1);
        // Overrides the mode just asserted, so the second case runs without loose mode although
        // the default point is still set.
        m_LdwAuto_bLooseCondition = c.loose;
        // Slot 0 stays empty because the next sample pushes it out. The history then holds 99 rows
        // of 140 and one of 139: 13999 / 100 = 139.99, which is rounded and not truncated.
        for (int i = 1; i < 100; ++i) {
            m_LdwAuto_VanishFrame[i] = 140;
            m_LdwAuto_VanishFrame_X[i] = 160;
        }
        /* Lanes were available: learning returns to the search phase. */
        CAccumulator_IsAvailable = 1;
        crossing_pair(160, 139);
        LDWS_AUTO_SetAutoVanishPoint(90);
        EXPECT_EQ(VANISH_POINT, c.vy);
        EXPECT_EQ(_IMGM, c.vx);
        EXPECT_EQ(_IHIGH, c.vy - 15);
        EXPECT_EQ(_ILOW, 0);
        EXPECT_EQ(_LEFTEDGE, c.edgeLeft);
        EXPECT_EQ(_RIGHTEDGE, c.edgeRight);
        EXPECT_EQ(m_VanishSave, 1);
        EXPECT_EQ(m_LdwAutoVanishSetX, c.vx);
        EXPECT_EQ(m_LdwAutoVanishSetY, c.vy);
        EXPECT_EQ(m_LdwAuto_SetVanishIsOnce, 1);
        EXPECT_EQ(m_LdwAuto_bLooseCondition, 0);
        EXPECT_EQ(CAccumulator_IsAvailable, 0);
        /* The lane set-up's distance map is the one in force. */
        EXPECT_EQ(m_DistanceMap[10], (1300 * c.vy) / (10 * 268) + (239 - c.vy));

        /* Learnt once: no more collection, and loose mode does not return. */
        crossing_pair(150, 150);
        LDWS_AUTO_SetAutoVanishPoint(90);
        EXPECT_EQ(VANISH_POINT, c.vy);
        LDWS_AUTO_CheckLooseCondition();
        EXPECT_EQ(m_LdwAuto_bLooseCondition, 0);
    }
}

// One coordinate away from 160 is enough to keep loose mode off.
TEST(LdwsAutoVanish, LooseModeOnlyWithTheDefaultPoint)
{
    reset_lane_state(160, 150);
    LDWS_AUTO_CheckLooseCondition();
    EXPECT_EQ(m_LdwAuto_bLooseCondition, 0);
    reset_lane_state(150, 160);
    LDWS_AUTO_CheckLooseCondition();
    EXPECT_EQ(m_LdwAuto_bLooseCondition, 0);
    reset_lane_state(160, 160);
    LDWS_AUTO_CheckLooseCondition();
    EXPECT_EQ(m_LdwAuto_bLooseCondition, 1);
    /* The set-up ends it. */
    LDWS_SUB_INIT();
    // The check therefore has to run after the set-up, or its flag is lost.
    EXPECT_EQ(m_LdwAuto_bLooseCondition, 0);
}

} // namespace
