/*
 * pd_candidate.cpp - pedestrian candidates from pairs of vertical edges.
 *
 * Callers: the pedestrian thread (PD_Sobel_v) and the detector (candidate
 * search, window sizing, duplicate marking, suppression). Threads: the
 * pedestrian thread only.
 *
 * DESIGN: a pedestrian seen from a car shows two long vertical edges of
 * opposite sign, the left and right outline of the body, whose spacing and
 * length fit the person's distance; the distance follows from how far
 * below the vanishing row the feet are. Every pair of line segments whose
 * lower end lies in the detection region (a wedge ahead of the car) and
 * whose spacing fits becomes a window as tall as a 1.7 m person standing
 * on the pair's lowest row, with a margin above and below, and half as
 * wide. Windows that nearly repeat one already found are dropped.
 */
#include "pd.h"
#include "util_geom.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace {

// A pair's lower end must lie strictly between 20 rows below the vanishing row and row 470.
constexpr int32_t kMinBelowVanish = 20;
constexpr int32_t kMaxLower = 470;
constexpr int32_t kMinPairWidth = 14;
constexpr double kPersonM = 1.7;
// On whole percentages, ">= 91" here and "> 90" for the second pass draw the same line.
constexpr int32_t kDuplicatePercent = 91;
constexpr int32_t kSecondPassPercent = 90;

// Width and height stay zero here; PD_Merge_Rectangular derives them from the merged edges.
PdCandidate box_of(const PdLineSegment &l)
{
    PdCandidate c{};
    c.left = l.left;
    c.right = l.right;
    c.top = l.top;
    c.bottom = l.bottom;
    return c;
}

void rect_of(const PdCandidate &c, int16_t r[4])
{
    r[0] = static_cast<int16_t>(c.left);
    r[1] = static_cast<int16_t>(c.top);
    r[2] = static_cast<int16_t>(c.right);
    r[3] = static_cast<int16_t>(c.bottom);
}

/* Re-centres a box around its centre and foot at width W rounded up to
 * a multiple of unit, twice as high; right is the rightmost column. */
void recentre(PdCandidate *box, int32_t unit, int32_t right_border)
{
    const int32_t w1 = box->width - 1;
    // Subtracting 1 first keeps exact multiples unchanged: with unit 8, width 48 stays 48 and 49
    // becomes 56.
    const int32_t W = (w1 - w1 % unit) + unit;
    // A window of 239 or more columns would need at least 478 rows, so the box is left exactly as
    // it came, neither rounded nor re-centred.
    if (W >= 239)
        return;
    const int32_t cx = (box->left + box->right) / 2;
    box->left = cx - W / 2;
    box->right = cx + W / 2;
    box->width = box->right - box->left;
    // Border corrections shift the box instead of cutting it, so the width stays W.
    if (box->left < 1) {
        box->left = 1;
        box->right = W + 1;
    }
    if (box->right > right_border) {
        box->right = right_border;
        box->left = right_border - W;
    }
    // The foot ends up an eighth of the height above the bottom edge: W 48 and foot 300 give rows
    // 216 to 312. The vertical corrections below move the box but not the foot.
    box->bottom = box->foot + (W >> 2);
    box->top = box->bottom - 2 * W;
    box->height = 2 * W;
    if (box->bottom >= 479) {
        box->bottom = 478;
        box->top = 478 - 2 * W;
    } else if (box->top < 1) {
        box->top = 1;
        box->bottom = 2 * W + 1;
    }
}

} // namespace

/* ---- the edge image ----------------------------------------------------------------- */

void PD_Sobel_v(const uint8_t *picture, int32_t height, int32_t width, int16_t *edge)
{
    // Output row y - 1 holds picture row y, because the first and last rows lack a neighbour.
    // Values stay within -1020 to 1020 and are positive where the picture gets brighter to the
    // right.
    for (int32_t y = 1; y <= height - 2; y++) {
        const uint8_t *T = picture + static_cast<size_t>(y - 1) * width;
        const uint8_t *M = T + width;
        const uint8_t *B = M + width;
        int16_t *out = edge + static_cast<size_t>(y - 1) * width;
        auto col = [&](int32_t x) { return T[x] + 2 * M[x] + B[x]; };
        // The border columns have a neighbour on one side only, so they use a one-column
        // difference where the others span two.
        out[0] = static_cast<int16_t>(col(1) - col(0));
        for (int32_t x = 1; x <= width - 2; x++)
            out[x] = static_cast<int16_t>(col(x + 1) - col(x - 1));
        out[width - 1] = static_cast<int16_t>(col(width - 1) - col(width - 2));
    }
}

// Keeps the top-left pixel of each 2x2 block without averaging; an odd last row or column is
// dropped.
void PD_Resize_half(const uint8_t *source, uint8_t *destination, int32_t width, int32_t height)
{
    const int32_t w = width / 2, h = height / 2;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            destination[y * w + x] = source[2 * y * width + 2 * x];
}

/* ---- windows -------------------------------------------------------------------------- */

