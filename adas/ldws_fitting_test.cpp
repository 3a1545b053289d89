/*
 * ldws_fitting_test.cpp - chaining runs into groups, least-squares lines,
 * clipping, merging and the support measures, on small fixtures.
 */
#include "ldws_test_util.h"

#include "ldws_math.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using ldwstest::reset_lane_state;

/* A run of the given width centred on column c (centre = (l + r) / 2). */
CLinePoint run(int c, int y, int mean = 100, int half = 2)
{
    CLinePoint r;
    CLinePoint_INIT(&r);
    r.sXLeft = static_cast<uint16_t>(c - half);
    r.sXRight = static_cast<uint16_t>(c + half);
    r.sY = static_cast<uint16_t>(y);
    r.sMean = static_cast<uint16_t>(mean);
    return r;
}

int group_size(const std::vector<CLinePoint> &runs, int g)
{
    int n = 0;
    for (const CLinePoint &r : runs)
        n += r.cGroup == g;
    return n;
}

TEST(LdwsGrouping, ChainStepsAgainstTheTrend)
{
    struct {
        std::vector<int> centres; /* rows 20, 21, ... */
        int minLength;
        int groups, firstGroupSize;
        const char *why;
    } cases[] = {
        {{100, 100, 107}, 3, 1, 3, "7 columns off joins"},
        {{100, 100, 108}, 3, 0, 0, "8 columns off breaks the chain"},
        {{100, 102, 104, 106, 108, 104}, 5, 1, 6, "leaning right: -4 joins"},
        {{100, 102, 104, 106, 108, 103}, 5, 1, 5, "leaning right: -5 does not"},
        {{100, 98, 96, 94, 92, 96}, 5, 1, 6, "leaning left: +4 joins"},
        {{100, 98, 96, 94, 92, 97}, 5, 1, 5, "leaning left: +5 does not"},
        {{100, 100, 100, 100, 100, 93}, 5, 1, 6, "no trend: -7 joins"},
        {{100, 101}, 3, 0, 0, "too short"},
    };
    for (const auto &c : cases) {
        reset_lane_state();
        std::vector<CLinePoint> runs;
        for (size_t i = 0; i < c.centres.size(); ++i)
            runs.push_back(run(c.centres[i], 20 + static_cast<int>(i)));
        int32_t g = CCalcIntensity_WhiteLineGrouping(static_cast<int32_t>(runs.size()),
                                                     runs.data(), 1, c.minLength, 0);
        EXPECT_EQ(g, c.groups) << c.why;
        EXPECT_EQ(group_size(runs, 0), c.firstGroupSize) << c.why;
    }
}

TEST(LdwsGrouping, DarkSeedsAndDashedMarkings)
{
    reset_lane_state();
    /* A dashed marking: two dashes of eight rows on x = 100 + y / 2 with a
     * gap of eight rows. The first dash is a chain; the second joins it
     * through the extension along the fitted line, except its first run,
     * which the chain's walk examined last and which the extension's scan
     * starts behind. */
    std::vector<CLinePoint> runs;
    for (int y = 30; y < 38; ++y)
        runs.push_back(run(100 + y / 2, y));
    for (int y = 46; y < 54; ++y)
        runs.push_back(run(100 + y / 2, y));
    int32_t g = CCalcIntensity_WhiteLineGrouping(static_cast<int32_t>(runs.size()), runs.data(),
                                                 1, 5, 0);
    EXPECT_EQ(g, 1);
    EXPECT_EQ(group_size(runs, 0), 15);
    EXPECT_EQ(runs[8].cGroup, -1);

    /* Runs darker than the least mean never seed or join. */
    for (CLinePoint &r : runs) {
        r.cGroup = -1;
        r.uLinked = 0;
        r.sMean = 100;
    }
    g = CCalcIntensity_WhiteLineGrouping(static_cast<int32_t>(runs.size()), runs.data(), 1, 3,
                                         128);
    EXPECT_EQ(g, 0);
}

/* The fit's formulas written out in 64 bits. */
void reference_fit(const std::vector<std::pair<int, int>> &pts, int32_t *x0, int32_t *slope)
{
    int64_t n = static_cast<int64_t>(pts.size()), sx = 0, sy = 0, syy = 0, sxy = 0;
    for (auto [x, y] : pts) {
        sx += x;
        sy += y;
        syy += int64_t{y} * y;
        sxy += int64_t{x} * y;
    }
    int64_t d = syy * n - sy * sy;
    int64_t num = sxy * n - sy * sx;
    int64_t s = (num < 1000000 && num > -1000000) || d / 1000 == 0 ? num * 1000 / d : num / (d / 1000);
    *slope = static_cast<int32_t>(s);
    *x0 = static_cast<int32_t>(sx / n + (sy * s) / (-1000 * n));
}

