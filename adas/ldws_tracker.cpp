/*
 * ldws_tracker.cpp - the two lane sides tracked with Kalman filters.
 *
 * Callers: the frame loop, every frame after the lane step and before the
 * departure decision: LDWS_KalmanInit until lanes are available,
 * LDWS_KalmanMain afterwards.
 * Threads: the engine's frame thread only (the Kalman library is not
 * reentrant).
 *
 * DESIGN: each side's line on the road is a cubic in the distance ahead,
 * x(Z) = c0 + c1 Z + c2 Z^2 + c3 Z^3 metres, held as a four-state filter in
 * units of 1/256 (s0 = c0 / 256, s1 = c1, s2 = 256 c2, s3 = 65536 c3). The
 * measurement is the line's column at the six distance rows, mirrored about
 * column 160 (Pxv) and divided by 512; a pinhole camera of 500 pixels at
 * the installed height maps the cubic to those columns. The transition is
 * the identity, so a prediction only grows the covariance. With one line
 * seen, the other side is a virtual line: the seen one moved sideways by the
 * last lane width. The filtered lines are drawn back onto the picture row
 * by row (the plots), which the departure decision reads at the bottom row.
 */
#include "ldws.h"

#include "kalman.h"
#include "ldws_geom.h"
#include "ldws_math.h"

#include <cmath>
#include <cstring>

uint16_t ariMeasurePy[8][6];
int16_t ariMeasurePyv[8][6];
int16_t ariLeftMeasurePosXv[6], ariRightMeasurePosXv[6];
int16_t ariLeftPredictPosXv[6], ariRightPredictPosXv[6];
int16_t ariLeftCorrectPosXv[6], ariRightCorrectPosXv[6];
float arfLeftCoef[4], arfRightCoef[4];
int16_t ariPlotPyv[240];
uint16_t uNumPlot;
int16_t ariLeftPlotPxv[240], ariRightPlotPxv[240];
float fLaneWidthM;
float fLeftOffset, fLeftHeading, fLeftCurvature;
float fRightOffset, fRightHeading, fRightCurvature;
CRoadLine m_LKAS_PrevLane0;
uint8_t n_LKAS_nStart;

namespace {

constexpr int N = 4; /* state */
constexpr int M = 6; /* measurement rows */
constexpr int SETS = 8;
constexpr uint8_t RUNNING = 7;
constexpr float FOCAL = 0.9765625596f; /* 500 / 512 */
constexpr float PLOT_FOCAL = 0.0032f / 6.4e-6f; /* 500 pixels */
constexpr float LANE_M = 3.4f;
constexpr float LOOK_AHEAD_M = 25.0f;
constexpr int32_t REPLACE_ERROR = 25;

struct Side {
    float x[N];
    float P[N * N];
    float K[N * M];
    Matrix mx, mP, mK, mxPred, mPPred;
    KalmanFilter kf;
};

float s_rows[SETS][M];    /* Pyv / 512 */
float s_H[SETS][M * N];
Matrix s_mH[SETS];
Side s_side[2];
float s_F[N * N], s_Q[N * N], s_R[M * M];
Matrix s_mF, s_mQ, s_mR;
float s_motion[N];
Matrix s_mMotion;
float s_z[M], s_zPred[M];
Matrix s_mz, s_mzPred;
float s_hL; /* camera height / 256 */
alignas(8) unsigned char TempBufLkas[1600];

/* Float to a 16-bit column, truncating toward zero; non-finite values and
 * overflow give the nearest representable value (0 for NaN). */
int16_t to_i16(float v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 32767.0f)
        return 32767;
    if (v <= -32768.0f)
        return -32768;
    return static_cast<int16_t>(v);
}

void identity(float *m, int n)
{
    for (int i = 0; i < n * n; ++i)
        m[i] = (i % (n + 1)) == 0 ? 1.0f : 0.0f;
}

float LKAS_DistanceOfRow(float r)
{
    return FOCAL * s_hL / r;
}

float LKAS_LateralOfPoint(float pxv, float r)
{
    return -s_hL * pxv / r;
}

