/*
 * gui.set_config_test.cpp - the configuration menu: the volume arrows at
 * the edges of 0..15, the alarm switches, the tab column, message 18, the
 * backlight rule, the format confirmation with its answers (success,
 * failure, none within the bound, an answer nobody waits for) and a
 * picture of every page.
 *
 * The disk manager is not running here: the tests give the answers of
 * message 4101 themselves (gui.set_dvr_test.cpp formats a card for real).
 */
#include "gui.settings_testutil.h"

#include "disk.manager.h"
#include "gui.internal.h"
#include "kx_card.h"

#include <functional>

namespace {

// Base fixture for the configuration menu. Its tests start from fresh setups, a cleared
// format-required flag and a started GUI, so the values one test leaves in the global setups do
// not reach the next.
class ConfigMenu : public kxtest::BoardTest {
  protected:
    void SetUp() override
    {
        // The setups and the flag are put in place before the GUI starts, so nothing it draws can
        // show values of an earlier test.
        settingstest::fresh_setups();
        UIAPI_SET_NeedFormat(0);
        gui.start();
    }
    void TearDown() override { gui.stop(); }

    // Reads back the two digit images of a volume row: tens at x 201, ones at x 230. The result is
    // compared with shown(), so a test checks what is on the screen and not just the stored
    // number.
    static std::pair<std::string, std::string> digits(int y)
    {
        return {settingstest::Gui::image_at(201, y), settingstest::Gui::image_at(230, y)};
    }
    // Splits a value into its two digit image names, so 15 gives the names for 1 and 5. The value
    // must stay within 0..99, because v / 10 is passed on as a single digit.
    static std::pair<std::string, std::string> shown(int v)
    {
        return {settings_digit_name(v / 10), settings_digit_name(v % 10)};
    }

