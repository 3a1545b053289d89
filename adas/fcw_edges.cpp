/*
 * fcw_edges.cpp - horizontal shadow runs and vertical edge lines.
 *
 * The day detector finds a vehicle by the dark band of its shadow and tyre
 * line and by the vertical edges of its sides. Horizontal runs are taken
 * row by row inside the own-lane search region (or a tracing window) into
 * m_FCWLine2; vertical runs column by column around a candidate into
 * m_FcwVerticalLine, which are grouped and paired into vehicle-side
 * rectangles. Callers: the candidate search (fcw_candidate.cpp), the tyre
 * trace (fcw_tyre.cpp) and the detector's main step. Frame thread.
 *
 * The neighbouring lanes' forms (shadow runs of a side lane's region, edge
 * runs under a box from the dark-above-bright gradient) serve a detector
 * that searches the side lanes; the own-lane detector does not call them.
 */
#include "fcw.h"

namespace {

constexpr int W = 320;

// Does no bounds check, so callers must keep x within 0 to 319 and y within 0 to 239.
int32_t pixel(const uint8_t *image, int32_t x, int32_t y) { return image[y * W + x]; }

int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

/* Collects the runs of one row: `dark(x)` says whether column x belongs to
 * a run; a run is stored when longer than minLen while fewer than cap runs
 * are stored. */
template <typename Dark>
void row_runs(int32_t y, int32_t x0, int32_t x1, int32_t minLen, Dark dark, int32_t cap = 199)
{
    bool in = false;
    int32_t start = 0, end = 0;
    auto store = [&]() {
        // The length test is strict: with minLen 4 a run needs 5 columns. Runs are appended to
        // m_FCWLine2, so a caller that wants a fresh list must zero nFCWLine2 first. Once cap is
        // reached, further runs are dropped.
        if (end - start + 1 > minLen && nFCWLine2 < cap) {
            CFcwLineInfo &l = m_FCWLine2[nFCWLine2++];
            l.sX0 = static_cast<int16_t>(start);
            l.sX1 = static_cast<int16_t>(end);
            l.sY = static_cast<int16_t>(y);
            l.sY1 = 0;
        }
    };
    for (int32_t x = x0; x <= x1; x++) {
        if (dark(x)) {
            if (!in) {
                in = true;
                start = x;
            }
            end = x;
        } else if (in) {
            in = false;
            store();
        }
    }
    // A run that reaches x1 has no bright column after it to close it, so it is stored here.
    if (in)
        store();
}

int32_t tracing_min_len(int32_t y)
{
    // With VANISH_POINT at 120, rows above 199 need runs longer than 4 columns, rows 150 to 199
    // longer than 3, and the rest longer than 2, since far shadows are narrow.
    return y > 319 - VANISH_POINT ? 4 : y > 269 - VANISH_POINT ? 3 : 2;
}

} // namespace

/* ---- horizontal shadow runs --------------------------------------------------------- */

namespace {

/* Shadow runs of one lane slot's region on rows bottomRow up to topRow + 1:
 * dark (t x p / 10 <= 239 with t the row's threshold plus tOffset) and
 * darker than the road 18 rows below by more than 8. */
template <typename MinLen>
void region_shadow_runs(int32_t slot, const uint8_t *image, int32_t topRow, int32_t bottomRow,
                        int32_t tOffset, MinLen minLen)
{
    int32_t x0 = 0, x1 = 0;
    if (bottomRow > 239)
        bottomRow = 239;
    // Goes from the bottom row upwards, so the nearest shadows come first in the list and survive
    // if it fills up. topRow itself is not scanned.
    for (int32_t y = bottomRow; y > topRow && y >= 0; y--) {
        // A negative offset admits brighter pixels: for t 40 and p 60 the product test gives 240
        // and fails, but with an offset of -5 it gives 210 and passes.
        const int32_t t = uFcwNewThreshold[y] + tOffset;
        if (uFcwDetectMode == 0) {
            x0 = clampi(FCW_LeftRgnX[slot][y], 0, 319);
            x1 = clampi(FCW_RightRgnX[slot][y], 0, 319);
        }
        row_runs(y, x0, x1, minLen(y), [&](int32_t x) {
            const int32_t p = pixel(image, x, y);
            // Up to row 220 the compared row is 238 at most. Below that the road is taken as 255,
            // which leaves the condition p < 247.
            const int32_t q = y > 220 ? 255 : pixel(image, x, y + 18);
            return t * p / 10 <= 239 && q > p + 8;
        });
    }
}

} // namespace

