/*
 * util_geom.h - box tests and pixel conversions of the engine.
 *
 * Plain functions without state. Rectangles are four 16-bit values, left,
 * top, right, bottom, with inclusive corners; box records add width and
 * height. The pedestrian detector uses the covered-area percentage, the
 * overlap test and the four-value sort; the rest serve other detectors and
 * tools.
 */
#pragma once

#include <stdint.h>

typedef struct tagUtilBox {
    int16_t x0, y0, x1, y1, width, height;
} UtilBox;

/* 257 values: round(100 x acos(i / 128 - 1)) in degrees (18000 .. 0). */
extern const int16_t *const gDHB_ArcCosTable;

/* Percentage (0..100) of a's area that lies inside b; corners read as
 * unsigned. Areas are 32-bit: the largest windows exceed 65535 pixels. */
int16_t UTIL_CalculateAreaAonB(const int16_t a[4], const int16_t b[4]);
int32_t UTIL_IsOverlap(const int16_t a[4], const int16_t b[4]);
void UTIL_BubbleSort(int16_t values[4]);

void UTIL_GaussianSmoothing(void);
uint32_t UTIL_INT_sqrt(uint32_t x);
/* Saturation on a scale of 256; 0 for a black pixel. */
int32_t UTIL_RGB_TO_S_OF_HS(int32_t r, int32_t g, int32_t b);
/* out[0] hue in hundredths of a degree, out[1] saturation. */
void UTIL_RGB_TO_HS(uint8_t r, uint8_t g, uint8_t b, int32_t out[2]);
int32_t UTIL_RLE_Decode(const uint32_t *runs, uint16_t *out, int32_t count);
void UTIL_PVP_CHECK_Sobel(const int16_t *in, uint16_t *out, int32_t count);
void UTIL_PVP_CHECK_Sobel_NoRLE(const int16_t *in, uint8_t *out);
/* Share of pixels >= threshold in rows y0..y1, columns x0..x1 of a
 * 640-wide image, in percent; 0 for an empty range. */
int32_t UTIL_HowManyPixelInArea(int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                const uint8_t *image, int32_t threshold, uint16_t *out);
bool UTIL_IsAlongside(const UtilBox *a, const UtilBox *b, int32_t maxGap, int32_t minPercent,
                      int32_t minHeight);
bool UTIL_IsAside(const UtilBox *a, const UtilBox *b);
bool UTIL_IsNextToLeftRight(const UtilBox *a, const UtilBox *b, int32_t maxGap);
bool UTIL_IsDuplicateBox(const int16_t a[4], const int16_t b[4]);
int32_t UTIL_DSP_VGAtoQVGA(const uint16_t *in, uint16_t *out);
int32_t UTIL_Make12bitsTo8bits(const uint16_t *in, uint8_t *out, int32_t shift, int32_t bits,
                               int32_t width, int32_t height);
