/*
 * ldws_fitting.cpp - marking runs chained into groups and fitted as lines.
 *
 * Callers: the lane step, once per phase pass: grouping, least-squares
 * fitting into m_lane, clipping, merging (search phase) and the support
 * measures that rank the candidates.
 * Threads: the engine's frame thread only.
 *
 * DESIGN: runs are stored bottom row first, so a chain grows upwards by
 * looking for a run on the next row within 8 columns, among the next ten
 * runs of the list. After five links the chain's trend (leaning left or
 * right) widens the step allowed towards it and narrows the other. A chain
 * long enough is fitted and extended by further short sequences of runs
 * that lie on the fitted line and lean the same way (a dashed marking).
 * Fitting is integer least squares over (run centre, row); a line whose
 * marking reaches far enough also gets a second fit of its far part, which
 * follows a curve better. At most 30 lines are written.
 */
#include "ldws.h"

#include "ldws_geom.h"
#include "ldws_math.h"

#include <cstdint>

// Turns lists of bright runs into candidate lane lines and ranks them. Grouping writes a number
// into each accepted run's cGroup, and that label alone carries the result to the fitting and
// support steps, which read the same run list again. Fitting fills CRoadLine entries with an
// intercept and a slope (columns per 1000 rows, x as a function of the row). Clipping derives the
// end points that merging compares, so it has to run before merging, while the support measures
// need the fitted near and far points. m_one is shared scratch for the sequence being extended and
// holds nothing of use between calls.
COneGroup m_one[180];

