/*
 * pd_hog_test.cpp - the HOG feature engine and the classifier: codes and
 * integral against OpenCV's Sobel and a per-lane cumulative sum modulo 256
 * on rendered road scenes, the edge cases of the codes, exact rectangle
 * sums where one read would wrap, the window's gate and cells, and the
 * block products against a float reference.
 */
#include "adas_engine_board.h"
#include "pd.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using adastest::EngineBoard;

// Both buffers get 641 x 480 words. The code image really has 641 words a row, while the integral
// is indexed with 640, so its last 480 words stay unused and keep the zero they start with.
constexpr size_t kImage = 641 * 480;

// A fresh pair of zeroed buffers. The zeros matter to the tests that place codes by hand and to
// the whole-vector comparisons, which also cover words the engine may not write.
struct Hog {
    std::vector<uint32_t> code = std::vector<uint32_t>(kImage, 0);
    std::vector<uint32_t> integral = std::vector<uint32_t>(kImage, 0);
};

// The thresholds are compared with the squared gradient gx * gx + gy * gy, so 100 and 2500 stand
// for gradient lengths of 10 and 50. reference_code() repeats both numbers and must change with
// them.
HogObject *frame_hog()
{
    HogCreateParam p{};
    p.width = 640;
    p.height = 480;
    p.low_threshold = 100;
    p.high_threshold = 2500;
    p.cell_w = p.cell_h = 8;
    return hog_init(&p);
}

// A scene that fails to load is reported with the loader's message, but the test goes on with
// whatever s holds, because ASSERT macros need a function returning void.
roadscene::Scene load(const char *name)
{
    roadscene::Scene s;
    std::string err;
    EXPECT_TRUE(roadscene::load_scene(std::string(KX_SCENE_DIR) + "/" + name + ".scene", s, err)) << err;
    return s;
}

/* The pedestrian picture (rows 0..479 of the frame's luma). */
std::vector<uint8_t> picture(const char *scene, double t)
{
    // The frame is a local, so the rows are copied out into a vector that the caller owns and may
    // paint over.
    EngineBoard::Frame f = EngineBoard::scene_frame(load(scene), t);
    return std::vector<uint8_t>(f.y.begin(), f.y.begin() + 640 * 480);
}

/* The lane of a gradient by the angle of its direction, as a reference. */
uint32_t reference_code(int gx, int gy)
{
    // Both comparisons are strict: m = 2500 gives weight 1 and m = 100 gives no code. For (8, 8),
    // m is 128, so the weight is 1.
    const int m = gx * gx + gy * gy;
    const uint32_t w = m > 2500 ? 2 : m > 100 ? 1 : 0;
    if (w == 0)
        return 0;
    // A zero gy would divide by zero, so the ratio becomes an infinity of gx's sign; both
    // infinities miss the three bounded ranges and end in lane 2. The case gx = gy = 0 has already
    // returned with weight 0.
    const double t = gy == 0 ? (gx > 0 ? INFINITY : -INFINITY) : static_cast<double>(gx) / gy;
    // The bounds are the tangents of 22.5 and 67.5 degrees, which cut the directions into four
    // sectors of 45 degrees. A ratio of 1 falls between them and gives lane 1, a ratio of -1 gives
    // lane 3.
    const double lo = 0.414213, hi = 2.414213;
    uint32_t lane;
    if (t >= -lo && t < lo)
        lane = 0;
    else if (t >= lo && t < hi)
        lane = 1;
    else if (t >= -hi && t < -lo)
        lane = 3;
    else
        lane = 2;
    // Each lane is one byte of the word, so weight 1 in lane 1 is 1 << 8 = 256.
    return w << (8 * lane);
}

uint32_t lane_of(uint32_t word, int lane)
{
    return (word >> (8 * lane)) & 0xFF;
}

