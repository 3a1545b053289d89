/*
 * fcw_night_pairs.cpp - the night detector's rear-lamp pairing.
 *
 * A car ahead shows two rear lamps of similar size on the same rows, a
 * plausible distance apart. The lamp candidates of the frame are paired in
 * passes from the most to the least guided: framed by the vertical-pair
 * rectangle or the tracked lower edge, inside the windows of pairs tracked
 * for ten frames, then freely with widening gap limits. A candidate once
 * paired takes part in no later pass. Each pair's width gives a distance
 * and, from it and the camera height, the row where it meets the road.
 * Frame thread, night path.
 */
#include "fcw_night.h"

namespace {

int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

int32_t clamp_row(int32_t y) { return y < 0 ? 0 : y > 239 ? 239 : y; }

// Width plus height serves as the lamp's size, so a flat lamp of 6 by 2 and a square one of 4 by 4
// count the same.
int32_t size_of(const CFcwRectInfo &c) { return c.sWidth + c.sHeight; }

// Every pairing pass asks this before using a candidate; GetPairing_Sub sets uNightPaired, which
// is what keeps a lamp from ending up in two pairs.
bool free_lamp(const CFcwRectInfo &c) { return c.sNightValid > 0 && c.uNightPaired == 0; }

// Top and bottom differences add up, so lamps shifted by two rows against each other score 4, the
// strictest limit used below.
int32_t row_diff(const CFcwRectInfo &a, const CFcwRectInfo &b)
{
    return iabs(a.sBottom - b.sBottom) + iabs(a.sTop - b.sTop);
}

int32_t size_diff(const CFcwRectInfo &a, const CFcwRectInfo &b)
{
    return iabs(a.sWidth - b.sWidth) + iabs(a.sHeight - b.sHeight);
}

// One set of limits for a pass; all bounds are inclusive. Both lamps must reach minSize, so one
// large lamp cannot make up for a small one.
struct Limits {
    int32_t minGap, maxGap, maxRowDiff, maxSizeDiff, minSize;
    bool accept(const CFcwRectInfo &a, const CFcwRectInfo &b, int32_t gap) const
    {
        return size_of(a) >= minSize && size_of(b) >= minSize && minGap <= gap && gap <= maxGap &&
               row_diff(a, b) <= maxRowDiff && size_diff(a, b) <= maxSizeDiff;
    }
};

// Must follow GetPairing_Sub directly, since it marks whichever pair was stored last.
void mark_last_guided(void)
{
    if (m_FCWN_nPairLamp > 0)
        m_FCWN_PairLamp[m_FCWN_nPairLamp - 1].sNightGuided = 1;
}

} // namespace

void FCW_NIGHT_LUMORA_GetPairing_Sub(int32_t j, int32_t i)
{
    // A full list returns before either lamp is marked as paired.
    if (m_FCWN_nPairLamp >= FCWN_MAX_PAIRS)
        return;
    CFcwRectInfo &ci = m_FCWN_CandidateLamp[i], &cj = m_FCWN_CandidateLamp[j];
    CFcwRectInfo &p = m_FCWN_PairLamp[m_FCWN_nPairLamp];
    CFcwRectInfo_INIT(&p);
    // The outer sides span the pair, while the two gap fields keep the inner sides, the right side
    // of the left lamp and the left side of the right one. The tracker needs these later to
    // rebuild a window for each lamp.
    if (ci.sLeft >= cj.sLeft) { /* i is the right lamp */
        p.sLeft = cj.sLeft;
        p.sRight = ci.sRight;
        p.sNightLeftGap = cj.sRight;
        p.sNightRightGap = ci.sLeft;
    } else {
        p.sLeft = ci.sLeft;
        p.sRight = cj.sRight;
        p.sNightLeftGap = ci.sRight;
        p.sNightRightGap = cj.sLeft;
    }
    ci.uNightPaired = cj.uNightPaired = 1;
    // The rows come from candidate i alone, so the argument order matters: the guided passes hand
    // over their A lamp as i.
    p.sTop = ci.sTop;
    p.sBottom = ci.sBottom;
    p.sWidth = static_cast<int16_t>(p.sRight - p.sLeft + 1);
    p.sHeight = static_cast<int16_t>(p.sBottom - p.sTop + 1);
    /* distance from the pair's width (960 / width metres), at most 100 m;
     * a pair of no width is as far as that */
    float d = p.sWidth > 0 ? 576000.0f / (static_cast<float>(p.sWidth) * 600.0f) : 100.0f;
    // A width of 48 columns gives 20 m; a width of 8 would give 120 m and is cut to 100. The limit
    // also keeps d above zero for the division that follows.
    if (d > 100.0f)
        d = 100.0f;
    /* the road row under it, from the camera height */
    const int32_t H = 239 - VANISH_POINT;
    // The rows below the horizon grow with the camera height and shrink with distance: at 10 m the
    // road lies twice as far under H as at 20 m.
    const float k = 0.97656256f * (m_KALMAN_CAMERA_HEIGHT / 256.0f);
    int32_t road = H + static_cast<int32_t>(k * 256.0f * 512.0f / d);
    road = static_cast<int16_t>(road);
    // The road must lie clearly under the lamps. With a width of 60 and a lamp bottom at 150, a
    // computed row of 158 is less than 162 and is replaced by 170, whereas 165 would stand.
    if (road < p.sBottom + p.sWidth / 5)
        road = p.sBottom + p.sWidth / 3;
    p.sNightRefined = static_cast<int16_t>(road);
    // The slot only counts from here on.
    m_FCWN_nPairLamp++;
}

