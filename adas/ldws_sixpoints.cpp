/*
 * ldws_sixpoints.cpp - the held lines measured at six distances ahead.
 *
 * Callers: the lane step at the end of every frame; the lane tracker after
 * it replaces a measurement.
 * Threads: the engine's frame thread only.
 *
 * DESIGN: the tracker measures each line at 6, 18, 27, 36, 45 and 54 m,
 * whose rows come from the distance map. A straight line is a poor model in
 * a curve, so a line may continue into a far line: the fit of its marking's
 * far part, or another candidate that continues it towards the horizon.
 * Where only one line of the pair has a far line, the other is drawn
 * parallel to it in perspective. Behind a vehicle ahead the far line is not
 * trusted. Columns are computed in 16 bits, as the tracker reads them.
 */
#include "ldws.h"

#include "fcw_records.h"
#include "ldws_geom.h"
#include "ldws_math.h"

const int32_t LDWS_SIX_DISTANCES[6] = {6, 18, 27, 36, 45, 54};

namespace {

int32_t six_row(int i)
{
    return 239 - m_DistanceMap[LDWS_SIX_DISTANCES[i]];
}

int16_t column16(int32_t a0, int32_t a1, int32_t y)
{
    return static_cast<int16_t>(static_cast<uint16_t>(a0) +
                                static_cast<uint16_t>(ldws_mul(y, a1) / 1000));
}

bool has_far(const CRoadLine &l)
{
    return l.a1Far != LDWS_NO_FAR_LINE;
}

} // namespace

void LDWS_CalculateSixPoints_Independent(CRoadLine *line)
{
    int32_t yc = 0;
    if (has_far(*line) && line->a1Far != line->a1)
        yc = ldws_div(ldws_mul(ldws_sub(line->a0, line->a0Far), 1000),
                      ldws_sub(line->a1Far, line->a1));
    bool keepFar = false;
    for (int i = 0; i < 6; ++i) {
        int32_t y = six_row(i);
        int16_t nearX = column16(line->a0, line->a1, y);
        if (y < yc || !has_far(*line)) {
            line->sSixX[i] = nearX;
        } else {
            int16_t farX = column16(line->a0Far, line->a1Far, y);
            line->sSixX[i] = farX;
            if (!keepFar) {
                bool fallBack = false;
                if (m_IsPrevVehicle[0] == 1 && IsPrevDominantBox[0] == 1) {
                    const CFcwRectInfo &box = m_PrevDominantBox[0];
                    int32_t yv = 239 - box.sBottom;
                    uint16_t fx = static_cast<uint16_t>(farX);
                    bool onBox = fx >= box.sLeft - 7 && fx <= box.sRight + 7;
                    fallBack = y >= yv && (box.sBottom >= m_DistanceMap[20] / 2 || onBox);
                }
                if (fallBack)
                    line->sSixX[i] = nearX;
                else
                    keepFar = true;
            }
        }
        line->uSixY[i] = static_cast<uint8_t>(y);
    }
}

void LDWS_CalculateSixPoints_Dependent(CRoadLine *line, CRoadLine reference, int32_t crossRow,
                                       int32_t width, int32_t sign)
{
    for (int i = 0; i < 6; ++i) {
        int32_t y = six_row(i);
        int32_t offset = ldws_mul(ldws_mul(width, crossRow - y) / 80, sign);
        line->sSixX[i] = static_cast<int16_t>(static_cast<uint16_t>(reference.sSixX[i]) +
                                              static_cast<uint16_t>(offset));
        line->uSixY[i] = static_cast<uint8_t>(y);
    }
}

