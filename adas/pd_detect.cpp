/*
 * pd_detect.cpp - pedestrian detection: one frame, from edges to the
 * warning level; the detector's section of adas_detect.h.
 *
 * Callers: the pedestrian thread (PD_DetectFrame, by day at 1..35 km/h;
 * PD_Rest on the frames it leaves the detector resting);
 * the frame loop (PD_Init at every reload, between frames; PD_GetTrack and
 * gPD_Warning after the thread has answered). Threads: the pedestrian
 * thread owns everything here; the request and answer protocol of the
 * engine's queue orders the frame loop's reads.
 *
 * DESIGN: line-pair candidates are scored by the HOG classifier at their
 * own width and at 1.06, 0.94 and 0.88 of it; the best window is taken for
 * a pedestrian when its score is high, or middling and the confirmation
 * table agrees. Confirmed candidates feed the tracker; a track counts for
 * the distance once it has 3 hits and a best score above 133000 and its
 * feet are on the car's path (within 0.45 car widths of the camera's axis
 * on a flat road). The nearest such pedestrian raises the warning level
 * when the car would reach it within 2.3 s, or when it is nearer than 9 m
 * at low speed, or nearer than 12 m and reached within 10 s.
 */
#include "adas_detect.h"
#include "adas_trace.h"
#include "pd.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <glib.h>

PdLineSegment gPD_LineInfo[PD_MAX_LINES], gPD_LineInfo_new[PD_MAX_LINES];
int16_t gPD_nLineInfo, gPD_nLineInfo_new;
PdCandidate gPD_Candidate[PD_MAX_CANDIDATES], gPD_Candidate_new[PD_MAX_CANDIDATES];
int32_t gPD_nCandidate, gPD_nCandidate_new;
PdTracker gPD_Tracker[PD_TRACKERS];
int32_t gPD_estimated_vanish, gPD_estimated_vanish_prev;
int32_t gPD_Warning, gPD_Distance, gPD_TTT;

namespace {

/* Tracks frozen through a rest and not matched to a pedestrian since, by
 * their place in gPD_Tracker. */
bool s_rested[PD_TRACKERS];

/* After a tracker cycle: a record with no miss holds a pedestrian
 * confirmed in this frame (passively matched, or opened), or nothing. */
void forget_rests(void)
{
    for (int32_t i = 0; i < PD_TRACKERS; i++)
        if (gPD_Tracker[i].misses == 0)
            s_rested[i] = false;
}

constexpr double kWidthFactors[3] = {1.06, 0.94, 0.88};
constexpr float kTangent = 0.24f;
constexpr int32_t kHalfBottomRow = 240;
constexpr double kWarnSeconds = 2.3;
constexpr int32_t kNearLowSpeedM = 9, kLowSpeedKmh = 11, kNearM = 12, kNoTime = 100;

/* Scores a candidate at four widths and keeps the best window; decides
 * whether it is a pedestrian. */
void score_candidate(PdCandidate &cand, const uint32_t *integral)
{
    cand.confirmed = 0;
    PdCandidate rec[4] = {cand, cand, cand, cand}; /* unscaled, 1.06, 0.94, 0.88 */
    int32_t score[4];
    score[0] = PD_HOG_Classify_Candidate(integral, first_classifier_20160216, &rec[0]);
    for (int k = 1; k < 4; k++) {
        rec[k].width = static_cast<int32_t>(rec[k].width * kWidthFactors[k - 1]);
        PD_Adjust_Rect_Size_Multiple_8(&rec[k]);
        score[k] = PD_HOG_Classify_Candidate(integral, first_classifier_20160216, &rec[k]);
    }
    const int best = pd_best_window(score);
    cand = rec[best];
    const int32_t s = score[best];
    cand.confirmed = 0;
    if (s > PD_SCORE_CONSIDER)
        cand.confirmed = pd_is_confirmed(
            s, static_cast<double>(s) > static_cast<double>(PD_SCORE_SURE)
                   ? 0
                   : PD_HOG_Classify_Candidate(integral, second_classifier_20160315, &cand));
    cand.score = s;
    cand.used = 0;
}

} // namespace

/* ---- decisions ------------------------------------------------------------------------ */

int pd_best_window(const int32_t score[4])
{
    int best = 0;
    if (score[0] <= score[2])
        best = 2;
    if (score[best] < score[1])
        best = 1;
    if (score[best] < score[3])
        best = 3;
    return best;
}

int32_t pd_is_confirmed(int32_t best, int32_t second)
{
    if (best <= PD_SCORE_CONSIDER)
        return 0;
    if (static_cast<double>(best) > static_cast<double>(PD_SCORE_SURE))
        return 1;
    return second >= PD_SCORE_SECOND ? 1 : 0;
}

