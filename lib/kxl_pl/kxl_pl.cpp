/*
 * kxl_pl.cpp - parking guide lines (libKXL_PL).
 *
 * Lines are plotted with square dots into the palette picture screen_lut
 * (one palette index per pixel, 0-29), which every drawing operation then
 * converts into the caller's ARGB picture through ARGB_lut. Geometry and
 * colours persist across draws; only the moves clear the palette picture,
 * so colour changes are drawn over what was there.
 */
#include "KXL_PL.h"
#include "kx/src_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define PL_FILE (kx::base_name(__FILE__))

namespace {

constexpr int kStateInit = 1;
constexpr int kStateNoInit = 4;

// The one instance all functions share. The library owns screen_lut, which is allocated in
// KXL_PL_Init and freed in KXL_PL_DeInit, while init.screen_memory stays the caller's and must
// outlive every draw.
struct Lib {
    int state = kStateNoInit;
    KX_PL_INIT init{};
    uint8_t *screen_lut = nullptr;
    KX_PL_ST_DRAW st[KX_PL_POSITION_MAX]{};
    KX_PL_DY_DRAW dy{};
} g;

/* Colour c at alpha level a is entry c + 5 a; alpha level 0 is transparent. */
constexpr uint32_t kColours[5] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFFFFFF};

// Reverses palette_index: index 11 gives colour 1 and alpha level 2, hence 0x6600FF00. Indexes 0
// to 4 all give 0, whatever their colour, so a cleared palette picture converts to a fully
// transparent one.
uint32_t argb_lut(int index)
{
    const int c = index % 5, a = index / 5;
    if (a == 0)
        return 0;
    return (static_cast<uint32_t>(a) * 0x33u) << 24 | kColours[c];
}

// The sum works as a packed ARGB value because alpha has its low 24 bits clear; a colour must fit
// in those 24 bits or it would carry into the alpha. Green 0x00FF00 at 0x66000000 gives c = 1 and
// a = 2, so index 11.
uint8_t palette_index(int color, int alpha)
{
    const uint32_t sum = static_cast<uint32_t>(color) + static_cast<uint32_t>(alpha);
    int c = 0;
    switch (sum & 0xFFFFFF) {
    case 0x00FF00: c = 1; break;
    case 0x0000FF: c = 2; break;
    case 0xFFFF00: c = 3; break;
    case 0xFFFFFF: c = 4; break;
    default: c = 0; break;
    }
    // The division drops the colour part, which is too small to reach the next level: 0x33FFFFFF
    // still yields 1.
    const uint32_t a = sum / 0x33000000u; /* 0-5 */
    return static_cast<uint8_t>(c + 5 * static_cast<int>(a));
}

bool alpha_ok(int alpha)
{
    // The cast is needed because alphas from 0x99000000 up are negative as int.
    switch (static_cast<uint32_t>(alpha)) {
    case 0x00000000u: case 0x33000000u: case 0x66000000u: case 0x99000000u: case 0xCC000000u: case 0xFF000000u:
        return true;
    default:
        return false;
    }
}

// Tests the two pointers that drawing writes through, not g.state; KXL_PL_DeInit clears both. The
// line number comes from the caller, so the message points at the refused operation.
bool drawable(const char *fn, int line)
{
    if (g.screen_lut != nullptr && g.init.screen_memory != nullptr)
        return true;
    printf("[ERROR] %s::%d >>> %s: guide lines not initialised \n", PL_FILE, line, fn);
    return false;
}

// Every plotted pixel passes through here, so the clipping at the screen edges lets callers hand
// in dots, lines and zones that lie partly or wholly outside.
void set_pixel(int x, int y, uint8_t color)
{
    if (x < 0 || x >= g.init.screen_width || y < 0 || y >= g.init.screen_height)
        return;
    g.screen_lut[static_cast<size_t>(y) * static_cast<size_t>(g.init.screen_width) + static_cast<size_t>(x)] = color;
}

