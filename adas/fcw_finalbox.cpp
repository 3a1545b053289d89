/*
 * fcw_finalbox.cpp - the detector's published boxes of the frame.
 *
 * FCW_MakeFinalBox builds m_FCW_FinalBox (entry 0 the own-lane target,
 * entries 6..9 side vehicles) from the tyre line or the dominant box, gives
 * each a distance, keeps a near target alive through short dropouts at low
 * speed, and derives a width-based bottom row for the width filter. Caller:
 * FCW_Main, after the tyre trace and before the filters.
 */
#include "fcw.h"
#include "fcw_kalman.h"

#include <cmath>

namespace {

int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

int32_t width_of(const CFcwRectInfo &b) { return b.sRight - b.sLeft + 1; }

void from_line(CFcwRectInfo &b, const CFcwLineInfo &t)
{
    CFcwRectInfo_INIT(&b);
    b.sLeft = t.sX0;
    b.sRight = t.sX1;
    b.sBottom = t.sY;
    // A traced line has no height, so the box is made as tall as the width expected at its row.
    b.sTop = static_cast<int16_t>(t.sY - FCW_CalculateWidthFromDistance(t.sY));
}

void near_memory(CFcwRectInfo &target)
{
    // With the flag off the memory is emptied, with a target it is refreshed together with its
    // tyre window and line, and with the flag on but no target it stays untouched, ready for the
    // dropout bridge.
    if (uFcwIsCarNear == 0) {
        CFcwRectInfo_INIT(&m_FCW_CarNearLastBox);
        CRectPos_INT(&m_FCW_NearLastTireTraceWindow);
        CFcwLineInfo_INIT(&m_FCW_NearLastTireTracedLine);
    } else if (target.sBottom > 0) {
        m_FCW_CarNearLastBox = target;
        m_FCW_NearLastTireTraceWindow = m_FCW_TireTraceWindow[0];
        m_FCW_NearLastTireTracedLine = m_FCW_TireTracedLine[0];
    }
}

} // namespace

float FCW_RowDistance(int32_t rowsBelowHorizon)
{
    return vonra_ConvertPnyvToZn(static_cast<float>(rowsBelowHorizon) / 512.0f) * 256.0f;
}

