/*
 * fcw_sidelane_test.cpp - the day detector's operations for the
 * neighbouring lanes and its spare forms: the outer search region, the
 * grouping without polarity and the regrouping of vertical groups, the
 * vertical runs below the vehicle ahead, the vertical crossing test, the
 * lane-marking fit, the slot state copy and the tyre trace of any slot.
 */
#include "fcw.h"
#include "ldws_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr int W = 320, H = 240;

void fresh()
{
    ldwstest::reset_lane_state(160, 160, 1300);
    FCW_Init();
}

CFcwLineInfo vline(int x, int top, int bottom, int polarity = 64)
{
    CFcwLineInfo l;
    CFcwLineInfo_INIT(&l);
    l.sX0 = l.sX1 = static_cast<int16_t>(x);
    l.sY = static_cast<int16_t>(top);
    l.sY1 = static_cast<int16_t>(bottom);
    l.uPolarity = static_cast<uint8_t>(polarity);
    return l;
}

CFcwLineInfo hline(int x0, int x1, int y)
{
    CFcwLineInfo l;
    CFcwLineInfo_INIT(&l);
    l.sX0 = static_cast<int16_t>(x0);
    l.sX1 = static_cast<int16_t>(x1);
    l.sY = static_cast<int16_t>(y);
    return l;
}

CFcwVerticalRect vrect(int left, int top, int right, int bottom)
{
    CFcwVerticalRect r;
    r.iUntouched = 0;
    CFcwVerticalRect_INIT(&r);
    r.sLeft = static_cast<int16_t>(left);
    r.sTop = static_cast<int16_t>(top);
    r.sRight = static_cast<int16_t>(right);
    r.sBottom = static_cast<int16_t>(bottom);
    return r;
}

/* ---- outer region ----------------------------------------------------------------- */

TEST(FcwSideLanes, OuterRegionFromOneLaneLineAndTheRoadWidth)
{
    struct Case {
        int a0, a1, mean, width;
        bool left;
        int w; /* the road width in force, 0 none */
        const char *why;
    } cases[] = {
        {100, 500, 60, 10, true, 60, "left line, the learnt road width"},
        {100, 500, 0, 80, true, 80, "left line, no learnt width: the argument"},
        {230, -500, 0, 70, false, 70, "right line"},
        {20, 200, 0, 200, true, 200, "left line near the border: columns raised to 5"},
        {100, 500, 0, -5, true, 0, "no width: only the inner border"},
    };
    for (const Case &c : cases) {
        fresh();
        for (int s = 1; s < 3; s++)
            for (int r = 0; r < H; r++)
                FCW_LeftRgnX[s][r] = FCW_RightRgnX[s][r] = -7; /* untouched mark */
        m_AverageRoadWidthMean = c.mean;
        CRoadLine line;
        CRoadLine_INIT(&line);
        line.a0 = c.a0;
        line.a1 = c.a1;
        FCW_MakeOuterRegion(c.width, line);
        const int slot = c.left ? 1 : 2, other = 3 - slot;
        auto lx = [&](double y) { return c.a0 + y * c.a1 / 1000.0; };
        /* the outer border through the points 13/25 of a width outside the
         * line at bottom-counted row 110 and a width outside at row 60 */
        const double s = c.left ? -1 : 1;
        const double xa = lx(110) + s * 13.0 * c.w / 25, xb = lx(60) + s * c.w;
        for (int r = 0; r < H; r++) {
            const int16_t outer = c.left ? FCW_LeftRgnX[slot][r] : FCW_RightRgnX[slot][r];
            const int16_t inner = c.left ? FCW_RightRgnX[slot][r] : FCW_LeftRgnX[slot][r];
            EXPECT_EQ(FCW_LeftRgnX[other][r], -7) << c.why << ": the other side lane, row " << r;
            if (r < 80 || r > 230) {
                EXPECT_EQ(outer, -7) << c.why << " row " << r;
                EXPECT_EQ(inner, -7) << c.why << " row " << r;
                continue;
            }
            const double y = 239 - r;
            const double wantInner = lx(y) + (c.left ? -(r / 30) : r / 30);
            EXPECT_NEAR(inner, c.left ? std::max(5.0, wantInner) : std::min(315.0, wantInner), 1.0)
                << c.why << " row " << r;
            if (c.w == 0) {
                EXPECT_EQ(outer, -7) << c.why << ": outer border left to the caller, row " << r;
                continue;
            }
            const double wantOuter = xa + (y - 110) * (xb - xa) / (60 - 110);
            EXPECT_NEAR(outer, c.left ? std::max(5.0, wantOuter) : std::min(315.0, wantOuter), 2.0)
                << c.why << " row " << r;
        }
    }
}

