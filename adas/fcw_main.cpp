/*
 * fcw_main.cpp - the day-time forward vehicle detector, frame by frame.
 *
 * The frame loop calls, on the day path after the lane step,
 * FCW_CheckCrossLine, FCW_CalculateOverallThreshold on the halved luma and
 * FCW_Main on the smoothed luma. FCW_Main finds the vehicle ahead in the
 * own lane (slot 0), confirms and tracks it, filters its distance and
 * relative speed, and leaves the headway and collision alarm requests and
 * the final boxes for the alarm decisions and the report (FCW_GetView).
 *
 * DESIGN: the per-frame order below is the detector's contract; every stage
 * works on the globals of fcw_records.cpp and re-initialises what it fills.
 * Frame thread only.
 */
#include "adas_detect.h"
#include "fcw.h"

namespace {

int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

// The oldest value sits at index 0 and the newest at N - 1. Copying upward from index 0 reads each
// entry before it is overwritten.
template <typename T, size_t N> void shift_in(T (&h)[N], T v)
{
    for (size_t i = 0; i + 1 < N; i++)
        h[i] = h[i + 1];
    h[N - 1] = v;
}

/* The ten lower-pair bottoms agree pairwise: each nonzero and within the
 * tolerance (5 rows, 7 when the newest is nearer than 15 m). */
bool bottoms_agree(const CFcwVerticalRect *pairs, int first)
{
    // Distance map rows grow toward the car, so a larger bottom row is a nearer vehicle. Near
    // vehicles move more rows for the same change in distance and get the wider tolerance.
    const int32_t tol = pairs[9].sBottom > m_DistanceMap[15] ? 7 : 5;
    for (int i = first; i < 10; i++)
        for (int j = i + 1; j < 10; j++)
            if (pairs[i].sBottom == 0 || iabs(pairs[i].sBottom - pairs[j].sBottom) > tol)
                return false;
    return true;
}

bool columns_agree(const CFcwVerticalRect *pairs, bool left)
{
    // Comparing every pair bounds the total spread to 8 columns, so a slow drift fails as well:
    // 100 to 108 passes, 100 to 109 does not. A column of 0 counts as an empty entry.
    for (int i = 0; i < 10; i++)
        for (int j = i + 1; j < 10; j++) {
            const int32_t a = left ? pairs[i].sLeft : pairs[i].sRight;
            const int32_t b = left ? pairs[j].sLeft : pairs[j].sRight;
            if (a == 0 || iabs(a - b) >= 9)
                return false;
        }
    return true;
}

/* Whether a steady side column of the lower pairs may replace the previous
 * box's: its width against the expected one stays plausible. */
bool side_lock_holds(const CFcwRectInfo &prev, int32_t a100, int32_t w)
{
    // a100 is the width with the new side and b the previous box's width, both in percent of the
    // expected width w. Above 80 the new side is refused. If the previous box already exceeds 37,
    // the limit drops to 64: with b = 50, 60 passes and 70 fails.
    if (w <= 0)
        return false;
    const int32_t b = 100 * (prev.sRight - prev.sLeft + 1) / w;
    if (b > 37 && a100 > 64)
        return false;
    return a100 <= 80;
}

/* Steps 5.2 to 5.5: the lower vertical pair history and the locks it
 * gives on the box's bottom and sides. */
void lower_pair_locks(int32_t slot, int32_t *leftFix, int32_t *rightFix)
{
    // Runs between FCW_SubMain and FCW_DetectDominantBox, because it edits the groups the detector
    // then chooses from. Fixes left at 0 tell the caller that no side was locked.
    const CFcwVerticalRect &m = m_FCW_MinMaxVerticalFinalGroup[slot];
    CFcwVerticalRect *pairs = m_FCW_LowerVerticalPairRect[slot];
    // One frame without a lower pair empties the history, so the bottom lock needs five new frames
    // in a row and the side locks ten.
    if (m.sBottom < 1) {
        for (int i = 0; i < 10; i++)
            CFcwVerticalRect_INIT(&pairs[i]);
    } else {
        for (int i = 0; i < 9; i++)
            pairs[i] = pairs[i + 1];
        pairs[9] = m;
    }
    // Entry 14 is this frame's tyre line, emptied by FCW_Main before the slot is processed.
    CFcwLineInfo &tyre = m_FCW_ReGroupTireLine[slot][14];

    /* bottom lock over the last five */
    {
        const int32_t tol = pairs[9].sBottom <= m_DistanceMap[15] ? 5 : 7;
        bool ok = true;
        for (int i = 5; i < 10 && ok; i++)
            for (int j = i + 1; j < 10; j++)
                if (pairs[i].sBottom == 0 || iabs(pairs[i].sBottom - pairs[j].sBottom) > tol) {
                    ok = false;
                    break;
                }
        // The group's top must lie above the new bottom, or the lock would turn the box upside
        // down.
        if (ok && nFCW_ReGroup > 0 && m_FCW_ReGroup[0].sTop < m.sBottom) {
            m_FCW_ReGroup[0].sVertBottom = m_FCW_ReGroup[0].sBottom = m.sBottom;
            // The stored boxes move too, so the expected width computed below and a box carried
            // over by process_slot already use the locked bottom.
            m_PrevDominantBox[slot].sBottom = m.sBottom;
            m_PrevPrevDominantBox[slot].sBottom = m.sBottom;
            tyre.sY = m.sBottom;
            CFcwRectInfo_INIT(&m_FCW_PrevFinalBox);
        }
    }

    const CFcwRectInfo &prev = m_PrevDominantBox[slot];
    // Expected vehicle width in pixels at the box's bottom, growing with the rows below the
    // horizon. At or above the horizon it is zero or negative, and side_lock_holds then refuses.
    const int32_t w = (prev.sBottom + VANISH_POINT - 239) * _WIDTH_MID2 / 100;
    if (columns_agree(pairs, true) && prev.sBottom > 0 &&
        side_lock_holds(prev, w > 0 ? 100 * (prev.sRight - m.sLeft + 1) / w : 0, w)) {
        m_PrevDominantBox[slot].sLeft = m.sLeft;
        m_PrevPrevDominantBox[slot].sLeft = m.sLeft;
        tyre.sX0 = m.sLeft;
        m_FCW_TireTracedLine[slot].sX0 = m.sLeft;
        m_FCW_PrevTireTracedLine[slot].sX0 = m.sLeft;
        // Both the plain and the vertical edge are set, since process_slot later copies the
        // vertical edges over the plain ones. Rejected groups stay as they are.
        for (int32_t i = 0; i < nFCW_ReGroup; i++)
            if (m_FCW_ReGroup[i].sReject == 0)
                m_FCW_ReGroup[i].sVertLeft = m_FCW_ReGroup[i].sLeft = m.sLeft;
        *leftFix = m.sLeft;
    }
    // The right side is judged after the left one may have been replaced, so its width is measured
    // from the locked left edge. Swapping the two blocks would change the result.
    const CFcwRectInfo &prev2 = m_PrevDominantBox[slot];
    if (columns_agree(pairs, false) && prev2.sBottom > 0 &&
        side_lock_holds(prev2, w > 0 ? 100 * (m.sRight - prev2.sLeft + 1) / w : 0, w)) {
        m_PrevDominantBox[slot].sRight = m.sRight;
        m_PrevPrevDominantBox[slot].sRight = m.sRight;
        tyre.sX1 = m.sRight;
        m_FCW_TireTracedLine[slot].sX1 = m.sRight;
        m_FCW_PrevTireTracedLine[slot].sX1 = m.sRight;
        for (int32_t i = 0; i < nFCW_ReGroup; i++)
            if (m_FCW_ReGroup[i].sReject == 0)
                m_FCW_ReGroup[i].sVertRight = m_FCW_ReGroup[i].sRight = m.sRight;
        *rightFix = m.sRight;
    }
}

void drop_box(int32_t slot)
{
    // IsRealDominantBox is left alone, so a dropped detection still counts as a real one when the
    // boxes are aged.
    IsDominantBox[slot] = 0;
    CFcwRectInfo_INIT(&m_DominantBox[slot]);
}

/* Steps 5.9 to 5.12: boxes of a vehicle not yet confirmed must stand on
 * plausible ground with both sides. */
void vet_unconfirmed(int32_t slot)
{
    CFcwRectInfo &box = m_DominantBox[slot];
    // This first test also hits confirmed vehicles: with a single lane line that is steeply
    // inclined and no dark-flow box, the frame record is wiped and confirmation has to build up
    // again.
    if (m_FCW_DarkFlowDominantBox.sBottom <= 0 && m_state == 1 &&
        (m_PrimaryLane.a1 > 2500 || m_PrimaryLane.a1 < -2500)) {
        drop_box(slot);
        for (int32_t &f : m_IsVehicleFrame[slot])
            f = 0;
    }
    const bool confirmed = m_IsVehicle[slot] == 1;
    // Bottoms at or above the 70 m row are too far away to start a new vehicle.
    if (IsDominantBox[slot] == 1 && !confirmed && box.sBottom <= m_DistanceMap[70])
        drop_box(slot);
    if (IsDominantBox[slot] == 1 && !confirmed) {
        const int32_t d = iabs(box.sRawBottom - box.sVertBottom);
        const int32_t vb = box.sVertBottom;
        // Allowed gap in rows between the raw bottom and the vertical edges' bottom: 20 nearer
        // than 10 m, 16 nearer than 25 m, otherwise 10. A larger gap is forgiven when ten steady
        // pair bottoms support the box or a car is known to be near.
        const int32_t allowed = vb > m_DistanceMap[10] ? 20 : vb > m_DistanceMap[25] ? 16 : 10;
        if (d > allowed && !bottoms_agree(m_FCW_LowerVerticalPairRect[slot], 0) &&
            uFcwIsCarNear == 0)
            drop_box(slot);
    }
    if (IsDominantBox[slot] == 1 && !confirmed && (box.sVertLeft == 0 || box.sVertRight == 0))
        drop_box(slot);
}

/* Step 5.14: the brightness below which the road under the box is shadow. */
void shadow_brightness(int32_t slot, const uint8_t *image)
{
    CFcwRectInfo &box = m_DominantBox[slot];
    int32_t m1 = 255, m2 = 255;
    // Scans upward from the bottom over every second row and column, with the bounds kept inside
    // the 320 x 240 image even if the box reaches beyond it.
    for (int32_t y = box.sBottom; y >= box.sTop && y >= 0; y -= 2) {
        if (y > 239)
            continue;
        for (int32_t x = box.sLeft < 0 ? 0 : box.sLeft; x <= box.sRight && x < 320; x += 2) {
            const int32_t p = image[y * 320 + x];
            if (p < m1)
                m1 = p;
            else if (p > m1 && p < m2)
                m2 = p;
        }
    }
    int32_t level = (m1 + m2) / 2;
    // A jump of more than 15 above the previous box's level is taken as a disturbance: after 30, a
    // level of 45 is accepted but 50 falls back to 30.
    const int32_t prev = m_PrevDominantBox[slot].uShadowBright;
    if (prev != 0 && level - prev > 15)
        level = prev;
    // The order of the two limits matters. A level above 60 is no shadow and becomes 0, which the
    // next test lifts to 15, so the result lies between 15 and 60.
    if (level > 60)
        level = 0;
    if (level < 15)
        level = 15;
    box.uShadowBright = static_cast<uint8_t>(level);
}

void age_dominant(int32_t slot)
{
    FCW_AgeDominantBoxes(slot);
    // Counts frames in a row without a real detection. A box carried over does not reset it.
    m_nNoVehicle[slot] = IsRealDominantBox[slot] == 1 ? 0 : m_nNoVehicle[slot] + 1;
    m_IsPrevVehicle[slot] = m_IsVehicle[slot];
}

void process_slot(int32_t slot, int32_t speed, uint8_t *image)
{
    // Order for one slot: find groups, apply the locks, choose a box or carry one over, check it
    // against fresh vertical edges, vet, track, and finally age the history.
    FCW_SubMain(slot, speed, image);
    int32_t leftFix = 0, rightFix = 0;
    lower_pair_locks(slot, &leftFix, &rightFix);

    CFcwRectInfo box;
    CFcwRectInfo_INIT(&box);
    IsDominantBox[slot] = FCW_DetectDominantBox(slot, nFCW_ReGroup, m_FCW_ReGroup, &box);
    if (IsDominantBox[slot] == 1) {
        box.sCandidateMark = 4;
        // The vertical edges give the sides first, and a lock from the pair history then overrides
        // them.
        box.sLeft = box.sVertLeft;
        box.sRight = box.sVertRight;
        if (leftFix > 0)
            box.sLeft = static_cast<int16_t>(leftFix);
        if (rightFix > 0)
            box.sRight = static_cast<int16_t>(rightFix);
    }
    // Recorded before any carry-over, so the history can tell a detected box from a repeated one.
    IsRealDominantBox[slot] = IsDominantBox[slot];

    // An unconfirmed vehicle takes the empty box when nothing was found; only a confirmed one is
    // bridged below.
    if (IsDominantBox[slot] == 1 || m_IsVehicle[slot] != 1) {
        m_DominantBox[slot] = box;
    } else {
        /* carry a confirmed vehicle over from the last real box */
        const CFcwRectInfo *from = nullptr;
        // The newest real box wins. As carried boxes are not marked real, one detection is reused
        // as previous, then as second and third previous, and after three missed frames nothing is
        // left to carry.
        if (IsRealPrevDominantBox[slot] == 1)
            from = &m_PrevDominantBox[slot];
        else if (IsRealPrevPrevDominantBox[slot] == 1)
            from = &m_PrevPrevDominantBox[slot];
        else if (IsRealPrevPrevPrevDominantBox[slot] == 1)
            from = &m_PrevPrevPrevDominantBox[slot];
        if (from != nullptr) {
            m_DominantBox[slot] = *from;
            IsDominantBox[slot] = 1;
        }
    }

    /* the final vertical check of the box */
    for (CFcwLineInfo &l : m_FcwVerticalLineFinal)
        CFcwLineInfo_INIT(&l);
    // The edge image is rebuilt here, and each following step consumes the previous one's result:
    // edges, lines, groups, then the check on the groups.
    FCW_PrewittEdgeDetectionY_Direction(image, ImgHorizontalEdge, 20);
    nFcwVeticalLineFinal = FCW_CalculateVerticalEdgeLineFinal(ImgHorizontalEdge, m_FcwVerticalLineFinal);
    nFCW_VerticalGroupFinal = FCW_CalculateVerticalGroupingFinal(
        nFcwVeticalLineFinal, m_FcwVerticalLineFinal, m_FCW_VerticalGroupFinal);
    FCW_VerticalGroupFinalCheck();

    vet_unconfirmed(slot);

    CFcwRectInfo &d = m_DominantBox[slot];
    if (IsDominantBox[slot] == 1 && d.sBottom > 0)
        FCW_DAY_Tracking(slot);
    // Measured on detected boxes only; a carried box keeps the level copied along with it.
    if (uFcwIsCarNear == 0 && IsRealDominantBox[slot] == 1 && IsDominantBox[slot] == 1)
        shadow_brightness(slot, image);

    const uint8_t vertical = IsDominantBox[slot] == 1 && d.sBottom > 0 && d.uTrackLevel == 3 &&
                                     d.sVertLeft > 0 && d.sVertRight > 0
                                 ? 1
                                 : 0;
    shift_in(m_FCW_IsVerticalDominant[slot], vertical);

    FCW_PostProcessII(slot);
    // Taken after FCW_PostProcessII, so that any change it makes to the sides is included. Both
    // edge columns count, hence the + 1.
    d.sWidth = static_cast<int16_t>(d.sRight - d.sLeft + 1);
    FCW_ReGroup_Tracking(slot);
    // Has to be last: the finished box becomes the previous box that the next frame compares with.
    age_dominant(slot);
}

} // namespace

