/*
 * fcw_grouping.cpp - horizontal grouping: shadow runs into candidate boxes.
 *
 * The edge grouping chains the runs of m_FCWLine2 (ordered by row from the
 * bottom up, then by column) upwards into boxes; the regrouping merges
 * touching boxes, joins far boxes side by side, marks duplicates, clips to
 * the search region and computes width and margin ratios; the checks give
 * each box a reject code (0: it stays a candidate). Callers: the candidate
 * search and the tyre trace; the night detector uses the row step.
 * Plain functions over caller arrays and the detector's globals; 32-bit
 * integer arithmetic. Frame thread.
 */
#include "fcw.h"

#include <cstdint>

namespace {

int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

// Both ends belong to the run, hence the + 1: columns 10 to 14 make 5 pixels.
int32_t line_len(const CFcwLineInfo &l) { return l.sX1 - l.sX0 + 1; }

// Half the perimeter, used just to rank boxes against each other in the merge; it is neither an
// area nor an inclusive pixel count.
int32_t box_size(const CFcwRectInfo &b) { return (b.sRight - b.sLeft) + (b.sBottom - b.sTop); }

// Keeps a row usable as an index into the 240-row region tables, since a box's bottom row is not
// checked before the lookup.
int32_t row_index(int32_t row) { return row < 0 ? 0 : row > 239 ? 239 : row; }

/* Expected vehicle width at a row from the lane width. */
int32_t expected_width(int32_t row) { return ((row + VANISH_POINT - 239) * _WIDTH_MID2) / 100; }

// Borders count as inside. With ty = 2 and a box ending at row 100, a point on row 102 is still
// inside and one on row 103 is not.
bool inside(int32_t x, int32_t y, const CFcwRectInfo &a, int32_t tx, int32_t ty)
{
    return a.sLeft - tx <= x && x <= a.sRight + tx && a.sTop - ty <= y && y <= a.sBottom + ty;
}

/* One of b's corners lies inside a grown by (tx, ty). */
bool corner_touch(const CFcwRectInfo &b, const CFcwRectInfo &a, int32_t tx, int32_t ty)
{
    return inside(b.sLeft, b.sTop, a, tx, ty) || inside(b.sRight, b.sTop, a, tx, ty) ||
           inside(b.sLeft, b.sBottom, a, tx, ty) || inside(b.sRight, b.sBottom, a, tx, ty);
}

bool touch(const CFcwRectInfo &a, const CFcwRectInfo &b, int32_t tx, int32_t ty)
{
    // Both directions are needed: when b lies wholly within a, none of a's corners is inside b and
    // only the second call finds the contact.
    return corner_touch(a, b, tx, ty) || corner_touch(b, a, tx, ty);
}

// Unions and clipping move just the edges, so this has to run before anything reads sWidth or
// sHeight again.
void refresh_size(CFcwRectInfo &b)
{
    b.sWidth = static_cast<int16_t>(b.sRight - b.sLeft + 1);
    b.sHeight = static_cast<int16_t>(b.sBottom - b.sTop + 1);
}

struct Bounds {
    // The limits start inverted so that the first line taken sets all four. If nothing is taken
    // they stay inverted and describe no box.
    int32_t left = 10000, right = -10000, top = 10000, bottom = -10000;
    void take(const CFcwLineInfo &l)
    {
        if (l.sX0 < left)
            left = l.sX0;
        if (l.sX1 > right)
            right = l.sX1;
        if (l.sY < top)
            top = l.sY;
        if (l.sY > bottom)
            bottom = l.sY;
    }
};

/* The edge grouping's row step: the next row up. */
int32_t next_row_up(int32_t lineCount, const CFcwLineInfo *lines, int32_t row, int32_t current,
                    int32_t windowStart, int32_t *found)
{
    // Rows count downward, so a step of -1 looks one row nearer the top of the picture.
    return FCW_HorizontalGrouping_NextY(-1, lineCount, lines, row, current, windowStart, found);
}

/* Chains lines upwards from seed i; returns whether anything was linked.
 * Links get group number `label`. */
bool chain_from(int32_t i, int32_t lineCount, CFcwLineInfo *lines, uint8_t label, FcwRowStep step,
                Bounds &bounds, int32_t &sum, int32_t &refIndex)
{
    CFcwLineInfo &seed = lines[i];
    int32_t current = i;
    int32_t row = seed.sY;
    bool linked = false;
    // refIndex becomes the first line linked above the seed, not the seed itself, and stays -1
    // when nothing links.
    refIndex = -1;
    sum = 0;
    for (int32_t j = i + 1; j < lineCount;) {
        // A uGroup of 255 marks a line as free, so a label has to stay below 255 or its lines
        // would look ungrouped again.
        if (lines[j].uGroup != 255 || lines[j].uUsed != 0) {
            j++;
            continue;
        }
        int32_t k = -1;
        // The failed step is tested first because k is still -1 then and must not index lines. A
        // neighbour that already belongs to a group also ends the chain; no other line on that row
        // is tried.
        if (step(lineCount, lines, row, current, j, &k) == 0 || lines[k].uGroup != 255)
            break;
        seed.uGroup = label;
        lines[k].uGroup = label;
        lines[k].uUsed = 1;
        // The seed is added only once a first neighbour is found, so a lone line leaves the sum at
        // 0 and keeps its uGroup of 255.
        if (!linked) {
            sum += line_len(seed);
            bounds.take(seed);
            refIndex = k;
        }
        linked = true;
        sum += line_len(lines[k]);
        bounds.take(lines[k]);
        // The next row is compared with the line just linked, not with the whole box, so a chain
        // can follow a slanted edge sideways.
        current = k;
        row = lines[k].sY;
        // Going on from k + 1 relies on the bottom-up order of the lines. Free lines passed over
        // on the way stay free and can seed chains of their own.
        j = k + 1;
    }
    return linked;
}

} // namespace