TEST(PdHog, CodesOfSingleGradients)
{
    // The cases sit on the limits: (50, 0) has m = 2500 exactly and (10, 0) has m = 100 exactly,
    // so changing either strict comparison to an inclusive one fails here.
    struct {
        int gx, gy;
        uint32_t code;
        const char *why;
    } cases[] = {
        {0, 60, 2, "horizontal edge, strong: lane 0 weight 2"},
        {60, 0, 2u << 16, "vertical edge (t infinite): lane 2"},
        {-60, 0, 2u << 16, "vertical edge, the other sign"},
        {8, 8, 1u << 8, "m 128: diagonal of one sign, weight 1"},
        {-8, 8, 1u << 24, "diagonal of opposite signs: lane 3"},
        {50, 0, 1u << 16, "m equal to the high threshold is weight 1"},
        {10, 0, 0, "m equal to the low threshold is no code"},
        {0, 0, 0, "flat"},
        {0, -11, 1, "gx 0: a zero ratio, lane 0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hog_code(c.gx, c.gy, 100, 2500), c.code) << c.why;
}

TEST(PdHog, FlatPictureAndAStepEdge)
{
    std::vector<uint8_t> pic(640 * 480, 90);
    Hog h;
    HogObject *o = frame_hog();
    ASSERT_NE(o, nullptr);
    hog_process(o, pic.data(), 0, 0, 0, h.code.data(), h.integral.data());
    for (uint32_t w : h.code)
        ASSERT_EQ(w, 0u);
    for (uint32_t w : h.integral)
        ASSERT_EQ(w, 0u);

    /* a vertical step of 255 between columns 299 and 300 */
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++)
            pic[y * 640 + x] = x < 300 ? 0 : 255;
    hog_process(o, pic.data(), 0, 0, 0, h.code.data(), h.integral.data());
    for (int r = 0; r < 480; r++)
        for (int x = 0; x <= 640; x++) {
            // Code row r belongs to picture row r + 1, since a 3 x 3 kernel has no result on the
            // first and last picture rows; rows 478 and 479 of the code image therefore stay
            // empty. On both columns beside the step gx is 4 x 255 = 1020, far above the strong
            // threshold.
            const uint32_t want = r <= 477 && (x == 299 || x == 300) ? 2u << 16 : 0;
            ASSERT_EQ(h.code[r * 641 + x], want) << "code row " << r << " column " << x;
        }
}

TEST(PdHog, CodesAreOpenCvSobelThroughTheLaneTable)
{
    HogObject *o = frame_hog();
    for (const auto &[scene, t] : {std::pair{"urban_pedestrian", 4.0}, {"urban_pedestrian", 9.0},
                                   {"motorway_day", 6.0}, {"stop_and_go", 10.0}}) {
        SCOPED_TRACE(std::string(scene) + " at " + std::to_string(t));
        std::vector<uint8_t> pic = picture(scene, t);
        Hog h;
        hog_process(o, pic.data(), 0, 0, 0, h.code.data(), h.integral.data());
        // The matrix only wraps the vector's memory, so pic must stay alive and unchanged until
        // both Sobel calls are done.
        const cv::Mat P(480, 640, CV_8U, pic.data());
        cv::Mat gx, gy;
        // Sixteen signed bits are needed: the 3 x 3 kernel gives values from -1020 to 1020, and an
        // 8-bit result would lose the sign that tells lane 1 from lane 3.
        cv::Sobel(P, gx, CV_16S, 1, 0, 3);
        cv::Sobel(P, gy, CV_16S, 0, 1, 3);
        int coded = 0;
        // Only inner pixels are compared. OpenCV makes up neighbours beyond the picture's border,
        // where the engine writes no code.
        for (int y = 1; y <= 478; y++)
            for (int x = 1; x <= 638; x++) {
                const uint32_t want = reference_code(gx.at<int16_t>(y, x), gy.at<int16_t>(y, x));
                ASSERT_EQ(h.code[(y - 1) * 641 + x], want) << "pixel " << x << "," << y;
                coded += want != 0;
            }
        // Without this count an empty picture would pass the loop above, with zero equal to zero
        // at every pixel.
        EXPECT_GT(coded, 5000) << "a road scene has edges";
        /* the borders carry no code */
        for (int r = 0; r < 480; r++) {
            EXPECT_EQ(h.code[r * 641], 0u);
            EXPECT_EQ(h.code[r * 641 + 639], 0u);
            EXPECT_EQ(h.code[r * 641 + 640], 0u);
        }

        /* the integral: each lane's cumulative sum, modulo 256 */
        for (int lane = 0; lane < 4; lane++) {
            cv::Mat plane(480, 641, CV_8U);
            for (int r = 0; r < 480; r++)
                for (int x = 0; x < 641; x++)
                    plane.at<uint8_t>(r, x) = static_cast<uint8_t>(lane_of(h.code[r * 641 + x], lane));
            cv::Mat sum;
            // OpenCV puts a zero row and a zero column before its sums, so sum(k + 1, j + 2)
            // covers code rows 0..k and columns 0..j + 1. Word j of an integral row thus already
            // includes code column j + 1. The 32-bit sums cannot overflow, and the reduction
            // modulo 256 happens only in the comparison.
            cv::integral(plane, sum, CV_32S);
            for (int k = 0; k < 480; k++)
                for (int j = 0; j < 640; j++)
                    ASSERT_EQ(lane_of(h.integral[k * 640 + j], lane),
                              static_cast<uint32_t>(sum.at<int>(k + 1, j + 2)) & 0xFF)
                        << "lane " << lane << " at " << k << "," << j;
        }

        /* the rolling variant gives the same */
        Hog h2;
        // The second variant gets buffers of its own, so that results left by the first cannot
        // hide a word it fails to write.
        hog_process2(o, pic.data(), 0, 0, 0, h2.code.data(), h2.integral.data());
        EXPECT_EQ(h2.code, h.code);
        EXPECT_EQ(h2.integral, h.integral);
    }
}

TEST(PdHog, RectangleSumsAreExactWhereOneReadWraps)
{
    /* 300 weight-1 codes in lane 0 inside a 20 x 15 rectangle */
    Hog h;
    // Fifteen rows of twenty columns give 300 codes, more than the 255 that one lane can hold.
    for (int r = 100; r < 115; r++)
        for (int x = 201; x <= 220; x++)
            h.code[r * 641 + x] = 1;
    hog_integral_histogram(h.integral.data(), h.code.data(), 640, 480);
    const uint32_t *J = h.integral.data();
    auto at = [&](int k, int j) { return J[k * 640 + j]; };
    /* integral indices: rows 99..114 (pixel rows 101..115), columns 199..219 */
    const uint32_t one_read = hog_lanes_sub(hog_lanes_add(at(114, 219), at(99, 199)),
                                            hog_lanes_add(at(114, 199), at(99, 219)));
    EXPECT_EQ(lane_of(one_read, 0), 44u) << "300 modulo 256, as a single read gives it";
    uint32_t lanes[4];
    // The same four edges must now give the full 300, which needs more than one read of four
    // corners. The other lanes are checked too, since a carry out of lane 0 would show up in lane
    // 1.
    pd_hog_rect(J, 640, 99, 114, 199, 219, lanes);
    EXPECT_EQ(lanes[0], 300u);
    EXPECT_EQ(lanes[1] + lanes[2] + lanes[3], 0u);
    /* a long row: 159 pixels of weight 2 */
    Hog row;
    // A rectangle one row high can overflow as well: 159 x 2 = 318, which a single read would give
    // as 62. The rectangle read below spans columns 241..400, and column 400 is empty.
    for (int x = 241; x <= 399; x++)
        row.code[200 * 641 + x] = 2;
    hog_integral_histogram(row.integral.data(), row.code.data(), 640, 480);
    pd_hog_rect(row.integral.data(), 640, 199, 200, 239, 399, lanes);
    EXPECT_EQ(lanes[0], 318u);
}

TEST(PdHog, InitWithoutParametersFails)
{
    EXPECT_EQ(hog_init(nullptr), nullptr);
}

TEST(PdHog, PackedLumaAndTheKey)
{
    /* packed luma in the odd bytes, from one stride down, rows two strides apart */
    std::vector<uint8_t> src(5 * 8);
    // Each byte holds its own index, so the values expected below are also source positions: 9 is
    // row 1, byte 1, and 25 is row 3, byte 1.
    for (size_t i = 0; i < src.size(); i++)
        src[i] = static_cast<uint8_t>(i);
    uint8_t luma[8];
    hog_tv2y(src.data(), 8, 0, luma, 4, 2);
    const uint8_t want[8] = {9, 11, 13, 15, 25, 27, 29, 31}; /* rows two strides apart */
    EXPECT_EQ(std::vector<uint8_t>(luma, luma + 8), std::vector<uint8_t>(want, want + 8));
    std::vector<uint8_t> a(40), b(40), c(40);
    for (size_t i = 0; i < a.size(); i++)
        a[i] = static_cast<uint8_t>(i * 7);
    hog_decode_tv(b.data(), a.data(), 8, 5);
    // Applying the call twice must restore the input, so one routine serves both directions. A
    // plain copy would pass this check too, but it would fail the key range test below, where the
    // difference would be 0.
    hog_decode_tv(c.data(), b.data(), 8, 5);
    EXPECT_EQ(c, a);
    for (int i = 0; i < 16; i++) {
        const uint8_t k = b[i] ^ a[i];
        EXPECT_TRUE(k >= 0x20 && k < 0x7F) << "printable key";
        EXPECT_EQ(b[i + 16] ^ a[i + 16], k) << "the key repeats every 16 bytes";
    }
}

/* ---- the classifier ---------------------------------------------------------------------- */

PdCandidate box(int left, int top, int width, int height)
{
    // Fields not set here, such as score and confirmed, start at zero. The right and bottom edges
    // are left + width and top + height, which the border cases below rely on.
    PdCandidate c{};
    c.left = left;
    c.top = top;
    c.right = left + width;
    c.bottom = top + height;
    c.width = width;
    c.height = height;
    return c;
}

/* The score by floating point from cells counted straight from the code
 * image: each block's 16 counts over its edge count, weighted. */
double float_score(const std::vector<uint32_t> &code, const PdCandidate &b, const int16_t *table,
                   std::vector<int> *counts_out = nullptr)
{
    // A window is cut into 8 x 16 cells and the remainders are dropped: 150 x 300 gives cells of
    // 18 x 18, so 6 columns and 12 rows at the far edges are not counted. Counting starts one
    // pixel right of and below the window's corner.
    const int cw = b.width >> 3, ch = b.height >> 4;
    std::vector<int> counts(128 * 4, 0);
    for (int cy = 0; cy < 16; cy++)
        for (int cx = 0; cx < 8; cx++)
            for (int y = b.top + cy * ch + 1; y <= b.top + (cy + 1) * ch; y++)
                for (int x = b.left + cx * cw + 1; x <= b.left + (cx + 1) * cw; x++)
                    for (int l = 0; l < 4; l++)
                        counts[(cy * 8 + cx) * 4 + l] += static_cast<int>(lane_of(code[(y - 1) * 641 + x], l));
    double score = 0;
    for (int by = 0; by < 15; by++)
        for (int bx = 0; bx < 7; bx++) {
            // A block is 2 x 2 neighbouring cells and blocks overlap by one cell, hence 7 x 15
            // blocks from 8 x 16 cells. Each block has 16 weights of its own, so the table holds
            // 105 x 16 = 1680.
            const int cells[4] = {by * 8 + bx, by * 8 + bx + 1, (by + 1) * 8 + bx, (by + 1) * 8 + bx + 1};
            double s = 0, d = 0;
            for (int k = 0; k < 4; k++)
                for (int l = 0; l < 4; l++) {
                    s += counts[cells[k] * 4 + l];
                    d += counts[cells[k] * 4 + l] * table[(by * 7 + bx) * 16 + k * 4 + l];
                }
            // The divisor stops at 5000, the last reciprocal the tests look up. A block without
            // edges adds nothing, which also avoids a division by zero.
            if (s > 0)
                score += d / std::min(s, 5000.0) * (32767.0 / 32768.0);
        }
    if (counts_out != nullptr)
        *counts_out = counts;
    return score;
}

TEST(PdClassify, ReciprocalsAndStrips)
{
    EXPECT_EQ(uLUT_Fract16Inv[0], 0);
    EXPECT_EQ(uLUT_Fract16Inv[1], 32767);
    // Entries are 32767 / n rounded down: 10922.33 becomes 10922 and 6.55 becomes 6. Entry 0 is 0,
    // so an empty block scores nothing.
    EXPECT_EQ(uLUT_Fract16Inv[3], 10922);
    EXPECT_EQ(uLUT_Fract16Inv[5000], 6);
    // The widths come in pairs on either side of a change: 88 still takes one strip and 89 takes
    // two, and likewise at 136, 160 and 176.
    const int widths[] = {48, 88, 89, 136, 137, 160, 161, 176, 177};
    const int strips[] = {1, 1, 2, 2, 3, 3, 4, 4, 5};
    for (size_t i = 0; i < std::size(widths); i++)
        EXPECT_EQ(pd_hog_strips(widths[i]), strips[i]) << "width " << widths[i];
}

TEST(PdClassify, BordersWidthAndTheEdgeGate)
{
    /* edges everywhere: every window passes the gate */
    Hog busy;
    // A third of the pixels carry weight 2 in lane 2, which is about 33 percent of the largest
    // possible edge weight and well above the 14 percent the gate asks for. A rejection below
    // therefore comes from the box itself.
    for (int r = 0; r < 478; r++)
        for (int x = 1; x <= 638; x++)
            busy.code[r * 641 + x] = (x + r) % 3 == 0 ? 2u << 16 : 1;
    hog_integral_histogram(busy.integral.data(), busy.code.data(), 640, 480);
    struct {
        PdCandidate b;
        bool scored;
        const char *why;
    } cases[] = {
        {box(4, 100, 64, 128), false, "left 4"},
        {box(5, 100, 64, 128), true, "left 5"},
        {box(100, 4, 64, 128), false, "top 4"},
        {box(100, 5, 64, 128), true, "top 5"},
        {box(572, 100, 64, 128), false, "right 636"},
        {box(571, 100, 64, 128), true, "right 635"},
        {box(100, 348, 64, 128), false, "bottom 476"},
        {box(100, 347, 64, 128), true, "bottom 475"},
        {box(100, 100, 47, 128), false, "width 47"},
        {box(100, 100, 48, 128), true, "width 48 (cells 6 wide)"},
        {box(100, 100, 64, 15), false, "no cell rows"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PD_HOG_Classify_Candidate(busy.integral.data(), first_classifier_20160216, &c.b) !=
                      PD_HOG_REJECT,
                  c.scored)
            << c.why;

    /* the gate of a 64 x 128 box at (100, 100): columns 117..148 and rows
     * 165..197 of the picture, 2 x 32 x 32 = 2048 weighted pixels */
    for (const auto &[codes, passes] : {std::pair{287, true}, {286, false}}) {
        Hog h;
        int placed = 0;
        // Codes are placed row by row until the count is reached; 287 of them fill eight rows of
        // 32 and 31 pixels of a ninth.
        for (int y = 165; y <= 197 && placed < codes; y++)
            for (int x = 117; x <= 148 && placed < codes; x++, placed++)
                h.code[(y - 1) * 641 + x] = 1u << 16;
        hog_integral_histogram(h.integral.data(), h.code.data(), 640, 480);
        const PdCandidate b = box(100, 100, 64, 128);
        EXPECT_EQ(PD_HOG_Classify_Candidate(h.integral.data(), first_classifier_20160216, &b) != PD_HOG_REJECT,
                  passes)
            << codes << " weighted edge pixels: " << 100 * codes / 2048 << " percent";
    }
}

TEST(PdClassify, BlockProductsMatchAFloatReference)
{
    std::mt19937 rng(19);
    std::uniform_int_distribution<int> count(0, 400), weight(-9000, 9000);
    std::vector<int16_t> table(PD_HOG_WEIGHTS);
    for (int trial = 0; trial < 200; trial++) {
        uint16_t hist[512], totals[128];
        for (int i = 0; i < 128; i++) {
            int t = 0;
            for (int l = 0; l < 4; l++) {
                // Every fifth trial draws counts up to 1600, so that block sums can pass the limit
                // of 5000; the others stay at 50 or less a lane, at most 800 a block.
                hist[i * 4 + l] = static_cast<uint16_t>(trial % 5 == 0 ? count(rng) * 4 : count(rng) / 8);
                t += hist[i * 4 + l];
            }
            totals[i] = static_cast<uint16_t>(t);
        }
        for (int16_t &w : table)
            w = static_cast<int16_t>(weight(rng));
        double ref = 0, slack = 15;
        for (int by = 0; by < 15; by++)
            for (int bx = 0; bx < 7; bx++) {
                const int cells[4] = {by * 8 + bx, by * 8 + bx + 1, (by + 1) * 8 + bx, (by + 1) * 8 + bx + 1};
                double s = 0, d = 0;
                for (int k = 0; k < 4; k++) {
                    s += totals[cells[k]];
                    for (int l = 0; l < 4; l++)
                        d += hist[cells[k] * 4 + l] * table[(by * 7 + bx) * 16 + k * 4 + l];
                }
                if (s == 0)
                    continue;
                const double f = 32767.0 / std::min(s, 5000.0);
                ref += f * d / 32768.0;
                // A reciprocal rounded down is off by less than 1, so a block's error stays below
                // its plain product divided by 32768. The tolerance grows with each block by that
                // amount.
                slack += std::fabs(d) / 32768.0; /* the reciprocal's rounding down */
            }
        const int32_t got = _dot_product2(hist, totals, 8, 16, uLUT_Fract16Inv, table.data());
        EXPECT_NEAR(got, ref, slack) << "trial " << trial;
        // The two routines are held to exact equality, with no tolerance, so any difference in
        // rounding between them shows.
        EXPECT_EQ(_dot_product3(hist, totals, 8, 16, uLUT_Fract16Inv, table.data()), got);
    }
    // A block needs a cell row below it, so a grid one row high has none and the result must be 0.
    uint16_t h1[32] = {}, t1[8] = {};
    EXPECT_EQ(_dot_product2(h1, t1, 8, 1, uLUT_Fract16Inv, table.data()), 0) << "one cell row: no block";
}

TEST(PdClassify, WindowScoresFromExactCellCounts)
{
    HogObject *o = frame_hog();
    std::vector<uint8_t> pic = picture("urban_pedestrian", 4.0);
    /* dense vertical stripes in one corner: strips there would pass 255 */
    for (int y = 200; y < 470; y++)
        for (int x = 400; x < 630; x++)
            pic[y * 640 + x] = (x / 2) % 2 ? 250 : 5;
    Hog h;
    hog_process(o, pic.data(), 0, 0, 0, h.code.data(), h.integral.data());
    const PdCandidate boxes[] = {box(60, 150, 56, 112), box(200, 120, 96, 192), box(280, 100, 150, 300),
                                 box(400, 200, 224, 260), box(420, 220, 200, 240)};
    for (const PdCandidate &b : boxes) {
        SCOPED_TRACE("box at " + std::to_string(b.left) + "," + std::to_string(b.top) + " width " +
                     std::to_string(b.width));
        const int32_t score = PD_HOG_Classify_Candidate(h.integral.data(), first_classifier_20160216, &b);
        // A rejected window has no score to compare, so the box is given up here.
        ASSERT_NE(score, PD_HOG_REJECT);
        std::vector<int> counts;
        float_score(h.code, b, first_classifier_20160216, &counts);
        uint16_t hist[512], totals[128];
        ASSERT_TRUE(pd_hog_window_cells(h.integral.data(), &b, hist, totals));
        uint16_t ref_hist[512], ref_totals[128] = {};
        for (int i = 0; i < 512; i++) {
            ref_hist[i] = static_cast<uint16_t>(counts[i]);
            ref_totals[i / 4] = static_cast<uint16_t>(ref_totals[i / 4] + counts[i]);
        }
        // The score must equal the block products of cells counted pixel by pixel. The loop below
        // compares the cells themselves, so a failure shows whether the counting or the scoring
        // has moved.
        EXPECT_EQ(score, _dot_product2(ref_hist, ref_totals, 8, 16, uLUT_Fract16Inv, first_classifier_20160216));
        for (int i = 0; i < 512; i++)
            ASSERT_EQ(hist[i], counts[i]) << "cell " << i / 4 << " lane " << i % 4;
    }
}

} // namespace