int32_t pd_nearest_pedestrian(int32_t carWidth, int32_t cameraHeight, int32_t bonnet,
                              int32_t exclusionFlag, int32_t exclusionRow)
{
    int32_t nearest = PD_NO_PEDESTRIAN_M;
    for (int32_t i = 0; i < PD_TRACKERS; i++) {
        const PdTracker &t = gPD_Tracker[i];
        const int32_t foot = t.box.foot;
        if (t.state == 0 || s_rested[i] ||
            PD_Rect_On_Vehicle_Trajectory((t.box.left + t.box.right) / 2, foot, carWidth, cameraHeight) != 1 ||
            t.hits < PD_DISTANCE_HITS || t.best_score <= PD_DISTANCE_SCORE || foot <= gPD_estimated_vanish)
            continue;
        const int32_t mm = PD_CalculateDistance(foot / 2, kTangent, cameraHeight, kHalfBottomRow,
                                                gPD_estimated_vanish / 2);
        const double metres = (static_cast<double>(mm) - bonnet) / 1000.0;
        const int32_t distance = metres >= static_cast<double>(INT32_MAX)
                                     ? INT32_MAX
                                     : static_cast<int32_t>(std::max(metres, -2147483648.0));
        if (exclusionFlag == 1 && foot - PD_EXCLUSION_MARGIN <= exclusionRow)
            continue;
        nearest = std::min(nearest, distance);
    }
    return nearest;
}

void pd_warning_level(int32_t nearest, int32_t speed)
{
    /* by speed: reached within 2.3 s */
    gPD_Warning = static_cast<double>(nearest) < static_cast<float>(speed) * kWarnSeconds / 3.6 ? 2 : 0;
    gPD_Distance = nearest;

    /* time and near limits; a level of 2 is never lowered */
    if (speed == 0) {
        gPD_TTT = kNoTime;
        if (nearest < kNearLowSpeedM)
            gPD_Warning = 2;
    } else if (nearest == PD_NO_PEDESTRIAN_M) {
        gPD_TTT = kNoTime;
        return;
    } else {
        gPD_TTT = static_cast<int32_t>(static_cast<double>(static_cast<float>(nearest)) * 36.0 /
                                       static_cast<double>(static_cast<float>(speed)));
        if (speed <= kLowSpeedKmh && nearest < kNearLowSpeedM)
            gPD_Warning = 2;
    }
    if (gPD_TTT < kNoTime && nearest < kNearM)
        gPD_Warning = 2;
}

/* ---- geometry ------------------------------------------------------------------------- */

