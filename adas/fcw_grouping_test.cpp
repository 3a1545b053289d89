/*
 * fcw_grouping_test.cpp - search regions, shadow runs, the horizontal
 * grouping and checks, and the vertical-edge filter and grouping, on small
 * fixtures.
 */
#include "fcw.h"
#include "ldws_test_util.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Each test starts from here, because the detector keeps its state in globals that would otherwise
// carry over from the test before. The row limits used below follow from VP = 160: the horizon
// lies on row 239 - 160 = 79.
void fresh()
{
    ldwstest::reset_lane_state(160, 160, 1300);
    FCW_Init();
}

// The initialiser runs first, so the fields not set here, such as sY1 and uPolarity, hold its
// values and not stack contents.
CFcwLineInfo hline(int x0, int x1, int y)
{
    CFcwLineInfo l;
    CFcwLineInfo_INIT(&l);
    l.sX0 = static_cast<int16_t>(x0);
    l.sX1 = static_cast<int16_t>(x1);
    l.sY = static_cast<int16_t>(y);
    return l;
}

// Reuses hline with both columns equal, so sY becomes the top row and sY1 the bottom row, both
// inclusive. The tests pass 64 or 220 as the polarity.
CFcwLineInfo vline(int x, int top, int bottom, int polarity)
{
    CFcwLineInfo l = hline(x, x, top);
    l.sY1 = static_cast<int16_t>(bottom);
    l.uPolarity = static_cast<uint8_t>(polarity);
    return l;
}

using ldwstest::box_of;
CFcwRectInfo box(int left, int top, int right, int bottom) { return box_of(left, top, right, bottom); }

/* A straight own lane from column 60 to 260 on every row. */
void straight_region(int l = 60, int r = 260)
{
    // Only region 0 is filled; the outer regions 1 and 2 stay as the reset left them. With the
    // default borders the lane is 260 - 60 + 1 = 201 columns wide, the divisor of the margin check
    // in the regrouping test.
    for (int y = 0; y < 240; y++) {
        FCW_LeftRgnX[0][y] = static_cast<int16_t>(l);
        FCW_RightRgnX[0][y] = static_cast<int16_t>(r);
    }
}

TEST(FcwRegion, LaneLinesBoundTheOwnLane)
{
    fresh();
    CRoadLine left, right;
    CRoadLine_INIT(&left);
    CRoadLine_INIT(&right);
    left.a0 = 2;     /* near the left border, leaning inwards */
    // Slopes are in thousandths of a column per row, counted upwards from row 239. On row 200, y
    // is 39 and 39 * 900 / 1000 = 35, so the borders are 2 + 35 = 37 and 318 - 35 = 283.
    left.a1 = 900;
    right.a0 = 318;  /* near the right border */
    right.a1 = -900;
    FCW_MakeRegion(0, left);
    FCW_MakeRegion(0, right);
    for (int r = 80; r <= 230; r++) {
        const int y = 239 - r;
        EXPECT_EQ(FCW_LeftRgnX[0][r], std::max(8, 2 + y * 900 / 1000)) << r;
        EXPECT_EQ(FCW_RightRgnX[0][r], std::min(315, 318 - y * 900 / 1000)) << r;
        EXPECT_GE(FCW_NIGHT_LeftRgnX[r], 0);
        EXPECT_LE(FCW_NIGHT_RightRgnX[r], 316);
    }
    EXPECT_EQ(FCW_LeftRgnX[0][231], 0) << "rows below 230 are not written";
    EXPECT_EQ(FCW_LeftRgnX[0][79], 0) << "nor above the horizon";

    FCW_KalmanMakeOuterRegion();
    // The outer lanes are 1.1 times as wide as the own lane. On row 200 that is (283 - 37 + 1) *
    // 11 / 10 = 271, which runs past both image edges, so the clamps to 0 and 319 decide the outer
    // borders.
    const int w = ((FCW_RightRgnX[0][200] - FCW_LeftRgnX[0][200] + 1) * 11) / 10;
    EXPECT_EQ(FCW_RightRgnX[1][200], FCW_LeftRgnX[0][200]);
    EXPECT_EQ(FCW_LeftRgnX[2][200], FCW_RightRgnX[0][200]);
    EXPECT_EQ(FCW_LeftRgnX[1][200], std::max(0, FCW_LeftRgnX[0][200] - w));
    EXPECT_EQ(FCW_RightRgnX[2][200], std::min(319, FCW_RightRgnX[0][200] + w));
    EXPECT_EQ(FCW_LeftRgnX[1][82], 0); /* 242 - VP */
    // On row 83 the own lane runs from 142 to 178, so a computed outer border would be 178 + 40 =
    // 218. The 0 therefore shows that the row was not written.
    EXPECT_EQ(FCW_RightRgnX[2][83], 0);
}

