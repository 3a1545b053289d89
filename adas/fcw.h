/*
 * fcw.h - the day-time forward vehicle detector: its stages and working state.
 *
 * By day the frame loop calls, per frame, FCW_CheckCrossLine,
 * FCW_CalculateOverallThreshold on the halved luma and FCW_Main on the
 * smoothed luma (fcw_main.cpp). FCW_Main runs, for the own lane (slot 0):
 *
 *   candidate search      fcw_candidate.cpp  shadow runs -> boxes -> checks
 *     edge lines          fcw_edges.cpp      horizontal shadow runs, vertical edges
 *     grouping            fcw_grouping.cpp   chaining, regrouping, reject codes
 *     vertical grouping   fcw_vertical.cpp   vertical-edge filter and chains
 *   dominant box          fcw_dominant.cpp   the nearest candidate, its track level
 *   final vertical check  fcw_final_check.cpp  both sides of the dominant box
 *   confirmation          fcw_alarm.cpp      seven frames make a vehicle
 *   tyre trace            fcw_tyre.cpp       the tyre line followed in a window
 *   final box             fcw_finalbox.cpp   published boxes and distances
 *   filters               fcw_filter.cpp     distance, relative speed (fcw_kalman.h)
 *   alarms                fcw_alarm.cpp      headway and closing-speed requests
 *   false-alarm vetoes    fcw_falsealarm.cpp
 *
 * The set-up (FCW_Init, distance map, reference times) is fcw_setup.cpp,
 * the search regions the lane step builds are fcw_region.cpp, and the
 * shadow-flow family (fcw_shadow.cpp) is available but not part of the
 * per-frame flow. So are the neighbouring lanes' forms (side-lane regions,
 * shadow runs, tyre trace, lane-marking fit, slot state copy) and the
 * spare edge filters and groupings: built, tested, not called per frame.
 *
 * Conventions: 32-bit integer arithmetic with divisions truncating toward
 * zero; floats only for distances, speeds and times. Every stage re-
 * initialises the arrays it fills; capacities are kept by stopping. A
 * distance band "nearer than d metres" is a row greater than
 * m_DistanceMap[d]. Frame thread only.
 */
#pragma once

#include "fcw_records.h"

#include <stdint.h>

/* Vertical line polarities. In lines from the vertical-edge filter 64 means
 * the left side is brighter and 220 the right side; in the final vertical
 * lines (from the horizontal-difference image) 64 is dark to bright from
 * left to right and 220 the opposite. */
#define FCW_POLARITY_A 64
#define FCW_POLARITY_B 220

/* Reject codes of the candidate checks. */
enum {
    FCW_REJECT_NARROW = 1,
    FCW_REJECT_TALL = 2,
    FCW_REJECT_FLAT = 3,
    FCW_REJECT_BOTTOM = 4,
    FCW_REJECT_OFF_VANISH = 5,
    FCW_REJECT_FILLS_LANE = 6,
    FCW_REJECT_SIDE_FAR = 8,
    FCW_REJECT_NO_SIDES = 11,
    FCW_REJECT_DUPLICATE = 60,
};

/* Capacities. */
#define FCW_MAX_LINES2 200         /* m_FCWLine2 */
#define FCW_MAX_VLINES 500         /* m_FcwVerticalLine (300 used) */
#define FCW_MAX_VLINES_FINAL 300   /* m_FcwVerticalLineFinal */
#define FCW_MAX_GROUPS 100         /* m_FCW_Group (30 used) */
#define FCW_MAX_REGROUPS 50        /* m_FCW_ReGroupTHR2, m_FCW_ReGroup */
#define FCW_MAX_VGROUPS 100        /* m_FCW_VerticalGroup */
#define FCW_MAX_VFINAL 120         /* m_FCW_VerticalFinalGroup */
#define FCW_MAX_VFINAL_ALL 80      /* m_FCW_VerticalFinalGroupAll per slot */
#define FCW_MAX_VGROUP_FINAL 20    /* m_FCW_VerticalGroupFinal */
#define FCW_MAX_PAIRS_FINAL 30     /* m_FCW_PairVerticalGroupFinal */
#define FCW_MAX_SIDE 20            /* m_FCW_SideReGroup per slot */

