/*
 * adas_imageproc_test.cpp - the alarm decisions over a main data segment
 * of the test's own, with a clock the test moves.
 */
#include "adas_detect.h"
#include "adas_globals.h"
#include "adas_imageproc.h"
#include "adas_setup.h"
#include "commonipc.h"
#include "fcw_records.h"
#include "ldws_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// The only time source of the decisions under test: SetUp sets it to 100000, after which only
// new_frame moves it, so every hold and repeat interval is exact to the millisecond.
unsigned long long s_now;
unsigned long long test_clock()
{
    return s_now;
}

// The decisions work on engine globals that outlive a test, so the fixture puts the ones they read
// back to a known state before each test.
class AdasAlarm : public ::testing::Test {
  protected:
    // Also called from inside a test to start a case afresh; it then replaces seg and points
    // g_pSharedMemory at the new segment.
    void SetUp() override
    {
        seg = std::make_unique<ShmMainSegment>();
        // All switches start at 0, so a decision stays off until its test turns it on.
        std::memset(seg.get(), 0, sizeof(ShmMainSegment));
        g_pSharedMemory = seg.get();
        std::memset(&adas_stUsetup, 0, sizeof adas_stUsetup);
        adas_setup_reset_vss();
        adas_imageproc_reset();
        adas_imageproc_clock = test_clock;
        // Must lie well above every interval used: the reset timers stand at 0, and 0 + 5000 <
        // 100000 lets a first warning through at once.
        s_now = 100000;
        VISS_PARAM_INIT(&oVissParam);
        for (CFcwRectInfo &b : m_FCW_FinalBox)
            CFcwRectInfo_INIT(&b);
        m_2IsVehicle = m_FCW_EstimatedTTC = m_FCW_bSecondAlarm = m_FCW_bSecondAlarmII = 0;
        uFCW_bRelativeAlarm = 0;
        g_bG2GAlarm = 0;
        gPD_Warning = 0;
        box_ms = 0;
    }
    void TearDown() override
    {
        adas_imageproc_clock = AdasGetmsTime;
        // The segment is freed with the fixture, so the global must not keep pointing at it.
        g_pSharedMemory = nullptr;
    }
    /* The frame loop clears the one-frame flags before every frame. */
    void new_frame(unsigned long long advance = 66)
    {
        // A decision that finds nothing to warn about may return without touching its flag;
        // without the clearing below, an earlier warning would be counted again.
        s_now += advance;
        ShmMsgInfo &m = msg();
        m.bHmwWarn = m.bFcwWarn = m.bVbWarn = m.bPdWarn = m.bPdDetect = 0;
        m.bLdwLeftWarn = m.bLdwRightWarn = m.bFcdaWarn = 0;
    }
    MAIN_DATA &md() { return seg->main; }
    ShmMsgInfo &msg() { return seg->msg; }

    // Owns the segment; g_pSharedMemory only borrows it.
    std::unique_ptr<ShmMainSegment> seg;
    uint64_t box_ms = 0;
};

/* ---- lane departure --------------------------------------------------------------------- */

TEST_F(AdasAlarm, DepartureSpeedGate)
{
    adas_stUsetup.usLdw_SpeedHi = 60;
    md().tLdw_On = 1;
    struct {
        uint16_t speed;
        uint8_t warned;
        uint16_t detect;
    } cases[] = {{59, 0, 0}, {60, 1, 1}, {0, 0, 0}};
    for (const auto &c : cases) {
        new_frame();
        // adas_imageproc_ldw ignores its speed argument and gates on Get_Vss, so the speed has to
        // go in through the segment.
        md().uInVss = c.speed;
        // Set again for each case because a closed gate clears the detector's flags.
        oVissParam.bLeftLane = 1;
        oVissParam.bLeftWarning = 1;
        adas_imageproc_ldw(c.speed, 5000);
        EXPECT_EQ(md().tLdw_VssOn, c.warned) << c.speed;
        EXPECT_EQ(msg().bLdwLeftWarn, c.warned) << c.speed;
        EXPECT_EQ(md().tLdw_DetectL, c.detect) << c.speed;
        EXPECT_EQ(md().tLdw_WarningL, c.detect) << c.speed;
        // Clearing the source flags matters beyond this function: collision and headway read them
        // later in the frame and would stay silenced.
        if (c.warned == 0) {
            EXPECT_EQ(oVissParam.bLeftWarning, 0);
            EXPECT_EQ(oVissParam.bLeftLane, 0);
        }
    }
    /* Switched off, nothing at any speed. */
    md().tLdw_On = 0;
    new_frame();
    md().uInVss = 100;
    oVissParam.bLeftWarning = 1;
    adas_imageproc_ldw(100, 5000);
    EXPECT_EQ(md().tLdw_VssOn, 0);
    EXPECT_EQ(msg().bLdwLeftWarn, 0);
}

