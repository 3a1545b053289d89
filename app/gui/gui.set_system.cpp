/*
 * gui.set_system.cpp - the System tab of the configuration menu and its four
 * pages: LCD (camera view, backlight), text (what the live view shows, speed
 * unit), language (menu and voice language) and information (versions, with
 * the factory reset that hands over to the installation wizard).
 *
 * Callers: the System tab button of the configuration menu's other tabs
 * (Draw_Settings_System), the wizard's last page (the information page).
 *
 * DESIGN: the pages share the configuration menu's frame: its message
 * handler, its button group ObjDvrGroup and its tab column. They edit the
 * working copy tmpUsetup, except the language, which goes straight into the
 * live setup so that the page can redraw itself in the new language; their
 * return button commits the working copy and shows the System tab again.
 * The toolkit keeps image names by reference, so every name a page hands
 * it lives in the family's name pool or in a static buffer.
 */
#include "gui.install.h"

#include "camera.manager.h"
#include "system.cfg.h"
#include "system.service.h"
#include "system.setup.h"
#include "ui.api.h"
#include "ui.data.h"

#include <stdio.h>
#include <string.h>

namespace {

/* 1 offers the language choice, 0 a not-supported notice. */
int language_enabled(void)
{
    return stFeatureCfg.usLanguageEnable;
}

constexpr uint32_t kLabelGrey = 0xff808080u, kValueBlack = 0xff000000u;
constexpr int kMenuTab = 3; /* System, for the configuration menu's handler */

struct SystemPages {
    int root = 0;
    int view[3] = {};
    int backlight[2] = {};
    int speed = 0, ttc = 0, horizon = 0;
    int unit[2] = {};
    int language[2] = {};
    int info_text[6] = {};
    char info_value[3][64] = {};
};

SystemPages g;

int add_button(int parent, int x, int y, const char *name, int id, XObjFn click)
{
    int h = 0;
    UIApp_AddButton(&h, parent, x, y, get_nbf_image_name(), name, id, click, nullptr);
    return h;
}

int group_add(int h)
{
    if (ObjDvrGroup.count < 32)
        ObjDvrGroup.Obj[ObjDvrGroup.count++] = h;
    return h;
}

/* The configuration menu's page frame: the previous page goes, a
 * transparent root, an empty group, the background in the menu language. */
void page_frame(const char *background)
{
    UIobj_DestroyAll();
    Install_NamesReset();
    g.root = UIobj_Create(0, 0, 0, 0, UIApp_FB_GetW(), UIApp_FB_GetH());
    UIobj_Fill(g.root, 0);
    memset(&ObjDvrGroup, 0, sizeof(ObjDvrGroup));
    add_button(g.root, -1, -1, Install_LangName(background), 0, nullptr);
}

void page_end(void)
{
    UIobj_SetMsgHandler(g.root, UIApp_Menu_Configuration_Handler);
    UIApp_RefreshAll();
}

int transparent_button(int x, int y, const char *image, XObjFn click)
{
    int h = group_add(add_button(g.root, x, y, image, 0, click));
    UIobj_SetTransparency(h, 255);
    return h;
}

int tab_volume(int, void *) { return Draw_Settings_Volume(); }
int tab_alarm(int, void *) { return Draw_Settings_Alarm(); }
int tab_format(int, void *) { return Draw_Settings_Format(); }

/* The tab column of the four pages without the page's own entry (0 LCD,
 * 1 text, 2 language, 3 information), then the return button. */
void page_tabs(int self)
{
    static const XObjFn pages[4] = {Draw_Settings_System_Lcd, Draw_Settings_System_Text,
                                    Draw_Settings_System_Language, Draw_Settings_System_Info};
    for (int i = 0; i < 4; i++)
        if (i != self)
            transparent_button(0, 35 + 50 * i, "displayunit/trans_97_50", pages[i]);
    group_add(add_button(g.root, -1, -1, "icon/return", 0, OnClickGoBackSystem));
}

/* Shows button `chosen` of a row on, the others off. */
void mark_row(const int *row, int n, int chosen, const char *on, const char *off)
{
    for (int i = 0; i < n; i++)
        UIobj_SetImage(row[i], nullptr, i == chosen ? on : off);
}

/* ---- LCD page ------------------------------------------------------------- */

void mark_view(int view)
{
    mark_row(g.view, 3, view == 1 || view == 2 ? view : 0, "icon/circle_btn_on", "icon/circle_btn_off");
}

void mark_backlight(int value)
{
    mark_row(g.backlight, 2, value == 1 ? 1 : 0, "icon/circle_btn_on", "icon/circle_btn_off");
}

int choose_view(int view)
{
    UIAPI_SND_EffectButton();
    if (get_camera_max_channel() == 1)
        view = 0; /* one camera: there is only its view */
    tmpUsetup.usDisplayMethod = static_cast<uint16_t>(view);
    mark_view(view);
    UIApp_RefreshAll();
    return 1;
}

int choose_backlight(int value)
{
    UIAPI_SND_EffectButton();
    tmpUsetup.usLcdBacklightTime = static_cast<uint16_t>(value);
    mark_backlight(value);
    UIApp_RefreshAll();
    return 1;
}

/* ---- text page ------------------------------------------------------------ */

const char *toggle_image(int on)
{
    return on ? Language_rect_btn_on : Language_rect_btn_off;
}

int flip(int hObj, uint16_t *field)
{
    UIAPI_SND_EffectButton();
    *field = *field == 0 ? 1 : 0;
    UIobj_SetImage(hObj, nullptr, toggle_image(*field));
    UIApp_RefreshObj(hObj);
    return 1;
}

void mark_unit(int unit)
{
    bool mph = unit == 1;
    UIobj_SetImage(g.unit[0], nullptr,
                   mph ? "icon/settings_system_text_kmh_off" : "icon/settings_system_text_kmh_on");
    UIobj_SetImage(g.unit[1], nullptr,
                   mph ? "icon/settings_system_text_mph_on" : "icon/settings_system_text_mph_off");
}

int choose_unit(int unit)
{
    UIAPI_SND_EffectButton();
    tmpUsetup.usDisplaySpeedUnit = static_cast<uint16_t>(unit);
    mark_unit(unit);
    UIApp_RefreshAll();
    return 1;
}

/* ---- language page -------------------------------------------------------- */

void mark_language(int menu_language)
{
    bool sub = menu_language == 1;
    UIobj_SetImage(g.language[0], nullptr,
                   sub ? "lang_main/settings_system_language_main"
                       : "lang_main/settings_system_language_main_1");
    UIobj_SetImage(g.language[1], nullptr,
                   sub ? "lang_main/settings_system_language_sub_1"
                       : "lang_main/settings_system_language_sub");
}

int redraw_language(int hObj, void *arg)
{
    return Draw_Settings_System_Language(hObj, arg);
}

/* The language goes into the live setup at once; the page comes again in
 * the new language a moment later. */
int choose_language(int language)
{
    int h = UIobj_Create(0, 0, 0, 0, UIApp_FB_GetW(), UIApp_FB_GetH());
    stUsetup.usMenuLanguage = static_cast<uint16_t>(language);
    stUsetup.usSndLanguage = static_cast<uint16_t>(language);
    mark_language(language);
    GetLanguagePath(Language_rect_btn_on, "rect_btn_on");
    GetLanguagePath(Language_rect_btn_off, "rect_btn_off");
    SetTimer(h, 100, redraw_language);
    return 1;
}

/* ---- information page ----------------------------------------------------- */

/* A text of the product file: at most its field's bytes, whether or not
 * the field holds a terminator. */
void bounded_copy(char (&out)[64], const char *field, size_t field_len)
{
    size_t n = strnlen(field, field_len);
    memcpy(out, field, n);
    out[n] = '\0';
}

int reset_end_ok(int hObj, void *arg)
{
    return Draw_Settings_Up_Start(hObj, arg);
}

} // namespace

