/*
 * gui.settings.cpp - what the settings screens share: the page frame,
 * language-resolved picture names, buttons, digits, the backlight rule of
 * their message handlers and the bounded card format.
 *
 * Callers: gui.set_adas.cpp, gui.set_dvr.cpp, gui.set_config.cpp, all on
 * the GUI thread.
 *
 * DESIGN: the toolkit keeps picture names by reference, so every name a
 * page hands it lives in storage that outlasts the page: constant tables
 * for the digits, and a small table of language-resolved names that each
 * page fills anew (a page destroys every object of the previous one first).
 * A format the user asked for ends: the disk manager's answer (message
 * 4101) or, failing that, the bound SETTINGS_FORMAT_WAIT_MS; a failure is
 * shown, never passed over.
 */
#include "gui.settings.h"

#include "app_blackbox.h"
#include "gui.internal.h"
#include "sml.glue.h"
#include "system.cfg.h"
#include "system.setup.h"
#include "ui.api.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {


// Objects hold the address of a slot, not a copy, so refilling a slot changes the name under any
// object still using it. Pictures that share a page therefore need different slots; slot 0 goes to
// the background, and the failure notice also takes 1 and 2.
char g_lang[SETTINGS_LANG_SLOTS][100];

// Indexed by the digit itself, so the order of the entries matters.
constexpr std::array<const char *, 10> kDigits = {
    "number/digit_29x45_0", "number/digit_29x45_1", "number/digit_29x45_2", "number/digit_29x45_3",
    "number/digit_29x45_4", "number/digit_29x45_5", "number/digit_29x45_6", "number/digit_29x45_7",
    "number/digit_29x45_8", "number/digit_29x45_9",
};

// Raised by settings_format_start, lowered by the first answer or by a cancel; it alone separates
// an awaited answer from a stray one.
bool g_format_waiting = false;
// Read when the timer is armed and again for the log line of an expiry, so a change made during a
// wait leaves the running timer as it was.
uint32_t g_format_wait_ms = SETTINGS_FORMAT_WAIT_MS;

void group_add(ObjGroup *group, int h)
{
    // Handle 0 stands for a button that could not be made. Once Obj is full, a further button
    // stays on the page but outside the group, so hiding the group does not reach it.
    if (group != nullptr && h > 0 && group->count < static_cast<int32_t>(std::size(group->Obj)))
        group->Obj[group->count++] = h;
}

} // namespace

/* ------------------------------------------------------------------------ */
/* Pages                                                                     */
/* ------------------------------------------------------------------------ */

int settings_new_page(ObjGroup *group)
{
    // Must come first: the old page's objects may still refer to the name buffers that are
    // rewritten below and by later settings_lang calls.
    UIobj_DestroyAll();
    int root = UIobj_Create(0, 0, 0, 0, UIApp_FB_GetW(), UIApp_FB_GetH());
    UIobj_Fill(root, 0);
    if (group != nullptr)
        memset(group, 0, sizeof(*group));
    GetLanguagePath(Language_rect_btn_on, "rect_btn_on");
    GetLanguagePath(Language_rect_btn_off, "rect_btn_off");
    return root;
}

const char *settings_lang(int slot, const char *name)
{
    // A slot out of range, such as -1 or 12, lands in the last one (11) and shares it with whoever
    // uses 11 on purpose.
    if (slot < 0 || slot >= SETTINGS_LANG_SLOTS)
        slot = SETTINGS_LANG_SLOTS - 1;
    GetLanguagePath(g_lang[slot], name);
    return g_lang[slot];
}

int settings_background(int root, int x, int y, const char *name)
{
    return settings_image(root, x, y, settings_lang(0, name));
}

int settings_button(ObjGroup *group, int parent, int x, int y, const char *image, int id,
                    XObjFn on_click)
{
    int h = 0;
    UIApp_AddButton(&h, parent, x, y, get_nbf_image_name(), image, id, on_click, nullptr);
    // Folds a negative handle into 0, so that group_add and settings_set_image need only one test
    // for a missing button.
    if (h < 0)
        h = 0;
    group_add(group, h);
    return h;
}

int settings_tab(ObjGroup *group, int parent, int x, int y, const char *image, XObjFn on_click)
{
    int h = settings_button(group, parent, x, y, image, 0, on_click);
    UIobj_SetTransparency(h, 255);
    return h;
}

int settings_return(ObjGroup *group, int parent, XObjFn on_click)
{
    return settings_button(group, parent, -1, -1, "icon/return", 0, on_click);
}

int settings_image(int parent, int x, int y, const char *image)
{
    // Made without a group, so hiding the group leaves the picture on the screen.
    int h = settings_button(nullptr, parent, x, y, image, 0, nullptr);
    UIobj_SetNoTouch(h, 1);
    return h;
}

int settings_toggle(uint16_t *field, int hObj)
{
    UIAPI_SND_EffectButton();
    *field = *field == 0 ? 1 : 0;
    // Chosen from the value after the inversion: a field of 5 has become 0 and shows off, a field
    // of 0 has become 1 and shows on.
    settings_set_image(hObj, settings_toggle_image(*field));
    return 1;
}

