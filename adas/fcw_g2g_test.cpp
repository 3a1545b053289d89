/*
 * fcw_g2g_test.cpp - front-car start detection on drawn redness images:
 * the line scans and their limits, the search region, settling the
 * references, and the two ways a start is detected and latched.
 */
#include "fcw_night.h"
#include "ldws_test_util.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Image {
    std::vector<uint8_t> px = std::vector<uint8_t>(320 * 240, 0);
    void fill(int left, int top, int right, int bottom, uint8_t v = 100)
    {
        for (int y = top; y <= bottom; y++)
            for (int x = left; x <= right; x++)
                px[y * 320 + x] = v;
    }
    uint8_t *data() { return px.data(); }
};

/* The lane set-up runs with a level camera at the reference height; the
 * detector then sees the given vanishing row and camera height. */
void fresh(int dayMode = 0, int32_t vanishY = 160, int32_t height = 1300)
{
    ldwstest::reset_lane_state(160, 160, 1300);
    VANISH_POINT = vanishY;
    m_VehicleHeight = height;
    m_DayMode = dayMode;
    G2G_INIT();
}

/* Runs of red along a row: a line needs more than 10 pixels; a column run
 * needs 3. */
TEST(FcwG2g, LineScansAndTheirLimits)
{
    const struct {
        int len;
        int lines;
    } rows[] = {{10, 0}, {11, 1}, {40, 1}};
    for (const auto &c : rows) {
        fresh();
        Image im;
        im.fill(150, 120, 150 + c.len - 1, 120);
        G2G_CalculateHorizontalLine(40, im.data());
        EXPECT_EQ(nFCWLine, c.lines) << c.len;
        EXPECT_EQ(m_FCWN_EdgeWrate[120], c.lines ? c.len : 0) << c.len;
    }
    const struct {
        int len;
        int lines;
    } cols[] = {{2, 0}, {3, 1}, {12, 1}};
    for (const auto &c : cols) {
        fresh();
        Image im;
        im.fill(160, 120, 160, 120 + c.len - 1);
        G2G_CalculateVerticalLine(60, im.data());
        ASSERT_EQ(nFcwVeticalLine, c.lines) << c.len;
        if (c.lines) {
            EXPECT_EQ(m_FcwVerticalLine[0].sY, 120);
            EXPECT_EQ(m_FcwVerticalLine[0].sY1, 120 + c.len); /* the row that ended it */
        }
    }
    /* the threshold is strict: a value equal to it is not red */
    fresh();
    Image eq;
    eq.fill(150, 120, 180, 120, 40);
    G2G_CalculateHorizontalLine(40, eq.data());
    EXPECT_EQ(nFCWLine, 0);

    /* more candidates than records: the counts stop at 249 and 499 */
    fresh();
    Image many;
    for (int y = 81; y <= 220; y++)
        for (int x = 50; x + 11 <= 270; x += 13)
            many.fill(x, y, x + 11, y);
    G2G_CalculateHorizontalLine(40, many.data());
    EXPECT_EQ(nFCWLine, 249);
    Image tall;
    for (int x = 46; x < 275; x++)
        for (int y = 81; y + 3 < 220; y += 5)
            tall.fill(x, y, x, y + 2);
    G2G_CalculateVerticalLine(60, tall.data());
    EXPECT_EQ(nFcwVeticalLine, 499);
}

/* The default region: below the horizon, 141 rows deep at most to row 230,
 * 115 columns each side at the reference camera height. */
TEST(FcwG2g, DefaultSearchRegion)
{
    const struct {
        int32_t vanish, height;
        int row;       /* a red run on this row, columns 160..180 */
        bool scanned;
        const char *why;
    } cases[] = {
        {160, 1300, 80, true, "first row below the horizon"},
        {160, 1300, 79, false, "the horizon row itself"},
        {160, 1300, 220, true, "141 rows below"},
        {160, 1300, 221, false, "below the region"},
        {250, 1300, 0, true, "a horizon above the picture: from row 0"},
        {250, 1300, 131, false, "... down to 380 - vanish"},
        {160, 0, 120, true, "no camera height: the reference one"},
    };
    for (const auto &c : cases) {
        fresh(0, c.vanish, c.height);
        Image im;
        im.fill(160, c.row, 180, c.row);
        G2G_CalculateHorizontalLine(40, im.data());
        EXPECT_EQ(nFCWLine, c.scanned ? 1 : 0) << c.why;
    }
    /* columns: 160 +- 115 at 1.3 m, +- 57 at 2.6 m */
    for (const auto &c : {std::pair{1300, 45}, std::pair{2600, 103}}) {
        fresh(0, 160, c.first);
        Image in, out;
        in.fill(c.second, 120, c.second + 11, 120);
        out.fill(c.second - 12, 120, c.second - 1, 120);
        G2G_CalculateHorizontalLine(40, in.data());
        EXPECT_EQ(nFCWLine, 1) << c.first;
        G2G_CalculateHorizontalLine(40, out.data());
        EXPECT_EQ(nFCWLine, 0) << c.first;
    }
}

/* Without a red car ahead no reference settles: after twelve calls the
 * detector gives up until it is reset. */
