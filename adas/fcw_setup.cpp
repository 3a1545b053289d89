/*
 * fcw_setup.cpp - the vehicle detector's reset and its geometric tables.
 *
 * Callers: the frame loop runs FCW_Init after the lane set-up, at start and
 * after every setup reload; the vanishing-point learner runs
 * FCW_Distance_Init when it has learnt a new vanishing point. Every stage
 * uses FCW_CalculateWidthFromDistance.
 *
 * DESIGN: the distance map places a road point d metres ahead about
 * 0.5625 x camera height / d rows below the horizon (divisor K chosen per
 * band of vanishing rows so that VP / K stays near 0.5625); the filters use
 * their own flat-road model with a focal factor of 500 (fcw_kalman.h).
 */
#include "fcw.h"
#include "fcw_kalman.h"

namespace {

/* Distance map divisor per band of vanishing rows: rows below `upTo`. */
struct DivisorBand {
    int32_t upTo; /* the band's last vanishing row */
    int32_t divisor;
};
// The rows must rise from entry to entry, because the lookup returns the first band whose last row
// is not exceeded. The first entry also serves every row below 118.
constexpr DivisorBand DIVISORS[] = {
    {117, 203}, {122, 213}, {127, 222}, {132, 231}, {137, 240}, {142, 249}, {147, 259},
    {152, 268}, {157, 277}, {162, 287}, {167, 296}, {172, 306}, {177, 315}, {182, 325},
    {187, 335}, {192, 344}, {197, 354},
};
constexpr int32_t DIVISOR_ABOVE = 364;

// N is deduced from the array, so the loop follows the declared size. The pointer that init
// returns is ignored.
template <typename T, size_t N> void init_all(T (&a)[N], T *(*init)(T *))
{
    for (T &r : a)
        init(&r);
}

} // namespace

// Row 160 fails the test against 157 and stops at 162, giving 287, so VP / K is 160 / 287, about
// 0.557.
int32_t FCW_DistanceDivisor(int32_t vanishRow)
{
    for (const DivisorBand &b : DIVISORS)
        if (vanishRow <= b.upTo)
            return b.divisor;
    return DIVISOR_ABOVE;
}

// Reads VANISH_POINT and m_VehicleHeight, so both must be set first, and the map is stale after
// either changes. Entries never rise as d grows, so a box bottom greater than m_DistanceMap[20] is
// nearer than 20 m.
void FCW_Distance_Init(void)
{
    const int32_t vp = VANISH_POINT;
    const int32_t k = FCW_DistanceDivisor(vp);
    // Entries 0 to 2 keep this 0, as the formula starts at 3 m and so never divides by zero.
    for (int d = 0; d <= 3; d++)
        m_DistanceMap[d] = 0;
    // 239 - vp is the horizon's row, and the quotient is the rows below it. The product is formed
    // before the division to keep precision: with vp 160, height 1300 and d 10 it is 79 + 208000 /
    // 2870 = 79 + 72 = 151.
    for (int32_t d = 3; d < LDWS_DISTANCE_MAP; d++)
        m_DistanceMap[d] = (239 - vp) + (m_VehicleHeight * vp) / (k * d);
    vonra_SFCW_Init();
}

// The expected width is 1.2 columns for each row below the horizon. It is 0 on the horizon and
// negative above it, so a caller that divides by it must rule out 0 first.
int32_t FCW_CalculateWidthFromDistance(int32_t row)
{
    return ((VANISH_POINT - 239 + row) * 120) / 100;
}

// A speed of 0 or less returns 0 before the division by ms. At 60 km/h the main term is (8.33 + 60
// x 1.0) / 16.67 = 4.1 s and the margin 0.2 s, together 4.3 s.
float FCW_ReferenceTtc(int32_t kmh)
{
    if (kmh <= 0)
        return 0.0f;
    const float v = static_cast<float>(kmh);
    // The margin shrinks from 0.5 s and reaches 0 at 100 km/h; the clamp keeps higher speeds from
    // subtracting time.
    float margin = 0.5f - 0.005f * v;
    if (margin < 0)
        margin = 0;
    const float ms = v / 3.6f;
    return (ms * 0.5f + v * (0.01f * v + 0.4f)) / ms + margin;
}

