/*
 * fcw_records.h - the forward vehicle detector's records and published state.
 *
 * The vehicle detector keeps all of its state in static records and arrays
 * that live as long as the engine. This header holds the record types that
 * every stage exchanges (boxes, edge lines, vertical rectangles, search
 * windows), their initialisers, and the detector's outputs that the rest of
 * the engine reads: the frame loop, the alarm decisions, the report, the
 * lane step, the lane tracker and the departure decision. The detector's
 * stages and their working arrays are declared in fcw.h.
 *
 * Coordinates: pixels of the 320 x 240 analysis picture, columns 0..319
 * from the left, rows 0..239 from the top (the lane code counts rows from
 * the bottom; ldws_records.h). "Rows below the horizon" is
 * row + VANISH_POINT - 239. A box is present exactly when its sBottom is
 * greater than 0. Lane slot 0 is the own lane, 1 the left and 2 the right
 * neighbouring lane; the dominant-box arrays have five slots. Records are
 * plain data copied by value; the layouts are fixed (little-endian, no
 * hidden padding) and checked below.
 *
 * Frame thread only: the detector writes, the readers run after it on the
 * same thread.
 */
#pragma once

#include "ldws_records.h"

#include <stddef.h>
#include <stdint.h>

#define FCW_LANE_SLOTS 3
#define FCW_DOMINANT_SLOTS 5
#define FCW_FINAL_BOXES 10
#define FCW_VEHICLE_FRAMES 10
#define FCW_TIRE_LINES 15
#define FCW_HISTORY 30

/* ---- records -------------------------------------------------------------------- */

/* A candidate, group, dominant or final vehicle box. */
typedef struct tagCFcwRectInfo {
    int16_t sLeft;
    int16_t sBottom; /* shadow or tyre row; present when > 0 */
    int16_t sTop;    /* dominant and final boxes: sBottom - expected width */
    int16_t sRight;
    int16_t sWidth;  /* sRight - sLeft + 1 */
    int16_t sHeight; /* sBottom - sTop + 1; 2 for a single far line */
    int16_t sMergeLink; /* regrouped box it was merged into; -1 not merged */
    int16_t sReserved0[2];
    int16_t sWidthRatio;    /* 100 x width / expected width at sBottom */
    int16_t sReject;        /* 0 valid candidate, else the check's code */
    int16_t sCandidateMark; /* 10 taken by the dominant-box scan */
    int16_t sStatus;        /* 1 side-lane vehicle; 100 tracked by the filter */
    int16_t sRefLineRatio;  /* first merged line, % of the width */
    int16_t sWidthBottom;   /* bottom row from the width-based distance, 0 none */
    int16_t sVertLeft;      /* columns confirmed by vertical edges, 0 none */
    int16_t sVertRight;
    int16_t sFillRatio;  /* summed line length, % of the area */
    int16_t sVertBottom; /* bottom row confirmed by vertical edges */
    uint8_t uReserved1;
    uint8_t uTrackLevel; /* dominant box 0..3, side box 0..8 */
    int16_t sLeftMargin; /* % of the region width, modulo 256 */
    int16_t sRightMargin;
    uint8_t uReserved2;
    uint8_t uShadowBright; /* shadow threshold under the box, 15..60 */
    int16_t sDistance;     /* whole metres, 0..80 */
    int16_t sRawBottom;    /* bottom before clipping to the region */
    int16_t sOrigLeft;     /* columns before the vertical-edge refinement */
    int16_t sOrigRight;
} CFcwRectInfo;

/* One horizontal or vertical edge line. */
typedef struct tagCFcwLineInfo {
    int16_t sX0; /* first column; a vertical line's column */
    int16_t sX1; /* last column; a vertical line's column again */
    int16_t sY;  /* row; a vertical line's top row */
    int16_t sY1; /* a vertical line's bottom row; 0 for horizontal lines */
    uint8_t uGroup; /* 255 ungrouped */
    uint8_t uUsed;  /* 1 once merged into a group */
    uint8_t uExcluded; /* nonzero keeps a vertical line out of the grouping */
    uint8_t uPolarity; /* vertical lines: 64 or 220, see fcw.h */
    int16_t sReserved[2];
} CFcwLineInfo;

