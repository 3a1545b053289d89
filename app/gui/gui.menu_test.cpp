/*
 * gui.menu_test.cpp - the menu screens driven in the process: the
 * inactivity rule every screen applies, the commit of the working setup
 * (read back from the card with an INI reader), the way from the live view
 * into the main menu and back, the main menu's buttons and the password
 * keypad. Every screen drawn is saved as PNG in the test's board root.
 */
#include "kx_test.h"
#include "app_blackbox.h"
#include "gui.internal.h"
#include "gui.menu.h"
#include "gui.screens.h"
#include "io.lcd.h"
#include "kx_devmodels.h"
#include "process.h"
#include "screen_png.h"
#include "system.cfg.h"
#include "system.setup.h"
#include "ui.api.h"
#include "ui.data.h"
#include "xobj_script.h"

#include <ini.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Size of the board's screen in pixels. SetUp sizes fb from it and hands the same numbers to
// XObj_Start, and px() uses kW as the row length, so the three have to agree.
constexpr int kW = 320, kH = 240;

// What disk_status() reports to the setup code. It outlives a single test, so SetUp puts it back
// to 0 and card_ready() raises it.
int g_disk = 0;
int disk_status()
{
    return g_disk;
}

// Callback for ini_parse. `user` points to a pair: first is the wanted "section.key", second
// receives the value. If a key occurs twice the later value wins, since each match overwrites
// second.
int ini_collect(void *user, const char *section, const char *key, const char *value)
{
    auto *want = static_cast<std::pair<std::string, std::string> *>(user);
    if (want->first == std::string(section) + "." + key)
        want->second = value;
    // inih takes a nonzero return as success and goes on; 0 would be reported as an error on that
    // line.
    return 1;
}

/* A value of an INI file as inih reads it; "<missing>" when absent. */
std::string ini_value(const std::string &path, const std::string &section, const std::string &key)
{
    std::pair<std::string, std::string> want{section + "." + key, "<missing>"};
    // ini_parse gives 0 on success, -1 when the file can't be opened, or the number of the first
    // bad line. A separate text for these cases tells a failed read from an absent key in the
    // test's message.
    if (ini_parse(path.c_str(), ini_collect, &want) != 0)
        return "<unreadable>";
    return want.second;
}

// Starts the toolkit on a plain memory frame buffer for each test. Nothing moves by itself:
// messages are handled in drain(), and timers advance in pass_ms(), so the tests decide exactly
// how much time goes by.
class MenuTest : public kxtest::BoardTest {
  protected:
    void SetUp() override
    {
        kxtest::write_file(board.path("/mnt/mmc/log.cfg"), "#D DEBUG_LEVEL 1\n");
        char cwd[4096];
        // The working directory belongs to the whole process, so it is remembered before the chdir
        // below and restored in TearDown.
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        cwd_ = cwd;
        /* the program's folder: image package, fonts and script.xml */
        ASSERT_EQ(chdir(kx_bin_dir().c_str()), 0);
        g_disk = 0;
        SetupCfgSetDiskStatusSource(disk_status);
        DefaultSetupConfig();
        DefaultFeatureConfig();
        ASSERT_EQ(kx_devmodels_prepare(), 0);
        open_lcd();
        UIApp_SetTickThread(0);
        // The fill has 0xDE in its top byte, so a pixel nobody has painted can't pass the checks
        // for an alpha of 0xFF. The vector must have its final size before fb.data() goes into the
        // start configuration.
        fb.assign(static_cast<size_t>(kW) * kH, 0xDEADBEEFu);
        XObj_ClearStop();
        ASSERT_EQ(XObj_SetPort(UIApp_PortOps()), 0);
        XOBJ_START_CFG cfg = {kW, kH, 0, 0, fb.data()};
        ASSERT_EQ(XObj_Start(&cfg), 0);
        CheckAndSetNBF();
        ASSERT_STREQ(get_nbf_image_name(), "wyd_image.nbf");
        // Makes the working copy, the commit's baseline and stUsetup equal. The baseline is a
        // static of the menu code and would otherwise still hold the previous test's setup, so a
        // commit would take old differences for edits.
        Menu_LoadWorkingCopy();
        memcpy(&mirrorUsetup, &stUsetup, sizeof(CFG_SETUP));
    }

    void TearDown() override
    {
        // Objects go first, while the toolkit that owns them still runs; the toolkit ends before
        // its port is taken away and the display closed.
        UIobj_DestroyAll();
        XObj_End();
        XObj_ClearPort();
        close_lcd();
        SetupCfgSetDiskStatusSource(nullptr);
        (void)!chdir(cwd_.c_str());
    }

    // Gives the setup code a card and a NAND folder to write to. Tests which expect no file call
    // it too, so that a missing file shows that no save was made and not that there was no place
    // to save to.
    void card_ready()
    {
        fs::create_directories(board.path("/mnt/mmc/cfg"));
        fs::create_directories(board.path("/mnt/config"));
        kxtest::write_file(board.path("/proc/partitions"),
                           "major minor  #blocks  name\n\n 179        1   31154688 mmcblk0p1\n");
        g_disk = 6;
    }

