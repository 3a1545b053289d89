/*
 * lut_testing.h - for the tests of lens correction (compositor layers and
 * the lens-correction library): a barrel-correction table file, a soft
 * grid picture, and the texture unit's bilinear sampling written out, so
 * that a test computes the expected warp from the table alone.
 */
#pragma once

#include "gles_lut.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace luttest {

/* A soft grid: bright nodes every 32 pixels, smooth in between. */
inline int grid_y(int x, int y)
{
    return static_cast<int>(std::lround(128 + 70 * std::cos(2 * M_PI * x / 32.0) * std::cos(2 * M_PI * y / 32.0)));
}

/* Barrel correction: node (16k, 16r) of 1280 x 720 samples farther from
 * the centre the farther it is. Symmetric left-right, as the file is. */
inline void warp(int r, int k, double &x, double &y)
{
    const double nx = (16.0 * k - 640) / 640, ny = (16.0 * r - 360) / 360;
    const double f = 0.85 + 0.12 * (nx * nx + ny * ny);
    x = std::clamp(640 + nx * f * 640, 0.0, 1279.0);
    y = std::clamp(360 + ny * f * 360, 0.0, 719.0);
}

/* The 16x16 table file (17,416 bytes) of that correction. */
inline std::vector<uint8_t> warp_file()
{
    std::vector<uint8_t> img(GLES_LUT_FILE_16X16, 0);
    memcpy(img.data(), "LUT \x01\x00\x00\xff", 8);
    for (int r = 0; r < 68; r++)
        for (int k = 0; k < 64; k++) {
            double x = 0, y = 0;
            warp(r, k, x, y);
            const auto ux = static_cast<uint16_t>(x * 64), uy = static_cast<uint16_t>(y * 64);
            uint8_t *p = img.data() + 8 + r * 256 + 4 * k;
            p[0] = static_cast<uint8_t>(ux);
            p[1] = static_cast<uint8_t>(ux >> 8);
            p[2] = static_cast<uint8_t>(uy);
            p[3] = static_cast<uint8_t>(uy >> 8);
        }
    return img;
}

/* Bilinear sample of a w x h grid of values at texture coordinate (s, t),
 * edges clamped, as a texture unit with linear filtering does. */
template <class Get> double bilinear(Get get, int w, int h, double s, double t)
{
    const double u = s * w - 0.5, v = t * h - 0.5;
    const int u0 = static_cast<int>(std::floor(u)), v0 = static_cast<int>(std::floor(v));
    const double a = u - u0, b = v - v0;
    auto at = [&](int i, int j) { return get(std::clamp(i, 0, w - 1), std::clamp(j, 0, h - 1)); };
    return (1 - a) * (1 - b) * at(u0, v0) + a * (1 - b) * at(u0 + 1, v0) + (1 - a) * b * at(u0, v0 + 1) +
           a * b * at(u0 + 1, v0 + 1);
}

/* The source point (normalised) the table gives at texture coordinate (s, t). */
inline void lut_at(const _LUTStrc &t, double s, double tt, double &X, double &Y)
{
    const int tw = t.LUT_dstw + t.x_add, th = t.LUT_dsth + t.y_add;
    X = bilinear([&](int i, int j) { return t.pBuf_X[j * tw + i] / 65535.0; }, tw, th, s, tt);
    Y = bilinear([&](int i, int j) { return t.pBuf_Y[j * tw + i] / 65535.0; }, tw, th, s, tt);
}

} // namespace luttest
