/*
 * fcw_setup_test.cpp - the vehicle detector's reset, its distance tables,
 * its records and the two distance filters, against independent
 * double-precision computations.
 */
#include "fcw.h"
#include "fcw_kalman.h"
#include "ldws_test_util.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

void fresh(int32_t vanishY = 160, int32_t height = 1300)
{
    ldwstest::reset_lane_state(160, vanishY, height);
    FCW_Init();
    FCWS_KalmanInit();
}

/* The divisor bands of the map, written out as the installation manual
 * lists them: first vanishing row of each band and its divisor. */
int32_t manual_divisor(int32_t vp)
{
    if (vp < 118)
        return 203;
    if (vp > 197)
        return 364;
    static const int32_t divisors[] = {213, 222, 231, 240, 249, 259, 268, 277,
                                       287, 296, 306, 315, 325, 335, 344, 354};
    return divisors[(vp - 118) / 5];
}

TEST(FcwSetup, DistanceMapPlacesRoadPointsBelowTheHorizon)
{
    for (int32_t vp : {100, 117, 118, 140, 157, 158, 160, 162, 175, 197, 198, 210}) {
        for (int32_t h : {1000, 1300, 1650}) {
            fresh(vp, h);
            EXPECT_EQ(m_DistanceMap[0], 0);
            EXPECT_EQ(m_DistanceMap[1], 0);
            EXPECT_EQ(m_DistanceMap[2], 0);
            const double k = manual_divisor(vp);
            EXPECT_EQ(FCW_DistanceDivisor(vp), manual_divisor(vp)) << vp;
            for (int d = 3; d < 120; d++) {
                /* exact: the integer quotient is the floor of the real one */
                const int32_t want = (239 - vp) + static_cast<int32_t>(
                                                      std::floor(double(h) * vp / (k * d)));
                ASSERT_EQ(m_DistanceMap[d], want) << "vp " << vp << " h " << h << " d " << d;
                /* and, where the bands keep VP / K near 0.5625, it is the
                 * flat-road row with a focal factor near 562.5 */
                const double rows = 0.5625 * h / d;
                if (vp >= 118 && vp <= 197) {
                    EXPECT_NEAR(m_DistanceMap[d] - (239 - vp), rows, rows * 0.03 + 1.0)
                        << "vp " << vp << " d " << d;
                }
            }
        }
    }
    fresh(160, 1300);
    EXPECT_EQ(m_DistanceMap[10], 151); /* 79 + 208000 / 2870 */
}

TEST(FcwSetup, ReferenceTimeToCollisionTable)
{
    fresh();
    EXPECT_EQ(fRcwRelatveTtcRef[0], 0.0f);
    for (int v = 1; v <= 100; v++) {
        const double ms = v / 3.6;
        const double margin = std::max(0.0, 0.5 - 0.005 * v);
        const double want = (ms * 0.5 + v * (0.01 * v + 0.4)) / ms + margin;
        EXPECT_NEAR(fRcwRelatveTtcRef[v], want, 1e-4) << v;
    }
    const struct {
        int v;
        float s;
    } listed[] = {{1, 2.471f}, {10, 2.75f}, {30, 3.37f}, {60, 4.30f}, {80, 4.92f}, {100, 5.54f}};
    for (const auto &c : listed)
        EXPECT_NEAR(fRcwRelatveTtcRef[c.v], c.s, 0.0015) << c.v;
}

TEST(FcwSetup, ExpectedWidthGrowsWithTheRowBelowTheHorizon)
{
    fresh();
    EXPECT_EQ(FCW_CalculateWidthFromDistance(79), 0);    /* the horizon */
    EXPECT_LT(FCW_CalculateWidthFromDistance(70), 0);    /* above it */
    EXPECT_EQ(FCW_CalculateWidthFromDistance(179), 120); /* 100 rows below */
    EXPECT_EQ(FCW_CalculateWidthFromDistance(84), 6);    /* 5 x 1.2 */
}

