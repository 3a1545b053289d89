/*
 * fcw_night_alarm.cpp - the night detector's confirmation, its own distance
 * filter and the alarm values.
 *
 * A vehicle is confirmed after ten frames in a row with a confirmed box and
 * released after three without; short gaps are bridged by the last
 * confirming box. The single-target filter follows the tracked lower edge
 * and its closing speed feeds the closing-speed alarm; the headway time and
 * the time-based alarm come from the shared distance filter. The values
 * are the day detector's, read by the frame loop's alarm decisions.
 * Frame thread, night path.
 */
#include "fcw_night.h"
#include "fcw_kalman.h"

namespace {

template <class T, int N>
void shift_in(T (&h)[N], T v)
{
    for (int i = 0; i < N - 1; i++)
        h[i] = h[i + 1];
    h[N - 1] = v;
}

} // namespace

void FCW_NIGHT_LUMORA_PostProcessII(void)
{
    const int32_t v = IsDominantBox[0] == 1 && m_DominantBox[0].uNightAge == 1 ? m_DominantBox[0].sBottom : 0;
    shift_in(m_IsVehicleFrame[0], v);
    bool all = true;
    for (int32_t e : m_IsVehicleFrame[0])
        all = all && e > 0;
    if (all) {
        m_IsVehicle[0] = 1;
        m_FCW_LastDominantBox[0] = m_DominantBox[0];
    }
    if (m_IsVehicle[0] == 1) {
        const int32_t *f = m_IsVehicleFrame[0];
        if (f[7] == 0 && f[8] == 0 && f[9] == 0)
            m_IsVehicle[0] = 0;
        else if (v == 0 && m_FCW_LastDominantBox[0].sBottom >= 1)
            m_DominantBox[0] = m_FCW_LastDominantBox[0];
    }
}

void FCW_NIGHT_LUMORA_KalmanMain(void)
{
    const CFcwRectInfo &e = m_FCW_NIGHT_LUMORA_FinalReGroupEdge;
    if (e.sBottom <= 0)
        return;
    iFcwBottomMeasure_NIGHT_LUMORA = static_cast<int16_t>(e.sBottom - (239 - VANISH_POINT));
    iFcwXMeasure_NIGHT_LUMORA = 0;
    vonra_SFCW_UpdateStateMatrices(10);
    const uint8_t restart = m_IsVehicle[0] == 0 || m_IsCrossLine == 1 ? 1 : 0;
    vonra_SFCW_Predict(restart, iFcwBottomMeasure_NIGHT_LUMORA, &iFcwBottomPredict_NIGHT_LUMORA);
    vonra_SFCW_Correct(iFcwBottomMeasure_NIGHT_LUMORA, &iFcwBottomCorrect_NIGHT_LUMORA,
                       &fFcwKalmanDistanceM_NIGHT_LUMORA, &fFcwKalmanSpeedKph_NIGHT_LUMORA);
}

void FCW_NIGHT_LUMORA_PostProcessIII(int32_t speed)
{
    shift_in(m_IsVehicleFrameII, static_cast<uint8_t>(m_IsVehicle[0] != 0 ? 1 : 0));
    m_2IsVehicle = 0;
    for (uint8_t e : m_IsVehicleFrameII)
        if (e != 0)
            m_2IsVehicle = 1;

    if (m_IsVehicle[0] == 1 && IsDominantBox[0] == 1 && m_DominantBox[0].uNightAge == 1) {
        if (fFcwKalmanDistanceM > 1.0f) {
            m_FCW_EstimatedDistance = static_cast<int32_t>(static_cast<double>(m_KalmanFilteredDistance) - 1.0);
            if (m_FCW_EstimatedDistance < 1)
                m_FCW_EstimatedDistance = 1;
        }
        if (speed > 0)
            m_FCW_EstimatedTTC = FCW_QuantiseHeadway(3600 * m_FCW_EstimatedDistance / speed);
    }

    shift_in(m_FCW_EstimatedTTCFrames, static_cast<uint16_t>(m_FCW_EstimatedTTC));
    int32_t inside = 0;
    for (int i = 7; i < 10; i++)
        if (m_FCW_EstimatedTTCFrames[i] >= 1 && m_FCW_EstimatedTTCFrames[i] <= m_FCW_bSecondAlarmTTC)
            inside++;
    if (m_IsCrossLine == 1)
        inside = 0;
    m_FCW_bSecondAlarm = m_IsVehicle[0] == 1 && inside == 3 && fFcwKalmanSpeedKph <= 0.0f ? 1 : 0;
    m_FCW_bSecondAlarmII = 0;

    const int32_t v = speed < 0 ? 0 : speed > 80 ? 80 : speed;
    m_blackbox_ref_ttc = fRcwRelatveTtcRef[v] * -0.85f;

    uFCW_bRelativeAlarm = 0;
    uFCW_IsRelativeAlarm = 0;
    fFCW_RelativeTTC = FCW_RelativeTimeToCollision(fFcwKalmanDistanceM, fFcwKalmanSpeedKph);

    int32_t closing = 0;
    for (int i = 18; i < 30; i++)
        if (m_FCW_FinalBox_History_KalmanSpeed[i] <= -1.0f)
            closing++;
    if (m_IsCrossLine == 1)
        closing = 0;
    if (closing == 12 && speed >= 3 && fFcwKalmanSpeedKph_NIGHT_LUMORA <= -1.0f &&
        fFcwKalmanDistanceM <= 25.0f && m_IsVehicle[0] == 1 && fFCW_RelativeTTC < 0 &&
        fFCW_RelativeTTC >= m_blackbox_ref_ttc)
        uFCW_IsRelativeAlarm = 1;

    if (uFCW_IsRelativeAlarm == 1 && uFCW_IsPrevRelativeAlarm == 1)
        uFCW_bRelativeAlarm = 1;
    uFCW_IsPrevPrevPrevRelativeAlarm = uFCW_IsPrevPrevRelativeAlarm;
    uFCW_IsPrevPrevRelativeAlarm = uFCW_IsPrevRelativeAlarm;
    uFCW_IsPrevRelativeAlarm = uFCW_IsRelativeAlarm;
    fFCW_PrevRelativeTTC = fFCW_RelativeTTC;

    if (m_2IsVehicle == 0) {
        m_FCW_EstimatedDistance = 0;
        m_FCW_EstimatedTTC = 0;
    }
}
