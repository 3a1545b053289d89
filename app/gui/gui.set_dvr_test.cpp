/*
 * gui.set_dvr_test.cpp - the recorder settings screen: the pages of both
 * layouts and what the backlight rule counts on them, the impact arrows
 * and levels, the cut-off voltage on 12 V and 24 V vehicles (no step
 * wraps), the CCTV page with and without the parking feature, the
 * resolution change when it cannot finish (no card, a failed format, no
 * answer, the popup left) and a picture of every page.
 *
 * The disk manager is not running here: a stand-in record says the card
 * is ready and the tests answer message 4101 themselves; the change that
 * formats a card for real and restarts torvan is
 * gui.set_dvr_board_test.cpp.
 */
#include "gui.settings_testutil.h"

#include "disk.manager.h"
#include "io.adc.h"

namespace {

// Checks the recorder settings pages from the outside: a test sets the feature flags, the working
// copy or the supply reading, draws a page, taps it by coordinates or posts it a message, then
// compares image names and setup fields with a table. The fixture lends its own disk manager
// record to the global pointer, so the card's state is whatever a test sets. Flags and readings go
// in before a page is drawn, because the drawing picks the layout and corrects stored values.
// DvrResolution builds on the fixture with a known starting resolution and a copy of the live
// setup, to show that an unfinished change leaves nothing behind.
class DvrSettings : public kxtest::BoardTest {
  protected:
    void SetUp() override
    {
        settingstest::fresh_setups();
        disk_manager = &fake_;
        disk_manager_set_status(DISK_READY);
        // A raw reading of 1000 makes this a 12 V vehicle; the cut-off test shows the change to 24
        // V at 2000.
        battery(1000);
        gui.start();
    }
    void TearDown() override
    {
        gui.stop();
        // The record is a member of the fixture, so the global pointer must let go of it before
        // the fixture is destroyed, and only after the GUI has stopped.
        disk_manager = nullptr;
    }

    /* The raw B+ reading of the board's ADC. */
    void battery(int raw)
    {
        kxtest::write_file(board.path(std::string(ADC_IIO_DIR) + "/in_voltage1_raw"),
                           std::to_string(raw) + "\n");
    }

    static std::string image_at(int x, int y) { return settingstest::Gui::image_at(x, y); }
    static std::string digit(int d) { return settings_digit_name(d); }

    settingstest::Gui gui;
    DISK_MANAGER fake_{};
};

TEST_F(DvrSettings, PagesOfBothLayoutsAndWhatTheBacklightRuleHides)
{
    // The tab column has entries at 35, 85, 135 and 185, and a page leaves out its own. Each row
    // therefore lists three positions: the common page, first in the column, has 85, 135 and 185.
    // The counted value is the size of the button group, which is what the backlight rule works
    // on, so adding a button to a page means changing its number here.
    struct Case {
        uint16_t detail;
        int (*page)(void);
        const char *background;
        int counted;
        std::vector<int> tab_ys;
    } cases[] = {
        {0, Draw_Bb_Common, "bb_common_setup_bg", 9, {85, 135, 185}},
        {0, Draw_Bb_Resolution, "bb_resolution_setup_bg", 6, {35, 135, 185}},
        {0, Draw_Bb_Cctv, "bb_cctv_setup_bg", 5, {35, 85, 185}},
        {0, Draw_Bb_Voltage, "bb_voltage_setup_bg", 6, {35, 85, 135}},
        {1, Draw_Bb_Common_ImpactOn, "bb_common_setup_impact_on_bg", 8, {85, 135, 185}},
        {1, Draw_Bb_Impact, "bb_impact_setup_impact_on_bg", 10, {35, 135, 185}},
        {1, Draw_Bb_Cctv_ImpactOn, "bb_cctv_setup_impact_on_bg", 5, {35, 85, 185}},
        {1, Draw_Bb_Voltage_ImpactOn, "bb_voltage_setup_impact_on_bg", 6, {35, 85, 135}},
    };
    // The rule reads the live setup, not the working copy, so the backlight choice is set there.
    stUsetup.usLcdBacklightTime = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.background);
        stFeatureCfg.uGsensorDetail = c.detail;
        c.page();
        EXPECT_TRUE(settingstest::Gui::shows(settingstest::lang(c.background)));
        EXPECT_EQ(ObjDvrGroup.count, c.counted);
        for (int y : c.tab_ys)
            EXPECT_EQ(image_at(0, y), "displayunit/trans_97_50") << y;
        // The ticks are posted by hand, so the idle time passes without waiting; 31 of them are
        // enough for the rule to hide the whole group.
        for (int s = 0; s < 31; s++)
            gui.post(MSG_SYS_CLOCK_TICK);
        int visible = 0;
        for (int i = 0; i < c.counted; i++)
            visible += (UIobj_Get(ObjDvrGroup.Obj[i])->state & XOBJ_ST_VISIBLE) != 0;
        EXPECT_EQ(visible, 0);
        // A push brings the group back, so the next page in the table starts with nothing hidden.
        gui.post(MSG_SYS_BUTTON_PUSH, 1, 0x8000);
        EXPECT_EQ(ObjDvrGroup.hidden, 0);
    }
    /* the entry opens the first page of the layout; tabs stay in it */
    stFeatureCfg.uGsensorDetail = 1;
    Draw_Bb_Entry();
    // The same tap leads to a different page in each layout: the second tab is the impact page
    // with the detail flag at 1 and the resolution page with it at 0.
    ASSERT_TRUE(gui.tap_object(0, 85));
    EXPECT_TRUE(settingstest::Gui::shows(settingstest::lang("bb_impact_setup_impact_on_bg")));
    stFeatureCfg.uGsensorDetail = 0;
    Draw_Bb_Entry();
    ASSERT_TRUE(gui.tap_object(0, 85));
    EXPECT_TRUE(settingstest::Gui::shows(settingstest::lang("bb_resolution_setup_bg")));
}

