/*
 * ldws_select.cpp - choice of the own lane's primary and other line.
 *
 * Callers: the lane step (both phases), the lane tracker and the
 * interval and exit checks (the strength test).
 * Threads: the engine's frame thread only.
 *
 * DESIGN: candidates are ranked by sScore, a later one replacing the best
 * only when strictly higher, so equal scores keep the lower index. A first
 * pass leaves out rejected and excluded lines; a second pass, only when the
 * first found nothing, lets excluded ones in. The other line must lie on
 * the other side of the car's centre at a plausible lane width and meet
 * the primary near the vanishing point. Of two similar parallel markings (a
 * double line) the inner one wins.
 */
#include "ldws.h"

#include "ldws_geom.h"
#include "ldws_math.h"

namespace {

// The search keeps a line when its score is strictly above the start value, so a score of -1000 or
// less cannot win as primary. The other line's search starts ten times lower and still takes such
// a score.
constexpr int32_t START_BEST = -1000;
constexpr int32_t START_BEST_OTHER = -10000;

/* Index of the best-scoring line that passes accept(), or -1. */
template <typename Accept>
int32_t best_line(int32_t n, const CRoadLine *lines, int32_t start, Accept accept)
{
    // Stays -1 when n is 0 or accept() turns every line down; the callers use that as the signal
    // for their next pass.
    int32_t best = -1;
    int32_t bestScore = start;
    for (int32_t i = 0; i < n; ++i) {
        if (!accept(i, lines[i]))
            continue;
        if (lines[i].sScore > bestScore) {
            bestScore = lines[i].sScore;
            best = i;
        }
    }
    return best;
}

// Both comparisons are strict: a line whose a0 is exactly _REALCENTER is on neither side, so it
// can never be paired with another line.
bool other_side(const CRoadLine &p, const CRoadLine &l)
{
    return (p.a0 > _REALCENTER && _REALCENTER > l.a0) || (p.a0 < _REALCENTER && _REALCENTER < l.a0);
}

/* Line l within w of the previous line prev at prev's lower and upper rows. */
bool in_band(const CRoadLine &l, const CRoadLine &prev, int32_t w)
{
    int32_t xl = ldws_x(l, prev.sLowY);
    int32_t xh = ldws_x(l, prev.sHighY);
    return prev.sLowX - w < xl && xl < prev.sLowX + w && prev.sHighX - w < xh &&
           xh < prev.sHighX + w;
}

// The window is read at the previous line's own rows: w[0] and w[2] bound the column at its lower
// row, w[6] and w[4] at its upper row. A column on a bound is outside.
bool in_window(const CRoadLine &l, const CRoadLine &prev, const int32_t *w)
{
    int32_t xa = ldws_x(l, prev.sLowY);
    int32_t xb = ldws_x(l, prev.sHighY);
    return w[0] < xa && xa < w[2] && w[6] < xb && xb < w[4];
}

} // namespace

/* ---- strength ----------------------------------------------------------------------- */

int32_t CCalcIntensity_CheckDeterminingVariables(int32_t mode, CRoadLine line)
{
    // Mode 0 takes either moderate brightness with a little support and length, or less brightness
    // with more support. Brightness 20, support 8, length 9 passes, and length 8 fails; brightness
    // 15 with support 12 passes at length 5, and support 11 fails.
    int32_t s = line.sBright, n = line.sNumSupport, len = line.sLength;
    if (mode == 0) {
        if (s > 19 && n > 7 && len > 8)
            return 1;
        // With m_DayMode at 1 brightness is waived, so brightness 5 with support 8 and length 9
        // passes here and fails otherwise.
        if (m_DayMode == 1 && n > 7 && len > 8)
            return 1;
        return s < 10 || n < 12 ? 0 : 1;
    }
    // Mode 1 ignores the length: brightness 10 with support 10 is enough even at length 0.
    if (mode == 1) {
        if (s > 49 && n > 11)
            return 1;
        return s < 10 || n < 10 ? 0 : 1;
    }
    // For any mode other than 0 and 1 no line is strong, so a search using it finds nothing.
    return 0;
}

/* ---- primary ------------------------------------------------------------------------ */

