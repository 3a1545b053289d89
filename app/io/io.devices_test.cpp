/*
 * io.devices_test.cpp - LCD, LEDs, RTC, watchdog, hub and board revision
 * through their device tables, as the board's files and models see them.
 */
#include "hlx_hub.h"
#include "io.h"
#include "io.hub.h"
#include "io.lcd.h"
#include "io.led.h"
#include "io.rtc.h"
#include "io.wdt.h"
#include "kx_board.h"
#include "kx_devmodels.h"
#include "kx_test.h"
#include "kxa_lcd.h"
#include "kxa_led.h"
#include "kxa_rtc.h"
#include "process.h"
#include "system.msg.h"

#include <csignal>
#include <cstdlib>

using kxtest::BoardTest;

namespace {

// Exercises the device modules and their operation tables by calling them and reading back the
// files that the board models keep. Each module is first called before its open function, where it
// must refuse, then opened, used and closed. Some tests also open a second context directly on a
// table, to reach codes the module functions do not offer or to show state that contexts share.
// SetUp has to prepare the models before a device is touched.
class DevicesTest : public BoardTest {
  protected:
    void SetUp() override { ASSERT_EQ(kx_devmodels_prepare(), 0); }
    std::string file(const char *board_path) { return kxtest::read_file(board.path(board_path)); }
};

} // namespace

TEST_F(DevicesTest, BacklightAndBrightness)
{
    EXPECT_EQ(lcd_bl_on(), -1) << "no device yet";
    EXPECT_EQ(lcd_bl_status_get(), 0);
    EXPECT_EQ(lcd_bl_brightness(1), -1);
    ASSERT_EQ(open_lcd(), 0);
    EXPECT_EQ(file("/sys/class/gpio/gpio144/value"), "1\n") << "opening switches it on";
    EXPECT_EQ(file("/sys/class/gpio/gpio144/direction"), "out\n");
    EXPECT_EQ(lcd_bl_off(), 0);
    EXPECT_EQ(file("/sys/class/gpio/gpio144/value"), "0\n");
    EXPECT_EQ(lcd_bl_status_get(), 0);
    EXPECT_EQ(lcd_bl_on(), 0);
    EXPECT_EQ(lcd_bl_status_get(), 1);
    EXPECT_EQ(lcd_bl_brightness(1), 0);
    EXPECT_EQ(lcd_level_set(9), 9);
    EXPECT_EQ(lcd_level_get(), 0);

    // A second context on the same table, used to send levels and codes directly instead of
    // through the lcd_ functions.
    KXA_LCD_CTX lcd;
    kxa_lcd.open(&lcd);
    struct Case {
        int level;
        const char *written;
    };
    // Brightness is held within 0 to 128: 200 is written as 128 and -5 as 0, while 64 and both
    // limits pass unchanged.
    for (Case c : {Case{200, "128"}, Case{-5, "0"}, Case{64, "64"}, Case{0, "0"}, Case{128, "128"}}) {
        kx_control(kxa_lcd, &lcd, KXA_CTRL_LCD_BRIGHTNESS, c.level);
        EXPECT_EQ(file(KXA_LCD_BRIGHTNESS_FILE), c.written) << c.level;
    }
    /* an unknown flag keeps the state */
    kx_control(kxa_lcd, &lcd, KXA_CTRL_LCD_BACKLIGHT, 7);
    EXPECT_EQ(file("/sys/class/gpio/gpio144/value"), "1\n");
    EXPECT_EQ(kx_control(kxa_lcd, &lcd, KXA_CTRL_LCD_MAX, 1), -1) << "first code out of range";
    kxa_lcd.close(&lcd);
    EXPECT_EQ(close_lcd(), 0);
    EXPECT_EQ(close_lcd(), -1);
}

