/*
 * ldws_marking_test.cpp - marking runs in the search windows, and the
 * windows themselves.
 */
#include "ldws_test_util.h"

#include <gtest/gtest.h>

namespace {

using ldwstest::Band;
using ldwstest::candidate;
using ldwstest::reset_lane_state;

/* Last lines straight up the picture at columns px and ox: the search
 * intervals are px +- 60 and ox +- 60 (clamped to 5..315). */
void vertical_windows(int32_t px, int32_t ox)
{
    m_PrevPrimaryLane = candidate(px, 0);
    m_PrevAnotherLane = candidate(ox, 0);
}

struct RunCase {
    int y, left, right;
    uint8_t value;
    bool stored;
    const char *why;
};

void paint_run(Band &b, const RunCase &c)
{
    for (int x = c.left; x <= c.right; ++x)
        b.set(x, c.y, c.value);
}

TEST(LdwsMarking, RunRulesOfTheSearchPhase)
{
    /* Vanishing row 160: rows below 60 need 3 extra pixels, below 100 two,
     * others one. */
    const RunCase cases[] = {
        {50, 50, 53, 100, true, "four pixels on a near row"},
        {50, 50, 52, 100, false, "three pixels are too few on a near row"},
        {80, 50, 52, 100, true, "three pixels on a middle row"},
        {80, 50, 51, 100, false, "two pixels are too few on a middle row"},
        {120, 50, 51, 100, true, "two pixels on a far row"},
        {120, 50, 50, 100, false, "one pixel is never a run"},
        {121, 5, 12, 100, false, "cut by the scan's first column"},
        {122, 300, 314, 100, false, "cut by the scan's last column"},
        {123, 150, 155, 100, false, "starts outside both windows"},
        {124, 98, 110, 100, true, "starts inside a window and runs out of it"},
        {125, 50, 51, 15, false, "15 is not bright"},
        {126, 50, 51, 16, true, "16 is"},
    };
    for (const RunCase &c : cases) {
        reset_lane_state(160, 150); /* not the default point: no loose mode */
        VANISH_POINT = 160;
        CAutoCalibration_Init();
        vertical_windows(40, 280);
        Band b;
        paint_run(b, c);
        CLinePoint runs[LDWS_MAX_RUNS];
        for (CLinePoint &r : runs)
            CLinePoint_INIT(&r);
        int32_t n = CCalcIntensity_CalculateWhiteLineWithRegion(1, 2, b.data(), runs);
        ASSERT_EQ(n, c.stored ? 1 : 0) << c.why;
        if (c.stored) {
            EXPECT_EQ(runs[0].sXLeft, c.left) << c.why;
            EXPECT_EQ(runs[0].sXRight, c.right) << c.why;
            EXPECT_EQ(runs[0].sY, c.y) << c.why;
            EXPECT_EQ(runs[0].sMean, c.value) << c.why;
            EXPECT_EQ(runs[0].cGroup, -1) << c.why;
        }
    }
}

TEST(LdwsMarking, RunRulesWhileTracking)
{
    const RunCase cases[] = {
        {50, 50, 53, 100, true, "four pixels on a near row"},
        {120, 50, 52, 100, true, "three pixels on a far row"},
        {120, 50, 51, 100, false, "two pixels are never a run here"},
        {121, 50, 52, 15, false, "15 is not bright"},
        {122, 150, 155, 100, false, "between the two windows"},
    };
    for (const RunCase &c : cases) {
        reset_lane_state(160, 150);
        VANISH_POINT = 160;
        CAutoCalibration_Init();
        vertical_windows(40, 280);
        Band b;
        paint_run(b, c);
        CLinePoint runs[LDWS_MAX_RUNS];
        int32_t n = CCalcIntensity_CalculateWhiteLineWithRegion_Night(2, 2, b.data(), runs);
        EXPECT_EQ(n, c.stored ? 1 : 0) << c.why;
    }
}

TEST(LdwsMarking, MeanOfTheRun)
{
    reset_lane_state(160, 150);
    vertical_windows(40, 280);
    Band b;
    b.set(50, 100, 100);
    b.set(51, 100, 110);
    b.set(52, 100, 121);
    CLinePoint runs[LDWS_MAX_RUNS];
    ASSERT_EQ(CCalcIntensity_CalculateWhiteLineWithRegion(1, 2, b.data(), runs), 1);
    EXPECT_EQ(runs[0].sMean, 110); /* 331 / 3 */
}

TEST(LdwsMarking, TheFourHundredFirstRunIsNotStored)
{
    reset_lane_state(160, 150);
    vertical_windows(60, 260);
    /* Four-pixel runs with one-pixel gaps over the whole picture: far more
     * than 400 in the windows. */
    Band b;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            b.set(x, y, x % 5 == 4 ? 0 : 90);
    static CLinePoint runs[LDWS_MAX_RUNS + 1];
    for (CLinePoint &r : runs)
        CLinePoint_INIT(&r);
    EXPECT_EQ(CCalcIntensity_CalculateWhiteLineWithRegion(1, 2, b.data(), runs), 400);
    EXPECT_EQ(runs[LDWS_MAX_RUNS].sXLeft, 0); /* never written */
    EXPECT_EQ(CCalcIntensity_CalculateWhiteLineWithRegion_Night(2, 2, b.data(), runs), 400);
}

TEST(LdwsMarking, LooseModeWidensTheWindowsFourTimes)
{
    reset_lane_state();
    m_LdwAuto_bLooseCondition = 1;
    vertical_windows(100, 220);
    Band b;
    CLinePoint runs[LDWS_MAX_RUNS];
    CCalcIntensity_CalculateWhiteLineWithRegion(1, 2, b.data(), runs);
    EXPECT_EQ(_GBasicBandWidth, 240);
    m_LdwAuto_bLooseCondition = 0;
    CCalcIntensity_CalculateWhiteLineWithRegion(1, 2, b.data(), runs);
    EXPECT_EQ(_GBasicBandWidth, 60);
}

TEST(LdwsMarking, OtherWindowOneLaneWidthFromASingleLine)
{
    reset_lane_state();
    /* The last primary line is right of the car: the other is expected
     * _WIDTH_MID1 (50 rows below the horizon) and _WIDTH_MID2 (100 rows
     * below) to its left, in a window 160 pixels wide. */
    m_PrevPrimaryLane = candidate(280, -750);
    _GBasicBandWidth = 60;
    struct {
        int32_t y, oL, oR;
    } cases[] = {
        /* x1 = 198 - 132 = 66 at row 110, x2 = 235 - 265 = -30 at row 60:
         * slope 1920, centre = y x 1.92 - 145. */
        {100, 5, 127},
        {140, 43, 203},
    };
    for (const auto &c : cases) {
        int32_t pL, pR, oL, oR;
        CCalcIntensity_CalculateInterestRegion(c.y, 1, &pL, &pR, &oL, &oR);
        EXPECT_EQ(oL, c.oL) << c.y;
        EXPECT_EQ(oR, c.oR) << c.y;
    }
    /* With a learnt mean width the window follows it at the band width. */
    m_AverageRoadWidthMean = 200;
    int32_t pL, pR, oL, oR;
    CCalcIntensity_CalculateInterestRegion(140, 1, &pL, &pR, &oL, &oR);
    /* x1 = 198 - 100 = 98, x2 = 235 - 200 = 35: slope 1260, centre 176 - 40 */
    EXPECT_EQ(oL, 136 - 60 + 0);
    EXPECT_EQ(oR, 136 + 60);
}

TEST(LdwsMarking, DefaultWindowsThroughTheVanishingPoint)
{
    reset_lane_state();
    int32_t pw[8], aw[8];
    CCalcIntensity_SetBasicPattern(pw, aw);
    EXPECT_EQ(m_PrevPrimaryLane.a1, 1350);
    EXPECT_EQ(m_PrevPrimaryLane.a0, -56);
    EXPECT_EQ(m_PrevAnotherLane.a1, -1350);
    EXPECT_EQ(m_PrevAnotherLane.a0, 376);
    const int32_t primary[8] = {-60, 41, 60, 41, 220, 160, 100, 160};
    const int32_t other[8] = {260, 41, 380, 41, 220, 160, 100, 160};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(pw[i], primary[i]) << i;
        EXPECT_EQ(aw[i], other[i]) << i;
    }
    /* Around the last lines the band is _GNormalBandWidth. */
    CCalcIntensity_MakeRegion(pw, aw);
    EXPECT_EQ(pw[2] - pw[0], 2 * _GNormalBandWidth);
}

} // namespace
