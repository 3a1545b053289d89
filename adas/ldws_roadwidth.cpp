/*
 * ldws_roadwidth.cpp - the own lane's width: measured, learnt and checked.
 *
 * Callers: the lane step (the running mean in the search phase, the width
 * check in both phases), the exit check (plausible width), the lane-state
 * checks (width of a pair).
 * Threads: the engine's frame thread only.
 *
 * DESIGN: widths are normalised to 100 rows below the vanishing row (the
 * unit of _WIDTH_MIN2 .. _WIDTH_MAX2), so pairs measured at different rows
 * compare. The history keeps the last 60 confident widths; its mean counts
 * once 10 are in. The check lowers the lane state when the pair is too
 * narrow, too wide or does not meet near the horizon, and keeps the line
 * that continues the last frame's line on its side.
 */
#include "ldws.h"

#include "ldws_geom.h"
#include "ldws_math.h"

namespace {

bool strong(const CRoadLine &l)
{
    return l.sNumSupport > 50 && l.sBright > 200;
}

/* The previous frame's line on other's side of the car. */
const CRoadLine &previous_on_side_of(const CRoadLine &other)
{
    if (other.a0 <= _REALCENTER)
        return m_PrevPrimaryLane.a0 >= _REALCENTER ? m_PrevAnotherLane : m_PrevPrimaryLane;
    return m_PrevPrimaryLane.a0 <= _REALCENTER ? m_PrevAnotherLane : m_PrevPrimaryLane;
}

/* The state drops to one line; the other line survives when it continues
 * the last frame's line on its side within limit columns. */
void keep_continuing_line(int32_t *state, const CRoadLine &A, int32_t limit)
{
    *state = 1;
    if (m_prevstate == 2 && D3ABS(previous_on_side_of(A).a0 - A.a0) <= limit)
        m_PrimaryLane = A;
}

} // namespace

int32_t CCalcIntensity_CalRoadWidthPixel(CRoadLine P, CRoadLine A, int32_t *width)
{
    int32_t yw;
    if (P.sLowY == 0)
        yw = A.sLowY;
    else if (A.sLowY == 0)
        yw = P.sLowY;
    else
        yw = (P.sLowY + A.sLowY) / 2;
    *width = ldws_div(D3ABS(ldws_x(P, yw) - ldws_x(A, yw)) * 100, VANISH_POINT - yw);
    return *width;
}

void CCalcIntensity_CalAverageRoadWidthMean(int32_t state, CRoadLine P, CRoadLine A)
{
    if (state != 2)
        return;
    int32_t d = D3ABS(static_cast<int16_t>(P.sHighX) - static_cast<int16_t>(A.sHighX));
    auto outside = [](const CRoadLine &l) { return l.a0 < _LEFTEDGE || l.a0 > _RIGHTEDGE; };
    int32_t w = 0;
    CCalcIntensity_CalRoadWidthPixel(P, A, &w);
    if (d >= 20 || !outside(P) || !outside(A))
        return;
    if (!(_WIDTH_MIN2 + ldws_k(40) < w && w < _WIDTH_MID2 + ldws_k(40)))
        return;
    for (int i = 0; i + 1 < 60; ++i)
        m_AverageRoadWidth[i] = m_AverageRoadWidth[i + 1];
    m_AverageRoadWidth[59] = w;
    int32_t sum = 0, n = 0;
    for (int32_t v : m_AverageRoadWidth)
        if (v > 0) {
            sum += v;
            n += 1;
        }
    m_AverageRoadWidthMean = n >= 10 ? sum / n : 0;
}

int32_t CCalcIntensity_IsRoadWidth(CRoadLine P, CRoadLine A)
{
    if (D3ABS(P.sHighX - A.sHighX) >= ldws_k(20))
        return 0;
    int32_t w = 0;
    CCalcIntensity_CalRoadWidthPixel(P, A, &w);
    if (m_AverageRoadWidthMean > 0)
        return w >= m_AverageRoadWidthMean - 29 && w <= m_AverageRoadWidthMean + 29 ? 1 : 0;
    return w > _WIDTH_MID1 + 20 ? 1 : 0;
}

void CCalcIntensity_CheckRoadWidth(int32_t *state, CRoadLine P, CRoadLine A)
{
    if (m_LdwAuto_bLooseCondition != 0)
        return;
    if (*state == 1) {
        /* A single line whose upper end points away from the vanishing column. */
        int32_t limit = m_DayMode == 1 ? 70 : 90;
        if ((P.a0 < _REALCENTER && P.sHighX < _IMGM - limit) ||
            (P.a0 > _REALCENTER && P.sHighX > _IMGM + limit))
            *state = 0;
        return;
    }
    if (*state != 2)
        return;

    int32_t w = 0;
    CCalcIntensity_CalRoadWidthPixel(P, A, &w);
    if (w < _WIDTH_MIN2 || w > _WIDTH_MAX2) {
        keep_continuing_line(state, A, 29);
        return;
    }
    int32_t mean = m_AverageRoadWidthMean;
    if (mean > 0) {
        if (w < mean - ldws_k(40)) {
            keep_continuing_line(state, A, 49);
            return;
        }
        if (w > mean + ldws_k(60)) {
            if (strong(P) && strong(A))
                return;
            if (P.sLowY > _ILOW + 40 && A.sLowY > _ILOW + 40 && P.a0 < A.a0)
                m_PrimaryLane = A;
            *state = 1;
            return;
        }
    }
    if (strong(P) && strong(A))
        return;
    int32_t y = ldws_cross_row(P, A);
    if (y > VANISH_POINT && D3ABS(A.sHighX - P.sHighX) > ldws_k(40)) {
        *state = 1;
        if (P.a0 < A.a0)
            m_PrimaryLane = A;
        return;
    }
    if (P.a0 > _REALCENTER && A.a0 > _REALCENTER) {
        *state = 1;
        m_PrimaryLane = P.a0 < A.a0 ? P : A;
    } else if (P.a0 < _REALCENTER && A.a0 < _REALCENTER) {
        *state = 1;
        m_PrimaryLane = P.a0 > A.a0 ? P : A;
    }
}
