/*
 * gui.pending.live.cpp - stands in for the live screens until their files
 * are in the program: weak definitions that say so and do nothing. The
 * family's own files replace this one.
 */
#include "gui.screens.h"

#include <stdio.h>

#define PENDING __attribute__((weak))
#define NOT_BUILT(fn) printf("Warn : %s : the live screens are not built in\n", fn)

PENDING int is_ready_LiveView;
PENDING uint16_t uPreviewMode;
PENDING int Draw_ThickLine(int, int, int, int, int, uint32_t) { NOT_BUILT("Draw_ThickLine"); return 0; }
PENDING int Draw_ThickBox(int, int, int, int, int, uint32_t) { NOT_BUILT("Draw_ThickBox"); return 0; }
PENDING int Draw_Horizon_Mark(int, int, int, uint32_t) { NOT_BUILT("Draw_Horizon_Mark"); return 0; }
PENDING int Draw_Adas_Coord(int, int, const void *) { NOT_BUILT("Draw_Adas_Coord"); return 0; }