TEST(FcwRegion, FilteredLinesAreWidenedByATwelfth)
{
    fresh();
    // The plots are indexed from the bottom row upwards, so 154 entries end at y = 153, which is
    // row 239 - 153 = 86. That is why the loop below starts at 86.
    uNumPlot = 154; /* VP - 6 */
    for (int y = 0; y < 240; y++) {
        // A plot value is an offset to the left of column 160: 100 at y = 0 means column 60, and
        // -100 means column 260.
        ariLeftPlotPxv[y] = static_cast<int16_t>(100 - y / 2);  /* column 60 + y/2 */
        ariRightPlotPxv[y] = static_cast<int16_t>(-100 + y / 2); /* column 260 - y/2 */
    }
    m_state = 2;
    FCW_KalmanMakeRegion();
    for (int r = 86; r <= 239; r++) {
        const int y = 239 - r;
        // At row 139, y is 100 and the plots are 50 and -50, so the width is 101 and wd is 8. The
        // borders 110 and 210 move outwards to 102 and 218.
        const int wd = ((100 - y / 2) - (-100 + y / 2) + 1) / 12;
        EXPECT_EQ(FCW_LeftRgnX[0][r], std::max(0, 60 + y / 2 - wd)) << r;
        EXPECT_EQ(FCW_RightRgnX[0][r], std::min(319, 260 - y / 2 + wd)) << r;
    }
    /* rows 82..85 (242 - VP .. 245 - VP) extend the highest plotted row */
    for (int r = 82; r <= 85; r++) {
        EXPECT_EQ(FCW_LeftRgnX[0][r], FCW_LeftRgnX[0][86]) << r;
        EXPECT_EQ(FCW_RightRgnX[0][r], FCW_RightRgnX[0][86]) << r;
    }
    EXPECT_EQ(FCW_LeftRgnX[0][81], 0);
}

TEST(FcwEdges, ShadowRunsNeedDarknessAndABrighterRoadBelow)
{
    fresh();
    straight_region(40, 280);
    for (uint8_t &t : uFcwNewThreshold)
        t = 40;
    std::vector<uint8_t> img(320 * 240, 120);
    /* row 150: a 30-pixel shadow (30 < road 120), a single dark pixel,
     * and a dark run without brighter road below it: the road 18 rows
     * below is dark too (and is itself a shadow run on row 168) */
    for (int x = 100; x < 130; x++)
        img[150 * 320 + x] = 30;
    // This pixel is as dark as the long run, so its absence from the results comes from its length
    // alone.
    img[150 * 320 + 200] = 30;
    for (int x = 220; x < 240; x++) {
        img[150 * 320 + x] = 30;
        img[168 * 320 + x] = 35;
    }
    /* row 225 (below row 220): only the darkness test decides */
    for (int x = 60; x < 70; x++)
        img[225 * 320 + x] = 20;
    for (CFcwLineInfo &l : m_FCWLine2)
        CFcwLineInfo_INIT(&l);
    nFCWLine2 = 0;
    FCW_CalculateHorizontalLineCenter(img.data(), 81, 230);
    ASSERT_EQ(nFCWLine2, 3);
    // Lines come out from the bottom row upwards, and x1 is the last dark column, not one past it.
    // The grouping tests list their lines in the same bottom-up order.
    const struct {
        int y, x0, x1;
    } want[] = {{225, 60, 69}, {168, 220, 239}, {150, 100, 129}};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(m_FCWLine2[i].sY, want[i].y) << i;
        EXPECT_EQ(m_FCWLine2[i].sX0, want[i].x0) << i;
        EXPECT_EQ(m_FCWLine2[i].sX1, want[i].x1) << i;
    }
}