int16_t *measured_of(int side)
{
    return side == 0 ? ariLeftMeasurePosXv : ariRightMeasurePosXv;
}
int16_t *predicted_of(int side)
{
    return side == 0 ? ariLeftPredictPosXv : ariRightPredictPosXv;
}

/* Sum over the three nearest rows of |prediction - measurement|, 16-bit. */
int16_t near_error(const int16_t *predicted, const int16_t *measured)
{
    int16_t e = 0;
    for (int i = 0; i < 3; ++i)
        e = static_cast<int16_t>(e + D3ABS(predicted[i] - measured[i]));
    return e;
}

void measure_line(const CRoadLine &line, int16_t *measured)
{
    for (int i = 0; i < 6; ++i)
        measured[i] = static_cast<int16_t>(160 - line.sSixX[i]);
}

void plot_both()
{
    LKAS_GetLineOnImage(arfLeftCoef, ariPlotPyv, ariLeftPlotPxv, uNumPlot);
    LKAS_GetLineOnImage(arfRightCoef, ariPlotPyv, ariRightPlotPxv, uNumPlot);
}

/* Side of the primary line: 0 left, 1 right; kept while it moves less than
 * limit columns at the bottom row, swapped beyond. */
uint8_t primary_side(int32_t limit)
{
    if (m_LKAS_PrevLane0.a1 == 0)
        return 0;
    uint8_t prev = m_LKAS_PrevLane0.uSide;
    return D3ABS(m_LKAS_PrevLane0.a0 - m_PrimaryLane.a0) < limit ? prev
                                                                  : static_cast<uint8_t>(1 - prev);
}

void track_two_lines()
{
    uint8_t ps = primary_side(140);
    m_PrimaryLane.uSide = ps;
    m_AnotherLane.uSide = static_cast<uint8_t>(1 - ps);
    const CRoadLine &left = ps == 0 ? m_PrimaryLane : m_AnotherLane;
    const CRoadLine &right = ps == 0 ? m_AnotherLane : m_PrimaryLane;
    measure_line(left, ariLeftMeasurePosXv);
    measure_line(right, ariRightMeasurePosXv);

    int16_t eL = 0, eR = 0;
    if (n_LKAS_nStart == RUNNING) {
        eL = near_error(ariLeftPredictPosXv, ariLeftMeasurePosXv);
        eR = near_error(ariRightPredictPosXv, ariRightMeasurePosXv);
    }
    LKAS_UpdateStateMatrices(60, 1, 0.0f, 0.0f);
    LKAS_Predict(0, CAccumulator_IsAvailable, 0, ariLeftMeasurePosXv, ariLeftPredictPosXv);
    LKAS_Predict(1, CAccumulator_IsAvailable, 0, ariRightMeasurePosXv, ariRightPredictPosXv);
    if (n_LKAS_nStart == RUNNING) {
        CRoadLine localLeft = left, localRight = right;
        if (eL > REPLACE_ERROR)
            LDWS_KalmanCorrectLaneSub(0, eL, &localLeft);
        if (eR > REPLACE_ERROR)
            LDWS_KalmanCorrectLaneSub(1, eR, &localRight);
    }
    LKAS_Correct(0, 0, ariLeftMeasurePosXv, ariLeftCorrectPosXv, arfLeftCoef);
    LKAS_Correct(1, 0, ariRightMeasurePosXv, ariRightCorrectPosXv, arfRightCoef);
    fLaneWidthM = std::fabs(arfLeftCoef[0] - arfRightCoef[0]);
    LKAS_RetrieveLineParam(arfLeftCoef, LOOK_AHEAD_M, &fLeftOffset, &fLeftHeading, &fLeftCurvature);
    LKAS_RetrieveLineParam(arfRightCoef, LOOK_AHEAD_M, &fRightOffset, &fRightHeading,
                           &fRightCurvature);
    plot_both();
    m_LKAS_PrevLane0 = m_PrimaryLane;
}

