/*
 * util_geom.cpp - box tests and pixel conversions (util_geom.h).
 *
 * Callers: the pedestrian candidates (area percentage, overlap, sort) on
 * the pedestrian thread; the rest has no caller in the running engine.
 * No state, so any thread may call them.
 */
#include "util_geom.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Built once by the constructor, with the cosine scaled so that index 128 is zero: entry 0 holds
// 18000, entry 128 holds 9000 and entry 256 holds 0, all within int16_t.
struct ArcCos {
    int16_t v[257];
    ArcCos()
    {
        for (int i = 0; i <= 256; i++)
            v[i] = static_cast<int16_t>(std::lround(100.0 * std::acos(i / 128.0 - 1.0) * 180.0 / M_PI));
    }
};
// Filled during static initialisation, so another file's static initialiser must not rely on the
// values being there yet.
const ArcCos s_arccos;

int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

} // namespace

const int16_t *const gDHB_ArcCosTable = s_arccos.v;

/* ---- what the pedestrian detector uses --------------------------------------------- */

int32_t UTIL_IsOverlap(const int16_t a[4], const int16_t b[4])
{
    // Corners are inclusive, so two boxes that share only one edge column or row already overlap.
    return a[0] <= b[2] && b[0] <= a[2] && a[1] <= b[3] && b[1] <= a[3] ? 1 : 0;
}

void UTIL_BubbleSort(int16_t v[4])
{
    // Each pass carries the largest remaining value to the end, so three passes order four values.
    for (int pass = 0; pass < 3; pass++)
        for (int i = 0; i < 3 - pass; i++)
            if (v[i] > v[i + 1])
                std::swap(v[i], v[i + 1]);
}

int16_t UTIL_CalculateAreaAonB(const int16_t a[4], const int16_t b[4])
{
    auto u = [](int16_t v) { return static_cast<int32_t>(static_cast<uint16_t>(v)); };
    const int32_t area = (u(a[2]) - u(a[0]) + 1) * (u(a[3]) - u(a[1]) + 1);
    if (area <= 0 || UTIL_IsOverlap(a, b) == 0)
        return 0;
    // For overlapping boxes the two middle values of the four sorted edges bound the intersection.
    // For disjoint boxes they would bound the gap, which is why the overlap test comes first. With
    // a = 0,0,9,9 and b = 5,5,14,14, x sorts to 0,5,9,14, giving 5 columns, likewise 5 rows, and
    // 25 of 100 pixels is 25.
    int16_t x[4] = {a[0], a[2], b[0], b[2]};
    int16_t y[4] = {a[1], a[3], b[1], b[3]};
    UTIL_BubbleSort(x);
    UTIL_BubbleSort(y);
    const int32_t inter = (x[2] - x[1] + 1) * (y[2] - y[1] + 1);
    return static_cast<int16_t>(100 * inter / area);
}

/* ---- the rest of the library -------------------------------------------------------- */

void UTIL_GaussianSmoothing(void) {}

// Finds the root one binary digit at a time, without division, and rounds down. For 10, one starts
// at 4, res becomes 4, then 3, and 3 is returned. For 0 the first loop ends with one at 0.
uint32_t UTIL_INT_sqrt(uint32_t x)
{
    uint32_t op = x, res = 0, one = 1u << 30;
    while (one > op)
        one >>= 2;
    while (one != 0) {
        if (op >= res + one) {
            op -= res + one;
            res = (res >> 1) + one;
        } else {
            res >>= 1;
        }
        one >>= 2;
    }
    return res;
}

int32_t UTIL_RGB_TO_S_OF_HS(int32_t r, int32_t g, int32_t b)
{
    const int32_t sum = r + g + b;
    if (sum == 0)
        return 0; /* black: no colour */
    // Grey gives 0 and a colour with one channel at 0 gives 256. The division truncates toward
    // zero, so 200,100,50 gives 256 - 109 = 147.
    return 256 + (-768 * std::min({r, g, b})) / sum;
}

