/*
 * pd_classify.cpp - the HOG pedestrian classifier.
 *
 * Callers: the detector (every candidate at four widths, a second opinion
 * for middling scores) and the tracker (re-checks of a coasting track's
 * box). Threads: the pedestrian thread only (one static HOG object).
 *
 * DESIGN: a window is 8 cells across and 16 down; a cell's histogram is
 * its four lane counts read from the frame's integral orientation image.
 * Blocks of 2 x 2 cells are normalised by their edge count through a Q15
 * reciprocal table and dotted with 16 signed weights each; every block row
 * is rounded down once. A cheap edge-density gate turns away windows with
 * too few edges before the cells are read. Cells are read in vertical
 * strips; a strip whose lane sums could reach 256 (the integral's lanes are
 * 8 bits wide) is read in smaller pieces, so a busy window's score is
 * exact rather than wrapped.
 *
 * The two weight tables are trained data: pd_tables/ holds them with the
 * command that made them (tools/pd_train).
 */
#include "pd.h"

#include <array>
#include <cstddef>

/* ---- tables ------------------------------------------------------------------------ */

const int16_t first_classifier_20160216[PD_HOG_WEIGHTS] = {
#include "pd_tables/first_classifier_20160216.table"
};

const int16_t second_classifier_20160315[PD_HOG_WEIGHTS] = {
#include "pd_tables/second_classifier_20160315.table"
};

namespace {

constexpr std::array<uint16_t, 5001> reciprocals()
{
    std::array<uint16_t, 5001> t{};
    for (int i = 1; i <= 5000; i++)
        t[static_cast<size_t>(i)] = static_cast<uint16_t>(32767 / i);
    return t;
}
constexpr std::array<uint16_t, 5001> kReciprocals = reciprocals();

constexpr int kStride = PD_W;
constexpr int kMinEdgePercent = 14;

/* What a box gives the classifier: its cell size and strip count; false
 * when it is turned away before its cells are read. */
struct Window {
    int32_t left, top;
    uint16_t cw, ch;
    int32_t strips;
};

} // namespace

int32_t pd_hog_strips(int32_t width)
{
    if (width > 176)
        return 5;
    if (width > 160)
        return 4;
    if (width > 136)
        return 3;
    if (width > 88)
        return 2;
    return 1;
}

