/*
 * fcw_edges_test.cpp - the side-lane and spare edge operators of the day
 * detector against independent computations: the gradients against
 * OpenCV's filter2D with the same kernels, the shadow runs against a plain
 * per-row scan written here.
 */
#include "fcw.h"
#include "ldws_test_util.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <random>
#include <vector>

namespace {

constexpr int W = 320, H = 240;

// The detector keeps its state in globals. Starting from here stops a gain, region or line list
// set by one test from affecting the next.
void fresh()
{
    ldwstest::reset_lane_state(160, 160, 1300);
    FCW_Init();
}

/* A road picture with what the edge operators look for: bright road with
 * noise, dark horizontal bands (shadows under cars), thin dark vertical
 * stripes with a brighter side (tyres and body edges) and a dark area. */
std::vector<uint8_t> road_picture(unsigned seed)
{
    // A fixed seed makes the picture repeatable. The distributions may yield other numbers with
    // another standard library, which does no harm because the expected values are computed from
    // the same picture.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-6, 6);
    std::vector<uint8_t> img(W * H);
    // The ground level rises by 6 every 40 columns, from 110 to 152, and noise keeps it between
    // 104 and 158.
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            img[y * W + x] = static_cast<uint8_t>(110 + (x / 40) * 6 + noise(rng));
    // These ranges keep the shapes inside the picture: stripes cover rows 70 to 229 at the
    // extremes, and their sides stay within columns 0 to 295.
    std::uniform_int_distribution<int> col(4, W - 30), row(85, H - 25), shade(5, 70);
    for (int k = 0; k < 12; k++) { /* shadow bands */
        // The shade runs from 5 to 70, so a band pixel lies between 8 and 79 and the cast cannot
        // wrap.
        const int x0 = col(rng), y0 = row(rng), v = shade(rng);
        for (int y = y0; y < y0 + 4; y++)
            for (int x = x0; x < x0 + 25 && x < W; x++)
                img[y * W + x] = static_cast<uint8_t>(v + noise(rng) / 2 + 6);
    }
    for (int k = 0; k < 30; k++) { /* stripes, 1 or 2 wide, a mid-grey on one side */
        const int x0 = col(rng), y0 = row(rng), v = shade(rng), wide = 1 + k % 2;
        // Together with k % 2 this gives the four combinations of width and side in turn: 1 wide
        // left, 2 wide left, 1 wide right, 2 wide right.
        const int side = k % 4 < 2 ? -1 : 1;
        for (int y = y0 - 15; y < y0 + 15; y++) {
            for (int x = x0; x < x0 + wide; x++)
                img[y * W + x] = static_cast<uint8_t>(v / 2 + 3);
            for (int d = 1; d <= 4; d++) {
                const int x = side < 0 ? x0 - d : x0 + wide - 1 + d;
                img[y * W + x] = static_cast<uint8_t>(50 + v / 3);
            }
        }
    }
    // Drawn last, so it covers whatever bands and stripes fell there. Its value of 30 lies below
    // 40, where the vertical filters ask for less contrast.
    for (int y = 170; y < 200; y++) /* a dark area */
        for (int x = 250; x < 300; x++)
            img[y * W + x] = 30;
    return img;
}

/* A 3 x 3 correlation of the picture by OpenCV, as integers. */
cv::Mat correlate(const std::vector<uint8_t> &img, const float (&k)[9])
{
    // The header shares the vector's memory without copying; the const_cast is acceptable because
    // the picture is only read.
    cv::Mat src(H, W, CV_8UC1, const_cast<uint8_t *>(img.data())), dst;
    cv::Mat kernel(3, 3, CV_32F, const_cast<float *>(k));
    // filter2D correlates and does not flip the kernel, so its first row weighs the pixels above
    // and its first column those to the left. The replicated border affects the outermost pixels
    // alone, which the tests do not compare with these sums.
    cv::filter2D(src, dst, CV_32F, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    return dst;
}

// The sums are whole numbers stored as floats; rounding guards against a tiny error turning 50
// into 49.
int at(const cv::Mat &m, int y, int x) { return static_cast<int>(std::lround(m.at<float>(y, x))); }

/* Dark above bright: the row above minus the row below, three columns
 * each; kept (as its magnitude) when negative and at least the threshold. */
TEST(FcwEdgesReference, PrewittAcrossRowsMatchesOpenCV)
{
    fresh();
    const std::vector<uint8_t> img = road_picture(7);
    const float kx[9] = {1, 1, 1, 0, 0, 0, -1, -1, -1};
    const cv::Mat g = correlate(img, kx);
    struct Case {
        int left, top, right, bottom, threshold;
        const char *why;
    } cases[] = {
        {40, 100, 280, 200, 50, "a box-sized window, the detector's threshold"},
        {0, 0, 319, 239, 0, "the whole picture: the window stays inside it"},
        {2, 150, 60, 238, 1, "a window at the left and bottom borders"},
        {250, 90, 330, 120, 255, "only saturated edges"},
    };
    for (const Case &c : cases) {
        // The fill of 77 marks pixels the operator must not touch, so a write outside the window
        // shows up.
        std::vector<uint8_t> out(W * H, 77);
        FCW_PrewittEdgeDetectionX(img.data(), out.data(), c.left, c.top, c.right, c.bottom,
                                  c.threshold);
        // The operator's own growing and clipping, repeated here: a window of 0 to 319 becomes 1
        // to 318.
        const int x0 = std::max(1, c.left - 2), x1 = std::min(318, c.right + 2);
        const int y0 = std::max(1, c.top - 2), y1 = std::min(238, c.bottom + 2);
        int edges = 0;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                const int v = out[y * W + x];
                if (y < y0 || y > y1 || x < x0 || x > x1) {
                    ASSERT_EQ(v, 77) << c.why << ": outside the window at " << x << "," << y;
                    continue;
                }
                // Capped before the threshold, as in the operator. A sum of -300 becomes 255 and
                // so passes the threshold of 255 in the last case.
                int e = std::min(255, std::max(0, -at(g, y, x)));
                if (e < c.threshold)
                    e = 0;
                ASSERT_EQ(v, e) << c.why << " at " << x << "," << y;
                edges += v != 0;
            }
        // Without this the comparison could pass on a window where both sides are zero throughout.
        EXPECT_GT(edges, 0) << c.why << ": the picture has edges in the window";
    }
}

// The three filters under test: Plain has no side check, New compares means over two pixels per
// side, New2 over four.
enum class Form { Plain, New, New2 };

/* The vertical-edge filter's decision written from its rules, over the
 * column sums OpenCV computes. */
int vertical_code(const std::vector<uint8_t> &img, const cv::Mat &curv, const cv::Mat &grad,
                  const cv::Mat &left, const cv::Mat &right, int x, int y, Form form)
{
    const int times = uFcwTimes, road = uFcwRoadBright;
    // B is the brightest value an edge pixel may have and K0 the contrast asked of it. A higher
    // gain lowers the ceiling and, past 35, raises the contrast to 15.
    int B = times <= 25 ? 95 : times <= 35 ? 80 : 65;
    int K0 = times <= 35 ? 10 : 15;
    // Applies to the plain form alone. At a gain of 40 it brings the contrast back from 15 to 10;
    // at 34 it stays off even on a dark road.
    const bool darkRoad = form == Form::Plain && road < 51 && times > 34;
    if (darkRoad)
        K0 = 10;
    const int p = img[y * W + x];
    // K compares the centre column with its two neighbours over three rows and is negative when
    // the centre is darker. G is the right column minus the left.
    const int K = at(curv, y, x), G = at(grad, y, x);
    const int m = p < 40 ? 5 : K0;
    // 64 stands for a left side at least as bright as the right, 220 for a brighter right side.
    int code = G <= 0 ? 64 : 220;
    // The pixel must be darker than its surroundings by at least m and no brighter than B.
    if (-K < m || K > 0 || p > B)
        code = 0;
    // On near rows of a dark road, a neighbouring column whose mean is more than 5 above the road
    // level cancels the edge: for a road of 40 the sum of three pixels may not exceed 135.
    if (darkRoad && y > m_DistanceMap[11] &&
        (at(left, y, x) > 3 * road + 15 || at(right, y, x) > 3 * road + 15))
        code = 0;
    if (code != 0 && form != Form::Plain) {
        /* side means over the flat plane (the row before or after supplies
         * pixels past the picture's side) */
        const int n = form == Form::New ? 2 : 4;
        int sl = 0, sr = 0;
        for (int d = 1; d <= n; d++) {
            sl += img[y * W + x - d];
            sr += img[y * W + x + d];
        }
        // Integer means, as a remainder would shift the result at the limit. The brighter side
        // must lead by at least m in the direction the code claims.
        const int l = sl / n, r = sr / n;
        if (code == 64 ? l - r < m : r - l < m)
            code = 0;
    }
    return code;
}

TEST(FcwEdgesReference, VerticalEdgeFiltersMatchTheirRulesOverOpenCVSums)
{
    fresh();
    const std::vector<uint8_t> img = road_picture(11);
    const float kcurv[9] = {-1, 2, -1, -1, 2, -1, -1, 2, -1}; /* 2 Cs - Ls - Rs */
    const float kgrad[9] = {-1, 0, 1, -1, 0, 1, -1, 0, 1};    /* Rs - Ls */
    const float kleft[9] = {1, 0, 0, 1, 0, 0, 1, 0, 0};       /* Ls */
    const float kright[9] = {0, 0, 1, 0, 0, 1, 0, 0, 1};      /* Rs */
    // The picture is the same for all cases, so the sums are computed once; just the gain and road
    // brightness change.
    const cv::Mat curv = correlate(img, kcurv), grad = correlate(img, kgrad);
    const cv::Mat left = correlate(img, kleft), right = correlate(img, kright);
    struct Case {
        Form form;
        int times, road;
        const char *why;
    } cases[] = {
        {Form::New, 20, 90, "two-pixel sides, dim frame (ceiling 95)"},
        {Form::New, 30, 90, "two-pixel sides, ceiling 80"},
        {Form::New, 40, 40, "two-pixel sides, bright frame (contrast 15)"},
        {Form::New2, 30, 90, "four-pixel sides"},
        {Form::New2, 40, 90, "four-pixel sides, contrast 15"},
        {Form::Plain, 40, 90, "no side check"},
        {Form::Plain, 40, 40, "no side check, dark road: contrast 10, bright surroundings near"},
        {Form::Plain, 34, 40, "no side check, dark road but a gain of 34: no dark-road rule"},
    };
    for (const Case &c : cases) {
        // The filters and vertical_code both read these globals, so they must be set before either
        // runs.
        uFcwTimes = static_cast<uint8_t>(c.times);
        uFcwRoadBright = static_cast<uint8_t>(c.road);
        // 77 is none of the codes 0, 64 and 220, so an untouched pixel cannot pass for a result.
        std::vector<uint8_t> out(W * H, 77);
        /* the window reaches past the picture on every side */
        const int xs = -3, ys = 0, xe = 330, ye = 250;
        switch (c.form) {
        case Form::Plain:
            FCW_PrewittEdgeDetectionY_90Vertical_Direction(img.data(), xs, ys, xe, ye, out.data());
            break;
        case Form::New:
            FCW_PrewittEdgeDetectionY_90Vertical_Direction_NEW(img.data(), xs, ys, xe, ye,
                                                                out.data());
            break;
        case Form::New2:
            FCW_PrewittEdgeDetectionY_90Vertical_Direction_NEW2(img.data(), xs, ys, xe, ye,
                                                                 out.data());
            break;
        }
        int codes[2] = {0, 0};
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                const int v = out[y * W + x];
                // The filters need a neighbour on each side, so the outermost rows and columns
                // must stay untouched although the window reaches past them.
                if (y < 1 || y > 238 || x < 1 || x > 318) {
                    ASSERT_EQ(v, 77) << c.why << ": written outside the interior at " << x << ","
                                     << y;
                    continue;
                }
                ASSERT_EQ(v, vertical_code(img, curv, grad, left, right, x, y, c.form))
                    << c.why << " at " << x << "," << y;
                codes[0] += v == 64;
                codes[1] += v == 220;
            }
        // Both directions must occur more than 20 times, or agreement on zeros alone would prove
        // little.
        EXPECT_GT(codes[0], 20) << c.why;
        EXPECT_GT(codes[1], 20) << c.why;
    }
}