void FCW_CalculateHorizontalLineCenter(const uint8_t *image, int32_t topRow, int32_t bottomRow)
{
    // The least run length shrinks with distance: 4 below the row of m_DistanceMap[20], then 3, 2
    // and finally 1 from the row of m_DistanceMap[50] upwards. The offset of -5 makes this scan
    // more permissive than the classic one.
    region_shadow_runs(0, image, topRow, bottomRow, -5, [](int32_t y) {
        if (y > m_DistanceMap[20])
            return 4;
        if (y <= m_DistanceMap[35])
            return y > m_DistanceMap[50] ? 2 : 1;
        return 3;
    });
}

void FCW_CalculateHorizontalLineClassic(int32_t slot, const uint8_t *image, int32_t topRow,
                                        int32_t bottomRow)
{
    // The slot indexes the region tables, so a value out of range returns before they are read and
    // adds no lines.
    if (slot < 0 || slot >= FCW_LANE_SLOTS)
        return;
    region_shadow_runs(slot, image, topRow, bottomRow, 0, tracing_min_len);
}

void FCW_CalculateHorizontalLine_Tracing(const uint8_t *image, CRectPos window)
{
    const int32_t x0 = clampi(window.sLeft, 0, 319), x1 = clampi(window.sRight, 0, 319);
    const int32_t bottom = clampi(window.sBottom, 0, 239);
    // Unlike the region scan, this one includes the top row of the window.
    for (int32_t y = bottom; y >= window.sTop && y >= 0; y--) {
        const int32_t t = uFcwNewThreshold[y];
        // Looser than the region scan: the limit is 254 and there is no comparison with the road
        // below. With t 50 and a pixel of 50 the product is 250, which passes here but not there.
        row_runs(y, x0, x1, tracing_min_len(y),
                 [&](int32_t x) { return t * pixel(image, x, y) / 10 <= 254; });
    }
}

void FCW_CalculateHorizontalLineRegion(int32_t, const uint8_t *image, int32_t left, int32_t right,
                                       int32_t bottom)
{
    // Returns before the list is reset, so without a box the earlier lines stay in m_FCWLine2.
    if (bottom <= 0)
        return;
    // A run must be longer than half the box, and longer than 4 columns for narrow ones. Columns
    // 100 to 160 are 61 wide, so minLen is 30 and 31 columns are needed.
    int32_t minLen = (right - left + 1) / 2;
    if (minLen < 4)
        minLen = 4;
    const int32_t top = bottom - 4 > 10 ? bottom - 4 : 10;
    int32_t lowest = bottom + 6 < m_FCW_MaxRegionY ? bottom + 6 : m_FCW_MaxRegionY;
    // Fills ImgHorizontalEdge, which the scan below reads, so it has to come first. It covers two
    // rows more at both ends than it is given.
    FCW_PrewittEdgeDetectionX(image, ImgHorizontalEdge, left, top, right, lowest, 50);
    // This form replaces the list, while the shadow scans above append to it.
    nFCWLine2 = 0;
    if (lowest > 240)
        lowest = 240;
    const int32_t x0 = clampi(left, 0, 319), x1 = clampi(right, 0, 319);
    for (int32_t y = top; y < lowest; y++)
        row_runs(y, x0, x1, minLen, [&](int32_t x) { return ImgHorizontalEdge[y * W + x] != 0; },
                 99);
}

/* ---- gradients ---------------------------------------------------------------------- */

void FCW_PrewittEdgeDetectionX(const uint8_t *image, uint8_t *out, int32_t left, int32_t top,
                               int32_t right, int32_t bottom, int32_t threshold)
{
    /* The window grows by two pixels on every side; it stays where every
     * 3 x 3 neighbourhood lies inside the picture. */
    const int32_t x0 = clampi(left - 2, 1, 318), x1 = clampi(right + 2, 1, 318);
    // Reading one row above and below is what limits the rows to 1 to 238.
    const int32_t y0 = clampi(top - 2, 1, 238), y1 = clampi(bottom + 2, 1, 238);
    for (int32_t y = y0; y <= y1; y++) {
        for (int32_t x = x0; x <= x1; x++) {
            const uint8_t *above = image + (y - 1) * W + x, *below = image + (y + 1) * W + x;
            const int32_t g = (above[-1] + above[0] + above[1]) - (below[-1] + below[0] + below[1]);
            // Dark rows over bright ones make g negative. Three pixels of 30 above three of 120
            // give 90 - 360 = -270, stored as 255; the opposite step gives 0.
            int32_t e = g < 1 ? -g : 0; /* dark above bright */
            if (e > 255)
                e = 255;
            // Applied after the cap, so a threshold of 255 still keeps saturated edges.
            if (e < threshold)
                e = 0;
            // Zeros are written as well, which clears old edges inside the window; pixels outside
            // it keep their previous value.
            out[y * W + x] = static_cast<uint8_t>(e);
        }
    }
}

