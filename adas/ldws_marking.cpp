/*
 * ldws_marking.cpp - bright marking runs in the lane search windows.
 *
 * Callers: the lane step (default windows in the search phase, windows
 * around the last lines while tracking, then the run extraction).
 * Threads: the engine's frame thread only.
 *
 * DESIGN: a run is a horizontal stretch of band-image pixels above 15 on
 * one row. Only columns inside the two search intervals of the row start a
 * run: the primary interval around the last primary line and the other
 * interval around the last other line, or, with a single last line, around
 * where the other line is expected one lane width away. A run may extend
 * beyond its interval. Runs touching the scan limits (columns 5 and 314)
 * are cut by them and are not stored; near rows need longer runs.
 */
#include "ldws.h"

#include "ldws_geom.h"

namespace {

constexpr int32_t RUN_THRESHOLD = 15; /* a pixel above it is bright */
constexpr int32_t SCAN_FIRST = 5;
constexpr int32_t SCAN_LAST = 314;

inline uint8_t pixel(const uint8_t *image, int32_t x, int32_t y)
{
    return image[(239 - y) * LDWS_IMAGE_W + x];
}

/* The default line through the vanishing point with slope a1. */
CRoadLine default_line(int32_t a1)
{
    CRoadLine line;
    CRoadLine_INIT(&line);
    line.a1 = a1;
    line.a0 = _IMGM - ldws_mul(VANISH_POINT, a1) / 1000;
    CCalcIntensity_LaneClipping(1, &line);
    return line;
}

void window_around(const CRoadLine &line, int32_t w, int32_t *window)
{
    window[0] = line.sLowX - w;
    window[1] = line.sLowY;
    window[2] = line.sLowX + w;
    window[3] = line.sLowY;
    window[4] = line.sHighX + w;
    window[5] = line.sHighY;
    window[6] = line.sHighX - w;
    window[7] = line.sHighY;
}

/* Least extra pixels (after the first) a run needs on row y. */
int32_t min_extra_day(int32_t y)
{
    if (y < VANISH_POINT - 100)
        return 3;
    if (y < VANISH_POINT - 60)
        return 2;
    return 1;
}

int32_t min_extra_night(int32_t y)
{
    return y < VANISH_POINT - 100 ? 3 : 2;
}

/* Follows a run that starts at x on row y; returns its last column and
 * fills sum and extra. */
int32_t follow_run(const uint8_t *image, int32_t x, int32_t y, int32_t *sum, int32_t *extra)
{
    int32_t right = x;
    *sum = pixel(image, x, y);
    *extra = 0;
    for (int32_t c = x + 1; c <= SCAN_LAST && pixel(image, c, y) > RUN_THRESHOLD; ++c) {
        *sum += pixel(image, c, y);
        *extra += 1;
        right = c;
    }
    return right;
}

/* Stores a run when it is long enough and not cut by the scan limits.
 * Returns false once the list is full. */
bool store_run(CLinePoint *runs, int32_t *count, int32_t left, int32_t right, int32_t y,
               int32_t sum, int32_t extra, int32_t minExtra)
{
    if (extra < minExtra || left == SCAN_FIRST || right == SCAN_LAST)
        return true;
    CLinePoint &r = runs[*count];
    r.sXLeft = static_cast<uint16_t>(left);
    r.sXRight = static_cast<uint16_t>(right);
    int32_t mean = sum / (extra + 1);
    r.sMean = static_cast<uint16_t>(mean > 255 ? 255 : mean);
    r.sY = static_cast<uint16_t>(y & 0xFF);
    *count += 1;
    return *count < LDWS_MAX_RUNS;
}

} // namespace

/* ---- windows ---------------------------------------------------------------------- */

void CCalcIntensity_SetBasicPattern(int32_t *primaryWindow, int32_t *otherWindow)
{
    int32_t w = ldws_k(60);
    int32_t a1 = 135000 * m_RefVehicleHeight / (100 * m_VehicleHeight);
    m_PrevPrimaryLane = default_line(a1);
    m_PrevAnotherLane = default_line(-a1);
    window_around(m_PrevPrimaryLane, w, primaryWindow);
    window_around(m_PrevAnotherLane, w, otherWindow);
}

void CCalcIntensity_MakeRegion(int32_t *primaryWindow, int32_t *otherWindow)
{
    window_around(m_PrevPrimaryLane, _GNormalBandWidth, primaryWindow);
    window_around(m_PrevAnotherLane, _GNormalBandWidth, otherWindow);
}

void CCalcIntensity_CalculateInterestRegion(int32_t y, int32_t state, int32_t *pL, int32_t *pR,
                                            int32_t *oL, int32_t *oR)
{
    int32_t c = ldws_x(m_PrevPrimaryLane, y);
    *pL = ldws_clamp(c - _GBasicBandWidth, SCAN_FIRST, 315);
    *pR = ldws_clamp(c + _GBasicBandWidth, SCAN_FIRST, 315);

    int32_t centre, half;
    if (state == 2) {
        centre = ldws_x(m_PrevAnotherLane, y);
        half = _GBasicBandWidth;
    } else {
        /* One last line: the other is expected one lane width away. */
        int32_t y1 = VANISH_POINT - _TAGPOINT1;
        int32_t y2 = VANISH_POINT - _TAGPOINT2;
        int32_t sign = m_PrevPrimaryLane.sLowX >= _REALCENTER ? -1 : 1;
        int32_t x1, x2;
        if (m_AverageRoadWidthMean < 1) {
            x1 = ldws_x(m_PrevPrimaryLane, y1) + sign * _WIDTH_MID1;
            x2 = ldws_x(m_PrevPrimaryLane, y2) + sign * _WIDTH_MID2;
            half = 80;
        } else {
            x1 = ldws_x(m_PrevPrimaryLane, y1) + sign * (m_AverageRoadWidthMean / 2);
            x2 = ldws_x(m_PrevPrimaryLane, y2) + sign * m_AverageRoadWidthMean;
            half = _GBasicBandWidth;
        }
        int32_t s = ldws_div(1000 * (x1 - x2), y1 - y2);
        centre = ldws_mul(y, s) / 1000 + (x1 - ldws_mul(y1, s) / 1000);
    }
    *oL = ldws_clamp(centre - half, SCAN_FIRST, 315);
    *oR = ldws_clamp(centre + half, SCAN_FIRST, 315);
}

