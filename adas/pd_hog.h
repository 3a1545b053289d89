/*
 * pd_hog.h - the HOG feature engine: an orientation code per pixel and the
 * integral image of those codes.
 *
 * A code is 0 or weight << (8 x lane): weight 1 or 2 by the squared
 * gradient magnitude against two thresholds, lane 0..3 by the gradient's
 * direction (0 horizontal edge, 1 diagonal with gx and gy of one sign,
 * 2 vertical edge, 3 the other diagonal). The four lanes of a pixel are the
 * four bytes of one 32-bit word; the integral image adds the words lane by
 * lane modulo 256, with no carry between lanes, so a rectangle's four lane
 * sums come from four reads as long as each sum stays below 256: readers
 * keep their rectangles small enough (pd_hog_rect splits those that are
 * not).
 *
 * Layouts: the code image has rows of width + 1 words, the word at row r,
 * column x (1 <= x <= width - 2) holding the code of picture pixel
 * (x, r + 1); its column 0, its last two columns and its last two rows stay
 * zero. The integral J has width x height words, row stride width; J[k][j]
 * sums, lane by lane, the pixels (x, y) with 1 <= x <= j + 1 and
 * 1 <= y <= k + 1.
 *
 * One static object, g_alghog_obj, which hog_init fills: the engine is not
 * reentrant and runs on the pedestrian thread only.
 */
#pragma once

#include <stdint.h>

/* What hog_init takes: eleven 32-bit words. */
typedef struct tagHogCreateParam {
    uint32_t width, height; /* picture size */
    uint32_t unused3;
    uint32_t low_threshold, high_threshold; /* on the squared gradient magnitude */
    int32_t win_left, win_top;              /* the classifier's window */
    uint32_t cell_w, cell_h;                /* pixels (low 16 bits used) */
    uint32_t cells_x, cells_y;              /* cells across and down a window */
} HogCreateParam;

typedef struct tagHogObject {
    uint32_t width, height;
    uint32_t low_threshold, high_threshold;
    int32_t win_left, win_top;
    const uint32_t *win_base; /* integral entry at (win_top, win_left) */
    uint16_t cell_w, cell_h;
    uint32_t cleared;
    uint16_t cells_x, cells_y;
    uint16_t cell_w1, cell_h1, cell_area1; /* cell sizes less one; not read */
    const int16_t *weights;                /* the table being scored */
    uint16_t *cell_hist;                   /* four lane counts per cell */
    uint16_t *cell_total;                  /* one total per cell */
    const uint16_t *reciprocal;            /* uLUT_Fract16Inv */
} HogObject;

#define HOG_CELLS_X 8 /* cells across a classifier window */
#define HOG_CELLS_Y 16 /* cells down */
#define HOG_MAX_CELLS (HOG_CELLS_X * HOG_CELLS_Y)

extern HogObject g_alghog_obj;

/* Fills g_alghog_obj from param and returns it; null (with GLib's
 * precondition warning) when param is null. */
HogObject *hog_init(const HogCreateParam *param);
/* Orientation codes of the 8-bit picture (row stride = width) into code,
 * then the integral into integral. 0. */
int hog_process(HogObject *obj, const uint8_t *picture, uint32_t unused1, uint32_t unused2,
                uint32_t unused3, uint32_t *code, uint32_t *integral);
/* The same results with a rolling 3x3 window. */
int hog_process2(HogObject *obj, const uint8_t *picture, uint32_t unused1, uint32_t unused2,
                 uint32_t unused3, uint32_t *code, uint32_t *integral);
void hog_integral_histogram(uint32_t *integral, const uint32_t *code, uint32_t width,
                            uint32_t height);
/* Luma of a packed 4:2:2 picture (Y in the odd bytes), one row down. */
void hog_tv2y(const uint8_t *source, uint32_t stride, uint32_t unused, uint8_t *luma,
              uint32_t width, uint32_t height);
/* XORs width x height bytes with a 16-byte key. */
void hog_decode_tv(uint8_t *destination, const uint8_t *source, uint32_t width, uint32_t height);

/* The code of one gradient (weight << 8 lane, or 0). */
uint32_t hog_code(int32_t gx, int32_t gy, uint32_t low_threshold, uint32_t high_threshold);

/* Lane-wise arithmetic modulo 256 on packed words. */
static inline uint32_t hog_lanes_add(uint32_t a, uint32_t b)
{
    return ((a & 0x7F7F7F7Fu) + (b & 0x7F7F7F7Fu)) ^ ((a ^ b) & 0x80808080u);
}
static inline uint32_t hog_lanes_sub(uint32_t a, uint32_t b)
{
    return ((a | 0x80808080u) - (b & 0x7F7F7F7Fu)) ^ ((a ^ ~b) & 0x80808080u);
}

/* The four lane sums of the integral rectangle (r0, r1] x (c0, c1]
 * (integral indices, stride words a row), each exact: a rectangle whose
 * sums could reach 256 is read in pieces that cannot. */
void pd_hog_rect(const uint32_t *integral, int stride, int r0, int r1, int c0, int c1,
                 uint32_t lanes[4]);
