/*
 * adas_resize.cpp - the picture-halving routines of adas_resize.h.
 *
 * Built as a library of its own: the engine and torvan's frame pump carry
 * the same routines.
 */
#include "adas_resize.h"

#include <cstddef>

namespace {

/* dst(r, x) = src(2r, x0 + 2x) for rows r < rows and columns x < cols. */
void decimate(const uint8_t *src, size_t src_stride, size_t x0, uint8_t *dst, size_t cols,
              size_t rows, size_t row_step)
{
    for (size_t r = 0; r < rows; r++) {
        // row_step 2 drops every odd source row and 1 keeps them all; x0 skips the same left
        // margin in each row.
        const uint8_t *s = src + r * row_step * src_stride + x0;
        // Output rows are packed with no padding, so dst must hold cols * rows bytes.
        uint8_t *d = dst + r * cols;
        for (size_t x = 0; x < cols; x++)
            d[x] = s[2 * x];
    }
}

} // namespace

extern "C" {

void YUVResize640_320_YUV422(const uint8_t *srcY, const uint8_t *srcCb, const uint8_t *srcCr,
                             uint8_t *dstY, uint8_t *dstCb, uint8_t *dstCr)
{
    decimate(srcY, 640, 0, dstY, 320, 240, 2);
    // Row step 1 halves only the columns: 160 x 240 = 38400 bytes per chroma plane.
    decimate(srcCb, 320, 0, dstCb, 160, 240, 1);
    decimate(srcCr, 320, 0, dstCr, 160, 240, 1);
}

void YUVResize640_320_YUV420(const uint8_t *srcY, const uint8_t *srcCb, const uint8_t *srcCr,
                             uint8_t *dstY, uint8_t *dstCb, uint8_t *dstCr)
{
    decimate(srcY, 640, 0, dstY, 320, 240, 2);
    // Step 2 reads chroma rows 0, 2 .. 238, so each plane shrinks to 19200 bytes.
    decimate(srcCb, 320, 0, dstCb, 160, 120, 2);
    decimate(srcCr, 320, 0, dstCr, 160, 120, 2);
}

void YUVResize640_320_YUV422_v2(const uint8_t *srcY, const uint8_t *srcCb, const uint8_t *srcCr,
                                uint8_t *dstY, uint8_t *dstCb, uint8_t *dstCr)
{
    decimate(srcY, 640, 0, dstY, 320, 240, 2);
    // 38400 bytes equal 160 x 240, but from a 320-wide plane they span just its first 120 rows.
    for (size_t i = 0; i < 38400; i++) {
        dstCb[i] = srcCb[i];
        dstCr[i] = srcCr[i];
    }
}

void YUVCrop800to640_Resize640to320(const uint8_t *srcY, const uint8_t *srcCb,
                                    const uint8_t *srcCr, uint8_t *dstY, uint8_t *dstCb,
                                    uint8_t *dstCr)
{
    // The margin is (800 - 640) / 2 = 80, so columns 80, 82 .. 718 are kept.
    decimate(srcY, 800, 80, dstY, 320, 240, 2);
    // Chroma is half as wide, so its margin is 40; this keeps colour aligned with luma.
    decimate(srcCb, 400, 40, dstCb, 160, 240, 1);
    decimate(srcCr, 400, 40, dstCr, 160, 240, 1);
}

void YResize640x560_320x280(const uint8_t *src, uint8_t *dst)
{
    // Reads rows 0 to 558 and writes 89600 bytes.
    decimate(src, 640, 0, dst, 320, 280, 2);
}

void YResize800x480_400x240(const uint8_t *src, uint8_t *dst)
{
    // No crop here: the full width is halved, giving 400-byte output rows.
    decimate(src, 800, 0, dst, 400, 240, 2);
}

} // extern "C"