TEST_F(DvrSettings, ImpactArrowsStepBy10Between10And200)
{
    stFeatureCfg.uGsensorDetail = 1;
    // The rows with odd stored values guard the 16-bit arithmetic. One step down from 0 must give
    // 10 and not wrap to 65526; one step up from 65535 must give 200, though the sum cut to 16
    // bits would be 9. From 300, a step down gives 290, which is still too high and ends at 200.
    struct Case {
        const char *what;
        int axis; /* 0 X, 1 Y, 2 Z */
        int x;    /* 162 left, 278 right */
        int from, want;
    } cases[] = {
        {"left at 10", 0, 162, 10, 10},     {"right at 200", 0, 278, 200, 200},
        {"right 190", 2, 278, 190, 200},    {"left 20", 1, 162, 20, 10},
        {"left from 0", 1, 162, 0, 10},     {"right from 0", 2, 278, 0, 10},
        {"right 50", 0, 278, 50, 60},       {"right from 65535", 0, 278, 65535, 200},
        {"left from 300", 1, 162, 300, 200},
    };
    uint16_t *fields[3] = {&tmpUsetup.usAccTriggerX, &tmpUsetup.usAccTriggerY, &tmpUsetup.usAccTriggerZ};
    const int ys[3] = {40, 105, 171};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        *fields[c.axis] = static_cast<uint16_t>(c.from);
        Draw_Bb_Impact();
        // Drawing shows a stored 0 as it is, with both digits 0; the value comes into range at the
        // first tap on an arrow.
        if (c.from == 0) {
            EXPECT_EQ(image_at(202, ys[c.axis] + 4), digit(0));
            EXPECT_EQ(image_at(249, ys[c.axis] + 4), digit(0));
        }
        ASSERT_TRUE(gui.tap_object(c.x, ys[c.axis]));
        EXPECT_EQ(*fields[c.axis], c.want);
        /* tens and units of value / 10: 50 shows 0 and 5 */
        EXPECT_EQ(image_at(202, ys[c.axis] + 4), digit(c.want / 100 % 10));
        EXPECT_EQ(image_at(249, ys[c.axis] + 4), digit(c.want / 10 % 10));
    }
}

