/*
 * gui.wizard.cpp - the installation wizard: the pages that lead the
 * installer through the set-up the driver-assistance functions need once
 * the device is fitted (power wiring, turn signals and their polarity,
 * camera height, vehicle width, mounting position and distance, a caution
 * page and the camera's tilt against the G-sensor).
 *
 * Callers: the start screen while the device is in install mode, and the
 * OK of the factory reset's end page. The last page ends install mode and
 * shows the System settings' information page.
 *
 * DESIGN: every page is a plain toolkit page without a message handler: it
 * destroys the previous page with its timers and builds its own. Buttons
 * that move to another page go through one click function that plays the
 * click sound (unless the press is a silent one) and calls the page's
 * builder; a page's buttons and their targets live in a small table while
 * the page is shown. The answers are written into the working copy
 * tmpUsetup; the live setup is saved along the way (as each answer is
 * given) and the answers become the live setup, saved, before the
 * install-mode marker goes, so that a power cut can neither lose them nor
 * skip the wizard.
 *
 * This file also holds what the installation screen and the System pages
 * share with the wizard: the number inputs' step rule, the tilt evaluation
 * and the pool of image names.
 */
#include "gui.install.h"

#include "system.cfg.h"
#include "system.service.h"
#include "system.setup.h"
#include "ui.api.h"
#include "ui.data.h"

#include <stdio.h>
#include <string.h>

/* ------------------------------------------------------------------------ */
/* What the family shares                                                    */
/* ------------------------------------------------------------------------ */

int Install_StepValue(int value, int dir, int lo, int hi)
{
    int v = dir < 0 ? value - INSTALL_STEP_CM : value + INSTALL_STEP_CM;
    if (v < lo)
        v = lo;
    if (v > hi)
        v = hi;
    return v;
}

int zcount;
int sumZ;

int Tilt_Evaluate(TiltCheck *t, int d, int *sound)
{
    *sound = 0;
    t->blink ^= 1;
    if (d > TILT_WINDOW || d < -TILT_WINDOW) {
        t->accepted = 0;
        t->good = 0;
        if (!t->blink)
            return TILT_ARROWS_NONE;
        return d < -TILT_WINDOW ? TILT_ARROW_DOWN : TILT_ARROW_UP;
    }
    if (t->good <= 9) {
        t->accepted = 0;
        t->good++;
        return TILT_ARROWS_NONE;
    }
    t->accepted = 1;
    if (!t->blink)
        return TILT_ARROWS_NONE;
    *sound = 1;
    return TILT_ARROW_OK;
}

namespace {

constexpr int kNameSlots = 48;
constexpr int kNameLen = 100;
char g_names[kNameSlots][kNameLen];
int g_names_used;

char *name_slot(void)
{
    if (g_names_used >= kNameSlots) {
        /* a page never needs this many; reuse the last slot rather than
         * overwrite names the page's objects still use */
        printf("Warn : install : image name pool full\n");
        return g_names[kNameSlots - 1];
    }
    return g_names[g_names_used++];
}

} // namespace

void Install_NamesReset(void)
{
    g_names_used = 0;
}

const char *Install_Name(const char *name)
{
    char *s = name_slot();
    snprintf(s, kNameLen, "%s", name);
    return s;
}

const char *Install_LangName(const char *name)
{
    char *s = name_slot();
    GetLanguagePath(s, name);
    return s;
}

/* ------------------------------------------------------------------------ */
/* Wizard state                                                              */
/* ------------------------------------------------------------------------ */

