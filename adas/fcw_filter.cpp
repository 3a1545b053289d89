/*
 * fcw_filter.cpp - distance and relative-speed filters of the target.
 *
 * Turns the bottom row and the centre column of the target box into a
 * filtered longitudinal distance and relative speed (the collision filter,
 * fcw_kalman.h), and a second, width-based distance estimate (the
 * single-target filter). This file owns the measurements, the decisions
 * when a filter restarts, and the corrections after it. FCWS_KalmanMain
 * serves the day detector and, with m_DayMode set, the night detector.
 * Frame thread.
 */
#include "fcw.h"
#include "fcw_kalman.h"
#include "ldws_math.h"

namespace {

int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

/* Distance (m) of a measurement in rows below the horizon. */
float distance_of(int32_t rows)
{
    return FCW_RowDistance(rows < 1 ? 1 : rows);
}

/* The lane lines' crossing, when it lies below the vanishing row, moves
 * the measured bottom by half the difference; tiny measurements become 5. */
int32_t corrected_bottom(int32_t rows)
{
    // Both slopes carry a factor of 1000, hence the 1000 in the crossing. The lines must lean
    // alike to within 10 units of CCalcIntensity_ATAN before the crossing is used. The shift can
    // only lower the count and so push the vehicle farther away: a crossing 10 below VANISH_POINT
    // turns 60 rows into 55.
    if (m_state == 2) {
        const CRoadLine &p = m_PrimaryLane, &a = m_AnotherLane;
        const int32_t y = p.a1 != a.a1 ? 1000 * (a.a0 - p.a0) / (p.a1 - a.a1) : 0;
        const int32_t angP = D3ABS(CCalcIntensity_ATAN(p.a1));
        const int32_t angA = D3ABS(CCalcIntensity_ATAN(a.a1));
        if (iabs(angP - angA) <= 10 && VANISH_POINT - y >= 1)
            rows += (y - VANISH_POINT) / 2;
    }
    // A present box thus measures at least 5, which leaves 0 free in iFcwBottomMeasure to mean
    // that the frame had no target.
    return rows <= 4 ? 5 : rows;
}

void shift_in(int32_t *h, int n, int32_t v)
{
    for (int i = 0; i < n - 1; i++)
        h[i] = h[i + 1];
    h[n - 1] = v;
}

void shift_in(float *h, int n, float v)
{
    for (int i = 0; i < n - 1; i++)
        h[i] = h[i + 1];
    h[n - 1] = v;
}

void clear_outputs(void)
{
    fFcwKalmanDistanceM = fFcwKalmanSpeedKph = 0;
    m_FCW_EstimatedTTC = 0;
    m_FCW_nKalmanNew = 0;
    fFcwXKalmanDistanceM = fFcwXKalmanSpeedKph = 0;
    uFcwIsKalmanObjNew = 0;
}

void restart_filter(int16_t row)
{
    CFCW_Predict(0, 1, iFcwXMeasure, row, &iFcwXPredict, &iFcwBottomPredict);
}

// Predicts, then corrects, with one measurement. A restart also forgets the learnt distance-width
// product in m_fcw_bottom_constant, so FCW_MakeFinalBox must learn it again, and zeroes
// m_FCW_nKalmanNew, on which the speed output of FCWS_KalmanMain depends.
void run_filter(int16_t row, bool restart, int16_t *xOut)
{
    if (uFcwIsKalmanObjNew == 0) {
        restart_filter(row);
        m_FCW_nKalmanNew = 0;
        m_fcw_bottom_constant = 0;
        uFcwIsKalmanObjNew = 1;
    } else if (restart) {
        restart_filter(row);
        m_FCW_nKalmanNew = 0;
        m_fcw_bottom_constant = 0;
    } else {
        CFCW_Predict(0, 0, iFcwXMeasure, row, &iFcwXPredict, &iFcwBottomPredict);
        m_FCW_nKalmanNew++;
    }
    // The distance tested here is written by the correction below, so a negative result of one
    // call restarts the filter in the next, unless the outputs were cleared in between.
    if (fFcwKalmanDistanceM < 0)
        restart_filter(row);
    CFCW_Correct(0, iFcwXMeasure, row, xOut, &iFcwBottomPredict, &fFcwXKalmanDistanceM,
                 &fFcwKalmanDistanceM, &fFcwXKalmanSpeedKph, &fFcwKalmanSpeedKph);
    if (fFcwKalmanDistanceM > 80.0f)
        fFcwKalmanDistanceM = 80.0f;
}

void day_path(int32_t fps)
{
    /* the target: the nearest present box that stays inside the lane */
    int32_t chosen = -1;
    for (int32_t i = 0; i <= 5; i++) {
        const CFcwRectInfo &b = m_FCW_FinalBox[i];
        if (b.sBottom <= 0)
            continue;
        const int32_t r = b.sBottom > 239 ? 239 : b.sBottom;
        const int32_t L = FCW_LeftRgnX[0][r], R = FCW_RightRgnX[0][r];
        const int32_t w = R - L + 1;
        // Each side may overhang the lane by a fifth of its width: with a lane from column 100 to
        // 199, boxes between 80 and 219 still count.
        if (b.sLeft < L - w / 5 || b.sRight > R + w / 5)
            continue;
        if (chosen < 0 || b.sBottom > m_FCW_FinalBox[chosen].sBottom)
            chosen = i;
    }
    for (int i = 0; i < 5; i++)
        iFcwBottomMeasure[i] = iFcwBottomMeasure[i + 1];
    if (chosen >= 0) {
        CFcwRectInfo &b = m_FCW_FinalBox[chosen];
        iFcwBottomMeasure[5] = static_cast<int16_t>(corrected_bottom(b.sBottom + VANISH_POINT - 239));
        b.sStatus = 100;
        iFcwXMeasure = static_cast<int16_t>(_IMGM - (b.sLeft + b.sRight) / 2);
        iFcwXMeasureR = static_cast<int16_t>(_IMGM - b.sRight);
    } else {
        iFcwBottomMeasure[5] = 0;
    }
    shift_in(m_FCW_History_iFcwBottomMeasure, FCW_HISTORY, iFcwBottomMeasure[5]);

    int32_t steady = 0;
    for (int k = 0; k <= 4; k++) {
        const int32_t a = iFcwBottomMeasure[k], b = iFcwBottomMeasure[k + 1];
        const int32_t tol = a > m_DistanceMap[20] ? 20 : 12;
        if (a > 0 && iabs(a - b) <= tol)
            steady++;
    }
    // All five steps must be steady to set the flag and two or fewer clear it. With three or four
    // it keeps its former value, so a single odd frame, which spoils two steps at most, does not
    // toggle it.
    if (steady > 4)
        uFcwIsVehicleInDrivingLane = 1;
    else if (steady <= 2)
        uFcwIsVehicleInDrivingLane = 0;

    // Two successive measurements override that vote below 40 m: a change under 6 m passes, as the
    // cast drops the fraction. From 33 m on the filter restarts on every such frame, which holds
    // the reported speed at 0.
    bool restart = false;
    if (iFcwBottomMeasure[5] >= 1 && iFcwBottomMeasure[4] >= 1) {
        const float d5 = distance_of(iFcwBottomMeasure[5]), d4 = distance_of(iFcwBottomMeasure[4]);
        if (d5 < 40.0f) {
            const float diff = d5 - d4;
            const int32_t jump = static_cast<int32_t>(diff < 0 ? -diff : diff);
            uFcwIsVehicleInDrivingLane = jump <= 5 ? 1 : 0;
        }
        if (d5 >= 33.0f)
            restart = true;
    }
    if (m_FCW_FinalBox[0].sBottom == 0 || (m_IsVehicle[0] == 1 && m_IsPrevVehicle[0] == 0))
        restart = true;

    if (chosen >= 0) {
        CFCW_UpdateStateMatrices(fps);
        const bool again = uFcwIsVehicleInDrivingLane == 0 || m_IsCrossLine != 0 || restart;
        run_filter(iFcwBottomMeasure[5], again, &iFcwXCorrect);
        const float d = fFcwKalmanDistanceM;
        m_FCW_FinalBox[chosen].sDistance = static_cast<int16_t>(d > 0 ? d : 0);
    } else {
        clear_outputs();
    }
}

int32_t night_measure(const CFcwRectInfo &b)
{
    return corrected_bottom((b.sWidthBottom > 0 ? b.sWidthBottom : b.sBottom) + VANISH_POINT - 239);
}

void night_path(int32_t fps)
{
    const CFcwRectInfo &d = m_DominantBox[0];
    if (d.sBottom <= 0) {
        clear_outputs();
        iFcwBottomMeasure[5] = 0;
    } else {
        iFcwBottomMeasure[5] = static_cast<int16_t>(night_measure(d));
        iFcwXMeasure = 0;
        // dc stays 0 when there is no previous box, so the range test below cannot fire then. Both
        // distances are cut to whole metres first: 29.9 m against 20.0 m gives 9 and continues,
        // 30.0 m gives 10 and restarts.
        int32_t dc = 0;
        m_FCW_NIGHT_LUMORA_distance_diff = 0;
        if (IsPrevDominantBox[0] == 1 && m_PrevDominantBox[0].sBottom > 0) {
            dc = static_cast<int32_t>(distance_of(iFcwBottomMeasure[5]));
            const int32_t dp = static_cast<int32_t>(distance_of(night_measure(m_PrevDominantBox[0])));
            m_FCW_NIGHT_LUMORA_distance_diff = iabs(dp - dc);
        }
        CFCW_UpdateStateMatrices(fps);
        const bool again = m_IsVehicle[0] != 1 || m_IsCrossLine == 1 ||
                           m_FCW_NIGHT_LUMORA_distance_diff > 9 || dc > 32;
        run_filter(iFcwBottomMeasure[5], again, &iFcwXPredict);
    }
    // Without a vehicle the smoothing memory is emptied on each frame, so the filter below hands
    // the distance through unsmoothed. The smoothed value is taken before FCWS_KalmanMain scales
    // the distance by 0.9.
    if (m_IsVehicle[0] != 1)
        m_FCW_PrevLPF_Speed = m_FCW_PrevLPF_Distance = 0;
    m_KalmanFilteredDistance = FCW_LowpassFilter(&m_FCW_PrevLPF_Distance, fFcwKalmanDistanceM);
}

} // namespace