void t_dot(int x, int y, uint8_t color, int thickness)
{
    if (thickness == 0) {
        set_pixel(x, y, color);
        return;
    }
    // A size outside 0 to 6 draws nothing and prints one message per dot, so a whole line logs
    // many times.
    if (thickness < 1 || thickness > 6) {
        printf("[ERROR] %s::%d >>> t_dot point size value is bad (%d) \n", PL_FILE, __LINE__, thickness);
        return;
    }
    for (int dy = -thickness; dy <= thickness; dy++)
        for (int dx = -thickness; dx <= thickness; dx++)
            set_pixel(x + dx, y + dy, color);
}

/* Bresenham's line with dots; the last end point is not plotted. */
void draw_line(int x1, int y1, int x2, int y2, uint8_t color, int thickness)
{
    const int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
    // The loop runs along the axis with the larger distance, so the line has no gaps. The ends are
    // swapped if needed to make that axis rise, which means the end left out is the lower or
    // right-hand one, not necessarily (x2, y2).
    if (dx < dy) {
        int sx = x1, sy = y1, ex = x2, ey = y2;
        if (y1 > y2)
            sx = x2, sy = y2, ex = x1, ey = y1;
        const int step = sx < ex ? 1 : -1;
        int x = sx;
        t_dot(sx, sy, color, thickness);
        // e tracks how far the line has drifted from the current column; at zero or above x takes
        // one step. For a vertical line dx is 0, e stays at -dy and x never moves.
        int e = 2 * dx - dy;
        for (int y = sy; y < ey; y++) {
            if (e >= 0) {
                x += step;
                e += 2 * (dx - dy);
            } else {
                e += 2 * dx;
            }
            t_dot(x, y, color, thickness);
        }
    } else {
        int sx = x1, sy = y1, ex = x2, ey = y2;
        if (x1 > x2)
            sx = x2, sy = y2, ex = x1, ey = y1;
        const int step = sy < ey ? 1 : -1;
        int y = sy;
        t_dot(sx, sy, color, thickness);
        // The same scheme with the axes exchanged. Two equal points also come here: the first dot
        // is drawn and the loop does not run.
        int e = 2 * dy - dx;
        for (int x = sx; x < ex; x++) {
            if (e >= 0) {
                y += step;
                e += 2 * (dy - dx);
            } else {
                e += 2 * dy;
            }
            t_dot(x, y, color, thickness);
        }
    }
}

/* The x of the line through (xa, ya) and (xb, yb) at row y, truncated. */
int x_on_line(int xa, int ya, int xb, int yb, int y)
{
    // A vertical edge has no finite slope, so it is answered before the division below.
    if (xa == xb)
        return xa;
    const float m = static_cast<float>(yb - ya) / static_cast<float>(xb - xa);
    const float b = static_cast<float>(ya) - m * static_cast<float>(xa);
    if (m == 0.0f)
        return xa; /* a horizontal edge has no x of its own at other rows */
    // Solves y = m x + b for x. For the edge (250, 201) to (230, 261), m is -3 and b is 951, so
    // row 231 gives x = 240.
    return static_cast<int>((static_cast<float>(y) - b) / m);
}

// Fills row by row between the two slanted edges. Row y2 is left out, so a zone starting there
// does not overlap this one, and min and max keep the fill working where the edges cross.
void draw_rectangle_line(int position)
{
    const KX_PL_ST_DRAW &z = g.st[position];
    const uint8_t color = palette_index(z.Color, z.Alpha);
    for (int y = z.y1; y < z.y2; y++) {
        const int xa = x_on_line(z.x1, z.y1, z.x2, z.y2, y);
        const int xb = x_on_line(z.x3, z.y1, z.x4, z.y2, y);
        const int lo = std::min(xa, xb), hi = std::max(xa, xb);
        // Plotted outside the loop so that a row whose edges meet still gets one pixel.
        set_pixel(lo, y, color);
        for (int x = lo + 1; x < hi; x++)
            set_pixel(x, y, color);
    }
}

