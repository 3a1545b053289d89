/*
 * guires_test.cpp - the GUI's built resources: every picture the screens
 * name is in the package, a second, independent reader (bpk_check.py)
 * finds the packages sound and decodes every image to the same bytes as
 * the toolkit, the fonts carry their glyphs, and script.xml gives the
 * screens the states and elements they look for.
 */
#include "kx_test.h"
#include "process.h"
#include "xobj.h"
#include "xobj_script.h"

#include <glib.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#ifndef KX_BPK_CHECK
#error KX_BPK_CHECK names the independent reader
#endif

namespace {

// Checks the built packages, fonts and script through the toolkit's own loading functions, and
// through an outside reader run as a command. Each test starts the toolkit on a small memory frame
// buffer in the fixture and shuts it down afterwards, so the tests share no state. The picture
// lists name what must exist, with the language pictures looked up once per language folder.
// Lookups go to the files beside the programs, so the resources have to be built before the tests
// run.
std::string bin_dir()
{
    return kx_bin_dir();
}

/* Runs a command; returns its exit status and standard output. */
int run(const std::string &cmd, std::string &out)
{
    // Cleared first, so a caller that reuses one string across commands, as the digest test does,
    // sees just the latest output.
    out.clear();
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    int st = pclose(p);
    // A command ended by a signal gives -1, as a failed popen does, so neither can be mistaken for
    // exit status 0.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

/* Pictures the screens name, with or without the menu-language folder. */
const char *const kLanguagePictures[] = {
    "now_loading", "end_logo", "main_bg", "main_smartcar", "main_blackbox", "main_play",
    "main_settings", "main_install", "main_exit", "bb_change_menu_popup", "rect_btn_on",
    "rect_btn_off", "rect_btn_yes_up", "rect_btn_no_up", "rect_btn_ok_up", "rect_btn_format_up",
    "rect_btn_format_dn", "rect_btn_init_settings_up", "rect_btn_insmod_prev_up",
    "rect_btn_insmod_yes_up", "rect_btn_insmod_ok_up", "rect_btn_insmod_no_up",
    "settings_volume_bg", "settings_alarm_bg", "settings_format_bg", "settings_format_popup",
    "settings_format_start_popup", "settings_format_end_popup", "settings_format_fail_popup",
    "settings_system_bg",
    "settings_system_lcd_bg", "settings_system_text_bg", "settings_system_language_bg",
    "settings_system_language_not_support_bg", "settings_system_info_bg",
    "settings_system_info_reset_verify_popup", "settings_system_info_reset_end",
    "smart_car_op1_settings_onoff_bg", "smart_car_op1_settings_onoff_bg_no_pd",
    "smart_car_op1_settings_fcw_bg", "smart_car_op2_settings_fcw_bg", "smart_car_op1_settings_ldw_bg",
    "bb_common_setup_bg", "bb_resolution_setup_bg", "bb_cctv_setup_bg", "bb_voltage_setup_bg",
    "bb_common_setup_impact_on_bg", "bb_impact_setup_impact_on_bg", "bb_cctv_setup_impact_on_bg",
    "bb_voltage_setup_impact_on_bg", "not_support_popup", "bb_resolution_format_popup",
    "bb_resolution_change_popup", "file_browser_cctv_bg", "file_browser_event_bg",
    "file_browser_parking_bg", "file_browser_4w_cctv_bg", "file_browser_4w_event_bg",
    "file_browser_4w_parking_bg", "file_browser_4w_download_bg", "install_mode_start_bg",
    "install_mode_power_select_bg", "install_mode_power_off_verify_bg", "install_mode_con_ok_bg",
    "install_mode_err_acc_bg", "install_mode_power_on_verify", "install_mode_turn_signal_select_bg",
    "install_mode_turn_signal_verify_start_bg", "install_mode_turn_signal_both_off_bg",
    "install_mode_turn_signal_left_bg", "install_mode_turn_signal_right",
    "install_mode_turn_signal_both_on_bg", "install_mode_turn_signal_one_on",
    "install_mode_err_turn_signal_bg", "install_mode_turn_active_bg", "install_mode_spec_start_bg",
    "install_mode_spec_height_bg", "install_mode_spec_width_bg", "install_mode_position_bg",
    "install_mode_position_distance_bg", "install_mode_caution_adas_bg",
    "install_mode_cam_init_start_bg", "install_mode_cam_init_fix_bg", "install_mode_finish_bg",
    "install_warn_popup", "install_type_bg", "install_car_type_warning_popup",
    "install_position_bg", "install_dimension_bg", "install_cam_reset_bg", "bb_reset_check_popup",
    "bb_reset_popup",
};

// Full package names, folder included, each looked up once as it stands. Entries under lang_main/
// here are wanted in that folder alone, unlike the list above, whose names are tried in both.
const char *const kPictures[] = {
    "lang_main/now_loading", "firmup/firmupgrade", "displayunit/bg_bar",
    "displayunit/display_icon_home(ON)", "displayunit/display_pip_front",
    "displayunit/display_pip_rear", "displayunit/display_pip_pip",
    "displayunit/display_icon_fcw(ON)", "displayunit/display_icon_fcw(OFF)",
    "displayunit/display_icon_ldw(ON)", "displayunit/display_icon_ldw(OFF)",
    "displayunit/display_icon_bnw(ON)", "displayunit/display_icon_bnw(OFF)",
    "displayunit/monitor_fcw_icon", "displayunit/monitor_blink_L_on",
    "displayunit/monitor_blink_R_on", "displayunit/monitor_pd_icon", "displayunit/monitor_rec_on",
    "displayunit/bg_display", "displayunit/car_green", "displayunit/car_red",
    "displayunit/line_L_find_car", "displayunit/line_L_warn_car", "displayunit/line_R_find_car",
    "displayunit/line_R_warn_car", "displayunit/display_blink_L_on",
    "displayunit/display_blink_R_on", "displayunit/display_pd_icon", "displayunit/display_rec_on",
    "displayunit/ttc_none", "displayunit/speed_none", "displayunit/trans_97_50",
    "displayunit/trans_97_66", "displayunit/trans_112_100", "icon/return", "icon/touch_calib",
    "icon/circle_btn_on", "icon/circle_btn_off", "icon/smart_car_settings_arrow_l",
    "icon/smart_car_settings_arrow_r", "number/digit_43x45",
    "number/smart_car_settings_speed_kph", "number/smart_car_settings_speed_mph",
    "password/password_input_on", "playlist/pb_list_prev", "playlist/pb_list_play",
    "playlist/pb_list_next", "menu/icons/exit", "msgbox/btn", "icon/player_pause_nor",
    "icon/player_resume_nor", "icon/settings_system_text_kmh_on",
    "icon/settings_system_text_kmh_off", "icon/settings_system_text_mph_on",
    "icon/settings_system_text_mph_off", "lang_main/settings_system_language_main",
    "lang_main/settings_system_language_main_1", "lang_main/settings_system_language_sub",
    "lang_main/settings_system_language_sub_1", "icon/turn_arrow_insmode_left_off",
    "icon/turn_arrow_insmode_left_on", "icon/turn_arrow_insmode_right_off",
    "icon/turn_arrow_insmode_right_on", "icon/insmod_tgl_on", "icon/insmod_tgl_off",
    "icon/insmod_num_arrow_left", "icon/insmod_num_arrow_right", "icon/cam_arrow_up_on",
    "icon/cam_arrow_up_off", "icon/cam_arrow_ok_on", "icon/cam_arrow_ok_off",
    "icon/cam_arrow_dn_on", "icon/cam_arrow_dn_off", "icon/cam_gsensor_clear",
    "icon/rect_btn_insmode_ok_clear",
};

/* Buttons whose pressed picture the toolkit loads ("-1"). */
const char *const kPressable[] = {
    "icon/return", "icon/circle_btn_on", "displayunit/display_icon_home(ON)",
    "lang_main/main_play", "lang_sub/rect_btn_ok_up", "icon/smart_car_settings_arrow_r",
};

// Brings the toolkit up and down around each test. The frame buffer is a member because the
// toolkit is handed a pointer to its pixels and the storage has to last until TearDown.
class Resources : public ::testing::Test {
  protected:
    void SetUp() override
    {
        UIApp_SetTickThread(0);
        // The port is set before the start and cleared after the end, so the toolkit has it for
        // its whole run.
        XObj_SetPort(UIApp_PortOps());
        // One 32-bit value per pixel of the 320 x 240 screen.
        fb.assign(320 * 240, 0);
        XOBJ_START_CFG cfg = {320, 240, 0, 0, fb.data()};
        ASSERT_EQ(XObj_Start(&cfg), 0); /* also enters the programs' folder */
    }
    // GoogleTest calls this even when an assertion in SetUp or in the test body has failed. It
    // undoes SetUp in reverse order, with the script dropped while the toolkit is still up.
    void TearDown() override
    {
        Script_Unload();
        XObj_End();
        XObj_ClearPort();
    }
    std::string package(const char *name) const { return bin_dir() + "/" + name; }
    std::vector<uint32_t> fb;
};

// Looks up every listed name and then checks two pictures more closely: the loading screen must
// fill the display, and the return button must end inside it.
TEST_F(Resources, TheScreensFindEveryPicture)
{
    std::string pack = package("wyd_image.nbf");
    std::vector<std::string> missing;
    // Collects the names instead of failing at the first, so that one run reports the whole list
    // of absent pictures.
    auto need = [&](const std::string &name) {
        BPK_IMAGE *img = Bpk_Open(pack.c_str(), name.c_str());
        if (img == nullptr)
            missing.push_back(name);
        Bpk_FreeImage(img);
    };
    // Each name has to be there twice, once per language folder; a picture drawn for one language
    // only shows up as missing in the other.
    for (const char *n : kLanguagePictures) {
        need(std::string("lang_main/") + n);
        need(std::string("lang_sub/") + n);
    }
    for (const char *n : kPictures)
        need(n);
    // The ten digits are ten pictures, number/digit_29x45_0 to number/digit_29x45_9.
    for (int d = 0; d <= 9; d++)
        need("number/digit_29x45_" + std::to_string(d));
    // Samples of the pressed variants: icon/return is looked up as icon/return-1. A name ending in
    // (ON) gets the suffix after the bracket.
    for (const char *n : kPressable)
        need(std::string(n) + "-1");
    EXPECT_TRUE(missing.empty()) << testing::PrintToString(missing);

    BPK_IMAGE *loading = Bpk_Open(pack.c_str(), "lang_main/now_loading");
    ASSERT_NE(loading, nullptr);
    EXPECT_EQ(loading->width, 320);
    EXPECT_EQ(loading->height, 240);
    Bpk_FreeImage(loading);
    BPK_IMAGE *ret = Bpk_Open(pack.c_str(), "icon/return");
    ASSERT_NE(ret, nullptr);
    // With the stored x of 278 and a width of 40 the button ends at 318, inside the 320 columns.
    EXPECT_LE(ret->x + ret->width, 320) << "its stored position keeps it on the screen";
    Bpk_FreeImage(ret);
}

// Takes the outside reader's list of images as the reference and asks the toolkit for each of them
// by name. Size, position, format and decoded pixels must all agree, so a mistake in the directory
// or in the run-length data shows as a difference between the two readers.
TEST_F(Resources, AnIndependentReaderAgreesWithTheToolkit)
{
    for (const char *file : {"wyd_image.nbf", "fnt16.nbf", "fnt18.nbf", "fnt24.nbf", "fnt28.nbf"}) {
        std::string path = package(file), out;
        // The structure check has to pass before the digest listing is worth comparing. ASSERT
        // ends the test here, since the later steps would only repeat the same failure in less
        // clear terms.
        ASSERT_EQ(run(std::string(KX_PYTHON) + " " + KX_BPK_CHECK + " " + path + " --verify", out), 0) << file;
        ASSERT_EQ(run(std::string(KX_PYTHON) + " " + KX_BPK_CHECK + " " + path + " --digest", out), 0) << file;
        std::istringstream lines(out);
        std::string name, digest;
        int format, w, h, x, y, count = 0;
        // One image per line in seven fields split at white space, so this parsing relies on image
        // names without spaces. The loop ends at the end of the output or at the first field that
        // does not parse.
        while (lines >> name >> format >> w >> h >> x >> y >> digest) {
            BPK_IMAGE *img = Bpk_Open(path.c_str(), name.c_str());
            ASSERT_NE(img, nullptr) << file << ": " << name;
            EXPECT_EQ(img->width, w) << name;
            EXPECT_EQ(img->height, h) << name;
            EXPECT_EQ(img->x, x) << name;
            EXPECT_EQ(img->y, y) << name;
            // The low four bits of the flags hold the format. The writer sets 0x8000 for
            // run-length coding, so an ARGB8888 image has 0x8002 and the mask leaves 2.
            EXPECT_EQ(static_cast<int>(img->flags & 0xF), format) << name;
            // Hashes exactly the decoded pixels, width x height x bytes per pixel, so padding or a
            // spare tail in the toolkit's buffer would not enter the digest.
            size_t bytes = static_cast<size_t>(w) * h * XObj_BytesPerPixel(format);
            gchar *sum = g_compute_checksum_for_data(G_CHECKSUM_SHA256, img->pixels, bytes);
            EXPECT_EQ(digest, sum) << file << ": " << name;
            // GLib allocates the checksum text, and the caller has to free it.
            g_free(sum);
            Bpk_FreeImage(img);
            count++;
        }
        // Without this floor, empty or cut-off output would pass with nothing compared. The
        // smallest packages are the fonts, whose printable ASCII alone makes 95 glyphs.
        EXPECT_GT(count, 90) << file;
    }
}

// Reads the rectangle each drawing call fills in and judges the fonts by it: the height must equal
// the font's size, and the width must be large enough for the text to be really there.
TEST_F(Resources, FontsCarryTheirGlyphsInOneHeight)
{
    for (int size : {16, 18, 24, 28}) {
        std::string font = package(("fnt" + std::to_string(size) + ".nbf").c_str());
        XRECT r;
        // The text has 22 characters and the bound is five times the font's height, 80 pixels for
        // size 16. That is under 4 pixels a character, so it catches missing glyphs without
        // depending on exact font metrics.
        FontNbf_Draw(0, font.c_str(), "Check your connection.", &r, 0, 0, 0, 0);
        EXPECT_EQ(r.h, size);
        EXPECT_GT(r.w, size * 5) << "every character drawn";
        int widths = 0;
        // Draws each printable ASCII character alone, because one absent glyph could hide in the
        // width of a longer text.
        for (char c = 0x20; c <= 0x7E; c++) {
            char text[2] = {c, 0};
            XRECT g;
            FontNbf_Draw(0, font.c_str(), text, &g, 0, 0, 0, 0);
            EXPECT_EQ(g.h, size) << "glyph " << c << " of fnt" << size;
            widths += g.w > 0;
        }
        // 0x7F - 0x20 is 95, the number of characters from space to tilde; the space too must have
        // a width.
        EXPECT_EQ(widths, 0x7F - 0x20);
        // Two spaces among 17 characters, so a bound of ten times the height cannot be met unless
        // Hangul glyphs are present.
        FontNbf_Draw(0, font.c_str(), "펌웨어 업그레이드를 진행중입니다", &r, 0, 0, 0, 0);
        EXPECT_GT(r.w, size * 10) << "the Korean texts are there too";
    }
}

// Loads the script as the programs do, then compares each state's elements with a fixed table and
// opens the pictures the elements name. The click functions are looked for in the raw text.
TEST_F(Resources, ScriptGivesTheScreensTheirStates)
{
    // Keeps what the loader prints out of the test's own output; the captured text is dropped.
    testing::internal::CaptureStdout();
    ASSERT_EQ(Script_Load(SCRIPT_FILE), 1) << "read from the programs' folder";
    testing::internal::GetCapturedStdout();
    // The expected elements of each state. Ids need not start at 0 or be consecutive: state 5 has
    // 1 to 3, and state 9 skips 3.
    struct Want {
        int state;
        std::set<std::pair<int, int>> group_ids; /* (group, id) */
    } wants[] = {
        {0, {{0, 0}, {0, 1}, {0, 2}, {0, 3}}},
        {1, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}}},
        {2, {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {1, 3}}},
        {3, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 0}, {2, 1}}},
        {4, {{0, 0}, {1, 0}, {1, 1}, {2, 0}, {3, 0}, {3, 1}, {3, 2}}},
        {5, {{0, 1}, {0, 2}, {0, 3}}},
        {6, {{0, 0}, {0, 1}, {0, 2}}},
        {7, {{0, 0}, {0, 1}, {0, 2}, {0, 3}}},
        {8, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}, {0, 8}, {0, 9}, {0, 10}}},
        {9, {{0, 1}, {0, 2}, {0, 4}}},
        {10, {{0, 1}, {0, 2}, {0, 3}, {0, 4}}},
    };
    std::string pack = package("wyd_image.nbf");
    for (const Want &w : wants) {
        SCRIPT_STATE *st = Script_FindState(w.state);
        ASSERT_NE(st, nullptr) << "state " << w.state;
        std::set<std::pair<int, int>> got;
        for (GList *l = st->elements->head; l != nullptr; l = l->next) {
            auto *e = static_cast<SCRIPT_ELEMENT *>(l->data);
            got.insert({static_cast<int>(e->group), e->id});
            /* images named without a folder are menu-language pictures */
            for (const char *img : {e->img, e->img_f}) {
                if (img[0] == '\0')
                    continue;
                // A name containing a slash already has its folder; a bare one is looked up under
                // lang_main/, so the lang_sub/ copy is not covered here.
                std::string name = strchr(img, '/') != nullptr ? img : std::string("lang_main/") + img;
                BPK_IMAGE *im = Bpk_Open(pack.c_str(), name.c_str());
                EXPECT_NE(im, nullptr) << "state " << w.state << ": " << name;
                Bpk_FreeImage(im);
            }
        }
        // Sets are compared whole, so an extra element fails as surely as a missing one. Two
        // elements with the same group and id count as one.
        EXPECT_EQ(got, w.group_ids) << "state " << w.state;
    }

    /* The click functions by name: the screens' own names. */
    std::string text = kxtest::read_file(SCRIPT_FILE);
    // Searches for the attribute with both quotes, so a longer function name that merely begins
    // the same way does not count.
    for (const char *fn : {"Draw_Install_Type", "Click_Install_carType", "Click_Install_Position_Len",
                           "Click_Install_Dimension_Blinker", "Click_Install_Rst_Step2",
                           "OnClickEnterPb_cctv", "OnClickEnterPb_download", "Draw_Pb_TOP",
                           "Draw_PlayWait", "OnClickEnterPbPlay_exit", "Draw_Pb_Playback_Pause",
                           "s_password_input_x", "s_password_input_ok"})
        EXPECT_NE(text.find(std::string("func=\"") + fn + "\""), std::string::npos) << fn;
}

} // namespace
