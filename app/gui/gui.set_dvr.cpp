/*
 * gui.set_dvr.cpp - the recorder settings screen: infinite and voice
 * recording, impact sensitivity, recording resolution, recording while
 * parked and the parking cut-off voltage.
 *
 * Two layouts, chosen by the feature switch uGsensorDetail: without it the
 * first page offers three impact levels and the resolution has a page of
 * its own; with it the first page offers the resolution and an impact page
 * sets the three axis triggers. Edits go to the working copy tmpUsetup,
 * which the return button commits; voice recording is applied at once.
 *
 * A resolution change needs a card format and a restart: the popup asks,
 * the disk manager formats, and on success the OK button saves the live
 * setup with the new resolution and its driver-assistance window and arms
 * the reboot timer of the menu framework.
 *
 * Callers: the main menu (OnClickEnterBlackBox); all on the GUI thread.
 *
 * DESIGN: the live setup holds the asked-for resolution only from the
 * popup's yes until the outcome: a failed format, a format without answer
 * (bounded wait) or leaving the popup before OK (message 14, 4105) put the
 * old value back, so no later save can store a resolution that was never
 * set up. Step rules compute in int and clamp, so no value wraps to the
 * other end of its range.
 */
#include "gui.settings.h"

#include "disk.manager.h"
#include "gui.internal.h"
#include "system.cfg.h"
#include "system.service.h"
#include "system.setup.h"
#include "ui.api.h"
#include "ui.data.h"

#include <algorithm>
#include <cstdio>

int hformat_popup, hformat_popup_yes, hformat_popup_no, hformat_popup_ok;

