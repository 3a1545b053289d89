/*
 * ldws_autovanish.cpp - the vanishing point learnt while driving.
 *
 * Callers: the frame loop (LDWS_AUTO_INIT at start and after a reload
 * without a stored point), the lane step (loose test and collection at the
 * start of every frame, on the previous frame's lines).
 * Threads: the engine's frame thread only.
 *
 * DESIGN: on fast straight stretches with both lines seen and no departure
 * under way, the crossing point of the two lines is collected; after 100
 * such frames their average becomes the vanishing point, the lane set-up
 * runs again with it and the frame loop hands it to torvan, which stores it
 * in the setup. Until then, with the factory default point, the lane
 * detector runs in a loose mode with relaxed checks and wider windows.
 */
#include "ldws.h"

#include "fcw_records.h"
#include "ldws_geom.h"
#include "ldws_math.h"
#include "ldws_trace.h"

uint8_t m_LdwAuto_SetVanishIsOnce;
uint8_t m_LdwAuto_VanishFrame[100];
uint16_t m_LdwAuto_VanishFrame_X[100];
int32_t m_VanishSave;
int32_t m_LdwAutoVanishSetX = 160;
int32_t m_LdwAutoVanishSetY = 160;

namespace {

constexpr int32_t COLLECT = 100;
constexpr int32_t MIN_SPEED = 60;

} // namespace

void LDWS_AUTO_INIT(void)
{
    m_LdwAuto_bLooseCondition = 0;
    m_LdwAuto_SetVanishIsOnce = 0;
    for (int i = 0; i < COLLECT; ++i) {
        m_LdwAuto_VanishFrame[i] = 0;
        m_LdwAuto_VanishFrame_X[i] = 0;
    }
    m_LdwAutoVanishSetX = 160;
    m_LdwAutoVanishSetY = 160;
    m_VanishSave = 0;
}

void LDWS_AUTO_CheckLooseCondition(void)
{
    if (m_LdwAuto_SetVanishIsOnce == 0 && VANISH_POINT == 160 && _IMGM == 160)
        m_LdwAuto_bLooseCondition = 1;
}

void LDWS_AUTO_SetAutoVanishPoint(int32_t speed)
{
    if (m_LdwAuto_SetVanishIsOnce != 0)
        return;
    const CRoadLine &P = m_PrimaryLane;
    const CRoadLine &A = m_AnotherLane;
    if (speed >= MIN_SPEED && m_real_state == 2 && oVissParam.bLeftWarning == 0 &&
        oVissParam.bRightWarning == 0 && P.a1 != A.a1) {
        int32_t yc = ldws_cross_row(P, A);
        int32_t xc = ldws_x(P, yc);
        bool symmetric =
            D3ABS(D3ABS(CCalcIntensity_ATAN(P.a1)) - D3ABS(CCalcIntensity_ATAN(A.a1))) < 16;
        bool plausible = 120 < yc && yc < 200 && 130 < xc && xc < 190;
        if (symmetric && plausible) {
            for (int i = 0; i + 1 < COLLECT; ++i) {
                m_LdwAuto_VanishFrame[i] = m_LdwAuto_VanishFrame[i + 1];
                m_LdwAuto_VanishFrame_X[i] = m_LdwAuto_VanishFrame_X[i + 1];
            }
            m_LdwAuto_VanishFrame[COLLECT - 1] = static_cast<uint8_t>(yc);
            m_LdwAuto_VanishFrame_X[COLLECT - 1] = static_cast<uint16_t>(xc);
        }
    }

    int32_t n = 0, sumY = 0, sumX = 0;
    for (int i = 0; i < COLLECT; ++i)
        if (m_LdwAuto_VanishFrame[i] != 0) {
            n += 1;
            sumY += m_LdwAuto_VanishFrame[i];
            sumX += m_LdwAuto_VanishFrame_X[i];
        }
    if (n != COLLECT)
        return;

    CAutoCalibration_Init();
    m_LdwAuto_SetVanishIsOnce = 1;
    VANISH_POINT = sumY / COLLECT + 1;
    _IHIGH = VANISH_POINT - 15;
    _ILOW = VANISH_POINT - 140 < 0 ? 0 : VANISH_POINT - 140;
    if (m_LdwAuto_bLooseCondition == 1) {
        _IMGM = sumX / COLLECT + 3;
        LDWS_CarEdges();
    }
    m_LdwAuto_bLooseCondition = 0;
    FCW_Distance_Init();
    m_VanishSave = 1;
    m_LdwAutoVanishSetX = _IMGM;
    m_LdwAutoVanishSetY = VANISH_POINT;
    LDWS_TRACE("ldws_autovanish", 1, "vanishing point learnt: %d, %d\n", _IMGM, VANISH_POINT);
    LDWS_SUB_INIT();
}
