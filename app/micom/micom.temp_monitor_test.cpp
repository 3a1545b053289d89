/*
 * micom.temp_monitor_test.cpp - the high-temperature mode and its limit file.
 *
 * The backlight is GPIO 144 in the board root; the panel re-initialisation
 * runs through the real command-server stand-in, whose log shows it.
 */
#include "micom.temp_monitor.h"

#include "app_blackbox.h"
#include "kx_devmodels.h"
#include "io.lcd.h"
#include "kx_test.h"
#include "process.h"
#include "system.msg.h"

#include <csignal>

using kxtest::BoardTest;

namespace {

class TempMonitorTest : public BoardTest {
  protected:
    void SetUp() override
    {
        kx_devmodels_prepare();
        SysMsgOpen();
        std::string err;
        server_ = kx_spawn({"cmdserver"}, board.path("/sim/cmdserver.out"), err);
        ASSERT_GT(server_, 0) << err;
        reset_high_temp_mode(0);
        open_lcd(); /* the backlight on, as after start-up */
        BBoxAppEnterUIMode(); /* idle in the menu, the recorder stopped */
    }
    void TearDown() override
    {
        BBoxAppExitUIMode();
        reset_high_temp_mode(0);
        close_lcd();
        SysMsgClose();
        kx_stop(server_, SIGTERM, 2000);
    }

    void feed(int records, int adc)
    {
        for (int i = 0; i < records; i++)
            temp_monitor_handler(adc);
    }

    std::string backlight() { return kxtest::read_file(board.path("/sys/class/gpio/gpio144/value")); }

    pid_t server_ = -1;
};

constexpr int kHot = HIGH_TEMP_DEFAULT_LIMIT + 1;
constexpr int kLimit = HIGH_TEMP_DEFAULT_LIMIT; /* at the limit is not over it */

} // namespace

TEST_F(TempMonitorTest, BacklightGoesOffAfter300MoreHotRecordsThanCoolOnes)
{
    temp_limit_init();
    feed(200, kHot);
    feed(100, kLimit); /* the counter falls back to 100 */
    feed(199, kHot);
    EXPECT_EQ(is_high_temp_mode(), 0) << "299 net hot records";
    feed(1, kHot);
    EXPECT_EQ(is_high_temp_mode(), HIGH_TEMP_MODE_START);
    EXPECT_EQ(backlight(), "0\n");

    /* the counter restarts at 0 in this mode: one cool record brings the
     * backlight back and re-initialises the panel (LCD revision 0) */
    feed(1, kLimit);
    EXPECT_EQ(is_high_temp_mode(), 0);
    EXPECT_EQ(backlight(), "1\n");
    /* the command server writes its log line after its answer */
    EXPECT_TRUE(kxtest::wait_until([&] {
        return kxtest::read_file(board.path("/sim/cmdserver.log")).find("echo 2 > /proc/lcd_init") !=
               std::string::npos;
    }));

    /* from there the counter must climb to 300 again */
    feed(299, kHot);
    EXPECT_EQ(is_high_temp_mode(), 0);
    feed(1, kHot);
    EXPECT_EQ(is_high_temp_mode(), HIGH_TEMP_MODE_START);
    feed(3, kHot);
    feed(2, kLimit);
    EXPECT_EQ(is_high_temp_mode(), HIGH_TEMP_MODE_START) << "still one hot record to cool off";
    feed(1, kLimit);
    EXPECT_EQ(is_high_temp_mode(), 0);
}

TEST_F(TempMonitorTest, OnlyAnIdleDeviceGoesDark)
{
    temp_limit_init();
    BBoxAppExitUIMode(); /* the live view */
    feed(400, kHot);
    EXPECT_EQ(is_high_temp_mode(), 0);
    EXPECT_EQ(backlight(), "1\n") << "the backlight was never switched off";

    BBoxAppEnterUIMode();
    feed(300, kHot);
    ASSERT_EQ(is_high_temp_mode(), HIGH_TEMP_MODE_START);
    /* a touch wakes the backlight and resets the mode */
    EXPECT_EQ(reset_high_temp_mode(7), 7);
    EXPECT_EQ(is_high_temp_mode(), 0);
    feed(299, kHot);
    EXPECT_EQ(is_high_temp_mode(), 0) << "the count starts over";
}

TEST_F(TempMonitorTest, LimitFileFromCardThenNandWithItsValuesChecked)
{
    struct Case {
        const char *why;
        const char *card;
        const char *nand;
        long limit;
    };
    const Case cases[] = {
        {"the card's", "[hightemp]\nlimit_hightemp = 500\nmonitor_duration = 10\n", nullptr, 500},
        {"a file without the key: the default", "[hightemp]\nmonitor_duration = 10\n", nullptr, 660},
        {"section name in any case", "[HighTemp]\nlimit_hightemp=700\n", nullptr, 700},
        {"NAND when the card has none", nullptr, "[hightemp]\nlimit_hightemp = 600\n", 600},
        {"the card wins", "[hightemp]\nlimit_hightemp = 510\n", "[hightemp]\nlimit_hightemp = 600\n",
         510},
        {"no file anywhere: the current limit stays", nullptr, nullptr, 510},
        {"not a number", "[hightemp]\nlimit_hightemp = hot\n", nullptr, 660},
        {"beyond the ADC", "[hightemp]\nlimit_hightemp = 5000\n", nullptr, 660},
        {"zero", "[hightemp]\nlimit_hightemp = 0\n", nullptr, 660},
        {"negative", "[hightemp]\nlimit_hightemp = -40\n", nullptr, 660},
        {"trailing text", "[hightemp]\nlimit_hightemp = 600x\n", nullptr, 660},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        unlink(board.path("/mnt/mmc/limit_temp.ini").c_str());
        unlink(board.path("/mnt/nand1/limit_temp.ini").c_str());
        if (c.card != nullptr)
            kxtest::write_file(board.path("/mnt/mmc/limit_temp.ini"), c.card);
        if (c.nand != nullptr)
            kxtest::write_file(board.path("/mnt/nand1/limit_temp.ini"), c.nand);
        EXPECT_EQ(temp_limit_init(), c.limit);
        EXPECT_EQ(temp_limit_get(), c.limit);
    }
}