/* One seen line (side s) and the virtual line on the other side. */
void track_one_line()
{
    uint8_t s = primary_side(120);
    m_PrimaryLane.uSide = s;
    int o = 1 - s;
    LKAS_UpdateStateMatrices(60, 1, 0.0f, 0.0f);

    LKAS_Predict(s, CAccumulator_IsAvailable, 0, measured_of(s), predicted_of(s));
    measure_line(m_PrimaryLane, measured_of(s));
    if (n_LKAS_nStart == RUNNING) {
        int16_t e = near_error(predicted_of(s), measured_of(s));
        if (e > REPLACE_ERROR)
            LDWS_KalmanCorrectLaneSub(s, e, &m_PrimaryLane);
    }
    float *coef = s == 0 ? arfLeftCoef : arfRightCoef;
    float *otherCoef = s == 0 ? arfRightCoef : arfLeftCoef;
    LKAS_Correct(s, 0, measured_of(s), s == 0 ? ariLeftCorrectPosXv : ariRightCorrectPosXv, coef);

    /* The virtual line one lane width away; the right one half a metre
     * wider than the measured lane. */
    float width = fLaneWidthM <= 0.0f ? LANE_M : (s == 0 ? fLaneWidthM + 0.5f : fLaneWidthM);
    float offset = m_PrimaryLane.a0 < _IMGM ? width : -width;
    LKAS_SetLineState(o, 1, s, offset);
    LKAS_Predict(o, CAccumulator_IsAvailable, 0, measured_of(o), predicted_of(o));
    LKAS_Correct(o, 0, predicted_of(o), o == 0 ? ariLeftCorrectPosXv : ariRightCorrectPosXv,
                 otherCoef);

    LKAS_RetrieveLineParam(arfLeftCoef, LOOK_AHEAD_M, &fLeftOffset, &fLeftHeading, &fLeftCurvature);
    LKAS_RetrieveLineParam(arfRightCoef, LOOK_AHEAD_M, &fRightOffset, &fRightHeading,
                           &fRightCurvature);
    plot_both();
    m_LKAS_PrevLane0 = m_PrimaryLane;
}

} // namespace

/* ---- the lane model ----------------------------------------------------------------- */

void LKAS_Init(const int16_t rows[8][6])
{
    s_hL = m_KALMAN_CAMERA_HEIGHT / 256.0f;
    for (int s = 0; s < SETS; ++s) {
        for (int i = 0; i < M; ++i) {
            float r = rows[s][i] / 512.0f;
            s_rows[s][i] = r;
            float *h = &s_H[s][i * N];
            h[0] = -r / s_hL;
            for (int j = 1; j < N; ++j)
                h[j] = h[j - 1] * (s_hL * FOCAL / r);
        }
        s_mH[s] = {s_H[s], M, N};
    }
    identity(s_F, N);
    std::memset(s_Q, 0, sizeof s_Q);
    std::memset(s_R, 0, sizeof s_R);
    const float q[N] = {0.002f, 0.02f, 0.02f, 0.01f};
    const float rr[M] = {0.4f, 0.1f, 0.1f, 0.1f, 0.05f, 0.05f};
    for (int i = 0; i < N; ++i)
        s_Q[i * N + i] = q[i];
    for (int i = 0; i < M; ++i)
        s_R[i * M + i] = rr[i];
    s_mF = {s_F, N, N};
    s_mQ = {s_Q, N, N};
    s_mR = {s_R, M, M};
    s_mMotion = {s_motion, N, 1};
    s_mz = {s_z, M, 1};
    s_mzPred = {s_zPred, M, 1};

    for (int side = 0; side < 2; ++side) {
        Side &sd = s_side[side];
        identity(sd.P, N);
        std::memset(sd.x, 0, sizeof sd.x);
        std::memset(sd.K, 0, sizeof sd.K);
        sd.mx = {sd.x, N, 1};
        sd.mP = {sd.P, N, N};
        sd.mK = {sd.K, N, M};
        sd.mxPred = {};
        sd.mPPred = {};
        KalmanFilter &kf = sd.kf;
        kf = {};
        kf.F = &s_mF;
        kf.H = &s_mH[0];
        kf.x = &sd.mx;
        kf.P = &sd.mP;
        kf.B = nullptr;
        kf.Q = &s_mQ;
        kf.R = &s_mR;
        kf.xPred = &sd.mxPred;
        kf.PPred = &sd.mPPred;
        kf.K = &sd.mK;
        kf.bHIdentity = 0;
        kf.bFIdentity = 1;
        kf.bBIdentity = 1;
        kf.bExtended = 0;
        KalmanCreate(&kf, TempBufLkas + 800 * side, 800);
    }
}