void FCW_CheckCrossLine(void)
{
    // The learned car widths survive only while a line is being crossed; in any other frame both
    // the width and its frame count start again from zero.
    if (m_IsCrossLine != 0)
        return;
    for (int s = 0; s < FCW_LANE_SLOTS; s++) {
        uFcwInitCarWidth[s] = 0;
        for (uint8_t &f : uFcwInitCarFrames[s])
            f = 0;
    }
}

int32_t FCW_CalculateOverallThreshold(const uint8_t *luma)
{
    const int32_t vp = VANISH_POINT;
    // The road patch ahead is sampled only when the last final box is more than 6 m away.
    // Otherwise the brightness figures keep their earlier values.
    if (m_FCW_PrevFinalBox.sDistance > 6) {
        int32_t lo = 255, hi = 0, sum = 0, n = 0;
        // The patch starts 120 rows below the horizon and spans at most 20 rows, ending before row
        // 230. If the horizon is so low that the start passes that end, n stays 0 and nothing is
        // updated.
        const int32_t end = 379 - vp < 230 ? 379 - vp : 230;
        for (int32_t r = 359 - vp; r < end; r += 2) {
            if (r < 0 || r > 239)
                continue;
            for (int32_t c = 120; c <= 198; c += 2) {
                const int32_t p = luma[r * 320 + c];
                lo = p < lo ? p : lo;
                hi = p > hi ? p : hi;
                sum += p;
                n++;
            }
        }
        if (n > 0) {
            uFcwMinBright = static_cast<uint8_t>(lo);
            uFcwMaxBright = static_cast<uint8_t>(hi);
            // The second pass averages only pixels within 29 of the darkest, so bright paint does
            // not lift the road level: with a minimum of 60, values up to 89 count.
            int32_t dsum = 0, dn = 0;
            for (int32_t r = 359 - vp; r < end; r += 2) {
                if (r < 0 || r > 239)
                    continue;
                for (int32_t c = 120; c <= 198; c += 2) {
                    const int32_t p = luma[r * 320 + c];
                    if (p <= lo + 29) {
                        dsum += p;
                        dn++;
                    }
                }
            }
            if (dn > 0)
                uFcwRoadBright = static_cast<uint8_t>(dsum / dn);
            uFcwRoadBrightAll = static_cast<uint8_t>(sum / n);
        }
    }
    int32_t sum = 0, n = 0;
    // The second sample covers 80 rows from just below the horizon across the full width, at every
    // fourth row and column.
    for (int32_t r = 240 - vp; r < 320 - vp; r += 4) {
        if (r < 0 || r > 239)
            continue;
        for (int32_t c = 0; c <= 316; c += 4) {
            sum += luma[r * 320 + c];
            n++;
        }
    }
    int32_t mean = n > 0 ? static_cast<uint8_t>(sum / n) : 0;
    // The lower limit of 30 also keeps the divisor below at 20 or more.
    mean = mean < 30 ? 30 : mean > 125 ? 125 : mean;
    uLdwMeanUpperBrightness = static_cast<uint8_t>(mean);
    // The fallback applies while no road level has been measured, that is, while it is still 0.
    if (uFcwRoadBright == 0)
        uFcwRoadBright = uLdwMeanUpperBrightness;
    // Darker scenes get a higher factor: a mean of 60 gives 3000 / 50 = 60, a mean of 125 gives
    // 26, and a mean of 30 gives 150, cut to 110.
    int32_t times = static_cast<uint8_t>(3000 / (uLdwMeanUpperBrightness - 10));
    times = times < 20 ? 20 : times > 110 ? 110 : times;
    uFcwTimes = static_cast<uint8_t>(times);
    const int32_t d20 = m_DistanceMap[20], d80 = m_DistanceMap[80];
    for (int32_t y = 0; y < 240; y++) {
        int32_t t = times;
        // Rows beyond 20 m get a lower threshold. The 80 m row lies higher in the image, so the
        // divisor is negative: with rows 150 and 100, row 125 gets 25 x 12 / -50 = -6. The limit
        // of -12 then holds from 80 m upward.
        if (y < d20 && d80 != d20)
            t = times + ((d20 - y) * 12) / (d80 - d20);
        if (t < times - 12)
            t = times - 12;
        if (t > times + 10)
            t = times + 10;
        uFcwNewThreshold[y] = static_cast<uint8_t>(t);
    }
    return uFcwTimes;
}

