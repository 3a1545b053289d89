/*
 * fcw_kalman.cpp - the single-target and the collision distance filters.
 *
 * Callers: the distance table builder and the distance filters of the
 * vehicle detector (fcw_setup.cpp, fcw_filter.cpp), and every stage that
 * turns a bottom row into metres. Frame thread only (the Kalman library is
 * not reentrant).
 *
 * DESIGN: both filters measure rows / 512 and hold distances / 256, as the
 * detectors' integer rows and the filters' float states were scaled on the
 * board; the scale cancels in the distances the callers read. The focal
 * factor is the float just above 500 / 512 (bits 0x3F7A0001).
 *
 * A measurement of 0 rows or less (a bottom at or above the horizon) is no
 * measurement: it neither restarts a filter nor corrects it, the state just
 * follows its prediction. Rows reported from a state are clamped to 16 bits
 * (0 for a state with no distance), never an infinity cast to an integer.
 */
#include "fcw_kalman.h"

#include "kalman.h"
#include "ldws_records.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace {

const float FOCAL = std::bit_cast<float>(0x3F7A0001u);    /* x 512 = 500 px */
const float FOCAL_HD = std::bit_cast<float>(0x3F26AAABu); /* x 512 = 333.3 px */

/* ---- single-target filter state ---- */
struct Sfcw {
    float k1 = 0, k2 = 0;
    float x[2] = {0.078125f, 0};
    float F[4] = {1, 0, 0, 1};
    float P[4] = {1, 0, 0, 1};
    float Q[2] = {0.001f, 0.02f};
    float R = 0.2f;
    float xp[2] = {0, 0};
    float Pp[4] = {0, 0, 0, 0};
};
Sfcw s_sfcw;

float sfcw_h(const float *x) { return s_sfcw.k1 * s_sfcw.k2 / x[0]; }

/* z x 512 truncated toward zero into 16 bits; no row for a non-finite z. */
int16_t row_of(float z)
{
    const float r = z * 512.0f;
    if (!std::isfinite(r))
        return 0;
    if (r >= 32767.0f)
        return 32767;
    if (r <= -32768.0f)
        return -32768;
    return static_cast<int16_t>(static_cast<int32_t>(r));
}

/* ---- collision filter state ---- */
struct Cfcw {
    float k1 = 0, k2 = 0;
    float F[16], H[8], Q[16], R[4];
    float z[2], zc[2];
    float x[2][4], P[2][16], K[2][8];
    Matrix mF, mH, mQ, mR, mZ, mZc;
    Matrix mx[2], mP[2], mK[2], mxp[2], mPp[2];
    KalmanFilter kf[2];
};
Cfcw s_cfcw;

void cfcw_h(const float *x, uint16_t, uint16_t, float *z)
{
    z[0] = -s_cfcw.k1 * x[0] / x[2];
    z[1] = s_cfcw.k1 * s_cfcw.k2 / x[2];
}

void cfcw_jacobian(const float *x, uint16_t, uint16_t, float *H)
{
    const float k1 = s_cfcw.k1, k2 = s_cfcw.k2;
    H[0] = -k1 / x[2];
    H[1] = 0;
    H[2] = k1 * x[0] / (x[2] * x[2]);
    H[3] = 0;
    H[4] = 0;
    H[5] = 0;
    H[6] = -k1 * k2 / (x[2] * x[2]);
    H[7] = 0;
}