/* ---- vertical grouping without polarity ------------------------------------------------ */

TEST(FcwSideLanes, GroupingWithoutPolarity)
{
    /* rows: 200 is nearer than 20 m (row 115), 100 between 20 and 60 m
     * (rows 91..115) and 85 farther than 60 m */
    struct Case {
        std::vector<CFcwLineInfo> lines;
        std::vector<CFcwVerticalRect> want;
        const char *why;
    } cases[] = {
        {{vline(100, 150, 160, 64), vline(101, 150, 160, 220), vline(102, 152, 162, 64)},
         {vrect(100, 150, 102, 162)},
         "a chain of both polarities is one group"},
        {{vline(100, 195, 201), vline(150, 195, 202)},
         {vrect(150, 195, 150, 202)},
         "near: a single line needs 8 rows (7 and 8)"},
        {{vline(100, 98, 100), vline(150, 98, 101)},
         {vrect(150, 98, 150, 101)},
         "far: a single line needs 4 rows (3 and 4)"},
        {{vline(100, 98, 99), vline(102, 99, 100), vline(200, 98, 99), vline(203, 98, 99)},
         {vrect(100, 98, 100, 99)},
         "a short line with one two columns to its right (rows overlapping) passes"},
        {{vline(100, 98, 99), vline(102, 101, 102)},
         {},
         "a partner two columns right whose rows do not overlap does not help"},
        {{vline(100, 200, 204), vline(101, 200, 204), vline(150, 200, 205), vline(151, 200, 205)},
         {vrect(150, 200, 151, 205)},
         "a near chain needs 6 rows (5 and 6)"},
        {{vline(100, 86, 87), vline(101, 86, 87)},
         {vrect(100, 86, 101, 87)},
         "a far chain needs 2 rows"},
    };
    for (auto &c : cases) {
        fresh();
        std::vector<CFcwVerticalRect> groups(299);
        const int n = FCW_CalculateVerticalGrouping_90(0, static_cast<int32_t>(c.lines.size()),
                                                       c.lines.data(), groups.data());
        ASSERT_EQ(n, static_cast<int>(c.want.size())) << c.why;
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(groups[i].sLeft, c.want[i].sLeft) << c.why;
            EXPECT_EQ(groups[i].sTop, c.want[i].sTop) << c.why;
            EXPECT_EQ(groups[i].sRight, c.want[i].sRight) << c.why;
            EXPECT_EQ(groups[i].sBottom, c.want[i].sBottom) << c.why;
            EXPECT_EQ(groups[i].uPolarity, 0) << c.why << ": groups carry no polarity";
        }
    }
    /* the polarity grouping keeps the mixed chain apart */
    fresh();
    std::vector<CFcwLineInfo> mixed = {vline(100, 150, 160, 64), vline(101, 150, 160, 220),
                                       vline(102, 152, 162, 64)};
    CFcwVerticalRect groups[100];
    EXPECT_EQ(FCW_CalculateVerticalGrouping(0, 3, mixed.data(), groups), 3);
    /* capacity: 299 groups */
    fresh();
    std::vector<CFcwLineInfo> many; /* 320 lines alone, each tall enough */
    for (int i = 0; i < 320; i++)
        many.push_back(vline((i * 7) % 319, 100, 106));
    std::vector<CFcwVerticalRect> out(320);
    EXPECT_EQ(FCW_CalculateVerticalGrouping_90(0, static_cast<int32_t>(many.size()), many.data(),
                                               out.data()),
              299);
}

