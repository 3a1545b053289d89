/*
 * fcw_night_vertical.cpp - the night detector's pair of vertical outlines.
 *
 * Lit by the own head lamps, the car ahead shows its two sides as vertical
 * edges in the signed vertical-difference image. Vertical runs of one
 * polarity become lines, lines in neighbouring columns are chained into
 * groups (the day detector's chaining), a left and a right group far enough
 * apart and sharing rows make a pair rectangle, and the rectangle that best
 * continues the previous vehicle box is chosen. A ten-frame history of the
 * lowest rectangle lets a steady pair take precedence. Frame thread, night
 * path.
 */
#include "fcw_night.h"

namespace {

// Turns a signed edge image into one rectangle for the vehicle's two sides.
// CalculatePairVerticalGroup drives the work: it clears the frame's records, collects vertical
// lines, chains them into groups, pairs the groups and chooses one rectangle, which the history
// may then replace. The steps hand their results on through global arrays and counters, so their
// order is fixed, and the choice reads the dominant boxes of the two frames before.
// PrewittEdgeDetection stands apart and adds row-to-row contrast to an edge image that its caller
// supplies.
constexpr int W = 320;
constexpr int32_t LINES_USED = 300;
// Lines fill at most indices 0 to 297, inside the 300 entries that are cleared for each frame.
constexpr int32_t LINE_LIMIT = 298;
constexpr int32_t GROUP_LIMIT = 29;
constexpr int32_t PAIR_LIMIT = 50;

int32_t horizon(void) { return 239 - VANISH_POINT; }

int32_t clamp_row(int32_t y) { return y < 0 ? 0 : y > 239 ? 239 : y; }

int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

// The row is clamped before the lookup, so callers may pass rows outside the picture; the column
// returned is not clamped.
int32_t region_left(int32_t y) { return FCW_LeftRgnX[0][clamp_row(y)]; }
int32_t region_right(int32_t y) { return FCW_RightRgnX[0][clamp_row(y)]; }

/* Polarity of a vertical-difference value: 64 for 1..127, 220 for 128..255. */
uint8_t polarity_of(uint8_t v) { return v == 0 ? 0 : v < 128 ? FCW_POLARITY_A : FCW_POLARITY_B; }

bool keep_all(int32_t, int32_t, int32_t, int32_t, bool, int32_t) { return true; }

/* The least height of a chained group (night rules). */
int32_t least_height(const CFcwVerticalRect &g)
{
    // A group more than five columns inside both borders needs only two rows. Near or beyond a
    // border the demand depends on how low the group ends: 3, 5 or 8 rows.
    if (region_left(g.sBottom) + 5 < g.sLeft && g.sRight < region_right(g.sBottom) - 5)
        return 2;
    if (g.sBottom < m_DistanceMap[50])
        return 3;
    if (g.sBottom >= m_DistanceMap[30])
        return 8;
    return 5;
}

bool inside_region(const CFcwVerticalRect &g)
{
    return g.sLeft >= region_left(g.sBottom) && g.sRight <= region_right(g.sBottom);
}

/* 9/10 of the expected vehicle width at a row. */
int32_t max_pair_width(int32_t y) { return ((y - horizon()) * _WIDTH_MID2 / 100) * 9 / 10; }

// Testing the ends of both groups also catches the case where one spans the other completely. Two
// rows of slack are allowed: rows 100 to 120 and 122 to 140 still count as shared, while a start
// at 123 does not.
bool share_rows(const CFcwVerticalRect &a, const CFcwVerticalRect &b)
{
    auto within = [](int32_t v, int32_t lo, int32_t hi) { return lo <= v && v <= hi; };
    return within(a.sTop, b.sTop - 2, b.sBottom + 2) || within(a.sBottom, b.sTop - 2, b.sBottom + 2) ||
           within(b.sTop, a.sTop - 2, a.sBottom + 2) || within(b.sBottom, a.sTop - 2, a.sBottom + 2);
}

void make_pairs(void)
{
    nFCW_VerticalFinalGroup = 0;
    for (int32_t i = 0; i < nFCW_VerticalGroup; i++) {
        for (int32_t j = i + 1; j < nFCW_VerticalGroup; j++) {
            // The group with the lower index is taken as the left side and the other as the right;
            // the rectangle below relies on that.
            CFcwVerticalRect &a = m_FCW_VerticalGroup[i], &b = m_FCW_VerticalGroup[j];
            const int32_t bottom = a.sBottom > b.sBottom ? a.sBottom : b.sBottom;
            const int32_t d = iabs(a.sLeft - b.sRight);
            const int32_t width = region_right(bottom) - region_left(bottom) + 1;
            // The sides must be at least 35 % of the region width apart at the lower bottom row:
            // in a region 100 columns wide, 35 is the least distance.
            if (d < width * 35 / 100 || !share_rows(a, b))
                continue;
            const bool aIn = inside_region(a), bIn = inside_region(b);
            // With only the right group outside the region, the left one must reach down at least
            // to the outer group's middle row, and the distance is capped by the expected width
            // there.
            if (aIn && !bIn &&
                (a.sBottom < (b.sTop + b.sBottom) / 2 || d > max_pair_width(b.sBottom)))
                continue;
            // This also covers the case of both groups lying outside. When both are inside,
            // neither of these two tests applies.
            if (!aIn && (b.sBottom < (a.sTop + a.sBottom) / 2 || d > max_pair_width(a.sBottom)))
                continue;
            // Once the array is full the loops run on without storing anything, so pairs found
            // early are the ones kept.
            if (nFCW_VerticalFinalGroup >= PAIR_LIMIT)
                continue;
            a.uNightHeight = static_cast<uint32_t>(a.sBottom - a.sTop + 1);
            b.uNightHeight = static_cast<uint32_t>(b.sBottom - b.sTop + 1);
            CFcwVerticalRect &p = m_FCW_VerticalFinalGroup[nFCW_VerticalFinalGroup++];
            p.sLeft = a.sLeft;
            p.sRight = b.sRight;
            p.sBottom = static_cast<int16_t>(bottom);
            // The top is not measured but set one rectangle width above the bottom: columns 100 to
            // 159 with bottom 180 give top 120.
            p.sTop = static_cast<int16_t>(bottom - (p.sRight - p.sLeft + 1));
            p.uNightHeight = a.uNightHeight + b.uNightHeight;
            // In a pair this field is a flag, not one of the two polarity values: 1 when the sides
            // have opposite polarity, which choose_pair prefers.
            p.uPolarity = (a.uPolarity == FCW_POLARITY_A && b.uPolarity == FCW_POLARITY_B) ||
                                  (a.uPolarity == FCW_POLARITY_B && b.uPolarity == FCW_POLARITY_A)
                              ? 1
                              : 0;
        }
    }
}

int32_t pair_cost(const CFcwVerticalRect &r, const CFcwRectInfo &p)
{
    // The bottom row counts double: a rectangle 3 rows lower and 2 columns off on each side costs
    // 6 + 2 + 2 = 10.
    return 2 * iabs(r.sBottom - p.sBottom) + iabs(p.sLeft - r.sLeft) + iabs(p.sRight - r.sRight);
}

/* The rectangle that best continues the previous box; -1 when none. */
int32_t choose_pair(void)
{
    const int32_t n = nFCW_VerticalFinalGroup;
    const CFcwVerticalRect *r = m_FCW_VerticalFinalGroup;
    int32_t chosen = -1, best = 1000;
    bool found = false;
    if (IsPrevDominantBox[0] == 1) {
        const CFcwRectInfo &p = m_PrevDominantBox[0];
        for (int32_t k = 0; k < n; k++) {
            const int32_t db = iabs(r[k].sBottom - p.sBottom);
            // The first rectangle within 14 rows is accepted whatever its polarity. After that
            // only opposite polarity within 9 rows may compete, so the result depends on the order
            // of the list: one at 12 rows keeps out a later one at 11.
            bool eligible = r[k].uPolarity == 1 && (db <= 9 || (db <= 14 && !found));
            if (!eligible && !found)
                eligible = db <= 14;
            if (!eligible)
                continue;
            found = true;
            const int32_t c = pair_cost(r[k], p);
            if (c < best) {
                best = c;
                chosen = k;
            }
        }
    } else if (IsPrevPrevDominantBox[0] == 1) {
        const CFcwRectInfo &p = m_PrevPrevDominantBox[0];
        for (int32_t k = 0; k < n; k++) {
            // Unlike the search above, opposite polarity stays eligible up to 14 rows even after a
            // first find.
            if ((r[k].uPolarity == 1 || !found) && iabs(r[k].sBottom - p.sBottom) <= 14 &&
                pair_cost(r[k], p) < best) {
                best = pair_cost(r[k], p);
                chosen = k;
                found = true;
            }
        }
    }
    // With nothing to continue, rectangle 0 is the start whatever its polarity, and only a lower
    // one with opposite polarity replaces it.
    if (!found && n > 0) {
        chosen = 0;
        for (int32_t k = 1; k < n; k++)
            if (r[k].uPolarity == 1 && r[k].sBottom > r[chosen].sBottom)
                chosen = k;
    }
    return chosen;
}

/* The history of the lowest rectangle, and whether it is steady. */
void keep_history(void)
{
    CFcwVerticalRect *h = m_FCW_LowerVerticalPairRect[0];
    // Index 0 is read without testing the count, so this must run only when at least one rectangle
    // exists; the caller ensures it by calling after a successful choice.
    int32_t lowest = 0;
    for (int32_t k = 1; k < nFCW_VerticalFinalGroup; k++)
        if (m_FCW_VerticalFinalGroup[k].sBottom > m_FCW_VerticalFinalGroup[lowest].sBottom)
            lowest = k;
    const CFcwVerticalRect &low = m_FCW_VerticalFinalGroup[lowest];
    if (low.sBottom < 1) {
        for (int i = 0; i < 10; i++)
            CFcwVerticalRect_INIT(&h[i]);
        return;
    }
    // The oldest entry drops out and the newest sits at index 9. Frames without a chosen rectangle
    // do not shift the history, so neighbouring entries need not come from consecutive frames.
    for (int i = 0; i < 9; i++)
        h[i] = h[i + 1];
    h[9] = low;
    const int32_t tol = h[9].sBottom > m_DistanceMap[15] ? 7 : 5;
    // The five newest bottoms must agree pairwise: 150, 152, 151, 154 and 153 differ by at most 4
    // and pass. After a clear, the zero bottoms of the empty entries fail the test until enough
    // rectangles have been stored.
    for (int a = 5; a < 10; a++)
        for (int b = a + 1; b < 10; b++)
            if (iabs(h[a].sBottom - h[b].sBottom) > tol)
                return;
    // The usual scan starts at row 200, and an edge running on below it would be cut off there, so
    // such a bottom is not taken as steady.
    if (h[9].sBottom != 200) {
        m_FCW_VerticalPairRect = h[9];
        IsUseLowerVerticalPairRect = 1;
    }
}

} // namespace