/* ---- set-up (fcw_setup.cpp) ------------------------------------------------------ */

extern float fRcwRelatveTtcRef[101]; /* reference time to collision per km/h */

void FCW_Init(void);
/* Expected width in pixels of a vehicle standing on row `row`. */
int32_t FCW_CalculateWidthFromDistance(int32_t row);
/* The distance map's divisor for a vanishing row. */
int32_t FCW_DistanceDivisor(int32_t vanishRow);
/* Reference time to collision (s) at an own speed in km/h; 0 at standstill. */
float FCW_ReferenceTtc(int32_t kmh);

/* ---- state of the detector (fcw_records.cpp) --------------------------------------- */

/* Tracking per slot. */
extern int32_t m_nNoVehicle[FCW_DOMINANT_SLOTS];
extern CFcwRectInfo m_FCW_LastDominantBox[FCW_DOMINANT_SLOTS];
extern uint8_t uFcwInitCarWidth[FCW_LANE_SLOTS];
extern int32_t m_FCW_LastEstimatedTTC;
extern int32_t m_FCW_SameVehicleNo;
extern int32_t m_FCW_EstimatedDistance; /* whole metres */
extern int32_t bFCW_PrevWarningI, bFCW_PrevWarningII;
extern int32_t m_FCW_VanishX, m_FCW_VanishY; /* the frame's vanishing point */
extern int32_t m_FCW_MaxRegionY;             /* lowest row the search may use */
extern int32_t bFcwIsUseTireTrace;
extern uint8_t uFcwDetectMode; /* 1 while the tyre trace searches */
extern int32_t m_FCW_PrevLeftRgnX, m_FCW_PrevRightRgnX;

/* Brightness of the frame. */
extern uint8_t uFcwTimes; /* brightness gain, 20..110 */
extern uint8_t uFcwMinBright, uFcwMaxBright, uFcwRoadBright, uFcwRoadBrightAll;
extern uint8_t uLdwMeanUpperBrightness;
extern uint8_t uFcwNewThreshold[240];

/* Lines and boxes of the candidate search. */
extern CFcwLineInfo m_FCWLine2[FCW_MAX_LINES2];
extern int32_t nFCWLine2;
extern CFcwRectInfo m_FCW_Group[FCW_MAX_GROUPS];
extern int32_t nFCW_Group;
extern CFcwRectInfo m_FCW_ReGroupTHR2[FCW_MAX_REGROUPS];
extern int32_t nFCW_ReGroupTHR2;
extern CFcwRectInfo m_FCW_ReGroup[FCW_MAX_REGROUPS];
extern int32_t nFCW_ReGroup;
extern CFcwLineInfo m_FCW_ReGroupTireLine[FCW_DOMINANT_SLOTS][FCW_TIRE_LINES];
extern CFcwLineInfo m_FCW_PrevReGroupTireLine[FCW_DOMINANT_SLOTS];

/* Vertical edges. */
extern uint8_t ImgHorizontalEdge[320 * 240]; /* the current gradient image */
extern CFcwLineInfo m_FcwVerticalLine[FCW_MAX_VLINES];
extern int32_t nFcwVeticalLine;
extern CFcwVerticalRect m_FCW_VerticalGroup[FCW_MAX_VGROUPS];
extern int32_t nFCW_VerticalGroup;
extern CFcwVerticalRect m_FCW_VerticalFinalGroup[FCW_MAX_VFINAL];
extern int32_t nFCW_VerticalFinalGroup;
extern CFcwVerticalRect m_FCW_VerticalFinalGroupAll[FCW_LANE_SLOTS][FCW_MAX_VFINAL_ALL];
extern int32_t nFCW_VerticalFinalGroupAll[FCW_LANE_SLOTS];
extern CFcwVerticalRect m_FCW_MinMaxVerticalFinalGroup[FCW_LANE_SLOTS];
extern CFcwVerticalRect m_FCW_LowerVerticalPairRect[FCW_LANE_SLOTS][10];

