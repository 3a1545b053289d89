/*
 * fcw_night_main.cpp - the night-time forward vehicle detector's frame step.
 *
 * At night the car ahead is found by the lower edge of its body, the pair
 * of vertical outlines the own head lamps light and its pair of rear lamps
 * (fcw_night.h lists the stages). FCW_NIGHT_LUMORA_Main runs them in order
 * on the frame loop's night images, decides the dominant box, feeds the
 * distance filters and writes the same alarm values as the day detector,
 * so that the frame loop's alarm decisions read whichever detector ran.
 * FCW_NIGHT_LUMORA_Init resets the night-only histories at start-up and
 * after every reload; the learned bonnet row and the lamp and pair
 * histories survive day frames.
 *
 * Frame thread; fixed-size global arrays, no allocation.
 */
#include "fcw_night.h"
#include "fcw_kalman.h"
#include "adas_detect.h"

/* ---- state ---------------------------------------------------------------------- */

CFcwLineInfo m_FCWLine[FCWN_MAX_LINES];
int32_t nFCWLine;
// Holds raw edge counts for each row first; confirm_lower_edge then overwrites them with
// percentages of the lane width, so a reader must know which stage has run.
uint16_t m_FCWN_EdgeWrate[240];

// The newest learned row sits at the end. Zero marks an empty slot, so the history is full only
// when element 0 is no longer zero.
uint8_t m_FCW_NIGHT_LUMORA_MaxHEdgeBottom[60];
// Image row of the own bonnet. 0 means not learned yet, which keeps learn_bonnet_row running and
// leaves lower_edge_start to its own scan.
int32_t m_FCW_NIGHT_LUMORA_RgnBottom;
// Metres, limited to 0..120, where 0 stands for no tracked lower edge.
float m_FCW_NIGHT_LUMORA_FinalReGroupEdgeDist;

CFcwRectInfo m_FCW_ReGroupEdge[FCWN_MAX_GROUPS];
int32_t nFCW_ReGroupEdge;
CFcwRectInfo m_FCW_PrevReGroup_Edge[FCWN_MAX_GROUPS];
int32_t nFCW_PrevReGroup_Edge;
CFcwRectInfo m_FCW_NIGHT_LUMORA_FinalReGroupEdge;

uint32_t IsRealVerticalPairRect;

CFcwRectInfo m_FCW_PrevReGroup_THR[FCWN_MAX_GROUPS];
int32_t nFCW_PrevReGroup_THR;
CFcwRectInfo m_FCWN_CandidateLamp[FCWN_MAX_CANDIDATES];
int32_t m_FCWN_nCandidate;

CFcwRectInfo m_FCWN_PairLamp[FCWN_MAX_PAIRS];
int32_t m_FCWN_nPairLamp;
CFcwRectInfo m_FCWN_PrevPairLamp[FCWN_MAX_PAIRS];
int32_t m_FCWN_nPrevPairLamp;
// Copies of last frame's pairs that have been tracked long enough, rebuilt by CalculatePairLamp on
// each call.
CFcwRectInfo m_FCWN_TrackerWindow[FCWN_MAX_PAIRS];
int32_t nFCWN_TrackerWindow;
CFcwRectInfo m_FCWN_FinalPairLamp;
CFcwRectInfo m_FCWN_PrevFinalPairLamp;

int16_t iFcwBottomMeasure_NIGHT_LUMORA, iFcwXMeasure_NIGHT_LUMORA;
int16_t iFcwBottomPredict_NIGHT_LUMORA, iFcwBottomCorrect_NIGHT_LUMORA;
float fFcwKalmanDistanceM_NIGHT_LUMORA, fFcwKalmanSpeedKph_NIGHT_LUMORA;