int32_t FCW_NIGHT_LUMORA_CalculateVerticalEdgeLineII(const uint8_t *yEdges, CFcwLineInfo *lines,
                                                     int32_t topRow, int32_t startRow)
{
    int32_t start = startRow;
    if (m_IsVehicle[0] == 1) {
        // The scan starts 25 rows under the last known box, but no lower than row 230: a bottom of
        // 190 gives 215, and 210 gives 230.
        if (IsPrevDominantBox[0] == 1)
            start = m_PrevDominantBox[0].sBottom + 25;
        else if (IsPrevPrevDominantBox[0] == 1)
            start = m_PrevPrevDominantBox[0].sBottom + 25;
    }
    start = start > 230 ? 230 : start;
    if (topRow < 0)
        topRow = 0;
    int32_t count = 0, sum = 0, margin = 12;
    // The columns come from the region at row 200; the test inside the loop then narrows them for
    // each row.
    const int32_t x0 = region_left(200) < 0 ? 0 : region_left(200);
    const int32_t x1 = region_right(200) > W - 1 ? W - 1 : region_right(200);
    for (int32_t x = x0; x <= x1 && count < LINE_LIMIT; x++) {
        for (int32_t y = start; y >= topRow && count < LINE_LIMIT; y--) {
            if (y < m_DistanceMap[30])
                margin = 8;
            if (x < region_left(y) - margin || x > region_right(y) + margin)
                continue;
            const uint8_t v = yEdges[y * W + x];
            if (v == 0)
                continue;
            const uint8_t pol = polarity_of(v);
            sum += v;
            int32_t top = y;
            // The run is followed upwards from its bottom row y. A zero pixel has polarity 0 and
            // ends it, as does a change of sign.
            while (top - 1 >= topRow && polarity_of(yEdges[(top - 1) * W + x]) == pol) {
                top--;
                sum += yEdges[top * W + x];
            }
            const int32_t end = top - 1; /* the row whose pixel ended the run */
            if (end >= 0)
                sum += yEdges[end * W + x];
            // This is one less than the number of rows: a run from 150 up to 143 covers 8 rows and
            // gives 7, just enough where the stricter limit applies.
            const int32_t n = y - top;
            const int32_t least = end > m_DistanceMap[20] ? 7 : 3;
            const bool central = region_left(y) + 1 < x && x < region_right(y) - 1;
            if (n >= least && n <= 50 && (central || n >= 10)) {
                CFcwLineInfo &l = lines[count++];
                CFcwLineInfo_INIT(&l);
                l.sX0 = l.sX1 = static_cast<int16_t>(x);
                l.sY = static_cast<int16_t>(top);
                l.sY1 = static_cast<int16_t>(y);
                l.uPolarity = pol;
                l.sNightStrengthMean = static_cast<int16_t>(sum / (n + 1));
                sum = 0;
            }
            y = end; /* on at the row above the one that ended the run */
        }
    }
    /* join lines of one column across a gap of one or two rows */
    for (int32_t i = 0; i < count; i++)
        for (int32_t j = i + 1; j < count; j++) {
            CFcwLineInfo &a = lines[i], &b = lines[j];
            const int32_t gap = a.sY - b.sY1;
            // Lines of a column are stored from the bottom up, so b lies above a. A top at 143 and
            // a next bottom at 141 make a gap of 2, with only row 142 between them.
            if (a.sX0 == b.sX0 && (gap == 1 || gap == 2) &&
                iabs(a.sNightStrengthMean - b.sNightStrengthMean) < 30) {
                // The lower line grows upwards, so a third line can join it in turn. The absorbed
                // one stays in the array and in the returned count, marked only by uUsed.
                a.sY = b.sY;
                b.uUsed = 1;
            }
        }
    return count;
}

