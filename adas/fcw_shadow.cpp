/*
 * fcw_shadow.cpp - shadow detection: the dark area under the vehicle ahead.
 *
 * A family of operations that segment the pixels darker than the learnt
 * shadow brightness in a window around the last dominant box (or, near,
 * around the last shadow box or final box), chain them into boxes, track
 * those over frames and pick the shadow box of the vehicle ahead, with the
 * checks and replacements that tie it to the other boxes. The day detector
 * does not call them in its per-frame flow; they share the candidate
 * search's line and group arrays as scratch. Frame thread.
 */
#include "fcw.h"
#include "fcw_kalman.h"

namespace {

int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

// Limits a row to 0..239 so that it can index the image and the 240-row lane edge tables.
int32_t row_index(int32_t row) { return row < 0 ? 0 : row > 239 ? 239 : row; }

// Expected width at a row, in proportion to its distance below the horizon. It is 0 on the
// horizon, which is why the callers test it before dividing.
int32_t expected_width(int32_t row) { return ((row + VANISH_POINT - 239) * _WIDTH_MID2) / 100; }

// Left, top and right limits come from the caller, while the bottom is held at row 230 for both
// window kinds.
void clamp_window(CRectPos &w, int32_t left, int32_t top, int32_t right)
{
    if (w.sLeft < left)
        w.sLeft = static_cast<int16_t>(left);
    if (w.sRight > right)
        w.sRight = static_cast<int16_t>(right);
    if (w.sBottom > 230)
        w.sBottom = 230;
    if (w.sTop < top)
        w.sTop = static_cast<int16_t>(top);
}

int32_t dark_row_step(int32_t lineCount, const CFcwLineInfo *lines, int32_t row, int32_t current,
                      int32_t windowStart, int32_t *found)
{
    return FCW_DarkFlowGrouping_NextY(lineCount, lines, row, current, windowStart, found);
}

/* Segmentation, chains and merged boxes of the window just set. */
void segment_and_group(const uint8_t *image)
{
    // Segmentation fills in only the two ends and the row of a line, so the rest must be reset
    // here. A leftover uGroup or uUsed would make FCW_DarkFlowGrouping pass over the line as
    // already taken.
    for (CFcwLineInfo &l : m_FCWLine2)
        CFcwLineInfo_INIT(&l);
    nFCWLine2 = 0;
    FCW_DarkFlowSegmentation(image);
    for (CFcwRectInfo &g : m_FCW_DarkFlowGroup)
        CFcwRectInfo_INIT(&g);
    nFCW_DarkFlowGroup = FCW_DarkFlowGrouping(nFCWLine2, m_FCWLine2, m_FCW_DarkFlowGroup, 30);
    // FCW_DarkFlowReGrouping takes its input from the shared m_FCW_Group, so the groups and their
    // count have to be copied before it runs.
    for (int32_t i = 0; i < 30; i++)
        m_FCW_Group[i] = m_FCW_DarkFlowGroup[i];
    nFCW_Group = nFCW_DarkFlowGroup;
    nFCW_DarkFlowReGroup = FCW_DarkFlowReGrouping(m_FCW_DarkFlowReGroup, 10);
}

} // namespace

// Without a vehicle and a dominant box in slot 0 from before, the window keeps its reset values.
// The segmentation still runs, so the line and group arrays are cleared of the last frame's
// results either way.
void FCW_MakeDarkFlow(const uint8_t *image)
{
    CRectPos &w = m_FCW_DarkFlowWindow;
    CRectPos_INT(&w);
    const CFcwRectInfo &p = m_PrevDominantBox[0];
    if (m_IsVehicle[0] == 1 && IsPrevDominantBox[0] == 1 && p.sBottom > 0) {
        const int32_t b = row_index(p.sBottom);
        const int32_t lw = FCW_RightRgnX[0][b] - FCW_LeftRgnX[0][b] + 1;
        // The margin above and below is a tenth of the lane width beyond 40 m and a twelfth
        // nearer, but at least 8 rows. A lane 120 wide gives 12 or 10 rows; one 60 wide gives 6 or
        // 5, raised to 8.
        int32_t v = p.sBottom < m_DistanceMap[40] ? lw / 10 : lw / 12;
        if (v < 8)
            v = 8;
        w.sLeft = static_cast<int16_t>(p.sLeft - lw / 10);
        w.sTop = static_cast<int16_t>(p.sTop - v);
        w.sRight = static_cast<int16_t>(p.sRight + lw / 10);
        w.sBottom = static_cast<int16_t>(p.sBottom + v);
        clamp_window(w, 0, 0, 319);
    }
    segment_and_group(image);
}