    /* Runs steps until the queues are empty. */
    void drain()
    {
        // The limit of 50 steps keeps a handler that posts a new message on each step from hanging
        // the test. There is no XObj_Tick here, so draining doesn't bring a transition's 500 ms
        // timer any nearer.
        for (int i = 0; i < 50 && (XObj_HasMessage() || XObj_HasPointerEvent()); i++)
            XObj_Step();
    }

    /* Lets `ms` of the toolkit's time pass (timers fire on the ticks). */
    void pass_ms(int ms)
    {
        // Works in whole ticks, so a time that is no multiple of XTIMER_TICK_MS is rounded up. One
        // step follows each tick, which lets a timer's callback redraw the screen before the next
        // tick.
        for (int t = 0; t < ms; t += XTIMER_TICK_MS) {
            XObj_Tick();
            XObj_Step();
        }
    }

    void post(int id, int p1 = 0, int p2 = 0)
    {
        // A failed ASSERT ends this helper and not the calling test; the drain is then skipped and
        // the test goes on with the failure recorded.
        ASSERT_EQ(UIobj_PostMsg(id, p1, p2, 0), 0);
        drain();
    }

    /* A tap: press and release at a screen point. */
    void tap(int x, int y)
    {
        // The press is worked off before the release is posted, so the toolkit sees two separate
        // events. A release can replace the whole screen, so handles found before a tap may be
        // stale after it.
        UIobj_PostTouch(XPTR_TOUCH, XPTR_PRESS, x, y, 0);
        drain();
        UIobj_PostTouch(XPTR_TOUCH, XPTR_RELEASE, x, y, 0);
        drain();
    }

    /* The objects in use whose image is `name` (a button's picture). */
    std::vector<int> objects_with_image(const std::string &name)
    {
        std::vector<int> out;
        // Handles start at 1, as 0 stands for "no object". UIobj_Check comes first in the
        // condition so that `o` is read just for handles in use. Visibility plays no part: a
        // button hidden by the inactivity rule is still found.
        for (int h = 1; h <= XOBJ_MAX; h++) {
            XOBJ *o = UIobj_Get(h);
            if (UIobj_Check(h, 0) == 0 && o->image_name != nullptr && name == o->image_name)
                out.push_back(h);
        }
        return out;
    }

    bool visible(int h)
    {
        // Looks at the object's own flag, the one set_group_visible switches through
        // UIobj_SetVisible, and not at the pixels.
        XOBJ *o = UIobj_Get(h);
        return o != nullptr && (o->state & XOBJ_ST_VISIBLE) != 0;
    }

    /* The frame buffer saved in the board root as `name`.png. */
    void save_png(const std::string &name)
    {
        ScreenPicture pic;
        pic.width = kW;
        pic.height = kH;
        pic.alpha = true;
        pic.argb = fb;
        std::string err;
        fs::create_directories(board.path("/sim/screens"));
        EXPECT_TRUE(png_write(board.path("/sim/screens/" + name + ".png"), pic, err)) << err;
    }

    // The buffer holds rows one after another, so (5, 5) is element 5 * 320 + 5 = 1605. A pixel is
    // 0xAARRGGBB, which is why the tests shift by 24 to get the alpha. x has to stay within 0-319
    // and y within 0-239.
    uint32_t px(int x, int y) const { return fb[static_cast<size_t>(y) * kW + x]; }

    /* The live view as far as the menu needs it: the flag Draw_Main sets. */
    void live_view_ready() { is_ready_LiveView = 1; }

    // The toolkit draws through the pointer it got in SetUp, so this vector must not be resized
    // before XObj_End.
    std::vector<uint32_t> fb;
    std::string cwd_;
};

// Same order as the button table in Draw_Menu, since the first test pairs the entries with
// positions by index. The folder is the one GetLanguagePath puts in front while usMenuLanguage is
// 0.
const char *const kMenuButtons[] = {"lang_main/main_smartcar", "lang_main/main_blackbox",
                                    "lang_main/main_play",     "lang_main/main_settings",
                                    "lang_main/main_install",  "lang_main/main_exit"};

/* ------------------------------------------------------------------------ */
/* Main menu and the way there                                               */
/* ------------------------------------------------------------------------ */

TEST_F(MenuTest, MainMenuHasItsSixButtonsAtTheirPlaces)
{
    Draw_Menu();
    const struct {
        int x, y;
    } at[] = {{19, 34}, {115, 34}, {211, 34}, {20, 127}, {115, 127}, {211, 127}};
    for (int i = 0; i < 6; i++) {
        std::vector<int> h = objects_with_image(kMenuButtons[i]);
        // Exactly one object per picture also shows that each button has a name buffer of its own:
        // with a shared buffer all of them would carry the last name.
        ASSERT_EQ(h.size(), 1u) << kMenuButtons[i];
        XRECT r;
        UIobj_GetRect(h[0], &r);
        EXPECT_EQ(r.x, at[i].x) << kMenuButtons[i];
        EXPECT_EQ(r.y, at[i].y) << kMenuButtons[i];
        EXPECT_GT(r.w, 0);
        EXPECT_TRUE(visible(h[0]));
    }
    EXPECT_EQ(objects_with_image("lang_main/main_bg").size(), 1u);
    // Draw_Menu doesn't draw these two pictures itself; it prepares their names, so they have to
    // follow the menu language like the buttons do.
    EXPECT_STREQ(Language_rect_btn_on, "lang_main/rect_btn_on");
    EXPECT_STREQ(Language_rect_btn_off, "lang_main/rect_btn_off");
    /* the background covers the screen: nothing transparent is left */
    EXPECT_EQ(px(5, 5) >> 24, 0xFFu);
    EXPECT_EQ(px(300, 230) >> 24, 0xFFu);
    save_png("main_menu");

    /* in English the same buttons come from the other folder */
    stUsetup.usMenuLanguage = 1;
    // Drawing again is enough to change the language, because Draw_Menu builds every image name
    // anew before it creates the buttons.
    Draw_Menu();
    EXPECT_EQ(objects_with_image("lang_sub/main_exit").size(), 1u);
    save_png("main_menu_english");
}

