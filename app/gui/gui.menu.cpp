/*
 * gui.menu.cpp - what every screen of the menu shares, and the main menu.
 *
 * Every screen other than the live view is reached through the main menu.
 * The settings screens edit the working copy tmpUsetup of the user setup;
 * going back to the main menu through a screen's return button commits it
 * into the live setup stUsetup (Menu_CommitSetup), which is then saved to
 * the card and NAND and handed to the driver-assistance engine. Recording
 * stops while the menu is open and starts again when the live view comes
 * back. Every screen's message handler applies the same inactivity rule
 * (Menu_ApplyIdleRule): the backlight goes off after 30 s without a touch
 * and the screen's buttons hide until the next touch.
 *
 * DESIGN: the commit changes in stUsetup only the fields the screens
 * changed in the working copy since it was taken from stUsetup (the
 * baseline below). Other threads write stUsetup too (the service port, the
 * range check, the language and volume paths); a field they changed while
 * the menu was open keeps their value. The baseline is taken wherever the
 * working copy is taken from stUsetup (Menu_LoadWorkingCopy) and at every
 * commit.
 *
 * Everything here runs on the GUI thread (handlers and timers).
 */
#include "gui.menu.h"

#include "app_blackbox.h"
#include "dit.snapshot.h"
#include "disk.manager.h"
#include "gps.manager.h"
#include "gui.internal.h"
#include "gui.screens.h"
#include "io.gsensor.h"
#include "micom.receiver.h"
#include "sml.glue.h"
#include "system.cfg.h"
#include "system.setup.h"
#include "system.sound.h"
#include "ui.api.h"
#include "ui.data.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

char LanguagePath[100];
char LanguagePath1[100];
char LanguagePath2[100];
char LanguagePath3[100];
char LanguagePath4[100];
char LanguagePath5[100];
char LanguagePath6[100];
char LanguagePath7[100];
char Language_rect_btn_on[100];
char Language_rect_btn_off[100];

namespace {

constexpr uint32_t kIdleSeconds = 30;
constexpr uint32_t kTransitionMs = 500;
constexpr int kMenuKey = 0x8000;
constexpr int kMcuStatusResolutionReset = 2;

/* The main menu's handler state. */
MenuIdle g_menu_idle;
ObjGroup g_menu_group;

/* stUsetup as it was when the working copy was last taken or committed. */
CFG_SETUP g_baseline;
bool g_baseline_set = false;

/* What entering the menu stopped, to be started again on leaving it. */
bool g_stopped_gsensor = false;
bool g_stopped_snap = false;
bool g_stopped_gps = false;

/* One of the six main-menu buttons. */
struct MenuButton {
    const char *image;
    int x, y;
    XObjFn on_click;
    char *name; /* the button keeps a pointer to its image name */
};

int menu_exit(int hObj, void *arg)
{
    return Loading_ToEnterMain(hObj, arg);
}

/* A full-screen root filled with 0 (transparent: the camera shows). */
int transparent_root(void)
{
    int root = UIobj_Create(0, 0, 0, 0, UIApp_FB_GetW(), UIApp_FB_GetH());
    UIobj_Fill(root, 0);
    return root;
}

/* A menu-language picture at its stored position over a transparent root,
 * with a one-shot timer: the step between two screens. */
int transition_picture(char *buffer, const char *image, XObjFn then)
{
    int root = transparent_root();
    GetLanguagePath(buffer, image);
    UIobj_CreateButton(root, -1, -1, get_nbf_image_name(), buffer, 0, nullptr, nullptr);
    SetTimer(root, kTransitionMs, then);
    return root;
}

void set_group_visible(ObjGroup *group, int on)
{
    int n = group->count < 0 ? 0 : (group->count > 32 ? 32 : group->count);
    for (int i = 0; i < n; i++)
        UIobj_SetVisible(group->Obj[i], on);
}

void wake(MenuIdle *idle, ObjGroup *group)
{
    idle->off = 0;
    idle->counter = 0;
    UIAPI_SET_Backlight(1);
    if (group != nullptr && group->hidden) {
        group->hidden = 0;
        set_group_visible(group, 1);
    }
}

/* The setup's fields as the commit compares them: the signature and its
 * check byte as one, then every 16-bit field. */
constexpr size_t kHeadBytes = 4;
static_assert(sizeof(CFG_SETUP) == CFG_SETUP_SIZE, "user setup size");
static_assert((sizeof(CFG_SETUP) - kHeadBytes) % 2 == 0, "16-bit fields after the head");

/* Into `live`, the fields in which `edited` differs from `base`. */
void merge_changed_fields(CFG_SETUP *live, const CFG_SETUP *edited, const CFG_SETUP *base)
{
    auto *l = reinterpret_cast<uint8_t *>(live);
    auto *e = reinterpret_cast<const uint8_t *>(edited);
    auto *b = reinterpret_cast<const uint8_t *>(base);
    if (memcmp(e, b, kHeadBytes) != 0)
        memcpy(l, e, kHeadBytes);
    for (size_t i = kHeadBytes; i < sizeof(CFG_SETUP); i += 2)
        if (memcmp(e + i, b + i, 2) != 0)
            memcpy(l + i, e + i, 2);
}

} // namespace