/* ---- regrouping of vertical groups ---------------------------------------------------- */

TEST(FcwSideLanes, RegroupingMergesTouchingGroups)
{
    fresh();
    std::vector<CFcwVerticalRect> g = {
        vrect(100, 150, 102, 160), /* seed */
        vrect(103, 150, 105, 158), /* one column right of it: taken in */
        vrect(100, 162, 101, 170), /* two rows below: taken in */
        vrect(200, 150, 202, 160), /* far: a group of its own */
        vrect(107, 171, 108, 175), /* two columns right of the merged box: apart */
        vrect(140, 140, 150, 180),
    };
    g[5].uGroup = 7; /* already taken: left out */
    std::vector<CFcwVerticalRect> out(7);
    const int n = FCW_CalculateVerticalReGrouping(5, static_cast<int32_t>(g.size()), g.data(),
                                                  out.data());
    ASSERT_EQ(n, 3);
    EXPECT_EQ(out[0].sLeft, 100);
    EXPECT_EQ(out[0].sTop, 150);
    EXPECT_EQ(out[0].sRight, 105);
    EXPECT_EQ(out[0].sBottom, 170);
    EXPECT_EQ(out[0].uGroup, 2) << "its index plus the two groups it took in";
    EXPECT_EQ(out[1].sLeft, 200);
    EXPECT_EQ(out[1].uGroup, 1);
    EXPECT_EQ(out[2].sLeft, 107);
    EXPECT_EQ(out[2].uGroup, 2);
    const int labels[] = {0, 0, 0, 1, 2, 7};
    for (size_t i = 0; i < g.size(); i++)
        EXPECT_EQ(g[i].uGroup, labels[i]) << i;

    /* a group that contains a corner of the box (rather than the reverse) */
    std::vector<CFcwVerticalRect> h = {vrect(100, 150, 101, 152), vrect(90, 140, 110, 151)};
    EXPECT_EQ(FCW_CalculateVerticalReGrouping(5, 2, h.data(), out.data()), 1);
    EXPECT_EQ(out[0].sLeft, 90);
    EXPECT_EQ(out[0].sBottom, 152);

    /* at capacity the slot after the last is rewritten by every further group */
    std::vector<CFcwVerticalRect> apart = {vrect(10, 100, 11, 110), vrect(50, 100, 51, 110),
                                           vrect(90, 100, 91, 110)};
    EXPECT_EQ(FCW_CalculateVerticalReGrouping(1, 3, apart.data(), out.data()), 1);
    EXPECT_EQ(out[0].sLeft, 10);
    EXPECT_EQ(out[1].sLeft, 90);
}

/* ---- vertical runs below the vehicle ahead ----------------------------------------------- */