TEST_F(MenuTest, FromTheLiveViewIntoTheMenuOnceAndBack)
{
    live_view_ready();
    // The live value and the working copy differ on purpose: 2 afterwards can only come from
    // Menu_LoadWorkingCopy on entry, 0 would mean that the old copy was kept.
    stUsetup.usMotionSenseLevel = 2;
    tmpUsetup.usMotionSenseLevel = 0; /* an old working copy */
    testing::internal::CaptureStdout();
    EXPECT_EQ(Loading_ToEnterMenu(0, nullptr), 0);
    // Both calls return 0, so the result can't tell them apart. The first one clears
    // is_ready_LiveView and the second returns on that flag before it prints, which is why the log
    // line is counted below.
    EXPECT_EQ(Loading_ToEnterMenu(0, nullptr), 0) << "a second tap during the transition";
    std::string out = testing::internal::GetCapturedStdout();
    // The line break belongs to the search: without it the text would also match the
    // "Loading_ToEnterMenu_-1" line that the same call prints.
    size_t first = out.find("Loading_ToEnterMenu\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(out.find("Loading_ToEnterMenu\n", first + 1), std::string::npos) << "built once";
    EXPECT_EQ(is_ready_LiveView, 0);
    EXPECT_EQ(tmpUsetup.usMotionSenseLevel, 2) << "the working copy is taken on entry";
    EXPECT_EQ(BBoxAppGetMode(), BBOX_UI_MENU);
    EXPECT_EQ(objects_with_image("lang_main/bb_change_menu_popup").size(), 1u);
    save_png("menu_popup");

    // The popup's timer runs for 500 ms. 400 ms stay below it, and the further 150 ms bring the
    // sum to 550, past it, which leaves a margin for the tick size on both sides.
    pass_ms(400);
    EXPECT_TRUE(objects_with_image("lang_main/main_exit").empty()) << "not before 500 ms";
    pass_ms(150);
    ASSERT_EQ(objects_with_image("lang_main/main_exit").size(), 1u);
    EXPECT_EQ(objects_with_image("lang_main/main_smartcar").size(), 1u);

    /* the exit button: the loading picture, then the live view */
    testing::internal::CaptureStdout();
    // The exit button's corner is at (211, 127); ten pixels further in, at (221, 137), the tap
    // lands on the button. Its click goes through menu_exit to Loading_ToEnterMain, which shows
    // the loading picture and starts another 500 ms timer.
    tap(211 + 10, 127 + 10);
    EXPECT_EQ(objects_with_image("lang_main/now_loading").size(), 1u);
    save_png("menu_leaving");
    pass_ms(550);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("UIAPI_SET_StartRecord (1)"), std::string::npos);
    // Menu_RestartMonitors starts the snapshots only if Menu_StopMonitors(1) noted that it had
    // stopped them, so this line in the log covers both ends of the trip.
    EXPECT_NE(out.find("snap_monitoring_start"), std::string::npos)
        << "what entering the menu stopped starts again";
    EXPECT_TRUE(objects_with_image("lang_main/now_loading").empty());
    EXPECT_EQ(BBoxAppGetMode(), BBOX_UI_LIVE);
}

TEST_F(MenuTest, WithoutTheLiveViewReadyTheHomeButtonDoesNothing)
{
    is_ready_LiveView = 0;
    Draw_Menu(); /* whatever is on the screen stays */
    EXPECT_EQ(Loading_ToEnterMenu(0, nullptr), 0);
    // The call returns before UIobj_DestroyAll, so the menu drawn above has to be there unchanged.
    EXPECT_EQ(objects_with_image("lang_main/main_exit").size(), 1u);
    EXPECT_TRUE(objects_with_image("lang_main/bb_change_menu_popup").empty());
}

TEST_F(MenuTest, ParkingLeavesTheMenuWithoutCommitting)
{
    card_ready();
    Draw_Menu();
    // Picks a level that surely differs from the live one: 1 becomes 2, anything else becomes 1.
    // Without a difference the check for "uncommitted" below would mean nothing.
    tmpUsetup.usMotionSenseLevel = stUsetup.usMotionSenseLevel == 1 ? 2 : 1;
    // The main menu's handler passes this to Menu_ApplyIdleRule, which calls Loading_ToEnterMain.
    // That path has no Menu_CommitSetup, unlike the return button's OnClickGoBackMenu.
    post(MSG_SYS_AUTOPARKING_DETECT);
    EXPECT_EQ(objects_with_image("lang_main/now_loading").size(), 1u);
    EXPECT_NE(tmpUsetup.usMotionSenseLevel, stUsetup.usMotionSenseLevel) << "uncommitted";
    EXPECT_FALSE(fs::exists(board.path(SETUP_CFG_CARD)));
}