namespace {

/* A button of the page on display that moves to another page. */
struct PageLink {
    int hObj;
    XObjFn target;
    bool silent;
};

struct Wizard {
    const char *page = "";
    int root = 0;
    PageLink links[4] = {};
    int nlinks = 0;
    /* values being edited */
    int height = 0, width = 0, distance = 0, position = 0, polarity = 0;
    int toggles[3] = {};
    int digits[2] = {};
    char digit_names[2][kNameLen] = {};
    int arrows[2] = {}; /* the live turn arrows */
    /* the tilt check */
    TiltCheck tilt = {};
    int tilt_arrows[3] = {};
    int tilt_ok = 0;
    int tilt_clear = 0;
    int tilt_text = 0;
};

Wizard w;

enum : int { kIdNo = 0, kIdYes = 1 };
enum : int { kLeftX = 78, kRightX = 164, kSingleX = 120, kButtonY = 180 };

int add_button(int parent, int x, int y, const char *name, int id, XObjFn click)
{
    int h = 0;
    UIApp_AddButton(&h, parent, x, y, get_nbf_image_name(), name, id, click, nullptr);
    return h;
}

/* The click of every button that opens another page. */
int follow_link(int hObj, void *arg)
{
    for (int i = 0; i < w.nlinks; i++) {
        if (w.links[i].hObj != hObj)
            continue;
        const PageLink link = w.links[i];
        if (!link.silent)
            UIAPI_SND_EffectButton();
        return link.target(hObj, arg);
    }
    return 0;
}

void link(int hObj, XObjFn target, bool silent = false)
{
    if (hObj > 0 && w.nlinks < 4)
        w.links[w.nlinks++] = {hObj, target, silent};
}

/* A new page: the previous one and its timers go, a transparent root and
 * the page's background in the menu language. Returns the background. */
int new_page(const char *page, const char *background)
{
    w.page = page;
    w.nlinks = 0;
    w.tilt.running = 0;
    UIobj_DestroyAll();
    Install_NamesReset();
    w.root = UIobj_Create(0, 0, 0, 0, UIApp_FB_GetW(), UIApp_FB_GetH());
    UIobj_Fill(w.root, 0);
    return add_button(w.root, -1, -1, Install_LangName(background), 0, nullptr);
}

/* The usual pair of buttons: prev and OK, or yes (id 1) and no (id 0). */
void prev_ok(XObjFn prev, XObjFn ok, bool ok_silent = false)
{
    link(add_button(w.root, kLeftX, kButtonY, Install_LangName("rect_btn_insmod_prev_up"), 0, follow_link),
         prev);
    link(add_button(w.root, kRightX, kButtonY, Install_LangName("rect_btn_insmod_ok_up"), 0, follow_link),
         ok, ok_silent);
}

void yes_no(int yes_id, XObjFn yes, int no_id, XObjFn no, bool no_silent = false)
{
    link(add_button(w.root, kLeftX, kButtonY, Install_LangName("rect_btn_insmod_yes_up"), yes_id,
                    follow_link),
         yes);
    link(add_button(w.root, kRightX, kButtonY, Install_LangName("rect_btn_insmod_no_up"), no_id,
                    follow_link),
         no, no_silent);
}

void single_ok(XObjFn ok, bool silent = false)
{
    link(add_button(w.root, kSingleX, kButtonY, Install_LangName("rect_btn_insmod_ok_up"), 0, follow_link),
         ok, silent);
}

/* A confirmation page that moves on by itself after a second. */
void confirmed_then(const char *page, XObjFn next)
{
    new_page(page, "install_mode_con_ok_bg");
    SetTimer(w.root, 1000, next);
}

/* ---- live turn arrows ---------------------------------------------------- */

void turn_page(const char *page, const char *background)
{
    new_page(page, background);
    w.arrows[0] = add_button(w.root, 22, 100, "icon/turn_arrow_insmode_left_off", 0, nullptr);
    w.arrows[1] = add_button(w.root, 250, 100, "icon/turn_arrow_insmode_right_off", 0, nullptr);
    SetTimer(w.root, 200 | XTIMER_REPEAT, Install_WizardLightCheck);
}

/* ---- number inputs -------------------------------------------------------- */

struct NumberPage {
    int arrow_x[2];
    int digit_x[2];
    XObjFn click;
};

void draw_digits(int value)
{
    for (int i = 0; i < 2; i++) {
        int digit = i == 0 ? (value / 100) % 10 : (value / 10) % 10;
        snprintf(w.digit_names[i], kNameLen, "number/digit_29x45_%01d", digit);
        UIobj_SetImage(w.digits[i], nullptr, w.digit_names[i]);
        UIApp_RefreshObj(w.digits[i]);
    }
}

void number_input(const NumberPage &p, int value)
{
    add_button(w.root, p.arrow_x[0], 120, "icon/insmod_num_arrow_left", 0, p.click);
    add_button(w.root, p.arrow_x[1], 120, "icon/insmod_num_arrow_right", 1, p.click);
    for (int i = 0; i < 2; i++) {
        snprintf(w.digit_names[i], kNameLen, "number/digit_29x45_0");
        w.digits[i] = add_button(w.root, p.digit_x[i], 122, w.digit_names[i], 0, nullptr);
    }
    draw_digits(value);
}

/* An arrow of a number input: the value one step on, shown. */
int step_number(int hObj, int *value, int lo, int hi)
{
    UIAPI_SND_EffectButton();
    *value = Install_StepValue(*value, UIobj_GetId(hObj) == 0 ? -1 : 1, lo, hi);
    draw_digits(*value);
    return UIApp_RefreshAll();
}

int Click_Settings_Up_InputSpec1(int hObj, void *)
{
    return step_number(hObj, &w.height, INSTALL_CAM_HEIGHT_MIN, INSTALL_CAM_HEIGHT_MAX);
}

int Click_Settings_Up_InputSpec2(int hObj, void *)
{
    return step_number(hObj, &w.width, INSTALL_CAR_WIDTH_MIN, INSTALL_CAR_WIDTH_MAX);
}

int Click_Settings_Up_InputSpec4(int hObj, void *)
{
    return step_number(hObj, &w.distance, INSTALL_DISTANCE_MIN, INSTALL_DISTANCE_MAX);
}

/* ---- toggles -------------------------------------------------------------- */

/* Marks toggle `chosen` of n (on image), the others off, and redraws them. */
void mark_toggles(int n, int chosen)
{
    for (int i = 0; i < n; i++) {
        UIobj_SetImage(w.toggles[i], nullptr, i == chosen ? "icon/insmod_tgl_on" : "icon/insmod_tgl_off");
        UIApp_RefreshObj(w.toggles[i]);
    }
}

/* The polarity page's toggles: the first stands for polarity 0, the second
 * for polarity 1. */
int Click_Settings_Up_IndicatorLights3_signal(int hObj, void *)
{
    UIAPI_SND_EffectButton();
    w.polarity = hObj == w.toggles[0] ? 0 : 1;
    mark_toggles(2, w.polarity);
    return UIApp_RefreshAll();
}

int Click_Settings_Up_InputSpec3(int hObj, void *)
{
    UIAPI_SND_EffectButton();
    w.position = UIobj_GetId(hObj);
    mark_toggles(3, w.position);
    return UIApp_RefreshAll();
}

/* ---- answers ------------------------------------------------------------- */

int Click_Settings_Up_PowerSelect(int hObj, void *arg)
{
    if (UIobj_GetId(hObj) == kIdYes) {
        tmpUsetup.usPwrInstallType = 1;
        Draw_Settings_Up_PowerOffVerify(hObj, arg);
    } else {
        tmpUsetup.usPwrInstallType = 0;
        Draw_Settings_Up_SpecStart(hObj, arg);
    }
    StoreConfigNandAndSDcard();
    return UIApp_RefreshAll();
}

int Check_Settings_Up_IndicatorLights3_signal(int hObj, void *arg)
{
    tmpUsetup.usIoTurnActive = static_cast<uint16_t>(w.polarity);
    StoreConfigNandAndSDcard();
    return Draw_Settings_Up_TurnSignalBothOff(hObj, arg);
}

int Click_Settings_Up_Position(int hObj, void *arg)
{
    tmpUsetup.usInstall_AttachedPos = static_cast<uint16_t>(w.position);
    StoreConfigNandAndSDcard();
    return Draw_Settings_Up_PositionDistance(hObj, arg);
}

int Click_Settings_Up_CautionAdas(int hObj, void *arg)
{
    tmpUsetup.usInstall_CamHeight = static_cast<uint16_t>(w.height);
    tmpUsetup.usInstall_CarWidth = static_cast<uint16_t>(w.width);
    StoreConfigNandAndSDcard();
    return Draw_Settings_Up_CamInitStart(hObj, arg);
}

/* ---- tilt ------------------------------------------------------------------ */

void Draw_Settings_Up_CamArrows(int state)
{
    static const char *const off[3] = {"icon/cam_arrow_up_off", "icon/cam_arrow_ok_off",
                                       "icon/cam_arrow_dn_off"};
    static const char *const on[3] = {"icon/cam_arrow_up_on", "icon/cam_arrow_ok_on",
                                      "icon/cam_arrow_dn_on"};
    /* state 1 lights the up arrow (0), 2 the down arrow (2), 3 the ok arrow (1) */
    static const int lit_of[4] = {-1, 0, 2, 1};
    if (state >= 0 && state <= 3) {
        for (int i = 0; i < 3; i++)
            UIobj_SetImage(w.tilt_arrows[i], nullptr, i == lit_of[state] ? on[i] : off[i]);
    }
    static char ok_name[kNameLen];
    if (w.tilt.accepted) {
        GetLanguagePath(ok_name, "rect_btn_insmod_ok_up");
        UIobj_SetImage(w.tilt_ok, nullptr, ok_name);
        UIobj_SetOnClick(w.tilt_ok, Click_Settings_Up_CamReset_Popup);
    } else {
        UIobj_SetImage(w.tilt_ok, nullptr, "icon/rect_btn_insmode_ok_clear");
        UIobj_SetOnClick(w.tilt_ok, nullptr);
    }
    for (int h : w.tilt_arrows)
        UIApp_RefreshObj(h);
    UIApp_RefreshObj(w.tilt_ok);
}

} // namespace

