/*
 * ldws_calib.cpp - search for a printed camera calibration marker.
 *
 * Callers: installation and production tools; the running engine does not
 * call it. Plain functions on a 320 x 240 8-bit plane with local tables.
 *
 * DESIGN: two markers. A cross is a vertical and a horizontal edge run that
 * cross near their middles; of several crossings the most symmetric wins,
 * unless bright corners around the crossing settle it first. A checkerboard
 * is dark square blobs of a known size (dark vertical runs chained over
 * neighbouring columns) whose corners touch diagonally; the corner point or
 * the centre of two stacked pairs is the result.
 */
#include "ldws.h"

#include "ldws_math.h"

#include <algorithm>
#include <cstring>

// Locates a marker in one image plane and gives its pixel position, with 1 for found and 0 for not
// found. The cross searches fill a CrossRules and pass it to find_cross, which turns image lines
// into edge runs, drops badly balanced ones and picks a crossing. The checkerboard searches keep a
// fixed order: group dark runs into rectangles, measure the brightness around them, then pair
// them, because pairing reads those percentages. uInlineSelect carries the layout from
// LDWS_Calibration_InlineNew to the pairing; LDWS_Calibration_ASNew does not write it, so there
// the last stored value applies.
uint16_t uInlineSelect;

namespace {

constexpr int W = LDWS_IMAGE_W;
constexpr int H = LDWS_IMAGE_H;
// first_run yields at most one run per line, and the windows set up below span at most 63 columns
// and 81 rows, so 100 is enough. A larger window could fill the arrays, and its remaining lines
// would go unread.
constexpr int MAX_RUNS = 100;
constexpr int MAX_SQUARES = 15;
// Columns are scanned from left to right, so once this many runs are stored the columns further
// right are not examined.
constexpr int MAX_DARK_RUNS = 199;
constexpr uint16_t NO_COUNT = 0xFFFF; /* a run that no crossing has measured */

// No bounds check: x and y must already lie inside the plane. Callers clip or clamp first, or use
// a window known to fit.
inline uint8_t px(const uint8_t *img, int x, int y)
{
    return img[y * W + x];
}

struct EdgeRun {
    int x0, x1, y0, y1; /* columns and rows: x0 = x1 for a vertical run */
    // Set once the run has a well-centred crossing that also meets the balance rules; later steps
    // skip runs without it.
    bool inPlay;
    // Dark pixels near the run's crossing. With several crossings the last one measured overwrites
    // the earlier ones.
    uint16_t count;
};

// The score is the length difference between the upper and lower arms of the vertical run, so 0 is
// perfect balance and the lowest score wins.
struct Crossing {
    int x, y, score;
};

/* Gap bridging of the inline marker: a single missing pixel after an
 * unbroken stretch of lo..hi pixels. */
struct Bridge {
    int lo = 0, hi = -1; /* empty range: no bridging */
};

/* Runs of non-zero pixels along one line of the window: along(i) is the
 * pixel at step i (0..n-1). Records the first run whose length after its
 * first pixel lies in minLen..maxLen; returns false when none. */
template <typename Along>
bool first_run(int n, Along along, int minLen, int maxLen, Bridge bridge, int *start, int *end)
{
    int i = 0;
    while (i < n) {
        if (along(i) == 0) {
            ++i;
            continue;
        }
        // Length is last minus first, so a minLen of 20 needs 21 pixels. With a bridge of 11..19,
        // 12 set pixels, one gap and 10 more give s = 0, e = 22 and length 22; unbridged, the two
        // parts would measure 11 and 9.
        int s = i, e = i, stretch = 1;
        int j = i + 1;
        while (j < n) {
            if (along(j) != 0) {
                e = j;
                ++stretch;
                ++j;
            } else if (j + 1 < n && along(j + 1) != 0 && stretch >= bridge.lo &&
                       stretch <= bridge.hi) {
                e = j + 1;
                // Counting restarts behind the gap, so another gap is bridged only after a new
                // stretch of lo..hi pixels.
                stretch = 1;
                j += 2;
            } else {
                break;
            }
        }
        int len = e - s;
        if (len >= minLen && len <= maxLen) {
            *start = s;
            *end = e;
            return true;
        }
        // A run of the wrong length does not end the search. Pixel j is either zero or past the
        // end, so the scan resumes there without looking at the same run twice.
        i = j;
    }
    return false;
}

struct CrossRules {
    int left, top, right, bottom; /* window, inclusive */
    int vMin, vMax, hMin, hMax;   /* run lengths after the first pixel */
    Bridge vBridge, hBridge;
    int leftMargin;               /* margin at a horizontal run's left end */
    int vMaxColumn, hMaxStart;    /* drop runs beyond these (inline marker) */
    bool vRatio;                  /* the vertical run needs the 2:1 balance */
    bool hRatio21, hRatio52;      /* the horizontal run's balance tests */
};

// Returns 1 with the crossing in outX and outY, or 0 with both left at 0. gray may be null, which
// skips the corner test; blackLimit is the exclusive upper limit on edge pixels near an accepted
// crossing.
int find_cross(const uint8_t *edge, const uint8_t *gray, const CrossRules &r, int blackLimit,
               int32_t *outX, int32_t *outY)
{
    *outX = *outY = 0;
    EdgeRun v[MAX_RUNS], h[MAX_RUNS];
    int nv = 0, nh = 0;
    for (int x = r.left; x <= r.right && nv < MAX_RUNS; ++x) {
        int s, e;
        auto along = [&](int i) { return px(edge, x, r.top + i); };
        if (first_run(r.bottom - r.top, along, r.vMin, r.vMax, r.vBridge, &s, &e))
            v[nv++] = {x, x, r.top + s, r.top + e, false, NO_COUNT};
    }
    for (int y = r.top; y <= r.bottom && nh < MAX_RUNS; ++y) {
        int s, e;
        auto along = [&](int i) { return px(edge, r.left + i, y); };
        if (first_run(r.right - r.left, along, r.hMin, r.hMax, r.hBridge, &s, &e))
            h[nh++] = {r.left + s, r.left + e, y, y, false, NO_COUNT};
    }
    // Filtering comes before the balance tests, so a dropped run cannot bring a run of the other
    // direction into play.
    nv = static_cast<int>(std::remove_if(v, v + nv, [&](const EdgeRun &a) {
                              return a.x0 > r.vMaxColumn;
                          }) - v);
    nh = static_cast<int>(std::remove_if(h, h + nh, [&](const EdgeRun &a) {
                              return a.x0 > r.hMaxStart;
                          }) - h);

    // Both comparisons are strict: with a leftMargin of 7 the crossing lies at least 8 pixels from
    // each end of both runs.
    auto crosses_with_margin = [&](const EdgeRun &a, const EdgeRun &b) {
        return b.x0 + r.leftMargin < a.x0 && a.x0 < b.x1 - 7 && a.y0 + 7 < b.y0 && b.y0 < a.y1 - 7;
    };
    auto crosses = [](const EdgeRun &a, const EdgeRun &b) {
        return b.x0 <= a.x0 && a.x0 <= b.x1 && a.y0 <= b.y0 && b.y0 <= a.y1;
    };
    // A vertical run is judged by the arms of the horizontal run it cuts. For a horizontal run
    // 110..140, column 122 gives arms of 12 and 18 and passes, while column 119 gives 9 and 21 and
    // fails because 21 is not below 18. One passing partner is enough.
    for (int i = 0; i < nv; ++i)
        for (int j = 0; j < nh && !v[i].inPlay; ++j) {
            if (!crosses_with_margin(v[i], h[j]))
                continue;
            int a = v[i].x0 - h[j].x0, b = h[j].x1 - v[i].x0;
            v[i].inPlay = !r.vRatio || (a < 2 * b && b < 2 * a);
        }
    // The reverse test, using the arms of the vertical run. Under the 5:2 rule arms of 9 and 20
    // pass (40 < 45), while 8 and 20 fail (40 is not below 40).
    for (int j = 0; j < nh; ++j)
        for (int i = 0; i < nv && !h[j].inPlay; ++i) {
            if (!crosses_with_margin(v[i], h[j]))
                continue;
            int a = h[j].y0 - v[i].y0, b = v[i].y1 - h[j].y0;
            bool ok = true;
            if (r.hRatio21)
                ok = ok && a < 2 * b && b < 2 * a;
            if (r.hRatio52)
                ok = ok && 2 * a < 5 * b && 2 * b < 5 * a;
            h[j].inPlay = ok;
        }

    if (gray != nullptr) {
        // The looser crosses() is enough here, since both runs have already shown a well-centred
        // crossing, though perhaps with other partners.
        for (int i = 0; i < nv; ++i)
            for (int j = 0; j < nh; ++j)
                if (v[i].inPlay && h[j].inPlay && crosses(v[i], h[j]))
                    v[i].count = h[j].count = LDWS_Calibration_CheckBlackRect(gray, v[i].x0, h[j].y0);
        int vMin = W, vMax = -1, hMin = H, hMax = -1;
        // Bright corners mean fewer than 11 dark pixels among the 36 sampled. Unmeasured runs
        // still hold NO_COUNT and fail the comparison. vMax and hMax stay at -1 when no run
        // qualifies.
        for (int i = 0; i < nv; ++i)
            if (v[i].inPlay && v[i].count < 11) {
                vMin = std::min(vMin, v[i].x0);
                vMax = std::max(vMax, v[i].x0);
            }
        for (int j = 0; j < nh; ++j)
            if (h[j].inPlay && h[j].count < 11) {
                hMin = std::min(hMin, h[j].y0);
                hMax = std::max(hMax, h[j].y0);
            }
        // Positions spread over less than 6 pixels are averaged, wider ones fall back to the
        // smallest. Columns 130 and 133 give 131 + 1 = 132; columns 130 and 140 give 131.
        if (vMax >= 0 && hMax >= 0) {
            *outX = vMax - vMin < 6 ? (vMin + vMax) / 2 + 1 : vMin + 1;
            *outY = hMax - hMin < 6 ? (hMin + hMax) / 2 + 1 : hMin + 1;
            return 1;
        }
    }

    Crossing c[MAX_RUNS];
    int nc = 0;
    // The margin is tested again because each run may have come into play through a different
    // partner. Once the array is full, further crossings are ignored, which favours the leftmost
    // columns.
    for (int i = 0; i < nv; ++i)
        for (int j = 0; j < nh && nc < MAX_RUNS; ++j)
            if (v[i].inPlay && h[j].inPlay && crosses_with_margin(v[i], h[j]) &&
                LDWS_Calibration_CheckBlackRect2(edge, v[i].x0, h[j].y0) < blackLimit)
                c[nc++] = {v[i].x0, h[j].y0, D3ABS((v[i].y1 - h[j].y0) + (v[i].y0 - h[j].y0))};
    int best = -1;
    // The strict comparison keeps the first of equally good crossings, the one furthest left and
    // then highest.
    for (int k = 0; k < nc; ++k)
        if (best < 0 || c[k].score < c[best].score)
            best = k;
    if (best < 0)
        return 0;
    *outX = c[best].x;
    *outY = c[best].y;
    return 1;
}

/* Pixels matching keep() in the block x0..x1, y0..y1 clipped to the image. */
template <typename Keep>
int count_block(const uint8_t *img, int x0, int x1, int y0, int y1, Keep keep, int *total)
{
    int n = 0;
    for (int y = std::max(y0, 0); y <= std::min(y1, H - 1); ++y)
        for (int x = std::max(x0, 0); x <= std::min(x1, W - 1); ++x) {
            n += keep(px(img, x, y)) ? 1 : 0;
            if (total != nullptr)
                *total += 1;
        }
    return n;
}

} // namespace