namespace {

constexpr uint16_t arusImpactTbl[4] = {50, 70, 90, 0};
constexpr int volt_tab[2][2] = {{115, 135}, {235, 255}};
constexpr int kBplus24VoltAdc = 1999; /* raw B+ above this: a 24 V vehicle */
constexpr int kTriggerMin = 10;
constexpr int kTriggerMax = 200;
constexpr int kTriggerStep = 10;
constexpr uint32_t kVoltTimerMs = 200;
constexpr uint32_t kRebootDelayMs = 3000;

/* The resolution flow. */
enum class ResFlow { Idle, Asked, Formatting, Formatted, Saved };

ResFlow g_flow = ResFlow::Idle;
uint16_t g_pending_res;   /* the resolution being asked for */
uint16_t g_live_res_before; /* the live setup's resolution before the yes */
uint16_t g_live_roi_before[2]; /* and its driver-assistance window */
int g_volt_index;
MenuIdle g_idle; /* seconds without input, backlight off */

int h_impact_level[3];
int h_resolution[2];
int h_cctv;
int h_volt_digits[3];
int h_volt_text;
int h_impact_digits[3][2];

bool detail_layout()
{
    return stFeatureCfg.uGsensorDetail != 0;
}

/* Pages of the two layouts, by tab row (y 35, 85, 135, 185). */
using PageFn = XObjFn;
const PageFn kPlainTabs[4] = {settings_click<Draw_Bb_Common>, settings_click<Draw_Bb_Resolution>,
                              settings_click<Draw_Bb_Cctv>, settings_click<Draw_Bb_Voltage>};
const PageFn kDetailTabs[4] = {settings_click<Draw_Bb_Common_ImpactOn>, settings_click<Draw_Bb_Impact>,
                               settings_click<Draw_Bb_Cctv_ImpactOn>,
                               settings_click<Draw_Bb_Voltage_ImpactOn>};

int new_page(const char *background, bool sound = true)
{
    if (sound)
        UIAPI_SND_EffectButton();
    int root = settings_new_page(&ObjDvrGroup);
    settings_background(root, -1, -1, background);
    return root;
}

/* The tab column of the layout without the page's own row, the return
 * button, the handler and the redraw. */
void finish_page(int root, bool detail, int own_row)
{
    const PageFn *pages = detail ? kDetailTabs : kPlainTabs;
    for (int row = 0; row < 4; row++)
        if (row != own_row)
            settings_tab(&ObjDvrGroup, root, 0, 35 + 50 * row, "displayunit/trans_97_50", pages[row]);
    settings_return(&ObjDvrGroup, root, OnClickGoBackMenu);
    UIobj_SetMsgHandler(root, UIApp_Menu_DVR_Handler);
    UIApp_RefreshAll();
}

const char *radio(bool on)
{
    return on ? "icon/circle_btn_on" : "icon/circle_btn_off";
}

void recording_toggles(int root)
{
    settings_button(&ObjDvrGroup, root, 224, 44, settings_toggle_image(tmpUsetup.usInfiniteEnable), 0,
                    bb_infinite_rec_tgl);
    settings_button(&ObjDvrGroup, root, 224, 92, settings_toggle_image(tmpUsetup.usMicInEnable), 0,
                    bb_voice_rec_tgl);
}

void resolution_buttons(int root, int x0, int y0, int x1, int y1)
{
    bool second = tmpUsetup.usResolution == 1;
    h_resolution[0] = settings_button(&ObjDvrGroup, root, x0, y0, radio(!second), 0, bb_resolution_tgl0);
    h_resolution[1] = settings_button(&ObjDvrGroup, root, x1, y1, radio(second), 0, bb_resolution_tgl1);
}

int cctv_page(const char *background, bool detail)
{
    int root = new_page(background);
    h_cctv = 0;
    if (stFeatureCfg.usParkingEnable == 1)
        h_cctv = settings_button(&ObjDvrGroup, root, 224, 108,
                                 settings_toggle_image(tmpUsetup.usEnableParking), 0,
                                 bb_cctv_recording_tgl);
    else
        settings_button(&ObjDvrGroup, root, 116, 64, settings_lang(1, "not_support_popup"), 0, nullptr);
    finish_page(root, detail, 2);
    return 0;
}

int voltage_page(const char *background, bool detail)
{
    int root = new_page(background);
    settings_button(&ObjDvrGroup, root, 115, 171, "icon/smart_car_settings_arrow_l", 1, bb_voltage_dn);
    settings_button(&ObjDvrGroup, root, 259, 171, "icon/smart_car_settings_arrow_r", 2, bb_voltage_up);
    h_volt_digits[0] = settings_image(root, 154, 173, settings_digit_name(0));
    h_volt_digits[1] = settings_image(root, 183, 173, settings_digit_name(0));
    h_volt_digits[2] = settings_image(root, 229, 173, settings_digit_name(0));
    g_volt_index = ui_util_get_bplus_adc() > kBplus24VoltAdc ? 1 : 0;
    const int *range = volt_tab[g_volt_index];
    if (tmpUsetup.usPoweroffVolt < range[0] || tmpUsetup.usPoweroffVolt > range[1])
        tmpUsetup.usPoweroffVolt = static_cast<uint16_t>(range[0] + 5);
    bb_voltage_draw();
    h_volt_text = UIobj_DrawText(root, 170, 85, get_nbf_font28_name(), 0xff00ff00, 0, "%s", "");
    SetTimer(root, XTIMER_REPEAT | kVoltTimerMs, DC_Check_mode);
    finish_page(root, detail, 3);
    return 0;
}

int impact_level(int level)
{
    UIAPI_SND_EffectButton();
    tmpUsetup.usAccSenseLevel = static_cast<uint16_t>(level);
    tmpUsetup.usAccTriggerX = tmpUsetup.usAccTriggerY = tmpUsetup.usAccTriggerZ = arusImpactTbl[level];
    settings_radio(h_impact_level, 3, level);
    UIApp_RefreshAll();
    return 1;
}

int impact_arrow(uint16_t *field, int hObj, void (*draw)(void))
{
    int v = *field;
    if (UIobj_GetId(hObj) != 0)
        v += kTriggerStep;
    else if (v != 0)
        v -= kTriggerStep;
    if (v > kTriggerMax)
        v = kTriggerMax;
    if (v < kTriggerMin)
        v = kTriggerMin;
    *field = static_cast<uint16_t>(v);
    UIAPI_SND_EffectButton();
    draw();
    return v;
}

void impact_digits(int axis, int value)
{
    settings_set_digit(h_impact_digits[axis][0], value / 10 / 10 % 10);
    settings_set_digit(h_impact_digits[axis][1], value / 10 % 10);
}

int resolution_button(int chosen)
{
    UIAPI_SND_EffectButton();
    if (DiskManagerIsReady()) {
        if (tmpUsetup.usResolution != chosen) {
            bb_resolution_draw_format_Popup();
            g_pending_res = static_cast<uint16_t>(chosen);
        }
        UIApp_RefreshAll();
    }
    return 1;
}

/* The live setup goes back to the resolution it had before the yes. */
void restore_live_resolution()
{
    if (g_flow == ResFlow::Formatting || g_flow == ResFlow::Formatted) {
        printf("Menu DVR: resolution change not finished, the live setup keeps %d\n", g_live_res_before);
        stUsetup.usResolution = g_live_res_before;
        stUsetup.roi_x = g_live_roi_before[0];
        stUsetup.roi_y = g_live_roi_before[1];
    }
    g_flow = ResFlow::Idle;
}

/* The change failed: the working copy and the live setup keep the old
 * resolution, and the user is told. */
void resolution_failed()
{
    tmpUsetup.usResolution = g_pending_res == 0 ? 1 : 0;
    restore_live_resolution();
    settings_format_failed(&ObjDvrGroup, "bb_resolution_setup_bg", settings_click<Draw_Bb_Resolution>,
                           UIApp_Menu_DVR_Handler);
}

/* The popup goes (a new page over it): a change not yet saved is undone,
 * a saved one still restarts the board. */
int popup_gone(int, void *)
{
    if (settings_format_waiting() && g_flow == ResFlow::Formatting)
        settings_format_cancel();
    if (g_flow == ResFlow::Saved) {
        g_flow = ResFlow::Idle;
        bb_reboot_timer(0, nullptr);
        return 0;
    }
    restore_live_resolution();
    return 0;
}

void format_answered(int result)
{
    if (g_flow != ResFlow::Formatting) {
        printf("Warn : a format answer (%d) came while no resolution change waited for one\n", result);
        return;
    }
    switch (settings_format_answer(result)) {
    case 0:
        g_flow = ResFlow::Formatted;
        bb_resolution_format_end_popup(0, nullptr);
        break;
    case 1:
        resolution_failed();
        break;
    default:
        break;
    }
}

int format_timeout(int, void *)
{
    if (settings_format_waiting() && g_flow == ResFlow::Formatting)
        format_answered(-1);
    return 0;
}

} // namespace