/* ------------------------------------------------------------------------ */
/* Pages                                                                     */
/* ------------------------------------------------------------------------ */

const char *Install_WizardPage(void)
{
    return w.page;
}

int Draw_Settings_Up_Start(int, void *)
{
    if (memcmp(tmpUsetup.bSign, SETUP_SIGN, SETUP_SIGN_LEN) != 0)
        Menu_LoadWorkingCopy();
    new_page(__func__, "install_mode_start_bg");
    single_ok(Draw_Settings_Up_PowerSelect);
    UIApp_RefreshAll();
    return 0;
}

int Draw_Settings_Up_PowerSelect(int, void *)
{
    new_page(__func__, "install_mode_power_select_bg");
    yes_no(kIdYes, Click_Settings_Up_PowerSelect, kIdNo, Click_Settings_Up_PowerSelect);
    UIApp_RefreshAll();
    return 0;
}

int Draw_Settings_Up_PowerOffVerify(int, void *)
{
    new_page(__func__, "install_mode_power_off_verify_bg");
    prev_ok(Draw_Settings_Up_PowerSelect, Check_Settings_Up_PowerOff);
    UIApp_RefreshAll();
    return 0;
}

int Check_Settings_Up_PowerOff(int, void *)
{
    int ig = UIAPI_GET_McuIgVolt();
    if (ig <= 9) {
        confirmed_then(__func__, Draw_Settings_Up_PowerOnVerify);
    } else {
        new_page(__func__, "install_mode_err_acc_bg");
        single_ok(Draw_Settings_Up_PowerOffVerify);
    }
    UIApp_RefreshAll();
    return 0;
}