TEST_F(DvrSettings, ImpactLevelsSetAllThreeTriggers)
{
    stFeatureCfg.uGsensorDetail = 0;
    const int xs[3] = {133, 201, 269};
    // A stored level outside 0 to 2 is shown as level 0, so 7 lights the first button.
    struct Case {
        uint16_t stored;
        int shown;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {7, 0}};
    for (const Case &c : cases) {
        tmpUsetup.usAccSenseLevel = c.stored;
        Draw_Bb_Common();
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(image_at(xs[i], 163), i == c.shown ? "icon/circle_btn_on" : "icon/circle_btn_off")
                << c.stored;
    }
    const uint16_t want[3] = {50, 70, 90};
    // The taps act on the page left by the last case above, which shows level 0. Taking 0 last
    // means that each tap has to move the mark to another button.
    for (int level : {1, 2, 0}) {
        ASSERT_TRUE(gui.tap_object(xs[level], 163));
        EXPECT_EQ(tmpUsetup.usAccSenseLevel, level);
        EXPECT_EQ(tmpUsetup.usAccTriggerX, want[level]);
        EXPECT_EQ(tmpUsetup.usAccTriggerY, want[level]);
        EXPECT_EQ(tmpUsetup.usAccTriggerZ, want[level]);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(image_at(xs[i], 163), i == level ? "icon/circle_btn_on" : "icon/circle_btn_off");
    }
    /* the two recording switches; voice recording applies at once */
    uint16_t infinite = tmpUsetup.usInfiniteEnable, voice = tmpUsetup.usMicInEnable;
    ASSERT_TRUE(gui.tap_object(224, 44));
    ASSERT_TRUE(gui.tap_object(224, 92));
    EXPECT_EQ(tmpUsetup.usInfiniteEnable, infinite ? 0 : 1);
    EXPECT_EQ(tmpUsetup.usMicInEnable, voice ? 0 : 1);
    EXPECT_EQ(image_at(224, 92), tmpUsetup.usMicInEnable ? Language_rect_btn_on : Language_rect_btn_off);
}

TEST_F(DvrSettings, CutOffVoltageFollowsTheVehicleAndStaysInItsRange)
{
    // A 12 V vehicle allows 115 to 135 and a 24 V one 235 to 255. A stored value outside the
    // vehicle's range is replaced on entry by 120 or 240, not moved to the nearest limit: 240 on
    // 12 V becomes 120, and one step down gives 119. The readings 1999 and 2000 lie on either side
    // of the change between the two.
    struct Case {
        const char *what;
        int adc;
        int stored, on_entry;
        int x; /* 115 down, 259 up */
        int want;
    } cases[] = {
        {"12 V, in range", 1000, 121, 121, 259, 122},
        {"12 V, up at the top", 1000, 135, 135, 259, 135},
        {"12 V, down at the bottom", 1000, 115, 115, 115, 115},
        {"12 V, a 24 V value", 1000, 240, 120, 115, 119},
        {"24 V, 120 becomes 240", 2000, 120, 240, 259, 241},
        {"24 V, down at the bottom", 2500, 235, 235, 115, 235},
        {"24 V, up at the top", 2500, 255, 255, 259, 255},
        {"1999 is still 12 V", 1999, 125, 125, 115, 124},
        {"0 stored", 1000, 0, 120, 115, 119},
        {"65535 stored", 2500, 65535, 240, 259, 241},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The reading must be in place before the page is drawn, since the drawing itself corrects
        // the working copy, before any tap.
        battery(c.adc);
        tmpUsetup.usPoweroffVolt = static_cast<uint16_t>(c.stored);
        Draw_Bb_Voltage();
        EXPECT_EQ(tmpUsetup.usPoweroffVolt, c.on_entry);
        ASSERT_TRUE(gui.tap_object(c.x, 171));
        EXPECT_EQ(tmpUsetup.usPoweroffVolt, c.want);
        // One image for each decimal digit: 122 shows 1, 2 and 2.
        EXPECT_EQ(image_at(154, 173), digit(c.want / 100 % 10));
        EXPECT_EQ(image_at(183, 173), digit(c.want / 10 % 10));
        EXPECT_EQ(image_at(229, 173), digit(c.want % 10));
    }
    /* the live supply voltage: the microcontroller's B+ in 0.1 V, every 200 ms */
    gui.pass_ms(250);
    int text = settingstest::Gui::object_at(170, 85);
    // A handle of 0 means there is no object at that point, so the test stops here instead of
    // reading the text through it.
    ASSERT_NE(text, 0);
    EXPECT_STREQ(UIobj_Get(text)->text, "0.0") << "no microcontroller record yet";
}

