/*
 * ldws_step.cpp - the per-frame lane pipeline.
 *
 * Callers: the frame loop, once per frame above 9 km/h, on the lane-marking
 * band image of the frame slot.
 * Threads: the engine's frame thread only.
 *
 * DESIGN: two phases. Until the accumulator reports lanes available the
 * step searches: default windows either side of the vanishing point, wide
 * runs, every line candidate, the best primary and the other line at a
 * plausible width. Once available it tracks: windows around the last
 * lines, two grouping passes (bright short chains, then long chains), and
 * the candidates in narrow bands around the last lines first. A lane
 * survives up to two frames without detection (hold-over), one line after a
 * two-line frame is completed from the last pair, and two lines on one side
 * of the car collapse to the one nearer it. The step ends by feeding the
 * accumulator, computing the six distance points for the tracker and
 * publishing oVissParam.
 */
#include "ldws.h"

#include "fcw_records.h"
#include "ldws_geom.h"

#include <initializer_list>

// Number of candidates from the first grouping pass of the tracking phase. They fill m_lane from
// 0, and the second pass appends its own from this index.
int32_t m_nlaneI;

namespace {

// These are references to the globals, so P = A copies the whole line into m_PrimaryLane.
CRoadLine &P = m_PrimaryLane;
CRoadLine &A = m_AnotherLane;

void reset_frame_arrays()
{
    for (CLinePoint &r : wline)
        CLinePoint_INIT(&r);
    for (CRoadLine &l : m_lane)
        CRoadLine_INIT(&l);
}

/* Two lines on one side of the car: the one nearer the car stays. */
void same_side_rule()
{
    // a0 is the column at row 0, the bottom of the image. With the centre at 160 and lines at 40
    // and 90, both are left of it and 90 is nearer, so it becomes the primary line. A line exactly
    // on the centre meets neither test and the pair stays.
    if (m_state != 2)
        return;
    if (P.a0 > _REALCENTER && A.a0 > _REALCENTER) {
        if (A.a0 < P.a0)
            P = A;
        m_state = 1;
    } else if (P.a0 < _REALCENTER && A.a0 < _REALCENTER) {
        if (A.a0 > P.a0)
            P = A;
        m_state = 1;
    }
}

// At 1300 mm and vanishing point 160, 160 the line runs through 160 + 132 x 24 / 40 = 239 at row
// 110 and 160 + 265 x 22 / 40 = 305 at row 60, which gives a1 = -1320 and a0 = 384.
CRoadLine default_right()
{
    int32_t ya = VANISH_POINT - _TAGPOINT1, yb = VANISH_POINT - _TAGPOINT2;
    return LDWS_LineThrough(_IMGM + _WIDTH_MID1 * 24 / 40, ya, _IMGM + _WIDTH_MID2 * 22 / 40, yb);
}

CRoadLine default_left()
{
    int32_t ya = VANISH_POINT - _TAGPOINT1, yb = VANISH_POINT - _TAGPOINT2;
    return LDWS_LineThrough(_IMGM - _WIDTH_MID1 * 24 / 40, ya, _IMGM - _WIDTH_MID2 * 22 / 40, yb);
}

void default_regions()
{
    FCW_MakeRegion(0, default_right());
    FCW_MakeRegion(0, default_left());
    FCW_KalmanMakeOuterRegion();
}

void mark_geometry()
{
    // uReject holds one reason, so where several tests match the last one stays. A line that
    // passes them all keeps the value it came with.
    for (int32_t i = 0; i < m_nlane; ++i) {
        CRoadLine &l = m_lane[i];
        if (_LEFTEDGE - 14 <= l.a0 && l.a0 <= _RIGHTEDGE + 14)
            l.uReject = LDWS_REJECT_UNDER_CAR;
        if (l.sHighX < _IMGM - 80 || l.sHighX > _IMGM + 80)
            l.uReject = LDWS_REJECT_FAR_TOP;
        // The lower end must lie at least 60 rows below the vanishing row: with row 160, an end at
        // 100 passes and one at 101 is rejected.
        if (VANISH_POINT - l.sLowY <= 59)
            l.uReject = LDWS_REJECT_NEAR_VANISH;
    }
}

void search_phase(const uint8_t *image)
{
    CCalcIntensity_SetBasicPattern(m_PrimaryWindow, m_AnotherWindow);
    m_nwline = CCalcIntensity_CalculateWhiteLineWithRegion(1, 2, image, wline);
    int32_t groups = CCalcIntensity_WhiteLineGrouping(m_nwline, wline, 1, 5, 0);
    m_nlane = CCalcIntensity_LeastSquareMethod(0, groups, m_nwline, wline, m_lane, 20);
    CCalcIntensity_LaneClipping(m_nlane, m_lane);
    CCalcIntensity_LaneGrouping(m_nlane, m_lane);
    CCalcIntensity_CheckLanePattern(m_nlane, m_lane);
    // Under the loose condition neither the geometry nor the interval check marks a candidate.
    if (!m_LdwAuto_bLooseCondition) {
        mark_geometry();
        LDWS_CheckLaneInterval(m_nlane, m_lane);
    }
    CCalcIntensity_CalculateDeterminigVariables(0, m_nwline, wline, m_nlane, m_lane);
    CCalcIntensity_CheckLanePatternII(m_nlane, m_lane);
    CCalcIntensity_CheckCenterRegionNumCross(m_nlane, m_lane);

    int32_t primary = CCalcIntensity_DetectPrimaryLaneNo(1, m_nlane, m_lane, m_nwline, wline);
    // A negative number means no primary line and cannot index m_lane. DetectMainLane still runs
    // afterwards, because it sets m_state for this frame.
    if (primary >= 0)
        CCalcIntensity_CheckVanishRegion(primary, m_nlane, m_lane);
    int32_t other = -1;
    m_state = CCalcIntensity_DetectMainLane(0, primary, m_nlane, m_lane, &P, &A, &other, m_nwline,
                                            wline);
    CCalcIntensity_CheckVanishPrimaryLaneAnotherLane(&m_state, P, A);
    CCalcIntensity_CalAverageRoadWidthMean(m_state, P, A);
    CCalcIntensity_CheckRoadWidth(&m_state, P, A);
    LDWS_CheckLaneIntervalSave();
    // Recorded before the same-side rule, so it keeps the state as detected even if the pair then
    // collapses to one line.
    m_real_state = m_state;
    same_side_rule();
    // The next windows are the default ones whatever this frame found.
    default_regions();
}

/* The lines of the frame, chosen around the last ones. */
void choose_tracked_lines()
{
    int32_t primary = -1, other = -1;
    if (m_prevstate == 2) {
        int32_t r = CCalcIntensity_CheckNarrowRegion(m_nlane, m_lane, &primary, &other, &P, &A,
                                                     m_nwline, wline);
        // Both lines were found in the narrow bands, so the wider selection below is skipped.
        if (r == 2) {
            m_state = 2;
            same_side_rule();
            return;
        }
        CCalcIntensity_CheckRegion(m_nlane, m_lane, m_PrimaryWindow, m_AnotherWindow);
        if (r == 0)
            primary = CCalcIntensity_DetectPrimaryLaneNo(0, m_nlane, m_lane, m_nwline, wline);
        if (primary >= 0)
            CCalcIntensity_CheckVanishRegion(primary, m_nlane, m_lane);
        m_state = CCalcIntensity_DetectMainLane(0, primary, m_nlane, m_lane, &P, &A, &other,
                                                m_nwline, wline);
    } else if (m_prevstate == 1) {
        int32_t r = CCalcIntensity_CheckNarrowOneRegion(m_nlane, m_lane, &primary, m_nwline, wline);
        if (r == 1) {
            CCalcIntensity_CheckVanishRegion(primary, m_nlane, m_lane);
        } else {
            // The search widens in steps: the narrow band first, then the primary window, and at
            // last the same call with first argument 1 that the search phase uses.
            primary = CCalcIntensity_DetectPrimaryLaneNo_WithRegion(0, m_nlane, m_lane,
                                                                    m_PrimaryWindow, m_nwline, wline);
            if (primary == -1)
                primary = CCalcIntensity_DetectPrimaryLaneNo(1, m_nlane, m_lane, m_nwline, wline);
            if (primary >= 0)
                CCalcIntensity_CheckVanishRegion(primary, m_nlane, m_lane);
        }
        m_state = CCalcIntensity_DetectMainLane(0, primary, m_nlane, m_lane, &P, &A, &other,
                                                m_nwline, wline);
    } else {
        m_state = 0; /* tracking needs a previous lane */
    }
}

/* A lane survives two frames without detection; one line after a pair is
 * completed from the pair. */
void hold_over()
{
    // The detected state is saved before anything is held, because the history must count
    // detections and not held lanes. After a pair followed by empty frames, the first finds 2 in
    // m_prev_real_state, the second finds it in m_prevprev_real_state, and the third finds 0 in
    // both and the lane ends. Storing the held state would keep it alive for ever.
    int32_t real = m_state;
    if (m_state == 0) {
        for (int32_t prev : {m_prev_real_state, m_prevprev_real_state}) {
            if (prev == 2) {
                m_state = 2;
                P = m_PrevPrimaryLane;
                A = m_PrevAnotherLane;
                break;
            }
            if (prev == 1) {
                m_state = 1;
                P = m_PrevPrimaryLane;
                break;
            }
        }
    } else if (m_state == 1 && m_prev_real_state == 2) {
        m_state = 2;
        // The missing line is the previous one from the other side of the car. Which of the two
        // that is depends on the side the previous primary line was on, as the primary can change
        // sides between frames.
        bool prevPrimaryLeft = m_PrevPrimaryLane.a0 < _REALCENTER;
        if (P.a0 < _REALCENTER)
            A = prevPrimaryLeft ? m_PrevAnotherLane : m_PrevPrimaryLane;
        else
            A = prevPrimaryLeft ? m_PrevPrimaryLane : m_PrevAnotherLane;
        // The width check comes after the completion so that it judges the new line together with
        // the old one.
        CCalcIntensity_CheckRoadWidth(&m_state, P, A);
    }
    // The older entry must be taken before the newer one is overwritten.
    m_prevprev_real_state = m_prev_real_state;
    m_prev_real_state = real;
    m_real_state = real;
    same_side_rule();
}

void tracked_regions()
{
    bool tracker = n_LKAS_nStart == 7 && m_DayMode == 0;
    if (m_state == 2) {
        if (tracker) {
            FCW_KalmanMakeRegion();
        } else {
            // The left line's region is made first, whichever of the two is primary.
            bool pLeft = P.a0 < _REALCENTER;
            FCW_MakeRegion(0, pLeft ? P : A);
            FCW_MakeRegion(0, pLeft ? A : P);
        }
        FCW_KalmanMakeOuterRegion();
    } else if (m_state == 1) {
        if (tracker) {
            FCW_KalmanMakeRegion();
        } else {
            bool pLeft = P.a0 < _REALCENTER;
            CRoadLine d = pLeft ? default_right() : default_left();
            // Without a learnt mean the middle width for the camera height stands in.
            int32_t w = m_AverageRoadWidthMean >= 1 ? m_AverageRoadWidthMean : _WIDTH_MID2;
            int32_t ya = VANISH_POINT - _TAGPOINT1, yb = VANISH_POINT - _TAGPOINT2;
            int32_t s = pLeft ? 1 : -1;
            // The missing line is drawn at the road width from P. Lane width grows in proportion
            // to the rows below the vanishing point, so it is w / 2 at 50 rows and w at 100: with
            // w = 200, 100 and 200 columns.
            CRoadLine o = LDWS_LineThrough(ldws_x(P, ya) + s * (w / 2), ya, ldws_x(P, yb) + s * w,
                                           yb);
            FCW_MakeRegion(0, P);
            // Of the estimated and the default line, the one farther out at row 0 is used. For a
            // line on the left, an estimate at 350 gives way to a default at 384, while one at 400
            // is taken.
            if (P.a0 < _IMGM)
                FCW_MakeRegion(0, o.a0 < d.a0 ? d : o);
            else
                FCW_MakeRegion(0, d.a0 < o.a0 ? d : o);
        }
        FCW_KalmanMakeOuterRegion();
    } else {
        default_regions();
    }
}

void tracking_phase(const uint8_t *image)
{
    CCalcIntensity_MakeRegion(m_PrimaryWindow, m_AnotherWindow);
    if (m_prevstate > 0)
        m_nwline = CCalcIntensity_CalculateWhiteLineWithRegion_Night(2, m_prevstate, image, wline);
    else
        m_nwline = CCalcIntensity_CalculateWhiteLineWithRegion(0, 2, image, wline);

    int32_t groups = CCalcIntensity_WhiteLineGrouping(m_nwline, wline, 1, 3, 128);
    m_nlaneI = CCalcIntensity_LeastSquareMethod(0, groups, m_nwline, wline, m_lane, 20);
    // This must run before the group marks are cleared below, as it works from the grouped runs.
    CCalcIntensity_CalculateDeterminigVariables(0, m_nwline, wline, m_nlaneI, m_lane);
    // Both passes group the same runs, so the marks of the first are removed before the second
    // starts.
    for (CLinePoint &r : wline) {
        r.cGroup = -1;
        r.uLinked = 0;
    }
    groups = CCalcIntensity_WhiteLineGrouping(m_nwline, wline, 1, 5, 0);
    // Writing starts behind the first pass's lines; from here m_nlane covers both passes, and the
    // next call treats just the new ones.
    m_nlane = CCalcIntensity_LeastSquareMethod(m_nlaneI, groups, m_nwline, wline, m_lane, 40);
    CCalcIntensity_CalculateDeterminigVariables(m_nlaneI, m_nwline, wline, m_nlane, m_lane);

    CCalcIntensity_LaneClipping(m_nlane, m_lane);
    CCalcIntensity_CheckLanePattern(m_nlane, m_lane);
    if (!m_LdwAuto_bLooseCondition)
        LDWS_CheckLaneInterval(m_nlane, m_lane);
    CCalcIntensity_CheckLanePatternII(m_nlane, m_lane);
    CCalcIntensity_CheckCenterRegionNumCross(m_nlane, m_lane);

    choose_tracked_lines();
    CCalcIntensity_CheckVanishPrimaryLaneAnotherLane(&m_state, P, A);
    CCalcIntensity_CheckRoadWidth(&m_state, P, A);

    if (m_state == 2) {
        bool pLeft = P.a0 < _REALCENTER;
        const CRoadLine &left = pLeft ? P : A;
        const CRoadLine &right = pLeft ? A : P;
        if (right.sHighX - left.sHighX > 15)
            LDWS_CheckExpressWayOut(left, right);
    }
    // The line with the higher score becomes primary; on equal scores the order stays.
    if (m_state == 2 && P.sScore < A.sScore) {
        CRoadLine t = P;
        P = A;
        A = t;
    }
    LDWS_CheckLaneIntervalSave();
    // Holding comes before the regions and the mean width, so both work with the held or completed
    // lines.
    hold_over();
    tracked_regions();
    CCalcIntensity_CalAverageRoadWidthMean(m_state, P, A);
}

} // namespace