int Draw_Settings_Up_PowerOnVerify(int, void *)
{
    new_page(__func__, "install_mode_power_on_verify");
    prev_ok(Draw_Settings_Up_PowerOffVerify, Check_Settings_Up_PowerOn);
    UIApp_RefreshAll();
    return 0;
}

int Check_Settings_Up_PowerOn(int, void *)
{
    int ig = UIAPI_GET_McuIgVolt();
    if (ig > 200) {
        confirmed_then(__func__, Draw_Settings_Up_TurnSignalSelect);
    } else {
        new_page(__func__, "install_mode_err_acc_bg");
        single_ok(Draw_Settings_Up_PowerOnVerify, true);
    }
    UIApp_RefreshAll();
    return 0;
}

int Draw_Settings_Up_TurnSignalSelect(int, void *)
{
    new_page(__func__, "install_mode_turn_signal_select_bg");
    yes_no(kIdYes, Draw_Settings_Up_TurnSignalVerifyStart, kIdNo, Draw_Settings_Up_SpecStart);
    UIApp_RefreshAll();
    return 0;
}

int Draw_Settings_Up_TurnSignalVerifyStart(int, void *)
{
    new_page(__func__, "install_mode_turn_signal_verify_start_bg");
    prev_ok(Draw_Settings_Up_PowerSelect, Draw_Settings_Up_TurnSignalBothOff);
    UIApp_RefreshAll();
    return 0;
}

