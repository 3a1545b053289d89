/*
 * pending/lane.cpp - the lane detector's section of adas_detect.h until the
 * lane detector is written: every step does nothing and no lane is held
 * (the lane records stay as their initialisers left them). The lane
 * detector's own files replace this one.
 */
#include "adas_detect.h"

int32_t m_VanishSave;
int32_t m_LdwAutoVanishSetX = 160;
int32_t m_LdwAutoVanishSetY = 160;

void LDWS_INIT(void) {}
void LDWS_AUTO_INIT(void)
{
    m_VanishSave = 0;
    m_LdwAutoVanishSetX = 160;
    m_LdwAutoVanishSetY = 160;
}
void LDWS_LaneDetectStep(uint8_t *, int32_t, int32_t) {}
void LDWS_KalmanInit(void) {}
void LDWS_KalmanMain(void) {}
int32_t LDWS_KalmanWarning(int32_t, int32_t) { return 0; }
