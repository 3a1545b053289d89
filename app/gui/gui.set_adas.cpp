/*
 * gui.set_adas.cpp - the driver-assistance settings screen.
 *
 * Three pages behind invisible tabs on the left edge: the on/off switches
 * of the warnings, the forward-collision page (speed, second alarm,
 * warning time as three levels or in 100 ms steps) and the lane-departure
 * page (speed, left and right sensitivity). Every edit changes the working
 * copy tmpUsetup only; the return button commits it (the menu framework),
 * which saves the setup and makes the driver-assistance engine reload it.
 *
 * Callers: the main menu (OnClickEnterAdasCam); everything runs on the GUI
 * thread.
 *
 * DESIGN: every step rule computes in int and clamps into its range, so a
 * value never wraps from one end of its unsigned range to the other (0
 * minus a step stays at the bottom, never becomes the top). Pages
 * normalise the values they show when built, which writes the working copy
 * even when the user changes nothing there.
 */
#include "gui.settings.h"

#include "gui.internal.h"
#include "system.setup.h"
#include "ui.api.h"
#include "ui.data.h"

#include <algorithm>
#include <cstdio>

// Builds each page by creating widgets under a new root and keeping the handles it needs later in
// the file-scope variables below. A click callback then edits tmpUsetup through a store or step
// helper and redraws through those handles, so a draw function relies on its page having created
// its images first. Speeds stay in km/h in the setup whatever unit is shown; only the drawing
// converts them. ObjAdasGroup and g_idle are shared by the pages: the message handler passes both
// to the settings menu rule with every message.
ObjGroup ObjAdasGroup;