TEST(FcwSideLanes, VerticalRunsBelowTheVehicleAhead)
{
    fresh();
    for (int r = 0; r < H; r++) {
        FCW_LeftRgnX[0][r] = 100;
        FCW_RightRgnX[0][r] = 220;
        FCW_LeftRgnX[1][r] = 60;
        FCW_RightRgnX[2][r] = 200; /* pixels count up to column 206 */
    }
    std::vector<uint8_t> edge(W * H, 0);
    auto run = [&](int x, int top, int bottom, uint8_t v = 200) {
        for (int y = top; y <= bottom; y++)
            edge[y * W + x] = v;
    };
    run(150, 190, 199); /* 9 rows beyond the first, near: needs 7 */
    run(151, 195, 199); /* 4: too short near */
    run(152, 140, 199); /* 59: too long */
    run(153, 180, 189); /* a run, and 3 rows above it another: joined */
    run(153, 170, 177);
    run(154, 190, 199, 30); /* edge values must exceed 30 */
    run(155, 190, 199, 31);
    run(90, 190, 199);  /* outside the own lane on the bottom row */
    run(210, 190, 199); /* beyond the side lanes' outer border + 6 */
    run(160, 207, 215); /* below the start row of a box at 190 (205) */
    run(170, 100, 103); /* 3 beyond the first, 20..50 m: needs 3 */
    run(171, 100, 102); /* 2: too short there */
    run(172, 88, 90);   /* 2, farther than 50 m (row 93): enough */
    CFcwRectInfo box = ldwstest::box_of(140, 150, 180, 190);
    IsDominantBox[0] = 1;
    std::vector<CFcwLineInfo> lines(498);
    const int n = FCW_CalculateVerticalEdgeLineII(0, 0, &box, edge.data(), 60, 200, lines.data());
    struct Want {
        int x, top, bottom, used;
    } want[] = {{150, 190, 199, 0}, {153, 170, 189, 0}, {153, 170, 177, 1}, {155, 190, 199, 0},
                {170, 100, 103, 0}, {172, 88, 90, 0}};
    ASSERT_EQ(n, 6);
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(lines[i].sX0, want[i].x) << i;
        EXPECT_EQ(lines[i].sX1, want[i].x) << i;
        EXPECT_EQ(lines[i].sY, want[i].top) << i;
        EXPECT_EQ(lines[i].sY1, want[i].bottom) << i;
        EXPECT_EQ(lines[i].uUsed, want[i].used) << i;
    }

    /* where the scan starts: below this frame's box, else last frame's or
     * the one before, 15 rows (by night 5, never this frame's) */
    struct Start {
        int dayMode, dominant, prev, prevprev;
        bool found;
        const char *why;
    } starts[] = {
        {0, 1, 0, 0, false, "this frame's box at 190: from 205"},
        {0, 0, 1, 0, true, "last frame's box at 200: from 215"},
        {0, 0, 0, 1, true, "the box before at 200: from 215"},
        {0, 0, 0, 0, false, "no box: from the row given, 200"},
        {1, 1, 1, 0, false, "by night: last frame's at 200 plus 5"},
    };
    for (const Start &s : starts) {
        m_DayMode = s.dayMode;
        IsDominantBox[0] = s.dominant;
        IsPrevDominantBox[0] = s.prev;
        IsPrevPrevDominantBox[0] = s.prevprev;
        m_PrevDominantBox[0] = m_PrevPrevDominantBox[0] = ldwstest::box_of(140, 160, 180, 200);
        const int k = FCW_CalculateVerticalEdgeLineII(0, 0, &box, edge.data(), 60, 200, lines.data());
        bool found = false;
        for (int i = 0; i < k; i++)
            found = found || (lines[i].sX0 == 160 && lines[i].sY1 == 215);
        EXPECT_EQ(found, s.found) << s.why;
    }
    m_DayMode = 0;
}

/* ---- vertical crossing test ----------------------------------------------------------- */

