/*
 * adas_resize.h - halving the driver-assistance picture.
 *
 * Each routine keeps every second sample of a planar picture; nothing is
 * averaged, so a detector sees the camera's own pixel values. The engine's
 * frame loop and pedestrian thread use YUVResize640_320_YUV422 (a 640-wide
 * 4:2:0 picture to 320x240 luma and 160x240 chroma: source chroma row r
 * belongs to luma row 2r, the row that is kept); torvan's picture for the
 * service tool uses YUVResize640_320_YUV420 (160x120 chroma). Sources are
 * read from their first row: callers pass the address of the window's
 * first row.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Y 640 wide, Cb/Cr 320 wide -> Y 320x240, Cb/Cr 160x240. */
void YUVResize640_320_YUV422(const uint8_t *srcY, const uint8_t *srcCb, const uint8_t *srcCr,
                             uint8_t *dstY, uint8_t *dstCb, uint8_t *dstCr);
/* As above with Cb/Cr 160x120 (even source chroma rows only). */
void YUVResize640_320_YUV420(const uint8_t *srcY, const uint8_t *srcCb, const uint8_t *srcCr,
                             uint8_t *dstY, uint8_t *dstCb, uint8_t *dstCr);
/* Luma as above; the first 38,400 bytes of each chroma plane copied as
 * they are. */
void YUVResize640_320_YUV422_v2(const uint8_t *srcY, const uint8_t *srcCb, const uint8_t *srcCr,
                                uint8_t *dstY, uint8_t *dstCb, uint8_t *dstCr);
/* Y 800 wide, Cb/Cr 400 wide: the middle 640 columns, halved to 320x240
 * and 160x240. */
void YUVCrop800to640_Resize640to320(const uint8_t *srcY, const uint8_t *srcCb,
                                    const uint8_t *srcCr, uint8_t *dstY, uint8_t *dstCb,
                                    uint8_t *dstCr);
/* Y 640x560 -> 320x280. */
void YResize640x560_320x280(const uint8_t *src, uint8_t *dst);
/* Y 800x480 -> 400x240. */
void YResize800x480_400x240(const uint8_t *src, uint8_t *dst);

#ifdef __cplusplus
}
#endif