int32_t PD_CalculateDistance(int32_t footRow, float tangent, int32_t cameraHeight, int32_t bottomRow,
                             int32_t vanishRow)
{
    const float q = static_cast<float>(bottomRow - vanishRow) *
                    (static_cast<float>(cameraHeight) / tangent) /
                    static_cast<float>(footRow - vanishRow);
    /* feet on the vanishing row: infinitely far, which no limit reaches */
    if (std::isnan(q) || q >= 2147483647.0f)
        return INT32_MAX;
    if (q <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(q);
}

int32_t PD_Rect_On_Vehicle_Trajectory(int32_t centreX, int32_t footRow, int32_t carWidth,
                                      int32_t cameraHeight)
{
    if (carWidth == 0 || cameraHeight == 0 || footRow <= gPD_estimated_vanish)
        return 0;
    const int32_t lateral = (cameraHeight * std::abs(centreX - PD_W / 2)) / (footRow - gPD_estimated_vanish);
    return lateral < (carWidth * 9) / 20 ? 1 : 0;
}

int32_t PD_Point_On_The_Lane(int32_t x, int32_t y)
{
    const int32_t v = gPD_estimated_vanish;
    return y > (12000 - 240 * x) / 270 + 240 + v && y > (240 * x - 141600) / 270 + 240 + v ? 1 : 0;
}

int32_t PD_Rect_On_The_Lane(int32_t left, int32_t right, int32_t top, int32_t bottom)
{
    return PD_Point_On_The_Lane((left + right) >> 1, (7 * bottom + top) >> 3);
}

int32_t PD_Point_In_Danger_ROI(void)
{
    return 0;
}

/* ---- the detector ----------------------------------------------------------------------- */

void PD_Init(void)
{
    memset(gPD_LineInfo, 0, sizeof(gPD_LineInfo));
    memset(gPD_Candidate, 0, sizeof(gPD_Candidate));
    PD_Orient_Tracker_Init(gPD_Tracker);
    STB_Init();
    memset(s_rested, 0, sizeof(s_rested));
    gPD_Warning = 0;
}

void pd_find_candidates(const int16_t *edge, const uint32_t *integral, int32_t threshold, int32_t vanish,
                        int32_t cameraHeight)
{
    /* 1. camera motion */
    STB_Main(0, integral);
    gPD_estimated_vanish_prev = gPD_estimated_vanish;
    gPD_estimated_vanish = vanish + g_STB_cCMV;

    /* 2. first pass */
    gPD_nLineInfo = static_cast<int16_t>(PD_DoLineSegment_Signed_QVGA(edge, gPD_LineInfo, threshold));
    PdCandidateParam param{gPD_nLineInfo, PD_CANDIDATE_CAPACITY, gPD_estimated_vanish, cameraHeight};
    gPD_nCandidate = PD_Find_Candidate_Edge(gPD_LineInfo, gPD_Candidate, integral, &param);

    /* 3. second pass at half the threshold when the first found little */
    if (gPD_nLineInfo <= PD_SECOND_PASS_MAX_LINES && gPD_nCandidate <= PD_SECOND_PASS_MAX_CANDIDATES) {
        gPD_nLineInfo_new = static_cast<int16_t>(
            PD_DoLineSegment_Signed_QVGA(edge, gPD_LineInfo_new, static_cast<int16_t>(threshold / 2)));
        PdCandidateParam p2{gPD_nLineInfo_new, PD_CANDIDATE_CAPACITY, gPD_estimated_vanish, cameraHeight};
        gPD_nCandidate_new = PD_Find_Candidate_Edge(gPD_LineInfo_new, gPD_Candidate_new, integral, &p2);
        PD_Remove_Overlapped_candidate(gPD_nCandidate, gPD_Candidate, gPD_nCandidate_new,
                                       gPD_Candidate_new);
        for (int32_t i = 0; i < gPD_nCandidate_new; i++)
            if (gPD_Candidate_new[i].keep == 1 && gPD_nCandidate <= PD_APPEND_MAX)
                gPD_Candidate[gPD_nCandidate++] = gPD_Candidate_new[i];
    } else {
        gPD_nLineInfo_new = 0;
        gPD_nCandidate_new = 0;
    }

}

void PD_Main(const int16_t *edge, const uint32_t *integral, int32_t threshold, int32_t vanish,
             int32_t speed, int32_t carWidth, int32_t cameraHeight, int32_t bonnet,
             int32_t exclusionFlag, int32_t exclusionRow)
{
    /* 1-3. camera motion, line segments and candidates */
    pd_find_candidates(edge, integral, threshold, vanish, cameraHeight);

    /* 4. scoring at four widths */
    for (int32_t i = 0; i < gPD_nCandidate; i++)
        score_candidate(gPD_Candidate[i], integral);

    /* 5, 6. duplicates, sizes the warning cannot use */
    PD_Recognition_Non_Maximal_Suppression(gPD_nCandidate, gPD_Candidate);
    for (int32_t i = 0; i < gPD_nCandidate; i++)
        if (gPD_Candidate[i].width < PD_MIN_WIDTH || gPD_Candidate[i].bottom > PD_MAX_BOTTOM)
            gPD_Candidate[i].confirmed = 0;

    /* 7. tracking */
    for (PdTracker &t : gPD_Tracker)
        t.matched = 0;
    PD_Orient_Tracker_Main_HOG(gPD_nCandidate, gPD_Candidate, PD_TRACKERS, gPD_Tracker,
                               PD_TRACK_THRESHOLD, integral, first_classifier_20160216);
    forget_rests();

    /* 8-10. the nearest pedestrian on the car's path, the warning level */
    pd_warning_level(pd_nearest_pedestrian(carWidth, cameraHeight, bonnet, exclusionFlag, exclusionRow),
                     speed);
}

/* ---- the engine's entries ------------------------------------------------------------- */

void PD_FrameFeatures(const uint8_t *y, uint32_t *code, uint32_t *integral)
{
    HogCreateParam p{};
    p.width = PD_W;
    p.height = PD_H;
    p.low_threshold = 100;
    p.high_threshold = 2500;
    p.cell_w = 8;
    p.cell_h = 8;
    ADAS_TRACE(3, "hog_init \n");
    HogObject *h_hog = hog_init(&p);
    g_assert(h_hog != NULL);
    ADAS_TRACE(3, "hog_process \n");
    hog_process(h_hog, y, 0, 0, 0, code, integral);
}

void PD_DetectFrame(const ADAS_PD_FRAME *f)
{
    auto *code = reinterpret_cast<uint32_t *>(f->code);
    auto *integral = reinterpret_cast<uint32_t *>(f->integral);
    PD_FrameFeatures(f->slotY, code, integral);
    ADAS_TRACE(3, "PD_Sobel_v \n");
    PD_Sobel_v(f->halfY, PD_HALF_H, PD_HALF_W, f->sobel);
    ADAS_TRACE(3, "PD_Main \n");
    PD_Main(f->sobel, integral, 20, f->vanish, f->speed, f->car_width_mm, f->camera_height_mm,
            f->bonnet_mm, f->vehicle_flag, f->exclusion_row);
}

void PD_Rest(void)
{
    gPD_Warning = 0;
    for (int32_t i = 0; i < PD_TRACKERS; i++)
        if (gPD_Tracker[i].state != 0)
            s_rested[i] = true;
}

void PD_GetTrack(int32_t index, ADAS_PD_TRACK *track)
{
    memset(track, 0, sizeof(*track));
    if (index < 0 || index >= PD_TRACKERS)
        return;
    const PdTracker &t = gPD_Tracker[index];
    track->state = t.state;
    track->hits = t.hits;
    track->best_score = t.best_score;
    track->left = t.box.left;
    track->top = t.box.top;
    track->right = t.box.right;
    track->bottom = t.box.bottom;
}