TEST_F(MenuTest, RebootTimerAsksTheMicrocontrollerForAResolutionReset)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(bb_reboot_timer(0, nullptr), 2);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Reboot\n"), std::string::npos);
}

/* ------------------------------------------------------------------------ */
/* Inactivity rule                                                           */
/* ------------------------------------------------------------------------ */

TEST_F(MenuTest, BacklightGoesOffAfterThirtySecondsOnlyWhenTheSetupSaysSo)
{
    Draw_Menu();
    // The handles are collected once and stay valid through the test, because the rule hides the
    // buttons without destroying them and the menu isn't drawn again.
    std::vector<int> buttons;
    for (const char *name : kMenuButtons)
        buttons.push_back(objects_with_image(name).at(0));
    // all_visible(false) asks for every button to be hidden; a single one still showing makes it
    // fail.
    auto all_visible = [&](bool want) {
        for (int h : buttons)
            if (visible(h) != want)
                return false;
        return true;
    };

    // With the setting at 0 and no parking mode the rule returns before it counts, so these 60
    // ticks leave the counter at 0.
    stUsetup.usLcdBacklightTime = 0;
    for (int i = 0; i < 60; i++)
        post(MSG_SYS_CLOCK_TICK);
    EXPECT_EQ(lcd_bl_status_get(), 1) << "always on";
    EXPECT_TRUE(all_visible(true));

    stUsetup.usLcdBacklightTime = 1;
    // The counter goes from 1 to 30, and the rule darkens the screen when it is greater than 30.
    // The tick after this loop makes it 31.
    for (int i = 0; i < 30; i++)
        post(MSG_SYS_CLOCK_TICK);
    EXPECT_EQ(lcd_bl_status_get(), 1) << "the counter did not move while the setting was 0";
    post(MSG_SYS_CLOCK_TICK);
    EXPECT_EQ(lcd_bl_status_get(), 0) << "the 31st second";
    EXPECT_TRUE(all_visible(false));
    save_png("main_menu_dark");

    // For the main menu (clamp 0) a key other than the menu key resets the counter and the off
    // flag but doesn't call wake(), so the screen stays dark and the buttons stay hidden.
    post(MSG_SYS_BUTTON_PUSH, 1, 0x1000); /* a volume key */
    EXPECT_EQ(lcd_bl_status_get(), 0);
    EXPECT_TRUE(all_visible(false));
    // wake() runs for param1 0, the release; a press is taken without effect.
    post(MSG_SYS_TOUCHSCREEN_PUSH, 1, 0); /* a press */
    EXPECT_EQ(lcd_bl_status_get(), 0);
    post(MSG_SYS_TOUCHSCREEN_PUSH, 0, 0); /* the release */
    EXPECT_EQ(lcd_bl_status_get(), 1);
    EXPECT_TRUE(all_visible(true));

    for (int i = 0; i < 31; i++)
        post(MSG_SYS_CLOCK_TICK);
    EXPECT_EQ(lcd_bl_status_get(), 0);
    post(MSG_SYS_BUTTON_PUSH, 1, 0x8000); /* the menu key */
    EXPECT_EQ(lcd_bl_status_get(), 1);
    EXPECT_TRUE(all_visible(true));
}