    settingstest::Gui gui;
};

TEST_F(ConfigMenu, VolumeArrowsStayBetween0And15)
{
    // The speaker rows point into the live setup stUsetup and the microphone rows into the working
    // copy tmpUsetup. Starting values above 15 check that one tap in either direction brings the
    // field back to 15, not one step from where it was.
    struct Case {
        const char *what;
        int x, y; /* the arrow */
        uint16_t *field;
        int from, want;
        int digits_y;
    } cases[] = {
        {"speaker up 14", 260, 70, &stUsetup.usSoundVolume, 14, 15, 72},
        {"speaker up at 15", 260, 70, &stUsetup.usSoundVolume, 15, 15, 72},
        {"speaker up from 20", 260, 70, &stUsetup.usSoundVolume, 20, 15, 72},
        {"speaker down at 0", 162, 70, &stUsetup.usSoundVolume, 0, 0, 72},
        {"speaker down 1", 162, 70, &stUsetup.usSoundVolume, 1, 0, 72},
        {"speaker down from 20", 162, 70, &stUsetup.usSoundVolume, 20, 15, 72},
        {"mic up at 15", 260, 171, &tmpUsetup.usMicVolume, 15, 15, 173},
        {"mic up 9", 260, 171, &tmpUsetup.usMicVolume, 9, 10, 173},
        {"mic down at 0", 162, 171, &tmpUsetup.usMicVolume, 0, 0, 173},
        {"mic down from 30", 162, 171, &tmpUsetup.usMicVolume, 30, 15, 173},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        *c.field = static_cast<uint16_t>(c.from);
        // The field is written directly, so the page is drawn afterwards to pick it up. An
        // out-of-range start is shown as it is: 20 appears as 2 and 0 until an arrow is tapped.
        Draw_Settings_Volume();
        EXPECT_EQ(digits(c.digits_y), shown(c.from % 100));
        // Capturing starts after the page is drawn, so the setter's line looked for below can come
        // from the tap but not from the drawing.
        testing::internal::CaptureStdout();
        ASSERT_TRUE(gui.tap_object(c.x, c.y));
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(*c.field, c.want);
        EXPECT_EQ(digits(c.digits_y), shown(c.want));
        if (c.field == &stUsetup.usSoundVolume) {
            /* the setter runs even when the value stays (15 at 15) */
            EXPECT_NE(out.find("speaker_volume_control call sml_ad_speaker_volume"), std::string::npos) << out;
        }
    }
    EXPECT_EQ(ObjDvrGroup.count, 8) << "four arrows, three tabs, return";
}

TEST_F(ConfigMenu, AlarmSwitchesToggleTheVoicePrompts)
{
    Draw_Settings_Entry();
    ASSERT_TRUE(gui.tap_object(0, 85));
    EXPECT_EQ(Settings_CurrentTab(), 1);
    EXPECT_EQ(ObjDvrGroup.count, 8);
    // y serves both as the place of the switch image and as the tap point, and field is the flag
    // in the working copy that the switch has to flip.
    struct Row {
        int y;
        uint16_t *field;
    } rows[] = {{43, &tmpUsetup.usEvt_SndVoice},
                {93, &tmpUsetup.usFcw_SndVoice},
                {142, &tmpUsetup.usLdw_SndVoice},
                {192, &tmpUsetup.usBnw_SndVoice}};
    // The start value is read rather than assumed, so the row works from on or off. The second tap
    // puts the flag back, which proves the switch works both ways and leaves the working copy as
    // it was found.
    for (const Row &r : rows) {
        uint16_t before = *r.field;
        EXPECT_EQ(settingstest::Gui::image_at(224, r.y), before ? Language_rect_btn_on : Language_rect_btn_off);
        ASSERT_TRUE(gui.tap_object(224, r.y));
        EXPECT_EQ(*r.field, before ? 0 : 1) << r.y;
        EXPECT_EQ(settingstest::Gui::image_at(224, r.y), *r.field ? Language_rect_btn_on : Language_rect_btn_off);
        ASSERT_TRUE(gui.tap_object(224, r.y));
        EXPECT_EQ(*r.field, before) << r.y;
    }
    EXPECT_EQ(stUsetup.usEvt_SndVoice, 1) << "the live setup waits for the commit";
}

TEST_F(ConfigMenu, TabColumnAndSpeakerMessage)
{
    Draw_Settings_Entry();
    EXPECT_EQ(Settings_CurrentTab(), 0);
    // object_at gives 0 where no touch object lies. The tab rows sit at y 35, 85 and 135 for tabs
    // 0, 1 and 2, and the row of the open page has no object.
    EXPECT_EQ(settingstest::Gui::object_at(0, 35), 0) << "no tab to the page itself";
    ASSERT_TRUE(gui.tap_object(0, 135));
    EXPECT_EQ(Settings_CurrentTab(), 2);
    EXPECT_EQ(ObjDvrGroup.count, 5) << "format button, three tabs, return";
    EXPECT_EQ(settingstest::Gui::image_at(144, 168), settingstest::lang("rect_btn_format_up"));
    ASSERT_TRUE(gui.tap_object(0, 35));
    EXPECT_EQ(Settings_CurrentTab(), 0);

    /* a volume key changed the live volume: the Volume tab shows it */
    stUsetup.usSoundVolume = 4;
    // The live volume was changed behind the page's back, without a redraw, so the digits can
    // follow only through this message.
    gui.post(MSG_SYS_SPEAKER_CHANGED);
    EXPECT_EQ(digits(72), shown(4));
    ASSERT_TRUE(gui.tap_object(0, 85)); /* Alarm: nothing of the volume here */
    // The whole image list is kept, so a volume digit drawn onto the Alarm page by mistake would
    // show up as a difference.
    std::vector<std::string> before = settingstest::Gui::images();
    stUsetup.usSoundVolume = 9;
    gui.post(MSG_SYS_SPEAKER_CHANGED);
    EXPECT_EQ(settingstest::Gui::images(), before);
}

TEST_F(ConfigMenu, BacklightRuleCountsOnlyWhileItMay)
{
    // A tick stands for one second. With the backlight time at 1, 30 ticks leave the buttons shown
    // and the 31st hides them; with 0 they are still shown after 60.
    struct Case {
        uint16_t backlight_time;
        int seconds;
        bool hidden;
    } cases[] = {{1, 30, false}, {1, 31, true}, {1, 90, true}, {0, 60, false}};
    for (const Case &c : cases) {
        stUsetup.usLcdBacklightTime = c.backlight_time;
        Draw_Settings_Entry();
        testing::internal::CaptureStdout();
        for (int s = 0; s < c.seconds; s++)
            gui.post(MSG_SYS_CLOCK_TICK);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ObjDvrGroup.hidden, c.hidden ? 1 : 0) << c.backlight_time << "/" << c.seconds;
        // Counts the log lines for the first object of the group, so hiding the group once gives
        // one hit. In the 90-tick case the hide comes at tick 31, and the 59 ticks after it must
        // not log another. The search resumes at at + 1 so that the same hit is not found again.
        size_t hides = 0;
        for (size_t at = out.find("Hide ObjDvrGroup.Obj[0]"); at != std::string::npos;
             at = out.find("Hide ObjDvrGroup.Obj[0]", at + 1))
            hides++;
        EXPECT_EQ(hides, c.hidden ? 1u : 0u) << "hidden once, however long it stays off";
        // A touch has to undo both halves of the hiding: the group's hidden flag and the visible
        // bit of the objects, checked on the first one.
        gui.post(MSG_SYS_TOUCHSCREEN_PUSH, 0);
        EXPECT_EQ(ObjDvrGroup.hidden, 0);
        EXPECT_NE(UIobj_Get(ObjDvrGroup.Obj[0])->state & XOBJ_ST_VISIBLE, 0u);
    }
}

