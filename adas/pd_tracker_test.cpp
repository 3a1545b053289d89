/*
 * pd_tracker_test.cpp - the tracker's cycle, the stabiliser's estimate and
 * the detector's decisions: which window a candidate keeps, when it is a
 * pedestrian, which tracks count for the distance, and the warning level.
 */
#include "pd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Builds an 80 x 160 window centred on cx, with the feet 20 rows above its bottom: cand(320, 400,
// ...) spans 280..360 by 240..400 with foot 380. Fields not set here, `used` among them, start at
// zero.
PdCandidate cand(int cx, int bottom, int score, int confirmed = 1)
{
    PdCandidate c{};
    c.left = cx - 40;
    c.right = cx + 40;
    c.top = bottom - 160;
    c.bottom = bottom;
    c.width = 80;
    c.height = 160;
    c.score = score;
    c.confirmed = confirmed;
    c.foot = bottom - 20;
    return c;
}

// Tracks and vanishing row are globals that outlive a test, so SetUp puts both back before every
// test of this fixture.
class PdTrack : public ::testing::Test {
  protected:
    void SetUp() override
    {
        PD_Orient_Tracker_Init(gPD_Tracker);
        gPD_estimated_vanish = gPD_estimated_vanish_prev = 240;
        integral.assign(640 * 480, 0); /* no edges: a re-check scores nothing */
    }
    // One frame of tracking. The matched marks are cleared before the call, and the candidates go
    // in by reference so that a test can read back the `used` flags the tracker sets.
    void cycle(std::vector<PdCandidate> &c)
    {
        for (PdTracker &t : gPD_Tracker)
            t.matched = 0;
        PD_Orient_Tracker_Main_HOG(static_cast<int32_t>(c.size()), c.data(), PD_TRACKERS, gPD_Tracker,
                                   PD_TRACK_THRESHOLD, integral.data(), first_classifier_20160216);
    }
    std::vector<uint32_t> integral;
};

TEST_F(PdTrack, OpensMatchesAndGainsByScore)
{
    std::vector<PdCandidate> c{cand(320, 400, 150000)};
    cycle(c);
    EXPECT_EQ(gPD_Tracker[0].state, 1);
    EXPECT_EQ(gPD_Tracker[0].hits, 1);
    EXPECT_EQ(gPD_Tracker[0].best_score, 150000);
    EXPECT_EQ(c[0].used, 0) << "opening a track does not use the candidate";
    c = {cand(324, 402, 170000)};
    cycle(c);
    EXPECT_EQ(gPD_Tracker[0].hits, 4) << "+3 above 160000";
    // The window centre moved from 320 to 324, so the track's dx is 4.
    EXPECT_EQ(gPD_Tracker[0].dx, 4);
    EXPECT_EQ(gPD_Tracker[0].best_score, 170000);
    EXPECT_EQ(c[0].used, 1);
    c = {cand(324, 402, 210000)};
    cycle(c);
    // Hits add up over the cycles: 1 on opening, +3 makes 4, +5 makes 9. The next cycle starts
    // from 9 and still gains, to 14; the one after starts from 14 and does not.
    EXPECT_EQ(gPD_Tracker[0].hits, 9) << "+5 above 200000";
    c = {cand(324, 402, 200001)};
    cycle(c);
    EXPECT_EQ(gPD_Tracker[0].hits, 14) << "9 hits still gain";
    c = {cand(324, 402, 200001)};
    cycle(c);
    EXPECT_EQ(gPD_Tracker[0].hits, 14) << "above 9 no more";
    EXPECT_EQ(gPD_Tracker[1].state, 0);
}

TEST_F(PdTrack, MatchDistanceAndTies)
{
    /* track bottom 400, vanish 240: reach 160 */
    std::vector<PdCandidate> c{cand(320, 400, 150000)};
    cycle(c);
    // The reach is a strict limit of 400 - 240 = 160 columns, and this centre at 480 lies exactly
    // on it.
    c = {cand(320 + 160, 400, 150000)};
    cycle(c);
    EXPECT_EQ(gPD_Tracker[0].state, 0) << "a candidate exactly 160 away is not matched: freed";
    // The new track sits in slot 1 although slot 0 ends the same cycle free.
    EXPECT_EQ(gPD_Tracker[1].state, 1) << "the candidate opened a track of its own";
    EXPECT_EQ(gPD_Tracker[1].box.left, 440);

    // The first half leaves a track in slot 1; without a fresh start it could take part in the tie
    // below.
    PD_Orient_Tracker_Init(gPD_Tracker);
    c = {cand(320, 400, 150000)};
    cycle(c);
    c = {cand(310, 400, 150000), cand(330, 400, 190000)};
    cycle(c);
    // Both centres are 10 columns from 320. The order in the list decides, not the score: 310 - 40
    // = 270 wins although the other candidate scores 190000.
    EXPECT_EQ(gPD_Tracker[0].box.left, 270) << "equal distances: the earlier candidate";
    EXPECT_EQ(c[0].used, 1);
    EXPECT_EQ(gPD_Tracker[1].box.left, 290) << "the other opens a track";
}

