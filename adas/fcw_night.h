/*
 * fcw_night.h - the night-time forward vehicle detector and the front-car
 * start detector: their stages and working state.
 *
 * By night the frame loop calls FCW_NIGHT_LUMORA_Main (fcw_night_main.cpp)
 * instead of the day detector. Per frame, for the own lane:
 *
 *   lower edge        fcw_night_edge.cpp    edge runs at the lane's centre,
 *                                           chained, merged, aged: the
 *                                           tracked lower edge of a body
 *   vertical pair     fcw_night_vertical.cpp  left and right outlines
 *   lamp blobs        fcw_night_lamps.cpp   bright pixels with red around
 *   lamp pairs        fcw_night_pairs.cpp   guided and free pairing
 *   final pair, box   fcw_night_track.cpp   pair ageing, the final pair,
 *                                           the dominant box's confirmation
 *   confirmation      fcw_night_alarm.cpp   ten frames make a vehicle; the
 *                                           night filter; headway and
 *                                           closing-speed values
 *
 * The distance filter step FCWS_KalmanMain (fcw_filter.cpp) serves both
 * paths. Records and the shared arrays are those of fcw.h; the night
 * detector uses slot 0 of every per-slot array and keeps its own fields of
 * the box record under the names below.
 *
 * The front-car start detector (fcw_g2g.cpp) watches the red light of the
 * car ahead while the own car stands and reports when that car moves off.
 *
 * Conventions as in fcw.h: 32-bit integer image work, floats for distances
 * and speeds; arrays of fixed capacity, writers stop at it. Frame thread.
 */
#pragma once

#include "fcw.h"

#include <stdint.h>

/* The box record's fields as the night detector uses them. */
#define sNightLabel sMergeLink        /* 0xFFFF (-1): not grouped */
#define sNightKind sReject            /* 0 usable, see below */
#define sNightStrength sCandidateMark /* dominant box: 2000 lower edge, 1000 lamps */
#define sNightValid sStatus           /* 1 lamp candidate, tracked pair */
#define sNightRefined sWidthBottom    /* refined bottom; a pair's road row */
#define sNightGuided sWidthRatio      /* pair found by a guided pass */
#define uNightPaired uReserved1       /* lamp candidate used in a pair */
#define uNightAge uTrackLevel         /* frames matched; dominant box: 1 confirmed */
#define sNightLeftGap sLeftMargin     /* lower edge: gap ratio; pair: left lamp's right column */
#define sNightRightGap sRightMargin   /* lower edge: gap ratio; pair: right lamp's left column */

/* Kinds of the night boxes. */
enum {
    FCWN_KIND_NARROW = 1, /* lower edge narrower than a third; pair off the lane's centre */
    FCWN_KIND_FLAT = 2,   /* lower edge lying flat across the lane */
    FCWN_KIND_MERGED = 8, /* lamp blob merged into another */
};

/* The vertical pair rectangle's fields (CFcwVerticalRect). */
#define uNightHeight uReserved1 /* group height; a pair: the two groups' heights */

/* A vertical line's mean strength (CFcwLineInfo). */
#define sNightStrengthMean sReserved[0]

/* Capacities. */
#define FCWN_MAX_LINES 250      /* m_FCWLine */
#define FCWN_MAX_CANDIDATES 40  /* m_FCWN_CandidateLamp */
#define FCWN_MAX_PAIRS 20       /* m_FCWN_PairLamp */
#define FCWN_MAX_GROUPS 50      /* groups and merged boxes */

/* ---- working state shared with the front-car start detector ---- */

extern CFcwLineInfo m_FCWLine[FCWN_MAX_LINES];
extern int32_t nFCWLine;
extern uint16_t m_FCWN_EdgeWrate[240]; /* per-row summed run length */

/* ---- night detector state (fcw_night_main.cpp) ---- */

extern uint8_t m_FCW_NIGHT_LUMORA_MaxHEdgeBottom[60];
extern int32_t m_FCW_NIGHT_LUMORA_RgnBottom;
extern float m_FCW_NIGHT_LUMORA_FinalReGroupEdgeDist;

/* lower edge */
extern CFcwRectInfo m_FCW_ReGroupEdge[FCWN_MAX_GROUPS];
extern int32_t nFCW_ReGroupEdge;
extern CFcwRectInfo m_FCW_PrevReGroup_Edge[FCWN_MAX_GROUPS];
extern int32_t nFCW_PrevReGroup_Edge;
extern CFcwRectInfo m_FCW_NIGHT_LUMORA_FinalReGroupEdge;

