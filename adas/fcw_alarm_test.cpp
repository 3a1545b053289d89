/*
 * fcw_alarm_test.cpp - confirmation, headway and collision requests, their
 * vetoes, the final box, the dominant box and the distance-filter gates,
 * on hand-set detector state.
 */
#include "fcw.h"
#include "fcw_night.h"
#include "ldws_test_util.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

void fresh()
{
    ldwstest::reset_lane_state(160, 160, 1300);
    FCW_Init();
    FCWS_KalmanInit();
    m_FCW_bSecondAlarmTTC = 700;
    for (int y = 0; y < 240; y++) {
        FCW_LeftRgnX[0][y] = 60;
        FCW_RightRgnX[0][y] = 260;
    }
}

CFcwRectInfo box(int left, int top, int right, int bottom)
{
    CFcwRectInfo b;
    CFcwRectInfo_INIT(&b);
    b.sLeft = static_cast<int16_t>(left);
    b.sTop = static_cast<int16_t>(top);
    b.sRight = static_cast<int16_t>(right);
    b.sBottom = static_cast<int16_t>(bottom);
    return b;
}

TEST(FcwAlarm, HeadwayTimeIsQuantisedDown)
{
    const struct {
        int in, out;
    } cases[] = {{1390, 1200}, {2345, 2000}, {987, 950}, {4000, 3000}, {1000, 1000}, {2001, 2000}};
    for (const auto &c : cases)
        EXPECT_EQ(FCW_QuantiseHeadway(c.in), c.out) << c.in;
}

/* The headway request: a confirmed vehicle in the lane, the headway at or
 * under the limit, not pulling away; kept at standstill. */
TEST(FcwAlarm, HeadwayRequestFollowsDistanceSpeedAndLimit)
{
    const struct {
        float distance, relSpeed;
        int speed, confirmed;
        int ttc, alarm;
        const char *why;
    } cases[] = {
        {12.0f, 0.0f, 80, 1, 450, 1, "11 m at 80 km/h: 495 ms, down to 450"},
        {12.0f, 0.5f, 80, 1, 450, 0, "pulling away"},
        {12.0f, 0.0f, 80, 0, 0, 0, "not confirmed, nothing ahead: cleared"},
        {20.0f, 0.0f, 80, 1, 900, 0, "20 m at 80 km/h: 900 ms"},
        {16.0f, -1.0f, 90, 1, 600, 1, "15 m at 90 km/h: 600 ms"},
    };
    for (const auto &c : cases) {
        fresh();
        uFcwIsVehicleInDrivingLane = 1;
        m_IsVehicle[0] = c.confirmed;
        fFcwKalmanDistanceM = c.distance;
        fFcwKalmanSpeedKph = c.relSpeed;
        FCW_PostProcessIII(c.speed);
        EXPECT_EQ(m_FCW_EstimatedTTC, c.ttc) << c.why;
        EXPECT_EQ(m_FCW_bSecondAlarm, c.alarm) << c.why;
    }
    /* standing still, the headway time keeps its value */
    fresh();
    uFcwIsVehicleInDrivingLane = 1;
    m_IsVehicle[0] = 1;
    m_FCW_EstimatedTTC = 650;
    fFcwKalmanDistanceM = 5;
    FCW_PostProcessIII(0);
    EXPECT_EQ(m_FCW_EstimatedTTC, 650);
}

/* The collision request needs the closing check in consecutive frames:
 * two above 60 km/h, three at or under. */
TEST(FcwAlarm, CollisionRequestNeedsConsecutiveClosingFrames)
{
    for (int speed : {50, 70}) {
        fresh();
        uFcwIsVehicleInDrivingLane = 1;
        m_IsVehicle[0] = 1;
        m_FCW_FinalBox[0] = box(100, 100, 180, 170);
        int first = -1;
        for (int frame = 0; frame < 5; frame++) {
            fFcwKalmanDistanceM = 10.0f;
            fFcwKalmanSpeedKph = -5.0f; /* 2 s, within the reference */
            FCW_PostProcessIII(speed);
            if (uFCW_bRelativeAlarm == 1 && first < 0)
                first = frame;
        }
        EXPECT_EQ(first, speed > 60 ? 1 : 2) << speed;
        EXPECT_NEAR(fFCW_RelativeTTC, -2.0f, 1e-5);
        EXPECT_FLOAT_EQ(m_blackbox_ref_ttc, -fRcwRelatveTtcRef[speed]);
    }
    /* a slow closing speed reads as no time to collision */
    fresh();
    fFcwKalmanDistanceM = 10.0f;
    fFcwKalmanSpeedKph = -0.05f;
    FCW_PostProcessIII(50);
    EXPECT_EQ(fFCW_RelativeTTC, 0.0f);
    /* above 80 km/h the reference is taken at 80 */
    FCW_PostProcessIII(120);
    EXPECT_NEAR(m_blackbox_ref_ttc, -4.92f, 0.005);
}