TEST(FcwGrouping, RowStepFindsOverlappingOrNearlyTouchingLines)
{
    fresh();
    // The two gaps of a pair run from the end of one line to the start of the other, taken both
    // ways. For 5..10 and 12..20 they are 12 - 10 = 2 and 20 - 5 = 15, and one small gap is not
    // enough. Near-touching therefore only helps very short lines.
    const struct {
        int cx0, cx1, ux0, ux1, dayMode;
        bool found;
        const char *why;
    } cases[] = {
        {10, 10, 12, 12, 0, true, "both gaps 2 by day"},
        {5, 10, 12, 20, 0, false, "gaps 2 and 15"},
        {10, 10, 12, 12, 1, false, "no near-touch at night"},
        {10, 30, 20, 40, 1, true, "overlap at night"},
        {30, 40, 10, 35, 0, true, "current line's end inside"},
    };
    for (const auto &c : cases) {
        // 0 is day and 1 is night, so the first and third cases differ in nothing but this flag.
        m_DayMode = c.dayMode;
        CFcwLineInfo lines[2] = {hline(c.ux0, c.ux1, 100), hline(c.cx0, c.cx1, 99)};
        int32_t k = -1;
        EXPECT_EQ(FCW_HorizontalGrouping_NextY(-1, 2, lines, 100, 0, 1, &k), c.found ? 1 : 0)
            << c.why;
    }
    m_DayMode = 0;
    /* a line ten entries after the window start is out of sight */
    std::vector<CFcwLineInfo> lines;
    lines.push_back(hline(50, 60, 100));
    // Ten fillers on another row push the matching line to index 11, ten past the start index 1
    // given to the call. The line would overlap if it were looked at, so only the window can hide
    // it.
    for (int i = 0; i < 10; i++)
        lines.push_back(hline(200, 210, 98));
    lines.push_back(hline(50, 60, 99));
    int32_t k = -1;
    EXPECT_EQ(FCW_HorizontalGrouping_NextY(-1, static_cast<int32_t>(lines.size()), lines.data(),
                                           100, 0, 1, &k),
              0);
}