/* The final vertical check of the dominant box. */
extern CFcwLineInfo m_FcwVerticalLineFinal[FCW_MAX_VLINES_FINAL];
extern int32_t nFcwVeticalLineFinal;
extern CFcwVerticalRect m_FCW_VerticalGroupFinal[FCW_MAX_VGROUP_FINAL];
extern int32_t nFCW_VerticalGroupFinal;
extern CFcwVerticalRect m_FCW_PairVerticalGroupFinal[FCW_MAX_PAIRS_FINAL];
extern int32_t nFCW_PairVerticalGroupFinal;
extern CFcwVerticalRect m_FCW_PairVerticalGroupFinalLowest;

/* Neighbouring-lane candidates over frames. */
extern CFcwRectInfo m_FCW_SideReGroup[FCW_LANE_SLOTS][FCW_MAX_SIDE];
extern int32_t nFCW_SideReGroup[FCW_LANE_SLOTS];
extern CFcwRectInfo m_FCW_PrevSideReGroup[FCW_LANE_SLOTS][FCW_MAX_SIDE];
extern int32_t nFCW_PrevSideReGroup[FCW_LANE_SLOTS];

/* Tyre trace. */
extern CRectPos m_FCW_TireTraceWindow[FCW_LANE_SLOTS];
extern CFcwLineInfo m_FCW_TireTracedLine[FCW_LANE_SLOTS];
extern CFcwLineInfo m_FCW_PrevTireTracedLine[FCW_LANE_SLOTS];
extern int32_t m_FCW_TireTracedLine_MinBright[10], m_FCW_TireTracedLine_AvgBright[10];

/* Final box and the near-target memory. */
extern CFcwRectInfo m_FCW_CarNearLastBox;
extern CRectPos m_FCW_NearLastTireTraceWindow;
extern CFcwLineInfo m_FCW_NearLastTireTracedLine;
extern float m_fcw_bottom_constant; /* distance x width of the tracked vehicle */
extern float fFcwFinalDistance;
extern CFcwRectInfo m_FCW_FinalDistanceBox;

/* Distance filters. */
extern int16_t iFcwBottomMeasure[6]; /* rows below the horizon, [5] current */
extern int16_t iFcwBottomPredict, iFcwBottomCorrect;
extern int16_t iFcwXMeasure, iFcwXPredict, iFcwXCorrect;
extern int16_t iFcwXMeasureR, iFcwXPredictR, iFcwXCorrectR;
extern uint8_t uFcwIsVehicleInDrivingLane;
extern uint8_t uFcwIsKalmanObjNew;
extern int32_t m_FCW_nKalmanNew; /* frames continued without restart */
extern float fFcwXKalmanDistanceM, fFcwXKalmanSpeedKph;
extern float m_KalmanFilteredDistance;
extern float fFcwKalmanPrevDistanceM;
extern int16_t iFcwBottomMeasure_WidthDist, iFcwBottomPredict_WidthDist,
    iFcwBottomCorrect_WidthDist;
extern uint8_t uFcwIsKalmanObjNew_WidthDist;
extern float fFcwKalmanDistanceM_WidthDist, fFcwKalmanSpeedKph_WidthDist;
extern float m_FCW_PrevLPF_Distance, m_FCW_PrevLPF_Speed;
extern int32_t m_FCW_NIGHT_LUMORA_distance_diff;

/* Alarms and vetoes. */
extern uint8_t uFCW_IsRelativeAlarm, uFCW_IsPrevRelativeAlarm, uFCW_IsPrevPrevRelativeAlarm,
    uFCW_IsPrevPrevPrevRelativeAlarm;