/* ------------------------------------------------------------------------ */
/* Entry and pages                                                           */
/* ------------------------------------------------------------------------ */

int OnClickEnterBlackBox(int, void *)
{
    return settings_slide_in(Draw_Bb_Entry);
}

int Draw_Bb_Entry(void)
{
    g_pending_res = tmpUsetup.usResolution;
    if (detail_layout())
        Draw_Bb_Common_ImpactOn();
    else
        Draw_Bb_Common();
    g_idle = {};
    UIApp_RefreshAll();
    return 0;
}

int Draw_Bb_Common(void)
{
    int root = new_page("bb_common_setup_bg");
    recording_toggles(root);
    int level = tmpUsetup.usAccSenseLevel <= 2 ? tmpUsetup.usAccSenseLevel : 0;
    XObjFn clicks[3] = {bb_impactlevel_tgl0, bb_impactlevel_tgl1, bb_impactlevel_tgl2};
    const int xs[3] = {133, 201, 269};
    for (int i = 0; i < 3; i++)
        h_impact_level[i] = settings_button(&ObjDvrGroup, root, xs[i], 163, radio(i == level), 0, clicks[i]);
    finish_page(root, false, 0);
    return 0;
}

int Draw_Bb_Resolution(void)
{
    int root = new_page("bb_resolution_setup_bg");
    resolution_buttons(root, 133, 73, 133, 128);
    finish_page(root, false, 1);
    return 0;
}

int Draw_Bb_Cctv(void)
{
    return cctv_page("bb_cctv_setup_bg", false);
}

int Draw_Bb_Voltage(void)
{
    return voltage_page("bb_voltage_setup_bg", false);
}

int Draw_Bb_Common_ImpactOn(void)
{
    int root = new_page("bb_common_setup_impact_on_bg");
    recording_toggles(root);
    resolution_buttons(root, 137, 165, 224, 165);
    finish_page(root, true, 0);
    return 0;
}

int Draw_Bb_Impact(void)
{
    int root = new_page("bb_impact_setup_impact_on_bg");
    const struct {
        int y;
        XObjFn click;
        uint16_t value;
    } axes[3] = {{40, bb_impact_x_tgl, tmpUsetup.usAccTriggerX},
                 {105, bb_impact_y_tgl, tmpUsetup.usAccTriggerY},
                 {171, bb_impact_z_tgl, tmpUsetup.usAccTriggerZ}};
    for (int a = 0; a < 3; a++) {
        settings_button(&ObjDvrGroup, root, 162, axes[a].y, "icon/smart_car_settings_arrow_l", 0, axes[a].click);
        settings_button(&ObjDvrGroup, root, 278, axes[a].y, "icon/smart_car_settings_arrow_r", 1, axes[a].click);
        h_impact_digits[a][0] = settings_image(root, 202, axes[a].y + 4, settings_digit_name(0));
        h_impact_digits[a][1] = settings_image(root, 249, axes[a].y + 4, settings_digit_name(0));
        impact_digits(a, axes[a].value);
    }
    finish_page(root, true, 1);
    return 0;
}

