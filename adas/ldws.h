/*
 * ldws.h - the lane detector, lane tracker and departure warning.
 *
 * Per frame the engine's frame loop runs LDWS_LaneDetectStep on the
 * lane-marking band image (above 9 km/h), then the tracker (LDWS_KalmanInit
 * until lanes are available, LDWS_KalmanMain afterwards) and the departure
 * decision LDWS_KalmanWarning. The stages of the step are declared here in
 * the order the step calls them; records and the shared lane state are in
 * ldws_records.h. Frame thread only.
 */
#pragma once

#include "ldws_records.h"

#include <stdint.h>

/* ---- set-up and availability -------------------------------------------------------- */

#define LDWS_ACC_WINDOW 10

extern int32_t CAccumulator_IsPrevAvailable;
/* Until this is 1 the windows are partly filled, so anything summed over them covers fewer than
   LDWS_ACC_WINDOW frames. */
extern int32_t CAccumulator_IsStart; /* 1 once the window has been filled */
/* The count can reach 10 while the last valid index of the windows is 9, so a full count must not
   be used as an index. */
extern int32_t CAccumulator_n;       /* frames counted, 0..10 */
extern int32_t CAccumulator_n1, CAccumulator_n2;
extern int32_t CAccumulator_onelane[LDWS_ACC_WINDOW];
extern int32_t CAccumulator_twolane[LDWS_ACC_WINDOW];

/* The set-up calls take no arguments and return no status; their effect is on shared state, so
   they belong on the frame thread like the rest. */
void LDWS_INIT(void);
void LDWS_USER_INIT(void);
void CAutoCalibration_Init(void);
void LDWS_SUB_INIT(void);
/* _LEFTEDGE, _RIGHTEDGE and _REALCENTER from the car width, the camera
 * height and the vanishing point. */
void LDWS_CarEdges(void);
void CAccumulator_Init(void);
/* The length of the window is not passed. The two windows declared above both have LDWS_ACC_WINDOW
   entries, and another array handed in here should not be shorter. */
void CAccumulator_InsertInt(int32_t *window, int32_t value);
void CAccumulator_AccumulateValue(int32_t run, int32_t state);

/* ---- lane-state checks ------------------------------------------------------------- */

extern int32_t m_CCheckIsThirdArea; /* a checked line lies in the central part */
extern int32_t m_nFrameThirdArea;
extern int32_t disp_left_off, disp_right_off;

void CCheckState_Init(void);
/* The lines are passed by value in these checks, so nothing assigned to first or second reaches
   the caller's records. */
int32_t CCheckState_CheckCrossLane(int32_t mode, CRoadLine first, CRoadLine second);
int32_t CCheckState_CheckTTC(int32_t mode, int32_t t, CRoadLine first, CRoadLine second);
int32_t CCheckState_AvoidFalseAlarm(int32_t ignored, int32_t warning);

/* ---- the step ----------------------------------------------------------------------- */

extern int32_t m_nlaneI; /* lines of the tracking phase's first pass */

/* The image pointer is not const: a caller that needs the band image unchanged afterwards should
   keep its own copy. */
void LDWS_LaneDetectStep(uint8_t *image, int32_t run, int32_t speed);
/* A line through (xa, ya) and (xb, yb), clipped. */
CRoadLine LDWS_LineThrough(int32_t xa, int32_t ya, int32_t xb, int32_t yb);

/* ---- marking extraction ------------------------------------------------------------- */

void CCalcIntensity_SetBasicPattern(int32_t *primaryWindow, int32_t *otherWindow);
void CCalcIntensity_MakeRegion(int32_t *primaryWindow, int32_t *otherWindow);
/* Nothing is returned, so the limits for a row come back through the four pointers; pass four
   distinct variables. */
void CCalcIntensity_CalculateInterestRegion(int32_t y, int32_t state, int32_t *pL, int32_t *pR,
                                            int32_t *oL, int32_t *oR);