// The window is the last shadow box, or failing that final box 0, grown by 20 on each side. The
// shadow brightness is measured afresh inside the ungrown box, as the near threshold is built on
// it.
void FCW_MakeDarkFlowIsNear(const uint8_t *image)
{
    CRectPos &w = m_FCW_DarkFlowWindow;
    CRectPos_INT(&w);
    const CFcwRectInfo *s = nullptr;
    if (m_FCW_DarkFlowDominantBox.sBottom > 0)
        s = &m_FCW_DarkFlowDominantBox;
    else if (m_FCW_FinalBox[0].sBottom > 0)
        s = &m_FCW_FinalBox[0];
    if (s != nullptr) {
        const CFcwRectInfo src = *s;
        w.sLeft = static_cast<int16_t>(src.sLeft - 20);
        w.sTop = static_cast<int16_t>(src.sTop - 20);
        w.sRight = static_cast<int16_t>(src.sRight + 20);
        w.sBottom = static_cast<int16_t>(src.sBottom + 20);
        clamp_window(w, 1, 1, 318);
        // Samples every second row and column for the lowest brightness and a next higher one;
        // their mean becomes the shadow level.
        int32_t lo = 255, lo2 = 255;
        for (int32_t y = row_index(src.sBottom); y >= src.sTop && y >= 0; y -= 2)
            for (int32_t x = src.sLeft < 0 ? 0 : src.sLeft; x <= src.sRight && x < 320; x += 2) {
                const int32_t px = image[y * 320 + x];
                if (px < lo)
                    lo = px;
                else if (px > lo && px < lo2)
                    lo2 = px;
            }
        int32_t level = (lo + lo2) / 2;
        // This test has to precede the lower limit: a level above 60 drops to 0 and is then raised
        // to 15, so the stored value lies in 15..60. A mean of 70 gives 15, a mean of 40 stays.
        if (level > 60)
            level = 0;
        if (level < 15)
            level = 15;
        m_FCW_DarkFlowDominantBox.uShadowBright = static_cast<uint8_t>(level);
    }
    segment_and_group(image);
}

// Appends to m_FCWLine2 from nFCWLine2 onwards, so the caller resets both first. The threshold is
// the learnt level plus a tolerance: away from the near case, level 40 gives 50 and level 41 gives
// 56.
void FCW_DarkFlowSegmentation(const uint8_t *image)
{
    const CRectPos &w = m_FCW_DarkFlowWindow;
    if (w.sBottom <= 0)
        return;
    int32_t t;
    if (uFcwIsCarNear == 1) {
        t = m_FCW_DarkFlowDominantBox.uShadowBright + 10;
    } else {
        const int32_t level = m_PrevDominantBox[0].uShadowBright;
        t = level + (level < 41 ? 10 : 15);
    }
    const int32_t x0 = w.sLeft < 0 ? 0 : w.sLeft, x1 = w.sRight > 319 ? 319 : w.sRight;
    // Rows run from the bottom up, so the lines are stored with falling sY. The grouping relies on
    // this order, since it looks for the rows above only a few entries further on.
    for (int32_t y = row_index(w.sBottom); y > w.sTop && y >= 0; y--) {
        int32_t start = -1;
        // The extra column x1 + 1 counts as not dark without reading the image, which closes a run
        // that reaches the right edge.
        for (int32_t x = x0; x <= x1 + 1; x++) {
            const bool dark = x <= x1 && image[y * 320 + x] <= t;
            if (dark && start < 0)
                start = x;
            if (!dark && start >= 0) {
                // A run needs at least two pixels, and runs found after 199 lines are stored are
                // dropped.
                if (x - start >= 2 && nFCWLine2 < 199) {
                    CFcwLineInfo &l = m_FCWLine2[nFCWLine2++];
                    l.sX0 = static_cast<int16_t>(start);
                    l.sX1 = static_cast<int16_t>(x - 1);
                    l.sY = static_cast<int16_t>(y);
                }
                start = -1;
            }
        }
    }
}