/* vertical pair */
extern uint32_t IsRealVerticalPairRect;

/* lamps */
extern CFcwRectInfo m_FCW_PrevReGroup_THR[FCWN_MAX_GROUPS];
extern int32_t nFCW_PrevReGroup_THR;
extern CFcwRectInfo m_FCWN_CandidateLamp[FCWN_MAX_CANDIDATES];
extern int32_t m_FCWN_nCandidate;

/* pairs */
extern CFcwRectInfo m_FCWN_PairLamp[FCWN_MAX_PAIRS];
extern int32_t m_FCWN_nPairLamp;
extern CFcwRectInfo m_FCWN_PrevPairLamp[FCWN_MAX_PAIRS];
extern int32_t m_FCWN_nPrevPairLamp;
extern CFcwRectInfo m_FCWN_TrackerWindow[FCWN_MAX_PAIRS];
extern int32_t nFCWN_TrackerWindow;
extern CFcwRectInfo m_FCWN_FinalPairLamp;
extern CFcwRectInfo m_FCWN_PrevFinalPairLamp;

/* night filter */
extern int16_t iFcwBottomMeasure_NIGHT_LUMORA, iFcwXMeasure_NIGHT_LUMORA;
extern int16_t iFcwBottomPredict_NIGHT_LUMORA, iFcwBottomCorrect_NIGHT_LUMORA;
extern float fFcwKalmanDistanceM_NIGHT_LUMORA, fFcwKalmanSpeedKph_NIGHT_LUMORA;

/* ---- driver (fcw_night_main.cpp) ---- */

void FCW_NIGHT_LUMORA_Init(void);
void FCW_NIGHT_LUMORA_Main(uint8_t *luma, uint8_t *edges, uint8_t *yEdges, uint8_t *red,
                           int32_t speed, int32_t fps, int16_t accZ);
/* Metres of a row r rows below the horizon by the flat-road model; 0 for a
 * row at or above the horizon. */
float FCW_NIGHT_RowDistance(int32_t rowsBelowHorizon);

/* ---- lower edge (fcw_night_edge.cpp) ---- */

void FCW_NIGHT_LUMORA_CalculateHorizontalLineCenter_Edge(const uint8_t *edges, int32_t stopRow,
                                                          int32_t startRow);
int32_t FCW_NIGHT_LUMORA_CalculateHorizontalGrouping_Edge(int32_t count, CFcwLineInfo *lines,
                                                          CFcwRectInfo *groups);
int32_t FCW_NIGHT_LUMORA_CalculateHorizontalReGrouping(CFcwRectInfo *out, int32_t capacity);
void FCW_NIGHT_LUMORA_CheckGroup_Edge(int32_t count, CFcwRectInfo *boxes);
void FCW_NIGHT_LUMORA_ReGroup_Tracking(void);
void FCW_NIGHT_LUMORA_CalculateFinalHorizontalGroup(void);
void FCW_NIGHT_LUMORA_CalculateHorizontalLine_NIGHT(const uint8_t *edges, int32_t firstRow,
                                                     int32_t lastRow);
/* A half-width line scanner the engine does not call: rows 220 up to
 * 230 - VANISH_POINT, columns 0..159, pixels above the threshold, runs of
 * two or more while fewer than capacity - 1 lines exist. */
int32_t FCW_NIGHT_CalculateHorizontalLine(const uint8_t *image, CFcwLineInfo *lines, int32_t stride,
                                          int32_t threshold, int32_t capacity);
/* Ages boxes of kind 0 against the previous frame's (bottoms within 12 rows
 * nearer than 20 m, else 8; left columns within leftTolerance unless it is
 * negative): each takes the largest previous age + 1, at most maxAge, or 0.
 * Then this frame's boxes become the history. */
void FCW_NIGHT_AgeBoxes(CFcwRectInfo *boxes, int32_t count, CFcwRectInfo *history,
                        int32_t *historyCount, int32_t maxAge, int32_t leftTolerance);

/* ---- vertical pair (fcw_night_vertical.cpp) ---- */

void FCW_NIGHT_LUMORA_CalculatePairVerticalGroup(const uint8_t *luma, const uint8_t *yEdges,
                                                 CFcwRectInfo *box);
int32_t FCW_NIGHT_LUMORA_CalculateVerticalEdgeLineII(const uint8_t *yEdges, CFcwLineInfo *lines,
                                                     int32_t topRow, int32_t startRow);