TEST_F(AdasAlarm, TurnSignalHoldsItsSideForFiveSeconds)
{
    md().tLdw_On = 1;
    md().uInVss = 80;
    // The hold ends only when signal time + 5000 < now. Seen on at 100000, it still holds at
    // 105000 and is released at 105001.
    struct {
        unsigned long long sinceOff;
        uint8_t warned;
    } cases[] = {{0, 0}, {4900, 0}, {5000, 0}, {5001, 1}, {5100, 1}};
    for (const auto &c : cases) {
        SetUp();
        md().tLdw_On = 1;
        md().uInVss = 80;
        md().tInTurnL = 1;
        // Stamps the hold timer and sets tLdw_TurnL; the later call with the signal off measures
        // from here.
        adas_imageproc_ldw(80, 5000); /* the signal seen on */
        md().tInTurnL = 0;
        new_frame(c.sinceOff);
        oVissParam.bLeftWarning = 1;
        adas_imageproc_ldw(80, 5000);
        EXPECT_EQ(msg().bLdwLeftWarn, c.warned) << c.sinceOff;
        EXPECT_EQ(md().tLdw_TurnL, c.warned ? 0 : 1) << c.sinceOff;
    }
    /* The left signal does not hold the right side. */
    SetUp();
    md().tLdw_On = 1;
    md().uInVss = 80;
    md().tInTurnL = 1;
    oVissParam.bRightWarning = 1;
    adas_imageproc_ldw(80, 5000);
    EXPECT_EQ(msg().bLdwRightWarn, 1);
}

TEST_F(AdasAlarm, OneSideAFrameAndBothDetectFlags)
{
    md().tLdw_On = 1;
    md().uInVss = 80;
    // The right side is tested in an else branch, so with both set only the left one warns.
    oVissParam.bLeftWarning = oVissParam.bRightWarning = 1;
    adas_imageproc_ldw(80, 5000);
    EXPECT_EQ(msg().bLdwLeftWarn, 1);
    EXPECT_EQ(msg().bLdwRightWarn, 0);

    new_frame();
    VISS_PARAM_INIT(&oVissParam);
    oVissParam.bRightLane = 1;
    adas_imageproc_ldw(80, 5000);
    // Either lane being found raises both detect flags.
    EXPECT_EQ(md().tLdw_DetectL, 1);
    EXPECT_EQ(md().tLdw_DetectR, 1);
}

/* ---- collision and headway ----------------------------------------------------------------- */

TEST_F(AdasAlarm, ForwardCollision)
{
    md().tFcw_On = 1;
    // With the gate at 0, the refusal below comes from the function's own check for speed <= 0.
    adas_stUsetup.usFcw_SpeedHi = 0;
    uFCW_bRelativeAlarm = 1;
    m_2IsVehicle = 1;
    m_FCW_EstimatedTTC = 900;
    adas_imageproc_fcw(0);
    EXPECT_EQ(msg().bFcwWarn, 0);
    EXPECT_EQ(md().uFcw_Status, 0);
    EXPECT_EQ(m_2IsVehicle, 0);
    EXPECT_EQ(m_FCW_EstimatedTTC, 0);
    // Collision has no repeat timer, so the flag new_frame cleared is set again each time.
    for (int f = 0; f < 3; ++f) {
        new_frame();
        md().uInVss = 1;
        adas_imageproc_fcw(1);
        EXPECT_EQ(msg().bFcwWarn, 1) << "every frame while the alarm stands";
        EXPECT_EQ(md().uFcw_Status, 4);
    }
    new_frame();
    oVissParam.bLeftWarning = 1;
    adas_imageproc_fcw(1);
    EXPECT_EQ(msg().bFcwWarn, 0) << "a lane departure silences it";
}