/* The four-pixel form asks for the step over a wider side: a stripe with a
 * one-pixel bright rim is an edge for the two-pixel form only. */
TEST(FcwEdgesReference, FourPixelSidesNeedAWiderStep)
{
    fresh();
    uFcwTimes = 30;
    // A flat 60 makes the means easy to follow; the right side of the stripe stays at 60
    // throughout.
    std::vector<uint8_t> img(W * H, 60);
    // The shapes run past the filtered rows 95 to 125, so row 110 sees identical rows above and
    // below and no end of the stripe.
    for (int y = 90; y < 130; y++) {
        img[y * W + 100] = 45;  /* the stripe (45: the contrast asked is 10) */
        img[y * W + 99] = 140;  /* a one-pixel bright rim on its left */
        img[y * W + 98] = 100;
    }
    std::vector<uint8_t> two(W * H, 0), four(W * H, 0);
    FCW_PrewittEdgeDetectionY_90Vertical_Direction_NEW(img.data(), 90, 95, 110, 125, two.data());
    FCW_PrewittEdgeDetectionY_90Vertical_Direction_NEW2(img.data(), 90, 95, 110, 125, four.data());
    EXPECT_EQ(two[110 * W + 100], 64) << "(140 + 100) / 2 - 60 = 60 >= 10";
    EXPECT_EQ(four[110 * W + 100], 64) << "(140 + 100 + 60 + 60) / 4 - 60 = 30 >= 10";
    for (int y = 90; y < 130; y++)
        img[y * W + 98] = img[y * W + 97] = 20; /* the rim stands alone */
    // The buffers are reused, so the 0 expected below also requires the filter to overwrite the 64
    // left by its first call.
    FCW_PrewittEdgeDetectionY_90Vertical_Direction_NEW(img.data(), 90, 95, 110, 125, two.data());
    FCW_PrewittEdgeDetectionY_90Vertical_Direction_NEW2(img.data(), 90, 95, 110, 125, four.data());
    EXPECT_EQ(two[110 * W + 100], 64) << "80 - 60 = 20 >= 10";
    EXPECT_EQ(four[110 * W + 100], 0) << "(140 + 20 + 20 + 60) / 4 = 60: 60 - 60 < 10";
}