int32_t CCalcIntensity_DetectPrimaryLaneNo(int32_t mode, int32_t n, CRoadLine *lines,
                                           int32_t runCount, const CLinePoint *runs)
{
    int32_t p = best_line(n, lines, START_BEST, [mode](int32_t, const CRoadLine &l) {
        return l.uReject == 0 && l.uExcluded == 0 &&
               CCalcIntensity_CheckDeterminingVariables(mode, l) != 0;
    });
    if (p < 0)
        p = best_line(n, lines, START_BEST, [mode](int32_t, const CRoadLine &l) {
            return l.uReject == 0 && CCalcIntensity_CheckDeterminingVariables(mode, l) != 0;
        });
    // p may still be -1 here; the double-line check hands a negative index back unchanged.
    return CCalcIntensity_CheckDoubleLane(n, lines, p, runCount, runs);
}

int32_t CCalcIntensity_DetectPrimaryLaneNo_WithRegion(int32_t mode, int32_t n, CRoadLine *lines,
                                                      const int32_t *window, int32_t runCount,
                                                      const CLinePoint *runs)
{
    // Same two passes as the search without a region, but a line must also run through the window
    // around m_PrevPrimaryLane, so that global has to hold the last primary before the call.
    auto inside = [window](const CRoadLine &l) { return in_window(l, m_PrevPrimaryLane, window); };
    int32_t p = best_line(n, lines, START_BEST, [&](int32_t, const CRoadLine &l) {
        return l.uReject == 0 && l.uExcluded == 0 && inside(l) &&
               CCalcIntensity_CheckDeterminingVariables(mode, l) != 0;
    });
    if (p < 0)
        p = best_line(n, lines, START_BEST, [&](int32_t, const CRoadLine &l) {
            return l.uReject == 0 && inside(l) &&
                   CCalcIntensity_CheckDeterminingVariables(mode, l) != 0;
        });
    return CCalcIntensity_CheckDoubleLane(n, lines, p, runCount, runs);
}

// Returns how many lines were found. On 0 no output is written; on 1 *primary is set, *otherIndex
// is negative and *other is left as it was; on 2 all three are valid.
int32_t CCalcIntensity_DetectMainLane(int32_t mode, int32_t primaryIndex, int32_t n,
                                      CRoadLine *lines, CRoadLine *primary, CRoadLine *other,
                                      int32_t *otherIndex, int32_t runCount,
                                      const CLinePoint *runs)
{
    if (primaryIndex < 0)
        return 0;
    *primary = lines[primaryIndex];
    *otherIndex = CCalcIntensity_DetectAnotherLaneNo(mode, primaryIndex, n, lines, runCount, runs);
    if (*otherIndex < 0)
        return 1;
    *other = lines[*otherIndex];
    return 2;
}

/* ---- other line --------------------------------------------------------------------- */