/* ---- cross marker ------------------------------------------------------------------- */

uint16_t LDWS_Calibration_CheckBlackRect(const uint8_t *image, int32_t x, int32_t y)
{
    int n = 0;
    for (int bx : {x - 8, x + 5})
        for (int by : {y - 8, y + 5})
            n += count_block(image, bx, bx + 2, by, by + 2, [](uint8_t p) { return p < 51; }, nullptr);
    return static_cast<uint16_t>(n);
}

// Works on the edge plane with four 2 x 2 blocks at offsets -9..-8 and 7..8, so the result is at
// most 16. Clipping at the image border lowers the count.
uint16_t LDWS_Calibration_CheckBlackRect2(const uint8_t *image, int32_t x, int32_t y)
{
    int n = 0;
    for (int bx : {x - 9, x + 7})
        for (int by : {y - 9, y + 7})
            n += count_block(image, bx, bx + 1, by, by + 1, [](uint8_t p) { return p != 0; }, nullptr);
    return static_cast<uint16_t>(n);
}

int32_t LDWS_Calibration_AS(const uint8_t *edgeImage, const uint8_t *grayImage, int32_t *outX,
                            int32_t *outY)
{
    // The empty initialiser clears the flags not set here and keeps Bridge's default range, so in
    // this search a single missing pixel ends a run.
    CrossRules r{};
    r.left = 107;
    r.right = 169;
    r.top = 158;
    r.bottom = 220;
    r.vMin = r.hMin = 20;
    r.vMax = r.hMax = 37;
    r.leftMargin = 7;
    // No column reaches W, so this and the next limit switch off the position filters.
    r.vMaxColumn = W;
    r.hMaxStart = W;
    r.vRatio = true;
    r.hRatio21 = true;
    return find_cross(edgeImage, grayImage, r, 5, outX, outY);
}

