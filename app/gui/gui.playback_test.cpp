/*
 * gui.playback_test.cpp - the playback browser and the Wi-Fi download
 * screen on a card in the slot: the tabs' lists against `LC_ALL=C sort` of
 * the card's names, six a page with paging, row selection, the page shown
 * again after the player, a list that shrank meanwhile, names that look
 * like formats, the notices, the inactivity rule, leaving by parking.
 * Screenshots go to the board's sim folder (kept with KX_KEEP_ROOT=1).
 */
#include "gui.playback_testutil.h"

#include "system.cfg.h"

#include "app_blackbox.h"

#include <filesystem>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using pbtest::Screens;

constexpr uint32_t kSelected = 0xff0080ffu;
constexpr uint32_t kUnselected = 0xffedededu;

using pbtest::lines;

/* What the row shows for a card name: the date and time of a recording's
 * name, else the name without its extension, at most 63 bytes. */
std::string shown(const std::string &name)
{
    static const std::regex recording("^([0-9]{8})_([0-9]{6})_.*");
    std::smatch m;
    if (std::regex_match(name, m, recording))
        return m[1].str() + "_" + m[2].str();
    return name.substr(0, std::min(name.rfind('.'), size_t{63}));
}

class Browser : public Screens {
  protected:
    /* The names of regular files in a card folder whose text after the
     * last dot begins with "avi" and that carry the kind letter, in
     * `LC_ALL=C sort` order. */
    std::vector<std::string> card_names(const char *folder, char kind)
    {
        std::string out;
        std::string cmd = "find '" + board.path(folder) +
                          "' -maxdepth 1 -type f -name '*" + std::string(1, kind) +
                          "*' -printf '%f\\n' | grep -E '\\.avi[^.]*$' | LC_ALL=C sort";
        EXPECT_EQ(kxtest::run_command(cmd, &out), 0) << cmd;
        return lines(out);
    }
    std::vector<std::string> shown_page(const std::vector<std::string> &names, int page)
    {
        std::vector<std::string> out;
        for (size_t i = (page - 1) * 6; i < names.size() && i < size_t(page) * 6; i++)
            out.push_back(shown(names[i]));
        return out;
    }
    std::vector<std::string> listed()
    {
        std::vector<std::string> out;
        for (int i = 0; Pb_PathAt(i) != nullptr; i++)
            out.push_back(Pb_PathAt(i));
        return out;
    }
    /* What the main menu's playback button does, without its slide (the
     * player's tests run the display's transitions). */
    void enter()
    {
        BBoxAppEnterPlayMode();
        Draw_Play();
        settle();
    }
    /* Colour of file row i, away from its text and underline. */
    uint32_t row_colour(int i) { return px(120 + 146, 60 + 28 * i + 4); }
    int row_handle(int i)
    {
        for (int h : objects()) {
            XRECT r{};
            UIobj_GetRect(h, &r);
            if (r.x == 120 && r.y == 60 + 28 * i && r.w == 150 && r.h == 25)
                return h;
        }
        return 0;
    }
    void make_normal(int n)
    {
        for (int i = 0; i < n; i++) {
            char name[64];
            snprintf(name, sizeof name, "/mnt/mmc/normal/20240301_10%02d%02d_I2.avi", i / 60, i % 60);
            touch(name);
        }
    }
};