TEST(FcwGrouping, ChainsBecomeBoxesAndLoneFarLinesTwoRowBoxes)
{
    fresh();
    straight_region();
    // Rows get smaller with distance, so two rows above the 60 m row means farther than 60 m. A
    // lone line exactly on the 60 m row does not count as far, as the last case shows.
    const int far = m_DistanceMap[60] - 2;
    struct {
        std::vector<CFcwLineInfo> lines;
        int boxes;
        int left, top, right, bottom;
        const char *why;
    } cases[] = {
        {{hline(100, 140, 150), hline(102, 138, 149), hline(104, 136, 148)}, 1, 100, 148, 140,
         150, "three rows chained"},
        {{hline(100, 106, far)}, 0, 0, 0, 0, 0, "lone far line of 7 columns"},
        {{hline(100, 107, far)}, 1, 100, far - 1, 107, far, "lone far line of 8 columns"},
        {{hline(100, 140, m_DistanceMap[60])}, 0, 0, 0, 0, 0, "lone line at 60 m"},
    };
    for (auto &c : cases) {
        CFcwRectInfo out[30];
        for (CFcwRectInfo &b : out)
            CFcwRectInfo_INIT(&b);
        int n = FCW_CalculateHorizontalGrouping(0, static_cast<int32_t>(c.lines.size()),
                                                c.lines.data(), out, 30);
        // A fatal check, because the box fields read below mean nothing if the count is wrong.
        ASSERT_EQ(n, c.boxes) << c.why;
        if (n == 0)
            continue;
        EXPECT_EQ(out[0].sLeft, c.left) << c.why;
        EXPECT_EQ(out[0].sTop, c.top) << c.why;
        EXPECT_EQ(out[0].sRight, c.right) << c.why;
        EXPECT_EQ(out[0].sBottom, c.bottom) << c.why;
        EXPECT_EQ(out[0].sHeight, c.bottom - c.top + 1) << c.why;
    }

    /* sparse lines in a wide box: a fill ratio under 30 zeroes the box */
    std::vector<CFcwLineInfo> sparse = {hline(60, 62, 150), hline(62, 64, 149)};
    CFcwRectInfo out[30];
    for (CFcwRectInfo &b : out)
        CFcwRectInfo_INIT(&b);
    // The lines now cover 3 + 139 = 142 of the 141 x 2 = 282 cells of the box, about 50 %, so the
    // box survives.
    sparse[1].sX1 = 200; /* the box spans 141 columns, the lines 3 + 139 */
    EXPECT_EQ(FCW_CalculateHorizontalGrouping(0, 2, sparse.data(), out, 30), 1);
    EXPECT_GE(out[0].sFillRatio, 30);
    std::vector<CFcwLineInfo> thin = {hline(60, 62, 160), hline(62, 64, 159), hline(64, 66, 158),
                                      hline(66, 200, 157)};
    // Here the lines cover 3 + 3 + 3 + 135 = 144 of 141 x 4 = 564 cells, about 25 %, which is
    // under the limit of 30.
    thin[3].sX0 = 66;
    for (CFcwRectInfo &b : out)
        CFcwRectInfo_INIT(&b);
    EXPECT_EQ(FCW_CalculateHorizontalGrouping(0, 4, thin.data(), out, 30), 1);
    EXPECT_LT(out[0].sFillRatio, 30);
    // The returned count still includes a zeroed box, so whoever walks the output has to test
    // sBottom and cannot rely on the count alone.
    EXPECT_EQ(out[0].sBottom, 0) << "kept, but absent";
}

TEST(FcwGrouping, GroupingStopsAtItsCapacity)
{
    fresh();
    straight_region();
    std::vector<CFcwLineInfo> lines;
    // Four columns of blocks times ten row pairs make 40 separate two-row chains, more than the
    // output can take. Blocks are 7 columns apart sideways, and successive pairs leave four empty
    // rows between them.
    for (int i = 0; i < 40; i++) {
        lines.push_back(hline(62 + (i % 4) * 45, 100 + (i % 4) * 45, 200 - (i / 4) * 6));
        lines.push_back(hline(62 + (i % 4) * 45, 100 + (i % 4) * 45, 199 - (i / 4) * 6));
    }
    /* sort by row from the bottom up, then by column, as the extraction does */
    std::stable_sort(lines.begin(), lines.end(), [](const CFcwLineInfo &a, const CFcwLineInfo &b) {
        return a.sY != b.sY ? a.sY > b.sY : a.sX0 < b.sX0;
    });
    CFcwRectInfo out[100];
    for (CFcwRectInfo &b : out)
        CFcwRectInfo_INIT(&b);
    // With a capacity of 30 the grouping reports 29 boxes: the last slot is never counted as a
    // result.
    EXPECT_EQ(FCW_CalculateHorizontalGrouping(0, static_cast<int32_t>(lines.size()), lines.data(),
                                              out, 30),
              29);
}