TEST(LdwsFitting, LeastSquaresMatchesTheFormulaInBothForms)
{
    struct {
        std::vector<std::pair<int, int>> pts;
        const char *why;
    } cases[] = {
        {{{100, 30}, {101, 32}, {103, 35}, {104, 37}}, "a few points: the fine form"},
        {{}, "the coarse form, |num| of a million and more"},
    };
    for (int y = 20; y < 90; ++y)
        cases[1].pts.push_back({10 + (y * 37) % 290, y});
    for (const auto &c : cases) {
        reset_lane_state();
        std::vector<CLinePoint> runs;
        for (auto [x, y] : c.pts) {
            runs.push_back(run(x, y));
            runs.back().cGroup = 0;
        }
        int32_t line[2] = {-1, -1};
        ASSERT_EQ(CCalcIntensity_LSM(0, static_cast<int32_t>(runs.size()), runs.data(), line), 1)
            << c.why;
        int32_t x0, slope;
        reference_fit(c.pts, &x0, &slope);
        EXPECT_EQ(line[0], x0) << c.why;
        EXPECT_EQ(line[1], slope) << c.why;
    }
    /* All on one row: no fit, the line is left alone. */
    std::vector<CLinePoint> flat = {run(100, 40), run(120, 40), run(140, 40)};
    for (CLinePoint &r : flat)
        r.cGroup = 0;
    int32_t line[2] = {7, 9};
    EXPECT_EQ(CCalcIntensity_LSM(0, 3, flat.data(), line), 0);
    EXPECT_EQ(line[0], 7);
    EXPECT_EQ(line[1], 9);
}

TEST(LdwsFitting, LinesFromGroupsWithTheirFarPart)
{
    reset_lane_state();
    ASSERT_EQ(239 - m_DistanceMap[25], 129);
    /* Near part x = 100 + y / 2 up to row 129, then a far part bending to
     * x = 165 + (y - 130): a curve. */
    std::vector<CLinePoint> runs;
    for (int y = 100; y < 130; ++y)
        runs.push_back(run(100 + y / 2, y, 120));
    for (int y = 130; y < 141; ++y)
        runs.push_back(run(165 + (y - 130), y, 120));
    for (CLinePoint &r : runs)
        r.cGroup = 0;
    for (CRoadLine &l : m_lane)
        CRoadLine_INIT(&l);
    int32_t n = CCalcIntensity_LeastSquareMethod(0, 1, static_cast<int32_t>(runs.size()),
                                                 runs.data(), m_lane, 20);
    ASSERT_EQ(n, 1);
    const CRoadLine &l = m_lane[0];
    EXPECT_EQ(l.sNumPoints, 41);
    EXPECT_EQ(l.sBright, 41 * 120 * 8 / 255);
    EXPECT_EQ(l.sNearX, 150);
    EXPECT_EQ(l.sNearY, 100);
    EXPECT_EQ(l.sFarX, 175);
    EXPECT_EQ(l.sFarY, 140);
    EXPECT_EQ(l.a1Far, 1000);
    EXPECT_EQ(l.a0Far, 35);
    EXPECT_EQ(l.uExcluded, 0);

    /* A straight group fits exactly. */
    runs.clear();
    for (int y = 40; y < 80; y += 2)
        runs.push_back(run(100 + y / 2, y));
    for (CLinePoint &r : runs)
        r.cGroup = 0;
    CRoadLine_INIT(&m_lane[1]);
    n = CCalcIntensity_LeastSquareMethod(1, 1, static_cast<int32_t>(runs.size()), runs.data(),
                                         m_lane, 20);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(m_lane[1].a1, 500);
    EXPECT_EQ(m_lane[1].a0, 100);
    EXPECT_EQ(m_lane[1].sFitError, 0);
    EXPECT_EQ(m_lane[1].a1Far, LDWS_NO_FAR_LINE);
}

TEST(LdwsFitting, TheThirtyFirstGroupIsNotFitted)
{
    reset_lane_state();
    std::vector<CLinePoint> runs;
    for (int g = 0; g < 35; ++g)
        for (int k = 0; k < 3; ++k) {
            runs.push_back(run(10 + g * 8, 20 + g * 3 + k));
            runs.back().cGroup = static_cast<int8_t>(g);
        }
    for (CRoadLine &l : m_lane)
        CRoadLine_INIT(&l);
    EXPECT_EQ(CCalcIntensity_LeastSquareMethod(0, 35, static_cast<int32_t>(runs.size()),
                                               runs.data(), m_lane, 40),
              30);
    EXPECT_EQ(m_lane[30].sNumPoints, 0);
}

TEST(LdwsFitting, Clipping)
{
    reset_lane_state();
    struct {
        int32_t a0, a1;
        int16_t lowX, lowY, highX, highY;
        const char *why;
    } cases[] = {
        {100, 0, 100, 0, 100, 160, "vertical"},
        {330, -100, 320, 100, 314, 160, "leaves the right side below"},
        {-20, 500, 0, 40, 60, 160, "leaves the left side below"},
        {300, 500, 300, 0, 320, 40, "leaves the right side above"},
        {100, -1000, 100, 0, 0, 100, "leaves the left side above"},
    };
    for (const auto &c : cases) {
        CRoadLine l;
        CRoadLine_INIT(&l);
        l.a0 = c.a0;
        l.a1 = c.a1;
        CCalcIntensity_LaneClipping(1, &l);
        EXPECT_EQ(l.sLowX, c.lowX) << c.why;
        EXPECT_EQ(l.sLowY, c.lowY) << c.why;
        EXPECT_EQ(l.sHighX, c.highX) << c.why;
        EXPECT_EQ(l.sHighY, c.highY) << c.why;
    }
}