TEST_F(DvrSettings, CctvSwitchOnlyWithTheParkingFeature)
{
    for (uint16_t parking : {1, 0}) {
        stFeatureCfg.usParkingEnable = parking;
        tmpUsetup.usEnableParking = 0;
        Draw_Bb_Cctv();
        if (parking) {
            ASSERT_TRUE(gui.tap_object(224, 108));
            EXPECT_EQ(tmpUsetup.usEnableParking, 1);
            EXPECT_EQ(image_at(224, 108), Language_rect_btn_on);
        } else {
            EXPECT_EQ(image_at(116, 64), settingstest::lang("not_support_popup"));
            EXPECT_EQ(settingstest::Gui::object_at(224, 108), 0);
            // With no switch on the page there is no object to aim at, so the bare point where it
            // would be is tapped, to show that nothing there still changes the setting.
            gui.tap(240, 120);
            EXPECT_EQ(tmpUsetup.usEnableParking, 0);
        }
        EXPECT_EQ(ObjDvrGroup.count, 5);
    }
}

class DvrResolution : public DvrSettings {
  protected:
    // The base set-up comes first because it resets both setups. The window of 640 and 300 differs
    // from the 320 and 120 that the board test expects at 1280 x 720, so a window left changed
    // would show. The copy is taken last, to include these values.
    void SetUp() override
    {
        DvrSettings::SetUp();
        stFeatureCfg.uGsensorDetail = 0;
        stUsetup.usResolution = tmpUsetup.usResolution = 0;
        stUsetup.roi_x = tmpUsetup.roi_x = 640;
        stUsetup.roi_y = tmpUsetup.roi_y = 300;
        live_ = stUsetup;
    }

    /* The resolution page, the 1280 x 720 button, yes. */
    void ask_for_720()
    {
        Draw_Bb_Resolution();
        ASSERT_TRUE(gui.tap_object(133, 128));
        ASSERT_EQ(image_at(114, 74), settingstest::lang("bb_resolution_format_popup"));
        ASSERT_TRUE(gui.tap_object(137, 168));
        ASSERT_EQ(image_at(114, 74), settingstest::lang("settings_format_start_popup"));
        EXPECT_EQ(stUsetup.usResolution, 1) << "the live setup holds the asked-for value meanwhile";
    }

    /* Back where it started: both setups at 1920 x 1080. */
    void expect_unchanged()
    {
        EXPECT_EQ(stUsetup.usResolution, 0);
        EXPECT_EQ(stUsetup.roi_x, 640);
        EXPECT_EQ(stUsetup.roi_y, 300);
        EXPECT_EQ(tmpUsetup.usResolution, 0);
        // Comparing the whole structure also catches a change to a live field not named above.
        EXPECT_EQ(memcmp(&stUsetup, &live_, sizeof(live_)), 0);
    }

    CFG_SETUP live_{};
};

TEST_F(DvrResolution, ButtonsDoNothingWithoutACardOrForTheCurrentValue)
{
    Draw_Bb_Resolution();
    ASSERT_TRUE(gui.tap_object(133, 73)); /* the value it has */
    EXPECT_TRUE(settingstest::Gui::shows(settingstest::lang("bb_resolution_setup_bg")));
    EXPECT_EQ(settingstest::Gui::object_at(114, 74), 0);
    disk_manager_set_status(DISK_FORMATTING);
    ASSERT_TRUE(gui.tap_object(133, 128));
    EXPECT_EQ(settingstest::Gui::object_at(114, 74), 0) << "no card ready, no popup";
    expect_unchanged();

    /* no: back to the page, nothing changed */
    disk_manager_set_status(DISK_READY);
    ASSERT_TRUE(gui.tap_object(133, 128));
    ASSERT_TRUE(gui.tap_object(218, 168));
    EXPECT_EQ(image_at(133, 73), "icon/circle_btn_on");
    expect_unchanged();

    /* the card went between the popup and yes */
    ASSERT_TRUE(gui.tap_object(133, 128));
    // The card's state is checked again at yes: the popup opened with a ready card, but without
    // one no format starts and the page returns.
    disk_manager_set_status(NO_DISK);
    ASSERT_TRUE(gui.tap_object(137, 168));
    EXPECT_TRUE(settingstest::Gui::shows(settingstest::lang("bb_resolution_setup_bg")));
    EXPECT_EQ(image_at(133, 73), "icon/circle_btn_on");
    expect_unchanged();
}

