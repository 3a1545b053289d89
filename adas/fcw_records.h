/*
 * fcw_records.h - vehicle-detection records shared with the lane code.
 *
 * The forward vehicle detector keeps its state in static records that the
 * lane step, the lane tracker, the departure decision and the alarm
 * decisions read, and partly reset: the box record and the detector's
 * published outputs. Boxes are rows from the top of the 320 x 240 picture;
 * a box is present exactly when its sBottom is greater than 0. Lane slot 0
 * is the own lane, 1 and 2 the neighbouring lanes; the dominant-box arrays
 * have five slots. Frame thread only.
 */
#pragma once

#include "ldws_records.h"

#include <stddef.h>
#include <stdint.h>

#define FCW_LANE_SLOTS 3
#define FCW_DOMINANT_SLOTS 5
#define FCW_FINAL_BOXES 10
#define FCW_VEHICLE_FRAMES 10

/* A candidate, group, dominant or final vehicle box. */
typedef struct tagCFcwRectInfo {
    int16_t sLeft;
    int16_t sBottom; /* shadow or tyre row; present when > 0 */
    int16_t sTop;
    int16_t sRight;
    int16_t sWidth;
    int16_t sHeight;
    int16_t sMergeLink; /* -1: not merged */
    int16_t sReserved0[2];
    int16_t sWidthRatio;
    int16_t sReject;
    int16_t sCandidateMark;
    int16_t sStatus;
    int16_t sRefLineRatio;
    int16_t sWidthBottom;
    int16_t sVertLeft;
    int16_t sVertRight;
    int16_t sFillRatio;
    int16_t sVertBottom;
    uint8_t uReserved1;
    uint8_t uTrackLevel;
    int16_t sLeftMargin;
    int16_t sRightMargin;
    uint8_t uReserved2;
    uint8_t uShadowBright;
    int16_t sDistance;
    int16_t sRawBottom;
    int16_t sOrigLeft;
    int16_t sOrigRight;
} CFcwRectInfo;

static_assert(offsetof(CFcwRectInfo, sVertBottom) == 36);
static_assert(offsetof(CFcwRectInfo, sLeftMargin) == 40);
static_assert(offsetof(CFcwRectInfo, sDistance) == 46);
static_assert(sizeof(CFcwRectInfo) == 54);

CFcwRectInfo *CFcwRectInfo_INIT(CFcwRectInfo *rect);

/* Published outputs and shared state. */
extern CFcwRectInfo m_FCW_FinalBox[FCW_FINAL_BOXES];     /* [0] the main target */
extern CFcwRectInfo m_DominantBox[FCW_DOMINANT_SLOTS];
extern CFcwRectInfo m_PrevDominantBox[FCW_DOMINANT_SLOTS];
extern int32_t IsPrevDominantBox[FCW_DOMINANT_SLOTS];
extern int32_t m_IsVehicle[FCW_DOMINANT_SLOTS];          /* confirmed per slot */
extern int32_t m_IsPrevVehicle[FCW_DOMINANT_SLOTS];
extern int32_t m_IsVehicleFrame[FCW_DOMINANT_SLOTS][FCW_VEHICLE_FRAMES];
extern int32_t m_2IsVehicle;          /* slot 0 confirmed in any of the last 20 frames */
extern int32_t m_FCW_EstimatedTTC;    /* headway time, ms */
extern int32_t m_FCW_bSecondAlarm;    /* headway alarm request */
extern int32_t m_FCW_bSecondAlarmII;  /* always 0 */
extern uint8_t uFCW_bRelativeAlarm;   /* closing-speed alarm request */

/* Rebuilds the distance map and the distance filter constants for the
 * current vanishing row. */
void FCW_Distance_Init(void);

/* Vehicle search regions from the lane result: one side of the own lane
 * from a lane line (slot is not used), both sides from the tracker's
 * filtered lines, and the neighbouring lanes from the own lane. */
void FCW_MakeRegion(int32_t slot, CRoadLine line);
void FCW_KalmanMakeRegion(void);
void FCW_KalmanMakeOuterRegion(void);