/* ------------------------------------------------------------------------ */
/* Buttons                                                                    */
/* ------------------------------------------------------------------------ */

int settings_system_lcd_tgl_view0(int, void *) { return choose_view(0); }
int settings_system_lcd_tgl_view1(int, void *) { return choose_view(1); }
int settings_system_lcd_tgl_view2(int, void *) { return choose_view(2); }
int settings_system_lcd_tgl_backlight0(int, void *) { return choose_backlight(0); }
int settings_system_lcd_tgl_backlight1(int, void *) { return choose_backlight(1); }
int settings_system_text_tgl_speed(int h, void *) { return flip(h, &tmpUsetup.usDisplaySpeedOnOff); }
int settings_system_text_tgl_ttc(int h, void *) { return flip(h, &tmpUsetup.usDisplayTTCOnOff); }
int settings_system_text_tgl_horizen(int h, void *) { return flip(h, &tmpUsetup.usDisplayHorizenOnOff); }
int settings_system_text_unit0(int, void *) { return choose_unit(0); }
int settings_system_text_unit1(int, void *) { return choose_unit(1); }
int settings_system_language_main(int, void *) { return choose_language(0); }
int settings_system_language_sub(int, void *) { return choose_language(1); }

/* ------------------------------------------------------------------------ */
/* Pages                                                                      */
/* ------------------------------------------------------------------------ */

