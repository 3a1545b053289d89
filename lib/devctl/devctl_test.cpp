/*
 * Drives the GPIO, I2C and watchdog tables through their control lists and checks what reaches a
 * simulated board. A table step writes to device files below the board root; the tests then read
 * those files, or the logs and state under /sim, and compare them with the values sent. Fault
 * cases are set up by writing or removing such files before the step under test. The first test
 * needs no board: it passes a list to a recording function, which checks the word passing that the
 * other tests depend on. Within a test the steps build on each other, since context, pin levels
 * and logs carry over from one call to the next.
 */
#include "i2c-io.h"
#include "kx_board.h"
#include "kx_devmodels.h"
#include "kx_test.h"
#include "kxh_gpio.h"
#include "kxh_i2c.h"
#include "kxh_wdt.h"

#include <cstdarg>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

using kxtest::read_file;
using kxtest::write_file;

namespace {

// Fixture for the tests that need device models. A failed ASSERT in SetUp keeps the test body from
// running, so no table is used on a board that was not prepared.
class DevctlTest : public kxtest::BoardTest {
  protected:
    void SetUp() override { ASSERT_EQ(kx_devmodels_prepare(), 0); }

    // Maps a pin attribute to its file under the test's board root, so pin 148 with "value" gives
    // the mapped form of /sys/class/gpio/gpio148/value. The tests use it both to check what a step
    // wrote and to plant a level.
    std::string pin_file(int pin, const char *attr)
    {
        return board.path("/sys/class/gpio/gpio" + std::to_string(pin) + "/" + attr);
    }
};

template <typename Ops> struct Device {
    const Ops &ops;
    std::unique_ptr<unsigned char[]> ctx;
    explicit Device(const Ops &o) : ops(o), ctx(new unsigned char[o.ctxsize])
    {
        // EXPECT rather than ASSERT, because a constructor cannot use the fatal form; a failed
        // open is reported and the test goes on.
        EXPECT_EQ(ops.open(ctx.get()), 0);
    }
    // Goes through kx_control, so each argument is widened to intptr_t. The 0 that the tests write
    // ends the list before the one kx_control adds is reached.
    template <typename... A> int control(A... args) { return kx_control(ops, ctx.get(), args...); }
};

} // namespace

namespace {

// Filled by recording_control and cleared at the start of each call, so it holds the words of the
// latest list only.
std::vector<intptr_t> g_words;

/* Records the words of a list up to its 0, read as every table reads them. */
int recording_control(void *ctx, ...)
{
    va_list ap;
    va_start(ap, ctx);
    g_words.clear();
    for (intptr_t w = kx_ctrl_next(ap); w != 0; w = kx_ctrl_next(ap))
        g_words.push_back(w);
    va_end(ap);
    // The count leaves out the closing 0. A 0 passed as a value would end the recording early, so
    // the lists recorded here carry none before their end.
    return static_cast<int>(g_words.size());
}

// kx_control asks nothing of its table but a control member, so this one-member record is enough
// to stand in for a device table.
struct RecordingOps {
    int (*control)(void *ctx, ...);
};
constexpr RecordingOps kRecording = {recording_control};

void callback(int) {}

} // namespace

