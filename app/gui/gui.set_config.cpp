/*
 * gui.set_config.cpp - the configuration menu: Volume, Alarm and Format
 * tabs with the card format's popups; the System tab is the system
 * settings pages' (gui.set_system.cpp), which share this menu's message
 * handler, button group and tab column.
 *
 * The speaker volume is changed in the live setup stUsetup at once (the
 * volume keys change the same field while a page is shown); every other
 * setting here edits the working copy tmpUsetup, which leaving the menu
 * commits.
 *
 * Callers: the main menu (OnClickEnterSettings); the format confirmation
 * (rect_btn_format_dn) also from every screen's handler for message 4105
 * and from the start screen when the card must be formatted. All on the
 * GUI thread.
 *
 * DESIGN: the format runs in the disk manager; this screen asks for it,
 * shows "formatting" and waits for message 4101, at most
 * SETTINGS_FORMAT_WAIT_MS. A failure (or no answer) is shown with a notice
 * the user confirms; an answer that comes when no format was asked for
 * changes nothing.
 */
#include "gui.settings.h"

#include "gui.internal.h"
#include "system.setup.h"
#include "ui.api.h"
#include "ui.data.h"

#include <algorithm>
#include <cstdint>

ObjGroup ObjDvrGroup;

namespace {

enum { kTabVolume = 0, kTabAlarm = 1, kTabFormat = 2, kTabSystem = 3 };

constexpr int kVolumeMax = 15;
constexpr const char *kTabImage = "displayunit/trans_97_50";

int g_tab = kTabVolume;
MenuIdle g_idle; /* seconds without input, backlight off */

int g_background; /* the page's background object */
int h_speaker[2], h_mic[2];
int hrect_btn_format_dn;
int hsettings_format_popup, hsettings_format_popup_yes, hsettings_format_popup_no;

int system_tab(int, void *)
{
    return Draw_Settings_System();
}

/* Steps 1 to 4 of every tab: click sound, tab number, new page, background. */
int new_tab_page(int tab, const char *background, int x, int y)
{
    UIAPI_SND_EffectButton();
    g_tab = tab;
    int root = settings_new_page(&ObjDvrGroup);
    g_background = settings_background(root, x, y, background);
    return root;
}

/* Step 5's tab column (without the page's own tab) and return button, then
 * the handler and the redraw. */
void finish_tab_page(int root, int tab)
{
    const struct {
        int y;
        XObjFn click;
    } tabs[] = {
        {35, settings_click<Draw_Settings_Volume>},
        {85, settings_click<Draw_Settings_Alarm>},
        {135, settings_click<Draw_Settings_Format>},
        {185, system_tab},
    };
    for (int t = 0; t < 4; t++)
        if (t != tab)
            settings_tab(&ObjDvrGroup, root, 0, tabs[t].y, kTabImage, tabs[t].click);
    settings_return(&ObjDvrGroup, root, OnClickGoBackMenu);
    UIobj_SetMsgHandler(root, UIApp_Menu_Configuration_Handler);
    UIApp_RefreshAll();
}

void draw_volume(const int h[2], int v)
{
    settings_set_digit(h[0], v / 10 % 10);
    settings_set_digit(h[1], v % 10);
}

int step_volume(int v, int delta)
{
    if (delta > 0)
        v++;
    else if (v > 0)
        v--;
    return std::min(v, kVolumeMax);
}

int alarm_toggle(uint16_t *field, int hObj, void *arg)
{
    UIAPI_SET_AlarmHook(static_cast<int>(reinterpret_cast<intptr_t>(arg)));
    return settings_toggle(field, hObj);
}

int format_failed_ok(int, void *)
{
    return Draw_Settings_Format();
}

/* The format's answer, from message 4101 or the bound (-1). */
void format_answered(int result)
{
    switch (settings_format_answer(result)) {
    case 0:
        Draw_Setting_Format_End_PopUp();
        break;
    case 1:
        g_tab = kTabFormat;
        UIobj_SetOnDestroy(hsettings_format_popup, nullptr);
        settings_format_failed(&ObjDvrGroup, "settings_format_bg", format_failed_ok,
                               UIApp_Menu_Configuration_Handler);
        break;
    default:
        break;
    }
}

/* Leaving the popup (message 14, or another screen built over it) while
 * the format runs ends the wait: its answer is no longer this page's. */
int format_popup_gone(int, void *)
{
    if (settings_format_waiting())
        settings_format_cancel();
    return 0;
}

int format_timeout(int, void *)
{
    if (settings_format_waiting())
        format_answered(-1);
    return 0;
}

} // namespace

/* ------------------------------------------------------------------------ */
/* Entry and tabs                                                            */
/* ------------------------------------------------------------------------ */