TEST_F(PdTrack, ActiveTrackingReChecksAndFreeing)
{
    std::vector<PdCandidate> c{cand(320, 400, 210000)};
    cycle(c);
    c = {cand(320, 400, 210000)};
    cycle(c);
    // 1 on opening and +5 for 210000. The counts below all start from this 6, so the test stops
    // here if it is wrong.
    ASSERT_EQ(gPD_Tracker[0].hits, 6);
    /* an unconfirmed candidate at exactly the threshold is not followed;
     * the re-check of the old box fails (no edges): a hit is lost */
    c = {cand(322, 400, PD_TRACK_THRESHOLD, 0)};
    cycle(c);
    EXPECT_EQ(gPD_Tracker[0].hits, 5);
    EXPECT_EQ(gPD_Tracker[0].misses, 1);
    EXPECT_EQ(c[0].used, 0);
    /* one above it is followed: state 2, hits kept */
    c = {cand(326, 401, PD_TRACK_THRESHOLD + 1, 0)};
    cycle(c);
    EXPECT_EQ(gPD_Tracker[0].state, 2);
    EXPECT_EQ(gPD_Tracker[0].hits, 5);
    EXPECT_EQ(gPD_Tracker[0].box.left, 286);
    EXPECT_EQ(c[0].used, 1);
    /* followed without a passive match for ten frames: freed */
    for (int i = 0; i < 7; i++) {
        // Following a candidate keeps the hits but still counts as a miss. The failed re-check
        // made 1, the first followed frame 2, and these seven bring it to 9, the last value at
        // which the track lives.
        c = {cand(326, 401, PD_TRACK_THRESHOLD + 1, 0)};
        cycle(c);
    }
    EXPECT_EQ(gPD_Tracker[0].misses, 9);
    EXPECT_EQ(gPD_Tracker[0].state, 2);
    c = {cand(326, 401, PD_TRACK_THRESHOLD + 1, 0)};
    cycle(c);
    EXPECT_EQ(gPD_Tracker[0].state, 0) << "misses 10 > 9";

    /* a new track unmatched in the next frame is freed at once */
    c = {cand(320, 400, 150000)};
    cycle(c);
    // With a single hit there is no grace: the older track above survived its first miss with 6
    // hits, this one does not.
    c.clear();
    cycle(c);
    EXPECT_EQ(gPD_Tracker[0].state, 0);
}

TEST_F(PdTrack, VariantsWithoutReCheck)
{
    std::vector<PdCandidate> c{cand(320, 400, 210000)};
    cycle(c);
    c = {cand(320, 400, 210000)};
    cycle(c);
    // These variants are called without cycle(), so the matched marks have to be cleared by hand,
    // here and again before the second call.
    for (PdTracker &t : gPD_Tracker)
        t.matched = 0;
    c.clear();
    // This variant is given neither integral nor weight table, so it has nothing to score the old
    // box with; the hits go from 6 to 5.
    PD_Orient_Tracker_Main(0, c.data(), PD_TRACKERS, gPD_Tracker, PD_TRACK_THRESHOLD);
    EXPECT_EQ(gPD_Tracker[0].hits, 5) << "no candidate: a hit lost";
    gPD_Tracker[0].matched = 0;
    c = {cand(321, 400, PD_TRACK_THRESHOLD + 5, 0)};
    PD_Orient_Update_Tracker(1, c.data(), &gPD_Tracker[0], PD_TRACK_THRESHOLD);
    // Unlike the HOG cycle, which leaves the hits alone when it follows an unconfirmed candidate,
    // this update adds one: 5 to 6.
    EXPECT_EQ(gPD_Tracker[0].hits, 6);
    EXPECT_EQ(c[0].used, 1);
}