/* ------------------------------------------------------------------------ */
/* Screen operations                                                         */
/* ------------------------------------------------------------------------ */

int UIApp_AddButton(int *out, int parent, int x, int y, const char * /* package */,
                    const char *image, int id, XObjFn on_click, XObjFn on_create)
{
    int h = UIobj_CreateButton(parent, x, y, get_nbf_image_name(), image, id, on_click, nullptr);
    /* the create callback runs once, on the new button */
    if (h != 0 && on_create != nullptr)
        on_create(h, nullptr);
    if (out != nullptr)
        *out = h;
    return h;
}

int Menu_ApplyIdleRule(MenuIdle *idle, ObjGroup *group, const XOBJ_MSG *msg, int clamp)
{
    if (idle == nullptr || msg == nullptr)
        return 0;
    switch (msg->id) {
    case MSG_SYS_CLOCK_TICK:
        if (stUsetup.usLcdBacklightTime != 1 && !BBoxAppIsParkingMode())
            return 1;
        idle->counter++;
        if (idle->counter <= kIdleSeconds)
            return 1;
        if (clamp) {
            /* these screens keep the backlight off on every second */
            idle->counter = kIdleSeconds;
            idle->off = 1;
        } else {
            if (idle->off)
                return 1;
            idle->off = 1;
        }
        UIAPI_SET_Backlight(0);
        if (group != nullptr && !group->hidden) {
            group->hidden = 1;
            set_group_visible(group, 0);
        }
        return 1;
    case MSG_SYS_TOUCHSCREEN_PUSH:
        if (msg->param1 == 0)
            wake(idle, group);
        return 1;
    case MSG_SYS_BUTTON_PUSH:
        if (msg->param1 == 1 && msg->param2 == kMenuKey) {
            wake(idle, group);
        } else if (!clamp) {
            /* a volume key keeps the screen as it is but counts as input */
            idle->off = 0;
            idle->counter = 0;
        }
        return 1;
    case MSG_SYS_AUTOPARKING_DETECT:
        Loading_ToEnterMain(0, nullptr);
        return 1;
    case MSG_SYS_GOTO_FORMAT:
        rect_btn_format_dn(0, nullptr);
        return 1;
    default:
        return 0;
    }
}

void Menu_LoadWorkingCopy(void)
{
    memcpy(&tmpUsetup, &stUsetup, sizeof(CFG_SETUP));
    memcpy(&g_baseline, &stUsetup, sizeof(CFG_SETUP));
    g_baseline_set = true;
}

/* ------------------------------------------------------------------------ */
/* Transitions                                                               */
/* ------------------------------------------------------------------------ */

void Menu_StopMonitors(int all)
{
    gsensor_monitoring_stop();
    g_stopped_gsensor = true;
    if (all) {
        snap_monitoring_stop();
        gps_set_sd_status(0);
        g_stopped_snap = true;
        g_stopped_gps = true;
    }
}

