/*
 * pending/vehicle.cpp - the vehicle detector's section of adas_detect.h
 * until the vehicle detectors are written: every step does nothing, no
 * vehicle is found and the front-car start detector never fires. Their own
 * files replace this one.
 */
#include "adas_detect.h"
#include "fcw_records.h"

#include <cstring>

void FCW_Init(void) {}
void FCWS_KalmanInit(void) {}
void FCWS_KalmanInit_HD(void) {}
void FCW_NIGHT_LUMORA_Init(void) {}
void G2G_INIT(void) {}
void FCW_CheckCrossLine(void) {}
int32_t FCW_CalculateOverallThreshold(const uint8_t *) { return 0; }
void FCW_Main(uint8_t *, int32_t, int32_t, int16_t) {}
void FCW_NIGHT_LUMORA_Main(uint8_t *, uint8_t *, uint8_t *, uint8_t *, int32_t, int32_t, int16_t) {}
int32_t G2G_Main(uint8_t *) { return 0; }

/* What the lane code calls: the distance filters' constants after a learnt
 * vanishing point, and the search regions from the lane result. */
void FCW_Distance_Init(void) {}
void FCW_MakeRegion(int32_t, CRoadLine) {}
void FCW_KalmanMakeRegion(void) {}
void FCW_KalmanMakeOuterRegion(void) {}

void FCW_GetView(ADAS_VEHICLE_VIEW *view)
{
    memset(view, 0, sizeof(*view));
}