/* ---- stabiliser ---------------------------------------------------------------------------- */

/* An integral whose profile rows have the given lane-0 values. */
std::vector<uint32_t> profile_integral(const std::vector<int> &rows_of_edges, int weight_rows = 0)
{
    // The code picture is 641 wide, the integral 640, hence the stride of 641 below. Despite its
    // name, weight_rows lengthens every edge by that many columns: 0 gives 242..301 (60 pixels),
    // 99 gives 242..400 (159 pixels).
    std::vector<uint32_t> code(641 * 480, 0), J(640 * 480, 0);
    for (int r : rows_of_edges)
        for (int x = 242; x <= 301 + weight_rows; x++)
            code[r * 641 + x] = 2; /* lane 0, weight 2: picture row r + 1 */
    hog_integral_histogram(J.data(), code.data(), 640, 480);
    return J;
}

TEST(PdStabilizer, ShiftsDecayAndLimits)
{
    STB_Init();
    // Both factors are in thousandths: 950 is the 0.95 kept of the running estimate, 900 the 0.9
    // given to the current shift, which leaves 0.1 for the previous one.
    EXPECT_EQ(g_STB_uK, 950);
    EXPECT_EQ(g_STB_uAlpha, 900);
    /* rows with irregular gaps, so no other shift matches */
    const std::vector<int> rows{171, 176, 184, 187, 195, 203, 206, 213, 219, 222, 229, 233,
                                241, 244, 250, 258, 262, 270, 275, 283, 288, 296, 301};
    std::vector<uint32_t> J = profile_integral(rows);
    EXPECT_EQ(STB_Main(0, J.data()), 0);
    EXPECT_EQ(g_STB_ckCMV, 0) << "the first frame only decays";
    EXPECT_EQ(STB_Main(0, J.data()), 0) << "so does the second: no filtered profile before it";
    // One match bin for each of the 23 edge rows in the list.
    EXPECT_EQ(g_STB_bCurMatchBinNorm, 23);
    EXPECT_EQ(STB_Main(0, J.data()), 0);
    EXPECT_EQ(g_STB_cCurDiffPos, 0) << "identical profiles: shift 0";
    EXPECT_EQ(g_STB_uCurDiffVal, 0);
    /* the picture moves down 3 rows */
    std::vector<int> down;
    for (int r : rows)
        down.push_back(r + 3);
    std::vector<uint32_t> J3 = profile_integral(down);
    // The estimate is in thousandths of a row; 2700 comes back as 2 whole rows, not rounded up to
    // 3.
    EXPECT_EQ(STB_Main(0, J3.data()), 2);
    EXPECT_EQ(g_STB_cCurDiffPos, 3);
    EXPECT_EQ(g_STB_ckCMV, 2700) << "0.9 x 3000 + 0.95 x 0 + 0.1 x 0";

    /* a jump of 28 rows counts as none */
    g_STB_cCurDiffPos = 30;
    // The state is set by hand to test the last step alone. 30 - 2 is the jump of 28, so the
    // current shift drops out and just the previous 2 rows contribute.
    g_STB_cPrevDiffPos = 2;
    g_STB_uCurDiffVal = 10;
    g_STB_ckCMV = 0;
    STB_Result_Make();
    EXPECT_EQ(g_STB_cCurDiffPos, 0);
    EXPECT_EQ(g_STB_ckCMV, 200) << "0 + 0 + 0.1 x 2000";
    /* a poor match decays */
    g_STB_uCurDiffVal = 1001;
    g_STB_ckCMV = 10000;
    STB_Result_Make();
    // 0.95 x 10000: no shift is added when the difference is above the limit.
    EXPECT_EQ(g_STB_ckCMV, 9500);
    EXPECT_EQ(g_STB_cCurDiffPos, 0);
    /* the estimate is limited */
    g_STB_uCurDiffVal = 0;
    g_STB_cCurDiffPos = 50;
    // 49 keeps the jump at 1, so the shift counts. Unlimited, the sum would be 0.9 x 50000 + 0.95
    // x 50000 + 0.1 x 49000 = 97400.
    g_STB_cPrevDiffPos = 49;
    g_STB_ckCMV = 50000;
    STB_Result_Make();
    EXPECT_EQ(g_STB_ckCMV, 50000);
}