// Looks at no more than ten lines from windowStart and takes the first that touches the current
// one, not the best. A line one or two rows up qualifies, so a chain can bridge a single missing
// row.
int32_t FCW_DarkFlowGrouping_NextY(int32_t lineCount, const CFcwLineInfo *lines,
                                   int32_t currentRow, int32_t currentIndex, int32_t windowStart,
                                   int32_t *foundIndex)
{
    const int32_t end = windowStart + 10 < lineCount ? windowStart + 10 : lineCount;
    const CFcwLineInfo &u = lines[currentIndex];
    for (int32_t i = windowStart < 0 ? 0 : windowStart; i < end; i++) {
        const CFcwLineInfo &c = lines[i];
        if (c.sY != currentRow - 1 && c.sY != currentRow - 2)
            continue;
        if ((c.sX0 - 2 <= u.sX0 && u.sX0 <= c.sX1 + 2) || (c.sX0 - 2 <= u.sX1 && u.sX1 <= c.sX1) ||
            (u.sX0 <= c.sX0 && c.sX0 <= u.sX1 + 2)) {
            *foundIndex = i;
            return 1;
        }
    }
    return 0;
}

// Each line not yet in a group seeds a chain, which gets the next group number. A seed whose chain
// is turned down uses up no number, so the numbers match the indices in groups.
int32_t FCW_DarkFlowGrouping(int32_t lineCount, CFcwLineInfo *lines, CFcwRectInfo *groups,
                             int32_t capacity)
{
    int32_t count = 0;
    for (int32_t i = 0; i < lineCount; i++) {
        if (lines[i].uGroup != 255 || lines[i].uUsed != 0)
            continue;
        int32_t l, t, r, b, sum, ref;
        if (!FCW_ChainLinesUp(i, lineCount, lines, static_cast<uint8_t>(count), dark_row_step, &l,
                              &t, &r, &b, &sum, &ref))
            continue;
        // Stops with one entry unused: a capacity of 30 yields at most 29 groups.
        if (count >= capacity - 1)
            return count;
        CFcwRectInfo &g = groups[count++];
        g.sLeft = static_cast<int16_t>(l);
        g.sTop = static_cast<int16_t>(t);
        g.sRight = static_cast<int16_t>(r);
        g.sBottom = static_cast<int16_t>(b);
        g.sHeight = static_cast<int16_t>(b - t + 1);
    }
    return count;
}

int32_t FCW_DarkFlowReGrouping(CFcwRectInfo *out, int32_t capacity)
{
    const int32_t count = FCW_MergeTouchingGroups(m_FCW_Group, nFCW_Group, out, 0, capacity, 2, 2,
                                                  m_FCW_MaxRegionY, false, false);
    FCW_MarkNeighbourDuplicates(out, 0, count);
    return count;
}

// Clears the current frame's counts and merged boxes only; the previous boxes and the dominant
// shadow box that tracking needs are left as they are.
void FCW_DarkFlow_INIT(void)
{
    nFCWLine2 = nFCW_Group = nFCW_DarkFlowReGroup = 0;
    for (CFcwRectInfo &b : m_FCW_DarkFlowReGroup)
        CFcwRectInfo_INIT(&b);
}

