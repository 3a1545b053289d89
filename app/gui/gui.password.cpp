/*
 * gui.password.cpp - the password keypad in front of the main menu.
 *
 * When the user setup asks for it (usB2BUsePassword), the live view's home
 * button opens this screen instead of the menu: a keypad described by
 * script.xml (state 8: ids 0 to 9 are the digits, id 10 the OK key), a row
 * of asterisks, and four digits compared with the setup's usPassword. A
 * correct entry opens the main menu, a wrong one returns to the live view.
 *
 * DESIGN: the password stays in the setup record as it is (the service tool
 * exchanges that record), but neither its digits nor the entered ones are
 * ever written to a log, and wrong entries are slowed: after the n-th wrong
 * entry in a row the OK key is refused for 2^(n-1) seconds (at most 60),
 * measured on the toolkit's tick so that the GUI thread never sleeps. A
 * correct entry ends the series.
 *
 * GUI thread only.
 */
#include "gui.menu.h"

#include "app_blackbox.h"
#include "gui.internal.h"
#include "gui.screens.h"
#include "sml.glue.h"
#include "system.setup.h"
#include "ui.api.h"
#include "xobj_script.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int kScriptState = 8;
constexpr int kKeys = 11;
constexpr int kOkId = 10;
constexpr int kDigits = 4;
constexpr int kClearStars = 11;
constexpr uint32_t kIdleSeconds = 30;
constexpr uint32_t kTicksPerSecond = 1000 / XTIMER_TICK_MS;
constexpr uint32_t kMaxLockSeconds = 60;

struct PasswordState {
    int password[kDigits]; /* from usPassword */
    int entered[kDigits];  /* -1 until entered */
    int count;
    const SCRIPT_ELEMENT *keys[kKeys]; /* state 8 of script.xml by id */
    int handles[kKeys];
    char stars[9];
    char stars_next[9];
    int stars_obj;
    int pad; /* the keypad's background button */
    MenuIdle idle;
    int32_t spare; /* stored by Password_SetSpare; nothing reads it */
    /* wrong entries in a row, and the lock they set */
    uint32_t wrong;
    uint32_t lock_from;
    uint32_t lock_ticks;
};

PasswordState g_pw;

/* Ticks since `from` on the toolkit's wrapping tick counter. */
uint32_t ticks_since(uint32_t from)
{
    return (XObj_GetTick() + XTICK_WRAP - from) % XTICK_WRAP;
}

uint32_t lock_seconds_left(void)
{
    if (g_pw.lock_ticks == 0)
        return 0;
    uint32_t passed = ticks_since(g_pw.lock_from);
    if (passed >= g_pw.lock_ticks) {
        g_pw.lock_ticks = 0;
        return 0;
    }
    return (g_pw.lock_ticks - passed + kTicksPerSecond - 1) / kTicksPerSecond;
}

void note_wrong_entry(void)
{
    if (g_pw.wrong < 31)
        g_pw.wrong++;
    uint32_t seconds = g_pw.wrong >= 7 ? kMaxLockSeconds : 1u << (g_pw.wrong - 1);
    if (seconds > kMaxLockSeconds)
        seconds = kMaxLockSeconds;
    g_pw.lock_from = XObj_GetTick();
    g_pw.lock_ticks = seconds * kTicksPerSecond;
}

/* The asterisk line (or another short text) over the top of the screen. */
void draw_star_line(const char *text)
{
    if (g_pw.stars_obj == 0 || UIobj_Check(g_pw.stars_obj, 0) != 0) {
        /* over the keypad: the topmost object of the screen */
        g_pw.stars_obj = UIobj_Create(0, g_pw.pad, 0, 0, 320, 240);
        UIobj_SetNoTouch(g_pw.stars_obj, 1); /* the keypad lies below it */
    }
    UIobj_FillRect(g_pw.stars_obj, 0, 0, 320, 37, 0xFF000000);
    FontNbf_Draw(g_pw.stars_obj, get_nbf_font24_name(), text, nullptr, 0, 0, 0xFFFFFFFF, 1);
    UIApp_RefreshObj(g_pw.stars_obj);
}

} // namespace

/* ------------------------------------------------------------------------ */
/* Digits                                                                    */
/* ------------------------------------------------------------------------ */

void Password_LoadDigits(void)
{
    int p = stUsetup.usPassword;
    int thousands = p / 1000;
    int hundreds = (p - thousands * 1000) / 100;
    int tens = (p - hundreds * 100 - thousands * 1000) / 10;
    g_pw.password[0] = thousands;
    g_pw.password[1] = hundreds;
    g_pw.password[2] = tens;
    g_pw.password[3] = p % 10;
    for (int &d : g_pw.entered)
        d = -1;
    g_pw.count = 0;
}

int Password_IsMatch(void)
{
    for (int i = 0; i < kDigits; i++)
        if (g_pw.entered[i] != g_pw.password[i])
            return 0;
    return 1;
}

void Password_SetSpare(int32_t value)
{
    g_pw.spare = value;
}

