/*
 * gui.pending.playback.cpp - stands in for the playback screens until their files
 * are in the program: weak definitions that say so and do nothing. The
 * family's own files replace this one.
 */
#include "gui.screens.h"

#include <stdio.h>

#define PENDING __attribute__((weak))
#define NOT_BUILT(fn) printf("Warn : %s : the playback screens are not built in\n", fn)

PENDING int OnClickEnterPlay(int, void *) { NOT_BUILT("OnClickEnterPlay"); return 0; }