TEST(FcwGrouping, RegroupingMergesJoinsAndMarksDuplicates)
{
    fresh();
    straight_region();
    m_FCW_MaxRegionY = 200;
    for (CFcwRectInfo &b : m_FCW_Group)
        CFcwRectInfo_INIT(&b);
    // Ten rows above the 30 m row, so the first pair is farther than 30 m and may be joined across
    // a gap that near boxes are not shown to bridge.
    const int far = m_DistanceMap[30] - 10;
    /* two far boxes 40 columns apart, bottoms two rows apart */
    m_FCW_Group[0] = box(100, far - 3, 120, far);
    m_FCW_Group[1] = box(160, far - 4, 180, far - 2);
    /* two touching near boxes */
    m_FCW_Group[2] = box(100, 170, 150, 180);
    m_FCW_Group[3] = box(151, 172, 170, 182);
    /* a box below the search's lowest row is dropped */
    m_FCW_Group[4] = box(100, 205, 150, 210);
    nFCW_Group = 5;
    CFcwRectInfo out[50];
    for (CFcwRectInfo &b : out)
        CFcwRectInfo_INIT(&b);
    // Five boxes give three results: the far pair keeps both its slots, the near pair shares one,
    // and the lowest box gets none.
    const int n = FCW_CalculateHorizontalReGrouping(0, 230, out, 0, 20);
    ASSERT_EQ(n, 3);
    /* the far pair: the first becomes the union, the second its duplicate */
    EXPECT_EQ(out[0].sLeft, 100);
    EXPECT_EQ(out[0].sRight, 180);
    EXPECT_EQ(out[0].sReject, 0);
    EXPECT_EQ(out[1].sReject, FCW_REJECT_DUPLICATE);
    EXPECT_EQ(out[1].sRight, 180);
    /* the touching pair merged into one box */
    EXPECT_EQ(out[2].sLeft, 100);
    EXPECT_EQ(out[2].sRight, 170);
    EXPECT_EQ(out[2].sBottom, 182);
    EXPECT_EQ(out[2].sWidth, 71);
    EXPECT_EQ(m_FCW_Group[3].sMergeLink, 2);
    // The link is the output index a box was given, and it is not cleared when that output is
    // dropped. Link 3 with a count of 3 points past the valid results, so a link must be compared
    // with the count before use.
    EXPECT_EQ(m_FCW_Group[4].sMergeLink, 3) << "seeded, then dropped";
    /* ratios against the lane: 71 columns of an expected 265 x 103 / 100 */
    EXPECT_EQ(out[2].sWidthRatio, 100 * 71 / ((182 + 160 - 239) * 265 / 100));
    // The box starts 100 - 60 = 40 columns inside the left border, and 4000 / 201 gives 19 %.
    EXPECT_EQ(out[2].sLeftMargin, 100 * 40 / 201);
}

TEST(FcwGrouping, ChecksLetTheLastMatchingRuleWin)
{
    fresh();
    m_FCW_MaxRegionY = 200;
    // The rules are not exclusive, and a later match overwrites an earlier code. The second and
    // last cases are both 11 columns wide with ratio 20, but the last ends on row 199, next to the
    // limit of 200, so the bottom code replaces the narrow one.
    const struct {
        CFcwRectInfo b;
        int ratio;
        int code;
        const char *why;
    } cases[] = {
        {box(100, 150, 140, 170), 60, 0, "a plausible vehicle"},
        {box(100, 150, 110, 170), 20, FCW_REJECT_NARROW, "too narrow"},
        {box(100, 100, 103, 170), 60, FCW_REJECT_TALL, "71 rows on 4 columns"},
        {box(100, 169, 140, 170), 60, FCW_REJECT_FLAT, "two rows nearer than 40 m"},
        {box(100, 180, 110, 199), 20, FCW_REJECT_BOTTOM, "narrow and at the bottom: 4"},
    };
    for (const auto &c : cases) {
        CFcwRectInfo b = c.b;
        // Set by hand after the box is made, so each case controls the ratio independently of its
        // geometry.
        b.sWidthRatio = static_cast<int16_t>(c.ratio);
        FCW_CheckGroup(0, 1, 50, &b);
        EXPECT_EQ(b.sReject, c.code) << c.why;
    }
    CFcwRectInfo b = box(100, 150, 140, 170);
    b.sWidthRatio = 60;
    // Only the left side is marked, and the second check still rejects the box.
    b.sVertLeft = 100;
    FCW_CheckGroupII(1, &b);
    EXPECT_EQ(b.sReject, FCW_REJECT_NO_SIDES);
}