void FCWS_KalmanInit(void)
{
    vonra_SFCW_Init();
    CFCW_Init();
}

void FCWS_KalmanInit_HD(void) { CFCW_Init_HD(); }

// A state of 0 or less counts as empty and x passes through unchanged. Otherwise 20 followed by 30
// gives 0.8 * 20 + 0.2 * 30 = 22.
float FCW_LowpassFilter(float *state, float x)
{
    const float y = *state > 0 ? 0.8f * *state + (1.0f - 0.8f) * x : x;
    *state = y;
    return y;
}

void FCWS_KalmanMain(int32_t speed, int32_t fps)
{
    if (m_DayMode == 0)
        day_path(fps);
    else
        night_path(fps);
    // The restart frame counts as 0, so a speed first appears on the eleventh frame of an unbroken
    // track; until then it is withheld.
    if (m_FCW_nKalmanNew <= 9)
        fFcwKalmanSpeedKph = 0;
    if (m_DayMode == 1)
        fFcwKalmanDistanceM *= 0.9f;
    else if (m_DayMode == 0 && speed != 0)
        fFcwKalmanSpeedKph *= 1.1f;
    shift_in(m_fFcw_History_KalmanSpeedKph, 15, fFcwKalmanSpeedKph);
}

void FCWS_WidthDist_KalmanMain(int32_t fps)
{
    const CFcwRectInfo &b = m_FCW_FinalBox[0];
    if (m_DayMode == 0 && b.sBottom > 0 && b.sWidthBottom > 0) {
        iFcwBottomMeasure_WidthDist = static_cast<int16_t>(b.sWidthBottom + VANISH_POINT - 239);
        if (iFcwBottomMeasure_WidthDist < 1)
            iFcwBottomMeasure_WidthDist = 1;
        vonra_SFCW_UpdateStateMatrices(fps);
        // Beyond 35 m the filter restarts every frame. The distance tested is the collision
        // filter's, so FCWS_KalmanMain has to run first for it to belong to the same frame.
        if (uFcwIsKalmanObjNew_WidthDist == 0 || m_IsVehicle[0] != 1 || m_IsCrossLine == 1 ||
            fFcwKalmanDistanceM > 35.0f) {
            vonra_SFCW_Predict(1, iFcwBottomMeasure_WidthDist, &iFcwBottomPredict_WidthDist);
            uFcwIsKalmanObjNew_WidthDist = 1;
        } else {
            vonra_SFCW_Predict(0, iFcwBottomMeasure_WidthDist, &iFcwBottomPredict_WidthDist);
        }
        vonra_SFCW_Correct(iFcwBottomMeasure_WidthDist, &iFcwBottomCorrect_WidthDist,
                           &fFcwKalmanDistanceM_WidthDist, &fFcwKalmanSpeedKph_WidthDist);
        // From here on the value is the filter's speed divided by 3.6: -36 is stored as -10, and
        // that is what FCW_AvoidFalseAlarm weighs against fFcwKalmanSpeedKph.
        fFcwKalmanSpeedKph_WidthDist /= 3.6f;
        if (fFcwKalmanDistanceM_WidthDist > 80.0f)
            fFcwKalmanDistanceM_WidthDist = 80.0f;
    } else {
        uFcwIsKalmanObjNew_WidthDist = 0;
    }
    shift_in(m_FCW_FinalBoxWidth_Distance, FCW_HISTORY, fFcwKalmanDistanceM_WidthDist);
    shift_in(m_FCW_FinalBoxWidth_Speed, FCW_HISTORY, fFcwKalmanSpeedKph_WidthDist);
}
