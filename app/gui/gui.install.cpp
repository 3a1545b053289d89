/*
 * gui.install.cpp - the installation screen: the menu area, opened from the
 * main menu, where the installation values can be changed after the wizard
 * (car type, mounting position and lateral distance, camera height, vehicle
 * width, turn-signal polarity) and where a camera reset restores the
 * automatic vanishing point and repeats the tilt alignment.
 *
 * Callers: the main menu's installation button (OnClickEnterInstall); the
 * script functions of its objects.
 *
 * DESIGN: the pages' objects (tabs, choices, arrows, digits) are described
 * by script.xml, states 0..4; on every entry the objects of those states are
 * bound into a fixed index (Install_Script) by state, group and id, and an
 * element the index has no place for is refused, so the file cannot make
 * the screen write outside it. Each object is created as a button whose id
 * is its script id and whose click is its script function. Edits go into
 * the working copy tmpUsetup; leaving commits them, and a change of the
 * mounting position or distance first offers the restart it needs. The
 * camera reset saves at once.
 */
#include "gui.install.h"
#include "gui.internal.h"

#include "sml.glue.h"
#include "system.cfg.h"
#include "system.setup.h"
#include "ui.api.h"
#include "ui.data.h"
#include "xobj_script.h"

#include <stdio.h>
#include <string.h>

const uint16_t arusCarTbl[6][2] = {
    {130, 180}, {150, 190}, {160, 250}, {130, 160}, {170, 190}, {250, 250},
};

InstallScriptObj Install_Script[INSTALL_SCRIPT_OBJECTS];