/* The capacity of runs is not a parameter, so the caller must supply an array large enough for the
   whole image. The image itself is read-only here. */
int32_t CCalcIntensity_CalculateWhiteLineWithRegion(int32_t mode, int32_t state,
                                                    const uint8_t *image, CLinePoint *runs);
/* Takes the same arguments as the function above, so a caller can choose between the two without
   preparing different data. */
int32_t CCalcIntensity_CalculateWhiteLineWithRegion_Night(int32_t mode, int32_t state,
                                                          const uint8_t *image, CLinePoint *runs);
/* Works on a single row. count is passed by address so that the number of runs can carry on from
   one row to the next within the same array. */
void CCalcIntensity_CalculateWhiteLineWithRegion_LINE(int32_t row, int32_t *count,
                                                      int32_t threshold, int32_t minLength,
                                                      int32_t state, const uint8_t *rowPixels,
                                                      CLinePoint *runs);
int32_t CCalcIntensity_CalculateWhiteLine_CrossWalk(const uint8_t *image, CLinePoint *runs);

/* ---- grouping and fitting ----------------------------------------------------------- */

extern COneGroup m_one[180];

/* runs is writable here but const in the search and the fits below: finish grouping before
   fitting, and do not expect the fits to update the records. */
int32_t CCalcIntensity_WhiteLineGrouping(int32_t count, CLinePoint *runs, int32_t mode,
                                         int32_t minLength, int32_t minMean);
int32_t CCalcIntensity_SearchNextY(int32_t count, const CLinePoint *runs, int32_t row,
                                   int32_t centre, int32_t start, int32_t startX, int32_t endX,
                                   int32_t *found);
int32_t CCalcIntensity_CheckAngle(int32_t slope, int32_t n, const COneGroup *chain);
/* line[0] = x0, line[1] = slope; left unchanged when there is no fit.
 * Returns 1 with a fit, else 0. */
int32_t CCalcIntensity_LSM(int32_t group, int32_t count, const CLinePoint *runs, int32_t *line);
/* runs is const and lanes is not: the fitted lines go to the caller's array, which needs room for
   the groups being fitted. */
int32_t CCalcIntensity_LeastSquareMethod(int32_t first, int32_t groups, int32_t count,
                                         const CLinePoint *runs, CRoadLine *lanes, int32_t limit);
/* The clipping functions edit the lines in place and return nothing. A caller that still needs the
   unclipped ends has to copy them first. */
void CCalcIntensity_LaneClipping(int32_t n, CRoadLine *lines);
void CCalcIntensity_LaneClipping2(int32_t n, CRoadLine *lines, int32_t topRow);
void CCalcIntensity_LaneClippingSecond(CRoadLine *line);
/* n is passed by value and nothing is returned, so the caller's line count stays the same. Any
   outcome for a line has to be read from its record. */
void CCalcIntensity_LaneGrouping(int32_t n, CRoadLine *lines);
void CCalcIntensity_CalculateDeterminigVariables(int32_t first, int32_t count,
                                                 const CLinePoint *runs, int32_t n,
                                                 CRoadLine *lines);

/* ---- selection ---------------------------------------------------------------------- */

int32_t CCalcIntensity_CheckDeterminingVariables(int32_t mode, CRoadLine line);
int32_t CCalcIntensity_DetectPrimaryLaneNo(int32_t mode, int32_t n, CRoadLine *lines,
                                           int32_t runCount, const CLinePoint *runs);
/* The window is const: selection reads the limits and leaves them as they are, unlike
   CCalcIntensity_CheckRegion, which receives writable windows. */
int32_t CCalcIntensity_DetectPrimaryLaneNo_WithRegion(int32_t mode, int32_t n, CRoadLine *lines,
                                                      const int32_t *window, int32_t runCount,
                                                      const CLinePoint *runs);
/* primaryIndex is an input by value, while the two chosen lines and otherIndex are written through
   pointers. Those copies do not follow later changes made to the lines array. */