// Rebuilds the geometry of all three zones from the side lines, pairing left record k with right
// record k + 3; colour and alpha stay as they are. The zones sit t rows lower than the lines: a
// tick at row 200 with t = 1 gives a zone starting at row 201.
void Static_Box_Position_Setting()
{
    const int t = g.init.static_line_size;
    for (int k = 0; k < 3; k++) {
        const KX_PL_ST_DRAW &l = g.st[k], &r = g.st[k + 3];
        KX_PL_ST_DRAW &z = g.st[KX_PL_TOP_BOX + k];
        z.x1 = l.x1;
        z.x2 = l.x2;
        z.x3 = r.x1;
        z.x4 = r.x2;
        z.y1 = l.y1 + t;
        z.y2 = l.y2 + t;
    }
}

// Rewrites the caller's whole picture, so anything else drawn there is lost, and pixels of index 0
// to 4 become 0.
void subsitution_lut_to_screen()
{
    const size_t n = static_cast<size_t>(g.init.screen_width) * static_cast<size_t>(g.init.screen_height);
    for (size_t i = 0; i < n; i++)
        g.init.screen_memory[i] = argb_lut(g.screen_lut[i]);
}

void draw_static()
{
    // Pixels are overwritten, not blended, so the zones go first and the side lines and ticks stay
    // visible on top.
    for (int p = KX_PL_TOP_BOX; p <= KX_PL_BOTTOM_BOX; p++)
        draw_rectangle_line(p);
    const int t = g.init.static_line_size;
    for (int p = 0; p < 6; p++) {
        const KX_PL_ST_DRAW &l = g.st[p];
        const uint8_t color = palette_index(l.Color, l.Alpha);
        if (p < 3)
            draw_line(l.x1, l.y1, l.x1 + l.Width, l.y1, color, t);
        else
            draw_line(l.x1 - l.Width, l.y1, l.x1, l.y1, color, t);
        draw_line(l.x1, l.y1, l.x2, l.y2, color, t);
    }
    subsitution_lut_to_screen();
}

// Derives the pair afresh from the current side lines and zones, so those must be set beforehand.
// The insets use the static thickness t, while the strokes use the dynamic one. Nothing is cleared
// here; after a move the old strokes go only because redraw_after_move wipes the palette picture.
void draw_dynamic()
{
    const int t = g.init.static_line_size, H = g.init.screen_height;
    KX_PL_DY_DRAW &d = g.dy;
    const KX_PL_ST_DRAW &top = g.st[KX_PL_TOP_BOX];
    d.x1 = top.x1 + t;
    d.x3 = top.x3 - t;
    d.y1 = d.y3 = top.y1 + t;
    // The margins of 100 and 50 are fixed pixel counts that do not scale with the screen. A bottom
    // left end at x = 170 on a 480-row screen gives the point (270, 430).
    d.x2 = g.st[KX_PL_BOTTOM_LEFT].x2 + 100;
    d.x4 = g.st[KX_PL_BOTTOM_RIGHT].x2 - 100;
    d.y2 = d.y4 = H - 50;
    d.middle_y1 = d.middle_y3 = g.st[KX_PL_MIDDLE_BOX].y1;
    d.middle_y2 = d.middle_y4 = g.st[KX_PL_BOTTOM_BOX].y1;
    // The rungs end on the slanted lines themselves. From (251, 202) to (270, 430) the slope is
    // 12, so row 261 gives 255.9, truncated to 255.
    d.middle_x1 = x_on_line(d.x1, d.y1, d.x2, d.y2, d.middle_y1);
    d.middle_x2 = x_on_line(d.x1, d.y1, d.x2, d.y2, d.middle_y2);
    d.middle_x3 = x_on_line(d.x3, d.y3, d.x4, d.y4, d.middle_y3);
    d.middle_x4 = x_on_line(d.x3, d.y3, d.x4, d.y4, d.middle_y4);
    const uint8_t color = palette_index(d.Color, d.Alpha);
    const int dt = g.init.dynamic_line_size;
    draw_line(d.x1, d.y1, d.x2, d.y2, color, dt);
    draw_line(d.x3, d.y3, d.x4, d.y4, color, dt);
    draw_line(d.middle_x1, d.middle_y1, d.middle_x3, d.middle_y3, color, dt);
    draw_line(d.middle_x2, d.middle_y2, d.middle_x4, d.middle_y4, color, dt);
    subsitution_lut_to_screen();
}

