/*
 * ldws_step_test.cpp - the lane step on painted band pictures: the two
 * phases, hold-over, completion from the last pair and the frame result.
 */
#include "ldws_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using ldwstest::Band;
using ldwstest::line_through;
using ldwstest::reset_lane_state;

/* A straight lane 432 pixels wide at the bottom row, through the
 * vanishing point (160, 160). */
const CRoadLine &left_line()
{
    // The slope is 1000 * (160 + 56) / 160 = 1350 columns per thousand rows, the a1 that
    // expect_lane looks for; the right line mirrors it with -1350.
    static const CRoadLine l = line_through(-56, 0, 160, 160);
    return l;
}
const CRoadLine &right_line()
{
    static const CRoadLine r = line_through(376, 0, 160, 160);
    return r;
}

// Call reset_lane_state first, because paint scales the marking by VANISH_POINT: at row 80 it is
// 10 * 80 / 160 = 5 pixels wide. Columns outside 0..319 are dropped, so the left line, at column
// -56 on row 0, enters the picture only about 40 rows up.
Band road(bool left, bool right, int dash = 0)
{
    Band b;
    if (left)
        b.paint(left_line(), 0, 150, 10, 120, dash);
    if (right)
        b.paint(right_line(), 0, 150, 10, 120, dash);
    return b;
}

void step(Band &b, int32_t run = 1, int32_t speed = 80)
{
    LDWS_LaneDetectStep(b.data(), run, speed);
}

// Either line may be the primary one, so the two are ordered by a0 before comparing. A failed
// ASSERT leaves only this helper; the calling test carries on with its own checks.
void expect_lane(const char *why)
{
    ASSERT_EQ(m_state, 2) << why;
    const CRoadLine &l = m_PrimaryLane.a0 < m_AnotherLane.a0 ? m_PrimaryLane : m_AnotherLane;
    const CRoadLine &r = m_PrimaryLane.a0 < m_AnotherLane.a0 ? m_AnotherLane : m_PrimaryLane;
    EXPECT_NEAR(l.a0, -56, 3) << why;
    EXPECT_NEAR(r.a0, 376, 3) << why;
    // A slope error of 30 moves the line by 30 * 150 / 1000 = 4.5 columns at the top of the
    // painted rows.
    EXPECT_NEAR(l.a1, 1350, 30) << why;
    EXPECT_NEAR(r.a1, -1350, 30) << why;
}

TEST(LdwsStep, LanesAvailableOnTheTenthFrame)
{
    // A dash of 8 paints rows 0..7, skips 8..15 and so on; a dashed lane has to become available
    // on the same frame as a solid one.
    for (int dash : {0, 8}) {
        reset_lane_state();
        Band b = road(true, true, dash);
        for (int f = 1; f <= 10; ++f) {
            step(b);
            EXPECT_EQ(CAccumulator_IsAvailable, f == 10 ? 1 : 0) << "frame " << f << " dash " << dash;
            expect_lane("search phase");
            EXPECT_EQ(oVissParam.bLeftLane, 1);
            EXPECT_EQ(oVissParam.bRightLane, 1);
            EXPECT_EQ(oVissParam.bLeftWarning, 0);
        }
        /* The default point puts the search in loose mode. */
        EXPECT_EQ(m_LdwAuto_bLooseCondition, 1);
        for (int f = 0; f < 5; ++f) {
            step(b);
            expect_lane("tracking phase");
        }
        EXPECT_EQ(CAccumulator_IsAvailable, 1);
        /* Six points of the held lines, on the distance rows. */
        EXPECT_EQ(m_PrimaryLane.uSixY[0], 31);
        // On row 31 the left line is at -56 + 41 = -15 and the right one at 376 - 41 = 335; the
        // formula holds whichever of them is primary.
        EXPECT_NEAR(m_PrimaryLane.sSixX[0], m_PrimaryLane.a0 + 31 * m_PrimaryLane.a1 / 1000, 1);
    }
}