int Draw_Settings_System(void)
{
    UIAPI_SND_EffectButton();
    Settings_SetCurrentTab(kMenuTab);
    page_frame("settings_system_bg");
    transparent_button(97, 35, "displayunit/trans_112_100", Draw_Settings_System_Lcd);
    transparent_button(209, 35, "displayunit/trans_112_100", Draw_Settings_System_Text);
    transparent_button(97, 135, "displayunit/trans_112_100", Draw_Settings_System_Language);
    transparent_button(209, 135, "displayunit/trans_112_100", Draw_Settings_System_Info);
    transparent_button(0, 35, "displayunit/trans_97_50", tab_volume);
    transparent_button(0, 85, "displayunit/trans_97_50", tab_alarm);
    transparent_button(0, 135, "displayunit/trans_97_50", tab_format);
    group_add(add_button(g.root, -1, -1, "icon/return", 0, OnClickGoBackMenu));
    page_end();
    return 0;
}

int Draw_Settings_System_Lcd(int, void *)
{
    UIAPI_SND_EffectButton();
    page_frame("settings_system_lcd_bg");
    static const XObjFn views[3] = {settings_system_lcd_tgl_view0, settings_system_lcd_tgl_view1,
                                    settings_system_lcd_tgl_view2};
    static const int view_x[3] = {135, 202, 270};
    for (int i = 0; i < 3; i++)
        g.view[i] = group_add(add_button(g.root, view_x[i], 66, "icon/circle_btn_off", 0, views[i]));
    g.backlight[0] = group_add(
        add_button(g.root, 137, 165, "icon/circle_btn_off", 0, settings_system_lcd_tgl_backlight0));
    g.backlight[1] = group_add(
        add_button(g.root, 224, 165, "icon/circle_btn_off", 0, settings_system_lcd_tgl_backlight1));
    mark_view(tmpUsetup.usDisplayMethod);
    mark_backlight(tmpUsetup.usLcdBacklightTime);
    page_tabs(0);
    page_end();
    return 0;
}

int Draw_Settings_System_Text(int, void *)
{
    UIAPI_SND_EffectButton();
    page_frame("settings_system_text_bg");
    GetLanguagePath(Language_rect_btn_on, "rect_btn_on");
    GetLanguagePath(Language_rect_btn_off, "rect_btn_off");
    g.speed = group_add(add_button(g.root, 224, 42, toggle_image(tmpUsetup.usDisplaySpeedOnOff), 0,
                                   settings_system_text_tgl_speed));
    g.ttc = group_add(add_button(g.root, 224, 143, toggle_image(tmpUsetup.usDisplayTTCOnOff), 0,
                                 settings_system_text_tgl_ttc));
    g.horizon = group_add(add_button(g.root, 224, 192, toggle_image(tmpUsetup.usDisplayHorizenOnOff),
                                     0, settings_system_text_tgl_horizen));
    g.unit[0] = group_add(add_button(g.root, 169, 92, "icon/settings_system_text_kmh_on", 0,
                                     settings_system_text_unit0));
    g.unit[1] = group_add(add_button(g.root, 244, 92, "icon/settings_system_text_mph_off", 0,
                                     settings_system_text_unit1));
    mark_unit(tmpUsetup.usDisplaySpeedUnit);
    page_tabs(1);
    page_end();
    return 0;
}

int Draw_Settings_System_Language(int, void *)
{
    UIAPI_SND_EffectButton();
    if (language_enabled()) {
        page_frame("settings_system_language_bg");
        g.language[0] = group_add(add_button(g.root, 97, 101, "lang_main/settings_system_language_main_1",
                                             0, settings_system_language_main));
        g.language[1] = group_add(add_button(g.root, 208, 101, "lang_main/settings_system_language_sub",
                                             0, settings_system_language_sub));
        mark_language(stUsetup.usMenuLanguage);
    } else {
        page_frame("settings_system_language_not_support_bg");
        g.language[0] = g.language[1] = 0;
    }
    page_tabs(2);
    page_end();
    return 0;
}

