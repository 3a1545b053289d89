/*
 * ldws_setup.cpp - the lane detector's set-up and its availability accumulator.
 *
 * Callers: the frame loop (LDWS_INIT at start and after every setup
 * reload), the automatic vanishing point (CAutoCalibration_Init and
 * LDWS_SUB_INIT once it has learnt a point), the lane step (the accumulator
 * at the end of every frame).
 * Threads: the engine's frame thread only.
 *
 * DESIGN: every image constant of the lane detector derives from three
 * installation values: the camera height, the car width and the vanishing
 * point. Pixel widths are stated for the reference height of 1300 mm and
 * scale by 1300 / height. The accumulator watches the last ten lane results
 * and declares lanes available once 8 of them had a line or 6 had two; the
 * first frame on which that fails after lanes were available empties it.
 */
#include "ldws.h"

#include "ldws_trace.h"

#include <array>

int32_t CAccumulator_IsPrevAvailable;
int32_t CAccumulator_IsStart;
int32_t CAccumulator_n;
int32_t CAccumulator_n1;
int32_t CAccumulator_n2;
int32_t CAccumulator_onelane[LDWS_ACC_WINDOW];
int32_t CAccumulator_twolane[LDWS_ACC_WINDOW];

namespace {

constexpr int32_t REF_HEIGHT = 1300;

/* Car-width scale k at vanishing rows 100, 110, ..., 200. */
constexpr std::array<int32_t, 11> EDGE_SCALE = {5671, 5145, 4705, 4331, 4011, 3732,
                                               3487, 3271, 3078, 2904, 2747};
constexpr int32_t EDGE_SCALE_ABOVE = 2605;

/* The table's fill of the distance map; the vehicle set-up has its own. */
constexpr int32_t DISTANCE_DIVISOR = 268;

int32_t edge_scale(int32_t v)
{
    if (v <= 100)
        return EDGE_SCALE[0];
    if (v > 200)
        return EDGE_SCALE_ABOVE;
    int32_t n = ((v - 1) / 10) * 10; /* band (n, n + 10] */
    int32_t lo = EDGE_SCALE[static_cast<size_t>((n - 100) / 10)];
    int32_t hi = EDGE_SCALE[static_cast<size_t>((n - 100) / 10 + 1)];
    return hi + (n + 10 - v) * (lo - hi) / 10;
}

} // namespace

/* ---- set-up ------------------------------------------------------------------------ */

void LDWS_CarEdges(void)
{
    int32_t k = edge_scale(VANISH_POINT);
    int32_t w = (m_VehicleWidth * 320) / ((((k * m_VehicleHeight) / 1000) * 574) / 1000);
    _LEFTEDGE = (320 - w) / 2;
    _RIGHTEDGE = 320 - _LEFTEDGE;
    _LEFTEDGE += _IMGM - 160;
    _RIGHTEDGE += _IMGM - 160;
    _REALCENTER = (_LEFTEDGE + _RIGHTEDGE) / 2;
}

void CAutoCalibration_Init(void)
{
    int32_t h = m_VehicleHeight;
    m_RefVehicleHeight = REF_HEIGHT;
    m_KALMAN_CAMERA_HEIGHT = static_cast<float>(h / 1000.0);
    _WIDTH_MID2 = REF_HEIGHT * 265 / h;
    _WIDTH_MIN2 = REF_HEIGHT * 175 / h;
    _WIDTH_MAX2 = REF_HEIGHT * 400 / h;
    _WIDTH_MID1 = _WIDTH_MID2 / 2;
    _WIDTH_MIN1 = _WIDTH_MIN2 / 2;
    _WIDTH_MAX1 = _WIDTH_MAX2 / 2;
    _GBasicBandWidth = REF_HEIGHT * 60 / h;
    _GNarrowBandWidth = REF_HEIGHT * 37 / h;
    _GNormalBandWidth = REF_HEIGHT * 60 / h;
    LDWS_CarEdges();
    _TAGPOINT1 = 50;
    _TAGPOINT2 = 100;
    _IHIGH = VANISH_POINT - 15;
    _ILOW = VANISH_POINT - 140 < 0 ? 0 : VANISH_POINT - 140;
    _GBrightLimit = 25;
    _TRIGGERVAL = REF_HEIGHT * 11 / h;
}