TEST(LdwsStep, ALaneSurvivesTwoFramesWithoutMarkings)
{
    reset_lane_state();
    Band lane = road(true, true), empty;
    // Availability comes on the tenth frame; the eleventh already runs in the tracking phase and
    // leaves a held pair behind.
    for (int f = 0; f < 11; ++f)
        step(lane);
    ASSERT_EQ(CAccumulator_IsAvailable, 1);
    int32_t p = m_PrimaryLane.a0, a = m_AnotherLane.a0;
    step(empty);
    EXPECT_EQ(m_state, 2);
    // m_real_state follows what this frame found, while m_state still reports the held pair. The
    // third empty frame in a row ends the hold.
    EXPECT_EQ(m_real_state, 0);
    EXPECT_EQ(m_PrimaryLane.a0, p);
    EXPECT_EQ(m_AnotherLane.a0, a);
    step(empty);
    EXPECT_EQ(m_state, 2);
    step(empty);
    EXPECT_EQ(m_state, 0);
    EXPECT_EQ(oVissParam.bLeftLane, 0);
    EXPECT_EQ(oVissParam.bRightLane, 0);
}

TEST(LdwsStep, OneLineAfterAPairIsCompletedFromThePair)
{
    reset_lane_state();
    Band lane = road(true, true), leftOnly = road(true, false);
    for (int f = 0; f < 11; ++f)
        step(lane);
    ASSERT_EQ(CAccumulator_IsAvailable, 1);
    int32_t right = m_PrimaryLane.a0 > 160 ? m_PrimaryLane.a0 : m_AnotherLane.a0;
    step(leftOnly);
    EXPECT_EQ(m_real_state, 1);
    ASSERT_EQ(m_state, 2);
    int32_t heldRight = m_PrimaryLane.a0 > 160 ? m_PrimaryLane.a0 : m_AnotherLane.a0;
    // No tolerance here: the completed line must carry exactly the a0 it had in the last pair.
    EXPECT_EQ(heldRight, right);
    EXPECT_EQ(oVissParam.bRightLane, 1);
}

TEST(LdwsStep, SingleLineAndNone)
{
    reset_lane_state();
    Band leftOnly = road(true, false), empty;
    step(leftOnly);
    EXPECT_EQ(m_state, 1);
    EXPECT_NEAR(m_PrimaryLane.a0, -56, 3);
    EXPECT_EQ(oVissParam.bLeftLane, 1);
    EXPECT_EQ(oVissParam.bRightLane, 0);
    // Before lanes are available nothing is held over, so one empty frame is enough to drop the
    // line.
    step(empty);
    EXPECT_EQ(m_state, 0);
    EXPECT_EQ(CAccumulator_onelane[1], 0);
    EXPECT_EQ(CAccumulator_onelane[0], 1);
}

TEST(LdwsStep, GeometricChecksOutsideLooseMode)
{
    /* A marking straight ahead of the car passes under it. */
    for (int32_t vy : {160, 150}) {
        reset_lane_state(160, vy);
        m_prevLeftPoint_a0 = 150; /* a line was there: no jump */
        Band b;
        CRoadLine ahead = line_through(150, 0, 160, vy);
        b.paint(ahead, 0, vy - 10, 10);
        step(b);
        // m_lane[0] is read below, so the test stops here if the step found no candidate.
        ASSERT_GE(m_nlane, 1);
        bool loose = vy == 160;
        EXPECT_EQ(m_LdwAuto_bLooseCondition, loose ? 1 : 0);
        EXPECT_EQ(m_lane[0].uReject, loose ? 0 : LDWS_REJECT_UNDER_CAR) << vy;
        EXPECT_EQ(m_state, loose ? 1 : 0) << vy;
    }
}

TEST(LdwsStep, RunBelowOneResetsTheDetector)
{
    reset_lane_state();
    Band lane = road(true, true);
    for (int f = 0; f < 10; ++f)
        step(lane);
    ASSERT_EQ(CAccumulator_IsAvailable, 1);
    // A run value of 0 clears the availability gained over ten frames, even though the picture
    // still shows both lines.
    step(lane, 0);
    EXPECT_EQ(m_state, 0);
    EXPECT_EQ(CAccumulator_IsAvailable, 0);
    EXPECT_EQ(CAccumulator_n, 0);
    step(lane, -1);
    EXPECT_EQ(m_prevstate, 0);
}

} // namespace