int32_t FCW_NIGHT_LUMORA_CalculateVerticalGrouping(int32_t count, CFcwLineInfo *lines,
                                                   CFcwVerticalRect *groups);
/* An edge filter the engine does not call: adds to out, from firstRow + 1
 * to lastRow inside the own lane's region, the absolute difference of the
 * three pixels above and the three below, limited to 255. */
void FCW_NIGHT_LUMORA_PrewittEdgeDetection(const uint8_t *image, uint8_t *out, uint8_t *spare,
                                           int32_t firstRow, int32_t lastRow);

/* ---- lamps (fcw_night_lamps.cpp) ---- */

void FCW_NIGHT_LUMORA_CalculateHorizontalLine(const uint8_t *luma, const uint8_t *red,
                                              CFcwRectInfo box, int32_t firstRow);
int32_t FCW_NIGHT_LUMORA_CalculateHorizontalGrouping(int32_t count, CFcwLineInfo *lines,
                                                     CFcwRectInfo *groups);
int32_t FCW_NIGHT_LUMORA_CheckIsCrossRect(const CFcwRectInfo *a, const CFcwRectInfo *b);
void FCW_NIGHT_LUMORA_CalculateRearLampReGrouping(void);
void FCW_NIGHT_LUMORA_Threshold_Tracking(void);

/* ---- pairs (fcw_night_pairs.cpp) ---- */

void FCW_NIGHT_LUMORA_CalculatePairLamp(void);
void FCW_NIGHT_LUMORA_GetPairing_Edge(int16_t left, int16_t right, int16_t bottom, int32_t centre,
                                      int32_t minGap, int32_t maxGap, int32_t maxRowDiff,
                                      int32_t maxSizeDiff, int32_t minSize);
void FCW_NIGHT_LUMORA_GetPairing_Tracker(void);
void FCW_NIGHT_LUMORA_GetPairing(int32_t minGap, int32_t maxGap, int32_t maxRowDiff,
                                 int32_t maxSizeDiff, int32_t minSize);
void FCW_NIGHT_LUMORA_GetPairing_Sub(int32_t j, int32_t i);
/* A tracking-window maker the engine does not call: appends the found flag
 * and the box to the ten-frame histories (cleared first when tracking and
 * no reset flag is set); ten found frames whose bottoms step less than 12
 * rows set the tracking flag and a window from row 0 to the newest bottom
 * + width / 5 over the own lane's columns of that row. */
void FCW_NIGHT_LUMORA_MakeTrackingWindow(int32_t found, CFcwRectInfo box, int32_t *tracking,
                                         CRectPos *window, CFcwRectInfo history[10],
                                         const int32_t reset[3], int32_t flags[10]);

/* ---- tracking and final box (fcw_night_track.cpp) ---- */

void FCW_NIGHT_LUMORA_PairLampTracking(void);
void FCW_NIGHT_LUMORA_DetectFinalPairLamp(void);
void FCW_NIGHT_LUMORA_DAY_Tracking(int32_t lane, int32_t flag, CFcwRectInfo *box);

/* ---- confirmation, night filter, alarm values (fcw_night_alarm.cpp) ---- */

void FCW_NIGHT_LUMORA_PostProcessII(void);
void FCW_NIGHT_LUMORA_KalmanMain(void);
void FCW_NIGHT_LUMORA_PostProcessIII(int32_t speed);

/* ---- front-car start (fcw_g2g.cpp) ---- */

extern uint8_t m_G2g_IsExecute;
extern int32_t m_G2G_IsOnce;
extern uint8_t m_G2G_nStart;
extern int16_t m_G2G_rcROI[4]; /* left, top, right, bottom; bottom 0: none */
extern int32_t m_G2G_TotalCrLen[10];
extern int32_t m_G2G_InitialTotalCrLen;
extern int32_t m_G2G_NumTotalCrLen;
extern uint8_t m_G2G_MaxBottom[30];
extern int32_t m_G2G_AvgMaxBottom;
extern int32_t m_G2G_NumBottomMovement;
extern int16_t m_G2G_VanishFrame_Avg_X;

void G2G_INIT(void);
int32_t G2G_Main(uint8_t *image);
void G2G_CalculateHorizontalLine(int32_t threshold, const uint8_t *image);
void G2G_CalculateVerticalLine(int32_t threshold, const uint8_t *image);