TEST_F(MenuTest, RuleVariantsTable)
{
    /* The rule alone, on a group of two plain objects. */
    struct Case {
        const char *what;
        int clamp;
        int backlight_time;
        std::vector<XOBJ_MSG> msgs;
        // The expected count shows the two variants. Unclamped, 40 ticks give 40, dark since the
        // 31st. Clamped, the 31st tick makes 31, which is set back to 30, and each later tick
        // repeats that. A volume key after two ticks gives 0 unclamped and leaves 2 clamped.
        uint32_t counter;
        int lit;
        int hidden;
    } cases[] = {
        {"menu: 31 s", 0, 1, std::vector<XOBJ_MSG>(31, {7, 0, 0}), 31, 0, 1},
        {"menu: the counter runs on", 0, 1, std::vector<XOBJ_MSG>(40, {7, 0, 0}), 40, 0, 1},
        {"clamped: stops at 30", 1, 1, std::vector<XOBJ_MSG>(40, {7, 0, 0}), 30, 0, 1},
        {"clamped: 30 s is not yet", 1, 1, std::vector<XOBJ_MSG>(30, {7, 0, 0}), 30, 1, 0},
        {"menu: a volume key counts as input", 0, 1,
         {{7, 0, 0}, {7, 0, 0}, {9, 1, 0x1000}}, 0, 1, 0},
        {"clamped: a volume key changes nothing", 1, 1,
         {{7, 0, 0}, {7, 0, 0}, {9, 1, 0x1000}}, 2, 1, 0},
        {"menu key released is not the menu key", 0, 1, {{7, 0, 0}, {9, 0, 0x8000}}, 0, 1, 0},
        {"setting 0: nothing counts", 1, 0, std::vector<XOBJ_MSG>(40, {7, 0, 0}), 0, 1, 0},
    };
    int root = UIobj_Create(0, 0, 0, 0, kW, kH);
    for (const Case &c : cases) {
        // Group and idle state start fresh in each case, so a case doesn't depend on the ones
        // before it or on their order.
        ObjGroup group = {};
        group.Obj[0] = UIobj_Create(0, root, 0, 0, 10, 10);
        group.Obj[1] = UIobj_Create(0, root, 20, 0, 10, 10);
        group.count = 2;
        MenuIdle idle = {};
        stUsetup.usLcdBacklightTime = static_cast<uint16_t>(c.backlight_time);
        // The backlight is shared by all cases and a dark case leaves it off. The cases that
        // expect it lit contain nothing that would switch it on, so it has to be lit here.
        lcd_bl_on();
        for (const XOBJ_MSG &m : c.msgs)
            EXPECT_EQ(Menu_ApplyIdleRule(&idle, &group, &m, c.clamp), 1) << c.what;
        EXPECT_EQ(idle.counter, c.counter) << c.what;
        EXPECT_EQ(lcd_bl_status_get(), c.lit) << c.what;
        EXPECT_EQ(group.hidden, c.hidden) << c.what;
        EXPECT_EQ(visible(group.Obj[0]), c.hidden == 0) << c.what;
        EXPECT_EQ(visible(group.Obj[1]), c.hidden == 0) << c.what;
        UIobj_Destroy(group.Obj[0]);
        UIobj_Destroy(group.Obj[1]);
    }
    // 0 tells the calling handler that the message was not dealt with; the messages the rule knows
    // give 1 even when nothing changes.
    XOBJ_MSG other = {MSG_SYS_SDCARD_DETECT, 1, 0};
    MenuIdle idle = {};
    ObjGroup group = {};
    EXPECT_EQ(Menu_ApplyIdleRule(&idle, &group, &other, 0), 0) << "not the rule's message";
}

TEST_F(MenuTest, ClampedScreensSwitchTheBacklightOffAgainEverySecond)
{
    // An empty group is allowed: with a count of 0 there is nothing to hide, and the backlight is
    // switched all the same.
    ObjGroup group = {};
    MenuIdle idle = {};
    stUsetup.usLcdBacklightTime = 1;
    XOBJ_MSG tick = {MSG_SYS_CLOCK_TICK, 0, 0};
    for (int i = 0; i < 31; i++)
        Menu_ApplyIdleRule(&idle, &group, &tick, 1);
    EXPECT_EQ(lcd_bl_status_get(), 0);
    lcd_bl_on(); /* someone else lit it */
    // Clamping left the counter at 30, so this tick makes 31 again and reaches
    // UIAPI_SET_Backlight(0) once more.
    Menu_ApplyIdleRule(&idle, &group, &tick, 1);
    EXPECT_EQ(lcd_bl_status_get(), 0) << "clamped: off again on the next second";
    lcd_bl_on();
    idle = {};
    // The 31st tick darkens the screen and sets the off flag; the 32nd finds the flag set and
    // returns early, as does the one sent after the backlight is lit again below.
    for (int i = 0; i < 32; i++)
        Menu_ApplyIdleRule(&idle, &group, &tick, 0);
    EXPECT_EQ(lcd_bl_status_get(), 0) << "main menu: off once";
    lcd_bl_on();
    Menu_ApplyIdleRule(&idle, &group, &tick, 0);
    EXPECT_EQ(lcd_bl_status_get(), 1) << "main menu: not again while its flag is set";
}

/* ------------------------------------------------------------------------ */
/* Commit                                                                    */
/* ------------------------------------------------------------------------ */

TEST_F(MenuTest, CommitWithoutAChangeDoesNothing)
{
    card_ready();
    testing::internal::CaptureStdout();
    // SetUp left the working copy equal to stUsetup, so the commit returns at its first
    // comparison, before the log line and before anything is stored.
    Menu_CommitSetup();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("change setup config"), std::string::npos);
    EXPECT_FALSE(fs::exists(board.path(SETUP_CFG_CARD)));
    EXPECT_FALSE(fs::exists(board.path(SETUP_CFG_NAND)));
}

TEST_F(MenuTest, CommitOfAMotionLevelReachesTheCardAndNand)
{
    card_ready();
    Loading_ToEnterMenu(0, nullptr); /* not ready: nothing */
    // The live value has to be set before the working copy is taken, so that the baseline holds 0
    // as well. The 2 put into the working copy then differs from the baseline and counts as an
    // edit.
    stUsetup.usMotionSenseLevel = 0;
    Menu_LoadWorkingCopy();
    tmpUsetup.usMotionSenseLevel = 2;
    testing::internal::CaptureStdout();
    Menu_CommitSetup();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("change setup config\n"), std::string::npos);
    EXPECT_NE(out.find("tmp menu[0] snd[0] / st menu[0] snd[0]\n"), std::string::npos);
    EXPECT_EQ(stUsetup.usMotionSenseLevel, 2);
    // After a commit the live setup, the mirror and the working copy are equal. Menu_SaveIfChanged
    // then finds nothing to store, and a second commit would return at once.
    EXPECT_EQ(memcmp(&mirrorUsetup, &stUsetup, sizeof(CFG_SETUP)), 0);
    EXPECT_EQ(memcmp(&tmpUsetup, &stUsetup, sizeof(CFG_SETUP)), 0);
    for (const char *file : {SETUP_CFG_CARD, SETUP_CFG_NAND})
        EXPECT_EQ(ini_value(board.path(file), "BB", "usMotionSenseLevel"), "2") << file;
    EXPECT_EQ(UIAPI_IsSetupChanged(), 0);
}

