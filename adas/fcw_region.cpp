/*
 * fcw_region.cpp - the vehicle search regions from the lane result.
 *
 * Callers: the lane detection step, every frame in which it runs, before
 * the vehicle detector. The own lane (slot 0) comes from one lane line per
 * side or from the lane tracker's filtered lines; the neighbouring lanes
 * (slots 1 and 2) are derived from it. The night detector reads a wider own
 * lane. Rows count from the top; a lane line's column at image row r is
 * a0 + (239 - r) x a1 / 1000. Rows no operation writes keep their values.
 */
#include "fcw.h"
#include "ldws.h"

namespace {

int32_t line_x(const CRoadLine &line, int32_t row) { return line.a0 + ((239 - row) * line.a1) / 1000; }

int32_t night_widen(int32_t row) { return 3 * ((row * 24) / 240); }

} // namespace

void FCW_MakeRegion(int32_t, CRoadLine line)
{
    const int32_t vp = VANISH_POINT;
    const int32_t vanishX = line.a0 + (vp * line.a1) / 1000;
    const bool left = line.a0 < _IMGM;
    for (int32_t r = 230; r >= 240 - vp; r--) {
        if (r < 0 || r > 239)
            continue;
        int32_t x = line_x(line, r);
        if (left) {
            FCW_LeftRgnX[0][r] = static_cast<int16_t>(x < 8 ? 8 : x);
            int32_t n = x - night_widen(r);
            FCW_NIGHT_LeftRgnX[r] = static_cast<int16_t>(n < 0 ? 0 : n);
        } else {
            FCW_RightRgnX[0][r] = static_cast<int16_t>(x >= 316 ? 315 : x);
            int32_t n = x + night_widen(r);
            FCW_NIGHT_RightRgnX[r] = static_cast<int16_t>(n > 316 ? 316 : n);
        }
    }
    for (int32_t r = 240 - vp; r >= 220 - vp; r--) {
        if (r < 0 || r > 239)
            continue;
        if (left) {
            int32_t n = vanishX - night_widen(r);
            FCW_NIGHT_LeftRgnX[r] = static_cast<int16_t>(n < 0 ? 0 : n);
        } else {
            int32_t n = vanishX + night_widen(r);
            FCW_NIGHT_RightRgnX[r] = static_cast<int16_t>(n > 316 ? 316 : n);
        }
    }
}

void FCW_KalmanMakeRegion(void)
{
    const int32_t vp = VANISH_POINT;
    int32_t rTop = 240 - static_cast<int32_t>(uNumPlot);
    if (rTop < 0)
        rTop = 0;
    for (int r = 0; r < 240; r++)
        FCW_LeftRgnX[0][r] = FCW_RightRgnX[0][r] = 0;
    const bool leftHigh = ariLeftPlotPxv[10] >= ariRightPlotPxv[10];
    const int16_t *H = leftHigh ? ariLeftPlotPxv : ariRightPlotPxv;
    const int16_t *L = leftHigh ? ariRightPlotPxv : ariLeftPlotPxv;
    int16_t *left = FCW_LeftRgnX[0], *right = FCW_RightRgnX[0];
    for (int32_t r = rTop; r <= 239; r++) {
        int32_t w = (H[239 - r] - L[239 - r] + 1) / 12;
        left[r] = static_cast<int16_t>(160 - H[239 - r] - w);
        right[r] = static_cast<int16_t>(160 - L[239 - r] + w);
    }
    if (rTop <= 239) {
        const int32_t w0 = (right[rTop] - left[rTop] + 1) / 12;
        for (int32_t r = 242 - vp; r <= rTop - 1; r++) {
            if (r < 0 || r > 239)
                continue;
            if (leftHigh) {
                left[r] = left[rTop];
                right[r] = right[rTop];
            } else {
                left[r] = static_cast<int16_t>(left[rTop] - w0);
                right[r] = static_cast<int16_t>(right[rTop] + w0);
            }
        }
    }
    for (int32_t r = 239 - vp; r <= 239; r++) {
        if (r < 0)
            continue;
        if (left[r] < 0)
            left[r] = 0;
        if (right[r] > 319)
            right[r] = 319;
    }
    if (m_state != 1)
        return;
    /* One lane line: a virtual border on the missing side. */
    const int32_t ya = vp - _TAGPOINT1, yb = vp - _TAGPOINT2;
    int32_t xa, xb;
    if (m_PrimaryLane.a0 < _REALCENTER) {
        xa = _IMGM + _WIDTH_MID1 * 11 / 20;
        xb = _IMGM + _WIDTH_MID2 * 11 / 20;
    } else {
        xa = _IMGM - _WIDTH_MID1 * 11 / 20;
        xb = _IMGM - _WIDTH_MID2 * 11 / 20;
    }
    CRoadLine v;
    CRoadLine_INIT(&v);
    v.a1 = ya != yb ? (xa - xb) * 1000 / (ya - yb) : 0;
    v.a0 = xa - (ya * v.a1) / 1000;
    CCalcIntensity_LaneClipping(1, &v);
    const bool primaryLeft = m_PrimaryLane.a0 < _IMGM;
    for (int32_t r = 230; r >= 240 - vp; r--) {
        if (r < 0 || r > 239)
            continue;
        int32_t x = v.a0 + ((239 - r) * v.a1) / 1000;
        if (primaryLeft) {
            if (x > 315)
                x = 315;
            if (right[r] < x)
                right[r] = static_cast<int16_t>(x);
        } else {
            if (x < 5)
                x = 5;
            if (x < left[r])
                left[r] = static_cast<int16_t>(x);
        }
    }
}

