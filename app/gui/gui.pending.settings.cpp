/*
 * gui.pending.settings.cpp - stands in for the settings screens until their files
 * are in the program: weak definitions that say so and do nothing. The
 * family's own files replace this one.
 */
#include "gui.screens.h"

#include <stdio.h>

#define PENDING __attribute__((weak))
#define NOT_BUILT(fn) printf("Warn : %s : the settings screens are not built in\n", fn)

PENDING ObjGroup ObjDvrGroup;
PENDING int OnClickEnterAdasCam(int, void *) { NOT_BUILT("OnClickEnterAdasCam"); return 0; }
PENDING int OnClickEnterBlackBox(int, void *) { NOT_BUILT("OnClickEnterBlackBox"); return 0; }
PENDING int OnClickEnterSettings(int, void *) { NOT_BUILT("OnClickEnterSettings"); return 0; }
PENDING int Settings_CurrentTab;
PENDING int UIApp_Menu_Configuration_Handler(int, const XOBJ_MSG *) { return 0; }
PENDING int Draw_Settings_Volume(void) { NOT_BUILT("Draw_Settings_Volume"); return 0; }
PENDING int Draw_Settings_Alarm(void) { NOT_BUILT("Draw_Settings_Alarm"); return 0; }
PENDING int Draw_Settings_Format(void) { NOT_BUILT("Draw_Settings_Format"); return 0; }