int32_t LDWS_Calibration_Inline(const uint8_t *edgeImage, const uint8_t *spare, int32_t *outX,
                                int32_t *outY)
{
    (void)spare;
    // With no gray plane passed on, the symmetry score alone picks the crossing. The bridges
    // tolerate single gaps, and columns 50..55 are scanned but their vertical runs dropped.
    CrossRules r{};
    r.left = 0;
    r.right = 55;
    r.top = 0;
    r.bottom = 80;
    r.vMin = 20;
    r.vMax = 35;
    r.hMin = 15;
    r.hMax = 40;
    r.vBridge = {11, 19};
    r.hBridge = {11, 24};
    r.leftMargin = 5;
    r.vMaxColumn = 49;
    r.hMaxStart = 29;
    r.vRatio = false;
    r.hRatio52 = true;
    return find_cross(edgeImage, nullptr, r, 7, outX, outY);
}

/* ---- checkerboard marker -------------------------------------------------------------- */

int32_t LDWS_VerticalGrouping_NextX(int32_t count, CLinePoint2 *runs, int32_t column,
                                    int32_t index, int32_t windowStart, int32_t *found)
{
    const CLinePoint2 &cur = runs[index];
    int32_t end = std::min(windowStart + 10, count);
    for (int32_t k = windowStart; k < end; ++k) {
        const CLinePoint2 &c = runs[k];
        if (c.sX0 != column + 1)
            continue;
        bool overlap = c.sY0 <= cur.sY1 && cur.sY0 <= c.sY1;
        if (overlap && D3ABS((c.sY0 + c.sY1) / 2 - (cur.sY0 + cur.sY1) / 2) < 6) {
            *found = k;
            return 1;
        }
    }
    return 0;
}

