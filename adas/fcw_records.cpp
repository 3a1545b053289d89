/*
 * fcw_records.cpp - the vehicle detector's shared records and outputs.
 *
 * Callers: the vehicle detector writes them; the lane code and the alarm
 * decisions read them. Frame thread only.
 */
#include "fcw_records.h"

#include <cstring>

CFcwRectInfo m_FCW_FinalBox[FCW_FINAL_BOXES];
CFcwRectInfo m_DominantBox[FCW_DOMINANT_SLOTS];
CFcwRectInfo m_PrevDominantBox[FCW_DOMINANT_SLOTS];
int32_t IsPrevDominantBox[FCW_DOMINANT_SLOTS];
int32_t m_IsVehicle[FCW_DOMINANT_SLOTS];
int32_t m_IsPrevVehicle[FCW_DOMINANT_SLOTS];
int32_t m_IsVehicleFrame[FCW_DOMINANT_SLOTS][FCW_VEHICLE_FRAMES];
int32_t m_2IsVehicle;
int32_t m_FCW_EstimatedTTC;
int32_t m_FCW_bSecondAlarm;
int32_t m_FCW_bSecondAlarmII;
uint8_t uFCW_bRelativeAlarm;

CFcwRectInfo *CFcwRectInfo_INIT(CFcwRectInfo *rect)
{
    std::memset(rect, 0, sizeof *rect);
    rect->sMergeLink = -1;
    return rect;
}