void UTIL_RGB_TO_HS(uint8_t r, uint8_t g, uint8_t b, int32_t out[2])
{
    const int16_t rg = static_cast<int16_t>(r - g), gb = static_cast<int16_t>(g - b);
    const int16_t rb = static_cast<int16_t>(r - b);
    // Grey has no hue, and the quotient below would have nothing to divide by.
    if (rg == 0 && gb == 0) {
        out[0] = out[1] = 0;
        return;
    }
    const int32_t sum = static_cast<int16_t>(rb * gb) + static_cast<int16_t>(rg * rg);
    uint32_t s = UTIL_INT_sqrt(static_cast<uint32_t>(sum));
    if (s == 0)
        s = 1;
    // This is 128 times the cosine's numerator, (rg + rb) / 2; its extreme, 64 * 510 = 32640,
    // still fits int16_t.
    const int16_t num = static_cast<int16_t>(64 * (rg + rb));
    // The root is rounded down, so the quotient can pass 128 slightly; the clamp keeps the index
    // inside the table.
    const int32_t idx = std::clamp(static_cast<int32_t>(static_cast<double>(num) / s) + 128, 0, 256);
    int32_t hue = gDHB_ArcCosTable[idx];
    // The arc cosine covers only half the circle, so colours with blue at least equal to green are
    // mirrored. 50,100,50 gives 12000, while 50,50,100 reads the same entry and becomes 24000.
    if (rb <= rg)
        hue = 36000 - hue;
    out[0] = hue;
    out[1] = UTIL_RGB_TO_S_OF_HS(r, g, b);
}

int32_t UTIL_RLE_Decode(const uint32_t *runs, uint16_t *out, int32_t count)
{
    size_t pos = 0;
    for (int32_t i = 0; i < count; i++) {
        // The low half of a word is the run length and the high half its value: 0x01800003 is
        // three cells of 384.
        const uint32_t len = runs[i] & 0xFFFF, value = runs[i] >> 16;
        // Runs below 256 only advance the position, so the caller must clear out beforehand if it
        // expects zeros there. It must also have room for the sum of all lengths.
        if (value >= 256)
            for (uint32_t k = 0; k < len; k++)
                out[pos + k] = static_cast<uint16_t>(value);
        pos += len;
    }
    return 0;
}

void UTIL_PVP_CHECK_Sobel(const int16_t *in, uint16_t *out, int32_t count)
{
    for (int32_t i = 0; i < count; i++) {
        const int32_t m = iabs(in[i]);
        out[i] = static_cast<uint16_t>(m >= 129 ? m : 0);
    }
}

void UTIL_PVP_CHECK_Sobel_NoRLE(const int16_t *in, uint8_t *out)
{
    // Magnitudes from 1020 up saturate at 255.
    for (int i = 0; i < 360 * 640; i++)
        out[i] = static_cast<uint8_t>(std::min(iabs(in[i] / 4), 255));
}

int32_t UTIL_HowManyPixelInArea(int32_t x0, int32_t x1, int32_t y0, int32_t y1, const uint8_t *image,
                                int32_t threshold, uint16_t *out)
{
    if (y0 > y1 || x0 > x1) {
        *out = 0;
        return 0;
    }
    int32_t count = 0;
    for (int32_t y = y0; y <= y1; y++)
        for (int32_t x = x0; x <= x1; x++)
            count += image[y * 640 + x] >= threshold;
    // The ranges are not clipped to the image, so the caller must pass coordinates inside it. The
    // percentage goes to out, rounded down; the return value is 0 either way.
    const int32_t pixels = (x1 - x0 + 1) * (y1 - y0 + 1);
    *out = static_cast<uint16_t>(100 * count / pixels);
    return 0;
}