/* Shadow runs as the Part's rows say, written plainly: rows bottom up to
 * top + 1, the slot's region (or the previous row's while tracing), dark
 * by the row's threshold and darker than the road 18 rows below. */
std::vector<CFcwLineInfo> reference_runs(const std::vector<uint8_t> &img, int slot, int top,
                                         int bottom)
{
    std::vector<CFcwLineInfo> out;
    const int vp = VANISH_POINT;
    // Same order as the detector, bottom row first, so the lists can be compared index by index.
    for (int y = std::min(bottom, 239); y > top; y--) {
        const int minLen = y > 319 - vp ? 4 : y > 269 - vp ? 3 : 2;
        const int t = uFcwNewThreshold[y];
        const int x0 = FCW_LeftRgnX[slot][y], x1 = FCW_RightRgnX[slot][y];
        int start = -1;
        // One column past the region counts as not dark, which closes a run that touches the right
        // border. The check of x against x1 below keeps that column from being read.
        for (int x = x0; x <= x1 + 1; x++) {
            bool dark = false;
            if (x <= x1) {
                const int p = img[y * W + x];
                const int q = y > 220 ? 255 : img[(y + 18) * W + x];
                dark = t * p / 10 <= 239 && q > p + 8;
            }
            if (dark && start < 0)
                start = x;
            if (!dark && start >= 0) {
                // x is the first column after the run, so x - start is its length. The limit of
                // 199 mirrors the detector's list.
                if (x - start > minLen && out.size() < 199) {
                    CFcwLineInfo l;
                    CFcwLineInfo_INIT(&l);
                    l.sX0 = static_cast<int16_t>(start);
                    l.sX1 = static_cast<int16_t>(x - 1);
                    l.sY = static_cast<int16_t>(y);
                    out.push_back(l);
                }
                start = -1;
            }
        }
    }
    return out;
}

