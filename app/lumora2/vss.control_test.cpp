/*
 * vss.control_test.cpp - the vehicle-speed monitor.
 *
 * The source choice is replayed as scripted readings over time, one table
 * row per story; the running monitor is then checked as a whole (PC tool,
 * forced speed, the 1000 km/h guard) through the shared memory.
 */
#include "vss.control.h"

#include "commonipc.h"
#include "kx_test.h"
#include "share.manager.h"
#include "system.setup.h"

#include <cstring>
#include <vector>

using kxtest::BoardTest;

namespace {

// One pass of the monitor. The state left by earlier moments carries over, so a row only makes
// sense in sequence.
struct Moment {
    long long at_ms; /* from the start of the story */
    VssReadings in;  /* now is filled from at_ms */
    int speed;       /* expected choice */
    const char *source;
};

struct Story {
    const char *name;
    std::vector<Moment> moments;
};

// googletest finds this by argument-dependent lookup and prints the story's name when a case
// fails.
void PrintTo(const Story &s, std::ostream *os)
{
    *os << s.name;
}

VssReadings gps(char status, int speed, int priority = 0)
{
    VssReadings r;
    r.priority = priority;
    r.gps_status = status;
    r.gps_speed = speed;
    return r;
}

// The GPS status stays 'V', and known matters only under priority 2.
VssReadings ext(int mcu_speed, int priority = 1, int known = 0)
{
    VssReadings r;
    r.priority = priority;
    r.mcu_speed = mcu_speed;
    r.pulse_factor_known = known;
    return r;
}

// Lays the PC tool over any other reading, so a story can keep a valid GPS underneath and show
// which one wins.
VssReadings pc(int speed, VssReadings r)
{
    r.pc_connected = 1;
    r.pc_speed = speed;
    return r;
}

// The limits are strict. A 50 km/h fix is still held at 3000 ms and dropped at 3001, while 80 km/h
// skips that rule because it is not below 60. At 120001 ms the stale source is invalidated but
// still named in that pass, with speed 0, so "NOT" appears one pass later. Under EXT priority a
// zero MCU speed is no news, so the 120 s run from the last nonzero speed.
const Story kStories[] = {
    {"ThePcToolWinsOverAValidGps",
     {{0, gps('A', 70), 70, "GPS"}, {10, pc(12, gps('A', 70)), 12, "PC"}, {20, pc(0, gps('A', 70)), 0, "PC"}}},
    {"SlowGpsWithoutFixIsDroppedAfterThreeSeconds",
     {{0, gps('A', 50), 50, "GPS"}, {3000, gps('V', 0), 50, "GPS"}, {3001, gps('V', 0), 0, "NOT"}}},
    {"FastGpsWithoutFixHoldsItsSpeedFor120Seconds",
     {{0, gps('A', 80), 80, "GPS"},
      {3001, gps('V', 0), 80, "GPS"},
      {120000, gps('V', 0), 80, "GPS"},
      {120001, gps('V', 0), 0, "GPS"},
      {120011, gps('V', 0), 0, "NOT"}}},
    {"AFixAgainRestoresTheGps",
     {{0, gps('A', 50), 50, "GPS"}, {5000, gps('V', 0), 0, "NOT"}, {6000, gps('A', 45), 45, "GPS"}}},
    {"ExtKeepsPublishingZeroFor120SecondsAfterItsLastPulse",
     {{0, ext(40), 40, "EXT"},
      {60000, ext(0), 0, "EXT"},
      {120000, ext(0), 0, "EXT"},
      {120001, ext(0), 0, "EXT"},
      {120011, ext(0), 0, "NOT"},
      {130000, ext(22), 22, "EXT"}}},
    {"GpsPriorityIgnoresTheMcuSpeed", {{0, ext(40, 0), 0, "NOT"}, {10, ext(40, 0), 0, "NOT"}}},
    {"ExtPriorityIgnoresTheGps", {{0, gps('A', 60, 1), 0, "NOT"}}},
    {"LearningPriorityUsesGpsUntilTheFactorIsKnown",
     {{0, gps('A', 64, 2), 64, "GPS"},
      {10, [] {
           // A GPS fix and a learnt factor together: priority 2 then takes the EXT branch and
           // clears the GPS, giving 63 rather than 64.
           VssReadings r = gps('A', 64, 2);
           r.pulse_factor_known = 1;
           r.mcu_speed = 63;
           return r;
       }(),
       63, "EXT"}}},
};

class VssChooseTest : public ::testing::TestWithParam<Story> {};

TEST_P(VssChooseTest, Replay)
{
    VssSourceState st;
    // A base far from 0, since the state's timestamps start at 0 and would otherwise look recent.
    const long long t0 = 5000000;
    for (const Moment &m : GetParam().moments) {
        VssReadings in = m.in;
        in.now = static_cast<uint64_t>(t0 + m.at_ms);
        VssChoice c = vss_choose(st, in);
        EXPECT_EQ(c.speed, m.speed) << "at " << m.at_ms << " ms";
        EXPECT_STREQ(c.source, m.source) << "at " << m.at_ms << " ms";
    }
}

INSTANTIATE_TEST_SUITE_P(Stories, VssChooseTest, ::testing::ValuesIn(kStories),
                         [](const ::testing::TestParamInfo<Story> &info) {
                             // googletest accepts only letters, digits and underscores here, and
                             // each name must be unique.
                             return std::string(info.param.name);
                         });

/* ---- the running monitor ------------------------------------------------------- */

class SpeedMonitorTest : public BoardTest {
  protected:
    void SetUp() override
    {
        ASSERT_NE(ui_bb_shm_start(&daemon_), 0);
        ASSERT_EQ(share_memory_attach(), 1);
        ASSERT_EQ(open_sharemanager(), 0);
        saved_ = stUsetup;
        stUsetup = oCFG_Setup_Default;
    }
    void TearDown() override
    {
        // First, because it joins the thread that reads stUsetup and the shared segment; the later
        // steps change or release both.
        close_vsscontrol();
        stUsetup = saved_;
        close_sharemanager();
        ui_bb_shm_detach(&daemon_);
    }

