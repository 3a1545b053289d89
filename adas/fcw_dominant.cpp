/*
 * fcw_dominant.cpp - the dominant box of a lane slot and its tracking.
 *
 * From the vetted candidates the day detector picks the box it believes to
 * be the vehicle ahead: the nearest one, or the one nearest to last
 * frame's. Its tracking level rises while it stays put and drops to 0 when
 * it jumps. The neighbouring-lane tracker and the crossing tests serve the
 * final-box step. Callers: FCW_Main and FCW_MakeFinalBox. Frame thread.
 */
#include "fcw.h"

namespace {

int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

bool in_box(int32_t x, int32_t y, const CFcwRectInfo &b)
{
    return b.sLeft <= x && x <= b.sRight && b.sTop <= y && y <= b.sBottom;
}

bool corner_in(const CFcwRectInfo &a, const CFcwRectInfo &b)
{
    // Corners catch partial overlap and containment, but two boxes that cross like a plus sign
    // have no corner inside each other; spans covers that case.
    return in_box(a.sLeft, a.sTop, b) || in_box(a.sRight, a.sTop, b) ||
           in_box(a.sLeft, a.sBottom, b) || in_box(a.sRight, a.sBottom, b);
}

bool spans(const CFcwRectInfo &a, const CFcwRectInfo &b)
{
    return b.sLeft <= a.sLeft && a.sRight <= b.sRight && a.sTop <= b.sTop &&
           b.sBottom <= a.sBottom;
}

} // namespace

// Returns 1 with the chosen box copied to *out, or 0 with *out untouched when no box qualifies.
// Whether the slot had a dominant box last frame decides which of the two rules below applies.
int32_t FCW_DetectDominantBox(int32_t slot, int32_t count, CFcwRectInfo *boxes, CFcwRectInfo *out)
{
    // Lowest row on which a newly picked box may end: 209 with VANISH_POINT at 160, while at 120
    // the cap of 230 takes over from 249.
    int32_t limit = 369 - VANISH_POINT;
    if (limit > 230)
        limit = 230;
    bool chosen = false;
    if (IsPrevDominantBox[slot] < 1) {
        // A larger bottom lies lower in the picture and so nearer. The comparison is strict, so
        // the first of several equal bottoms wins.
        int32_t best = -100;
        for (int32_t i = 0; i < count; i++) {
            CFcwRectInfo &b = boxes[i];
            if (b.sReject != 0 || b.sCandidateMark == 10 || b.sBottom > limit ||
                b.sBottom <= best)
                continue;
            best = b.sBottom;
            // Set before the copy, so that *out carries the mark too.
            b.sCandidateMark = 10;
            *out = b;
            chosen = true;
        }
    } else {
        // This branch tests neither the row limit nor the mark. With prev at 150, bottoms 140 and
        // 158 are 10 and 8 rows away, so 158 wins.
        int32_t best = 1000;
        const int32_t prev = m_PrevDominantBox[slot].sBottom;
        for (int32_t i = 0; i < count; i++) {
            const CFcwRectInfo &b = boxes[i];
            if (b.sReject != 0 || iabs(b.sBottom - prev) >= best)
                continue;
            best = iabs(b.sBottom - prev);
            *out = b;
            chosen = true;
        }
    }
    return chosen ? 1 : 0;
}

// Works in place on m_DominantBox[slot], so the current and previous boxes must be set first. The
// row test may raise the level; the two tests after it can still reset it.
void FCW_DAY_Tracking(int32_t slot)
{
    CFcwRectInfo &d = m_DominantBox[slot];
    const CFcwRectInfo &p = m_PrevDominantBox[slot];
    const int32_t b = d.sBottom;
    // Allowed movement of the bottom in rows. A near vehicle shifts by more rows between frames
    // than a far one, so the tolerance grows towards the bottom of the picture.
    int32_t t = b > m_DistanceMap[20] ? 20 : b > m_DistanceMap[30] ? 12 : b > m_DistanceMap[50] ? 10 : 8;
    if (b > m_DistanceMap[15])
        t = 30;
    // Replaces whatever was set above, even the 30 for the nearest rows.
    if ((slot == 1 || slot == 2) && m_IsVehicle[slot] == 0)
        t = b > m_DistanceMap[20] ? 12 : 8;
    // Without a previous bottom there is nothing to compare, and the level stays as it came with
    // the box.
    if (p.sBottom <= 0)
        return;
    // Over steady frames the level climbs 0, 1, 2, 3 and then stays at 3.
    if (iabs(b - p.sBottom) <= t)
        d.uTrackLevel = p.uTrackLevel == 0 ? 1 : p.uTrackLevel == 1 ? 2 : 3;
    if (m_FCW_PrevFinalBox.sBottom > 0 && iabs(b - m_FCW_PrevFinalBox.sBottom) > t)
        d.uTrackLevel = 0;
    // Width scale for row b. It falls to zero or below towards row 239 - VANISH_POINT, so the test
    // of e also prevents a division by zero.
    const int16_t e = static_cast<int16_t>((_WIDTH_MID2 * (b + VANISH_POINT - 239)) / 100);
    if (e > 0) {
        const int32_t dl = 100 * iabs(d.sLeft - p.sLeft + 1) / e;
        const int32_t dr = 100 * iabs(d.sRight - p.sRight + 1) / e;
        // The shifts are percentages of e, and both sides must move: 31 and 16 reset the level, 28
        // and 10 do not.
        if ((dl > 25 && dr > 25) || (dl > 15 && dr > 30) || (dl > 30 && dr > 15))
            d.uTrackLevel = 0;
    }
}

