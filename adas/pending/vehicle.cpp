/*
 * pending/vehicle.cpp - the night vehicle detector's and the front-car
 * start detector's section of adas_detect.h until they are written: every
 * step does nothing, no vehicle is found by night and the front-car start
 * detector never fires. Their own files replace this one.
 */
#include "adas_detect.h"

void FCW_NIGHT_LUMORA_Init(void) {}
void G2G_INIT(void) {}
void FCW_NIGHT_LUMORA_Main(uint8_t *, uint8_t *, uint8_t *, uint8_t *, int32_t, int32_t, int16_t) {}
int32_t G2G_Main(uint8_t *) { return 0; }