// Boxes are matched to the previous frame by their bottom row alone. A match takes the earlier
// box's level plus one, up to 4, and if several match, the last one decides.
void FCW_DarkFlowReGroup_Tracking(void)
{
    for (int32_t i = 0; i < nFCW_DarkFlowReGroup; i++) {
        CFcwRectInfo &s = m_FCW_DarkFlowReGroup[i];
        if (s.sReject != 0)
            continue;
        // Nearer than 20 m a box may move 20 rows between frames, further away 12.
        const int32_t tol = s.sBottom > m_DistanceMap[20] ? 20 : 12;
        for (int32_t j = 0; j < nFCW_PrevDarkFlowReGroup; j++) {
            const CFcwRectInfo &p = m_FCW_PrevDarkFlowReGroup[j];
            if (p.sReject == 0 && iabs(s.sBottom - p.sBottom) <= tol)
                s.uTrackLevel = static_cast<uint8_t>(p.uTrackLevel + 1 > 4 ? 4 : p.uTrackLevel + 1);
        }
    }
    // Stored after the matching, so the raised levels carry into the next frame; storing earlier
    // would compare the boxes with themselves.
    for (int32_t i = 0; i < 10; i++)
        m_FCW_PrevDarkFlowReGroup[i] = m_FCW_DarkFlowReGroup[i];
    nFCW_PrevDarkFlowReGroup = nFCW_DarkFlowReGroup;
    CFcwRectInfo &d = m_FCW_DarkFlowDominantBox;
    CFcwRectInfo_INIT(&d);
    int32_t best = -1;
    for (int32_t i = 0; i < nFCW_DarkFlowReGroup; i++) {
        const CFcwRectInfo &s = m_FCW_DarkFlowReGroup[i];
        // The lowest box in the image wins, as it is the nearest. Normally it must have reached
        // level 4, but with a near car any level will do. If none qualifies, the dominant box
        // stays reset.
        if ((s.uTrackLevel == 4 || uFcwIsCarNear == 1) && s.sBottom > best) {
            best = s.sBottom;
            d = s;
        }
    }
}

// Each failed check resets the box, which sets its bottom to 0 and so skips the checks that
// follow.
void FCW_DarkFlow_CheckDominantBox(void)
{
    CFcwRectInfo &d = m_FCW_DarkFlowDominantBox;
    CFcwRectInfo &p = m_FCW_PrevDarkFlowDominantBox;
    if (d.sBottom > 0) {
        const int32_t b = row_index(d.sBottom);
        // The quarter points bound the middle half of the box, and that half must reach into the
        // lane. For a box 100..140 they are 110 and 130.
        const int32_t qL = (3 * d.sLeft + d.sRight) / 4, qR = (d.sLeft + 3 * d.sRight) / 4;
        if (qR <= FCW_LeftRgnX[0][b] || qL >= FCW_RightRgnX[0][b])
            CFcwRectInfo_INIT(&d);
    }
    if (d.sBottom > 0) {
        const int32_t e = expected_width(d.sBottom);
        if (e != 0) {
            d.sWidthRatio = static_cast<int16_t>(100 * (d.sRight - d.sLeft + 1) / e);
            const int32_t ratio = d.sWidthRatio;
            // The width must be 30 to 100 percent of the expected one, at most 80 nearer than 50
            // m, and no more than 20 points above the initial car width once that is known.
            if ((uFcwInitCarWidth[0] != 0 && ratio - uFcwInitCarWidth[0] > 20) || ratio > 100 ||
                (d.sBottom > m_DistanceMap[50] && ratio > 80) || ratio < 30)
                CFcwRectInfo_INIT(&d);
        }
        if (d.sBottom > 0 && p.sBottom > 0 && e != 0) {
            // Movement of both sides is added up and taken as a percentage of the expected width.
            // With 60 expected, sides moving 7 and 6 columns give 21, and the box is dropped.
            const int32_t dx = 100 * (iabs(d.sLeft - p.sLeft) + iabs(d.sRight - p.sRight)) / e;
            const int32_t dy = 100 * iabs(d.sBottom - p.sBottom) / e;
            if (dx > 20 || dy > 20)
                CFcwRectInfo_INIT(&d);
        }
    }
    // A dropped box is stored too, so the next frame has no earlier box to compare with and the
    // jump check lets a new position through.
    p = d;
}

