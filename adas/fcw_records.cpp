/*
 * fcw_records.cpp - the vehicle detector's records, outputs and state.
 *
 * Every array and flag of the forward vehicle detector lives here, for the
 * whole run of the engine; FCW_Init (fcw_setup.cpp) is their only reset.
 * Callers: the detector's stages write them; the frame loop, the alarm
 * decisions, the report and the lane code read them. Frame thread only.
 */
#include "fcw.h"

#include <cstring>

/* ---- published outputs ----------------------------------------------------------- */

CFcwRectInfo m_FCW_FinalBox[FCW_FINAL_BOXES];
// Static storage starts these boxes at zero, which reads as no box present. Their sMergeLink is
// then 0 and not -1, so the initialiser must run before that link is used.
CFcwRectInfo m_FCW_PrevFinalBox;
CFcwRectInfo m_DominantBox[FCW_DOMINANT_SLOTS];
// When the generations are shifted, the oldest copy has to be written first; starting with this
// one would spread the newest box through all of them.
CFcwRectInfo m_PrevDominantBox[FCW_DOMINANT_SLOTS];
CFcwRectInfo m_PrevPrevDominantBox[FCW_DOMINANT_SLOTS];
CFcwRectInfo m_PrevPrevPrevDominantBox[FCW_DOMINANT_SLOTS];
// The flag and its box are separate, and the night code tests the flag before it compares earlier
// boxes. Whoever clears or fills a box must therefore change both together, as DetectFinalPairLamp
// does.
int32_t IsDominantBox[FCW_DOMINANT_SLOTS], IsRealDominantBox[FCW_DOMINANT_SLOTS];
int32_t IsPrevDominantBox[FCW_DOMINANT_SLOTS], IsRealPrevDominantBox[FCW_DOMINANT_SLOTS];
int32_t IsPrevPrevDominantBox[FCW_DOMINANT_SLOTS];
int32_t IsRealPrevPrevDominantBox[FCW_DOMINANT_SLOTS];
int32_t IsPrevPrevPrevDominantBox[FCW_DOMINANT_SLOTS];
int32_t IsRealPrevPrevPrevDominantBox[FCW_DOMINANT_SLOTS];
int32_t m_IsVehicle[FCW_DOMINANT_SLOTS];
int32_t m_IsPrevVehicle[FCW_DOMINANT_SLOTS];
int32_t m_2IsVehicle;
int32_t m_FCW_EstimatedTTC;
int32_t m_FCW_bSecondAlarm;
int32_t m_FCW_bSecondAlarmII;
uint8_t uFCW_bRelativeAlarm;
uint8_t m_FCW_Alarm_UFCW;
uint8_t m_FCW_Alarm_UFCW2;
float fFCW_RelativeTTC;
float m_blackbox_ref_ttc;
float fFcwKalmanDistanceM;
float fFcwKalmanSpeedKph;
int16_t m_FCW_LastDistanceM;
// While this is nonzero, DetectFinalPairLamp skips the comparison of lamp pair and box by
// distance.
uint8_t uFcwIsCarNear;

float m_FCW_FinalBox_History_KalmanDistance[FCW_HISTORY];
float m_FCW_FinalBox_History_KalmanSpeed[FCW_HISTORY];
int32_t m_FCW_History_CarBottom[FCW_HISTORY];
int32_t m_FCW_FinalBoxWidth[FCW_HISTORY];
float m_FCW_FinalBoxWidth_Distance[FCW_HISTORY];
float m_FCW_FinalBoxWidth_Speed[FCW_HISTORY];
int32_t m_FCW_History_iFcwBottomMeasure[FCW_HISTORY];
// The length is 15 and not FCW_HISTORY, and several arrays below also have lengths of their own. A
// shared loop over 30 entries would run past the shorter ones.
float m_fFcw_History_KalmanSpeedKph[15];
int32_t m_IsVehicleFrame[FCW_DOMINANT_SLOTS][FCW_VEHICLE_FRAMES];
uint8_t m_IsVehicleFrameII[20];
uint16_t m_FCW_EstimatedTTCFrames[10];
uint8_t m_FCW_IsVerticalDominant[FCW_LANE_SLOTS][5];
uint8_t uFcwInitCarFrames[FCW_LANE_SLOTS][10];
int16_t m_FCW_History_AccZ[50];
int32_t m_FCW_History_CarSpeed[FCW_HISTORY];
uint16_t m_FCW_History_Luminance[300];

// The second index is a picture row and must lie in 0 to 239; the night code clamps its rows
// before each lookup.
int16_t FCW_LeftRgnX[FCW_LANE_SLOTS][240], FCW_RightRgnX[FCW_LANE_SLOTS][240];
int16_t FCW_NIGHT_LeftRgnX[240], FCW_NIGHT_RightRgnX[240];