namespace {

// Row stride of the image planes: a pixel is at y * W + x, with rows 0..239 and columns 0..319.
constexpr int W = 320;

int32_t clamp_row(int32_t y) { return y < 0 ? 0 : y > 239 ? 239 : y; }
int32_t clamp_col(int32_t x) { return x < 0 ? 0 : x > W - 1 ? W - 1 : x; }

// Drops the oldest value at index 0, moves the rest down and puts the new one last, so the
// histories run from oldest to newest.
template <class T, int N>
void shift_in(T (&h)[N], T v)
{
    for (int i = 0; i < N - 1; i++)
        h[i] = h[i + 1];
    h[N - 1] = v;
}

/* Step 2: the row the lower-edge search starts from. */
int32_t lower_edge_start(const uint8_t *edges, int32_t H)
{
    // H is 239 - VANISH_POINT, so this default start lies 150 rows below the horizon row.
    int32_t S = 389 - VANISH_POINT;
    bool found = false;
    // Walks up the middle of the lane from row 230 and stops at the first edge pixel, which is the
    // one nearest the own car. Rows at or above the horizon are not looked at.
    for (int32_t y = 230; y > H && y >= 0; y--) {
        const int32_t c = clamp_col((FCW_LeftRgnX[0][y] + FCW_RightRgnX[0][y]) / 2);
        if (edges[y * W + c] == 0)
            continue;
        // With a vehicle confirmed and a box in the last frame, the far default start is kept
        // unless the edge lies even lower; then five rows of margin are added. Without them the
        // search starts at the edge itself.
        if (IsPrevDominantBox[0] == 1 && m_IsVehicle[0] == 1) {
            if (S < y)
                S = y + 5;
        } else {
            S = y;
        }
        found = true;
        break;
    }
    if (!found)
        S = 0;
    // A learned bonnet row overrides whatever the scan found, even nothing. Starting five rows
    // above it keeps the bonnet's own edge from being taken for a car: a bonnet at row 225 gives a
    // start at 220.
    if (m_FCW_NIGHT_LUMORA_RgnBottom > 0)
        S = m_FCW_NIGHT_LUMORA_RgnBottom - 5;
    return S;
}

/* Step 6: a vertical pair needs some bright pixels (lamps) around it, and
 * at speed it must not reach the road nearer than 8 m. */
void check_pair_brightness(const uint8_t *luma, const CFcwRectInfo &B, int32_t speed)
{
    // The rectangle is widened by five columns on each side, three rows above and two below,
    // because lamps may sit on or just outside the outlines. Clamping keeps the loops inside the
    // image.
    const int32_t x0 = clamp_col(B.sLeft - 5), x1 = clamp_col(B.sRight + 5);
    const int32_t y0 = clamp_row(B.sTop - 3), y1 = clamp_row(B.sBottom + 2);
    int32_t bright = 0;
    for (int32_t y = y0; y <= y1; y++)
        for (int32_t x = x0; x <= x1; x++)
            if (luma[y * W + x] > 204)
                bright++;
    // Both tests can only withdraw the box the caller has just set, never set it. Five pixels
    // brighter than 204 are enough to keep it.
    if (bright <= 4)
        IsDominantBox[0] = 0;
    // Rows grow towards the own car, so a bottom at or below the row for 8 m means nearer than
    // that. The compared row includes the two added above.
    if (speed >= 60 && y1 >= m_DistanceMap[8])
        IsDominantBox[0] = 0;
}

/* Step 7: the road edge under the box from the edge density per row. */
void confirm_lower_edge(const uint8_t *edges, CFcwRectInfo &B, int32_t H)
{
    // The search reaches further down for a near box, one below the 30 m row: 12 rows instead of
    // 8. It ends at row 230 at the latest.
    int32_t E = B.sBottom > m_DistanceMap[30] ? B.sBottom + 12 : B.sBottom + 8;
    E = E > 230 ? 230 : E;
    // Cleared so that rows which get no count this frame read as zero and not as last frame's
    // percentages.
    for (uint16_t &w : m_FCWN_EdgeWrate)
        w = 0;
    FCW_NIGHT_LUMORA_CalculateHorizontalLine_NIGHT(edges, H, E);
    int32_t pct[240] = {};
    for (int32_t y = 0; y < 240; y++) {
        // Relating the count to the lane width makes near and far rows comparable: 30 edge pixels
        // in a lane 80 columns wide give 37 %, which passes the 35 % test. Rows with a lane of one
        // column or less stay at zero, which also avoids dividing by zero.
        const int32_t width = FCW_RightRgnX[0][y] - FCW_LeftRgnX[0][y] + 1;
        if (width > 1)
            pct[y] = m_FCWN_EdgeWrate[y] * 100 / width;
        m_FCWN_EdgeWrate[y] = static_cast<uint16_t>(pct[y]);
    }
    const int32_t stopA = B.sBottom - 3 > 0 ? B.sBottom - 3 : 0;
    // The lowest dense row wins. Below the box it is only trusted half way: bottom 180 and row 190
    // give 185, while row 178 is taken as it is. If no row passes, sNightRefined is left
    // unchanged.
    for (int32_t r = E; r >= stopA; r--) {
        if (r <= 239 && pct[r] > 35) {
            B.sNightRefined = static_cast<int16_t>(r > B.sBottom ? (B.sBottom + r) / 2 : r);
            break;
        }
    }
    // A looser test over a taller range decides whether the box survives: one row above 25 %
    // between 12 rows over the bottom and E is enough.
    const int32_t stopB = B.sBottom - 12 > 0 ? B.sBottom - 12 : 0;
    bool dense = false;
    for (int32_t r = E; r >= stopB; r--)
        if (r <= 239 && pct[r] > 25)
            dense = true;
    if (!dense)
        IsDominantBox[0] = 0;
}

/* Step 19: the own bonnet's edge row, learned once from 60 frames. */
void learn_bonnet_row(void)
{
    if (m_FCW_NIGHT_LUMORA_RgnBottom != 0)
        return;
    // Only frames whose first line lies at row 216 or lower add to the history, so the 60 samples
    // need not come from consecutive frames.
    if (nFCWLine2 > 0 && m_FCWLine2[0].sY >= 216)
        shift_in(m_FCW_NIGHT_LUMORA_MaxHEdgeBottom, static_cast<uint8_t>(m_FCWLine2[0].sY));
    if (m_FCW_NIGHT_LUMORA_MaxHEdgeBottom[0] == 0)
        return;
    int32_t count[25] = {};
    for (uint8_t r : m_FCW_NIGHT_LUMORA_MaxHEdgeBottom)
        if (r >= 215 && r <= 239)
            count[r - 215]++;
    int32_t best = 0;
    // Takes the most frequent row. The strict comparison lets the smaller row number, the one
    // higher in the image, win a tie.
    for (int32_t k = 1; k < 25; k++)
        if (count[k] > count[best])
            best = k;
    m_FCW_NIGHT_LUMORA_RgnBottom = 215 + best;
}

} // namespace