void cfcw_init(float focal)
{
    Cfcw &c = s_cfcw;
    c.k1 = focal;
    c.k2 = static_cast<float>(m_VehicleHeight) / 1000.0f / 256.0f;
    std::memset(c.F, 0, sizeof c.F);
    for (int i = 0; i < 4; i++)
        c.F[i * 5] = 1;
    std::memset(c.H, 0, sizeof c.H);
    std::memset(c.Q, 0, sizeof c.Q);
    c.Q[0] = c.Q[5] = c.Q[10] = 0.001f;
    c.Q[15] = m_DayMode == 0 ? 0.01f : 0.001f;
    c.R[0] = c.R[3] = 0.2f;
    c.R[1] = c.R[2] = 0;
    c.mF = {c.F, 4, 4};
    c.mH = {c.H, 2, 4};
    c.mQ = {c.Q, 4, 4};
    c.mR = {c.R, 2, 2};
    c.mZ = {c.z, 2, 1};
    c.mZc = {c.zc, 2, 1};
    for (int i = 0; i < 2; i++) {
        const float x0[4] = {0, 0, 0.078125f, 0};
        std::memcpy(c.x[i], x0, sizeof x0);
        std::memset(c.P[i], 0, sizeof c.P[i]);
        for (int k = 0; k < 4; k++)
            c.P[i][k * 5] = 1;
        std::memset(c.K[i], 0, sizeof c.K[i]);
        c.mx[i] = {c.x[i], 4, 1};
        c.mP[i] = {c.P[i], 4, 4};
        c.mK[i] = {c.K[i], 4, 2};
        c.mxp[i] = {nullptr, 4, 1};
        c.mPp[i] = {nullptr, 4, 4};
        KalmanFilter &kf = c.kf[i];
        std::memset(&kf, 0, sizeof kf);
        kf.F = &c.mF;
        kf.H = &c.mH;
        kf.x = &c.mx[i];
        kf.P = &c.mP[i];
        kf.Q = &c.mQ;
        kf.R = &c.mR;
        kf.K = &c.mK[i];
        kf.xPred = &c.mxp[i];
        kf.PPred = &c.mPp[i];
        kf.bNoProcessNoiseInput = 1;
        kf.bNoMeasureNoiseInput = 1;
        kf.bExtended = 1;
        kf.measureFunction = cfcw_h;
        kf.measureJacobian = cfcw_jacobian;
        KalmanCreate(&kf, TempBufCfcw + 400 * i, 400);
    }
}

} // namespace

uint8_t TempBufCfcw[800];

/* ---- single-target filter ------------------------------------------------------------ */

void vonra_SFCW_Init(void)
{
    s_sfcw.k1 = FOCAL;
    s_sfcw.k2 = m_KALMAN_CAMERA_HEIGHT / 256.0f;
}

float vonra_ConvertPnyvToZn(float p) { return s_sfcw.k1 * s_sfcw.k2 / p; }

void vonra_SFCW_UpdateStateMatrices(int32_t fps)
{
    float dt = fps >= 1 ? 1.0f / static_cast<float>(fps) : 0.1f;
    s_sfcw.F[0] = 1;
    s_sfcw.F[1] = dt;
    s_sfcw.F[2] = 0;
    s_sfcw.F[3] = 1;
}

void vonra_SFCW_Predict(uint8_t restart, int16_t rowMeasure, int16_t *predictedRow)
{
    Sfcw &s = s_sfcw;
    if (restart != 0 && rowMeasure >= 1) {
        s.x[0] = vonra_ConvertPnyvToZn(static_cast<float>(rowMeasure) / 512.0f);
        s.x[1] = 0;
    }
    const float *F = s.F, *P = s.P;
    s.xp[0] = F[0] * s.x[0] + F[1] * s.x[1];
    s.xp[1] = F[2] * s.x[0] + F[3] * s.x[1];
    /* F P F' + Q */
    float FP[4] = {F[0] * P[0] + F[1] * P[2], F[0] * P[1] + F[1] * P[3],
                   F[2] * P[0] + F[3] * P[2], F[2] * P[1] + F[3] * P[3]};
    s.Pp[0] = FP[0] * F[0] + FP[1] * F[1] + s.Q[0];
    s.Pp[1] = FP[0] * F[2] + FP[1] * F[3];
    s.Pp[2] = FP[2] * F[0] + FP[3] * F[1];
    s.Pp[3] = FP[2] * F[2] + FP[3] * F[3] + s.Q[1];
    *predictedRow = row_of(sfcw_h(s.xp));
}

