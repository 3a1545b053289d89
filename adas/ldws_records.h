/*
 * ldws_records.h - lane records and the lane state shared by the engine.
 *
 * The lane detector keeps every marking run, every candidate line and the
 * whole lane state in static records and globals that live as long as the
 * engine. The lane tracker, the departure warning, the vehicle detector, the
 * frame loop and the alarm decisions read them; the vehicle detector also
 * writes the distance map declared here. Everything is touched by the
 * engine's frame thread only.
 *
 * Coordinates: the lane picture is 320 x 240 bytes; memory row r is at byte
 * r x 320. Lane code counts rows from the bottom, y = 239 - r (y = 0 is the
 * bottom row). A lane line is x = a0 + y x a1 / 1000 with the division
 * truncating toward zero: a0 is the column at the bottom row and a1 the
 * change of x per row upwards in thousandths of a pixel. The vanishing point
 * is (_IMGM, VANISH_POINT), column and bottom-counted row. The vehicle
 * detector and m_DistanceMap count rows from the top.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

/* ---- capacities ------------------------------------------------------------------ */

#define LDWS_IMAGE_W 320
#define LDWS_IMAGE_H 240
#define LDWS_MAX_RUNS 400     /* wline */
#define LDWS_MAX_LINES 40     /* m_lane entries */
#define LDWS_MAX_FITTED 30    /* lines the fitting writes at most */
#define LDWS_DISTANCE_MAP 120 /* m_DistanceMap entries */
#define LDWS_NO_FAR_LINE (-9999)
#define LDWS_NO_COLUMN (-9999)

/* uReject codes. */
enum {
    LDWS_REJECT_NONE = 0,
    LDWS_REJECT_VANISH_CROSS = 1,  /* does not meet the primary near the vanishing row */
    LDWS_REJECT_NO_WINDOW = 2,     /* in neither search window */
    LDWS_REJECT_JUMP = 7,          /* jumped against the last three frames */
    LDWS_REJECT_NO_CONTINUE = 8,   /* never taken as a continuation line */
    LDWS_REJECT_NEAR_VANISH = 10,  /* lower end too close below the vanishing row */
    LDWS_REJECT_UNDER_CAR = 11,    /* passes under the car at the bottom row */
    LDWS_REJECT_FAR_TOP = 12,      /* upper end too far from the vanishing column */
    LDWS_REJECT_NIGHT_BEND = 23,   /* night narrow-window pick bending away */
};

/* ---- records --------------------------------------------------------------------- */

/* One lane line. Copied by value as a whole record; the first sixteen
 * 32-bit words (a0 .. uExcluded) are what the strength test looks at. */
typedef struct tagCRoadLine {
    int32_t a0;
    int32_t a1;
    int16_t sLowX, sLowY;   /* lower end, clipped to the picture */
    int16_t sHighX, sHighY; /* upper end at the vanishing row, clipped */
    int16_t sBright;        /* sum of the runs' means x 8 / 255 */
    int16_t sNumPoints;     /* runs of the line's own group */
    int16_t sNumSupport;    /* runs lying on the line, own group or not */
    int16_t sLength;        /* nearest to farthest supporting run */
    int16_t sScore;         /* sBright + 2 x sNumSupport */
    int16_t sFarX, sFarY;   /* highest run centre */
    int16_t sNearX, sNearY; /* lowest run centre */
    int16_t sWork[3];       /* [0] crossing row with the primary, [2] normalised width */
    int16_t sFitError;      /* mean absolute fit error x 1000 */
    int16_t sSixX[6];       /* columns at the six distance rows */
    uint8_t uSixY[6];       /* the six distance rows, bottom-counted */
    uint8_t uReject;        /* 0 usable, else the code of the check that rejected it */
    int8_t cMerge;          /* merge mark, -1 not merged */
    uint8_t uExcluded;      /* nonzero: not a main-line choice */
    uint8_t reserved0;
    int32_t a0Far; /* far part of the marking, LDWS_NO_FAR_LINE in a1Far when none */
    int32_t a1Far;
    uint8_t uSide; /* 0 left, 1 right, as the tracker assigned it */
    uint8_t reserved1[3];
} CRoadLine;

/* One horizontal run of bright marking pixels on one row. */
typedef struct tagCLinePoint {
    uint16_t sXLeft;  /* first bright column */
    uint16_t sXRight; /* last bright column */
    uint16_t sMean;   /* mean intensity, at most 255 */
    uint16_t sY;      /* bottom-counted row */
    int8_t cGroup;    /* line candidate, -1 ungrouped */
    uint8_t uLinked;  /* 1 once attached as another run's successor */
    int16_t sSpare;
} CLinePoint;

/* The per-frame lane result the alarm decisions read. */
typedef struct tagVISS_PARAM {
    int32_t bLeftLane;
    int32_t bRightLane;
    int32_t bLeftWarning;
    int32_t bRightWarning;
    int32_t iSpare[3]; /* 10000 */
    int32_t iSpare2;   /* 0 */
} VISS_PARAM;

/* A dark vertical run of the calibration marker search. */
typedef struct tagCLinePoint2 {
    int16_t sX0, sX1;
    int16_t sY0, sY1;
    int16_t sGroup; /* -9999 ungrouped */
    int16_t sLinked;
} CLinePoint2;

/* Workspace entry of the run grouping: run index, row, first and last column. */
typedef struct tagCOneGroup {
    int16_t sIndex, sY, sXLeft, sXRight;
} COneGroup;

