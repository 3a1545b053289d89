/*
 * fcw_candidate.cpp - the candidate search step of a day frame.
 *
 * FCW_SubMain extracts the horizontal shadow runs of the own-lane region,
 * chains and merges them into boxes, vets them, and looks for the vertical
 * edges that confirm a candidate's sides. It leaves at most ten candidates
 * in m_FCW_ReGroup, the summary of the vertical rectangles in
 * m_FCW_MinMaxVerticalFinalGroup[slot] and the frame's tyre line in line 14
 * of the slot's m_FCW_ReGroupTireLine. Caller: FCW_Main, for slot 0.
 */
#include "fcw.h"

namespace {

int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

/* Raises the shadow thresholds of the frame when no shadow row lies
 * between the previous vehicle and the lowest search row. */
void raise_thresholds(int32_t slot, const uint8_t *image, int32_t bottom)
{
    int32_t b = bottom;
    if (slot == 0 && IsPrevDominantBox[0] == 1 && m_IsVehicle[0] == 1) {
        b = m_PrevDominantBox[0].sBottom + 5;
        if (b > m_FCW_MaxRegionY)
            b = m_FCW_MaxRegionY;
    }
    int32_t s = -1;
    for (int32_t y = m_FCW_MaxRegionY; y > 239 - VANISH_POINT && y >= 0; y--) {
        const int32_t t = uFcwNewThreshold[y];
        const int32_t L = FCW_LeftRgnX[slot][y], R = FCW_RightRgnX[slot][y];
        int32_t a = (2 * L + R) / 3, c = (2 * R + L) / 3;
        a = a < 0 ? 0 : a > 319 ? 319 : a;
        c = c < 0 ? 0 : c > 319 ? 319 : c;
        if (image[y * 320 + a] * t / 10 < 255 || image[y * 320 + c] * t / 10 < 255) {
            s = y;
            break;
        }
    }
    if (b != m_FCW_MaxRegionY && s >= 1 && s > b)
        b = s;
    if (b == m_FCW_MaxRegionY && uFcwIsCarNear == 0)
        for (uint8_t &t : uFcwNewThreshold)
            t = static_cast<uint8_t>(t + 10);
}

} // namespace

void FCW_SubMain(int32_t slot, int32_t, const uint8_t *image)
{
    const int32_t vp = VANISH_POINT;
    int32_t bottom = 389 - vp;
    if (bottom > m_FCW_MaxRegionY)
        bottom = m_FCW_MaxRegionY;
    for (int i = 0; i < 20; i++) {
        CFcwRectInfo_INIT(&m_FCW_ReGroup[i]);
        CFcwRectInfo_INIT(&m_FCW_ReGroupTHR2[i]);
    }
    raise_thresholds(slot, image, bottom);

    for (CFcwLineInfo &l : m_FCWLine2)
        CFcwLineInfo_INIT(&l);
    nFCWLine2 = 0;
    FCW_CalculateHorizontalLineCenter(image, 241 - vp, bottom);

    for (int i = 0; i < 30; i++)
        CFcwRectInfo_INIT(&m_FCW_Group[i]);
    nFCW_Group = FCW_CalculateHorizontalGrouping(slot, nFCWLine2, m_FCWLine2, m_FCW_Group, 30);
    nFCW_ReGroupTHR2 = FCW_CalculateHorizontalReGrouping(slot, bottom, m_FCW_ReGroupTHR2, 0, 20);

    for (int32_t i = 0; i < nFCW_ReGroupTHR2; i++)
        if (m_FCW_ReGroupTHR2[i].sBottom < m_DistanceMap[60])
            m_FCW_ReGroupTHR2[i].sTop--;

    FCW_CheckGroup(slot, nFCW_ReGroupTHR2, 0, m_FCW_ReGroupTHR2);

    nFCW_ReGroup = 0;
    for (int32_t i = 0; i < nFCW_ReGroupTHR2 && nFCW_ReGroup < 10; i++) {
        CFcwRectInfo &c = m_FCW_ReGroup[nFCW_ReGroup++];
        c = m_FCW_ReGroupTHR2[i];
        c.sOrigLeft = c.sLeft;
        c.sOrigRight = c.sRight;
    }

    FCW_CalculateVerticalLineMain(slot, image, nFCW_ReGroup, m_FCW_ReGroup);

    /* summary of the slot's vertical rectangles: the lowest bottom and the
     * outer columns of the rectangles standing near it */
    CFcwVerticalRect &m = m_FCW_MinMaxVerticalFinalGroup[slot];
    CFcwVerticalRect_INIT(&m);
    const int32_t n = nFCW_VerticalFinalGroupAll[slot];
    const CFcwVerticalRect *all = m_FCW_VerticalFinalGroupAll[slot];
    int32_t lowest = -100;
    for (int32_t i = 0; i < n; i++)
        if (all[i].sBottom > lowest)
            lowest = all[i].sBottom;
    if (n > 0) {
        m.sBottom = static_cast<int16_t>(lowest);
        int32_t left = 1000, right = -100;
        for (int32_t i = 0; i < n; i++) {
            if (iabs(all[i].sBottom - lowest) >= 5)
                continue;
            if (all[i].sLeft < left)
                left = all[i].sLeft;
            if (all[i].sRight > right)
                right = all[i].sRight;
        }
        m.sLeft = static_cast<int16_t>(left);
        m.sRight = static_cast<int16_t>(right);
    }

    FCW_CheckGroupII(nFCW_ReGroup, m_FCW_ReGroup);

    /* the frame's tyre line: the first candidate with both sides */
    CFcwLineInfo &tyre = m_FCW_ReGroupTireLine[slot][14];
    for (int32_t i = 0; i < nFCW_ReGroup; i++) {
        const CFcwRectInfo &c = m_FCW_ReGroup[i];
        if (c.sVertLeft > 0 && c.sVertRight > 0) {
            tyre.sX0 = c.sVertLeft;
            tyre.sX1 = c.sVertRight;
            tyre.sY = tyre.sY1 = c.sVertBottom;
            break;
        }
    }
    const CFcwLineInfo &prev = m_FCW_PrevReGroupTireLine[slot];
    if (prev.sY >= 1 && tyre.sY > 0) {
        const int32_t limit = tyre.sY <= m_DistanceMap[20] ? 6 : 10;
        if (iabs(tyre.sY - prev.sY) > limit)
            CFcwLineInfo_INIT(&tyre);
    }
    m_FCW_PrevReGroupTireLine[slot] = tyre;
}