namespace {

/* Indexes of the objects the pages name. */
enum : int {
    kTabs = 0,          /* state 0: 4 tabs */
    kCarTypes = 4,      /* state 1: 6 car types */
    kPositions = 10,    /* state 2 group 0: 3 mounting positions */
    kDistance = 13,     /* state 2 group 1: down, up, two digits */
    kHeight = 17,       /* state 3 group 0 */
    kWidth = 21,        /* state 3 group 1 */
    kPolarity = 25,     /* state 3 group 2: polarity 1, polarity 0 */
    kResetButton = 27,  /* state 4 group 0 */
    kResetPrevOk = 28,  /* state 4 group 1 */
    kTiltOk = 30,       /* state 4 group 2 */
    kTiltArrows = 31,   /* state 4 group 3: up, ok, down */
};

/* Where (state, group, id) lives in the index; -1 when the screen has no
 * such object. */
int index_of(int state, uint32_t group, int id)
{
    struct Slot {
        int state;
        int group; /* -1: any */
        int first;
        int count;
    };
    static const Slot slots[] = {
        {0, -1, kTabs, 4},        {1, -1, kCarTypes, 6},   {2, 0, kPositions, 3},
        {2, 1, kDistance, 4},     {3, 0, kHeight, 4},      {3, 1, kWidth, 4},
        {3, 2, kPolarity, 2},     {4, 0, kResetButton, 1}, {4, 1, kResetPrevOk, 2},
        {4, 2, kTiltOk, 1},       {4, 3, kTiltArrows, 3},
    };
    for (const Slot &s : slots) {
        if (s.state != state || (s.group >= 0 && static_cast<uint32_t>(s.group) != group))
            continue;
        return id >= 0 && id < s.count ? s.first + id : -1;
    }
    return -1;
}

/* Objects whose pictures follow the menu language. */
bool language_resolved(int index)
{
    return (index >= kCarTypes && index < kCarTypes + 6) || (index >= kResetButton && index <= kTiltOk);
}

void set_name(char (&out)[64], const char *name, bool language)
{
    if (name[0] == '\0') {
        out[0] = '\0';
        return;
    }
    char path[100];
    if (language)
        GetLanguagePath(path, name);
    else
        snprintf(path, sizeof(path), "%s", name);
    snprintf(out, sizeof(out), "%s", path);
}

struct InstallScreen {
    int root = 0;
    MenuIdle idle = {};
    int text = 0;       /* the G text */
    int clear = 0;      /* "icon/cam_gsensor_clear" */
    TiltCheck tilt = {};
};

InstallScreen s;

const SCRIPT_ELEMENT *elem(int index)
{
    return static_cast<const SCRIPT_ELEMENT *>(Install_Script[index].elem);
}

int add_button(int parent, int x, int y, const char *name, int id, XObjFn click)
{
    int h = 0;
    UIApp_AddButton(&h, parent, x, y, get_nbf_image_name(), name, id, click, nullptr);
    return h;
}

int group_add(int h)
{
    if (h > 0 && ObjDvrGroup.count < 32)
        ObjDvrGroup.Obj[ObjDvrGroup.count++] = h;
    return h;
}

/* The script's object `index` as a button under parent; 0 when the script
 * lacks it. */
int create(int index, int parent)
{
    const SCRIPT_ELEMENT *e = elem(index);
    if (e == nullptr) {
        printf("install : script.xml has no object %d\n", index);
        return 0;
    }
    InstallScriptObj &o = Install_Script[index];
    o.hObj = add_button(parent, e->x, e->y, o.img, e->id, e->func);
    return o.hObj;
}

/* Shows `img_f` (chosen) or `img` on the script object `index`. */
void show(int index, bool chosen)
{
    InstallScriptObj &o = Install_Script[index];
    if (o.hObj <= 0)
        return;
    UIobj_SetImage(o.hObj, nullptr, chosen && o.img_f[0] != '\0' ? o.img_f : o.img);
    UIApp_RefreshObj(o.hObj);
}

/* Marks choice `chosen` of the n objects from `first`, as a press does. */
void mark(int first, int n, int chosen)
{
    for (int i = 0; i < n; i++)
        show(first + i, i == chosen);
}

/* Which object of the n from `first` was pressed; -1 for another. */
int pressed(int hObj, int first, int n)
{
    for (int i = 0; i < n; i++)
        if (Install_Script[first + i].hObj == hObj && hObj > 0)
            return i;
    return -1;
}

/* A new root filled with 0, no objects of the index on display. */
void new_root(bool filled)
{
    s.tilt.running = 0;
    UIobj_DestroyAll();
    Install_NamesReset();
    for (InstallScriptObj &o : Install_Script)
        o.hObj = 0;
    s.root = UIobj_Create(0, 0, 0, 0, UIApp_FB_GetW(), UIApp_FB_GetH());
    if (filled)
        UIobj_Fill(s.root, 0);
}

/* The frame of the four pages up to the page's own objects. Returns the
 * background. */
int page_frame(const char *background)
{
    new_root(true);
    memset(&ObjDvrGroup, 0, sizeof(ObjDvrGroup));
    int bg = add_button(s.root, 0, 0, Install_LangName(background), 0, nullptr);
    for (int i = 0; i < 4; i++) {
        int h = group_add(create(kTabs + i, s.root));
        if (h > 0)
            UIobj_SetTransparency(h, 255);
    }
    return bg;
}

void page_end(void)
{
    group_add(add_button(s.root, -1, -1, "icon/return", 0, Draw_Install_GobackMenu));
    UIobj_SetMsgHandler(s.root, UIApp_Menu_Install_Handler);
    UIApp_RefreshAll();
}

/* Digits of v (tens of centimetres) on the digit objects `tens`, `units`. */
void Draw_Install_Digits(int tens, int units, int v)
{
    const int digit[2] = {(v / 10) % 10, v % 10};
    const int index[2] = {tens, units};
    for (int i = 0; i < 2; i++) {
        InstallScriptObj &o = Install_Script[index[i]];
        snprintf(o.img, sizeof(o.img), "number/digit_29x45_%01d", digit[i]);
        if (o.hObj > 0) {
            UIobj_SetImage(o.hObj, nullptr, o.img);
            UIApp_RefreshObj(o.hObj);
        }
    }
}

void Install_SetCarType(int type)
{
    if (type < 0 || type > 5 || type == tmpUsetup.usInstall_CarType)
        return;
    tmpUsetup.usInstall_CarType = static_cast<uint16_t>(type);
    tmpUsetup.usInstall_CamHeight = arusCarTbl[type][0];
    tmpUsetup.usInstall_CarWidth = arusCarTbl[type][1];
}

void Draw_Install_CamArrows(int state)
{
    if (state >= 0 && state <= 3) {
        static const int lit_of[4] = {-1, 0, 2, 1}; /* up, down, ok: arrows 0, 2, 1 */
        for (int i = 0; i < 3; i++)
            show(kTiltArrows + i, i == lit_of[state]);
    }
    InstallScriptObj &ok = Install_Script[kTiltOk];
    if (ok.hObj <= 0)
        return;
    static char ok_name[100];
    if (s.tilt.accepted) {
        GetLanguagePath(ok_name, "rect_btn_insmod_ok_up");
        UIobj_SetImage(ok.hObj, nullptr, ok_name);
        UIobj_SetOnClick(ok.hObj, Click_Install_Rst_Popup);
    } else {
        UIobj_SetImage(ok.hObj, nullptr, "icon/rect_btn_insmode_ok_clear");
        UIobj_SetOnClick(ok.hObj, nullptr);
    }
    UIApp_RefreshObj(ok.hObj);
}

/* The G text of a tilt reading: deviation d, green inside the window. */
void show_deviation(int d)
{
    char text[16];
    snprintf(text, sizeof(text), "G:%4d", d);
    UIobj_SetText(s.text, text);
    UIobj_SetTextColor(s.text, d >= -TILT_WINDOW && d <= TILT_WINDOW ? 0xff00ff00u : 0xffff0000u);
}

/* Adds one reading; true when five have been added and this call is the
 * one that evaluates them. */
bool tilt_reading(void)
{
    int z = 0;
    UIAPI_GET_GsensorXYZ(nullptr, nullptr, &z, 5);
    if (zcount < 5) {
        sumZ += z;
        zcount++;
        return false;
    }
    return true;
}

int OnClickEnterReset(int hObj, void *arg)
{
    sml_gx_efx_transition_prepare();
    Draw_Install_Reset(hObj, arg);
    sml_gx_efx_transition_left2right();
    return 0;
}

} // namespace