class ConfigFormat : public ConfigMenu {
  protected:
    /* A disk manager that says the card is ready and formats nothing. */
    void SetUp() override
    {
        // The base fixture comes first because it resets the setups and starts the GUI; the fake
        // manager is then put in place with the ready status.
        ConfigMenu::SetUp();
        disk_manager = &fake_;
        disk_manager_set_status(DISK_READY);
    }
    void TearDown() override
    {
        // The global pointer refers to a member of this fixture, so it is cleared here, before the
        // fixture and fake_ are destroyed.
        disk_manager = nullptr;
        ConfigMenu::TearDown();
    }

    /* Format tab, format button, yes: the format is asked for. */
    void ask_for_format()
    {
        Draw_Settings_Format();
        ASSERT_TRUE(gui.tap_object(144, 168));
        EXPECT_EQ(settingstest::Gui::image_at(114, 74), settingstest::lang("settings_format_popup"));
        // The yes button is at x 137 only while the format-required flag is 0; with the flag set
        // it stands alone at x 177. A test must therefore have the flag cleared before it calls
        // this helper.
        ASSERT_TRUE(gui.tap_object(137, 168));
        EXPECT_EQ(settingstest::Gui::image_at(114, 74), settingstest::lang("settings_format_start_popup"));
        EXPECT_EQ(settingstest::Gui::object_at(137, 168), 0) << "yes and no are gone";
        EXPECT_EQ(settings_format_waiting(), 1);
    }

    // Asks for the tab number and for the format button among the shown images, so the number
    // alone does not count as proof that the page was drawn.
    static bool on_format_tab()
    {
        return Settings_CurrentTab() == 2 && settingstest::Gui::shows(settingstest::lang("rect_btn_format_up"));
    }

    DISK_MANAGER fake_{};
};

TEST_F(ConfigFormat, ConfirmationOffersNoOnlyWhenTheCardMayStayAsItIs)
{
    // With a required format the confirmation has one button, yes at x 177. Otherwise yes moves to
    // x 137 and no appears at x 218, which makes two objects.
    struct Case {
        int need;
        int yes_x;
        bool no;
    } cases[] = {{1, 177, false}, {0, 137, true}};
    for (const Case &c : cases) {
        UIAPI_SET_NeedFormat(c.need);
        Draw_Settings_Volume();
        gui.post(MSG_SYS_GOTO_FORMAT); /* the card check asks for a format */
        EXPECT_EQ(settingstest::Gui::image_at(c.yes_x, 168), settingstest::lang("rect_btn_yes_up")) << c.need;
        EXPECT_EQ(settingstest::Gui::object_at(218, 168) != 0, c.no) << c.need;
        EXPECT_EQ(ObjDvrGroup.count, c.no ? 2 : 1);
        EXPECT_EQ(settingstest::Gui::object_at(0, 35), 0) << "no tabs on the confirmation";
    }
    // This tap relies on the last case of the table being the one with a no button. Reordering the
    // cases would leave nothing to tap at x 218.
    ASSERT_TRUE(gui.tap_object(218, 168)); /* no */
    EXPECT_TRUE(on_format_tab());
    EXPECT_EQ(settings_format_waiting(), 0);
}

