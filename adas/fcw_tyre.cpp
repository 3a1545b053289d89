/*
 * fcw_tyre.cpp - the tyre trace of the vehicle ahead.
 *
 * Once a vehicle is confirmed, the day detector follows its tyre line (the
 * dark line where the rear tyres meet the road, bounded by its two side
 * edges) in a small window that moves with it from frame to frame. The
 * traced line gives the final box when the dominant box is missing and
 * narrows the dominant box to the tyre line's width. Caller: FCW_Main,
 * once per frame, for the own lane.
 */
#include "fcw.h"
#include "fcw_kalman.h"

namespace {

int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

int32_t row_index(int32_t row) { return row < 0 ? 0 : row > 239 ? 239 : row; }

/* Distance in whole metres of a row counted below the horizon. */
int32_t metres(int32_t rowsBelow)
{
    if (rowsBelow < 1)
        return 80;
    return static_cast<int32_t>(FCW_RowDistance(rowsBelow));
}

int32_t lane_width(int32_t row)
{
    const int32_t r = row_index(row);
    return FCW_RightRgnX[0][r] - FCW_LeftRgnX[0][r] + 1;
}

void clamp_window(CRectPos &w, int32_t bottomMax)
{
    if (w.sLeft < 0)
        w.sLeft = 0;
    if (w.sRight > 319)
        w.sRight = 319;
    if (w.sBottom > bottomMax)
        w.sBottom = static_cast<int16_t>(bottomMax);
    if (w.sTop < 0)
        w.sTop = 0;
}

void reset_trace(CRectPos &window, CFcwLineInfo &line)
{
    CRectPos_INT(&window);
    CFcwLineInfo_INIT(&line);
}

} // namespace

void FCW_MakeTireTrace_Lumora(int32_t speed, const uint8_t *image)
{
    const int32_t vp = VANISH_POINT;
    CRectPos &window = m_FCW_TireTraceWindow[0];
    CFcwLineInfo &t = m_FCW_TireTracedLine[0];
    CFcwRectInfo &d = m_DominantBox[0];

    /* the line has left the lane */
    if (t.sY > 0) {
        const int32_t r = row_index(t.sY);
        if (FCW_LeftRgnX[0][r] >= (t.sX0 + 3 * t.sX1) / 4 ||
            FCW_RightRgnX[0][r] <= (3 * t.sX0 + t.sX1) / 4)
            reset_trace(window, t);
    }

    /* re-seed from a confirmed box with both side edges */
    if (m_IsVehicle[0] == 1 && IsDominantBox[0] == 1 && d.sVertLeft > 0 && d.sVertRight > 0 &&
        d.sVertBottom > 0) {
        bool reseed = window.sBottom < 1;
        if (!reseed)
            reseed = iabs(metres(t.sY + vp - 239) - metres(d.sBottom + vp - 239)) > 9;
        if (reseed) {
            const int32_t b = d.sBottom;
            const int32_t lw = lane_width(b);
            const int32_t mx = lw / 8;
            int32_t my = b >= m_DistanceMap[40] ? lw / 10 : lw / 8;
            if (my < 12)
                my = 12;
            window.sLeft = static_cast<int16_t>(d.sLeft - mx);
            window.sTop = static_cast<int16_t>(b - my);
            window.sRight = static_cast<int16_t>(d.sRight + mx);
            window.sBottom = static_cast<int16_t>(b + my);
            clamp_window(window, 238);
            t.sX0 = d.sVertLeft;
            t.sX1 = d.sVertRight;
            t.sY = t.sY1 = d.sVertBottom;
        }
    }

    if (window.sBottom < 1) {
        reset_trace(window, t);
    } else {
        const int32_t rowBefore = t.sY;
        uFcwDetectMode = 1;
        for (CFcwLineInfo &l : m_FcwVerticalLine)
            CFcwLineInfo_INIT(&l);
        for (CFcwLineInfo &l : m_FCWLine2)
            CFcwLineInfo_INIT(&l);
        nFCWLine2 = 0;
        FCW_CalculateHorizontalLine_Tracing(image, window);
        for (int i = 0; i < 30; i++)
            CFcwRectInfo_INIT(&m_FCW_Group[i]);
        nFCW_Group = FCW_CalculateHorizontalGrouping_Tracing(nFCWLine2, m_FCWLine2, m_FCW_Group);
        nFCW_ReGroupTHR2 = FCW_CalculateHorizontalReGrouping(0, 230, m_FCW_ReGroupTHR2, 0, 20);
        FCW_CheckGroup(0, nFCW_ReGroupTHR2, speed, m_FCW_ReGroupTHR2);

        nFCW_ReGroup = 0;
        CFcwRectInfo &b = m_FCW_ReGroup[0];
        CFcwRectInfo_INIT(&b);
        for (int32_t i = 0; i < nFCW_ReGroupTHR2; i++)
            if (m_FCW_ReGroupTHR2[i].sReject == 0) {
                b = m_FCW_ReGroupTHR2[i];
                break;
            }

        nFcwVeticalLine =
            FCW_CalculateVerticalLineSub_QVGA(0, image, 30, 2, b.sLeft, b.sTop, b.sRight, b.sBottom);
        FCW_CalculateVerticalGroupingPairing(0);
        if (nFCW_VerticalFinalGroup == 0) {
            for (CFcwLineInfo &l : m_FcwVerticalLine)
                CFcwLineInfo_INIT(&l);
            nFcwVeticalLine = FCW_CalculateVerticalLineSub_QVGA(
                0, image, 30, 2, window.sLeft, window.sTop, window.sRight, window.sBottom);
            FCW_CalculateVerticalGroupingPairing(0);
        }

        if (nFCW_VerticalFinalGroup == 0 || rowBefore < 1) {
            reset_trace(window, t);
            uFcwDetectMode = 0;
        } else {
            const CFcwLineInfo &prev = m_FCW_PrevTireTracedLine[0];
            int32_t vb, vl, vr;
            FCW_PickVerticalSides(m_FCW_VerticalFinalGroup, nFCW_VerticalFinalGroup, true, prev.sY,
                                  prev.sX0, prev.sX1, &vb, &vl, &vr);
            t.sX0 = static_cast<int16_t>(vl);
            t.sX1 = static_cast<int16_t>(vr);
            t.sY = t.sY1 = static_cast<int16_t>(vb);
            const int32_t lw = lane_width(rowBefore);
            const int32_t mx = lw / 10;
            int32_t my = rowBefore >= m_DistanceMap[40] ? lw / 10 : lw / 6;
            if (my < 12)
                my = 12;
            window.sLeft = static_cast<int16_t>(t.sX0 - mx);
            window.sTop = static_cast<int16_t>(t.sY - my);
            window.sRight = static_cast<int16_t>(t.sX1 + mx);
            window.sBottom = static_cast<int16_t>(t.sY + my);
            clamp_window(window, 230);
            m_FCW_PrevTireTracedLine[0] = t;
            uFcwDetectMode = 0;
        }
    }

    /* narrowing of the dominant box to the tyre line */
    if (IsDominantBox[0] == 1 && t.sY > 0) {
        const int32_t r = row_index(t.sY);
        if (t.sX0 > FCW_LeftRgnX[0][r] + 2 && t.sX1 < FCW_RightRgnX[0][r] - 2) {
            d.sLeft = t.sX0;
            d.sRight = t.sX1;
        }
    }
}