void vonra_SFCW_Correct(int16_t rowMeasure, int16_t *correctedRow, float *distance,
                        float *speedKph)
{
    Sfcw &s = s_sfcw;
    float z = static_cast<float>(rowMeasure) / 512.0f;
    /* Jacobian at the state before this frame's prediction. */
    float h0 = -s.k1 * s.k2 / (s.x[0] * s.x[0]);
    if (rowMeasure < 1 || s.xp[0] == 0.0f || !std::isfinite(h0)) {
        /* no measurement, or no distance to linearise at: keep the prediction */
        std::memcpy(s.x, s.xp, sizeof s.x);
        std::memcpy(s.P, s.Pp, sizeof s.P);
        *correctedRow = row_of(sfcw_h(s.x));
        *distance = s.x[0] * 256.0f;
        *speedKph = s.x[1] * 256.0f * 3.6f;
        return;
    }
    float PHt0 = s.Pp[0] * h0, PHt1 = s.Pp[2] * h0;
    float S = s.R + h0 * PHt0;
    float K0 = PHt0 / S, K1 = PHt1 / S;
    float innov = z - sfcw_h(s.xp);
    s.x[0] = s.xp[0] + K0 * innov;
    s.x[1] = s.xp[1] + K1 * innov;
    /* (I - K H) P^ with H = [h0, 0] */
    float P0 = (1 - K0 * h0) * s.Pp[0], P1 = (1 - K0 * h0) * s.Pp[1];
    float P2 = -K1 * h0 * s.Pp[0] + s.Pp[2], P3 = -K1 * h0 * s.Pp[1] + s.Pp[3];
    s.P[0] = P0;
    s.P[1] = P1;
    s.P[2] = P2;
    s.P[3] = P3;
    *correctedRow = row_of(sfcw_h(s.x));
    *distance = s.x[0] * 256.0f;
    *speedKph = s.x[1] * 256.0f * 3.6f;
}

void vonra_SFCW_GetState(float x[2], float P[4])
{
    std::memcpy(x, s_sfcw.x, sizeof s_sfcw.x);
    std::memcpy(P, s_sfcw.P, sizeof s_sfcw.P);
}

/* ---- collision filter ------------------------------------------------------------------ */

void CFCW_Init(void) { cfcw_init(FOCAL); }
void CFCW_Init_HD(void) { cfcw_init(FOCAL_HD); }

float CFCW_ConvertPnyvToZn(float p) { return s_cfcw.k1 * s_cfcw.k2 / p; }

void CFCW_UpdateStateMatrices(int32_t fps)
{
    float dt = fps > 0 ? 1.0f / static_cast<float>(fps) : 0.1f;
    std::memset(s_cfcw.F, 0, sizeof s_cfcw.F);
    for (int i = 0; i < 4; i++)
        s_cfcw.F[i * 5] = 1;
    s_cfcw.F[1] = dt;
    s_cfcw.F[11] = dt;
}

void CFCW_Predict(uint16_t instance, uint8_t restart, int16_t xMeasure, int16_t rowMeasure,
                  int16_t *xPredicted, int16_t *rowPredicted)
{
    if (instance > 1)
        return;
    float *x = s_cfcw.x[instance];
    if (restart != 0 && rowMeasure >= 1) {
        x[2] = CFCW_ConvertPnyvToZn(static_cast<float>(rowMeasure) / 512.0f);
        x[3] = 0;
        x[0] = -x[2] * (static_cast<float>(xMeasure) / 512.0f) / s_cfcw.k1;
        x[1] = 0;
    }
    KalmanPredict(&s_cfcw.kf[instance], nullptr);
    float z[2];
    cfcw_h(x, 4, 2, z);
    *xPredicted = row_of(z[0]);
    *rowPredicted = row_of(z[1]);
}

void CFCW_Correct(uint16_t instance, int16_t xMeasure, int16_t rowMeasure, int16_t *xCorrected,
                  int16_t *rowCorrected, float *lateral, float *distance, float *lateralSpeed,
                  float *speed)
{
    if (instance > 1)
        return;
    s_cfcw.z[0] = static_cast<float>(xMeasure) / 512.0f;
    s_cfcw.z[1] = static_cast<float>(rowMeasure) / 512.0f;
    KalmanFilter &kf = s_cfcw.kf[instance];
    if (rowMeasure < 1 || kf.xPred->data == nullptr || kf.xPred->data[2] == 0.0f ||
        KalmanCorrect(&kf, &s_cfcw.mZ) != 1) {
        /* no measurement, no distance to linearise at, or a singular
         * innovation: the state follows its prediction */
        if (kf.xPred->data != nullptr) {
            std::memcpy(s_cfcw.x[instance], kf.xPred->data, sizeof s_cfcw.x[instance]);
            std::memcpy(s_cfcw.P[instance], kf.PPred->data, sizeof s_cfcw.P[instance]);
        }
    }
    const float *x = s_cfcw.x[instance];
    cfcw_h(x, 4, 2, s_cfcw.zc);
    *xCorrected = row_of(s_cfcw.zc[0]);
    *rowCorrected = row_of(s_cfcw.zc[1]);
    *lateral = x[0] * 256.0f;
    *distance = x[2] * 256.0f;
    *lateralSpeed = x[1] * 256.0f;
    *speed = x[3] * 256.0f;
}