void Menu_RestartMonitors(void)
{
    if (g_stopped_gsensor)
        gsensor_monitoring_start();
    if (g_stopped_snap)
        snap_monitoring_start();
    /* the GPS track goes to the card again only where it went before: with
     * the snapshot records in use and a card ready */
    if (g_stopped_gps && stUsetup.usB2BUseDit != 0 && DiskManagerIsReady())
        gps_set_sd_status(1);
    g_stopped_gsensor = g_stopped_snap = g_stopped_gps = false;
}

void Menu_ShowChangePopup(void)
{
    transition_picture(LanguagePath, "bb_change_menu_popup", OnClickEnterMenu);
    UIApp_RefreshAll();
    sml_gx_efx_transition_left2right();
}

int Loading_ToEnterMenu(int, void *)
{
    memset(g_hub_info, 0, sizeof(g_hub_info));
    if (is_ready_LiveView == 0)
        return 0; /* a second tap while the menu is on its way */
    is_ready_LiveView = 0;
    if (stUsetup.usB2BUsePassword != 0) {
        Draw_Password();
    } else {
        printf("Loading_ToEnterMenu\n");
        Menu_LoadWorkingCopy();
        printf("Loading_ToEnterMenu_-1\n");
        UIobj_DestroyAll();
        sml_gx_efx_transition_prepare();
        Menu_StopMonitors(1);
        Menu_ShowChangePopup();
        BBoxAppEnterUIMode();
    }
    UIAPI_SET_Backlight(1);
    return 0;
}

int OnClickEnterMenu(int, void *)
{
    UIAPI_SET_StopRecord(1);
    uPreviewMode = 0;
    UIAPI_SND_EffectButton();
    sml_gx_efx_transition_prepare();
    Draw_Menu();
    sml_gx_efx_transition_right2left();
    return 0;
}

int OnClickGoBackMenu(int, void *)
{
    UIAPI_SND_EffectButton();
    sml_gx_efx_transition_prepare();
    Menu_CommitSetup();
    Draw_Menu();
    sml_gx_efx_transition_right2left();
    return 0;
}

int Loading_ToEnterMain(int, void *)
{
    UIAPI_SND_EffectButton();
    UIobj_DestroyAll();
    transition_picture(LanguagePath, "now_loading", OnClickEnterMain);
    UIApp_RefreshAll();
    return 0;
}

int Draw_EndLogo(void)
{
    UIobj_DestroyAll();
    transition_picture(LanguagePath, "end_logo", Loading_ToEnterMain);
    UIApp_RefreshAll();
    return 0;
}

int OnClickEnterMain(int, void *)
{
    UIAPI_SET_StartRecord(1);
    Menu_RestartMonitors();
    sml_gx_efx_transition_prepare();
    Draw_Main();
    sml_gx_efx_transition_left2right();
    return 0;
}


/* ------------------------------------------------------------------------ */
/* Commit                                                                    */
/* ------------------------------------------------------------------------ */