int32_t CCalcIntensity_DetectMainLane(int32_t mode, int32_t primaryIndex, int32_t n,
                                      CRoadLine *lines, CRoadLine *primary, CRoadLine *other,
                                      int32_t *otherIndex, int32_t runCount,
                                      const CLinePoint *runs);
int32_t CCalcIntensity_DetectAnotherLaneNo(int32_t mode, int32_t primaryIndex, int32_t n,
                                           CRoadLine *lines, int32_t runCount,
                                           const CLinePoint *runs);
int32_t CCalcIntensity_CheckDoubleLane(int32_t n, CRoadLine *lines, int32_t index,
                                       int32_t runCount, const CLinePoint *runs);
void CCalcIntensity_CheckVanishRegion(int32_t primaryIndex, int32_t n, CRoadLine *lines);
void CCalcIntensity_CheckRegion(int32_t n, CRoadLine *lines, int32_t *primaryWindow,
                                int32_t *otherWindow);
/* Both indices and both line copies are passed by address, so this check can replace an earlier
   choice. Read them again after the call rather than keeping values saved before it. */
int32_t CCalcIntensity_CheckNarrowRegion(int32_t n, CRoadLine *lines, int32_t *primaryIndex,
                                         int32_t *otherIndex, CRoadLine *primary,
                                         CRoadLine *other, int32_t runCount,
                                         const CLinePoint *runs);
/* The single-lane form: it has no other line to keep in step, so primaryIndex is the one choice it
   can change. */
int32_t CCalcIntensity_CheckNarrowOneRegion(int32_t n, CRoadLine *lines, int32_t *primaryIndex,
                                            int32_t runCount, const CLinePoint *runs);

/* ---- plausibility ------------------------------------------------------------------- */

void CCalcIntensity_CheckLanePatternII(int32_t n, CRoadLine *lines);
void CCalcIntensity_CheckLanePattern(int32_t n, CRoadLine *lines);
void CCalcIntensity_CheckCenterRegionNumCross(int32_t n, CRoadLine *lines);
/* The state is passed by address and the lines by value, so a verdict reaches the caller through
   the state and not through the line records. */
void CCalcIntensity_CheckVanishPrimaryLaneAnotherLane(int32_t *state, CRoadLine primary,
                                                      CRoadLine other);
int32_t CCalcIntensity_CheckJumpArea(int32_t side, int32_t a0, int32_t *tolerance);
void CCalcIntensity_CheckAbnormalLane(int32_t level, int32_t n, CRoadLine *lines);
int32_t CCalcIntensity_CalculateReflectCount(int32_t state, int32_t which, CRoadLine primary,
                                             CRoadLine other, int32_t *count);
int32_t CCalcIntensity_CheckNormalDriving(int32_t state, CRoadLine primary, CRoadLine other);
/* The lines are const here, unlike in the pattern checks above, so this test can run without
   disturbing the records. */
int32_t CCalcIntensity_CheckGuardRailBong(int32_t n, const CRoadLine *lines);
void CCalcIntensity_ReCalculateSixPoint(int32_t a, int32_t b, int32_t c);

/* ---- road width --------------------------------------------------------------------- */

int32_t CCalcIntensity_CalRoadWidthPixel(CRoadLine primary, CRoadLine other, int32_t *width);
/* Inputs come by value and nothing is returned, so the mean has to live in shared state. The
   result therefore depends on the calls made in earlier frames. */
void CCalcIntensity_CalAverageRoadWidthMean(int32_t state, CRoadLine primary, CRoadLine other);
int32_t CCalcIntensity_IsRoadWidth(CRoadLine primary, CRoadLine other);
/* Unlike the averaging call above, this one gets the state by address and can change it; use the
   state as it stands after the call. */
void CCalcIntensity_CheckRoadWidth(int32_t *state, CRoadLine primary, CRoadLine other);