/* The relative time to collision: 0 inside the dead band -0.1 < speed
 * < 0.1, else distance / speed limited to -100..100 s, by day and by night
 * alike. Near the dead band a steady gap reads -100 s or a large positive
 * time; a car falling back reads a positive time. */
TEST(FcwAlarm, RelativeTimeToCollisionIsZeroInTheDeadBandElseLimitedTo100s)
{
    const struct {
        float distance, speed, ttc;
        const char *why;
    } cases[] = {
        {10.0f, -5.0f, -2.0f, "closing at 5 m/s: 2 s"},
        {20.0f, -0.25f, -80.0f, "closing at 0.25 m/s: 80 s"},
        {10.0f, -0.05f, 0.0f, "-0.05: inside the dead band"},
        {10.0f, 0.05f, 0.0f, "+0.05: inside the dead band"},
        {20.0f, 0.0f, 0.0f, "no relative speed"},
        {10.0f, -0.1f, -100.0f, "-0.1 is outside the dead band: 100 s"},
        {20.0f, -0.15f, -100.0f, "closing beyond 100 s: limited to -100"},
        {20.0f, 0.25f, 80.0f, "falling back at 0.25 m/s: +80 s"},
        {20.0f, 0.15f, 100.0f, "falling back beyond 100 s: limited to +100"},
        {20.0f, 5.0f, 4.0f, "pulling away fast: +4 s"},
    };
    const struct {
        const char *name;
        void (*post_process)(int32_t speed);
    } detectors[] = {{"day", FCW_PostProcessIII}, {"night", FCW_NIGHT_LUMORA_PostProcessIII}};
    for (const auto &c : cases) {
        EXPECT_NEAR(FCW_RelativeTimeToCollision(c.distance, c.speed), c.ttc, 1e-4) << c.why;
        for (const auto &d : detectors) {
            fresh();
            fFcwKalmanDistanceM = c.distance;
            fFcwKalmanSpeedKph = c.speed;
            d.post_process(50);
            EXPECT_NEAR(fFCW_RelativeTTC, c.ttc, 1e-4) << d.name << ": " << c.why;
            EXPECT_EQ(fFCW_PrevRelativeTTC, fFCW_RelativeTTC) << d.name << ": " << c.why;
        }
    }
}

/* The headway request is cleared when 1.1 times the reference time (a
 * negative time) is below the relative time: a gap that holds (0), a car
 * falling back (a positive time) and a fast closing clear it; a slow
 * closing keeps it, however new the track. The limit is the
 * single-precision product itself. */
TEST(FcwAlarm, HeadwayRequestIsKeptOnlyWhileTheRelativeTimeIsWithin1Point1TimesTheReference)
{
    const float limit = -3.0f * 1.1f;
    const struct {
        float relativeTtc;
        int framesTracked, headway;
        const char *why;
    } cases[] = {
        {0.0f, 30, 0, "holding the gap: 0"},
        {0.0f, 9, 0, "a fresh track with no relative speed: 0"},
        {88.0f, 30, 0, "falling back: +88 s"},
        {100.0f, 30, 0, "falling back beyond 100 s"},
        {-2.0f, 30, 0, "closing fast: 2 s, within 1.1 x 3 s"},
        {-3.5f, 30, 1, "3.5 s: beyond 1.1 x 3 s"},
        {-10.0f, 30, 1, "closing slowly"},
        {-10.0f, 9, 1, "closing slowly on a fresh track"},
        {-100.0f, 30, 1, "closing beyond 100 s"},
        {limit, 30, 1, "exactly 1.1 x the reference"},
        {std::nextafter(limit, 0.0f), 30, 0, "just inside 1.1 x the reference"},
    };
    for (int night : {0, 1}) {
        for (const auto &c : cases) {
            fresh();
            m_DayMode = night;
            m_FCW_bSecondAlarm = 1;
            m_blackbox_ref_ttc = -3.0f;
            fFCW_RelativeTTC = c.relativeTtc;
            m_FCW_nKalmanNew = c.framesTracked;
            nFCW_VerticalGroupFinal = 2;
            FCW_AvoidFalseAlarm(80, 15, 0);
            EXPECT_EQ(m_FCW_bSecondAlarm, c.headway) << (night ? "night: " : "day: ") << c.why;
        }
    }
}

