/*
 * camera_test.cpp - the camera device tables against the receiver model:
 * finding the receiver, its formats, its connection reports and the plug.
 */
#include "camera.manager.h"
#include "kx_board.h"
#include "kx_devmodels.h"
#include "kx_test.h"
#include "kxa_front.h"
#include "kxa_rear.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

using kxtest::BoardTest;
using namespace std::chrono_literals;

namespace {

// Atomic because reports arrive both on the test's own thread and on the monitoring thread; SetUp
// resets them for each test.
std::atomic<int> g_reports{0};
std::atomic<int> g_last{-1};

// The value is stored before the count is raised, so a test that has waited for a count reads the
// value of that report or a later one.
void on_connect(int connected)
{
    g_last.store(connected);
    g_reports.fetch_add(1);
}

class RearTest : public BoardTest {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(kx_devmodels_prepare(), 0);
        g_reports.store(0);
        g_last.store(-1);
    }
    // Writes the format as decimal text, so plug(4) leaves "4" and a newline for the receiver
    // model; the tests use 0 for a camera pulled out.
    void plug(int format)
    {
        kxtest::write_file(kx_sim_path("rear_camera"), std::to_string(format) + "\n");
    }
    std::string log() { return kxtest::read_file(kx_sim_path("i2c.log")); }
};

} // namespace

TEST_F(RearTest, ReceiverIsFoundByItsSubdeviceNameAndLocksThatDevice)
{
    namespace fs = std::filesystem;
    // Leaves a gap at index 0 and a sub-device on bus 2 at index 1. The search pattern is "kxp7301
    // 3", so it must pass both and stop at index 2.
    fs::remove_all(board.path("/sys/class/video4linux/v4l-subdev0"));
    fs::remove(board.path("/dev/v4l-subdev0"));
    kxtest::write_file(board.path("/sys/class/video4linux/v4l-subdev1/name"), "kxp7301 2-0033\n");
    kxtest::write_file(board.path("/sys/class/video4linux/v4l-subdev2/name"), "kxp7301 3-0033\n");
    // The lock opens this node without creating it, so the file has to exist before the first
    // register read.
    kxtest::write_file(board.path("/dev/v4l-subdev2"), "");

    KXA_7301_CTX rx = {};
    ASSERT_EQ(kxa_7301_device_rear.open(&rx, "kxp7301"), 0);
    plug(4);
    int width = 0;
    kx_control(kxa_7301_device_rear, &rx, KXA_CTRL_REAR_GET_WIDTH, &width);
    EXPECT_EQ(width, 1280);
    std::string l = log();
    size_t take = l.find("rx7301 LOCK 1");
    size_t read = l.find("rx7301 R d0 04");
    size_t release = l.find("rx7301 LOCK 0");
    ASSERT_NE(take, std::string::npos) << "the bus is taken on the sub-device found: " << l;
    ASSERT_NE(read, std::string::npos) << l;
    ASSERT_NE(release, std::string::npos) << l;
    // The format read must fall inside the lock: take, read, release.
    EXPECT_LT(take, read);
    EXPECT_LT(read, release);
    kxa_7301_device_rear.close(&rx);

    // With the name gone the search fails, and open returns -1 before it touches the context.
    fs::remove_all(board.path("/sys/class/video4linux/v4l-subdev2"));
    KXA_7301_CTX none = {};
    EXPECT_EQ(kxa_7301_device_rear.open(&none, "kxp7301"), -1) << "no sub-device of that name";
}

TEST_F(RearTest, FormatsGiveTheRearSize)
{
    KXA_7301_CTX rx = {};
    ASSERT_EQ(kxa_7301_device_rear.open(&rx, "kxp7301"), 0);
    struct Case {
        int format, width, height;
    };
    // Each single format bit has a size. 3 has two bits set and 0 has none, so both must give 0 x
    // 0.
    const Case cases[] = {{1, 640, 480},   {2, 768, 576},    {4, 1280, 720},  {8, 1280, 720},
                          {16, 1280, 720}, {32, 1280, 720},  {64, 1920, 1080}, {128, 1920, 1080},
                          {3, 0, 0},       {0, 0, 0}};
    for (const Case &c : cases) {
        plug(c.format);
        // Starting at -1 shows that a 0 was really written and not just left over.
        int w = -1, h = -1;
        kx_control(kxa_7301_device_rear, &rx, KXA_CTRL_REAR_GET_WIDTH, &w, KXA_CTRL_REAR_GET_HEIGHT, &h);
        EXPECT_EQ(w, c.width) << c.format;
        EXPECT_EQ(h, c.height) << c.format;
    }
    /* the register-set code takes no value: the word after it is the next code */
    kx_control(kxa_7301_device_rear, &rx, KXA_CTRL_REAR_REG_SET, KXA_CTRL_REAR_MONITORING_START, 1);
    // Had the register-set code taken a value, it would have swallowed the monitoring code and
    // monitoring would have stayed 0.
    EXPECT_EQ(rx.monitoring, 1);
    kxa_7301_device_rear.close(&rx);
}

