/*
 * fcw_night_lamps.cpp - the night detector's rear-lamp blobs.
 *
 * Rear lamps are very bright pixels with red around them, in the own-lane
 * columns between just above the horizon and the bottom of the vertical
 * pair rectangle. A bright pixel with no red at it or its four neighbours
 * (head lamps, street lights) is dropped. Bright runs per row are chained
 * downward into blobs, overlapping blobs merged, and each blob aged against
 * the previous frame's. Only a frame with a vertical pair has lamps.
 * Frame thread, night path.
 */
#include "fcw_night.h"

namespace {

constexpr int W = 320;

int32_t clamp_col(int32_t x) { return x < 0 ? 0 : x > W - 1 ? W - 1 : x; }

int32_t next_row_down(int32_t count, const CFcwLineInfo *lines, int32_t row, int32_t current,
                      int32_t windowStart, int32_t *found)
{
    return FCW_HorizontalGrouping_NextY(1, count, lines, row, current, windowStart, found);
}

/* Red at the pixel or a four-neighbour (19 or more in the redness image). */
bool red_around(const uint8_t *red, int32_t x, int32_t y)
{
    const int32_t dx[5] = {0, 0, 0, -1, 1}, dy[5] = {0, -1, 1, 0, 0};
    for (int k = 0; k < 5; k++) {
        const int32_t xx = x + dx[k], yy = y + dy[k];
        if (xx < 0 || xx >= W || yy < 0 || yy >= 240)
            continue;
        if (red[yy * W + xx] >= 19)
            return true;
    }
    return false;
}

} // namespace

void FCW_NIGHT_LUMORA_CalculateHorizontalLine(const uint8_t *luma, const uint8_t *red,
                                              CFcwRectInfo box, int32_t firstRow)
{
    nFCWLine = 0;
    const int32_t r0 = firstRow < 0 ? 0 : firstRow;
    if (IsRealVerticalPairRect != 1)
        return;
    int32_t r1 = box.sBottom + 2;
    r1 = r1 > 239 ? 239 : r1;
    if (r1 < 0)
        return;
    const int32_t x0 = clamp_col(FCW_LeftRgnX[0][r1]), x1 = clamp_col(FCW_RightRgnX[0][r1]);
    for (int32_t y = r0; y < r1; y++)
        for (int32_t x = x0; x <= x1; x++) {
            const uint8_t v = luma[y * W + x];
            ImgHorizontalEdge[y * W + x] = v > 220 && red_around(red, x, y) ? v : 0;
        }
    for (int32_t y = r0; y < r1; y++) {
        int32_t run = 0;
        auto end_run = [&] {
            if (run >= 2 && nFCWLine < FCWN_MAX_LINES - 1)
                nFCWLine++;
            run = 0;
        };
        for (int32_t x = x0; x <= x1; x++) {
            if (ImgHorizontalEdge[y * W + x] >= 221) {
                CFcwLineInfo &l = m_FCWLine[nFCWLine];
                if (run == 0) {
                    l.sX0 = static_cast<int16_t>(x);
                    l.sY = static_cast<int16_t>(y);
                }
                l.sX1 = static_cast<int16_t>(x);
                l.sY1 = static_cast<int16_t>(y);
                run++;
            } else {
                end_run();
            }
        }
        end_run();
    }
    /* two runs of one row one dark pixel apart are one */
    for (int32_t i = 1; i < nFCWLine; i++) {
        CFcwLineInfo &a = m_FCWLine[i - 1], &b = m_FCWLine[i];
        if (b.sY == a.sY && b.sX0 == a.sX1 + 2) {
            b.sX0 = a.sX0;
            a.uUsed = 1;
        }
    }
}

int32_t FCW_NIGHT_LUMORA_CalculateHorizontalGrouping(int32_t count, CFcwLineInfo *lines,
                                                     CFcwRectInfo *groups)
{
    int32_t g = 0;
    for (int32_t i = 0; i < count; i++) {
        if (lines[i].uGroup != 255 || lines[i].uUsed != 0)
            continue;
        int32_t left, top, right, bottom, sum, ref;
        const bool linked = FCW_ChainLinesUp(i, count, lines, static_cast<uint8_t>(g < 255 ? g : 254),
                                             next_row_down, &left, &top, &right, &bottom, &sum, &ref);
        if (g >= FCWN_MAX_GROUPS)
            continue;
        CFcwRectInfo b;
        CFcwRectInfo_INIT(&b);
        if (linked) {
            const int32_t width = right - left + 1, height = bottom - top + 1;
            if (top < 238 - m_FCW_VanishY && (width < 2 || height < 2))
                continue;
            b.sLeft = static_cast<int16_t>(left);
            b.sRight = static_cast<int16_t>(right);
            b.sTop = static_cast<int16_t>(top);
            b.sBottom = static_cast<int16_t>(bottom);
            b.sWidth = static_cast<int16_t>(width);
            b.sHeight = static_cast<int16_t>(height);
        } else {
            const CFcwLineInfo &l = lines[i];
            if (l.sX1 - l.sX0 + 1 < 2)
                continue;
            b.sLeft = l.sX0;
            b.sRight = l.sX1;
            b.sTop = l.sY;
            b.sBottom = l.sY1;
        }
        groups[g++] = b;
    }
    return g;
}

int32_t FCW_NIGHT_LUMORA_CheckIsCrossRect(const CFcwRectInfo *a, const CFcwRectInfo *b)
{
    const bool cols = a->sLeft <= b->sRight && b->sLeft <= a->sRight;
    const bool rows = a->sTop <= b->sBottom && b->sTop <= a->sBottom;
    return cols && rows ? 1 : 0;
}

void FCW_NIGHT_LUMORA_CalculateRearLampReGrouping(void)
{
    for (int32_t i = 0; i < nFCW_Group; i++) {
        CFcwRectInfo &a = m_FCW_Group[i];
        if (a.sNightKind != 0)
            continue;
        for (int32_t j = 0; j < nFCW_Group; j++) {
            CFcwRectInfo &b = m_FCW_Group[j];
            if (j == i || b.sNightKind != 0 || FCW_NIGHT_LUMORA_CheckIsCrossRect(&a, &b) == 0)
                continue;
            FCW_UnionRect(&a, &b);
            b.sNightKind = FCWN_KIND_MERGED;
        }
    }
    nFCW_ReGroup = 0;
    for (int32_t i = 0; i < nFCW_Group && nFCW_ReGroup < FCWN_MAX_GROUPS - 1; i++)
        if (m_FCW_Group[i].sNightKind == 0)
            m_FCW_ReGroup[nFCW_ReGroup++] = m_FCW_Group[i];
}

void FCW_NIGHT_LUMORA_Threshold_Tracking(void)
{
    FCW_NIGHT_AgeBoxes(m_FCW_ReGroup, nFCW_ReGroup, m_FCW_PrevReGroup_THR, &nFCW_PrevReGroup_THR,
                       10, 8);
}