// Gives other callers the same chaining with a row step of their own. When it returns false the
// four limits are the inverted start values, so the result has to be checked before they are used.
bool FCW_ChainLinesUp(int32_t i, int32_t lineCount, CFcwLineInfo *lines, uint8_t label,
                      FcwRowStep step, int32_t *left, int32_t *top, int32_t *right,
                      int32_t *bottom, int32_t *sum, int32_t *refIndex)
{
    Bounds bounds;
    const bool linked = chain_from(i, lineCount, lines, label, step, bounds, *sum, *refIndex);
    *left = bounds.left;
    *top = bounds.top;
    *right = bounds.right;
    *bottom = bounds.bottom;
    return linked;
}

// Grows the edges of a only. Its width, height and ratios keep their old values until the caller
// refreshes them.
void FCW_UnionRect(CFcwRectInfo *a, const CFcwRectInfo *b)
{
    if (b->sLeft < a->sLeft)
        a->sLeft = b->sLeft;
    if (b->sTop < a->sTop)
        a->sTop = b->sTop;
    if (b->sRight > a->sRight)
        a->sRight = b->sRight;
    if (b->sBottom > a->sBottom)
        a->sBottom = b->sBottom;
}

// Looks for a line exactly one step away that meets the current one, among at most ten entries
// from windowStart. The first match in list order wins; on 0, foundIndex is left untouched.
int32_t FCW_HorizontalGrouping_NextY(int8_t step, int32_t lineCount, const CFcwLineInfo *lines,
                                     int32_t currentRow, int32_t currentIndex,
                                     int32_t windowStart, int32_t *foundIndex)
{
    const int32_t target = currentRow + step;
    const int32_t end = windowStart + 10 < lineCount ? windowStart + 10 : lineCount;
    const int32_t t = m_DayMode == 0 ? 2 : 0;
    const CFcwLineInfo &u = lines[currentIndex];
    for (int32_t i = windowStart < 0 ? 0 : windowStart; i < end; i++) {
        const CFcwLineInfo &c = lines[i];
        if (c.sY != target)
            continue;
        // The third clause catches a candidate lying wholly within the current line: for 10..20
        // against 12..15 the first two fail, and 10 <= 12 <= 20 holds.
        const bool overlap = (c.sX0 <= u.sX0 && u.sX0 <= c.sX1) ||
                             (c.sX0 <= u.sX1 && u.sX1 <= c.sX1) ||
                             (u.sX0 <= c.sX0 && c.sX0 <= u.sX1);
        const bool near = iabs(u.sX0 - c.sX1) <= t && iabs(u.sX1 - c.sX0) <= t;
        if (overlap || near) {
            *foundIndex = i;
            return 1;
        }
    }
    return 0;
}

