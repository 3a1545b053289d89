/*
 * resources.cpp - every picture the GUI's screens name, drawn here; the
 * bitmap fonts; the screen descriptions.
 *
 * DESIGN: a light theme for the menus (dark title bar and tab column, light
 * content where the screens write dark text at run time) and plain
 * pictograms for the live view, which lies over the camera picture. Opaque
 * full-screen backgrounds are stored as RGB565, everything with alpha as
 * ARGB8888; all images are run-length coded. Layout numbers that the
 * screens take from the pictures (stored positions, script.xml) live in
 * this file only.
 */
#include "resources.h"

#include "artwork.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <set>

namespace guires {

namespace {

/* ------------------------------------------------------------------------ */
/* Palette and labels                                                        */
/* ------------------------------------------------------------------------ */

constexpr uint32_t kTitle = 0xFF1F2D3D;
// Colours are written 0xAARRGGBB. The palette is fully opaque; translucent shades such as shadows
// are given where they are drawn.
constexpr uint32_t kTabBg = 0xFF33475B;
constexpr uint32_t kTabText = 0xFFDDE6EE;
// Serves both as the page background and as the face of the active tab, so that the open tab runs
// into the page beside it. Shapes that should look cut out of the page are painted in it too.
constexpr uint32_t kContent = 0xFFF4F6F8;
constexpr uint32_t kLabel = 0xFF3A4A5A;
constexpr uint32_t kRule = 0xFFD5DCE3;
constexpr uint32_t kAccent = 0xFF1A8FD6;
constexpr uint32_t kOn = 0xFF2EAD5B;
constexpr uint32_t kOff = 0xFF9AA5B1;
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kDanger = 0xFFD64541;
constexpr uint32_t kAmber = 0xFFF2A33A;
constexpr uint32_t kDark = 0xFF18222C;

constexpr int kW = 320;
constexpr int kH = 240;

/* A text in the main (Korean) and the sub (English) language. */
struct L {
    const char *ko;
    const char *en;
};

// 0 selects Korean, and any other value English. The returned text is the literal itself, so it
// can be kept without a copy.
const char *pick(const L &l, int lang)
{
    return lang == 0 ? l.ko : l.en;
}

// Indexed by the same language number that pick takes: 0 is lang_main/ with the Korean texts, 1 is
// lang_sub/ with the English ones. Changing one order without the other would put the texts into
// the wrong folder.
const char *kLangDir[2] = {"lang_main/", "lang_sub/"};

struct RowLabel {
    L text;
    int x;
    int y;
};

using P = std::pair<double, double>;

/* ------------------------------------------------------------------------ */
/* The package being filled                                                  */
/* ------------------------------------------------------------------------ */

class Pack {
  public:
    // Holds a reference to the renderer, which therefore has to outlive the pack.
    explicit Pack(GlyphRenderer &g) : g(g) {}

    GlyphRenderer &g;
    std::vector<BpkImage> images;

    // Converts the canvas at once, so a caller may go on changing or drop it afterwards. Names are
    // not checked here: a duplicate, even one that differs only in case, is refused when write_bpk
    // runs.
    void add(const std::string &name, const Canvas &c, int x = 0, int y = 0, bool opaque = false)
    {
        BpkImage im;
        im.name = name;
        // Format and pixel conversion have to be chosen together, because write_bpk checks the
        // byte count against the format. A 320 x 240 page takes 153600 bytes as RGB565 and 307200
        // as ARGB8888 before coding. RGB565 has no alpha, so opaque suits only canvases that are
        // painted all over.
        im.format = opaque ? 0 : 2;
        im.width = c.w();
        im.height = c.h();
        im.x = x;
        im.y = y;
        im.pixels = opaque ? c.rgb565() : c.argb8888();
        images.push_back(std::move(im));
    }

    /* A picture of the menu language: one per language folder. */
    void add_lang(const std::string &name, const std::function<Canvas(int)> &draw, int x = 0,
                  int y = 0, bool opaque = false)
    {
        // draw is called right here, once per language, and is not kept. That is why the callers'
        // lambdas may capture loop variables and other locals by reference.
        for (int lang = 0; lang < 2; lang++)
            add(kLangDir[lang] + name, draw(lang), x, y, opaque);
    }

    /* A button: the picture and its pressed variant "-1". */
    void add_button(const std::string &name, const std::function<Canvas(bool)> &draw, int x = 0,
                    int y = 0)
    {
        // Both pictures carry the same stored position, so the button does not jump when it is
        // pressed. draw receives false for the resting picture and true for the pressed one.
        add(name, draw(false), x, y);
        add(name + "-1", draw(true), x, y);
    }