/* ------------------------------------------------------------------------ */
/* Binding                                                                    */
/* ------------------------------------------------------------------------ */

int Install_BindScriptObjects(void)
{
    memset(Install_Script, 0, sizeof(Install_Script));
    int bound = 0;
    for (int state = 0; state <= 4; state++) {
        SCRIPT_STATE *st = Script_FindState(state);
        if (st == nullptr || st->elements == nullptr) {
            printf("install : script.xml has no state %d\n", state);
            continue;
        }
        for (GList *l = st->elements->head; l != nullptr; l = l->next) {
            const SCRIPT_ELEMENT *e = static_cast<const SCRIPT_ELEMENT *>(l->data);
            int index = index_of(state, e->group, e->id);
            if (index < 0) {
                printf("install : script.xml state %d group %u id %d is not an object of the "
                       "installation screen, refused\n",
                       state, e->group, e->id);
                continue;
            }
            InstallScriptObj &o = Install_Script[index];
            if (o.elem == nullptr)
                bound++;
            o.elem = e;
            o.hObj = 0;
            set_name(o.img, e->img, language_resolved(index));
            set_name(o.img_f, e->img_f, language_resolved(index));
        }
    }
    return bound;
}

/* ------------------------------------------------------------------------ */
/* Entry, leaving and messages                                                */
/* ------------------------------------------------------------------------ */

int OnClickEnterInstall(int hObj, void *arg)
{
    (void)hObj;
    (void)arg;
    sml_gx_efx_transition_prepare();
    Draw_Install_Enter();
    sml_gx_efx_transition_left2right();
    return 0;
}