TEST_F(MenuTest, CommitKeepsWhatOtherThreadsChangedMeanwhile)
{
    card_ready();
    live_view_ready();
    // Both values are set before the menu opens, so they are part of the baseline: FCW 1 and
    // pedestrian sensitivity 1.
    stUsetup.usFcw_On = 1;
    stUsetup.usPd_Sense = 1;
    Loading_ToEnterMenu(0, nullptr);
    pass_ms(550);
    /* the user switches FCW off in the menu; meanwhile the service port
     * changes the pedestrian sensitivity and the language screen the
     * language and volume */
    tmpUsetup.usFcw_On = 0;
    // The working copy and the baseline both still hold 1 here, so the merge sees no edit in this
    // field and leaves the live 2 alone. Copying the whole working copy would bring the 1 back.
    stUsetup.usPd_Sense = 2;
    stUsetup.usMenuLanguage = 1;
    stUsetup.usSoundVolume = 3;
    testing::internal::CaptureStdout();
    OnClickGoBackMenu(0, nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    // The line is printed before the commit takes the languages over from stUsetup, so it still
    // shows the working copy's old 0 beside the live 1.
    EXPECT_NE(out.find("tmp menu[0] snd[0] / st menu[1] snd[0]\n"), std::string::npos);
    EXPECT_EQ(stUsetup.usFcw_On, 0) << "the menu's edit";
    EXPECT_EQ(stUsetup.usPd_Sense, 2) << "not reverted";
    EXPECT_EQ(stUsetup.usMenuLanguage, 1);
    EXPECT_EQ(stUsetup.usSoundVolume, 3);
    EXPECT_EQ(memcmp(&tmpUsetup, &stUsetup, sizeof(CFG_SETUP)), 0);
    std::string card = board.path(SETUP_CFG_CARD);
    EXPECT_EQ(ini_value(card, "FCW", "usFcw_On"), "0");
    EXPECT_EQ(ini_value(card, "PD", "usPd_Sense"), "2");
    EXPECT_EQ(objects_with_image("lang_sub/main_exit").size(), 1u)
        << "the main menu again, in the new language";

    /* a second trip: the edits survive sub-screens (signature valid) */
    tmpUsetup.usLdw_On = 0;
    // Going through Draw_Menu must not lose an edit that isn't committed yet: it reloads the
    // working copy only if the "HLX" signature is missing.
    Draw_Menu();
    EXPECT_EQ(tmpUsetup.usLdw_On, 0);
    OnClickGoBackMenu(0, nullptr);
    EXPECT_EQ(stUsetup.usLdw_On, 0);
    EXPECT_EQ(ini_value(card, "LDWS", "usLdw_On"), "0");
}

TEST_F(MenuTest, AWorkingCopyWithoutSignatureIsTakenAgain)
{
    // Zeroing clears the signature too, which is what makes Draw_Menu call Menu_LoadWorkingCopy.
    // Both checks below then see values from stUsetup.
    memset(&tmpUsetup, 0, sizeof(CFG_SETUP));
    stUsetup.usFcw_On = 1;
    Draw_Menu();
    EXPECT_EQ(memcmp(tmpUsetup.bSign, "HLX", 3), 0);
    EXPECT_EQ(tmpUsetup.usFcw_On, 1);
}

TEST_F(MenuTest, TheSecondCalibrationScreenEndsInTheMainMenu)
{
    Draw_Touch_Calib(0, 1);
    EXPECT_EQ(px(300, 230), 0xFF000000u) << "black";
    save_png("touch_calibration");
    // Top left corners of the crosshair, in the order in which the steps show it. The touch goes
    // to the middle of the picture, so half its size is added below.
    const int want[5][2] = {{20, 20}, {233, 15}, {13, 165}, {246, 165}, {140, 97}};
    for (int i = 0; i < 5; i++) {
        // Looked up again in each round, because the touch before moved on to the next step. One
        // hit means that a single crosshair is on the screen.
        std::vector<int> h = objects_with_image("icon/touch_calib");
        ASSERT_EQ(h.size(), 1u) << i;
        XRECT r;
        UIobj_GetRect(h[0], &r);
        EXPECT_EQ(r.x, want[i][0]) << i;
        EXPECT_EQ(r.y, want[i][1]) << i;
        // Goes in through UIApp_TouchInput and not through tap(), which posts finished pointer
        // events straight into the toolkit's queue.
        UIApp_TouchInput(r.x + r.w / 2, r.y + r.h / 2, 1);
        drain();
        UIApp_TouchInput(r.x + r.w / 2, r.y + r.h / 2, 0);
        drain();
    }
    EXPECT_TRUE(fs::exists(board.path(TOUCH_CALIBRATION_FILE)));
    EXPECT_EQ(objects_with_image("lang_main/main_exit").size(), 1u) << "crosshair id 1: the menu";
    Touch_ResetCalibration();
}

/* ------------------------------------------------------------------------ */
/* Password                                                                  */
/* ------------------------------------------------------------------------ */

class PasswordTest : public MenuTest {
  protected:
    void SetUp() override
    {
        // The base class has to run first: it loads the default setup, which would overwrite the
        // password fields set below.
        MenuTest::SetUp();
        stUsetup.usB2BUsePassword = 1;
        stUsetup.usPassword = 4207;
        Script_Load(SCRIPT_FILE);
        ASSERT_NE(Script_FindState(8), nullptr);
    }

    /* The key of a digit (0-9) or OK (10): its centre. */
    std::pair<int, int> key(int id)
    {
        // The script knows which picture belongs to a key's id, and the drawn object knows where
        // it is, so the two are joined by the image name. The keypad must be on the screen when
        // this is called.
        SCRIPT_STATE *s = Script_FindState(8);
        ListIF *l = Script_ListIF();
        for (int i = 0; i < l->Length(s->elements); i++) {
            auto *e = static_cast<SCRIPT_ELEMENT *>(l->GetNthData(s->elements, i));
            if (e->id == id) {
                std::vector<int> h = objects_with_image(e->img);
                EXPECT_FALSE(h.empty()) << e->img;
                XRECT r = {};
                if (!h.empty())
                    UIobj_GetRect(h[0], &r);
                return {r.x + r.w / 2, r.y + r.h / 2};
            }
        }
        ADD_FAILURE() << "no key " << id;
        // The failure is already recorded at this point; the caller goes on and taps the screen's
        // corner.
        return {0, 0};
    }

    void type(const std::vector<int> &digits)
    {
        for (int d : digits) {
            auto [x, y] = key(d);
            tap(x, y);
        }
    }

    void ok()
    {
        auto [x, y] = key(10);
        tap(x, y);
    }

    static bool near_white(uint32_t v)
    {
        // Each colour channel has to be above half, so the softer edge pixels of a white sign
        // count and a strong colour doesn't: 0xC0C0C0 passes, 0x2040FF fails on its red 0x20.
        // Alpha is ignored.
        return ((v >> 16) & 0xFF) > 0x80 && ((v >> 8) & 0xFF) > 0x80 && (v & 0xFF) > 0x80;
    }

    /* The number of asterisks drawn on the top line (white columns). */
    int lit_columns()
    {
        // Counts columns and not asterisks, so the result is useful for comparing two entries or
        // telling some from none. The break takes each column once, however many of its pixels are
        // white.
        int n = 0;
        for (int x = 0; x < kW; x++)
            for (int y = 0; y < 37; y++)
                if (near_white(px(x, y))) {
                    n++;
                    break;
                }
        return n;
    }
};

TEST_F(PasswordTest, HomeButtonOpensTheKeypadAndTheRightDigitsTheMenu)
{
    // With the password in use Loading_ToEnterMenu opens the keypad in place of the popup; the
    // popup comes after the right digits.
    live_view_ready();
    Loading_ToEnterMenu(0, nullptr);
    ASSERT_EQ(objects_with_image("password/password_input_on").size(), 1u);
    for (int id = 0; id <= 10; id++)
        EXPECT_EQ(objects_with_image(id == 10 ? "password/key_ok"
                                              : "password/key_" + std::to_string(id))
                      .size(),
                  1u)
            << id;
    save_png("password");
    // The capture starts before the first digit is typed, so the checks for logged digits cover
    // the typing as well as the OK key.
    testing::internal::CaptureStdout();
    type({4, 2, 0, 7});
    save_png("password_four_digits");
    ok();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[TVUI] PASSWORD CORRECT!!!"), std::string::npos);
    for (const char *digit : {"4", "2", "0", "7", "4207"})
        EXPECT_EQ(out.find(std::string("= ") + digit), std::string::npos) << "digits never logged";
    EXPECT_EQ(out.find("4207"), std::string::npos) << "the password never logged";
    EXPECT_EQ(objects_with_image("lang_main/bb_change_menu_popup").size(), 1u);
    pass_ms(550);
    EXPECT_EQ(objects_with_image("lang_main/main_exit").size(), 1u);
}

TEST_F(PasswordTest, WrongOrShortEntriesGoBackAndAreSlowed)
{
    struct Case {
        // Four digits can be typed, so 12345 has to be refused whichever way it might be
        // shortened: 1234 is its start and 2345 its remainder by 10000. For 42 the entry 0042 has
        // the same value and matches.
        uint16_t password;
        std::vector<int> typed;
        bool match;
    } cases[] = {
        {4207, {4, 2, 0}, false},       /* three digits */
        {4207, {4, 2, 0, 7, 9}, true},  /* a fifth digit is ignored */
        {42, {0, 0, 4, 2}, true},       /* leading zeros */
        {12345, {1, 2, 3, 4}, false},   /* above 9999: never matches */
        {12345, {2, 3, 4, 5}, false},
    };
    for (const Case &c : cases) {
        stUsetup.usPassword = c.password;
        live_view_ready();
        Draw_Password();
        type(c.typed);
        EXPECT_GT(lit_columns(), 0);
        pass_ms(60 * 1000 + 100); /* past any lock of an earlier case */
        testing::internal::CaptureStdout();
        ok();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.match ? "PASSWORD CORRECT" : "PASSWORD WRONG"), std::string::npos)
            << c.password << " typed " << c.typed.size();
        EXPECT_EQ(objects_with_image("password/key_ok").empty(), true) << "the screen was left";
        // Lets the picture that follows the keypad run out its 500 ms before the next case draws a
        // new keypad.
        pass_ms(550);
    }
}