    // The thread publishes on its own schedule, so this polls until speed and flag match together.
    bool published(int speed, uint16_t flag)
    {
        return kxtest::wait_until([&] {
            return g_pSharedMemory->main.uInVss == speed && g_pSharedMemory->main.uVssValid == flag;
        });
    }

    shmeminfo daemon_ = {};
    CFG_SETUP saved_ = {};
};

} // namespace

TEST_F(SpeedMonitorTest, PublishesTheChosenSpeedEveryFewMilliseconds)
{
    // Neither 'A' nor 'V', so the 'V' awaited below must come from the monitor.
    g_pSharedMemory->main.uVssValid = 0;
    ASSERT_EQ(open_vsscontrol(), 0);
    EXPECT_EQ(open_vsscontrol(), 0) << "once";
    EXPECT_TRUE(published(0, 'V')) << "no GPS fix, no pulses: no speed";
    EXPECT_STREQ(get_vss_src_name(), "NOT");

    stUsetup.usVssPriority = 1;
    g_pSharedMemory->main.uMcuSpeed = 48;
    EXPECT_TRUE(published(48, 'A'));
    EXPECT_STREQ(get_vss_src_name(), "EXT");

    PcCommInfo *pc = share_pc_info();
    // The speed goes in before the connected flag, so no pass can publish an older value as the PC
    // tool's.
    kx_shm_put_le16(pc->pcSpeed, 33);
    pc->bConnected = 1;
    EXPECT_TRUE(published(33, 'A')) << "the PC tool wins";
    EXPECT_STREQ(get_vss_src_name(), "PC");

    // Only the speed is reset to 0 by the guard; the valid flag stays 'A'.
    kx_shm_put_le16(pc->pcSpeed, 1500);
    EXPECT_TRUE(published(0, 'A')) << "1000 km/h and above reads 0";
}

TEST_F(SpeedMonitorTest, AForcedSpeedReplacesTheChoice)
{
    EXPECT_EQ(vss_set_force_speed(40), -1) << "no monitor yet";
    ASSERT_EQ(open_vsscontrol(), 0);
    ASSERT_EQ(vss_set_force_speed(170), 0);
    // 170 % 150 = 20.
    EXPECT_TRUE(published(20, 'A')) << "modulo 150";
    EXPECT_STREQ(get_vss_src_name(), "MMC");
    vss_set_force_speed(0); /* ignored */
    EXPECT_TRUE(published(20, 'A'));
    // Unlike 0, a negative value is stored, and the thread forces a speed only when it is above 0.
    vss_set_force_speed(-3); /* none: the choice again */
    EXPECT_TRUE(published(0, 'V'));
}

TEST_F(SpeedMonitorTest, StopsWhenAsked)
{
    ASSERT_EQ(open_vsscontrol(), 0);
    SPEED_CTX *ctx = mode_vsscontrol.ctx;
    // Neither 0 nor -1, so the checks prove that the stop wrote its result.
    int32_t rc = 1;
    EXPECT_EQ(kx_control(speed_manager, ctx, SPEED_CTRL_STOP, &rc), 0);
    EXPECT_EQ(rc, 0);
    // The call itself still succeeds; the failed stop is reported only through rc.
    EXPECT_EQ(kx_control(speed_manager, ctx, SPEED_CTRL_STOP, &rc), 0);
    EXPECT_EQ(rc, -1) << "no thread left";
    // An out-of-range code gives -1 only in first place; later in a list it just ends the
    // processing.
    EXPECT_EQ(kx_control(speed_manager, ctx, SPEED_CTRL_MAX, 0), -1);
    EXPECT_EQ(kx_control(speed_manager, nullptr, SPEED_CTRL_ENABLE, 1), -1);
}