int32_t CCalcIntensity_DetectAnotherLaneNo(int32_t mode, int32_t p, int32_t n, CRoadLine *lines,
                                           int32_t runCount, const CLinePoint *runs)
{
    // Until a mean road width of at least 1 is known the fixed limits apply. After that the range
    // follows the mean, with twice as much room above as below, and never leaves the fixed limits.
    int32_t lo = _WIDTH_MIN2, hi = _WIDTH_MAX2;
    if (m_AverageRoadWidthMean >= 1) {
        lo = ldws_clamp(m_AverageRoadWidthMean - ldws_k(60), _WIDTH_MIN2, _WIDTH_MAX2);
        hi = ldws_clamp(m_AverageRoadWidthMean + ldws_k(120), _WIDTH_MIN2, _WIDTH_MAX2);
    }
    const CRoadLine &P = lines[p];

    if (m_LdwAuto_bLooseCondition == 0) {
        auto width_ok = [&](const CRoadLine &l) {
            int32_t yw;
            // The width is taken at the mean of the two lower rows; a lower row of 0 is left out
            // of the mean in favour of the other line's.
            if (P.sLowY != 0 && l.sLowY != 0)
                yw = (P.sLowY + l.sLowY) / 2;
            else if (l.sLowY != 0)
                yw = l.sLowY;
            else
                yw = P.sLowY;
            // Dividing by the distance to the vanishing row makes widths from different rows
            // comparable, as a width 100 rows below it. With VANISH_POINT 160 and row 41, 238
            // columns give 238 * 100 / 119 = 200.
            int32_t w = ldws_div(D3ABS(ldws_x(P, yw) - ldws_x(l, yw)) * 100, VANISH_POINT - yw);
            return w >= lo && w <= hi;
        };
        auto candidate = [&](int32_t i, const CRoadLine &l) {
            return i != p && other_side(P, l) && width_ok(l) && D3ABS(l.sHighX - P.sHighX) <= 44 &&
                   CCalcIntensity_CheckDeterminingVariables(mode, l) != 0;
        };
        int32_t o = best_line(n, lines, START_BEST_OTHER, [&](int32_t i, const CRoadLine &l) {
            return l.uReject == 0 && l.uExcluded == 0 && candidate(i, l);
        });
        // The second pass drops the exclusion test and also admits lines rejected as a jump; other
        // rejections stay out.
        if (o < 0)
            o = best_line(n, lines, START_BEST_OTHER, [&](int32_t i, const CRoadLine &l) {
                return (l.uReject == 0 || l.uReject == LDWS_REJECT_JUMP) && candidate(i, l);
            });

        /* A line that jumped is trusted only after it has been chosen in at
         * least 45 of the last 50 frames. */
        if (o < 0 || lines[o].uReject != LDWS_REJECT_JUMP) {
            for (int32_t &f : m_CheckInterval)
                f = 0;
        } else {
            int32_t set = 0;
            for (int i = 0; i + 1 < 50; ++i)
                m_CheckInterval[i] = m_CheckInterval[i + 1];
            m_CheckInterval[49] = 1;
            for (int32_t f : m_CheckInterval)
                set += f == 1;
            if (set < 45)
                o = -1;
        }
        return CCalcIntensity_CheckDoubleLane(n, lines, o, runCount, runs);
    }

    /* Loose mode: lines that lean alike, measured 100 rows below where they meet. */
    int32_t a = D3ABS(CCalcIntensity_ATAN(P.a1));
    return best_line(n, lines, START_BEST_OTHER, [&](int32_t i, const CRoadLine &l) {
        // Equal slopes are skipped before the crossing row is computed, since parallel lines have
        // none.
        if (i == p || l.a1 == P.a1 || l.uReject != 0 || !other_side(P, l))
            return false;
        if (D3ABS(D3ABS(CCalcIntensity_ATAN(l.a1)) - a) >= 20)
            return false;
        int32_t yc = ldws_cross_row(P, l);
        // This reduces to yc - _TAGPOINT2. As the row lies at a fixed distance below the crossing,
        // the column difference needs no scaling before it is compared with lo and hi.
        int32_t row = VANISH_POINT - _TAGPOINT2 + (yc - VANISH_POINT);
        int32_t w = D3ABS(ldws_x(P, row) - ldws_x(l, row));
        return w >= lo && w <= hi && CCalcIntensity_CheckDeterminingVariables(mode, l) != 0;
    });
}