void FCW_VirtualBumper(const uint8_t *, int32_t speed)
{
    // Reads the filtered distance and speed, so the Kalman steps must have run for this frame. A
    // negative speed means the gap is closing.
    const float D = fFcwKalmanDistanceM, S = fFcwKalmanSpeedKph;
    const bool target = m_IsVehicle[0] == 1 || m_FCW_FinalBox[0].sBottom > 0;
    m_FCW_Alarm_UFCW =
        speed >= 2 && speed <= 25 && target && S <= -0.1f && D > 0 && D <= 5.0f ? 1 : 0;
    // The request has a dead band: it is set at 7 m or less when closing by 1.5 km/h or more,
    // cleared beyond 10 m, and held in between. Outside 3 to 29 km/h it keeps its last value.
    if (speed >= 3 && speed <= 29) {
        if (D <= 7.0f && S <= -1.5f)
            uFCW_bRelativeAlarm = 1;
        if (D > 10.0f)
            uFCW_bRelativeAlarm = 0;
    }
    m_FCW_Alarm_UFCW2 = 0;
    // Stored last, so the next frame finds this frame's distance as the previous one.
    fFcwKalmanPrevDistanceM = D;
}

void FCW_Main(uint8_t *image, int32_t speed, int32_t fps, int16_t accZ)
{
    m_FCW_MaxRegionY = uFcwIsCarNear ? 220 : 200;
    bFcwIsUseTireTrace = 0;
    // Only the current boxes are cleared. The previous ones stay, as carry-over and the locks
    // depend on them.
    for (int s = 0; s < FCW_DOMINANT_SLOTS; s++) {
        IsDominantBox[s] = IsRealDominantBox[s] = 0;
        CFcwRectInfo_INIT(&m_DominantBox[s]);
    }

    if (m_state != 2) {
        m_FCW_VanishY = VANISH_POINT;
        m_FCW_VanishX = _IMGM;
    } else {
        const CRoadLine &p = m_PrimaryLane, &a = m_AnotherLane;
        // Intersection of the two lane lines x = a0 + y x a1 / 1000. Lines (100, 500) and (220,
        // -300) give y = 1000 x 120 / 800 = 150 and x = 175. Parallel lines give y = 0 instead of
        // a division by zero.
        const int32_t y = p.a1 != a.a1 ? 1000 * (a.a0 - p.a0) / (p.a1 - a.a1) : 0;
        // The product is formed in 64 bits, because y times a slope in thousandths can exceed 32
        // bits.
        m_FCW_VanishX = p.a0 + static_cast<int32_t>(static_cast<int64_t>(y) * p.a1 / 1000);
        m_FCW_VanishY = y;
        // A result within one row of the configured horizon, or lines with 19 or fewer supporting
        // points, falls back to the configured row. The column from the intersection is kept.
        if (iabs(VANISH_POINT - y) <= 1 || p.sNumSupport <= 19 || a.sNumSupport <= 19)
            m_FCW_VanishY = VANISH_POINT;
    }

    // Makes room for this frame's tyre line before process_slot: the oldest entry drops out and
    // entry 14 is emptied for the stages to fill.
    for (int s = 0; s < FCW_DOMINANT_SLOTS; s++) {
        for (int i = 1; i < FCW_TIRE_LINES; i++)
            m_FCW_ReGroupTireLine[s][i - 1] = m_FCW_ReGroupTireLine[s][i];
        CFcwLineInfo_INIT(&m_FCW_ReGroupTireLine[s][14]);
    }

    uFcwDetectMode = 0;
    process_slot(0, speed, image);

    for (int s = 0; s < FCW_LANE_SLOTS; s++) {
        CFcwRectInfo &d = m_DominantBox[s];
        // The top is placed above the bottom by the vehicle width expected at that row, which
        // makes the box as tall as a vehicle there is wide. Side boxes need status 1 for the same
        // treatment.
        d.sTop = static_cast<int16_t>(d.sBottom - FCW_CalculateWidthFromDistance(d.sBottom));
        for (int32_t i = 0; i < nFCW_SideReGroup[s] && i < FCW_MAX_SIDE; i++) {
            CFcwRectInfo &b = m_FCW_SideReGroup[s][i];
            if (b.sStatus == 1)
                b.sTop = static_cast<int16_t>(b.sBottom - FCW_CalculateWidthFromDistance(b.sBottom));
        }
    }

    // Off during process_slot and switched on for the tyre trace and the final box.
    bFcwIsUseTireTrace = 1;
    FCW_MakeTireTrace_Lumora(speed, image);
    FCW_MakeFinalBox(speed);

    // The near-car flag ends once the final box is beyond 6.5 m or the speed exceeds 19. Next
    // frame it selects the lower search limit of 220 instead of 200.
    if (m_FCW_FinalBox[0].sDistance > 6.5)
        uFcwIsCarNear = 0;
    if (speed > 9) {
        fFcwFinalDistance = 0;
        CFcwRectInfo_INIT(&m_FCW_FinalDistanceBox);
    }
    if (speed > 19)
        uFcwIsCarNear = 0;

    // The filters come before the alarm stages because FCW_VirtualBumper reads their distance and
    // speed.
    FCWS_KalmanMain(speed, fps);
    FCWS_WidthDist_KalmanMain(fps);
    FCW_PostProcessIII(speed);
    FCW_VirtualBumper(image, speed);
    FCW_AvoidFalseAlarm(speed, fps, accZ);

    // Pushed after the alarm stages, which therefore still see histories ending with the previous
    // frame.
    shift_in(m_FCW_FinalBox_History_KalmanDistance, fFcwKalmanDistanceM);
    shift_in(m_FCW_FinalBox_History_KalmanSpeed, fFcwKalmanSpeedKph);
    shift_in(m_FCW_History_CarBottom, static_cast<int32_t>(m_FCW_FinalBox[0].sBottom));

    // Whole metres, cut off: 7.9 is stored as 7. At speeds of 2 or less the value is held, so a
    // stopped car keeps the last distance seen while rolling; above 24 it is cleared.
    if (speed > 24)
        m_FCW_LastDistanceM = 0;
    else if (speed > 2 && fFcwKalmanDistanceM > 0)
        m_FCW_LastDistanceM = static_cast<int16_t>(fFcwKalmanDistanceM);
}

