/*
 * fcw_vertical.cpp - vertical-edge filter and vertical grouping.
 *
 * A vehicle seen from behind shows dark vertical structures at its sides
 * (tyres, shadowed body edges). The filter marks, inside a window, pixels
 * darker than their side columns that sit on a brightness step, coded by
 * the brighter side; the vertical lines (fcw_edges.cpp) are runs of one
 * code, and the grouping here chains runs of one polarity in neighbouring
 * columns into vertical groups. The final check of the dominant box
 * (fcw_final_check.cpp) uses the same chaining. Frame thread, day path.
 */
#include "fcw.h"

namespace {

constexpr int W = 320;

/* Chain labels, one per line slot, kept in 32 bits so that no two chains
 * ever share one (the lines' 8-bit group field cannot hold more than 255). */
int32_t s_label[FCW_MAX_VLINES];

bool ranges_meet(const CFcwLineInfo &u, const CFcwLineInfo &c)
{
    if ((c.sY <= u.sY && u.sY <= c.sY1) || (c.sY <= u.sY1 && u.sY1 <= c.sY1) ||
        (u.sY <= c.sY && c.sY <= u.sY1) || (u.sY <= c.sY1 && c.sY1 <= u.sY1))
        return true;
    int32_t a = u.sY - c.sY1, b = u.sY1 - c.sY;
    return (a >= -1 && a <= 1) || (b >= -1 && b <= 1);
}

bool free_line(const CFcwLineInfo &l, int32_t label)
{
    return label < 0 && l.uUsed == 0 && l.uExcluded == 0;
}

} // namespace

void FCW_PrewittEdgeDetectionY_90Vertical_Direction_NEW(const uint8_t *image, int32_t xStart,
                                                         int32_t yStart, int32_t xEnd,
                                                         int32_t yEnd, uint8_t *out)
{
    int32_t B, K0;
    if (uFcwTimes <= 25) {
        B = 95;
        K0 = 10;
    } else if (uFcwTimes <= 35) {
        B = 80;
        K0 = 10;
    } else {
        B = 65;
        K0 = 15;
    }
    if (xStart < 1)
        xStart = 1;
    if (yStart < 1)
        yStart = 1;
    if (xEnd > 318)
        xEnd = 318;
    if (yEnd > 238)
        yEnd = 238;
    for (int32_t y = yStart; y <= yEnd; y++) {
        for (int32_t x = xStart; x <= xEnd; x++) {
            const uint8_t *c = image + y * W + x;
            const int32_t p = *c;
            const int32_t Ls = c[-W - 1] + c[-1] + c[W - 1];
            const int32_t Cs = c[-W] + c[0] + c[W];
            const int32_t Rs = c[-W + 1] + c[1] + c[W + 1];
            const int32_t K = 2 * Cs - Ls - Rs;
            const int32_t G = Rs - Ls;
            const int32_t m = p < 40 ? 5 : K0;
            int32_t code = G <= 0 ? FCW_POLARITY_A : FCW_POLARITY_B;
            if (-K < m || K > 0 || p > B)
                code = 0;
            if (code != 0) {
                /* The two-pixel side means; at columns 1 and 318 the plane's
                 * neighbouring row supplies the pixel past the edge. */
                const int32_t l = (c[-1] + c[-2]) / 2, r = (c[1] + c[2]) / 2;
                if (code == FCW_POLARITY_A ? l - r < m : r - l < m)
                    code = 0;
            }
            out[y * W + x] = static_cast<uint8_t>(code);
        }
    }
}

int32_t FCW_VerticalGrouping_NextX(int32_t lineCount, const CFcwLineInfo *lines,
                                   int32_t currentColumn, int32_t currentIndex,
                                   int32_t windowStart, int32_t *foundIndex)
{
    const int32_t target = currentColumn + 1;
    int32_t end = windowStart + 10 < lineCount ? windowStart + 10 : lineCount;
    const CFcwLineInfo &u = lines[currentIndex];
    for (int32_t i = windowStart < 0 ? 0 : windowStart; i < end; i++) {
        if (lines[i].sX0 != target)
            continue;
        if (ranges_meet(u, lines[i])) {
            *foundIndex = i;
            return 1;
        }
    }
    return 0;
}