int32_t LKAS_Predict(int32_t side, int32_t keepState, int32_t set, const int16_t *measured,
                     int16_t *predicted)
{
    Side &sd = s_side[side & 1];
    set &= SETS - 1;
    if (keepState == 0) {
        float r0 = s_rows[set][0], r3 = s_rows[set][3];
        float z0 = LKAS_DistanceOfRow(r0), z3 = LKAS_DistanceOfRow(r3);
        float x0 = LKAS_LateralOfPoint(measured[0] / 512.0f, r0);
        float x3 = LKAS_LateralOfPoint(measured[3] / 512.0f, r3);
        sd.x[0] = (x3 * z0 - x0 * z3) / (z0 - z3);
        sd.x[1] = (x0 - x3) / (z0 - z3);
        sd.x[2] = sd.x[3] = 0.0f;
    }
    sd.kf.H = &s_mH[set];
    KalmanPredict(&sd.kf, &s_mMotion);
    int32_t rc = MatrixMultiplication(s_H[set], sd.mxPred.data, M, N, N, 1, s_zPred);
    for (int i = 0; i < M; ++i)
        predicted[i] = to_i16(s_zPred[i] * 512.0f);
    return rc;
}

int32_t LKAS_Correct(int32_t side, int32_t set, const int16_t *measured, int16_t *corrected,
                     float *coef)
{
    Side &sd = s_side[side & 1];
    set &= SETS - 1;
    for (int i = 0; i < M; ++i)
        s_z[i] = measured[i] / 512.0f;
    sd.kf.H = &s_mH[set];
    s_mz.rows = M;
    KalmanCorrect(&sd.kf, &s_mz);
    int32_t rc = MatrixMultiplication(s_H[set], sd.x, M, N, N, 1, s_zPred);
    for (int i = 0; i < M; ++i)
        corrected[i] = to_i16(s_zPred[i] * 512.0f);
    coef[0] = sd.x[0] * 256.0f;
    coef[1] = sd.x[1] * 256.0f / 256.0f;
    coef[2] = sd.x[2] * 256.0f / 65536.0f;
    coef[3] = sd.x[3] * 256.0f / 16777216.0f;
    return rc;
}

void LKAS_GetVirtualLine(int32_t side, int32_t set, int16_t *outPxv, float *outCoef)
{
    Side &sd = s_side[side & 1];
    set &= SETS - 1;
    MatrixMultiplication(s_H[set], sd.x, M, N, N, 1, s_zPred);
    for (int i = 0; i < M; ++i)
        outPxv[i] = to_i16(s_zPred[i] * 512.0f);
    outCoef[0] = sd.x[0] * 256.0f;
    outCoef[1] = sd.x[1] * 256.0f / 256.0f;
    outCoef[2] = sd.x[2] * 256.0f / 65536.0f;
    outCoef[3] = sd.x[3] * 256.0f / 16777216.0f;
}

void LKAS_SetLineState(int32_t side, int32_t mode, int32_t fromSide, float offsetM)
{
    Side &sd = s_side[side & 1];
    if (mode != 1) {
        identity(sd.P, N);
        std::memset(sd.x, 0, sizeof sd.x);
        return;
    }
    const Side &from = s_side[fromSide & 1];
    std::memcpy(sd.P, from.P, sizeof sd.P);
    std::memcpy(sd.x, from.x, sizeof sd.x);
    sd.x[0] += offsetM / 256.0f;
}