TEST_F(Browser, TabsListTheCardsNamesInByteOrderSixAPage)
{
    KX_REQUIRE_TOOL("find");
    /* normal folder: 13 normal recordings made out of order, two parking
     * ones, and what must not be listed */
    const char *normal[] = {"20181129_170520_I2.avi", "20181129_170550_P2.avi",
                            "20240101_000005_I1.avi", "20231231_235959_I2.avi",
                            "20240101_000000_I2.avi", "20190505_121212_I1.avi",
                            "20181129_170521_I1.avi", "20240229_060000_I2.avi",
                            "20200101_000000_I2.avi", "20211111_111111_I2.avi",
                            "20220202_020202_I1.avi", "20181129_170519_I2.avi",
                            "20250101_235959_I2.avi", "20181201_000000_P1.avi",
                            "%s%n%x%p_I2.avi",        "20240101_000006_I2.AVI"};
    for (const char *n : normal)
        touch(std::string("/mnt/mmc/normal/") + n);
    touch("/mnt/mmc/normal/20181129_170620_I2.tmp"); /* being written */
    touch("/mnt/mmc/normal/20181129_170630_I2.avi.bak");
    touch("/mnt/mmc/normal/20181129_170640_X2.avi"); /* no kind letter */
    fs::create_directories(board.path("/mnt/mmc/normal/20181129_170650_I2.avi"));
    for (const char *n : {"20190101_010101_E2.avi", "20180101_010101_E1.avi", "20200101_010101_E2.avi",
                          "20190101_010101_I2.avi"})
        touch(std::string("/mnt/mmc/event/") + n);

    const std::vector<std::string> want_normal = card_names("/mnt/mmc/normal", 'I');
    const std::vector<std::string> want_event = card_names("/mnt/mmc/event", 'E');
    const std::vector<std::string> want_parking = card_names("/mnt/mmc/normal", 'P');
    ASSERT_EQ(want_normal.size(), 13u);
    ASSERT_EQ(want_event.size(), 3u);
    ASSERT_EQ(want_parking.size(), 2u);

    testing::internal::CaptureStdout();
    enter();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(BBoxAppGetMode(), BBOX_UI_PLAY);
    std::vector<std::string> paths;
    for (const std::string &n : want_normal)
        paths.push_back("/mnt/mmc/normal/" + n);
    EXPECT_EQ(listed(), paths);
    EXPECT_EQ(PbInfo.total, 13);
    EXPECT_EQ(PbInfo.pages, 3);
    EXPECT_EQ(row_texts(), shown_page(want_normal, 1));
    EXPECT_EQ(row_texts()[0], "%s%n%x%p_I2") << "a name is shown as it stands";
    EXPECT_EQ(row_colour(0), kSelected);
    EXPECT_NE(row_colour(1), kSelected);
    EXPECT_NE(find_image("icon/return"), 0);
    screenshot("browser-normal-page1");

    /* next page, next page, and the last page stays */
    const int next = find_image("playlist/pb_list_next");
    const int prev = find_image("playlist/pb_list_prev");
    ASSERT_NE(next, 0);
    ASSERT_NE(prev, 0);
    struct Step {
        bool forward;
        int page;
    } steps[] = {{true, 2}, {true, 3}, {true, 3}, {false, 2}, {false, 1}, {false, 1}};
    for (const Step &s : steps) {
        tap_obj(find_image(s.forward ? "playlist/pb_list_next" : "playlist/pb_list_prev"));
        EXPECT_EQ(PbInfo.page, s.page);
        EXPECT_EQ(row_texts(), shown_page(want_normal, s.page)) << "page " << s.page;
        EXPECT_EQ(row_colour(0), kSelected) << "the page's first row is selected";
        EXPECT_EQ(*Pb_Selection(), (s.page - 1) * 6);
        if (s.page == 2 && s.forward)
            screenshot("browser-normal-page2");
        if (s.page == 3 && s.forward)
            screenshot("browser-normal-page3");
    }

    /* the event and parking tabs: the tab buttons are touch areas over the
     * background's tabs */
    tap(40, 85 + 25);
    EXPECT_EQ(pb_current_menu, PB_TAB_EVENT);
    EXPECT_EQ(row_texts(), shown_page(want_event, 1));
    EXPECT_NE(find_image("lang_main/file_browser_4w_event_bg"), 0);
    screenshot("browser-event");
    tap(40, 135 + 25);
    EXPECT_EQ(pb_current_menu, PB_TAB_PARKING);
    EXPECT_EQ(row_texts(), shown_page(want_parking, 1));
    EXPECT_EQ(listed(), (std::vector<std::string>{"/mnt/mmc/normal/" + want_parking[0],
                                                  "/mnt/mmc/normal/" + want_parking[1]}));
    screenshot("browser-parking");
    tap(40, 35 + 25);
    EXPECT_EQ(pb_current_menu, PB_TAB_NORMAL);
    EXPECT_EQ(PbInfo.page, 1) << "entering a tab starts on its first page";
}

TEST_F(Browser, SelectionSurvivesThePlayerOnItsPage)
{
    make_normal(13);
    enter();
    tap_obj(find_image("playlist/pb_list_next"));
    ASSERT_EQ(PbInfo.page, 2);

    /* the fourth row of page 2 is file 9 */
    tap_obj(row_handle(3));
    EXPECT_EQ(*Pb_Selection(), 9);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(row_colour(i), i == 3 ? kSelected : kUnselected) << "row " << i;
    screenshot("browser-row-selected");

    /* the 8th file, then back from the player (its exit shows the browser) */
    tap_obj(row_handle(1));
    EXPECT_EQ(*Pb_Selection(), 7);
    EXPECT_EQ(UIobj_IsChecked(row_handle(3)), 0) << "the row checked before is unchecked";
    OnClickEnterPbPlay_exit(0, nullptr);
    settle();
    EXPECT_EQ(PbInfo.page, 2);
    EXPECT_EQ(PbInfo.total, 13);
    EXPECT_EQ(UIobj_IsChecked(row_handle(1)), 1);
    EXPECT_EQ(row_colour(1), kSelected);

    /* a tab entered afresh starts at its first file */
    tap(40, 85 + 25);
    tap(40, 35 + 25);
    EXPECT_EQ(*Pb_Selection(), 0);
}