int Draw_Install_Enter(void)
{
    UIAPI_SND_EffectButton();
    new_root(true);
    memset(&ObjDvrGroup, 0, sizeof(ObjDvrGroup));
    Script_Load(SCRIPT_FILE);
    Install_BindScriptObjects();
    add_button(s.root, -1, -1, Install_LangName("install_warn_popup"), 0, nullptr);
    group_add(add_button(s.root, 177, 168, Install_LangName("rect_btn_insmod_ok_up"), 0, Draw_Install_Type));
    group_add(add_button(s.root, -1, -1, "icon/return", 0, Draw_Install_GobackMenu));
    UIobj_SetMsgHandler(s.root, UIApp_Menu_Install_Handler);
    s.idle = {};
    UIApp_RefreshAll();
    return 0;
}

int UIApp_Menu_Install_Handler(int hObj, const XOBJ_MSG *msg)
{
    if (!Menu_ApplyIdleRule(&s.idle, &ObjDvrGroup, msg, 1)) {
        switch (msg->id) {
        case MSG_SYS_AUTOPARKING_DETECT:
            Loading_ToEnterMain(hObj, nullptr);
            break;
        case MSG_SYS_GOTO_FORMAT:
            if (rect_btn_format_dn != nullptr)
                rect_btn_format_dn(0, nullptr);
            break;
        default:
            break;
        }
    }
    UIApp_RefreshObj(0);
    return 0;
}

int Draw_Install_GobackMenu(int hObj, void *arg)
{
    if (tmpUsetup.sDevicePosX == stUsetup.sDevicePosX &&
        tmpUsetup.usInstall_AttachedPos == stUsetup.usInstall_AttachedPos)
        return OnClickGoBackMenu(hObj, arg);

    /* the camera's place changed: it takes a restart */
    new_root(true);
    memset(&ObjDvrGroup, 0, sizeof(ObjDvrGroup));
    add_button(s.root, 0, 0, Install_LangName("install_position_bg"), 0, nullptr);
    add_button(s.root, 114, 74, Install_LangName("bb_reset_check_popup"), 0, nullptr);
    group_add(add_button(s.root, 137, 168, Install_LangName("rect_btn_yes_up"), 0,
                         Draw_Install_Position_reboot_yes));
    group_add(add_button(s.root, 218, 168, Install_LangName("rect_btn_no_up"), 0,
                         Draw_Install_Position_reboot_no));
    UIobj_SetMsgHandler(s.root, UIApp_Menu_Install_Handler);
    UIApp_RefreshAll();
    return 0;
}

int Draw_Install_Position_reboot_yes(int, void *)
{
    new_root(true);
    add_button(s.root, 0, 0, Install_LangName("install_position_bg"), 0, nullptr);
    add_button(s.root, 114, 74, Install_LangName("bb_reset_popup"), 0, nullptr);
    UIApp_RefreshAll();
    Menu_CommitSetup();
    SetTimer(s.root, 1000, bb_reboot_timer);
    return 0;
}

int Draw_Install_Position_reboot_no(int hObj, void *arg)
{
    tmpUsetup.sDevicePosX = stUsetup.sDevicePosX;
    tmpUsetup.usInstall_AttachedPos = stUsetup.usInstall_AttachedPos;
    return OnClickGoBackMenu(hObj, arg);
}

/* ------------------------------------------------------------------------ */
/* Pages                                                                      */
/* ------------------------------------------------------------------------ */

int Draw_Install_Type(int, void *)
{
    UIAPI_SND_EffectButton();
    page_frame("install_type_bg");
    for (int i = 0; i < 6; i++)
        group_add(create(kCarTypes + i, s.root));
    for (int i = 0; i < 6; i++) {
        int h = Install_Script[kCarTypes + i].hObj;
        if (h > 0) {
            UIobj_SetChecked(h, i == tmpUsetup.usInstall_CarType);
            UIApp_RefreshObj(h);
        }
    }
    Install_SetCarType(tmpUsetup.usInstall_CarType);
    page_end();
    return 0;
}

