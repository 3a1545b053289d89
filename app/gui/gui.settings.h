/*
 * gui.settings.h - what the settings screens (driver assistance, recorder,
 * configuration menu) share among themselves.
 *
 * The three screens build their pages the same way (a new transparent
 * root, language-resolved pictures, a button group the backlight rule
 * hides), apply the same backlight rule in their message handlers and run
 * the same card format: asked of the disk manager, answered by message
 * 4101, bounded in time, a failure shown to the user. Everything here runs
 * on the GUI thread.
 */
#pragma once

#include "gui.screens.h"

#include <stdint.h>

/* Builds button callbacks from screen builders that take no argument. */
template <int (*Fn)(void)>
int settings_click(int, void *)
{
    return Fn();
}

/* ---- pages ---------------------------------------------------------------- */

/* Destroys every object, creates a root over the frame buffer filled with 0
 * (transparent), clears the group and its hidden flag and fills
 * Language_rect_btn_on/off for the menu language. Returns the root. */
int settings_new_page(ObjGroup *group);

/* A language-resolved picture name that stays valid while its page is shown
 * (the toolkit keeps names by reference): GetLanguagePath into slot `slot`
 * of a small table (0 .. SETTINGS_LANG_SLOTS - 1). */
#define SETTINGS_LANG_SLOTS 12
const char *settings_lang(int slot, const char *name);

/* The page's background picture (language-resolved `name`, slot 0) at
 * (x, y), not touchable. */
int settings_background(int root, int x, int y, const char *name);

/* A button of the current image package at (x, y); 0 when it could not be
 * made. `group`, when given, records it in the next entry of Obj. */
int settings_button(ObjGroup *group, int parent, int x, int y, const char *image, int id,
                    XObjFn on_click);
/* A transparent tab button ("displayunit/trans_..." made fully
 * transparent), recorded in the group. */
int settings_tab(ObjGroup *group, int parent, int x, int y, const char *image, XObjFn on_click);
/* The return button "icon/return" at its stored position. */
int settings_return(ObjGroup *group, int parent, XObjFn on_click);

/* A picture that is not touchable (digits, frames, units) at (x, y). */
int settings_image(int parent, int x, int y, const char *image);
/* A toggle press: click sound, the field inverted (0 becomes 1, anything
 * else 0), the button's on or off picture, the button redrawn. Returns 1. */
int settings_toggle(uint16_t *field, int hObj);
/* Radio buttons: "icon/circle_btn_on" for `chosen`, off for the others. */
void settings_radio(const int *handles, int n, int chosen);
/* A screen's entry from the main menu: the slide prepared, the screen
 * built, the slide from left to right. Returns 0. */
int settings_slide_in(int (*build)(void));

/* The picture "number/digit_29x45_<d>" for d mod 10 (a name that lives for
 * the program). */
const char *settings_digit_name(int d);
/* Shows digit d in the image object and redraws it. */
void settings_set_digit(int hObj, int d);
/* Sets a button's picture and redraws it. */
void settings_set_image(int hObj, const char *image);
/* The on or off toggle picture for a field's value (non-zero: on). */
const char *settings_toggle_image(int on);

/* ---- backlight rule -------------------------------------------------------- */

/* The menu framework's inactivity rule (Menu_ApplyIdleRule, with the
 * counter held at 30 once the backlight is off) with the group's log lines
 * ("Hide <name>.Obj[%d] = %d" for each button hidden, "Show ..." for each
 * shown): messages 7, 8 and 9, and 14 and 4105, which leave the screen.
 * Returns 1 when the message was the rule's. */
int settings_menu_rule(MenuIdle *idle, ObjGroup *group, const char *name, const XOBJ_MSG *msg);
/* Hides or shows the `count` buttons of the group, one log line each
 * ("Hide <name>.Obj[%d] = %d"). */
void settings_hide_group(ObjGroup *group, const char *name);
void settings_show_group(ObjGroup *group, const char *name);

/* ---- card format ------------------------------------------------------------ */

/* A format asked of the disk manager waits for message 4101 at most this
 * long; then it counts as failed. */
#define SETTINGS_FORMAT_WAIT_MS 180000
/* Asks for the format and arms the bound on `hObj` (an object of the page
 * that waits); on expiry `on_timeout` runs as a failed answer would. */
void settings_format_start(int hObj, XObjFn on_timeout);
/* 1 while a format was asked for and its answer has not come. */
int settings_format_waiting(void);
/* Takes the answer of message 4101 (or the bound's expiry, -1): ends the
 * wait. Returns 0 when the answer is a success, 1 for a failure, and -2 when
 * no format was waiting (a stray answer, to be ignored). */
int settings_format_answer(int result);
/* Forgets a format still waiting (its page is gone). */
void settings_format_cancel(void);
/* Tests: a shorter bound. 0 restores SETTINGS_FORMAT_WAIT_MS. */
void settings_set_format_wait_ms(uint32_t ms);

/* The notice of a failed format: the popup picture "settings_format_fail_popup"
 * at (114, 74) with an OK button at (64, 94) that calls `on_ok`, over a new
 * page with the background `background` (language-resolved). The group
 * holds the OK button; `handler` becomes the root's message handler. */