int Draw_Settings_System_Info(int, void *)
{
    UIAPI_SND_EffectButton();
    page_frame("settings_system_info_bg");
    group_add(add_button(g.root, 145, 168, Install_LangName("rect_btn_init_settings_up"), 0,
                         Draw_Setting_Info_ResetPopUp));
    page_tabs(3);

    bounded_copy(g.info_value[0], stMsetup.bFWVersion, sizeof(stMsetup.bFWVersion));
    bounded_copy(g.info_value[1], stMsetup.bHWVersion, sizeof(stMsetup.bHWVersion));
    snprintf(g.info_value[2], sizeof(g.info_value[2]), "%d", UIAPI_GET_McuFwVersion());
    static const char *const labels[3] = {"F/W Version", "H/W Version", "MCU Version"};
    const char *font = get_nbf_font16_name();
    for (int i = 0; i < 3; i++) {
        int y = 60 + 30 * i;
        g.info_text[2 * i] = UIobj_DrawText(g.root, 130, y, font, kLabelGrey, 0, "%s", labels[i]);
        g.info_text[2 * i + 1] = UIobj_DrawText(g.root, 230, y, font, kValueBlack, 0, "%s", g.info_value[i]);
    }
    page_end();
    return 0;
}

int Draw_Setting_Info_ResetPopUp(int, void *)
{
    UIAPI_SND_EffectButton();
    page_frame("settings_system_info_bg");
    int popup = add_button(g.root, 114, 74, Install_LangName("settings_system_info_reset_verify_popup"), 0,
                           nullptr);
    group_add(add_button(popup, 23, 94, Install_LangName("rect_btn_ok_up"), 0, Click_Setting_Info_Reset));
    group_add(add_button(popup, 104, 94, Install_LangName("rect_btn_no_up"), 0, Draw_Settings_System_Info));
    group_add(add_button(g.root, -1, -1, "icon/return", 0, OnClickGoBackSystem));
    page_end();
    return 0;
}

int Click_Setting_Info_Reset(int, void *)
{
    UIAPI_SND_EffectButton();
    /* from now on the device starts in the installation wizard */
    ui_util_check_install_mode(1);

    UIobj_DestroyAll();
    Install_NamesReset();
    g.root = UIobj_Create(0, 0, 0, 0, UIApp_FB_GetW(), UIApp_FB_GetH());
    UIobj_Fill(g.root, 0);
    memset(&ObjDvrGroup, 0, sizeof(ObjDvrGroup));

    uint16_t menu_language = 0, snd_language = 0;
    if (language_enabled()) {
        menu_language = stUsetup.usMenuLanguage;
        snd_language = stUsetup.usSndLanguage;
    }
    const uint16_t speaker = stUsetup.usSoundVolume;
    const uint16_t mic = tmpUsetup.usMicVolume;

    memcpy(&stUsetup, &tmpUsetup, sizeof(stUsetup));
    const CFG_SETUP kept = stUsetup; /* the setup file's B2B section */
    DefaultSetupConfig();
    stUsetup.usMenuLanguage = menu_language;
    stUsetup.usSndLanguage = snd_language;
    stUsetup.usFcw2_TTCSense_Ms = kept.usFcw2_TTCSense_Ms;
    stUsetup.usB2BUseDit = kept.usB2BUseDit;
    stUsetup.usB2BUseTvOut = kept.usB2BUseTvOut;
    stUsetup.usB2BUseHub = kept.usB2BUseHub;
    stUsetup.usB2BUseIntroPcmUpdate = kept.usB2BUseIntroPcmUpdate;
    stUsetup.usB2BUseSetBrightness = kept.usB2BUseSetBrightness;
    stUsetup.usB2BUsePassword = kept.usB2BUsePassword;
    stUsetup.usPassword = kept.usPassword;

    if (stUsetup.usSndLanguage != tmpUsetup.usSndLanguage)
        UIAPI_SET_ReloadNotifySound(0);
    Menu_LoadWorkingCopy(); /* the wizard's answers are edits of the reset setup */
    if (stUsetup.usSoundVolume != speaker)
        UIAPI_SET_SpeakerVolume(stUsetup.usSoundVolume);
    if (stUsetup.usMicVolume != mic)
        UIAPI_SET_MicVolume(stUsetup.usMicVolume);

    add_button(g.root, -1, -1, Install_LangName("settings_system_info_bg"), 0, nullptr);
    add_button(g.root, 114, 74, Install_LangName("settings_system_info_reset_end"), 0, nullptr);
    group_add(add_button(g.root, 178, 168, Install_LangName("rect_btn_ok_up"), 0, reset_end_ok));
    add_button(g.root, -1, -1, "icon/return", 0, nullptr);
    page_end();
    return 0;
}

int OnClickGoBackSystem(int, void *)
{
    Menu_CommitSetup();
    Draw_Settings_System();
    return 0;
}