TEST(FcwSideLanes, VerticalRectanglesCrossWithTwoColumnsOfTolerance)
{
    fresh();
    const CFcwVerticalRect a = vrect(100, 100, 110, 120);
    struct Case {
        CFcwVerticalRect b;
        int want;
        const char *why;
    } cases[] = {
        {vrect(105, 110, 115, 130), 1, "overlapping"},
        {vrect(112, 100, 120, 120), 1, "two columns to the right"},
        {vrect(113, 100, 120, 120), 0, "three columns to the right"},
        {vrect(90, 100, 98, 120), 1, "two columns to the left"},
        {vrect(100, 121, 110, 130), 0, "one row below: rows are exact"},
        {vrect(100, 120, 110, 130), 1, "sharing the bottom row"},
        {vrect(98, 90, 112, 130), 1, "spanning it, columns two wider"},
        {vrect(102, 90, 108, 130), 1, "crossing it: taller and narrower, no corner inside"},
        {vrect(90, 105, 120, 115), 1, "crossing it: wider and lower, no corner inside"},
        {vrect(200, 100, 210, 120), 0, "far"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(FCW_CheckIsCrossRectVertical(&a, &c.b), c.want) << c.why;
        EXPECT_EQ(FCW_CheckIsCrossRectVertical(&c.b, &a), c.want) << c.why << " (swapped)";
    }
}

/* ---- lane markings among a side lane's runs ------------------------------------------- */

/* The closed-form least-squares line through the points and the mean
 * absolute deviation from it, in floating point. */
double float_mad(const std::vector<std::pair<int, int>> &pts)
{
    double sx = 0, sy = 0, sxy = 0, syy = 0;
    const double n = static_cast<double>(pts.size());
    for (auto [x, y] : pts) {
        sx += x;
        sy += y;
        sxy += double(x) * y;
        syy += double(y) * y;
    }
    const double a1 = (n * sxy - sy * sx) / (n * syy - sy * sy), a0 = (sx - a1 * sy) / n;
    double d = 0;
    for (auto [x, y] : pts)
        d += std::fabs(x - (a0 + a1 * y));
    return d / n;
}

TEST(FcwSideLanes, LaneMarkingFitAgainstTheClosedForm)
{
    fresh();
    struct Case {
        int slot, rows, up, down; /* outer ends on x = 40 + 0.6 y, up and down on alternate rows */
        int gapAfter;           /* a row left out after this many rows, -1 none */
        int want;
        const char *why;
    } cases[] = {
        {1, 40, 0, 0, -1, 1, "40 rows on a straight line"},
        {1, 35, 0, 0, -1, 0, "35 rows are not enough"},
        {1, 36, 2, 2, -1, 1, "36 rows about 2 columns off"},
        {1, 38, 3, 4, -1, 0, "38 rows about 3.5 columns off: more than 40 needed"},
        {1, 42, 3, 4, -1, 1, "42 rows about 3.5 columns off"},
        {1, 60, 5, 5, -1, 0, "a wobbling edge is no marking"},
        {1, 50, 0, 0, 10, 0, "a gap after 10 rows ends the points"},
        {1, 50, 0, 0, 4, 1, "a gap after 4 rows does not"},
        {2, 40, 0, 0, -1, 1, "right lane: the left ends"},
        {1, 199, 0, 0, -1, 1, "a full list of runs"},
    };
    for (const Case &c : cases) {
        std::vector<CFcwLineInfo> lines;
        std::vector<std::pair<int, int>> pts;
        int row = 228;
        for (int i = 0; i < c.rows; i++, row--) {
            if (i == c.gapAfter)
                row--;
            const int y = 239 - row;
            const int end = static_cast<int>(40 + 0.6 * y) + (i % 2 ? c.up : -c.down);
            /* the marking's end is the outer one; a shorter run on the row
             * reaches less far */
            if (c.slot == 2) {
                lines.push_back(hline(end, end + 30, row));
                lines.push_back(hline(end + 5, end + 20, row));
            } else {
                lines.push_back(hline(end - 30, end, row));
                lines.push_back(hline(end - 20, end - 5, row));
            }
            if (c.gapAfter < 0 || i < c.gapAfter || c.gapAfter <= 5)
                pts.push_back({end, y});
        }
        const double mad = float_mad(pts);
        const int n = static_cast<int>(pts.size());
        const int closed = (mad < 3.0 && n > 35) || (mad < 4.0 && n > 40) ? 1 : 0;
        EXPECT_EQ(closed, c.want) << c.why << ": the fixture (mad " << mad << ", " << n << " points)";
        EXPECT_EQ(FCW_LeastSquareMethod(c.slot, static_cast<int32_t>(lines.size()), lines.data()),
                  c.want)
            << c.why;
    }
    /* the left ends of a left lane's runs are not its marking */
    std::vector<CFcwLineInfo> lines;
    for (int i = 0; i < 45; i++)
        lines.push_back(hline(10 + (i * 37) % 23, 40 + i, 200 - i));
    EXPECT_EQ(FCW_LeastSquareMethod(2, 45, lines.data()), 0);
    EXPECT_EQ(FCW_LeastSquareMethod(1, 45, lines.data()), 1);
    EXPECT_EQ(FCW_LeastSquareMethod(1, 0, lines.data()), 0);
}

/* ---- lane slot state ---------------------------------------------------------------- */

TEST(FcwSideLanes, SlotStateIsCopiedAndCleared)
{
    fresh();
    auto mark = [](int s, int v) {
        m_IsVehicle[s] = 1;
        m_IsPrevVehicle[s] = 1;
        m_PrevDominantBox[s] = ldwstest::box_of(v, 100, v + 40, 150);
        m_PrevPrevDominantBox[s] = ldwstest::box_of(v + 1, 100, v + 40, 150);
        m_PrevPrevPrevDominantBox[s] = ldwstest::box_of(v + 2, 100, v + 40, 150);
        IsPrevDominantBox[s] = IsPrevPrevDominantBox[s] = IsPrevPrevPrevDominantBox[s] = 1;
        IsRealPrevDominantBox[s] = IsRealPrevPrevDominantBox[s] = 1;
        IsRealPrevPrevPrevDominantBox[s] = 1;
        m_nNoVehicle[s] = v;
        for (int i = 0; i < FCW_VEHICLE_FRAMES; i++)
            m_IsVehicleFrame[s][i] = v + i;
        for (int i = 0; i < FCW_TIRE_LINES; i++)
            m_FCW_ReGroupTireLine[s][i] = hline(v, v + 20, 150 + i);
        m_FCW_TireTraceWindow[s].sLeft = static_cast<int16_t>(v);
        m_FCW_TireTraceWindow[s].sBottom = 160;
        m_FCW_TireTracedLine[s] = hline(v, v + 30, 150);
    };
    mark(0, 10);
    mark(2, 200);
    FCW_SwapLaneData(1, 2);
    for (int s : {1, 2}) {
        EXPECT_EQ(m_IsVehicle[s], 1);
        EXPECT_EQ(m_IsPrevVehicle[s], 1);
        EXPECT_EQ(m_PrevDominantBox[s].sLeft, 200);
        EXPECT_EQ(m_PrevPrevDominantBox[s].sLeft, 201);
        EXPECT_EQ(m_PrevPrevPrevDominantBox[s].sLeft, 202);
        EXPECT_EQ(IsPrevPrevPrevDominantBox[s], 1);
        EXPECT_EQ(IsRealPrevPrevPrevDominantBox[s], 1);
        EXPECT_EQ(m_nNoVehicle[s], 200);
        EXPECT_EQ(m_IsVehicleFrame[s][9], 209);
        EXPECT_EQ(m_FCW_ReGroupTireLine[s][14].sY, 164);
        EXPECT_EQ(m_FCW_TireTraceWindow[s].sLeft, 200);
        EXPECT_EQ(m_FCW_TireTracedLine[s].sX1, 230);
    }
    EXPECT_EQ(m_PrevDominantBox[0].sLeft, 10) << "the own lane is untouched";

    FCW_InitLaneData(2);
    EXPECT_EQ(m_IsVehicle[2], 0);
    EXPECT_EQ(m_IsPrevVehicle[2], 0);
    EXPECT_EQ(m_PrevDominantBox[2].sBottom, 0);
    EXPECT_EQ(m_PrevPrevPrevDominantBox[2].sMergeLink, -1);
    EXPECT_EQ(IsPrevDominantBox[2] + IsPrevPrevDominantBox[2] + IsPrevPrevPrevDominantBox[2], 0);
    EXPECT_EQ(IsRealPrevDominantBox[2] + IsRealPrevPrevPrevDominantBox[2], 0);
    EXPECT_EQ(m_nNoVehicle[2], 0);
    EXPECT_EQ(m_IsVehicleFrame[2][9], 0);
    EXPECT_EQ(m_FCW_ReGroupTireLine[2][3].uGroup, 255);
    EXPECT_EQ(m_FCW_ReGroupTireLine[2][3].sY, 0);
    EXPECT_EQ(m_FCW_TireTraceWindow[2].sBottom, 0);
    EXPECT_EQ(m_FCW_TireTracedLine[2].sY, 0);
    EXPECT_EQ(m_PrevDominantBox[1].sLeft, 200) << "the copy is its own";

    /* slots outside the three lanes are refused */
    FCW_SwapLaneData(3, 0);
    FCW_SwapLaneData(0, -1);
    FCW_InitLaneData(5);
    EXPECT_EQ(m_PrevDominantBox[0].sLeft, 10);
    EXPECT_EQ(m_IsVehicle[0], 1);
}

/* ---- tyre trace of any slot ----------------------------------------------------------- */

/* The rear of a car on a plain road: a shadow band along its bottom row,
 * dark side edges two pixels wide with the road outside and the body
 * inside. */
std::vector<uint8_t> car_picture(int left, int right, int bottom)
{
    std::vector<uint8_t> img(W * H, 130);
    for (int y = bottom - 30; y <= bottom; y++)
        for (int x = left; x <= right; x++)
            img[y * W + x] = 70;
    for (int y = bottom - 20; y <= bottom; y++) {
        img[y * W + left] = img[y * W + left + 1] = 25;
        img[y * W + right] = img[y * W + right - 1] = 25;
    }
    for (int y = bottom - 2; y <= bottom; y++)
        for (int x = left; x <= right; x++)
            img[y * W + x] = 20;
    return img;
}

void lanes_for_trace()
{
    for (int r = 0; r < H; r++) {
        FCW_LeftRgnX[1][r] = 0;
        FCW_RightRgnX[1][r] = 59;
        FCW_LeftRgnX[0][r] = 60;
        FCW_RightRgnX[0][r] = 190;
        FCW_LeftRgnX[2][r] = 191;
        FCW_RightRgnX[2][r] = 319;
        uFcwNewThreshold[r] = 40;
    }
    uFcwTimes = 30;
}

/* A confirmed vehicle with both side edges in a slot. */
void confirmed(int slot, int left, int right, int bottom)
{
    m_IsVehicle[slot] = 1;
    IsDominantBox[slot] = 1;
    CFcwRectInfo &d = m_DominantBox[slot];
    d = ldwstest::box_of(left, bottom - FCW_CalculateWidthFromDistance(bottom), right, bottom);
    d.sVertLeft = static_cast<int16_t>(left);
    d.sVertRight = static_cast<int16_t>(right);
    d.sVertBottom = static_cast<int16_t>(bottom);
}

TEST(FcwSideLanes, TyreTraceFollowsACarInTheRightLane)
{
    fresh();
    lanes_for_trace();
    std::vector<uint8_t> img = car_picture(205, 295, 150);
    confirmed(2, 205, 295, 150);
    FCW_MakeTireTrace(2, 30, img.data());
    const CFcwLineInfo &t = m_FCW_TireTracedLine[2];
    EXPECT_EQ(t.sY, 150);
    EXPECT_EQ(t.sX0, 205);
    EXPECT_EQ(t.sX1, 295);
    EXPECT_EQ(m_FCW_PrevTireTracedLine[2].sX1, 295);
    EXPECT_EQ(uFcwDetectMode, 0);
    /* the window follows the line: a tenth of the lane (129 columns) aside,
     * 12 rows up and down */
    const CRectPos &w = m_FCW_TireTraceWindow[2];
    EXPECT_EQ(w.sLeft, 205 - 12);
    EXPECT_EQ(w.sRight, 295 + 12);
    EXPECT_EQ(w.sTop, 150 - 12);
    EXPECT_EQ(w.sBottom, 150 + 12);
    EXPECT_EQ(IsDominantBox[0], 0) << "nothing moved into the own lane";

    /* the car moves: without a new box the trace follows it in its window */
    IsDominantBox[2] = 0;
    img = car_picture(200, 291, 154);
    FCW_MakeTireTrace(2, 30, img.data());
    EXPECT_EQ(t.sY, 154);
    EXPECT_EQ(t.sX0, 200);
    EXPECT_EQ(t.sX1, 291);

    /* its line now reaches into the own lane (left end at or right of the
     * own lane's left border is the rule for the left lane; for the right
     * lane the right end at or left of the own lane's right border) */
    const CFcwRectInfo oldPrev = m_PrevDominantBox[0] = ldwstest::box_of(70, 100, 120, 140);
    IsPrevDominantBox[0] = 1;
    m_FCW_TireTracedLine[2].sX0 = 120;
    m_FCW_TireTracedLine[2].sX1 = 190;
    FCW_MakeTireTrace(2, 30, img.data());
    EXPECT_EQ(IsDominantBox[0], 1);
    EXPECT_EQ(m_DominantBox[0].sLeft, 120);
    EXPECT_EQ(m_DominantBox[0].sRight, 190);
    EXPECT_EQ(m_DominantBox[0].sBottom, 154);
    EXPECT_EQ(m_DominantBox[0].sTop, 154 - FCW_CalculateWidthFromDistance(154));
    EXPECT_EQ(m_PrevDominantBox[0].sLeft, 120) << "the history is aged: the new box is last";
    EXPECT_EQ(m_PrevPrevDominantBox[0].sLeft, oldPrev.sLeft);
    EXPECT_EQ(IsPrevPrevDominantBox[0], 1);
    EXPECT_EQ(t.sY, 0) << "the side lane's trace ends";
    EXPECT_EQ(m_FCW_TireTraceWindow[2].sBottom, 0);
}

/* In the own lane with one car, the slot form and the own lane's trace
 * agree; the slot form drops a line that went over to a side lane with a
 * confirmed vehicle. */
TEST(FcwSideLanes, TyreTraceOfTheOwnLane)
{
    fresh();
    lanes_for_trace();
    const std::vector<uint8_t> img = car_picture(80, 170, 150);
    confirmed(0, 80, 170, 150);
    FCW_MakeTireTrace_Lumora(30, img.data());
    const CFcwLineInfo own = m_FCW_TireTracedLine[0];
    const CRectPos ownWindow = m_FCW_TireTraceWindow[0];
    ASSERT_EQ(own.sY, 150);

    fresh();
    lanes_for_trace();
    confirmed(0, 80, 170, 150);
    FCW_MakeTireTrace(0, 30, img.data());
    const CFcwLineInfo &t = m_FCW_TireTracedLine[0];
    EXPECT_EQ(t.sX0, own.sX0);
    EXPECT_EQ(t.sX1, own.sX1);
    EXPECT_EQ(t.sY, own.sY);
    EXPECT_EQ(m_FCW_TireTraceWindow[0].sLeft, ownWindow.sLeft);
    EXPECT_EQ(m_FCW_TireTraceWindow[0].sBottom, ownWindow.sBottom);
    EXPECT_EQ(m_DominantBox[0].sLeft, 80) << "narrowed to the line (the same columns)";

    /* the line went over the left border while the left lane holds a
     * confirmed vehicle: dropped */
    IsDominantBox[0] = 0;
    m_IsVehicle[0] = 0;
    m_FCW_TireTracedLine[0].sX0 = 20;
    m_FCW_TireTracedLine[0].sX1 = 59;
    m_IsVehicle[1] = 1;
    FCW_MakeTireTrace(0, 30, img.data());
    EXPECT_EQ(t.sY, 0);
    EXPECT_EQ(m_FCW_TireTraceWindow[0].sBottom, 0);
}

} // namespace
