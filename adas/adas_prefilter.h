/*
 * adas_prefilter.h - the work images the detectors read.
 *
 * The frame loop halves each frame to a 320x240 luma plane and two 160x240
 * chroma planes, then derives up to three work images into the frame
 * slot's work buffers (the first 76,800 bytes of each, as 320x240 planes):
 *
 *   GoldFilter             lane-marking band image      -> arYPrcBuf (both)
 *   AveragingSmoothing     smoothed luma                -> arVerEdge (day)
 *   PrewittEdgeDetectionY  horizontal-gradient image    -> arVerEdge (night)
 *   PrewittEdgeDetection   3x3 Prewitt magnitude        -> arGlobalEdge (night)
 *   CrCbFilter             redness                      -> arYPrcBuf (night,
 *                                                         and by day at 0 km/h)
 *
 * A filter writes only the rows below the vanishing row that it names;
 * other rows keep what an earlier frame left in that buffer. Integer
 * arithmetic only, no allocation. Rows here count from the top;
 * VANISH_POINT, _IHIGH and _ILOW count from the bottom.
 */
#pragma once

#include <stdint.h>

/* Band image: a pixel lights up when it is brighter (luma plus colour
 * contrast) than the pixels about d columns to each side by comparable
 * amounts, d growing from 0 at the vanishing row to width - 2 at the
 * bottom: a marking of the expected width at that row. */
void GoldFilter(const uint8_t *Y, const uint8_t *Cb, const uint8_t *Cr, uint8_t *out,
                int32_t width);
/* (up + down + 2 centre + left + right) / 6 below the vanishing row. */
void AveragingSmoothing(const uint8_t *Y, uint8_t *out);
/* Horizontal gradient over four columns: rising edges 16..255, falling
 * edges 144..255; bright band pixels clear their neighbourhood. */
void PrewittEdgeDetectionY(const uint8_t *Y, const uint8_t *band, uint8_t *out,
                           int32_t threshold);
/* |gx| + |gy| of the 3x3 Prewitt kernels, at most 255; below threshold 0. */
void PrewittEdgeDetection(const uint8_t *Y, uint8_t *out, int32_t threshold);
/* max(0, Cr - Cb), each chroma sample to two columns. */
void CrCbFilter(const uint8_t *Cr, const uint8_t *Cb, uint8_t *out);