void FCW_KalmanMakeOuterRegion(void)
{
    for (int r = 0; r < 240; r++) {
        const int32_t l0 = FCW_LeftRgnX[0][r], r0 = FCW_RightRgnX[0][r];
        FCW_RightRgnX[1][r] = static_cast<int16_t>(l0);
        FCW_LeftRgnX[2][r] = static_cast<int16_t>(r0);
        const int32_t w = ((r0 - l0 + 1) * 11) / 10;
        int32_t a = l0 - w, b = r0 + w;
        FCW_LeftRgnX[1][r] = static_cast<int16_t>(a < 0 ? 0 : a);
        FCW_RightRgnX[2][r] = static_cast<int16_t>(b > 319 ? 319 : b);
    }
    for (int32_t r = 242 - VANISH_POINT; r <= 243 - VANISH_POINT; r++) {
        if (r < 0 || r > 239)
            continue;
        FCW_LeftRgnX[1][r] = FCW_RightRgnX[1][r] = 0;
        FCW_LeftRgnX[2][r] = FCW_RightRgnX[2][r] = 0;
    }
}

void FCW_MakeOuterRegion(int32_t width, CRoadLine line)
{
    const int32_t vp = VANISH_POINT;
    int32_t w = m_AverageRoadWidthMean >= 1 ? m_AverageRoadWidthMean : width;
    if (w < 0)
        w = 0;
    const int32_t ya = vp - _TAGPOINT1, yb = vp - _TAGPOINT2;
    const bool left = line.a0 < _IMGM;
    /* The outer border runs through a point 13/25 of a road width outside
     * the line at the upper tag row and a whole width outside at the
     * lower one. */
    CRoadLine outer;
    CRoadLine_INIT(&outer);
    if (w > 0) {
        const int32_t s = left ? -1 : 1;
        outer = LDWS_LineThrough(line_x(line, 239 - ya) + s * (13 * w / 25), ya,
                                 line_x(line, 239 - yb) + s * w, yb);
    }
    const int32_t slot = left ? 1 : 2;
    for (int32_t r = 230; r >= 240 - vp; r--) {
        if (r < 0 || r > 239)
            continue;
        const int32_t inner = line_x(line, r) + (left ? -(r / 30) : r / 30);
        if (left) {
            FCW_RightRgnX[slot][r] = static_cast<int16_t>(inner < 5 ? 5 : inner);
            if (w > 0) {
                const int32_t o = line_x(outer, r);
                FCW_LeftRgnX[slot][r] = static_cast<int16_t>(o < 5 ? 5 : o);
            }
        } else {
            FCW_LeftRgnX[slot][r] = static_cast<int16_t>(inner >= 316 ? 315 : inner);
            if (w > 0) {
                const int32_t o = line_x(outer, r);
                FCW_RightRgnX[slot][r] = static_cast<int16_t>(o >= 316 ? 315 : o);
            }
        }
    }
}