TEST(PdStabilizer, ALongHorizontalEdgeCountsInFull)
{
    /* one profile row with 159 pixels of weight 2 (columns 242..400): 318, not 62 */
    std::vector<uint32_t> J = profile_integral({230}, 99);
    uint16_t l0, l1, l2, l3;
    fetchPECIIM(J.data(), 240, 399, 229, 230, &l0, &l1, &l2, &l3);
    // 159 x 2 = 318; 62 is what would remain in eight bits (318 - 256).
    EXPECT_EQ(l0, 318);
    STB_Init();
    // The histogram is made here without STB_Main, so it is emptied first; an edge in row r is
    // expected in bin r - 166, here 64.
    memset(g_STB_wCurHisto, 0, sizeof(g_STB_wCurHisto));
    EXPECT_EQ(STB_Histo_Make(J.data(), 0), 1);
    EXPECT_EQ(g_STB_wCurHisto[230 - 166], 318u);
}

/* ---- decisions of the detector --------------------------------------------------------------- */

TEST(PdDecisions, WhichWindowACandidateKeeps)
{
    // `best` is an index into s. A tie goes to 0.94 over unscaled, but 1.06 and 0.88 must be
    // strictly better than the choice so far.
    struct {
        int32_t s[4]; /* unscaled, 1.06, 0.94, 0.88 */
        int best;
        const char *why;
    } cases[] = {
        {{100, 50, 100, 50}, 2, "equal unscaled and 0.94: 0.94"},
        {{100, 100, 50, 100}, 0, "equal others keep the earlier choice"},
        {{100, 120, 50, 100}, 1, "1.06 better"},
        {{100, 120, 50, 130}, 3, "0.88 best"},
        {{-10000, -10000, -10000, -10000}, 2, "all rejected"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pd_best_window(c.s), c.best) << c.why;
}

TEST(PdDecisions, WhenAScoreIsAPedestrian)
{
    // The rows stand on both sides of each limit: the second score matters for a best score above
    // 125000 and up to 187500, and must then exceed 23000.
    struct {
        int32_t best, second, confirmed;
        const char *why;
    } cases[] = {
        {125000, 99999, 0, "exactly 125000 is not enough"},
        {125001, 23001, 1, "middling, the second table agrees"},
        {125001, 23000, 0, "23000 rejects"},
        {187500, 23001, 1, "187500 asks the second table"},
        {187500, 0, 0, "and it can say no"},
        {187501, 0, 1, "above 187500 no second opinion"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pd_is_confirmed(c.best, c.second), c.confirmed) << c.why;
}

class PdNearest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        PD_Orient_Tracker_Init(gPD_Tracker);
        gPD_estimated_vanish = 240;
    }
    /* A track straight ahead whose feet are d metres away (camera 1.3 m). */
    PdTracker &track(int i, double metres, int hits, int best, int cx = 320)
    {
        PdTracker &t = gPD_Tracker[i];
        t.state = 1;
        t.hits = static_cast<int16_t>(hits);
        t.best_score = best;
        /* (240 - 120) x (1300 / 0.24) / (foot / 2 - 120) mm: the row for it */
        const int half = 120 + static_cast<int>(120.0 * (1300.0 / 0.24) / (metres * 1000.0));
        // For 12 m the offset is 120 x 5416.7 / 12000 = 54, so foot = 2 x 174 = 348, which reads
        // back as 12.04 m. For 20 m it is 32, foot 304, 20.3 m.
        t.box.foot = 2 * half;
        t.box.left = cx - 30;
        t.box.right = cx + 30;
        return t;
    }
};