/* ---- what the engine reads after the frame ------------------------------------------- */

namespace {

ADAS_BOX view_box(const CFcwRectInfo &b)
{
    return ADAS_BOX{b.sLeft, b.sTop, b.sRight, b.sBottom};
}

} // namespace

void FCW_GetView(ADAS_VEHICLE_VIEW *view)
{
    // Copies the state of slot 0 as the last FCW_Main left it, so a call made before that frame's
    // FCW_Main returns the previous frame's results.
    view->is_vehicle = m_IsVehicle[0];
    view->is_vehicle_recent = m_2IsVehicle;
    view->final_box = view_box(m_FCW_FinalBox[0]);
    view->dominant_box = view_box(m_DominantBox[0]);
    view->dominant_width_bottom = m_DominantBox[0].sWidthBottom;
    view->dominant_candidate_mark = m_DominantBox[0].sCandidateMark;
    view->dominant_track_level = m_DominantBox[0].uTrackLevel;
    view->prev_dominant_bottom = m_PrevDominantBox[0].sBottom;
    view->vertical_pair_bottom = m_FCW_VerticalPairRect.sBottom;
    view->last_distance_m = m_FCW_LastDistanceM;
    view->estimated_ttc = m_FCW_EstimatedTTC;
    view->second_alarm = m_FCW_bSecondAlarm;
    view->relative_alarm = uFCW_bRelativeAlarm;
    view->alarm_ufcw = m_FCW_Alarm_UFCW;
    view->use_lower_vertical_pair = static_cast<int32_t>(IsUseLowerVerticalPairRect);
    view->kalman_distance_m = fFcwKalmanDistanceM;
    view->kalman_speed_kph = fFcwKalmanSpeedKph;
    view->ref_ttc = m_blackbox_ref_ttc;
    view->relative_ttc = fFCW_RelativeTTC;
}

