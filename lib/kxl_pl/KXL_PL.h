/*
 * KXL_PL.h - parking guide lines (libKXL_PL): three pairs of slanted side
 * lines with ticks, three semi-transparent zones between them and a dynamic
 * pair of lines with two rungs, drawn into a caller's ARGB picture.
 *
 * Drawing happens in a one-byte-per-pixel palette picture of the screen's
 * size that is then converted into the caller's picture through a table of
 * 30 colours: five colours (red, green, blue, yellow, white) at six alpha
 * levels (0x00, 0x33 ... 0xFF). Any other colour is drawn red.
 *
 * Order of use: KXL_PL_Init; KXL_PL_Set_StaticLine_Value for the side lines
 * (positions 0-5), then for the zones (6-8, which are derived from the side
 * lines and take their colours); KX_PL_Draw_Static_Guide_Line;
 * KX_PL_Draw_Dynamic_Guide_Line; then moves and colour changes. One
 * instance per process, not thread-safe. Drawing needs an initialised
 * library (no operation checks it).
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum tagKX_PL_RET {
    KX_PL_RET_INVALID_VALUE = -1,
    KX_PL_RET_OK = 0,
    KX_PL_RET_ALREADY_INIT = 1,
    KX_PL_RET_ALREADY_DEINIT = 2,
    KX_PL_RET_INVALID_HANDLE = 3,
    KX_PL_RET_NO_INIT = 4,
} KX_PL_RET;

typedef enum tagKX_PL_LINE_POSITION {
    KX_PL_TOP_LEFT = 0,
    KX_PL_MIDDLE_LEFT = 1,
    KX_PL_BOTTOM_LEFT = 2,
    KX_PL_TOP_RIGHT = 3,
    KX_PL_MIDDLE_RIGHT = 4,
    KX_PL_BOTTOM_RIGHT = 5,
    KX_PL_TOP_BOX = 6,
    KX_PL_MIDDLE_BOX = 7,
    KX_PL_BOTTOM_BOX = 8,
    KX_PL_POSITION_MAX = 9,
} KX_PL_LINE_POSITION;

typedef enum tagKX_PL_BUNDLE_POTION {
    KX_PL_BUNDLE_POS_TOP = 0,
    KX_PL_BUNDLE_POS_MIDDLE = 1,
    KX_PL_BUNDLE_POS_BOTTOM = 2,
} KX_PL_BUNDLE_POTION;

typedef enum tag_KX_PL_LINESIZE {
    KX_PL_LINESIZE1 = 0,
    KX_PL_LINESIZE2 = 1,
    KX_PL_LINESIZE3 = 2,
    KX_PL_LINESIZE4 = 3,
    KX_PL_LINESIZE5 = 4,
    KX_PL_LINESIZE6 = 5,
    KX_PL_LINESIZE7 = 6,
    KX_PL_LINESIZE_OVER = 7,
} KX_PL_LINESIZE;

typedef struct _KX_PL_INIT {
    int enable;
    int screen_width;
    int screen_height;
    int static_line_size;  /* thickness t of the static lines, 0-6: squares of 2t + 1 */
    int dynamic_line_size; /* the same for the dynamic lines */
    uint32_t *screen_memory; /* the caller's ARGB picture, screen_width x screen_height */
} KX_PL_INIT;

/* A side line (positions 0-5) runs from (x1, y1) to (x2, y2) with a
 * horizontal tick of Width pixels at (x1, y1), pointing inwards. A zone
 * (6-8) lies between (x1, y1)-(x2, y2) and (x3, y1)-(x4, y2). */
typedef struct tag_KX_PL_DRAW {
    int x1, x2, x3, x4;
    int y1, y2;
    int Width;
    int Color; /* 0xRRGGBB */
    int Alpha; /* 0, 0x33000000 ... 0xFF000000 */
} KX_PL_ST_DRAW;

typedef struct tag_KX_DY_DRAW {
    int x1, x2, x3, x4;
    int y1, y2, y3, y4;
    int middle_x1, middle_x2, middle_x3, middle_x4;
    int middle_y1, middle_y2, middle_y3, middle_y4;
    int Color;
    int Alpha;
} KX_PL_DY_DRAW;

int KXL_PL_Init(KX_PL_INIT *init);
int KXL_PL_DeInit(void);
int KXL_PL_Set_StaticLine_Value(KX_PL_ST_DRAW *line, int position);
int KX_PL_Draw_Static_Guide_Line(void);
int KX_PL_Draw_Dynamic_Guide_Line(int tilt_level);
/* standard 0: the bottom ends spread by value (and drop by value / 2);
 * standard 2: every point but the bottom ends moves down by value. */
int KX_PL_Move_UpDown_Static_Line(int standard, int value);
/* standard 0 / 2: the bottom / top end of the left side moves right by
 * value; 3 / 5: the same on the right side. */
int KX_PL_Move_LeftRight_Static_Line(int standard, int value);
int KX_PL_Chnage_Color_Static_Line(int position, int color);
int KX_PL_Chnage_Alpha_Static_Line(int position, int alpha);
int KX_PL_Chnage_Color_Dynamic_Line(int color);
int KX_PL_Chnage_Alpha_Dynamic_Line(int alpha);
int KXL_PL_LineSize_Change(KX_PL_LINESIZE size);

/* Host and tests: the current records (static of a position, dynamic). */
const KX_PL_ST_DRAW *KXL_PL_Host_Static(int position);
const KX_PL_DY_DRAW *KXL_PL_Host_Dynamic(void);

#ifdef __cplusplus
}
#endif