float FCW_NIGHT_RowDistance(int32_t rowsBelowHorizon)
{
    // A row at or above the horizon never meets the road, so it gets 0, which the caller treats as
    // no distance.
    if (rowsBelowHorizon <= 0)
        return 0.0f;
    return vonra_ConvertPnyvToZn(static_cast<float>(rowsBelowHorizon) / 512.0f) * 256.0f;
}

void FCW_NIGHT_LUMORA_Init(void)
{
    // The zeros matter beyond tidiness: learn_bonnet_row takes a non-zero first slot as a full
    // history, so both this array and the learned row must be cleared to start learning again.
    for (uint8_t &v : m_FCW_NIGHT_LUMORA_MaxHEdgeBottom)
        v = 0;
    m_FCW_NIGHT_LUMORA_RgnBottom = 0;
    for (CFcwVerticalRect &r : m_FCW_LowerVerticalPairRect[0])
        CFcwVerticalRect_INIT(&r);
    m_FCWN_nPrevPairLamp = 0;
    for (CFcwRectInfo &r : m_FCWN_PrevPairLamp)
        CFcwRectInfo_INIT(&r);
    CFcwRectInfo_INIT(&m_FCWN_PrevFinalPairLamp);
    nFCW_PrevReGroup_Edge = 0;
    for (CFcwRectInfo &r : m_FCW_PrevReGroup_Edge)
        CFcwRectInfo_INIT(&r);
    nFCW_PrevReGroup_THR = 0;
    for (CFcwRectInfo &r : m_FCW_PrevReGroup_THR)
        CFcwRectInfo_INIT(&r);
    CFcwRectInfo_INIT(&m_FCW_NIGHT_LUMORA_FinalReGroupEdge);
    m_FCW_NIGHT_LUMORA_FinalReGroupEdgeDist = 0;
}

