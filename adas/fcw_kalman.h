/*
 * fcw_kalman.h - the vehicle detectors' two distance filters.
 *
 * The single-target filter (vonra_*) follows one bottom row: two states,
 * distance and its rate, both / 256, measured by the rows below the horizon
 * / 512. Its conversion vonra_ConvertPnyvToZn is the flat-road model every
 * vehicle stage uses to turn a row into metres: 256 x ConvertPnyvToZn(r /
 * 512) = 500 x camera height / r.
 *
 * The collision filter (CFCW_*) follows the vehicle's centre column and
 * bottom row: four states (lateral position and rate, distance and rate,
 * all / 256), built on the generic Kalman library (kalman.h). Instance 0 is
 * the one the detectors use.
 *
 * Single precision; file-scope state; frame thread only.
 */
#pragma once

#include <stdint.h>

/* ---- single-target filter ---- */
void vonra_SFCW_Init(void);
float vonra_ConvertPnyvToZn(float p);
void vonra_SFCW_UpdateStateMatrices(int32_t fps);
void vonra_SFCW_Predict(uint8_t restart, int16_t rowMeasure, int16_t *predictedRow);
void vonra_SFCW_Correct(int16_t rowMeasure, int16_t *correctedRow, float *distance,
                        float *speedKph);
/* The state (distance / 256, rate / 256) and covariance (row-major) as they
 * stand: nothing resets them, so a reader picks them up from here. */
void vonra_SFCW_GetState(float x[2], float P[4]);

/* ---- collision filter ---- */
extern uint8_t TempBufCfcw[800];
void CFCW_Init(void);
void CFCW_Init_HD(void);
void CFCW_UpdateStateMatrices(int32_t fps);
void CFCW_Predict(uint16_t instance, uint8_t restart, int16_t xMeasure, int16_t rowMeasure,
                  int16_t *xPredicted, int16_t *rowPredicted);
void CFCW_Correct(uint16_t instance, int16_t xMeasure, int16_t rowMeasure, int16_t *xCorrected,
                  int16_t *rowCorrected, float *lateral, float *distance, float *lateralSpeed,
                  float *speed);
float CFCW_ConvertPnyvToZn(float p);
