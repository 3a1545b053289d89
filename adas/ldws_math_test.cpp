/*
 * ldws_math_test.cpp - the integer helpers against exact references.
 *
 * The arctangent is checked on every integer slope from -60,000 to 60,000
 * against a reference built here from the tangent (rounded thresholds, the
 * five that sit one lower, strict comparisons); the square root against the
 * procedure's own definition where it is not converged and against the true
 * root where it is.
 */
#include "ldws_math.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace {

/* The ladder threshold of d degrees from the tangent itself. */
int32_t reference_threshold(int d)
{
    auto t = static_cast<int32_t>(std::lround(1000.0 * std::tan(d * M_PI / 180.0)));
    if (d == 12 || d == 18 || d == 48 || d == 72 || d == 78)
        t -= 1;
    return t;
}

int32_t reference_atan(int32_t t)
{
    int32_t magnitude = t < 0 ? -t : t;
    int deg = 0;
    for (int d = 1; d <= 89; ++d)
        if (magnitude > reference_threshold(d))
            deg = d;
    return t < 0 ? -deg : deg;
}

TEST(LdwsMath, AbsoluteValue)
{
    struct {
        int32_t in, out;
    } cases[] = {{0, 0}, {-5, 5}, {7, 7}, {INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN}};
    for (auto c : cases)
        EXPECT_EQ(D3ABS(c.in), c.out) << c.in;
}

TEST(LdwsMath, ArctangentEdges)
{
    struct {
        int32_t slope, degrees;
    } cases[] = {
        {0, 0},         {17, 0},        {18, 1},       {-17, 0},       {-18, -1},
        {212, 11},      {213, 12},      {1000, 44},    {1001, 45},     {57290, 88},
        {57291, 89},    {2000000, 89},  {-2000000, -89}, {INT32_MAX, 89}, {324, 17},
        {325, 18},      {1110, 47},     {1111, 48},    {-1001, -45},   {-1000, -44},
    };
    for (auto c : cases)
        EXPECT_EQ(CCalcIntensity_ATAN(c.slope), c.degrees) << "slope " << c.slope;
}

TEST(LdwsMath, ArctangentMatchesTheTangentLadderEverywhere)
{
    for (int32_t t = -60000; t <= 60000; ++t) {
        ASSERT_EQ(CCalcIntensity_ATAN(t), reference_atan(t)) << "slope " << t;
        ASSERT_EQ(CCalcIntensity_ATAN(-t), -CCalcIntensity_ATAN(t)) << "mirror at " << t;
    }
}

TEST(LdwsMath, ArctangentIsTheTruncatedAngleAwayFromThresholds)
{
    /* Away from the ladder's own boundaries (the thresholds are rounded to
     * whole thousandths, which moves them by up to 0.09 degrees) the result
     * is the true angle truncated toward zero. */
    for (int32_t t = 1; t <= 57000; t += 7) {
        double deg = std::atan(t / 1000.0) * 180.0 / M_PI;
        double frac = deg - std::floor(deg);
        if (frac < 0.1 || frac > 0.9)
            continue;
        EXPECT_EQ(CCalcIntensity_ATAN(t), static_cast<int32_t>(deg)) << t;
    }
}

/* The bounded iteration written out independently. */
int32_t reference_sqrt(int32_t v)
{
    if (v <= 0)
        return 0;
    long long prev = 0, cur = 1;
    for (int steps = 1; prev != cur && steps <= 11; ++steps) {
        prev = cur;
        cur = (v / prev + prev) / 2;
    }
    return static_cast<int32_t>(prev);
}

TEST(LdwsMath, SquareRootEdges)
{
    struct {
        int32_t in, out;
    } cases[] = {{0, 0},     {-4, 0},   {1, 1},       {2, 1},         {4, 2},
                 {8, 3},     {99, 10},  {100, 10},    {103007, 321},  {103008, 322},
                 {1000000, 1295}, {INT32_MIN, 0}};
    for (auto c : cases)
        EXPECT_EQ(CCalcIntensity_SQRT(c.in), c.out) << c.in;
}

TEST(LdwsMath, SquareRootIsWithinOneOfTheRootUpToItsConvergenceLimit)
{
    for (int32_t v = 1; v <= 103007; ++v) {
        int32_t r = CCalcIntensity_SQRT(v);
        auto f = static_cast<int32_t>(std::floor(std::sqrt(static_cast<double>(v))));
        ASSERT_TRUE(r == f || r == f + 1) << v << " gave " << r;
    }
    for (int32_t v = 103008; v < 5000000; v += 997)
        ASSERT_EQ(CCalcIntensity_SQRT(v), reference_sqrt(v)) << v;
}

TEST(LdwsMath, CoordinateArraysWrapModulo65536)
{
    uint16_t src[4] = {5, 10, 300, 0};
    uint16_t dst[4] = {1, 1, 1, 1};
    EXPECT_EQ(ConvertArrayPyToPyv(src, dst, 10, 4), dst);
    EXPECT_EQ(dst[0], 65531);
    EXPECT_EQ(static_cast<int16_t>(dst[0]), -5);
    EXPECT_EQ(dst[1], 0);
    EXPECT_EQ(dst[2], 290);
    uint16_t back[4];
    ConvertArrayPyvToPy(dst, back, 10, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(back[i], src[i]);

    uint16_t xv[4];
    ConvertArrayPxToPxv(src, xv, 160, 4);
    EXPECT_EQ(xv[0], 155);
    EXPECT_EQ(static_cast<int16_t>(xv[2]), -140);
    uint16_t x[4];
    ConvertArrayPxvToPx(xv, x, 160, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(x[i], src[i]);

    uint16_t untouched[2] = {7, 7};
    ConvertArrayPyToPyv(src, untouched, 10, 0);
    EXPECT_EQ(untouched[0], 7);
    EXPECT_EQ(untouched[1], 7);
}

} // namespace