int Draw_Settings_Up_TurnSignalBothOff(int, void *)
{
    w.polarity = tmpUsetup.usIoTurnActive;
    turn_page(__func__, "install_mode_turn_signal_both_off_bg");
    yes_no(kIdYes, Draw_Settings_Up_TurnSignalLeft, kIdNo, Draw_Settings_Up_TurnSignalBoth);
    UIApp_RefreshAll();
    return 0;
}

int Draw_Settings_Up_TurnSignalLeft(int, void *)
{
    turn_page(__func__, "install_mode_turn_signal_left_bg");
    yes_no(kIdNo, Draw_Settings_Up_TurnSignalRight, kIdNo, Draw_Settings_Up_TurnSignalError);
    UIApp_RefreshAll();
    return 0;
}

int Draw_Settings_Up_TurnSignalRight(int, void *)
{
    turn_page(__func__, "install_mode_turn_signal_right");
    yes_no(kIdYes, Draw_Settings_Up_TurnSignalOk, kIdNo, Draw_Settings_Up_TurnSignalError);
    UIApp_RefreshAll();
    return 0;
}

int Draw_Settings_Up_TurnSignalOk(int, void *)
{
    confirmed_then(__func__, Draw_Settings_Up_SpecStart);
    UIApp_RefreshAll();
    return 0;
}

int Draw_Settings_Up_TurnSignalBoth(int, void *)
{
    turn_page(__func__, "install_mode_turn_signal_both_on_bg");
    yes_no(kIdNo, Draw_Settings_Up_TurnActive, kIdNo, Draw_Settings_Up_TurnSignalOneOn);
    UIApp_RefreshAll();
    return 0;
}

int Draw_Settings_Up_TurnSignalOneOn(int, void *)
{
    turn_page(__func__, "install_mode_turn_signal_one_on");
    yes_no(kIdYes, Draw_Settings_Up_TurnSignalError, kIdNo, Draw_Settings_Up_TurnSignalLeft, true);
    UIApp_RefreshAll();
    return 0;
}

int Draw_Settings_Up_TurnSignalError(int, void *)
{
    new_page(__func__, "install_mode_err_turn_signal_bg");
    single_ok(Draw_Settings_Up_TurnSignalVerifyStart);
    UIApp_RefreshAll();
    return 0;
}

int Draw_Settings_Up_TurnActive(int, void *)
{
    new_page(__func__, "install_mode_turn_active_bg");
    w.polarity = tmpUsetup.usIoTurnActive;
    w.toggles[0] = add_button(w.root, 166, 120, "icon/insmod_tgl_off", 1,
                              Click_Settings_Up_IndicatorLights3_signal);
    w.toggles[1] = add_button(w.root, 74, 120, "icon/insmod_tgl_off", 0,
                              Click_Settings_Up_IndicatorLights3_signal);
    mark_toggles(2, w.polarity);
    single_ok(Check_Settings_Up_IndicatorLights3_signal);
    UIApp_RefreshAll();
    return 0;
}

