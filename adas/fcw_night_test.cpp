/*
 * fcw_night_test.cpp - the night vehicle detector's stages on drawn images
 * and records: lower-edge runs, chaining, ageing and classification;
 * vertical lines, groups, pairs and the steady history; lamp blobs; lamp
 * pairing and its distances; pair tracking and box confirmation; vehicle
 * confirmation and the alarm values; the frame step's reset-free learning.
 */
#include "fcw_night.h"
#include "ldws_test_util.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Many expected values below are worked out from these two columns, so moving them moves the
// numbers: the region is 220 - 100 + 1 = 121 columns wide, column 92 lies 8 to the left of it and
// column 230 lies 10 to the right.
constexpr int LEFT = 100, RIGHT = 220; /* the own lane's region on every row */

// Puts the detector's global state back to a known start. The stages keep their results and
// histories in globals, so a test with several cases calls this again for each one; otherwise ages
// and counts of one case would leak into the next. The hand-set values follow the init calls so
// that they have the last word.
void fresh()
{
    ldwstest::reset_lane_state(160, 160, 1300);
    CAutoCalibration_Init();
    FCW_Init();
    FCWS_KalmanInit();
    FCW_NIGHT_LUMORA_Init();
    m_DayMode = 1;
    // The region is the same on every row, so a test may draw at any height without working out
    // new columns. The night region is set 10 columns wider on each side.
    for (int y = 0; y < 240; y++) {
        FCW_LeftRgnX[0][y] = LEFT;
        FCW_RightRgnX[0][y] = RIGHT;
        FCW_NIGHT_LeftRgnX[y] = LEFT - 10;
        FCW_NIGHT_RightRgnX[y] = RIGHT + 10;
    }
    // The lower-edge tests read this count straight after a single scan, so it has to start at
    // zero.
    nFCWLine2 = 0;
    for (CFcwLineInfo &l : m_FCWLine2)
        CFcwLineInfo_INIT(&l);
}

// A 320 x 240 plane of 8-bit pixels, stored row by row and black at first. Both ends of a filled
// range are included, so columns 10 to 11 are two pixels. Nothing is clipped: columns must stay
// within 0 to 319 and rows within 0 to 239, and a column past 319 would land in the next row.
struct Image {
    std::vector<uint8_t> px = std::vector<uint8_t>(320 * 240, 0);
    void fill(int left, int top, int right, int bottom, uint8_t v)
    {
        for (int y = top; y <= bottom; y++)
            for (int x = left; x <= right; x++)
                px[y * 320 + x] = v;
    }
    uint8_t *data() { return px.data(); }
};

using ldwstest::box_of;
CFcwRectInfo box(int left, int top, int right, int bottom) { return box_of(left, top, right, bottom); }

// A run one row high: start and end row are both y, and fields not set here keep what the init
// gave them.
CFcwLineInfo hline(int x0, int x1, int y)
{
    CFcwLineInfo l;
    CFcwLineInfo_INIT(&l);
    l.sX0 = static_cast<int16_t>(x0);
    l.sX1 = static_cast<int16_t>(x1);
    l.sY = l.sY1 = static_cast<int16_t>(y);
    return l;
}

/* ---- lower edge ---- */

TEST(FcwNightEdge, RunsLongerThanATenthOfTheExpectedWidth)
{
    /* at row 200 the expected width is (200 - 79) x 265 / 100 = 320 */
    for (const auto &c : {std::pair{32, 0}, std::pair{33, 1}}) {
        fresh();
        // The sums rest on this constant: 121 x 265 / 100 = 320, a tenth of which is 32, so 32
        // pixels are not yet longer than a tenth and 33 are. With another value the test stops
        // here instead of failing on misleading counts.
        ASSERT_EQ(_WIDTH_MID2, 265);
        Image im;
        im.fill(120, 200, 120 + c.first - 1, 200, 50);
        FCW_NIGHT_LUMORA_CalculateHorizontalLineCenter_Edge(im.data(), 81, 200);
        EXPECT_EQ(nFCWLine2, c.second) << c.first;
    }
    /* far up the minimum is 3: a run of 3 is not a line, 4 is */
    for (const auto &c : {std::pair{3, 0}, std::pair{4, 1}}) {
        // At row 85 the expected width is 6 x 265 / 100 = 15 and its tenth only 1, so the fixed
        // minimum decides.
        fresh();
        Image im;
        im.fill(150, 85, 150 + c.first - 1, 85, 50);
        FCW_NIGHT_LUMORA_CalculateHorizontalLineCenter_Edge(im.data(), 81, 200);
        EXPECT_EQ(nFCWLine2, c.second) << c.first;
    }
}