// Adds at most one pair per call, the one with the smallest gap among the free lamps inside the
// given frame. The frame limits the sides and the bottom but not the top.
void FCW_NIGHT_LUMORA_GetPairing_Edge(int16_t left, int16_t right, int16_t bottom, int32_t centre,
                                      int32_t minGap, int32_t maxGap, int32_t maxRowDiff,
                                      int32_t maxSizeDiff, int32_t minSize)
{
    // A bottom of zero or less means that there is no rectangle or edge to guide the search.
    if (bottom <= 0)
        return;
    const Limits lim{minGap, maxGap, maxRowDiff, maxSizeDiff, minSize};
    CFcwRectInfo *c = m_FCWN_CandidateLamp;
    const int32_t n = m_FCWN_nCandidate;
    // The first pass wants a pair astride the centre, with A starting at or left of it and B
    // ending at or right of it. Only if that finds nothing does the second pass drop the centre
    // rule, along with the one row of slack.
    for (int pass = 0; pass < 2; pass++) {
        const bool centred = pass == 0;
        int32_t bestA = -1, bestB = -1, best = 1000;
        for (int32_t a = 0; a < n; a++) {
            const CFcwRectInfo &A = c[a];
            if (!free_lamp(A) || A.sBottom > bottom || A.sLeft < left || A.sRight > right)
                continue;
            if (centred && A.sLeft > centre)
                continue;
            for (int32_t b = 0; b < n; b++) {
                const CFcwRectInfo &B = c[b];
                if (b == a || !free_lamp(B) || B.sBottom > bottom || B.sLeft < left || B.sRight > right)
                    continue;
                const int32_t slack = centred ? 1 : 0;
                if (centred && B.sRight < centre)
                    continue;
                // The lamps must share rows. With slack, directly adjoining rows are enough: a top
                // at 121 passes against a bottom at 120.
                if (A.sTop > B.sBottom + slack || B.sTop > A.sBottom + slack)
                    continue;
                // Measured between the inner sides whichever lamp is on the right: a right side at
                // 110 and a left side at 150 give 41. Overlapping lamps come out small or negative
                // and fail minGap.
                const int32_t gap = A.sRight <= B.sRight ? B.sLeft - A.sRight + 1 : A.sLeft - B.sRight + 1;
                // Of equal gaps the first found stays, which also settles the same two lamps met
                // in swapped order.
                if (!lim.accept(A, B, gap) || gap >= best)
                    continue;
                best = gap;
                bestA = a;
                bestB = b;
            }
        }
        if (bestA >= 0) {
            FCW_NIGHT_LUMORA_GetPairing_Sub(bestB, bestA);
            mark_last_guided();
            return;
        }
    }
}