TEST_F(DevicesTest, LedsFollowTheActiveLevel)
{
    EXPECT_EQ(led_on(0), -1) << "no device yet";
    ASSERT_EQ(open_led(), 0);
    EXPECT_EQ(led_on(0), 0);
    // With active level 1 the file value is inverted: on writes 0 and off writes 1.
    EXPECT_EQ(file("/sys/class/leds/LED0/brightness"), "0") << "active level 1: lit by 0";
    EXPECT_EQ(led_off(0), 0);
    EXPECT_EQ(file("/sys/class/leds/LED0/brightness"), "1");

    EXPECT_EQ(led_mode(2), 0);
    EXPECT_EQ(file("/sys/class/leds/LED0/trigger"), "timer");
    EXPECT_EQ(file("/sys/class/leds/LED0/delay_on"), "2000");
    EXPECT_EQ(file("/sys/class/leds/LED0/delay_off"), "2000");
    EXPECT_EQ(led_mode(3), 0);
    EXPECT_EQ(file("/sys/class/leds/LED0/brightness"), "0");
    EXPECT_EQ(led_mode(4), 0);
    EXPECT_EQ(led_mode(6), -1);
    EXPECT_EQ(led_toggle(1, 250), 0);
    EXPECT_EQ(file("/sys/class/leds/LED1/delay_on"), "250");

    /* the other level, shared by every LED context */
    KXA_LED_CTX other;
    kxa_led.open(&other);
    // One list sets the level and then uses it: with active level 0, on writes 1.
    kx_control(kxa_led, &other, KXA_CTRL_LED_ACTIVE_LEVEL, 0, KXA_CTRL_LED_ON, 1);
    EXPECT_EQ(file("/sys/class/leds/LED1/brightness"), "1");
    // led_off() uses the module's own context, yet it writes 0 for off, so the level set through
    // the other context applies here too.
    EXPECT_EQ(led_off(1), 0);
    EXPECT_EQ(file("/sys/class/leds/LED1/brightness"), "0");
    // The level is shared, so it is put back before the module is used again.
    kx_control(kxa_led, &other, KXA_CTRL_LED_ACTIVE_LEVEL, 1);
    EXPECT_EQ(led_on(7), 0) << "a missing LED is reported, the list goes on";
    EXPECT_EQ(close_led(), 0);
}

TEST_F(DevicesTest, ControlCodeBeyondTheTableEndsTheProgram)
{
    KXA_LED_CTX led;
    kxa_led.open(&led);
    EXPECT_EQ(kx_control(kxa_led, &led, KXA_CTRL_LED_MAX, 0), -1) << "first code: refused";
    // EXPECT_DEATH runs the call in a child process and matches the pattern against its error
    // output. The valid period code comes first so that the bad code is met inside the list, past
    // the check that merely returns -1.
    EXPECT_DEATH(kx_control(kxa_led, &led, KXA_CTRL_LED_PERIOD, 100, KXA_CTRL_LED_MAX, 0),
                 "cur_ctrl >= KXA_CTRL_LED_END\\) && \\(cur_ctrl < KXA_CTRL_LED_MAX");
    // A zeroed context has no GPIO, so the state request touches no pin, and the null output
    // pointer is skipped. Code 9 is then the second code in the list and beyond the maximum of 3.
    HLX_HUB_CTX hub = {};
    EXPECT_DEATH(kx_control(hlx_hub, &hub, HLX_CTRL_HUB_STATE, nullptr, 9, 0),
                 "cur_ctrl >= HLX_CTRL_HUB_END\\) && \\(cur_ctrl < HLX_CTRL_HUB_MAX");
}

TEST_F(DevicesTest, WatchdogTimeOutIsKeptWithinOneToTenSeconds)
{
    EXPECT_EQ(wdt_set_time(5), -1) << "no device yet";
    ASSERT_EQ(open_wdt(), 0);
    struct Case {
        int asked;
        int set;
    };
    // Requests are clamped, not refused: 0 and -4 become 1, 30 becomes 10, and 7 is kept. The call
    // returns 0 in each case.
    for (Case c : {Case{0, 1}, Case{30, 10}, Case{-4, 1}, Case{7, 7}}) {
        EXPECT_EQ(wdt_set_time(c.asked), 0);
        // Reset on each pass so that a value left from the previous case cannot satisfy the check.
        int got = -1;
        EXPECT_EQ(wdt_get_time(&got), 0);
        EXPECT_EQ(got, c.set) << c.asked;
        // The line end is part of the search text; without it "timeout=1" would also match
        // "timeout=10".
        EXPECT_NE(file("/sim/watchdog").find("timeout=" + std::to_string(c.set) + "\n"),
                  std::string::npos);
    }
    EXPECT_EQ(wdt_keep_alive(), 0);
    EXPECT_NE(file("/sim/watchdog").find("keepalives=1\n"), std::string::npos);
    EXPECT_EQ(wdt_disable(), 0);
    EXPECT_EQ(wdt_enable(), 0);
    EXPECT_EQ(close_wdt(), 0);
    EXPECT_EQ(wdt_keep_alive(), -1);
}