TEST(FcwAlarm, VetoesFollowTheWidthFilterDecelerationAndEdges)
{
    /* main filter at -10: the width filter at -3 clears both, at -5 only
     * the collision request, at -8 neither */
    const struct {
        float width;
        int headway, collision;
    } cases[] = {{-3.0f, 0, 0}, {-5.0f, 1, 0}, {-8.0f, 1, 1}};
    for (const auto &c : cases) {
        fresh();
        m_FCW_bSecondAlarm = 1;
        uFCW_bRelativeAlarm = 1;
        nFCW_VerticalGroupFinal = 2;
        fFcwKalmanSpeedKph = -10.0f;
        fFcwKalmanSpeedKph_WidthDist = c.width;
        m_blackbox_ref_ttc = -3.0f;
        fFCW_RelativeTTC = -4.0f;
        m_FCW_nKalmanNew = 30;
        FCW_AvoidFalseAlarm(80, 15, 0);
        EXPECT_EQ(m_FCW_bSecondAlarm, c.headway) << c.width;
        EXPECT_EQ(uFCW_bRelativeAlarm, c.collision) << c.width;
    }
    /* fifteen strong samples anywhere in the last fifty mean braking */
    for (int run : {14, 15}) {
        fresh();
        for (int i = 0; i < 50; i++)
            FCW_AvoidFalseAlarm(35, 15, static_cast<int16_t>(i >= 20 && i < 20 + run ? 95 : 10));
        uFCW_bRelativeAlarm = 1;
        nFCW_VerticalGroupFinal = 2;
        fFcwKalmanSpeedKph = 0;
        FCW_AvoidFalseAlarm(35, 15, 10);
        EXPECT_EQ(m_FCW_IsDeceleration, run == 15 ? 1 : 0) << run;
        EXPECT_EQ(uFCW_bRelativeAlarm, run == 15 ? 0 : 1) << run;
    }
    /* no final vertical group: the collision request goes by day */
    fresh();
    uFCW_bRelativeAlarm = 1;
    nFCW_VerticalGroupFinal = 0;
    FCW_AvoidFalseAlarm(80, 15, 0);
    EXPECT_EQ(uFCW_bRelativeAlarm, 0);
}

TEST(FcwTracking, DominantBoxAndItsLevel)
{
    fresh();
    /* without a previous box the nearest qualifying box wins; every box
     * that led the scan is marked */
    CFcwRectInfo boxes[3] = {box(100, 140, 150, 150), box(100, 150, 150, 160),
                             box(100, 150, 150, 160)};
    CFcwRectInfo out;
    CFcwRectInfo_INIT(&out);
    ASSERT_EQ(FCW_DetectDominantBox(0, 3, boxes, &out), 1);
    EXPECT_EQ(out.sBottom, 160);
    EXPECT_EQ(boxes[0].sCandidateMark, 10);
    EXPECT_EQ(boxes[1].sCandidateMark, 10);
    EXPECT_EQ(boxes[2].sCandidateMark, 0) << "equal bottoms: the first wins";
    /* a box below min(369 - VP, 230) = 209 is never chosen then */
    CFcwRectInfo low = box(100, 200, 150, 215);
    EXPECT_EQ(FCW_DetectDominantBox(0, 1, &low, &out), 0);

    /* 35 m, tolerance 10: 9 rows gains a level, 11 does not */
    const int row35 = 239 - 160 + 19; /* 650 / 35 = 18.6 rows below the horizon */
    for (int step : {9, 11}) {
        fresh();
        m_PrevDominantBox[0] = box(100, row35 - 20 - step, 150, row35 - step);
        m_PrevDominantBox[0].uTrackLevel = 1;
        m_DominantBox[0] = box(100, row35 - 20, 150, row35);
        m_DominantBox[0].uTrackLevel = 1;
        FCW_DAY_Tracking(0);
        EXPECT_EQ(m_DominantBox[0].uTrackLevel, step == 9 ? 2 : 1) << step;
    }
}