void PD_Merge_Rectangular(const PdCandidate *a, const PdCandidate *b, PdCandidate *box)
{
    box->left = std::min(a->left, b->left);
    box->right = std::max(a->right, b->right);
    box->top = std::min(a->top, b->top);
    box->bottom = std::max(a->bottom, b->bottom);
    box->width = box->right - box->left;
    box->height = box->bottom - box->top;
}

// The region is a wedge with its tip at column 320 on the vanishing row, opening downwards by 200
// rows per 320 columns. With vanish 200, a point at column 160 must lie below row 300, and one at
// column 0 below row 400.
int32_t PD_Point_In_Detect_ROI(int32_t x, int32_t y, int32_t vanish)
{
    return y > (-200 * x) / 320 + vanish + 200 && y > (200 * x - 128000) / 320 + vanish + 200 ? 1 : 0;
}

int32_t PD_Adjust_Candidate_Size_IIM(PdCandidate *out, const PdCandidate *in, int32_t vanish,
                                     int32_t cameraHeight)
{
    if (cameraHeight <= 0)
        return -1; /* no camera height, no person size */
    // The copy lets out and in be the same box, as they are in PD_Find_Candidate_Edge. It also
    // carries the remaining fields, foot among them, over unchanged.
    const PdCandidate c = *in;
    const int32_t cx = (c.left + c.right) >> 1;
    // On a flat road the rows from the vanishing row to the feet span the camera height, so q is
    // rows per metre at that distance. Bottom 320, vanish 200 and a 1200 mm camera give q = 100,
    // head row 150 and a margin m of 31.
    const int32_t q = (1000 * (c.bottom - vanish)) / cameraHeight;
    const int32_t head = static_cast<int32_t>(c.bottom - q * kPersonM);
    const int32_t m = (3 * (c.bottom - head)) >> 4;
    const int32_t b1 = c.bottom + m, t1 = head - m;
    // Rounding down to a multiple of 16 makes the half and quarter below exact, so the width is
    // exactly H / 2. Continuing the example, rows 119 to 351 give H = 224, a window from row 123
    // to 347, and width 112.
    const int32_t H = (b1 - t1) & ~15;
    const int32_t cy = (b1 + t1) >> 1;
    int32_t bottom = cy + (H >> 1), top = cy - (H >> 1);
    if (bottom > 478) {
        bottom = 478;
        top = 478 - H;
    }
    int32_t left = cx - (H >> 2), right = cx + (H >> 2);
    const int32_t width = right - left;
    if (left < 10) {
        left = 10;
        right = width + 10;
    }
    if (right > 629) {
        right = 629;
        left = 629 - width;
    }
    *out = c;
    out->left = left;
    out->right = right;
    out->top = top;
    out->bottom = bottom;
    out->width = width;
    out->height = H;
    return 0;
}

void PD_Adjust_Rect_Size_Multiple_8(PdCandidate *box)
{
    recentre(box, 8, 638);
}

void PD_Adjust_Rect_Size_Multiple_16(PdCandidate *box)
{
    recentre(box, 16, 639);
}

void PD_Adjust_Rect_Size_Half(PdCandidate *out, const PdCandidate *in)
{
    // Works on a copy, so the full-size box stays as it is. Only the edges, width and height of
    // out are written.
    PdCandidate c = *in;
    recentre(&c, 16, 639);
    out->left = c.left / 2;
    out->right = c.right / 2;
    out->top = c.top / 2;
    out->bottom = c.bottom / 2;
    out->width = c.width / 2;
    out->height = c.height / 2;
}

int32_t PD_Find_Real_Bottom(PdCandidate *box, const uint32_t *integral)
{
    // Scans only about the lowest 3/16 of the box, and the middle half of its width. A window from
    // row 123 to 347 is searched from row 306, which still includes a foot at row 320.
    const int32_t start = (13 * box->bottom + 3 * box->top) / 16 + 1;
    const int32_t a = (3 * box->left + box->right) / 4;
    const int32_t b = (box->left + 3 * box->right) / 4;
    uint32_t best = 0;
    int32_t best_row = -1;
    for (int32_t k = start; k <= box->bottom; k++) {
        uint32_t lanes[4];
        pd_hog_rect(integral, PD_W, k - 1, k, a, b, lanes);
        // The first row is taken even if its sum is zero; on equal sums the upper row wins. If the
        // range is empty, foot keeps its old value.
        if (best_row < 0 || lanes[0] > best) {
            best = lanes[0];
            best_row = k;
        }
    }
    if (best_row >= 0)
        box->foot = best_row - 1;
    return 0;
}

/* ---- duplicates ------------------------------------------------------------------------- */

int16_t PD_CalculateAreaAonB(const PdCandidate *a, const PdCandidate *b)
{
    int16_t ra[4], rb[4];
    rect_of(*a, ra);
    rect_of(*b, rb);
    return UTIL_CalculateAreaAonB(ra, rb);
}

