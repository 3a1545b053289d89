/*
 * ldws_checkstate.cpp - checks of the held lane lines against the car's edges.
 *
 * Callers: the lane set-up (CCheckState_Init). The crossing, widened-margin
 * and jumping-line checks belong to the lane library for installation and
 * test tools; the running engine does not call them.
 * Threads: the engine's frame thread only.
 */
#include "ldws.h"

#include "ldws_math.h"

// Compares lane lines, by their column a0, with the car's edge columns _LEFTEDGE and _RIGHTEDGE.
// The crossing and widened-margin checks take the lines as arguments and return 1 or 2 for the
// line concerned, or 0. The false alarm check instead reads the held lines and those of the
// previous frame from the globals, and may drop a held line along with the warning. It therefore
// has to run while the previous-frame globals still describe the frame before.
int32_t m_CCheckIsThirdArea;
int32_t m_nFrameThirdArea;
int32_t disp_left_off;
int32_t disp_right_off;

namespace {

// Multiplies before dividing, so only the final result is truncated: at twice the reference height
// 20 becomes 10. m_VehicleHeight must not be zero.
int32_t scaled(int32_t pixels)
{
    return pixels * m_RefVehicleHeight / m_VehicleHeight;
}

bool within_edges(int32_t x)
{
    return x >= _LEFTEDGE - 15 && x <= _RIGHTEDGE + 15;
}

} // namespace

void CCheckState_Init(void)
{
    m_CCheckIsThirdArea = 0;
    m_nFrameThirdArea = 0;
}

// The mode is the number of valid lines; the second is looked at only in mode 2. If both lie
// between the edges, the first decides.
int32_t CCheckState_CheckCrossLane(int32_t mode, CRoadLine first, CRoadLine second)
{
    int32_t L = _LEFTEDGE, R = _RIGHTEDGE;
    int32_t x1 = first.a0, x2 = second.a0;
    // The margin is 30 % of the car's width: edges 49 and 271 give 222 x 60 / 200 = 66, so columns
    // up to 115 or from 205 count as crossing, and those between set the flag.
    int32_t m = (R - L) * 60 / 200;
    disp_left_off = L + m;
    disp_right_off = R - m;

    if (mode == 2 && (x1 <= L || x1 >= R) && L < x2 && x2 < R) {
        if (x2 <= disp_left_off || x2 >= disp_right_off)
            return 2;
        m_CCheckIsThirdArea = 1;
        return 0;
    }
    if ((mode == 1 || mode == 2) && L < x1 && x1 < R) {
        if (x1 <= disp_left_off || x1 >= disp_right_off)
            return 1;
        m_CCheckIsThirdArea = 1;
        return 0;
    }
    // No line is between the edges here. One at most 15 columns outside keeps the flag as it was;
    // only lines further out clear it.
    if (mode == 2) {
        if (within_edges(x1) || within_edges(x2))
            return 0;
    } else if (mode == 1) {
        if (within_edges(x1))
            return 0;
    } else {
        return 0;
    }
    m_CCheckIsThirdArea = 0;
    return 0;
}

int32_t CCheckState_CheckTTC(int32_t mode, int32_t t, CRoadLine first, CRoadLine second)
{
    if (t <= 1000)
        return 0;
    // The margin grows with t beyond 1000: 1500 gives 159 x 40 / 1000 = 6 columns, 2000 gives 12.
    // Both divisions truncate, so it stays 0 until t reaches 1088.
    int32_t m = 159 * ((80 * t - 80000) / 1000) / 1000;
    auto inside = [m](int32_t x) { return _LEFTEDGE - m < x && x < _RIGHTEDGE + m; };
    if (mode == 2)
        return inside(first.a0) ? 1 : inside(second.a0) ? 2 : 0;
    if (mode == 1)
        return inside(first.a0) ? 1 : 0;
    return 0;
}