TEST_F(DevicesTest, HubPowerAndBoardRevision)
{
    ASSERT_EQ(hub_power_on(), 0);
    EXPECT_EQ(file("/sys/class/gpio/gpio136/value"), "1\n");
    EXPECT_EQ(close_hub(), 0);
    EXPECT_EQ(file("/sys/class/gpio/gpio136/value"), "0\n");
    // The first close dropped the device, so a second one has nothing to close and says so.
    EXPECT_EQ(close_hub(), -1);

    struct Case {
        const char *why;
        const char *p61, *p60, *p63, *p62;
        int lcd, pcb;
    };
    // A revision is its first pin plus twice its second: 61 and 60 for the LCD, 63 and 62 for the
    // board. In the second row the LCD gets 0 + 2 * 1 = 2 and the board 1 + 2 * 1 = 3. In the last
    // row 7 and x count as 0, which leaves 0 and 2.
    const Case cases[] = {
        {"pins not set read 0", nullptr, nullptr, nullptr, nullptr, 0, 0},
        {"board 63 = 1, 62 = 1 is 3", "0", "1", "1", "1", 2, 3},
        {"only bit 0", "1", "0", "1", "0", 1, 1},
        {"a pin reading garbage does not count", "7", "0", "x", "1", 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const std::pair<int, const char *> pins[] = {{61, c.p61}, {60, c.p60}, {63, c.p63}, {62, c.p62}};
        // Pin files stay in place between rows and a null writes nothing, so the row with unset
        // pins has to be the first.
        for (auto [pin, v] : pins)
            if (v != nullptr)
                kxtest::write_file(board.path("/sys/class/gpio/gpio" + std::to_string(pin) + "/value"),
                                   std::string(v) + "\n");
        // The two getters return values stored by this call, so it must run before them for each
        // row.
        EXPECT_EQ(check_pcb_rev(), 1);
        EXPECT_EQ(get_lcd_rev(), c.lcd);
        EXPECT_EQ(get_pcb_rev(), c.pcb);
    }
}

TEST_F(DevicesTest, ClockSetThroughTheCommandRunner)
{
    EXPECT_EQ(rtc_set(), -1) << "no device yet";
    ASSERT_EQ(open_rtc(), 0);
    struct tm now = {};
    EXPECT_EQ(rtc_get_time(&now), 0);
    // tm_year counts from 1900, so this asks for a year after 2000.
    EXPECT_GT(now.tm_year, 100);

    /* no command runner to take the commands: reported, still 0 */
    EXPECT_EQ(rtc_set(), 0);

    SysMsgOpen();
    std::string err;
    // Setting the clock goes through commands that this separate process carries out, so it has to
    // be running before rtc_set_value() is called.
    pid_t server = kx_spawn({"cmdserver"}, board.path("/sim/cmdserver.out"), err);
    ASSERT_GT(server, 0) << err;
    struct tm tm = {};
    tm.tm_year = 2024 - 1900;
    // Months count from 0, so the time set is 3 March 2024, 04:05:06.
    tm.tm_mon = 2;
    tm.tm_mday = 3;
    tm.tm_hour = 4;
    tm.tm_min = 5;
    tm.tm_sec = 6;
    // A negative value means that it is not known whether daylight saving applies.
    tm.tm_isdst = -1;
    EXPECT_EQ(rtc_set_value(&tm), 0);
    EXPECT_NE(kxtest::read_file(kx_sim_path("hwclock.log")).find("hwclock -w"), std::string::npos);
    EXPECT_FALSE(kxtest::read_file(kx_sim_path("clock_set")).empty()) << "the clock was asked to move";
    EXPECT_EQ(rtc_set(), 0);
    kx_stop(server, SIGTERM, 2000);
    SysMsgClose();
    EXPECT_EQ(close_rtc(), 0);
}
