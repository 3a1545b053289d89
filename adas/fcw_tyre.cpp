/*
 * fcw_tyre.cpp - the tyre trace of the vehicle ahead.
 *
 * Once a vehicle is confirmed, the day detector follows its tyre line (the
 * dark line where the rear tyres meet the road, bounded by its two side
 * edges) in a small window that moves with it from frame to frame. The
 * traced line gives the final box when the dominant box is missing and
 * narrows the dominant box to the tyre line's width. Caller: FCW_Main,
 * once per frame, for the own lane (FCW_MakeTireTrace_Lumora).
 *
 * FCW_MakeTireTrace is the trace of any lane slot, for a detector that
 * follows the neighbouring lanes too: a side lane's line that moves into
 * the own lane becomes the own lane's box. FCW_LeastSquareMethod tells a
 * lane marking among a side lane's shadow runs.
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

int32_t lane_width(int32_t slot, int32_t row)
{
    const int32_t r = row_index(row);
    return FCW_RightRgnX[slot][r] - FCW_LeftRgnX[slot][r] + 1;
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

/* The line has left the slot's lane: the region on its row starts right
 * of its first quarter or ends left of its last. */
bool left_the_lane(int32_t slot, const CFcwLineInfo &t)
{
    const int32_t r = row_index(t.sY);
    return FCW_LeftRgnX[slot][r] >= (t.sX0 + 3 * t.sX1) / 4 ||
           FCW_RightRgnX[slot][r] <= (3 * t.sX0 + t.sX1) / 4;
}

/* A window around the confirmed box d of a slot, and the traced line on
 * its vertical edges. */
void seed_from_box(int32_t slot, const CFcwRectInfo &d, int32_t bottomMax, CRectPos &window,
                   CFcwLineInfo &t)
{
    const int32_t b = d.sBottom;
    const int32_t lw = lane_width(slot, b);
    const int32_t mx = lw / 8;
    int32_t my = b >= m_DistanceMap[40] ? lw / 10 : lw / 8;
    if (my < 12)
        my = 12;
    window.sLeft = static_cast<int16_t>(d.sLeft - mx);
    window.sTop = static_cast<int16_t>(b - my);
    window.sRight = static_cast<int16_t>(d.sRight + mx);
    window.sBottom = static_cast<int16_t>(b + my);
    clamp_window(window, bottomMax);
    t.sX0 = d.sVertLeft;
    t.sX1 = d.sVertRight;
    t.sY = t.sY1 = d.sVertBottom;
}

/* The search in the window: shadow runs, grouping and checks; the
 * vertical edges of the first valid box, else of the whole window.
 * Leaves the pair rectangles in m_FCW_VerticalFinalGroup. */
void search_window(int32_t slot, int32_t speed, const uint8_t *image, const CRectPos &window)
{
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
    nFCW_ReGroupTHR2 = FCW_CalculateHorizontalReGrouping(slot, 230, m_FCW_ReGroupTHR2, 0, 20);
    FCW_CheckGroup(slot, nFCW_ReGroupTHR2, speed, m_FCW_ReGroupTHR2);

    nFCW_ReGroup = 0;
    CFcwRectInfo &b = m_FCW_ReGroup[0];
    CFcwRectInfo_INIT(&b);
    for (int32_t i = 0; i < nFCW_ReGroupTHR2; i++)
        if (m_FCW_ReGroupTHR2[i].sReject == 0) {
            b = m_FCW_ReGroupTHR2[i];
            break;
        }

    nFcwVeticalLine =
        FCW_CalculateVerticalLineSub_QVGA(slot, image, 30, 2, b.sLeft, b.sTop, b.sRight, b.sBottom);
    FCW_CalculateVerticalGroupingPairing(slot);
    if (nFCW_VerticalFinalGroup == 0) {
        for (CFcwLineInfo &l : m_FcwVerticalLine)
            CFcwLineInfo_INIT(&l);
        nFcwVeticalLine = FCW_CalculateVerticalLineSub_QVGA(
            slot, image, 30, 2, window.sLeft, window.sTop, window.sRight, window.sBottom);
        FCW_CalculateVerticalGroupingPairing(slot);
    }
}

/* After a successful search: the window follows the traced line. */
void follow_line(int32_t slot, const CFcwLineInfo &t, int32_t rowBefore, CRectPos &window)
{
    const int32_t lw = lane_width(slot, rowBefore);
    const int32_t mx = lw / 10;
    int32_t my = rowBefore >= m_DistanceMap[40] ? lw / 10 : lw / 6;
    if (my < 12)
        my = 12;
    window.sLeft = static_cast<int16_t>(t.sX0 - mx);
    window.sTop = static_cast<int16_t>(t.sY - my);
    window.sRight = static_cast<int16_t>(t.sX1 + mx);
    window.sBottom = static_cast<int16_t>(t.sY + my);
    clamp_window(window, 230);
}