void Menu_CommitSetup(void)
{
    if (memcmp(&tmpUsetup, &stUsetup, sizeof(CFG_SETUP)) == 0)
        return;
    printf("change setup config\n");
    printf("tmp menu[%d] snd[%d] / st menu[%d] snd[%d]\n", tmpUsetup.usMenuLanguage,
           tmpUsetup.usSndLanguage, stUsetup.usMenuLanguage, stUsetup.usSndLanguage);
    if (!g_baseline_set) {
        /* no working copy was taken: everything it holds is an edit */
        memcpy(&g_baseline, &stUsetup, sizeof(CFG_SETUP));
        g_baseline_set = true;
    }
    /* The languages and the volume belong to stUsetup: the language and
     * volume screens write them there directly. */
    if (tmpUsetup.usMenuLanguage != stUsetup.usMenuLanguage ||
        tmpUsetup.usSndLanguage != stUsetup.usSndLanguage) {
        read_audio_notify_data(UIAPI_GET_LanguageCode());
        tmpUsetup.usMenuLanguage = stUsetup.usMenuLanguage;
        tmpUsetup.usSndLanguage = stUsetup.usSndLanguage;
        g_baseline.usMenuLanguage = stUsetup.usMenuLanguage;
        g_baseline.usSndLanguage = stUsetup.usSndLanguage;
    }
    if (tmpUsetup.usSoundVolume != stUsetup.usSoundVolume) {
        tmpUsetup.usSoundVolume = stUsetup.usSoundVolume;
        g_baseline.usSoundVolume = stUsetup.usSoundVolume;
    }

    CFG_SETUP merged = stUsetup;
    merge_changed_fields(&merged, &tmpUsetup, &g_baseline);

    if (merged.usAccSenseLevel != stUsetup.usAccSenseLevel ||
        merged.usAccTriggerX != stUsetup.usAccTriggerX ||
        merged.usAccTriggerY != stUsetup.usAccTriggerY ||
        merged.usAccTriggerZ != stUsetup.usAccTriggerZ) {
        if (stFeatureCfg.uGsensorDetail)
            gsensor_sensitive_set_detail(merged.usAccTriggerX, merged.usAccTriggerY,
                                         merged.usAccTriggerZ);
        else
            gsensor_sensitive_set(merged.usAccSenseLevel);
    }
    if (merged.usMotionSenseLevel != stUsetup.usMotionSenseLevel)
        UIAPI_SET_MotionSense(merged.usMotionSenseLevel);

    memcpy(&stUsetup, &merged, sizeof(CFG_SETUP));
    memcpy(&mirrorUsetup, &merged, sizeof(CFG_SETUP));
    memcpy(&tmpUsetup, &merged, sizeof(CFG_SETUP));
    memcpy(&g_baseline, &merged, sizeof(CFG_SETUP));
    UIAPI_SND_SettingsSaved();
    StoreConfigNandAndSDcard();
}

void Menu_SaveIfChanged(void)
{
    if (memcmp(&stUsetup, &mirrorUsetup, sizeof(CFG_SETUP)) != 0)
        StoreConfigNandAndSDcard();
}

int bb_reboot_timer(int, void *)
{
    printf("Reboot\n");
    set_mcu_power_status(kMcuStatusResolutionReset);
    return 2;
}

/* ------------------------------------------------------------------------ */
/* Main menu                                                                 */
/* ------------------------------------------------------------------------ */

int Draw_Menu(void)
{
    static const MenuButton kButtons[] = {
        {"main_smartcar", 19, 34, OnClickEnterAdasCam, LanguagePath1},
        {"main_blackbox", 115, 34, OnClickEnterBlackBox, LanguagePath2},
        {"main_play", 211, 34, OnClickEnterPlay, LanguagePath3},
        {"main_settings", 20, 127, OnClickEnterSettings, LanguagePath4},
        {"main_install", 115, 127, OnClickEnterInstall, LanguagePath5},
        {"main_exit", 211, 127, menu_exit, LanguagePath6},
    };
    UIobj_DestroyAll();
    g_menu_group.count = 0;
    g_menu_group.hidden = 0;
    int root = UIobj_Create(0, 0, 0, 0, UIApp_FB_GetW(), UIApp_FB_GetH());
    if (memcmp(tmpUsetup.bSign, "HLX", SETUP_SIGN_LEN) != 0)
        Menu_LoadWorkingCopy();
    UIobj_Fill(root, 0);
    GetLanguagePath(LanguagePath, "main_bg");
    UIobj_CreateButton(root, -1, -1, get_nbf_image_name(), LanguagePath, 0, nullptr, nullptr);
    int n = 0;
    for (const MenuButton &b : kButtons) {
        GetLanguagePath(b.name, b.image);
        UIApp_AddButton(&g_menu_group.Obj[n], root, b.x, b.y, nullptr, b.name, n, b.on_click,
                        nullptr);
        n++;
    }
    g_menu_group.count = n;
    GetLanguagePath(Language_rect_btn_on, "rect_btn_on");
    GetLanguagePath(Language_rect_btn_off, "rect_btn_off");
    UIobj_SetMsgHandler(root, UIApp_Menu_Setting_Handler);
    g_menu_idle.off = 0;
    g_menu_idle.counter = 0;
    UIApp_RefreshAll();
    return 0;
}

int UIApp_Menu_Setting_Handler(int, const XOBJ_MSG *msg)
{
    Menu_ApplyIdleRule(&g_menu_idle, &g_menu_group, msg, 0);
    return 0;
}
