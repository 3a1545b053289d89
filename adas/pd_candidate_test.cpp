/*
 * pd_candidate_test.cpp - vertical edges, line segments and candidates:
 * the edge image against OpenCV's Sobel, the row runs and segment rules,
 * the pair rules, the person window of a line pair, re-centring,
 * duplicates and suppression, and the box utilities.
 */
#include "adas_engine_board.h"
#include "pd.h"
#include "util_geom.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

namespace {

/* ---- the edge image ---------------------------------------------------------------------- */

TEST(PdEdges, SobelOfTheHalfPictureIsOpenCvs)
{
    roadscene::Scene scene;
    std::string err;
    ASSERT_TRUE(roadscene::load_scene(std::string(KX_SCENE_DIR) + "/urban_pedestrian.scene", scene, err));
    adastest::EngineBoard::Frame f = adastest::EngineBoard::scene_frame(scene, 4);
    std::vector<uint8_t> half(320 * 240);
    PD_Resize_half(f.y.data(), half.data(), 640, 480);
    // The halving takes every second pixel of every second row without averaging, so half pixel
    // (x, y) must equal full pixel (2x, 2y) exactly.
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++)
            ASSERT_EQ(half[y * 320 + x], f.y[2 * y * 640 + 2 * x]);
    std::vector<int16_t> edge(320 * 240, 0);
    PD_Sobel_v(half.data(), 240, 320, edge.data());
    cv::Mat gx;
    // Row r of the edge image is centred on picture row r + 1, because a 3 x 3 kernel needs a row
    // above and below. That leaves 238 rows to compare, and the replicated border matters only at
    // the two end columns.
    cv::Sobel(cv::Mat(240, 320, CV_8U, half.data()), gx, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
    /* with the border replicated, OpenCV's end columns are the one-sided
     * differences the edge image takes there */
    for (int r = 0; r < 238; r++)
        for (int x = 0; x < 320; x++)
            ASSERT_EQ(edge[r * 320 + x], gx.at<int16_t>(r + 1, x)) << "row " << r << " column " << x;
}

/* ---- line segments ------------------------------------------------------------------------ */

struct Edge {
    std::vector<int16_t> v = std::vector<int16_t>(320 * 240, 0);
    // Writes one constant gradient into rows from_row to to_row, both included, over width columns
    // starting at x. The sign of value decides the sign of the runs found there.
    void column(int x, int from_row, int to_row, int16_t value, int width = 1)
    {
        for (int r = from_row; r <= to_row; r++)
            for (int k = 0; k < width; k++)
                v[r * 320 + x + k] = value;
    }
};

TEST(PdLines, RunsOfOneRow)
{
    // The line search reads the vanishing row from this global in full-size rows and halves it.
    // The global outlives a test, so each test that depends on it sets its own value first.
    gPD_estimated_vanish = 200; /* h = 100 */
    int16_t row[320] = {};
    for (int x = 60; x <= 62; x++)
        row[x] = 30;
    // The negative pixels follow the positive ones without a gap, so only the change of sign can
    // close the first run at 62 and open the second at 63.
    for (int x = 63; x <= 64; x++)
        row[x] = -30;
    row[70] = 20; /* equal to the threshold: weak */
    row[80] = 21;
    row[25] = 50; /* outside 50..269 near the vanishing row */
    PdRowRun runs[PD_ROW_RUNS];
    // The three runs are 60..62, 63..64 and 80. Column 70 is dropped because the threshold must be
    // exceeded, column 25 because row 120 is only 20 rows below the vanishing row.
    ASSERT_EQ(PD_Update_Curr_Row_QVGA(120, row, 20, runs), 3);
    EXPECT_EQ(runs[0].start, 60);
    EXPECT_EQ(runs[0].end, 62);
    EXPECT_EQ(runs[0].sign, 1);
    EXPECT_EQ(runs[1].start, 63);
    EXPECT_EQ(runs[1].sign, 0);
    EXPECT_EQ(runs[2].start, 80);
    /* far below the vanishing row the columns from 20 on count */
    ASSERT_EQ(PD_Update_Curr_Row_QVGA(160, row, 20, runs), 4);
    EXPECT_EQ(runs[0].start, 25);
    /* a run open at the end of the range is written but not counted */
    int16_t tail[320] = {};
    // Column 269 is the last one looked at on this row, so no later pixel can close the run. A
    // caller must trust the returned count, not the contents of the array.
    tail[269] = 40;
    ASSERT_EQ(PD_Update_Curr_Row_QVGA(120, tail, 20, runs), 0);
    EXPECT_EQ(runs[0].start, 269);
    /* a full row stops at 58 counted runs */
    int16_t comb[320] = {};
    // Every second column from 20 to 298 gives 140 one-pixel runs, far more than are kept, so the
    // result shows the cap and not the end of the row.
    for (int x = 20; x <= 299; x += 2)
        comb[x] = 50;
    EXPECT_EQ(PD_Update_Curr_Row_QVGA(200, comb, 20, runs), 58);
}

TEST(PdLines, TouchingRuns)
{
    auto run = [](int s, int e, int row, int sign) {
        return PdRowRun{static_cast<int16_t>(s), static_cast<int16_t>(e), static_cast<int16_t>(row), 0, sign, 0};
    };
    struct {
        PdRowRun a, b;
        int32_t touch;
        const char *why;
    } cases[] = {
        {run(30, 40, 100, 1), run(41, 45, 99, 1), 1, "diagonally adjacent"},
        {run(30, 40, 100, 1), run(42, 45, 99, 1), 0, "one empty column between"},
        {run(30, 40, 100, 1), run(35, 36, 99, 0), 0, "opposite signs"},
        {run(30, 40, 100, 1), run(35, 36, 98, 1), 0, "two rows apart"},
        {run(30, 40, 100, 1), run(20, 29, 101, 1), 1, "adjacent on the left"},
    };
    // Runs touch when their signs agree, their rows differ by exactly one in either direction, and
    // no empty column lies between them. An end at 40 and a start at 41 therefore touch, while a
    // start at 42 does not.
    for (const auto &c : cases)
        EXPECT_EQ(PD_Check_Line_Overlap(&c.a, &c.b), c.touch) << c.why;
}

TEST(PdLines, SegmentsLongEnoughForTheirDistance)
{
    gPD_estimated_vanish = 200; /* h 100: rows 219 down to 101 */
    // The longer cases agree with a length above a quarter of the distance below h. At 24 rows the
    // quarter is 6, so length 6 fails; at 23 it rounds down to 5, so 6 passes; at 60 it is 15, so
    // 16 is needed.
    struct {
        int bottom, length; /* half-size rows, bottom_row - top_row */
        bool emitted;
        const char *why;
    } cases[] = {
        {120, 5, false, "5 rows: never"},
        {120, 6, true, "6 rows, bottom 20 below h"},
        {123, 6, true, "bottom 23 below h"},
        {124, 6, false, "bottom 24 below h needs more than 6"},
        {160, 15, false, "60 below h needs more than 15"},
        {160, 16, true, "16 rows, 60 below h"},
    };
    for (const auto &c : cases) {
        Edge e;
        // Both end rows are drawn, so a length of 6 covers seven rows. The length is the
        // difference of the end rows, not their count.
        e.column(150, c.bottom - c.length, c.bottom, 40);
        PdLineSegment lines[PD_MAX_LINES];
        const int32_t n = PD_DoLineSegment_Signed_QVGA(e.v.data(), lines, 20);
        ASSERT_EQ(n, c.emitted ? 1 : 0) << c.why;
        if (n == 1) {
            // The fields of a segment use different scales. For half-size column 150,
            // bottom_start_x is 600 and top_start_x is 300; bottom_row is doubled while top_row is
            // not. Code that subtracts the rows must bring them to one scale first.
            EXPECT_EQ(lines[0].bottom_row, 2 * c.bottom);
            EXPECT_EQ(lines[0].top_row, c.bottom - c.length) << "top row stays half-size";
            EXPECT_EQ(lines[0].bottom_start_x, 4 * 150);
            EXPECT_EQ(lines[0].top_start_x, 2 * 150);
            EXPECT_EQ(lines[0].left, 300);
            EXPECT_EQ(lines[0].height, 2 * c.length);
            EXPECT_EQ(lines[0].sign, 1);
        }
    }
    /* the scanned rows: with h 130 the scan starts at row 237 */
    gPD_estimated_vanish = 260;
    Edge low;
    // The edge reaches row 238, one row past the start of the scan, so the segment begins at 237
    // and reports 474. Negative gradients give sign 0, not -1.
    low.column(150, 200, 238, -40);
    PdLineSegment lines[PD_MAX_LINES];
    ASSERT_EQ(PD_DoLineSegment_Signed_QVGA(low.v.data(), lines, 20), 1);
    EXPECT_EQ(lines[0].bottom_row, 2 * 237);
    EXPECT_EQ(lines[0].sign, 0);
    /* a slanted edge chains; one broken by a gap column does not */
    gPD_estimated_vanish = 200;
    Edge slant, broken;
    for (int r = 120; r <= 150; r++) {
        // One column per row keeps neighbouring runs diagonally adjacent, so all 31 rows chain.
        // Two columns per row leave an empty column between runs, and no piece grows long enough
        // to be emitted.
        slant.column(100 + (150 - r), r, r, 40);
        broken.column(100 + 2 * (150 - r), r, r, 40);
    }
    EXPECT_EQ(PD_DoLineSegment_Signed_QVGA(slant.v.data(), lines, 20), 1);
    EXPECT_EQ(PD_DoLineSegment_Signed_QVGA(broken.v.data(), lines, 20), 0);
}

/* ---- candidates ------------------------------------------------------------------------------ */

PdLineSegment line(int x, int bottom, int length, int sign, int top_x = -1)
{
    /* full-picture values as the segment search emits them */
    PdLineSegment l{};
    l.left = l.right = x;
    l.bottom = bottom;
    l.top = bottom - length;
    l.height = length;
    // The mixed scales must match the segment search or the pair search would read wrong
    // positions: for x 280, bottom 400 and length 150 this gives bottom_start_x 560 and top_row
    // 125.
    l.bottom_start_x = 2 * x;
    l.bottom_row = bottom;
    // A negative top_x stands for a vertical line, whose upper end has the same column as its
    // lower end.
    l.top_start_x = top_x < 0 ? x : top_x;
    l.top_row = (bottom - length) / 2;
    l.sign = sign;
    return l;
}

int32_t candidates_of(const std::vector<PdLineSegment> &lines, int vanish, PdCandidate *out,
                      int camera = 1300)
{
    // The vanishing row goes into both the global and the parameter block, as in the detector, so
    // that the two never disagree. With a null integral the pair search has only the lines to go
    // by.
    gPD_estimated_vanish = vanish;
    PdCandidateParam p{static_cast<int32_t>(lines.size()), PD_CANDIDATE_CAPACITY, vanish, camera};
    return PD_Find_Candidate_Edge(lines.data(), out, nullptr, &p);
}

TEST(PdCandidates, PersonWindowOfALinePair)
{
    /* vanish 200, lower end 400, camera 1.3 m: q 153, head 139, m 48,
     * b1 448, t1 91, 357 rows cut to 352: top 93, bottom 445, 176 wide */
    PdCandidate c{};
    // The margin of 48 is applied at both ends: 400 + 48 = 448 and 139 - 48 = 91. Cutting 357 to
    // 352, a multiple of 16, takes 2 rows from the top and 3 from the bottom. Half of 352 is the
    // width, which gives the classifier cells of 22 x 22 pixels.
    c.left = 280;
    c.right = 340;
    c.top = 250;
    c.bottom = 400;
    c.foot = 400;
    PdCandidate out{};
    ASSERT_EQ(PD_Adjust_Candidate_Size_IIM(&out, &c, 200, 1300), 0);
    EXPECT_EQ(out.top, 93);
    EXPECT_EQ(out.bottom, 445);
    EXPECT_EQ(out.height, 352);
    EXPECT_EQ(out.width, 176);
    // The window is centred on the middle of the pair, (280 + 340) / 2 = 310, with half of 176 on
    // each side.
    EXPECT_EQ(out.left, 310 - 88);
    EXPECT_EQ(out.right, 310 + 88);
    // The foot keeps the lower end of the lines while bottom includes the margin. Distances are
    // computed from foot; using bottom would make a pedestrian seem nearer.
    EXPECT_EQ(out.foot, 400);
    EXPECT_EQ(PD_Adjust_Candidate_Size_IIM(&out, &c, 200, 0), -1) << "no camera height";

    /* the same through the pair search */
    PdCandidate found[PD_MAX_CANDIDATES];
    // The lower ends differ, 400 and 396. The window equals the one computed for 400, so the lower
    // of the two ends sets the foot.
    ASSERT_EQ(candidates_of({line(280, 400, 150, 1), line(340, 396, 150, 0)}, 200, found), 1);
    EXPECT_EQ(found[0].top, 93);
    EXPECT_EQ(found[0].bottom, 445);
    EXPECT_EQ(found[0].width, 176);
    EXPECT_EQ(candidates_of({line(280, 400, 150, 1), line(340, 396, 150, 0)}, 200, found, 0), 0)
        << "a camera height of 0 gives no candidates";
}

TEST(PdCandidates, PairRules)
{
    PdCandidate found[PD_MAX_CANDIDATES];
    // Apart from the limit under test, a case should satisfy the other rules, or its count would
    // prove nothing. The limits are exclusive where both sides are shown: 220 fails and 221
    // passes, width 14 fails and 15 passes.
    struct {
        std::vector<PdLineSegment> lines;
        int32_t count;
        const char *why;
    } cases[] = {
        {{line(280, 400, 150, 1), line(340, 400, 150, 1)}, 0, "same sign"},
        {{line(300, 220, 30, 1, 306), line(316, 220, 30, 0, 310)}, 0, "lower end exactly vanish + 20"},
        {{line(300, 221, 30, 1, 306), line(316, 221, 30, 0, 310)}, 1, "lower end vanish + 21"},
        {{line(300, 470, 150, 1), line(340, 470, 150, 0)}, 0, "lower end exactly 470"},
        {{line(300, 300, 80, 1), line(314, 300, 80, 0)}, 0, "box 14 wide"},
        {{line(300, 300, 80, 1), line(315, 300, 80, 0)}, 1, "box 15 wide"},
        {{line(100, 300, 60, 1), line(140, 300, 60, 0)}, 0, "outside the detection region"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(candidates_of(c.lines, 200, found), c.count) << c.why;

    /* a full list stops at capacity - 1 */
    std::vector<PdLineSegment> many;
    // Alternating signs make many valid pairings, and the lowest line ends at 456, above the 470
    // limit. Only the upper bound is checked, so the exact count may change with the pair rules.
    for (int i = 0; i < 40; i++)
        many.push_back(line(200 + 6 * i, 300 + 4 * i, 120, i % 2));
    EXPECT_LE(candidates_of(many, 200, found), PD_CANDIDATE_CAPACITY - 1);
}

TEST(PdCandidates, ReCentringAndDetectionRegion)
{
    PdCandidate c{};
    c.left = 300;
    c.right = 350;
    c.width = 50;
    c.foot = 400;
    // Width 50 goes up to the next multiple of 8, 56, and the height is twice that. The box is
    // rebuilt around centre column 325, with its bottom 14 rows below the foot, an eighth of the
    // new height.
    PD_Adjust_Rect_Size_Multiple_8(&c);
    EXPECT_EQ(c.width, 56);
    EXPECT_EQ(c.height, 112);
    EXPECT_EQ(c.bottom, 414);
    EXPECT_EQ(c.left, 325 - 28);
    PdCandidate wide{};
    wide.left = 200;
    wide.right = 430;
    wide.width = 240;
    wide.top = 10;
    wide.bottom = 470;
    wide.height = 460;
    const PdCandidate before = wide;
    PD_Adjust_Rect_Size_Multiple_8(&wide);
    EXPECT_EQ(memcmp(&wide, &before, sizeof(wide)), 0) << "W reaching 240 leaves the box";
    PdCandidate half{};
    // The earlier call resized c in place, so its width is set back. Rounding 50 to 64 rather than
    // 56 keeps the halved width, 32, a multiple of 8.
    c.width = 50;
    PD_Adjust_Rect_Size_Half(&half, &c);
    EXPECT_EQ(half.width, 32) << "64 wide, halved";

    // The region narrows towards the vanishing row: at the centre column one row below it is
    // enough, but at column 0 more than 200 rows are needed. This is why the pair at columns
    // 100..140 with its foot at 300 is refused above.
    EXPECT_EQ(PD_Point_In_Detect_ROI(320, 201, 200), 1);
    EXPECT_EQ(PD_Point_In_Detect_ROI(320, 200, 200), 0);
    EXPECT_EQ(PD_Point_In_Detect_ROI(0, 401, 200), 1);
    EXPECT_EQ(PD_Point_In_Detect_ROI(0, 400, 200), 0);
    EXPECT_EQ(PD_Point_In_Detect_ROI(639, 400, 200), 0);
}

TEST(PdCandidates, DuplicatesAndSuppression)
{
    // The corners are inclusive, so 100..199 is 100 pixels wide. Width and height stay zero here,
    // and confirmed starts at 1 because suppression works by clearing it.
    auto cand = [](int l, int t, int r, int b, int score = 0) {
        PdCandidate c{};
        c.left = l;
        c.top = t;
        c.right = r;
        c.bottom = b;
        c.score = score;
        c.confirmed = 1;
        return c;
    };
    const PdCandidate a = cand(100, 100, 199, 299);
    EXPECT_EQ(PD_Check_Overlap_prev_candidates(&a, 1, &a), 1) << "identical boxes";
    /* b covers 95 percent of a, a only 80 percent of b */
    const PdCandidate big = cand(100, 100, 199, 299), inner = cand(100, 100, 194, 299);
    // The result is the percentage of the first box that the second covers, so the order of
    // arguments matters: 19000 of 20000 pixels is 95, the other way round 100.
    EXPECT_EQ(PD_CalculateAreaAonB(&inner, &big), 100);
    EXPECT_EQ(PD_CalculateAreaAonB(&big, &inner), 95);
    const PdCandidate x = cand(0, 0, 99, 99), y = cand(0, 0, 94, 84);
    EXPECT_EQ(PD_CalculateAreaAonB(&y, &x), 100);
    EXPECT_EQ(PD_CalculateAreaAonB(&x, &y), 80);
    // One box lies wholly inside the other, yet they are not duplicates, since only 80 percent of
    // the larger is covered. Coverage in one direction is not enough.
    EXPECT_EQ(PD_Check_Overlap_prev_candidates(&y, 1, &x), 0);
    /* the second pass drops a candidate that holds a first-pass one */
    PdCandidate second[2] = {cand(90, 90, 210, 310), cand(400, 100, 450, 200)};
    // The keep field is what the detector reads before it appends a second-pass candidate to the
    // first list.
    PD_Remove_Overlapped_candidate(1, &a, 2, second);
    EXPECT_EQ(second[0].keep, 0);
    EXPECT_EQ(second[1].keep, 1);
    /* a big window's area passes 65535 without wrapping */
    const PdCandidate huge = cand(100, 5, 332, 470), half_of_it = cand(100, 5, 215, 470);
    // The areas are 233 x 466 = 108578 and 116 x 466 = 54056 pixels; the share of 49.8 percent is
    // rounded down.
    EXPECT_EQ(PD_CalculateAreaAonB(&huge, &half_of_it), 49);

    gPD_estimated_vanish = 200;
    PdCandidate list[3] = {cand(300, 100, 340, 400, 5), cand(302, 100, 342, 402, 5), cand(500, 100, 540, 400, 1)};
    PD_Recognition_Non_Maximal_Suppression(3, list);
    EXPECT_EQ(list[0].confirmed, 0) << "equal scores keep the later";
    EXPECT_EQ(list[1].confirmed, 1);
    EXPECT_EQ(list[2].confirmed, 1) << "far apart";
}

/* ---- box utilities ------------------------------------------------------------------------------ */

TEST(UtilGeom, AreasOverlapAndSort)
{
    const int16_t box[4] = {0, 0, 9, 9}, left_half[4] = {0, 0, 4, 9}, apart[4] = {20, 20, 30, 30},
                  corner[4] = {9, 9, 15, 15};
    EXPECT_EQ(UTIL_CalculateAreaAonB(box, box), 100);
    EXPECT_EQ(UTIL_CalculateAreaAonB(box, apart), 0);
    EXPECT_EQ(UTIL_CalculateAreaAonB(box, left_half), 50);
    EXPECT_EQ(UTIL_IsOverlap(box, corner), 1);
    EXPECT_EQ(UTIL_CalculateAreaAonB(box, corner), 1) << "one pixel of a hundred";
    int16_t v[4] = {3, -1, 2, -1};
    UTIL_BubbleSort(v);
    EXPECT_EQ(std::vector<int16_t>(v, v + 4), (std::vector<int16_t>{-1, -1, 2, 3}));
    // A single shared pixel already makes a duplicate here, unlike the candidate check, which
    // wants high coverage both ways.
    EXPECT_TRUE(UTIL_IsDuplicateBox(box, corner));
    EXPECT_FALSE(UTIL_IsDuplicateBox(box, apart));
}

TEST(UtilGeom, SquareRootColoursAndTables)
{
    // Roots are rounded down, so 3 gives 1. The largest input gives 65535, because 65536 squared
    // is one more than 32 bits can hold.
    const uint32_t in[] = {0, 1, 2, 3, 4, 4294967295u, 1000000};
    const uint32_t out[] = {0, 1, 1, 1, 2, 65535, 1000};
    for (size_t i = 0; i < std::size(in); i++)
        EXPECT_EQ(UTIL_INT_sqrt(in[i]), out[i]) << in[i];
    // Angles are in hundredths of a degree, and the index maps a cosine of -1..1 to 0..256, so 128
    // is a right angle.
    EXPECT_EQ(gDHB_ArcCosTable[0], 18000);
    EXPECT_EQ(gDHB_ArcCosTable[128], 9000);
    EXPECT_EQ(gDHB_ArcCosTable[256], 0);
    EXPECT_EQ(UTIL_RGB_TO_S_OF_HS(100, 100, 100), 0);
    EXPECT_EQ(UTIL_RGB_TO_S_OF_HS(0, 0, 0), 0) << "black: no division";
    EXPECT_EQ(UTIL_RGB_TO_S_OF_HS(200, 0, 0), 256);
    int32_t hs[2];
    UTIL_RGB_TO_HS(50, 50, 50, hs);
    EXPECT_EQ(hs[0], 0);
    EXPECT_EQ(hs[1], 0);
    UTIL_RGB_TO_HS(255, 0, 0, hs); /* 16-bit products wrap: the index stays in the table */
    EXPECT_GE(hs[0], 0);
    EXPECT_LE(hs[0], 36000);
    UTIL_RGB_TO_HS(0, 200, 0, hs);
    EXPECT_GE(hs[0], 0);
    EXPECT_LE(hs[0], 36000);
    EXPECT_EQ(hs[1], 256);
    UTIL_RGB_TO_HS(10, 20, 40, hs); /* a blue: hue past 180 degrees */
    EXPECT_GT(hs[0], 18000);
}

TEST(UtilGeom, PixelConversions)
{
    // Each word holds a value in its upper half and a run length in its lower half. The run of
    // small values moves the output on by three without writing, so the 9s survive and a caller
    // must clear the buffer beforehand.
    const uint32_t runs[] = {(300u << 16) | 2, (5u << 16) | 3, (400u << 16) | 1};
    uint16_t out[6] = {9, 9, 9, 9, 9, 9};
    UTIL_RLE_Decode(runs, out, 3);
    EXPECT_EQ(std::vector<uint16_t>(out, out + 6), (std::vector<uint16_t>{300, 300, 9, 9, 9, 400}));
    // Magnitudes up to 128 become 0 and larger ones lose their sign, so -129 gives 129.
    const int16_t sob[] = {128, -129, 300, -5};
    uint16_t s[4];
    UTIL_PVP_CHECK_Sobel(sob, s, 4);
    EXPECT_EQ(std::vector<uint16_t>(s, s + 4), (std::vector<uint16_t>{0, 129, 300, 0}));
    std::vector<int16_t> big(360 * 640, -2000);
    std::vector<uint8_t> b8(360 * 640);
    UTIL_PVP_CHECK_Sobel_NoRLE(big.data(), b8.data());
    EXPECT_EQ(b8[0], 255);
    std::vector<uint8_t> img(640 * 10, 0);
    for (int x = 0; x < 5; x++)
        img[640 + x] = 200;
    // The odd start value shows that the function stores a result itself. Five of the ten pixels
    // exceed 100, hence 50.
    uint16_t pct = 7;
    UTIL_HowManyPixelInArea(0, 9, 1, 1, img.data(), 100, &pct);
    EXPECT_EQ(pct, 50);
    UTIL_HowManyPixelInArea(0, 9, 2, 1, img.data(), 100, &pct);
    EXPECT_EQ(pct, 0);
    UTIL_HowManyPixelInArea(9, 0, 1, 1, img.data(), 100, &pct);
    EXPECT_EQ(pct, 0) << "an empty column range";
    std::vector<uint16_t> vga(362 * 640), qvga(242 * 320);
    for (int r = 0; r < 362; r++)
        for (int x = 0; x < 640; x++)
            vga[r * 640 + x] = static_cast<uint16_t>(r * 1000 + x);
    EXPECT_EQ(UTIL_DSP_VGAtoQVGA(vga.data(), qvga.data()), 1);
    // Output row 2 comes from input row 3 and output column 1 from input column 2, which gives
    // 3002, a value small enough not to wrap in 16 bits.
    EXPECT_EQ(qvga[2 * 320 + 1], 3 * 1000 + 2) << "rows 0, 1, 3 ... and even columns";
    const uint16_t twelve[] = {0x00F0, 0x0100, 0x0FFF, 0x00F0};
    uint8_t eight[4];
    UTIL_Make12bitsTo8bits(twelve, eight, 0, 7, 4, 1);
    EXPECT_EQ(eight[0], 0xF0);
    EXPECT_EQ(eight[1], 0xFF) << "over 8 bits saturates";
    UTIL_Make12bitsTo8bits(twelve, eight, 0, 8, 4, 1);
    EXPECT_EQ(eight[0], 0x78) << "one more bit dropped";
    UTIL_Make12bitsTo8bits(twelve, eight, 0, 3, 4, 1);
    // The first pixel has no previous byte, so the output is 0. The array still held 0x78 from the
    // last call, so this also shows that it was written.
    EXPECT_EQ(eight[0], 0) << "an unknown depth repeats the previous byte";
}

TEST(UtilGeom, BoxNeighbours)
{
    // The last two numbers are width and height, here plain differences of the corners. Box b
    // starts 2 columns right of a and shares most of its rows, far is 60 columns away, and low has
    // the same gap as b but hardly any common rows.
    const UtilBox a{10, 10, 20, 50, 10, 40}, b{22, 12, 32, 52, 10, 40}, far{80, 12, 90, 52, 10, 40},
                  low{22, 45, 32, 85, 10, 40};
    EXPECT_TRUE(UTIL_IsAlongside(&a, &b, 3, 80, 20));
    EXPECT_FALSE(UTIL_IsAlongside(&a, &far, 3, 80, 20));
    EXPECT_FALSE(UTIL_IsAlongside(&a, &low, 3, 80, 20)) << "6 shared rows of 40";
    EXPECT_FALSE(UTIL_IsAlongside(&a, &b, 3, 80, 41)) << "too short";
    EXPECT_TRUE(UTIL_IsNextToLeftRight(&a, &b, 2));
    EXPECT_FALSE(UTIL_IsNextToLeftRight(&a, &low, 2));
    EXPECT_TRUE(UTIL_IsAside(&a, &b));
    EXPECT_FALSE(UTIL_IsAside(&a, &far));
    UTIL_GaussianSmoothing();
}

} // namespace