namespace {

bool window_of(const uint32_t *integral, const PdCandidate *box, Window &w)
{
    if (box->left < 5 || box->right >= 636 || box->top < 5 || box->bottom >= 476)
        return false;
    if (box->width < PD_MIN_WIDTH)
        return false;
    const uint16_t cw = static_cast<uint16_t>(box->width >> 3);
    const uint16_t ch = static_cast<uint16_t>(box->height >> 4);
    if (ch * cw * 4 == 0)
        return false;
    /* a width or height field larger than the box must not take the cells
     * past the picture */
    if (box->left + HOG_CELLS_X * cw >= PD_W || box->top + HOG_CELLS_Y * ch >= PD_H)
        return false;

    /* edge density of the central half of the box below its middle row */
    const int32_t x0 = (3 * box->left + box->right) >> 2;
    const int32_t y0 = (box->top + box->bottom) / 2;
    const uint32_t W = 4u * cw, H = 4u * ch;
    const IhRegion region{integral + static_cast<ptrdiff_t>(y0 - 1) * kStride + (x0 - 1), cw, ch};
    const IhCounts counts{4, 4};
    uint32_t totals[4];
    IH_Calculate_Histogram_IIM(&region, &counts, totals);
    const uint32_t T = totals[0] + totals[1] + totals[2] + totals[3];
    if (100u * T / (2u * W * H) < kMinEdgePercent)
        return false;

    w = Window{box->left, box->top, cw, ch, pd_hog_strips(box->width)};
    return true;
}

/* The cells' lane counts and totals of the window at (left, top). */
void read_cells(const uint32_t *integral, int32_t stride, int32_t left, int32_t top, int cw, int ch,
                int cells_x, int cells_y, int32_t strips, uint16_t *hist, uint16_t *totals)
{
    if (strips < 1)
        strips = 1;
    const int step = cw / strips;
    for (int cy = 0; cy < cells_y; cy++) {
        for (int cx = 0; cx < cells_x; cx++) {
            const int R0 = top - 1 + cy * ch, R1 = R0 + ch;
            const int C0 = left - 1 + cx * cw;
            uint16_t lanes[4] = {0, 0, 0, 0};
            for (int k = 1; k <= strips; k++) {
                const int a = C0 + (k - 1) * step;
                const int b = k < strips ? C0 + k * step : C0 + cw;
                uint32_t s[4];
                pd_hog_rect(integral, stride, R0, R1, a, b, s);
                for (int l = 0; l < 4; l++)
                    lanes[l] = static_cast<uint16_t>(lanes[l] + s[l]);
            }
            const int idx = cy * cells_x + cx;
            for (int l = 0; l < 4; l++)
                hist[4 * idx + l] = lanes[l];
            totals[idx] = static_cast<uint16_t>(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
        }
    }
}

} // namespace

const uint16_t *const uLUT_Fract16Inv = kReciprocals.data();

/* ---- scoring ------------------------------------------------------------------------ */

void IH_Calculate_Histogram_IIM(const IhRegion *region, const IhCounts *counts, uint32_t totals[4])
{
    totals[0] = totals[1] = totals[2] = totals[3] = 0;
    const int W = region->cell_w * counts->across;
    const int rows = region->cell_h * counts->down + 1;
    const uint32_t *top = region->top_left;
    const uint32_t *bot = top + static_cast<ptrdiff_t>(rows) * kStride;
    /* one column at a time: a column of rows + 1 pixels stays below 256 */
    for (int c = 1; c <= W; c++) {
        const uint32_t w = hog_lanes_sub(hog_lanes_add(bot[c], top[c - 1]),
                                         hog_lanes_add(top[c], bot[c - 1]));
        totals[0] += w & 0xFF;
        totals[1] += (w >> 8) & 0xFF;
        totals[2] += (w >> 16) & 0xFF;
        totals[3] += w >> 24;
    }
}

int32_t calculate_hog_feature(HogObject *obj, const uint32_t *integral, int32_t stride, int32_t left,
                              int32_t top, int32_t, int32_t, int32_t, int32_t, const int16_t *table,
                              int32_t strips)
{
    obj->weights = table;
    obj->win_base = integral + static_cast<ptrdiff_t>(top) * stride + left;
    read_cells(integral, stride, left, top, obj->cell_w, obj->cell_h, obj->cells_x, obj->cells_y,
               strips, obj->cell_hist, obj->cell_total);
    return _dot_product2(obj->cell_hist, obj->cell_total, HOG_CELLS_X, HOG_CELLS_Y, obj->reciprocal,
                         table);
}

int32_t _dot_product2(const uint16_t *cellHistograms, const uint16_t *cellTotals, int32_t cellsAcross,
                      int32_t cellsDown, const uint16_t *reciprocal, const int16_t *table)
{
    int32_t score = 0;
    if (cellsDown == 1)
        return 0;
    const int16_t *w = table;
    for (int by = 0; by < cellsDown - 1; by++) {
        int64_t acc = 0;
        for (int bx = 0; bx < cellsAcross - 1; bx++) {
            const int c[4] = {by * cellsAcross + bx, by * cellsAcross + bx + 1,
                              (by + 1) * cellsAcross + bx, (by + 1) * cellsAcross + bx + 1};
            uint32_t s = static_cast<uint16_t>(cellTotals[c[0]] + cellTotals[c[1]] + cellTotals[c[2]] +
                                               cellTotals[c[3]]);
            if (s > 5000)
                s = 5000;
            const int64_t f = reciprocal[s];
            int64_t d = 0;
            for (int k = 0; k < 4; k++)
                for (int l = 0; l < 4; l++)
                    d += static_cast<int32_t>(static_cast<int16_t>(cellHistograms[4 * c[k] + l])) *
                         static_cast<int32_t>(w[4 * k + l]);
            w += 16;
            acc += f * d;
        }
        score += static_cast<int32_t>(static_cast<uint32_t>(acc)) >> 15;
    }
    return score;
}

int32_t _dot_product3(const uint16_t *cellHistograms, const uint16_t *cellTotals, int32_t cellsAcross,
                      int32_t cellsDown, const uint16_t *reciprocal, const int16_t *table)
{
    int32_t score = 0;
    if (cellsDown == 1)
        return 0;
    const int16_t *w = table;
    for (int by = 0; by < cellsDown - 1; by++) {
        uint32_t acc = 0; /* 32-bit, wrapping */
        for (int bx = 0; bx < cellsAcross - 1; bx++) {
            const int c[4] = {by * cellsAcross + bx, by * cellsAcross + bx + 1,
                              (by + 1) * cellsAcross + bx, (by + 1) * cellsAcross + bx + 1};
            uint32_t s = static_cast<uint16_t>(cellTotals[c[0]] + cellTotals[c[1]] + cellTotals[c[2]] +
                                               cellTotals[c[3]]);
            if (s > 5000)
                s = 5000;
            uint32_t d = 0;
            for (int k = 0; k < 4; k++)
                for (int l = 0; l < 4; l++)
                    d += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(
                                                   cellHistograms[4 * c[k] + l])) *
                                               static_cast<int32_t>(w[4 * k + l]));
            w += 16;
            acc += reciprocal[s] * d;
        }
        score += static_cast<int32_t>(acc) >> 15;
    }
    return score;
}

int32_t PD_HOG_Classify_Candidate(const uint32_t *integral, const int16_t *table, const PdCandidate *box)
{
    Window w;
    if (!window_of(integral, box, w))
        return PD_HOG_REJECT;
    HogCreateParam p{};
    p.width = PD_W;
    p.height = PD_H;
    p.unused3 = 0;
    p.low_threshold = 100;
    p.high_threshold = 2500;
    p.win_left = box->left;
    p.win_top = box->top;
    p.cell_w = w.cw;
    p.cell_h = w.ch;
    p.cells_x = HOG_CELLS_X;
    p.cells_y = HOG_CELLS_Y;
    HogObject *obj = hog_init(&p);
    return calculate_hog_feature(obj, integral, kStride, box->left, box->top, 0, 0, 0, 0, table,
                                 w.strips);
}

bool pd_hog_window_cells(const uint32_t *integral, const PdCandidate *box,
                         uint16_t hist[HOG_CELLS_X * HOG_CELLS_Y * 4],
                         uint16_t totals[HOG_CELLS_X * HOG_CELLS_Y])
{
    Window w;
    if (!window_of(integral, box, w))
        return false;
    read_cells(integral, kStride, w.left, w.top, w.cw, w.ch, HOG_CELLS_X, HOG_CELLS_Y, w.strips, hist,
               totals);
    return true;
}