extern float fFCW_PrevRelativeTTC;
extern int32_t m_FCW_Alarm_UFCW_IsOnce;
extern int16_t m_FCW_IsDeceleration;
extern int16_t m_FCW_Is_bSecondAlarmCheck, m_FCW_Is_bRelativeAlarmCheck;
extern int16_t m_FCW_IsSpeedDeceleration;
extern int32_t m_FCW_Luminance_N;

/* Shadow flow and the optical-flow records (reset by FCW_Init). */
extern CRectPos m_FCW_DarkFlowWindow;
extern CFcwRectInfo m_FCW_DarkFlowGroup[30];
extern int32_t nFCW_DarkFlowGroup;
extern CFcwRectInfo m_FCW_DarkFlowReGroup[10];
extern int32_t nFCW_DarkFlowReGroup;
extern CFcwRectInfo m_FCW_PrevDarkFlowReGroup[10];
extern int32_t nFCW_PrevDarkFlowReGroup;
extern CFcwRectInfo m_FCW_DarkFlowDominantBox, m_FCW_PrevDarkFlowDominantBox;
extern CRectPos m_FCW_OpticalFlowWindow;
extern CFcwLineInfo m_FCW_OpticalFlowLine, m_FCW_PrevOpticalFlowLine;

/* The headway alarm limit from the setup (ms). */
extern int32_t m_FCW_bSecondAlarmTTC;

/* ---- main (fcw_main.cpp) -------------------------------------------------------- */

void FCW_CheckCrossLine(void);
int32_t FCW_CalculateOverallThreshold(const uint8_t *luma);
void FCW_Main(uint8_t *image, int32_t speed, int32_t fps, int16_t accZ);
void FCW_VirtualBumper(const uint8_t *image, int32_t speed);
/* Ages a slot's dominant boxes and their flags by one frame: the current
 * box becomes the previous one. */
void FCW_AgeDominantBoxes(int32_t slot);
/* Lane slot b's tracking state copied into slot a (confirmation, the
 * previous dominant boxes and flags, the frames without a vehicle, the
 * confirmation frames, tyre lines, trace window and line); and that state
 * of one slot cleared. Slots outside 0..2 are refused (nothing changes). */
void FCW_SwapLaneData(int32_t a, int32_t b);
void FCW_InitLaneData(int32_t a);

/* ---- candidate search (fcw_candidate.cpp) ---------------------------------------- */

void FCW_SubMain(int32_t slot, int32_t speed, const uint8_t *image);

/* ---- edge lines (fcw_edges.cpp) --------------------------------------------------- */

void FCW_CalculateHorizontalLineCenter(const uint8_t *image, int32_t topRow, int32_t bottomRow);
void FCW_CalculateHorizontalLine_Tracing(const uint8_t *image, CRectPos window);
/* Shadow runs of a lane slot's region (the neighbouring lanes' form: no
 * threshold lowering, run lengths by rows below the horizon). */
void FCW_CalculateHorizontalLineClassic(int32_t slot, const uint8_t *image, int32_t topRow,
                                        int32_t bottomRow);
/* Dark-above-bright edge runs under a box, from its bottom - 4 to 6 rows
 * below it, into m_FCWLine2 (at most 99; nothing happens when bottom <= 0). */
void FCW_CalculateHorizontalLineRegion(int32_t slot, const uint8_t *image, int32_t left,
                                       int32_t right, int32_t bottom);
/* Dark-above-bright gradient (Prewitt across rows) on the window widened by
 * two pixels, kept where it reaches the threshold. */
void FCW_PrewittEdgeDetectionX(const uint8_t *image, uint8_t *out, int32_t left, int32_t top,
                               int32_t right, int32_t bottom, int32_t threshold);
