/*
 * ldws_math.cpp - integer mathematics shared by the lane and vehicle detectors.
 *
 * Callers: every lane stage (slopes to degrees, line lengths), the lane
 * tracker (row conversions) and the vehicle detector.
 * Threads: none; no state.
 *
 * DESIGN: the arctangent is a ladder of 89 thresholds, 1000 x tan(d) rounded
 * to the nearest integer except five that sit one lower; a slope exactly on
 * a threshold still belongs to the degree below. The square root keeps the
 * detector's own bounded iteration, whose result for large inputs is not the
 * true root: line lengths and scores are defined by it.
 */
#include "ldws_math.h"

#include <array>

namespace {

/* ATAN_LADDER[d - 1]: the slope x 1000 above which the angle is at least d degrees. */
constexpr std::array<int32_t, 89> ATAN_LADDER = {
    17,    35,    52,    70,    87,    105,   123,   141,   158,   176,   194,  212,  231,
    249,   268,   287,   306,   324,   344,   364,   384,   404,   424,   445,  466,  488,
    510,   532,   554,   577,   601,   625,   649,   675,   700,   727,   754,  781,  810,
    839,   869,   900,   933,   966,   1000,  1036,  1072,  1110,  1150,  1192, 1235, 1280,
    1327,  1376,  1428,  1483,  1540,  1600,  1664,  1732,  1804,  1881,  1963, 2050, 2145,
    2246,  2356,  2475,  2605,  2747,  2904,  3077,  3271,  3487,  3732,  4011, 4331, 4704,
    5145,  5671,  6314,  7115,  8144,  9514,  11430, 14301, 19081, 28636, 57290,
};

constexpr int SQRT_MAX_STEPS = 10;

} // namespace

/* ---- scalars ------------------------------------------------------------------- */

int32_t D3ABS(int32_t v)
{
    if (v > 0)
        return v;
    /* Negation wraps for INT32_MIN, as the detectors expect. */
    return static_cast<int32_t>(0u - static_cast<uint32_t>(v));
}

int32_t CCalcIntensity_ATAN_SUB(int32_t t)
{
    for (int d = 89; d >= 1; --d)
        if (t > ATAN_LADDER[d - 1])
            return d;
    return 0;
}

int32_t CCalcIntensity_ATAN_SUB2(int32_t t)
{
    for (int d = 89; d >= 1; --d)
        if (t < -ATAN_LADDER[d - 1])
            return -d;
    return 0;
}

int32_t CCalcIntensity_ATAN(int32_t t)
{
    return t <= 0 ? CCalcIntensity_ATAN_SUB2(t) : CCalcIntensity_ATAN_SUB(t);
}

int32_t CCalcIntensity_SQRT(int32_t v)
{
    if (v <= 0)
        return 0;
    int32_t previous = 0;
    int32_t current = 1;
    int steps = 0;
    while (previous != current) {
        previous = current;
        current = (v / previous + previous) / 2;
        if (++steps > SQRT_MAX_STEPS)
            break;
    }
    return previous;
}

/* ---- coordinate arrays --------------------------------------------------------- */

uint16_t *ConvertArrayPyToPyv(const uint16_t *src, uint16_t *dst, uint16_t offset, uint16_t count)
{
    for (uint16_t i = 0; i < count; ++i)
        dst[i] = static_cast<uint16_t>(src[i] - offset);
    return dst;
}

uint16_t *ConvertArrayPyvToPy(const uint16_t *src, uint16_t *dst, uint16_t offset, uint16_t count)
{
    for (uint16_t i = 0; i < count; ++i)
        dst[i] = static_cast<uint16_t>(src[i] + offset);
    return dst;
}

uint16_t *ConvertArrayPxToPxv(const uint16_t *src, uint16_t *dst, uint16_t centre, uint16_t count)
{
    for (uint16_t i = 0; i < count; ++i)
        dst[i] = static_cast<uint16_t>(centre - src[i]);
    return dst;
}

uint16_t *ConvertArrayPxvToPx(const uint16_t *src, uint16_t *dst, uint16_t centre, uint16_t count)
{
    /* Mirroring about a column is its own inverse. */
    return ConvertArrayPxToPxv(src, dst, centre, count);
}
