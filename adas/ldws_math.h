/*
 * ldws_math.h - integer mathematics shared by the lane and vehicle detectors.
 *
 * Small stateless helpers: an absolute value, an arctangent that turns a
 * line slope (x change per row times 1000) into whole degrees, a bounded
 * Newton square root, and conversions of 16-bit coordinate arrays between
 * image rows/columns and rows/columns relative to the vanishing point.
 * Callable from any thread; the engine calls them from its frame loop.
 */
#pragma once

#include <stdint.h>

/* v when v > 0, else -v; INT32_MIN comes back unchanged. */
int32_t D3ABS(int32_t v);

/* Whole degrees -89..89 of a slope given as x change per row times 1000. */
int32_t CCalcIntensity_ATAN(int32_t t);
int32_t CCalcIntensity_ATAN_SUB(int32_t t);  /* t >= 1: 0..89 */
int32_t CCalcIntensity_ATAN_SUB2(int32_t t); /* t <= 0: -89..0 */

/* Integer square root by at most 11 Newton updates started at 1; inputs
 * above 103,007 are not fully converged (see the implementation). */
int32_t CCalcIntensity_SQRT(int32_t v);

/* Row and column conversions on unsigned 16-bit arrays, wrapping modulo
 * 65536 (readers take the results as signed 16-bit values). Each returns dst. */
uint16_t *ConvertArrayPyToPyv(const uint16_t *src, uint16_t *dst, uint16_t offset, uint16_t count);
uint16_t *ConvertArrayPyvToPy(const uint16_t *src, uint16_t *dst, uint16_t offset, uint16_t count);
uint16_t *ConvertArrayPxToPxv(const uint16_t *src, uint16_t *dst, uint16_t centre, uint16_t count);
uint16_t *ConvertArrayPxvToPx(const uint16_t *src, uint16_t *dst, uint16_t centre, uint16_t count);