TEST(LdwsFitting, NearDuplicateLinesMerge)
{
    reset_lane_state();
    CRoadLine a = ldwstest::candidate(-50, 1340), b = ldwstest::candidate(-46, 1330),
              c = ldwstest::candidate(376, -1350);
    CRoadLine lines[3] = {a, b, c};
    CCalcIntensity_LaneGrouping(3, lines);
    EXPECT_EQ(lines[0].cMerge, 0);
    EXPECT_EQ(lines[1].cMerge, 0);
    EXPECT_EQ(lines[2].cMerge, -1);
    EXPECT_EQ(lines[0].a0, -48);
    EXPECT_EQ(lines[1].a0, -48);
    EXPECT_EQ(lines[0].a1, 1335);
    EXPECT_EQ(lines[1].a1, 1335);
}

TEST(LdwsFitting, SupportCountsRunsOnTheLine)
{
    reset_lane_state();
    for (CRoadLine &l : m_lane)
        CRoadLine_INIT(&l);
    /* Line 0: x = 100 + y / 2 with its own 10 runs; line 1 leans the other
     * way (more than 24 degrees apart) and has a run lying on line 0. */
    std::vector<CLinePoint> runs;
    for (int y = 40; y < 50; ++y) {
        runs.push_back(run(100 + y / 2, y));
        runs.back().cGroup = 0;
    }
    runs.push_back(run(100 + 60 / 2, 60));
    runs.back().cGroup = 1;
    m_lane[0].a0 = 100;
    m_lane[0].a1 = 500;
    m_lane[0].sNumPoints = 10;
    m_lane[0].sNearX = 120;
    m_lane[0].sNearY = 40;
    m_lane[0].sFarX = 124;
    m_lane[0].sFarY = 49;
    m_lane[0].sBright = 30;
    m_lane[1].a0 = 300;
    m_lane[1].a1 = -500;

    CCalcIntensity_CalculateDeterminigVariables(0, static_cast<int32_t>(runs.size()), runs.data(),
                                                1, m_lane);
    EXPECT_EQ(m_lane[0].sNumSupport, 10);
    EXPECT_EQ(m_lane[0].sFarY, 49);
    EXPECT_EQ(m_lane[0].sLength, CCalcIntensity_SQRT(4 * 4 + 9 * 9));
    EXPECT_EQ(m_lane[0].sScore, 2 * 10 + 30);

    /* Leaning alike, the other group's run supports the line and moves its
     * far end. */
    m_lane[1].a1 = 480;
    CCalcIntensity_CalculateDeterminigVariables(0, static_cast<int32_t>(runs.size()), runs.data(),
                                                1, m_lane);
    EXPECT_EQ(m_lane[0].sNumSupport, 11);
    EXPECT_EQ(m_lane[0].sFarY, 60);
    EXPECT_EQ(m_lane[0].sFarX, 130);
    /* ... unless that line was rejected. */
    m_lane[1].uReject = LDWS_REJECT_JUMP;
    m_lane[0].sFarY = 49;
    CCalcIntensity_CalculateDeterminigVariables(0, static_cast<int32_t>(runs.size()), runs.data(),
                                                1, m_lane);
    EXPECT_EQ(m_lane[0].sNumSupport, 10);
}

TEST(LdwsFitting, GroupsBeyondTheLineListAreNoSupport)
{
    reset_lane_state();
    for (CRoadLine &l : m_lane)
        CRoadLine_INIT(&l);
    m_lane[0].a0 = 100;
    m_lane[0].a1 = 500;
    m_lane[0].sNumPoints = 3;
    /* A run of group 50 lies on line 0; there is no line 50 to compare it
     * with (the list has 40 entries). */
    std::vector<CLinePoint> runs = {run(120, 40), run(121, 42), run(122, 44), run(125, 50)};
    for (int i = 0; i < 3; ++i)
        runs[static_cast<size_t>(i)].cGroup = 0;
    runs[3].cGroup = 50;
    CCalcIntensity_CalculateDeterminigVariables(0, 4, runs.data(), 1, m_lane);
    EXPECT_EQ(m_lane[0].sNumSupport, 3);
}

TEST(LdwsGrouping, GroupNumbersStayWithinASignedByte)
{
    reset_lane_state();
    /* 140 short chains of three runs each: four side by side in each band
     * of three rows, bands one row apart, runs in row order. Mode 0: no
     * extension joins chains of one column. */
    std::vector<CLinePoint> runs;
    for (int band = 0; band < 35; ++band)
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 4; ++c)
                runs.push_back(run(20 + 80 * c, band * 4 + k));
    int32_t g = CCalcIntensity_WhiteLineGrouping(static_cast<int32_t>(runs.size()), runs.data(), 0,
                                                 3, 0);
    EXPECT_EQ(g, 127);
    for (const CLinePoint &r : runs)
        EXPECT_GE(r.cGroup, -1);
}

} // namespace
