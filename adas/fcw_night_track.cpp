/*
 * fcw_night_track.cpp - the night detector's pair tracking and the frame's
 * vehicle box.
 *
 * Each lamp pair is aged against the previous frame's pairs; one final pair
 * is chosen (the one continuing the previous final pair best, or the one
 * whose road row lies lowest under a found box), and it confirms, replaces
 * or by itself makes the dominant box found from the vertical edges and the
 * lower edge. The confirmation marks the dominant box when its bottom row
 * agrees with the last two frames'. Frame thread, night path.
 */
#include "fcw_night.h"

#include <cmath>

namespace {

// Carries lamp pairs from frame to frame and uses them to settle slot 0 of the dominant box.
// PairLampTracking ages the current pairs and then saves the list for the next frame, while
// DetectFinalPairLamp picks one pair from that list and may write it into m_DominantBox[0].
// DAY_Tracking judges a box against the boxes of the two frames before. They share global records,
// and DetectFinalPairLamp clears uNightAge of slot 0, so a mark that DAY_Tracking sets there
// survives only if it runs later.
int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

int32_t clamp_row(int32_t y) { return y < 0 ? 0 : y > 239 ? 239 : y; }

bool trackable(const CFcwRectInfo &p)
{
    return p.sNightKind == 0 || p.sNightKind == 1 || p.sNightKind == 11;
}

/* Column tolerance by how far the pair lies from the centre column. */
int32_t column_tolerance(const CFcwRectInfo &p, int32_t xc)
{
    // True when the whole pair lies more than d columns to one side of xc. With xc 160, a pair
    // starting at column 215 is clear of 50 but not of 80 and gets a tolerance of 12.
    auto clear_of = [&](int32_t d) { return p.sLeft > xc + d || p.sRight < xc - d; };
    if (clear_of(80))
        return 16;
    if (clear_of(50))
        return 12;
    if (clear_of(20))
        return 10;
    return 8;
}

int32_t row_tolerance(int32_t width)
{
    return width >= 41 ? 12 : width >= 21 ? 8 : width >= 11 ? 6 : 4;
}

bool in_lane(const CFcwRectInfo &p)
{
    const int32_t r = clamp_row(p.sNightRefined < 230 ? p.sNightRefined : 230);
    if (p.sLeft < FCW_NIGHT_LeftRgnX[r] || p.sRight > FCW_NIGHT_RightRgnX[r])
        return false;
    // One side strictly between the own lane's borders is enough, although both must fit the night
    // region. A row with borders 0 and 0 lets no column through.
    auto strictly_in = [r](int32_t x) { return FCW_LeftRgnX[0][r] < x && x < FCW_RightRgnX[0][r]; };
    return strictly_in(p.sLeft) || strictly_in(p.sRight);
}

int32_t final_cost(const CFcwRectInfo &p, const CFcwRectInfo &P)
{
    return iabs(P.sLeft - p.sLeft) + iabs(P.sTop - p.sTop) + iabs(P.sRight - p.sRight) +
           iabs(P.sNightRefined - p.sNightRefined);
}

/* Metres of an image row (0 for a row at or above the horizon). */
float row_metres(int32_t y) { return FCW_NIGHT_RowDistance(y - (239 - VANISH_POINT)); }

// The flag IsDominantBox[0] is left to the caller. The copy also brings the pair's uNightAge,
// which must be cleared before the box is judged.
void take_pair(const CFcwRectInfo &f)
{
    m_DominantBox[0] = f;
    m_DominantBox[0].sBottom = f.sNightRefined;
    m_DominantBox[0].sNightStrength = 1000;
}

} // namespace

void FCW_NIGHT_LUMORA_PairLampTracking(void)
{
    if (m_FCWN_nPrevPairLamp > 0) {
        const int32_t hx = 240 - VANISH_POINT;
        // A left border below 1 means there is no usable region on that row, so the fixed column
        // _IMGM serves as the centre.
        const int32_t xc = FCW_LeftRgnX[0][clamp_row(hx)] >= 1 ? FCW_LeftRgnX[0][clamp_row(hx)] : _IMGM;
        for (int32_t i = 0; i < m_FCWN_nPairLamp; i++) {
            CFcwRectInfo &p = m_FCWN_PairLamp[i];
            if (!trackable(p))
                continue;
            const int32_t ct = column_tolerance(p, xc), rt = row_tolerance(p.sWidth);
            for (int32_t k = 0; k < m_FCWN_nPrevPairLamp; k++) {
                const CFcwRectInfo &q = m_FCWN_PrevPairLamp[k];
                if (!trackable(q))
                    continue;
                // The limits apply to the sum of two shifts: with ct 8, sides moving 4 and 5
                // columns no longer match. The first previous pair that fits passes on its age,
                // even if a later one lies nearer.
                if (iabs(p.sLeft - q.sLeft) + iabs(p.sRight - q.sRight) <= ct &&
                    iabs(p.sTop - q.sTop) + iabs(p.sBottom - q.sBottom) <= rt) {
                    p.uNightAge = static_cast<uint8_t>(q.uNightAge + 1 > 20 ? 20 : q.uNightAge + 1);
                    break;
                }
            }
        }
    }
    for (int32_t i = 0; i < m_FCWN_nPairLamp; i++)
        m_FCWN_PairLamp[i].sNightValid = 1;
    // Saved only after the ageing, so the ages build up over the frames and a pair is not compared
    // with itself.
    m_FCWN_nPrevPairLamp = m_FCWN_nPairLamp;
    for (int32_t i = 0; i < m_FCWN_nPairLamp; i++)
        m_FCWN_PrevPairLamp[i] = m_FCWN_PairLamp[i];
}