TEST_F(AdasAlarm, HeadwayAndCollisionStatus)
{
    md().tFcw_On = 1;
    md().uInVss = 80;
    adas_stUsetup.usFcw1_TTCSense_Ms = 1500;
    m_FCW_bSecondAlarm = 1;
    m_2IsVehicle = 1;
    // Speed 19 is below the headway minimum of 20. A TTC equal to the 1500 ms sense time gives
    // status 2, 1501 gives 1. The second row warns at 102000, which keeps the next two rows quiet.
    struct {
        int32_t speed, ttc;
        uint16_t status, ttcms;
        uint8_t warned;
    } cases[] = {
        {19, 1200, 0, 0, 0}, {20, 1500, 2, 1500, 1}, {20, 1501, 1, 1501, 0}, {20, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        new_frame(1000);
        // The row below the minimum speed zeroes both values, so they are restored for each row.
        m_2IsVehicle = 1;
        m_FCW_EstimatedTTC = c.ttc;
        md().uFcw_Status = 0;
        adas_imageproc_hmw(c.speed, 5000, &box_ms);
        EXPECT_EQ(md().uFcw_Status, c.status) << c.speed << " " << c.ttc;
        EXPECT_EQ(md().uFcw_TTCms, c.ttcms) << c.speed << " " << c.ttc;
        EXPECT_EQ(msg().bHmwWarn, c.warned) << "at most one in 5 s: " << c.speed << " " << c.ttc;
    }
    /* 5 s after the last one, the next. */
    new_frame(4001);
    // The clock is now 108001, past 102000 + 5000.
    m_FCW_EstimatedTTC = 1200;
    adas_imageproc_hmw(30, 5000, &box_ms);
    EXPECT_EQ(msg().bHmwWarn, 1);
    /* A collision warning of this frame keeps status 4. */
    new_frame(6000);
    md().uFcw_Status = 4;
    // The repeat time has run out again (108001 + 5000 < 114001), so only the departure can hold
    // the warning back.
    oVissParam.bRightWarning = 1;
    adas_imageproc_hmw(30, 5000, &box_ms);
    EXPECT_EQ(md().uFcw_Status, 4);
    EXPECT_EQ(msg().bHmwWarn, 0) << "a lane departure silences it";
    /* A final box stamps the box time. */
    m_FCW_FinalBox[0].sBottom = 180;
    // The box time is stamped even at speed 0, where headway itself is off.
    adas_imageproc_hmw(0, 5000, &box_ms);
    EXPECT_EQ(box_ms, s_now);
}

/* ---- front-car start -------------------------------------------------------------------- */

TEST_F(AdasAlarm, FrontCarStartWarnsOnceThenReArms)
{
    md().tG2g_On = 1;
    const int32_t waitOut = 1000, waitBegin = 3000;
    /* Standing; no start until t0. */
    adas_imageproc_fcda(0, waitOut, waitBegin);
    // The quiet call above stamped the wait timer with this time.
    unsigned long long lastQuiet = s_now;
    g_bG2GAlarm = 1;
    int warnings = 0;
    unsigned long long warnedAt = 0;
    for (int f = 0; f < 30; ++f) {
        new_frame(100);
        adas_imageproc_fcda(0, waitOut, waitBegin);
        if (msg().bFcdaWarn) {
            ++warnings;
            warnedAt = s_now;
        }
    }
    EXPECT_EQ(warnings, 1);
    // The wait ends at exactly waitOut: 101000 is no longer below 100000 + 1000. Until then
    // uG2g_Status stays 0; once it is 1, no second warning follows.
    EXPECT_EQ(warnedAt, lastQuiet + 1000);
    EXPECT_EQ(md().uG2g_Status, 1);
    /* More than waitBegin after it the detector is re-armed. */
    for (int f = 0; f < 40 && g_bG2GAlarm != 0; ++f) {
        new_frame(100);
        adas_imageproc_fcda(0, waitOut, waitBegin);
    }
    EXPECT_EQ(g_bG2GAlarm, 0);
    EXPECT_EQ(md().uG2g_Status, 0);
    EXPECT_GT(s_now, warnedAt + 3000);
    /* Moving: status follows the detector, no warning. */
    g_bG2GAlarm = 1;
    new_frame();
    adas_imageproc_fcda(5, waitOut, waitBegin);
    EXPECT_EQ(msg().bFcdaWarn, 0);
    EXPECT_EQ(md().uG2g_Status, 1);
}

/* ---- pedestrians ---------------------------------------------------------------------------- */

TEST_F(AdasAlarm, PedestrianWarningSpeedsRepeatAndVehicle)
{
    adas_stUsetup.usPd_On = 1;
    gPD_Warning = 2;
    // Speeds 5 to 30 pass. Refused rows leave the repeat timer alone; the warning at 130000 blocks
    // 134000 and allows 135001.
    struct {
        int32_t speed;
        unsigned long long advance;
        uint8_t warned;
    } cases[] = {{4, 10000, 0}, {31, 10000, 0}, {5, 10000, 1}, {30, 4000, 0}, {30, 1001, 1}};
    for (const auto &c : cases) {
        new_frame(c.advance);
        adas_imageproc_pd(c.speed, 5000, &box_ms, 100);
        EXPECT_EQ(msg().bPdWarn, c.warned) << c.speed << " after " << c.advance;
        EXPECT_EQ(msg().bPdDetect, 0);
    }
    /* A vehicle box suppresses them for a second. */
    new_frame(10000);
    // One millisecond short of the full second, so still suppressed; two milliseconds later it is
    // over.
    box_ms = s_now - 999;
    adas_imageproc_pd(20, 5000, &box_ms, 100);
    EXPECT_EQ(msg().bPdWarn, 0);
    new_frame(2);
    adas_imageproc_pd(20, 5000, &box_ms, 100);
    EXPECT_EQ(msg().bPdWarn, 1);
    /* A final box within 19 m, or the function off: nothing. */
    new_frame(10000);
    m_FCW_FinalBox[0].sBottom = 200;
    // The last box time is over a second old here, so the distance alone suppresses the warning.
    adas_imageproc_pd(20, 5000, &box_ms, 19);
    EXPECT_EQ(msg().bPdWarn, 0);
    // With the box gone, the switch is the only reason left to refuse.
    m_FCW_FinalBox[0].sBottom = 0;
    adas_stUsetup.usPd_On = 0;
    adas_imageproc_pd(20, 5000, &box_ms, 100);
    EXPECT_EQ(msg().bPdWarn, 0);
}

} // namespace