/* A dark square of the calibration marker search. */
typedef struct tagCRectInfo {
    int16_t sLeft, sTop, sRight, sBottom;
    uint8_t uBlock0[4]; /* not used by the search; left alone by the initialiser */
    int32_t iValue0;
    int32_t iValue1; /* -1 */
    uint8_t uBlock1[8]; /* not used by the search; left alone by the initialiser */
    int16_t sReject;    /* 1 wrong size */
    int16_t sValue2;
    int32_t iValue3;
    int32_t iValue4;
    int32_t iValue5;
    int16_t sLeftBright, sTopBright, sRightBright, sBottomBright; /* % bright neighbours */
    int16_t sPair; /* -9999 unpaired */
    int16_t sPairX, sPairY;
    int16_t sValue6;
} CRectInfo;

typedef struct tagCLineDefine {
    int16_t sValue[4];
    int16_t sMark; /* -9999 */
    int16_t sValue4;
    int16_t sOpen[3]; /* not initialised */
    int16_t sValue5;
    int32_t iValue;
} CLineDefine;

typedef struct tagCLaneInfo {
    int32_t iHead[6];
    int32_t iIndexA[15]; /* -1 */
    int32_t iIndexB[15]; /* -1 */
    int32_t iCountA[10];
    int32_t iCountB[10];
    int32_t iTail[2];
    CRoadLine lines[6];
} CLaneInfo;

typedef struct tagCPointInt {
    int32_t x, y, z;
} CPointInt;

typedef struct tagCRoad4Point {
    int16_t sValue[4];
} CRoad4Point;

static_assert(offsetof(CRoadLine, sLowX) == 8);
static_assert(offsetof(CRoadLine, sFitError) == 40);
static_assert(offsetof(CRoadLine, sSixX) == 42);
static_assert(offsetof(CRoadLine, uSixY) == 54);
static_assert(offsetof(CRoadLine, uReject) == 60);
static_assert(offsetof(CRoadLine, a0Far) == 64); /* the first sixteen words end here */
static_assert(sizeof(CRoadLine) == 76);
static_assert(sizeof(CLinePoint) == 12);
static_assert(sizeof(VISS_PARAM) == 32);

void CRoadLine_INIT(CRoadLine *line);
void CLinePoint_INIT(CLinePoint *point);
void VISS_PARAM_INIT(VISS_PARAM *param);
void CLinePoint2_INIT(CLinePoint2 *run);
void COneGroup_INIT(COneGroup *group);
void CRectInfo_INIT(CRectInfo *rect);
void CLineDefine_INIT(CLineDefine *def);
void CLaneInfo_INIT(CLaneInfo *info);
void CPointInt_INIT(CPointInt *point);
void CRoad4Point_INIT(CRoad4Point *points);

/* ---- lane state ------------------------------------------------------------------- */

/* Geometry of the installation. */
extern int32_t VANISH_POINT;         /* vanishing row, bottom-counted (160) */
extern int32_t _IMGM;                /* vanishing column (160) */
extern int32_t m_VehicleHeight;      /* camera height, mm (1300) */
extern int32_t m_VehicleWidth;       /* car width, mm (1800) */
extern int32_t m_RefVehicleHeight;   /* 1300: pixel widths are stated for it */
extern float m_KALMAN_CAMERA_HEIGHT; /* camera height, m */

/* Derived by the set-up. */
extern int32_t _WIDTH_MID2, _WIDTH_MIN2, _WIDTH_MAX2; /* lane width 100 rows below the horizon */
extern int32_t _WIDTH_MID1, _WIDTH_MIN1, _WIDTH_MAX1; /* the same 50 rows below */
extern int32_t _TAGPOINT1, _TAGPOINT2;                /* 50, 100 */
extern int32_t _LEFTEDGE, _RIGHTEDGE, _REALCENTER;    /* the car at the bottom row */
extern int32_t _GBasicBandWidth, _GNarrowBandWidth, _GNormalBandWidth;
extern int32_t _IHIGH, _ILOW; /* rows of the marking search */
extern int32_t _TRIGGERVAL;   /* columns per departure sensitivity step */
extern int32_t _GBrightLimit; /* 25 */

/* The frame's runs and candidate lines. */
extern CLinePoint wline[LDWS_MAX_RUNS];
extern int32_t m_nwline;
extern CRoadLine m_lane[LDWS_MAX_LINES];
extern int32_t m_nlane;

/* Lines held after the frame. */
extern int32_t m_state; /* 0 none, 1 m_PrimaryLane, 2 both */
extern int32_t m_prevstate;
extern int32_t m_real_state, m_prev_real_state, m_prevprev_real_state;
extern CRoadLine m_PrimaryLane, m_AnotherLane;
extern CRoadLine m_PrevPrimaryLane, m_PrevAnotherLane;
extern int32_t m_PrimaryWindow[8], m_AnotherWindow[8];
extern VISS_PARAM oVissParam;

extern int32_t CAccumulator_IsAvailable;       /* 1 while lanes are available */
extern uint8_t m_LdwAuto_bLooseCondition;      /* vanishing point still the unlearnt default */
extern int32_t m_LeftPoint_a0, m_prevLeftPoint_a0, m_prevprevLeftPoint_a0,
    m_prevprevprevLeftPoint_a0;
extern int32_t m_RightPoint_a0, m_prevRightPoint_a0, m_prevprevRightPoint_a0,
    m_prevprevprevRightPoint_a0;
extern int32_t m_CheckInterval[50];
extern int32_t m_AverageRoadWidth[60];
extern int32_t m_AverageRoadWidthMean;
extern int32_t m_IsCrossLine; /* 1 while the car crosses a line */

/* Top-counted picture row of a road point d metres ahead (entries 3..119;
 * 0..2 are 0). Written by the lane set-up and by the vehicle set-up. */
extern int32_t m_DistanceMap[LDWS_DISTANCE_MAP];

/* Day or night processing of the current frame: 1 night, 0 day. */
extern int32_t m_DayMode;