TEST_F(PasswordTest, AFifthDigitLeavesFourAsterisks)
{
    Draw_Password();
    type({1, 2, 3, 4});
    int four = lit_columns();
    type({5});
    EXPECT_EQ(lit_columns(), four);
    EXPECT_GT(four, 0);
    save_png("password_stars");
}

TEST_F(PasswordTest, EachWrongEntryInARowLocksTheOkKeyLonger)
{
    // The right entry is 1111 and the wrong one 2222, so every digit typed below shows at a glance
    // which of them is meant.
    stUsetup.usPassword = 1111;
    /* a correct entry (past any lock an earlier case left) starts a series */
    pass_ms(61 * 1000);
    Draw_Password();
    type({1, 1, 1, 1});
    ok();
    pass_ms(550);
    /* the n-th wrong entry locks the OK key for 2^(n-1) s */
    for (int n = 1; n <= 4; n++) {
        // Reaching "WRONG" here also shows that the refused OK of the round before added nothing
        // to the lock: with a longer lock this entry would be answered with "LOCKED".
        Draw_Password();
        type({2, 2, 2, 2});
        testing::internal::CaptureStdout();
        ok();
        std::string wrong = testing::internal::GetCapturedStdout();
        EXPECT_NE(wrong.find("PASSWORD WRONG"), std::string::npos) << n << wrong;
        // 1000, 2000, 4000 and 8000 ms for n = 1 to 4.
        int lock_ms = 1000 << (n - 1);
        Draw_Password();
        type({1, 1, 1, 1});
        // Stops 100 ms before the lock ends, for n = 3 at 3900 of 4000 ms. The right digits must
        // still be refused there. The 200 ms at the end of the round then lead past it.
        pass_ms(lock_ms - 100);
        testing::internal::CaptureStdout();
        ok();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("PASSWORD LOCKED"), std::string::npos) << "wrong entry " << n << out;
        EXPECT_EQ(out.find("PASSWORD CORRECT"), std::string::npos) << "wrong entry " << n;
        EXPECT_FALSE(objects_with_image("password/key_ok").empty()) << "the keypad stays";
        if (n == 1)
            save_png("password_locked");
        pass_ms(200);
    }
    /* once the lock has passed, the right digits open the menu and end the
     * series */
    type({1, 1, 1, 1});
    testing::internal::CaptureStdout();
    ok();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("PASSWORD CORRECT"), std::string::npos);
    pass_ms(550);
    Draw_Password();
    type({2, 2, 2, 2});
    ok();
    // 1100 ms are enough only if the correct entry ended the series. Counted on, this would be the
    // fifth wrong entry in a row, with a lock of 2^4 = 16 s.
    pass_ms(1000 + 100);
    Draw_Password();
    type({1, 1, 1, 1});
    testing::internal::CaptureStdout();
    ok();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("PASSWORD CORRECT"), std::string::npos)
        << "after a correct entry the next wrong one locks for 1 s again";
}