void settings_format_failed(ObjGroup *group, const char *background, XObjFn on_ok,
                            XObjMsgFn handler);

/* ---- the family's screens ----------------------------------------------------- */

extern ObjGroup ObjAdasGroup;

/* driver-assistance settings */
int Draw_AdasCam(void);
int Draw_AdasCam_OnOff(void);
int Draw_AdasCam_Fcw(void);
int Draw_AdasCam_Ldw(void);
int UIApp_Menu_AdasCam_Handler(int hObj, const XOBJ_MSG *msg);
int adascam_function_fcw_tgl(int hObj, void *arg);
int adascam_function_ldw_tgl(int hObj, void *arg);
int adascam_function_bnw_tgl(int hObj, void *arg);
int adascam_function_pd_tgl(int hObj, void *arg);
int adascam_function_fcw_tgl_2th(int hObj, void *arg);
int adascam_fcw_tgl_sense0(int hObj, void *arg);
int adascam_fcw_tgl_sense1(int hObj, void *arg);
int adascam_fcw_tgl_sense2(int hObj, void *arg);
int s_adascam_fcw_tgl_sense_onoff(int level);
int adascam_fcw_speed_up(int hObj, void *arg);
int adascam_fcw_speed_dn(int hObj, void *arg);
int adascam_fcw_ttc_up(int hObj, void *arg);
int adascam_fcw_ttc_dn(int hObj, void *arg);
int adascam_ldw_speed_up(int hObj, void *arg);
int adascam_ldw_speed_dn(int hObj, void *arg);
int adascam_ldw_step_l_up(int hObj, void *arg);
int adascam_ldw_step_l_dn(int hObj, void *arg);
int adascam_ldw_step_r_up(int hObj, void *arg);
int adascam_ldw_step_r_dn(int hObj, void *arg);
void adascam_draw_fcw_speed(void);
void adascam_draw_speed(void);
void adascam_draw_ttc(void);
void adascam_draw_ldw_step_l(void);
void adascam_draw_ldw_step_r(void);
void AdasCam_HideButtons(void);
void AdasCam_ShowButtons(void);

/* recorder settings */
int Draw_Bb_Entry(void);
int Draw_Bb_Common(void);
int Draw_Bb_Resolution(void);
int Draw_Bb_Cctv(void);
int Draw_Bb_Voltage(void);
int Draw_Bb_Common_ImpactOn(void);
int Draw_Bb_Impact(void);
int Draw_Bb_Cctv_ImpactOn(void);
int Draw_Bb_Voltage_ImpactOn(void);
int bb_resolution_draw_format_Popup(void);
int bb_infinite_rec_tgl(int hObj, void *arg);
int bb_voice_rec_tgl(int hObj, void *arg);
int bb_cctv_recording_tgl(int hObj, void *arg);
int bb_impactlevel_tgl0(int hObj, void *arg);
int bb_impactlevel_tgl1(int hObj, void *arg);
int bb_impactlevel_tgl2(int hObj, void *arg);
int bb_impact_x_tgl(int hObj, void *arg);
int bb_impact_y_tgl(int hObj, void *arg);
int bb_impact_z_tgl(int hObj, void *arg);
int bb_voltage_up(int hObj, void *arg);
int bb_voltage_dn(int hObj, void *arg);
int DC_Check_mode(int hObj, void *arg);
void bb_impact_draw_x(void);
void bb_impact_draw_y(void);
void bb_impact_draw_z(void);
void bb_voltage_draw(void);
int bb_resolution_tgl0(int hObj, void *arg);
int bb_resolution_tgl1(int hObj, void *arg);
int bb_resolution_format_start_popUp(int hObj, void *arg);
int bb_resolution_format_end_popup(int hObj, void *arg);
int bb_resolution_draw_reboot_Popup(int hObj, void *arg);
int UIApp_Menu_DVR_Handler(int hObj, const XOBJ_MSG *msg);
void Dvr_HideButtons(void);
void Dvr_ShowButtons(void);
extern int hformat_popup, hformat_popup_yes, hformat_popup_no, hformat_popup_ok;

/* configuration menu (the tab builders and the handler: gui.screens.h) */
int Draw_Settings_Entry(void);
int Draw_Setting_Format_PopUp(void);
int Draw_Setting_Format_Start_PopUp(int hObj, void *arg);
int Draw_Setting_Format_End_PopUp(void);
int settings_volume_speaker_up(int hObj, void *arg);
int settings_volume_speaker_dn(int hObj, void *arg);
int settings_volume_mic_up(int hObj, void *arg);
int settings_volume_mic_dn(int hObj, void *arg);
int settings_alarm_evt_tgl(int hObj, void *arg);
int settings_alarm_fcw_tgl(int hObj, void *arg);
int settings_alarm_ldw_tgl(int hObj, void *arg);
int settings_alarm_bnw_tgl(int hObj, void *arg);
void Settings_HideButtons(void);
void Settings_ShowButtons(void);
int Settings_CurrentTab(void);