/* The inner points of one side on the straight line from the top record's
 * (x1, y1) to the bottom record's (x2, y2). */
void recompute_side(int top, int middle, int bottom)
{
    KX_PL_ST_DRAW &a = g.st[top], &m = g.st[middle], &b = g.st[bottom];
    // With both ends in one column the slope would divide by zero, so every inner x simply takes
    // that column.
    if (a.x1 == b.x2) {
        a.x2 = m.x1 = m.x2 = b.x1 = a.x1;
        return;
    }
    // Only the two outer ends and the rows are inputs, so callers must update those first. From
    // (250, 200) to (200, 380) the slope is -3.6, and row 260 gives 233.3, stored as 233.
    const float slope = static_cast<float>(b.y2 - a.y1) / static_cast<float>(b.x2 - a.x1);
    auto x_at = [&](int y) {
        return slope == 0.0f ? a.x1
                             : static_cast<int>(static_cast<float>(a.x1) + static_cast<float>(y - a.y1) / slope);
    };
    a.x2 = x_at(a.y2);
    m.x1 = x_at(m.y1);
    m.x2 = x_at(m.y2);
    b.x1 = x_at(b.y1);
}

// The order matters: zones are rebuilt before drawing because both draws read them, and the
// dynamic pair comes last to lie on top. Callers check drawable first, since the memset needs
// screen_lut.
void redraw_after_move()
{
    Static_Box_Position_Setting();
    memset(g.screen_lut, 0, static_cast<size_t>(g.init.screen_width) * static_cast<size_t>(g.init.screen_height));
    draw_static();
    draw_dynamic();
}

} // namespace

extern "C" int KXL_PL_Init(KX_PL_INIT *init)
{
    // A second call ignores the new settings; another screen or line size takes a KXL_PL_DeInit
    // first.
    if (g.state == kStateInit) {
        printf("[ALREADY] %s::%d >>> PL initialize already \n", PL_FILE, __LINE__);
        return KX_PL_RET_OK;
    }
    if (init == nullptr || init->screen_width <= 0 || init->screen_height <= 0 || init->screen_memory == nullptr) {
        printf("[ERROR] %s::%d >>> KXL_PL_Init bad screen (%dx%d, mem %p) \n", PL_FILE, __LINE__,
               init != nullptr ? init->screen_width : 0, init != nullptr ? init->screen_height : 0,
               init != nullptr ? static_cast<void *>(init->screen_memory) : nullptr);
        return KX_PL_RET_INVALID_VALUE;
    }
    g.init = *init;
    const size_t n = static_cast<size_t>(init->screen_width) * static_cast<size_t>(init->screen_height);
    g.screen_lut = static_cast<uint8_t *>(malloc(n));
    if (g.screen_lut == nullptr) {
        printf("[ERROR] %s::%d >>> KXL_PL_Init screen_lut malloc faile!! \n", PL_FILE, __LINE__);
        return KX_PL_RET_INVALID_VALUE;
    }
    memset(g.screen_lut, 0, n);
    // Records start from zero, so positions set before this call are lost and must be given again
    // after it.
    memset(g.st, 0, sizeof g.st);
    memset(&g.dy, 0, sizeof g.dy);
    printf("###### KX_PGL INFO xres:%d, yres:%d, mem:(%p)!!!\n", init->screen_width, init->screen_height,
           static_cast<void *>(init->screen_memory));
    g.state = kStateInit;
    g.dy.Color = 0xFFFF00;
    g.dy.Alpha = static_cast<int>(0xFF000000u);
    return KX_PL_RET_OK;
}

// Can be called repeatedly, as free accepts the null pointer left by the first call. The caller's
// picture keeps its last contents.
extern "C" int KXL_PL_DeInit(void)
{
    g.state = kStateNoInit;
    free(g.screen_lut);
    g.screen_lut = nullptr;
    g.init.screen_memory = nullptr;
    return KX_PL_RET_OK;
}

