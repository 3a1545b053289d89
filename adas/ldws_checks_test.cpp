/*
 * ldws_checks_test.cpp - plausibility rules, the road width and the
 * interval and expressway exit checks.
 */
#include "ldws_test_util.h"

#include <gtest/gtest.h>

namespace {

using ldwstest::candidate;
using ldwstest::reset_lane_state;

/* A line straight up the picture at column a0: its lower end is on row 0,
 * so a pair's normalised width is |difference| x 100 / 160. */
CRoadLine vertical(int32_t a0, int16_t bright = 100, int16_t support = 40)
{
    return candidate(a0, 0, bright, support);
}

TEST(LdwsPlausible, LowerEndsCloseBelowTheVanishingRow)
{
    reset_lane_state();
    CRoadLine lines[3] = {candidate(100, 0), candidate(100, 0), candidate(100, 0)};
    // The vanishing row is 160 here: 160 - 101 = 59 is too close, 160 - 100 = 60 is just far
    // enough.
    lines[0].sLowY = 101; /* 59 rows below the vanishing row */
    lines[1].sLowY = 100; /* 60 rows below */
    lines[1].uReject = LDWS_REJECT_JUMP;
    lines[2].sLowY = 150;
    // Marked as a jump beforehand to show that the near-vanish reason replaces an earlier one,
    // while the line above keeps its mark.
    lines[2].uReject = LDWS_REJECT_JUMP;
    CCalcIntensity_CheckLanePatternII(3, lines);
    EXPECT_EQ(lines[0].uReject, LDWS_REJECT_NEAR_VANISH);
    EXPECT_EQ(lines[1].uReject, LDWS_REJECT_JUMP);
    EXPECT_EQ(lines[2].uReject, LDWS_REJECT_NEAR_VANISH);
}

TEST(LdwsPlausible, ThePairMustMeetNearTheVanishingRow)
{
    /* Primary x = y (slope 1000); the other meets it at the row given. */
    struct {
        // A line's column is a0 + slope x row / 1000. For 270 and -1000 the lines meet where 270 -
        // y = y, so at row 135, 25 below 160; 362 gives row 181, 21 above.
        int32_t a0, a1;
        int32_t state;
        const char *why;
    } cases[] = {
        {270, -1000, 2, "25 below, leaning alike: tolerance 30"},
        {405, -2000, 1, "25 below, leaning differently: tolerance 20"},
        {362, -1000, 1, "21 above"},
        {360, -1000, 2, "20 above"},
        {300, 1000, 2, "parallel lines never lower it"},
    };
    for (const auto &c : cases) {
        reset_lane_state(160, 150);
        VANISH_POINT = 160;
        // Two lines go in; a result of 1 means that the pair was judged implausible and one line
        // was given up.
        int32_t state = 2;
        CCalcIntensity_CheckVanishPrimaryLaneAnotherLane(&state, candidate(0, 1000),
                                                         candidate(c.a0, c.a1));
        EXPECT_EQ(state, c.state) << c.why;
    }
}

TEST(LdwsPlausible, ZoneNextToTheCar)
{
    reset_lane_state(); /* edges 49 and 271, m = 25 */
    struct {
        // The zone includes both its ends: 24 and 295 give 1, 23 and 296 give 2. The last row
        // checks that night raises the tolerance from 50 to 60.
        int32_t a0, night, result, tolerance;
    } cases[] = {
        {271 + 25, 0, 2, 50}, {271 + 24, 0, 1, 50}, {49 - 25, 0, 1, 50},
        {49 - 26, 0, 2, 50},  {160, 1, 1, 60},
    };
    for (const auto &c : cases) {
        m_DayMode = c.night;
        // Cleared for each case, so the expected tolerance has to come from the call, also for
        // columns outside the zone.
        int32_t tol = 0;
        EXPECT_EQ(CCalcIntensity_CheckJumpArea(1, c.a0, &tol), c.result) << c.a0;
        EXPECT_EQ(tol, c.tolerance) << c.a0;
    }
}

TEST(LdwsRoadWidth, MeanAfterTenConfidentPairs)
{
    reset_lane_state();
    // At row 0 the lines are 376 + 56 = 432 columns apart, and 432 x 100 / 160 = 270.
    CRoadLine p = candidate(-56, 1350), a = candidate(376, -1350);
    int32_t w = 0;
    EXPECT_EQ(CCalcIntensity_CalRoadWidthPixel(p, a, &w), 270);
    EXPECT_EQ(w, 270);
    for (int i = 0; i < 9; ++i)
        CCalcIntensity_CalAverageRoadWidthMean(2, p, a);
    EXPECT_EQ(m_AverageRoadWidthMean, 0);
    CCalcIntensity_CalAverageRoadWidthMean(2, p, a);
    EXPECT_EQ(m_AverageRoadWidthMean, 270);
    // New widths enter at the end of the array, so ten of them fill entries 50 to 59 and entry 49
    // is still empty.
    EXPECT_EQ(m_AverageRoadWidth[59], 270);
    EXPECT_EQ(m_AverageRoadWidth[49], 0);

    /* Not confident: one line, a line under the car, upper ends apart. */
    CCalcIntensity_CalAverageRoadWidthMean(1, p, a);
    // Column 250 at row 0 lies between the car's edges, which makes this the line under the car.
    CCalcIntensity_CalAverageRoadWidthMean(2, p, candidate(250, -560));
    CRoadLine apart = a;
    apart.sHighX = static_cast<int16_t>(p.sHighX + 20);
    CCalcIntensity_CalAverageRoadWidthMean(2, p, apart);
    // Had one of the three calls stored a width, the history would have moved along and put 270
    // here.
    EXPECT_EQ(m_AverageRoadWidth[49], 0);
}

TEST(LdwsRoadWidth, PairsOutsideTheWidthRangeLoseALine)
{
    struct {
        // Division truncates, which sets the neighbours of each limit: 280 columns give 175, 279
        // give 174; 640 give 400, 642 give 401; 320 give 200, 319 give 199; 480 give 300, 482 give
        // 301.
        int32_t left, right, mean;
        int32_t state;
        const char *why;
    } cases[] = {
        {20, 300, 0, 2, "175, the least width"},
        {20, 299, 0, 1, "174"},
        {-160, 480, 0, 2, "400, the greatest width"},
        {-160, 482, 0, 1, "401"},
        /* A mean of 240 allows 200 .. 300 (narrower than 175 is out anyway). */
        {20, 340, 240, 2, "200 with a mean of 240"},
        {20, 339, 240, 1, "199: too narrow"},
        {-80, 400, 240, 2, "300"},
        {-81, 401, 240, 1, "301: too wide"},
    };
    for (const auto &c : cases) {
        reset_lane_state(160, 150);
        VANISH_POINT = 160;
        m_AverageRoadWidthMean = c.mean;
        int32_t state = 2;
        // The check receives copies of the lines but puts the surviving one into m_PrimaryLane, so
        // the global has to match the first argument beforehand.
        m_PrimaryLane = vertical(c.left);
        CCalcIntensity_CheckRoadWidth(&state, vertical(c.left), vertical(c.right));
        EXPECT_EQ(state, c.state) << c.why;
    }
    /* Too wide but both lines strong: kept. */
    reset_lane_state(160, 150);
    VANISH_POINT = 160;
    m_AverageRoadWidthMean = 240;
    int32_t state = 2;
    // The same 301 as in the last case above, but with brightness 250 and support 60 in place of
    // the helper's 100 and 40.
    CCalcIntensity_CheckRoadWidth(&state, vertical(-81, 250, 60), vertical(401, 250, 60));
    EXPECT_EQ(state, 2);
    /* Loose mode checks nothing. */
    m_LdwAuto_bLooseCondition = 1;
    // Only 5 columns apart, a width of 3, which would fail every width limit.
    CCalcIntensity_CheckRoadWidth(&state, vertical(20), vertical(25));
    EXPECT_EQ(state, 2);
}

TEST(LdwsRoadWidth, SingleLinesAndLinesOnOneSide)
{
    struct {
        // The upper end of a lone left line must reach column 70 by day and 90 by night; one
        // column less drops it and leaves state 0.
        int16_t highX;
        int32_t night, state;
    } cases[] = {{69, 0, 0}, {70, 0, 1}, {89, 1, 0}, {90, 1, 1}};
    for (const auto &c : cases) {
        reset_lane_state(160, 150);
        VANISH_POINT = 160;
        m_DayMode = c.night;
        CRoadLine left = candidate(-56, 1350);
        left.sHighX = c.highX;
        int32_t state = 1;
        CCalcIntensity_CheckRoadWidth(&state, left, left);
        EXPECT_EQ(state, c.state) << c.highX << " night " << c.night;
    }

    /* Both right of the car: one line, the inner one primary. */
    reset_lane_state(160, 150);
    VANISH_POINT = 160;
    // The outer line starts as primary, so the final 200 proves that the check swapped in the line
    // nearer to the car.
    m_PrimaryLane = vertical(480);
    int32_t state = 2;
    CCalcIntensity_CheckRoadWidth(&state, vertical(480), vertical(200));
    EXPECT_EQ(state, 1);
    EXPECT_EQ(m_PrimaryLane.a0, 200);
}

TEST(LdwsRoadWidth, ASurvivorContinuesTheLastFramesLine)
{
    reset_lane_state(160, 150);
    VANISH_POINT = 160;
    m_prevstate = 2;
    m_PrevPrimaryLane = vertical(20);
    m_PrevAnotherLane = vertical(320);
    // The pair 150 and 300 has a width of 93, too narrow. The primary matches neither old line,
    // but 300 is 20 columns from the old 320 and takes over.
    m_PrimaryLane = vertical(150);
    int32_t state = 2;
    /* Too narrow; the other line continues last frame's right line. */
    CCalcIntensity_CheckRoadWidth(&state, vertical(150), vertical(300));
    EXPECT_EQ(state, 1);
    EXPECT_EQ(m_PrimaryLane.a0, 300);
    /* 30 columns from it is too far. */
    m_PrimaryLane = vertical(150);
    state = 2;
    CCalcIntensity_CheckRoadWidth(&state, vertical(150), vertical(290));
    EXPECT_EQ(state, 1);
    EXPECT_EQ(m_PrimaryLane.a0, 150);
}

TEST(LdwsRoadWidth, PlausibleWidthForTheExitCheck)
{
    reset_lane_state();
    CRoadLine p = candidate(-56, 1350), a = candidate(376, -1350);
    EXPECT_EQ(CCalcIntensity_IsRoadWidth(p, a), 1); /* 270 > 132 + 20 */
    a.sHighX = static_cast<int16_t>(p.sHighX + 20);
    EXPECT_EQ(CCalcIntensity_IsRoadWidth(p, a), 0);
    a.sHighX = p.sHighX;
    m_AverageRoadWidthMean = 241;
    EXPECT_EQ(CCalcIntensity_IsRoadWidth(p, a), 1); /* 270 <= 241 + 29 */
    // The allowance follows the mean, so lowering it by one is enough to put the unchanged width
    // of 270 out of range.
    m_AverageRoadWidthMean = 240;
    EXPECT_EQ(CCalcIntensity_IsRoadWidth(p, a), 0);
}

/* ---- interval ---------------------------------------------------------------------- */

TEST(LdwsInterval, LinesAppearingNextToTheCarAreJumps)
{
    reset_lane_state(); /* edges 49, 271; zone 24 .. 295; limit 50 by day */
    struct {
        // A line in the zone is kept if it is less than 50 columns from the newest known column of
        // either side: 110 - 61 = 49 passes, 111 - 61 = 50 does not, and a right value of 100 is
        // 39 away. In the last row 140 hides the older 61, which would have matched exactly.
        int32_t prevLeft, prevprevLeft, prevRight;
        int32_t a0;
        uint8_t reject;
        const char *why;
    } cases[] = {
        {LDWS_NO_COLUMN, LDWS_NO_COLUMN, LDWS_NO_COLUMN, 60, LDWS_REJECT_JUMP, "no history"},
        {LDWS_NO_COLUMN, LDWS_NO_COLUMN, LDWS_NO_COLUMN, 296, 0, "outside the zone"},
        {LDWS_NO_COLUMN, LDWS_NO_COLUMN, LDWS_NO_COLUMN, 295, LDWS_REJECT_JUMP, "inside"},
        {LDWS_NO_COLUMN, 110, LDWS_NO_COLUMN, 61, 0, "49 from the older left line"},
        {LDWS_NO_COLUMN, 111, LDWS_NO_COLUMN, 61, LDWS_REJECT_JUMP, "50 from it"},
        {LDWS_NO_COLUMN, 111, 100, 61, 0, "50 from it, but near the right history"},
        {140, 61, LDWS_NO_COLUMN, 61, LDWS_REJECT_JUMP, "the newest left value counts"},
    };
    for (const auto &c : cases) {
        m_prevLeftPoint_a0 = c.prevLeft;
        m_prevprevLeftPoint_a0 = c.prevprevLeft;
        m_prevprevprevLeftPoint_a0 = LDWS_NO_COLUMN;
        m_prevRightPoint_a0 = c.prevRight;
        m_prevprevRightPoint_a0 = m_prevprevprevRightPoint_a0 = LDWS_NO_COLUMN;
        CRoadLine lines[1] = {candidate(c.a0, 0)};
        // Marked beforehand so that cases expecting no jump also prove that the check leaves an
        // earlier reason in place.
        lines[0].uReject = LDWS_REJECT_UNDER_CAR;
        LDWS_CheckLaneInterval(1, lines);
        EXPECT_EQ(lines[0].uReject, c.reject == 0 ? uint8_t{LDWS_REJECT_UNDER_CAR} : c.reject) << c.why;
    }
}

TEST(LdwsInterval, SaveShiftsTheHistory)
{
    reset_lane_state();
    m_state = 2;
    // The primary is the right line here, so the test also shows that columns are filed by side
    // and not by which line is primary.
    m_PrimaryLane = candidate(300, 0);
    m_AnotherLane = candidate(20, 0);
    LDWS_CheckLaneIntervalSave();
    m_state = 1;
    m_PrimaryLane = candidate(30, 0);
    LDWS_CheckLaneIntervalSave();
    m_state = 0;
    LDWS_CheckLaneIntervalSave();
    EXPECT_EQ(m_LeftPoint_a0, LDWS_NO_COLUMN);
    EXPECT_EQ(m_prevLeftPoint_a0, LDWS_NO_COLUMN);
    // Three saves take the first frame's 20 to the oldest slot, so a save puts its own column into
    // the prev slot at once. A frame without a line on a side stores LDWS_NO_COLUMN instead of
    // repeating the last value.
    EXPECT_EQ(m_prevprevLeftPoint_a0, 30);
    EXPECT_EQ(m_prevprevprevLeftPoint_a0, 20);
    EXPECT_EQ(m_prevprevRightPoint_a0, LDWS_NO_COLUMN);
    EXPECT_EQ(m_prevprevprevRightPoint_a0, 300);
}

TEST(LdwsInterval, ExpresswayExitTakesTheConvergingCandidate)
{
    struct {
        // dTop and dBottom say how far the candidate lies left of the right line at its upper and
        // lower end. The rows pin dTop to 16 .. 59 and dBottom to -9 .. 29; 20 and 20 lies within
        // both but runs parallel, so it is refused.
        int dTop, dBottom, sameA0AsLeft;
        bool taken;
    } cases[] = {
        {16, 5, 0, true},  {15, 5, 0, false}, {59, 5, 0, true},  {60, 5, 0, false},
        {30, -9, 0, true}, {30, -10, 0, false}, {40, 29, 0, true}, {40, 30, 0, false},
        {20, 20, 0, false}, {30, 5, 1, false},
    };
    for (const auto &c : cases) {
        reset_lane_state();
        CRoadLine left = candidate(-56, 1350);
        CRoadLine right = candidate(376, -1350);
        right.sLowY = 0;
        /* The candidate's upper end lies within 20 columns of the left
         * line's (a plausible width for the exit check). */
        right.sHighX = static_cast<int16_t>(left.sHighX + (c.dTop > 40 ? c.dTop : c.dTop + 10));
        CRoadLine cand = candidate(376 - c.dBottom, -1350);
        // For dTop 30 the right line's upper end is 40 columns from the left line's and the
        // candidate's 10; for dTop 60 they are 60 and 0.
        cand.sHighX = static_cast<int16_t>(right.sHighX - c.dTop);
        cand.sNearY = 50;
        // Offsets of 30 and 5 are accepted elsewhere in the table, so sharing the left line's a0
        // is what rules this candidate out.
        if (c.sameA0AsLeft)
            cand.a0 = left.a0;
        m_nlane = 1;
        m_lane[0] = cand;
        m_PrimaryLane = left;
        m_AnotherLane = right;
        LDWS_CheckExpressWayOut(left, right);
        EXPECT_EQ(m_AnotherLane.a0 == cand.a0 && m_AnotherLane.sHighX == cand.sHighX, c.taken)
            << "dTop " << c.dTop << " dBottom " << c.dBottom;
        // Whatever happens to the right line, the primary left line must stay as it was.
        EXPECT_EQ(m_PrimaryLane.a0, left.a0);
    }
}

} // namespace
