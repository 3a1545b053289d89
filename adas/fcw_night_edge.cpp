/*
 * fcw_night_edge.cpp - the night detector's lower edge of a vehicle body.
 *
 * Horizontal runs of the night edge image inside the own lane, from a start
 * row upward, are chained over neighbouring rows into groups, merged into
 * boxes, classified against the expected vehicle width at their bottom
 * (too narrow; flat across the lane, as the road or the own bonnet) and
 * aged against the previous frame's boxes. The first box seen in ten frames
 * or more is the tracked lower edge. A second scanner sums, per row, the
 * edge runs under a vertical-pair candidate (the edge density). Frame
 * thread, night path.
 */
#include "fcw_night.h"

namespace {

constexpr int W = 320;

int32_t horizon(void) { return 239 - VANISH_POINT; }

int32_t clamp_row(int32_t y) { return y < 0 ? 0 : y > 239 ? 239 : y; }

int32_t clamp_col(int32_t x) { return x < 0 ? 0 : x > W - 1 ? W - 1 : x; }

int32_t expected_width(int32_t y) { return (y - horizon()) * _WIDTH_MID2 / 100; }

int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

int32_t next_row_up(int32_t count, const CFcwLineInfo *lines, int32_t row, int32_t current,
                    int32_t windowStart, int32_t *found)
{
    return FCW_HorizontalGrouping_NextY(-1, count, lines, row, current, windowStart, found);
}

/* Runs of "on" pixels along one row into lines: a run longer than minLen
 * is committed while fewer than `limit` lines exist; its length is handed
 * to `done`. The record being written is lines[*count]. */
template <class On, class Done>
void scan_runs(int32_t y, int32_t x0, int32_t x1, CFcwLineInfo *lines, int32_t *count,
               int32_t limit, int32_t minLen, On on, Done done)
{
    int32_t run = 0;
    auto end_run = [&] {
        if (run > minLen && *count < limit) {
            done(lines[*count]);
            (*count)++;
        }
        run = 0;
    };
    for (int32_t x = x0; x <= x1; x++) {
        if (on(x)) {
            CFcwLineInfo &l = lines[*count];
            if (run == 0) {
                l.sX0 = static_cast<int16_t>(x);
                l.sY = static_cast<int16_t>(y);
            }
            l.sX1 = static_cast<int16_t>(x);
            run++;
        } else {
            end_run();
        }
    }
    end_run();
}

} // namespace

void FCW_NIGHT_LUMORA_CalculateHorizontalLineCenter_Edge(const uint8_t *edges, int32_t stopRow,
                                                          int32_t startRow)
{
    for (int32_t y = startRow > 239 ? 239 : startRow; y > stopRow && y >= 0; y--) {
        int32_t minLen = expected_width(y) / 10;
        if (minLen < 3)
            minLen = 3;
        const int32_t x0 = clamp_col(FCW_LeftRgnX[0][y]), x1 = clamp_col(FCW_RightRgnX[0][y]);
        const uint8_t *row = edges + y * W;
        scan_runs(y, x0, x1, m_FCWLine2, &nFCWLine2, FCW_MAX_LINES2 - 1, minLen,
                  [row](int32_t x) { return row[x] != 0; }, [](CFcwLineInfo &) {});
    }
}

int32_t FCW_NIGHT_LUMORA_CalculateHorizontalGrouping_Edge(int32_t count, CFcwLineInfo *lines,
                                                          CFcwRectInfo *groups)
{
    int32_t g = 0;
    for (int32_t i = 0; i < count && g < FCWN_MAX_GROUPS; i++) {
        if (lines[i].uGroup != 255 || lines[i].uUsed != 0)
            continue;
        int32_t left, top, right, bottom, sum, ref;
        if (!FCW_ChainLinesUp(i, count, lines, static_cast<uint8_t>(g), next_row_up, &left, &top,
                              &right, &bottom, &sum, &ref))
            continue;
        CFcwRectInfo &b = groups[g++];
        CFcwRectInfo_INIT(&b);
        b.sLeft = static_cast<int16_t>(left);
        b.sBottom = static_cast<int16_t>(bottom);
        b.sTop = static_cast<int16_t>(top);
        b.sRight = static_cast<int16_t>(right);
    }
    return g;
}

int32_t FCW_NIGHT_LUMORA_CalculateHorizontalReGrouping(CFcwRectInfo *out, int32_t capacity)
{
    const int32_t n = FCW_MergeTouchingGroups(m_FCW_Group, nFCW_Group, out, 0, capacity, 0, 1,
                                              1 << 30, false, false);
    for (int32_t k = 0; k < n; k++) {
        out[k].sWidth = static_cast<int16_t>(out[k].sRight - out[k].sLeft + 1);
        out[k].sHeight = static_cast<int16_t>(out[k].sBottom - out[k].sTop + 1);
    }
    return n;
}