int32_t LDWS_CalcSecondLanes(CRoadLine line)
{
    int32_t b = 0;
    for (int32_t i = 0; i < m_nlane; ++i)
        if (m_lane[i].a0 == line.a0 && m_lane[i].a1 == line.a1) {
            b = i;
            break;
        }

    /* A chain of candidates that start where the last one ends. */
    int32_t result = -1;
    int32_t base = b;
    for (int32_t i = b + 1; i < m_nlane; ++i) {
        const CRoadLine &c = m_lane[i];
        const CRoadLine &cur = m_lane[base];
        if (cur.sFarY < VANISH_POINT - 79 || c.uReject == LDWS_REJECT_NO_CONTINUE)
            continue;
        if (!(cur.sFarY < c.sNearY && c.sNearY <= cur.sFarY + 2))
            continue;
        int32_t dx = D3ABS(c.sNearX - cur.sFarX);
        if (dx >= 5)
            continue;
        int32_t turn = D3ABS(CCalcIntensity_ATAN(c.a1) - CCalcIntensity_ATAN(cur.a1));
        if (turn < (dx < 2 ? 60 : 40)) {
            result = i;
            base = i;
        }
    }
    if (result >= 0)
        return result;

    /* A candidate that meets the line beyond its marking and bends the way
     * the road curves. */
    int32_t lo = -40, hi = 40;
    if (arfLeftCoef[2] > 0.00015f && arfRightCoef[2] > 0.00015f) {
        lo = 0;
        hi = 60;
    } else if (arfLeftCoef[2] < -0.00015f && arfRightCoef[2] < -0.00015f) {
        lo = -60;
        hi = 0;
    }
    const CRoadLine &B = m_lane[b];
    for (int32_t i = 0; i < m_nlane; ++i) {
        const CRoadLine &c = m_lane[i];
        if (i == b || !(B.sFarY < c.sNearY) || c.a1 == B.a1 || c.uReject == LDWS_REJECT_NO_CONTINUE)
            continue;
        int32_t yc = ldws_div(ldws_mul(ldws_sub(c.a0, B.a0), 1000), ldws_sub(B.a1, c.a1));
        int32_t e1 = D3ABS(c.sNearX - ldws_x(B, c.sNearY));
        int32_t e2 = D3ABS(ldws_x(c, B.sFarY) - B.sFarX);
        if (e1 <= 30 && e2 <= 30 && yc >= VANISH_POINT - 90 && B.sFarY - 6 <= yc &&
            yc <= c.sNearY + 3) {
            int32_t turn = CCalcIntensity_ATAN(c.a1) - CCalcIntensity_ATAN(B.a1);
            if (turn >= lo && turn <= hi)
                return i;
        }
    }
    return -1;
}

void LDWS_CalculateSixPoints(void)
{
    if (m_state == 1) {
        LDWS_CalculateSixPoints_Independent(&m_PrimaryLane);
        return;
    }
    if (m_state != 2)
        return;
    CRoadLine &P = m_PrimaryLane;
    CRoadLine &A = m_AnotherLane;
    int32_t crossRow = ldws_cross_row(P, A);
    int32_t width = D3ABS(ldws_x(A, crossRow - 80) - ldws_x(P, crossRow - 80));

    int32_t k = LDWS_CalcSecondLanes(P);
    if (k != -1) {
        P.a0Far = m_lane[k].a0;
        P.a1Far = m_lane[k].a1;
    }
    k = LDWS_CalcSecondLanes(A);
    if (k != -1) {
        A.a0Far = m_lane[k].a0;
        A.a1Far = m_lane[k].a1;
    }
    if (has_far(P) == has_far(A)) {
        LDWS_CalculateSixPoints_Independent(&P);
        LDWS_CalculateSixPoints_Independent(&A);
    } else if (has_far(P)) {
        LDWS_CalculateSixPoints_Independent(&P);
        LDWS_CalculateSixPoints_Dependent(&A, P, crossRow, width, P.a0 < A.a0 ? 1 : -1);
    } else {
        LDWS_CalculateSixPoints_Independent(&A);
        LDWS_CalculateSixPoints_Dependent(&P, A, crossRow, width, P.a0 < A.a0 ? -1 : 1);
    }
}
