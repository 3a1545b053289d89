/*
 * pd_hog.cpp - the HOG feature engine (pd_hog.h).
 *
 * Callers: the pedestrian thread (hog_init and hog_process once per frame
 * on the full picture), the classifier (hog_init per window), the
 * stabiliser and the classifier (rectangle sums through pd_hog_rect).
 * Threads: the pedestrian thread only.
 *
 * DESIGN: one 3x3 Sobel gradient per pixel; its squared magnitude picks
 * the weight (above the high threshold 2, above the low one 1, else no
 * code) and the single-precision ratio gx / gy picks the lane against
 * tan(22.5 degrees) and tan(67.5 degrees). The integral adds whole words
 * with lane-wise 8-bit adders, so one pass builds all four lanes.
 */
#include "pd_hog.h"

#include "pd.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <glib.h>

HogObject g_alghog_obj;

namespace {

uint16_t s_cell_hist[HOG_MAX_CELLS * 4];
uint16_t s_cell_total[HOG_MAX_CELLS];

/* Sums per lane: a word's four bytes added to four counters. */
inline void add_lanes(uint32_t w, uint32_t lanes[4])
{
    lanes[0] += w & 0xFF;
    lanes[1] += (w >> 8) & 0xFF;
    lanes[2] += (w >> 16) & 0xFF;
    lanes[3] += w >> 24;
}

} // namespace

/* ---- codes ---------------------------------------------------------------------- */

uint32_t hog_code(int32_t gx, int32_t gy, uint32_t low_threshold, uint32_t high_threshold)
{
    const uint32_t m = static_cast<uint32_t>(gx * gx + gy * gy);
    uint32_t weight;
    if (m > high_threshold)
        weight = 2;
    else if (m > low_threshold)
        weight = 1;
    else
        return 0;
    /* gy = 0 gives an infinity of gx's sign (a vertical edge), gx = 0 a
     * zero (a horizontal edge) */
    const float t = static_cast<float>(gx) / static_cast<float>(gy);
    uint32_t lane;
    if (!(t < 0.0f)) {
        if (t < 0.414213f)
            lane = 0;
        else if (t < 2.414213f)
            lane = 1;
        else
            lane = 2;
    } else {
        if (t >= -0.414213f)
            lane = 0;
        else if (t >= -2.414213f)
            lane = 3;
        else
            lane = 2;
    }
    return weight << (8 * lane);
}

HogObject *hog_init(const HogCreateParam *create_param)
{
    if (create_param == nullptr) {
        g_return_if_fail_warning(nullptr, "hog_init", "create_param!=NULL");
        return nullptr;
    }
    HogObject &o = g_alghog_obj;
    memset(&o, 0, sizeof(o));
    o.width = create_param->width;
    o.height = create_param->height;
    o.low_threshold = create_param->low_threshold;
    o.high_threshold = create_param->high_threshold;
    o.win_left = create_param->win_left;
    o.win_top = create_param->win_top;
    o.win_base = nullptr;
    o.cell_w = static_cast<uint16_t>(create_param->cell_w);
    o.cell_h = static_cast<uint16_t>(create_param->cell_h);
    o.cells_x = static_cast<uint16_t>(create_param->cells_x);
    o.cells_y = static_cast<uint16_t>(create_param->cells_y);
    o.cell_w1 = static_cast<uint16_t>(o.cell_w - 1);
    o.cell_h1 = static_cast<uint16_t>(o.cell_h - 1);
    o.cell_area1 = static_cast<uint16_t>(o.cell_w1 * o.cell_h1);
    o.cell_hist = s_cell_hist;
    o.cell_total = s_cell_total;
    o.reciprocal = uLUT_Fract16Inv;
    return &o;
}

int hog_process(HogObject *obj, const uint8_t *picture, uint32_t, uint32_t, uint32_t,
                uint32_t *code, uint32_t *integral)
{
    const int W = static_cast<int>(obj->width), H = static_cast<int>(obj->height);
    const uint32_t lo = obj->low_threshold, hi = obj->high_threshold;
    for (int y = 1; y <= H - 2; y++) {
        const uint8_t *T = picture + static_cast<size_t>(y - 1) * W;
        const uint8_t *M = T + W;
        const uint8_t *B = M + W;
        uint32_t *out = code + static_cast<size_t>(y - 1) * (W + 1);
        for (int x = 1; x <= W - 2; x++) {
            const int32_t gy = (B[x - 1] + 2 * B[x] + B[x + 1]) - (T[x - 1] + 2 * T[x] + T[x + 1]);
            const int32_t gx = (T[x + 1] + 2 * M[x + 1] + B[x + 1]) - (T[x - 1] + 2 * M[x - 1] + B[x - 1]);
            out[x] = hog_code(gx, gy, lo, hi);
        }
    }
    hog_integral_histogram(integral, code, obj->width, obj->height);
    return 0;
}

