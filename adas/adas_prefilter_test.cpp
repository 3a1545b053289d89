/*
 * adas_prefilter_test.cpp - the pre-filters on small hand-made pictures:
 * which rows they touch, uniform pictures, steps of known height, chroma.
 */
#include "adas_globals.h"
#include "adas_prefilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

constexpr int W = ADAS_W, H = ADAS_H, CW = ADAS_CW;

struct Planes {
    std::vector<uint8_t> y = std::vector<uint8_t>(W * H, 100);
    std::vector<uint8_t> cb = std::vector<uint8_t>(CW * H, 128);
    std::vector<uint8_t> cr = std::vector<uint8_t>(CW * H, 128);
};

/* Restores the engine-wide vanishing point after each test. */
class Prefilter : public ::testing::Test {
  protected:
    void SetUp() override { set_vanish(160); }
    void TearDown() override { set_vanish(160); }
    static void set_vanish(int32_t vp)
    {
        VANISH_POINT = vp;
        _IHIGH = vp - 15;
        _ILOW = std::max(0, vp - 140);
    }
};

/* A vertical step between column x and x + 1 on every row. */
std::vector<uint8_t> step_picture(int x, int left, int right)
{
    std::vector<uint8_t> y(W * H);
    for (int r = 0; r < H; r++)
        for (int c = 0; c < W; c++)
            y[r * W + c] = static_cast<uint8_t>(c <= x ? left : right);
    return y;
}

TEST_F(Prefilter, VanishingRowAtTheBottomLeavesSmoothingAndEdgesUntouched)
{
    set_vanish(1); /* start row 238 */
    Planes p;
    std::vector<uint8_t> out(W * H, 0xAA);
    AveragingSmoothing(p.y.data(), out.data());
    PrewittEdgeDetection(p.y.data(), out.data(), 45);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0xAA; }));
}

TEST_F(Prefilter, UniformPictureGivesNoBandNoEdgesAndUnchangedSmoothing)
{
    Planes p;
    std::vector<uint8_t> band(W * H, 0xAA), smooth(W * H, 0xAA), grad(W * H, 0xAA),
        edges(W * H, 0xAA);
    GoldFilter(p.y.data(), p.cb.data(), p.cr.data(), band.data(), 24);
    AveragingSmoothing(p.y.data(), smooth.data());
    PrewittEdgeDetectionY(p.y.data(), band.data(), grad.data(), 0);
    PrewittEdgeDetection(p.y.data(), edges.data(), 0);
    const int r = 239 - VANISH_POINT; /* 79 */
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const int i = y * W + x;
            /* band rows s .. bottom - 1 are cleared, s = 234 - VP */
            if (y >= 234 - VANISH_POINT && y < 239 - _ILOW) {
                ASSERT_EQ(band[i], 0) << y << "," << x;
            }
            if (y >= r && y <= 237 && x >= 2 && x <= 317) {
                ASSERT_EQ(smooth[i], 100) << y << "," << x;
            } else {
                ASSERT_EQ(smooth[i], 0xAA) << "outside the smoothed rows " << y << "," << x;
            }
            if (y >= r && y < std::min(361 - VANISH_POINT, 230) && x >= 5 && x <= 314) {
                ASSERT_EQ(grad[i], 0) << y << "," << x;
            }
            /* windows of row y write row y + 1 from column 1 and the first
             * pixel of row y + 2; the last window of row 237 reaches past
             * the plane (read as 0) */
            if (y >= r + 1 && y <= 238 && !(y == r + 1 && x == 0) && !(y == 238 && x == 319)) {
                ASSERT_EQ(edges[i], 0) << y << "," << x;
            }
        }
}

TEST_F(Prefilter, HorizontalGradientOfStepsOfKnownHeight)
{
    struct Case {
        int left, right;
        uint8_t expect[4]; /* columns x - 1 .. x + 2 */
        const char *why;
    } cases[] = {
        {60, 80, {20, 40, 40, 20}, "rising step of 20"},
        {80, 60, {148, 168, 168, 148}, "falling step of 20: 128 - g"},
        {60, 67, {0, 0, 0, 0}, "step of 7: 14 and 7 are not above 15"},
        {0, 255, {255, 255, 255, 255}, "full step: capped at 255"},
    };
    const int x = 150;
    for (const Case &c : cases) {
        std::vector<uint8_t> y = step_picture(x, c.left, c.right);
        std::vector<uint8_t> band(W * H, 0), out(W * H, 0xAA);
        PrewittEdgeDetectionY(y.data(), band.data(), out.data(), 0);
        const int row = 150;
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(out[row * W + x - 1 + k], c.expect[k]) << c.why << " column " << x - 1 + k;
        EXPECT_EQ(out[row * W + x - 3], 0) << c.why;
        EXPECT_EQ(out[row * W + x + 4], 0) << c.why;
    }
}