CFcwVerticalRect m_FCW_VerticalPairRect;
// The night path clears this before it looks for pairs and sets it only for a steady history.
// DAY_Tracking reads it, so the pair search has to come first in a frame.
uint32_t IsUseLowerVerticalPairRect;

/* ---- working state ------------------------------------------------------------------ */

float fRcwRelatveTtcRef[101];

int32_t m_nNoVehicle[FCW_DOMINANT_SLOTS];
CFcwRectInfo m_FCW_LastDominantBox[FCW_DOMINANT_SLOTS];
uint8_t uFcwInitCarWidth[FCW_LANE_SLOTS];
int32_t m_FCW_LastEstimatedTTC;
int32_t m_FCW_SameVehicleNo;
int32_t m_FCW_EstimatedDistance;
int32_t bFCW_PrevWarningI, bFCW_PrevWarningII;
int32_t m_FCW_VanishX, m_FCW_VanishY;
// Starts at 200, so filling the state with zeros does not bring back its starting value; the same
// holds for uFcwTimes with 40.
int32_t m_FCW_MaxRegionY = 200;
int32_t bFcwIsUseTireTrace;
uint8_t uFcwDetectMode;
int32_t m_FCW_PrevLeftRgnX, m_FCW_PrevRightRgnX;

uint8_t uFcwTimes = 40;
uint8_t uFcwMinBright, uFcwMaxBright, uFcwRoadBright, uFcwRoadBrightAll;
uint8_t uLdwMeanUpperBrightness;
uint8_t uFcwNewThreshold[240];

CFcwLineInfo m_FCWLine2[FCW_MAX_LINES2];
int32_t nFCWLine2;
CFcwRectInfo m_FCW_Group[FCW_MAX_GROUPS];
int32_t nFCW_Group;
CFcwRectInfo m_FCW_ReGroupTHR2[FCW_MAX_REGROUPS];
int32_t nFCW_ReGroupTHR2;
CFcwRectInfo m_FCW_ReGroup[FCW_MAX_REGROUPS];
int32_t nFCW_ReGroup;
CFcwLineInfo m_FCW_ReGroupTireLine[FCW_DOMINANT_SLOTS][FCW_TIRE_LINES];
CFcwLineInfo m_FCW_PrevReGroupTireLine[FCW_DOMINANT_SLOTS];

// One byte for each pixel, row after row: column x of row y is at y * 320 + x, so row 2, column 5
// is byte 645.
uint8_t ImgHorizontalEdge[320 * 240];
// The night path clears 300 entries here at the start of its pair search, so FCW_MAX_VLINES must
// not fall below that.
CFcwLineInfo m_FcwVerticalLine[FCW_MAX_VLINES];
int32_t nFcwVeticalLine;
// The night search clears 30 entries and fills at most 29, so the capacity must be at least 30.
CFcwVerticalRect m_FCW_VerticalGroup[FCW_MAX_VGROUPS];
int32_t nFCW_VerticalGroup;
CFcwVerticalRect m_FCW_VerticalFinalGroup[FCW_MAX_VFINAL];
// Reset to 0 by make_pairs, which then counts up to 50 at most. Entries of the array at or beyond
// this count are not valid pairs.
int32_t nFCW_VerticalFinalGroup;
CFcwVerticalRect m_FCW_VerticalFinalGroupAll[FCW_LANE_SLOTS][FCW_MAX_VFINAL_ALL];
int32_t nFCW_VerticalFinalGroupAll[FCW_LANE_SLOTS];
CFcwVerticalRect m_FCW_MinMaxVerticalFinalGroup[FCW_LANE_SLOTS];
// The night path uses lane slot 0 only, with the newest rectangle at index 9 and the steadiness
// judged on indices 5 to 9.
CFcwVerticalRect m_FCW_LowerVerticalPairRect[FCW_LANE_SLOTS][10];

CFcwLineInfo m_FcwVerticalLineFinal[FCW_MAX_VLINES_FINAL];
int32_t nFcwVeticalLineFinal;
CFcwVerticalRect m_FCW_VerticalGroupFinal[FCW_MAX_VGROUP_FINAL];
int32_t nFCW_VerticalGroupFinal;
CFcwVerticalRect m_FCW_PairVerticalGroupFinal[FCW_MAX_PAIRS_FINAL];
int32_t nFCW_PairVerticalGroupFinal;
CFcwVerticalRect m_FCW_PairVerticalGroupFinalLowest;

CFcwRectInfo m_FCW_SideReGroup[FCW_LANE_SLOTS][FCW_MAX_SIDE];
int32_t nFCW_SideReGroup[FCW_LANE_SLOTS];
CFcwRectInfo m_FCW_PrevSideReGroup[FCW_LANE_SLOTS][FCW_MAX_SIDE];
int32_t nFCW_PrevSideReGroup[FCW_LANE_SLOTS];

