/*
 * script_xml.cpp - the screen descriptions the screens lay themselves out
 * from: installation pages (states 0-4), playback tabs, list and player
 * buttons (states 5-7, 9, 10) and the password keypad (state 8).
 *
 * Each element is written as <button attributes></button>: the closing tag
 * is exactly the nine characters the reader steps over.
 */
#include "resources.h"

#include <cstdio>
#include <string>
#include <vector>

namespace guires {

namespace {

// Builds one XML string that places the GUI's buttons, tabs and digit images on a 320 by 240
// screen. The script_xml function gathers rows of Elem for each screen and passes them to state(),
// which writes them in the given order inside a numbered state element and returns the text to be
// appended. Rows are positional (id, x, y, image, function, group, second image), and a row that
// stops early takes the defaults, which leave the optional attributes out. Function and image
// names are plain strings here, so a misspelt one still compiles and goes out unchanged.
struct Elem {
    int id;
    int x;
    int y;
    const char *img;
    const char *func = nullptr;
    int group = -1;
    const char *img_f = nullptr;
};

// Turns one screen's rows into text, one button per line. The strings are copied without XML
// escaping, so a quote, an ampersand or an angle bracket in a name or function would break the
// markup.
std::string state(int id, const char *comment, const std::vector<Elem> &elems)
{
    std::string s = "<!-- " + std::string(comment) + " -->\n";
    s += "<state id=\"" + std::to_string(id) + "\" x=\"0\" y=\"0\" w=\"320\" h=\"240\">\n";
    for (const Elem &e : elems) {
        char line[512];
        // Only three integers are formatted into the fixed buffer, so 512 bytes is ample. The
        // image and function names, whose length is open, are appended to the std::string
        // afterwards.
        int n = snprintf(line, sizeof(line), "  <button id=\"%d\" x=\"%d\" y=\"%d\"", e.id, e.x, e.y);
        std::string el(line, static_cast<size_t>(n));
        // Group 0 is a real group and must be written; only a negative number means that the
        // element has none.
        if (e.group >= 0)
            el += " group=\"" + std::to_string(e.group) + "\"";
        // The image is the one string written without a null check, so each row has to supply it.
        el += std::string(" img=\"") + e.img + "\"";
        if (e.img_f != nullptr)
            el += std::string(" img_f=\"") + e.img_f + "\"";
        if (e.func != nullptr)
            el += std::string(" func=\"") + e.func + "\"";
        s += el + "></button>\n";
    }
    s += "</state>\n\n";
    return s;
}

} // namespace

// Appends states 0 to 10 in ascending order between the opening and closing script tags. It takes
// no input and rebuilds the same text on each call, so the caller owns the returned string.
std::string script_xml()
{
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<script>\n\n";

    /* installation screen */
    const char *tab = "displayunit/trans_97_50";
    // The four tabs share one image and step down by 50 pixels from y 35, so the fourth starts at
    // 185.
    s += state(0, "installation: page tabs",
               {{0, 0, 35, tab, "Draw_Install_Type"},
                {1, 0, 85, tab, "Draw_Install_Position"},
                {2, 0, 135, tab, "Draw_Install_Dimension"},
                {3, 0, 185, tab, "Draw_Install_Reset"}});
    std::vector<Elem> cars;
    const char *car_img[6] = {"install_car_type_0", "install_car_type_1", "install_car_type_2",
                              "install_car_type_3", "install_car_type_4", "install_car_type_5"};
    const char *car_img_f[6] = {"install_car_type_0_f", "install_car_type_1_f", "install_car_type_2_f",
                                "install_car_type_3_f", "install_car_type_4_f", "install_car_type_5_f"};
    // Lays six cars out in two rows of three. Car 4 gets column 1 and row 1, which gives x = 110 +
    // 70 = 180 and y = 50 + 86 = 136. The index also picks both pictures, so the two name arrays
    // must keep the same order.
    for (int i = 0; i < 6; i++)
        cars.push_back({i, 110 + (i % 3) * 70, 50 + (i / 3) * 86, car_img[i], "Click_Install_carType", 0,
                        car_img_f[i]});
    s += state(1, "installation: car types (menu-language images)", cars);
    // Ids start again at 0 in each group, so an element of this state is identified by its group
    // and id together. In group 1 the arrows are 0 and 1, and the digits are 2 and 3; the digits
    // carry no function.
    s += state(2, "installation: mounting position and distance",
               {{0, 110, 60, "icon/install_pos_0", "Click_Install_Position_Atta", 0, "icon/install_pos_0_f"},
                {1, 178, 60, "icon/install_pos_1", "Click_Install_Position_Atta", 0, "icon/install_pos_1_f"},
                {2, 246, 60, "icon/install_pos_2", "Click_Install_Position_Atta", 0, "icon/install_pos_2_f"},
                {0, 128, 160, "icon/insmod_num_arrow_left", "Click_Install_Position_Len", 1},
                {1, 252, 160, "icon/insmod_num_arrow_right", "Click_Install_Position_Len", 1},
                {2, 172, 160, "number/digit_29x45_0", nullptr, 1},
                {3, 205, 160, "number/digit_29x45_0", nullptr, 1}});
    // Groups 0 and 1 repeat the arrow and digit layout of state 2 at y 40 and 105, with the same
    // ids and x positions. Group 2 is a pair of images that each have a second picture.
    s += state(3, "installation: camera height, vehicle width, signal polarity",
               {{0, 128, 40, "icon/insmod_num_arrow_left", "Click_Install_Dimension_Cam", 0},
                {1, 252, 40, "icon/insmod_num_arrow_right", "Click_Install_Dimension_Cam", 0},
                {2, 172, 40, "number/digit_29x45_0", nullptr, 0},
                {3, 205, 40, "number/digit_29x45_0", nullptr, 0},
                {0, 128, 105, "icon/insmod_num_arrow_left", "Click_Install_Dimension_Vehicle", 1},
                {1, 252, 105, "icon/insmod_num_arrow_right", "Click_Install_Dimension_Vehicle", 1},
                {2, 172, 105, "number/digit_29x45_0", nullptr, 1},
                {3, 205, 105, "number/digit_29x45_0", nullptr, 1},
                {0, 150, 178, "icon/install_turn_high", "Click_Install_Dimension_Blinker", 2,
                 "icon/install_turn_high_f"},
                {1, 230, 178, "icon/install_turn_low", "Click_Install_Dimension_Blinker", 2,
                 "icon/install_turn_low_f"}});
    // Group 1's first button names Draw_Install_Reset, the same function as the last tab of state
    // 0, so renaming it means changing both rows. The images of group 3 have a second picture but
    // no function.
    s += state(4, "installation: camera reset and tilt check",
               {{0, 150, 150, "rect_btn_cam_reset_up", "Click_Install_Rst_Step1", 0},
                {0, 78, 180, "rect_btn_insmod_prev_up", "Draw_Install_Reset", 1},
                {1, 164, 180, "rect_btn_insmod_ok_up", "Click_Install_Rst_Step2", 1},
                {0, 120, 180, "rect_btn_insmod_ok_up", nullptr, 2},
                {0, 72, 118, "icon/cam_arrow_up_off", nullptr, 3, "icon/cam_arrow_up_on"},
                {1, 133, 118, "icon/cam_arrow_ok_off", nullptr, 3, "icon/cam_arrow_ok_on"},
                {2, 192, 118, "icon/cam_arrow_dn_off", nullptr, 3, "icon/cam_arrow_dn_on"}});

    /* playback */
    const char *tab66 = "displayunit/trans_97_66";
    // Three tabs at a step of 66 pixels. Ids start at 1 here, and states 9 and 10 reuse the same
    // id for the same function.
    s += state(5, "playback tabs: normal, event, parking",
               {{1, 0, 35, tab66, "OnClickEnterPb_cctv"},
                {2, 0, 101, tab66, "OnClickEnterPb_event"},
                {3, 0, 167, tab66, "OnClickEnterPb_parking"}});
    // Ids do not follow the order on screen: play has id 2 but sits at y 126, between page up at
    // 60 and page down at 192.
    s += state(6, "playback list: page up, page down, play",
               {{0, 280, 60, "playlist/pb_list_prev", "Draw_Pb_TOP"},
                {1, 280, 192, "playlist/pb_list_next", "Draw_Pb_BOTTOM"},
                {2, 280, 126, "playlist/pb_list_play", "Draw_PlayWait"}});
    s += state(7, "player: exit, previous, pause, next",
               {{0, 272, 194, "icon/player_exit", "OnClickEnterPbPlay_exit"},
                {1, 90, 194, "icon/player_prev", "Draw_Pb_Playback_Prev"},
                {2, 140, 194, "icon/player_pause_nor", "Draw_Pb_Playback_Pause"},
                {3, 190, 194, "icon/player_next", "Draw_Pb_Playback_Next"}});
    std::vector<Elem> keys;
    const char *key_img[11] = {"password/key_0", "password/key_1", "password/key_2", "password/key_3",
                               "password/key_4", "password/key_5", "password/key_6", "password/key_7",
                               "password/key_8", "password/key_9", "password/key_ok"};
    // Keys 1 to 9 fill a grid of three columns, and the id equals the digit. Key 5 gets column 1
    // and row 1, so x = 60 + 70 = 130 and y = 50 + 46 = 96.
    for (int k = 1; k <= 9; k++)
        keys.push_back({k, 60 + ((k - 1) % 3) * 70, 50 + ((k - 1) / 3) * 46, key_img[k], "s_password_input_x"});
    // The fourth row is placed by hand at y = 50 + 3 * 46 = 188, with 0 under the 8 and OK under
    // the 9. Changing the grid step means changing these two rows as well.
    keys.push_back({0, 130, 188, key_img[0], "s_password_input_x"});
    keys.push_back({10, 200, 188, key_img[10], "s_password_input_ok"});
    s += state(8, "password keypad: digits 0-9 and OK", keys);
    const char *tab50 = "displayunit/trans_97_50";
    // Without a parking tab the slot at y 135 stays empty, so download keeps id 4 and y 185
    // exactly as in state 10.
    s += state(9, "playback tabs: normal, event, Wi-Fi download",
               {{1, 0, 35, tab50, "OnClickEnterPb_cctv"},
                {2, 0, 85, tab50, "OnClickEnterPb_event"},
                {4, 0, 185, tab50, "OnClickEnterPb_download"}});
    s += state(10, "playback tabs: normal, event, parking, Wi-Fi download",
               {{1, 0, 35, tab50, "OnClickEnterPb_cctv"},
                {2, 0, 85, tab50, "OnClickEnterPb_event"},
                {3, 0, 135, tab50, "OnClickEnterPb_parking"},
                {4, 0, 185, tab50, "OnClickEnterPb_download"}});
    s += "</script>\n";
    return s;
}

} // namespace guires