/* ---- runs ------------------------------------------------------------------------- */

int32_t CCalcIntensity_CalculateWhiteLineWithRegion(int32_t mode, int32_t state,
                                                    const uint8_t *image, CLinePoint *runs)
{
    (void)mode;
    _GBasicBandWidth = m_LdwAuto_bLooseCondition == 1 ? ldws_k(240) : ldws_k(60);
    int32_t count = 0;
    for (int32_t y = _ILOW; y < _IHIGH; ++y) {
        int32_t pL, pR, oL, oR;
        CCalcIntensity_CalculateInterestRegion(y, state, &pL, &pR, &oL, &oR);
        for (int32_t x = SCAN_FIRST; x <= SCAN_LAST; ++x) {
            bool inside = (x >= pL && x <= pR) || (x >= oL && x <= oR);
            if (!inside || pixel(image, x, y) <= RUN_THRESHOLD)
                continue;
            int32_t sum, extra;
            int32_t right = follow_run(image, x, y, &sum, &extra);
            if (!store_run(runs, &count, x, right, y, sum, extra, min_extra_day(y)))
                return count;
            if (right == SCAN_LAST)
                break;
            x = right + 1; /* the pixel that ended the run */
        }
    }
    return count;
}

int32_t CCalcIntensity_CalculateWhiteLineWithRegion_Night(int32_t mode, int32_t state,
                                                          const uint8_t *image, CLinePoint *runs)
{
    (void)mode;
    int32_t count = 0;
    for (int32_t y = _ILOW; y < _IHIGH; ++y) {
        int32_t pL, pR, oL, oR;
        CCalcIntensity_CalculateInterestRegion(y, state, &pL, &pR, &oL, &oR);
        /* The two intervals as one span with the gap between them skipped. */
        int32_t first, last, gapFrom, gapTo;
        if (pL < oL) {
            first = pL;
            last = oR;
            gapFrom = pR;
            gapTo = oL;
        } else {
            first = oL;
            last = pR;
            gapFrom = oR;
            gapTo = pL;
        }
        if (last > SCAN_LAST)
            last = SCAN_LAST;
        for (int32_t x = first; x <= last; ++x) {
            if (x > gapFrom && x < gapTo)
                continue;
            if (pixel(image, x, y) <= RUN_THRESHOLD)
                continue;
            int32_t sum, extra;
            int32_t right = follow_run(image, x, y, &sum, &extra);
            if (!store_run(runs, &count, x, right, y, sum, extra, min_extra_night(y)))
                return count;
            if (right == SCAN_LAST)
                break;
            x = right + 1;
        }
    }
    return count;
}

void CCalcIntensity_CalculateWhiteLineWithRegion_LINE(int32_t row, int32_t *count,
                                                      int32_t threshold, int32_t minLength,
                                                      int32_t state, const uint8_t *rowPixels,
                                                      CLinePoint *runs)
{
    (void)state;
    for (int32_t x = SCAN_FIRST; x <= SCAN_LAST; ++x) {
        if (rowPixels[x] <= threshold)
            continue;
        int32_t sum = 0, extra = 0, right = x;
        for (int32_t c = x + 1; c <= SCAN_LAST && rowPixels[c] > threshold; ++c) {
            sum += rowPixels[c];
            extra += 1;
            right = c;
        }
        if (extra >= minLength && extra > 0 && *count <= 398) {
            CLinePoint &r = runs[*count];
            r.sXLeft = static_cast<uint16_t>(x);
            r.sXRight = static_cast<uint16_t>(right);
            int32_t mean = (sum + rowPixels[x]) / extra;
            r.sMean = static_cast<uint16_t>(mean > 255 ? 255 : mean);
            r.sY = static_cast<uint16_t>((239 - row) & 0xFF);
            *count += 1;
        }
        x = right + 1;
    }
}

int32_t CCalcIntensity_CalculateWhiteLine_CrossWalk(const uint8_t *image, CLinePoint *runs)
{
    constexpr int32_t MAX_STRIPES = 99;
    int32_t count = 0;
    for (int32_t y = VANISH_POINT - 75; y <= VANISH_POINT - 66; ++y) {
        if (y < 0 || y > 239)
            continue;
        for (int32_t x = SCAN_FIRST; x <= SCAN_LAST; ++x) {
            if (pixel(image, x, y) <= _GBrightLimit)
                continue;
            int32_t sum = pixel(image, x, y), extra = 0, right = x;
            for (int32_t c = x + 1; c <= SCAN_LAST && pixel(image, c, y) > _GBrightLimit; ++c) {
                sum += pixel(image, c, y);
                extra += 1;
                right = c;
            }
            if (extra >= 18 && count < MAX_STRIPES) {
                CLinePoint &r = runs[count++];
                r.sXLeft = static_cast<uint16_t>(x);
                r.sXRight = static_cast<uint16_t>(right);
                r.sMean = static_cast<uint16_t>((sum / extra) & 0xFF);
                r.sY = static_cast<uint16_t>(y);
            }
            x = right + 1;
        }
    }
    return count;
}
