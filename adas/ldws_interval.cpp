/*
 * ldws_interval.cpp - guards that keep the own lane's lines stable.
 *
 * Callers: the lane step (interval check and save every frame, the exit
 * check with two spreading lines), the lane tracker (save after it replaces
 * a measurement).
 * Threads: the engine's frame thread only.
 *
 * DESIGN: a short history of where the left and right lines met the bottom
 * row (the last three saves) tells a line that appears next to the car
 * where no line has been, a jump, from one that moved there. Two own-lane
 * lines that spread apart towards the horizon are the picture of an exit
 * ramp: a candidate that starts at the right line's foot but converges to
 * the vanishing point replaces the right line.
 */
#include "ldws.h"

#include "ldws_geom.h"
#include "ldws_math.h"

namespace {

/* The most recent remembered column of one side, or LDWS_NO_COLUMN. */
int32_t remembered(int32_t prev, int32_t prevprev, int32_t prevprevprev)
{
    if (prev != LDWS_NO_COLUMN)
        return prev;
    if (prevprev != LDWS_NO_COLUMN)
        return prevprev;
    return prevprevprev;
}

bool near_remembered(int32_t value, int32_t a, int32_t limit)
{
    return value != LDWS_NO_COLUMN && D3ABS(value - a) < limit;
}

} // namespace

void LDWS_CheckLaneInterval(int32_t count, CRoadLine *lines)
{
    int32_t left = remembered(m_prevLeftPoint_a0, m_prevprevLeftPoint_a0,
                              m_prevprevprevLeftPoint_a0);
    int32_t right = remembered(m_prevRightPoint_a0, m_prevprevRightPoint_a0,
                               m_prevprevprevRightPoint_a0);
    for (int32_t i = 0; i < count; ++i) {
        int32_t a = lines[i].a0;
        bool isLeft = a < _REALCENTER;
        int32_t limit = 0;
        if (CCalcIntensity_CheckJumpArea(isLeft ? 1 : 2, a, &limit) == 2)
            continue;
        bool jump = true;
        if (isLeft)
            jump = !near_remembered(left, a, limit) && !near_remembered(right, a, limit);
        else
            jump = !near_remembered(right, a, limit) && !near_remembered(left, a, limit);
        if (jump)
            lines[i].uReject = LDWS_REJECT_JUMP;
    }
}

void LDWS_CheckLaneIntervalSave(void)
{
    int32_t left = LDWS_NO_COLUMN, right = LDWS_NO_COLUMN;
    if (m_state == 2) {
        if (m_PrimaryLane.a0 < _REALCENTER) {
            left = m_PrimaryLane.a0;
            right = m_AnotherLane.a0;
        } else {
            left = m_AnotherLane.a0;
            right = m_PrimaryLane.a0;
        }
    } else if (m_state == 1) {
        (m_PrimaryLane.a0 < _REALCENTER ? left : right) = m_PrimaryLane.a0;
    }
    m_prevprevprevLeftPoint_a0 = m_prevprevLeftPoint_a0;
    m_prevprevLeftPoint_a0 = m_prevLeftPoint_a0;
    m_prevLeftPoint_a0 = left;
    m_LeftPoint_a0 = left;
    m_prevprevprevRightPoint_a0 = m_prevprevRightPoint_a0;
    m_prevprevRightPoint_a0 = m_prevRightPoint_a0;
    m_prevRightPoint_a0 = right;
    m_RightPoint_a0 = right;
}

void LDWS_CheckExpressWayOut(CRoadLine left, CRoadLine right)
{
    for (int32_t i = 0; i < m_nlane; ++i) {
        const CRoadLine &c = m_lane[i];
        if (c.a0 == left.a0 || c.uReject != 0)
            continue;
        if (CCalcIntensity_CheckDeterminingVariables(0, c) == 0 ||
            CCalcIntensity_IsRoadWidth(left, c) == 0)
            continue;
        int32_t dTop = right.sHighX - c.sHighX;
        int32_t dBottom = (right.sLowY < 1 || c.sLowY < 1) ? right.a0 - c.a0 : right.sLowY - c.sLowY;
        if (!(15 < dTop && dTop < 60 && -10 < dBottom && dBottom < 30 && dBottom < dTop))
            continue;
        if (!(c.sNearY < VANISH_POINT - 50))
            continue;
        if (m_PrimaryLane.a0 < _REALCENTER)
            m_AnotherLane = c;
        else
            m_PrimaryLane = c;
        return;
    }
}
