/*
 * fcw_falsealarm.cpp - the vetoes on the alarm requests of a frame.
 *
 * FCW_AvoidFalseAlarm, the last step of a frame of vehicle detection (day
 * and night), clears an alarm request when the width-based distance filter
 * does not confirm the closing speed, when the car is braking hard at low
 * speed, when the final vertical check found no vertical structure, or
 * when the headway is long for the speed. It keeps the acceleration and
 * speed histories both paths share. Frame thread.
 */
#include "fcw.h"

void FCW_AvoidFalseAlarm(int32_t speed, int32_t runLength, int16_t accZ)
{
    m_FCW_IsDeceleration = 0;
    for (int i = 0; i < 49; i++)
        m_FCW_History_AccZ[i] = m_FCW_History_AccZ[i + 1];
    m_FCW_History_AccZ[49] = accZ;
    int32_t run = 0;
    for (int i = 49; i >= 0; i--) {
        run = m_FCW_History_AccZ[i] < 91 ? 0 : run + 1;
        if (run >= runLength) {
            m_FCW_IsDeceleration = 1;
            break;
        }
    }

    if (m_DayMode == 0) {
        m_FCW_Is_bSecondAlarmCheck = 0;
        if (m_FCW_bSecondAlarm == 1 && fFcwKalmanSpeedKph <= -1.0f &&
            fFcwKalmanSpeedKph * 0.35f < fFcwKalmanSpeedKph_WidthDist) {
            m_FCW_bSecondAlarm = 0;
            m_FCW_Is_bSecondAlarmCheck = 1;
        }
        m_FCW_Is_bRelativeAlarmCheck = 0;
        if (uFCW_bRelativeAlarm == 1 && fFcwKalmanSpeedKph < 0.0f &&
            fFcwKalmanSpeedKph * 0.7f < fFcwKalmanSpeedKph_WidthDist) {
            uFCW_bRelativeAlarm = 0;
            m_FCW_Is_bRelativeAlarmCheck = 1;
        }
    }

    m_FCW_IsSpeedDeceleration = 0;
    if (uFCW_bRelativeAlarm == 1 && speed < 50)
        for (int i = 0; i < FCW_HISTORY - 1; i++)
            if (m_FCW_History_CarSpeed[i] - m_FCW_History_CarSpeed[FCW_HISTORY - 1] > 2)
                m_FCW_IsSpeedDeceleration = 1;

    if (speed < 36 && m_FCW_IsDeceleration == 1) {
        uFCW_bRelativeAlarm = 0;
        m_FCW_Alarm_UFCW2 = 0;
    }
    if (uFCW_bRelativeAlarm == 0)
        m_FCW_Alarm_UFCW2 = 0;
    if (m_DayMode == 0 && uFCW_bRelativeAlarm == 1 && nFCW_VerticalGroupFinal == 0)
        uFCW_bRelativeAlarm = 0;
    /* The headway alarm gives way unless the car ahead closes in more
     * slowly than 1.1 times the reference time: a gap that holds (relative
     * time 0), a car falling back (a positive time) and a fast closing (the
     * collision alarm's case) all clear it. */
    if (m_FCW_bSecondAlarm == 1 && m_blackbox_ref_ttc * 1.1f < fFCW_RelativeTTC)
        m_FCW_bSecondAlarm = 0;

    for (int i = 0; i < FCW_HISTORY - 1; i++)
        m_FCW_History_CarSpeed[i] = m_FCW_History_CarSpeed[i + 1];
    m_FCW_History_CarSpeed[FCW_HISTORY - 1] = speed;
}

int32_t FCW_CheckDayMode(uint16_t luminance, int32_t period)
{
    if (++m_FCW_Luminance_N >= period) {
        for (int i = 0; i < 299; i++)
            m_FCW_History_Luminance[i] = m_FCW_History_Luminance[i + 1];
        m_FCW_History_Luminance[299] = luminance;
        m_FCW_Luminance_N = 0;
    }
    int32_t valid = 0, positive = 0;
    for (uint16_t v : m_FCW_History_Luminance) {
        const int16_t s = static_cast<int16_t>(v);
        if (s >= 0)
            valid++;
        if (s > 0)
            positive++;
    }
    if (valid == 0)
        return 0;
    const int32_t percent = 100 * positive / valid;
    m_DayMode = percent < 51 ? 1 : 0;
    return percent;
}