void FCW_NIGHT_LUMORA_DetectFinalPairLamp(void)
{
    CFcwRectInfo_INIT(&m_FCWN_FinalPairLamp);
    const CFcwRectInfo &P = m_FCWN_PrevFinalPairLamp;
    const bool haveEdge = m_FCW_NIGHT_LUMORA_FinalReGroupEdge.sBottom >= 1;
    int32_t chosen = -1;
    if (P.sBottom > 0) {
        // The first pass admits guided pairs only; the in-lane pass runs if that chose nothing. On
        // equal cost the earlier pair stays.
        for (int pass = 0; pass < 2 && chosen < 0; pass++) {
            int32_t best = 10000;
            for (int32_t i = 0; i < m_FCWN_nPairLamp; i++) {
                const CFcwRectInfo &p = m_FCWN_PairLamp[i];
                if (p.sNightKind != 0)
                    continue;
                if (pass == 0 ? p.sNightGuided != 1 : !in_lane(p))
                    continue;
                const int32_t c = final_cost(p, P);
                if (c < best) {
                    best = c;
                    chosen = i;
                }
            }
        }
    } else if (IsRealDominantBox[0] == 1 && haveEdge) {
        int32_t best = 10000;
        for (int32_t i = 0; i < m_FCWN_nPairLamp; i++) {
            const CFcwRectInfo &p = m_FCWN_PairLamp[i];
            if (p.sNightKind != 0 || p.sNightGuided != 1 || !in_lane(p))
                continue;
            // The difference is signed, so the lowest row wins even below the box: with a bottom
            // of 150, rows 140 and 155 give 10 and -5, and 155 is chosen.
            const int32_t c = m_DominantBox[0].sBottom - p.sNightRefined;
            if (c < best) {
                best = c;
                chosen = i;
            }
        }
    }
    if (chosen >= 0)
        m_FCWN_FinalPairLamp = m_FCWN_PairLamp[chosen];
    // An empty result is stored too, so after a frame without a pair the next search has nothing
    // to continue and needs a real box with an edge.
    m_FCWN_PrevFinalPairLamp = m_FCWN_FinalPairLamp;

    const CFcwRectInfo F = m_FCWN_FinalPairLamp;
    if (uFcwIsCarNear == 0) {
        if (IsDominantBox[0] == 0 && F.sNightRefined >= 1) {
            take_pair(F);
            IsDominantBox[0] = 1;
        } else if (IsDominantBox[0] == 1 && haveEdge && F.sNightRefined > 0) {
            const int32_t prev = m_PrevDominantBox[0].sBottom;
            if (prev < 1) {
                take_pair(F);
            } else {
                const float zp = row_metres(prev);
                const float now = std::fabs(zp - row_metres(m_DominantBox[0].sBottom));
                const float pair = std::fabs(zp - row_metres(F.sNightRefined));
                // The pair may be up to one metre further from the previous distance than the box
                // is. With 20 m before and the box at 22 m, a pair at 17 m replaces it and one at
                // 16.5 m does not.
                if (now + 1.0f >= pair)
                    take_pair(F);
            }
        }
    }
    if (CAccumulator_IsAvailable != 0 && m_state != 0) {
        m_DominantBox[0].uNightAge = 0;
        return;
    }
    // Without the early return above, the pair alone decides: no pair removes even a box found
    // from the edges.
    if (F.sNightRefined < 1) {
        CFcwRectInfo_INIT(&m_DominantBox[0]);
        IsDominantBox[0] = 0;
    } else {
        take_pair(F);
        IsDominantBox[0] = 1;
    }
    // DAY_Tracking uses this field as its confirmation mark and only ever sets it, so the lamp age
    // copied by take_pair must not remain.
    m_DominantBox[0].uNightAge = 0;
}

void FCW_NIGHT_LUMORA_DAY_Tracking(int32_t lane, int32_t flag, CFcwRectInfo *box)
{
    (void)flag;
    const int32_t t = box->sBottom > m_DistanceMap[15] ? 20 : box->sBottom > m_DistanceMap[22] ? 14 : 9;
    int32_t lanes[2] = {0, 0}, nl = 1;
    // Lane 0 uses slot 0, lane 1 slots 1 and 2, lane 2 slots 3 and 4; slots outside the array are
    // skipped in the loops.
    if (lane != 0) {
        lanes[0] = 2 * lane - 1;
        lanes[1] = 2 * lane;
        nl = 2;
    }
    bool prevNear = false, prevPrevNear = false;
    for (int a = 0; a < nl; a++) {
        const int32_t la = lanes[a];
        if (la < 0 || la >= FCW_DOMINANT_SLOTS || IsPrevDominantBox[la] != 1)
            continue;
        if (iabs(m_PrevDominantBox[la].sBottom - box->sBottom) <= t)
            prevNear = true;
        // Both slots of the lane are tried, so a vehicle that changed slot between the two earlier
        // frames still counts.
        for (int b = 0; b < nl; b++) {
            const int32_t lb = lanes[b];
            if (lb >= 0 && lb < FCW_DOMINANT_SLOTS && IsPrevPrevDominantBox[lb] == 1 &&
                iabs(m_PrevPrevDominantBox[lb].sBottom - m_PrevDominantBox[la].sBottom) <= t)
                prevPrevNear = true;
        }
    }
    if (prevNear && prevPrevNear)
        box->uNightAge = 1;
    if (m_DayMode == 1 && IsUseLowerVerticalPairRect == 1 &&
        m_FCW_VerticalPairRect.sBottom == box->sBottom)
        box->uNightAge = 1;
}