void LKAS_GetLineOnImage(const float *coef, const int16_t *rows, int16_t *out, int32_t count)
{
    float h = m_KALMAN_CAMERA_HEIGHT;
    for (int32_t i = 0; i < count; ++i) {
        float r = rows[i];
        float z = (h * PLOT_FOCAL) / r;
        float x = ((coef[3] * z + coef[2]) * z + coef[1]) * z + coef[0];
        out[i] = to_i16(-r * (1.0f / h) * x);
    }
}

void LKAS_RetrieveLineParam(const float *coef, float z, float *offset, float *heading,
                            float *curvature)
{
    *offset = coef[0] + coef[1] * z + coef[2] * z * z + coef[3] * z * z * z;
    *heading = coef[1] + 2.0f * coef[2] * z + 3.0f * coef[3] * z * z;
    *curvature = coef[2] + 3.0f * coef[3] * z;
}

void LKAS_UpdateStateMatrices(uint16_t speed, uint16_t interval, float steer, float yawRate)
{
    float v = speed * 0.277778f / 256.0f;
    float t = interval * 0.1f;
    float d = v * t;
    s_motion[0] = steer * 0.017453f / (2.0f * 0.011113281f * 15.0f) * d * d;
    s_motion[1] = yawRate * 0.017453f * t;
    s_motion[2] = 0.0f;
    s_motion[3] = 0.0f;
}

/* ---- the tracker -------------------------------------------------------------------- */

void LDWS_KalmanInit(void)
{
    uint16_t py[6];
    for (int i = 0; i < 6; ++i)
        py[i] = static_cast<uint16_t>(m_DistanceMap[LDWS_SIX_DISTANCES[i]]);
    for (int s = 0; s < SETS; ++s) {
        for (int i = 0; i < 6; ++i)
            ariMeasurePy[s][i] = py[i];
        ConvertArrayPyToPyv(ariMeasurePy[s], reinterpret_cast<uint16_t *>(ariMeasurePyv[s]),
                            static_cast<uint16_t>(239 - VANISH_POINT), 6);
    }
    LKAS_Init(ariMeasurePyv);
    uNumPlot = static_cast<uint16_t>(VANISH_POINT - 6 < 0 ? 0 : VANISH_POINT - 6);
    if (uNumPlot > 240)
        uNumPlot = 240;
    for (int32_t k = 0; k < VANISH_POINT && k < 240; ++k)
        ariPlotPyv[k] = static_cast<int16_t>(VANISH_POINT - k);
    CRoadLine_INIT(&m_LKAS_PrevLane0);
    fLaneWidthM = 0.0f;
    n_LKAS_nStart = 0;
}

void LDWS_KalmanMain(void)
{
    if (CAccumulator_IsAvailable != 1) {
        n_LKAS_nStart = 0;
        return;
    }
    if (m_state == 2)
        track_two_lines();
    else if (m_state == 1)
        track_one_line();
    if (n_LKAS_nStart < RUNNING)
        n_LKAS_nStart += 1;
}

int32_t LDWS_KalmanCorrectLaneSub(int32_t side, int16_t errorSum, CRoadLine *line)
{
    if (ariRightPredictPosXv[0] * ariLeftPredictPosXv[0] > 0)
        return 0;
    int32_t limit = errorSum < 41 ? 5 : 20;
    const int16_t *predicted = predicted_of(side & 1);
    for (int32_t i = 0; i < m_nlane; ++i) {
        const CRoadLine &c = m_lane[i];
        int32_t s = 0;
        for (int k = 0; k < 3; ++k)
            s += D3ABS(160 - ldws_x(c, line->uSixY[k]) - predicted[k]);
        if (s >= limit || CCalcIntensity_CheckDeterminingVariables(0, c) == 0)
            continue;
        if (c.a1 == m_PrimaryLane.a1 || c.a1 == m_AnotherLane.a1)
            continue;
        *line = c;
        LDWS_CalculateSixPoints_Independent(line);
        measure_line(*line, measured_of(side & 1));
        LDWS_CheckLaneIntervalSave();
        return 1;
    }
    return 0;
}