int32_t FCW_ChainVerticalLines(int32_t slot, int32_t lineCount, CFcwLineInfo *lines,
                               CFcwVerticalRect *groups, int32_t capacity, FcwVerticalKeep keep)
{
    if (lineCount > FCW_MAX_VLINES)
        lineCount = FCW_MAX_VLINES;
    for (int32_t i = 0; i < lineCount; i++)
        s_label[i] = lines[i].uGroup == 255 ? -1 : 1 << 30; /* grouped before: not ours */
    int32_t count = 0;
    int32_t label = 0;
    for (int32_t i = 0; i < lineCount; i++, label++) {
        CFcwLineInfo &seed = lines[i];
        if (!free_line(seed, s_label[i]))
            continue;
        int32_t current = i;
        int32_t column = seed.sX0;
        bool linked = false;
        for (int32_t j = i + 1; j < lineCount;) {
            if (!free_line(lines[j], s_label[j])) {
                j++;
                continue;
            }
            int32_t k = -1;
            if (FCW_VerticalGrouping_NextX(lineCount, lines, column, current, j, &k) == 0 ||
                s_label[k] >= 0)
                break;
            if (lines[j].uPolarity == seed.uPolarity && lines[k].uPolarity == seed.uPolarity) {
                s_label[i] = s_label[k] = label;
                seed.uGroup = lines[k].uGroup = static_cast<uint8_t>(label % 255);
                seed.uUsed = lines[k].uUsed = 1;
                linked = true;
                current = k;
                column = lines[k].sX0;
                j = k + 1;
            } else {
                j++;
            }
        }
        CFcwVerticalRect g;
        g.iUntouched = 0;
        CFcwVerticalRect_INIT(&g);
        if (!linked) {
            g.sLeft = seed.sX0;
            g.sRight = seed.sX1;
            g.sTop = seed.sY;
            g.sBottom = seed.sY1;
            g.uPolarity = seed.uPolarity;
        } else {
            g.sLeft = 10000;
            g.sTop = 10000;
            g.sRight = -10000;
            g.sBottom = -10000;
            for (int32_t n = 0; n < lineCount; n++) {
                if (s_label[n] != label)
                    continue;
                const CFcwLineInfo &l = lines[n];
                if (l.sX0 < g.sLeft)
                    g.sLeft = l.sX0;
                if (l.sX1 > g.sRight)
                    g.sRight = l.sX1;
                if (l.sY < g.sTop)
                    g.sTop = l.sY;
                if (l.sY1 > g.sBottom)
                    g.sBottom = l.sY1;
                g.uPolarity = l.uPolarity;
            }
        }
        const int32_t height = g.sBottom - g.sTop + 1;
        if (!keep(slot, height, g.sTop, g.sBottom, linked))
            continue;
        if (count >= capacity)
            return count;
        groups[count++] = g;
    }
    return count;
}

namespace {

bool keep_vertical(int32_t slot, int32_t height, int32_t top, int32_t bottom, bool linked)
{
    if (m_DayMode == 1 && !linked)
        return top < m_DistanceMap[40] ? height > 2 : height > 7;
    if (!linked) {
        int32_t least;
        if (slot == 0)
            least = top < m_DistanceMap[50] ? 1 : top < m_DistanceMap[30] ? 2
                    : top < m_DistanceMap[20] ? 3 : 4;
        else
            least = top < m_DistanceMap[50] ? 2 : top < m_DistanceMap[25] ? 3 : 6;
        return height >= least;
    }
    if (slot == 0)
        return true;
    int32_t least = bottom > m_DistanceMap[25] ? 4 : bottom > m_DistanceMap[40] ? 3 : 2;
    return height >= least;
}

} // namespace

int32_t FCW_CalculateVerticalGrouping(int32_t slot, int32_t lineCount, CFcwLineInfo *lines,
                                      CFcwVerticalRect *groups)
{
    return FCW_ChainVerticalLines(slot, lineCount, lines, groups, 99, keep_vertical);
}