int32_t CCheckState_AvoidFalseAlarm(int32_t ignored, int32_t warning)
{
    (void)ignored;
    int32_t t20 = scaled(20), t30 = scaled(30), t40 = scaled(40);
    CRoadLine prevLeft{}, prevRight{};
    // Filled only after a frame with two lines; both comparisons below test m_prevstate before
    // they use these copies.
    if (m_prevstate == 2) {
        bool primaryLeft = m_PrevPrimaryLane.a0 < m_PrevAnotherLane.a0;
        prevLeft = primaryLeft ? m_PrevPrimaryLane : m_PrevAnotherLane;
        prevRight = primaryLeft ? m_PrevAnotherLane : m_PrevPrimaryLane;
    }

    /* Which side the warning points at: -1 none, 0 left, 1 right. */
    bool hasLeft = false, hasRight = false;
    CRoadLine curLeft{}, curRight{};
    int warnedSide = -1;
    // Odd warnings refer to the primary line, even ones to the other. An even warning with a
    // single held line gets no side and is returned unchanged.
    bool primarySideWarning = warning == 1 || warning == 3;
    bool otherSideWarning = warning == 2 || warning == 4;
    if (m_state == 2) {
        bool primaryLeft = m_PrimaryLane.a0 < m_AnotherLane.a0;
        curLeft = primaryLeft ? m_PrimaryLane : m_AnotherLane;
        curRight = primaryLeft ? m_AnotherLane : m_PrimaryLane;
        hasLeft = hasRight = true;
        if (primarySideWarning)
            warnedSide = primaryLeft ? 0 : 1;
        else if (otherSideWarning)
            warnedSide = primaryLeft ? 1 : 0;
    } else if (m_state == 1) {
        bool primaryLeft = m_PrimaryLane.a0 < _REALCENTER;
        (primaryLeft ? curLeft : curRight) = m_PrimaryLane;
        (primaryLeft ? hasLeft : hasRight) = true;
        if (primarySideWarning)
            warnedSide = primaryLeft ? 0 : 1;
    }
    if (warnedSide < 0)
        return warning;

    // Callers pass local copies, so writing m_PrimaryLane cannot alter the line being kept.
    // m_AnotherLane keeps its old contents, which m_state = 1 marks as not held.
    auto keep_only = [](const CRoadLine &line) {
        m_state = 1;
        m_PrimaryLane = line;
    };

    /* A line that jumped on a road narrower than usual. */
    if (m_state == 2 && m_prevstate == 2 && m_AverageRoadWidthMean > 0) {
        int32_t w = 0;
        CCalcIntensity_CalRoadWidthPixel(curLeft, curRight, &w);
        if (w < m_AverageRoadWidthMean) {
            int32_t dL = D3ABS(prevLeft.a0 - curLeft.a0);
            int32_t dR = D3ABS(prevRight.a0 - curRight.a0);
            // The warned line must have moved far while the opposite one stayed put: with unscaled
            // limits, 45 columns on the left against 10 on the right drops the left line. Moves of
            // exactly 40 or 20 do not qualify.
            if (warnedSide == 0 && dR < t20 && dL > t40) {
                keep_only(curRight);
                return 0;
            }
            if (warnedSide == 1 && dL < t20 && dR > t40) {
                keep_only(curLeft);
                return 0;
            }
        }
    }

    /* An upper end that jumped since the last frame. */
    if (m_prevstate == 2 && m_state > 0) {
        bool present = warnedSide == 0 ? hasLeft : hasRight;
        const CRoadLine &cur = warnedSide == 0 ? curLeft : curRight;
        const CRoadLine &prev = warnedSide == 0 ? prevLeft : prevRight;
        if (present && D3ABS(cur.sHighX - prev.sHighX) > t30) {
            /* With one held line there is nothing to promote: the warning
             * alone is dropped. */
            if (warnedSide == 0 && hasRight)
                keep_only(curRight);
            else if (warnedSide == 1 && hasLeft)
                keep_only(curLeft);
            return 0;
        }
    }
    return warning;
}