TEST(DevctlWords, EveryWordReachesTheTableWhole)
{
    // Ints, negative ones among them, enumerations, unsigned values, pointers
    // and callbacks, spread past the argument registers onto the stack: each
    // is read back exactly as the caller meant it.
    int out = 0;
    // Passed by value to kx_control, the array decays to a pointer and the function callback to a
    // function pointer; both then pass the pointer branch of kx_ctrl_word.
    const uint8_t data[2] = {1, 2};
    enum Code { kOne = 1, kTwo = 2 };
    // Nine code and value pairs make the 18 words expected below. The signed values must come back
    // sign-extended, while 0xFFFFFFFFu must come back as 4294967295 and not as -1.
    int n = kx_control(kRecording, nullptr, kOne, -1, kTwo, 0x7FFFFFFF, 3, 0xFFFFFFFFu, 4, &out,
                       5, data, 6, callback, 7, -2, 8, static_cast<int16_t>(-3), 9, true, 0);
    ASSERT_EQ(n, 18);
    // intptr_t{0xFFFFFFFF} compiles only where intptr_t is wider than 32 bits, since braces refuse
    // a narrowing constant; this test is for the 64-bit host.
    const std::vector<intptr_t> want = {1, -1, 2, 0x7FFFFFFF, 3, intptr_t{0xFFFFFFFF}, 4,
                                        reinterpret_cast<intptr_t>(&out), 5,
                                        reinterpret_cast<intptr_t>(data), 6,
                                        reinterpret_cast<intptr_t>(&callback), 7, -2, 8, -3, 9,
                                        1};
    EXPECT_EQ(g_words, want);

    // A list without its closing 0 still ends.
    EXPECT_EQ(kx_control(kRecording, nullptr, kOne, 5), 2);
}

// Pins the names and code limits that callers see. Adding a code moves maxctrl and has to be
// matched here; the watchdog's name differs from its variable, kxh_wdt.
TEST_F(DevctlTest, TablesDeclareTheirShape)
{
    EXPECT_STREQ(kxh_gpio.name, "kxh_gpio");
    EXPECT_EQ(kxh_gpio.maxctrl, 6);
    EXPECT_STREQ(kxh_i2c.name, "kxh_i2c");
    EXPECT_EQ(kxh_i2c.maxctrl, 10);
    EXPECT_STREQ(kxh_wdt.name, "kxh_watchdog");
    EXPECT_EQ(kxh_wdt.maxctrl, 6);
}

TEST_F(DevctlTest, FirstCodeOutOfRangeDoesNothing)
{
    Device gpio(kxh_gpio);
    // The first code is 6, equal to maxctrl, so control returns before its loop. The valid PIN
    // pair behind it is never reached, which the pin still at -1 from open proves.
    EXPECT_EQ(gpio.control(KXH_CTRL_GPIO_MAX, 148, KXH_CTRL_GPIO_PIN, 148, 0), 0);
    EXPECT_EQ(reinterpret_cast<KXH_GPIO_CTX *>(gpio.ctx.get())->pin, -1);
    EXPECT_EQ(kx_control(kxh_gpio, nullptr, KXH_CTRL_GPIO_PIN, 148, 0), 0);

    Device i2c(kxh_i2c);
    EXPECT_EQ(i2c.control(KXH_CTRL_I2C_MAX, 0xB4, 0), -1);
    EXPECT_EQ(reinterpret_cast<KXH_I2C_CTX *>(i2c.ctx.get())->slave_addr, -1);

    Device wdt(kxh_wdt);
    EXPECT_EQ(wdt.control(KXH_CTRL_WDT_MAX, 1, 0), -1);
}

