/*
 * gui.pending.install.cpp - stands in for the install screens until their files
 * are in the program: weak definitions that say so and do nothing. The
 * family's own files replace this one.
 */
#include "gui.screens.h"

#include <stdio.h>

#define PENDING __attribute__((weak))
#define NOT_BUILT(fn) printf("Warn : %s : the install screens are not built in\n", fn)

PENDING int OnClickEnterInstall(int, void *) { NOT_BUILT("OnClickEnterInstall"); return 0; }
PENDING int Draw_Settings_System(void) { NOT_BUILT("Draw_Settings_System"); return 0; }