void FCW_NIGHT_LUMORA_Main(uint8_t *luma, uint8_t *edges, uint8_t *yEdges, uint8_t *red,
                           int32_t speed, int32_t fps, int16_t accZ)
{
    // The horizon row in image coordinates; VANISH_POINT counts up from the bottom row.
    const int32_t H = 239 - VANISH_POINT;

    /* 1 */
    CFcwRectInfo B;
    CFcwRectInfo_INIT(&B);
    IsDominantBox[0] = IsRealDominantBox[0] = 0;
    CFcwRectInfo_INIT(&m_DominantBox[0]);
    m_FCW_MaxRegionY = 230;

    /* 2-4: the lower edge */
    const int32_t S = lower_edge_start(edges, H);
    nFCWLine2 = 0;
    for (int32_t i = 0; i < FCW_MAX_LINES2; i++)
        CFcwLineInfo_INIT(&m_FCWLine2[i]);
    for (int32_t i = 0; i < FCWN_MAX_GROUPS; i++)
        CFcwRectInfo_INIT(&m_FCW_Group[i]);
    FCW_NIGHT_LUMORA_CalculateHorizontalLineCenter_Edge(edges, 241 - VANISH_POINT, S);
    nFCW_Group = FCW_NIGHT_LUMORA_CalculateHorizontalGrouping_Edge(nFCWLine2, m_FCWLine2, m_FCW_Group);
    nFCW_ReGroup = FCW_NIGHT_LUMORA_CalculateHorizontalReGrouping(m_FCW_ReGroup, FCWN_MAX_GROUPS);
    FCW_NIGHT_LUMORA_CheckGroup_Edge(nFCW_ReGroup, m_FCW_ReGroup);
    FCW_NIGHT_LUMORA_ReGroup_Tracking();
    // The edge groups are set aside because the lamp stages further down read their groups from
    // the same m_FCW_ReGroup.
    for (int32_t i = 0; i < nFCW_ReGroup; i++)
        m_FCW_ReGroupEdge[i] = m_FCW_ReGroup[i];
    nFCW_ReGroupEdge = nFCW_ReGroup;
    FCW_NIGHT_LUMORA_CalculateFinalHorizontalGroup();

    /* 5-7: the vertical pair, checked by the light around it and the road
     * edge under it */
    FCW_NIGHT_LUMORA_CalculatePairVerticalGroup(luma, yEdges, &B);
    nFCWLine = 0;
    if (IsRealVerticalPairRect == 1) {
        B.sLeft = m_FCW_VerticalPairRect.sLeft;
        B.sTop = m_FCW_VerticalPairRect.sTop;
        B.sRight = m_FCW_VerticalPairRect.sRight;
        B.sBottom = m_FCW_VerticalPairRect.sBottom;
        IsDominantBox[0] = 1;
        // The flag is raised first because the two checks that follow can only clear it. B keeps
        // its coordinates even when rejected, so the flag and not the rectangle tells whether
        // there is a box.
        check_pair_brightness(luma, B, speed);
    }
    if (IsDominantBox[0] == 1)
        confirm_lower_edge(edges, B, H);

    /* 8: this frame's box, or the last real one while a vehicle stands */
    IsRealDominantBox[0] = IsDominantBox[0];
    // The real flag was stored before this fallback, so a repeated box does not count as real and
    // cannot prolong itself. Only the last three frames are asked, newest first; after that the
    // box stays empty.
    if (IsDominantBox[0] == 1 || m_IsVehicle[0] != 1) {
        m_DominantBox[0] = B;
    } else if (IsRealPrevDominantBox[0] == 1) {
        m_DominantBox[0] = m_PrevDominantBox[0];
        IsDominantBox[0] = 1;
    } else if (IsRealPrevPrevDominantBox[0] == 1) {
        m_DominantBox[0] = m_PrevPrevDominantBox[0];
        IsDominantBox[0] = 1;
    } else if (IsRealPrevPrevPrevDominantBox[0] == 1) {
        m_DominantBox[0] = m_PrevPrevPrevDominantBox[0];
        IsDominantBox[0] = 1;
    }

    /* 9-11: the tracked lower edge: its distance, the near car */
    const CFcwRectInfo &edge = m_FCW_NIGHT_LUMORA_FinalReGroupEdge;
    float D = 0;
    if (edge.sBottom > 0) {
        D = FCW_NIGHT_RowDistance(edge.sBottom - H);
        D = D < 0 ? 0 : D > 120.0f ? 120.0f : D;
    }
    m_FCW_NIGHT_LUMORA_FinalReGroupEdgeDist = D;
    // The flag has hysteresis: it is set up to 9 m, cleared from 10 m or without an edge, and
    // keeps its value in between so that it does not flicker. The filtered distance read here is
    // from before this frame's filter run.
    if (D > 0 && D <= 9.0f && fFcwKalmanDistanceM > 0 && fFcwKalmanDistanceM <= 9.0f &&
        m_IsVehicle[0] == 1)
        uFcwIsCarNear = 1;
    else if (D == 0 || D >= 10.0f)
        uFcwIsCarNear = 0;
    if (uFcwIsCarNear == 1) {
        m_DominantBox[0] = edge;
        // The tracked edge gives only the sides and the bottom worth using, so the top is placed
        // one expected vehicle width above the bottom.
        m_DominantBox[0].sTop =
            static_cast<int16_t>(edge.sBottom - FCW_CalculateWidthFromDistance(edge.sBottom));
        IsDominantBox[0] = IsRealDominantBox[0] = 1;
        m_DominantBox[0].sNightStrength = 2000;
    }
    // The box may not reach below the tracked edge: a bottom at 190 over an edge at 182 becomes
    // 182, and the refined row with it.
    if (edge.sBottom >= 1 && IsDominantBox[0] == 1 && m_DominantBox[0].sBottom > edge.sBottom) {
        m_DominantBox[0].sBottom = m_DominantBox[0].sNightRefined = edge.sBottom;
        m_DominantBox[0].sNightStrength = 2000;
    } else if (edge.sBottom < 1 && IsDominantBox[0] == 1) {
        m_DominantBox[0] = m_PrevDominantBox[0];
    }

    /* 12-13: lamp blobs and the candidates made of them */
    for (CFcwLineInfo &l : m_FCWLine)
        CFcwLineInfo_INIT(&l);
    // The same group array served the lower edge above, so its entries must go before the lamp
    // groups are built.
    for (int32_t i = 0; i < FCWN_MAX_GROUPS; i++)
        CFcwRectInfo_INIT(&m_FCW_Group[i]);
    // The lamp search gets B, this frame's own rectangle, and not m_DominantBox, which may by now
    // be an older box or the near edge.
    FCW_NIGHT_LUMORA_CalculateHorizontalLine(luma, red, B, 234 - VANISH_POINT);
    nFCW_Group = FCW_NIGHT_LUMORA_CalculateHorizontalGrouping(nFCWLine, m_FCWLine, m_FCW_Group);
    FCW_NIGHT_LUMORA_CalculateRearLampReGrouping();
    FCW_NIGHT_LUMORA_Threshold_Tracking();
    m_FCWN_nCandidate = 0;
    for (CFcwRectInfo &c : m_FCWN_CandidateLamp)
        CFcwRectInfo_INIT(&c);
    // Groups beyond FCWN_MAX_CANDIDATES are dropped in list order.
    for (int32_t i = 0; i < nFCW_ReGroup && m_FCWN_nCandidate < FCWN_MAX_CANDIDATES; i++) {
        const CFcwRectInfo &g = m_FCW_ReGroup[i];
        CFcwRectInfo &c = m_FCWN_CandidateLamp[m_FCWN_nCandidate++];
        c.sLeft = g.sLeft;
        c.sBottom = g.sBottom;
        c.sTop = g.sTop;
        c.sRight = g.sRight;
        c.sNightKind = g.sNightKind;
        c.uNightAge = g.uNightAge;
        // Both sides belong to the lamp, so columns 100 to 107 make a width of 8.
        c.sWidth = static_cast<int16_t>(g.sRight - g.sLeft + 1);
        c.sHeight = static_cast<int16_t>(g.sBottom - g.sTop + 1);
        // Pairing skips candidates without this flag.
        c.sNightValid = 1;
    }

    /* 14-15: pairs, the final pair, the confirmation */
    FCW_NIGHT_LUMORA_CalculatePairLamp();
    FCW_NIGHT_LUMORA_PairLampTracking();
    FCW_NIGHT_LUMORA_DetectFinalPairLamp();
    if (IsDominantBox[0] == 1)
        FCW_NIGHT_LUMORA_DAY_Tracking(0, 1, &m_DominantBox[0]);
    // Averaging with the last box damps row jitter for a confirmed vehicle: 180 now and 184 before
    // give 182. An empty previous box is left out, as its zero would pull the bottom up.
    if (IsDominantBox[0] == 1 && m_IsVehicle[0] == 1 && m_PrevDominantBox[0].sBottom >= 1)
        m_DominantBox[0].sBottom =
            static_cast<int16_t>((m_DominantBox[0].sBottom + m_PrevDominantBox[0].sBottom) / 2);

    /* 16: confirmation, filters, alarm values */
    FCW_NIGHT_LUMORA_PostProcessII();
    FCWS_KalmanMain(speed, fps);
    FCW_NIGHT_LUMORA_KalmanMain();
    FCW_NIGHT_LUMORA_PostProcessIII(speed);

    /* 17 */
    m_PrevPrevPrevDominantBox[0] = m_PrevPrevDominantBox[0];
    // The copies run from the oldest slot to the newest; the other way round, one box would fill
    // all the slots. The real flags move in step with the boxes, because the fallback above pairs
    // them.
    m_PrevPrevDominantBox[0] = m_PrevDominantBox[0];
    m_PrevDominantBox[0] = m_DominantBox[0];
    IsPrevPrevPrevDominantBox[0] = IsPrevPrevDominantBox[0];
    IsPrevPrevDominantBox[0] = IsPrevDominantBox[0];
    IsPrevDominantBox[0] = IsDominantBox[0];
    IsRealPrevPrevPrevDominantBox[0] = IsRealPrevPrevDominantBox[0];
    IsRealPrevPrevDominantBox[0] = IsRealPrevDominantBox[0];
    IsRealPrevDominantBox[0] = IsRealDominantBox[0];

    /* 18: close range */
    m_FCW_Alarm_UFCW = 0;
    // Worked out afresh on each frame, with no latch: crawling at 2..20, a filtered distance up to
    // 5.3 m and a gap that is not opening. Zero distance means no measurement and is excluded.
    if (speed >= 2 && speed <= 20 && m_IsVehicle[0] == 1 && fFcwKalmanSpeedKph <= 0 &&
        fFcwKalmanDistanceM > 0 && fFcwKalmanDistanceM <= 5.3f)
        m_FCW_Alarm_UFCW = 1;
    if (speed >= 3 && speed <= 29) {
        // This one latches: it is set up to 7 m while closing at 1.5 km/h or more, and cleared
        // beyond 10 m. Outside speeds 3..29 it keeps its last value.
        if (fFcwKalmanDistanceM <= 7.0f && fFcwKalmanSpeedKph <= -1.5f)
            uFCW_bRelativeAlarm = 1;
        else if (fFcwKalmanDistanceM > 10.0f)
            uFCW_bRelativeAlarm = 0;
    }
    fFcwKalmanPrevDistanceM = fFcwKalmanDistanceM;

    /* 19-22 */
    learn_bonnet_row();
    FCW_AvoidFalseAlarm(speed, fps, accZ);
    // At speed 2 or less neither branch runs, so the last distance from the slow approach is kept
    // while the car stands. The fraction is cut off: 6.8 m is stored as 6.
    if (speed > 24)
        m_FCW_LastDistanceM = 0;
    else if (speed > 2 && fFcwKalmanDistanceM > 0)
        m_FCW_LastDistanceM = static_cast<int16_t>(fFcwKalmanDistanceM);
    shift_in(m_FCW_FinalBox_History_KalmanDistance, fFcwKalmanDistanceM);
    shift_in(m_FCW_FinalBox_History_KalmanSpeed, fFcwKalmanSpeedKph);
}