int Draw_Settings_Up_SpecStart(int, void *)
{
    new_page(__func__, "install_mode_spec_start_bg");
    prev_ok(tmpUsetup.usPwrInstallType != 0 ? Draw_Settings_Up_TurnSignalVerifyStart
                                            : Draw_Settings_Up_PowerSelect,
            Draw_Settings_Up_SpecHeight);
    UIApp_RefreshAll();
    return 0;
}

int Draw_Settings_Up_SpecHeight(int, void *)
{
    new_page(__func__, "install_mode_spec_height_bg");
    w.height = tmpUsetup.usInstall_CamHeight;
    number_input({{78, 202}, {118, 168}, Click_Settings_Up_InputSpec1}, w.height);
    prev_ok(Draw_Settings_Up_SpecStart, Draw_Settings_Up_SpecWidth);
    UIApp_RefreshAll();
    return 0;
}

int Draw_Settings_Up_SpecWidth(int, void *)
{
    new_page(__func__, "install_mode_spec_width_bg");
    w.width = tmpUsetup.usInstall_CarWidth;
    number_input({{78, 202}, {118, 168}, Click_Settings_Up_InputSpec2}, w.width);
    prev_ok(Draw_Settings_Up_SpecHeight, Draw_Settings_Up_Position, true);
    UIApp_RefreshAll();
    return 0;
}

int Draw_Settings_Up_Position(int, void *)
{
    new_page(__func__, "install_mode_position_bg");
    w.position = tmpUsetup.usInstall_AttachedPos;
    for (int i = 0; i < 3; i++)
        w.toggles[i] = add_button(w.root, 72 + 68 * i, 120, "icon/insmod_tgl_off", i,
                                  Click_Settings_Up_InputSpec3);
    mark_toggles(3, w.position);
    prev_ok(Draw_Settings_Up_SpecWidth, Click_Settings_Up_Position);
    UIApp_RefreshAll();
    return 0;
}

int Draw_Settings_Up_PositionDistance(int, void *)
{
    new_page(__func__, "install_mode_position_distance_bg");
    w.distance = static_cast<uint16_t>(tmpUsetup.sDevicePosX);
    if (w.distance > INSTALL_DISTANCE_MAX)
        w.distance = INSTALL_DISTANCE_MAX;
    number_input({{88, 197}, {128, 163}, Click_Settings_Up_InputSpec4}, w.distance);
    prev_ok(Draw_Settings_Up_Position, Draw_Settings_Up_CautionAdas);
    UIApp_RefreshAll();
    return 0;
}

int Draw_Settings_Up_CautionAdas(int, void *)
{
    tmpUsetup.sDevicePosX = static_cast<int16_t>(w.distance);
    StoreConfigNandAndSDcard();
    new_page(__func__, "install_mode_caution_adas_bg");
    prev_ok(Draw_Settings_Up_SpecWidth, Click_Settings_Up_CautionAdas);
    UIApp_RefreshAll();
    return 0;
}

int Draw_Settings_Up_CamInitStart(int, void *)
{
    new_page(__func__, "install_mode_cam_init_start_bg");
    prev_ok(Draw_Settings_Up_PositionDistance, Draw_Settings_Up_CamInitFix);
    UIApp_RefreshAll();
    return 0;
}