// A line that finds no partner is not counted as a group of its own, which is why two unchained
// lines give 0 and not 2. Sharing one column is enough to chain: 120-160 joins 160-190 but not
// 161-190.
TEST(FcwNightEdge, LinesChainOnlyToTheRowDirectlyAbove)
{
    const struct {
        std::vector<CFcwLineInfo> lines;
        int groups;
        const char *why;
    } cases[] = {
        {{hline(120, 160, 150), hline(170, 200, 150)}, 0, "same row"},
        {{hline(120, 160, 150), hline(130, 170, 149)}, 1, "row above, overlapping"},
        {{hline(120, 160, 150), hline(130, 170, 148)}, 0, "two rows above"},
        {{hline(120, 160, 150), hline(161, 190, 149)}, 0, "row above, one column apart"},
        {{hline(120, 160, 150), hline(160, 190, 149)}, 1, "row above, touching"},
    };
    for (const auto &c : cases) {
        fresh();
        // The table is const and the grouping takes a plain pointer, so it works on a copy.
        std::vector<CFcwLineInfo> lines = c.lines;
        CFcwRectInfo groups[50];
        EXPECT_EQ(FCW_NIGHT_LUMORA_CalculateHorizontalGrouping_Edge(static_cast<int32_t>(lines.size()),
                                                                    lines.data(), groups),
                  c.groups)
            << c.why;
    }
}

TEST(FcwNightEdge, ClassificationAndGapRatios)
{
    fresh();
    /* at row 179 the expected width is 100 x 265 / 100 = 265 */
    CFcwRectInfo b[4] = {box(92, 170, 160, 179), box(150, 170, 180, 179), box(101, 178, 219, 179),
                         box(140, 160, 230, 179)};
    // A third of the expected width is 88. The boxes 69 and 31 columns wide fall below it and
    // become kind 1; those 119 and 91 wide do not. Of these two, the one 2 rows high that nearly
    // fills the lane becomes kind 2, and the one 20 rows high stays kind 0.
    FCW_NIGHT_LUMORA_CheckGroup_Edge(4, b);
    EXPECT_EQ(b[0].sNightLeftGap, 253) << "-8 x 100 / 265 = -3, kept to 8 bits";
    EXPECT_EQ(b[0].sNightKind, 1) << "69 < 265 / 3";
    EXPECT_EQ(b[1].sNightKind, 1);
    EXPECT_EQ(b[2].sNightKind, 2) << "flat across the lane";
    EXPECT_EQ(b[3].sNightKind, 0);
    EXPECT_EQ(b[3].sNightLeftGap, 15);
    // The box ends 10 columns right of the region, so the gap is negative: -1000 / 265 truncates
    // to -3, which is 253 in 8 bits. The cast makes the same conversion in the expected value.
    EXPECT_EQ(b[3].sNightRightGap, static_cast<uint8_t>(-10 * 100 / 265));
}

TEST(FcwNightEdge, ALowerEdgeIsTrackedFromItsTenthFrame)
{
    fresh();
    // The boxes are written anew in every round, so a growing age can only come from what the
    // tracking remembers. The first frame leaves age 0, hence frame 11 is the first with age 10,
    // and only then does the lower box become the final edge.
    for (int frame = 1; frame <= 12; frame++) {
        nFCW_ReGroup = 2;
        m_FCW_ReGroup[0] = box(120, 150, 200, 152);
        m_FCW_ReGroup[1] = box(120, 120, 200, 122);
        m_FCW_ReGroup[1].sNightKind = FCWN_KIND_NARROW; /* never aged */
        FCW_NIGHT_LUMORA_ReGroup_Tracking();
        // Copied after the tracking so that the edge list carries this frame's ages into the final
        // choice.
        for (int i = 0; i < nFCW_ReGroup; i++)
            m_FCW_ReGroupEdge[i] = m_FCW_ReGroup[i];
        nFCW_ReGroupEdge = nFCW_ReGroup;
        FCW_NIGHT_LUMORA_CalculateFinalHorizontalGroup();
        EXPECT_EQ(m_FCW_ReGroup[0].uNightAge, frame - 1);
        EXPECT_EQ(m_FCW_ReGroup[1].uNightAge, 0);
        EXPECT_EQ(m_FCW_NIGHT_LUMORA_FinalReGroupEdge.sBottom, frame >= 11 ? 152 : 0) << frame;
    }
}

/* ---- vertical pair ---- */

