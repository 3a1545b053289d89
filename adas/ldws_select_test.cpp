/*
 * ldws_select_test.cpp - choosing the primary and the other line.
 */
#include "ldws_test_util.h"

#include <gtest/gtest.h>

namespace {

using ldwstest::candidate;
using ldwstest::reset_lane_state;

CRoadLine strength(int16_t bright, int16_t support, int16_t length)
{
    CRoadLine l;
    CRoadLine_INIT(&l);
    l.sBright = bright;
    l.sNumSupport = support;
    l.sLength = length;
    return l;
}

TEST(LdwsSelect, StrengthTest)
{
    struct {
        int32_t mode, night;
        int16_t s, n, len;
        int32_t strong;
    } cases[] = {
        {0, 0, 15, 12, 5, 1},  {0, 0, 15, 11, 5, 0},  {0, 0, 20, 8, 9, 1},  {0, 0, 20, 8, 8, 0},
        {0, 0, 9, 30, 30, 0},  {0, 1, 5, 8, 9, 1},    {0, 0, 5, 8, 9, 0},   {1, 0, 50, 12, 0, 1},
        {1, 0, 10, 10, 0, 1},  {1, 0, 9, 20, 0, 0},   {1, 0, 60, 9, 0, 0},  {2, 0, 99, 99, 99, 0},
    };
    for (const auto &c : cases) {
        reset_lane_state();
        m_DayMode = c.night;
        EXPECT_EQ(CCalcIntensity_CheckDeterminingVariables(c.mode, strength(c.s, c.n, c.len)),
                  c.strong)
            << c.mode << " " << c.s << " " << c.n << " " << c.len << " night " << c.night;
    }
}

TEST(LdwsSelect, PrimaryIsTheBestScoreLowerIndexOnTies)
{
    reset_lane_state();
    CRoadLine lines[4] = {candidate(-56, 1350, 100, 40), candidate(376, -1350, 100, 40),
                          candidate(-80, 1500, 5, 5), candidate(200, -200, 120, 40)};
    lines[3].uReject = LDWS_REJECT_UNDER_CAR;
    EXPECT_EQ(CCalcIntensity_DetectPrimaryLaneNo(1, 4, lines, 0, nullptr), 0);
    lines[1].sScore = 181;
    EXPECT_EQ(CCalcIntensity_DetectPrimaryLaneNo(1, 4, lines, 0, nullptr), 1);
    /* Excluded lines come in only when no other qualifies. */
    lines[0].uExcluded = lines[1].uExcluded = 1;
    EXPECT_EQ(CCalcIntensity_DetectPrimaryLaneNo(1, 4, lines, 0, nullptr), 1);
    lines[0].uReject = lines[1].uReject = 2;
    EXPECT_EQ(CCalcIntensity_DetectPrimaryLaneNo(1, 4, lines, 0, nullptr), -1);
}

TEST(LdwsSelect, OtherLineAtALaneWidthOnTheOtherSide)
{
    reset_lane_state();
    /* Primary left, candidates right at the bottom: normalised widths at
     * their mean lower row (41): (x_other - x_primary) x 100 / 119. */
    CRoadLine lines[3] = {candidate(-56, 1350), candidate(376, -1350), candidate(120, -200)};
    CRoadLine P, A;
    int32_t other = -1;
    EXPECT_EQ(CCalcIntensity_DetectMainLane(0, 0, 3, lines, &P, &A, &other, 0, nullptr), 2);
    EXPECT_EQ(other, 1);
    EXPECT_EQ(A.a0, 376);
    /* Too narrow and on the primary's side: nothing. */
    lines[1].uReject = 2;
    EXPECT_EQ(CCalcIntensity_DetectMainLane(0, 0, 3, lines, &P, &A, &other, 0, nullptr), 1);
    EXPECT_EQ(CCalcIntensity_DetectMainLane(0, -1, 3, lines, &P, &A, &other, 0, nullptr), 0);
}

TEST(LdwsSelect, AJumpingOtherLineNeedsFortyFiveOfFiftyFrames)
{
    reset_lane_state();
    CRoadLine lines[2] = {candidate(-56, 1350), candidate(376, -1350)};
    lines[1].uReject = LDWS_REJECT_JUMP;
    for (int frame = 1; frame <= 50; ++frame) {
        int32_t o = CCalcIntensity_DetectAnotherLaneNo(0, 0, 2, lines, 0, nullptr);
        EXPECT_EQ(o, frame >= 45 ? 1 : -1) << frame;
    }
    /* A frame with a normal other line clears the history. */
    lines[1].uReject = 0;
    EXPECT_EQ(CCalcIntensity_DetectAnotherLaneNo(0, 0, 2, lines, 0, nullptr), 1);
    lines[1].uReject = LDWS_REJECT_JUMP;
    EXPECT_EQ(CCalcIntensity_DetectAnotherLaneNo(0, 0, 2, lines, 0, nullptr), -1);
}

TEST(LdwsSelect, DoubleMarkingResolvesToTheInnerLine)
{
    reset_lane_state();
    /* Right line through (160, 160) and (376, 0); its partner 20 columns
     * inside at row 60, meeting it at the vanishing point. */
    struct {
        int16_t outerBright, innerBright;
        int32_t chosen;
        const char *why;
    } cases[] = {
        {100, 100, 1, "similar lines: the inner one"},
        {400, 100, 0, "one four times as bright stays"},
        {100, 300, 1, "three times is not very different"},
    };
    for (const auto &c : cases) {
        CRoadLine lines[2] = {candidate(376, -1350, c.outerBright, 40),
                              candidate(344, -1150, c.innerBright, 40)};
        EXPECT_EQ(CCalcIntensity_CheckDoubleLane(2, lines, 0, 0, nullptr), c.chosen) << c.why;
    }
    /* A partner on the other side of the car is no double marking. */
    CRoadLine far[2] = {candidate(376, -1350), candidate(-56, 1350)};
    EXPECT_EQ(CCalcIntensity_CheckDoubleLane(2, far, 0, 0, nullptr), 0);
    EXPECT_EQ(CCalcIntensity_CheckDoubleLane(2, far, -1, 0, nullptr), -1);
}

TEST(LdwsSelect, LinesMustMeetThePrimaryNearTheVanishingRow)
{
    /* Slopes +-1000 from column 0 and 2y: they meet at row y. */
    struct {
        int32_t a0;
        uint8_t loose, reject;
    } cases[] = {
        {2 * 181, 0, LDWS_REJECT_VANISH_CROSS}, /* 21 rows above */
        {2 * 180, 0, 0},                        /* 20 rows above */
        {2 * 140, 0, 0},                        /* 20 rows below */
        {2 * 139, 0, LDWS_REJECT_VANISH_CROSS}, /* 21 rows below */
        {2 * 181, 1, 0},                        /* loose mode */
    };
    for (const auto &c : cases) {
        reset_lane_state();
        m_LdwAuto_bLooseCondition = c.loose;
        CRoadLine lines[2] = {candidate(0, 1000), candidate(c.a0, -1000)};
        CCalcIntensity_CheckVanishRegion(0, 2, lines);
        EXPECT_EQ(lines[1].uReject, c.reject) << c.a0;
        EXPECT_EQ(lines[0].uReject, 0);
    }
}

TEST(LdwsSelect, NearlyParallelLinesMeetFarAway)
{
    /* Slopes 1000 and 999 from columns 0 and 4260: they meet 4,260,000
     * rows away, which as a 16-bit row would read 160, the vanishing row. */
    reset_lane_state(160, 150);
    VANISH_POINT = 160;
    CRoadLine lines[2] = {candidate(0, 1000), candidate(4260, 999)};
    ASSERT_EQ(static_cast<int16_t>(4260000), 160);
    CCalcIntensity_CheckVanishRegion(0, 2, lines);
    EXPECT_EQ(lines[1].uReject, LDWS_REJECT_VANISH_CROSS);
    int32_t state = 2;
    CCalcIntensity_CheckVanishPrimaryLaneAnotherLane(&state, lines[0], lines[1]);
    EXPECT_EQ(state, 1);
}

TEST(LdwsSelect, AWindowWithoutItsLineIsWidened)
{
    reset_lane_state();
    m_PrevPrimaryLane = candidate(-56, 1350);
    m_PrevAnotherLane = candidate(376, -1350);
    int32_t pw[8], aw[8];
    CCalcIntensity_MakeRegion(pw, aw);
    /* The primary is found; a line 65 columns right of the last other line
     * lies outside its 60-pixel window but inside the widened one. */
    CRoadLine lines[2] = {candidate(-56, 1350), candidate(376 + 65, -1350)};
    CCalcIntensity_CheckRegion(2, lines, pw, aw);
    EXPECT_EQ(lines[0].uReject, 0);
    EXPECT_EQ(lines[1].uReject, 0);
    EXPECT_EQ(aw[0], m_PrevAnotherLane.sLowX - 60 - 10);
    EXPECT_EQ(aw[2], m_PrevAnotherLane.sLowX + 60 + 10);
    /* The widening stays for the next use; further out is still rejected. */
    CRoadLine far[2] = {candidate(-56, 1350), candidate(376 + 90, -1350)};
    CCalcIntensity_CheckRegion(2, far, pw, aw);
    EXPECT_EQ(far[1].uReject, LDWS_REJECT_NO_WINDOW);
    EXPECT_EQ(aw[0], m_PrevAnotherLane.sLowX - 60 - 20);
}

TEST(LdwsSelect, NarrowBandsAroundTheLastLines)
{
    reset_lane_state();
    m_PrevPrimaryLane = candidate(-56, 1350);
    m_PrevAnotherLane = candidate(376, -1350);
    CRoadLine lines[3] = {candidate(-50, 1340), candidate(370, -1340), candidate(160, 0)};
    int32_t p = -1, o = -1;
    CRoadLine P, A;
    EXPECT_EQ(CCalcIntensity_CheckNarrowRegion(3, lines, &p, &o, &P, &A, 0, nullptr), 2);
    EXPECT_EQ(p, 0);
    EXPECT_EQ(o, 1);
    lines[1].uReject = 2;
    EXPECT_EQ(CCalcIntensity_CheckNarrowRegion(3, lines, &p, &o, &P, &A, 0, nullptr), 1);
    EXPECT_EQ(p, 0);
    EXPECT_EQ(CCalcIntensity_CheckNarrowOneRegion(3, lines, &p, 0, nullptr), 1);
    EXPECT_EQ(p, 0);
    lines[0].a0 = 40; /* far outside the band */
    EXPECT_EQ(CCalcIntensity_CheckNarrowOneRegion(3, lines, &p, 0, nullptr), 0);

    /* At night a pick bending away with little support is rejected. */
    m_DayMode = 1;
    CRoadLine bent[1] = {candidate(-56, 1420, 100, 8, 80)};
    EXPECT_EQ(CCalcIntensity_CheckNarrowRegion(1, bent, &p, &o, &P, &A, 0, nullptr), 0);
    EXPECT_EQ(bent[0].uReject, LDWS_REJECT_NIGHT_BEND);
}

} // namespace