// a1 is in thousandths of a column per row. The two rows must differ, since their difference is
// the divisor. a0 is worked out from the truncated slope at the first point, so any rounding shows
// at the second.
CRoadLine LDWS_LineThrough(int32_t xa, int32_t ya, int32_t xb, int32_t yb)
{
    CRoadLine line;
    CRoadLine_INIT(&line);
    line.a1 = ldws_div(ldws_mul(ldws_sub(xa, xb), 1000), ldws_sub(ya, yb));
    line.a0 = ldws_sub(xa, ldws_mul(ya, line.a1) / 1000);
    CCalcIntensity_LaneClipping(1, &line);
    return line;
}

void LDWS_LaneDetectStep(uint8_t *image, int32_t run, int32_t speed)
{
    reset_frame_arrays();
    if (run < 1) {
        if (run < 0)
            m_prevstate = 0;
        LDWS_INIT();
    } else {
        LDWS_AUTO_CheckLooseCondition();
        LDWS_AUTO_SetAutoVanishPoint(speed);
        // Tested only after the automatic vanishing point has run, since a newly learnt point
        // resets the accumulator and this frame must then search.
        if (CAccumulator_IsAvailable == 0)
            search_phase(image);
        else
            tracking_phase(image);
        if (m_state == 2)
            for (int i = 0; i < 25; ++i)
                m_CheckInterval[i] = 0;
    }

    // The state passed includes held and completed lines, so a short gap in detection does not
    // count against availability.
    CAccumulator_AccumulateValue(run, m_state);
    // Done before the lines are saved, so the previous lines carry their six points and far lines
    // too.
    LDWS_CalculateSixPoints();
    // With state 0 the saved lines stay as they are, and A is saved only for a pair; hold_over
    // depends on them in later frames.
    if (m_state > 0)
        m_PrevPrimaryLane = P;
    if (m_state == 2)
        m_PrevAnotherLane = A;
    m_prevstate = m_state;
    VISS_PARAM_INIT(&oVissParam);
    if (m_state == 2) {
        oVissParam.bLeftLane = oVissParam.bRightLane = 1;
    } else if (m_state == 1) {
        if (P.a0 < _REALCENTER)
            oVissParam.bLeftLane = 1;
        else
            oVissParam.bRightLane = 1;
    }
}