/* A group of vertical edges forming a rectangle. */
typedef struct tagCFcwVerticalRect {
    int16_t sLeft;
    int16_t sTop;
    int16_t sRight;
    int16_t sBottom;
    uint8_t uGroup; /* 255 none */
    uint8_t uFlag;
    uint8_t uPolarity;
    uint8_t uReserved0;
    uint32_t uReserved1;
    int16_t sReserved2[2];
    int32_t iUntouched; /* the initialiser leaves it alone */
} CFcwVerticalRect;

/* A search window (note the order differs from CFcwRectInfo). */
typedef struct tagCRectPos {
    int16_t sLeft;
    int16_t sTop;
    int16_t sRight;
    int16_t sBottom; /* absent when below 1 */
    int16_t sReserved0[2];
    uint32_t uReserved1;
} CRectPos;

typedef struct tagCBottsDot {
    int32_t iValue[6];
} CBottsDot;

static_assert(offsetof(CFcwRectInfo, sBottom) == 2);
static_assert(offsetof(CFcwRectInfo, sMergeLink) == 12);
static_assert(offsetof(CFcwRectInfo, sWidthRatio) == 18);
static_assert(offsetof(CFcwRectInfo, sWidthBottom) == 28);
static_assert(offsetof(CFcwRectInfo, sVertBottom) == 36);
static_assert(offsetof(CFcwRectInfo, uTrackLevel) == 39);
static_assert(offsetof(CFcwRectInfo, sLeftMargin) == 40);
static_assert(offsetof(CFcwRectInfo, uShadowBright) == 45);
static_assert(offsetof(CFcwRectInfo, sDistance) == 46);
static_assert(offsetof(CFcwRectInfo, sOrigRight) == 52);
static_assert(sizeof(CFcwRectInfo) == 54);
static_assert(offsetof(CFcwLineInfo, uGroup) == 8);
static_assert(offsetof(CFcwLineInfo, uPolarity) == 11);
static_assert(sizeof(CFcwLineInfo) == 16);
static_assert(offsetof(CFcwVerticalRect, uGroup) == 8);
static_assert(offsetof(CFcwVerticalRect, uPolarity) == 10);
static_assert(offsetof(CFcwVerticalRect, iUntouched) == 20);
static_assert(sizeof(CFcwVerticalRect) == 24);
static_assert(offsetof(CRectPos, sBottom) == 6);
static_assert(sizeof(CRectPos) == 16);
static_assert(sizeof(CBottsDot) == 24);

/* The only way records are reset; arrays are reset element by element. */
CFcwRectInfo *CFcwRectInfo_INIT(CFcwRectInfo *rect); /* all 0, sMergeLink -1 */
CFcwLineInfo *CFcwLineInfo_INIT(CFcwLineInfo *line); /* all 0, uGroup 255 */
CFcwVerticalRect *CFcwVerticalRect_INIT(CFcwVerticalRect *rect); /* integers 0, uGroup 255 */
CRectPos *CRectPos_INT(CRectPos *rect);                         /* all 0 */
CBottsDot *CBottsDot_INIT(CBottsDot *dot);                      /* 0, 0, -9999, 0, 0, 0 */

/* ---- published outputs ------------------------------------------------------------ */