// Each chain's label is the index of the box it is about to fill. The last element of boxes is
// never written, so at most capacity - 1 boxes come back.
int32_t FCW_CalculateHorizontalGrouping(int32_t slot, int32_t lineCount, CFcwLineInfo *lines,
                                        CFcwRectInfo *boxes, int32_t capacity)
{
    int32_t count = 0;
    for (int32_t i = 0; i < lineCount; i++) {
        CFcwLineInfo &seed = lines[i];
        if (seed.uGroup != 255 || seed.uUsed != 0)
            continue;
        Bounds b;
        int32_t sum = 0, ref = -1;
        const bool linked =
            chain_from(i, lineCount, lines, static_cast<uint8_t>(count), next_row_up, b, sum, ref);
        if (linked && b.bottom >= 1) {
            if (b.bottom == b.top)
                b.bottom = b.top + 1;
            if (count >= capacity - 1)
                return count;
            // Slot 1 is clipped only on its left and slot 2 only on its right, with the border
            // read at the box's bottom row.
            if (slot == 1 && FCW_LeftRgnX[1][row_index(b.bottom)] > b.left)
                b.left = FCW_LeftRgnX[1][row_index(b.bottom)];
            if (slot == 2 && FCW_RightRgnX[2][row_index(b.bottom)] < b.right)
                b.right = FCW_RightRgnX[2][row_index(b.bottom)];
            CFcwRectInfo &box = boxes[count];
            box.sLeft = static_cast<int16_t>(b.left);
            box.sRight = static_cast<int16_t>(b.right);
            box.sTop = static_cast<int16_t>(b.top);
            box.sBottom = static_cast<int16_t>(b.bottom);
            box.sHeight = static_cast<int16_t>(b.bottom - b.top + 1);
            if (slot == 0) {
                // The area counts, row by row, just the part of the box between the lane borders.
                // Runs totalling 24 pixels in an area of 30 give a fill ratio of 80.
                int32_t area = 0;
                for (int32_t r = b.top; r <= b.bottom; r++) {
                    const int32_t ri = row_index(r);
                    const int32_t hi = b.right < FCW_RightRgnX[0][ri] ? b.right : FCW_RightRgnX[0][ri];
                    const int32_t lo = b.left > FCW_LeftRgnX[0][ri] ? b.left : FCW_LeftRgnX[0][ri];
                    area += hi - lo + 1;
                }
                if (area > 0)
                    box.sFillRatio = static_cast<int16_t>(100 * sum / area);
                const int32_t width = b.right - b.left + 1;
                // Share of the box width covered by the first line above the seed: 18 pixels in a
                // width of 20 give 90.
                if (width > 0 && ref >= 0)
                    box.sRefLineRatio = static_cast<int16_t>(100 * line_len(lines[ref]) / width);
                // A sparsely filled box is zeroed but keeps its index. Its bottom of 0 then stops
                // it from seeding a merge in the regrouping.
                if (box.sFillRatio < 30)
                    box.sLeft = box.sRight = box.sTop = box.sBottom = box.sHeight = 0;
            }
            count++;
        } else if (!linked && slot == 0 && count < capacity - 1 &&
                   seed.sY < m_DistanceMap[60] && seed.sX1 - seed.sX0 > 6) {
            /* A lone far line: a box two rows tall standing on the line. */
            CFcwRectInfo &box = boxes[count++];
            // Only runs of at least 8 pixels get here: 100..107 passes, 100..106 does not. The two
            // ratios are not written and keep what the caller put there.
            box.sLeft = seed.sX0;
            box.sRight = seed.sX1;
            box.sBottom = seed.sY;
            box.sTop = static_cast<int16_t>(seed.sY - 1);
            box.sHeight = 2;
        }
    }
    return count;
}

