/*
 * ldws_warning.cpp - the lane departure decision.
 *
 * Callers: the frame loop, every frame after the lane tracker, with the
 * user's left and right sensitivity steps minus 5.
 * Threads: the engine's frame thread only.
 *
 * DESIGN: the departure zone is the car's width at the bottom row, widened
 * or narrowed by the sensitivity steps. A filtered line whose bottom column
 * lies in the outer part of the zone means the car is crossing it; a
 * warning needs that on two consecutive frames on the same side with a line
 * that moved less than 60 pixels (at the reference camera height) between
 * them. A line deep inside the zone (the third area: the car straddles it,
 * e.g. while changing lanes) suppresses warnings on both sides until the
 * lines have left the car's range again.
 */
#include "ldws.h"

#include "fcw_records.h"
#include "ldws_geom.h"
#include "ldws_math.h"

int16_t m_LDW_KalmanWarningPrevLeft_a0;
int16_t m_LDW_KalmanWarningPrevRight_a0;
int32_t m_PrevCrossCheck;

namespace {

bool outside_car_range(int32_t x)
{
    return x < _LEFTEDGE - 15 || x > _RIGHTEDGE + 15;
}

} // namespace

int32_t LDWS_KalmanWarning(int32_t stepL, int32_t stepR)
{
    int32_t outerLeft = _LEFTEDGE - stepL * _TRIGGERVAL;
    int32_t outerRight = _RIGHTEDGE + stepR * _TRIGGERVAL;
    int32_t band = (_RIGHTEDGE - _LEFTEDGE) * 60 / 200;
    int32_t innerLeft = outerLeft + band;
    int32_t innerRight = outerRight - band;

    int32_t left = 0, right = 0, crossing = 0, warning = 0;
    if (n_LKAS_nStart == 7) {
        int32_t xL = 160 - ariLeftPlotPxv[0];
        int32_t xR = 160 - ariRightPlotPxv[0];
        left = right = LDWS_NO_COLUMN;
        if (m_state == 2) {
            left = xL < xR ? xL : xR;
            right = xL < xR ? xR : xL;
        } else if (m_state == 1) {
            int32_t x = m_PrimaryLane.uSide == 0 ? xL : xR;
            (x < _REALCENTER ? left : right) = x;
        }
        bool hasLeft = left != LDWS_NO_COLUMN, hasRight = right != LDWS_NO_COLUMN;

        auto judge = [&](int32_t x, int32_t side) {
            if (!(outerLeft < x && x < outerRight))
                return;
            if (innerLeft < x && x < innerRight) {
                m_CCheckIsThirdArea = 1;
                crossing = 0;
            } else {
                crossing = side;
            }
        };
        if (hasLeft)
            judge(left, 1);
        if (hasRight)
            judge(right, 2);

        if (hasLeft && hasRight) {
            if (outside_car_range(left) && outside_car_range(right))
                m_CCheckIsThirdArea = 0;
        } else if (hasLeft || hasRight) {
            if (outside_car_range(hasLeft ? left : right))
                m_CCheckIsThirdArea = 0;
        }

        int32_t limit = ldws_k(60);
        if (crossing == 1 && m_PrevCrossCheck == 1 &&
            m_LDW_KalmanWarningPrevLeft_a0 != LDWS_NO_COLUMN && hasLeft &&
            D3ABS(m_LDW_KalmanWarningPrevLeft_a0 - left) < limit)
            warning = 1;
        else if (crossing == 2 && m_PrevCrossCheck == 2 &&
                 m_LDW_KalmanWarningPrevRight_a0 != LDWS_NO_COLUMN && hasRight &&
                 D3ABS(m_LDW_KalmanWarningPrevRight_a0 - right) < limit)
            warning = 2;
        if (m_CCheckIsThirdArea == 1)
            warning = 0;
    }

    m_LDW_KalmanWarningPrevLeft_a0 = static_cast<int16_t>(left);
    m_LDW_KalmanWarningPrevRight_a0 = static_cast<int16_t>(right);
    m_PrevCrossCheck = crossing;

    oVissParam.bLeftWarning = warning == 1 ? 1 : 0;
    oVissParam.bRightWarning = warning == 2 ? 1 : 0;
    m_IsCrossLine = m_CCheckIsThirdArea == 1 || warning != 0 ? 1 : 0;
    if (m_DayMode == 1 && m_IsCrossLine == 1) {
        for (int32_t &f : m_IsVehicleFrame[0])
            f = 0;
        for (int32_t &v : m_IsVehicle)
            v = 0;
    }
    return warning;
}