namespace {

// Upper end of the forward-collision speed in km/h. The lower end is the special value 1, which
// fcw_speed_store handles by itself.
constexpr int kFcwSpeedMax = 80;
constexpr int kLdwSpeedMin = 40;
constexpr int kLdwSpeedMax = 80;
// Warning time in ms. The upper bound keeps the value within the two digits adascam_draw_ttc has,
// seconds and tenths: 3000 shows as 3 and 0.
constexpr int kTtcMin = 100;
constexpr int kTtcMax = 3000;
constexpr int kTtcStep = 100;
constexpr int kStepMin = 1;
constexpr int kStepMax = 9;
// Warning time in ms for each level, indexed by the level number, so level 0 warns earliest.
// Draw_AdasCam_Fcw searches this table backwards, from the stored time to the button to light.
constexpr uint32_t kLevelMs[3] = {1100, 900, 700};

/* Handles of the page on display. */
int hfcw_func_tgl_onoff, hldw_func_tgl_onoff, hbnw_func_tgl_onoff, hpd_func_tgl_onoff;
int hfcw_func_tgl_2th_onoff;
// Filled only by the three-level layout of the forward-collision page; level_button, reachable
// from those buttons alone, relies on that.
int hfcw_tgl_sense[3];
// Used by both the forward-collision and the lane-departure page. Each page overwrites the pair
// when built, so the handles belong to the page built last.
int h_speed_digits[2];
int h_ttc_digits[2];
int h_step_l_digit, h_step_r_digit;
MenuIdle g_idle; /* seconds without input, backlight off */

// Picks between the two layouts of the forward-collision page: nonzero gives arrows in 100 ms
// steps, zero gives the three level buttons.
int ttc_ms_layout()
{
    return stFeatureCfg.usFcwTtcMsEnable != 0;
}

int new_page(const char *background)
{
    int root = settings_new_page(&ObjAdasGroup);
    settings_background(root, -1, -1, background);
    return root;
}

/* A tab to another page; recorded in the group when `group` is given. */
int tab(ObjGroup *group, int root, int y, XObjFn page)
{
    return settings_tab(group, root, 0, y, "displayunit/trans_97_66", page);
}

// Closes the on/off and forward-collision pages. `counted` is the group's size taken before the
// tabs were added; writing it back keeps tabs and return button out of the buttons the inactivity
// rule hides and shows.
void finish_page(int root, int counted)
{
    settings_return(nullptr, root, OnClickGoBackMenu);
    ObjAdasGroup.count = counted;
    UIobj_SetMsgHandler(root, UIApp_Menu_AdasCam_Handler);
    UIApp_RefreshAll();
}

/* A speed as the user reads it: km/h, or mph with the mph unit. */
int shown_speed(int kmh, bool fcw)
{
    // Integer arithmetic rounds down: 80 km/h gives 4960 / 100 = 49 mph. The lowest
    // forward-collision speed, 1 km/h, would give 62 / 100 = 0, so the next line lifts it to 1.
    int v = tmpUsetup.usDisplaySpeedUnit == 1 ? kmh * 62 / 100 : kmh;
    return fcw && v == 0 ? 1 : v;
}

// h[0] takes the left digit and h[1] the right one. Callers pass single digits, already reduced
// modulo 10.
void draw_two(const int h[2], int hi, int lo)
{
    settings_set_digit(h[0], hi);
    settings_set_digit(h[1], lo);
}

void unit_image(int root)
{
    // Any other unit value gets no unit image, while shown_speed treats it as km/h.
    if (tmpUsetup.usDisplaySpeedUnit == 0)
        settings_image(root, 290, 94, "number/smart_car_settings_speed_kph");
    else if (tmpUsetup.usDisplaySpeedUnit == 1)
        settings_image(root, 290, 94, "number/smart_car_settings_speed_mph");
}

/* FCW speed: 1, or 10 .. 80 in steps of 10; the low speed follows. */
void fcw_speed_store(int speed)
{
    // Caps first, then rounds down to a multiple of ten: 90 becomes 80 and 37 becomes 30. Values 1
    // to 9 become 0 and so end up in the branch below, which is how the stored 1 survives a second
    // pass.
    speed = std::min(speed, kFcwSpeedMax) / 10 * 10;
    if (speed <= 0) {
        // Here the low speed equals the high one, since 1 - 5 would be negative and wrap in the
        // unsigned field.
        tmpUsetup.usFcw_SpeedHi = 1;
        tmpUsetup.usFcw_SpeedLo = 1;
        return;
    }
    tmpUsetup.usFcw_SpeedHi = static_cast<uint16_t>(speed);
    // At least 5, because the smallest speed that gets here is 10.
    tmpUsetup.usFcw_SpeedLo = static_cast<uint16_t>(speed - 5);
}

// Keeps the lane-departure pair in step: the high speed is 40 to 80 in tens and the low speed 5
// below it, so 55 is stored as 50 and 45.
void ldw_speed_store(int speed)
{
    speed = std::clamp(speed, kLdwSpeedMin, kLdwSpeedMax) / 10 * 10;
    tmpUsetup.usLdw_SpeedHi = static_cast<uint16_t>(speed);
    tmpUsetup.usLdw_SpeedLo = static_cast<uint16_t>(speed - 5);
}

// Moves a sensitivity by one in the direction of `delta`, whose size does not matter, and returns
// the stored result.
int step_change(int16_t *field, int delta)
{
    UIAPI_SND_EffectButton();
    int v = *field;
    if (delta > 0 && v <= kStepMax - 1)
        v++;
    else if (delta < 0 && v > kStepMin)
        v--;
    // Matters only for a field that was already out of range: 0 with a down step stays 0 above and
    // becomes 1 here, and 12 with a down step becomes 11 and then 9.
    v = std::clamp(v, kStepMin, kStepMax);
    *field = static_cast<int16_t>(v);
    return v;
}

// The common body of the three level clicks: stores the level, then relights the radio buttons so
// that only the chosen one is on. Callers pass 0 to 2, so the store's refusal of other levels
// cannot occur here.
int level_button(int level)
{
    UIAPI_SND_EffectButton();
    s_adascam_fcw_tgl_sense_onoff(level);
    settings_radio(hfcw_tgl_sense, 3, level);
    UIApp_RefreshAll();
    return 1;
}

} // namespace

/* ------------------------------------------------------------------------ */
/* Entry and pages                                                           */
/* ------------------------------------------------------------------------ */

int OnClickEnterAdasCam(int, void *)
{
    return settings_slide_in(Draw_AdasCam);
}