// Expects runs ordered by column, with sGroup at -9999 for "no group". Returns the number of
// groups, numbered from 0, each spanning at least 10 consecutive columns.
int32_t LDWS_CalculateVerticalGrouping(int32_t count, CLinePoint2 *runs)
{
    int32_t g = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (runs[i].sGroup != -9999 || runs[i].sLinked != 0)
            continue;
        int32_t cur = i, length = 1;
        // The window slides with j while cur moves to the newest member, so each step extends the
        // chain by at most one column.
        for (int32_t j = i + 1; j < count; ++j) {
            int32_t k = -1;
            if (LDWS_VerticalGrouping_NextX(count, runs, runs[cur].sX0, cur, j, &k) == 1 &&
                runs[k].sGroup == -9999) {
                runs[cur].sGroup = runs[k].sGroup = static_cast<int16_t>(g);
                runs[k].sLinked = 1;
                cur = k;
                length += 1;
            }
        }
        if (length == 1)
            continue;
        // A short chain gives its number back for the next one. Its later runs keep sLinked, so
        // they cannot start a chain but can still join one.
        if (length < 10) {
            for (int32_t k = 0; k < count; ++k)
                if (runs[k].sGroup == g)
                    runs[k].sGroup = -9999;
            continue;
        }
        // At 15 the number stops rising. Further chains share group 15, which lies outside the
        // returned range 0..14 and is therefore ignored by the caller.
        if (g < MAX_SQUARES)
            g += 1;
    }
    return g;
}