/* ---- lane slot state ---------------------------------------------------------------- */

void FCW_AgeDominantBoxes(int32_t slot)
{
    // Oldest first: in the opposite order the current box would be copied into all three history
    // places. The boxes and both sets of flags must move together, since process_slot picks a box
    // by its flag.
    m_PrevPrevPrevDominantBox[slot] = m_PrevPrevDominantBox[slot];
    m_PrevPrevDominantBox[slot] = m_PrevDominantBox[slot];
    m_PrevDominantBox[slot] = m_DominantBox[slot];
    IsPrevPrevPrevDominantBox[slot] = IsPrevPrevDominantBox[slot];
    IsPrevPrevDominantBox[slot] = IsPrevDominantBox[slot];
    IsPrevDominantBox[slot] = IsDominantBox[slot];
    IsRealPrevPrevPrevDominantBox[slot] = IsRealPrevPrevDominantBox[slot];
    IsRealPrevPrevDominantBox[slot] = IsRealPrevDominantBox[slot];
    IsRealPrevDominantBox[slot] = IsRealDominantBox[slot];
}

namespace {

bool lane_slot(int32_t slot) { return slot >= 0 && slot < FCW_LANE_SLOTS; }

} // namespace

void FCW_SwapLaneData(int32_t a, int32_t b)
{
    // Copies one way, from b to a, and b keeps its data. Slots out of range or equal leave
    // everything unchanged. The current frame's box is not included, only the history and tracking
    // state.
    if (!lane_slot(a) || !lane_slot(b) || a == b)
        return;
    m_IsVehicle[a] = m_IsVehicle[b];
    m_IsPrevVehicle[a] = m_IsPrevVehicle[b];
    m_PrevDominantBox[a] = m_PrevDominantBox[b];
    m_PrevPrevDominantBox[a] = m_PrevPrevDominantBox[b];
    m_PrevPrevPrevDominantBox[a] = m_PrevPrevPrevDominantBox[b];
    IsPrevDominantBox[a] = IsPrevDominantBox[b];
    IsPrevPrevDominantBox[a] = IsPrevPrevDominantBox[b];
    IsPrevPrevPrevDominantBox[a] = IsPrevPrevPrevDominantBox[b];
    IsRealPrevDominantBox[a] = IsRealPrevDominantBox[b];
    IsRealPrevPrevDominantBox[a] = IsRealPrevPrevDominantBox[b];
    IsRealPrevPrevPrevDominantBox[a] = IsRealPrevPrevPrevDominantBox[b];
    m_nNoVehicle[a] = m_nNoVehicle[b];
    for (int i = 0; i < FCW_VEHICLE_FRAMES; i++)
        m_IsVehicleFrame[a][i] = m_IsVehicleFrame[b][i];
    for (int i = 0; i < FCW_TIRE_LINES; i++)
        m_FCW_ReGroupTireLine[a][i] = m_FCW_ReGroupTireLine[b][i];
    m_FCW_TireTraceWindow[a] = m_FCW_TireTraceWindow[b];
    m_FCW_TireTracedLine[a] = m_FCW_TireTracedLine[b];
}