TEST_F(ConfigFormat, AnswersOfTheFormat)
{
    /* success: the end popup, the format-required flag cleared, OK back */
    UIAPI_SET_NeedFormat(1);
    Draw_Settings_Format();
    ASSERT_TRUE(gui.tap_object(144, 168));
    // The flag is 1 here, so yes is tapped at x 177 and ask_for_format() cannot be used yet. The
    // success answer clears the flag, which is what lets the later steps call the helper.
    ASSERT_TRUE(gui.tap_object(177, 168));
    gui.post(MSG_SYS_FORMAT_DONE, 0);
    EXPECT_EQ(settingstest::Gui::image_at(114, 74), settingstest::lang("settings_format_end_popup"));
    EXPECT_EQ(UIAPI_GET_NeedFormat(), 0);
    EXPECT_EQ(settings_format_waiting(), 0);
    // The OK button sits at 64,94 inside the popup, whose corner is at 114,74, so the tap lands at
    // 178,168.
    ASSERT_TRUE(gui.tap_object(114 + 64, 74 + 94));
    EXPECT_TRUE(on_format_tab());

    /* failure: the user is told, OK goes back to the Format tab */
    ask_for_format();
    gui.post(MSG_SYS_FORMAT_DONE, 1);
    EXPECT_EQ(settingstest::Gui::image_at(114, 74), settingstest::lang("settings_format_fail_popup"));
    EXPECT_EQ(settings_format_waiting(), 0);
    gui.screenshot(board, "config_format_failed");
    ASSERT_TRUE(gui.tap_object(114 + 64, 74 + 94));
    EXPECT_TRUE(on_format_tab());

    /* no answer within the bound: a failure; a late answer changes nothing */
    settings_set_format_wait_ms(5000);
    ask_for_format();
    // The two steps straddle the 5000 ms bound: at 4900 ms the start popup must still be there, at
    // 5100 ms the failure popup has replaced it. The success posted after that must not turn the
    // failure into an end popup.
    gui.pass_ms(4900);
    EXPECT_EQ(settingstest::Gui::image_at(114, 74), settingstest::lang("settings_format_start_popup"));
    gui.pass_ms(200);
    EXPECT_EQ(settingstest::Gui::image_at(114, 74), settingstest::lang("settings_format_fail_popup"));
    gui.post(MSG_SYS_FORMAT_DONE, 0);
    EXPECT_EQ(settingstest::Gui::image_at(114, 74), settingstest::lang("settings_format_fail_popup"));

    /* an answer nobody waits for changes nothing */
    Draw_Settings_Volume();
    std::vector<std::string> before = settingstest::Gui::images();
    gui.post(MSG_SYS_FORMAT_DONE, 0);
    gui.post(MSG_SYS_FORMAT_DONE, 1);
    EXPECT_EQ(settingstest::Gui::images(), before);

    /* a page built over the waiting popup ends the wait */
    ask_for_format();
    // The page is drawn directly over the waiting popup, without an answer or a button. The image
    // list is taken after this drawing, so the late answer is compared against the Alarm page.
    Draw_Settings_Alarm();
    EXPECT_EQ(settings_format_waiting(), 0);
    before = settingstest::Gui::images();
    gui.post(MSG_SYS_FORMAT_DONE, 0);
    EXPECT_EQ(settingstest::Gui::images(), before);
}

TEST_F(ConfigFormat, PicturesOfEveryPage)
{
    stUsetup.usSoundVolume = 13;
    tmpUsetup.usMicVolume = 7;
    Draw_Settings_Entry();
    gui.screenshot(board, "config_volume");
    Draw_Settings_Alarm();
    gui.screenshot(board, "config_alarm");
    Draw_Settings_Format();
    gui.screenshot(board, "config_format");
    // The button's handler is called directly, so the picture does not depend on a tap. It is
    // called again once the flag is set, which gives the confirmation with yes alone; hence the
    // tap at x 177 further down.
    rect_btn_format_dn(0, nullptr);
    gui.screenshot(board, "config_format_confirm");
    UIAPI_SET_NeedFormat(1);
    rect_btn_format_dn(0, nullptr);
    gui.screenshot(board, "config_format_confirm_required");
    ASSERT_TRUE(gui.tap_object(177, 168));
    gui.screenshot(board, "config_format_running");
    gui.post(MSG_SYS_FORMAT_DONE, 0);
    gui.screenshot(board, "config_format_done");
}

} // namespace