TEST(FcwNightVertical, LinesKeepOnePolarity)
{
    // The two polarities meet between 127 and 128. On the same side the two halves join into one
    // line of 8 rows; on different sides they stay apart, and 4 rows alone are too short to count.
    const struct {
        uint8_t upper, lower;
        int lines;
    } cases[] = {{100, 100, 1}, {127, 127, 1}, {128, 128, 1}, {127, 128, 0}, {200, 60, 0}};
    for (const auto &c : cases) {
        fresh();
        Image im;
        im.fill(160, 150, 160, 153, c.upper); /* a 4-row run over ... */
        im.fill(160, 154, 160, 157, c.lower); /* ... another 4-row run */
        CFcwLineInfo lines[300];
        const int n = FCW_NIGHT_LUMORA_CalculateVerticalEdgeLineII(im.data(), lines, 77, 200);
        EXPECT_EQ(n, c.lines) << int(c.upper) << "/" << int(c.lower);
    }
}

TEST(FcwNightVertical, LoneLinesNeedSixRowsAtNight)
{
    for (const auto &c : {std::pair{5, 0}, std::pair{6, 1}}) {
        fresh();
        CFcwLineInfo line;
        CFcwLineInfo_INIT(&line);
        line.sX0 = line.sX1 = 150;
        line.sY = 140;
        // First and last row both belong to the line, hence the - 1: five rows are 140 to 144, six
        // are 140 to 145.
        line.sY1 = static_cast<int16_t>(140 + c.first - 1);
        line.uPolarity = FCW_POLARITY_A;
        CFcwVerticalRect groups[30];
        EXPECT_EQ(FCW_NIGHT_LUMORA_CalculateVerticalGrouping(1, &line, groups), c.second) << c.first;
    }
}

TEST(FcwNightVertical, PairsNeedAThirdOfTheLaneBetweenThem)
{
    /* the region is 121 wide: 35 % is 42 columns */
    for (const auto &c : {std::pair{41, 0}, std::pair{42, 1}}) {
        fresh();
        Image im;
        const int left = 130, right = left + c.first;
        // The left line is darker than 128 and the right one brighter, so the two have opposite
        // polarity. Both are found as groups in either case; only the distance between them
        // decides whether they pair.
        im.fill(left, 150, left, 165, 60);
        im.fill(right, 150, right, 165, 200);
        FCW_NIGHT_LUMORA_CalculatePairVerticalGroup(nullptr, im.data(), nullptr);
        EXPECT_EQ(nFCW_VerticalGroup, 2);
        EXPECT_EQ(nFCW_VerticalFinalGroup, c.second) << c.first;
        EXPECT_EQ(IsRealVerticalPairRect, static_cast<uint32_t>(c.second));
        if (c.second) {
            EXPECT_EQ(m_FCW_VerticalPairRect.sLeft, left);
            EXPECT_EQ(m_FCW_VerticalPairRect.sRight, right);
            EXPECT_EQ(m_FCW_VerticalPairRect.sBottom, 165);
            EXPECT_EQ(m_FCW_VerticalPairRect.uPolarity, 1);
        }
    }
}

TEST(FcwNightVertical, SteadyHistoryTakesPrecedence)
{
    /* five frames whose lowest pairs' bottoms span 6 rows: steady only when
     * the newest lies nearer than 15 m */
    fresh();
    // Larger rows are nearer to the camera, so a bottom below this row is closer than 15 m. The
    // map is read only after the state has been set up.
    const int near15 = m_DistanceMap[15];
    ASSERT_GT(near15, 100);
    for (const auto &c : {std::pair{near15 + 10, 1}, std::pair{near15 - 12, 0}}) {
        fresh();
        const int base = c.first;
        for (int k = 0; k < 5; k++) {
            Image im;
            // The bottoms alternate between base - 6 and base, and the fifth, newest one is at
            // base - 6. For the two cases that is 4 rows below the 15 m row (nearer) and 18 rows
            // above it (further away), with the same spread of 6 rows in both.
            const int bottom = base - 6 + (k % 2) * 6;
            im.fill(130, bottom - 15, 130, bottom, 60);
            im.fill(190, bottom - 15, 190, bottom, 200);
            FCW_NIGHT_LUMORA_CalculatePairVerticalGroup(nullptr, im.data(), nullptr);
        }
        EXPECT_EQ(IsUseLowerVerticalPairRect, static_cast<uint32_t>(c.second)) << base;
    }
}

/* ---- lamps ---- */