namespace {

// Bounds m_one and the centres buffer, both of 180 entries, so the three sizes have to change
// together.
constexpr int32_t MAX_CHAIN = 180;
constexpr int32_t MAX_GROUPS = 127; /* group numbers are signed bytes */
// Counted in list entries, not rows: with many runs on one row the window may end before the next
// row is reached.
constexpr int32_t NEXT_RUN_WINDOW = 10;
constexpr int32_t NEXT_RUN_DISTANCE = 8;

// Sums for regressing x on the row rather than the row on x, so a vertical marking is simply slope
// 0. det() is 0 for no points, a single point or points that all share one row.
struct Sums {
    int32_t n = 0, sx = 0, sy = 0, syy = 0, sxy = 0;
    void add(int32_t x, int32_t y)
    {
        n += 1;
        sx = ldws_add(sx, x);
        sy = ldws_add(sy, y);
        syy = ldws_add(syy, ldws_mul(y, y));
        sxy = ldws_add(sxy, ldws_mul(x, y));
    }
    int32_t det() const { return ldws_sub(ldws_mul(syy, n), ldws_mul(sy, sy)); }
    int32_t num() const { return ldws_sub(ldws_mul(sxy, n), ldws_mul(sy, sx)); }
};

// Fine keeps full precision while the numerator is below a million in size; Halves does so only
// when the determinant is below 1000.
enum class SlopeRule { Fine, Halves };

/* (x0, slope) of the points; false when they all share one row. */
bool fit(const Sums &s, SlopeRule rule, int32_t *x0, int32_t *slope)
{
    int32_t d = s.det();
    if (d == 0 || s.n == 0)
        return false;
    int32_t num = s.num();
    int32_t coarse = d / 1000;
    // The fine form scales the numerator by 1000 before dividing; below a million the product
    // still fits 32 bits. Otherwise the determinant is divided by 1000 instead, which is
    // impossible when that gives 0. Points (100,30), (101,32), (103,35), (104,37) give d = 116 and
    // num = 68, so the slope is 68000 / 116 = 586 and x0 = 102 - 19 = 83.
    bool fine = rule == SlopeRule::Fine ? (D3ABS(num) < 1000000 || coarse == 0) : coarse == 0;
    *slope = fine ? ldws_div(ldws_mul(num, 1000), d) : ldws_div(num, coarse);
    *x0 = ldws_add(s.sx / s.n, ldws_div(ldws_mul(s.sy, *slope), -1000 * s.n));
    return true;
}

// Compares as bytes, so the ungrouped mark -1 reads as 255 and cannot match a group number of 0 to
// 126.
bool in_group(const CLinePoint &r, int32_t g)
{
    return static_cast<uint8_t>(r.cGroup) == static_cast<uint8_t>(g);
}

bool ungrouped(const CLinePoint &r)
{
    return r.cGroup == -1;
}

// Plain mean over runs, not weighted by their width; a group without runs gives 0 instead of
// dividing by zero.
int32_t group_mean(int32_t count, const CLinePoint *runs, int32_t g)
{
    int32_t sum = 0, n = 0;
    for (int32_t i = 0; i < count; ++i)
        if (in_group(runs[i], g)) {
            sum += runs[i].sMean;
            n += 1;
        }
    return n > 0 ? sum / n : 0;
}

/* Runs after the chain that lie on its fitted line, taken in sequences of
 * consecutive rows that lean like the line. */
void extend_chain(int32_t count, CLinePoint *runs, int32_t g, int32_t from, int32_t avg,
                  int32_t lastRow)
{
    // The line is fitted once, from the chain as it stands on entry. Runs joined below do not bend
    // it, so later sequences are still tested against the original chain.
    int32_t line[2] = {0, 0};
    if (!CCalcIntensity_LSM(g, count, runs, line))
        return;
    int32_t x0 = line[0], slope = line[1];
    int32_t n = 0, sum = 0;

    // May run repeatedly on the same growing sequence; labelling a run twice does no harm.
    auto join = [&]() {
        for (int32_t k = 0; k < n; ++k)
            runs[m_one[k].sIndex].cGroup = static_cast<int8_t>(g);
    };
    // Allows a gap of up to 59 rows. lastRow moves on only when a sequence is finished and
    // accepted, so a marking of several dashes can be followed step by step. Needs a sequence in
    // m_one[0].
    auto starts_near = [&]() { return m_one[0].sY - lastRow < 60; };
    auto end_sequence = [&]() {
        if (n > 2 && CCalcIntensity_CheckAngle(slope, n, m_one) == 1) {
            bool glare = m_DayMode == 1 && sum / n > 60 && sum / n > 3 * avg;
            if (!glare && starts_near()) {
                join();
                lastRow = m_one[n - 1].sY;
            }
        }
        n = 0;
        sum = 0;
    };

    for (int32_t i = from; i < count; ++i) {
        CLinePoint &r = runs[i];
        if (!ungrouped(r))
            continue;
        int32_t expected = ldws_x(x0, slope, r.sY);
        if (D3ABS(ldws_centre(r) - expected) >= NEXT_RUN_DISTANCE)
            continue;
        // A sequence needs exactly one run on each successive row. A second matching run on the
        // same row ends it just as a missing row does.
        if (n == 0) {
            m_one[0] = {static_cast<int16_t>(i), static_cast<int16_t>(r.sY),
                        static_cast<int16_t>(r.sXLeft), static_cast<int16_t>(r.sXRight)};
            n = 1;
            sum = r.sMean;
        } else if (r.sY == m_one[n - 1].sY + 1 && n < MAX_CHAIN) {
            m_one[n++] = {static_cast<int16_t>(i), static_cast<int16_t>(r.sY),
                          static_cast<int16_t>(r.sXLeft), static_cast<int16_t>(r.sXRight)};
            sum += r.sMean;
        } else {
            end_sequence(); /* the run that broke it is dropped */
        }
        // Joins while the sequence is still growing, because the loop does not call end_sequence
        // when the list runs out; a last dash reaching the end of the list would otherwise be
        // lost.
        if (n > 2 && CCalcIntensity_CheckAngle(slope, n, m_one) == 1 && starts_near())
            join();
    }
}

} // namespace

/* ---- chaining ---------------------------------------------------------------------- */

int32_t CCalcIntensity_SearchNextY(int32_t count, const CLinePoint *runs, int32_t row,
                                   int32_t centre, int32_t start, int32_t startX, int32_t endX,
                                   int32_t *found)
{
    (void)startX;
    (void)endX;
    int32_t end = start + NEXT_RUN_WINDOW < count ? start + NEXT_RUN_WINDOW : count;
    // The first match in list order wins, not the closest one. The distance is strict: 7 columns
    // off is accepted, 8 is not. Without a match *found keeps its value.
    for (int32_t i = start; i < end; ++i) {
        if (runs[i].sY != row + 1)
            continue;
        if (D3ABS(ldws_centre(runs[i]) - centre) < NEXT_RUN_DISTANCE) {
            *found = i;
            return 1;
        }
    }
    return 0;
}