// Returns the index to use in place of i: either i itself or its inner partner. The caller must go
// on with the returned index, whose line may carry a jump or under-car rejection.
int32_t CCalcIntensity_CheckDoubleLane(int32_t n, CRoadLine *lines, int32_t i, int32_t runCount,
                                       const CLinePoint *runs)
{
    (void)runCount;
    (void)runs;
    if (i < 0)
        return i;
    int32_t lo = ldws_k(13), hi = ldws_k(40), dlo = ldws_k(-10), dhi = ldws_k(13);
    const CRoadLine &I = lines[i];
    // Two columns describe each line: one 100 rows below the vanishing row, where a pair must be
    // apart, and one at the vanishing row, where it must nearly meet. With VANISH_POINT 160, a0
    // 376 and a1 -1350 give 295 and 160; a0 344 and a1 -1150 give 275 and 160, so the gap is 20
    // and the top difference 0.
    int32_t xa = ldws_x(I, VANISH_POINT - 100);
    int32_t ta = ldws_add(I.a0, ldws_mul(VANISH_POINT, I.a1) / 1000);
    bool right = I.a0 >= _REALCENTER;

    int32_t j = -1;
    // The first partner that fits ends the search; the score plays no part, so the order of the
    // lines decides between several.
    for (int32_t c = 0; c < n; ++c) {
        const CRoadLine &J = lines[c];
        if (c == i)
            continue;
        if (!(J.sNumSupport >= 20 || (J.sNumSupport >= 15 && J.sLength >= 50)))
            continue;
        if (J.uExcluded != 0)
            continue;
        // Jumped and under-car lines may be partners too, but have to pass the stricter comparison
        // at the end.
        if (J.uReject != 0 && J.uReject != LDWS_REJECT_JUMP && J.uReject != LDWS_REJECT_UNDER_CAR)
            continue;
        if (CCalcIntensity_CheckDeterminingVariables(1, J) == 0)
            continue;
        int32_t xb = ldws_x(J, VANISH_POINT - 100);
        int32_t tb = ldws_add(J.a0, ldws_mul(VANISH_POINT, J.a1) / 1000);
        // The sign is chosen so that a positive gap means J lies on the inner side of I, towards
        // the car's centre. An outer neighbour gives a negative gap.
        int32_t gap = right ? xa - xb : xb - xa;
        int32_t top = right ? ta - tb : tb - ta;
        if (lo < gap && gap < hi && dlo < top && top < dhi) {
            j = c;
            break;
        }
    }
    if (j < 0)
        return i;
    const CRoadLine &J = lines[j];
    bool sameSide = (I.a0 < _REALCENTER && J.a0 < _REALCENTER) ||
                    (I.a0 > _REALCENTER && J.a0 > _REALCENTER);
    if (!sameSide)
        return i;

    int32_t si = I.sBright, sj = J.sBright, ni = I.sNumSupport, nj = J.sNumSupport;
    int32_t ri = I.sFarY - I.sNearY, rj = J.sFarY - J.sNearY;
    // The factors are 4 in brightness or 3 in support for very different, 2.5 or 2 for different.
    // Brightness 400 against 100 gives 800 >= 800 and is very different; 300 against 100 gives 600
    // and is not.
    bool veryDifferent = 2 * si >= 8 * sj || 2 * sj >= 8 * si || 2 * ni >= 6 * nj || 2 * nj >= 6 * ni;
    bool different = 2 * si >= 5 * sj || 2 * sj >= 5 * si || 2 * ni >= 4 * nj || 2 * nj >= 4 * ni;
    if (J.uReject != LDWS_REJECT_JUMP && J.uReject != LDWS_REJECT_UNDER_CAR) {
        int32_t gap = right ? xa - ldws_x(J, VANISH_POINT - 100) : ldws_x(J, VANISH_POINT - 100) - xa;
        // Close pairs move to the inner line unless very different; from 33 columns on, the
        // smaller difference is already enough to keep I.
        if (gap < 33)
            return veryDifferent ? i : j;
        return different ? i : j;
    }
    if (si < 201 || sj < 201 || ni < 34 || nj < 34 || 2 * si >= 5 * sj || 2 * sj >= 5 * si ||
        2 * ni >= 3 * nj || 2 * nj >= 3 * ni || 2 * ri >= 3 * rj || 2 * rj >= 3 * ri)
        return i;
    return j;
}

/* ---- region checks ------------------------------------------------------------------ */

void CCalcIntensity_CheckVanishRegion(int32_t p, int32_t n, CRoadLine *lines)
{
    // p must be a valid index, as it is not checked. With VANISH_POINT 160, lines crossing at row
    // 180 are kept and at row 181 rejected.
    const CRoadLine &P = lines[p];
    for (int32_t i = 0; i < n; ++i) {
        CRoadLine &l = lines[i];
        if (i == p || l.uReject != 0)
            continue;
        /* 32 bits: a far crossing must not wrap back near the vanishing row. */
        int32_t y = ldws_cross_row(P, l);
        if ((y < VANISH_POINT - 20 || y > VANISH_POINT + 20) && m_LdwAuto_bLooseCondition == 0)
            l.uReject = LDWS_REJECT_VANISH_CROSS;
    }
}

void CCalcIntensity_CheckRegion(int32_t n, CRoadLine *lines, int32_t *PW, int32_t *AW)
{
    bool anyP = false, anyA = false;
    for (int32_t i = 0; i < n; ++i) {
        CRoadLine &l = lines[i];
        // Lines rejected earlier still count as evidence that a window found its line; their
        // reject code is not overwritten.
        bool inP = in_window(l, m_PrevPrimaryLane, PW);
        bool inA = in_window(l, m_PrevAnotherLane, AW);
        anyP = anyP || inP;
        anyA = anyA || inA;
        if (!inP && !inA && l.uReject == 0)
            l.uReject = LDWS_REJECT_NO_WINDOW;
    }
    /* Only one window found its line: widen the other and let its lines back in. */
    auto widen = [&](int32_t *w, const CRoadLine &prev) {
        w[0] -= 10;
        w[6] -= 10;
        w[2] += 10;
        w[4] += 10;
        for (int32_t i = 0; i < n; ++i)
            if (lines[i].uReject == LDWS_REJECT_NO_WINDOW && in_window(lines[i], prev, w))
                lines[i].uReject = 0;
    };
    if (anyP && !anyA)
        widen(AW, m_PrevAnotherLane);
    else if (anyA && !anyP)
        widen(PW, m_PrevPrimaryLane);
}

