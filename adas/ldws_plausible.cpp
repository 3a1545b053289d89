/*
 * ldws_plausible.cpp - rules that reject implausible lane lines.
 *
 * Callers: the lane step (lower ends near the vanishing row, the pair's
 * crossing point), the interval check (the zone next to the car).
 * Threads: the engine's frame thread only.
 *
 * The remaining rules (abnormal line in the own lane, reflections, normal
 * driving, guard rails) belong to the lane library for tools; the running
 * engine does not call them.
 */
#include "ldws.h"

#include "ldws_geom.h"
#include "ldws_math.h"

void CCalcIntensity_CheckLanePatternII(int32_t n, CRoadLine *lines)
{
    int32_t t = (156000 - 60 * m_VehicleHeight) / 1300;
    for (int32_t i = 0; i < n; ++i)
        if (VANISH_POINT - lines[i].sLowY < t)
            lines[i].uReject = LDWS_REJECT_NEAR_VANISH;
}

void CCalcIntensity_CheckLanePattern(int32_t n, CRoadLine *lines)
{
    (void)n;
    (void)lines;
}

void CCalcIntensity_CheckCenterRegionNumCross(int32_t n, CRoadLine *lines)
{
    (void)n;
    (void)lines;
}

void CCalcIntensity_CheckVanishPrimaryLaneAnotherLane(int32_t *state, CRoadLine P, CRoadLine A)
{
    if (*state != 2 || P.a1 == A.a1)
        return;
    int32_t tol = 20;
    if (D3ABS(D3ABS(CCalcIntensity_ATAN(P.a1)) - D3ABS(CCalcIntensity_ATAN(A.a1))) < 16)
        tol = 30;
    /* Kept in 32 bits: nearly parallel lines meet tens of thousands of rows
     * away, and a 16-bit row could wrap back next to the vanishing row. */
    int32_t y = ldws_cross_row(P, A);
    if ((y < VANISH_POINT - tol || y > VANISH_POINT + 20) && m_LdwAuto_bLooseCondition == 0)
        *state = 1;
}

int32_t CCalcIntensity_CheckJumpArea(int32_t side, int32_t a0, int32_t *tolerance)
{
    (void)side;
    *tolerance = m_DayMode != 0 ? ldws_k(60) : ldws_k(50);
    int32_t m = ldws_k(25);
    return a0 < _LEFTEDGE - m || a0 >= _RIGHTEDGE + m ? 2 : 1;
}

/* ---- rules for tools ----------------------------------------------------------------- */

void CCalcIntensity_CheckAbnormalLane(int32_t level, int32_t n, CRoadLine *lines)
{
    if (level < 0 || level >= 5)
        return;
    int32_t margin = 20 * (level + 1);
    for (int32_t i = 0; i < n; ++i)
        if (_LEFTEDGE + margin < lines[i].a0 && lines[i].a0 < _RIGHTEDGE - margin)
            lines[i].uReject = 5;
}

int32_t CCalcIntensity_CalculateReflectCount(int32_t state, int32_t which, CRoadLine primary,
                                             CRoadLine other, int32_t *count)
{
    if (state == 0) {
        *count = 0;
        return 0;
    }
    const CRoadLine &l = which == 2 ? other : primary;
    if (D3ABS(l.a1) <= 99) {
        *count += 1;
        return 0;
    }
    *count = 0;
    return l.a0 < _REALCENTER ? 1 : 2;
}

int32_t CCalcIntensity_CheckNormalDriving(int32_t state, CRoadLine primary, CRoadLine other)
{
    int32_t a = ldws_k(50), b = ldws_k(249);
    auto normal = [a, b](const CRoadLine &l) {
        bool inside = _LEFTEDGE - a < l.a0 && l.a0 < _RIGHTEDGE + a;
        return !inside && l.a0 >= _LEFTEDGE - b && l.a0 <= _RIGHTEDGE + b;
    };
    if (state < 1)
        return 0;
    if (!normal(primary))
        return 0;
    return state == 2 && !normal(other) ? 0 : 1;
}

int32_t CCalcIntensity_CheckGuardRailBong(int32_t n, const CRoadLine *lines)
{
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i) {
        const CRoadLine &l = lines[i];
        if (0 < l.a0 && l.a0 < _IMGM && 0 < l.sHighX && l.sHighX < _IMGM && l.a1 >= -799 &&
            l.a1 < 800)
            count += 1;
    }
    return count;
}

void CCalcIntensity_ReCalculateSixPoint(int32_t a, int32_t b, int32_t c)
{
    (void)a;
    (void)b;
    (void)c;
}