int Click_Install_carType(int hObj, void *)
{
    UIAPI_SND_EffectButton();
    int chosen = pressed(hObj, kCarTypes, 6);
    for (int i = 0; i < 6; i++) {
        int h = Install_Script[kCarTypes + i].hObj;
        if (h > 0) {
            UIobj_SetChecked(h, i == chosen);
            UIApp_RefreshObj(h);
        }
    }
    Install_SetCarType(chosen);

    /* the notice that the values of the type were taken */
    new_root(true);
    memset(&ObjDvrGroup, 0, sizeof(ObjDvrGroup));
    add_button(s.root, 0, 0, Install_LangName("install_type_bg"), 0, nullptr);
    add_button(s.root, 120, 50, Install_LangName("install_car_type_warning_popup"), 0, nullptr);
    group_add(add_button(s.root, 176, 165, Install_LangName("rect_btn_yes_up"), 0, Draw_Install_Type));
    UIobj_SetMsgHandler(s.root, UIApp_Menu_Install_Handler);
    XObj_RedrawAll();
    return 0;
}

int Draw_Install_Position(int, void *)
{
    page_frame("install_position_bg");
    for (int i = 0; i < 3; i++)
        group_add(create(kPositions + i, s.root));
    for (int i = 0; i < 4; i++)
        group_add(create(kDistance + i, s.root));
    mark(kPositions, 3, tmpUsetup.usInstall_AttachedPos);
    Draw_Install_Digits(kDistance + 2, kDistance + 3, tmpUsetup.sDevicePosX / 10);
    page_end();
    return 0;
}

int Click_Install_Position_Atta(int hObj, void *)
{
    UIAPI_SND_EffectButton();
    int chosen = pressed(hObj, kPositions, 3);
    if (chosen < 0)
        return 0;
    mark(kPositions, 3, chosen);
    tmpUsetup.usInstall_AttachedPos = static_cast<uint16_t>(chosen);
    return 0;
}

int Click_Install_Position_Len(int hObj, void *)
{
    UIAPI_SND_EffectButton();
    tmpUsetup.sDevicePosX = static_cast<int16_t>(Install_StepValue(
        tmpUsetup.sDevicePosX, UIobj_GetId(hObj) == 0 ? -1 : 1, INSTALL_DISTANCE_MIN, INSTALL_DISTANCE_MAX));
    Draw_Install_Digits(kDistance + 2, kDistance + 3, tmpUsetup.sDevicePosX / 10);
    UIApp_RefreshAll();
    return 0;
}

int Draw_Install_Dimension(int, void *)
{
    page_frame("install_dimension_bg");
    for (int i = 0; i < 4; i++)
        group_add(create(kHeight + i, s.root));
    for (int i = 0; i < 4; i++)
        group_add(create(kWidth + i, s.root));
    for (int i = 0; i < 2; i++)
        group_add(create(kPolarity + i, s.root));
    Draw_Install_Digits(kHeight + 2, kHeight + 3, tmpUsetup.usInstall_CamHeight / 10);
    Draw_Install_Digits(kWidth + 2, kWidth + 3, tmpUsetup.usInstall_CarWidth / 10);
    mark(kPolarity, 2, tmpUsetup.usIoTurnActive ^ 1);
    page_end();
    return 0;
}

/* An arrow of the camera height or the vehicle width. */
static int step_dimension(int hObj, uint16_t *field, int lo, int hi, int tens)
{
    UIAPI_SND_EffectButton();
    *field = static_cast<uint16_t>(Install_StepValue(*field, UIobj_GetId(hObj) == 0 ? -1 : 1, lo, hi));
    Draw_Install_Digits(tens, tens + 1, *field / 10);
    UIApp_RefreshAll();
    return 0;
}

int Click_Install_Dimension_Cam(int hObj, void *)
{
    return step_dimension(hObj, &tmpUsetup.usInstall_CamHeight, INSTALL_CAM_HEIGHT_MIN,
                          INSTALL_CAM_HEIGHT_MAX, kHeight + 2);
}

int Click_Install_Dimension_Vehicle(int hObj, void *)
{
    return step_dimension(hObj, &tmpUsetup.usInstall_CarWidth, INSTALL_CAR_WIDTH_MIN,
                          INSTALL_CAR_WIDTH_MAX, kWidth + 2);
}