TEST(FcwEdgesReference, SideLaneShadowRunsMatchAPlainScan)
{
    struct Case {
        int slot, gain;
        const char *why;
    } cases[] = {
        {1, 40, "left lane"},
        {2, 40, "right lane"},
        {2, 55, "right lane, a higher gain: only the darker shadows count"},
        {0, 25, "own lane"},
    };
    for (const Case &c : cases) {
        // Repeated per case, since the loop changes the regions, the thresholds and the line list.
        fresh();
        std::vector<uint8_t> img = road_picture(23 + c.slot);
        /* shadows of 2 to 21 columns in every lane */
        for (int k = 0; k < 12; k++)
            for (int x = 0; x < 2 + k * 19 / 11; x++) {
                // Places the shadows on rows 95 to 216, in turn near columns 20, 125 and 230, so
                // each lane set up below receives some. Their values rise from 20 to 53.
                const int y = 95 + k * 11, x0 = 20 + (k % 3) * 105 + (k % 4) * 5;
                img[y * W + std::min(319, x0 + x)] = static_cast<uint8_t>(20 + k * 3);
            }
        // Three regions side by side without overlap, so a scan using the wrong slot would find
        // other runs. The threshold varies by 3 either way between rows, which exposes a row
        // mix-up.
        for (int y = 0; y < H; y++) {
            FCW_LeftRgnX[0][y] = 110;
            FCW_RightRgnX[0][y] = 210;
            FCW_LeftRgnX[1][y] = 0;
            FCW_RightRgnX[1][y] = 109;
            FCW_LeftRgnX[2][y] = 211;
            FCW_RightRgnX[2][y] = 319;
            uFcwNewThreshold[y] = static_cast<uint8_t>(c.gain + (y % 7) - 3);
        }
        // The classic scan appends, so the list must be empty for the counts to match.
        nFCWLine2 = 0;
        // The upper limit is exclusive and the lower one is cut to row 239, in the scan and in the
        // reference alike.
        FCW_CalculateHorizontalLineClassic(c.slot, img.data(), 241 - VANISH_POINT,
                                           389 - VANISH_POINT);
        const std::vector<CFcwLineInfo> want =
            reference_runs(img, c.slot, 241 - VANISH_POINT, 389 - VANISH_POINT);
        // Asserted before the loop, which would otherwise index past the end of the shorter list.
        ASSERT_EQ(nFCWLine2, static_cast<int32_t>(want.size())) << c.why;
        ASSERT_GE(want.size(), 2u) << c.why << ": the picture has shadows in the lane";
        for (size_t i = 0; i < want.size(); i++) {
            EXPECT_EQ(m_FCWLine2[i].sX0, want[i].sX0) << c.why << " line " << i;
            EXPECT_EQ(m_FCWLine2[i].sX1, want[i].sX1) << c.why << " line " << i;
            EXPECT_EQ(m_FCWLine2[i].sY, want[i].sY) << c.why << " line " << i;
        }
    }
    /* an unknown slot adds nothing */
    nFCWLine2 = 0;
    const std::vector<uint8_t> img = road_picture(1);
    // The slots on either side of the valid range must return before the region tables are read.
    FCW_CalculateHorizontalLineClassic(3, img.data(), 81, 229);
    FCW_CalculateHorizontalLineClassic(-1, img.data(), 81, 229);
    EXPECT_EQ(nFCWLine2, 0);
}