CRectPos m_FCW_TireTraceWindow[FCW_LANE_SLOTS];
CFcwLineInfo m_FCW_TireTracedLine[FCW_LANE_SLOTS];
CFcwLineInfo m_FCW_PrevTireTracedLine[FCW_LANE_SLOTS];
int32_t m_FCW_TireTracedLine_MinBright[10], m_FCW_TireTracedLine_AvgBright[10];

CFcwRectInfo m_FCW_CarNearLastBox;
CRectPos m_FCW_NearLastTireTraceWindow;
CFcwLineInfo m_FCW_NearLastTireTracedLine;
float m_fcw_bottom_constant;
float fFcwFinalDistance;
CFcwRectInfo m_FCW_FinalDistanceBox;

int16_t iFcwBottomMeasure[6];
int16_t iFcwBottomPredict, iFcwBottomCorrect;
int16_t iFcwXMeasure, iFcwXPredict, iFcwXCorrect;
int16_t iFcwXMeasureR, iFcwXPredictR, iFcwXCorrectR;
uint8_t uFcwIsVehicleInDrivingLane;
uint8_t uFcwIsKalmanObjNew;
int32_t m_FCW_nKalmanNew;
float fFcwXKalmanDistanceM, fFcwXKalmanSpeedKph;
float m_KalmanFilteredDistance;
float fFcwKalmanPrevDistanceM;
int16_t iFcwBottomMeasure_WidthDist, iFcwBottomPredict_WidthDist, iFcwBottomCorrect_WidthDist;
uint8_t uFcwIsKalmanObjNew_WidthDist;
float fFcwKalmanDistanceM_WidthDist, fFcwKalmanSpeedKph_WidthDist;
float m_FCW_PrevLPF_Distance, m_FCW_PrevLPF_Speed;
int32_t m_FCW_NIGHT_LUMORA_distance_diff;

uint8_t uFCW_IsRelativeAlarm, uFCW_IsPrevRelativeAlarm, uFCW_IsPrevPrevRelativeAlarm,
    uFCW_IsPrevPrevPrevRelativeAlarm;
float fFCW_PrevRelativeTTC;
int32_t m_FCW_Alarm_UFCW_IsOnce;
int16_t m_FCW_IsDeceleration;
int16_t m_FCW_Is_bSecondAlarmCheck, m_FCW_Is_bRelativeAlarmCheck;
int16_t m_FCW_IsSpeedDeceleration;
int32_t m_FCW_Luminance_N;

CRectPos m_FCW_DarkFlowWindow;
CFcwRectInfo m_FCW_DarkFlowGroup[30];
int32_t nFCW_DarkFlowGroup;
CFcwRectInfo m_FCW_DarkFlowReGroup[10];
int32_t nFCW_DarkFlowReGroup;
CFcwRectInfo m_FCW_PrevDarkFlowReGroup[10];
int32_t nFCW_PrevDarkFlowReGroup;
CFcwRectInfo m_FCW_DarkFlowDominantBox, m_FCW_PrevDarkFlowDominantBox;
CRectPos m_FCW_OpticalFlowWindow;
CFcwLineInfo m_FCW_OpticalFlowLine, m_FCW_PrevOpticalFlowLine;

/* ---- initialisers ------------------------------------------------------------------- */

CFcwRectInfo *CFcwRectInfo_INIT(CFcwRectInfo *rect)
{
    std::memset(rect, 0, sizeof *rect);
    // Zero would be a valid index of a regrouped box, so the cleared record needs -1 to say that
    // it was not merged.
    rect->sMergeLink = -1;
    return rect;
}

CFcwLineInfo *CFcwLineInfo_INIT(CFcwLineInfo *line)
{
    std::memset(line, 0, sizeof *line);
    // The field has eight bits and 255 means ungrouped, which leaves 0 to 254 for real group
    // numbers.
    line->uGroup = 255;
    return line;
}

CFcwVerticalRect *CFcwVerticalRect_INIT(CFcwVerticalRect *rect)
{
    // Read before the memset and put back after it, so this one field survives a reset. The record
    // must therefore already hold a defined value, as static storage does; a plain copy of the
    // record still overwrites the field.
    int32_t keep = rect->iUntouched;
    std::memset(rect, 0, sizeof *rect);
    rect->uGroup = 255;
    rect->iUntouched = keep;
    return rect;
}

CRectPos *CRectPos_INT(CRectPos *rect)
{
    // A bottom of 0 makes the window absent, so no separate flag has to be cleared.
    std::memset(rect, 0, sizeof *rect);
    return rect;
}

CBottsDot *CBottsDot_INIT(CBottsDot *dot)
{
    std::memset(dot, 0, sizeof *dot);
    // The third value rests at -9999, so a record filled only with zeros is not in its reset
    // state.
    dot->iValue[2] = -9999;
    return dot;
}