void settings_radio(const int *handles, int n, int chosen)
{
    // A `chosen` outside 0 .. n - 1 turns every button off. Unlike settings_set_image, nothing is
    // redrawn here; that is left to the caller.
    for (int i = 0; i < n; i++)
        UIobj_SetImage(handles[i], get_nbf_image_name(), i == chosen ? "icon/circle_btn_on" : "icon/circle_btn_off");
}

int settings_slide_in(int (*build)(void))
{
    sml_gx_efx_transition_prepare();
    // The builder's own return value is dropped.
    build();
    sml_gx_efx_transition_left2right();
    return 0;
}

const char *settings_digit_name(int d)
{
    // The remainder keeps the sign of d: 27 gives 7, -13 gives -3 and then picture 3. Negating
    // after the remainder also keeps the smallest int from overflowing.
    d %= 10;
    return kDigits[static_cast<size_t>(d < 0 ? -d : d)];
}

void settings_set_digit(int hObj, int d)
{
    settings_set_image(hObj, settings_digit_name(d));
}

void settings_set_image(int hObj, const char *image)
{
    if (hObj <= 0)
        return;
    UIobj_SetImage(hObj, get_nbf_image_name(), image);
    UIApp_RefreshObj(hObj);
}

const char *settings_toggle_image(int on)
{
    // Both names are shared buffers filled by settings_new_page, so a page has to be started
    // before its toggles are drawn.
    return on != 0 ? Language_rect_btn_on : Language_rect_btn_off;
}

/* ------------------------------------------------------------------------ */
/* Backlight rule                                                            */
/* ------------------------------------------------------------------------ */

void settings_hide_group(ObjGroup *group, const char *name)
{
    group->hidden = 1;
    for (int i = 0; i < group->count; i++) {
        UIobj_SetVisible(group->Obj[i], 0);
        printf("Hide %s.Obj[%d] = %d \n", name, i, group->Obj[i]);
    }
}

void settings_show_group(ObjGroup *group, const char *name)
{
    group->hidden = 0;
    for (int i = 0; i < group->count; i++) {
        UIobj_SetVisible(group->Obj[i], 1);
        printf("Show %s.Obj[%d] = %d \n", name, i, group->Obj[i]);
    }
}

int settings_menu_rule(MenuIdle *idle, ObjGroup *group, const char *name, const XOBJ_MSG *msg)
{
    bool backlight_rule = msg->id == MSG_SYS_CLOCK_TICK || msg->id == MSG_SYS_TOUCHSCREEN_PUSH ||
                          msg->id == MSG_SYS_BUTTON_PUSH;
    // Taken before the rule runs, so the lines below are logged once per change of state and not
    // on every clock tick.
    int32_t hidden = group->hidden;
    int handled = Menu_ApplyIdleRule(idle, group, msg, 1);
    if (backlight_rule && group->hidden != hidden) {
        for (int i = 0; i < group->count; i++)
            printf("%s %s.Obj[%d] = %d \n", group->hidden ? "Hide" : "Show", name, i, group->Obj[i]);
    }
    return handled;
}

/* ------------------------------------------------------------------------ */
/* Card format                                                               */
/* ------------------------------------------------------------------------ */

void settings_format_start(int hObj, XObjFn on_timeout)
{
    // Raised before the request goes out, because settings_format_answer turns away whatever
    // arrives while the flag is down.
    g_format_waiting = true;
    // The mask cuts a wait that is too long for the period bits; it does not clamp it to the
    // maximum.
    SetTimer(hObj, g_format_wait_ms & XTIMER_PERIOD_MASK, on_timeout);
    UIAPI_SET_Format(1);
}

int settings_format_waiting(void)
{
    return g_format_waiting ? 1 : 0;
}

int settings_format_answer(int result)
{
    // Whichever comes first, answer or expiry, ends the wait; the later one ends here, so a single
    // format is never concluded twice.
    if (!g_format_waiting) {
        printf("Warn : a format answer (%d) came while no format was asked for\n", result);
        return -2;
    }
    g_format_waiting = false;
    if (result == -1)
        printf("Error : the card format gave no answer within %u ms\n", g_format_wait_ms);
    else if (result != 0)
        printf("Error : the card format failed (%d)\n", result);
    // Every non-zero result counts as a failure, the expiry's -1 included.
    return result == 0 ? 0 : 1;
}

void settings_format_cancel(void)
{
    if (g_format_waiting)
        printf("Warn : the page that asked for the card format is gone; its answer is not awaited\n");
    // Lowers the flag only; neither the timer nor the request is withdrawn here, and an answer
    // that still comes gets -2.
    g_format_waiting = false;
}

void settings_set_format_wait_ms(uint32_t ms)
{
    g_format_wait_ms = ms != 0 ? ms : SETTINGS_FORMAT_WAIT_MS;
}

void settings_format_failed(ObjGroup *group, const char *background, XObjFn on_ok, XObjMsgFn handler)
{
    // Clears the group, which leaves the OK button below as its only entry.
    int root = settings_new_page(group);
    settings_background(root, -1, -1, background);
    int popup = settings_button(nullptr, root, 114, 74, settings_lang(1, "settings_format_fail_popup"),
                                0, nullptr);
    settings_button(group, popup, 64, 94, settings_lang(2, "rect_btn_ok_up"), 0, on_ok);
    UIobj_SetMsgHandler(root, handler);
    UIApp_RefreshAll();
}