TEST(FcwVertical, FilterMarksDarkColumnsByTheirBrighterSide)
{
    fresh();
    uFcwTimes = 40; /* B 65, K0 15 */
    std::vector<uint8_t> img(320 * 240, 30);
    // The fill value 7 is no result expected here, so a 0 proves that the filter wrote the pixel
    // and a 7 that it did not.
    std::vector<uint8_t> out(320 * 240, 7);
    FCW_PrewittEdgeDetectionY_90Vertical_Direction_NEW(img.data(), 10, 10, 30, 30, out.data());
    for (int y = 10; y <= 30; y++)
        for (int x = 10; x <= 30; x++)
            ASSERT_EQ(out[y * 320 + x], 0) << "uniform: no edge";

    /* a dark stripe at column 100 between grey on the left and white on the right */
    for (int y = 0; y < 240; y++) {
        // The stripe at 20 lies under the ceiling of 65 and has 60 on its left and 140 on its
        // right. The right side is the brighter one, which gives polarity B.
        for (int x = 0; x < 320; x++)
            img[y * 320 + x] = x < 100 ? 60 : x == 100 ? 20 : 140;
    }
    FCW_PrewittEdgeDetectionY_90Vertical_Direction_NEW(img.data(), 95, 50, 105, 239, out.data());
    EXPECT_EQ(out[120 * 320 + 100], FCW_POLARITY_B);
    EXPECT_EQ(out[238 * 320 + 100], FCW_POLARITY_B) << "processed to row 238";
    // The call asks for rows down to 239, but the last one is skipped, so that row keeps whatever
    // the output buffer held before.
    EXPECT_EQ(out[239 * 320 + 100], 7) << "row 239 untouched";
    /* the same stripe brighter than the ceiling B gives nothing */
    for (int y = 0; y < 240; y++)
        img[y * 320 + 100] = 70;
    // Raising the right side to 200 keeps a step of 130 next to the stripe, so a lack of contrast
    // on that side cannot explain the 0.
    for (int y = 0; y < 240; y++)
        for (int x = 101; x < 320; x++)
            img[y * 320 + x] = 200;
    FCW_PrewittEdgeDetectionY_90Vertical_Direction_NEW(img.data(), 95, 50, 105, 200, out.data());
    EXPECT_EQ(out[120 * 320 + 100], 0);
}

TEST(FcwVertical, GroupingChainsOnePolarityColumnByColumn)
{
    fresh();
    // A row halfway between the 30 m and 50 m rows, so that the height limit for that band
    // applies. Heights are inclusive: mid - 2 to mid is 3 rows.
    const int mid = (m_DistanceMap[30] + m_DistanceMap[50]) / 2; /* 30 to 50 m */
    const struct {
        std::vector<CFcwLineInfo> lines;
        int groups;
        const char *why;
    } cases[] = {
        {{vline(100, 150, 160, 64), vline(101, 152, 162, 64)}, 1, "one polarity, adjacent"},
        {{vline(100, 150, 160, 64), vline(101, 152, 162, 220)}, 2, "opposite polarities"},
        {{vline(100, 150, 160, 64), vline(102, 152, 162, 64)}, 2, "two columns apart"},
        {{vline(100, mid - 2, mid, 64)}, 1, "height 3 between 30 and 50 m"},
        {{vline(100, 200, 200, 64)}, 0, "height 1 nearer than 20 m"},
    };
    // Taken by copy because the table is const; the copy's data() gives a writable pointer and
    // leaves the table unchanged.
    for (auto c : cases) {
        CFcwVerticalRect groups[100];
        EXPECT_EQ(FCW_CalculateVerticalGrouping(0, static_cast<int32_t>(c.lines.size()),
                                                c.lines.data(), groups),
                  c.groups)
            << c.why;
    }
}

/* More than 255 seeds before a chain: the chain's group spans its own
 * lines only (an 8-bit label would reach 255, "ungrouped", and take in
 * every line not grouped). */
