/*
 * gui.pending.menu.cpp - stands in for the menu screens until their files
 * are in the program: weak definitions that say so and do nothing. The
 * family's own files replace this one.
 */
#include "gui.screens.h"

#include <stdio.h>

#define PENDING __attribute__((weak))
#define NOT_BUILT(fn) printf("Warn : %s : the menu screens are not built in\n", fn)

PENDING char Language_rect_btn_on[100];
PENDING char Language_rect_btn_off[100];
PENDING int Menu_ApplyIdleRule(MenuIdle *, ObjGroup *, const XOBJ_MSG *, int) { return 0; }
PENDING int UIApp_AddButton(int *out, int, int, int, const char *, const char *, int, XObjFn, XObjFn)
{
    NOT_BUILT("UIApp_AddButton");
    if (out != nullptr)
        *out = -1;
    return -1;
}
PENDING int Loading_ToEnterMenu(int, void *) { NOT_BUILT("Loading_ToEnterMenu"); return 0; }
PENDING int OnClickEnterMenu(int, void *) { NOT_BUILT("OnClickEnterMenu"); return 0; }
PENDING int OnClickGoBackMenu(int, void *) { NOT_BUILT("OnClickGoBackMenu"); return 0; }
PENDING int Loading_ToEnterMain(int, void *) { NOT_BUILT("Loading_ToEnterMain"); return 0; }
PENDING int OnClickEnterMain(int, void *) { NOT_BUILT("OnClickEnterMain"); return 0; }
PENDING int Draw_Menu(void) { NOT_BUILT("Draw_Menu"); return 0; }
PENDING int Draw_EndLogo(void) { NOT_BUILT("Draw_EndLogo"); return 0; }
PENDING void Menu_CommitSetup(void) { NOT_BUILT("Menu_CommitSetup"); }
PENDING void Menu_SaveIfChanged(void) { NOT_BUILT("Menu_SaveIfChanged"); }
PENDING int bb_reboot_timer(int, void *) { NOT_BUILT("bb_reboot_timer"); return 0; }
PENDING int Draw_Password(void) { NOT_BUILT("Draw_Password"); return 0; }