/* Edge runs under a box: the lower edge of a shadow band (dark above
 * bright) gives lines longer than half the box. */
TEST(FcwEdgesReference, EdgeRunsUnderABox)
{
    fresh();
    // Far enough down that bottom + 6 sets the lowest row: for a box ending at 152 the scan covers
    // rows 148 to 157.
    m_FCW_MaxRegionY = 200;
    std::vector<uint8_t> img(W * H, 120);
    auto band = [&](int x0, int x1, int y0, int y1) {
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++)
                img[y * W + x] = 30;
    };
    struct Case {
        int bandLeft, bandRight, boxLeft, boxRight, boxBottom;
        int lines;
        const char *why;
    } cases[] = {
        {100, 160, 100, 160, 152, 2, "band under the whole box: rows 155 and 156"},
        {100, 125, 100, 160, 152, 0, "an edge under less than half the box (27 of 61)"},
        {100, 128, 100, 160, 152, 0, "30 of 61 columns: not longer than 30"},
        {100, 129, 100, 160, 152, 2, "31 of 61 columns: longer than 30"},
        {100, 160, 100, 160, 140, 0, "the edge lies 15 rows below the box: past its lowest row"},
        {100, 160, 100, 160, 0, -1, "no box: the list is left alone"},
    };
    // The band on rows 150 to 155 gives edges on rows 155 and 156, where the row above is dark and
    // the one below bright. Its upper border is bright above dark and gives none.
    for (const Case &c : cases) {
        std::fill(img.begin(), img.end(), 120);
        band(c.bandLeft, c.bandRight, 150, 155);
        // A value the operator would not produce here: it must be replaced when there is a box and
        // remain when there is none.
        nFCWLine2 = 42;
        FCW_CalculateHorizontalLineRegion(0, img.data(), c.boxLeft, c.boxRight, c.boxBottom);
        if (c.lines < 0) {
            EXPECT_EQ(nFCWLine2, 42) << c.why;
            continue;
        }
        ASSERT_EQ(nFCWLine2, c.lines) << c.why;
        for (int i = 0; i < nFCWLine2; i++) {
            // This operator scans downwards, so the upper row comes first, unlike in the shadow
            // scans.
            EXPECT_EQ(m_FCWLine2[i].sY, 155 + i) << c.why;
            // The kernel is three columns wide, so the edge extends one column past the band and
            // is then cut at the box. A band of 100 to 128 gives 100 to 129, which is 30 columns.
            EXPECT_EQ(m_FCWLine2[i].sX0, std::max(c.boxLeft, c.bandLeft - 1)) << c.why;
            EXPECT_EQ(m_FCWLine2[i].sX1, std::min(c.boxRight, c.bandRight + 1)) << c.why;
        }
    }
}

} // namespace