TEST_F(DevctlTest, GpioPinExportDirectionAndLevels)
{
    Device gpio(kxh_gpio);
    testing::internal::CaptureStderr();
    // 168 is one above KXH_GPIO_MAX_PIN, the smallest number refused from above. The refusal
    // leaves the context without a pin for the next list to set.
    EXPECT_EQ(gpio.control(KXH_CTRL_GPIO_PIN, 168, 0), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "[GPIO] kxh_gpio_kxs5210_pin_set("),
              std::string::npos);

    EXPECT_EQ(gpio.control(KXH_CTRL_GPIO_PIN, 148, KXH_CTRL_GPIO_DIRECTION, 1,
                           KXH_CTRL_GPIO_SET_VALUE, 1, 0),
              0);
    EXPECT_EQ(read_file(pin_file(148, "direction")), "out\n");
    EXPECT_EQ(read_file(pin_file(148, "value")), "1\n");

    // -5 is neither a level nor the failure value -1, so a 0 afterwards shows that the get step
    // really stored a result.
    int v = -5;
    gpio.control(KXH_CTRL_GPIO_TOGGLE, 1, KXH_CTRL_GPIO_GET_VALUE, &v, 0);
    EXPECT_EQ(v, 0);
    gpio.control(KXH_CTRL_GPIO_TOGGLE, 0, KXH_CTRL_GPIO_GET_VALUE, &v, 0);
    EXPECT_EQ(v, 0) << "toggle with 0 does nothing";
    // The same far down the list, where its words travel on the stack.
    gpio.control(KXH_CTRL_GPIO_DIRECTION, 1, KXH_CTRL_GPIO_DIRECTION, 1, KXH_CTRL_GPIO_DIRECTION,
                 1, KXH_CTRL_GPIO_TOGGLE, 0, KXH_CTRL_GPIO_TOGGLE, 0, KXH_CTRL_GPIO_GET_VALUE, &v,
                 0);
    EXPECT_EQ(v, 0) << "toggle with 0 far down the list does nothing";

    // A level other than 0 or 1 is refused; a pin reading 7 toggles to 0.
    testing::internal::CaptureStderr();
    EXPECT_EQ(gpio.control(KXH_CTRL_GPIO_SET_VALUE, 2, 0), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("wrong set_value [2]"),
              std::string::npos);
    write_file(pin_file(148, "value"), "7\n");
    // The planted 7 is neither 0 nor 1, so the toggle does not compute 1 - 7 but writes 0.
    gpio.control(KXH_CTRL_GPIO_TOGGLE, 1, 0);
    EXPECT_EQ(read_file(pin_file(148, "value")), "0\n");

    // A second context on an exported pin adopts it.
    Device again(kxh_gpio);
    testing::internal::CaptureStderr();
    // The pin directory exists, so this step skips the export and only records pin and path in the
    // second context.
    EXPECT_EQ(again.control(KXH_CTRL_GPIO_PIN, 148, 0), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("gpio148 already initialize."),
              std::string::npos);

    // Every write is in the record, in order; closing unexports the pin and
    // leaves its level.
    EXPECT_EQ(kxh_gpio.close(gpio.ctx.get()), 0);
    std::string log = read_file(board.path("/sim/gpio.log"));
    // The search text for the export does not match inside the unexport line, as "unexport"
    // follows the directory there. Each find gives the first occurrence, so high is the first
    // write of 1, not a later level.
    size_t exp = log.find("/sys/class/gpio/export 148");
    size_t dir = log.find("/sys/class/gpio/gpio148/direction out");
    size_t high = log.find("/sys/class/gpio/gpio148/value 1");
    size_t unexp = log.find("/sys/class/gpio/unexport 148");
    ASSERT_NE(exp, std::string::npos) << log;
    EXPECT_LT(exp, dir);
    EXPECT_LT(dir, high);
    EXPECT_NE(unexp, std::string::npos);
    EXPECT_EQ(read_file(pin_file(148, "value")), "0\n");
}

TEST_F(DevctlTest, GpioStepsNeedAPin)
{
    Device gpio(kxh_gpio);
    int v = 0;
    EXPECT_EQ(gpio.control(KXH_CTRL_GPIO_DIRECTION, 1, 0), -1);
    // With no pin, the get step hands out -1 through v, yet the list's result stays at its
    // starting 0, as only PIN, DIRECTION and SET_VALUE change it.
    EXPECT_EQ(gpio.control(KXH_CTRL_GPIO_GET_VALUE, &v, 0), 0) << "get is no status step";
    EXPECT_EQ(v, -1);
    // An unhandled code is skipped without a value: 7 here, then PIN 149.
    EXPECT_EQ(gpio.control(KXH_CTRL_GPIO_PIN, 149, 7, KXH_CTRL_GPIO_DIRECTION, 0, 0), 0);
    EXPECT_EQ(read_file(pin_file(149, "direction")), "in\n");
}