TEST_F(Browser, AListThatShrankIsNeverReadPastItsEnd)
{
    make_normal(9);
    enter();
    tap_obj(find_image("playlist/pb_list_next"));
    tap_obj(row_handle(2)); /* file 8, the last */
    ASSERT_EQ(*Pb_Selection(), 8);

    /* while "the player ran", the four newest recordings went */
    std::vector<std::string> names = files("/mnt/mmc/normal");
    for (size_t i = 5; i < names.size(); i++)
        fs::remove(names[i]);
    OnClickEnterPbPlay_exit(0, nullptr);
    settle();
    EXPECT_EQ(PbInfo.total, 5);
    EXPECT_EQ(PbInfo.pages, 1);
    EXPECT_EQ(*Pb_Selection(), 4) << "the last file that is left";
    EXPECT_EQ(row_texts().size(), 5u);
    EXPECT_EQ(row_colour(4), kSelected);

    /* a start or a step past the end of the list shows the browser */
    *Pb_Selection() = 7;
    Draw_Pb_Play(0);
    EXPECT_EQ(FileList_IsPlaying(), 0);
    EXPECT_EQ(row_texts().size(), 5u);
    *Pb_Selection() = 4;
    EXPECT_EQ(Draw_Pb_Playback_Next(0, nullptr), -1);
    EXPECT_EQ(*Pb_Selection(), 4);
}

TEST_F(Browser, NamesFromTheCardAreBoundedData)
{
    const std::string long_name = std::string(240, 'I') + "_I2.avi";
    touch("/mnt/mmc/normal/" + long_name);
    touch("/mnt/mmc/normal/%n%n%n%n_I2.avi");
    enter();
    std::vector<std::string> rows = row_texts();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], "%n%n%n%n_I2");
    EXPECT_EQ(rows[1], std::string(63, 'I'));

    struct Case {
        const char *path, *base, *disp;
    } cases[] = {
        {"/mnt/mmc/normal/20181129_170520_I2.avi", "20181129_170520_I2", "20181129_170520"},
        {"/mnt/mmc/event/20181129_170520_E1.avi", "20181129_170520_E1", "20181129_170520"},
        {"/mnt/mmc/x.avi/20181129_170520_I2.avi", "20181129_170520_I2", "20181129_170520"},
        {"/mnt/mmc/normal/a.b.avi", "a.b", "a.b"},
        {"/mnt/mmc/normal/noext", "", ""},
        {"", "", ""},
    };
    for (const Case &c : cases) {
        char base[PB_NAME_MAX], disp[PB_DISP_MAX];
        Pb_GetBaseName(c.path, base, sizeof base);
        get_file_disp_name(c.path, disp, sizeof disp);
        EXPECT_STREQ(base, c.base) << c.path;
        EXPECT_STREQ(disp, c.disp) << c.path;
    }
    char tiny[5];
    Pb_GetBaseName("/mnt/mmc/normal/20181129_170520_I2.avi", tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "2018");
}

TEST_F(Browser, NoticesForEmptyTabsAndSwitchedOffFeatures)
{
    struct Case {
        const char *why;
        uint16_t parking, wifi;
        int tab;
        const char *notice;
        const char *background;
        bool parking_button, wifi_button;
    } cases[] = {
        {"empty event folder", 1, 1, PB_TAB_EVENT, "NO FILE.", "lang_main/file_browser_4w_event_bg",
         true, true},
        {"no download tab", 1, 0, PB_TAB_NORMAL, "NO FILE.", "lang_main/file_browser_cctv_bg",
         true, false},
        {"no parking tab", 0, 1, PB_TAB_PARKING, "Not Support",
         "lang_main/file_browser_parking_bg", false, true},
    };
    fs::remove_all(board.path("/mnt/mmc/event"));
    for (const Case &c : cases) {
        stFeatureCfg.usParkingEnable = c.parking;
        stFeatureCfg.usWifiDownloadEnable = c.wifi;
        testing::internal::CaptureStdout();
        enter();
        switch (c.tab) {
        case PB_TAB_EVENT: OnClickEnterPb_event(0, nullptr); break;
        case PB_TAB_PARKING: OnClickEnterPb_parking(0, nullptr); break;
        default: break;
        }
        settle();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(find_text(c.notice), 0) << c.why;
        EXPECT_NE(find_image(c.background), 0) << c.why;
        EXPECT_EQ(find_image("playlist/pb_list_next"), 0) << c.why << ": no list buttons";
        EXPECT_NE(find_image("icon/return"), 0) << c.why;
        /* the tab buttons of the state the switches choose */
        int tabs = 0;
        for (int h : objects())
            tabs += UIobj_Get(h)->image_name != nullptr &&
                    strncmp(UIobj_Get(h)->image_name, "displayunit/trans_97_", 21) == 0;
        EXPECT_EQ(tabs, 2 + c.parking_button + c.wifi_button) << c.why;
        if (&c != &cases[0]) {
            EXPECT_NE(out.find("new script parsing failed"), std::string::npos)
                << "the script is read once: later entries say so and carry on";
        }
        if (c.tab == PB_TAB_EVENT)
            screenshot("browser-no-file");
    }
}