int hog_process2(HogObject *obj, const uint8_t *picture, uint32_t, uint32_t, uint32_t,
                 uint32_t *code, uint32_t *integral)
{
    const int W = static_cast<int>(obj->width), H = static_cast<int>(obj->height);
    const uint32_t lo = obj->low_threshold, hi = obj->high_threshold;
    for (int y = 1; y <= H - 2; y++) {
        const uint8_t *T = picture + static_cast<size_t>(y - 1) * W;
        const uint8_t *M = T + W;
        const uint8_t *B = M + W;
        uint32_t *out = code + static_cast<size_t>(y - 1) * (W + 1);
        /* column sums (vertical smoothing) and column differences of the
         * window's three columns, rolled one column at a time */
        int32_t c0 = T[0] + 2 * M[0] + B[0], c1 = T[1] + 2 * M[1] + B[1];
        int32_t d0 = B[0] - T[0], d1 = B[1] - T[1];
        for (int x = 1; x <= W - 2; x++) {
            const int32_t c2 = T[x + 1] + 2 * M[x + 1] + B[x + 1];
            const int32_t d2 = B[x + 1] - T[x + 1];
            out[x] = hog_code(c2 - c0, d0 + 2 * d1 + d2, lo, hi);
            c0 = c1;
            c1 = c2;
            d0 = d1;
            d1 = d2;
        }
    }
    hog_integral_histogram(integral, code, obj->width, obj->height);
    return 0;
}

void hog_integral_histogram(uint32_t *integral, const uint32_t *code, uint32_t width,
                            uint32_t height)
{
    const size_t W = width;
    for (size_t k = 0; k < height; k++) {
        const uint32_t *K = code + k * (W + 1);
        uint32_t *J = integral + k * W;
        const uint32_t *above = k > 0 ? J - W : nullptr;
        uint32_t run = hog_lanes_add(K[0], K[1]);
        for (size_t j = 0; j < W; j++) {
            if (j > 0)
                run = hog_lanes_add(run, K[j + 1]);
            J[j] = above != nullptr ? hog_lanes_add(above[j], run) : run;
        }
    }
}

void pd_hog_rect(const uint32_t *integral, int stride, int r0, int r1, int c0, int c1,
                 uint32_t lanes[4])
{
    lanes[0] = lanes[1] = lanes[2] = lanes[3] = 0;
    if (r1 <= r0 || c1 <= c0)
        return;
    /* a code weighs 2 at most: 127 pixels cannot reach 256 in a lane */
    const int pw = std::min(c1 - c0, 127);
    const int ph = std::max(1, 127 / pw);
    for (int r = r0; r < r1; r += ph) {
        const int re = std::min(r + ph, r1);
        const uint32_t *top = integral + static_cast<ptrdiff_t>(r) * stride;
        const uint32_t *bot = integral + static_cast<ptrdiff_t>(re) * stride;
        for (int c = c0; c < c1; c += pw) {
            const int ce = std::min(c + pw, c1);
            add_lanes(hog_lanes_sub(hog_lanes_add(bot[ce], top[c]), hog_lanes_add(bot[c], top[ce])),
                      lanes);
        }
    }
}

/* ---- conversions no frame uses ---------------------------------------------------- */

void hog_tv2y(const uint8_t *source, uint32_t stride, uint32_t, uint8_t *luma, uint32_t width,
              uint32_t height)
{
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++)
            luma[static_cast<size_t>(y) * width + x] =
                source[stride + 2 * static_cast<size_t>(y) * stride + 2 * x + 1];
}

void hog_decode_tv(uint8_t *destination, const uint8_t *source, uint32_t width, uint32_t height)
{
    static const char key[17] = "kxbox:hog/tv-key";
    const size_t n = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < n; i++)
        destination[i] = static_cast<uint8_t>(source[i] ^ static_cast<uint8_t>(key[i % 16]));
}