// Same chaining as the candidate search, but without clipping, ratios or boxes for lone lines.
int32_t FCW_CalculateHorizontalGrouping_Tracing(int32_t lineCount, CFcwLineInfo *lines,
                                                CFcwRectInfo *boxes)
{
    int32_t count = 0;
    for (int32_t i = 0; i < lineCount; i++) {
        if (lines[i].uGroup != 255 || lines[i].uUsed != 0)
            continue;
        Bounds b;
        int32_t sum = 0, ref = -1;
        if (!chain_from(i, lineCount, lines, static_cast<uint8_t>(count), next_row_up, b, sum, ref) ||
            b.bottom < 1)
            continue;
        // Stops once 29 boxes are filled, so the caller's array needs room for indices 0 to 28.
        if (count > 28)
            return count;
        CFcwRectInfo &box = boxes[count++];
        box.sLeft = static_cast<int16_t>(b.left);
        box.sRight = static_cast<int16_t>(b.right);
        box.sTop = static_cast<int16_t>(b.top);
        box.sBottom = static_cast<int16_t>(b.bottom);
        box.sHeight = static_cast<int16_t>(b.bottom - b.top + 1);
    }
    return count;
}

uint8_t FCW_CalcNeighborRect(const CFcwRectInfo *a, const CFcwRectInfo *b, int32_t margin)
{
    return touch(*a, *b, margin, margin) ? 1 : 0;
}

// Appends to out from index first and returns the new end. Only groups with sMergeLink -1 and
// sReject 0 take part, and each is linked once, so the links have to be reset before groups are
// merged anew.
int32_t FCW_MergeTouchingGroups(CFcwRectInfo *groups, int32_t groupCount, CFcwRectInfo *out,
                                int32_t first, int32_t capacity, int32_t tx, int32_t ty,
                                int32_t limit, bool seedsNeedBottom, bool ratios)
{
    /* the running largest size is kept over the whole call */
    int32_t largest = -100;
    int32_t count = first;
    for (int32_t g = 0; g < groupCount && count < capacity - 1; g++) {
        CFcwRectInfo &seed = groups[g];
        if (seed.sMergeLink != -1 || seed.sReject != 0 || (seedsNeedBottom && seed.sBottom <= 0))
            continue;
        seed.sMergeLink = static_cast<int16_t>(count);
        CFcwRectInfo m = seed;
        if (box_size(seed) > largest)
            largest = box_size(seed);
        // One pass with a growing box: a group tested early that touches only the later, larger
        // box is not revisited. It can become a seed itself, and the duplicate marking then brings
        // the two together.
        for (int32_t h = 0; h < groupCount; h++) {
            CFcwRectInfo &o = groups[h];
            if (h == g || o.sMergeLink != -1 || o.sReject != 0)
                continue;
            if (!touch(o, m, tx, ty) || o.sBottom > limit)
                continue;
            o.sMergeLink = static_cast<int16_t>(count);
            FCW_UnionRect(&m, &o);
            // The ratios are not recomputed for the union but taken over from a larger member.
            // After a size of 40, a group of 25 changes nothing and one of 60 passes its ratios
            // on.
            if (box_size(o) > largest) {
                largest = box_size(o);
                if (ratios) {
                    m.sFillRatio = o.sFillRatio;
                    m.sRefLineRatio = o.sRefLineRatio;
                }
            }
        }
        // A seed below the limit yields no box, yet its groups stay linked and are not tried
        // again.
        if (m.sBottom <= limit)
            out[count++] = m;
    }
    return count;
}

// Both boxes of a touching pair end up with the same union, and the later one is rejected. The
// code is set after the copy because the copy overwrites sReject.
void FCW_MarkNeighbourDuplicates(CFcwRectInfo *out, int32_t first, int32_t count)
{
    for (int32_t i = first; i < count; i++)
        for (int32_t j = i + 1; j < count; j++)
            if (FCW_CalcNeighborRect(&out[i], &out[j], 0) == 1) {
                FCW_UnionRect(&out[i], &out[j]);
                refresh_size(out[i]);
                out[j] = out[i];
                out[j].sReject = FCW_REJECT_DUPLICATE;
            }
}