TEST_F(RearTest, ConnectionReportsFollowThePlug)
{
    KXA_7301_CTX rx = {};
    ASSERT_EQ(kxa_7301_device_rear.open(&rx, "kxp7301"), 0);
    plug(8);
    // Monitoring is set to 0 first, so the thread started by the connect code stays in its wait.
    // The first report is made inside this call, which is why it can be checked at once.
    kx_control(kxa_7301_device_rear, &rx, KXA_CTRL_REAR_MONITORING_START, 0,
               KXA_CTRL_REAR_GET_CONNECT, on_connect);
    EXPECT_EQ(g_last.load(), 1) << "any format bit counts as connected for the first report";
    EXPECT_EQ(g_reports.load(), 1);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(g_reports.load(), 1) << "no reports while monitoring is off";

    kx_control(kxa_7301_device_rear, &rx, KXA_CTRL_REAR_MONITORING_START, 1);
    // Report 1 came from the control call, so a count of 2 proves that the thread has reported.
    ASSERT_TRUE(kxtest::wait_until([] { return g_reports.load() >= 2; }, 20s));
    EXPECT_EQ(g_last.load(), 0) << "the monitoring thread counts only format 4";

    plug(4);
    ASSERT_TRUE(kxtest::wait_until([] { return g_last.load() == 1; }, 20s)) << "plugged in";
    plug(0);
    ASSERT_TRUE(kxtest::wait_until([] { return g_last.load() == 0; }, 20s)) << "pulled out";
    // The status word runs opposite to the reports: 1 means disconnected.
    EXPECT_EQ(rx.status, 1);
    kxa_7301_device_rear.close(&rx); /* ends the thread and waits for it */
    // Closing may let one last cycle report, so the count is taken only after close has returned.
    int reports = g_reports.load();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(g_reports.load(), reports) << "no report after close";
}

TEST_F(RearTest, DispatcherOpensOnlyTheKnownChip)
{
    KXA_REAR_CTX rear = {};
    EXPECT_EQ(kxa_rear.open(&rear, "tw9990"), -1);
    ASSERT_EQ(kxa_rear.open(&rear, "kxp7301"), 0);
    plug(4);
    int h = 0;
    // The return value says nothing about success here; the height written through the pointer
    // does.
    EXPECT_EQ(kx_control(kxa_rear, &rear, KXA_CTRL_REAR_GET_HEIGHT, &h), -1) << "always -1";
    EXPECT_EQ(h, 720);
    EXPECT_EQ(kx_control(kxa_rear, &rear, KXA_CTRL_REAR_MAX, 0), -1);
    // A bad first code just returns -1, but a bad code after a valid one ends the process. The
    // death check runs in a child process, so this context stays usable.
    EXPECT_DEATH(kx_control(kxa_rear, &rear, KXA_CTRL_REAR_MONITORING_START, 0, 9, 0),
                 "KXA_CTRL_REAR_MAX");
    EXPECT_EQ(kxa_rear.close(&rear), 0);

    KXA_FRONT_CTX front;
    EXPECT_EQ(kxa_front.open(nullptr, "mipihlx"), -1);
    ASSERT_EQ(kxa_front.open(&front, "mipihlx"), 0);
    // The list reads as code 1 with value 1, then code 2 with value 3; open has zeroed the hooks,
    // so neither is passed on.
    EXPECT_EQ(kx_control(kxa_front, &front, 1, 1, 2, 3), -1) << "nothing to forward to";
}

TEST_F(RearTest, DetectPinPowerAndChannelCountBeforeStart)
{
    kxtest::write_file(board.path("/sys/class/gpio/gpio160/value"), "1\n");
    EXPECT_EQ(rearcam_detection_status(), 1);
    kxtest::write_file(board.path("/sys/class/gpio/gpio160/value"), "0\n");
    EXPECT_EQ(rearcam_detection_status(), 0);

    EXPECT_EQ(rearcam_power_onoff(1), 0);
    EXPECT_EQ(kxtest::read_file(board.path("/sys/class/gpio/gpio139/value")), "1\n");
    EXPECT_EQ(rearcam_power_onoff(0), 0);
    EXPECT_EQ(kxtest::read_file(board.path("/sys/class/gpio/gpio139/value")), "0\n");

    EXPECT_EQ(get_camera_max_channel(), 1) << "before the camera manager started";

    // Must come first: power on and off return -1 until this has made the power record.
    EXPECT_EQ(front_cam_init(), 1);
    EXPECT_EQ(frontcam_off(), 0);
    EXPECT_EQ(kxtest::read_file(board.path("/sys/class/gpio/gpio135/value")), "0\n");
    EXPECT_EQ(frontcam_on(), 1);
    EXPECT_EQ(frontcam_get_power_status(), 1);

    int bitrate = 1234;
    EXPECT_EQ(frontcam_quality_to_bitrate(3, &bitrate), -1);
    EXPECT_EQ(bitrate, 1234) << "a bad resolution leaves the bit rate";
    EXPECT_EQ(rearcam_quality_to_bitrate(1, &bitrate), 0);
    // 0x600000 is 6 x 1024 x 1024, or 6291456.
    EXPECT_EQ(bitrate, 0x600000);
}

TEST_F(RearTest, RearDetectionInitAndDestroy)
{
    // Plugged before the init, because the first report reads the format during that call.
    plug(4);
    ASSERT_EQ(rearcam_detection_init(), 0);
    EXPECT_EQ(rearcam_is_detected(), 1) << "the first report at opening";
    EXPECT_EQ(rearcam_detection_init(), -1) << "once";
    // Without this the thread stays in its wait and the unplugging below would never be reported.
    EXPECT_EQ(rearcam_monitoring(1), 0);
    plug(0);
    ASSERT_TRUE(kxtest::wait_until([] { return rearcam_is_detected() == 0; }, 20s));
    EXPECT_EQ(rearcam_detection_destroy(), 0);
    EXPECT_EQ(kxtest::read_file(board.path("/sys/class/gpio/gpio139/value")), "0\n") << "powered off";
    EXPECT_EQ(rearcam_detection_destroy(), -1);
    EXPECT_EQ(rearcam_monitoring(1), -1);
}