// rects must hold MAX_SQUARES entries. The result counts rejected rectangles too, so users have to
// check sReject.
int32_t LDWS_Calibration_InlineNew_Sub2(const uint8_t *image, CRectInfo *rects, int32_t threshold,
                                        int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t size)
{
    x0 = std::clamp(x0, 0, W - 1);
    // LDWS_Calibration_InlineNew passes 320 as x1; clamping makes it 319, since column 320 would
    // read the first pixel of the next row.
    x1 = std::clamp(x1, 0, W - 1);
    y0 = std::clamp(y0, 0, H - 1);
    y1 = std::clamp(y1, 0, H - 1);
    auto dark = [&](int x, int y) { return px(image, x, y) < threshold; };
    auto counts_dark = [&](int x, int y) {
        if (dark(x, y))
            return true;
        int n = 0;
        for (int d : {-2, -1, 1, 2}) {
            if (y + d >= 0 && y + d < H && dark(x, y + d))
                ++n;
            if (x + d >= 0 && x + d < W && dark(x + d, y))
                ++n;
        }
        // At least 7 of the 8 neighbours up to two pixels away along the row and column must be
        // dark, so small bright specks do not split a run. Neighbours outside the image count as
        // not dark.
        return n > 6;
    };

    // Static storage is shared between calls, so two calls must not overlap. Each entry is
    // initialised again before it is filled.
    static CLinePoint2 runs[MAX_DARK_RUNS];
    int32_t n = 0;
    for (int32_t x = x0; x <= x1 && n < MAX_DARK_RUNS; ++x) {
        int32_t y = y0;
        while (y <= y1 && n < MAX_DARK_RUNS) {
            if (!dark(x, y)) {
                ++y;
                continue;
            }
            // A run must begin on a truly dark pixel; the tolerant test applies only to its
            // continuation.
            int32_t s = y++;
            while (y <= y1 && counts_dark(x, y))
                ++y;
            // Last row minus first row: size 13 accepts 9..17, which is 10 to 18 pixels.
            int32_t len = y - 1 - s;
            if (len >= size - 4 && len <= size + 4) {
                CLinePoint2_INIT(&runs[n]);
                runs[n].sX0 = runs[n].sX1 = static_cast<int16_t>(x);
                runs[n].sY0 = static_cast<int16_t>(s);
                // Stored as the row after the run, so sY1 - sY0 is the pixel count.
                runs[n].sY1 = static_cast<int16_t>(y);
                ++n;
            }
        }
    }
    int32_t groups = LDWS_CalculateVerticalGrouping(n, runs);

    int32_t squares = 0;
    for (int32_t g = 0; g < groups && squares < MAX_SQUARES; ++g) {
        int16_t left = W, right = -1;
        // A run reaching the last image row stores sY1 = 240, hence the extra entry in bottoms.
        int tops[H] = {}, bottoms[H + 1] = {};
        for (int32_t k = 0; k < n; ++k) {
            if (runs[k].sGroup != g)
                continue;
            left = std::min(left, runs[k].sX0);
            right = std::max(right, runs[k].sX0);
            tops[runs[k].sY0] += 1;
            bottoms[runs[k].sY1] += 1;
        }
        if (right < 0)
            continue;
        // Taking the most frequent row keeps a few ragged columns from shifting the top or bottom
        // edge. Ties go to the smaller row.
        auto most = [](const int *hist, int len) {
            int best = 0;
            for (int i = 1; i < len; ++i)
                if (hist[i] > hist[best])
                    best = i;
            return best;
        };
        CRectInfo &r = rects[squares++];
        r.sLeft = left;
        r.sRight = right;
        r.sTop = static_cast<int16_t>(most(tops, H));
        r.sBottom = static_cast<int16_t>(most(bottoms, H + 1));
        int w = r.sRight - r.sLeft + 1, h = r.sBottom - r.sTop;
        // For size 13 this allows widths of 7..16 and heights of 10..16. Misfits stay in the list,
        // marked as rejected.
        bool ok = w >= size - 6 && w <= size + 3 && h >= size - 3 && h <= size + 3;
        r.sReject = ok ? 0 : 1;
    }
    return squares;
}