// The order matters: merging and joining settle the edges, duplicates are found on unclipped
// boxes, and the ratios come last because they need the clipped edges.
int32_t FCW_CalculateHorizontalReGrouping(int32_t slot, int32_t bottomLimit, CFcwRectInfo *out,
                                          int32_t firstIndex, int32_t capacity)
{
    // bottomLimit counts only when m_DayMode is nonzero; otherwise the limit is m_FCW_MaxRegionY.
    const int32_t limit = m_DayMode == 0 ? m_FCW_MaxRegionY : bottomLimit;
    int32_t tx = 1, ty = slot == 0 ? 2 : 0;
    if (slot == 0 && m_DayMode == 1) {
        tx = 0;
        ty = 1;
    }
    int32_t count = FCW_MergeTouchingGroups(m_FCW_Group, nFCW_Group, out, firstIndex, capacity, tx,
                                            ty, limit, true, true);

    /* far boxes side by side at one bottom row */
    if (slot == 0) {
        for (int32_t i = firstIndex; i < count; i++) {
            CFcwRectInfo &a = out[i];
            if (a.sBottom >= m_DistanceMap[30])
                continue;
            for (int32_t j = firstIndex; j < count; j++) {
                const CFcwRectInfo &b = out[j];
                if (j == i || iabs(b.sBottom - a.sBottom) > 3)
                    continue;
                // The column gap has no limit: 100..110 and 150..160 become 100..160. The absorbed
                // box is left as it is; it now lies inside the union, so the marking below rejects
                // one of the two.
                if (a.sRight < b.sLeft || b.sRight < a.sLeft) {
                    FCW_UnionRect(&a, &b);
                    refresh_size(a);
                }
            }
        }
    }

    FCW_MarkNeighbourDuplicates(out, firstIndex, count);
    // The grouping never sets sWidth, and the containment test below compares it.
    for (int32_t i = firstIndex; i < count; i++)
        refresh_size(out[i]);

    /* duplicates by containment */
    for (int32_t i = firstIndex; i < count; i++)
        for (int32_t j = i + 1; j < count; j++)
            if (out[j].sWidth < out[i].sWidth && out[i].sTop <= out[j].sTop &&
                out[j].sBottom <= out[i].sBottom) {
                FCW_UnionRect(&out[i], &out[j]);
                out[j] = out[i];
                out[j].sReject = FCW_REJECT_DUPLICATE;
            }

    /* clipping to the search region */
    const int32_t s = slot < 0 || slot >= FCW_LANE_SLOTS ? 0 : slot;
    if (uFcwDetectMode == 0)
        for (int32_t i = firstIndex; i < count; i++) {
            CFcwRectInfo &b = out[i];
            b.sRawBottom = b.sBottom;
            const int32_t r = row_index(b.sBottom);
            const int32_t L = FCW_LeftRgnX[s][r], R = FCW_RightRgnX[s][r];
            // A right border below 1 is taken as no border, so the box keeps its right edge.
            if (R >= 1 && b.sRight > R)
                b.sRight = static_cast<int16_t>(R);
            if (b.sLeft < L)
                b.sLeft = static_cast<int16_t>(L);
        }

    /* ratios */
    for (int32_t i = firstIndex; i < count; i++) {
        CFcwRectInfo &b = out[i];
        refresh_size(b);
        const int32_t r = row_index(b.sBottom);
        const int32_t L = FCW_LeftRgnX[s][r], R = FCW_RightRgnX[s][r];
        const int32_t rw = R - L + 1;
        const int32_t ew = expected_width(b.sBottom);
        // Guards both divisions. The expected width is not positive at or above the vanishing row,
        // and there the three ratios keep their earlier values.
        if (rw >= 1 && ew >= 1) {
            b.sWidthRatio = static_cast<int16_t>(100 * b.sWidth / ew);
            // Margins are percentages of the region width. Where a box sticks out, the negative
            // share wraps in the uint8_t: -2 becomes 254, which the small-margin checks do not
            // match.
            b.sLeftMargin = static_cast<int16_t>(static_cast<uint8_t>(100 * (b.sLeft - L) / rw));
            b.sRightMargin = static_cast<int16_t>(static_cast<uint8_t>(100 * (R - b.sRight) / rw));
        }
    }
    return count;
}