TEST_F(DevctlTest, I2cRegisterAddressFollowsTheLengthInForce)
{
    Device i2c(kxh_i2c);
    auto *c = reinterpret_cast<KXH_I2C_CTX *>(i2c.ctx.get());
    EXPECT_STREQ(c->i2c_name, "/dev/i2c-0");

    // With the opening length of 1, only the low byte of 0x0A3C is kept.
    i2c.control(KXH_CTRL_I2C_REGISTER_ADDRESS, 0x0A3C, 0);
    EXPECT_EQ(c->reg_address[0], 0x3C);
    EXPECT_EQ(c->reg_address[1], 0x00);

    // The length has to come before the address in the list, because the address is split into
    // bytes at the moment its step runs. With length 2 the high byte goes first.
    i2c.control(KXH_CTRL_I2C_REGISTER_ADDRESS_LENGTH, 2, KXH_CTRL_I2C_REGISTER_ADDRESS, 0x0A3C, 0);
    EXPECT_EQ(c->reg_address[0], 0x0A);
    EXPECT_EQ(c->reg_address[1], 0x3C);

    testing::internal::CaptureStdout();
    i2c.control(KXH_CTRL_I2C_REGISTER_ADDRESS_LENGTH, 3, KXH_CTRL_I2C_REGISTER_DATA_LENGTH, 5, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[ERROR] bad i2c addr length input [3]"), std::string::npos);
    EXPECT_NE(out.find("[ERROR] bad i2c data length input [5]"), std::string::npos);
    // The refused lengths 3 and 5 leave the earlier settings, 2 and the default 1, in force.
    EXPECT_EQ(c->reg_length, 2);
    EXPECT_EQ(c->data_length, 1);
}

TEST_F(DevctlTest, I2cSetAndGetReachTheChip)
{
    Device i2c(kxh_i2c);
    uint8_t value = 0x45;
    // Without a get step the list returns -1, even when every step worked.
    EXPECT_EQ(i2c.control(KXH_CTRL_I2C_SLAVE_ADDRESS, 0x5A << 1, KXH_CTRL_I2C_REGISTER_ADDRESS,
                          0xA1, KXH_CTRL_I2C_SET, &value, 0),
              -1);
    uint8_t got = 0;
    // The slave address is not repeated, since the context keeps it from the previous list.
    EXPECT_EQ(i2c.control(KXH_CTRL_I2C_REGISTER_ADDRESS, 0xA1, KXH_CTRL_I2C_GET, &got, 0), 0);
    EXPECT_EQ(got, 0x45);
    EXPECT_NE(read_file(board.path("/sim/i2c.log")).find("pmic W a1 45"), std::string::npos);

    // A chip that fails its transfer: the get step's result is the failure.
    write_file(board.path("/sim/pmic.fail"), "");
    EXPECT_LT(i2c.control(KXH_CTRL_I2C_GET, &got, 0), 0);

    // No slave address: nothing is sent.
    Device bare(kxh_i2c);
    testing::internal::CaptureStdout();
    EXPECT_EQ(bare.control(KXH_CTRL_I2C_GET, &got, 0), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("salve addr not setting"),
              std::string::npos);
}

TEST_F(DevctlTest, I2cCallerDescriptorReadWriteAndFailure)
{
    Device i2c(kxh_i2c);
    int fd = -1;
    testing::internal::CaptureStdout();
    // The bus number and slave address must precede FDOPEN, which opens the adapter with whatever
    // the context holds at that step.
    i2c.control(KXH_CTRL_I2C_SET_I2CNUM, 1, KXH_CTRL_I2C_SLAVE_ADDRESS, 0x1C << 1,
                KXH_CTRL_I2C_FDOPEN, &fd, 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("This device i2c-num is [/dev/i2c-1]"),
              std::string::npos);
    ASSERT_GE(fd, 0);

    uint8_t reset[3] = {0x00, 0x02, 0x80}; // codec register 0 := 0x0280
    // The table's write returns the byte count, here 3, whereas its read returns 0 on success.
    EXPECT_EQ(kxh_i2c.write(i2c.ctx.get(), fd, reset, 3), 3);
    uint8_t buf[2] = {0x00, 0x00}; // register address in the first two bytes
    // The same buffer carries the register address out and the data back, so its zeros are
    // replaced by the register's two bytes.
    EXPECT_EQ(kxh_i2c.read(i2c.ctx.get(), fd, buf, 2), 0);
    EXPECT_EQ(buf[0], 0x02);
    EXPECT_EQ(buf[1], 0x80);
    uint8_t reg = 0x00, word[2] = {};
    EXPECT_GE(i2c_read2(fd, 0x1C, &reg, 1, word, 2), 0);
    EXPECT_EQ(word[0], 0x02);
    EXPECT_EQ(word[1], 0x80);

    // A failed transfer closes the caller's descriptor.
    write_file(board.path("/sim/codec.fail"), "");
    testing::internal::CaptureStdout();
    EXPECT_LT(kxh_i2c.write(i2c.ctx.get(), fd, reset, 3), 0);
    testing::internal::GetCapturedStdout();
    // F_GETFD fails on a closed descriptor, which shows that the table closed it; the test must
    // not close it again.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

TEST_F(DevctlTest, I2cIoEdges)
{
    // An adapter without plain I2C transfers is refused.
    write_file(board.path("/sim/i2c-2.funcs"), "0\n");
    // A function mask of 0 lacks I2C_FUNC_I2C, giving -EINVAL (-22); a missing adapter gives
    // -ENODEV (-19).
    EXPECT_EQ(i2c_open("/dev/i2c-2", 0x18), -22);
    testing::internal::CaptureStderr();
    EXPECT_EQ(i2c_open("/dev/i2c-9", 0x18), -19);
    testing::internal::GetCapturedStderr();

    int fd = i2c_open("/dev/i2c-0", 0x5A);
    ASSERT_GE(fd, 0);
    uint8_t buf[2] = {0xA1, 0};
    EXPECT_EQ(i2c_read(fd, 0x5A, 0, buf, 0, 1), 0);
    EXPECT_EQ(read_file(board.path("/sim/i2c.log")), "") << "nb 0 transfers nothing";
    // No chip at the address: the transfer fails.
    uint8_t reg = 0;
    // The descriptor was opened for 0x5A, but each I2C_RDWR message carries its own address, so
    // this transfer goes to 0x33.
    EXPECT_LT(i2c_read2(fd, 0x33, &reg, 1, buf, 1), 0);
    close(fd);
}

TEST_F(DevctlTest, WatchdogRequestsReachTheModel)
{
    Device wdt(kxh_wdt);
    int t = 0, alive = -5;
    EXPECT_EQ(wdt.control(KXH_CTRL_WDT_DISABLE, 0, 0), 0);
    EXPECT_EQ(read_file(board.path("/sim/watchdog.log")), "") << "flag 0 issues no request";

    // One list checks the order of steps: the time-out is read back after being set, and the
    // disable comes last, so the state ends with enabled=0 while the time-out and the single
    // keepalive remain.
    wdt.control(KXH_CTRL_WDT_SET_TIMEOUT, 10, KXH_CTRL_WDT_GET_TIMEOUT, &t,
                KXH_CTRL_WDT_KEEPALIVE, &alive, KXH_CTRL_WDT_DISABLE, 1, 0);
    EXPECT_EQ(t, 10);
    EXPECT_EQ(alive, 0);
    std::string state = read_file(board.path("/sim/watchdog"));
    EXPECT_NE(state.find("enabled=0\ntimeout=10\nkeepalives=1\n"), std::string::npos) << state;
    kxh_wdt.close(wdt.ctx.get());

    // Without the device file: open still succeeds, the time-out reads -1.
    unlink(board.path("/dev/watchdog").c_str());
    testing::internal::CaptureStdout();
    // The Device constructor itself checks that open returns 0. The file has to be removed before
    // this line, since the message is expected during construction.
    Device none(kxh_wdt);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Watchdog device not enabled."),
              std::string::npos);
    // Cleared from the earlier 10, so the -1 below can only come from this context.
    t = 0;
    none.control(KXH_CTRL_WDT_GET_TIMEOUT, &t, KXH_CTRL_WDT_KEEPALIVE, &alive, 0);
    EXPECT_EQ(t, -1);
    EXPECT_EQ(alive, -1);
}