void LDWS_Calibration_InlineNew_CalcRectBright(const uint8_t *image, int32_t count,
                                               CRectInfo *rects)
{
    auto bright = [](uint8_t p) { return p > 90; };
    auto percent = [&](int x0, int x1, int y0, int y1) {
        int total = 0;
        int n = count_block(image, x0, x1, y0, y1, bright, &total);
        // The percentage refers to pixels inside the image only; a strip lying wholly outside
        // gives 0 and so counts as not bright.
        return static_cast<int16_t>(total > 0 ? n * 100 / total : 0);
    };
    for (int32_t i = 0; i < count; ++i) {
        CRectInfo &r = rects[i];
        int w = r.sRight - r.sLeft + 1, h = r.sBottom - r.sTop + 1;
        // Each strip is one pixel narrower than the square. Columns 270..283 give w = 14 and a
        // left strip of 257..269.
        r.sLeftBright = percent(r.sLeft - w + 1, r.sLeft - 1, r.sTop, r.sBottom);
        r.sTopBright = percent(r.sLeft, r.sRight, r.sTop - h + 1, r.sTop - 1);
        r.sRightBright = percent(r.sRight + 1, r.sRight + w - 1, r.sTop, r.sBottom);
        r.sBottomBright = percent(r.sLeft, r.sRight, r.sBottom + 1, r.sBottom + h - 1);
    }
}

// Needs sReject and the brightness fields filled and sPair at -9999. Mode 0 returns the pair point
// furthest left, other modes the midpoint between two stacked pairs. On 0 the outputs are not
// written.
int32_t LDWS_Calibration_InlineNew_GetPair(int32_t mode, int32_t x0, int32_t y0, int32_t x1,
                                           int32_t y1, int32_t size, int32_t count,
                                           CRectInfo *rects, int32_t *outX, int32_t *outY)
{
    (void)x0;
    (void)y0;
    (void)x1;
    (void)y1;
    struct Centre {
        int x, y;
    } centres[MAX_SQUARES];
    int nc = 0;
    int16_t pair = 0;
    for (int32_t i = 0; i < count; ++i) {
        for (int32_t j = 0; j < count; ++j) {
            CRectInfo &a = rects[i];
            CRectInfo &b = rects[j];
            // Also ends the inner loop right after a is paired, so a square belongs to one pair at
            // most.
            if (a.sReject != 0 || a.sPair != -9999)
                break;
            if (b.sReject != 0 || b.sPair != -9999)
                continue;
            int cx, cy;
            bool paired;
            // Here a is the upper right square and b the lower left one; the other branch expects
            // a at the upper left and b at the lower right. In both, the bottom of a must lie near
            // the top of b.
            if (uInlineSelect == 2) {
                paired = D3ABS(a.sLeft - b.sRight) < 10 && D3ABS(a.sBottom - b.sTop) < 16 &&
                         b.sTopBright > 69 && b.sRightBright > 69;
                cx = (b.sRight + a.sLeft) / 2;
                cy = b.sTop;
            } else {
                paired = D3ABS(a.sRight - b.sLeft) < 15 && D3ABS(a.sBottom - b.sTop) < 19 &&
                         b.sTopBright > 69 && b.sRightBright > 69 &&
                         b.sLeftBright >= (mode == 1 ? 50 : 0);
                cx = b.sLeft;
                cy = b.sTop;
            }
            if (!paired)
                continue;
            a.sPair = b.sPair = pair++;
            a.sPairX = b.sPairX = static_cast<int16_t>(cx);
            a.sPairY = b.sPairY = static_cast<int16_t>(cy);
            if (nc < MAX_SQUARES)
                centres[nc++] = {(b.sRight + a.sLeft) / 2, (b.sTop + a.sBottom) / 2};
        }
    }
    if (mode == 0) {
        int best = -1;
        for (int32_t i = 0; i < count; ++i)
            if (rects[i].sPair != -9999 && (best < 0 || rects[i].sPairX < rects[best].sPairX))
                best = i;
        if (best < 0)
            return 0;
        *outX = rects[best].sPairX;
        *outY = rects[best].sPairY;
        return 1;
    }
    for (int p = 0; p < nc; ++p)
        for (int q = 0; q < nc; ++q) {
            if (p == q)
                continue;
            // p is the lower pair, about two squares below q. With size 17, centres (134, 84) and
            // (133, 50) are 34 rows apart and give (133, 67).
            if (D3ABS(centres[p].x - centres[q].x) < 4 &&
                D3ABS(centres[p].y - centres[q].y - 2 * size) < 5) {
                *outX = (centres[p].x + centres[q].x) >> 1;
                *outY = (centres[p].y + centres[q].y) >> 1;
                return 1;
            }
        }
    return 0;
}