TEST_F(DvrResolution, AChangeThatCannotFinishLeavesBothSetupsAsTheyWere)
{
    /* the format fails: the user is told, OK shows the resolution page */
    ask_for_720();
    // The message's argument is the result: 1 is a failure and 0 a success.
    gui.post(MSG_SYS_FORMAT_DONE, 1);
    EXPECT_EQ(image_at(114, 74), settingstest::lang("settings_format_fail_popup"));
    expect_unchanged();
    gui.screenshot(board, "dvr_resolution_failed");
    ASSERT_TRUE(gui.tap_object(114 + 64, 74 + 94));
    EXPECT_TRUE(settingstest::Gui::shows(settingstest::lang("bb_resolution_setup_bg")));
    EXPECT_EQ(image_at(133, 73), "icon/circle_btn_on");

    /* no answer within the bound */
    settings_set_format_wait_ms(2000);
    ask_for_720();
    // Just past the 2000 ms bound set above, so the wait has run out and the failure popup is up
    // without an answer.
    gui.pass_ms(2050);
    EXPECT_EQ(image_at(114, 74), settingstest::lang("settings_format_fail_popup"));
    expect_unchanged();
    gui.post(MSG_SYS_FORMAT_DONE, 0); /* too late: nothing happens */
    EXPECT_EQ(image_at(114, 74), settingstest::lang("settings_format_fail_popup"));
    expect_unchanged();

    /* the screen is left while the format runs (the card check asks for a
     * format of its own) */
    ask_for_720();
    gui.post(MSG_SYS_GOTO_FORMAT);
    EXPECT_EQ(image_at(114, 74), settingstest::lang("settings_format_popup"));
    expect_unchanged();
    // The wait must end with the screen, or a later answer could be taken for the abandoned
    // change.
    EXPECT_EQ(settings_format_waiting(), 0);

    /* the format succeeded but the screen is left before OK */
    ask_for_720();
    gui.post(MSG_SYS_FORMAT_DONE, 0);
    EXPECT_EQ(image_at(114, 74), settingstest::lang("settings_format_end_popup"));
    // A successful format alone does not keep the new resolution; only OK does, so leaving the
    // popup puts the old values back.
    Draw_Bb_Common(); /* another page over the popup */
    expect_unchanged();
}

TEST_F(DvrResolution, PicturesOfEveryPage)
{
    stFeatureCfg.uGsensorDetail = 0;
    Draw_Bb_Entry();
    gui.screenshot(board, "dvr_common");
    Draw_Bb_Resolution();
    gui.screenshot(board, "dvr_resolution");
    Draw_Bb_Cctv();
    gui.screenshot(board, "dvr_cctv");
    // The parking feature stays off for the rest of this test, the impact-on CCTV picture
    // included.
    stFeatureCfg.usParkingEnable = 0;
    Draw_Bb_Cctv();
    gui.screenshot(board, "dvr_cctv_not_supported");
    Draw_Bb_Voltage();
    // Gives the supply voltage text, renewed every 200 ms, time to appear in the picture.
    gui.pass_ms(250);
    gui.screenshot(board, "dvr_voltage");
    stFeatureCfg.uGsensorDetail = 1;
    Draw_Bb_Entry();
    gui.screenshot(board, "dvr_common_impact_on");
    Draw_Bb_Impact();
    gui.screenshot(board, "dvr_impact");
    Draw_Bb_Cctv_ImpactOn();
    gui.screenshot(board, "dvr_cctv_impact_on");
    Draw_Bb_Voltage_ImpactOn();
    gui.screenshot(board, "dvr_voltage_impact_on");
    stFeatureCfg.uGsensorDetail = 0;
    Draw_Bb_Resolution();
    ASSERT_TRUE(gui.tap_object(133, 128));
    gui.screenshot(board, "dvr_resolution_popup");
    ASSERT_TRUE(gui.tap_object(137, 168));
    gui.screenshot(board, "dvr_resolution_formatting");
    gui.post(MSG_SYS_FORMAT_DONE, 0);
    gui.screenshot(board, "dvr_resolution_formatted");
}

} // namespace