TEST(FcwSetup, ResetClearsTrackingAndKeepsRecordDefaults)
{
    fresh();
    m_IsVehicle[0] = 1;
    m_DominantBox[0].sBottom = 150;
    m_FCW_FinalBox[3].sBottom = 140;
    uFCW_bRelativeAlarm = 1;
    m_FCW_History_Luminance[7] = 3;
    FCW_LeftRgnX[2][100] = 44;
    FCW_Init();
    EXPECT_EQ(m_IsVehicle[0], 0);
    EXPECT_EQ(m_DominantBox[0].sBottom, 0);
    EXPECT_EQ(m_DominantBox[0].sMergeLink, -1);
    EXPECT_EQ(m_FCW_FinalBox[3].sBottom, 0);
    EXPECT_EQ(uFCW_bRelativeAlarm, 0);
    EXPECT_EQ(m_FCW_History_Luminance[7], 65535);
    EXPECT_EQ(FCW_LeftRgnX[2][100], 0);
    EXPECT_EQ(uFcwTimes, 40);
    EXPECT_EQ(m_FCW_VanishY, VANISH_POINT);
    EXPECT_EQ(m_FCW_ReGroupTireLine[1][14].uGroup, 255);

    CFcwLineInfo line;
    std::memset(&line, 0x5a, sizeof line);
    CFcwLineInfo_INIT(&line);
    EXPECT_EQ(line.uGroup, 255);
    EXPECT_EQ(line.sX0, 0);
    CFcwVerticalRect rect;
    std::memset(&rect, 0x5a, sizeof rect);
    CFcwVerticalRect_INIT(&rect);
    EXPECT_EQ(rect.uGroup, 255);
    EXPECT_EQ(rect.sBottom, 0);
    EXPECT_EQ(rect.iUntouched, 0x5a5a5a5a); /* left alone */
    CBottsDot dot;
    CBottsDot_INIT(&dot);
    EXPECT_EQ(dot.iValue[2], -9999);
}

TEST(FcwFilters, RowToDistanceConversions)
{
    fresh();
    /* 500 x camera height / rows below the horizon */
    EXPECT_NEAR(256.0f * vonra_ConvertPnyvToZn(65.0f / 512.0f), 10.0, 0.001);
    EXPECT_NEAR(256.0f * vonra_ConvertPnyvToZn(130.0f / 512.0f), 5.0, 0.001);
    for (int r = 5; r < 160; r += 7)
        EXPECT_NEAR(256.0f * vonra_ConvertPnyvToZn(r / 512.0f), 650.0 / r, 650.0 / r * 1e-5);

    int16_t pu, pr;
    CFCW_Predict(0, 1, 0, 50, &pu, &pr);
    EXPECT_EQ(pr, 50);
    int16_t cu, cr;
    float lat, dist, latSpeed, speed;
    CFCW_Correct(0, 0, 50, &cu, &cr, &lat, &dist, &latSpeed, &speed);
    EXPECT_NEAR(dist, 13.0, 0.01);
    EXPECT_NEAR(lat, 0.0, 1e-4);
    CFCW_Predict(0, 1, 25, 50, &pu, &pr);
    CFCW_Correct(0, 25, 50, &cu, &cr, &lat, &dist, &latSpeed, &speed);
    EXPECT_NEAR(lat, -0.65, 0.01); /* 25 columns left of the axis at 13 m */

    CFCW_Init_HD();
    CFCW_Predict(0, 1, 0, 50, &pu, &pr);
    CFCW_Correct(0, 0, 50, &cu, &cr, &lat, &dist, &latSpeed, &speed);
    EXPECT_NEAR(dist, 8.67, 0.01);
}

/* A gap closing at a steady rate, measured as whole rows: both filters
 * settle on the true distance and closing speed. */
TEST(FcwFilters, SettleOnAClosingTarget)
{
    fresh();
    const double fps = 15, closing = 1.5; /* m/s */
    double gap = 30;
    int16_t pu, pr, cu, cr, sp;
    float lat = 0, dist = 0, latSpeed = 0, speed = 0, d2 = 0, s2 = 0;
    for (int i = 0; i < 150; i++) {
        const int16_t rows = static_cast<int16_t>(std::lround(650.0 / gap));
        CFCW_UpdateStateMatrices(15);
        CFCW_Predict(0, i == 0, 0, rows, &pu, &pr);
        CFCW_Correct(0, 0, rows, &cu, &cr, &lat, &dist, &latSpeed, &speed);
        vonra_SFCW_UpdateStateMatrices(15);
        vonra_SFCW_Predict(i == 0, rows, &sp);
        vonra_SFCW_Correct(rows, &sp, &d2, &s2);
        gap -= closing / fps;
    }
    EXPECT_NEAR(dist, gap, gap * 0.08);
    EXPECT_NEAR(speed, -closing, 0.5);      /* metres per second */
    EXPECT_NEAR(d2, gap, gap * 0.08);
    EXPECT_NEAR(s2, -closing * 3.6, 1.8);   /* kilometres per hour */
}

} // namespace