namespace {

// Moves the bottom up the image to the lowest rectangle's bottom, and only if that lies above the
// box's own bottom and below floor. With a box at 150, rectangles at 120 and 140 give 140; one at
// 155 leaves the box alone.
void lower_bottom_to(CFcwRectInfo &d, const CFcwVerticalRect *rects, int32_t n, int32_t floor)
{
    if (d.sBottom <= 0 || n <= 0)
        return;
    int32_t lowest = -100000;
    for (int32_t i = 0; i < n; i++)
        if (rects[i].sBottom > lowest)
            lowest = rects[i].sBottom;
    if (lowest > floor && lowest < d.sBottom)
        d.sBottom = static_cast<int16_t>(lowest);
}

} // namespace

void FCW_DarkFlow_CheckDominantBox_I(void)
{
    lower_bottom_to(m_FCW_DarkFlowDominantBox, m_FCW_VerticalFinalGroupAll[0],
                    nFCW_VerticalFinalGroupAll[0], 100);
}

void FCW_DarkFlow_CheckDominantBox_II(void)
{
    lower_bottom_to(m_FCW_DarkFlowDominantBox, m_FCW_VerticalFinalGroup, nFCW_VerticalFinalGroup,
                    0);
}

// Sides and bottom are replaced independently and the top is kept. With an expected width of 100,
// side differences of 10 and 20 add up to 30 and take over both sides, while the bottom follows
// from 8 rows on.
void FCW_DarkFlowReplace(CFcwRectInfo *box)
{
    const CFcwRectInfo &d = m_FCW_DarkFlowDominantBox;
    if (d.sBottom <= 0 || m_IsVehicle[0] != 1 || IsRealDominantBox[0] != 1 || box->sBottom <= 0)
        return;
    const int32_t e = expected_width(d.sBottom);
    // On the horizon the expected width is 0, so both differences count as 0 and only boxes that
    // do not overlap get new sides.
    const int32_t dx =
        e != 0 ? 100 * (iabs(box->sLeft - d.sLeft) + iabs(box->sRight - d.sRight)) / e : 0;
    const int32_t dy = e != 0 ? 100 * iabs(box->sBottom - d.sBottom) / e : 0;
    const bool apart = box->sRight < d.sLeft || d.sRight < box->sLeft;
    if (dx > 29 || apart) {
        box->sLeft = d.sLeft;
        box->sRight = d.sRight;
    }
    if (dy > 7)
        box->sBottom = d.sBottom;
}

// Unlike FCW_DarkFlowReplace, this asks for no vehicle flags or minimum difference: a present
// shadow box overwrites all four edges of final box 0, and the distance is recomputed to match the
// new bottom.
void FCW_DarkFlowReplace_CloseDistance(void)
{
    const CFcwRectInfo &d = m_FCW_DarkFlowDominantBox;
    if (d.sBottom <= 0)
        return;
    CFcwRectInfo &f = m_FCW_FinalBox[0];
    f.sLeft = d.sLeft;
    f.sRight = d.sRight;
    f.sBottom = d.sBottom;
    f.sTop = d.sTop;
    const int32_t below = d.sBottom + VANISH_POINT - 239;
    // A bottom on or above the horizon has no road distance and counts as 80 m. The limits 0..80
    // let the value pass through the 8-bit cast, which drops the fraction: 12.9 m is stored as 12.
    float dist = below > 0 ? FCW_RowDistance(below) : 80.0f;
    dist = dist < 0 ? 0 : dist > 80.0f ? 80.0f : dist;
    f.sDistance = static_cast<int16_t>(static_cast<uint8_t>(static_cast<int32_t>(dist)));
}