TEST(FcwVertical, ManySeedsKeepTheirChainsApart)
{
    fresh();
    std::vector<CFcwLineInfo> lines;
    for (int i = 0; i < 260; i++)
        lines.push_back(vline(i % 300, 200, 230, i % 2 ? 64 : 220)); /* singles, never chained */
    // Replaces the columns set above with 3 * i % 300. Different columns are then at least 3
    // apart, so no two are adjacent, and none goes beyond 297, clear of the chain at 305 and 306.
    for (CFcwLineInfo &l : lines)
        l.sX0 = l.sX1 = static_cast<int16_t>((lines.size() > 0 ? 0 : 0) + (&l - lines.data()) * 3 % 300);
    lines.push_back(vline(305, 100, 110, 64));
    lines.push_back(vline(306, 102, 112, 64));
    CFcwVerticalRect groups[100];
    // The callback accepts a group only if it is linked, so the 260 single seeds are dropped and
    // just the chain is counted.
    const int n = FCW_ChainVerticalLines(0, static_cast<int32_t>(lines.size()), lines.data(),
                                         groups, 400,
                                         [](int32_t, int32_t, int32_t, int32_t, bool linked,
                                            int32_t) { return linked; },
                                         true);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(groups[0].sLeft, 305);
    EXPECT_EQ(groups[0].sRight, 306);
    // The group is the union of rows 100..110 and 102..112. Had any seed line been taken in, the
    // bottom would be 230 and the left border below 300.
    EXPECT_EQ(groups[0].sTop, 100);
    EXPECT_EQ(groups[0].sBottom, 112);
}

} // namespace

namespace {

TEST(FcwShadow, DarkAreaUnderTheLastBoxBecomesAShadowBox)
{
    fresh();
    straight_region();
    m_FCW_MaxRegionY = 200;
    std::vector<uint8_t> img(320 * 240, 120);
    for (int y = 150; y <= 160; y++)
        for (int x = 120; x <= 200; x++)
            img[y * 320 + x] = 20;
    /* no previous box: the window stays reset and nothing is segmented */
    FCW_MakeDarkFlow(img.data());
    EXPECT_EQ(m_FCW_DarkFlowWindow.sBottom, 0);
    EXPECT_EQ(nFCWLine2, 0);
    EXPECT_EQ(nFCW_DarkFlowReGroup, 0);

    // The flag, the dominant mark and the box all describe lane 0 and are set together before the
    // second call.
    m_IsVehicle[0] = 1;
    IsPrevDominantBox[0] = 1;
    m_PrevDominantBox[0] = box(120, 110, 200, 160);
    // Lies between the shadow at 20 and the road at 120, so brightness can separate the two.
    m_PrevDominantBox[0].uShadowBright = 30;
    FCW_MakeDarkFlow(img.data());
    EXPECT_GT(m_FCW_DarkFlowWindow.sBottom, 160);
    ASSERT_GE(nFCW_DarkFlowReGroup, 1);
    EXPECT_EQ(m_FCW_DarkFlowReGroup[0].sLeft, 120);
    EXPECT_EQ(m_FCW_DarkFlowReGroup[0].sRight, 200);
    EXPECT_EQ(m_FCW_DarkFlowReGroup[0].sBottom, 160);
    // The previous box began at row 110, but the result begins at 150, the first dark row: its
    // extent comes from the image, not from the old box.
    EXPECT_EQ(m_FCW_DarkFlowReGroup[0].sTop, 150);
}

TEST(FcwShadow, ShadowBoxWidthAgainstTheLane)
{
    /* 100 rows below the horizon the lane is 265 columns: 83 columns are
     * 31 %, 77 are 29 % */
    for (int width : {83, 77}) {
        // Repeated for each width, so the second pass does not inherit the box or state of the
        // first.
        fresh();
        straight_region();
        CFcwRectInfo_INIT(&m_FCW_PrevDarkFlowDominantBox);
        // Row 179 is 100 rows below the horizon at row 79, and the -1 makes the inclusive width
        // equal to the loop value. 8300 / 265 gives 31 and 7700 / 265 gives 29, on either side of
        // the limit; a rejected box has its bottom set to 0.
        m_FCW_DarkFlowDominantBox = box(120, 150, 120 + width - 1, 179);
        FCW_DarkFlow_CheckDominantBox();
        EXPECT_EQ(m_FCW_DarkFlowDominantBox.sBottom > 0, width == 83) << width;
    }
}

} // namespace