void lamp_frame(Image &luma, Image &red)
{
    // Only the lines and groups of the current frame are cleared. What the lamp tracking remembers
    // must survive from one call to the next, or no lamp could gain age.
    for (CFcwLineInfo &l : m_FCWLine)
        CFcwLineInfo_INIT(&l);
    for (int i = 0; i < FCWN_MAX_GROUPS; i++)
        CFcwRectInfo_INIT(&m_FCW_Group[i]);
    // The line scan finds no lamps unless a vertical pair is present, so one is claimed here
    // instead of being drawn.
    IsRealVerticalPairRect = 1;
    FCW_NIGHT_LUMORA_CalculateHorizontalLine(luma.data(), red.data(), box(100, 100, 220, 170), 75);
    nFCW_Group = FCW_NIGHT_LUMORA_CalculateHorizontalGrouping(nFCWLine, m_FCWLine, m_FCW_Group);
    FCW_NIGHT_LUMORA_CalculateRearLampReGrouping();
    FCW_NIGHT_LUMORA_Threshold_Tracking();
}

TEST(FcwNightLamps, BrightPixelsNeedRedAround)
{
    fresh();
    Image luma, red;
    // The white light even has the wider red margin, 2 pixels against 1; it is the level, 18
    // against 19, that rejects it.
    luma.fill(130, 140, 136, 142, 255); /* a white light: red below 19 around it */
    red.fill(128, 138, 138, 144, 18);
    luma.fill(180, 140, 186, 142, 255); /* a lamp: red of 19 around it */
    red.fill(179, 139, 187, 143, 19);
    lamp_frame(luma, red);
    ASSERT_EQ(nFCW_ReGroup, 1);
    EXPECT_EQ(m_FCW_ReGroup[0].sLeft, 180);
    /* no vertical pair: no lamps at all */
    IsRealVerticalPairRect = 0;
    FCW_NIGHT_LUMORA_CalculateHorizontalLine(luma.data(), red.data(), box(100, 100, 220, 170), 75);
    EXPECT_EQ(nFCWLine, 0);
}

TEST(FcwNightLamps, OneDarkPixelIsBridged)
{
    for (const auto &c : {std::pair{1, 1}, std::pair{2, 2}}) {
        fresh();
        Image luma, red;
        red.fill(100, 100, 220, 170, 60);
        // The second run starts at 146 plus the gap. With 1 only column 146 is dark and the runs
        // become one lamp; with 2 columns 146 and 147 are dark and they stay two. Red covers the
        // whole search box, so it plays no part.
        luma.fill(140, 150, 145, 150, 250);
        luma.fill(146 + c.first, 150, 152 + c.first, 150, 250);
        lamp_frame(luma, red);
        EXPECT_EQ(nFCW_ReGroup, c.second) << c.first;
    }
}

TEST(FcwNightLamps, AgeFollowsTheLeftEdgeWithinEightColumns)
{
    for (const auto &c : {std::pair{8, 1}, std::pair{9, 0}}) {
        fresh();
        Image red, a, b;
        red.fill(100, 100, 220, 170, 60);
        a.fill(140, 150, 150, 153, 250);
        // Shifted by 9 the lamp covers columns 149 to 159 and still overlaps the old 140 to 150,
        // so it is the distance between the left edges, not overlap, that ends the age.
        b.fill(140 + c.first, 150, 150 + c.first, 153, 250);
        lamp_frame(a, red);
        lamp_frame(b, red);
        ASSERT_EQ(nFCW_ReGroup, 1);
        EXPECT_EQ(m_FCW_ReGroup[0].uNightAge, c.second) << c.first;
    }
}

/* ---- pairing ---- */

void candidates(const std::vector<CFcwRectInfo> &lamps)
{
    // Fills the candidate list directly, bypassing the blob stages, and marks each lamp valid by
    // hand. The loop variable is a copy, so the caller's boxes stay as they were.
    m_FCWN_nCandidate = 0;
    for (CFcwRectInfo c : lamps) {
        c.sNightValid = 1;
        m_FCWN_CandidateLamp[m_FCWN_nCandidate++] = c;
    }
}

TEST(FcwNightPairs, GapLimitsOfThePasses)
{
    /* two 5 x 4 lamps at row 150; b.left - a.right = gap - 1 */
    const struct {
        int gap;
        bool guided, free;
    } cases[] = {{10, true, true}, {9, false, true}, {300, false, true}, {301, false, false}};
    for (const auto &c : cases) {
        for (bool guided : {true, false}) {
            fresh();
            // Starting at column 10 keeps the widest case inside the image: with a gap of 301 the
            // second lamp covers columns 314 to 318.
            const int a0 = 10, b0 = a0 + 4 + c.gap - 1;
            candidates({box(a0, 147, a0 + 4, 150), box(b0, 147, b0 + 4, 150)});
            m_FCWN_nPairLamp = 0;
            if (guided) {
                FCW_NIGHT_LUMORA_GetPairing_Edge(0, 319, 200, a0 + 4 + c.gap / 2, 10, 160, 4, 4, 4);
                EXPECT_EQ(m_FCWN_nPairLamp, c.guided ? 1 : 0) << c.gap;
            } else {
                // The first two numbers of each pass bound the gap: 300 fits only the last pass
                // and 301 none. Gaps 9 and 10 fit the first two passes, yet the pair must be
                // listed once.
                for (auto p : {std::array{8, 80, 5, 10, 4}, std::array{8, 160, 5, 10, 4},
                               std::array{30, 240, 10, 20, 6}, std::array{60, 300, 10, 20, 8}})
                    FCW_NIGHT_LUMORA_GetPairing(p[0], p[1], p[2], p[3], p[4]);
                EXPECT_EQ(m_FCWN_nPairLamp, c.free ? 1 : 0) << c.gap;
            }
        }
    }
}