/* The own lane's dominant box narrowed to a tyre line well inside the lane. */
void narrow_dominant(const CFcwLineInfo &t)
{
    if (IsDominantBox[0] != 1 || t.sY <= 0)
        return;
    const int32_t r = row_index(t.sY);
    if (t.sX0 > FCW_LeftRgnX[0][r] + 2 && t.sX1 < FCW_RightRgnX[0][r] - 2) {
        m_DominantBox[0].sLeft = t.sX0;
        m_DominantBox[0].sRight = t.sX1;
    }
}

bool reseed_wanted(int32_t slot)
{
    const CFcwRectInfo &d = m_DominantBox[slot];
    return m_IsVehicle[slot] == 1 && IsDominantBox[slot] == 1 && d.sVertLeft > 0 &&
           d.sVertRight > 0 && d.sVertBottom > 0;
}

bool trace_and_box_disagree(const CFcwLineInfo &t, const CFcwRectInfo &d)
{
    const int32_t vp = VANISH_POINT;
    return iabs(metres(t.sY + vp - 239) - metres(d.sBottom + vp - 239)) > 9;
}

} // namespace

void FCW_MakeTireTrace_Lumora(int32_t speed, const uint8_t *image)
{
    CRectPos &window = m_FCW_TireTraceWindow[0];
    CFcwLineInfo &t = m_FCW_TireTracedLine[0];
    const CFcwRectInfo &d = m_DominantBox[0];

    if (t.sY > 0 && left_the_lane(0, t))
        reset_trace(window, t);

    /* re-seed from a confirmed box with both side edges */
    if (reseed_wanted(0) && (window.sBottom < 1 || trace_and_box_disagree(t, d)))
        seed_from_box(0, d, 238, window, t);

    if (window.sBottom < 1) {
        reset_trace(window, t);
    } else {
        const int32_t rowBefore = t.sY;
        search_window(0, speed, image, window);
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
            follow_line(0, t, rowBefore, window);
            m_FCW_PrevTireTracedLine[0] = t;
            uFcwDetectMode = 0;
        }
    }

    narrow_dominant(t);
}

void FCW_MakeTireTrace(int32_t slot, int32_t speed, const uint8_t *image)
{
    if (slot < 0 || slot >= FCW_LANE_SLOTS)
        return;
    CRectPos &window = m_FCW_TireTraceWindow[slot];
    CFcwLineInfo &t = m_FCW_TireTracedLine[slot];
    const CFcwRectInfo &d = m_DominantBox[slot];

    /* a line that changed lanes */
    if (t.sY > 0) {
        const int32_t r = row_index(t.sY);
        if ((slot == 1 && t.sX0 >= FCW_LeftRgnX[0][r]) ||
            (slot == 2 && t.sX1 <= FCW_RightRgnX[0][r])) {
            /* a side lane's vehicle moved in front: the own lane's box */
            CFcwRectInfo &own = m_DominantBox[0];
            CFcwRectInfo_INIT(&own);
            own.sLeft = t.sX0;
            own.sRight = t.sX1;
            own.sBottom = t.sY;
            own.sTop = static_cast<int16_t>(t.sY - FCW_CalculateWidthFromDistance(t.sY));
            own.sWidth = static_cast<int16_t>(own.sRight - own.sLeft + 1);
            own.sHeight = static_cast<int16_t>(own.sBottom - own.sTop + 1);
            IsDominantBox[0] = 1;
            FCW_AgeDominantBoxes(0);
            reset_trace(window, t);
        } else if (slot == 0 && ((m_IsVehicle[1] == 1 && t.sX1 <= FCW_RightRgnX[1][r]) ||
                                 (m_IsVehicle[2] == 1 && t.sX0 >= FCW_LeftRgnX[2][r]))) {
            /* the own lane's line went over to a side lane's vehicle */
            reset_trace(window, t);
        }
    }
    if (t.sY > 0 && left_the_lane(slot, t))
        reset_trace(window, t);

    /* re-seed from a confirmed box with both side edges, only from a
     * window near the box */
    if (reseed_wanted(slot) &&
        (window.sBottom < 1 ||
         (iabs(window.sBottom - d.sBottom) <= 15 && trace_and_box_disagree(t, d))))
        seed_from_box(slot, d, 230, window, t);

    if (window.sBottom < 1) {
        reset_trace(window, t);
    } else {
        const int32_t rowBefore = t.sY;
        search_window(slot, speed, image, window);
        if (nFCW_VerticalFinalGroup == 0 || rowBefore < 1) {
            reset_trace(window, t);
            uFcwDetectMode = 0;
        } else {
            /* the outermost sides of the rectangles standing within 4 rows
             * of the previous trace (of all when none does) */
            const int32_t prevRow = m_FCW_PrevTireTracedLine[slot].sY;
            bool close = false;
            for (int32_t i = 0; i < nFCW_VerticalFinalGroup; i++)
                close = close || iabs(m_FCW_VerticalFinalGroup[i].sBottom - prevRow) <= 4;
            int32_t vl = 100000, vr = -100000, vb = -100000;
            for (int32_t i = 0; i < nFCW_VerticalFinalGroup; i++) {
                const CFcwVerticalRect &q = m_FCW_VerticalFinalGroup[i];
                if (close && iabs(q.sBottom - prevRow) > 4)
                    continue;
                vl = q.sLeft < vl ? q.sLeft : vl;
                vr = q.sRight > vr ? q.sRight : vr;
                vb = q.sBottom > vb ? q.sBottom : vb;
            }
            /* within the neighbouring lanes' outer borders, and within the
             * own lane when wider than it */
            const int32_t r = row_index(vb);
            if (FCW_LeftRgnX[1][r] != 0 && vl < FCW_LeftRgnX[1][r])
                vl = FCW_LeftRgnX[1][r];
            if (FCW_RightRgnX[2][r] != 0 && vr > FCW_RightRgnX[2][r])
                vr = FCW_RightRgnX[2][r];
            if (vr - vl + 1 > lane_width(0, r)) {
                vl = vl < FCW_LeftRgnX[0][r] ? FCW_LeftRgnX[0][r] : vl;
                vr = vr > FCW_RightRgnX[0][r] ? FCW_RightRgnX[0][r] : vr;
            }
            t.sX0 = static_cast<int16_t>(vl);
            t.sX1 = static_cast<int16_t>(vr);
            t.sY = t.sY1 = static_cast<int16_t>(vb);
            follow_line(slot, t, rowBefore, window);
            m_FCW_PrevTireTracedLine[slot] = t;
            uFcwDetectMode = 0;
        }
    }

    if (slot == 0)
        narrow_dominant(t);
}