// Needs the sizes and ratios from the regrouping. Later tests overwrite the code of earlier ones,
// so their order is the priority and the last match is what gets stored.
void FCW_CheckGroup(int32_t slot, int32_t count, int32_t, CFcwRectInfo *boxes)
{
    for (int32_t i = 0; i < count; i++) {
        CFcwRectInfo &b = boxes[i];
        if (b.sReject != 0 || b.sWidth < 1 || b.sHeight < 1)
            continue;
        int16_t code = 0;
        const bool side = slot == 1 || slot == 2;
        if (b.sWidthRatio < (slot == 0 ? 33 : 25))
            code = FCW_REJECT_NARROW;
        // Integer division makes this a factor of 8: at width 3, height 23 passes (7) and height
        // 24 is rejected (8).
        if (b.sHeight / b.sWidth > 7)
            code = FCW_REJECT_TALL;
        if (side && b.sHeight < 4)
            code = FCW_REJECT_FLAT;
        if (slot == 0 && b.sBottom > m_DistanceMap[40] && b.sHeight < 3)
            code = FCW_REJECT_FLAT;
        // The merge lets bottoms up to its limit through, so by day boxes on the last two rows,
        // m_FCW_MaxRegionY - 1 and m_FCW_MaxRegionY, are dropped here.
        if (b.sBottom >= m_FCW_MaxRegionY - 1)
            code = FCW_REJECT_BOTTOM;
        if (slot == 0 && uFcwDetectMode == 0 && m_state == 2) {
            const CRoadLine &p = m_PrimaryLane, &a = m_AnotherLane;
            // Row where the two lane lines cross, times 1000. With a0 = 100, a1 = 2 and a0 = 220,
            // a1 = -1 it is 1000 * 120 / 3 = 40000, and the column below is 100 + 80 = 180. Equal
            // slopes would divide by zero, so they use row 0.
            const int32_t y0 = p.a1 != a.a1 ? 1000 * (a.a0 - p.a0) / (p.a1 - a.a1) : 0;
            // The product is formed in 64 bits because the scaled row times the slope can exceed
            // 32 bits.
            const int32_t xv = p.a0 + static_cast<int32_t>(
                                          static_cast<int64_t>(y0) * p.a1 / 1000);
            // With a crossing at column 180, a box ending left of 150 or starting right of 210 is
            // rejected.
            if (b.sRight + 30 < xv || b.sLeft - 30 > xv)
                code = FCW_REJECT_OFF_VANISH;
        }
        if (side && b.sBottom < m_DistanceMap[40] && b.sWidthRatio == 100)
            code = FCW_REJECT_SIDE_FAR;
        if (uFcwIsCarNear == 0 && slot == 0 && m_IsVehicle[0] == 0 &&
            CAccumulator_IsAvailable != 0) {
            // In a region of 100..299, a box of 104..295 has margins of 2 and 2 percent, so it
            // spans practically the whole region and is rejected.
            if (m_state == 1 && b.sLeftMargin < 5 && b.sRightMargin < 5)
                code = FCW_REJECT_FILLS_LANE;
            // Here one edge close to the border is enough, unlike the tests before and after,
            // which need both.
            if (m_state == 2 && b.sBottom < m_DistanceMap[70] &&
                (b.sLeftMargin < 2 || b.sRightMargin < 2))
                code = FCW_REJECT_FILLS_LANE;
            if (m_state >= 1 && b.sBottom < m_DistanceMap[60] && b.sLeftMargin < 3 &&
                b.sRightMargin < 3)
                code = FCW_REJECT_FILLS_LANE;
        }
        b.sReject = code;
    }
}

// Has to run after sVertLeft and sVertRight are filled in, since a 0 in either counts as a missing
// side. Boxes already rejected keep their first code.
void FCW_CheckGroupII(int32_t count, CFcwRectInfo *boxes)
{
    for (int32_t i = 0; i < count; i++)
        if (boxes[i].sReject == 0 && (boxes[i].sVertLeft == 0 || boxes[i].sVertRight == 0))
            boxes[i].sReject = FCW_REJECT_NO_SIDES;
}