TEST(FcwNightPairs, DistanceAndRoadRowFromTheWidth)
{
    /* 960 / width metres: 48 columns is 20 m, 9 columns 100 m at most; the
     * road row is 500 x 1.3 / D rows below the horizon, at least a fifth
     * of the width below the lamps */
    const struct {
        // With the horizon at row 79, the first case is 960 / 48 = 20 m and road row 111, which is
        // below 100 + 48 / 5 = 109 and so is kept. In the third, 110 + 9 = 119 lies below 111, so
        // the row is taken from the lamps instead: 110 + 16 = 126. In the second, 960 / 9 = 106 is
        // limited to 100 m.
        int left, right, bottom;
        int16_t road;
    } cases[] = {
        {100, 147, 100, 79 + 32}, /* 20 m: 32.5 rows */
        {100, 108, 80, 79 + 6},   /* 100 m: 6.5 rows */
        {100, 147, 110, 110 + 16}, /* the lamps below the road row: bottom + 48 / 3 */
    };
    for (const auto &c : cases) {
        fresh();
        candidates({box(c.left, c.bottom - 3, c.left + 3, c.bottom),
                    box(c.right - 3, c.bottom - 3, c.right, c.bottom)});
        m_FCWN_nPairLamp = 0;
        FCW_NIGHT_LUMORA_GetPairing_Sub(0, 1);
        ASSERT_EQ(m_FCWN_nPairLamp, 1);
        const CFcwRectInfo &p = m_FCWN_PairLamp[0];
        EXPECT_EQ(p.sWidth, c.right - c.left + 1);
        EXPECT_EQ(p.sNightRefined, c.road) << c.left << ".." << c.right;
        // For a lamp pair the gap fields hold the inner edges: the last column of the left lamp
        // and the first of the right one.
        EXPECT_EQ(p.sNightLeftGap, c.left + 3);
        EXPECT_EQ(p.sNightRightGap, c.right - 3);
    }
}

/* ---- tracking ---- */

TEST(FcwNightTrack, RowToleranceGrowsWithTheWidth)
{
    // Top and bottom differ by 4 and 5 rows in both cases, and the left edges agree. One column of
    // width decides whether a sum of 9 is still accepted.
    for (const auto &c : {std::pair{41, 1}, std::pair{40, 0}}) {
        fresh();
        m_FCWN_nPrevPairLamp = 1;
        m_FCWN_PrevPairLamp[0] = box(140, 140, 140 + c.first - 1, 150);
        m_FCWN_nPairLamp = 1;
        m_FCWN_PairLamp[0] = box(140, 145, 140 + c.first - 1, 160); /* rows 5 + 10 off... */
        m_FCWN_PairLamp[0].sTop = 144;                             /* ... 4 + 5 = 9 */
        m_FCWN_PairLamp[0].sBottom = 155;
        FCW_NIGHT_LUMORA_PairLampTracking();
        EXPECT_EQ(m_FCWN_PairLamp[0].uNightAge, c.second) << c.first;
    }
    fresh();
    m_FCWN_nPrevPairLamp = 1;
    m_FCWN_PrevPairLamp[0] = box(140, 140, 180, 150);
    m_FCWN_PrevPairLamp[0].uNightAge = 20;
    m_FCWN_nPairLamp = 1;
    m_FCWN_PairLamp[0] = box(140, 140, 180, 150);
    FCW_NIGHT_LUMORA_PairLampTracking();
    EXPECT_EQ(m_FCWN_PairLamp[0].uNightAge, 20) << "ages stop at 20";
}