TEST(FcwG2g, GivesUpWithoutARedCar)
{
    fresh();
    Image none, car;
    car.fill(130, 140, 190, 160);
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(G2G_Main(none.data()), 0) << i;
    EXPECT_EQ(m_G2g_IsExecute, 0);
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(G2G_Main(car.data()), 0);
    EXPECT_EQ(m_G2G_InitialTotalCrLen, 0);
    G2G_INIT();
    EXPECT_EQ(m_G2g_IsExecute, 1);
}

/* The red length falls below half of its reference: the sixth such call
 * latches the detection, the seventh reports it, and it stays reported. */
TEST(FcwG2g, RedLengthHalvedReportsAStart)
{
    for (int dayMode : {0, 1}) {
        fresh(dayMode);
        Image car, gone;
        car.fill(130, 140, 179, 159);  /* 50 columns of 20 red rows */
        gone.fill(130, 140, 179, 147); /* 8 rows: less than half */
        const int32_t length = 50 * 21;
        for (int i = 0; i < 10; i++)
            EXPECT_EQ(G2G_Main(car.data()), 0);
        EXPECT_EQ(m_G2G_InitialTotalCrLen, length) << "the mean of ten";
        EXPECT_EQ(m_G2G_rcROI[3], 0);
        EXPECT_EQ(G2G_Main(car.data()), 0);
        /* the region is learned from the red columns and rows */
        EXPECT_EQ(m_G2G_rcROI[0], 130);
        EXPECT_EQ(m_G2G_rcROI[1], 140);
        EXPECT_EQ(m_G2G_rcROI[2], 179);
        EXPECT_EQ(m_G2G_rcROI[3], 160);
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(G2G_Main(gone.data()), 0) << dayMode << " call " << i;
        EXPECT_EQ(m_G2G_IsOnce, 1);
        EXPECT_EQ(G2G_Main(gone.data()), 1);
        EXPECT_EQ(G2G_Main(car.data()), 1) << "latched until reset";
        G2G_INIT();
        EXPECT_EQ(G2G_Main(car.data()), 0);
    }
}

/* A length that comes back resets the count: five low calls, one full one,
 * five low ones again make no detection. */
TEST(FcwG2g, AStandingCarNeverReportsAStart)
{
    fresh();
    Image car, dim;
    car.fill(130, 140, 179, 159);
    dim.fill(130, 140, 179, 147);
    for (int i = 0; i < 11; i++)
        G2G_Main(car.data());
    for (int round = 0; round < 5; round++) {
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(G2G_Main(dim.data()), 0);
        EXPECT_EQ(G2G_Main(car.data()), 0);
    }
    for (int i = 0; i < 60; i++)
        EXPECT_EQ(G2G_Main(car.data()), 0);
    EXPECT_EQ(m_G2G_IsOnce, 0);
}

/* The lowest strong red row settles over thirty calls; when it vanishes
 * (no row with more than 35 red pixels in runs) eight calls in a row latch
 * a start, even with the red length kept. */
TEST(FcwG2g, LowestRedRowRisingReportsAStart)
{
    fresh();
    Image car, stripes;
    car.fill(130, 140, 179, 159);
    /* two red columns of three: the red length stays above half, but no
     * row has a run of more than 10 */
    for (int x = 130; x <= 179; x++)
        if ((x - 130) % 3 != 2)
            stripes.fill(x, 140, x, 159);
    for (int i = 0; i < 30; i++)
        EXPECT_EQ(G2G_Main(car.data()), 0);
    EXPECT_EQ(m_G2G_AvgMaxBottom, 159);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(G2G_Main(stripes.data()), 0) << i;
    EXPECT_EQ(m_G2G_IsOnce, 1);
    EXPECT_EQ(G2G_Main(stripes.data()), 1);

    /* a rise of 4 rows by day is not a start, 5 is */
    for (int rise : {4, 5}) {
        fresh();
        Image up;
        up.fill(130, 140 - rise, 179, 159 - rise);
        for (int i = 0; i < 30; i++)
            G2G_Main(car.data());
        for (int i = 0; i < 9; i++)
            G2G_Main(up.data());
        EXPECT_EQ(m_G2G_IsOnce, rise >= 5 ? 1 : 0) << rise;
    }
}

/* A learned region narrower than 20 columns or lower than 20 rows is
 * widened to the right and downward, inside the picture. */
TEST(FcwG2g, LearnedRegionIsAtLeastTwentyWide)
{
    const struct {
        int left, top, right, bottom;
        int16_t want[4];
    } cases[] = {
        {150, 140, 159, 151, {150, 140, 170, 160}},
        {180, 120, 187, 125, {180, 120, 200, 140}},
    };
    for (const auto &c : cases) {
        fresh(0);
        Image im;
        im.fill(c.left, c.top, c.right, c.bottom, 100);
        /* a long bar keeps the length above the threshold; only the narrow
         * block is red enough (above 70) for the region */
        im.fill(100, 200, 220, 203, 65);
        for (int i = 0; i < 11; i++)
            G2G_Main(im.data());
        ASSERT_GT(m_G2G_InitialTotalCrLen, 0);
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(m_G2G_rcROI[k], c.want[k]) << c.left << " " << k;
    }
}

} // namespace
