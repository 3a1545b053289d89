/*
 * fcw_final_check.cpp - the final vertical check of the dominant box.
 *
 * Around the lower part of the dominant box the detector looks once more
 * for the two sides a real vehicle shows: runs of one brightness polarity
 * near its left side and of the opposite one near its right side (in the
 * horizontal-difference image FCW_PrewittEdgeDetectionY_Direction wrote).
 * Without lane information a box without such sides is dropped. The number
 * of final groups also feeds the false-alarm vetoes. Caller: FCW_Main.
 */
#include "fcw.h"

namespace {

int32_t expected_width(int32_t row) { return ((row + VANISH_POINT - 239) * _WIDTH_MID2) / 100; }

// keep_final has no parameter for a limit, so the limit travels through this variable;
// FCW_CalculateVerticalGroupingFinal must set it before the chaining starts.
int32_t s_final_min_height = 2;

bool keep_final(int32_t, int32_t height, int32_t, int32_t, bool, int32_t)
{
    return height >= s_final_min_height;
}

} // namespace

int32_t FCW_CalculateVerticalEdgeLineFinal(const uint8_t *edgeImage, CFcwLineInfo *lines)
{
    nFcwVeticalLineFinal = 0;
    if (IsDominantBox[0] != 1)
        return 0;
    const CFcwRectInfo &d = m_DominantBox[0];
    int32_t x0 = d.sLeft - 2, x1 = d.sRight + 2;
    x0 = x0 < 0 ? 0 : x0 > 319 ? 319 : x0;
    x1 = x1 < 0 ? 0 : x1 > 319 ? 319 : x1;
    // The search reaches a quarter of the expected vehicle width above the box's bottom and two
    // rows below it. At a width of 120 that is 30 rows up, and a run must then rise by 5, which
    // takes 6 pixels.
    const int32_t w = expected_width(d.sBottom);
    int32_t top = d.sBottom - w / 4, bottom = d.sBottom + 2;
    if (top < 0)
        top = 0;
    if (bottom > 230)
        bottom = 230;
    int32_t rise = w / 24;
    if (rise < 5)
        rise = 4;
    int32_t count = 0;
    for (int32_t x = x0; x <= x1; x++) {
        int32_t y = bottom;
        while (y >= top) {
            // 0 is no edge, 1 to 127 is one polarity and 128 to 255 the other.
            const int32_t v = edgeImage[y * 320 + x];
            if (v == 0) {
                y--;
                continue;
            }
            const bool high = v >= 128;
            int32_t t = y;
            while (t - 1 >= top) {
                const int32_t a = edgeImage[(t - 1) * 320 + x];
                if (a == 0 || (a >= 128) != high)
                    break;
                t--;
            }
            if (y - t >= rise && count < 299) {
                CFcwLineInfo &l = lines[count++];
                l.sX0 = l.sX1 = static_cast<int16_t>(x);
                l.sY = static_cast<int16_t>(t);
                l.sY1 = static_cast<int16_t>(y);
                l.uPolarity = high ? FCW_POLARITY_B : FCW_POLARITY_A;
            }
            // t - 1 is the pixel that ended the run, so it is examined itself: a run of the
            // opposite polarity may begin right there.
            y = t - 1;
        }
    }
    return count;
}

int32_t FCW_CalculateVerticalGroupingFinal(int32_t lineCount, CFcwLineInfo *lines,
                                           CFcwVerticalRect *groups)
{
    s_final_min_height = 2;
    if (IsDominantBox[0] == 1) {
        // Integer division makes 79 columns give 4 and 80 give 5; the floor below keeps 4 for
        // narrower vehicles.
        s_final_min_height = expected_width(m_DominantBox[0].sBottom) / 16;
        if (s_final_min_height < 5)
            s_final_min_height = 4;
    }
    return FCW_ChainVerticalLines(0, lineCount, lines, groups, 19, keep_final, true);
}

// Reads the final groups and their count from the globals, so both must be filled for this frame
// beforehand. The pair list is built whatever the lane state, while the verdict on the box further
// down depends on it. Returns 1 when the box was dropped.
int32_t FCW_VerticalGroupFinalCheck(void)
{
    nFCW_PairVerticalGroupFinal = 0;
    CFcwVerticalRect_INIT(&m_FCW_PairVerticalGroupFinalLowest);
    if (IsDominantBox[0] != 1)
        return 0;
    CFcwRectInfo &d = m_DominantBox[0];
    // The quarter lines split the box: for columns 100 to 180 a left side must end by column 120
    // and a right side begin at 160 or later.
    const int32_t qL = (3 * d.sLeft + d.sRight) / 4, qR = (d.sLeft + 3 * d.sRight) / 4;
    const int32_t n = nFCW_VerticalGroupFinal;
    const CFcwVerticalRect *g = m_FCW_VerticalGroupFinal;
    auto record = [&](const CFcwVerticalRect &l, const CFcwVerticalRect &r) {
        CFcwVerticalRect &p = m_FCW_PairVerticalGroupFinal[nFCW_PairVerticalGroupFinal];
        CFcwVerticalRect_INIT(&p);
        p.sLeft = l.sLeft;
        p.sRight = r.sRight;
        p.sTop = l.sBottom < r.sBottom ? l.sBottom : r.sBottom;
        p.sBottom = l.sBottom < r.sBottom ? r.sBottom : l.sBottom;
        // The count stops at 29, so further pairs overwrite slot 29, which the search for the
        // lowest pair does not read.
        if (nFCW_PairVerticalGroupFinal < 29)
            nFCW_PairVerticalGroupFinal++;
    };
    // Both orders of i and j are visited, so a matching pair is entered twice, each time with the
    // left group first.
    for (int32_t i = 0; i < n; i++)
        for (int32_t j = 0; j < n; j++) {
            if (g[i].uPolarity == g[j].uPolarity)
                continue;
            if (g[i].sRight <= qL && g[j].sLeft >= qR)
                record(g[i], g[j]);
            else if (g[j].sRight <= qL && g[i].sLeft >= qR)
                record(g[j], g[i]);
        }
    int32_t best = -100;
    for (int32_t i = 0; i < nFCW_PairVerticalGroupFinal; i++)
        if (m_FCW_PairVerticalGroupFinal[i].sBottom > best) {
            best = m_FCW_PairVerticalGroupFinal[i].sBottom;
            m_FCW_PairVerticalGroupFinalLowest = m_FCW_PairVerticalGroupFinal[i];
        }
    bool leftA = false, leftB = false, rightA = false, rightB = false;
    int32_t inner = 0;
    for (int32_t i = 0; i < n; i++) {
        const bool a = g[i].uPolarity == FCW_POLARITY_A;
        if (g[i].sRight <= qL)
            (a ? leftA : leftB) = true;
        if (g[i].sLeft >= qR)
            (a ? rightA : rightB) = true;
        if (g[i].sLeft > qL && g[i].sRight < qR)
            inner++;
    }
    int32_t dropped = 0;
    if (CAccumulator_IsAvailable == 0 || m_state == 0) {
        if ((leftA && rightB) || (leftB && rightA)) {
            IsDominantBox[0] = 1;
        } else {
            IsDominantBox[0] = 0;
            CFcwRectInfo_INIT(&d);
            dropped = 1;
        }
        // Four or more groups strictly between the quarter lines drop the box even if it showed
        // two opposite sides.
        if (inner > 3) {
            IsDominantBox[0] = 0;
            CFcwRectInfo_INIT(&d);
            dropped = 1;
        }
    }
    return dropped;
}
