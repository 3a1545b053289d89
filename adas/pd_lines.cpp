/*
 * pd_lines.cpp - signed vertical line segments of the half-size edge image.
 *
 * Caller: the detector, once per frame and, when few lines were found, a
 * second time with half the threshold. Threads: the pedestrian thread only
 * (static working lists).
 *
 * DESIGN: each row, from the bottom of the region of interest up to the
 * vanishing row, is cut into runs of pixels whose gradient passes the
 * threshold with one sign. A run that touches a run of the row below with
 * the same sign extends that run's segment; a run that touches nothing
 * starts one. A segment that was not extended in a row has ended: it is
 * emitted, in full-picture values, when it is long enough for its
 * distance (a quarter of its bottom's depth below the vanishing row),
 * else dropped.
 */
#include "pd.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMaxRunsCounted = 58;
constexpr int kMaxEmitted = 50;
constexpr int kMinLength = 5; /* rows, exclusive */

PdLineTemp line_temp[PD_LINE_TEMPS];
PdRowRun curr_row_connect[PD_ROW_RUNS];
PdRowRun prev_row_connect[PD_ROW_RUNS];

int32_t half_vanish()
{
    return gPD_estimated_vanish / 2;
}

void emit(const PdLineSegment &s, PdLineSegment &out)
{
    out = s;
    out.width = 2 * (s.right - s.left);
    out.height = 2 * (s.bottom - s.top);
    out.left = 2 * s.left;
    out.right = 2 * s.right;
    out.top = 2 * s.top;
    out.bottom = 2 * s.bottom;
    out.bottom_start_x = 4 * s.bottom_start_x;
    out.bottom_row = 2 * s.bottom_row;
    out.top_start_x = 2 * s.top_start_x;
    /* top_row stays in half-size rows */
}

} // namespace

int32_t PD_Update_Curr_Row_QVGA(int32_t row, const int16_t *rowValues, int32_t threshold,
                                PdRowRun *runs)
{
    const int32_t h = half_vanish();
    const int32_t x0 = row > h + 49 ? 20 : 50;
    const int32_t x1 = row > h + 49 ? 299 : 269;
    int32_t count = 0;
    bool open = false;
    auto start = [&](int32_t x, bool positive) {
        runs[count] = PdRowRun{static_cast<int16_t>(x), static_cast<int16_t>(x), static_cast<int16_t>(row),
                               0, positive ? 1 : 0, 0};
        open = true;
    };
    /* false when the row is full */
    auto close = [&]() {
        open = false;
        if (count + 1 > kMaxRunsCounted)
            return false;
        count++;
        return true;
    };
    for (int32_t x = x0; x <= x1; x++) {
        const int32_t v = rowValues[x];
        if (std::abs(v) <= threshold) {
            if (open && !close())
                return count;
            continue;
        }
        const bool positive = v > 0;
        if (!open) {
            start(x, positive);
        } else if ((runs[count].sign == 1) == positive) {
            runs[count].end = static_cast<int16_t>(x);
        } else {
            if (!close())
                return count;
            start(x, positive);
        }
    }
    return count; /* a run still open is written but not counted */
}

int32_t PD_Check_Line_Overlap(const PdRowRun *a, const PdRowRun *b)
{
    return a->start <= b->end + 1 && b->start <= a->end + 1 && a->sign == b->sign &&
                   std::abs(a->row - b->row) == 1
               ? 1
               : 0;
}

int32_t PD_Find_Free_LineTemp(const PdLineTemp *temps)
{
    for (int32_t i = 0; i < PD_LINE_TEMPS; i++)
        if (temps[i].state == 0)
            return i;
    return -1;
}

void PD_Register_LineTemp(PdLineTemp *segment, const PdRowRun *run)
{
    PdLineSegment &s = segment->seg;
    s.left = s.bottom_start_x = s.top_start_x = run->start;
    s.right = run->end;
    s.top = s.bottom = s.bottom_row = s.top_row = run->row;
    s.sign = run->sign;
    segment->state = 2;
}

void PD_Connect_LineTemp(PdLineTemp *segment, const PdRowRun *run)
{
    PdLineSegment &s = segment->seg;
    if (!(s.left - 1 <= run->end && s.right + 1 >= run->start))
        return;
    s.left = std::min<int32_t>(s.left, run->start);
    s.right = std::max<int32_t>(s.right, run->end);
    s.top = s.top_row = run->row;
    s.top_start_x = run->start;
    segment->state = 2;
}

int32_t PD_DoLineSegment_Signed_QVGA(const int16_t *edge, PdLineSegment *lines, int32_t threshold)
{
    for (PdLineTemp &t : line_temp)
        t.state = 0;
    const int32_t h = half_vanish();
    const int32_t first = std::min(h + 120, 238) - 1;
    if (h >= first)
        return 0;
    int32_t count = 0, prev_count = 0;
    for (int32_t row = first; row >= h + 1; row--) {
        for (PdLineTemp &t : line_temp)
            t.state = t.state == 2 ? 1 : 0;

        int32_t n = PD_Update_Curr_Row_QVGA(row, edge + static_cast<ptrdiff_t>(row) * PD_HALF_W,
                                            threshold, curr_row_connect);
        if (row == h + 1)
            n = 0;
        for (int32_t k = 0; k < n; k++) {
            PdRowRun &run = curr_row_connect[k];
            bool touched = false;
            if (prev_count > 0 && prev_row_connect[0].start <= run.end + 1) {
                for (int32_t j = 0; j < prev_count && prev_row_connect[j].start <= run.end + 1; j++) {
                    const PdRowRun &below = prev_row_connect[j];
                    if (PD_Check_Line_Overlap(&below, &run) == 0)
                        continue;
                    touched = true;
                    if (below.line <= 49 && below.line >= 0 && line_temp[below.line].state != 0 &&
                        below.linked != 0) {
                        PD_Connect_LineTemp(&line_temp[below.line], &run);
                        run.line = below.line;
                        run.linked = 1;
                    }
                }
            }
            if (!touched) {
                const int32_t f = PD_Find_Free_LineTemp(line_temp);
                if (f >= 0) {
                    PD_Register_LineTemp(&line_temp[f], &run);
                    run.line = static_cast<int16_t>(f);
                    run.linked = 1;
                }
            }
        }

        /* segments not extended in this row have ended */
        for (int32_t t = 0; t < PD_LINE_TEMPS; t++) {
            PdLineTemp &lt = line_temp[t];
            if (lt.state != 1)
                continue;
            const int32_t len = lt.seg.bottom_row - lt.seg.top_row;
            if (len > kMinLength && len > (lt.seg.bottom_row - h) / 4) {
                emit(lt.seg, lines[count++]);
                lt.state = 0;
                if (count == kMaxEmitted)
                    return count;
            } else {
                memset(&lt.seg, 0, sizeof(lt.seg));
                lt.state = 0;
            }
        }
        memcpy(prev_row_connect, curr_row_connect, sizeof(prev_row_connect));
        prev_count = n;
    }
    return count;
}