void FCW_PrewittEdgeDetectionY_Direction(const uint8_t *image, uint8_t *out, int32_t)
{
    // Without a dominant box in the own lane the output is left untouched.
    if (IsDominantBox[0] != 1)
        return;
    const CFcwRectInfo &d = m_DominantBox[0];
    const int32_t x0 = clampi(d.sLeft - 4, 2, 317), x1 = clampi(d.sRight + 4, 2, 317);
    // The band of rows scales with the width expected at the box's bottom: for w 80 and a bottom
    // of 150 it runs from 128 to 154.
    const int32_t w = ((d.sBottom + VANISH_POINT - 239) * _WIDTH_MID2) / 100;
    int32_t y0 = d.sBottom - w / 4 - 2, y1 = d.sBottom + 4;
    if (y0 < 2)
        y0 = 2;
    if (y1 > 237)
        y1 = 237;
    for (int32_t y = y0; y <= y1; y++) {
        for (int32_t x = x0; x <= x1; x++) {
            const int32_t g = pixel(image, x + 1, y) - pixel(image, x - 1, y);
            // One byte holds strength and direction: a rise of 30 is stored as 30, a fall of 30 as
            // 158. Steps smaller than 21 become 0.
            int32_t e = g >= 21 ? g : g <= -21 ? 128 - g : 0;
            out[y * W + x] = static_cast<uint8_t>(e > 255 ? 255 : e);
        }
    }
}

/* ---- vertical lines around a candidate ----------------------------------------------- */

int32_t FCW_CalculateVerticalLineSub_QVGA(int32_t slot, const uint8_t *image, int32_t,
                                          int32_t margin, int32_t left, int32_t top,
                                          int32_t right, int32_t bottom)
{
    // Decides whether columns are held to the lane region. For a side lane this applies when the
    // candidate lies wholly inside the region at its bottom row; otherwise the whole window is
    // scanned.
    bool bound = uFcwDetectMode == 0;
    if (bound && slot > 0) {
        const int32_t b = clampi(bottom, 0, 239);
        bound = FCW_LeftRgnX[slot][b] <= left && right <= FCW_RightRgnX[slot][b];
    }
    // Computed on a window two pixels larger and before the clamping below, so the scanned pixels
    // have fresh edge codes.
    FCW_PrewittEdgeDetectionY_90Vertical_Direction_NEW(image, left - 2, top - 2, right + 2,
                                                        bottom + 2, ImgHorizontalEdge);
    left = left < 0 ? 0 : left;
    right = right > 319 ? 319 : right;
    top = top < 0 ? 0 : top;
    bottom = bottom > 230 ? 230 : bottom;
    const int32_t s = slot < 0 || slot >= FCW_LANE_SLOTS ? 0 : slot;
    int32_t count = 0;
    for (int32_t x = left; x <= right; x++) {
        int32_t y = bottom;
        while (y >= top) {
            // The region's borders differ from row to row, so the column is tested again at each
            // starting row.
            if (bound) {
                const int32_t lo = clampi(FCW_LeftRgnX[s][y] - margin, 0, 319);
                const int32_t hi = clampi(FCW_RightRgnX[s][y] + margin, 0, 319);
                if (x < lo || x > hi) {
                    y--;
                    continue;
                }
            }
            const int32_t v = ImgHorizontalEdge[y * W + x];
            if (v == 0) {
                y--;
                continue;
            }
            // Smallest distance between a line's first and last row, so 3 asks for at least 4
            // rows. Far vehicles show short sides; while m_IsVehicle[0] is 0, the stricter value 2
            // reaches up to the row of m_DistanceMap[50].
            int32_t minLen;
            if (y > m_DistanceMap[18])
                minLen = 3;
            else if (y > m_DistanceMap[25] || (y > m_DistanceMap[50] && m_IsVehicle[0] == 0))
                minLen = 2;
            else
                minLen = 1;
            // Codes from 128 up are one edge direction and lower non-zero codes the other. The
            // climb stops at a gap or a change of direction, so a line has a single polarity.
            const bool high = v >= 128;
            int32_t topRow = y;
            while (topRow - 1 >= top) {
                const int32_t a = ImgHorizontalEdge[(topRow - 1) * W + x];
                if (a == 0 || (a >= 128) != high)
                    break;
                topRow--;
            }
            if (y - topRow >= minLen && count <= 298 && count < FCW_MAX_VLINES) {
                CFcwLineInfo &l = m_FcwVerticalLine[count++];
                CFcwLineInfo_INIT(&l);
                l.sX0 = l.sX1 = static_cast<int16_t>(x);
                l.sY = static_cast<int16_t>(topRow);
                l.sY1 = static_cast<int16_t>(y);
                l.uPolarity = high ? FCW_POLARITY_B : FCW_POLARITY_A;
            }
            // Continues above the run just examined, whether or not it was stored. A pixel of the
            // other polarity there starts a new run.
            y = topRow - 1;
        }
    }
    return count;
}

