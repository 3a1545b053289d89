/*
 * ldws_geom.h - line arithmetic shared by the lane detector's modules.
 *
 * The detector computes in 32-bit integers that wrap like the board's and
 * divide truncating toward zero. Products of a row and a slope, and the
 * slope ratios of two lines, go through these helpers so that an
 * extreme slope wraps as on the board instead of being undefined here.
 */
#pragma once

#include "ldws_records.h"

#include <stdint.h>

/* a x b (and a + b) in 32 bits, wrapping. */
inline int32_t ldws_mul(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t ldws_add(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t ldws_sub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
/* a / b truncating toward zero; INT32_MIN / -1 wraps, division by 0 gives 0. */
inline int32_t ldws_div(int32_t a, int32_t b)
{
    if (b == 0)
        return 0;
    if (b == -1)
        return ldws_sub(0, a);
    return a / b;
}

/* Column of x = a0 + y x a1 / 1000 at the bottom-counted row y. */
inline int32_t ldws_x(int32_t a0, int32_t a1, int32_t y)
{
    return ldws_add(a0, ldws_mul(y, a1) / 1000);
}
inline int32_t ldws_x(const CRoadLine &line, int32_t y)
{
    return ldws_x(line.a0, line.a1, y);
}

/* Row where two lines meet: 1000 (a0 of q - a0 of p) / (a1 of p - a1 of q);
 * 0 when they are parallel. */
inline int32_t ldws_cross_row(const CRoadLine &p, const CRoadLine &q)
{
    if (p.a1 == q.a1)
        return 0;
    return ldws_div(ldws_mul(1000, ldws_sub(q.a0, p.a0)), ldws_sub(p.a1, q.a1));
}

/* Centre column of a run. */
inline int32_t ldws_centre(const CLinePoint &run)
{
    return (static_cast<uint32_t>(run.sXLeft) + run.sXRight) / 2;
}

/* A pixel distance stated for the reference camera height, at the installed one. */
inline int32_t ldws_k(int32_t pixels)
{
    return pixels * m_RefVehicleHeight / m_VehicleHeight;
}

inline int32_t ldws_clamp(int32_t v, int32_t lo, int32_t hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}