/* ---- interval and expressway exit --------------------------------------------------- */

void LDWS_CheckLaneInterval(int32_t count, CRoadLine *lines);
void LDWS_CheckLaneIntervalSave(void);
void LDWS_CheckExpressWayOut(CRoadLine left, CRoadLine right);

/* ---- six-point model ---------------------------------------------------------------- */

extern const int32_t LDWS_SIX_DISTANCES[6]; /* 6, 18, 27, 36, 45, 54 m */

void LDWS_CalculateSixPoints(void);
void LDWS_CalculateSixPoints_Independent(CRoadLine *line);
/* The reference is passed by value, so it keeps its contents even if the same record is given as
   line. The independent form above needs no second line. */
void LDWS_CalculateSixPoints_Dependent(CRoadLine *line, CRoadLine reference, int32_t crossRow,
                                       int32_t width, int32_t sign);
int32_t LDWS_CalcSecondLanes(CRoadLine line);

/* ---- automatic vanishing point ------------------------------------------------------ */

extern uint8_t m_LdwAuto_SetVanishIsOnce;
extern uint8_t m_LdwAuto_VanishFrame[100];
/* Parallel to the array above, with the same 100 entries. These elements are 16 bits wide and
   those are 8, so a value above 255 fits just here. */
extern uint16_t m_LdwAuto_VanishFrame_X[100];
extern int32_t m_VanishSave;
extern int32_t m_LdwAutoVanishSetX, m_LdwAutoVanishSetY;

void LDWS_AUTO_INIT(void);
void LDWS_AUTO_CheckLooseCondition(void);
void LDWS_AUTO_SetAutoVanishPoint(int32_t speed);

/* ---- tracking ----------------------------------------------------------------------- */

extern uint16_t ariMeasurePy[8][6];
extern int16_t ariMeasurePyv[8][6];
/* Six entries per side for each stage, of the element type that LKAS_Predict and LKAS_Correct
   take. Six measurements and four coefficients match a filter with m = 6 and n = 4, which needs
   the 800-byte work buffer. */
extern int16_t ariLeftMeasurePosXv[6], ariRightMeasurePosXv[6];
extern int16_t ariLeftPredictPosXv[6], ariRightPredictPosXv[6];
extern int16_t ariLeftCorrectPosXv[6], ariRightCorrectPosXv[6];
extern float arfLeftCoef[4], arfRightCoef[4];
/* The plot arrays hold 240 entries each, so a count passed along with them to LKAS_GetLineOnImage
   must not exceed 240. */
extern int16_t ariPlotPyv[240];
extern uint16_t uNumPlot;
extern int16_t ariLeftPlotPxv[240], ariRightPlotPxv[240];
extern float fLaneWidthM;
extern float fLeftOffset, fLeftHeading, fLeftCurvature;
extern float fRightOffset, fRightHeading, fRightCurvature;
extern CRoadLine m_LKAS_PrevLane0;
/* Compare with 7 to learn whether tracking runs; a plain non-zero test would also accept other
   values. */
extern uint8_t n_LKAS_nStart; /* 7 = running */

void LDWS_KalmanInit(void);
void LDWS_KalmanMain(void);
/* The error sum is 16 bits wide, so a sum built in int32_t must lie within -32768..32767 before it
   is passed. */
int32_t LDWS_KalmanCorrectLaneSub(int32_t side, int16_t errorSum, CRoadLine *line);
/* As a parameter, rows is a pointer to rows of six. The compiler checks the 6 but not the 8, so
   the caller must really supply eight sets. */
void LKAS_Init(const int16_t rows[8][6]);
/* Call this before LKAS_Correct for the same side and set: a Kalman correction starts from the
   predicted state and covariance. measured is read-only and predicted receives the image
   positions. */
int32_t LKAS_Predict(int32_t side, int32_t keepState, int32_t set, const int16_t *measured,
                     int16_t *predicted);