namespace {

/* Every settings screen changed through taps, then the return button: the
 * commit saves the setup files, and an INI reader finds the answers. */
class SettingsCommit : public ConfigFormat {
  protected:
    void SetUp() override
    {
        ConfigFormat::SetUp();
        // The card has to be inserted before its device can be mounted. The ASSERTs stop the setup
        // at the step that failed, not later at a missing setup file.
        ASSERT_EQ(kx_card_insert(0, 0), 0);
        ASSERT_EQ(kx_mount(KX_CARD_DEVICE, "/mnt/mmc", "vfat", 0, nullptr), 0);
    }
};

TEST_F(SettingsCommit, ReturnCommitsAndTheSetupFilesHoldTheAnswers)
{
    KX_REQUIRE_TOOL("python3");
    std::filesystem::create_directories(board.path("/mnt/config"));
    // Without the detail switch the first recorder page offers three impact levels. The tap at
    // 269,163 further down depends on this layout.
    stFeatureCfg.uGsensorDetail = 0;
    // Live setup and working copy get the same start values, so the numbers expected in the files
    // follow from the taps alone: 60 becomes 70, and 12 becomes 11.
    stUsetup.usFcw_SpeedHi = tmpUsetup.usFcw_SpeedHi = 60;
    stUsetup.usAccSenseLevel = tmpUsetup.usAccSenseLevel = 1;
    stUsetup.usMicVolume = tmpUsetup.usMicVolume = 12;
    stUsetup.usLdw_SndVoice = tmpUsetup.usLdw_SndVoice = 1;
    Menu_LoadWorkingCopy();

    /* driver assistance: FCW speed 60 -> 70, LDW right sensitivity + 1 */
    OnClickEnterAdasCam(0, nullptr);
    ASSERT_TRUE(gui.tap_object(0, 101));
    ASSERT_TRUE(gui.tap_object(272, 42));
    ASSERT_TRUE(gui.tap_object(0, 167));
    // Read before the tap, because the start value is not set by this test; the expected file
    // value is worked out from it.
    int step_r = tmpUsetup.sLdw_StepR;
    ASSERT_TRUE(gui.tap_object(272, 174));
    ASSERT_TRUE(gui.tap_object(278, 2)); /* return: commit */
    EXPECT_EQ(stUsetup.usFcw_SpeedHi, 70);

    /* recorder: impact level 2 */
    OnClickEnterBlackBox(0, nullptr);
    // The third radio button is level 2. It also sets the three axis triggers to 90 from the level
    // table, which is why the files are checked for 90 although no trigger was tapped.
    ASSERT_TRUE(gui.tap_object(269, 163));
    ASSERT_TRUE(gui.tap_object(278, 2));

    /* configuration: microphone 12 -> 11, LDW voice off */
    OnClickEnterSettings(0, nullptr);
    ASSERT_TRUE(gui.tap_object(162, 171));
    ASSERT_TRUE(gui.tap_object(0, 85));
    ASSERT_TRUE(gui.tap_object(224, 142));
    ASSERT_TRUE(gui.tap_object(278, 2));

    // The sensitivity step stops at 9, so a start of 9 is expected to stay there instead of
    // becoming 10.
    int want_step = std::min(step_r + 1, 9);
    // The commit writes the setup to two places, and both copies must hold the same answers.
    for (const char *file : {SETUP_CFG_CARD, SETUP_CFG_NAND}) {
        SCOPED_TRACE(file);
        std::map<std::string, std::string> ini = settingstest::ini_read(board.path(file));
        EXPECT_EQ(ini["FCW.usFcw_SpeedHi"], "70");
        // No tap aims at this field. A high speed of 70 has to be stored together with a low speed
        // 5 below it.
        EXPECT_EQ(ini["FCW.usFcw_SpeedLo"], "65");
        EXPECT_EQ(ini["LDWS.sLdw_StepR"], std::to_string(want_step));
        EXPECT_EQ(ini["BB.usAccSenseLevel"], "2");
        EXPECT_EQ(ini["BB.usAccTriggerX"], "90");
        EXPECT_EQ(ini["BB.usAccTriggerZ"], "90");
        EXPECT_EQ(ini["BB.usMicVolume"], "11");
        EXPECT_EQ(ini["LDWS.usLdw_SndVoice"], "0");
    }
}

} // namespace