// Windows are served in list order, and each takes the free pair closest to where its pair was
// last frame. A lamp used for one window is gone for the next.
void FCW_NIGHT_LUMORA_GetPairing_Tracker(void)
{
    CFcwRectInfo *c = m_FCWN_CandidateLamp;
    const int32_t n = m_FCWN_nCandidate;
    for (int32_t t = 0; t < nFCWN_TrackerWindow; t++) {
        const CFcwRectInfo &T = m_FCWN_TrackerWindow[t];
        // The old pair is split into one window per lamp by moving the inner sides: the left
        // window ends where the left lamp ended, the right one begins where the right lamp began.
        CFcwRectInfo lw = T, rw = T;
        lw.sRight = T.sNightLeftGap;
        rw.sLeft = T.sNightRightGap;
        int32_t bestA = -1, bestB = -1, best = 1000;
        for (int32_t a = 0; a < n; a++) {
            const CFcwRectInfo &A = c[a];
            if (!free_lamp(A) || FCW_NIGHT_LUMORA_CheckIsCrossRect(&A, &lw) == 0)
                continue;
            for (int32_t b = 0; b < n; b++) {
                const CFcwRectInfo &B = c[b];
                // A has to start left of B, so here each couple is looked at in one order only,
                // and A is the left lamp.
                if (b == a || !free_lamp(B) || A.sLeft >= B.sLeft || A.sTop > B.sBottom ||
                    B.sTop > A.sBottom || FCW_NIGHT_LUMORA_CheckIsCrossRect(&B, &rw) == 0)
                    continue;
                // Sums eight differences, four for the columns and four for the rows. Lamps that
                // all moved two pixels cost 16; a sum of 1000 or more is no match. Neither the gap
                // nor the lamp size is limited here.
                const int32_t cost = iabs(T.sLeft - A.sLeft) + iabs(T.sRight - B.sRight) +
                                     iabs(T.sNightLeftGap - A.sRight) +
                                     iabs(T.sNightRightGap - B.sLeft) + iabs(T.sBottom - A.sBottom) +
                                     iabs(T.sBottom - B.sBottom) + iabs(T.sTop - A.sTop) +
                                     iabs(T.sTop - B.sTop);
                if (cost < best) {
                    best = cost;
                    bestA = a;
                    bestB = b;
                }
            }
        }
        if (bestA >= 0) {
            FCW_NIGHT_LUMORA_GetPairing_Sub(bestB, bestA);
            mark_last_guided();
        }
    }
}

// Takes the first partner that fits, not the best one, so the result depends on the candidate
// order and on calling it with narrow limits before wide ones.
void FCW_NIGHT_LUMORA_GetPairing(int32_t minGap, int32_t maxGap, int32_t maxRowDiff,
                                 int32_t maxSizeDiff, int32_t minSize)
{
    const Limits lim{minGap, maxGap, maxRowDiff, maxSizeDiff, minSize};
    CFcwRectInfo *c = m_FCWN_CandidateLamp;
    const int32_t n = m_FCWN_nCandidate;
    for (int32_t i = 0; i < n; i++) {
        // The condition on c[i] skips a lamp that was already taken as the partner of an earlier
        // one.
        for (int32_t j = 0; j < n && free_lamp(c[i]); j++) {
            const CFcwRectInfo &I = c[i], &J = c[j];
            if (j == i || !free_lamp(J) || I.sTop > J.sBottom || J.sTop > I.sBottom)
                continue;
            const int32_t gap = J.sRight < I.sRight ? I.sLeft - J.sRight + 1 : J.sLeft - I.sRight + 1;
            if (!lim.accept(I, J, gap))
                continue;
            FCW_NIGHT_LUMORA_GetPairing_Sub(j, i);
            break;
        }
    }
}