/* coef must have room for four floats, as arfLeftCoef and arfRightCoef do. */
int32_t LKAS_Correct(int32_t side, int32_t set, const int16_t *measured, int16_t *corrected,
                     float *coef);
void LKAS_SetLineState(int32_t side, int32_t mode, int32_t fromSide, float offsetM);
/* rowsPyv and outPxv are used as a pair and both need at least count entries. */
void LKAS_GetLineOnImage(const float *coef, const int16_t *rowsPyv, int16_t *outPxv,
                         int32_t count);
/* The three results come back through the pointers. They correspond to the offset, heading and
   curvature variables kept for each side above, so take care to pass those of the side that coef
   belongs to. */
void LKAS_RetrieveLineParam(const float *coef, float z, float *offset, float *heading,
                            float *curvature);
void LKAS_UpdateStateMatrices(uint16_t speed, uint16_t interval, float steer, float yawRate);
void LKAS_GetVirtualLine(int32_t side, int32_t set, int16_t *outPxv, float *outCoef);

/* ---- departure ---------------------------------------------------------------------- */

extern int16_t m_LDW_KalmanWarningPrevLeft_a0, m_LDW_KalmanWarningPrevRight_a0;
extern int32_t m_PrevCrossCheck; /* 0 none, 1 left, 2 right */

int32_t LDWS_KalmanWarning(int32_t stepL, int32_t stepR);

/* ---- camera calibration marker ------------------------------------------------------ */

extern uint16_t uInlineSelect;

int32_t LDWS_Calibration_AS(const uint8_t *edgeImage, const uint8_t *grayImage, int32_t *outX,
                            int32_t *outY);
int32_t LDWS_Calibration_Inline(const uint8_t *edgeImage, const uint8_t *spare, int32_t *outX,
                                int32_t *outY);
int32_t LDWS_Calibration_ASNew(int32_t side, const uint8_t *image, int32_t *outX, int32_t *outY);
int32_t LDWS_Calibration_InlineNew(int32_t mode, const uint8_t *image, int32_t *outX,
                                   int32_t *outY, int32_t select);
/* The rectangles go into the caller's array, but its capacity is not a parameter, so the caller
   must provide for the most that one search can find. */
int32_t LDWS_Calibration_InlineNew_Sub2(const uint8_t *image, CRectInfo *rects,
                                        int32_t threshold, int32_t x0, int32_t y0, int32_t x1,
                                        int32_t y1, int32_t size);
/* Vertical runs use CLinePoint2, a different record from the CLinePoint of marking extraction, so
   the two kinds of array cannot be shared. */
int32_t LDWS_VerticalGrouping_NextX(int32_t count, CLinePoint2 *runs, int32_t column,
                                    int32_t index, int32_t windowStart, int32_t *found);
int32_t LDWS_CalculateVerticalGrouping(int32_t count, CLinePoint2 *runs);
/* Needs rectangles that have already been found: count says how many entries are valid, and the
   image is only read. */
void LDWS_Calibration_InlineNew_CalcRectBright(const uint8_t *image, int32_t count,
                                               CRectInfo *rects);
int32_t LDWS_Calibration_InlineNew_GetPair(int32_t mode, int32_t x0, int32_t y0, int32_t x1,
                                           int32_t y1, int32_t size, int32_t count,
                                           CRectInfo *rects, int32_t *outX, int32_t *outY);
/* The result is unsigned 16-bit, so a failure cannot be signalled by a negative number here: -1
   would arrive as 65535. */
uint16_t LDWS_Calibration_CheckBlackRect(const uint8_t *image, int32_t x, int32_t y);
uint16_t LDWS_Calibration_CheckBlackRect2(const uint8_t *image, int32_t x, int32_t y);
int32_t LDWS_Calibration_InlineNew_CalcRectBright_Avr(const uint8_t *image, int32_t x0,
                                                      int32_t y0, int32_t x1, int32_t y1);