int OnClickEnterSettings(int, void *)
{
    return settings_slide_in(Draw_Settings_Entry);
}

int Draw_Settings_Entry(void)
{
    Draw_Settings_Volume();
    g_idle = {};
    UIApp_RefreshAll();
    return 0;
}

int Settings_CurrentTab(void)
{
    return g_tab;
}

void Settings_SetCurrentTab(int tab)
{
    g_tab = tab;
}

int Draw_Settings_Volume(void)
{
    int root = new_tab_page(kTabVolume, "settings_volume_bg", -1, -1);
    settings_button(&ObjDvrGroup, root, 162, 70, "icon/smart_car_settings_arrow_l", 1, settings_volume_speaker_dn);
    settings_button(&ObjDvrGroup, root, 260, 70, "icon/smart_car_settings_arrow_r", 2, settings_volume_speaker_up);
    settings_button(&ObjDvrGroup, root, 162, 171, "icon/smart_car_settings_arrow_l", 0, settings_volume_mic_dn);
    settings_button(&ObjDvrGroup, root, 260, 171, "icon/smart_car_settings_arrow_r", 0, settings_volume_mic_up);
    h_speaker[0] = settings_image(root, 201, 72, settings_digit_name(0));
    h_speaker[1] = settings_image(root, 230, 72, settings_digit_name(0));
    UIAPI_SET_SpeakerOnOff(stUsetup.usSoundVolume != 0 ? 1 : 0);
    draw_volume(h_speaker, stUsetup.usSoundVolume);
    h_mic[0] = settings_image(root, 201, 173, settings_digit_name(0));
    h_mic[1] = settings_image(root, 230, 173, settings_digit_name(0));
    UIAPI_SET_MicMute(stUsetup.usMicInEnable != 0 && tmpUsetup.usMicVolume != 0 ? 1 : 0);
    draw_volume(h_mic, tmpUsetup.usMicVolume);
    finish_tab_page(root, kTabVolume);
    return 0;
}

int Draw_Settings_Alarm(void)
{
    int root = new_tab_page(kTabAlarm, "settings_alarm_bg", -1, -1);
    const struct {
        int y;
        uint16_t field;
        XObjFn click;
    } rows[] = {
        {43, tmpUsetup.usEvt_SndVoice, settings_alarm_evt_tgl},
        {93, tmpUsetup.usFcw_SndVoice, settings_alarm_fcw_tgl},
        {142, tmpUsetup.usLdw_SndVoice, settings_alarm_ldw_tgl},
        {192, tmpUsetup.usBnw_SndVoice, settings_alarm_bnw_tgl},
    };
    for (const auto &r : rows)
        settings_button(&ObjDvrGroup, root, 224, r.y, settings_toggle_image(r.field), 0, r.click);
    finish_tab_page(root, kTabAlarm);
    return 0;
}

int Draw_Settings_Format(void)
{
    int root = new_tab_page(kTabFormat, "settings_format_bg", 0, 0);
    hrect_btn_format_dn = settings_button(&ObjDvrGroup, root, 144, 168,
                                          settings_lang(1, "rect_btn_format_up"), g_background,
                                          rect_btn_format_dn);
    finish_tab_page(root, kTabFormat);
    return 0;
}

/* ------------------------------------------------------------------------ */
/* Volume and alarm buttons                                                  */
/* ------------------------------------------------------------------------ */

int settings_volume_speaker_up(int, void *)
{
    int v = step_volume(stUsetup.usSoundVolume, 1);
    stUsetup.usSoundVolume = static_cast<uint16_t>(v);
    draw_volume(h_speaker, v);
    UIAPI_SND_EffectButton();
    UIAPI_SET_SpeakerVolume(v);
    return v;
}

int settings_volume_speaker_dn(int, void *)
{
    int v = step_volume(stUsetup.usSoundVolume, -1);
    stUsetup.usSoundVolume = static_cast<uint16_t>(v);
    draw_volume(h_speaker, v);
    UIAPI_SND_EffectButton();
    UIAPI_SET_SpeakerVolume(v);
    return v;
}

int settings_volume_mic_up(int, void *)
{
    UIAPI_SND_EffectButton();
    int v = step_volume(tmpUsetup.usMicVolume, 1);
    tmpUsetup.usMicVolume = static_cast<uint16_t>(v);
    draw_volume(h_mic, v);
    UIAPI_SET_MicVolume(v);
    return v;
}

int settings_volume_mic_dn(int, void *)
{
    UIAPI_SND_EffectButton();
    int v = step_volume(tmpUsetup.usMicVolume, -1);
    tmpUsetup.usMicVolume = static_cast<uint16_t>(v);
    draw_volume(h_mic, v);
    UIAPI_SET_MicVolume(v);
    return v;
}

