/*
 * fcw_alarm.cpp - vehicle confirmation and the headway and collision
 * alarm requests.
 *
 * FCW_PostProcessII decides, in the middle of each day frame, whether the
 * dominant box is a confirmed vehicle, holding the last confirmed box
 * through short gaps: seven frames with a tracked box and five with both
 * side edges make a vehicle, three empty frames end it. FCW_PostProcessIII
 * runs after the distance filter and turns distance and relative speed
 * into the headway time, the headway alarm request and the collision alarm
 * request that the engine's alarm decisions read. Frame thread.
 */
#include "fcw.h"

namespace {

template <typename T, size_t N> void shift_in(T (&h)[N], T v)
{
    for (size_t i = 0; i + 1 < N; i++)
        h[i] = h[i + 1];
    h[N - 1] = v;
}

} // namespace

void FCW_PostProcessII(int32_t slot)
{
    CFcwRectInfo &d = m_DominantBox[slot];
    int32_t row = 0;
    if (IsDominantBox[slot] == 1 && d.uTrackLevel == 3 && d.sBottom > 0 && d.sBottom < 240 &&
        FCW_RightRgnX[slot][d.sBottom] > FCW_LeftRgnX[slot][d.sBottom])
        row = d.sBottom;
    shift_in(m_IsVehicleFrame[slot], row);

    if (m_IsVehicle[slot] == 0)
        uFcwInitCarWidth[slot] = 0;
    if (slot < FCW_LANE_SLOTS) {
        shift_in(uFcwInitCarFrames[slot], static_cast<uint8_t>(d.sWidthRatio));
        if (m_IsVehicle[slot] == 1 && uFcwInitCarWidth[slot] == 0) {
            int32_t sum = 0, n = 0;
            for (uint8_t w : uFcwInitCarFrames[slot])
                if (w != 0) {
                    sum += w;
                    n++;
                }
            if (n > 0)
                uFcwInitCarWidth[slot] = static_cast<uint8_t>(sum / n);
        }
    }

    const int32_t *frames = m_IsVehicleFrame[slot];
    int32_t seen = 0, empty = 0;
    for (int i = slot > 0 ? 1 : 3; i <= 9; i++)
        if (frames[i] > 0)
            seen++;
    for (int i = 7; i <= 9; i++)
        if (frames[i] == 0)
            empty++;
    const int32_t needed = slot > 0 ? 9 : 7;

    if (seen == needed) {
        m_IsVehicle[slot] = 1;
        m_FCW_LastDominantBox[slot] = d;
        if (slot == 0)
            m_FCW_LastEstimatedTTC = m_FCW_EstimatedTTC;
    }
    if (m_IsPrevVehicle[slot] == 0 && slot < FCW_LANE_SLOTS) {
        int32_t both = 0;
        for (uint8_t v : m_FCW_IsVerticalDominant[slot])
            if (v == 1)
                both++;
        if (both < 5)
            m_IsVehicle[slot] = 0;
    }
    if (m_IsVehicle[slot] == 1) {
        if (empty == 3) {
            m_IsVehicle[slot] = 0;
        } else if (IsDominantBox[slot] == 1 && d.uTrackLevel != 0) {
            if (slot == 0)
                m_FCW_EstimatedTTC = m_FCW_LastEstimatedTTC;
        } else {
            d = m_FCW_LastDominantBox[slot];
            if (slot == 0)
                m_FCW_EstimatedTTC = m_FCW_LastEstimatedTTC;
        }
    }
}

/* Headway time in ms at the own speed, capped at 3000 and quantised down. */
int32_t FCW_QuantiseHeadway(int32_t ms)
{
    if (ms > 3000)
        ms = 3000;
    if (ms <= 1000)
        return ms / 50 * 50;
    if (ms > 2000)
        return ms / 500 * 500;
    return ms / 200 * 200;
}

float FCW_RelativeTimeToCollision(float distance, float speed)
{
    if (speed > -0.1f && speed < 0.1f)
        return 0.0f; /* the dead band: no relative speed to divide by */
    const float t = distance / speed;
    return t < -100.0f ? -100.0f : t > 100.0f ? 100.0f : t;
}

void FCW_PostProcessIII(int32_t speed)
{
    const float D = fFcwKalmanDistanceM, S = fFcwKalmanSpeedKph;
    shift_in(m_IsVehicleFrameII, static_cast<uint8_t>(m_IsVehicle[0] != 0));
    m_2IsVehicle = 0;
    for (uint8_t v : m_IsVehicleFrameII)
        if (v != 0)
            m_2IsVehicle = 1;
    m_FCW_SameVehicleNo = m_IsVehicle[0] != 0 ? m_FCW_SameVehicleNo + 1 : 0;

    if (uFcwIsVehicleInDrivingLane == 1) {
        if (D > 1.0f) {
            m_FCW_EstimatedDistance = static_cast<int32_t>(D * 1.05f - 1.0f);
            if (m_FCW_EstimatedDistance < 1)
                m_FCW_EstimatedDistance = 1;
        }
        if (speed > 0)
            m_FCW_EstimatedTTC = FCW_QuantiseHeadway(3600 * m_FCW_EstimatedDistance / speed);
        else
            m_FCW_EstimatedTTC = FCW_QuantiseHeadway(m_FCW_EstimatedTTC);
    }
    shift_in(m_FCW_EstimatedTTCFrames, static_cast<uint16_t>(m_FCW_EstimatedTTC));

    /* a headway time of 0 is none measured yet (as the night detector and
     * the frame loop's status read it) */
    m_FCW_bSecondAlarm = m_IsVehicle[0] == 1 && m_FCW_EstimatedTTC >= 1 &&
                                 m_FCW_EstimatedTTC <= m_FCW_bSecondAlarmTTC && S <= 0.0f
                             ? 1
                             : 0;
    m_FCW_bSecondAlarmII = 0;

    int32_t v = speed < 0 ? 0 : speed > 80 ? 80 : speed;
    m_blackbox_ref_ttc = -fRcwRelatveTtcRef[v];

    uFCW_bRelativeAlarm = 0;
    uFCW_IsRelativeAlarm = 0;
    fFCW_RelativeTTC = FCW_RelativeTimeToCollision(D, S);

    if (m_FCW_EstimatedTTC <= 1000 && speed > 2 && D <= 25.0f && m_FCW_FinalBox[0].sBottom > 0 &&
        fFCW_RelativeTTC < 0 && fFCW_RelativeTTC >= m_blackbox_ref_ttc)
        uFCW_IsRelativeAlarm = 1;
    if (speed > 60)
        uFCW_bRelativeAlarm = uFCW_IsRelativeAlarm && uFCW_IsPrevRelativeAlarm ? 1 : 0;
    else
        uFCW_bRelativeAlarm =
            uFCW_IsRelativeAlarm && uFCW_IsPrevRelativeAlarm && uFCW_IsPrevPrevRelativeAlarm ? 1
                                                                                            : 0;
    uFCW_IsPrevPrevPrevRelativeAlarm = uFCW_IsPrevPrevRelativeAlarm;
    uFCW_IsPrevPrevRelativeAlarm = uFCW_IsPrevRelativeAlarm;
    uFCW_IsPrevRelativeAlarm = uFCW_IsRelativeAlarm;
    fFCW_PrevRelativeTTC = fFCW_RelativeTTC;

    if (m_2IsVehicle == 0 && m_FCW_FinalBox[0].sBottom <= 0) {
        m_FCW_EstimatedDistance = 0;
        m_FCW_EstimatedTTC = 0;
    }
}