void FCW_PrewittEdgeDetectionY_Direction(const uint8_t *image, uint8_t *out, int32_t threshold);
int32_t FCW_CalculateVerticalLineSub_QVGA(int32_t slot, const uint8_t *image, int32_t reserved,
                                          int32_t margin, int32_t left, int32_t top,
                                          int32_t right, int32_t bottom);
void FCW_CalculateVerticalGroupingPairing(int32_t slot);
void FCW_CalculateVerticalLineMain(int32_t slot, const uint8_t *image, int32_t count,
                                   CFcwRectInfo *candidates);
/* Picks a bottom, a left and a right column out of the rectangles
 * (count of them) as the ones closest to a previous box, or the outermost
 * when there is no previous box or a pick is missing. */
void FCW_PickVerticalSides(const CFcwVerticalRect *rects, int32_t count, bool havePrev,
                           int32_t prevBottom, int32_t prevLeft, int32_t prevRight,
                           int32_t *bottom, int32_t *left, int32_t *right);

/* ---- horizontal grouping (fcw_grouping.cpp) ------------------------------------- */

int32_t FCW_HorizontalGrouping_NextY(int8_t step, int32_t lineCount, const CFcwLineInfo *lines,
                                     int32_t currentRow, int32_t currentIndex,
                                     int32_t windowStart, int32_t *foundIndex);
int32_t FCW_CalculateHorizontalGrouping(int32_t slot, int32_t lineCount, CFcwLineInfo *lines,
                                        CFcwRectInfo *boxes, int32_t capacity);
int32_t FCW_CalculateHorizontalGrouping_Tracing(int32_t lineCount, CFcwLineInfo *lines,
                                                CFcwRectInfo *boxes);
uint8_t FCW_CalcNeighborRect(const CFcwRectInfo *a, const CFcwRectInfo *b, int32_t margin);
int32_t FCW_CalculateHorizontalReGrouping(int32_t slot, int32_t bottomLimit, CFcwRectInfo *out,
                                          int32_t firstIndex, int32_t capacity);
void FCW_CheckGroup(int32_t slot, int32_t count, int32_t speed, CFcwRectInfo *boxes);
void FCW_CheckGroupII(int32_t count, CFcwRectInfo *boxes);
/* The union of two boxes: smaller left and top, larger right and bottom. */
void FCW_UnionRect(CFcwRectInfo *a, const CFcwRectInfo *b);
/* A row step of a chaining: finds the next line of a chain from the
 * current one, looking at the ten lines from windowStart on. */
typedef int32_t (*FcwRowStep)(int32_t lineCount, const CFcwLineInfo *lines, int32_t currentRow,
                              int32_t currentIndex, int32_t windowStart, int32_t *foundIndex);
/* Chains lines upwards from seed i with the row step, labelling the links;
 * returns whether anything was linked, with the chain's bounds, the summed
 * line length and the first linked line. */
bool FCW_ChainLinesUp(int32_t i, int32_t lineCount, CFcwLineInfo *lines, uint8_t label,
                      FcwRowStep step, int32_t *left, int32_t *top, int32_t *right,
                      int32_t *bottom, int32_t *sum, int32_t *refIndex);
/* The regrouping's merging: every free group seeds a box that takes in the
 * groups touching it (tolerances tx, ty) whose bottom is at most limit;
 * boxes ending below limit are dropped. Writes from out[first], stops at
 * capacity - 1 and returns the count. */
int32_t FCW_MergeTouchingGroups(CFcwRectInfo *groups, int32_t groupCount, CFcwRectInfo *out,
                                int32_t first, int32_t capacity, int32_t tx, int32_t ty,
                                int32_t limit, bool seedsNeedBottom, bool ratios);
/* Touching boxes: the first becomes the union, the second its copy marked
 * as a duplicate. */
void FCW_MarkNeighbourDuplicates(CFcwRectInfo *out, int32_t first, int32_t count);

/* ---- vertical edges (fcw_vertical.cpp) ------------------------------------------- */