TEST(FcwNightTrack, BoxConfirmedByTheLastTwoFrames)
{
    /* beyond 22 m the tolerance is 9 rows */
    fresh();
    const int far = m_DistanceMap[22] - 5;
    ASSERT_GT(far, 100);
    for (const auto &c : {std::pair{9, 1}, std::pair{10, 0}}) {
        fresh();
        IsPrevDominantBox[0] = IsPrevPrevDominantBox[0] = 1;
        // The bottom moves up by the same step twice. With steps of 9 the box ends 18 rows from
        // the oldest one and is still confirmed, so the tolerance applies from frame to frame, not
        // to the whole path.
        m_PrevPrevDominantBox[0] = box(120, far - 30, 200, far);
        m_PrevDominantBox[0] = box(120, far - 30, 200, far - c.first);
        CFcwRectInfo b = box(120, far - 30, 200, far - 2 * c.first);
        FCW_NIGHT_LUMORA_DAY_Tracking(0, 1, &b);
        EXPECT_EQ(b.uNightAge, c.second) << c.first;
    }
}

TEST(FcwNightTrack, WithoutLanesTheFinalPairAloneDecides)
{
    fresh();
    // Without lanes and with no lamp pair, now or before, a box already claimed must be withdrawn,
    // its coordinates as well as its flag.
    CAccumulator_IsAvailable = 0;
    IsDominantBox[0] = 1; /* say a vertical pair was found */
    m_DominantBox[0] = box(120, 100, 200, 150);
    m_FCWN_nPairLamp = 0;
    CFcwRectInfo_INIT(&m_FCWN_PrevFinalPairLamp);
    FCW_NIGHT_LUMORA_DetectFinalPairLamp();
    EXPECT_EQ(IsDominantBox[0], 0);
    EXPECT_EQ(m_DominantBox[0].sBottom, 0);
}

/* ---- confirmation and alarm values ---- */

TEST(FcwNightAlarm, TenFramesConfirmThreeReleaseAVehicle)
{
    fresh();
    for (int frame = 1; frame <= 10; frame++) {
        IsDominantBox[0] = 1;
        m_DominantBox[0] = box(120, 100, 200, 150);
        m_DominantBox[0].uNightAge = 1;
        FCW_NIGHT_LUMORA_PostProcessII();
        EXPECT_EQ(m_IsVehicle[0], frame == 10 ? 1 : 0) << frame;
    }
    // The box is emptied before each call, so the bottom row of 150 seen afterwards has been put
    // back from earlier frames. The third miss in a row gives the vehicle up.
    for (int frame = 1; frame <= 3; frame++) {
        IsDominantBox[0] = 0;
        CFcwRectInfo_INIT(&m_DominantBox[0]);
        FCW_NIGHT_LUMORA_PostProcessII();
        EXPECT_EQ(m_IsVehicle[0], frame == 3 ? 0 : 1) << frame;
        if (frame < 3) {
            EXPECT_EQ(m_DominantBox[0].sBottom, 150) << "held through the gap";
        }
    }
}

TEST(FcwNightAlarm, HeadwayTimeIsQuantised)
{
    const struct {
        int speed;
        float distance;
        int32_t ms;
    } cases[] = {{30, 10.0f, 1000}, {60, 41.0f, 2000}, {36, 21.0f, 2000}, {72, 20.99f, 950}};
    // The value is distance over own speed, whatever its name says. Unrounded, the cases give
    // 1200, 2460, 2100 and 1049.5 ms; each expected value is a coarser, lower step.
    for (const auto &c : cases) {
        fresh();
        m_IsVehicle[0] = 1;
        IsDominantBox[0] = 1;
        m_DominantBox[0].uNightAge = 1;
        fFcwKalmanDistanceM = c.distance;
        m_KalmanFilteredDistance = c.distance;
        FCW_NIGHT_LUMORA_PostProcessIII(c.speed);
        EXPECT_EQ(m_FCW_EstimatedTTC, c.ms) << c.speed << " km/h " << c.distance << " m";
    }
}

TEST(FcwNightAlarm, ClosingSpeedAlarmNeedsTwoFramesInARow)
{
    fresh();
    m_IsVehicle[0] = 1;
    IsDominantBox[0] = 1;
    m_DominantBox[0].uNightAge = 1;
    m_IsCrossLine = 0;
    for (float &v : m_FCW_FinalBox_History_KalmanSpeed)
        v = -3.0f;
    fFcwKalmanDistanceM = m_KalmanFilteredDistance = 8.0f;
    // The closing speed counts in metres per second despite the name: 8 m / 3 gives the 2.7 s.
    fFcwKalmanSpeedKph = -3.0f; /* 2.7 s to collision: within 0.85 x 3.7 s at 40 km/h */
    fFcwKalmanSpeedKph_NIGHT_LUMORA = -2.0f;
    FCW_NIGHT_LUMORA_PostProcessIII(40);
    // The first flag is the verdict of a single frame; the second is the alarm, which needs that
    // verdict twice running.
    EXPECT_EQ(uFCW_IsRelativeAlarm, 1);
    EXPECT_EQ(uFCW_bRelativeAlarm, 0) << "one frame";
    FCW_NIGHT_LUMORA_PostProcessIII(40);
    EXPECT_EQ(uFCW_bRelativeAlarm, 1) << "two frames";
    // The alarm has no hold time: once the night filter stops closing, it drops in that same
    // frame, although the other filter still reads -3.
    fFcwKalmanSpeedKph_NIGHT_LUMORA = 0.0f; /* the night filter sees no closing */
    FCW_NIGHT_LUMORA_PostProcessIII(40);
    EXPECT_EQ(uFCW_bRelativeAlarm, 0);
}