TEST_F(Prefilter, GradientThresholdAndBandCleanUp)
{
    std::vector<uint8_t> y = step_picture(150, 90, 110); /* rising 20, bright: Y > 80 */
    std::vector<uint8_t> band(W * H, 0), out(W * H, 0);
    PrewittEdgeDetectionY(y.data(), band.data(), out.data(), 30);
    EXPECT_EQ(out[150 * W + 149], 0) << "20 is below the threshold 30";
    EXPECT_EQ(out[150 * W + 150], 40);

    band[150 * W + 151] = 26; /* a bright marking pixel on light road */
    PrewittEdgeDetectionY(y.data(), band.data(), out.data(), 0);
    EXPECT_EQ(out[150 * W + 150], 0);
    EXPECT_EQ(out[150 * W + 151], 0);
    EXPECT_EQ(out[150 * W + 152], 0);
    EXPECT_EQ(out[150 * W + 149], 20) << "outside the cleared three";
}

TEST_F(Prefilter, RednessIsCrMinusCbOnTwoColumns)
{
    Planes p;
    std::vector<uint8_t> out(W * H, 0xAA);
    CrCbFilter(p.cr.data(), p.cb.data(), out.data());
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0; }))
        << "grey input";
    p.cr[10 * CW + 7] = 200;
    p.cb[10 * CW + 7] = 100;
    p.cr[11 * CW + 7] = 100;
    p.cb[11 * CW + 7] = 200; /* bluish: no redness */
    CrCbFilter(p.cr.data(), p.cb.data(), out.data());
    EXPECT_EQ(out[10 * W + 14], 100);
    EXPECT_EQ(out[10 * W + 15], 100);
    EXPECT_EQ(out[10 * W + 16], 0);
    EXPECT_EQ(out[11 * W + 14], 0);
}

/* A bar of 5 bright columns: with the narrowest band (width 2, d = 0 on
 * every row) only its middle is brighter than the pixels 3 columns to each
 * side; where the band is wide (the bottom rows at width 24) the whole bar
 * lights. */
TEST_F(Prefilter, BandWidthDecidesWhichBarColumnsLight)
{
    Planes p;
    for (int r = 0; r < H; r++)
        for (int c = 100; c <= 104; c++)
            p.y[r * W + c] = 180;
    std::vector<uint8_t> narrow(W * H, 0xAA), wide(W * H, 0xAA);
    GoldFilter(p.y.data(), p.cb.data(), p.cr.data(), narrow.data(), 2);
    GoldFilter(p.y.data(), p.cb.data(), p.cr.data(), wide.data(), 24);
    const int top = 239 - _IHIGH, bottom = 239 - _ILOW;
    for (int r = top; r < bottom; r++) {
        for (int c = 90; c <= 114; c++) {
            const uint8_t v = narrow[r * W + c];
            /* each side averages this column's neighbour with the last
             * column's, so the bar's middle pair lights: 80 + 40 */
            if (c == 102 || c == 103) {
                ASSERT_EQ(v, 120) << "row " << r << " column " << c;
            } else {
                ASSERT_EQ(v, 0) << "row " << r << " column " << c;
            }
        }
    }
    const int r = bottom - 1; /* d = 22: both sides far outside the bar */
    for (int c = 100; c <= 104; c++)
        EXPECT_EQ(wide[r * W + c], 160) << c;
    EXPECT_EQ(wide[r * W + 99], 0);
    EXPECT_EQ(wide[r * W + 105], 0);
}

TEST_F(Prefilter, ColourContrastBrightensTheBand)
{
    /* a yellow marking: grey luma, strong Cr - Cb contrast on its columns */
    Planes p;
    for (int r = 0; r < H; r++) {
        p.cr[r * CW + 51] = 150;
        p.cb[r * CW + 51] = 90;
    }
    std::vector<uint8_t> out(W * H, 0);
    GoldFilter(p.y.data(), p.cb.data(), p.cr.data(), out.data(), 2);
    const int r = 200;
    EXPECT_EQ(out[r * W + 102], 120) << "kc = 60 on both sides of the comparison";
    EXPECT_EQ(out[r * W + 110], 0);
}

/* No vanishing row the setup or the learner can produce makes a filter
 * touch memory outside its planes (checked under the sanitizer builds and
 * by the guard bytes here). */
TEST_F(Prefilter, ExtremeVanishingRowsStayInsideThePlanes)
{
    for (int vp : {-10, 0, 1, 5, 120, 200, 234, 239, 245, 400}) {
        set_vanish(vp);
        Planes p;
        const size_t guard = 4096;
        std::vector<uint8_t> out(W * H + 2 * guard, 0x5C);
        uint8_t *o = out.data() + guard;
        GoldFilter(p.y.data(), p.cb.data(), p.cr.data(), o, 24);
        AveragingSmoothing(p.y.data(), o);
        PrewittEdgeDetectionY(p.y.data(), o, o, 0);
        PrewittEdgeDetection(p.y.data(), o, 45);
        for (size_t i = 0; i < guard; i++) {
            ASSERT_EQ(out[i], 0x5C) << "vanishing row " << vp;
            ASSERT_EQ(out[guard + W * H + i], 0x5C) << "vanishing row " << vp;
        }
    }
}

} // namespace