extern "C" int KXL_PL_Set_StaticLine_Value(KX_PL_ST_DRAW *line, int position)
{
    if (line == nullptr || position < 0 || position >= KX_PL_POSITION_MAX) {
        printf("[ERROR] %s::%d >>> KXL_PL_Set_StaticLine_Value Bad Position(%d) \n", PL_FILE, __LINE__, position);
        return KX_PL_RET_INVALID_VALUE;
    }
    KX_PL_ST_DRAW &r = g.st[position];
    if (position <= KX_PL_BOTTOM_RIGHT) {
        r.x1 = line->x1;
        r.x2 = line->x2;
        r.y1 = line->y1;
        r.y2 = line->y2;
        r.Width = line->Width;
    } else {
        // For a zone the coordinates in line are ignored and all three zones are derived again.
        // Changing a side line later does not update them until a zone is set or a move is made.
        Static_Box_Position_Setting();
    }
    r.Color = line->Color;
    r.Alpha = line->Alpha;
    return KX_PL_RET_OK;
}

extern "C" int KX_PL_Draw_Static_Guide_Line(void)
{
    if (!drawable(__func__, __LINE__))
        return KX_PL_RET_INVALID_VALUE;
    draw_static();
    return KX_PL_RET_OK;
}

extern "C" int KX_PL_Draw_Dynamic_Guide_Line(int tilt_level)
{
    (void)tilt_level;
    if (!drawable(__func__, __LINE__))
        return KX_PL_RET_INVALID_VALUE;
    draw_dynamic();
    return KX_PL_RET_OK;
}

extern "C" int KX_PL_Move_UpDown_Static_Line(int standard, int value)
{
    if (standard != 0 && standard != 2) {
        printf("[ERROR] %s::%d >>> KX_PL_Move_UpDown_Static_Line Bad stadard(%d) \n", PL_FILE, __LINE__, standard);
        return KX_PL_RET_INVALID_VALUE;
    }
    if (!drawable(__func__, __LINE__))
        return KX_PL_RET_INVALID_VALUE;
    if (standard == 0) {
        // A value of 10 takes the ends from (170, 380) and (470, 380) to (160, 385) and (480,
        // 385). The halving truncates towards zero, so 5 drops them by 2.
        g.st[KX_PL_BOTTOM_LEFT].x2 -= value;
        g.st[KX_PL_BOTTOM_LEFT].y2 += value / 2;
        g.st[KX_PL_BOTTOM_RIGHT].x2 += value;
        g.st[KX_PL_BOTTOM_RIGHT].y2 += value / 2;
    } else {
        // side is 0 for the left records and 3 for the right ones. The bottom record's y2 is left
        // alone, which keeps the lower ends in place while the lines above shorten or stretch.
        for (int side = 0; side < 6; side += 3) {
            g.st[side].y1 += value;
            g.st[side].y2 += value;
            g.st[side + 1].y1 += value;
            g.st[side + 1].y2 += value;
            g.st[side + 2].y1 += value;
        }
    }
    // The rows have changed, so the inner x values must be worked out again to keep each side
    // straight.
    recompute_side(KX_PL_TOP_LEFT, KX_PL_MIDDLE_LEFT, KX_PL_BOTTOM_LEFT);
    recompute_side(KX_PL_TOP_RIGHT, KX_PL_MIDDLE_RIGHT, KX_PL_BOTTOM_RIGHT);
    redraw_after_move();
    return KX_PL_RET_OK;
}

extern "C" int KX_PL_Move_LeftRight_Static_Line(int standard, int value)
{
    bool left = true;
    switch (standard) {
    case 0: g.st[KX_PL_BOTTOM_LEFT].x2 += value; break;
    case 2: g.st[KX_PL_TOP_LEFT].x1 += value; break;
    case 3: g.st[KX_PL_BOTTOM_RIGHT].x2 += value, left = false; break;
    case 5: g.st[KX_PL_TOP_RIGHT].x1 += value, left = false; break;
    default:
        printf("[ERROR] %s::%d >>> KX_PL_Move_LeftRight_Static_Line Bad stadard(%d) \n", PL_FILE, __LINE__,
               standard);
        return KX_PL_RET_INVALID_VALUE;
    }
    // Only the side whose end moved needs new inner points. This happens before the drawable
    // check, so the records move even when there is no picture to draw into.
    if (left)
        recompute_side(KX_PL_TOP_LEFT, KX_PL_MIDDLE_LEFT, KX_PL_BOTTOM_LEFT);
    else
        recompute_side(KX_PL_TOP_RIGHT, KX_PL_MIDDLE_RIGHT, KX_PL_BOTTOM_RIGHT);
    if (!drawable(__func__, __LINE__))
        return KX_PL_RET_INVALID_VALUE;
    redraw_after_move();
    return KX_PL_RET_OK;
}