int32_t PD_Check_Overlap_prev_candidates(const PdCandidate *candidate, int32_t count,
                                         const PdCandidate *list)
{
    // Both directions must reach the limit, so a small box inside a much larger one does not count
    // as a repeat.
    for (int32_t i = 0; i < count; i++)
        if (PD_CalculateAreaAonB(&list[i], candidate) >= kDuplicatePercent &&
            PD_CalculateAreaAonB(candidate, &list[i]) >= kDuplicatePercent)
            return 1;
    return 0;
}

// Only marks keep; nothing is moved or deleted, and entries of the second list are not compared
// with each other.
void PD_Remove_Overlapped_candidate(int32_t firstCount, const PdCandidate *firstList,
                                    int32_t secondCount, PdCandidate *secondList)
{
    for (int32_t s = 0; s < secondCount; s++) {
        secondList[s].keep = 1;
        for (int32_t f = 0; f < firstCount; f++)
            if (PD_CalculateAreaAonB(&firstList[f], &secondList[s]) > kSecondPassPercent)
                secondList[s].keep = 0;
    }
}

// The outcome is left in the confirmed flags; the list keeps its order and length, and the return
// value is always 0.
int32_t PD_Recognition_Non_Maximal_Suppression(int32_t count, PdCandidate *list)
{
    const int32_t v = gPD_estimated_vanish;
    for (int32_t i = 0; i < count; i++) {
        if (list[i].confirmed != 1)
            continue;
        for (int32_t j = i + 1; j < count; j++) {
            if (list[j].confirmed != 1)
                continue;
            const int32_t cxi = (list[i].left + list[i].right) >> 1;
            const int32_t cxj = (list[j].left + list[j].right) >> 1;
            const int32_t bi = list[i].bottom, bj = list[j].bottom;
            // The allowed distance grows with nearness: a lower bottom at row 320 with the
            // vanishing row at 200 gives 30, shared between the column and row offsets.
            if (std::abs(cxj - cxi) + std::abs(bi - bj) >= (std::max(bi, bj) - v) >> 2)
                continue;
            // On equal scores the later entry survives. Once i has lost it must not suppress
            // others, hence the break; boxes it removed earlier stay removed.
            if (list[i].score <= list[j].score) {
                list[i].confirmed = 0;
                break;
            }
            list[j].confirmed = 0;
        }
    }
    return 0;
}

/* ---- the search ------------------------------------------------------------------------- */

int32_t PD_Find_Candidate_Edge(const PdLineSegment *lines, PdCandidate *candidates,
                               const uint32_t *integral, const PdCandidateParam *param)
{
    (void)integral;
    const int32_t n = param->lines, vanish = param->vanish;
    // Rejecting a non-positive camera height here means the sizing call below cannot fail, so its
    // result needs no check.
    if (n < 1 || param->camera_height <= 0)
        return 0;
    int32_t count = 0;
    for (int32_t i = 0; i < n; i++) {
        for (int32_t j = i + 1; j < n; j++) {
            const PdLineSegment &a = lines[i], &b = lines[j];
            const int32_t lower = std::max(a.bottom_row, b.bottom_row);
            if (vanish + kMinBelowVanish < lower && lower < kMaxLower) {
                // d stands for the person's scale in the picture, so the limits are fractions of
                // it: d = 120 gives h = 60, q = 30 and e = 15.
                const int32_t d = lower - vanish;
                const int32_t h = d >> 1, q = d >> 2, e = d >> 3;
                const int32_t dxb = std::abs(a.bottom_start_x - b.bottom_start_x);
                const int32_t dyb = std::abs(a.bottom_row - b.bottom_row);
                const int32_t dxt = std::abs(a.top_start_x - b.top_start_x);
                const bool opposite = a.sign != b.sign;
                // Opposite signs mark the two sides of one body. The tops must be closer than h;
                // if they are wider apart, the pair still passes when the bottom spacing lies
                // between q and h.
                if (opposite && dyb < h && (dxt < h || (q < dxb && dxb < h && dxt > q))) {
                    const PdCandidate la = box_of(a), lb = box_of(b);
                    PdCandidate box{};
                    PD_Merge_Rectangular(&la, &lb, &box);
                    // Below d = 120 the fixed minimum of 14 decides the least width; from there on
                    // e does.
                    if (box.width > kMinPairWidth && box.width > e && box.width < d && box.height > e &&
                        PD_Point_In_Detect_ROI((box.left + box.right) / 2, lower, vanish) == 1) {
                        // The foot must be saved before sizing, which moves bottom down by the
                        // margin.
                        box.foot = box.bottom;
                        PD_Adjust_Candidate_Size_IIM(&box, &box, vanish, param->camera_height);
                        // The first window found wins; later near-repeats are dropped, so the
                        // order of the lines affects the result.
                        if (PD_Check_Overlap_prev_candidates(&box, count, candidates) == 0)
                            candidates[count++] = box;
                    }
                }
            }
            // Checked after each pair, which adds one window at most; a capacity of 59 therefore
            // ends the search at 58.
            if (count >= param->capacity - 1)
                return count;
        }
    }
    return count;
}