void FCW_NIGHT_LUMORA_CheckGroup_Edge(int32_t count, CFcwRectInfo *boxes)
{
    for (int32_t i = 0; i < count; i++) {
        CFcwRectInfo &b = boxes[i];
        b.sWidth = static_cast<int16_t>(b.sRight - b.sLeft + 1);
        const int32_t y = clamp_row(b.sBottom);
        const int32_t X = expected_width(b.sBottom);
        if (X > 0) {
            /* kept to their low 8 bits, as the board stored them */
            b.sNightLeftGap = static_cast<int16_t>(
                static_cast<uint8_t>((b.sLeft - FCW_LeftRgnX[0][y]) * 100 / X));
            b.sNightRightGap = static_cast<int16_t>(
                static_cast<uint8_t>((FCW_RightRgnX[0][y] - b.sRight) * 100 / X));
        }
        if (b.sWidth < X / 3)
            b.sNightKind = FCWN_KIND_NARROW;
        if (b.sNightLeftGap <= 5 && b.sNightRightGap <= 5 && b.sWidth >= 5 * b.sHeight)
            b.sNightKind = FCWN_KIND_FLAT;
    }
}

void FCW_NIGHT_AgeBoxes(CFcwRectInfo *boxes, int32_t count, CFcwRectInfo *history,
                        int32_t *historyCount, int32_t maxAge, int32_t leftTolerance)
{
    if (*historyCount > 0) {
        for (int32_t i = 0; i < count; i++) {
            CFcwRectInfo &b = boxes[i];
            if (b.sNightKind != 0)
                continue;
            const int32_t tol = b.sBottom > m_DistanceMap[20] ? 12 : 8;
            int32_t age = 0;
            for (int32_t p = 0; p < *historyCount; p++) {
                const CFcwRectInfo &q = history[p];
                if (iabs(b.sBottom - q.sBottom) > tol ||
                    (leftTolerance >= 0 && iabs(b.sLeft - q.sLeft) > leftTolerance))
                    continue;
                const int32_t a = q.uNightAge + 1 > maxAge ? maxAge : q.uNightAge + 1;
                age = a > age ? a : age;
            }
            b.uNightAge = static_cast<uint8_t>(age);
        }
    }
    *historyCount = count;
    for (int32_t i = 0; i < FCWN_MAX_GROUPS; i++)
        CFcwRectInfo_INIT(&history[i]);
    for (int32_t i = 0; i < count && i < FCWN_MAX_GROUPS; i++)
        history[i] = boxes[i];
}

void FCW_NIGHT_LUMORA_ReGroup_Tracking(void)
{
    FCW_NIGHT_AgeBoxes(m_FCW_ReGroup, nFCW_ReGroup, m_FCW_PrevReGroup_Edge, &nFCW_PrevReGroup_Edge,
                       30, -1);
}

void FCW_NIGHT_LUMORA_CalculateFinalHorizontalGroup(void)
{
    CFcwRectInfo_INIT(&m_FCW_NIGHT_LUMORA_FinalReGroupEdge);
    for (int32_t i = 0; i < nFCW_ReGroupEdge; i++) {
        if (m_FCW_ReGroupEdge[i].uNightAge > 9) {
            m_FCW_NIGHT_LUMORA_FinalReGroupEdge = m_FCW_ReGroupEdge[i];
            return;
        }
    }
}

void FCW_NIGHT_LUMORA_CalculateHorizontalLine_NIGHT(const uint8_t *edges, int32_t firstRow,
                                                     int32_t lastRow)
{
    for (int32_t y = firstRow < 0 ? 0 : firstRow; y <= lastRow && y <= 239; y++) {
        const int32_t minLen = y > m_DistanceMap[25] ? 8 : 4;
        const int32_t x0 = clamp_col(FCW_LeftRgnX[0][y] + 5), x1 = clamp_col(FCW_RightRgnX[0][y] - 5);
        const uint8_t *row = edges + y * W;
        scan_runs(y, x0, x1, m_FCWLine, &nFCWLine, FCWN_MAX_LINES - 1, minLen,
                  [row](int32_t x) { return row[x] >= 46; }, [y](CFcwLineInfo &l) {
                      m_FCWN_EdgeWrate[y] = static_cast<uint16_t>(m_FCWN_EdgeWrate[y] + l.sX1 - l.sX0 + 1);
                  });
    }
}

int32_t FCW_NIGHT_CalculateHorizontalLine(const uint8_t *image, CFcwLineInfo *lines, int32_t stride,
                                          int32_t threshold, int32_t capacity)
{
    int32_t count = 0;
    for (int32_t y = 220; y > 229 - VANISH_POINT && y >= 0; y--)
        scan_runs(y, 0, 159, lines, &count, capacity - 1, 1,
                  [image, stride, y, threshold](int32_t x) { return image[y * stride + x] > threshold; },
                  [](CFcwLineInfo &) {});
    return count;
}