// Entry to the screen, on its on/off page. The tabs call the page functions directly, so this is
// the only place here that resets the inactivity state; a change of page does not start it afresh.
int Draw_AdasCam(void)
{
    Draw_AdasCam_OnOff();
    g_idle = {};
    UIApp_RefreshAll();
    return 0;
}

// Lays out three or four switches from one table. Without the uPdEnable feature the rows use the
// wider spacing in `y` and the fourth, marked by y = -1, is left out.
int Draw_AdasCam_OnOff(void)
{
    UIAPI_SND_EffectButton();
    bool pd = stFeatureCfg.uPdEnable != 0;
    int root = new_page(pd ? "smart_car_op1_settings_onoff_bg" : "smart_car_op1_settings_onoff_bg_no_pd");
    struct Row {
        uint16_t *field;
        int *handle;
        XObjFn click;
        int y_pd, y;
    } rows[] = {
        {&tmpUsetup.usFcw_On, &hfcw_func_tgl_onoff, adascam_function_fcw_tgl, 43, 52},
        {&tmpUsetup.usLdw_On, &hldw_func_tgl_onoff, adascam_function_ldw_tgl, 93, 117},
        {&tmpUsetup.usBnw_On, &hbnw_func_tgl_onoff, adascam_function_bnw_tgl, 142, 181},
        {&tmpUsetup.usPd_On, &hpd_func_tgl_onoff, adascam_function_pd_tgl, 192, -1},
    };
    // The fourth row may be skipped below; clearing its handle first keeps one from an earlier
    // page from remaining.
    hpd_func_tgl_onoff = 0;
    for (const Row &r : rows) {
        if (!pd && r.y < 0)
            continue;
        *r.handle = settings_button(&ObjAdasGroup, root, 224, pd ? r.y_pd : r.y,
                                    settings_toggle_image(*r.field), 0, r.click);
    }
    // Taken before the tabs are added, for finish_page. The tab rows 35, 101 and 167 are 66 apart,
    // and each page creates only the two that lead to the other pages.
    int counted = ObjAdasGroup.count;
    tab(nullptr, root, 101, settings_click<Draw_AdasCam_Fcw>);
    tab(nullptr, root, 167, settings_click<Draw_AdasCam_Ldw>);
    finish_page(root, counted);
    return 0;
}

// Corrects the speed in the working copy before showing it, then builds the warning-time part in
// one of two layouts. The digit images are created as 0 and filled by the draw calls, which
// therefore must come after them.
int Draw_AdasCam_Fcw(void)
{
    UIAPI_SND_EffectButton();
    bool ms = ttc_ms_layout();
    int root = new_page(ms ? "smart_car_op2_settings_fcw_bg" : "smart_car_op1_settings_fcw_bg");
    settings_button(&ObjAdasGroup, root, 174, 42, "icon/smart_car_settings_arrow_l", 0, adascam_fcw_speed_dn);
    settings_button(&ObjAdasGroup, root, 272, 42, "icon/smart_car_settings_arrow_r", 0, adascam_fcw_speed_up);
    h_speed_digits[0] = settings_image(root, 213, 44, settings_digit_name(0));
    h_speed_digits[1] = settings_image(root, 242, 44, settings_digit_name(0));

    // Only 0 and values above 80 are logged. An in-between value such as 37 is rounded to 30 by
    // fcw_speed_store without a message.
    int speed = tmpUsetup.usFcw_SpeedHi;
    if (speed == 0) {
        printf("Menu ADAS:change FCW Speed %d->%d\n", speed, 1);
        speed = 1;
    } else if (speed > kFcwSpeedMax) {
        printf("Menu ADAS:change FCW Speed %d->%d\n", speed, kFcwSpeedMax);
        speed = kFcwSpeedMax;
    }
    // Called even for a valid speed, so that the low speed is brought into line with the high one
    // as well.
    fcw_speed_store(speed);
    adascam_draw_fcw_speed();
    unit_image(root);

    hfcw_func_tgl_2th_onoff = settings_button(nullptr, root, 200, 117,
                                              settings_toggle_image(tmpUsetup.usFcw_SndEffect2), 0,
                                              adascam_function_fcw_tgl_2th);
    if (ms) {
        settings_button(nullptr, root, 162, 172, "icon/smart_car_settings_arrow_l", 0, adascam_fcw_ttc_dn);
        settings_button(nullptr, root, 276, 172, "icon/smart_car_settings_arrow_r", 0, adascam_fcw_ttc_up);
        h_ttc_digits[0] = settings_image(root, 202, 174, settings_digit_name(0));
        h_ttc_digits[1] = settings_image(root, 246, 174, settings_digit_name(0));
        adascam_draw_ttc();
    } else {
        // The middle level is the fallback: a stored time matching none of the three, say 1000 ms,
        // leaves `on` at 1 and is replaced by 900 ms below. A match leaves the time untouched.
        int on = 1;
        for (int i = 0; i < 3; i++)
            if (tmpUsetup.usFcw1_TTCSense_Ms == kLevelMs[i])
                on = i;
        if (tmpUsetup.usFcw1_TTCSense_Ms != kLevelMs[on])
            tmpUsetup.usFcw1_TTCSense_Ms = static_cast<uint16_t>(kLevelMs[1]);
        const int xs[3] = {154, 211, 270};
        XObjFn clicks[3] = {adascam_fcw_tgl_sense0, adascam_fcw_tgl_sense1, adascam_fcw_tgl_sense2};
        for (int i = 0; i < 3; i++)
            hfcw_tgl_sense[i] = settings_button(&ObjAdasGroup, root, xs[i], 173,
                                                i == on ? "icon/circle_btn_on" : "icon/circle_btn_off",
                                                0, clicks[i]);
    }
    int counted = ObjAdasGroup.count;
    tab(nullptr, root, 35, settings_click<Draw_AdasCam_OnOff>);
    tab(nullptr, root, 167, settings_click<Draw_AdasCam_Ldw>);
    finish_page(root, counted);
    return 0;
}

