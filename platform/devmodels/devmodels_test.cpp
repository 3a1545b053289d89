#include "kx_board.h"
#include "kx_devmodels.h"
#include "kx_test.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/watchdog.h>
#include <unistd.h>

using kxtest::read_file;
using kxtest::write_file;

namespace {

class DevmodelsTest : public kxtest::BoardTest {
  protected:
    void SetUp() override { ASSERT_EQ(kx_devmodels_prepare(), 0); }

    int transfer(const char *adapter, std::vector<i2c_msg> msgs)
    {
        int fd = open(board.path(adapter).c_str(), O_RDWR);
        EXPECT_GE(fd, 0);
        i2c_rdwr_ioctl_data data = {msgs.data(), static_cast<__u32>(msgs.size())};
        int rc = kx_ioctl(fd, I2C_RDWR, &data);
        close(fd);
        return rc;
    }

    void sysfs(const std::string &board_path, const std::string &text)
    {
        int fd = open(board.path(board_path).c_str(), O_WRONLY);
        ASSERT_GE(fd, 0) << board_path;
        EXPECT_EQ(kx_sysfs_write(fd, text.data(), text.size()),
                  static_cast<ssize_t>(text.size()));
        close(fd);
    }
};

} // namespace

TEST_F(DevmodelsTest, PmicRegistersAreAFileTestsCanEdit)
{
    uint8_t reg = 0xA1, v = 0;
    ASSERT_EQ(transfer("/dev/i2c-0", {{0x5A, 0, 1, &reg}, {0x5A, I2C_M_RD, 1, &v}}), 2);
    EXPECT_EQ(v, 0x81) << "outputs are on at power-up";

    std::string regs = read_file(board.path("/sim/pmic.regs"));
    size_t row = regs.find("a0: 30 81");
    ASSERT_NE(row, std::string::npos) << regs;
    regs.replace(row, 9, "a0: 30 c5");
    write_file(board.path("/sim/pmic.regs"), regs);
    transfer("/dev/i2c-0", {{0x5A, 0, 1, &reg}, {0x5A, I2C_M_RD, 1, &v}});
    EXPECT_EQ(v, 0xC5);

    // A write message: address then data, with auto-increment.
    uint8_t w[3] = {0xA0, 0x11, 0x22};
    transfer("/dev/i2c-0", {{0x5A, 0, 3, w}});
    EXPECT_NE(read_file(board.path("/sim/pmic.regs")).find("a0: 11 22"), std::string::npos);
    EXPECT_NE(read_file(board.path("/sim/i2c.log")).find("pmic W a0 11 22"), std::string::npos);

    // The fail switch, and an address without a chip.
    write_file(board.path("/sim/pmic.fail"), "");
    errno = 0;
    EXPECT_EQ(transfer("/dev/i2c-0", {{0x5A, 0, 3, w}}), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(transfer("/dev/i2c-1", {{0x5A, 0, 3, w}}), -1);
    EXPECT_EQ(errno, ENXIO);
}

/* The front image processor as the main application reads its light: the
 * register address low byte first (F0 6B for 0x6BF0), then one byte. The
 * register holds what the capture stand-in keeps in front_isp.light (its
 * reset value before there is one); a read goes on to the registers after
 * it, which read 0. */
TEST_F(DevmodelsTest, FrontIspAnswersItsLightRegisterFromTheSensorsReading)
{
    auto light = [&](std::vector<uint8_t> reg, size_t n = 1) {
        std::vector<uint8_t> v(n, 0xEE);
        EXPECT_EQ(transfer("/dev/i2c-2", {{0x60, 0, static_cast<__u16>(reg.size()), reg.data()},
                                          {0x60, I2C_M_RD, static_cast<__u16>(n), v.data()}}),
                  2);
        return v;
    };
    const std::vector<uint8_t> kLight = {0xF0, 0x6B};
    EXPECT_EQ(light(kLight), std::vector<uint8_t>{7}) << "no reading yet: the reset value";
    struct {
        const char *file;
        uint8_t value;
        const char *why;
    } cases[] = {
        {"0\n", 0, "a dark picture"},
        {"4\n", 4, "a bright one"},
        {"255", 255, "the whole byte"},
        {"", 7, "an empty file: the reset value"},
        {"dark\n", 7, "no number"},
        {"300\n", 7, "no byte"},
    };
    for (const auto &c : cases) {
        write_file(board.path("/sim/front_isp.light"), c.file);
        EXPECT_EQ(light(kLight), std::vector<uint8_t>{c.value}) << c.why;
    }
    write_file(board.path("/sim/front_isp.light"), "3\n");
    EXPECT_EQ(light({0x6B, 0xF0}), std::vector<uint8_t>{0}) << "0xF06B is another register";
    EXPECT_EQ(light({0xEF, 0x6B}, 3), (std::vector<uint8_t>{0, 3, 0})) << "reads go on from the address";
    EXPECT_EQ(light({0xF0}), std::vector<uint8_t>{0}) << "half an address: register 0";

    write_file(board.path("/sim/front_isp.fail"), "");
    uint8_t reg[2] = {0xF0, 0x6B}, v = 0;
    errno = 0;
    EXPECT_EQ(transfer("/dev/i2c-2", {{0x60, 0, 2, reg}, {0x60, I2C_M_RD, 1, &v}}), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(transfer("/dev/i2c-1", {{0x60, 0, 2, reg}, {0x60, I2C_M_RD, 1, &v}}), -1) << "only on bus 2";
    EXPECT_EQ(errno, ENXIO);
}

TEST_F(DevmodelsTest, SysfsGpioBehavesLikeTheDriver)
{
    sysfs("/sys/class/gpio/export", "59");
    EXPECT_EQ(read_file(board.path("/sys/class/gpio/gpio59/direction")), "in\n");
    EXPECT_EQ(read_file(board.path("/sys/class/gpio/gpio59/value")), "0\n");

    // Values written with a terminating zero byte read back with a line feed.
    sysfs("/sys/class/gpio/gpio59/direction", std::string("high\0", 5));
    EXPECT_EQ(read_file(board.path("/sys/class/gpio/gpio59/direction")), "out\n");
    EXPECT_EQ(read_file(board.path("/sys/class/gpio/gpio59/value")), "1\n");
    sysfs("/sys/class/gpio/gpio59/value", std::string("0\0", 2));
    EXPECT_EQ(read_file(board.path("/sys/class/gpio/gpio59/value")), "0\n");

    // A second export keeps the pin as it is.
    sysfs("/sys/class/gpio/export", "59");
    EXPECT_EQ(read_file(board.path("/sys/class/gpio/gpio59/direction")), "out\n");

    std::string log = read_file(board.path("/sim/gpio.log"));
    EXPECT_NE(log.find(" /sys/class/gpio/gpio59/direction high\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" /sys/class/gpio/gpio59/value 0\n"), std::string::npos);
    // Each line starts with a monotonic time in milliseconds.
    double t = 0;
    ASSERT_EQ(sscanf(log.c_str(), "%lf", &t), 1);
    EXPECT_NEAR(t, kx_record_now_ms(), 5000);
}

namespace {

/* The accelerometer as its driver sees it: an adapter descriptor addressed
 * to the chip, plain writes and register reads. */
class AccelTest : public DevmodelsTest {
  protected:
    void SetUp() override
    {
        DevmodelsTest::SetUp();
        fd_ = open(board.path("/dev/i2c-2").c_str(), O_RDWR);
        ASSERT_GE(fd_, 0);
        ASSERT_EQ(kx_ioctl(fd_, I2C_SLAVE, reinterpret_cast<void *>(0x18)), 0);
    }
    void TearDown() override { close(fd_); }

    bool write_reg(uint8_t reg, uint8_t v)
    {
        uint8_t b[2] = {reg, v};
        return kx_dev_write(fd_, b, 2) == 2;
    }
    int read_reg(uint8_t reg)
    {
        uint8_t v = 0;
        i2c_msg msgs[2] = {{0x18, 0, 1, &reg}, {0x18, I2C_M_RD, 1, &v}};
        i2c_rdwr_ioctl_data data = {msgs, 2};
        return kx_ioctl(fd_, I2C_RDWR, &data) == 2 ? v : -1;
    }
    /* The three axes in 12-bit counts, as the driver forms them. */
    std::vector<int> axes()
    {
        std::vector<int> out;
        for (int a = 0; a < 3; a++) {
            int lo = read_reg(static_cast<uint8_t>(0x28 + 2 * a));
            int hi = read_reg(static_cast<uint8_t>(0x29 + 2 * a));
            out.push_back(static_cast<int16_t>(static_cast<uint16_t>(lo | hi << 8)) >> 4);
        }
        return out;
    }

    int fd_ = -1;
};

} // namespace

TEST_F(AccelTest, AnswersLikeTheChipAndMeasuresTheTimeline)
{
    EXPECT_EQ(read_reg(0x0F), 0x32) << "WHO_AM_I";
    EXPECT_EQ(read_reg(0x27), 0x00) << "powered down: no data";

    /* the memory reboot completes at once; writes go to the addressed chip */
    ASSERT_TRUE(write_reg(0x21, 0x80));
    EXPECT_EQ(read_reg(0x21), 0x00);
    ASSERT_TRUE(write_reg(0x20, 0x2F)); /* normal power, 100 Hz, x y z */
    EXPECT_EQ(read_reg(0x20), 0x2F);
    EXPECT_NE(read_file(board.path("/sim/i2c.log")).find("accel W 20 2f"), std::string::npos);
    EXPECT_EQ(read_reg(0x27) & 0x88, 0x88) << "new data on every axis, overrun";

    EXPECT_EQ(axes(), (std::vector<int>{0, 0, 1000})) << "a board at rest";

    /* a shape is points on the timeline from its start, ending at rest */
    double t0 = kx_record_now_ms() - 10000;
    ASSERT_EQ(kx_accel_shape("jolt", t0), 0);
    std::string axes_file = read_file(board.path("/sim/accel.axes"));
    char first[64];
    snprintf(first, sizeof(first), "%.3f -1800 300 1400\n", t0);
    EXPECT_NE(axes_file.find(first), std::string::npos) << axes_file;
    EXPECT_EQ(axes(), (std::vector<int>{0, 0, 1000})) << "over: at rest again";
    EXPECT_EQ(kx_accel_shape("nosuch", t0), -EINVAL);

    struct Case {
        int x, y, z;
        std::vector<int> counts;
        const char *why;
    } cases[] = {
        {-1800, 300, 1400, {-1800, 300, 1400}, "1 mg per count at 2 g"},
        {2500, -3000, 0, {2047, -2048, 0}, "clipped to the 2 g range"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(kx_accel_set_at(kx_record_now_ms() - 50, c.x, c.y, c.z), 0);
        EXPECT_EQ(axes(), c.counts) << c.why;
    }
    ASSERT_TRUE(write_reg(0x23, 0x10)); /* 4 g full scale: 2 mg per count */
    ASSERT_EQ(kx_accel_set_at(kx_record_now_ms() - 50, 1000, -500, 3000), 0);
    EXPECT_EQ(axes(), (std::vector<int>{500, -250, 1500}));
    ASSERT_TRUE(write_reg(0x23, 0x00));

}

TEST_F(AccelTest, WriteWithoutAnAddressedSlaveFails)
{
    int fd = open(board.path("/dev/i2c-2").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    uint8_t b[2] = {0x20, 0x2F};
    errno = 0;
    EXPECT_EQ(kx_dev_write(fd, b, 2), -1);
    EXPECT_EQ(errno, EREMOTEIO);
    ASSERT_EQ(kx_ioctl(fd, I2C_SLAVE, reinterpret_cast<void *>(0x19)), 0);
    EXPECT_EQ(kx_dev_write(fd, b, 2), -1) << "no chip at 0x19";
    EXPECT_EQ(errno, ENXIO);
    close(fd);
}

/* The SoC watchdog runs from the first request that starts its count and
 * runs out when left unfed for its time-out; a disabled card never does. */
TEST_F(DevmodelsTest, WatchdogRunsOutOnlyWhenArmedEnabledAndUnfed)
{
    using namespace std::chrono_literals;
    EXPECT_EQ(kx_watchdog_overdue_ms(), 0) << "not started: never runs out";
    int fd = open(board.path("/dev/watchdog").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    int timeout = 2;
    ASSERT_EQ(kx_ioctl(fd, WDIOC_SETTIMEOUT, &timeout), 0);
    EXPECT_EQ(kx_watchdog_overdue_ms(), 0) << "just armed";
    int dummy = 0;
    const double fed = kx_record_now_ms(); /* at the latest when the model notes it */
    ASSERT_EQ(kx_ioctl(fd, WDIOC_KEEPALIVE, &dummy), 0);
    ASSERT_TRUE(kxtest::wait_until([] { return kx_watchdog_overdue_ms() > 0; }, 30s));
    EXPECT_GE(kx_record_now_ms() - fed, 2000.0) << "not before its time-out";

    int off = WDIOS_DISABLECARD;
    ASSERT_EQ(kx_ioctl(fd, WDIOC_SETOPTIONS, &off), 0);
    EXPECT_EQ(kx_watchdog_overdue_ms(), 0) << "disabled";
    int on = WDIOS_ENABLECARD;
    ASSERT_EQ(kx_ioctl(fd, WDIOC_SETOPTIONS, &on), 0);
    EXPECT_EQ(kx_watchdog_overdue_ms(), 0) << "enabled again: counts from now";
    close(fd);
}
