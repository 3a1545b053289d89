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
 *
 * Also here, for callers other than the own-lane detector: two further
 * forms of the filter (without the side check but with a dark-road rule,
 * and with four-pixel sides), the grouping without polarity, the merging
 * of touching vertical groups and the vertical runs below the vehicle
 * ahead.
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

namespace {

/* How a form of the vertical-edge filter checks a coded pixel. */
enum class SideCheck { None, TwoPixels, FourPixels };

/* The vertical-edge filter over a window: code 64 (brighter on the left)
 * or 220 (brighter on the right) for a pixel darker than its side columns,
 * 0 otherwise. darkRoad: the form that, on a dark road with a high gain,
 * keeps the lower contrast and ignores bright surroundings near the car. */
void vertical_edge_filter(const uint8_t *image, int32_t xStart, int32_t yStart, int32_t xEnd,
                          int32_t yEnd, uint8_t *out, SideCheck side, bool darkRoad)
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
    const bool dark = darkRoad && uFcwRoadBright < 51 && uFcwTimes > 34;
    if (dark)
        K0 = 10;
    const int32_t bright = 3 * uFcwRoadBright + 15;
    if (xStart < 1)
        xStart = 1;
    if (yStart < 1)
        yStart = 1;
    if (xEnd > 318)
        xEnd = 318;
    if (yEnd > 238)
        yEnd = 238;
    for (int32_t y = yStart; y <= yEnd; y++) {
        const bool near = dark && y > m_DistanceMap[11];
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
            if (near && (Ls > bright || Rs > bright))
                code = 0;
            if (code != 0 && side != SideCheck::None) {
                /* The side means; at the first and last columns the plane's
                 * neighbouring row supplies the pixels past the edge. */
                int32_t l, r;
                if (side == SideCheck::TwoPixels) {
                    l = (c[-1] + c[-2]) / 2;
                    r = (c[1] + c[2]) / 2;
                } else {
                    l = (c[-1] + c[-2] + c[-3] + c[-4]) >> 2;
                    r = (c[1] + c[2] + c[3] + c[4]) >> 2;
                }
                if (code == FCW_POLARITY_A ? l - r < m : r - l < m)
                    code = 0;
            }
            out[y * W + x] = static_cast<uint8_t>(code);
        }
    }
}

} // namespace

void FCW_PrewittEdgeDetectionY_90Vertical_Direction_NEW(const uint8_t *image, int32_t xStart,
                                                         int32_t yStart, int32_t xEnd,
                                                         int32_t yEnd, uint8_t *out)
{
    vertical_edge_filter(image, xStart, yStart, xEnd, yEnd, out, SideCheck::TwoPixels, false);
}

void FCW_PrewittEdgeDetectionY_90Vertical_Direction(const uint8_t *image, int32_t xStart,
                                                     int32_t yStart, int32_t xEnd, int32_t yEnd,
                                                     uint8_t *out)
{
    vertical_edge_filter(image, xStart, yStart, xEnd, yEnd, out, SideCheck::None, true);
}

void FCW_PrewittEdgeDetectionY_90Vertical_Direction_NEW2(const uint8_t *image, int32_t xStart,
                                                          int32_t yStart, int32_t xEnd,
                                                          int32_t yEnd, uint8_t *out)
{
    vertical_edge_filter(image, xStart, yStart, xEnd, yEnd, out, SideCheck::FourPixels, false);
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
                               CFcwVerticalRect *groups, int32_t capacity, FcwVerticalKeep keep,
                               bool samePolarity)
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
            if (!samePolarity ||
                (lines[j].uPolarity == seed.uPolarity && lines[k].uPolarity == seed.uPolarity)) {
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
            g.uPolarity = samePolarity ? seed.uPolarity : 0;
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
                if (samePolarity)
                    g.uPolarity = l.uPolarity;
            }
        }
        const int32_t height = g.sBottom - g.sTop + 1;
        if (!keep(slot, height, g.sTop, g.sBottom, linked, i))
            continue;
        if (count >= capacity)
            return count;
        groups[count++] = g;
    }
    return count;
}

namespace {

bool keep_vertical(int32_t slot, int32_t height, int32_t top, int32_t bottom, bool linked, int32_t)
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
    return FCW_ChainVerticalLines(slot, lineCount, lines, groups, 99, keep_vertical, true);
}

/* ---- forms for callers that group without polarity ------------------------------------ */

namespace {

/* The lines the grouping without polarity works on, for its keep rule. */
const CFcwLineInfo *s_lines90 = nullptr;
int32_t s_count90 = 0;

bool overlap_rows(const CFcwLineInfo &a, const CFcwLineInfo &b)
{
    return a.sY <= b.sY1 && b.sY <= a.sY1;
}

bool keep_90(int32_t, int32_t height, int32_t top, int32_t bottom, bool linked, int32_t seed)
{
    if (linked) {
        const int32_t least = bottom > m_DistanceMap[20] ? 6 : bottom > m_DistanceMap[60] ? 3 : 2;
        return height >= least;
    }
    /* a single line with a partner two columns to its right */
    if (seed + 1 < s_count90) {
        const CFcwLineInfo &a = s_lines90[seed], &b = s_lines90[seed + 1];
        if (b.sX0 == a.sX0 + 2 && overlap_rows(a, b))
            return true;
    }
    if (m_DayMode == 1)
        return top < m_DistanceMap[40] ? height > 2 : height > 7;
    return height >= (top > m_DistanceMap[20] ? 8 : 4);
}

} // namespace

int32_t FCW_CalculateVerticalGrouping_90(int32_t slot, int32_t lineCount, CFcwLineInfo *lines,
                                         CFcwVerticalRect *groups)
{
    s_lines90 = lines;
    s_count90 = lineCount;
    const int32_t n = FCW_ChainVerticalLines(slot, lineCount, lines, groups, 299, keep_90, false);
    s_lines90 = nullptr;
    s_count90 = 0;
    return n;
}