TEST_F(PdNearest, WhichTracksCountForTheDistance)
{
    track(0, 12, 3, 133001);
    EXPECT_EQ(pd_nearest_pedestrian(1800, 1300, 0, 0, 0), 12);
    track(0, 12, 2, 133001);
    // 100 is the answer when no track counts.
    EXPECT_EQ(pd_nearest_pedestrian(1800, 1300, 0, 0, 0), 100) << "2 hits";
    track(0, 12, 3, 133000);
    EXPECT_EQ(pd_nearest_pedestrian(1800, 1300, 0, 0, 0), 100) << "best score exactly 133000";
    track(0, 12, 3, 140000, 320 + 200);
    EXPECT_EQ(pd_nearest_pedestrian(1800, 1300, 0, 0, 0), 100) << "off the car's path";
    track(0, 12, 3, 140000);
    track(1, 20, 5, 140000);
    EXPECT_EQ(pd_nearest_pedestrian(1800, 1300, 1000, 0, 0), 11) << "nearest, less the bonnet";
    EXPECT_EQ(pd_nearest_pedestrian(1800, 0, 0, 0, 0), 100) << "no camera height: no distance";
    /* pedestrians whose feet are not clearly below a vehicle's top row */
    const int near_foot = gPD_Tracker[0].box.foot, far_foot = gPD_Tracker[1].box.foot;
    // With the top row at 304 - 14 = 290, the near feet at 348 are 58 rows below it and count.
    // With 348 - 14 = 334 they are just 14 below, which is not enough, and the far feet lie above
    // it.
    EXPECT_EQ(pd_nearest_pedestrian(1800, 1300, 0, 1, far_foot - 14), 12);
    EXPECT_EQ(pd_nearest_pedestrian(1800, 1300, 0, 1, near_foot - 14), 100);
    EXPECT_EQ(pd_nearest_pedestrian(1800, 1300, 0, 0, near_foot - 14), 12) << "no vehicle ahead";
    /* feet one row below the vanishing row: halved, both on one row */
    PD_Orient_Tracker_Init(gPD_Tracker);
    PdTracker &t = track(0, 12, 3, 140000);
    // 241 / 2 and 240 / 2 are both 120 in integers, so no rows are left to divide by.
    t.box.foot = 241;
    EXPECT_EQ(PD_CalculateDistance(120, 0.24f, 1300, 240, 120), INT32_MAX);
    EXPECT_EQ(pd_nearest_pedestrian(1800, 1300, 0, 0, 0), 100) << "infinitely far, not 0";
}

TEST(PdDecisions, WarningLevel)
{
    // ttt is in tenths of a second, cut off, and 100 at most: 20 km/h is 5.56 m/s, so 12 m takes
    // 2.16 s, giving 21. At 11 km/h 2.3 s covers just 7 m, so the warning at 8 m comes from the 9
    // m limit.
    struct {
        int32_t nearest, speed, warning, ttt;
        const char *why;
    } cases[] = {
        {12, 20, 2, 21, "12 m at 20 km/h: within 2.3 s (12.78 m)"},
        {13, 20, 0, 23, "13 m at 20 km/h"},
        {8, 0, 2, 100, "standing, 8 m: near limit"},
        {9, 0, 0, 100, "standing, 9 m"},
        {11, 30, 2, 13, "30 km/h, 11 m: 1.3 s and nearer than 12 m"},
        {8, 11, 2, 26, "low speed, nearer than 9 m"},
        {100, 20, 0, 100, "nobody"},
        {23, 35, 0, 23, "35 km/h reaches 22.36 m in 2.3 s"},
        {22, 35, 2, 22, "22 m at 35 km/h"},
    };
    for (const auto &c : cases) {
        // The results are left in globals that are not reset between rows, so a row without a
        // warning also shows that the level of the row before is taken back.
        pd_warning_level(c.nearest, c.speed);
        EXPECT_EQ(gPD_Warning, c.warning) << c.why;
        EXPECT_EQ(gPD_TTT, c.ttt) << c.why;
        EXPECT_EQ(gPD_Distance, c.nearest);
    }
}

TEST(PdDecisions, PathAndLaneTests)
{
    gPD_estimated_vanish = 240;
    EXPECT_EQ(PD_Rect_On_Vehicle_Trajectory(320, 400, 1800, 1300), 1);
    EXPECT_EQ(PD_Rect_On_Vehicle_Trajectory(320, 240, 1800, 1300), 0) << "feet on the vanishing row";
    EXPECT_EQ(PD_Rect_On_Vehicle_Trajectory(320, 400, 0, 1300), 0);
    /* 1300 x 100 / 160 = 812 against 810 */
    EXPECT_EQ(PD_Rect_On_Vehicle_Trajectory(420, 400, 1800, 1300), 0);
    // 1300 x 99 / 160 = 804, within 810: one column decides.
    EXPECT_EQ(PD_Rect_On_Vehicle_Trajectory(419, 400, 1800, 1300), 1);
    EXPECT_EQ(PD_Point_On_The_Lane(320, 479), 1);
    EXPECT_EQ(PD_Point_On_The_Lane(0, 479), 0);
    EXPECT_EQ(PD_Rect_On_The_Lane(300, 340, 300, 479), 1);
    EXPECT_EQ(PD_Point_In_Danger_ROI(), 0);
}

} // namespace
