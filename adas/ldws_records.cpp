/*
 * ldws_records.cpp - lane records' initialisers and the lane state itself.
 *
 * Callers: the lane set-up resets the state through these initialisers; the
 * lane step resets the per-frame arrays; the calibration search and the run
 * grouping reset their own records.
 * Threads: the engine's frame thread only.
 */
#include "ldws_records.h"

#include <cstring>

/* ---- lane state ------------------------------------------------------------------- */

int32_t VANISH_POINT = 160;
int32_t _IMGM = 160;
int32_t m_VehicleHeight = 1300;
int32_t m_VehicleWidth = 1800;
// Pixel widths shrink as the camera rises above this height: LaneRun's filter width, reference x
// 20 / height, is 20 at 1300 mm and 10 at 2600 mm.
int32_t m_RefVehicleHeight = 1300;
float m_KALMAN_CAMERA_HEIGHT = 1.3f;

// Zero until the set-up derives them. Before that, CCalcIntensity_CheckRoadWidth would take any
// pair of nonzero width as too wide.
int32_t _WIDTH_MID2, _WIDTH_MIN2, _WIDTH_MAX2;
int32_t _WIDTH_MID1, _WIDTH_MIN1, _WIDTH_MAX1;
int32_t _TAGPOINT1 = 50, _TAGPOINT2 = 100;
int32_t _LEFTEDGE, _RIGHTEDGE, _REALCENTER;
int32_t _GBasicBandWidth, _GNarrowBandWidth, _GNormalBandWidth;
int32_t _IHIGH, _ILOW;
int32_t _TRIGGERVAL;
int32_t _GBrightLimit = 25;

CLinePoint wline[LDWS_MAX_RUNS];
int32_t m_nwline;
CRoadLine m_lane[LDWS_MAX_LINES];
int32_t m_nlane;

int32_t m_state;
int32_t m_prevstate;
int32_t m_real_state, m_prev_real_state, m_prevprev_real_state;
CRoadLine m_PrimaryLane, m_AnotherLane;
// The width check consults these only when m_prevstate is 2, to find the line that continues on
// the same side.
CRoadLine m_PrevPrimaryLane, m_PrevAnotherLane;
int32_t m_PrimaryWindow[8], m_AnotherWindow[8];
VISS_PARAM oVissParam;

int32_t CAccumulator_IsAvailable;
// While nonzero, the width check returns at once and the crossing-row check leaves the state at 2.
uint8_t m_LdwAuto_bLooseCondition;
// The marker lies outside the picture because 0 is a real column.
int32_t m_LeftPoint_a0 = LDWS_NO_COLUMN, m_prevLeftPoint_a0 = LDWS_NO_COLUMN,
        m_prevprevLeftPoint_a0 = LDWS_NO_COLUMN, m_prevprevprevLeftPoint_a0 = LDWS_NO_COLUMN;
int32_t m_RightPoint_a0 = LDWS_NO_COLUMN, m_prevRightPoint_a0 = LDWS_NO_COLUMN,
        m_prevprevRightPoint_a0 = LDWS_NO_COLUMN, m_prevprevprevRightPoint_a0 = LDWS_NO_COLUMN;
int32_t m_CheckInterval[50];
// Oldest width first, newest in slot 59. Slots holding 0 are empty and do not count towards the
// mean.
int32_t m_AverageRoadWidth[60];
// 0 means fewer than ten widths are known; CCalcIntensity_IsRoadWidth then falls back to
// _WIDTH_MID1 + 20.
int32_t m_AverageRoadWidthMean;
int32_t m_IsCrossLine;

int32_t m_DistanceMap[LDWS_DISTANCE_MAP];

/* ---- initialisers ------------------------------------------------------------------ */

void CRoadLine_INIT(CRoadLine *line)
{
    /* The six distance points are left as they are. */
    int16_t sixX[6];
    uint8_t sixY[6];
    // Saved and put back around the memset, which clears the whole record. In a record that was
    // never written, these points stay indeterminate after the call.
    std::memcpy(sixX, line->sSixX, sizeof sixX);
    std::memcpy(sixY, line->uSixY, sizeof sixY);
    std::memset(line, 0, sizeof *line);
    std::memcpy(line->sSixX, sixX, sizeof sixX);
    std::memcpy(line->uSixY, sixY, sizeof sixY);
    line->cMerge = -1;
    // Only a1Far tells that there is no far part; a0Far is left at 0, which is a valid column.
    line->a1Far = LDWS_NO_FAR_LINE;
}

void CLinePoint_INIT(CLinePoint *point)
{
    point->sXLeft = point->sXRight = point->sMean = point->sY = 0;
    point->cGroup = -1;
    point->uLinked = 0;
    point->sSpare = -1;
}

void VISS_PARAM_INIT(VISS_PARAM *param)
{
    param->bLeftLane = param->bRightLane = 0;
    param->bLeftWarning = param->bRightWarning = 0;
    // The reference is needed for the writes to reach the record.
    for (int32_t &spare : param->iSpare)
        spare = 10000;
    param->iSpare2 = 0;
}

void CLinePoint2_INIT(CLinePoint2 *run)
{
    run->sX0 = run->sX1 = run->sY0 = run->sY1 = 0;
    run->sGroup = -9999;
    run->sLinked = 0;
}

void COneGroup_INIT(COneGroup *group)
{
    group->sIndex = group->sY = group->sXLeft = group->sXRight = 0;
}

// Fields are set one by one, so uBlock0 and uBlock1 keep their old bytes.
void CRectInfo_INIT(CRectInfo *rect)
{
    rect->sLeft = rect->sTop = rect->sRight = rect->sBottom = 0;
    rect->iValue0 = 0;
    rect->iValue1 = -1;
    rect->sReject = rect->sValue2 = 0;
    rect->iValue3 = rect->iValue4 = rect->iValue5 = 0;
    rect->sLeftBright = rect->sTopBright = rect->sRightBright = rect->sBottomBright = 0;
    rect->sPair = -9999;
    rect->sPairX = rect->sPairY = rect->sValue6 = 0;
}

// sOpen is skipped and keeps whatever it held.
void CLineDefine_INIT(CLineDefine *def)
{
    for (int16_t &v : def->sValue)
        v = 0;
    def->sMark = -9999;
    def->sValue4 = 0;
    def->sValue5 = 0;
    def->iValue = 0;
}

void CLaneInfo_INIT(CLaneInfo *info)
{
    for (int32_t &v : info->iHead)
        v = 0;
    // Indices start at -1 because 0 is a valid index, while the counts below start at 0.
    for (int32_t &v : info->iIndexA)
        v = -1;
    for (int32_t &v : info->iIndexB)
        v = -1;
    for (int32_t &v : info->iCountA)
        v = 0;
    for (int32_t &v : info->iCountB)
        v = 0;
    info->iTail[0] = info->iTail[1] = 0;
    // Each line's six distance points survive this reset too, since CRoadLine_INIT preserves them.
    for (CRoadLine &line : info->lines)
        CRoadLine_INIT(&line);
}

void CPointInt_INIT(CPointInt *point)
{
    point->x = point->y = point->z = 0;
}

void CRoad4Point_INIT(CRoad4Point *points)
{
    for (int16_t &v : points->sValue)
        v = 0;
}