int Click_Install_Dimension_Blinker(int hObj, void *)
{
    UIAPI_SND_EffectButton();
    int chosen = pressed(hObj, kPolarity, 2);
    if (chosen < 0)
        return 0;
    mark(kPolarity, 2, chosen);
    tmpUsetup.usIoTurnActive = static_cast<uint16_t>(chosen ^ 1);
    return 0;
}

int Draw_Install_Reset(int, void *)
{
    UIAPI_SND_EffectButton();
    int bg = page_frame("install_cam_reset_bg");
    UIobj_SetNoTouch(bg, 1);
    group_add(create(kResetButton, s.root));
    s.text = UIobj_DrawText(s.root, 174, 70, get_nbf_font18_name(), 0xffff0000u, 0, "%s", "");
    s.tilt.running = 1;
    sumZ = 0;
    zcount = 0;
    SetTimer(s.root, 100 | XTIMER_REPEAT, OnGsensorCheck_main);
    page_end();
    return 0;
}

int OnGsensorCheck_main(int, void *)
{
    if (!s.tilt.running || !tilt_reading())
        return 0;
    show_deviation(sumZ / 5 - stMsetup.uAccBaseZ);
    UIApp_RefreshAll();
    zcount = 0;
    sumZ = 0;
    return 0;
}

int Click_Install_Rst_Step1(int, void *)
{
    UIAPI_SND_EffectButton();
    new_root(false);
    add_button(s.root, 0, 0, Install_LangName("install_mode_cam_init_start_bg"), 0, nullptr);
    create(kResetPrevOk, s.root);
    create(kResetPrevOk + 1, s.root);
    UIApp_RefreshAll();
    return 0;
}

int Click_Install_Rst_Step2(int, void *)
{
    UIAPI_SND_EffectButton();
    ResetSetupVanishPoint();
    tmpUsetup.sAutoVanish = stUsetup.sAutoVanish;
    tmpUsetup.sDeviceVanishX = stUsetup.sDeviceVanishX;
    tmpUsetup.sDeviceVanishY = stUsetup.sDeviceVanishY;
    StoreConfigNandAndSDcard();

    new_root(false);
    int bg = add_button(s.root, 0, 0, Install_LangName("install_mode_cam_init_fix_bg"), 0, nullptr);
    create(kTiltOk, bg);
    for (int i = 0; i < 3; i++)
        create(kTiltArrows + i, bg);
    s.tilt.accepted = 0;
    s.tilt.good = 0;
    Draw_Install_CamArrows(TILT_ARROWS_NONE);
    s.clear = add_button(bg, 120, 75, "icon/cam_gsensor_clear", 0, nullptr);
    s.text = UIobj_DrawText(bg, 133, 75, get_nbf_font18_name(), 0xffff0000u, 0, "%s", "");
    s.tilt.running = 1;
    sumZ = 0;
    zcount = 0;
    SetTimer(s.root, 100 | XTIMER_REPEAT, OnGsensorCheck);
    UIApp_RefreshAll();
    UIobj_SetVisible(bg, 0);
    return 0;
}

int OnGsensorCheck(int, void *)
{
    if (!s.tilt.running || !tilt_reading())
        return 0;
    int d = sumZ / 5 - stMsetup.uAccBaseZ;
    int sound = 0;
    Draw_Install_CamArrows(Tilt_Evaluate(&s.tilt, d, &sound));
    if (sound)
        UIAPI_SND_EffectInstallMode();
    show_deviation(d);
    UIApp_RefreshObj(s.clear);
    UIApp_RefreshObj(s.text);
    zcount = 0;
    sumZ = 0;
    return 0;
}

int Click_Install_Rst_Popup(int, void *)
{
    UIAPI_SND_EffectButton();
    new_root(false);
    add_button(s.root, 0, 0, Install_LangName("install_mode_finish_bg"), 0, nullptr);
    SetTimer(s.root, 1000, OnClickEnterReset);
    UIApp_RefreshAll();
    return 0;
}