int Password_DrawStars(int n)
{
    printf("asterisk_cnt : %d\n", n);
    memset(g_pw.stars_next, 0, sizeof(g_pw.stars_next));
    if (n != kClearStars) {
        int k = n < 0 ? 0 : (n > 8 ? 8 : n);
        memset(g_pw.stars_next, '*', static_cast<size_t>(k));
    }
    memcpy(g_pw.stars, g_pw.stars_next, sizeof(g_pw.stars));
    draw_star_line(g_pw.stars);
    return 0;
}

/* Indexes the keypad of script state 8 by id; 0 when the state is there. */
int Password_BindScriptObjects(void)
{
    memset(g_pw.keys, 0, sizeof(g_pw.keys));
    SCRIPT_STATE *state = Script_FindState(kScriptState);
    if (state == nullptr || state->elements == nullptr)
        return -1;
    ListIF *list = Script_ListIF();
    int n = list->Length(state->elements);
    for (int i = 0; i < n; i++) {
        auto *e = static_cast<const SCRIPT_ELEMENT *>(list->GetNthData(state->elements, i));
        if (e != nullptr && e->id >= 0 && e->id < kKeys)
            g_pw.keys[e->id] = e;
    }
    return 0;
}

/* ------------------------------------------------------------------------ */
/* Screen                                                                    */
/* ------------------------------------------------------------------------ */

int Draw_Password(void)
{
    UIobj_DestroyAll();
    g_pw.stars_obj = 0;
    int root = UIobj_Create(0, 0, 0, 0, 320, 240);
    int pad = g_pw.pad = UIobj_CreateButton(root, 0, 0, get_nbf_image_name(), "password/password_input_on", 0,
                                 nullptr, nullptr);
    if (Script_Load(SCRIPT_FILE) == 0 && Script_FindState(kScriptState) == nullptr) {
        printf("new script parsing failed\n");
        perror(SCRIPT_FILE);
    }
    Password_BindScriptObjects();
    for (int id = 0; id < kKeys; id++) {
        const SCRIPT_ELEMENT *e = g_pw.keys[id];
        g_pw.handles[id] = 0;
        if (e == nullptr)
            continue;
        g_pw.handles[id] = UIobj_CreateButton(pad, e->x, e->y, get_nbf_image_name(), e->img, e->id,
                                              e->func, nullptr);
    }
    Password_LoadDigits();
    g_pw.idle.counter = 0;
    g_pw.idle.off = 0;
    UIApp_RefreshAll();
    UIobj_SetMsgHandler(root, UIApp_Menu_Password_Handler);
    return 0;
}

int s_password_input_x(int hObj, void *)
{
    UIAPI_SND_EffectButton();
    if (g_pw.count >= kDigits)
        return 0;
    Password_DrawStars(g_pw.count + 1);
    g_pw.entered[g_pw.count] = UIobj_GetId(hObj);
    g_pw.count++;
    return 0;
}

int s_password_input_ok(int, void *)
{
    UIAPI_SND_EffectButton();
    if (uint32_t left = lock_seconds_left(); left != 0) {
        /* too soon after a wrong entry: the entry is not looked at */
        printf("[TVUI] PASSWORD LOCKED (%u s)\r\n", left);
        Password_LoadDigits();
        char text[32];
        snprintf(text, sizeof(text), "Wait %u s", left);
        draw_star_line(text);
        return 0;
    }
    if (Password_IsMatch()) {
        printf("[TVUI] PASSWORD CORRECT!!!\r\n");
        g_pw.wrong = 0;
        Password_DrawStars(kClearStars);
        Password_LoadDigits();
        UIobj_DestroyAll();
        g_pw.stars_obj = 0;
        sml_gx_efx_transition_prepare();
        Menu_StopMonitors(0);
        Menu_ShowChangePopup();
    } else {
        printf("[TVUI] PASSWORD WRONG!!!\r\n");
        note_wrong_entry();
        Password_DrawStars(kClearStars);
        Password_LoadDigits();
        Draw_Main();
    }
    return 0;
}

int UIApp_Menu_Password_Handler(int, const XOBJ_MSG *msg)
{
    switch (msg->id) {
    case MSG_SYS_AUTOPARKING_DETECT:
        printf("[%s:%d(%s):: ParkingMode Deteted in Password Menu]\n",
               "../../../src/libkxgui/UIApp_Password/UIApp_Password", __LINE__,
               "UIApp_Menu_Password_Handler");
        Draw_Main();
        break;
    case MSG_SYS_CLOCK_TICK:
        /* only the setting counts here: parking does not darken this screen */
        if (stUsetup.usLcdBacklightTime != 1) {
            g_pw.idle.counter = 0;
            break;
        }
        g_pw.idle.counter++;
        if (g_pw.idle.counter > kIdleSeconds && !g_pw.idle.off) {
            g_pw.idle.off = 1;
            UIAPI_SET_Backlight(0);
        }
        break;
    case MSG_SYS_TOUCHSCREEN_PUSH:
        if (msg->param1 == 0) {
            g_pw.idle.counter = 0;
            g_pw.idle.off = 0;
            UIAPI_SET_Backlight(1);
        }
        break;
    default:
        break;
    }
    return 0;
}
