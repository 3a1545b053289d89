/*
 * ldws_tracking_test.cpp - the Kalman lane tracker and the departure
 * decision.
 */
#include "ldws_test_util.h"

#include <gtest/gtest.h>


namespace {

using ldwstest::candidate;
using ldwstest::reset_lane_state;

/* A held line with its six points. */
CRoadLine held(int32_t a0, int32_t a1)
{
    CRoadLine l = candidate(a0, a1);
    // The tracker measures a line through sSixX alone, so a0 and a1 without the six points would
    // not reach the filter.
    LDWS_CalculateSixPoints_Independent(&l);
    return l;
}

// LDWS_KalmanMain returns at once unless availability is 1. The same flag goes to LKAS_Predict as
// keepState, so the filters are not seeded from the first measurement but start from the zero
// state left by LKAS_Init.
void start_tracking()
{
    reset_lane_state();
    LDWS_KalmanInit();
    CAccumulator_IsAvailable = 1;
}

TEST(LdwsTracker, SetUpOfTheModel)
{
    start_tracking();
    // The plots stop six rows short of the horizon, 160 - 6 = 154, while the row table itself is
    // filled down to 1.
    EXPECT_EQ(uNumPlot, 154);
    EXPECT_EQ(ariPlotPyv[0], 160);
    EXPECT_EQ(ariPlotPyv[159], 1);
    // The nearest distance row is bottom-counted row 31, which gives 160 - 31 = 129. All eight
    // sets are filled with the same rows.
    const int16_t rows[6] = {129, 43, 28, 21, 17, 14}; /* distance map rows below the horizon */
    for (int s = 0; s < 8; ++s)
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(ariMeasurePyv[s][i], rows[i]) << s << " " << i;
    EXPECT_EQ(n_LKAS_nStart, 0);
    EXPECT_EQ(fLaneWidthM, 0.0f);
    // The nines show that each entry is really written: zero coefficients put the line at lateral
    // 0, which is mirrored column 0 on any row.
    int16_t out[4] = {9, 9, 9, 9};
    const float zero[4] = {0, 0, 0, 0};
    LKAS_GetLineOnImage(zero, ariPlotPyv, out, 4);
    for (int16_t v : out)
        EXPECT_EQ(v, 0);
}

TEST(LdwsTracker, ConvergesOnAStraightLane)
{
    start_tracking();
    m_state = 2;
    m_PrimaryLane = held(-56, 1350);
    m_AnotherLane = held(376, -1350);
    // n_LKAS_nStart grows by one per call and stops at 7, so the last 13 of the 20 frames also
    // compare prediction with measurement. The filters have to move from zero to the lane within
    // this loop.
    for (int f = 0; f < 20; ++f) {
        LDWS_KalmanMain();
        m_PrimaryLane = held(-56, 1350);
        m_AnotherLane = held(376, -1350);
    }
    EXPECT_EQ(n_LKAS_nStart, 7);
    EXPECT_EQ(m_PrimaryLane.uSide, 0);
    /* The plots follow both lines row by row within a pixel. */
    for (int k = 0; k < uNumPlot; k += 10) {
        // ariPlotPyv[k] is 160 - k, so y equals k. At k = 100 the lines are expected at -56 + 135
        // = 79 and 376 - 135 = 241; the plots hold 160 minus the column.
        int32_t y = VANISH_POINT - ariPlotPyv[k];
        int32_t left = -56 + y * 1350 / 1000, right = 376 - y * 1350 / 1000;
        EXPECT_NEAR(160 - ariLeftPlotPxv[k], left, 1.5) << "row " << y;
        EXPECT_NEAR(160 - ariRightPlotPxv[k], right, 1.5) << "row " << y;
    }
    /* 432 pixels at the bottom row, 160 rows below the horizon, seen from
     * 1.3 m: 432 x 1.3 / 160 = 3.51 m. */
    EXPECT_NEAR(fLaneWidthM, 432.0 * 1.3 / 160.0, 0.05);
}

TEST(LdwsTracker, SideOfThePrimaryLineIsKeptWhileItMovesLittle)
{
    struct {
        int32_t state, moved;
        // The limit is 140 columns with two lines and 120 with one, and the side is kept only
        // below it: 139 keeps side 0, 140 swaps to side 1.
        uint8_t side;
    } cases[] = {{2, 139, 0}, {2, 140, 1}, {1, 119, 0}, {1, 120, 1}};
    for (const auto &c : cases) {
        start_tracking();
        // The slope of the previous line must not be 0, because primary_side then answers 0
        // without comparing the positions.
        m_LKAS_PrevLane0 = held(-56 - c.moved, 1350);
        m_LKAS_PrevLane0.uSide = 0;
        m_state = c.state;
        m_PrimaryLane = held(-56, 1350);
        m_AnotherLane = held(376, -1350);
        LDWS_KalmanMain();
        EXPECT_EQ(m_PrimaryLane.uSide, c.side) << c.state << " moved " << c.moved;
        // Only the two-line path gives m_AnotherLane a side.
        if (c.state == 2) {
            EXPECT_EQ(m_AnotherLane.uSide, 1 - c.side);
        }
    }
}

TEST(LdwsTracker, VirtualLineOneLaneWidthAway)
{
    struct {
        int32_t a0, a1;
        uint8_t side;
        float width, offset;
        const char *why;
    } cases[] = {
        {-56, 1350, 0, 0.0f, 3.4f, "left line, no width yet: 3.4 m to the right"},
        {-56, 1350, 0, 3.5f, 4.0f, "left line: the width and half a metre"},
        {376, -1350, 1, 3.5f, -3.5f, "right line: the width to the left"},
        {376, -1350, 1, 0.0f, -3.4f, "right line, no width yet"},
    };
    for (const auto &c : cases) {
        start_tracking();
        m_state = 1;
        m_PrimaryLane = held(c.a0, c.a1);
        // A previous line in the same place makes the tracker keep c.side. Without one,
        // primary_side would answer 0 and the right line would be tracked as the left.
        m_LKAS_PrevLane0 = held(c.a0, c.a1);
        m_LKAS_PrevLane0.uSide = c.side;
        fLaneWidthM = c.width;
        LDWS_KalmanMain();
        EXPECT_EQ(m_PrimaryLane.uSide, c.side) << c.why;
        /* Corrected with its own (whole-pixel) prediction: within 2 cm. */
        EXPECT_NEAR(arfRightCoef[0] - arfLeftCoef[0], c.side == 0 ? c.offset : -c.offset, 0.02)
            << c.why;
        // LKAS_SetLineState copies the whole state of the seen line and shifts only its first
        // term, so both lines keep the same slope.
        EXPECT_NEAR(arfRightCoef[1], arfLeftCoef[1], 0.002) << c.why;
    }
}

TEST(LdwsTracker, ADisagreeingMeasurementIsReplacedByABetterCandidate)
{
    struct {
        // The error sum is handed in directly instead of being computed from a frame, which lets
        // the cases sit on both sides of the 40/41 switch between the two limits.
        int16_t errorSum;
        int32_t offBy; /* the candidate's distance from the prediction */
        bool sameSide, sameSlope;
        int32_t replaced;
        const char *why;
    } cases[] = {
        {40, 4, false, false, 1, "error 26..40: limit 5"},
        {40, 5, false, false, 0, "5 is not below 5"},
        {41, 19, false, false, 1, "error 41 and more: limit 20"},
        {41, 20, false, false, 0, "20 is not below 20"},
        {41, 4, true, false, 0, "both predictions on one side of the centre"},
        {41, 4, false, true, 0, "the same slope as a held line"},
    };
    for (const auto &c : cases) {
        start_tracking();
        m_state = 2;
        m_PrimaryLane = held(-56, 1350);
        m_AnotherLane = held(376, -1350);
        // A slope of 1340 differs from both held lines; with 1350 the candidate counts as a line
        // already held and is skipped.
        CRoadLine cand = candidate(-50, c.sameSlope ? 1350 : 1340);
        m_lane[0] = cand;
        m_nlane = 1;
        CRoadLine line = m_PrimaryLane;
        for (int k = 0; k < 3; ++k) {
            int32_t x = cand.a0 + line.uSixY[k] * cand.a1 / 1000;
            // The prediction is built from the candidate's own columns, and only the nearest row
            // is shifted, so the sum over three rows is exactly offBy. For offBy 4 the first entry
            // is 160 + 9 + 4 = 173.
            ariLeftPredictPosXv[k] = static_cast<int16_t>(160 - x + (k == 0 ? c.offBy : 0));
        }
        /* The left prediction lies left of column 160 (positive); the right
         * one right of it unless both are to lie on one side. */
        ASSERT_GT(ariLeftPredictPosXv[0], 0);
        // The replacement is refused when the product of the two nearest predictions is positive:
        // 173 * 10 is, 173 * -200 is not.
        ariRightPredictPosXv[0] = static_cast<int16_t>(c.sameSide ? 10 : -200);
        EXPECT_EQ(LDWS_KalmanCorrectLaneSub(0, c.errorSum, &line), c.replaced) << c.why;
        if (c.replaced) {
            EXPECT_EQ(line.a0, cand.a0) << c.why;
            for (int k = 0; k < 6; ++k)
                EXPECT_EQ(ariLeftMeasurePosXv[k], 160 - line.sSixX[k]) << c.why;
            // The function changed a local copy of the line, so the saved value is the held -56
            // and not the candidate's -50.
            EXPECT_EQ(m_prevLeftPoint_a0, m_PrimaryLane.a0) << "the interval history was saved";
        }
    }
}

/* ---- departure ------------------------------------------------------------------------ */

struct Frame {
    int32_t state;
    int32_t left, right; /* bottom columns of the filtered lines */
};

/* Runs the decision over frames; returns the warnings (0, 1 left, 2 right). */
std::vector<int32_t> drive(const std::vector<Frame> &frames, int32_t stepL = 0, int32_t stepR = 0)
{
    std::vector<int32_t> out;
    for (const Frame &f : frames) {
        // The decision gives no warning below 7, so the tracker is declared warmed up for each
        // frame.
        n_LKAS_nStart = 7;
        m_state = f.state;
        // Entry 0 of the plots is the bottom row, stored as 160 minus the column.
        ariLeftPlotPxv[0] = static_cast<int16_t>(160 - f.left);
        ariRightPlotPxv[0] = static_cast<int16_t>(160 - f.right);
        m_PrimaryLane.uSide = f.left != LDWS_NO_COLUMN ? 0 : 1;
        int32_t w = LDWS_KalmanWarning(stepL, stepR);
        EXPECT_EQ(oVissParam.bLeftWarning, w == 1 ? 1 : 0);
        EXPECT_EQ(oVissParam.bRightWarning, w == 2 ? 1 : 0);
        out.push_back(w);
    }
    return out;
}

constexpr int32_t NONE = LDWS_NO_COLUMN;

TEST(LdwsDeparture, ZoneAndPersistence)
{
    /* Default car: edges 49 and 271, band 66: outer zone 49 .. 115 and
     * 205 .. 271 (exclusive ends), third area 115 .. 205. */
    struct {
        std::vector<Frame> frames;
        // One expected result per frame. In the last case 116 lies in the third area and blocks
        // warnings; at 30 and 380 both lines are outside 49 and 271, which lifts the block, and
        // the usual two crossing frames then warn.
        std::vector<int32_t> warnings;
        const char *why;
    } cases[] = {
        {{{2, 80, 380}, {2, 80, 380}}, {0, 1}, "the second crossing frame warns"},
        {{{2, -60, 380}, {2, 80, 380}, {2, 80, 380}}, {0, 0, 1}, "a line moving in"},
        {{{2, 50, 380}, {2, 110, 380}}, {0, 0}, "moved 60 pixels: a jump"},
        {{{2, 51, 380}, {2, 110, 380}}, {0, 1}, "moved 59 pixels"},
        {{{2, 49, 380}, {2, 49, 380}}, {0, 0}, "on the zone's edge is outside"},
        {{{2, 115, 380}, {2, 115, 380}}, {0, 1}, "on the inner edge is still crossing"},
        {{{2, -60, 250}, {2, -60, 250}}, {0, 2}, "the right line"},
        {{{2, 80, 250}, {2, 80, 250}}, {0, 2}, "both crossing: the right one wins"},
        {{{1, 80, NONE}, {1, 80, NONE}}, {0, 1}, "a single left line"},
        {{{2, 80, 380}, {0, NONE, NONE}, {2, 80, 380}}, {0, 0, 0}, "a frame without lines"},
        {{{2, 116, 380}, {2, 80, 380}, {2, 80, 380}}, {0, 0, 0}, "the third area holds"},
        {{{2, 116, 380}, {2, 30, 380}, {2, 80, 380}, {2, 80, 380}}, {0, 0, 0, 1},
         "until both lines are clear of the car"},
    };
    for (const auto &c : cases) {
        reset_lane_state();
        EXPECT_EQ(drive(c.frames), c.warnings) << c.why;
    }
}

TEST(LdwsDeparture, SensitivityStepsMoveTheZone)
{
    // The outer left end moves from 49 to 49 + 22 = 71 and is exclusive, so 71 stays silent and 72
    // warns.
    reset_lane_state();
    /* A step of 3 (argument -2) narrows the left side by 22 pixels. */
    EXPECT_EQ(drive({{2, 71, 380}, {2, 71, 380}}, -2, 0), (std::vector<int32_t>{0, 0}));
    reset_lane_state();
    EXPECT_EQ(drive({{2, 72, 380}, {2, 72, 380}}, -2, 0), (std::vector<int32_t>{0, 1}));
    /* A step of 7 widens the right side by 22. */
    reset_lane_state();
    // The right end moves from 271 to 293, so 292 is just inside; the left line at -60 stays clear
    // of its zone.
    EXPECT_EQ(drive({{2, -60, 292}, {2, -60, 292}}, 0, 2), (std::vector<int32_t>{0, 2}));
}

TEST(LdwsDeparture, JumpLimitScalesWithTheCameraHeight)
{
    reset_lane_state(160, 160, 2000);
    // The first column inside the zone, whose outer end is exclusive. The limit of 60 pixels
    // shrinks to 60 * 1300 / 2000 = 39, so a move of 38 still warns and 39 is a jump.
    int32_t l = _LEFTEDGE + 1;
    EXPECT_EQ(drive({{2, l, 380}, {2, l + 38, 380}}).back(), 1);
    reset_lane_state(160, 160, 2000);
    EXPECT_EQ(drive({{2, l, 380}, {2, l + 39, 380}}).back(), 0);
}

TEST(LdwsDeparture, NothingWhileTheTrackerWarmsUp)
{
    reset_lane_state();
    drive({{2, 80, 380}});
    // LDWS_KalmanWarning is called directly because drive would set the counter back to 7. The
    // call also wipes the crossing frame seen before, so two new ones are needed for a warning.
    n_LKAS_nStart = 6;
    EXPECT_EQ(LDWS_KalmanWarning(0, 0), 0);
    EXPECT_EQ(m_LDW_KalmanWarningPrevLeft_a0, 0);
    EXPECT_EQ(m_LDW_KalmanWarningPrevRight_a0, 0);
    EXPECT_EQ(m_PrevCrossCheck, 0);
    /* The first running frame compares against 0. */
    EXPECT_EQ(drive({{2, 80, 380}, {2, 80, 380}}), (std::vector<int32_t>{0, 1}));
}

TEST(LdwsDeparture, CrossingAtNightClearsTheVehicleHistory)
{
    reset_lane_state();
    // Set after the reset, which puts m_DayMode back to 0, the day setting used in the second
    // half.
    m_DayMode = 1;
    m_IsVehicle[0] = 1;
    m_IsVehicleFrame[0][3] = 1;
    drive({{2, 80, 380}, {2, 80, 380}});
    EXPECT_EQ(m_IsCrossLine, 1);
    EXPECT_EQ(m_IsVehicle[0], 0);
    EXPECT_EQ(m_IsVehicleFrame[0][3], 0);
    /* By day the vehicle history stays. */
    reset_lane_state();
    m_IsVehicle[0] = 1;
    drive({{2, 80, 380}, {2, 80, 380}});
    EXPECT_EQ(m_IsVehicle[0], 1);
}

} // namespace