TEST_F(PasswordTest, BacklightRuleOfTheKeypad)
{
    Draw_Password();
    stUsetup.usLcdBacklightTime = 1;
    // The keypad has a message handler of its own, so the limit is checked here again: 30 ticks
    // leave the light on and the next one switches it off.
    for (int i = 0; i < 30; i++)
        post(MSG_SYS_CLOCK_TICK);
    EXPECT_EQ(lcd_bl_status_get(), 1);
    post(MSG_SYS_CLOCK_TICK);
    EXPECT_EQ(lcd_bl_status_get(), 0) << "the 31st second";
    post(MSG_SYS_TOUCHSCREEN_PUSH, 0, 0);
    EXPECT_EQ(lcd_bl_status_get(), 1);

    /* parking mode alone does not darken this screen; the setting 0 resets */
    stUsetup.usLcdBacklightTime = 0;
    for (int i = 0; i < 40; i++)
        post(MSG_SYS_CLOCK_TICK);
    EXPECT_EQ(lcd_bl_status_get(), 1);
    stUsetup.usLcdBacklightTime = 1;
    for (int i = 0; i < 30; i++)
        post(MSG_SYS_CLOCK_TICK);
    EXPECT_EQ(lcd_bl_status_get(), 1) << "the counter started again from 0";

    testing::internal::CaptureStdout();
    // The handler logs the event under the keypad's own text and leaves the screen, so no key may
    // be left afterwards.
    post(MSG_SYS_AUTOPARKING_DETECT);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ParkingMode Deteted in Password Menu"),
              std::string::npos);
    EXPECT_TRUE(objects_with_image("password/key_ok").empty());
}

} // namespace