// Unlike the other two pages, this one records its tabs and return button in the group too, so it
// finishes without finish_page, which would set the count back.
int Draw_AdasCam_Ldw(void)
{
    UIAPI_SND_EffectButton();
    int root = new_page("smart_car_op1_settings_ldw_bg");
    settings_button(&ObjAdasGroup, root, 174, 42, "icon/smart_car_settings_arrow_l", 0, adascam_ldw_speed_dn);
    settings_button(&ObjAdasGroup, root, 272, 42, "icon/smart_car_settings_arrow_r", 0, adascam_ldw_speed_up);
    h_speed_digits[0] = settings_image(root, 213, 44, settings_digit_name(0));
    h_speed_digits[1] = settings_image(root, 242, 44, settings_digit_name(0));

    int speed = tmpUsetup.usLdw_SpeedHi;
    // A speed outside 40 to 80 goes to the nearer end and is logged, so 0 becomes 40; the rounding
    // to tens happens in ldw_speed_store, unlogged.
    int fixed = std::clamp(speed, kLdwSpeedMin, kLdwSpeedMax);
    if (fixed != speed)
        printf("Menu ADAS:change LDW Speed %d->%d\n", speed, fixed);
    ldw_speed_store(fixed);
    adascam_draw_speed();
    unit_image(root);

    settings_button(&ObjAdasGroup, root, 174, 108, "icon/smart_car_settings_arrow_l", 0, adascam_ldw_step_l_dn);
    settings_button(&ObjAdasGroup, root, 272, 108, "icon/smart_car_settings_arrow_r", 0, adascam_ldw_step_l_up);
    settings_image(root, 220, 110, "number/digit_43x45");
    h_step_l_digit = settings_image(root, 227, 110, settings_digit_name(0));
    settings_button(&ObjAdasGroup, root, 174, 174, "icon/smart_car_settings_arrow_l", 0, adascam_ldw_step_r_dn);
    settings_button(&ObjAdasGroup, root, 272, 174, "icon/smart_car_settings_arrow_r", 0, adascam_ldw_step_r_up);
    settings_image(root, 220, 176, "number/digit_43x45");
    h_step_r_digit = settings_image(root, 227, 176, settings_digit_name(0));
    adascam_draw_ldw_step_l();
    adascam_draw_ldw_step_r();

    tab(&ObjAdasGroup, root, 35, settings_click<Draw_AdasCam_OnOff>);
    tab(&ObjAdasGroup, root, 101, settings_click<Draw_AdasCam_Fcw>);
    settings_return(&ObjAdasGroup, root, OnClickGoBackMenu);
    UIobj_SetMsgHandler(root, UIApp_Menu_AdasCam_Handler);
    UIApp_RefreshAll();
    return 0;
}