// Needs nFcwVeticalLine and m_FcwVerticalLine filled for the current candidate. Grouping turns
// lines into narrow groups, and pairing then joins a left and a right group into a vehicle-sized
// rectangle.
void FCW_CalculateVerticalGroupingPairing(int32_t slot)
{
    nFCW_VerticalGroup =
        FCW_CalculateVerticalGrouping(slot, nFcwVeticalLine, m_FcwVerticalLine, m_FCW_VerticalGroup);
    if (slot > 0)
        for (int32_t i = 0; i < nFCW_VerticalGroup; i++)
            if (m_FCW_VerticalGroup[i].sRight - m_FCW_VerticalGroup[i].sLeft + 1 > 15)
                CFcwVerticalRect_INIT(&m_FCW_VerticalGroup[i]);
    nFCW_VerticalFinalGroup = 0;
    for (int32_t i = 0; i < nFCW_VerticalGroup; i++) {
        const CFcwVerticalRect &a = m_FCW_VerticalGroup[i];
        if (a.sBottom <= 0)
            continue;
        // Starting at i + 1 tries each pair once, so the left side must come earlier in the group
        // list than the right one.
        for (int32_t j = i + 1; j < nFCW_VerticalGroup; j++) {
            const CFcwVerticalRect &b = m_FCW_VerticalGroup[j];
            if (b.sBottom <= 0)
                continue;
            const int32_t bottom = a.sBottom > b.sBottom ? a.sBottom : b.sBottom;
            // Width expected for a vehicle standing on this row. The outer distance of the two
            // sides must be 30 to 92 percent of it: for w 100, from 30 to 92 columns.
            const int32_t w = ((VANISH_POINT - 239 + bottom) * _WIDTH_MID2) / 100;
            const int32_t d = iabs(a.sLeft - b.sRight);
            if (!(w * 30 / 100 <= d && d <= 92 * w / 100 && b.sLeft > a.sLeft &&
                  a.uPolarity == FCW_POLARITY_A && b.uPolarity == FCW_POLARITY_B))
                continue;
            if (slot == 0) {
                const int32_t diff = iabs(a.sBottom - b.sBottom);
                // In the own lane the two bottoms may differ by up to 30, 15, 10 or 7 rows,
                // depending on distance.
                const int32_t limit = bottom > m_DistanceMap[10]   ? 31
                                      : bottom > m_DistanceMap[15] ? 16
                                      : bottom > m_DistanceMap[20] ? 11
                                                                   : 8;
                if (diff >= limit)
                    continue;
            }
            if (nFCW_VerticalFinalGroup >= FCW_MAX_VFINAL)
                continue;
            // The two sides must share at least one row.
            if (!(a.sTop <= b.sBottom && b.sTop <= a.sBottom))
                continue;
            // The rectangle takes its top from the left side and the lower of the two bottoms.
            CFcwVerticalRect &r = m_FCW_VerticalFinalGroup[nFCW_VerticalFinalGroup++];
            CFcwVerticalRect_INIT(&r);
            r.sLeft = a.sLeft;
            r.sTop = a.sTop;
            r.sRight = b.sRight;
            r.sBottom = static_cast<int16_t>(bottom);
        }
    }
}