void FCW_PrewittEdgeDetectionY_90Vertical_Direction_NEW(const uint8_t *image, int32_t xStart,
                                                         int32_t yStart, int32_t xEnd,
                                                         int32_t yEnd, uint8_t *out);
/* The filter without the side check, with the dark-road rule; and with the
 * side check on four pixels a side. */
void FCW_PrewittEdgeDetectionY_90Vertical_Direction(const uint8_t *image, int32_t xStart,
                                                     int32_t yStart, int32_t xEnd, int32_t yEnd,
                                                     uint8_t *out);
void FCW_PrewittEdgeDetectionY_90Vertical_Direction_NEW2(const uint8_t *image, int32_t xStart,
                                                          int32_t yStart, int32_t xEnd,
                                                          int32_t yEnd, uint8_t *out);
int32_t FCW_VerticalGrouping_NextX(int32_t lineCount, const CFcwLineInfo *lines,
                                   int32_t currentColumn, int32_t currentIndex,
                                   int32_t windowStart, int32_t *foundIndex);
int32_t FCW_CalculateVerticalGrouping(int32_t slot, int32_t lineCount, CFcwLineInfo *lines,
                                      CFcwVerticalRect *groups);
/* The vertical grouping without polarity (groups carry none); groups must
 * hold 299. */
int32_t FCW_CalculateVerticalGrouping_90(int32_t slot, int32_t lineCount, CFcwLineInfo *lines,
                                         CFcwVerticalRect *groups);
/* Merges touching vertical groups (uGroup 255 = free; a merged box's uGroup
 * is its index plus the number of groups it took in). out must hold
 * capacity + 1 groups. Returns the count. */
int32_t FCW_CalculateVerticalReGrouping(int32_t capacity, int32_t groupCount,
                                        CFcwVerticalRect *groups, CFcwVerticalRect *out);
/* Vertical runs of edge values above 30 below the vehicle ahead, in the
 * columns of a lane slot; lines must hold 498. Returns the count. */
int32_t FCW_CalculateVerticalEdgeLineII(int32_t slot, int32_t spare, const CFcwRectInfo *box,
                                        const uint8_t *edgeImage, int32_t topRow,
                                        int32_t bottomRow, CFcwLineInfo *lines);

/* The chaining shared by the vertical groupings: chains lines column by
 * column (of the seed's polarity when samePolarity; otherwise groups carry
 * no polarity) and gives every seed a label of its own (labels are kept in
 * 32 bits beside the lines, so no two chains ever share one).
 * keep(slot, h, top, bottom, linked, seed index) says whether a seed's
 * chain becomes a group; at most `capacity` groups are written. */
typedef bool (*FcwVerticalKeep)(int32_t slot, int32_t height, int32_t top, int32_t bottom,
                                bool linked, int32_t seed);
int32_t FCW_ChainVerticalLines(int32_t slot, int32_t lineCount, CFcwLineInfo *lines,
                               CFcwVerticalRect *groups, int32_t capacity, FcwVerticalKeep keep,
                               bool samePolarity);

/* ---- dominant box and tracking (fcw_dominant.cpp) ------------------------------- */

int32_t FCW_DetectDominantBox(int32_t slot, int32_t count, CFcwRectInfo *boxes,
                              CFcwRectInfo *out);
void FCW_DAY_Tracking(int32_t slot);
void FCW_ReGroup_Tracking(int32_t slot);
int32_t FCW_CheckIsCrossRect(CFcwRectInfo *a, CFcwRectInfo *b);
int32_t FCW_CheckIsCrossRectVertical(const CFcwVerticalRect *a, const CFcwVerticalRect *b);

/* ---- final vertical check (fcw_final_check.cpp) ---------------------------------- */

int32_t FCW_CalculateVerticalEdgeLineFinal(const uint8_t *edgeImage, CFcwLineInfo *lines);
int32_t FCW_CalculateVerticalGroupingFinal(int32_t lineCount, CFcwLineInfo *lines,
                                           CFcwVerticalRect *groups);
