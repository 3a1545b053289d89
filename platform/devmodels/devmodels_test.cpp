#include "kx_board.h"
#include "kx_devmodels.h"
#include "kx_test.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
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