// The vanishing row and the camera height must already hold their final values, since the distance
// map and m_FCW_VanishY are derived from them here.
void FCW_Init(void)
{
    for (int s = 0; s < FCW_LANE_SLOTS; s++) {
        IsPrevDominantBox[s] = IsPrevPrevDominantBox[s] = IsPrevPrevPrevDominantBox[s] = 0;
        IsRealPrevDominantBox[s] = IsRealPrevPrevDominantBox[s] = 0;
        IsRealPrevPrevPrevDominantBox[s] = 0;
        m_nNoVehicle[s] = 0;
        // Records go through their INIT functions rather than being zeroed, because some fields
        // rest at other values: sMergeLink at -1 in a box, uGroup at 255 in a line.
        CFcwRectInfo_INIT(&m_PrevDominantBox[s]);
        CFcwRectInfo_INIT(&m_PrevPrevDominantBox[s]);
        CFcwRectInfo_INIT(&m_PrevPrevPrevDominantBox[s]);
        CFcwRectInfo_INIT(&m_FCW_LastDominantBox[s]);
        m_IsVehicle[s] = m_IsPrevVehicle[s] = 0;
        for (int32_t &f : m_IsVehicleFrame[s])
            f = 0;
        init_all(m_FCW_ReGroupTireLine[s], CFcwLineInfo_INIT);
    }
    CFcwRectInfo_INIT(&m_FCW_PrevFinalBox);
    m_FCW_EstimatedDistance = 0;
    m_FCW_EstimatedTTC = 0;
    for (int s = 0; s < FCW_LANE_SLOTS; s++) {
        // With both edges at 0, the lane width that the shadow search computes as right - left + 1
        // is 1 until real edges are stored.
        for (int r = 0; r < 240; r++)
            FCW_LeftRgnX[s][r] = FCW_RightRgnX[s][r] = 0;
        uFcwInitCarWidth[s] = 0;
        for (uint8_t &f : uFcwInitCarFrames[s])
            f = 0;
    }
    m_FCW_LastEstimatedTTC = 0;
    FCW_Distance_Init();
    m_FCW_SameVehicleNo = 0;
    m_FCW_bSecondAlarm = 0;
    bFCW_PrevWarningI = bFCW_PrevWarningII = 0;
    for (int16_t &m : iFcwBottomMeasure)
        m = 0;
    iFcwBottomCorrect = iFcwBottomPredict = 0;
    uFcwIsVehicleInDrivingLane = 0;
    iFcwXMeasure = iFcwXPredict = iFcwXCorrect = 0;
    iFcwXMeasureR = iFcwXPredictR = iFcwXCorrectR = 0;
    for (auto &slot : m_FCW_IsVerticalDominant)
        for (uint8_t &v : slot)
            v = 0;
    m_FCW_VanishX = _IMGM;
    m_FCW_VanishY = VANISH_POINT;
    for (int s = 0; s < FCW_DOMINANT_SLOTS; s++) {
        IsDominantBox[s] = IsRealDominantBox[s] = 0;
        CFcwRectInfo_INIT(&m_DominantBox[s]);
    }
    for (int s = 0; s < FCW_LANE_SLOTS; s++) {
        CRectPos_INT(&m_FCW_TireTraceWindow[s]);
        CFcwLineInfo_INIT(&m_FCW_TireTracedLine[s]);
        CFcwLineInfo_INIT(&m_FCW_PrevTireTracedLine[s]);
    }
    CRectPos_INT(&m_FCW_DarkFlowWindow);
    nFCW_PrevDarkFlowReGroup = 0;
    init_all(m_FCW_PrevDarkFlowReGroup, CFcwRectInfo_INIT);
    CFcwRectInfo_INIT(&m_FCW_PrevDarkFlowDominantBox);
    CRectPos_INT(&m_FCW_OpticalFlowWindow);
    CFcwLineInfo_INIT(&m_FCW_OpticalFlowLine);
    CFcwLineInfo_INIT(&m_FCW_PrevOpticalFlowLine);
    m_FCW_PrevLPF_Speed = m_FCW_PrevLPF_Distance = 0;
    for (int s = 0; s < FCW_LANE_SLOTS; s++) {
        nFCW_PrevSideReGroup[s] = 0;
        init_all(m_FCW_PrevSideReGroup[s], CFcwRectInfo_INIT);
    }
    init_all(m_FCW_FinalBox, CFcwRectInfo_INIT);
    for (auto &slot : m_FCW_LowerVerticalPairRect)
        init_all(slot, CFcwVerticalRect_INIT);
    m_FCW_PrevRightRgnX = m_FCW_PrevLeftRgnX = 0;
    uFcwTimes = 40;
    for (float &v : m_fFcw_History_KalmanSpeedKph)
        v = 0;
    for (uint16_t &v : m_FCW_EstimatedTTCFrames)
        v = 0;
    uFCW_bRelativeAlarm = 0;
    fFCW_PrevRelativeTTC = 0;
    m_FCW_nKalmanNew = 0;
    fFcwKalmanPrevDistanceM = 0;
    uFcwIsCarNear = 0;
    for (int i = 0; i < 10; i++)
        m_FCW_TireTracedLine_MinBright[i] = m_FCW_TireTracedLine_AvgBright[i] = 0;
    m_FCW_Alarm_UFCW_IsOnce = 0;
    CFcwRectInfo_INIT(&m_FCW_CarNearLastBox);
    CRectPos_INT(&m_FCW_NearLastTireTraceWindow);
    CFcwLineInfo_INIT(&m_FCW_NearLastTireTracedLine);
    // Only whole speeds from 0 to 100 km/h are filled, so a lookup has to limit its index to 100.
    for (int v = 0; v <= 100; v++)
        fRcwRelatveTtcRef[v] = FCW_ReferenceTtc(v);
    fFcwFinalDistance = 0;
    CFcwRectInfo_INIT(&m_FCW_FinalDistanceBox);
    for (int i = 0; i < FCW_HISTORY; i++) {
        m_FCW_FinalBoxWidth[i] = 0;
        m_FCW_FinalBoxWidth_Distance[i] = m_FCW_FinalBoxWidth_Speed[i] = 0;
        m_FCW_FinalBox_History_KalmanDistance[i] = m_FCW_FinalBox_History_KalmanSpeed[i] = 0;
        m_FCW_History_CarSpeed[i] = m_FCW_History_CarBottom[i] = 0;
        m_FCW_History_iFcwBottomMeasure[i] = 0;
    }
    m_2IsVehicle = 0;
    for (uint8_t &v : m_IsVehicleFrameII)
        v = 0;
    m_fcw_bottom_constant = 0;
    for (int16_t &v : m_FCW_History_AccZ)
        v = 0;
    m_FCW_IsDeceleration = 0;
    m_FCW_LastDistanceM = 0;
    uFcwIsKalmanObjNew = uFcwIsKalmanObjNew_WidthDist = 0;
    uFCW_IsRelativeAlarm = uFCW_IsPrevRelativeAlarm = 0;
    uFCW_IsPrevPrevRelativeAlarm = uFCW_IsPrevPrevPrevRelativeAlarm = 0;
    // The largest 16-bit value, unlike the 0 of the other histories, keeps an unwritten slot
    // distinct from a reading of no light.
    for (uint16_t &v : m_FCW_History_Luminance)
        v = 65535;
    m_FCW_Luminance_N = 0;
}