void FCW_PickVerticalSides(const CFcwVerticalRect *rects, int32_t count, bool havePrev,
                           int32_t prevBottom, int32_t prevLeft, int32_t prevRight,
                           int32_t *bottom, int32_t *left, int32_t *right)
{
    int32_t b = -1, l = -1, r = -1;
    // Bottom, left and right are chosen independently, so they may come from three different
    // rectangles.
    if (havePrev) {
        const bool near = prevBottom > m_DistanceMap[25];
        const int32_t bottomLimit = near ? 15 : 10;
        int32_t bestB = 1 << 30, bestL = 1 << 30, bestR = 1 << 30;
        for (int32_t i = 0; i < count; i++) {
            const CFcwVerticalRect &q = rects[i];
            // For a near vehicle a bottom above the previous one costs 3 extra. With prevBottom
            // 180, a bottom of 178 costs 5 and one of 184 costs 4, so 184 wins.
            int32_t db = iabs(q.sBottom - prevBottom) + (near && q.sBottom < prevBottom ? 3 : 0);
            if (db <= bottomLimit && db < bestB) {
                bestB = db;
                b = q.sBottom;
            }
            // A side that moves inwards costs 1 extra, so between equal shifts the wider box is
            // preferred.
            int32_t dl = iabs(q.sLeft - prevLeft) + (q.sLeft > prevLeft ? 1 : 0);
            if (dl <= 8 && dl < bestL) {
                bestL = dl;
                l = q.sLeft;
            }
            int32_t dr = iabs(q.sRight - prevRight) + (q.sRight < prevRight ? 1 : 0);
            if (dr <= 8 && dr < bestR) {
                bestR = dr;
                r = q.sRight;
            }
        }
    }
    // If one value finds no match, all three are dropped and the outline of the whole set is used,
    // so tracked and fresh values do not mix. With count 0 the start values are returned, and the
    // caller must check for them.
    if (!havePrev || b < 0 || l < 0 || r < 0) {
        b = -100000;
        l = 100000;
        r = -100000;
        for (int32_t i = 0; i < count; i++) {
            if (rects[i].sBottom > b)
                b = rects[i].sBottom;
            if (rects[i].sLeft < l)
                l = rects[i].sLeft;
            if (rects[i].sRight > r)
                r = rects[i].sRight;
        }
    }
    *bottom = b;
    *left = l;
    *right = r;
}

void FCW_CalculateVerticalLineMain(int32_t slot, const uint8_t *image, int32_t count,
                                   CFcwRectInfo *candidates)
{
    nFCW_VerticalFinalGroupAll[slot] = 0;
    for (int32_t c = 0; c < count; c++) {
        CFcwRectInfo &box = candidates[c];
        if (box.sReject != 0)
            continue;
        // The search window reaches a few pixels beyond the candidate, since the shadow's ends
        // need not coincide with the vehicle's sides.
        const int32_t m = box.sBottom > m_DistanceMap[30] ? 4 : 3;
        const int32_t bottom = box.sBottom + (box.sBottom > m_DistanceMap[40] ? 1 : 2);
        for (CFcwLineInfo &l : m_FcwVerticalLine)
            CFcwLineInfo_INIT(&l);
        // The count must be stored before the next call, which reads it together with the lines.
        nFcwVeticalLine = FCW_CalculateVerticalLineSub_QVGA(slot, image, 0, 2, box.sLeft - m,
                                                            box.sTop - 1, box.sRight + m, bottom);
        FCW_CalculateVerticalGroupingPairing(slot);
        for (int32_t i = 0; i < nFCW_VerticalFinalGroup; i++) {
            // A full collection ends the copying, but the candidate itself is still refined below.
            if (nFCW_VerticalFinalGroupAll[slot] >= FCW_MAX_VFINAL_ALL)
                break;
            CFcwVerticalRect r = m_FCW_VerticalFinalGroup[i];
            // Records which candidate the rectangle came from, as the collection mixes those of
            // several.
            r.uGroup = static_cast<uint8_t>(c);
            m_FCW_VerticalFinalGroupAll[slot][nFCW_VerticalFinalGroupAll[slot]++] = r;
        }
        if (nFCW_VerticalFinalGroup == 0)
            continue;
        const CFcwRectInfo &prev = m_PrevDominantBox[slot];
        int32_t vb, vl, vr;
        FCW_PickVerticalSides(m_FCW_VerticalFinalGroup, nFCW_VerticalFinalGroup,
                              IsPrevDominantBox[slot] == 1, prev.sBottom, prev.sLeft, prev.sRight,
                              &vb, &vl, &vr);
        // The three values are stored together or not at all, which also keeps out the start
        // values of an empty pick.
        if (vb >= 1 && vl >= 1 && vr >= 1) {
            box.sVertBottom = static_cast<int16_t>(vb);
            box.sVertLeft = static_cast<int16_t>(vl);
            box.sVertRight = static_cast<int16_t>(vr);
        }
        // Keeps the shadow's bottom before the vertical sides may overwrite it. Candidates without
        // a pair skip this step.
        box.sRawBottom = box.sBottom;
        if (box.sVertBottom > 0)
            box.sBottom = box.sVertBottom;
        if (box.sVertLeft > 0)
            box.sLeft = box.sVertLeft;
        if (box.sVertRight > 0)
            box.sRight = box.sVertRight;
    }
}