void FCW_ReGroup_Tracking(int32_t slot)
{
    if (slot != 1 && slot != 2)
        return;
    CFcwRectInfo *list = m_FCW_SideReGroup[slot];
    int32_t n = 0;
    for (int32_t i = 0; i < nFCW_ReGroup && n < 19; i++)
        if (m_FCW_ReGroup[i].sReject == 0)
            list[n++] = m_FCW_ReGroup[i];
    nFCW_SideReGroup[slot] = n;
    for (int32_t i = 0; i < n; i++) {
        CFcwRectInfo &s = list[i];
        const int32_t t = s.sBottom > m_DistanceMap[20] ? 20 : 12;
        // The last matching previous box in list order decides the level. A box without a match
        // keeps the level it had in m_FCW_ReGroup.
        for (int32_t j = 0; j < nFCW_PrevSideReGroup[slot]; j++) {
            const CFcwRectInfo &p = m_FCW_PrevSideReGroup[slot][j];
            if (iabs(s.sBottom - p.sBottom) > t)
                continue;
            s.uTrackLevel = static_cast<uint8_t>(p.uTrackLevel + 1 > 8 ? 8 : p.uTrackLevel + 1);
            if (p.uTrackLevel >= 7 && p.sStatus == 1)
                s.sStatus = 1;
        }
    }
    if (m_IsVehicle[slot] == 1) {
        for (int32_t i = 0; i < n; i++)
            if (list[i].uTrackLevel == 8)
                list[i].sStatus = 1;
        // Runs after the promotion above, so a box that touches the slot's dominant box loses its
        // status again.
        for (int32_t i = 0; i < n; i++)
            if (list[i].sStatus == 1 && FCW_CheckIsCrossRect(&m_DominantBox[slot], &list[i]) == 1)
                list[i].sStatus = 0;
    }
    // Copied last, so the next frame compares against the final levels and statuses.
    for (int32_t i = 0; i < n; i++)
        m_FCW_PrevSideReGroup[slot][i] = list[i];
    nFCW_PrevSideReGroup[slot] = n;
}

int32_t FCW_CheckIsCrossRect(CFcwRectInfo *a, CFcwRectInfo *b)
{
    // With m_DayMode at 0 the tops are recomputed in the caller's boxes, so the call changes both
    // arguments.
    if (m_DayMode == 0) {
        a->sTop = static_cast<int16_t>(a->sBottom - FCW_CalculateWidthFromDistance(a->sBottom));
        b->sTop = static_cast<int16_t>(b->sBottom - FCW_CalculateWidthFromDistance(b->sBottom));
        return corner_in(*a, *b) || corner_in(*b, *a) || spans(*a, *b) || spans(*b, *a) ? 1 : 0;
    }
    // Here copies take the substitute bottoms, and the caller's boxes stay as they are.
    CFcwRectInfo x = *a, y = *b;
    x.sBottom = x.sWidthBottom;
    y.sBottom = y.sWidthBottom;
    return corner_in(x, y) || corner_in(y, x) || spans(x, y) || spans(y, x) ? 1 : 0;
}

namespace {

/* Rectangle b with its columns widened by 2 on each side. */
bool in_widened(int32_t x, int32_t y, const CFcwVerticalRect &b)
{
    return b.sLeft - 2 <= x && x <= b.sRight + 2 && b.sTop <= y && y <= b.sBottom;
}

bool vertical_corner_in(const CFcwVerticalRect &a, const CFcwVerticalRect &b)
{
    return in_widened(a.sLeft, a.sTop, b) || in_widened(a.sRight, a.sTop, b) ||
           in_widened(a.sLeft, a.sBottom, b) || in_widened(a.sRight, a.sBottom, b);
}

/* a spans b's rows while its columns lie within b's, widened by 2. */
bool vertical_spans(const CFcwVerticalRect &a, const CFcwVerticalRect &b)
{
    return a.sTop <= b.sTop && b.sBottom <= a.sBottom && b.sLeft - 2 <= a.sLeft &&
           a.sRight <= b.sRight + 2;
}

} // namespace

// The widening lets near misses count: on shared rows, a right side at 100 crosses a left side at
// 102 but not one at 103.
int32_t FCW_CheckIsCrossRectVertical(const CFcwVerticalRect *a, const CFcwVerticalRect *b)
{
    return vertical_corner_in(*a, *b) || vertical_corner_in(*b, *a) || vertical_spans(*a, *b) ||
                   vertical_spans(*b, *a)
               ? 1
               : 0;
}
