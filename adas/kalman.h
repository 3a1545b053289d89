/*
 * kalman.h - allocation-free Kalman filter on single-precision matrices.
 *
 * Users: the lane tracker (two linear filters, one per lane side) and the
 * vehicle distance filters (extended filters driven through the hooks).
 * Every matrix is a descriptor over storage its caller owns; the filter's
 * intermediate products live in one work buffer handed to KalmanCreate.
 * Not reentrant: the inverse keeps its factorisation in static storage, so
 * the library runs on the engine's frame thread only.
 */
#pragma once

#include <stdint.h>

typedef struct tagMatrix {
    float *data; /* row-major: element (i, j) at i * cols + j */
    uint16_t rows;
    uint16_t cols;
} Matrix;

/* Hooks of the extended filter (any may be null). */
typedef void (*KalmanStateJacobian)(const float *x, uint16_t n, const float *u, uint16_t uRows,
                                    float *F);
typedef void (*KalmanStateFunction)(const float *x, uint16_t n, const float *u, uint16_t uRows,
                                    float *xPred);
typedef void (*KalmanProcessNoiseJacobian)(const float *x, uint16_t n, const float *u,
                                           uint16_t uRows, uint16_t qRows, float *G);
typedef void (*KalmanMeasureJacobian)(const float *xPred, uint16_t n, uint16_t m, float *H);
typedef void (*KalmanMeasureFunction)(const float *xPred, uint16_t n, uint16_t m, float *z);
typedef void (*KalmanMeasureNoiseJacobian)(const float *xPred, uint16_t n, uint16_t mRows,
                                           uint16_t mCols, float *M);

typedef struct tagKalmanFilter {
    Matrix *F;     /* n x n transition, or where the state Jacobian is written */
    Matrix *H;     /* m x n measurement, or where its Jacobian is written */
    Matrix *x;     /* n x 1 state; n is x->rows */
    Matrix *P;     /* n x n covariance */
    Matrix *B;     /* n rows control input, or null */
    Matrix *Q;     /* process noise */
    Matrix *R;     /* m x m measurement noise */
    Matrix *G;     /* n x Q.rows process-noise input (extended) */
    Matrix *M;     /* m x R.rows measurement-noise input (extended) */
    Matrix *xPred; /* filled in by KalmanCreate */
    Matrix *PPred; /* filled in by KalmanCreate */
    Matrix *K;     /* n x m gain */
    float *work;   /* set by KalmanCreate */
    uint32_t created;
    uint8_t bHIdentity;
    uint8_t bFIdentity;
    uint8_t bBIdentity;
    uint8_t bNoProcessNoiseInput; /* add Q directly */
    uint8_t bNoMeasureNoiseInput; /* add R directly */
    uint8_t bExtended;
    KalmanStateJacobian stateJacobian;
    KalmanMeasureJacobian measureJacobian;
    KalmanProcessNoiseJacobian processNoiseJacobian;
    KalmanMeasureNoiseJacobian measureNoiseJacobian;
    KalmanStateFunction stateFunction;
    KalmanMeasureFunction measureFunction;
} KalmanFilter;

/* Bytes of the work buffer a filter needs: xPred, PPred, then the work area. */
int32_t KalmanBufferBytes(uint16_t n, uint16_t m, uint16_t qRows, uint16_t rRows);

/* Matrix operations: 1 on success, -1 on a dimension mismatch (nothing written). */
int32_t MatrixAddition(const float *a, const float *b, uint16_t aRows, uint16_t aCols,
                       uint16_t bRows, uint16_t bCols, float *out);
int32_t MatrixSubtraction(const float *a, const float *b, uint16_t aRows, uint16_t aCols,
                          uint16_t bRows, uint16_t bCols, float *out);
int32_t MatrixMultiplication(const float *a, const float *b, uint16_t aRows, uint16_t aCols,
                             uint16_t bRows, uint16_t bCols, float *out);
int32_t MatrixMultTranspose(const float *a, const float *b, uint16_t aRows, uint16_t aCols,
                            uint16_t bRows, uint16_t bCols, float *out);
void MatrixCopy(float *dst, const float *src, uint16_t bytes);
/* 0 on success, -1 when singular (or n outside 1..8). */
int32_t MatrixInverse(float *out, const float *in, uint16_t n);
/* Traces the largest difference between L x U and the permuted rows of a,
 * for the factorisation of the last MatrixInverse. */
void CheckLU(const float *a, uint16_t n);

/* Filter operations: 1 on success, -1 on any failed check or singular S. */
int32_t KalmanCreate(KalmanFilter *filter, void *buffer, uint16_t bufferBytes);
int32_t KalmanPredict(KalmanFilter *filter, Matrix *control);
int32_t KalmanCorrect(KalmanFilter *filter, Matrix *measurement);