// Refits the sequence by itself and compares leanings as angles, not slopes, so the tolerance
// means the same for steep and flat lines. A sequence on a single row has no direction and is
// refused.
int32_t CCalcIntensity_CheckAngle(int32_t slope, int32_t n, const COneGroup *chain)
{
    Sums s;
    for (int32_t i = 0; i < n; ++i)
        s.add((static_cast<int32_t>(chain[i].sXLeft) + chain[i].sXRight) / 2, chain[i].sY);
    int32_t d = s.det();
    if (d == 0)
        return 0;
    int32_t slope2 = ldws_div(ldws_mul(s.num(), 1000), d);
    return D3ABS(CCalcIntensity_ATAN(slope) - CCalcIntensity_ATAN(slope2)) < 10 ? 1 : 0;
}

// Returns the number of groups, numbered from 0 without holes. Expects runs in row order with
// cGroup -1 and uLinked 0. In mode 1 a chain of sufficient length ends at the first failed search
// and is then extended; in other modes the walk goes through the rest of the list and no extension
// follows.
int32_t CCalcIntensity_WhiteLineGrouping(int32_t count, CLinePoint *runs, int32_t mode,
                                         int32_t minLength, int32_t minMean)
{
    int32_t g = 0;
    // Static, so the function is not reentrant. The length test before each link keeps the index
    // inside the buffer.
    static int32_t centres[MAX_CHAIN];
    for (int32_t i = 0; i < count && g < MAX_GROUPS; ++i) {
        CLinePoint &seed = runs[i];
        if (!ungrouped(seed) || seed.uLinked != 0 || seed.sMean < minMean)
            continue;

        centres[0] = ldws_centre(seed);
        int32_t row = seed.sY;
        int32_t length = 1;
        int32_t trend = 0;
        int32_t last = i;
        bool complete = false;
        int32_t examined = i;
        for (int32_t j = i + 1; j < count; ++j) {
            const CLinePoint &cand = runs[j];
            if (!ungrouped(cand) || cand.uLinked != 0 || cand.sMean < minMean)
                continue;
            // Remembers where the last search began, since the extension starts one entry later.
            // With a chain in entries 0 to 7, the search from entry 8 fails and the extension
            // scans from 9.
            examined = j;
            int32_t k = -1;
            bool hit = CCalcIntensity_SearchNextY(count, runs, row, centres[length - 1], j, 0, 0,
                                                  &k) == 1;
            if (hit && ungrouped(runs[k])) {
                // The trend comes from the first five centres, just before a sixth is judged, and
                // stays fixed for the rest of the chain.
                if (length == 5) {
                    int32_t drift = centres[4] - centres[0];
                    trend = drift > 0 ? 1 : drift < 0 ? -1 : 0;
                }
                int32_t d = ldws_centre(runs[k]) - centres[length - 1];
                int32_t lo = trend > 0 ? -4 : trend < 0 ? -12 : -8;
                int32_t hi = trend > 0 ? 12 : trend < 0 ? 4 : 8;
                // The search has already limited d to 7 columns either way, so the limit of 4
                // against the trend is what refuses runs here. Leaning right from 108, a run at
                // 104 joins and one at 103 does not. A refused run leaves row and length
                // unchanged, so another run on the same row can still link.
                if (d >= lo && d <= hi && length < MAX_CHAIN) {
                    // The seed gets its number only with the first link, so a lone seed needs no
                    // undoing.
                    seed.cGroup = static_cast<int8_t>(g);
                    runs[k].cGroup = static_cast<int8_t>(g);
                    runs[k].uLinked = 1;
                    centres[length++] = ldws_centre(runs[k]);
                    row += 1;
                    last = k;
                }
                j = k; /* the walk goes on after k */
                continue;
            }
            if (mode == 1 && length >= minLength) {
                complete = true;
                break;
            }
        }

        if (length == 1)
            continue; /* nothing linked to the seed */
        // The number g is handed back and used by the next chain. uLinked stays set on the dropped
        // runs, so they cannot seed a chain of their own later, though a search may still find
        // them.
        if (length < minLength) {
            for (int32_t r = 0; r < count; ++r)
                if (in_group(runs[r], g))
                    runs[r].cGroup = -1;
            continue;
        }
        // A chain that was still linking when the list ended is not complete; it is kept as it is,
        // without the brightness filter or the extension.
        if (complete) {
            int32_t avg = group_mean(count, runs, g);
            int32_t lastRow = row;
            for (int32_t r = 0; r < count; ++r)
                if (in_group(runs[r], g))
                    lastRow = runs[r].sY;
            // Dim runs go before the extension so that they do not pull its fitted line. With a
            // mean of 101 the limit is 606 / 10 = 60: a run of 60 stays, one of 59 goes.
            for (int32_t r = 0; r < count; ++r)
                if (in_group(runs[r], g) && runs[r].sMean < avg * 6 / 10)
                    runs[r].cGroup = -1;
            extend_chain(count, runs, g, examined + 1, avg, lastRow);
            for (int32_t r = i; r <= last; ++r)
                if (in_group(runs[r], g) && runs[r].sMean < avg * 6 / 10)
                    runs[r].cGroup = -1;
        }
        g += 1;
    }
    return g;
}