extern CFcwRectInfo m_FCW_FinalBox[FCW_FINAL_BOXES]; /* [0] the main target, 6..9 side */
extern CFcwRectInfo m_FCW_PrevFinalBox;
extern CFcwRectInfo m_DominantBox[FCW_DOMINANT_SLOTS];
extern CFcwRectInfo m_PrevDominantBox[FCW_DOMINANT_SLOTS];
extern CFcwRectInfo m_PrevPrevDominantBox[FCW_DOMINANT_SLOTS];
extern CFcwRectInfo m_PrevPrevPrevDominantBox[FCW_DOMINANT_SLOTS];
/* 1 when the slot has a dominant box this frame; Real: found, not carried. */
extern int32_t IsDominantBox[FCW_DOMINANT_SLOTS], IsRealDominantBox[FCW_DOMINANT_SLOTS];
extern int32_t IsPrevDominantBox[FCW_DOMINANT_SLOTS], IsRealPrevDominantBox[FCW_DOMINANT_SLOTS];
extern int32_t IsPrevPrevDominantBox[FCW_DOMINANT_SLOTS];
extern int32_t IsRealPrevPrevDominantBox[FCW_DOMINANT_SLOTS];
extern int32_t IsPrevPrevPrevDominantBox[FCW_DOMINANT_SLOTS];
extern int32_t IsRealPrevPrevPrevDominantBox[FCW_DOMINANT_SLOTS];
extern int32_t m_IsVehicle[FCW_DOMINANT_SLOTS]; /* confirmed per slot */
extern int32_t m_IsPrevVehicle[FCW_DOMINANT_SLOTS];
extern int32_t m_2IsVehicle;         /* slot 0 confirmed in any of the last 20 frames */
extern int32_t m_FCW_EstimatedTTC;   /* headway time at the own speed, ms, 0..3000 */
extern int32_t m_FCW_bSecondAlarm;   /* headway alarm request */
extern int32_t m_FCW_bSecondAlarmII; /* always 0 */
extern uint8_t uFCW_bRelativeAlarm;  /* forward-collision (closing speed) alarm request */
extern uint8_t m_FCW_Alarm_UFCW;     /* near-range alarm flag (debug record) */
extern uint8_t m_FCW_Alarm_UFCW2;
extern float fFCW_RelativeTTC;       /* distance / closing speed, s, -100..100 */
extern float m_blackbox_ref_ttc;     /* minus the reference time at the own speed */
extern float fFcwKalmanDistanceM;    /* filtered distance, m, 0..80 */
extern float fFcwKalmanSpeedKph;     /* relative speed, m/s, negative when closing */
extern int16_t m_FCW_LastDistanceM;  /* whole metres while slow (<= 24 km/h), else 0 */
extern uint8_t uFcwIsCarNear;        /* target nearer than 6.5 m */

/* Histories, shifted by one entry per frame, newest last. */
extern float m_FCW_FinalBox_History_KalmanDistance[FCW_HISTORY];
extern float m_FCW_FinalBox_History_KalmanSpeed[FCW_HISTORY];
extern int32_t m_FCW_History_CarBottom[FCW_HISTORY];
extern int32_t m_FCW_FinalBoxWidth[FCW_HISTORY];
extern float m_FCW_FinalBoxWidth_Distance[FCW_HISTORY];
extern float m_FCW_FinalBoxWidth_Speed[FCW_HISTORY];
extern int32_t m_FCW_History_iFcwBottomMeasure[FCW_HISTORY];
extern float m_fFcw_History_KalmanSpeedKph[15];
extern int32_t m_IsVehicleFrame[FCW_DOMINANT_SLOTS][FCW_VEHICLE_FRAMES];
extern uint8_t m_IsVehicleFrameII[20];
extern uint16_t m_FCW_EstimatedTTCFrames[10];
extern uint8_t m_FCW_IsVerticalDominant[FCW_LANE_SLOTS][5];
extern uint8_t uFcwInitCarFrames[FCW_LANE_SLOTS][10];
extern int16_t m_FCW_History_AccZ[50];
extern int32_t m_FCW_History_CarSpeed[FCW_HISTORY];
extern uint16_t m_FCW_History_Luminance[300];

/* Search regions per lane slot and row (0 and 0: no region on that row),
 * and the widened own-lane region of the night detector. */
extern int16_t FCW_LeftRgnX[FCW_LANE_SLOTS][240], FCW_RightRgnX[FCW_LANE_SLOTS][240];
extern int16_t FCW_NIGHT_LeftRgnX[240], FCW_NIGHT_RightRgnX[240];

/* Written by the night detector and reported by the engine: its chosen
 * vertical pair rectangle and whether it came from the steady history. */
extern CFcwVerticalRect m_FCW_VerticalPairRect;
extern uint32_t IsUseLowerVerticalPairRect;

/* ---- what the lane code calls -------------------------------------------------------- */

/* Rebuilds the distance map and the distance filter constants for the
 * current vanishing row and camera height. */
void FCW_Distance_Init(void);

/* Vehicle search regions from the lane result: one side of the own lane
 * from a lane line (slot is not used), both sides from the tracker's
 * filtered lines, and the neighbouring lanes from the own lane. */
void FCW_MakeRegion(int32_t slot, CRoadLine line);
void FCW_KalmanMakeRegion(void);
void FCW_KalmanMakeOuterRegion(void);
/* The neighbouring lane beyond one lane line (left line: slot 1, right
 * line: slot 2), a road width wide: the learnt mean width, else `width`.
 * Without a width only the border along the line is written. */
void FCW_MakeOuterRegion(int32_t width, CRoadLine line);