    // Combines both schemes into four pictures per name. For rect_btn_on they are
    // lang_main/rect_btn_on, lang_main/rect_btn_on-1 and the same two under lang_sub/. The suffix
    // goes at the very end, after whatever state the name already contains.
    void add_lang_button(const std::string &name, const std::function<Canvas(int, bool)> &draw,
                         int x = 0, int y = 0)
    {
        for (int lang = 0; lang < 2; lang++) {
            add(kLangDir[lang] + name, draw(lang, false), x, y);
            add(kLangDir[lang] + name + "-1", draw(lang, true), x, y);
        }
    }
};

/* ------------------------------------------------------------------------ */
/* Common pieces                                                             */
/* ------------------------------------------------------------------------ */

void title_bar(Canvas &c, GlyphRenderer &g, const char *title)
{
    // Fills rows 0 to 34. The tab column starts at row 35, so a change of this height has to be
    // made there too.
    c.vgradient(0, 0, kW, 35, 0xFF26374A, kTitle);
    c.text(g, title, 18, kW / 2, 8, kWhite, Align::Center);
}

// Draws a column 97 pixels wide below the title bar. The tabs are stacked from row 35 without
// gaps: four at 50 pixels end at row 235 and three at 66 end at 233, both inside the 240 rows.
// active counts from 0; a value that matches no tab leaves all of them unselected.
void tab_column(Canvas &c, GlyphRenderer &g, const std::vector<L> &tabs, int tab_h, int active,
                int lang)
{
    c.rect(0, 35, 97, kH - 35, kTabBg);
    for (size_t i = 0; i < tabs.size(); i++) {
        int y = 35 + static_cast<int>(i) * tab_h;
        bool on = static_cast<int>(i) == active;
        if (on) {
            // The page colour over the whole tab makes it look joined to the content, and the
            // accent strip is painted on top of it, so the order matters.
            c.rect(0, y, 97, tab_h, kContent);
            c.rect(0, y, 4, tab_h, kAccent);
        } else {
            // A separator on the tab's last row, set in by 8 pixels on either side. The active tab
            // has none, as it would cut through the joined surface.
            c.rect(8, y + tab_h - 1, 81, 1, 0xFF46607A);
        }
        // 48 is the middle of the 97-pixel column. The 16-pixel text is centred in the tab's
        // height: a 50-pixel tab leaves 17 rows above it.
        c.text(g, pick(tabs[i], lang), 16, 48, y + (tab_h - 16) / 2, on ? kTitle : kTabText,
               Align::Center);
    }
}

// The common frame of the menu screens: background, title, tabs and row labels, painted in that
// order. With no tabs the column is left out and the page colour reaches the left edge. Labels are
// placed in screen coordinates, so rows beside a tab column have to start right of x = 97.
Canvas page(GlyphRenderer &g, int lang, const L &title, const std::vector<L> &tabs, int tab_h,
            int active, const std::vector<RowLabel> &rows)
{
    Canvas c(kW, kH, kContent);
    title_bar(c, g, pick(title, lang));
    if (!tabs.empty())
        tab_column(c, g, tabs, tab_h, active, lang);
    for (const RowLabel &r : rows)
        c.text(g, pick(r.text, lang), 16, r.x, r.y, kLabel);
    return c;
}

/* A page of the installation wizard: title and a message. */
Canvas wizard_page(GlyphRenderer &g, int lang, const std::vector<L> &lines)
{
    Canvas c(kW, kH, kContent);
    title_bar(c, g, pick(L{"설치 모드", "Installation"}, lang));
    c.round_rect(14, 44, 292, 64, 8, 0xFFE3EAF1);
    // Centres the block of lines in the 64-pixel box that starts at row 44. The extra 2 is half
    // the gap between the 20-pixel line step and the 16-pixel text. One line starts at row 68, two
    // start at 58 and 78; both blocks have their middle at row 76.
    int y = 46 + (64 - static_cast<int>(lines.size()) * 20) / 2;
    for (const L &l : lines) {
        c.text(g, pick(l, lang), 16, kW / 2, y, kLabel, Align::Center);
        y += 20;
    }
    return c;
}

// A card on a transparent canvas, so the screen below shows around its rounded corners. The lines
// start at row 18 and step by 20 without wrapping or a height check, so the caller picks w and h
// to suit the text: three lines end at row 74.
Canvas popup(GlyphRenderer &g, int lang, int w, int h, const std::vector<L> &lines,
             uint32_t accent = kAccent)
{
    Canvas c(w, h, 0);
    // The shadow goes first, moved 2 right and 3 down. The card is smaller than the canvas by the
    // same amounts, which lets both fit without being cut.
    c.round_rect(2, 3, w - 2, h - 3, 10, 0x60000000);
    c.round_rect(0, 0, w - 2, h - 3, 10, kWhite);
    c.round_rect(0, 0, w - 2, 8, 4, accent);
    // Squares off the lower half of the 8-pixel accent strip, so that only its upper corners stay
    // round and it meets the card in a straight edge.
    c.rect(0, 4, w - 2, 4, accent);
    int y = 18;
    for (const L &l : lines) {
        c.text(g, pick(l, lang), 16, (w - 2) / 2, y, kLabel, Align::Center);
        y += 20;
    }
    return c;
}

// The face for labelled rectangular buttons. A pressed button ignores colour and takes the fixed
// dark blue that the other pressed pictures use, so it looks the same whatever its normal colour.
// An empty label gives a blank button, as msgbox/btn uses.
Canvas rect_button(GlyphRenderer &g, const char *label, int w, int h, uint32_t colour,
                   bool pressed, int size = 16)
{
    Canvas c(w, h, 0);
    uint32_t face = pressed ? 0xFF0F5E8F : colour;
    // The shadow reaches the canvas's last row while the face stops two rows short, so a dark edge
    // remains visible below the button.
    c.round_rect(0, 1, w, h - 1, 8, 0x50000000);
    c.round_rect(0, 0, w, h - 2, 8, face);
    // A faint light band over the upper half gives the raised look; leaving it out makes the
    // pressed button appear flat.
    if (!pressed)
        c.round_rect(2, 1, w - 4, (h - 2) / 2, 6, 0x22FFFFFF);
    // Centres the label on the face, not on the canvas: with h = 36 and size 16 it starts at row
    // 9.
    c.text(g, label, size, w / 2, (h - 2 - size) / 2, kWhite, Align::Center);
    return c;
}

// A triangle on a rounded face. Its size follows the shorter side, so it keeps its shape on tall
// buttons: for 36 x 45, s is about 10 and the right arrow runs from x = 12 to x = 26. The left
// arrow is the same triangle mirrored about the centre.
Canvas arrow_button(bool right, bool pressed, int w, int h)
{
    Canvas c(w, h, 0);
    c.round_rect(0, 0, w, h, 8, pressed ? 0xFF0F5E8F : kAccent);
    double cx = w / 2.0, cy = h / 2.0, s = std::min(w, h) * 0.28;
    if (right)
        c.polygon({P{cx - s * 0.6, cy - s}, P{cx + s * 0.8, cy}, P{cx - s * 0.6, cy + s}}, kWhite);
    else
        c.polygon({P{cx + s * 0.6, cy - s}, P{cx - s * 0.8, cy}, P{cx + s * 0.6, cy + s}}, kWhite);
    return c;
}

/* A car seen from behind, filling a w x h box. */
void car_back(Canvas &c, double x, double y, double w, double h, uint32_t body)
{
    // The parts are painted back to front: cabin, window, body, lamps, wheels. They are given as
    // fractions of the box and cut to whole pixels. The cabin reaches down to 45 % of the height
    // and the body begins at 36 %, so rounding cannot open a gap between them.
    c.round_rect(static_cast<int>(x + w * 0.18), static_cast<int>(y), static_cast<int>(w * 0.64),
                 static_cast<int>(h * 0.45), static_cast<int>(h * 0.12), body);
    c.round_rect(static_cast<int>(x + w * 0.26), static_cast<int>(y + h * 0.08),
                 static_cast<int>(w * 0.48), static_cast<int>(h * 0.26), 3, 0xFF9FD3F5);
    c.round_rect(static_cast<int>(x), static_cast<int>(y + h * 0.36), static_cast<int>(w),
                 static_cast<int>(h * 0.44), static_cast<int>(h * 0.1), body);
    c.round_rect(static_cast<int>(x + w * 0.05), static_cast<int>(y + h * 0.46),
                 static_cast<int>(w * 0.2), static_cast<int>(h * 0.12), 2, 0xFFFF5A4E);
    c.round_rect(static_cast<int>(x + w * 0.75), static_cast<int>(y + h * 0.46),
                 static_cast<int>(w * 0.2), static_cast<int>(h * 0.12), 2, 0xFFFF5A4E);
    // The wheels start at 78 % of the height, just inside the body's lower edge at 80 %, and reach
    // the bottom of the box. For a box 50 high at y = 4 they cover rows 43 to 53.
    c.rect(static_cast<int>(x + w * 0.08), static_cast<int>(y + h * 0.78),
           static_cast<int>(w * 0.2), static_cast<int>(h * 0.22), 0xFF20262C);
    c.rect(static_cast<int>(x + w * 0.72), static_cast<int>(y + h * 0.78),
           static_cast<int>(w * 0.2), static_cast<int>(h * 0.22), 0xFF20262C);
}

void pedestrian(Canvas &c, double cx, double top, double h, uint32_t col)
{
    // The figure is laid out in tenths of its height: head around 1.2, trunk from 2.6 to 6, feet
    // at 9.5. Line widths scale as well, so it keeps its proportions. cx is the middle of the
    // body, and arms and legs reach about two units to either side.
    double s = h / 10;
    c.circle(cx, top + s * 1.2, s * 1.1, col);
    c.line(cx, top + s * 2.6, cx, top + s * 6, s * 1.3, col);
    c.line(cx, top + s * 3.2, cx - s * 2, top + s * 5, s * 0.9, col);
    c.line(cx, top + s * 3.2, cx + s * 2, top + s * 4.6, s * 0.9, col);
    c.line(cx, top + s * 6, cx - s * 1.8, top + s * 9.5, s, col);
    c.line(cx, top + s * 6, cx + s * 1.6, top + s * 9.5, s, col);
}

// Fills a w x h box at the canvas origin; there is no offset. The shaft covers the middle 28 % of
// the height and the head starts at half the width. The left arrow has the same points with x
// replaced by w - x, so an edit to one list needs the mirrored edit in the other.
void turn_arrow(Canvas &c, double w, double h, bool right, uint32_t col)
{
    double m = h / 2;
    if (right)
        c.polygon({P{w * 0.1, m - h * 0.14}, P{w * 0.5, m - h * 0.14}, P{w * 0.5, h * 0.12},
                   P{w * 0.92, m}, P{w * 0.5, h * 0.88}, P{w * 0.5, m + h * 0.14},
                   P{w * 0.1, m + h * 0.14}},
                  col);
    else
        c.polygon({P{w * 0.9, m - h * 0.14}, P{w * 0.5, m - h * 0.14}, P{w * 0.5, h * 0.12},
                   P{w * 0.08, m}, P{w * 0.5, h * 0.88}, P{w * 0.5, m + h * 0.14},
                   P{w * 0.9, m + h * 0.14}},
                  col);
}

// cy is the reference row for the whole emblem: the camera body begins 34 rows above it and the
// name 24 rows below. With cy = 100 the drawing runs from row 66 to row 152, which leaves row 170
// free for the caller's line.
void logo(Canvas &c, GlyphRenderer &g, int cy)
{
    c.round_rect(kW / 2 - 34, cy - 34, 68, 52, 10, kAccent);
    c.circle(kW / 2, cy - 8, 16, 0xFF0D3550);
    c.circle(kW / 2, cy - 8, 10, 0xFF5FC0F5);
    c.circle(kW / 2 + 4, cy - 12, 3, kWhite);
    c.circle(kW / 2 + 24, cy - 26, 4, kDanger);
    c.text(g, "kxbox", 28, kW / 2, cy + 24, kWhite, Align::Center);
}

/* ------------------------------------------------------------------------ */
/* Screens' tab sets                                                         */
/* ------------------------------------------------------------------------ */

const std::vector<L> kConfigTabs = {
    {"음량", "Volume"}, {"알림", "Alarm"}, {"포맷", "Format"}, {"시스템", "System"}};
// The entries do double duty: they are the tabs of the system pages and the captions of the four
// tiles on the settings_system_bg page, which indexes 0 to 3. Removing one would break that loop.
const std::vector<L> kSystemTabs = {
    {"화면", "Display"}, {"표시", "Text"}, {"언어", "Language"}, {"정보", "Info"}};
const std::vector<L> kRecTabs = {
    {"일반", "Common"}, {"해상도", "Resolution"}, {"주차", "Parking"}, {"전압", "Voltage"}};
// Differs from the list above only in the second tab, Impact in place of Resolution. The pages
// with impact_on in their names use this one, and the resolution labels then sit on the common
// page.
const std::vector<L> kRecTabsImpact = {
    {"일반", "Common"}, {"충격", "Impact"}, {"주차", "Parking"}, {"전압", "Voltage"}};
// Three tabs go with a tab height of 66, four with 50. The pages pass the height separately, so
// adding a tab here means changing it in each page that uses the list.
const std::vector<L> kAdasTabs = {{"기능", "On/Off"}, {"전방 추돌", "FCW"}, {"차선 이탈", "LDW"}};
const std::vector<L> kInstallTabs = {
    {"차종", "Car type"}, {"위치", "Position"}, {"크기", "Size"}, {"초기화", "Reset"}};
const std::vector<L> kPbTabs3 = {{"상시", "Normal"}, {"이벤트", "Event"}, {"주차", "Parking"}};
const std::vector<L> kPbTabs4 = {
    {"상시", "Normal"}, {"이벤트", "Event"}, {"주차", "Parking"}, {"Wi-Fi", "Wi-Fi"}};

const L kSettingsTitle = {"환경 설정", "Settings"};
const L kRecTitle = {"블랙박스", "Recorder"};
const L kAdasTitle = {"운전 보조", "Driver assist"};
const L kInstallTitle = {"설치", "Installation"};
const L kPbTitle = {"재생", "Playback"};

/* ------------------------------------------------------------------------ */
/* Pictures                                                                  */
/* ------------------------------------------------------------------------ */

void start_and_logos(Pack &p)
{
    GlyphRenderer &g = p.g;
    // Start and goodbye screens differ only in the line below the emblem. The gradient covers the
    // whole canvas, which allows storing them without alpha.
    auto full_logo = [&](int lang, const L &line) {
        Canvas c(kW, kH, 0);
        c.vgradient(0, 0, kW, kH, 0xFF0B1622, 0xFF1D3247);
        logo(c, g, 100);
        c.text(g, pick(line, lang), 18, kW / 2, 170, 0xFFB8C7D6, Align::Center);
        return c;
    };
    p.add_lang("now_loading", [&](int l) { return full_logo(l, {"불러오는 중...", "Loading..."}); },
               0, 0, true);
    p.add_lang("end_logo", [&](int l) { return full_logo(l, {"안녕히 가세요", "Goodbye"}); }, 0, 0,
               true);

    Canvas fw(kW, kH, 0);
    fw.vgradient(0, 0, kW, kH, 0xFF0B1622, 0xFF1D3247);
    fw.round_rect(120, 40, 80, 80, 8, 0xFF2E4A66);
    fw.round_rect(132, 52, 56, 56, 4, 0xFF5FC0F5);
    // Five pins on each side of the chip, 13 pixels apart. The body spans 120 to 200 across and 40
    // to 120 down; the pins touch it from outside, and the last one, at 102 or 182, still ends
    // before the corner.
    for (int i = 0; i < 5; i++) {
        fw.rect(112, 50 + i * 13, 8, 4, 0xFFB8C7D6);
        fw.rect(200, 50 + i * 13, 8, 4, 0xFFB8C7D6);
        fw.rect(130 + i * 13, 32, 4, 8, 0xFFB8C7D6);
        fw.rect(130 + i * 13, 120, 4, 8, 0xFFB8C7D6);
    }
    fw.polygon({P{160, 62}, P{176, 82}, P{166, 82}, P{166, 98}, P{154, 98}, P{154, 82}, P{144, 82}},
               kWhite);
    p.add("firmup/firmupgrade", fw, 0, 0, true);

    // 200 x 70 at (60, 85) is the centre of the screen: 60 pixels remain left and right, 85 above
    // and below. A change of the size needs a new position.
    p.add_lang("bb_change_menu_popup",
               [&](int l) { return popup(g, l, 200, 70, {{"메뉴로 이동합니다", "Opening the menu"}}); },
               60, 85);
}

void live_view(Pack &p)
{
    GlyphRenderer &g = p.g;
    Canvas bar(kW, 61, 0);
    bar.vgradient(0, 0, kW, 61, 0xE0141E28, 0xF0080C10);
    bar.rect(0, 0, kW, 1, 0xFF3A5066);
    p.add("displayunit/bg_bar", bar);

    // Builds the drawing function for a 54 x 52 button of the bottom bar: the shared face, with
    // the given symbol on top. The result is handed to add_button, which calls it once per state.
    // The symbol does not learn whether the button is pressed; only the face changes.
    auto bar_button = [&](const std::function<void(Canvas &)> &glyph, uint32_t face) {
        // Captures by value, because glyph and face are parameters that are gone once bar_button
        // has returned.
        return [=](bool pressed) {
            Canvas c(54, 52, 0);
            c.round_rect(0, 0, 54, 52, 10, pressed ? 0xFF0F5E8F : face);
            c.round_rect(1, 1, 52, 24, 9, 0x18FFFFFF);
            glyph(c);
            return c;
        };
    };
    p.add_button("displayunit/display_icon_home(ON)", bar_button(
                                                          [](Canvas &c) {
                                                              c.polygon({P{27, 10}, P{44, 25}, P{10, 25}}, kWhite);
                                                              c.rect(15, 25, 24, 16, kWhite);
                                                              c.rect(24, 31, 7, 10, 0xFF2B3F55);
                                                          },
                                                          0xFF2B3F55));
    // The camera symbol with a letter on its body, F or R. text is kept as a pointer, which is
    // fine for the literals passed below.
    auto cam_label = [&](const char *text) {
        return bar_button(
            [&g, text](Canvas &c) {
                c.round_rect(10, 14, 30, 22, 4, kWhite);
                c.polygon({P{40, 20}, P{47, 15}, P{47, 35}, P{40, 30}}, kWhite);
                c.text(g, text, 16, 25, 16, 0xFF2B3F55, Align::Center);
            },
            0xFF2B3F55);
    };
    p.add_button("displayunit/display_pip_front", cam_label("F"));
    p.add_button("displayunit/display_pip_rear", cam_label("R"));
    p.add_button("displayunit/display_pip_pip", bar_button(
                                                    [](Canvas &c) {
                                                        c.round_rect(8, 12, 38, 28, 3, kWhite);
                                                        c.round_rect(27, 14, 17, 12, 2, kAccent);
                                                    },
                                                    0xFF2B3F55));
    // Face, text and the small lamp under it all follow on. The pressed face replaces the green or
    // grey one, but text and lamp keep showing the state.
    auto function = [&](const char *text, bool on) {
        return bar_button(
            [&g, text, on](Canvas &c) {
                c.text(g, text, 16, 27, 10, on ? kWhite : 0xFFB0BAC4, Align::Center);
                c.round_rect(14, 32, 26, 8, 4, on ? 0xFF7CF09A : 0xFF56616C);
            },
            on ? 0xFF1E7A43 : 0xFF3A4550);
    };
    // Each function gets four pictures, ON and OFF, each with a pressed variant. The file name
    // keeps the lower-case word while the button shows it in capitals: display_icon_fcw(ON) reads
    // FCW.
    for (const char *f : {"fcw", "ldw", "bnw"}) {
        std::string up = f;
        for (char &ch : up)
            ch = static_cast<char>(toupper(ch));
        // The drawing function keeps only a pointer into up. That works because add_button
        // finishes drawing before up changes or goes out of scope.
        p.add_button(std::string("displayunit/display_icon_") + f + "(ON)", function(up.c_str(), true));
        p.add_button(std::string("displayunit/display_icon_") + f + "(OFF)", function(up.c_str(), false));
    }

    /* Over the picture in the normal view */
    Canvas fcw(64, 40, 0);
    fcw.round_rect(0, 0, 64, 40, 8, 0xC0200808);
    car_back(fcw, 6, 6, 30, 28, kDanger);
    fcw.polygon({P{50, 6}, P{62, 32}, P{38, 32}}, kAmber);
    fcw.rect(49, 14, 3, 10, kDark);
    fcw.rect(49, 26, 3, 3, kDark);
    p.add("displayunit/monitor_fcw_icon", fcw);
    Canvas pd(32, 28, 0);
    pd.round_rect(0, 0, 32, 28, 6, 0xC0201808);
    pedestrian(pd, 16, 2, 24, kAmber);
    // One drawing under two names, since the normal view and the driving display each ask for
    // their own. The same is done for the recording sign and the blinkers.
    p.add("displayunit/monitor_pd_icon", pd);
    p.add("displayunit/display_pd_icon", pd);
    Canvas rec(48, 18, 0);
    rec.round_rect(0, 0, 48, 18, 9, 0xB0000000);
    rec.circle(10, 9, 5, 0xFFFF3030);
    rec.text(g, "REC", 14, 18, 2, kWhite);
    p.add("displayunit/monitor_rec_on", rec);
    p.add("displayunit/display_rec_on", rec);
    for (bool right : {false, true}) {
        Canvas a(32, 32, 0);
        a.circle(16, 16, 15, 0xB0000000);
        Canvas arrow(32, 32, 0);
        turn_arrow(arrow, 32, 32, right, 0xFF3DF06A);
        a.paste(arrow, 0, 0);
        const char *side = right ? "R" : "L";
        p.add(std::string("displayunit/monitor_blink_") + side + "_on", a);
        p.add(std::string("displayunit/display_blink_") + side + "_on", a);
    }

    /* The driving display */
    Canvas road(kW, 180, 0);
    road.vgradient(0, 0, kW, 180, 0xFF0D1824, 0xFF22303D);
    // The road narrows to 20 pixels at row 40 and spreads to 280 at the lower edge. The centre
    // dashes below use the same 140-row span, so both share one horizon.
    road.polygon({P{150, 40}, P{170, 40}, P{300, 180}, P{20, 180}}, 0xFF39434D);
    for (int i = 0; i < 5; i++) {
        // t runs from 0 at the horizon to 1 at the lower edge. The five dashes start at 0.25 and
        // step by 0.16, and the last ends at 0.97. The first covers rows 75 to 86; the half width
        // 1 + 2t widens each dash towards the viewer.
        double t0 = 0.25 + i * 0.16, t1 = t0 + 0.08;
        road.polygon({P{160 - 1 - t0 * 2, 40 + t0 * 140}, P{160 + 1 + t0 * 2, 40 + t0 * 140},
                      P{160 + 1 + t1 * 2, 40 + t1 * 140}, P{160 - 1 - t1 * 2, 40 + t1 * 140}},
                     0xFFCCD3D9);
    }
    // Added as a button, so a "-1" picture exists, but both are the same: touching the display
    // changes nothing visible.
    p.add_button("displayunit/bg_display", [&](bool) { return road; });
    // The lambda is called on the spot, so the canvas needs no name of its own.
    p.add("displayunit/car_green", [] {
        Canvas c(74, 56, 0);
        car_back(c, 4, 4, 66, 50, 0xFF2EC063);
        return c;
    }());
    p.add("displayunit/car_red", [] {
        Canvas c(74, 56, 0);
        car_back(c, 4, 4, 66, 50, kDanger);
        return c;
    }());
    for (bool right : {false, true}) {
        for (bool warn : {false, true}) {
            // Four strips: green for find and red for warn, per side, slightly translucent so that
            // what lies below shows through. The left shape is the right one with x replaced by 70
            // - x, the canvas width.
            Canvas c(70, 84, 0);
            uint32_t col = warn ? 0xE0FF3030 : 0xE03DF06A;
            if (right)
                c.polygon({P{6, 0}, P{20, 0}, P{68, 84}, P{46, 84}}, col);
            else
                c.polygon({P{50, 0}, P{64, 0}, P{24, 84}, P{2, 84}}, col);
            p.add(std::string("displayunit/line_") + (right ? "R" : "L") + (warn ? "_warn_car" : "_find_car"),
                  c);
        }
    }
    // Only the caption is drawn, in the top rows of the dark plate; the rows from about 14 down
    // stay plain.
    Canvas ttc(80, 40, 0);
    ttc.round_rect(0, 0, 80, 40, 8, 0xB0000000);
    ttc.text(g, "TTC", 12, 40, 2, 0xFFB8C7D6, Align::Center);
    p.add("displayunit/ttc_none", ttc);
    Canvas speed(60, 40, 0);
    speed.round_rect(0, 0, 60, 40, 8, 0xB0000000);
    speed.text(g, "km/h", 12, 30, 2, 0xFFB8C7D6, Align::Center);
    p.add("displayunit/speed_none", speed);

    /* Transparent touch areas */
    for (auto [w, h] : {std::pair{97, 50}, std::pair{97, 66}, std::pair{112, 100}}) {
        // Nothing is drawn: the canvas stays transparent and serves by its size alone. 97 x 50 and
        // 97 x 66 match the two tab sizes in tab_column, and 112 x 100 is the tile step of the
        // settings_system_bg page, so those measures have to change together.
        Canvas c(w, h, 0);
        std::string name = "displayunit/trans_" + std::to_string(w) + "_" + std::to_string(h);
        p.add_button(name, [&](bool) { return c; });
    }
}

void menus(Pack &p)
{
    GlyphRenderer &g = p.g;
    p.add_lang("main_bg",
               [&](int l) {
                   Canvas c(kW, kH, kContent);
                   title_bar(c, g, pick(L{"메뉴", "Menu"}, l));
                   return c;
               },
               0, 0, true);

    // One row per main-menu button. glyph paints only the symbol, in the upper part of a 90 x 86
    // canvas; face and label are added in the loop below.
    struct MainButton {
        const char *name;
        L label;
        std::function<void(Canvas &)> glyph;
    };
    std::vector<MainButton> mains = {
        {"main_smartcar", {"운전 보조", "Assist"},
         [](Canvas &c) {
             car_back(c, 26, 10, 38, 30, kWhite);
             c.line(18, 44, 30, 14, 3, 0xFF7CF09A);
             c.line(72, 44, 60, 14, 3, 0xFF7CF09A);
         }},
        {"main_blackbox", {"블랙박스", "Recorder"},
         [](Canvas &c) {
             c.round_rect(22, 12, 46, 32, 6, kWhite);
             c.circle(45, 28, 11, 0xFF2B3F55);
             c.circle(45, 28, 6, 0xFF5FC0F5);
             c.circle(62, 17, 3, kDanger);
         }},
        {"main_play", {"재생", "Playback"},
         [](Canvas &c) {
             c.circle(45, 28, 18, kWhite);
             c.polygon({P{40, 18}, P{55, 28}, P{40, 38}}, 0xFF2B3F55);
         }},
        {"main_settings", {"환경 설정", "Settings"},
         [](Canvas &c) {
             // Eight teeth at steps of 45 degrees, each a short thick line from radius 12 to
             // radius 19. The ring is drawn afterwards and covers their inner ends.
             for (int i = 0; i < 8; i++) {
                 double a = i * M_PI / 4;
                 c.line(45 + cos(a) * 12, 28 + sin(a) * 12, 45 + cos(a) * 19, 28 + sin(a) * 19, 6,
                        kWhite);
             }
             c.ring(45, 28, 14, 6, kWhite);
         }},
        {"main_install", {"설치", "Install"},
         [](Canvas &c) {
             c.line(30, 42, 56, 16, 6, kWhite);
             c.ring(58, 14, 9, 4, kWhite);
             c.rect(56, 4, 6, 8, 0x00000000);
         }},
        {"main_exit", {"나가기", "Exit"},
         [](Canvas &c) {
             c.line(34, 18, 56, 40, 5, kWhite);
             c.line(56, 18, 34, 40, 5, kWhite);
         }},
    };
    // Six buttons with two languages and two states make 24 pictures. The face goes on before the
    // symbol and the label last at row 58, so the symbols have to stay above that row.
    for (const MainButton &b : mains) {
        p.add_lang_button(b.name, [&](int l, bool pressed) {
            Canvas c(90, 86, 0);
            c.round_rect(0, 2, 90, 84, 12, 0x40000000);
            c.round_rect(0, 0, 90, 84, 12, pressed ? 0xFF0F5E8F : 0xFF2B3F55);
            b.glyph(c);
            c.text(g, pick(b.label, l), 16, 45, 58, kWhite, Align::Center);
            return c;
        });
    }

    // Returns the drawing function for one switch position. label and on are copied because they
    // are parameters of this outer lambda; the renderer is taken by reference and outlives the
    // call.
    auto toggle = [&](const L &label, bool on) {
        return [&, label, on](int l, bool pressed) {
            Canvas c(80, 32, 0);
            c.round_rect(0, 0, 80, 32, 16, pressed ? 0xFF0F5E8F : on ? kOn : kOff);
            // The knob sits at x = 63 for on and mirrored at 80 - 63 = 17 for off. The label takes
            // the free side, centred at 31 or 49.
            c.circle(on ? 63 : 17, 16, 12, kWhite);
            c.text(g, pick(label, l), 14, on ? 31 : 49, 8, kWhite, Align::Center);
            return c;
        };
    };
    p.add_lang_button("rect_btn_on", toggle({"켜짐", "ON"}, true));
    p.add_lang_button("rect_btn_off", toggle({"꺼짐", "OFF"}, false));

    struct RectButton {
        const char *name;
        L label;
        uint32_t colour;
        int w;
    };
    // Height is fixed at 36 and only the width varies, chosen by the length of the label. The
    // names ending in _up and _dn are pictures in their own right; each also gets its "-1" variant
    // from add_lang_button.
    const RectButton buttons[] = {
        {"rect_btn_yes_up", {"예", "Yes"}, kAccent, 70},
        {"rect_btn_no_up", {"아니오", "No"}, 0xFF6B7886, 70},
        {"rect_btn_ok_up", {"확인", "OK"}, kAccent, 70},
        {"rect_btn_format_up", {"포맷", "Format"}, kDanger, 90},
        {"rect_btn_format_dn", {"포맷", "Format"}, 0xFF8E2A27, 90},
        {"rect_btn_init_settings_up", {"초기화", "Reset"}, kDanger, 90},
        {"rect_btn_insmod_prev_up", {"이전", "Back"}, 0xFF6B7886, 70},
        {"rect_btn_insmod_yes_up", {"예", "Yes"}, kAccent, 70},
        {"rect_btn_insmod_ok_up", {"확인", "OK"}, kAccent, 70},
        {"rect_btn_insmod_no_up", {"아니오", "No"}, 0xFF6B7886, 70},
        {"rect_btn_cam_reset_up", {"카메라 초기화", "Reset camera"}, kDanger, 120},
    };
    for (const RectButton &b : buttons)
        p.add_lang_button(b.name, [&](int l, bool pressed) {
            return rect_button(g, pick(b.label, l), b.w, 36, b.colour, pressed);
        });

    // The stored position (278, 2) puts the 40 x 32 button inside the title bar: it ends at column
    // 318 of 320 and row 34 of 35. menu/icons/exit uses the same place, so a change of size or bar
    // height concerns both.
    p.add_button("icon/return", [](bool pressed) {
        Canvas c(40, 32, 0);
        c.round_rect(0, 0, 40, 32, 8, pressed ? 0xFF0F5E8F : kAccent);
        c.ring(22, 16, 8, 3, kWhite);
        // Paints over the upper left quarter of the ring in the face colour to leave an open arc,
        // and the arrowhead then goes into the gap. The colour has to follow pressed exactly as
        // the face does, or a patch would show.
        c.rect(10, 6, 12, 10, pressed ? 0xFF0F5E8F : kAccent);
        c.polygon({P{9, 8}, P{20, 2}, P{20, 14}}, kWhite);
        return c;
    }, 278, 2);
    p.add_button("menu/icons/exit", [](bool pressed) {
        Canvas c(40, 32, 0);
        c.round_rect(0, 0, 40, 32, 8, pressed ? 0xFF0F5E8F : 0xFF6B7886);
        c.line(13, 9, 27, 23, 3, kWhite);
        c.line(27, 9, 13, 23, 3, kWhite);
        return c;
    }, 278, 2);
    p.add_button("msgbox/btn", [&](bool pressed) { return rect_button(g, "", 100, 36, kAccent, pressed); });

    /* radio buttons, arrows, digits */
    p.add_button("icon/circle_btn_on", [](bool pressed) {
        Canvas c(40, 40, 0);
        c.circle(20, 20, 17, kWhite);
        c.ring(20, 20, 17, 3, pressed ? 0xFF0F5E8F : kAccent);
        c.circle(20, 20, 9, pressed ? 0xFF0F5E8F : kAccent);
        return c;
    });
    // The off picture has the same white disc and ring as the on picture but no centre dot; equal
    // sizes keep the circle still when the choice changes.
    p.add_button("icon/circle_btn_off", [](bool pressed) {
        Canvas c(40, 40, 0);
        c.circle(20, 20, 17, kWhite);
        c.ring(20, 20, 17, 3, pressed ? 0xFF0F5E8F : kOff);
        return c;
    });
    // Two pairs of names share one drawing at 36 x 45, the height of the digit tiles below, so
    // arrows and digits line up in a row.
    p.add_button("icon/smart_car_settings_arrow_l", [](bool pr) { return arrow_button(false, pr, 36, 45); });
    p.add_button("icon/smart_car_settings_arrow_r", [](bool pr) { return arrow_button(true, pr, 36, 45); });
    p.add_button("icon/insmod_num_arrow_left", [](bool pr) { return arrow_button(false, pr, 36, 45); });
    p.add_button("icon/insmod_num_arrow_right", [](bool pr) { return arrow_button(true, pr, 36, 45); });
    // The digit is already part of each tile, so no font is needed to show a number made of them.
    // The 36-pixel text starts at row 4 and ends within the 45 rows.
    for (int d = 0; d <= 9; d++) {
        Canvas c(29, 45, 0);
        c.round_rect(0, 0, 29, 45, 5, 0xFF2B3F55);
        c.text(g, std::to_string(d), 36, 15, 4, kWhite, Align::Center);
        p.add("number/digit_29x45_" + std::to_string(d), c);
    }
    // Only an outline; the middle stays transparent, so whatever lies below it remains visible.
    Canvas frame(43, 45, 0);
    frame.round_frame(0, 0, 43, 45, 6, 2, kAccent);
    p.add("number/digit_43x45", frame);
    // The first of each pair goes into the picture's name and the second is what it shows: the
    // name has kph, the picture km/h.
    for (auto [name, text] : {std::pair{"kph", "km/h"}, std::pair{"mph", "mph"}}) {
        Canvas c(28, 20, 0);
        c.text(g, text, 12, 14, 4, kLabel, Align::Center);
        p.add(std::string("number/smart_car_settings_speed_") + name, c);
    }
    for (auto [unit, text] : {std::pair{"kmh", "km/h"}, std::pair{"mph", "mph"}}) {
        for (bool on : {true, false}) {
            p.add_button(std::string("icon/settings_system_text_") + unit + (on ? "_on" : "_off"),
                         [&, text, on](bool pressed) {
                             Canvas c(60, 36, 0);
                             c.round_rect(0, 0, 60, 36, 18, pressed ? 0xFF0F5E8F : on ? kAccent : 0xFFD5DCE3);
                             // White text needs a dark face, which is there when the button is on
                             // or pressed. The light grey resting face takes the dark label colour
                             // instead.
                             c.text(g, text, 16, 30, 9, on || pressed ? kWhite : kLabel, Align::Center);
                             return c;
                         });
        }
    }
    /* language buttons, named in the main folder whatever the language */
    for (auto [name, text] : {std::pair{"main", "한국어"}, std::pair{"sub", "English"}}) {
        // The chosen state is part of the name, and the pressed suffix follows it. For the Korean
        // button this gives language_main, language_main-1, language_main_1 and language_main_1-1
        // after the common prefix.
        for (bool chosen : {false, true}) {
            std::string n = std::string("lang_main/settings_system_language_") + name + (chosen ? "_1" : "");
            p.add_button(n, [&, text, chosen](bool pressed) {
                return rect_button(g, text, 100, 40, chosen ? kAccent : 0xFF6B7886, pressed);
            });
        }
    }
}

void settings_pages(Pack &p)
{
    GlyphRenderer &g = p.g;
    // Shortens the declaration of a full-screen page: it draws the common frame for each language,
    // lets extra paint over it, and stores the result opaque at (0, 0). extra receives the
    // language number, so it can choose its own texts.
    auto add_page = [&](const char *name, const L &title, const std::vector<L> &tabs, int tab_h,
                        int active, const std::vector<RowLabel> &rows,
                        const std::function<void(Canvas &, int)> &extra = nullptr) {
        p.add_lang(name,
                   [&, title, tabs, tab_h, active, rows, extra](int l) {
                       Canvas c = page(g, l, title, tabs, tab_h, active, rows);
                       // extra is empty for pages that need labels only, and calling an empty
                       // std::function would throw.
                       if (extra)
                           extra(c, l);
                       return c;
                   },
                   0, 0, true);
    };
    // A hairline across the content area, starting 6 pixels right of the tab column and ending 6
    // pixels before the screen's edge. The volume page uses it at row 137, halfway between the
    // title bar and the bottom.
    auto rule = [](Canvas &c, int y) { c.rect(103, y, 211, 1, kRule); };

    /* configuration menu */
    add_page("settings_volume_bg", kSettingsTitle, kConfigTabs, 50, 0,
             {{{"스피커", "Speaker"}, 105, 82}, {{"마이크", "Mic"}, 105, 183}},
             [&](Canvas &c, int) { rule(c, 137); });
    add_page("settings_alarm_bg", kSettingsTitle, kConfigTabs, 50, 1,
             {{{"충격 음성", "Impact voice"}, 105, 51},
              {{"추돌 음성", "FCW voice"}, 105, 101},
              {{"차선 음성", "LDW voice"}, 105, 150},
              {{"출발 음성", "Start voice"}, 105, 200}});
    // Written out instead of using add_page, because the card symbol is drawn in the same step as
    // the page. The result is stored the same way, opaque and at the origin.
    p.add_lang("settings_format_bg",
               [&](int l) {
                   Canvas c = page(g, l, kSettingsTitle, kConfigTabs, 50, 2,
                                   {{{"SD 카드를 포맷합니다", "Format the SD card"}, 120, 60},
                                    {{"모든 녹화가 지워집니다", "All recordings are erased"}, 120, 84}});
                   c.round_rect(180, 108, 40, 50, 4, 0xFF2B3F55);
                   // A triangle in the page colour cuts the corner off the card. It would show as
                   // a patch if the background were changed without it.
                   c.polygon({P{180, 108}, P{192, 108}, P{180, 120}}, kContent);
                   for (int i = 0; i < 4; i++)
                       c.rect(190 + i * 7, 112, 4, 10, 0xFFF2C14E);
                   return c;
               },
               0, 0, true);
    p.add_lang("settings_system_bg",
               [&](int l) {
                   Canvas c = page(g, l, kSettingsTitle, kConfigTabs, 50, 3, {});
                   // Four tiles in two columns and two rows below the title bar: i % 2 gives the
                   // column and i / 2 the row. Tile 3 starts at (209, 135). The step is 112 x 100,
                   // while the visible tile is 100 x 88 and set in by 6, which leaves the gaps
                   // between them.
                   for (int i = 0; i < 4; i++) {
                       int x = 97 + (i % 2) * 112, y = 35 + (i / 2) * 100;
                       c.round_rect(x + 6, y + 6, 100, 88, 10, 0xFFE3EAF1);
                       c.text(g, pick(kSystemTabs[i], l), 18, x + 56, y + 40, kTitle, Align::Center);
                   }
                   return c;
               },
               0, 0, true);
    add_page("settings_system_lcd_bg", kSettingsTitle, kSystemTabs, 50, 0,
             {{{"카메라 화면", "Camera view"}, 105, 40},
              {{"전방", "Front"}, 134, 108},
              {{"후방", "Rear"}, 204, 108},
              {{"PIP", "PIP"}, 272, 108},
              {{"화면 꺼짐", "Screen off"}, 105, 140},
              {{"항상 켬", "Never"}, 112, 207},
              {{"30초", "30 s"}, 226, 207}});
    add_page("settings_system_text_bg", kSettingsTitle, kSystemTabs, 50, 1,
             {{{"속도 표시", "Speed"}, 105, 50},
              {{"속도 단위", "Unit"}, 105, 100},
              {{"충돌 시간", "TTC"}, 105, 151},
              {{"수평선", "Horizon"}, 105, 200}});
    add_page("settings_system_language_bg", kSettingsTitle, kSystemTabs, 50, 2,
             {{{"메뉴와 음성 언어", "Menu and voice language"}, 105, 60}});
    add_page("settings_system_language_not_support_bg", kSettingsTitle, kSystemTabs, 50, 2,
             {{{"언어 선택을 지원하지 않습니다", "Language choice not supported"}, 105, 100}});
    // An empty white panel, 210 x 100, on a page without row labels; the picture itself holds no
    // values.
    add_page("settings_system_info_bg", kSettingsTitle, kSystemTabs, 50, 3, {},
             [&](Canvas &c, int) { c.round_rect(104, 50, 210, 100, 8, kWhite); });

    /* recorder settings */
    auto levels = [&](Canvas &c, int l, int y) {
        // Three captions 68 pixels apart, centred at 153, 221 and 289.
        const L names[3] = {{"낮음", "Low"}, {"보통", "Mid"}, {"높음", "High"}};
        for (int i = 0; i < 3; i++)
            c.text(g, pick(names[i], l), 14, 153 + i * 68, y, kLabel, Align::Center);
    };
    add_page("bb_common_setup_bg", kRecTitle, kRecTabs, 50, 0,
             {{{"상시 녹화", "Continuous"}, 105, 52},
              {{"음성 녹음", "Voice rec."}, 105, 100},
              {{"충격 감도", "Impact"}, 105, 140}},
             [&](Canvas &c, int l) { levels(c, l, 205); });
    add_page("bb_resolution_setup_bg", kRecTitle, kRecTabs, 50, 1,
             {{{"녹화 해상도", "Resolution"}, 105, 44},
              {{"1920 x 1080", "1920 x 1080"}, 180, 84},
              {{"1280 x 720", "1280 x 720"}, 180, 139}});
    add_page("bb_cctv_setup_bg", kRecTitle, kRecTabs, 50, 2, {{{"주차 녹화", "Parking rec."}, 105, 116}});
    // Shared by both voltage pages, whose labels sit at the same rows. The two V signs and the
    // decimal point are part of the picture, so they cannot be moved without drawing it again. The
    // language number is ignored.
    auto volt = [&](Canvas &c, int) {
        c.text(g, ".", 28, 216, 182, kLabel, Align::Center);
        c.text(g, "V", 24, 270, 184, kLabel);
        c.text(g, "V", 24, 250, 88, kLabel);
    };
    add_page("bb_voltage_setup_bg", kRecTitle, kRecTabs, 50, 3,
             {{{"현재 전압", "Battery"}, 105, 92}, {{"차단 전압", "Cut-off"}, 105, 145}}, volt);
    // The counterpart of bb_common_setup_bg for the tab set with Impact. The third row is the
    // resolution here, with captions for two choices, because the Resolution tab has given way and
    // the impact settings have a page of their own.
    add_page("bb_common_setup_impact_on_bg", kRecTitle, kRecTabsImpact, 50, 0,
             {{{"상시 녹화", "Continuous"}, 105, 52},
              {{"음성 녹음", "Voice rec."}, 105, 100},
              {{"해상도", "Resolution"}, 105, 140},
              {{"1080p", "1080p"}, 140, 206},
              {{"720p", "720p"}, 230, 206}});
    add_page("bb_impact_setup_impact_on_bg", kRecTitle, kRecTabsImpact, 50, 1,
             {{{"X축", "X"}, 112, 55}, {{"Y축", "Y"}, 112, 120}, {{"Z축", "Z"}, 112, 186}});
    add_page("bb_cctv_setup_impact_on_bg", kRecTitle, kRecTabsImpact, 50, 2,
             {{{"주차 녹화", "Parking rec."}, 105, 116}});
    add_page("bb_voltage_setup_impact_on_bg", kRecTitle, kRecTabsImpact, 50, 3,
             {{{"현재 전압", "Battery"}, 105, 92}, {{"차단 전압", "Cut-off"}, 105, 145}}, volt);

    /* driver-assistance settings */
    add_page("smart_car_op1_settings_onoff_bg", kAdasTitle, kAdasTabs, 66, 0,
             {{{"전방 추돌 경고", "Collision"}, 105, 51},
              {{"차선 이탈 경고", "Lane dep."}, 105, 101},
              {{"앞차 출발 알림", "Car ahead"}, 105, 150},
              {{"보행자 경고", "Pedestrian"}, 105, 200}});
    // The same page without the pedestrian row. The three remaining rows are spread over the same
    // height, at 60, 125 and 189 instead of steps of about 50, so it is more than the longer page
    // with one label removed.
    add_page("smart_car_op1_settings_onoff_bg_no_pd", kAdasTitle, kAdasTabs, 66, 0,
             {{{"전방 추돌 경고", "Collision"}, 105, 60},
              {{"차선 이탈 경고", "Lane dep."}, 105, 125},
              {{"앞차 출발 알림", "Car ahead"}, 105, 189}});
    add_page("smart_car_op1_settings_fcw_bg", kAdasTitle, kAdasTabs, 66, 1,
             {{{"동작 속도", "Speed"}, 105, 56}, {{"2차 경보", "2nd alarm"}, 105, 125},
              {{"경보 시점", "Timing"}, 105, 152}},
             [&](Canvas &c, int l) {
                 const L names[3] = {{"빠름", "Early"}, {"보통", "Normal"}, {"늦음", "Late"}};
                 for (int i = 0; i < 3; i++)
                     c.text(g, pick(names[i], l), 14, 174 + i * 58, 216, kLabel, Align::Center);
             });
    // Same rows as the op1 page, but the timing is shown as a number: a decimal point and the unit
    // for seconds replace the three named steps. The unit is aligned to the right at x = 312, so
    // Korean and English end at the same column.
    add_page("smart_car_op2_settings_fcw_bg", kAdasTitle, kAdasTabs, 66, 1,
             {{{"동작 속도", "Speed"}, 105, 56}, {{"2차 경보", "2nd alarm"}, 105, 125},
              {{"경보 시점", "Timing"}, 105, 152}},
             [&](Canvas &c, int l) {
                 c.text(g, ".", 28, 238, 182, kLabel, Align::Center);
                 c.text(g, pick(L{"초", "s"}, l), 16, 312, 190, kLabel, Align::Right);
             });
    add_page("smart_car_op1_settings_ldw_bg", kAdasTitle, kAdasTabs, 66, 2,
             {{{"동작 속도", "Speed"}, 105, 56},
              {{"왼쪽 감도", "Left"}, 105, 122},
              {{"오른쪽 감도", "Right"}, 105, 188}});
}

void playback_pages(Pack &p)
{
    GlyphRenderer &g = p.g;
    struct Browser {
        const char *name;
        bool four;
        int active;
    };
    // four selects the tab list with Wi-Fi, and with it the lower tabs. active counts within the
    // chosen list, so index 3 is valid only where four is true.
    const Browser browsers[] = {
        {"file_browser_cctv_bg", false, 0},     {"file_browser_event_bg", false, 1},
        {"file_browser_parking_bg", false, 2},  {"file_browser_4w_cctv_bg", true, 0},
        {"file_browser_4w_event_bg", true, 1},  {"file_browser_4w_parking_bg", true, 2},
        {"file_browser_4w_download_bg", true, 3},
    };
    for (const Browser &b : browsers)
        p.add_lang(b.name,
                   [&](int l) {
                       Canvas c = page(g, l, kPbTitle, b.four ? kPbTabs4 : kPbTabs3,
                                       b.four ? 50 : 66, b.active, {});
                       // A plain white area for the list, from (112, 56) to (276, 232). It stays
                       // clear of the tab column on the left and leaves a margin at the right
                       // edge.
                       c.rect(112, 56, 164, 176, kWhite);
                       return c;
                   },
                   0, 0, true);

    // Gives the drawing function for one list button: 0 is an up arrow, 1 a down arrow and any
    // other value the play triangle. kind is copied into the inner lambda, since the outer
    // parameter no longer exists when the picture is drawn.
    auto nav = [](int kind) {
        return [kind](bool pressed) {
            Canvas c(36, 36, 0);
            c.round_rect(0, 0, 36, 36, 8, pressed ? 0xFF0F5E8F : kAccent);
            if (kind == 0)
                c.polygon({P{18, 9}, P{28, 24}, P{8, 24}}, kWhite);
            else if (kind == 1)
                c.polygon({P{8, 12}, P{28, 12}, P{18, 27}}, kWhite);
            else
                c.polygon({P{12, 8}, P{28, 18}, P{12, 28}}, kWhite);
            return c;
        };
    };
    /* where the older list screen puts them; the browser places them from
     * its screen description */
    p.add_button("playlist/pb_list_prev", nav(0), 80, 100);
    p.add_button("playlist/pb_list_next", nav(1), 204, 100);
    p.add_button("playlist/pb_list_play", nav(2), 142, 100);

    // Puts a symbol on the round player face. The symbol is copied into the returned function so
    // that it does not depend on the caller's argument. Only the face reacts to pressing; the
    // white symbol stays as it is.
    auto player = [](const std::function<void(Canvas &)> &glyph) {
        return [glyph](bool pressed) {
            Canvas c(40, 40, 0);
            c.circle(20, 20, 19, pressed ? 0xFF0F5E8F : 0xFF3A4A5A);
            glyph(c);
            return c;
        };
    };
    p.add_button("icon/player_pause_nor", player([](Canvas &c) {
                     c.rect(13, 11, 5, 18, kWhite);
                     c.rect(22, 11, 5, 18, kWhite);
                 }));
    p.add_button("icon/player_resume_nor",
                 player([](Canvas &c) { c.polygon({P{15, 10}, P{30, 20}, P{15, 30}}, kWhite); }));
    p.add_button("icon/player_prev", player([](Canvas &c) {
                     c.rect(10, 12, 3, 16, kWhite);
                     c.polygon({P{29, 12}, P{14, 20}, P{29, 28}}, kWhite);
                 }));
    p.add_button("icon/player_next", player([](Canvas &c) {
                     c.rect(27, 12, 3, 16, kWhite);
                     c.polygon({P{11, 12}, P{26, 20}, P{11, 28}}, kWhite);
                 }));
    p.add_button("icon/player_exit", player([](Canvas &c) {
                     c.line(13, 13, 27, 27, 3, kWhite);
                     c.line(27, 13, 13, 27, 3, kWhite);
                 }));

    Canvas pw(kW, kH, kDark);
    pw.rect(0, 0, kW, 37, 0xFF000000);
    pw.round_rect(4, 41, 46, 46, 8, 0xFF2B3F55);
    pw.round_rect(17, 52, 20, 18, 3, kWhite);
    pw.ring(27, 52, 7, 3, kWhite);
    pw.rect(18, 46, 18, 6, 0xFF2B3F55);
    pw.ring(27, 52, 7, 3, kWhite);
    p.add("password/password_input_on", pw, 0, 0, true);
    // Digits 0 to 9 and, as number 10, the confirming key. It is named key_ok but shows OK in
    // capitals, and it alone is green. The keys are the same for both menu languages, so they are
    // kept outside the language folders.
    for (int k = 0; k <= 10; k++) {
        std::string label = k == 10 ? "OK" : std::to_string(k);
        p.add_button("password/key_" + std::string(k == 10 ? "ok" : std::to_string(k)),
                     [&, label, k](bool pressed) {
                         return rect_button(g, label.c_str(), 60, 40, k == 10 ? kOn : 0xFF3A4A5A,
                                            pressed, 24);
                     });
    }
}

void installation(Pack &p)
{
    GlyphRenderer &g = p.g;
    struct Wizard {
        const char *name;
        std::vector<L> lines;
    };
    // One entry per wizard page with one or two lines of message. wizard_page centres either count
    // in its box but does not wrap, so a long sentence has to be split here by hand, in both
    // languages at the same place.
    const Wizard pages[] = {
        {"install_mode_start_bg", {{"카메라 설치를 시작합니다", "Let's set the camera up."}}},
        {"install_mode_power_select_bg", {{"전원 배선을 확인할까요?", "Check the power wiring?"}}},
        {"install_mode_power_off_verify_bg",
         {{"시동을 끄고", "Switch the ignition off,"}, {"확인을 누르세요", "then press OK."}}},
        {"install_mode_con_ok_bg", {{"확인되었습니다", "Confirmed."}}},
        {"install_mode_err_acc_bg",
         {{"시동 신호가 맞지 않습니다", "Ignition signal not right."}, {"배선을 확인하세요", "Check the wiring."}}},
        {"install_mode_power_on_verify",
         {{"시동을 켜고", "Switch the ignition on,"}, {"확인을 누르세요", "then press OK."}}},
        {"install_mode_turn_signal_select_bg", {{"방향 지시등을 확인할까요?", "Check the turn signals?"}}},
        {"install_mode_turn_signal_verify_start_bg",
         {{"방향 지시등을 모두 끄고", "Switch both turn signals off,"}, {"확인을 누르세요", "then press OK."}}},
        {"install_mode_turn_signal_both_off_bg", {{"두 화살표가 꺼져 있나요?", "Are both arrows off?"}}},
        {"install_mode_turn_signal_left_bg",
         {{"왼쪽 지시등을 켜세요", "Switch the left signal on."}, {"왼쪽만 켜졌나요?", "Is only the left lit?"}}},
        {"install_mode_turn_signal_right",
         {{"오른쪽 지시등을 켜세요", "Switch the right signal on."}, {"오른쪽만 켜졌나요?", "Is only the right lit?"}}},
        {"install_mode_turn_signal_both_on_bg", {{"두 화살표가 켜져 있나요?", "Are both arrows lit?"}}},
        {"install_mode_turn_signal_one_on", {{"한쪽만 켜져 있나요?", "Is only one arrow lit?"}}},
        {"install_mode_err_turn_signal_bg",
         {{"방향 지시등 신호가 맞지 않습니다", "Turn-signal inputs not right."}}},
        {"install_mode_turn_active_bg", {{"지시등 신호 방식을 고르세요", "Choose the signal polarity."}}},
        {"install_mode_spec_start_bg", {{"차량 정보를 입력합니다", "Enter the vehicle data."}}},
        {"install_mode_spec_height_bg", {{"카메라 높이 (도로에서)", "Camera height above road"}}},
        {"install_mode_spec_width_bg", {{"차량 폭", "Vehicle width"}}},
        {"install_mode_position_bg", {{"카메라 장착 위치", "Camera position"}}},
        {"install_mode_position_distance_bg",
         {{"차량 중앙에서의 거리", "Distance from the centre line"}}},
        {"install_mode_caution_adas_bg",
         {{"경고는 운전을 돕기 위한 것입니다", "Warnings only assist the driver."},
          {"항상 안전하게 운전하세요", "Always drive carefully."}}},
        {"install_mode_cam_init_start_bg", {{"카메라 기울기를 맞춥니다", "Now align the camera tilt."}}},
        {"install_mode_cam_init_fix_bg",
         {{"화살표 방향으로 카메라를", "Tilt the camera the way"}, {"기울이세요", "the arrow shows."}}},
        {"install_mode_finish_bg", {{"설치가 끝났습니다", "Installation complete."}}},
    };
    // Each page is the common frame plus a few extras that depend on its name. Renaming a page
    // here can therefore also drop its additional captions, with no error to show for it.
    for (const Wizard &w : pages) {
        std::string name = w.name;
        p.add_lang(name,
                   [&](int l) {
                       Canvas c = wizard_page(g, l, w.lines);
                       // Matches part of the name, since height and width pages take the same
                       // reading at the same place. The distance page is tested separately,
                       // because its reading starts 5 pixels further left.
                       if (name.find("spec_height") != std::string::npos ||
                           name.find("spec_width") != std::string::npos)
                           c.text(g, "0 cm", 28, 198, 128, kLabel);
                       if (name.find("position_distance") != std::string::npos)
                           c.text(g, "0 cm", 28, 193, 128, kLabel);
                       if (name.find("turn_active") != std::string::npos) {
                           c.text(g, pick(L{"높음(+)", "High"}, l), 14, 104, 172, kLabel, Align::Center);
                           c.text(g, pick(L{"낮음(-)", "Low"}, l), 14, 196, 172, kLabel, Align::Center);
                       }
                       // Compared in full, to single out the page that asks for the position. Its
                       // three captions are 68 pixels apart, centred at 102, 170 and 238.
                       if (name == "install_mode_position_bg") {
                           const L pos[3] = {{"왼쪽", "Left"}, {"가운데", "Centre"}, {"오른쪽", "Right"}};
                           for (int i = 0; i < 3; i++)
                               c.text(g, pick(pos[i], l), 14, 102 + i * 68, 172, kLabel, Align::Center);
                       }
                       return c;
                   },
                   0, 0, true);
    }

    /* installation screen pages */
    auto install_page = [&](const char *name, int active, const std::vector<RowLabel> &rows) {
        p.add_lang(name, [&, active, rows](int l) {
            return page(g, l, kInstallTitle, kInstallTabs, 50, active, rows);
        }, 0, 0, true);
    };
    install_page("install_type_bg", 0, {});
    install_page("install_position_bg", 1,
                 {{{"장착 위치", "Mounting"}, 105, 40}, {{"중앙 거리", "Offset"}, 105, 140}});
    install_page("install_dimension_bg", 2,
                 {{{"높이", "Height"}, 105, 52}, {{"차폭", "Width"}, 105, 117}, {{"지시등", "Signal"}, 105, 183}});
    install_page("install_cam_reset_bg", 3, {{{"기울기", "Tilt"}, 105, 72}});
    // 280 x 180 at (20, 30) is centred on the screen. The car-type warning below is narrower and
    // starts at x = 120, to the right of the tab column.
    p.add_lang("install_warn_popup", [&](int l) {
        return popup(g, l, 280, 180,
                     {{"설치 값을 바꾸면", "Changing these values"},
                      {"경고 동작이 달라집니다", "changes the warnings."},
                      {"정확히 입력하세요", "Enter them exactly."}});
    }, 20, 30);
    p.add_lang("install_car_type_warning_popup", [&](int l) {
        return popup(g, l, 190, 150,
                     {{"차종을 바꾸면", "The car type sets"}, {"높이와 폭이 바뀝니다", "height and width."}});
    }, 120, 50);
    // The inner index is the language number itself, so Korean has to stand first, as in pick.
    const char *cars[6][2] = {{"승용", "Sedan"}, {"SUV", "SUV"}, {"트럭", "Truck"},
                              {"소형", "Compact"}, {"승합", "Van"}, {"버스", "Bus"}};
    // The chosen state is marked by _f in the name and the accent colour on the face. Six types,
    // two choices, two languages and two states make 48 pictures. A name reads
    // lang_sub/install_car_type_2_f-1.
    for (int i = 0; i < 6; i++) {
        for (bool chosen : {false, true}) {
            std::string n = "install_car_type_" + std::to_string(i) + (chosen ? "_f" : "");
            p.add_lang_button(n, [&, i, chosen](int l, bool pressed) {
                Canvas c(64, 70, 0);
                c.round_rect(0, 0, 64, 70, 10, pressed ? 0xFF0F5E8F : chosen ? kAccent : 0xFF2B3F55);
                car_back(c, 12, 8, 40, 32, kWhite);
                c.text(g, cars[i][l], 14, 32, 48, kWhite, Align::Center);
                return c;
            });
        }
    }
    // Three camera positions, each plain and chosen, without text and so without a language
    // folder.
    for (int i = 0; i < 3; i++) {
        for (bool chosen : {false, true}) {
            std::string n = "icon/install_pos_" + std::to_string(i) + (chosen ? "_f" : "");
            p.add_button(n, [i, chosen](bool pressed) {
                Canvas c(60, 50, 0);
                c.round_rect(0, 0, 60, 50, 8, pressed ? 0xFF0F5E8F : chosen ? kAccent : 0xFF2B3F55);
                c.polygon({P{8, 40}, P{14, 12}, P{46, 12}, P{52, 40}}, 0xFF9FD3F5);
                // The red dot marks the camera on the windscreen: x is 18, 30 or 42 for positions
                // 0, 1 and 2. 30 is the middle of the 60-pixel button.
                c.circle(18 + i * 12, 18, 5, kDanger);
                return c;
            });
        }
    }
    // The signs are drawn as text at size 24 instead of the usual 16, to be readable on their own.
    // high stands for plus and low for minus, as the captions on the turn_active wizard page do.
    for (auto [n, text] : {std::pair{"high", "+"}, std::pair{"low", "-"}}) {
        for (bool chosen : {false, true}) {
            std::string name = std::string("icon/install_turn_") + n + (chosen ? "_f" : "");
            p.add_button(name, [&, text, chosen](bool pressed) {
                return rect_button(g, text, 70, 36, chosen ? kAccent : 0xFF6B7886, pressed, 24);
            });
        }
    }

    /* wizard pieces */
    for (bool right : {false, true})
        for (bool on : {false, true}) {
            // Arrow and disc are separate canvases joined by paste. These are indicators and not
            // buttons: they are added once per state and have no "-1" picture.
            Canvas c(48, 48, 0);
            c.circle(24, 24, 23, 0xFF2B3F55);
            Canvas a(48, 48, 0);
            turn_arrow(a, 48, 48, right, on ? 0xFF3DF06A : 0xFF56616C);
            c.paste(a, 0, 0);
            p.add(std::string("icon/turn_arrow_insmode_") + (right ? "right" : "left") + (on ? "_on" : "_off"), c);
        }
    // The inner dot appears only in the on picture. The pressed face is the same for both, so
    // while the button is held the dot alone tells the states apart.
    for (bool on : {false, true})
        p.add_button(std::string("icon/insmod_tgl_") + (on ? "on" : "off"), [on](bool pressed) {
            Canvas c(60, 50, 0);
            c.round_rect(0, 0, 60, 50, 10, pressed ? 0xFF0F5E8F : on ? kAccent : 0xFFD5DCE3);
            c.circle(30, 25, 12, kWhite);
            if (on)
                c.circle(30, 25, 6, kAccent);
            return c;
        });
    // Three signs, each lit and unlit: a triangle up, a tick for ok and a triangle down. The
    // colours for lit and unlit are those of the function buttons in the live view.
    for (const char *kind : {"up", "ok", "dn"})
        for (bool on : {false, true}) {
            std::string k = kind;
            Canvas c(54, 54, 0);
            c.circle(27, 27, 26, on ? 0xFF1E7A43 : 0xFF3A4550);
            uint32_t col = on ? 0xFF7CF09A : 0xFF8A96A2;
            if (k == "up")
                c.polygon({P{27, 12}, P{42, 34}, P{12, 34}}, col);
            else if (k == "dn")
                c.polygon({P{12, 20}, P{42, 20}, P{27, 42}}, col);
            else {
                c.line(16, 28, 24, 37, 5, col);
                c.line(24, 37, 39, 18, 5, col);
            }
            p.add("icon/cam_arrow_" + k + (on ? "_on" : "_off"), c);
        }
    // Just a dark translucent strip of 100 x 24 without any content.
    Canvas clear(100, 24, 0xC0101820);
    p.add("icon/cam_gsensor_clear", clear);
    // A greyed OK button with the same size and label as rect_btn_insmod_ok_up has in English. It
    // is added as a single picture, so there is no pressed variant.
    p.add("icon/rect_btn_insmode_ok_clear", rect_button(g, "OK", 70, 36, 0xFFB4BDC6, false));
    // The lines cross at (15, 15), the middle of the 30 x 30 canvas, which is the point to aim at.
    // Pressed and resting pictures are the same, so the target does not change under the finger.
    Canvas cross(30, 30, 0);
    cross.ring(15, 15, 12, 2, kDanger);
    cross.line(15, 0, 15, 30, 2, kDanger);
    cross.line(0, 15, 30, 15, 2, kDanger);
    cross.circle(15, 15, 2, kDanger);
    p.add_button("icon/touch_calib", [&](bool) { return cross; });
}

void popups(Pack &p)
{
    GlyphRenderer &g = p.g;
    struct Popup {
        const char *name;
        std::vector<L> lines;
        uint32_t accent;
        int w, h, x, y;
    };
    // Texts, accent, size and stored position of each message box. The position is the upper left
    // corner on the screen: 190 x 140 at (114, 74) starts right of the 97-pixel tab column and
    // ends at (304, 214). The accent follows the message: red before something is erased or after
    // a failure, amber for a question or a wait, green for success, grey for not supported.
    const Popup list[] = {
        {"not_support_popup", {{"지원하지 않습니다", "Not supported"}}, kOff, 190, 100, 116, 64},
        {"bb_resolution_format_popup",
         {{"해상도를 바꾸려면", "Changing the resolution"}, {"SD 카드를 포맷합니다", "formats the SD card."}, {"계속할까요?", "Continue?"}},
         kAmber, 190, 140, 114, 74},
        {"settings_format_popup", {{"SD 카드를 포맷할까요?", "Format the SD card?"}}, kDanger, 190, 140, 114, 74},
        {"settings_format_start_popup", {{"포맷 중입니다", "Formatting..."}, {"잠시 기다리세요", "Please wait."}}, kAmber, 190, 140, 114, 74},
        {"settings_format_end_popup", {{"포맷이 끝났습니다", "Format complete."}}, kOn, 190, 140, 114, 74},
        {"settings_format_fail_popup", {{"포맷하지 못했습니다", "Format failed."}, {"카드를 확인하세요", "Check the SD card."}}, kDanger, 190, 140, 114, 74},
        {"bb_resolution_change_popup", {{"해상도가 바뀌었습니다", "Resolution changed."}, {"다시 시작합니다", "Restarting..."}}, kOn, 190, 140, 114, 74},
        {"settings_system_info_reset_verify_popup", {{"모든 설정을", "Reset all"}, {"초기화할까요?", "settings?"}}, kDanger, 190, 140, 114, 74},
        {"settings_system_info_reset_end", {{"초기화되었습니다", "Settings reset."}, {"설치를 다시 합니다", "Install again."}}, kOn, 190, 140, 114, 74},
        {"bb_reset_check_popup", {{"바꾼 위치는", "A new position"}, {"재시작 후 적용됩니다", "needs a restart."}, {"재시작할까요?", "Restart now?"}}, kAmber, 190, 140, 114, 74},
        {"bb_reset_popup", {{"다시 시작합니다", "Restarting..."}}, kAmber, 190, 140, 114, 74},
    };
    // Popups keep their alpha, unlike the full pages, because the rounded corners and the shadow
    // have to blend with the screen below.
    for (const Popup &pu : list)
        p.add_lang(pu.name, [&](int l) { return popup(g, l, pu.w, pu.h, pu.lines, pu.accent); }, pu.x,
                   pu.y);
}

/* Texts the screens draw with the bitmap fonts besides ASCII. */
const char *const kFontTexts[] = {
    "펌웨어 업그레이드를 진행중입니다",
    "전원을 끄지 마십시오",
    "포인터를 터치해주세요",
    "°",
};

} // namespace

// Runs the drawing groups one after another into a single pack. Their order has no effect on the
// package, which is sorted by name when it is written; what matters is that no two groups use the
// same name.
std::vector<BpkImage> build_images(GlyphRenderer &g)
{
    Pack p(g);
    start_and_logos(p);
    live_view(p);
    menus(p);
    settings_pages(p);
    playback_pages(p);
    installation(p);
    popups(p);
    // p.images is a member and not a local variable, so without std::move the return would copy
    // all the pixels.
    return std::move(p.images);
}

// The set removes repeated characters and puts the rest in ascending order. Any non-ASCII
// character the fonts are to contain has to occur in kFontTexts; adding the text there is enough.
std::vector<uint32_t> font_code_points()
{
    std::set<uint32_t> cps;
    for (uint32_t c = 0x20; c <= 0x7E; c++)
        cps.insert(c);
    for (const char *t : kFontTexts)
        for (uint32_t c : utf8_code_points(t))
            cps.insert(c);
    return {cps.begin(), cps.end()};
}

// Makes one image per character at the given cell height. A character that no face can render is
// left out and the rest goes on, so the result may hold fewer glyphs than font_code_points lists.
std::vector<BpkImage> build_font(GlyphRenderer &g, int height)
{
    std::vector<BpkImage> glyphs;
    for (uint32_t cp : font_code_points()) {
        Coverage cov;
        if (!g.render(cp, height, cov))
            continue;
        BpkImage im;
        char name[16];
        // The glyph's name is its code point in lower-case hexadecimal with at least four digits:
        // A becomes 0041 and U+D38C becomes d38c.
        snprintf(name, sizeof(name), "%04x", cp);
        im.name = name;
        // Four bytes per pixel: the colour in RGB565, the coverage and a zero byte. The factor 4
        // below and the size check in write_bpk both depend on this format.
        im.format = 4;
        im.width = cov.w;
        im.height = cov.h;
        im.pixels.resize(cov.a.size() * 4);
        for (size_t i = 0; i < cov.a.size(); i++) {
            im.pixels[i * 4] = 0xFF; /* white; the colour is given when drawn */
            im.pixels[i * 4 + 1] = 0xFF;
            im.pixels[i * 4 + 2] = cov.a[i];
            im.pixels[i * 4 + 3] = 0;
        }
        // x and y keep their default of 0, and run-length coding stays switched on; long stretches
        // of equal pixels, such as the empty part of a cell, become short repeat records.
        glyphs.push_back(std::move(im));
    }
    return glyphs;
}

} // namespace guires