void FCW_NIGHT_LUMORA_CalculatePairLamp(void)
{
    m_FCWN_nPairLamp = 0;
    for (CFcwRectInfo &p : m_FCWN_PairLamp)
        CFcwRectInfo_INIT(&p);
    nFCWN_TrackerWindow = 0;
    // An age above 9 is required, so a briefly seen pair cannot steer the search. Copying is
    // needed because the windows are read while this frame's pairs are being built.
    for (int32_t i = 0; i < m_FCWN_nPrevPairLamp && i < FCWN_MAX_PAIRS; i++)
        if (m_FCWN_PrevPairLamp[i].uNightAge > 9)
            m_FCWN_TrackerWindow[nFCWN_TrackerWindow++] = m_FCWN_PrevPairLamp[i];

    const int32_t H = 239 - VANISH_POINT;
    // The lane's left limit at the horizon row serves as the centre where it is set; a value below
    // 1 falls back to _IMGM.
    const int32_t centre = FCW_LeftRgnX[0][clamp_row(H)] >= 1 ? FCW_LeftRgnX[0][clamp_row(H)] : _IMGM;
    const CFcwVerticalRect &v = m_FCW_VerticalPairRect;
    const CFcwRectInfo &e = m_FCW_NIGHT_LUMORA_FinalReGroupEdge;
    // Each guide is tried with strict limits and then with looser ones for rows and size. The
    // second call still runs after a success and may add another pair from the lamps left over.
    FCW_NIGHT_LUMORA_GetPairing_Edge(v.sLeft, v.sRight, v.sBottom, centre, 10, 160, 4, 4, 4);
    FCW_NIGHT_LUMORA_GetPairing_Edge(v.sLeft, v.sRight, v.sBottom, centre, 10, 160, 5, 10, 4);
    FCW_NIGHT_LUMORA_GetPairing_Edge(e.sLeft, e.sRight, e.sBottom, centre, 10, 160, 4, 4, 4);
    FCW_NIGHT_LUMORA_GetPairing_Edge(e.sLeft, e.sRight, e.sBottom, centre, 10, 160, 5, 10, 4);
    FCW_NIGHT_LUMORA_GetPairing_Tracker();
    // Narrow gaps go first so that close lamps pair up before a wider limit could join them across
    // cars. The widest passes ask for larger lamps, sizes 6 and 8 instead of 4, in return for
    // their looser row and size limits.
    FCW_NIGHT_LUMORA_GetPairing(8, 80, 5, 10, 4);
    FCW_NIGHT_LUMORA_GetPairing(8, 160, 5, 10, 4);
    FCW_NIGHT_LUMORA_GetPairing(30, 240, 10, 20, 6);
    FCW_NIGHT_LUMORA_GetPairing(60, 300, 10, 20, 8);

    /* pairs off the night lane's centre band */
    for (int32_t i = 0; i < m_FCWN_nPairLamp; i++) {
        CFcwRectInfo &p = m_FCWN_PairLamp[i];
        const int32_t r = clamp_row(p.sBottom);
        // The band is as wide as the pair itself and centred on the night lane. With the centre at
        // 160 and a width of 40 it covers 140 to 180: a pair at 185..224 is marked, one at
        // 150..189 is not.
        const int32_t c = (FCW_NIGHT_RightRgnX[r] + FCW_NIGHT_LeftRgnX[r]) / 2;
        const int32_t half = p.sWidth / 2;
        if (!(c - half < p.sRight && p.sLeft < c + half))
            p.sNightKind = FCWN_KIND_NARROW;
    }
}

void FCW_NIGHT_LUMORA_MakeTrackingWindow(int32_t found, CFcwRectInfo box, int32_t *tracking,
                                         CRectPos *window, CFcwRectInfo history[10],
                                         const int32_t reset[3], int32_t flags[10])
{
    // Tracking ends only when all three reset values are zero. The history is emptied with it, so
    // a new window needs ten found frames again, this one being the first that can count.
    if (*tracking != 0 && reset[0] == 0 && reset[1] == 0 && reset[2] == 0) {
        *tracking = 0;
        CRectPos_INT(window);
        for (int i = 0; i < 10; i++) {
            CFcwRectInfo_INIT(&history[i]);
            flags[i] = 0;
        }
    }
    for (int i = 0; i < 9; i++) {
        history[i] = history[i + 1];
        flags[i] = flags[i + 1];
    }
    box.sWidth = static_cast<int16_t>(box.sRight - box.sLeft + 1);
    history[9] = box;
    flags[9] = found;
    // One missed frame among the ten blocks an update, but returning here leaves an existing
    // window and the tracking flag as they were.
    for (int i = 0; i < 10; i++)
        if (flags[i] != 1)
            return;
    // A jump of 12 rows or more between neighbouring frames suggests another object: 150 to 161
    // passes, 150 to 162 does not.
    for (int i = 0; i < 9; i++)
        if (iabs(history[i + 1].sBottom - history[i].sBottom) >= 12)
            return;
    const CFcwRectInfo &n = history[9];
    const int32_t r = clamp_row(n.sBottom);
    *tracking = 1;
    // The window spans the whole lane at the box's bottom row and starts at the top of the image.
    // It ends a fifth of the box width below the bottom: bottom 150 and width 50 give 160.
    window->sLeft = FCW_LeftRgnX[0][r];
    window->sRight = FCW_RightRgnX[0][r];
    window->sTop = 0;
    window->sBottom = static_cast<int16_t>(n.sBottom + n.sWidth / 5);
    // The two reserved fields carry the window's width and height, counting both end pixels.
    window->sReserved0[0] = static_cast<int16_t>(window->sRight - window->sLeft + 1);
    window->sReserved0[1] = static_cast<int16_t>(window->sBottom - window->sTop + 1);
}