/* ---- fitting ----------------------------------------------------------------------- */

int32_t CCalcIntensity_LSM(int32_t group, int32_t count, const CLinePoint *runs, int32_t *line)
{
    // When the group has no spread in rows, the fit fails and the caller's line values are left
    // untouched.
    Sums s;
    for (int32_t i = 0; i < count; ++i)
        if (in_group(runs[i], group))
            s.add(ldws_centre(runs[i]), runs[i].sY);
    return fit(s, SlopeRule::Fine, &line[0], &line[1]) ? 1 : 0;
}

// Writes lines from lanes[first] on and returns the index after the last one. Entries should be
// initialised beforehand: a1Far is written only when there is a far part, so otherwise it keeps
// its earlier value. first must be below LDWS_MAX_FITTED, as the limit is tested after a line is
// written.
int32_t CCalcIntensity_LeastSquareMethod(int32_t first, int32_t groups, int32_t count,
                                         const CLinePoint *runs, CRoadLine *lanes, int32_t limit)
{
    (void)limit;
    static int32_t px[MAX_CHAIN * 3], py[MAX_CHAIN * 3];
    constexpr int32_t MAX_POINTS = static_cast<int32_t>(sizeof px / sizeof px[0]);
    int32_t L = first;
    int32_t row25 = 239 - m_DistanceMap[25];
    int32_t row20 = 239 - m_DistanceMap[20];
    for (int32_t g = 0; g < groups; ++g) {
        CRoadLine &line = lanes[L];
        int32_t n = 0;
        uint32_t brightSum = 0;
        for (int32_t i = 0; i < count && n < MAX_POINTS; ++i)
            if (in_group(runs[i], g)) {
                px[n] = ldws_centre(runs[i]);
                py[n] = runs[i].sY;
                brightSum += runs[i].sMean;
                n += 1;
            }
        // Grows with the number of runs as well as their brightness: 41 runs of mean 120 give 4920
        // * 8 / 255 = 154.
        line.sBright = static_cast<int16_t>(brightSum * 8 / 255);

        int32_t far = 0;
        for (int32_t i = 0; i < n; ++i)
            far += py[i] > row25;
        // With fewer than six points beyond the first row, the far part is counted again from the
        // other row. Only a count is kept, so the last far entries are taken as the far points;
        // this relies on the runs being in row order.
        if (far < 6) {
            far = 0;
            for (int32_t i = 0; i < n; ++i)
                far += py[i] > row20;
        }
        int32_t near = n - far;

        Sums all;
        for (int32_t i = 0; i < n; ++i)
            all.add(px[i], py[i]);
        int32_t a0 = 0, a1 = 0;
        // L does not advance here, so the next group reuses the slot and the fitted lines stay
        // contiguous.
        if (n == 0 || !fit(all, SlopeRule::Fine, &a0, &a1))
            continue;
        line.a0 = a0;
        line.a1 = a1;
        int32_t err = 0;
        for (int32_t i = 0; i < n; ++i)
            err += D3ABS(ldws_x(a0, a1, py[i]) - px[i]);
        // Mean absolute distance in thousandths of a column, so the limit of 3000 below is an
        // average of three columns.
        line.sFitError = static_cast<int16_t>(ldws_mul(err, 1000) / n);
        line.sFarX = static_cast<int16_t>(px[n - 1]);
        line.sFarY = static_cast<int16_t>(py[n - 1]);
        line.sNearX = static_cast<int16_t>(px[0]);
        line.sNearY = static_cast<int16_t>(py[0]);
        line.sNumPoints = static_cast<int16_t>(n);

        if (line.sFitError > 3000) {
            /* A poor fit: the lower half of the marking alone. */
            Sums lower;
            for (int32_t i = 0; i < n / 2; ++i)
                lower.add(px[i], py[i]);
            // If the lower half lies on one row this fit fails and the line of all the points
            // stays in place.
            fit(lower, SlopeRule::Halves, &line.a0, &line.a1);
        }
        if (near > 5 && far > 3) {
            Sums farSums;
            for (int32_t i = n - far; i < n; ++i)
                farSums.add(px[i], py[i]);
            if (!fit(farSums, SlopeRule::Fine, &line.a0Far, &line.a1Far))
                line.a1Far = LDWS_NO_FAR_LINE;
            // Measured against the main line, not the far fit, so it tells how far the marking's
            // far part departs from that line.
            int32_t farErr = 0;
            for (int32_t i = n - far; i < n; ++i)
                farErr += D3ABS(ldws_x(line.a0, line.a1, py[i]) - px[i]);
            line.sFitError = static_cast<int16_t>(ldws_mul(farErr, 1000) / 6);
        }
        line.uExcluded = 0;
        L += 1;
        if (L > LDWS_MAX_FITTED - 1)
            return L;
    }
    return L;
}

