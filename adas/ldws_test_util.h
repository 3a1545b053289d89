/*
 * ldws_test_util.h - what the lane tests share: a fresh lane state and
 * band pictures with painted markings.
 */
#pragma once

#include "fcw_records.h"
#include "ldws.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace ldwstest {

/* The engine's state after start-up with a camera at the reference height
 * and the given vanishing point. */
inline void reset_lane_state(int32_t vanishX = 160, int32_t vanishY = 160, int32_t height = 1300,
                             int32_t width = 1800)
{
    m_DayMode = 0;
    VANISH_POINT = vanishY;
    _IMGM = vanishX;
    m_VehicleHeight = height;
    m_RefVehicleHeight = 1300;
    m_VehicleWidth = width;
    LDWS_INIT();
    LDWS_AUTO_INIT();
    LDWS_KalmanInit();
    VISS_PARAM_INIT(&oVissParam);
    CRoadLine_INIT(&m_PrimaryLane);
    CRoadLine_INIT(&m_AnotherLane);
    m_nlane = 0;
    m_nwline = 0;
    for (int i = 0; i < 5; ++i) {
        m_IsVehicle[i] = m_IsPrevVehicle[i] = IsPrevDominantBox[i] = 0;
        CFcwRectInfo_INIT(&m_PrevDominantBox[i]);
    }
    for (float &c : arfLeftCoef)
        c = 0.0f;
    for (float &c : arfRightCoef)
        c = 0.0f;
}

/* A box record with its corners, width and height. */
inline CFcwRectInfo box_of(int left, int top, int right, int bottom)
{
    CFcwRectInfo b;
    CFcwRectInfo_INIT(&b);
    b.sLeft = static_cast<int16_t>(left);
    b.sTop = static_cast<int16_t>(top);
    b.sRight = static_cast<int16_t>(right);
    b.sBottom = static_cast<int16_t>(bottom);
    b.sWidth = static_cast<int16_t>(right - left + 1);
    b.sHeight = static_cast<int16_t>(bottom - top + 1);
    return b;
}

/* A line through two points given as (column, bottom-counted row). */
inline CRoadLine line_through(int32_t xa, int32_t ya, int32_t xb, int32_t yb)
{
    return LDWS_LineThrough(xa, ya, xb, yb);
}

/* A candidate line as the fitting leaves it: a0, a1, clipped ends, score
 * fields. */
inline CRoadLine candidate(int32_t a0, int32_t a1, int16_t bright = 100, int16_t support = 40,
                           int16_t length = 80)
{
    CRoadLine l;
    CRoadLine_INIT(&l);
    l.a0 = a0;
    l.a1 = a1;
    CCalcIntensity_LaneClipping(1, &l);
    l.sBright = bright;
    l.sNumSupport = support;
    l.sNumPoints = support;
    l.sLength = length;
    l.sScore = static_cast<int16_t>(bright + 2 * support);
    l.sNearX = l.sLowX;
    l.sNearY = l.sLowY;
    l.sFarX = l.sHighX;
    l.sFarY = static_cast<int16_t>(VANISH_POINT - 20);
    return l;
}

/* A 320 x 240 band picture (memory row r is bottom-counted row 239 - r). */
struct Band {
    std::vector<uint8_t> px = std::vector<uint8_t>(LDWS_IMAGE_W * LDWS_IMAGE_H, 0);
    uint8_t *data() { return px.data(); }
    void set(int x, int y, uint8_t v)
    {
        if (x >= 0 && x < LDWS_IMAGE_W && y >= 0 && y < LDWS_IMAGE_H)
            px[static_cast<size_t>((239 - y) * LDWS_IMAGE_W + x)] = v;
    }
    uint8_t get(int x, int y) const { return px[static_cast<size_t>((239 - y) * LDWS_IMAGE_W + x)]; }
    /* A marking along the line x = a0 + y a1 / 1000 from row y0 up to y1,
     * width pixels wide at the bottom narrowing towards the horizon;
     * dash > 0 paints dash rows on, dash rows off. */
    void paint(const CRoadLine &l, int y0, int y1, int width, uint8_t v = 120, int dash = 0)
    {
        for (int y = y0; y < y1; ++y) {
            if (dash > 0 && (y / dash) % 2 == 1)
                continue;
            int w = width * (VANISH_POINT - y) / VANISH_POINT;
            if (w < 2)
                w = 2;
            int x = l.a0 + y * l.a1 / 1000;
            for (int k = -w / 2; k < w - w / 2; ++k)
                set(x + k, y, v);
        }
    }
};

} // namespace ldwstest
