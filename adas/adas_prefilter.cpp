/*
 * adas_prefilter.cpp - the pre-filters of adas_prefilter.h.
 *
 * Callers: the frame loop, once per frame, on its own thread.
 *
 * DESIGN: the filters address the planes linearly, so a neighbour left of
 * column 0 or right of column 319 is the last or first pixel of the
 * neighbouring row, as the detectors' thresholds were tuned with. Where a
 * neighbour would fall outside the plane altogether (a vanishing row at the
 * very top or bottom of the picture) it is read as the nearest pixel of the
 * plane (band filter) or as 0 (Prewitt), and rows that would need a row
 * outside the plane are not processed, so no setup or learnt vanishing
 * point can make a filter read or write outside its planes.
 */
#include "adas_prefilter.h"

#include "adas_globals.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kPlane = ADAS_W * ADAS_H;       /* 76,800 */
constexpr int32_t kChroma = ADAS_CW * ADAS_H;     /* 38,400 */

inline int32_t at_clamped(const uint8_t *p, int32_t size, int32_t i)
{
    return p[std::clamp(i, 0, size - 1)];
}

} // namespace

void GoldFilter(const uint8_t *Y, const uint8_t *Cb, const uint8_t *Cr, uint8_t *out,
                int32_t width)
{
    const int32_t s = std::max(0, 234 - VANISH_POINT);
    const int32_t top = std::max(0, 239 - _IHIGH);
    const int32_t bottom = std::min(ADAS_H, 239 - _ILOW);
    if (239 - s <= 0)
        return;
    if (bottom > s)
        memset(out + s * ADAS_W, 0, static_cast<size_t>((bottom - s) * ADAS_W));

    /* L and R of the previous pixel (the last of the previous row at x = 0).
     * The first pixel has none: it takes its own, so that a uniform
     * picture gives no band at all (0 there would light it). */
    int32_t prevL = -1, prevR = -1;
    for (int32_t y = top; y < bottom; y++) {
        const int32_t d = ((width - 2) * (y - s)) / (239 - s);
        const int32_t h = (d + 2) / 2;
        int32_t kl = 0, kr = 0, kc = 0;
        for (int32_t x = 0; x < ADAS_W; x++) {
            if ((x & 1) == 0) {
                const int32_t c = ADAS_CW * y + x / 2;
                kl = std::abs(at_clamped(Cr, kChroma, c - h - 1) - at_clamped(Cb, kChroma, c - h - 1));
                kr = std::abs(at_clamped(Cr, kChroma, c + h + 1) - at_clamped(Cb, kChroma, c + h + 1));
                kc = std::abs(Cr[c] - Cb[c]);
            }
            const int32_t p = ADAS_W * y + x;
            const int32_t L = at_clamped(Y, kPlane, p - d - 3) + kl;
            const int32_t R = at_clamped(Y, kPlane, p + d + 3) + kr;
            const int32_t Q = Y[p] + kc;
            if (prevL < 0) {
                prevL = L;
                prevR = R;
            }
            const int32_t dl = Q - ((prevL + L) >> 1);
            const int32_t dr = Q - ((prevR + R) >> 1);
            prevL = L;
            prevR = R;
            if (dl > 1 && dr > 1 && dl <= 4 * dr && dr <= 4 * dl)
                out[p] = static_cast<uint8_t>(std::min(dl + dr, 255));
        }
    }
}

void AveragingSmoothing(const uint8_t *Y, uint8_t *out)
{
    const int32_t r = 239 - VANISH_POINT;
    if (r > 237)
        return;
    for (int32_t y = std::max(r, 1); y <= 237; y++) {
        const uint8_t *row = Y + y * ADAS_W;
        uint8_t *o = out + y * ADAS_W;
        for (int32_t x = 2; x <= 317; x++)
            o[x] = static_cast<uint8_t>(
                (row[x - ADAS_W] + row[x + ADAS_W] + 2 * row[x] + row[x - 1] + row[x + 1]) / 6);
    }
}

void PrewittEdgeDetectionY(const uint8_t *Y, const uint8_t *band, uint8_t *out,
                           int32_t threshold)
{
    const int32_t r0 = std::max(0, 239 - VANISH_POINT);
    const int32_t r1 = std::min(361 - VANISH_POINT, 230);
    for (int32_t y = r0; y < r1; y++) {
        const uint8_t *row = Y + y * ADAS_W;
        const uint8_t *next = row + ADAS_W;
        uint8_t *o = out + y * ADAS_W;
        for (int32_t x = 5; x <= 314; x++) {
            const int32_t g = row[x + 1] + next[x + 2] - row[x - 2] - row[x - 1];
            int32_t v = 0;
            if (g > 15)
                v = std::min(g, 255);
            else if (g < -15)
                v = std::min(128 - g, 255);
            o[x] = static_cast<uint8_t>(v < threshold ? 0 : v);
        }
    }
    /* Bright band pixels on light road are markings, not vehicle edges. */
    const int32_t from = std::max(1, 5 * (239 - VANISH_POINT));
    const int32_t to = std::min(315 * r1 - 1, kPlane - 1);
    for (int32_t i = from; i < to; i++) {
        if (band[i] > 25 && Y[i] > 80) {
            out[i - 1] = 0;
            out[i] = 0;
            out[i + 1] = 0;
        }
    }
}

void PrewittEdgeDetection(const uint8_t *Y, uint8_t *out, int32_t threshold)
{
    const int32_t r = 239 - VANISH_POINT;
    if (r >= 238)
        return;
    auto px = [Y](int32_t i) -> int32_t { return i < kPlane ? Y[i] : 0; };
    for (int32_t y = std::max(r, 0); y <= 237; y++) {
        const int32_t t = y * ADAS_W, m = t + ADAS_W, b = m + ADAS_W;
        const bool last = y == 237; /* its last two windows reach past the plane */
        for (int32_t x = 0; x < ADAS_W; x++) {
            int32_t gx, gy;
            if (!last || x < 318) {
                gx = (Y[t + x + 2] - Y[t + x]) + (Y[m + x + 2] - Y[m + x]) + (Y[b + x + 2] - Y[b + x]);
                gy = (Y[t + x] + Y[t + x + 1] + Y[t + x + 2]) - (Y[b + x] + Y[b + x + 1] + Y[b + x + 2]);
            } else {
                gx = (px(t + x + 2) - px(t + x)) + (px(m + x + 2) - px(m + x)) +
                     (px(b + x + 2) - px(b + x));
                gy = (px(t + x) + px(t + x + 1) + px(t + x + 2)) -
                     (px(b + x) + px(b + x + 1) + px(b + x + 2));
            }
            const int32_t v = std::min(std::abs(gx) + std::abs(gy), 255);
            out[m + x + 1] = static_cast<uint8_t>(v < threshold ? 0 : v);
        }
    }
}

void CrCbFilter(const uint8_t *Cr, const uint8_t *Cb, uint8_t *out)
{
    for (int32_t i = 0; i < kChroma; i++) {
        const int32_t v = std::max(0, Cr[i] - Cb[i]);
        out[2 * i] = out[2 * i + 1] = static_cast<uint8_t>(v);
    }
}