/* ---- the frame step ---- */

TEST(FcwNightMain, BonnetRowIsLearnedOnceFromSixtyFrames)
{
    fresh();
    Image luma, edges, yEdges, red;
    edges.fill(LEFT, 220, RIGHT, 220, 80); /* the bonnet's edge across the lane */
    for (int frame = 1; frame <= 60; frame++) {
        FCW_NIGHT_LUMORA_Main(luma.data(), edges.data(), yEdges.data(), red.data(), 50, 15, 0);
        EXPECT_EQ(m_FCW_NIGHT_LUMORA_RgnBottom, frame == 60 ? 220 : 0) << frame;
    }
    Image lower;
    lower.fill(LEFT, 226, RIGHT, 226, 80);
    // Seventy frames are more than the sixty that learning takes, so a second round of learning
    // would show up as row 226.
    for (int frame = 0; frame < 70; frame++)
        FCW_NIGHT_LUMORA_Main(luma.data(), lower.data(), yEdges.data(), red.data(), 50, 15, 0);
    EXPECT_EQ(m_FCW_NIGHT_LUMORA_RgnBottom, 220) << "kept until the reset";
    FCW_NIGHT_LUMORA_Init();
    EXPECT_EQ(m_FCW_NIGHT_LUMORA_RgnBottom, 0);
}

TEST(FcwNightMain, LastDistanceIsKeptWhileStandingAndDroppedAtSpeed)
{
    fresh();
    Image luma, edges, yEdges, red;
    m_FCW_LastDistanceM = 7;
    // The state is not reset between the speeds, so the same stored 7 has to survive all three
    // frames before the one at 25 km/h drops it.
    for (int speed : {0, 1, 2}) {
        FCW_NIGHT_LUMORA_Main(luma.data(), edges.data(), yEdges.data(), red.data(), speed, 15, 0);
        EXPECT_EQ(m_FCW_LastDistanceM, 7) << speed;
        EXPECT_EQ(m_FCW_Alarm_UFCW, 0) << speed;
    }
    FCW_NIGHT_LUMORA_Main(luma.data(), edges.data(), yEdges.data(), red.data(), 25, 15, 0);
    EXPECT_EQ(m_FCW_LastDistanceM, 0);
    /* an empty frame is no vehicle: nothing found, filters cleared */
    EXPECT_EQ(IsDominantBox[0], 0);
    EXPECT_EQ(fFcwKalmanDistanceM, 0.0f);
}

/* ---- the frame step's vertical-pair checks ---- */

/* A vertical pair (columns 130 and 190, bottom row `bottom`), `bright`
 * lamp pixels inside it and a dense road edge under it: the pair makes
 * this frame's real box unless too few bright pixels surround it or, at
 * 60 km/h and more, it reaches the road nearer than 8 m. */
TEST(FcwNightMain, VerticalPairNeedsLightAndDistance)
{
    fresh();
    const int near8 = m_DistanceMap[8];
    // These two checks make sure that the bottoms used below, 165 and 175 with 2 rows added,
    // really fall on either side of the 8 m row.
    ASSERT_LT(165 + 2, near8);
    ASSERT_GE(175 + 2, near8);
    const struct {
        int bottom, bright, speed, real;
    } cases[] = {{165, 4, 50, 0}, {165, 5, 50, 1}, {175, 5, 59, 1}, {175, 5, 60, 0}};
    for (const auto &c : cases) {
        fresh();
        Image luma, edges, yEdges, red;
        yEdges.fill(130, c.bottom - 15, 130, c.bottom, 60);
        yEdges.fill(190, c.bottom - 15, 190, c.bottom, 200);
        // The bright pixels lie between the pair's columns, 5 rows above the top of its lines.
        luma.fill(140, c.bottom - 20, 140 + c.bright - 1, c.bottom - 20, 250);
        edges.fill(LEFT + 5, c.bottom, RIGHT - 5, c.bottom, 80);
        FCW_NIGHT_LUMORA_Main(luma.data(), edges.data(), yEdges.data(), red.data(), c.speed, 15, 0);
        // The pair itself is found in all four cases; what turns two of them down comes later in
        // the step.
        EXPECT_EQ(IsRealVerticalPairRect, 1u);
        EXPECT_EQ(IsRealPrevDominantBox[0], c.real)
            << "bottom " << c.bottom << ", " << c.bright << " bright, " << c.speed << " km/h";
    }
}