int Draw_Bb_Cctv_ImpactOn(void)
{
    return cctv_page("bb_cctv_setup_impact_on_bg", true);
}

int Draw_Bb_Voltage_ImpactOn(void)
{
    return voltage_page("bb_voltage_setup_impact_on_bg", true);
}

/* ------------------------------------------------------------------------ */
/* Toggles, levels, arrows                                                   */
/* ------------------------------------------------------------------------ */

int bb_infinite_rec_tgl(int hObj, void *)
{
    return settings_toggle(&tmpUsetup.usInfiniteEnable, hObj);
}

int bb_voice_rec_tgl(int hObj, void *)
{
    int r = settings_toggle(&tmpUsetup.usMicInEnable, hObj);
    UIAPI_SET_MicMute(tmpUsetup.usMicInEnable);
    return r;
}

int bb_cctv_recording_tgl(int hObj, void *)
{
    return settings_toggle(&tmpUsetup.usEnableParking, hObj);
}

int bb_impactlevel_tgl0(int, void *)
{
    return impact_level(0);
}

int bb_impactlevel_tgl1(int, void *)
{
    return impact_level(1);
}

int bb_impactlevel_tgl2(int, void *)
{
    return impact_level(2);
}

int bb_impact_x_tgl(int hObj, void *)
{
    return impact_arrow(&tmpUsetup.usAccTriggerX, hObj, bb_impact_draw_x);
}

int bb_impact_y_tgl(int hObj, void *)
{
    return impact_arrow(&tmpUsetup.usAccTriggerY, hObj, bb_impact_draw_y);
}

int bb_impact_z_tgl(int hObj, void *)
{
    return impact_arrow(&tmpUsetup.usAccTriggerZ, hObj, bb_impact_draw_z);
}

void bb_impact_draw_x(void)
{
    impact_digits(0, tmpUsetup.usAccTriggerX);
}

void bb_impact_draw_y(void)
{
    impact_digits(1, tmpUsetup.usAccTriggerY);
}

void bb_impact_draw_z(void)
{
    impact_digits(2, tmpUsetup.usAccTriggerZ);
}

int bb_voltage_up(int, void *)
{
    const int *range = volt_tab[g_volt_index];
    int v = std::clamp(tmpUsetup.usPoweroffVolt + 1, range[0], range[1]);
    tmpUsetup.usPoweroffVolt = static_cast<uint16_t>(v);
    UIAPI_SND_EffectButton();
    bb_voltage_draw();
    return v;
}

int bb_voltage_dn(int, void *)
{
    const int *range = volt_tab[g_volt_index];
    int v = tmpUsetup.usPoweroffVolt;
    if (v != 0)
        v--;
    v = std::clamp(v, range[0], range[1]);
    tmpUsetup.usPoweroffVolt = static_cast<uint16_t>(v);
    UIAPI_SND_EffectButton();
    bb_voltage_draw();
    return v;
}

void bb_voltage_draw(void)
{
    int v = tmpUsetup.usPoweroffVolt;
    settings_set_digit(h_volt_digits[0], v / 100 % 10);
    settings_set_digit(h_volt_digits[1], v / 10 % 10);
    settings_set_digit(h_volt_digits[2], v % 10);
}

int DC_Check_mode(int, void *)
{
    if (h_volt_text <= 0)
        return 0;
    char text[32];
    snprintf(text, sizeof(text), "%.1f", UIAPI_GET_McuBplusVolt() / 10.0);
    UIobj_SetText(h_volt_text, text);
    UIApp_RefreshObj(h_volt_text);
    return 0;
}

/* ------------------------------------------------------------------------ */
/* Resolution change                                                         */
/* ------------------------------------------------------------------------ */

int bb_resolution_tgl0(int, void *)
{
    return resolution_button(0);
}

int bb_resolution_tgl1(int, void *)
{
    return resolution_button(1);
}

