/*
 * gui.set_adas_test.cpp - the driver-assistance settings screen: every
 * arrow's step rule at and around the edges of its range (none wraps),
 * what each page makes of the stored values when it is built, the
 * switches with and without the pedestrian feature, the level buttons,
 * the backlight rule and a picture of every page.
 */
#include "gui.settings_testutil.h"

#include <algorithm>

namespace {

// Fixture shared by all the tests below. They write the global tmpUsetup, stUsetup and
// stFeatureCfg directly, so SetUp() resets the setups before gui.start() and TearDown() stops the
// GUI again after each test.
class AdasSettings : public kxtest::BoardTest {
  protected:
    void SetUp() override
    {
        settingstest::fresh_setups();
        gui.start();
    }
    void TearDown() override { gui.stop(); }

    settingstest::Gui gui;
};

/* The FCW page's speed digits (tens, units). */
std::pair<std::string, std::string> speed_digits()
{
    // The result is a pair of image names, not numbers, so it has to be compared with names from
    // digit(). The LDW page has its speed digits at the same two places, and
    // PagesNormaliseWhatTheyShow reads them through this helper too.
    return {settingstest::Gui::image_at(213, 44), settingstest::Gui::image_at(242, 44)};
}

std::string digit(int d)
{
    return settings_digit_name(d);
}

TEST_F(AdasSettings, ArrowStepsStayInsideTheirRanges)
{
    // Each row sets exactly one of field and signed_field and leaves the other null, because the
    // speeds are unsigned and the sensitivities signed. A row without a low speed has a null lo,
    // which skips that check.
    struct Case {
        const char *what;
        int (*page)(void);
        XObjFn arrow;
        uint16_t *field;
        int16_t *signed_field;
        int from, want, want_lo; /* want_lo -1: no low speed */
        uint16_t *lo;
    } cases[] = {
        /* FCW speed: 1, 10 .. 80; the low speed is 5 below, or 1 with 1 */
        {"fcw up from 1", Draw_AdasCam_Fcw, adascam_fcw_speed_up, &tmpUsetup.usFcw_SpeedHi, nullptr, 1, 10, 5, &tmpUsetup.usFcw_SpeedLo},
        {"fcw up 70", Draw_AdasCam_Fcw, adascam_fcw_speed_up, &tmpUsetup.usFcw_SpeedHi, nullptr, 70, 80, 75, &tmpUsetup.usFcw_SpeedLo},
        {"fcw up at the top", Draw_AdasCam_Fcw, adascam_fcw_speed_up, &tmpUsetup.usFcw_SpeedHi, nullptr, 80, 80, 75, &tmpUsetup.usFcw_SpeedLo},
        {"fcw down to 1", Draw_AdasCam_Fcw, adascam_fcw_speed_dn, &tmpUsetup.usFcw_SpeedHi, nullptr, 10, 1, 1, &tmpUsetup.usFcw_SpeedLo},
        {"fcw down at the bottom", Draw_AdasCam_Fcw, adascam_fcw_speed_dn, &tmpUsetup.usFcw_SpeedHi, nullptr, 1, 1, 1, &tmpUsetup.usFcw_SpeedLo},
        {"fcw down 80", Draw_AdasCam_Fcw, adascam_fcw_speed_dn, &tmpUsetup.usFcw_SpeedHi, nullptr, 80, 70, 65, &tmpUsetup.usFcw_SpeedLo},
        /* LDW speed: 40 .. 80 */
        {"ldw up 40", Draw_AdasCam_Ldw, adascam_ldw_speed_up, &tmpUsetup.usLdw_SpeedHi, nullptr, 40, 50, 45, &tmpUsetup.usLdw_SpeedLo},
        {"ldw up at the top", Draw_AdasCam_Ldw, adascam_ldw_speed_up, &tmpUsetup.usLdw_SpeedHi, nullptr, 80, 80, 75, &tmpUsetup.usLdw_SpeedLo},
        {"ldw down at the bottom", Draw_AdasCam_Ldw, adascam_ldw_speed_dn, &tmpUsetup.usLdw_SpeedHi, nullptr, 40, 40, 35, &tmpUsetup.usLdw_SpeedLo},
        {"ldw down 50", Draw_AdasCam_Ldw, adascam_ldw_speed_dn, &tmpUsetup.usLdw_SpeedHi, nullptr, 50, 40, 35, &tmpUsetup.usLdw_SpeedLo},
        /* sensitivities: 1 .. 9 (signed) */
        {"left up 8", Draw_AdasCam_Ldw, adascam_ldw_step_l_up, nullptr, &tmpUsetup.sLdw_StepL, 8, 9, -1, nullptr},
        {"left up at 9", Draw_AdasCam_Ldw, adascam_ldw_step_l_up, nullptr, &tmpUsetup.sLdw_StepL, 9, 9, -1, nullptr},
        {"left down at 1", Draw_AdasCam_Ldw, adascam_ldw_step_l_dn, nullptr, &tmpUsetup.sLdw_StepL, 1, 1, -1, nullptr},
        {"left down 2", Draw_AdasCam_Ldw, adascam_ldw_step_l_dn, nullptr, &tmpUsetup.sLdw_StepL, 2, 1, -1, nullptr},
        {"right up at 9", Draw_AdasCam_Ldw, adascam_ldw_step_r_up, nullptr, &tmpUsetup.sLdw_StepR, 9, 9, -1, nullptr},
        {"right down at 1", Draw_AdasCam_Ldw, adascam_ldw_step_r_dn, nullptr, &tmpUsetup.sLdw_StepR, 1, 1, -1, nullptr},
        {"right down 9", Draw_AdasCam_Ldw, adascam_ldw_step_r_dn, nullptr, &tmpUsetup.sLdw_StepR, 9, 8, -1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The page is built before the start value is written. Building it corrects the stored
        // speeds, and doing that afterwards could change the value before the arrow sees it.
        c.page();
        if (c.field != nullptr)
            *c.field = static_cast<uint16_t>(c.from);
        else
            *c.signed_field = static_cast<int16_t>(c.from);
        // The arrow is called directly, with no object and no argument, and must return the new
        // value as well as store it.
        EXPECT_EQ(c.arrow(0, nullptr), c.want);
        // Both branches promote to int, so the signed and unsigned fields compare correctly with
        // want.
        EXPECT_EQ(c.field != nullptr ? *c.field : *c.signed_field, c.want);
        if (c.lo != nullptr) {
            EXPECT_EQ(*c.lo, c.want_lo);
        }
    }
}

/* Values outside a range, as a setup from an older program or the service
 * port may hold them: a step never carries them over to the other end. */
TEST_F(AdasSettings, StepsNeverWrapAnUnsignedValueToTheOtherEnd)
{
    // Plain 16-bit arithmetic would go wrong on these rows: 0 - 10 becomes 65526, 65530 + 10
    // becomes 4 and 65500 + 100 becomes 64. The expected values are the near end of the range
    // instead. Speed 5 is off the FCW scale, and a step up takes it to 1, not to 10.
    struct Case {
        const char *what;
        int (*page)(void);
        XObjFn arrow;
        uint16_t *field;
        int from, want;
    } cases[] = {
        {"fcw speed 0 down", Draw_AdasCam_Fcw, adascam_fcw_speed_dn, &tmpUsetup.usFcw_SpeedHi, 0, 1},
        {"fcw speed 65530 up", Draw_AdasCam_Fcw, adascam_fcw_speed_up, &tmpUsetup.usFcw_SpeedHi, 65530, 80},
        {"fcw speed 5 up", Draw_AdasCam_Fcw, adascam_fcw_speed_up, &tmpUsetup.usFcw_SpeedHi, 5, 1},
        {"ldw speed 0 down", Draw_AdasCam_Ldw, adascam_ldw_speed_dn, &tmpUsetup.usLdw_SpeedHi, 0, 40},
        {"ldw speed 65530 up", Draw_AdasCam_Ldw, adascam_ldw_speed_up, &tmpUsetup.usLdw_SpeedHi, 65530, 80},
        {"time 0 down", Draw_AdasCam_Fcw, adascam_fcw_ttc_dn, &tmpUsetup.usFcw1_TTCSense_Ms, 0, 100},
        {"time 50 down", Draw_AdasCam_Fcw, adascam_fcw_ttc_dn, &tmpUsetup.usFcw1_TTCSense_Ms, 50, 100},
        {"time 65500 up", Draw_AdasCam_Fcw, adascam_fcw_ttc_up, &tmpUsetup.usFcw1_TTCSense_Ms, 65500, 3000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Build first, then store the bad value. The other way round the page would already have
        // corrected it, and the arrow would start from a valid number.
        c.page();
        *c.field = static_cast<uint16_t>(c.from);
        c.arrow(0, nullptr);
        EXPECT_EQ(*c.field, c.want);
    }
    /* the low speed follows without wrapping either */
    EXPECT_NE(tmpUsetup.usFcw_SpeedLo, 65531);
    // The sensitivities are signed, so a negative start is possible here. Only the range 1 to 9 is
    // required, not an exact result, for starts below it (-5 and 0) and above it (12).
    for (int16_t from : {int16_t{-5}, int16_t{0}, int16_t{12}}) {
        tmpUsetup.sLdw_StepL = from;
        adascam_ldw_step_l_up(0, nullptr);
        EXPECT_GE(tmpUsetup.sLdw_StepL, 1) << from;
        EXPECT_LE(tmpUsetup.sLdw_StepL, 9) << from;
    }
}

TEST_F(AdasSettings, TheMillisecondLayoutStepsBy100Between100And3000)
{
    // This flag makes the FCW page show the time as digits instead of the three level buttons. It
    // is set before the first Draw_AdasCam_Fcw() because the layout is chosen while the page is
    // built.
    stFeatureCfg.usFcwTtcMsEnable = 1;
    struct Case {
        XObjFn arrow;
        int from, want;
        // The time is shown by its thousands and hundreds: 2200 stepped up gives 2300, shown as 2
        // and 3. Below 1000 the first digit is a 0, not a blank, so 900 shows 0 and 9.
        int thousands, hundreds; /* digits shown */
    } cases[] = {
        {adascam_fcw_ttc_dn, 100, 100, 0, 1},   {adascam_fcw_ttc_up, 100, 200, 0, 2},
        {adascam_fcw_ttc_up, 2900, 3000, 3, 0}, {adascam_fcw_ttc_up, 3000, 3000, 3, 0},
        {adascam_fcw_ttc_dn, 1000, 900, 0, 9},  {adascam_fcw_ttc_up, 2200, 2300, 2, 3},
    };
    for (const Case &c : cases) {
        // The value is stored before the page is built this time. All the start values are valid
        // steps, and the digits read after the arrow call show that the arrow updates them without
        // a new page.
        tmpUsetup.usFcw1_TTCSense_Ms = static_cast<uint16_t>(c.from);
        Draw_AdasCam_Fcw();
        EXPECT_EQ(c.arrow(0, nullptr), c.want) << c.from;
        EXPECT_EQ(settingstest::Gui::image_at(202, 174), digit(c.thousands)) << c.from;
        EXPECT_EQ(settingstest::Gui::image_at(246, 174), digit(c.hundreds)) << c.from;
    }
    EXPECT_EQ(ObjAdasGroup.count, 2) << "only the speed arrows are counted";
    EXPECT_TRUE(settingstest::Gui::shows(settingstest::lang("smart_car_op2_settings_fcw_bg")));
}

TEST_F(AdasSettings, PagesNormaliseWhatTheyShow)
{
    // A stored speed between two steps is rounded down to the ten, so 45 becomes 40 with a low
    // speed of 35. A speed outside the range moves to the nearest end, and only that change is
    // logged.
    struct Case {
        const char *what;
        int (*page)(void);
        uint16_t *speed, *lo;
        // Unit 0 shows km/h and 1 shows mph. The unit affects only the digits, while the stored
        // speed stays in km/h: 40 shows as 24 and 60 as 37, both cut off rather than rounded. The
        // lowest FCW speed, 1, still shows as 01 in mph.
        uint16_t unit;
        int from, want, want_lo;
        const char *tens, *units;
        const char *log; /* nullptr: no change logged */
    } cases[] = {
        {"fcw 45", Draw_AdasCam_Fcw, &tmpUsetup.usFcw_SpeedHi, &tmpUsetup.usFcw_SpeedLo, 0, 45, 40, 35, "4", "0", nullptr},
        {"fcw 45 in mph", Draw_AdasCam_Fcw, &tmpUsetup.usFcw_SpeedHi, &tmpUsetup.usFcw_SpeedLo, 1, 45, 40, 35, "2", "4", nullptr},
        {"fcw 0", Draw_AdasCam_Fcw, &tmpUsetup.usFcw_SpeedHi, &tmpUsetup.usFcw_SpeedLo, 0, 0, 1, 1, "0", "1", "Menu ADAS:change FCW Speed 0->1"},
        {"fcw 1 in mph", Draw_AdasCam_Fcw, &tmpUsetup.usFcw_SpeedHi, &tmpUsetup.usFcw_SpeedLo, 1, 1, 1, 1, "0", "1", nullptr},
        {"fcw 95", Draw_AdasCam_Fcw, &tmpUsetup.usFcw_SpeedHi, &tmpUsetup.usFcw_SpeedLo, 0, 95, 80, 75, "8", "0", "Menu ADAS:change FCW Speed 95->80"},
        {"ldw 30", Draw_AdasCam_Ldw, &tmpUsetup.usLdw_SpeedHi, &tmpUsetup.usLdw_SpeedLo, 0, 30, 40, 35, "4", "0", "Menu ADAS:change LDW Speed 30->40"},
        {"ldw 99", Draw_AdasCam_Ldw, &tmpUsetup.usLdw_SpeedHi, &tmpUsetup.usLdw_SpeedLo, 0, 99, 80, 75, "8", "0", "Menu ADAS:change LDW Speed 99->80"},
        {"ldw 65 in mph", Draw_AdasCam_Ldw, &tmpUsetup.usLdw_SpeedHi, &tmpUsetup.usLdw_SpeedLo, 1, 65, 60, 55, "3", "7", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        *c.speed = static_cast<uint16_t>(c.from);
        tmpUsetup.usDisplaySpeedUnit = c.unit;
        // The capture encloses just the page call, so the log text checked below comes from
        // building this page and from nothing else.
        testing::internal::CaptureStdout();
        c.page();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(*c.speed, c.want);
        EXPECT_EQ(*c.lo, c.want_lo);
        EXPECT_EQ(speed_digits(), std::make_pair(digit(c.tens[0] - '0'), digit(c.units[0] - '0')));
        if (c.log != nullptr) {
            EXPECT_NE(out.find(c.log), std::string::npos) << out;
        } else {
            // Searching for the common start of the message rules out a logged change of either
            // speed, not just the one in this row.
            EXPECT_EQ(out.find("Menu ADAS:change"), std::string::npos) << out;
        }
        EXPECT_EQ(settingstest::Gui::image_at(290, 94),
                  c.unit == 0 ? "number/smart_car_settings_speed_kph" : "number/smart_car_settings_speed_mph");
    }
    /* 0 became 1; the right arrow then gives 10 with 5 */
    tmpUsetup.usDisplaySpeedUnit = 0;
    tmpUsetup.usFcw_SpeedHi = 0;
    Draw_AdasCam_Fcw();
    // Unlike the direct calls above, this goes through a tap on the screen, so it also checks that
    // the arrow is at this place and is connected to its step function.
    ASSERT_TRUE(gui.tap_object(272, 42));
    EXPECT_EQ(tmpUsetup.usFcw_SpeedHi, 10);
    EXPECT_EQ(tmpUsetup.usFcw_SpeedLo, 5);
    EXPECT_EQ(speed_digits(), std::make_pair(digit(1), digit(0)));
    /* the LDW left arrow at 40 stays 40 */
    tmpUsetup.usLdw_SpeedHi = 30;
    Draw_AdasCam_Ldw();
    ASSERT_TRUE(gui.tap_object(174, 42));
    EXPECT_EQ(tmpUsetup.usLdw_SpeedHi, 40);
}

TEST_F(AdasSettings, LevelLayoutShowsTheStoredLevelAndTheButtonsSetIt)
{
    // Only 1100, 900 and 700 ms match a button. Any other time, such as 800 or 0, is replaced by
    // 900 and shows the middle button on.
    struct Case {
        uint16_t ms, want_ms;
        int on; /* which of the three shows on */
    } cases[] = {{1100, 1100, 0}, {900, 900, 1}, {700, 700, 2}, {800, 900, 1}, {0, 900, 1}};
    const int xs[3] = {154, 211, 270};
    for (const Case &c : cases) {
        tmpUsetup.usFcw1_TTCSense_Ms = c.ms;
        // 7 is not a level that a button can set, so if building the page wrote the level, the
        // check below would notice it.
        tmpUsetup.usFcw_TTCSense = 7;
        Draw_AdasCam_Fcw();
        EXPECT_EQ(tmpUsetup.usFcw1_TTCSense_Ms, c.want_ms) << c.ms;
        EXPECT_EQ(tmpUsetup.usFcw_TTCSense, 7) << "the correction leaves the level alone";
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(settingstest::Gui::image_at(xs[i], 173),
                      i == c.on ? "icon/circle_btn_on" : "icon/circle_btn_off")
                << c.ms << " button " << i;
        EXPECT_EQ(ObjAdasGroup.count, 5) << "speed arrows and level buttons";
    }
    const uint16_t want_ms[3] = {1100, 900, 700};
    // The last row above left the middle button on, so with this order every tap moves to a
    // different level. It ends at level 1, which the check after the rejected level 3 relies on.
    for (int level : {2, 0, 1}) {
        ASSERT_TRUE(gui.tap_object(xs[level], 173));
        EXPECT_EQ(tmpUsetup.usFcw_TTCSense, level);
        EXPECT_EQ(tmpUsetup.usFcw1_TTCSense_Ms, want_ms[level]);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(settingstest::Gui::image_at(xs[i], 173),
                      i == level ? "icon/circle_btn_on" : "icon/circle_btn_off");
    }
    EXPECT_EQ(s_adascam_fcw_tgl_sense_onoff(3), -1) << "only 0, 1 and 2";
    EXPECT_EQ(tmpUsetup.usFcw_TTCSense, 1);
}

TEST_F(AdasSettings, SwitchesWithAndWithoutThePedestrianFeature)
{
    // ys and fields run in parallel: the switch at ys[i] must change fields[i]. Without the
    // pedestrian feature there are three switches with wider spacing, so the heights differ as
    // well as the number.
    struct Case {
        uint16_t pd;
        std::vector<int> ys;
        std::vector<uint16_t *> fields;
    } cases[] = {
        {1, {43, 93, 142, 192}, {&tmpUsetup.usFcw_On, &tmpUsetup.usLdw_On, &tmpUsetup.usBnw_On, &tmpUsetup.usPd_On}},
        {0, {52, 117, 181}, {&tmpUsetup.usFcw_On, &tmpUsetup.usLdw_On, &tmpUsetup.usBnw_On}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pd);
        stFeatureCfg.uPdEnable = c.pd;
        tmpUsetup.usFcw_On = 1;
        tmpUsetup.usLdw_On = 0;
        tmpUsetup.usBnw_On = 5; /* anything non-zero shows on and toggles to 0 */
        tmpUsetup.usPd_On = 0;
        Draw_AdasCam();
        EXPECT_EQ(ObjAdasGroup.count, static_cast<int>(c.ys.size()));
        EXPECT_TRUE(settingstest::Gui::shows(settingstest::lang(c.pd ? "smart_car_op1_settings_onoff_bg" : "smart_car_op1_settings_onoff_bg_no_pd")));
        for (size_t i = 0; i < c.ys.size(); i++) {
            // The value is kept from before the tap, since the tap changes the field. A toggle
            // gives 1 from 0 and 0 from anything else, so the 5 stored above becomes 0.
            uint16_t before = *c.fields[i];
            EXPECT_EQ(settingstest::Gui::image_at(224, c.ys[i]),
                      before != 0 ? Language_rect_btn_on : Language_rect_btn_off);
            ASSERT_TRUE(gui.tap_object(224, c.ys[i]));
            EXPECT_EQ(*c.fields[i], before == 0 ? 1 : 0);
            EXPECT_EQ(settingstest::Gui::image_at(224, c.ys[i]),
                      *c.fields[i] != 0 ? Language_rect_btn_on : Language_rect_btn_off);
        }
        if (c.pd == 0) {
            EXPECT_EQ(tmpUsetup.usPd_On, 0) << "no pedestrian switch, no change";
            EXPECT_EQ(settingstest::Gui::object_at(224, 192), 0);
        }
    }
    /* the second alarm on the FCW page */
    tmpUsetup.usFcw_SndEffect2 = 0;
    Draw_AdasCam_Fcw();
    ASSERT_TRUE(gui.tap_object(200, 117));
    EXPECT_EQ(tmpUsetup.usFcw_SndEffect2, 1);
    EXPECT_EQ(settingstest::Gui::image_at(200, 117), Language_rect_btn_on);
}

TEST_F(AdasSettings, TabsLeadToThePagesAndEditsStayInTheWorkingCopy)
{
    // A full copy of the live setup, used both for the expected steps and for the byte comparison
    // at the end.
    CFG_SETUP live = stUsetup;
    Draw_AdasCam();
    ASSERT_TRUE(gui.tap_object(0, 101)); /* FCW */
    EXPECT_TRUE(settingstest::Gui::shows(settingstest::lang("smart_car_op1_settings_fcw_bg")));
    // One tap on the left speed arrow. The check below expects exactly 10 less, which holds only
    // while the default FCW speed is a multiple of ten and at least 20.
    ASSERT_TRUE(gui.tap_object(174, 42));
    ASSERT_TRUE(gui.tap_object(0, 167)); /* LDW */
    EXPECT_TRUE(settingstest::Gui::shows(settingstest::lang("smart_car_op1_settings_ldw_bg")));
    EXPECT_EQ(ObjAdasGroup.count, 9);
    ASSERT_TRUE(gui.tap_object(272, 174));
    ASSERT_TRUE(gui.tap_object(0, 35)); /* on/off */
    EXPECT_EQ(tmpUsetup.usFcw_SpeedHi, live.usFcw_SpeedHi - 10);
    // The default sensitivity may already be 9, where the arrow has no effect, hence the limit.
    EXPECT_EQ(tmpUsetup.sLdw_StepR, std::min(live.sLdw_StepR + 1, 9));
    EXPECT_EQ(memcmp(&stUsetup, &live, sizeof(live)), 0) << "the live setup waits for the commit";
}

TEST_F(AdasSettings, BacklightGoesOffAfter30SecondsAndATouchOrTheMenuKeyBringsItBack)
{
    stUsetup.usLcdBacklightTime = 1;
    Draw_AdasCam();
    // The number of buttons is taken while they are all shown and then stays fixed, so visible()
    // looks at the same group entries throughout.
    int counted = ObjAdasGroup.count;
    auto visible = [&] {
        int n = 0;
        for (int i = 0; i < counted; i++)
            n += (UIobj_Get(ObjAdasGroup.Obj[i])->state & XOBJ_ST_VISIBLE) != 0;
        return n;
    };
    // One tick stands for one second. After 30 of them the buttons are still shown, and the 31st
    // hides them.
    for (int s = 0; s < 30; s++)
        gui.post(MSG_SYS_CLOCK_TICK);
    EXPECT_EQ(visible(), counted);
    testing::internal::CaptureStdout();
    gui.post(MSG_SYS_CLOCK_TICK);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(visible(), 0);
    EXPECT_EQ(ObjAdasGroup.hidden, 1);
    EXPECT_NE(out.find("Hide ObjAdasGroup.Obj[0] = "), std::string::npos) << out;
    // Neither the volume key nor the press of a touch brings the buttons back. Only the release,
    // sent with 0, does.
    gui.post(MSG_SYS_BUTTON_PUSH, 1, 0x4000); /* volume up */
    gui.post(MSG_SYS_TOUCHSCREEN_PUSH, 1);  /* a press */
    EXPECT_EQ(visible(), 0);
    gui.post(MSG_SYS_TOUCHSCREEN_PUSH, 0);
    EXPECT_EQ(visible(), counted);
    // Another full 31 ticks are needed, because the release also restarted the count.
    for (int s = 0; s < 31; s++)
        gui.post(MSG_SYS_CLOCK_TICK);
    EXPECT_EQ(visible(), 0);
    gui.post(MSG_SYS_BUTTON_PUSH, 1, 0x8000);
    EXPECT_EQ(visible(), counted);
    EXPECT_EQ(ObjAdasGroup.hidden, 0);

    stUsetup.usLcdBacklightTime = 0;
    // 60 ticks are about twice the limit, so a count that was still running would have hidden the
    // buttons by now.
    for (int s = 0; s < 60; s++)
        gui.post(MSG_SYS_CLOCK_TICK);
    EXPECT_EQ(visible(), counted) << "the backlight stays on";
}

TEST_F(AdasSettings, PicturesOfEveryPage)
{
    // This test compares nothing itself. It sets values and flags before each page is built,
    // because the layout and digits are chosen then, and saves one picture per layout under its
    // own name.
    tmpUsetup.usFcw_SpeedHi = 60;
    stFeatureCfg.uPdEnable = 1;
    Draw_AdasCam();
    gui.screenshot(board, "adas_onoff");
    stFeatureCfg.uPdEnable = 0;
    Draw_AdasCam_OnOff();
    gui.screenshot(board, "adas_onoff_no_pd");
    Draw_AdasCam_Fcw();
    gui.screenshot(board, "adas_fcw_levels");
    stFeatureCfg.usFcwTtcMsEnable = 1;
    tmpUsetup.usFcw1_TTCSense_Ms = 2300;
    Draw_AdasCam_Fcw();
    gui.screenshot(board, "adas_fcw_ms");
    Draw_AdasCam_Ldw();
    gui.screenshot(board, "adas_ldw");
}

} // namespace
