/*
 * pending/pedestrian.cpp - the pedestrian detector's section of
 * adas_detect.h until it is written: no detection runs and the tracker is
 * empty. Its own files replace this one.
 */
#include "adas_detect.h"

#include <cstring>

int32_t gPD_Warning;

void PD_Init(void) {}
void PD_DetectFrame(const ADAS_PD_FRAME *) {}

void PD_GetTrack(int32_t, ADAS_PD_TRACK *track)
{
    memset(track, 0, sizeof(*track));
}