/* ---- clipping and merging ----------------------------------------------------------- */

namespace {

/* Where the line x = x0 + y slope / 1000 leaves the picture at row y
 * (0 .. 320 in columns): the end point, moved to a side when outside. */
void clip_end(int32_t x0, int32_t slope, int32_t x, int32_t y, int16_t *outX, int16_t *outY,
              bool lower)
{
    // The row is then solved from the line equation, which needs a slope other than 0; clip_line
    // sees to that. For x0 = 330 and slope -100 the lower end becomes column 320 at row 1000 * -10
    // / -100 = 100.
    bool right = lower ? static_cast<int16_t>(x) >= 321 : x > 320;
    bool left = lower ? static_cast<int16_t>(x) < 0 : x < 0;
    if (right) {
        *outX = 320;
        *outY = static_cast<int16_t>(ldws_div(ldws_mul(1000, 320 - x0), slope));
    } else if (left) {
        *outX = 0;
        *outY = static_cast<int16_t>(ldws_div(ldws_mul(1000, ldws_sub(0, x0)), slope));
    } else {
        *outX = static_cast<int16_t>(x);
        *outY = static_cast<int16_t>(y);
    }
}

void clip_line(CRoadLine &line, int32_t x0, int32_t slope, int32_t topRow)
{
    if (slope == 0) {
        line.sLowX = static_cast<int16_t>(x0);
        line.sLowY = 0;
        line.sHighX = static_cast<int16_t>(x0);
        line.sHighY = static_cast<int16_t>(VANISH_POINT);
        return;
    }
    clip_end(x0, slope, x0, 0, &line.sLowX, &line.sLowY, true);
    clip_end(x0, slope, ldws_x(x0, slope, topRow), topRow, &line.sHighX, &line.sHighY, false);
}

} // namespace

// Sets only the end points, so it has to be repeated whenever a0 or a1 changes.
void CCalcIntensity_LaneClipping(int32_t n, CRoadLine *lines)
{
    for (int32_t i = 0; i < n; ++i)
        clip_line(lines[i], lines[i].a0, lines[i].a1, VANISH_POINT);
}

void CCalcIntensity_LaneClipping2(int32_t n, CRoadLine *lines, int32_t topRow)
{
    for (int32_t i = 0; i < n; ++i)
        clip_line(lines[i], lines[i].a0, lines[i].a1, topRow);
}

// Overwrites the same end points as the other clipping calls, so the last call decides what they
// hold. It does not look for LDWS_NO_FAR_LINE; the caller has to know that a far fit exists.
void CCalcIntensity_LaneClippingSecond(CRoadLine *line)
{
    int32_t slope = line->a1 == 0 ? 0 : line->a1Far;
    clip_line(*line, line->a0Far, slope, VANISH_POINT);
}