extern "C" int KX_PL_Chnage_Color_Static_Line(int position, int color)
{
    if (position < KX_PL_BUNDLE_POS_TOP || position > KX_PL_BUNDLE_POS_BOTTOM) {
        printf("[ERROR] %s::%d >>> KX_PL_Chnage_Color_Static_Line Bad Position(%d) \n", PL_FILE, __LINE__, position);
        return KX_PL_RET_INVALID_VALUE;
    }
    // One bundle covers the left record and its right partner three places on; the zone between
    // them keeps its colour.
    g.st[position].Color = color;
    g.st[position + 3].Color = color;
    if (!drawable(__func__, __LINE__))
        return KX_PL_RET_INVALID_VALUE;
    draw_static();
    draw_dynamic();
    return KX_PL_RET_OK;
}

extern "C" int KX_PL_Chnage_Alpha_Static_Line(int position, int alpha)
{
    if (position < 0 || position >= KX_PL_POSITION_MAX) {
        printf("[ERROR] %s::%d >>> KX_PL_Chnage_Alpha_Static_Line Bad Position(%d) \n", PL_FILE, __LINE__, position);
        return KX_PL_RET_INVALID_VALUE;
    }
    if (!alpha_ok(alpha)) {
        printf("[ERROR] %s::%d >>> KX_PL_Chnage_Alpha_Static_Line Bad value(%d) \n", PL_FILE, __LINE__, alpha);
        return KX_PL_RET_INVALID_VALUE;
    }
    // Unlike the colour change this touches a single record, so the two sides need a call each.
    g.st[position].Alpha = alpha;
    if (!drawable(__func__, __LINE__))
        return KX_PL_RET_INVALID_VALUE;
    // No clearing is needed as the geometry is unchanged: the same pixels are painted again, and
    // alpha 0 writes a transparent index over the old one. The dynamic pair follows because the
    // zones have just covered it.
    draw_static();
    draw_dynamic();
    return KX_PL_RET_OK;
}

extern "C" int KX_PL_Chnage_Color_Dynamic_Line(int color)
{
    g.dy.Color = color;
    if (!drawable(__func__, __LINE__))
        return KX_PL_RET_INVALID_VALUE;
    // The pair is the topmost layer, so the static set need not be redrawn.
    draw_dynamic();
    return KX_PL_RET_OK;
}

extern "C" int KX_PL_Chnage_Alpha_Dynamic_Line(int alpha)
{
    if (!alpha_ok(alpha)) {
        printf("[ERROR] %s::%d >>> KX_PL_Chnage_Alpha_Dynamic_Line Bad value(%d) \n", PL_FILE, __LINE__, alpha);
        return KX_PL_RET_INVALID_VALUE;
    }
    g.dy.Alpha = alpha;
    if (!drawable(__func__, __LINE__))
        return KX_PL_RET_INVALID_VALUE;
    draw_dynamic();
    return KX_PL_RET_OK;
}

extern "C" int KXL_PL_LineSize_Change(KX_PL_LINESIZE size)
{
    (void)size;
    return KX_PL_RET_OK;
}

// The pointer leads into the live record, so later moves and changes show through it; a position
// outside 0 to 8 gives null.
extern "C" const KX_PL_ST_DRAW *KXL_PL_Host_Static(int position)
{
    return position >= 0 && position < KX_PL_POSITION_MAX ? &g.st[position] : nullptr;
}

// The coordinates are those of the last dynamic draw and are zero between KXL_PL_Init and the
// first one.
extern "C" const KX_PL_DY_DRAW *KXL_PL_Host_Dynamic(void) { return &g.dy; }