TEST_F(Browser, InactivityHidesTheButtonsAndATouchBringsThemBack)
{
    make_normal(3);
    stUsetup.usLcdBacklightTime = 1;
    enter();
    ASSERT_GT(ObjPbGroup.count, 0);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 30; i++)
        post(MSG_SYS_CLOCK_TICK);
    EXPECT_EQ(ObjPbGroup.hidden, 0) << "30 s without a touch are not yet too long";
    for (int i = 0; i < 3; i++)
        post(MSG_SYS_CLOCK_TICK);
    EXPECT_EQ(ObjPbGroup.hidden, 1);
    for (int i = 0; i < ObjPbGroup.count; i++)
        EXPECT_EQ(UIobj_Get(ObjPbGroup.Obj[i])->state & XOBJ_ST_VISIBLE, 0u);
    post(MSG_SYS_TOUCHSCREEN_PUSH, 0);
    EXPECT_EQ(ObjPbGroup.hidden, 0);
    for (int i = 0; i < ObjPbGroup.count; i++)
        EXPECT_NE(UIobj_Get(ObjPbGroup.Obj[i])->state & XOBJ_ST_VISIBLE, 0u);
    const std::string out = testing::internal::GetCapturedStdout();
    /* each object logged once on the way out and once on the way back */
    for (const char *what : {"Hide", "Show"})
        for (int i = 0; i < ObjPbGroup.count; i++) {
            const std::string line = std::string(what == std::string("Hide") ? "[GUI] OnSystemHideView(" : "[GUI] OnSystemShowView(");
            const std::string tail = std::string("): ") + what + " ObjPbGroup.Obj[" + std::to_string(i) +
                                     "] = " + std::to_string(ObjPbGroup.Obj[i]) + " \n";
            size_t at = out.find(tail);
            ASSERT_NE(at, std::string::npos) << what << " " << i << "\n" << out;
            EXPECT_EQ(out.find(tail, at + 1), std::string::npos) << "logged once: " << tail;
            EXPECT_NE(out.rfind(line, at), std::string::npos) << tail;
        }
}

/* Nothing leads to the older list screen, but it is there to be called:
 * its six buttons, the two labelled ones where they belong, and its exit
 * leaving play mode for the main menu. */
TEST_F(Browser, TheOlderListScreenHasItsButtonsAndItsExitLeaves)
{
    make_normal(3);
    for (int (*draw)(void) : {Draw_Pb_Prev, Draw_Pb_Next}) {
        enter();
        ASSERT_EQ(draw(), 0);
        settle();
        for (const char *image : {"menu/icons/exit", "playlist/pb_list_prev", "playlist/pb_list_play",
                                  "playlist/pb_list_next"})
            EXPECT_NE(find_image(image), 0) << image;
        EXPECT_EQ(find_image("icon/return"), 0) << "the browser is gone";
        for (const auto &[label, x] : {std::pair<const char *, int>{"TOP", 10}, {"BOTTOM", 180}}) {
            const int text = find_text(label);
            ASSERT_NE(text, 0) << label;
            XRECT r{};
            UIobj_GetRect(UIobj_Get(text)->parent, &r);
            EXPECT_EQ(r.x, x) << label;
            EXPECT_EQ(r.y, 180) << label;
            EXPECT_EQ(std::string(UIobj_Get(UIobj_Get(text)->parent)->image_name), "msgbox/btn") << label;
        }
        EXPECT_EQ(ObjPbGroup.count, 6);
        ASSERT_EQ(BBoxAppGetMode(), BBOX_UI_PLAY);
        tap_obj(find_image("menu/icons/exit"));
        EXPECT_NE(BBoxAppGetMode(), BBOX_UI_PLAY) << "the exit is the playback screens' return";
    }
}

TEST_F(Browser, ParkingLeavesForTheLiveViewAndForgetsTheList)
{
    make_normal(3);
    enter();
    ASSERT_NE(file_list, nullptr);
    post(MSG_SYS_AUTOPARKING_DETECT, 1);
    EXPECT_EQ(file_list, nullptr);
    EXPECT_EQ(FileList_IsPlaying(), 0);
    EXPECT_EQ(find_image("playlist/pb_list_next"), 0) << "the browser is gone";
}

} // namespace