bool UTIL_IsAlongside(const UtilBox *a, const UtilBox *b, int32_t maxGap, int32_t minPercent,
                      int32_t minHeight)
{
    if (a->height < minHeight || b->height < minHeight)
        return false;
    int32_t shared;
    if (b->y0 >= a->y0 && b->y0 <= a->y1)
        shared = a->y1 + 1 - b->y0;
    else if (b->y1 >= a->y0 && b->y1 <= a->y1)
        shared = b->y1 + 1 - a->y0;
    else if (a->y0 >= b->y0 && a->y1 <= b->y1)
        shared = a->height;
    else
        return false;
    // The shared rows are measured against the taller box: rows 0 to 9 and 5 to 14 share 5 of 10,
    // which passes up to a minPercent of 50.
    if (shared == 0 || shared * 100 < minPercent * std::max(a->height, b->height))
        return false;
    // Either box may be the left one, and the absolute value also accepts a small overlap.
    return iabs(a->x0 - b->x1) <= maxGap || iabs(b->x0 - a->x1) <= maxGap;
}

bool UTIL_IsAside(const UtilBox *a, const UtilBox *b)
{
    if (iabs(a->height - b->height) > 3)
        return false;
    if (iabs((a->y0 + a->height / 2) - (b->y0 + b->height / 2)) > 2)
        return false;
    const int32_t dc = iabs((a->x0 + a->width / 2) - (b->x0 + b->width / 2));
    // Centre distance less half of both widths is the gap, negative when the boxes overlap, which
    // passes too. Two boxes 10 wide pass with centres 14 apart and fail at 15.
    return dc - (a->width + b->width) / 2 < 5;
}

bool UTIL_IsNextToLeftRight(const UtilBox *a, const UtilBox *b, int32_t maxGap)
{
    // Top and bottom differences share one allowance of 5 rows.
    if (iabs(a->y0 - b->y0) + iabs(a->y1 - b->y1) > 5)
        return false;
    return iabs(a->x0 - b->x1) <= maxGap || iabs(b->x0 - a->x1) <= maxGap;
}

bool UTIL_IsDuplicateBox(const int16_t a[4], const int16_t b[4])
{
    auto u = [](int16_t v) { return static_cast<uint16_t>(v); };
    return u(a[3]) >= u(b[1]) && u(a[2]) >= u(b[0]);
}

int32_t UTIL_DSP_VGAtoQVGA(const uint16_t *in, uint16_t *out)
{
    // Two rows of every three and every second column are kept, so 362 input rows must be readable
    // and out needs 242 x 320 values.
    for (int r = 0; r < 362; r++) {
        if ((r + 1) % 3 == 0)
            continue;
        const uint16_t *row = in + r * 640;
        for (int x = 0; x < 640; x += 2)
            *out++ = row[x];
    }
    return 1;
}

int32_t UTIL_Make12bitsTo8bits(const uint16_t *in, uint8_t *out, int32_t shift, int32_t bits,
                               int32_t width, int32_t height)
{
    static const struct {
        uint16_t over, keep;
    } kMask[] = {{0x0F00, 0xFF}, {0x0E00, 0x1FF}, {0x0C00, 0x3FF}, {0x0800, 0x7FF}};
    uint8_t prev = 0;
    const int32_t n = width * height;
    for (int32_t i = 0; i < n; i++) {
        uint32_t s = in[i];
        if (bits >= 7 && bits <= 10) {
            const auto &m = kMask[bits - 7];
            // A sample too large for bits + 1 bits is saturated instead of wrapping. With bits 8
            // and shift 0, 0x0234 becomes 0x0FFF and ends as 0xFF, while 0x0123 ends as 0x91.
            s = (s & m.over) != 0 ? (s & 0xF000) | 0x0FFF : s & m.keep;
        }
        // Shifting a 32-bit value by 32 or more, or by a negative count, is undefined in C++.
        const uint32_t v = shift >= 32 || shift < 0 ? 0 : s >> shift;
        // The two shifts add up to bits - 7. Outside 7 to 11 prev is repeated, and as d is the
        // same for the whole picture, the output is then all 0.
        const int32_t d = bits - shift;
        uint8_t o;
        if (d >= 7 && d <= 11)
            o = static_cast<uint8_t>(v >> (d - 7));
        else
            o = prev;
        out[i] = o;
        prev = o;
    }
    return 1;
}