/* ---- scanners and the window maker the engine does not call ---- */

TEST(FcwNightUnused, HalfWidthScanner)
{
    fresh();
    Image im;
    im.fill(10, 200, 11, 200, 90);  /* 2 pixels: a line */
    im.fill(20, 200, 20, 200, 90);  /* 1 pixel: none */
    im.fill(150, 150, 170, 150, 90); /* crosses column 159: cut there */
    im.fill(30, 221, 60, 221, 90);  /* below row 220: not scanned */
    im.fill(30, 69, 60, 69, 90);    /* at 229 - 160 = 69 and above: not scanned */
    CFcwLineInfo lines[10];
    for (CFcwLineInfo &l : lines)
        CFcwLineInfo_INIT(&l);
    const int n = FCW_NIGHT_CalculateHorizontalLine(im.data(), lines, 320, 80, 10);
    ASSERT_EQ(n, 2);
    // Lines come out from the bottom of the image upwards, so row 200 is listed before row 150.
    EXPECT_EQ(lines[0].sY, 200);
    EXPECT_EQ(lines[0].sX0, 10);
    EXPECT_EQ(lines[1].sY, 150);
    EXPECT_EQ(lines[1].sX1, 159);
    EXPECT_EQ(FCW_NIGHT_CalculateHorizontalLine(im.data(), lines, 320, 90, 10), 0) << "strict";
}

TEST(FcwNightUnused, EdgeFilterAddsTheVerticalDifference)
{
    fresh();
    Image im, out;
    im.fill(0, 150, 319, 239, 100); /* a step from 0 to 100 at row 150 */
    // The output starts at 10 instead of 0 to show that the filter adds to what is there and does
    // not overwrite it.
    out.fill(0, 0, 319, 239, 10);
    FCW_NIGHT_LUMORA_PrewittEdgeDetection(im.data(), out.data(), nullptr, 140, 200);
    EXPECT_EQ(out.px[149 * 320 + 150], 255) << "10 + 300, limited";
    // Rows 149 and 150 each have a 0 row above and a 100 row below, which over three columns makes
    // 300. Row 148 has 0 on both sides and gains nothing.
    EXPECT_EQ(out.px[150 * 320 + 150], 255);
    EXPECT_EQ(out.px[148 * 320 + 150], 10) << "no difference";
    EXPECT_EQ(out.px[149 * 320 + LEFT], 10) << "the region's edge is left alone";
    EXPECT_EQ(out.px[149 * 320 + RIGHT - 1], 10);
    EXPECT_EQ(out.px[140 * 320 + 150], 10) << "from the row after the first";
}

TEST(FcwNightUnused, TrackingWindowAfterTenSteadyFrames)
{
    fresh();
    // The tracking keeps its state in these variables of the caller, so the same ones must be
    // handed in on every call.
    int32_t tracking = 0, flags[10] = {}, reset[3] = {0, 0, 0};
    CRectPos window;
    CRectPos_INT(&window);
    CFcwRectInfo history[10];
    for (CFcwRectInfo &h : history)
        CFcwRectInfo_INIT(&h);
    for (int frame = 1; frame <= 10; frame++) {
        FCW_NIGHT_LUMORA_MakeTrackingWindow(1, box(130, 120, 180, 150 + frame), &tracking, &window,
                                            history, reset, flags);
        EXPECT_EQ(tracking, frame == 10 ? 1 : 0) << frame;
    }
    // The last bottom was 150 + 10 = 160 and the box is 51 columns wide, so the window reaches a
    // fifth of that, 10 rows, further down. Sideways it takes the lane region, not the box.
    EXPECT_EQ(window.sBottom, 160 + 51 / 5);
    EXPECT_EQ(window.sLeft, LEFT);
    EXPECT_EQ(window.sRight, RIGHT);
    /* a jump of 12 rows breaks the steadiness; with no reset flag set the
     * tracking is dropped first */
    FCW_NIGHT_LUMORA_MakeTrackingWindow(1, box(130, 120, 180, 172), &tracking, &window, history,
                                        reset, flags);
    EXPECT_EQ(tracking, 0);
    EXPECT_EQ(flags[8], 0) << "the histories were cleared";
}

} // namespace