/* ---- lane markings among a side lane's runs ------------------------------------------ */

int32_t FCW_LeastSquareMethod(int32_t slot, int32_t count, const CFcwLineInfo *lines)
{
    if (count <= 0)
        return 0;
    /* the outer end of each row's runs, row by row up the picture */
    int32_t bottom = -1, top = 240;
    for (int32_t i = 0; i < count; i++) {
        bottom = lines[i].sY > bottom ? lines[i].sY : bottom;
        top = lines[i].sY < top ? lines[i].sY : top;
    }
    int32_t px[240], py[240];
    int32_t n = 0;
    for (int32_t row = bottom; row >= top && row >= 0; row--) {
        bool found = false;
        int32_t x = 0;
        for (int32_t i = 0; i < count; i++) {
            if (lines[i].sY != row)
                continue;
            const int32_t end = slot == 2 ? lines[i].sX0 : lines[i].sX1;
            if (!found || (slot == 2 ? end < x : end > x))
                x = end;
            found = true;
        }
        if (!found) {
            if (n > 5)
                break;
            continue;
        }
        px[n] = x;
        py[n] = 239 - row;
        n++;
    }
    if (n < 2)
        return 0;
    /* x = a0 + y x a1 / 1000 by integer least squares; the sums are kept
     * in 64 bits so that no number of lines can overflow them */
    int64_t sx = 0, sy = 0, sxy = 0, syy = 0;
    for (int32_t i = 0; i < n; i++) {
        sx += px[i];
        sy += py[i];
        sxy += static_cast<int64_t>(px[i]) * py[i];
        syy += static_cast<int64_t>(py[i]) * py[i];
    }
    const int64_t num = n * sxy - sy * sx, den = n * syy - sy * sy;
    if (den == 0)
        return 0;
    int64_t a1;
    if ((num >= 1000000 || num <= -1000000) && den / 1000 != 0)
        a1 = num / (den / 1000);
    else
        a1 = 1000 * num / den;
    const int64_t a0 = sx / n - (sy * a1) / (1000 * n);
    int64_t dev = 0;
    for (int32_t i = 0; i < n; i++) {
        const int64_t d = px[i] - (a0 + py[i] * a1 / 1000);
        dev += d < 0 ? -d : d;
    }
    const int64_t mean1000 = 1000 * dev / n;
    return (mean1000 < 3000 && n > 35) || (mean1000 < 4000 && n > 40) ? 1 : 0;
}