/* ------------------------------------------------------------------------ */
/* Switches and levels                                                       */
/* ------------------------------------------------------------------------ */

int adascam_function_fcw_tgl(int hObj, void *)
{
    return settings_toggle(&tmpUsetup.usFcw_On, hObj);
}

int adascam_function_ldw_tgl(int hObj, void *)
{
    return settings_toggle(&tmpUsetup.usLdw_On, hObj);
}

int adascam_function_bnw_tgl(int hObj, void *)
{
    return settings_toggle(&tmpUsetup.usBnw_On, hObj);
}

int adascam_function_pd_tgl(int hObj, void *)
{
    return settings_toggle(&tmpUsetup.usPd_On, hObj);
}

int adascam_function_fcw_tgl_2th(int hObj, void *)
{
    return settings_toggle(&tmpUsetup.usFcw_SndEffect2, hObj);
}

// Stores the level in two forms, as milliseconds and as its index, so the two fields agree after a
// tap. A level outside 0 to 2 returns -1 and changes neither.
int s_adascam_fcw_tgl_sense_onoff(int level)
{
    if (level < 0 || level > 2)
        return -1;
    tmpUsetup.usFcw1_TTCSense_Ms = static_cast<uint16_t>(kLevelMs[level]);
    tmpUsetup.usFcw_TTCSense = static_cast<uint16_t>(level);
    return 0;
}

int adascam_fcw_tgl_sense0(int, void *)
{
    return level_button(0);
}

int adascam_fcw_tgl_sense1(int, void *)
{
    return level_button(1);
}

int adascam_fcw_tgl_sense2(int, void *)
{
    return level_button(2);
}

/* ------------------------------------------------------------------------ */
/* Arrows                                                                    */
/* ------------------------------------------------------------------------ */

int adascam_fcw_speed_up(int, void *)
{
    UIAPI_SND_EffectButton();
    // The lowest speed is 1, not 0, so it is mapped to 0 first; otherwise 1 would fail the
    // multiple-of-ten test and never move. So 1 goes to 10, 10 to 20, and 80 to 90, which the
    // store caps at 80.
    int s = tmpUsetup.usFcw_SpeedHi;
    if (s == 1)
        s = 0;
    if (s % 10 == 0)
        s += 10;
    fcw_speed_store(s);
    adascam_draw_fcw_speed();
    return tmpUsetup.usFcw_SpeedHi;
}

int adascam_fcw_speed_dn(int, void *)
{
    UIAPI_SND_EffectButton();
    // From 10 this gives 0, which the store turns into 1. A speed of 1 is no multiple of ten, so
    // it is not reduced, and the store leaves it at 1.
    int s = tmpUsetup.usFcw_SpeedHi;
    if (s % 10 == 0)
        s -= 10;
    fcw_speed_store(s);
    adascam_draw_fcw_speed();
    return tmpUsetup.usFcw_SpeedHi;
}

int adascam_fcw_ttc_up(int, void *)
{
    UIAPI_SND_EffectButton();
    // The sum is formed in int before clamping: 2950 + 100 gives 3000, and 3000 stays where it is.
    int ms = std::clamp(tmpUsetup.usFcw1_TTCSense_Ms + kTtcStep, kTtcMin, kTtcMax);
    tmpUsetup.usFcw1_TTCSense_Ms = static_cast<uint16_t>(ms);
    adascam_draw_ttc();
    return ms;
}

int adascam_fcw_ttc_dn(int, void *)
{
    UIAPI_SND_EffectButton();
    // A stored 0 gives -100 in int and is clamped to 100; in 16 unsigned bits it would have
    // wrapped to a large time.
    int ms = std::clamp(tmpUsetup.usFcw1_TTCSense_Ms - kTtcStep, kTtcMin, kTtcMax);
    tmpUsetup.usFcw1_TTCSense_Ms = static_cast<uint16_t>(ms);
    adascam_draw_ttc();
    return ms;
}