namespace {

/* The tour that scripted board runs play: each
 * point, tapped, reaches its button. */
TEST_F(ConfigMenu, TourPointsReachTheirButtons)
{
    // These switches fix the layout the points were chosen for. Parking must be enabled, or the
    // parking page shows a picture without a click handler, and the detail switch must be off for
    // the impact levels to be on the first recorder page.
    stFeatureCfg.uPdEnable = 0;
    stFeatureCfg.uGsensorDetail = 0;
    stFeatureCfg.usParkingEnable = 1;
    // page draws the screen, x and y are the point to tap, and value reads the setting or tab
    // number that the tap must change.
    struct Case {
        const char *what;
        int (*page)(void);
        int x, y;
        std::function<int()> value;
    } cases[] = {
        {"FCW switch", Draw_AdasCam_OnOff, 264, 68, [] { return int{tmpUsetup.usFcw_On}; }},
        {"front-car start switch", Draw_AdasCam_OnOff, 264, 197, [] { return int{tmpUsetup.usBnw_On}; }},
        {"FCW speed down", Draw_AdasCam_Fcw, 192, 64, [] { return int{tmpUsetup.usFcw_SpeedHi}; }},
        {"second alarm", Draw_AdasCam_Fcw, 240, 133, [] { return int{tmpUsetup.usFcw_SndEffect2}; }},
        {"level 1100 ms", Draw_AdasCam_Fcw, 174, 193, [] { return int{tmpUsetup.usFcw_TTCSense}; }},
        {"LDW speed up", Draw_AdasCam_Ldw, 290, 64, [] { return int{tmpUsetup.usLdw_SpeedHi}; }},
        {"left sensitivity down", Draw_AdasCam_Ldw, 192, 130, [] { return int{tmpUsetup.sLdw_StepL}; }},
        {"right sensitivity up", Draw_AdasCam_Ldw, 290, 196, [] { return int{tmpUsetup.sLdw_StepR}; }},
        {"infinite recording", Draw_Bb_Common, 264, 60, [] { return int{tmpUsetup.usInfiniteEnable}; }},
        {"voice recording", Draw_Bb_Common, 264, 108, [] { return int{tmpUsetup.usMicInEnable}; }},
        {"impact level 3", Draw_Bb_Common, 289, 183, [] { return int{tmpUsetup.usAccSenseLevel}; }},
        {"parking recording", Draw_Bb_Cctv, 264, 124, [] { return int{tmpUsetup.usEnableParking}; }},
        {"cut-off up", Draw_Bb_Voltage, 277, 193, [] { return int{tmpUsetup.usPoweroffVolt}; }},
        {"speaker up", Draw_Settings_Volume, 278, 92, [] { return int{stUsetup.usSoundVolume}; }},
        {"microphone down", Draw_Settings_Volume, 180, 193, [] { return int{tmpUsetup.usMicVolume}; }},
        {"LDW voice", Draw_Settings_Alarm, 264, 158, [] { return int{tmpUsetup.usLdw_SndVoice}; }},
        {"tab to Alarm", Draw_Settings_Volume, 48, 110, [] { return Settings_CurrentTab(); }},
        {"tab to Format", Draw_Settings_Volume, 48, 160, [] { return Settings_CurrentTab(); }},
    };
    for (const Case &c : cases) {
        c.page();
        // Read after the page is drawn, because drawing can itself change a value: the voltage
        // page replaces a cut-off outside its range by the lower limit plus 5, for example 120 for
        // 115..135. Read earlier, that change could pass for the effect of the tap.
        int before = c.value();
        // The points lie inside the buttons and not on their corners: the parking switch starts at
        // 224,108 and is tapped at 264,124. The check asks for a change, so a start value already
        // at its limit in the tapped direction would fail.
        gui.tap(c.x, c.y);
        EXPECT_NE(c.value(), before) << c.what << " at " << c.x << "," << c.y;
    }
    /* from the main menu */
    struct Entry {
        int x, y;
        const char *background;
    } entries[] = {{64, 77, "smart_car_op1_settings_onoff_bg_no_pd"},
                   {160, 77, "bb_common_setup_bg"},
                   {65, 170, "settings_volume_bg"}};
    for (const Entry &e : entries) {
        // The main menu is drawn anew for each entry, so a return that failed in one round does
        // not shift the taps of the next.
        Draw_Menu();
        gui.tap(e.x, e.y);
        EXPECT_TRUE(settingstest::Gui::shows(settingstest::lang(e.background))) << e.background;
        gui.tap(298, 18); /* return */
        EXPECT_TRUE(settingstest::Gui::shows(settingstest::lang("main_bg"))) << e.background;
    }
}

} // namespace