int Draw_Settings_Up_CamInitFix(int, void *)
{
    StoreConfigNandAndSDcard();
    int bg = new_page(__func__, "install_mode_cam_init_fix_bg");
    w.tilt_ok = add_button(bg, kSingleX, kButtonY, Install_LangName("rect_btn_insmod_ok_up"), 0,
                           Click_Settings_Up_CamReset_Popup);
    w.tilt_arrows[0] = add_button(bg, 72, 118, "icon/cam_arrow_up_off", 0, nullptr);
    w.tilt_arrows[1] = add_button(bg, 133, 118, "icon/cam_arrow_ok_off", 0, nullptr);
    w.tilt_arrows[2] = add_button(bg, 192, 118, "icon/cam_arrow_dn_off", 0, nullptr);
    w.tilt_clear = add_button(bg, 120, 75, "icon/cam_gsensor_clear", 0, nullptr);
    w.tilt_text = UIobj_DrawText(bg, 133, 75, get_nbf_font18_name(), 0xffff0000u, 0, "%s", "");
    w.tilt.running = 1;
    sumZ = 0;
    zcount = 0;
    SetTimer(bg, 100 | XTIMER_REPEAT, Install_WizardGsensorCheck);
    w.tilt.accepted = 0;
    w.tilt.good = 0;
    Draw_Settings_Up_CamArrows(TILT_ARROWS_NONE);
    UIApp_RefreshAll();
    /* only what the check redraws shows over the transparent root from now */
    UIobj_SetVisible(bg, 0);
    return 0;
}

int Install_WizardGsensorCheck(int, void *)
{
    if (!w.tilt.running)
        return 0;
    int z = 0;
    UIAPI_GET_GsensorXYZ(nullptr, nullptr, &z, 5);
    zcount++;
    sumZ += z;
    if (zcount < 5)
        return 0;
    int d = sumZ / 5 - stMsetup.uAccBaseZ;
    int sound = 0;
    Draw_Settings_Up_CamArrows(Tilt_Evaluate(&w.tilt, d, &sound));
    if (sound)
        UIAPI_SND_EffectInstallMode();
    bool inside = d >= -TILT_WINDOW && d <= TILT_WINDOW;
    char text[16];
    snprintf(text, sizeof(text), "G:%4d", d);
    UIobj_SetText(w.tilt_text, text);
    UIobj_SetTextColor(w.tilt_text, inside ? 0xff00ff00u : 0xffff0000u);
    UIApp_RefreshObj(w.tilt_clear);
    UIApp_RefreshObj(w.tilt_text);
    zcount = 0;
    sumZ = 0;
    return 0;
}

int Install_WizardLightCheck(int, void *)
{
    bool inverted = tmpUsetup.usIoTurnActive == 0;
    bool left = (UIAPI_GET_McuTurnLeft() != 0) != inverted;
    bool right = (UIAPI_GET_McuTurnRight() != 0) != inverted;
    UIobj_SetImage(w.arrows[0], nullptr,
                   left ? "icon/turn_arrow_insmode_left_on" : "icon/turn_arrow_insmode_left_off");
    UIobj_SetImage(w.arrows[1], nullptr,
                   right ? "icon/turn_arrow_insmode_right_on" : "icon/turn_arrow_insmode_right_off");
    UIApp_RefreshObj(w.arrows[0]);
    UIApp_RefreshObj(w.arrows[1]);
    return UIApp_RefreshAll();
}

int Click_Settings_Up_CamReset_Popup(int, void *)
{
    UIobj_DestroyAll();
    w.tilt.running = 0;
    w.nlinks = 0;
    w.page = __func__;
    Install_NamesReset();
    w.root = UIobj_Create(0, 0, 0, 0, UIApp_FB_GetW(), UIApp_FB_GetH());
    add_button(w.root, 0, 0, Install_LangName("install_mode_finish_bg"), 0, nullptr);
    /* The answers become the live setup and are saved before install mode
     * ends: a power cut from here on finds them on the card, and while they
     * could not be saved the marker stays, so the wizard comes again. */
    Menu_CommitSetup();
    if (StoreConfigNandAndSDcard() == 1) {
        ui_util_check_install_mode(2);
        UIAPI_SET_InstallMode(0);
    } else {
        printf("install : the answers could not be saved, install mode stays\n");
    }
    SetTimer(w.root, 1000, Draw_Settings_System_Info);
    UIApp_RefreshAll();
    return 0;
}