void FCW_InitLaneData(int32_t a)
{
    if (!lane_slot(a))
        return;
    // Empties the same set of fields that FCW_SwapLaneData copies, so a field added to one belongs
    // in the other too. The current frame's box is again left alone.
    m_IsVehicle[a] = m_IsPrevVehicle[a] = 0;
    CFcwRectInfo_INIT(&m_PrevDominantBox[a]);
    CFcwRectInfo_INIT(&m_PrevPrevDominantBox[a]);
    CFcwRectInfo_INIT(&m_PrevPrevPrevDominantBox[a]);
    IsPrevDominantBox[a] = IsPrevPrevDominantBox[a] = IsPrevPrevPrevDominantBox[a] = 0;
    IsRealPrevDominantBox[a] = IsRealPrevPrevDominantBox[a] = IsRealPrevPrevPrevDominantBox[a] = 0;
    m_nNoVehicle[a] = 0;
    for (int i = 0; i < FCW_VEHICLE_FRAMES; i++)
        m_IsVehicleFrame[a][i] = 0;
    for (int i = 0; i < FCW_TIRE_LINES; i++)
        CFcwLineInfo_INIT(&m_FCW_ReGroupTireLine[a][i]);
    CRectPos_INT(&m_FCW_TireTraceWindow[a]);
    CFcwLineInfo_INIT(&m_FCW_TireTracedLine[a]);
}