namespace {

bool inside(int32_t x, int32_t y, int32_t l, int32_t t, int32_t r, int32_t b)
{
    return l <= x && x <= r && t <= y && y <= b;
}

/* A corner of rectangle a inside rectangle (l, t, r, b). */
bool corner_inside(const CFcwVerticalRect &a, int32_t l, int32_t t, int32_t r, int32_t b)
{
    return inside(a.sLeft, a.sTop, l, t, r, b) || inside(a.sRight, a.sTop, l, t, r, b) ||
           inside(a.sLeft, a.sBottom, l, t, r, b) || inside(a.sRight, a.sBottom, l, t, r, b);
}

} // namespace

int32_t FCW_CalculateVerticalReGrouping(int32_t capacity, int32_t groupCount,
                                        CFcwVerticalRect *groups, CFcwVerticalRect *out)
{
    int32_t count = 0;
    for (int32_t i = 0; i < groupCount; i++) {
        if (groups[i].uGroup != 255)
            continue;
        groups[i].uGroup = static_cast<uint8_t>(count);
        CFcwVerticalRect m = groups[i];
        for (int32_t j = 0; j < groupCount; j++) {
            CFcwVerticalRect &g = groups[j];
            if (j == i || g.uGroup != 255)
                continue;
            /* M widened by a column and two rows */
            const int32_t l = m.sLeft - 1, t = m.sTop - 2, r = m.sRight + 1, b = m.sBottom + 2;
            const CFcwVerticalRect wide = {static_cast<int16_t>(l), static_cast<int16_t>(t),
                                           static_cast<int16_t>(r), static_cast<int16_t>(b)};
            if (!corner_inside(g, l, t, r, b) &&
                !corner_inside(wide, g.sLeft, g.sTop, g.sRight, g.sBottom))
                continue;
            g.uGroup = static_cast<uint8_t>(count);
            if (g.sLeft < m.sLeft)
                m.sLeft = g.sLeft;
            if (g.sTop < m.sTop)
                m.sTop = g.sTop;
            if (g.sRight > m.sRight)
                m.sRight = g.sRight;
            if (g.sBottom > m.sBottom)
                m.sBottom = g.sBottom;
            m.uGroup++;
        }
        /* out holds capacity + 1 groups: once full, the last one is
         * rewritten by every further group */
        out[count] = m;
        if (count < capacity)
            count++;
    }
    return count;
}

int32_t FCW_CalculateVerticalEdgeLineII(int32_t slot, int32_t, const CFcwRectInfo *box,
                                        const uint8_t *edgeImage, int32_t topRow,
                                        int32_t bottomRow, CFcwLineInfo *lines)
{
    if (slot < 0 || slot >= FCW_LANE_SLOTS)
        return 0;
    const int32_t b0 = bottomRow < 0 ? 0 : bottomRow > 239 ? 239 : bottomRow;
    int32_t x0 = FCW_LeftRgnX[slot][b0], x1 = FCW_RightRgnX[slot][b0];
    x0 = x0 < 0 ? 0 : x0;
    x1 = x1 > 319 ? 319 : x1;
    /* start below the vehicle ahead: this frame's box, else last frame's
     * or the one before (by night with a smaller margin and never this
     * frame's) */
    const int32_t below = m_DayMode == 0 ? 15 : 5;
    if (m_DayMode == 0 && IsDominantBox[0] == 1 && box != nullptr)
        bottomRow = box->sBottom + below;
    else if (IsPrevDominantBox[0] == 1)
        bottomRow = m_PrevDominantBox[0].sBottom + below;
    else if (IsPrevPrevDominantBox[0] == 1)
        bottomRow = m_PrevPrevDominantBox[0].sBottom + below;
    if (bottomRow > 230)
        bottomRow = 230;
    if (topRow < 0)
        topRow = 0;
    int32_t count = 0;
    for (int32_t x = x0; x <= x1; x++) {
        int32_t y = bottomRow;
        while (y >= topRow) {
            auto counts = [&](int32_t row) {
                int32_t lo = FCW_LeftRgnX[1][row] - 6, hi = FCW_RightRgnX[2][row] + 6;
                lo = lo < 0 ? 0 : lo > 319 ? 319 : lo;
                hi = hi < 0 ? 0 : hi > 319 ? 319 : hi;
                return lo <= x && x <= hi && edgeImage[row * W + x] > 30;
            };
            if (!counts(y)) {
                y--;
                continue;
            }
            int32_t top = y;
            while (top - 1 >= topRow && counts(top - 1))
                top--;
            const int32_t n = y - top; /* rows beyond the first */
            const int32_t least = y > m_DistanceMap[20] ? 7 : y < m_DistanceMap[50] ? 2 : 3;
            if (n >= least && n <= 50 && count < 498) {
                CFcwLineInfo &l = lines[count++];
                CFcwLineInfo_INIT(&l);
                l.sX0 = l.sX1 = static_cast<int16_t>(x);
                l.sY = static_cast<int16_t>(top);
                l.sY1 = static_cast<int16_t>(y);
            }
            y = top - 1;
        }
    }
    /* a line 1 to 5 rows above another of its column continues it */
    for (int32_t i = 0; i < count; i++)
        for (int32_t j = i + 1; j < count; j++) {
            CFcwLineInfo &a = lines[i], &b = lines[j];
            const int32_t gap = a.sY - b.sY1;
            if (a.sX0 == b.sX0 && gap >= 1 && gap <= 5) {
                a.sY = b.sY;
                b.uUsed = 1;
            }
        }
    return count;
}