int adascam_ldw_speed_up(int, void *)
{
    UIAPI_SND_EffectButton();
    // At 80 the sum is 90, which ldw_speed_store clamps back to 80. The return value is the stored
    // km/h, not the number shown.
    int s = tmpUsetup.usLdw_SpeedHi;
    if (s % 10 == 0)
        s += 10;
    ldw_speed_store(s);
    adascam_draw_speed();
    return tmpUsetup.usLdw_SpeedHi;
}

int adascam_ldw_speed_dn(int, void *)
{
    UIAPI_SND_EffectButton();
    // At 40 the difference is 30, which the store lifts back to 40, so the arrow has no further
    // effect there.
    int s = tmpUsetup.usLdw_SpeedHi;
    if (s % 10 == 0)
        s -= 10;
    ldw_speed_store(s);
    adascam_draw_speed();
    return tmpUsetup.usLdw_SpeedHi;
}

int adascam_ldw_step_l_up(int, void *)
{
    int v = step_change(&tmpUsetup.sLdw_StepL, 1);
    adascam_draw_ldw_step_l();
    return v;
}

int adascam_ldw_step_l_dn(int, void *)
{
    int v = step_change(&tmpUsetup.sLdw_StepL, -1);
    adascam_draw_ldw_step_l();
    return v;
}

int adascam_ldw_step_r_up(int, void *)
{
    int v = step_change(&tmpUsetup.sLdw_StepR, 1);
    adascam_draw_ldw_step_r();
    return v;
}

int adascam_ldw_step_r_dn(int, void *)
{
    int v = step_change(&tmpUsetup.sLdw_StepR, -1);
    adascam_draw_ldw_step_r();
    return v;
}

/* ------------------------------------------------------------------------ */
/* Digits                                                                    */
/* ------------------------------------------------------------------------ */

void adascam_draw_fcw_speed(void)
{
    int v = shown_speed(tmpUsetup.usFcw_SpeedHi, true);
    // With mph selected, a stored 10 is drawn as 0 and 6, since 10 * 62 / 100 is 6; a leading zero
    // is drawn like any other digit.
    draw_two(h_speed_digits, v / 10 % 10, v % 10);
}

void adascam_draw_speed(void)
{
    // Passes false because the lift from 0 to 1 is not needed: the lowest lane-departure speed, 40
    // km/h, is still 24 mph.
    int v = shown_speed(tmpUsetup.usLdw_SpeedHi, false);
    draw_two(h_speed_digits, v / 10 % 10, v % 10);
}

void adascam_draw_ttc(void)
{
    int ms = tmpUsetup.usFcw1_TTCSense_Ms;
    // Seconds and tenths, with anything below 100 ms cut off: 900 gives 0 and 9, 1150 gives 1 and
    // 1.
    draw_two(h_ttc_digits, ms / 1000 % 10, ms / 100 % 10);
}

void adascam_draw_ldw_step_l(void)
{
    settings_set_digit(h_step_l_digit, tmpUsetup.sLdw_StepL);
}

void adascam_draw_ldw_step_r(void)
{
    settings_set_digit(h_step_r_digit, tmpUsetup.sLdw_StepR);
}

/* ------------------------------------------------------------------------ */
/* Message handler                                                           */
/* ------------------------------------------------------------------------ */

void AdasCam_HideButtons(void)
{
    settings_hide_group(&ObjAdasGroup, "ObjAdasGroup");
}

void AdasCam_ShowButtons(void)
{
    settings_show_group(&ObjAdasGroup, "ObjAdasGroup");
}

// Serves all three pages, which is why they can share one counter and one group. The rule's
// outcome is not passed on: the object is refreshed and 0 returned for every message.
int UIApp_Menu_AdasCam_Handler(int hObj, const XOBJ_MSG *msg)
{
    settings_menu_rule(&g_idle, &ObjAdasGroup, "ObjAdasGroup", msg);
    UIApp_RefreshObj(hObj);
    return 0;
}