int32_t LDWS_Calibration_ASNew(int32_t side, const uint8_t *image, int32_t *outX, int32_t *outY)
{
    *outX = *outY = 0;
    // The window reaches 37 columns and 54 rows each way: side 0 covers columns 97..171 and rows
    // 13..121.
    int cx = side == 0 ? 134 : 191, cy = side == 0 ? 67 : 68;
    constexpr int size = 17;
    CRectInfo rects[MAX_SQUARES];
    for (CRectInfo &r : rects)
        CRectInfo_INIT(&r);
    int32_t n = LDWS_Calibration_InlineNew_Sub2(image, rects, 90, cx - 37, cy - 54, cx + 37,
                                                cy + 54, size);
    LDWS_Calibration_InlineNew_CalcRectBright(image, n, rects);
    return LDWS_Calibration_InlineNew_GetPair(1, cx - 37, cy - 54, cx + 37, cy + 54, size, n,
                                              rects, outX, outY);
}

int32_t LDWS_Calibration_InlineNew(int32_t mode, const uint8_t *image, int32_t *outX,
                                   int32_t *outY, int32_t select)
{
    *outX = *outY = 0;
    int x0, x1, top;
    if (select == 2) {
        x0 = 245;
        x1 = 314;
        top = 51;
        uInlineSelect = 2;
    } else {
        x0 = 262;
        x1 = 320;
        top = 61;
        uInlineSelect = 1;
    }
    constexpr int bottom = 127, size = 13;
    CRectInfo rects[MAX_SQUARES];
    int32_t n = 0;
    // The limit drops until more than three rectangles appear, rejected ones included. If none of
    // the passes manages that, the result of the last one, at 80, is used.
    for (int32_t threshold : {90, 85, 80}) {
        // Each pass needs fresh entries, as the search does not set sPair and the pairing relies
        // on its start value.
        for (CRectInfo &r : rects)
            CRectInfo_INIT(&r);
        n = LDWS_Calibration_InlineNew_Sub2(image, rects, threshold, x0, top, x1, bottom, size);
        if (n > 3)
            break;
    }
    LDWS_Calibration_InlineNew_CalcRectBright(image, n, rects);
    int32_t found = LDWS_Calibration_InlineNew_GetPair(0, x0, top, x1, bottom, size, n, rects,
                                                       outX, outY);
    // The shift applies only to a found point, so a failed search still reports 0: column 290
    // becomes 190.
    if (mode == 0 && found == 1)
        *outX -= 100;
    return found;
}

// x1 and y1 are exclusive and nothing is clipped, so the block must lie inside the image. An empty
// block returns 0, which also avoids dividing by zero.
int32_t LDWS_Calibration_InlineNew_CalcRectBright_Avr(const uint8_t *image, int32_t x0,
                                                      int32_t y0, int32_t x1, int32_t y1)
{
    if (x1 <= x0 || y1 <= y0)
        return 0;
    float sum = 0.0f;
    for (int32_t y = y0; y < y1; ++y) {
        float row = 0.0f;
        for (int32_t x = x0; x < x1; ++x)
            row += px(image, x, y);
        // Each row mean is truncated before it is added, so the result can fall below the true
        // mean: row means of 10.5 and 11.5 count as 10 and 11 and return 10, not 11.
        sum += static_cast<float>(static_cast<int32_t>(row / static_cast<float>(x1 - x0)));
    }
    return static_cast<int32_t>(sum / static_cast<float>(y1 - y0));
}