int32_t FCW_NIGHT_LUMORA_CalculateVerticalGrouping(int32_t count, CFcwLineInfo *lines,
                                                   CFcwVerticalRect *groups)
{
    /* chain every line, then keep by the night rules in chaining order */
    static CFcwVerticalRect chained[FCW_MAX_VLINES];
    const int32_t n = FCW_ChainVerticalLines(0, count, lines, chained, FCW_MAX_VLINES, keep_all,
                                             true);
    int32_t kept = 0;
    for (int32_t k = 0; k < n && kept < GROUP_LIMIT; k++) {
        const CFcwVerticalRect &g = chained[k];
        const int32_t height = g.sBottom - g.sTop + 1;
        const bool linked = g.sRight > g.sLeft; /* a chain spans two columns or more */
        // A chain in a single column is weaker evidence and must be taller: rows 145 to 150 make
        // 6, enough with m_DayMode 1 but not otherwise.
        const int32_t least = linked ? least_height(g) : m_DayMode == 1 ? 6 : 12;
        if (height >= least)
            groups[kept++] = g;
    }
    return kept;
}

void FCW_NIGHT_LUMORA_CalculatePairVerticalGroup(const uint8_t *luma, const uint8_t *yEdges,
                                                 CFcwRectInfo *box)
{
    (void)luma;
    (void)box;
    // Slot 0 starts the frame without a box, so a later stage has to set the flag again; the
    // previous frames' flags stay as they are, since the scan and the choice need them.
    IsDominantBox[0] = 0;
    for (int32_t i = 0; i < LINES_USED; i++)
        CFcwLineInfo_INIT(&m_FcwVerticalLine[i]);
    for (int32_t i = 0; i < 30; i++)
        CFcwVerticalRect_INIT(&m_FCW_VerticalGroup[i]);
    for (int32_t i = 0; i < PAIR_LIMIT; i++)
        CFcwVerticalRect_INIT(&m_FCW_VerticalFinalGroup[i]);
    CFcwVerticalRect_INIT(&m_FCW_VerticalPairRect);
    IsUseLowerVerticalPairRect = 0;

    // The scan goes up to two rows above the horizon row, 239 - VANISH_POINT.
    nFcwVeticalLine = FCW_NIGHT_LUMORA_CalculateVerticalEdgeLineII(yEdges, m_FcwVerticalLine,
                                                                   237 - VANISH_POINT, 200);
    nFCW_VerticalGroup =
        FCW_NIGHT_LUMORA_CalculateVerticalGrouping(nFcwVeticalLine, m_FcwVerticalLine, m_FCW_VerticalGroup);
    make_pairs();

    const int32_t chosen = choose_pair();
    if (chosen >= 0) {
        // The choice is written first because keep_history may overwrite it with the steady
        // rectangle; in the other order the steady one would be lost.
        m_FCW_VerticalPairRect = m_FCW_VerticalFinalGroup[chosen];
        keep_history();
    }
    IsRealVerticalPairRect = chosen >= 0 ? 1 : 0;
}