int settings_alarm_evt_tgl(int hObj, void *arg)
{
    return alarm_toggle(&tmpUsetup.usEvt_SndVoice, hObj, arg);
}

int settings_alarm_fcw_tgl(int hObj, void *arg)
{
    return alarm_toggle(&tmpUsetup.usFcw_SndVoice, hObj, arg);
}

int settings_alarm_ldw_tgl(int hObj, void *arg)
{
    return alarm_toggle(&tmpUsetup.usLdw_SndVoice, hObj, arg);
}

int settings_alarm_bnw_tgl(int hObj, void *arg)
{
    return alarm_toggle(&tmpUsetup.usBnw_SndVoice, hObj, arg);
}

/* ------------------------------------------------------------------------ */
/* Card format                                                               */
/* ------------------------------------------------------------------------ */

int rect_btn_format_dn(int hObj, void *)
{
    if (hObj > 0)
        settings_set_image(hObj, settings_lang(3, "rect_btn_format_dn"));
    return Draw_Setting_Format_PopUp();
}

int Draw_Setting_Format_PopUp(void)
{
    UIAPI_SND_EffectButton();
    g_tab = kTabFormat;
    int root = settings_new_page(&ObjDvrGroup);
    settings_background(root, 0, 0, "settings_format_bg");
    hsettings_format_popup = settings_button(nullptr, root, 114, 74,
                                             settings_lang(1, "settings_format_popup"), 0, nullptr);
    UIobj_SetOnDestroy(hsettings_format_popup, format_popup_gone);
    hsettings_format_popup_no = 0;
    if (UIAPI_GET_NeedFormat() != 0) {
        hsettings_format_popup_yes = settings_button(&ObjDvrGroup, root, 177, 168,
                                                     settings_lang(2, "rect_btn_yes_up"), 0,
                                                     Draw_Setting_Format_Start_PopUp);
    } else {
        hsettings_format_popup_yes = settings_button(&ObjDvrGroup, root, 137, 168,
                                                     settings_lang(2, "rect_btn_yes_up"), 0,
                                                     Draw_Setting_Format_Start_PopUp);
        hsettings_format_popup_no = settings_button(&ObjDvrGroup, root, 218, 168,
                                                    settings_lang(3, "rect_btn_no_up"), 0,
                                                    settings_click<Draw_Settings_Format>);
    }
    UIobj_SetMsgHandler(root, UIApp_Menu_Configuration_Handler);
    UIApp_RefreshAll();
    return 0;
}

int Draw_Setting_Format_Start_PopUp(int, void *)
{
    UIAPI_SND_EffectButton();
    UIobj_Destroy(hsettings_format_popup_yes);
    if (hsettings_format_popup_no > 0)
        UIobj_Destroy(hsettings_format_popup_no);
    hsettings_format_popup_yes = hsettings_format_popup_no = 0;
    ObjDvrGroup.count = 0;
    settings_set_image(hsettings_format_popup, settings_lang(1, "settings_format_start_popup"));
    UIApp_RefreshAll();
    settings_format_start(hsettings_format_popup, format_timeout);
    return 0;
}

int Draw_Setting_Format_End_PopUp(void)
{
    settings_set_image(hsettings_format_popup, settings_lang(1, "settings_format_end_popup"));
    UIAPI_SET_NeedFormat(0);
    settings_button(&ObjDvrGroup, hsettings_format_popup, 64, 94, settings_lang(2, "rect_btn_ok_up"),
                    0, settings_click<Draw_Settings_Format>);
    UIApp_RefreshObj(hsettings_format_popup);
    return 0;
}

/* ------------------------------------------------------------------------ */
/* Message handler                                                           */
/* ------------------------------------------------------------------------ */

void Settings_HideButtons(void)
{
    settings_hide_group(&ObjDvrGroup, "ObjDvrGroup");
}

void Settings_ShowButtons(void)
{
    settings_show_group(&ObjDvrGroup, "ObjDvrGroup");
}

int UIApp_Menu_Configuration_Handler(int hObj, const XOBJ_MSG *msg)
{
    if (!settings_menu_rule(&g_idle, &ObjDvrGroup, "ObjDvrGroup", msg)) {
        switch (msg->id) {
        case MSG_SYS_SPEAKER_CHANGED:
            if (g_tab == kTabVolume)
                draw_volume(h_speaker, stUsetup.usSoundVolume);
            break;
        case MSG_SYS_FORMAT_DONE:
            format_answered(msg->param1 != 0 ? 1 : 0);
            break;
        default:
            break;
        }
    }
    UIApp_RefreshObj(hObj);
    return 0;
}