int bb_resolution_draw_format_Popup(void)
{
    bool detail = detail_layout();
    int root = settings_new_page(&ObjDvrGroup);
    settings_background(root, -1, -1, detail ? "bb_common_setup_impact_on_bg" : "bb_resolution_setup_bg");
    hformat_popup = settings_button(nullptr, root, 114, 74, settings_lang(1, "bb_resolution_format_popup"),
                                    0, nullptr);
    UIobj_SetOnDestroy(hformat_popup, popup_gone);
    hformat_popup_yes = settings_button(&ObjDvrGroup, root, 137, 168, settings_lang(2, "rect_btn_yes_up"),
                                        0, bb_resolution_format_start_popUp);
    hformat_popup_no = settings_button(&ObjDvrGroup, root, 218, 168, settings_lang(3, "rect_btn_no_up"), 0,
                                       detail ? settings_click<Draw_Bb_Common_ImpactOn>
                                              : settings_click<Draw_Bb_Resolution>);
    hformat_popup_ok = 0;
    g_flow = ResFlow::Asked;
    UIobj_SetMsgHandler(root, UIApp_Menu_DVR_Handler);
    return 0;
}

int bb_resolution_format_start_popUp(int, void *)
{
    if (!DiskManagerIsReady()) {
        tmpUsetup.usResolution = g_pending_res == 0 ? 1 : 0;
        g_flow = ResFlow::Idle;
        return Draw_Bb_Resolution();
    }
    UIAPI_SND_EffectButton();
    g_live_res_before = stUsetup.usResolution;
    g_live_roi_before[0] = stUsetup.roi_x;
    g_live_roi_before[1] = stUsetup.roi_y;
    stUsetup.usResolution = g_pending_res;
    g_flow = ResFlow::Formatting;
    UIobj_Destroy(hformat_popup_yes);
    UIobj_Destroy(hformat_popup_no);
    hformat_popup_yes = hformat_popup_no = 0;
    ObjDvrGroup.count = 0;
    settings_set_image(hformat_popup, settings_lang(1, "settings_format_start_popup"));
    UIApp_RefreshAll();
    settings_format_start(hformat_popup, format_timeout);
    return 0;
}

int bb_resolution_format_end_popup(int, void *)
{
    settings_set_image(hformat_popup, settings_lang(1, "settings_format_end_popup"));
    hformat_popup_ok = settings_button(&ObjDvrGroup, hformat_popup, 64, 94, settings_lang(2, "rect_btn_ok_up"),
                                       0, bb_resolution_draw_reboot_Popup);
    UIApp_RefreshObj(hformat_popup);
    return 0;
}

int bb_resolution_draw_reboot_Popup(int, void *)
{
    printf("resolution change\n");
    UIobj_Destroy(hformat_popup_ok);
    hformat_popup_ok = 0;
    ObjDvrGroup.count = 0;
    settings_set_image(hformat_popup, settings_lang(1, "bb_resolution_change_popup"));
    stUsetup.usResolution = g_pending_res;
    if (GetSetup_usResolution() == 1) {
        stUsetup.roi_x = 320;
        stUsetup.roi_y = 120;
    } else {
        stUsetup.roi_x = 640;
        stUsetup.roi_y = 300;
    }
    if (StoreConfigNandAndSDcard() != 1) {
        printf("Error : the setup with the new resolution could not be saved\n");
        resolution_failed();
        UpdateSharedSetupConfig(); /* the engine goes back to the old window */
        return 0;
    }
    /* the change is made: a commit before the restart keeps it */
    tmpUsetup.usResolution = stUsetup.usResolution;
    tmpUsetup.roi_x = stUsetup.roi_x;
    tmpUsetup.roi_y = stUsetup.roi_y;
    g_flow = ResFlow::Saved;
    SetTimer(hformat_popup, kRebootDelayMs, [](int, void *) {
        g_flow = ResFlow::Idle;
        return bb_reboot_timer(0, nullptr);
    });
    UIApp_RefreshAll();
    return 0;
}

/* ------------------------------------------------------------------------ */
/* Message handler                                                           */
/* ------------------------------------------------------------------------ */

void Dvr_HideButtons(void)
{
    settings_hide_group(&ObjDvrGroup, "ObjDvrGroup");
}

void Dvr_ShowButtons(void)
{
    settings_show_group(&ObjDvrGroup, "ObjDvrGroup");
}

int UIApp_Menu_DVR_Handler(int hObj, const XOBJ_MSG *msg)
{
    if (msg->id == MSG_SYS_FORMAT_DONE)
        format_answered(msg->param1 != 0 ? 1 : 0);
    else
        settings_menu_rule(&g_idle, &ObjDvrGroup, "ObjDvrGroup", msg);
    UIApp_RefreshObj(hObj);
    return 0;
}