void FCW_NIGHT_LUMORA_PrewittEdgeDetection(const uint8_t *image, uint8_t *out, uint8_t *spare,
                                           int32_t firstRow, int32_t lastRow)
{
    (void)spare;
    // Rows 0 and 239 are left out, and the column limits below keep x within 1 to 318, so the 3 x
    // 3 neighbourhood stays inside the picture.
    const int32_t y0 = firstRow + 1 < 1 ? 1 : firstRow + 1;
    const int32_t y1 = lastRow > 238 ? 238 : lastRow;
    for (int32_t y = y0; y <= y1; y++) {
        const int32_t x0 = region_left(y) + 1 < 1 ? 1 : region_left(y) + 1;
        const int32_t x1 = region_right(y) - 1 > W - 1 ? W - 1 : region_right(y) - 1;
        for (int32_t x = x0; x < x1; x++) {
            const uint8_t *c = image + y * W + x;
            const int32_t above = c[-W - 1] + c[-W] + c[-W + 1];
            const int32_t below = c[W - 1] + c[W] + c[W + 1];
            // The contrast is added to what out already holds, so the caller must prepare that
            // buffer, and it must not be the image itself. Sums of 240 above and 150 below add 90
            // to a stored 40, giving 130; anything over 255 is capped.
            const int32_t v = out[y * W + x] + iabs(above - below);
            out[y * W + x] = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
    }
}