int32_t FCW_VerticalGroupFinalCheck(void);

/* ---- tyre trace (fcw_tyre.cpp) --------------------------------------------------- */

void FCW_MakeTireTrace_Lumora(int32_t speed, const uint8_t *image);
/* The trace of any lane slot (see fcw_tyre.cpp). */
void FCW_MakeTireTrace(int32_t slot, int32_t speed, const uint8_t *image);
/* 1 when the lines' outer ends, one per row, lie on a straight lane marking
 * (more than 35 points within 3 columns on average, or more than 40 within
 * 4); the caller then drops the lines. */
int32_t FCW_LeastSquareMethod(int32_t slot, int32_t count, const CFcwLineInfo *lines);

/* ---- final box (fcw_finalbox.cpp) ------------------------------------------------- */

void FCW_MakeFinalBox(int32_t speed);
/* Distance in metres of a row r rows below the horizon (the filters'
 * flat-road model), as the float the callers truncate or clamp. */
float FCW_RowDistance(int32_t rowsBelowHorizon);

/* ---- distance filters (fcw_filter.cpp) --------------------------------------------- */

void FCWS_KalmanInit(void);
void FCWS_KalmanInit_HD(void);
void FCWS_KalmanMain(int32_t speed, int32_t fps);
void FCWS_WidthDist_KalmanMain(int32_t fps);
float FCW_LowpassFilter(float *state, float x);

/* ---- confirmation and alarms (fcw_alarm.cpp) ---------------------------------------- */

void FCW_PostProcessII(int32_t slot);
void FCW_PostProcessIII(int32_t speed);
/* Headway time in ms capped at 3000 and quantised down to steps of 50
 * (up to 1000), 200 (up to 2000) or 500. */
int32_t FCW_QuantiseHeadway(int32_t ms);
/* The relative time to collision (fFCW_RelativeTTC) of a filtered distance
 * (m) and relative speed (m/s, negative closing): 0 inside the dead band
 * -0.1 < speed < 0.1, else distance / speed in seconds limited to
 * -100..100 (negative while the car ahead closes in, positive while it
 * falls back). Near the dead band the value swings to the limits as the
 * filter's speed wanders: a car holding its gap can read -100 s one frame
 * and +88 s the next. */
float FCW_RelativeTimeToCollision(float distance, float speed);

/* ---- false-alarm suppression (fcw_falsealarm.cpp) ------------------------------------ */

void FCW_AvoidFalseAlarm(int32_t speed, int32_t runLength, int16_t accZ);
int32_t FCW_CheckDayMode(uint16_t luminance, int32_t period);

/* ---- shadow flow (fcw_shadow.cpp; not part of the per-frame flow) -------------------- */

void FCW_MakeDarkFlow(const uint8_t *image);
void FCW_MakeDarkFlowIsNear(const uint8_t *image);
void FCW_DarkFlowSegmentation(const uint8_t *image);
int32_t FCW_DarkFlowGrouping_NextY(int32_t lineCount, const CFcwLineInfo *lines,
                                   int32_t currentRow, int32_t currentIndex, int32_t windowStart,
                                   int32_t *foundIndex);
int32_t FCW_DarkFlowGrouping(int32_t lineCount, CFcwLineInfo *lines, CFcwRectInfo *groups,
                             int32_t capacity);
int32_t FCW_DarkFlowReGrouping(CFcwRectInfo *out, int32_t capacity);
void FCW_DarkFlow_INIT(void);
void FCW_DarkFlowReGroup_Tracking(void);
void FCW_DarkFlow_CheckDominantBox(void);
void FCW_DarkFlow_CheckDominantBox_I(void);
void FCW_DarkFlow_CheckDominantBox_II(void);
void FCW_DarkFlowReplace(CFcwRectInfo *box);
void FCW_DarkFlowReplace_CloseDistance(void);