// Merges in pairs: a line takes the first partner that fits and is then passed over, so three
// close lines do not become one. Expects clipped lines with cMerge at -1. Both partners stay in
// the list with the same number and the same averaged line: (-50, 1340) and (-46, 1330) both
// become (-48, 1335).
void CCalcIntensity_LaneGrouping(int32_t n, CRoadLine *lines)
{
    int32_t m = 0;
    for (int32_t i = 0; i < n; ++i) {
        CRoadLine &a = lines[i];
        if (static_cast<uint8_t>(a.cMerge) != 255)
            continue;
        for (int32_t j = 0; j < n; ++j) {
            CRoadLine &b = lines[j];
            if (j == i || static_cast<uint8_t>(b.cMerge) != 255 || b.uExcluded != a.uExcluded)
                continue;
            if (D3ABS(a.sHighX - b.sHighX) >= 9)
                continue;
            // The low ends may lie on different rows after clipping, so b is evaluated at a's low
            // row instead of comparing the two columns directly.
            if (D3ABS(a.sLowX - ldws_x(b, a.sLowY)) >= 13)
                continue;
            a.cMerge = b.cMerge = static_cast<int8_t>(m);
            b.a0 = (a.a0 + b.a0) / 2;
            b.a1 = (a.a1 + b.a1) / 2;
            a.a0 = b.a0;
            a.a1 = b.a1;
            m += 1;
            // Later lines compare against these end points, which must follow the averaged line.
            CCalcIntensity_LaneClipping(1, &a);
            CCalcIntensity_LaneClipping(1, &b);
            break;
        }
    }
}

/* ---- support measures --------------------------------------------------------------- */

void CCalcIntensity_CalculateDeterminigVariables(int32_t first, int32_t count,
                                                 const CLinePoint *runs, int32_t n,
                                                 CRoadLine *lines)
{
    // The group number doubles as an index into lines, so the lines of other groups must be in
    // place before their runs can be judged.
    for (int32_t L = first; L < n; ++L) {
        CRoadLine &line = lines[L];
        int32_t angle = CCalcIntensity_ATAN(line.a1);
        int32_t k = 0;
        int32_t minY = 0, maxY = 0, maxX = 0;
        for (int32_t i = 0; i < count; ++i) {
            const CLinePoint &r = runs[i];
            if (ungrouped(r))
                continue;
            int32_t x = ldws_x(line, r.sY);
            // Both edges count as on the line. This applies to the line's own runs too, so k can
            // be smaller than the number of fitted points.
            if (x < r.sXLeft || x > r.sXRight)
                continue;
            int32_t g = static_cast<uint8_t>(r.cGroup);
            if (g != L) {
                /* A run of another group counts only when that group's line
                 * exists and leans like this one. */
                if (g >= LDWS_MAX_LINES)
                    continue;
                if (D3ABS(angle - CCalcIntensity_ATAN(lines[g].a1)) > 24 ||
                    lines[g].uReject != 0)
                    continue;
            }
            int32_t y = r.sY;
            if (k == 0 || y < minY)
                minY = y;
            if (k == 0 || y > maxY) {
                maxY = y;
                maxX = ldws_centre(r);
            }
            k += 1;
        }
        // Support does not fall below the number of fitted points; runs of other groups can only
        // raise it.
        line.sNumSupport = line.sNumPoints >= k ? line.sNumPoints : static_cast<int16_t>(k);
        // The far end is only ever moved outwards, to the centre of the first run found on the
        // highest supporting row.
        if (k > 0 && line.sFarY < maxY) {
            line.sFarY = static_cast<int16_t>(maxY);
            line.sFarX = static_cast<int16_t>(maxX);
        }
        int32_t nearY = k > 0 ? minY : line.sNearY;
        int32_t dx = line.sFarX - line.sNearX;
        int32_t dy = line.sFarY - nearY;
        line.sLength = static_cast<int16_t>(CCalcIntensity_SQRT(dx * dx + dy * dy));
        // Support counts double against brightness: 10 runs and a brightness of 30 score 50.
        line.sScore = static_cast<int16_t>(2 * line.sNumSupport + line.sBright);
    }
}