TEST(FcwFinalBox, OnlyATracedLineMakesATargetBeforeConfirmation)
{
    fresh();
    m_DominantBox[0] = box(120, 140, 200, 170);
    IsDominantBox[0] = IsRealDominantBox[0] = 1;
    FCW_MakeFinalBox(60);
    EXPECT_EQ(m_FCW_FinalBox[0].sBottom, 0);

    m_IsVehicle[0] = 1;
    FCW_MakeFinalBox(60);
    EXPECT_EQ(m_FCW_FinalBox[0].sBottom, 170);
    /* 91 rows below the horizon: 650 / 91 = 7.1 m */
    EXPECT_EQ(m_FCW_FinalBox[0].sDistance, 7);

    /* a width jump from 50 to 70 columns is undone on the side that moved */
    fresh();
    m_IsVehicle[0] = 1;
    IsDominantBox[0] = 1;
    m_FCW_PrevFinalBox = box(120, 140, 169, 170);
    m_DominantBox[0] = box(120, 140, 189, 170);
    FCW_MakeFinalBox(60);
    EXPECT_EQ(m_FCW_FinalBox[0].sLeft, 120);
    EXPECT_EQ(m_FCW_FinalBox[0].sRight, 169);
}

TEST(FcwFilters, ABoxOverhangingTheLaneIsNeverTracked)
{
    fresh();
    m_IsVehicle[0] = m_IsPrevVehicle[0] = 1;
    /* lane 60..260 (201 wide): a fifth is 40 columns */
    m_FCW_FinalBox[0] = box(15, 130, 120, 170);
    FCWS_KalmanMain(60, 15);
    EXPECT_EQ(fFcwKalmanDistanceM, 0.0f);
    EXPECT_EQ(uFcwIsKalmanObjNew, 0);
    m_FCW_FinalBox[0] = box(25, 130, 120, 170);
    FCWS_KalmanMain(60, 15);
    EXPECT_NEAR(fFcwKalmanDistanceM, 650.0f / 91.0f, 0.5f);
    EXPECT_EQ(fFcwKalmanSpeedKph, 0.0f) << "no relative speed from a fresh track";
}

/* By night the filter follows the dominant box's road row (its refined
 * bottom when it has one) and starts afresh on every frame whose measured
 * distance lies beyond 32 m, so out there it reports each frame's own
 * measurement (times 0.9) and no relative speed. */
TEST(FcwFilters, NightTrackStartsAfreshBeyondThirtyTwoMetres)
{
    fresh();
    m_DayMode = 1;
    m_IsVehicle[0] = 1;
    const int H = 239 - VANISH_POINT;
    auto frame = [&](int rowsBelow, bool refined) {
        m_PrevDominantBox[0] = m_DominantBox[0];
        IsPrevDominantBox[0] = m_DominantBox[0].sBottom > 0 ? 1 : 0;
        m_DominantBox[0] = box(140, H, 180, refined ? H + 5 : H + rowsBelow);
        if (refined)
            m_DominantBox[0].sWidthBottom = static_cast<int16_t>(H + rowsBelow);
        FCWS_KalmanMain(70, 15);
    };
    /* 650 / 22 = 29.5 m: the track goes on */
    for (int i = 0; i < 12; i++)
        frame(22, i % 2 == 0);
    EXPECT_EQ(m_FCW_nKalmanNew, 11);
    EXPECT_NEAR(fFcwKalmanDistanceM, 0.9f * 650.0f / 22.0f, 0.3f);
    /* 650 / 18 = 36.1 m, a change of 7 m: a fresh start on every frame */
    for (int i = 0; i < 3; i++) {
        frame(18, true);
        EXPECT_EQ(m_FCW_nKalmanNew, 0);
        EXPECT_NEAR(fFcwKalmanDistanceM, 0.9f * 650.0f / 18.0f, 0.1f);
        EXPECT_EQ(fFcwKalmanSpeedKph, 0.0f);
    }
    m_DayMode = 0;
}

} // namespace