void LDWS_USER_INIT(void)
{
    CAutoCalibration_Init();
}

void LDWS_SUB_INIT(void)
{
    int32_t h = m_VehicleHeight;
    CCheckState_Init();
    CAccumulator_Init();
    CRoadLine_INIT(&m_PrevPrimaryLane);
    CRoadLine_INIT(&m_PrevAnotherLane);
    m_prevstate = m_state = 0;
    m_prevprev_real_state = m_prev_real_state = 0;
    m_LeftPoint_a0 = m_prevLeftPoint_a0 = m_prevprevLeftPoint_a0 = m_prevprevprevLeftPoint_a0 =
        LDWS_NO_COLUMN;
    m_RightPoint_a0 = m_prevRightPoint_a0 = m_prevprevRightPoint_a0 =
        m_prevprevprevRightPoint_a0 = LDWS_NO_COLUMN;
    m_PrevCrossCheck = 0;
    m_IsCrossLine = 0;
    m_LdwAuto_bLooseCondition = 0;
    for (int i = 0; i < 25; ++i)
        m_CheckInterval[i] = 0;
    for (int32_t &w : m_AverageRoadWidth)
        w = 0;
    m_AverageRoadWidthMean = 0;
    m_DistanceMap[0] = m_DistanceMap[1] = m_DistanceMap[2] = 0;
    for (int32_t d = 3; d < LDWS_DISTANCE_MAP; ++d)
        m_DistanceMap[d] = (h * VANISH_POINT) / (d * DISTANCE_DIVISOR) + (239 - VANISH_POINT);
    m_LDW_KalmanWarningPrevLeft_a0 = 0;
    m_LDW_KalmanWarningPrevRight_a0 = 0;
}

void LDWS_INIT(void)
{
    LDWS_TRACE("ldws_setup", 2, "LDWS_INIT vanish %d,%d height %d width %d\n", _IMGM,
               VANISH_POINT, m_VehicleHeight, m_VehicleWidth);
    LDWS_USER_INIT();
    LDWS_SUB_INIT();
}

/* ---- availability accumulator ------------------------------------------------------- */

void CAccumulator_Init(void)
{
    CAccumulator_IsAvailable = 0;
    CAccumulator_IsPrevAvailable = 0;
    CAccumulator_IsStart = 0;
    for (int i = 0; i < LDWS_ACC_WINDOW; ++i)
        CAccumulator_onelane[i] = CAccumulator_twolane[i] = 0;
    CAccumulator_n = CAccumulator_n1 = CAccumulator_n2 = 0;
}

void CAccumulator_InsertInt(int32_t *window, int32_t value)
{
    if (CAccumulator_IsStart == 0) {
        window[CAccumulator_n - 1] = value; /* the caller has counted the frame */
        return;
    }
    for (int i = 0; i + 1 < LDWS_ACC_WINDOW; ++i)
        window[i] = window[i + 1];
    window[LDWS_ACC_WINDOW - 1] = value;
}

void CAccumulator_AccumulateValue(int32_t run, int32_t state)
{
    if (run < 1) {
        CAccumulator_Init();
    } else {
        if (CAccumulator_IsStart == 0)
            CAccumulator_n += 1;
        CAccumulator_InsertInt(CAccumulator_onelane, state == 2 || state == 1 ? 1 : 0);
        CAccumulator_InsertInt(CAccumulator_twolane, state == 2 ? 1 : 0);
        if (CAccumulator_n == LDWS_ACC_WINDOW) {
            CAccumulator_IsStart = 1;
            CAccumulator_n1 = CAccumulator_n2 = 0;
            for (int i = 0; i < LDWS_ACC_WINDOW; ++i) {
                CAccumulator_n1 += CAccumulator_onelane[i] != 0;
                CAccumulator_n2 += CAccumulator_twolane[i] != 0;
            }
            if (CAccumulator_n1 < 8 && CAccumulator_n2 < 6) {
                CAccumulator_IsAvailable = 0;
                if (CAccumulator_IsPrevAvailable == 1)
                    CAccumulator_Init(); /* a lost lane starts the count again */
            } else {
                CAccumulator_IsAvailable = 1;
            }
        }
    }
    CAccumulator_IsPrevAvailable = CAccumulator_IsAvailable;
}