/* ---- narrow bands while tracking ------------------------------------------------------ */

int32_t CCalcIntensity_CheckNarrowRegion(int32_t n, CRoadLine *lines, int32_t *primaryIndex,
                                         int32_t *otherIndex, CRoadLine *primary,
                                         CRoadLine *other, int32_t runCount,
                                         const CLinePoint *runs)
{
    // Returns 2 with all outputs set, 1 with just *primaryIndex set, or 0 with nothing written.
    // Needs both previous lines in their globals.
    int32_t w = _GNarrowBandWidth;
    auto pick = [&](const CRoadLine &prev) {
        auto deviation = [&](const CRoadLine &l) { return D3ABS(ldws_x(l, prev.sHighY) - prev.sHighX); };
        auto base = [&](const CRoadLine &l) {
            return in_band(l, prev, w) && l.uReject == 0 &&
                   CCalcIntensity_CheckDeterminingVariables(0, l) != 0;
        };
        // Preference goes first to lines less than 13 columns from the previous upper end, then to
        // the whole band, and last to excluded lines as well, so a near line beats a higher score
        // further off.
        int32_t b = best_line(n, lines, START_BEST, [&](int32_t, const CRoadLine &l) {
            return base(l) && l.uExcluded == 0 && deviation(l) < 13;
        });
        if (b < 0)
            b = best_line(n, lines, START_BEST, [&](int32_t, const CRoadLine &l) {
                return base(l) && l.uExcluded == 0;
            });
        if (b >= 0 && m_DayMode == 1 && deviation(lines[b]) > 10 && lines[b].sNumSupport < 9) {
            // The mark is needed before the last pass: base() refuses rejected lines, so the same
            // line cannot be picked again there, nor in the search for the other line.
            lines[b].uReject = LDWS_REJECT_NIGHT_BEND;
            b = -1;
        }
        if (b < 0)
            b = best_line(n, lines, START_BEST, [&](int32_t, const CRoadLine &l) { return base(l); });
        return CCalcIntensity_CheckDoubleLane(n, lines, b, runCount, runs);
    };
    int32_t p = pick(m_PrevPrimaryLane);
    int32_t o = pick(m_PrevAnotherLane);
    if (p >= 0 && o >= 0) {
        *primary = lines[p];
        *other = lines[o];
        *primaryIndex = p;
        *otherIndex = o;
        return 2;
    }
    // A single find goes into *primaryIndex even when it came from the previous other line's band;
    // *primary and *other are not filled.
    if (p >= 0 || o >= 0) {
        *primaryIndex = p >= 0 ? p : o;
        return 1;
    }
    return 0;
}

int32_t CCalcIntensity_CheckNarrowOneRegion(int32_t n, CRoadLine *lines, int32_t *primaryIndex,
                                            int32_t runCount, const CLinePoint *runs)
{
    // With one line to follow, the band is 5 columns wider on each side and the closeness and bend
    // tests are not applied.
    int32_t w = _GNarrowBandWidth + 5;
    auto base = [&](const CRoadLine &l) {
        return in_band(l, m_PrevPrimaryLane, w) && l.uReject == 0 &&
               CCalcIntensity_CheckDeterminingVariables(0, l) != 0;
    };
    int32_t b = best_line(n, lines, START_BEST,
                          [&](int32_t, const CRoadLine &l) { return base(l) && l.uExcluded == 0; });
    if (b < 0)
        b = best_line(n, lines, START_BEST, [&](int32_t, const CRoadLine &l) { return base(l); });
    b = CCalcIntensity_CheckDoubleLane(n, lines, b, runCount, runs);
    if (b < 0)
        return 0;
    *primaryIndex = b;
    return 1;
}