void FCW_MakeFinalBox(int32_t speed)
{
    for (CFcwRectInfo &b : m_FCW_FinalBox)
        CFcwRectInfo_INIT(&b);
    CFcwRectInfo &target = m_FCW_FinalBox[0];
    const CFcwLineInfo &t = m_FCW_TireTracedLine[0];
    const bool traced = t.sY > 0;

    if (m_IsVehicle[0] != 1) {
        if (traced)
            from_line(target, t);
    } else if (IsDominantBox[0] != 1 && traced) {
        from_line(target, t);
    } else {
        target = m_DominantBox[0];
    }
    if (uFcwIsCarNear == 1 && traced && t.sY > m_DistanceMap[8])
        from_line(target, t);

    /* side vehicles */
    int32_t next = 6;
    for (int32_t slot = 0; slot < FCW_LANE_SLOTS; slot++)
        for (int32_t i = 0; i < nFCW_SideReGroup[slot] && i < FCW_MAX_SIDE; i++) {
            CFcwRectInfo &s = m_FCW_SideReGroup[slot][i];
            if (s.sStatus != 1 || FCW_CheckIsCrossRect(&s, &m_FCW_FinalBox[slot]) != 0)
                continue;
            m_FCW_FinalBox[next] = s;
            // Entry 9 is the last: once it is reached, further side vehicles overwrite it.
            if (next < 9)
                next++;
        }

    /* hold the width through jumps */
    const CFcwRectInfo &prev = m_FCW_PrevFinalBox;
    if (target.sBottom > 0 && prev.sBottom > 0) {
        const int32_t wp = width_of(prev), wc = width_of(target);
        // Widths from 0.7 to 1.3 times the previous one are accepted: after 100 columns, 70 to
        // 130. Outside that, the edge that moved more is rebuilt from the other, so the box gets
        // its old 100 columns back.
        if (!(7 * wp <= 10 * wc && 10 * wc <= 13 * wp)) {
            if (iabs(target.sLeft - prev.sLeft) >= iabs(target.sRight - prev.sRight))
                target.sLeft = static_cast<int16_t>(target.sRight - wp + 1);
            else
                target.sRight = static_cast<int16_t>(target.sLeft + wp - 1);
        }
        if (IsRealDominantBox[0] == 1)
            m_DominantBox[0] = target;
    }

    /* distances */
    float fallback = 0;
    for (CFcwRectInfo &b : m_FCW_FinalBox) {
        if (b.sBottom <= 0)
            continue;
        const int32_t below = b.sBottom + VANISH_POINT - 239;
        float dist = below > 0 ? FCW_RowDistance(below) : 80.0f;
        // The negated test catches a NaN as well as a negative.
        if (!(dist >= 0.0f))
            dist = 0.0f;
        if (dist > 80.0f)
            dist = 80.0f;
        b.sDistance = static_cast<int16_t>(dist);
        fallback = dist;
    }
    // Stored before the dropout bridge below, so a remembered box does not become the width
    // reference, and a frame without a target switches the width hold off for the next.
    m_FCW_PrevFinalBox = target;

    near_memory(target);
    // sDistance is in whole metres, so 6 is the largest value that passes and 6.9 m still counts
    // as near. The second near_memory call serves the frame that raises the flag, since the first
    // one emptied the memory.
    if (target.sDistance > 0 && target.sDistance <= 6.5)
        uFcwIsCarNear = 1;
    near_memory(target);
    // No frame count limits the bridge; it can repeat as long as the speed stays below 11. From 11
    // to 15 the flag survives without a bridge, and above 15 it falls.
    if (uFcwIsCarNear == 1 && target.sBottom <= 0 && speed < 11) {
        target = m_FCW_CarNearLastBox;
        m_FCW_TireTraceWindow[0] = m_FCW_NearLastTireTraceWindow;
        m_FCW_TireTracedLine[0] = m_FCW_NearLastTireTracedLine;
    }
    if (speed > 15)
        uFcwIsCarNear = 0;

    for (int i = 0; i < FCW_HISTORY - 1; i++)
        m_FCW_FinalBoxWidth[i] = m_FCW_FinalBoxWidth[i + 1];
    m_FCW_FinalBoxWidth[FCW_HISTORY - 1] = target.sBottom > 0 ? width_of(target) : 0;

    /* distance x width of the tracked vehicle, learnt once */
    const float *dist = m_FCW_FinalBox_History_KalmanDistance;
    const int32_t *width = m_FCW_FinalBoxWidth;
    if (dist[27] > 0 && m_fcw_bottom_constant == 0) {
        float sum = 0;
        int n = 0;
        for (int k = 27; k <= 29; k++)
            if (dist[k] > 0 && width[k] >= 1) {
                // 20 m at 53 columns gives 20 * 53 * 600 / 320 = 1987.5, inside the limits of 1500
                // and 2500 applied below.
                sum += dist[k] * static_cast<float>(width[k]) * 600.0f / 320.0f;
                n++;
            }
        float c = n > 0 ? sum / static_cast<float>(n)
                        : static_cast<float>(width[29]) * 600.0f * fallback / 320.0f;
        if (c < 1500.0f)
            c = 1500.0f;
        if (c > 2500.0f)
            c = 2500.0f;
        m_fcw_bottom_constant = c;
    }
    // The learnt product is turned back into a distance, 2000 at 40 columns giving 26.7 m, and
    // then into an image row by inverting FCW_RowDistance with the same 256 and 512.
    if (target.sBottom > 0 && m_fcw_bottom_constant > 0 && width[29] > 0) {
        float dw = m_fcw_bottom_constant * 320.0f / (static_cast<float>(width[29]) * 600.0f);
        if (dw > 100.0f)
            dw = 100.0f;
        if (dw > 0) {
            const float focal = vonra_ConvertPnyvToZn(1.0f); /* A x H / 256 */
            const float rows = focal * 256.0f * 512.0f / dw;
            target.sWidthBottom = static_cast<int16_t>(static_cast<int32_t>(rows) - VANISH_POINT + 239);
        }
    }
    // Cleared after its last use in the frame, so the next vehicle learns its own product.
    if (m_IsVehicle[0] != 1)
        m_fcw_bottom_constant = 0;
}
