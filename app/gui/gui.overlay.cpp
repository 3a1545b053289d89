/*
 * gui.overlay.cpp - the driver-assistance overlay over the live view's
 * video area: lane marks in green (lane found) or red (departure), the
 * forward-collision, pedestrian and turn-signal icons, the vanishing-point
 * cross and, in the driving display, the car and lane graphics. The layers
 * are drawn once when the view is built (gui.live.cpp); the 200 ms timer
 * Thrd_Dispaly_ADAS only shows and hides them from the warning states and
 * keeps the hub record's bits. Also the drawing routines the player uses
 * and the debug drawing of the engine's coordinate records.
 *
 * Threads: GUI thread only.
 *
 * DESIGN: coordinates that come from the engine are clamped to the layer
 * (0..320 across, 0..180 down; negative ones to 0) in a copy of the record:
 * the record itself is the sender's and is never written.
 */
#include "gui.live.h"

#include "gui.screens.h"
#include "system.setup.h"
#include "ui.api.h"
#include "ui.data.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr uint32_t kBlue = 0xFF0000FFu;
constexpr uint32_t kCyan = 0xFF00FFFFu;

constexpr int kLayerW = 320;
constexpr int kLayerH = 180;
constexpr int kTextMaxX = 270;

/* Hub record bytes and bits */
constexpr int kHubLane = 1;
constexpr int kHubFront = 2; /* 16 bits */
constexpr int kHubPed = 6;
constexpr int kHubVehicle = 15;
constexpr uint8_t kLaneFound = 0x01, kLaneLeft = 0x04, kLaneRight = 0x08, kLaneNone = 0x40;
constexpr uint16_t kFrontCar = 0x01, kFrontHmw = 0x02, kFrontFcw = 0x10, kFrontVb = 0x20;
constexpr uint16_t kFrontStart = 0x100;
// Leaves out kFrontStart: front() clears this mask before setting its own bit, while the start bit
// belongs to front_start() and has to survive that.
constexpr uint16_t kFrontWarnings = kFrontCar | kFrontHmw | kFrontFcw | kFrontVb;

/* The engine's coordinate record: 71 signed 16-bit values. */
constexpr int kCoordValues = UI_ADAS_LINES_SIZE / 2;
// Index of the first value of each further pedestrian box; a box is x1, y1, x2, y2, so the last
// one ends at value 66, inside the 71.
constexpr int kMorePedBoxes[4] = {39, 47, 55, 63};

int clamp(int v, int hi)
{
    return v < 0 ? 0 : v > hi ? hi : v;
}

// Clears before it sets, so a bit named in both masks ends up set. Callers rely on this to pass a
// whole group as clear and one member of it as set.
void set_bits8(uint8_t &b, uint8_t set, uint8_t clear)
{
    b = static_cast<uint8_t>((b & ~clear) | set);
}

// Works on two hub bytes, low byte first, at byte offset at. With 0x0110 stored, setting kFrontCar
// and clearing kFrontWarnings (0x33) gives 0x0101: the old warning is replaced and the start bit
// stays.
void set_bits16(int at, uint16_t set, uint16_t clear)
{
    uint8_t *p = g_hub_info + at;
    uint16_t v = static_cast<uint16_t>(p[0] | p[1] << 8);
    v = static_cast<uint16_t>((v & ~clear) | set);
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

/* Visibility under the mode: nothing is shown with the screen off. */
void show(int32_t h, int on)
{
    // Only showing is held back; a hide still goes through with the screen off, so a layer can't
    // stay visible because its warning ended in that mode.
    if (on && g_live.mode == LIVE_MODE_OFF)
        return;
    live_show(h, on);
}

// Shows one side's state with the pair of layers that belongs to the mode: find and warn in the
// driving display, green and red otherwise. The hub bits are written in every mode, also with the
// screen off. A state that matches none of the branches leaves layers and bits as they were.
void lane_side(bool left)
{
    const LiveView &v = g_live.v;
    const int32_t state = left ? g_live.warn.left : g_live.warn.right;
    const int32_t green = left ? v.lane_l_green : v.lane_r_green;
    const int32_t red = left ? v.lane_l_red : v.lane_r_red;
    const int32_t find = left ? v.line_l_find : v.line_r_find;
    const int32_t warn = left ? v.line_l_warn : v.line_r_warn;
    const uint8_t side = left ? kLaneLeft : kLaneRight;
    const int mode = g_live.mode;
    uint8_t &hub = g_hub_info[kHubLane];
    // With no lane the layers of both modes are hidden, not just the current pair, so nothing is
    // left over from the other mode.
    if (state == LIVE_LANE_NONE) {
        for (int32_t h : {green, red, find, warn})
            live_show(h, 0);
        set_bits8(hub, kLaneNone, kLaneFound | kLaneLeft | kLaneRight);
    } else if (state == (left ? LIVE_LANE_L_FOUND : LIVE_LANE_R_FOUND)) {
        show(mode == LIVE_MODE_DISPLAY ? find : green, 1);
        live_show(mode == LIVE_MODE_DISPLAY ? warn : red, 0);
        set_bits8(hub, kLaneFound, kLaneNone | side);
    } else if (state == (left ? LIVE_LANE_L_WARN : LIVE_LANE_R_WARN)) {
        live_show(mode == LIVE_MODE_DISPLAY ? find : green, 0);
        show(mode == LIVE_MODE_DISPLAY ? warn : red, 1);
        set_bits8(hub, side, kLaneNone);
    }
}

void lanes(void)
{
    // Both sides write the same hub byte. The right side runs last, so when its state matches a
    // branch, it decides whether kLaneNone ends up set.
    if (stUsetup.usLdw_On == 1) {
        lane_side(true);
        lane_side(false);
        return;
    }
    // With the lane warning switched off, the result is the same as both sides reporting no lane.
    const LiveView &v = g_live.v;
    for (int32_t h : {v.lane_l_green, v.lane_l_red, v.lane_r_green, v.lane_r_red, v.line_l_find,
                      v.line_l_warn, v.line_r_find, v.line_r_warn})
        live_show(h, 0);
    set_bits8(g_hub_info[kHubLane], kLaneNone, kLaneFound | kLaneLeft | kLaneRight);
}

/* The front icons: the collision icon in the normal view, the cars in the
 * driving display. */
void front_icons(int icon, int green, int red)
{
    const LiveView &v = g_live.v;
    if (g_live.mode == LIVE_MODE_DISPLAY) {
        show(v.car_green, green);
        show(v.car_red, red);
    } else {
        show(v.icon_fcw, icon);
    }
}

// Maps the front warning to icons and hub bits. States not listed here, LIVE_FRONT_START among
// them, change nothing, which leaves the start notice to front_start().
void front(void)
{
    const int phase = g_live.blink_phase;
    const LiveView &v = g_live.v;
    switch (g_live.warn.front) {
    case LIVE_FRONT_NONE:
        front_icons(0, 0, 0);
        set_bits16(kHubFront, 0, kFrontWarnings);
        break;
    case LIVE_FRONT_CAR:
        front_icons(0, 1, 0);
        set_bits16(kHubFront, kFrontCar, kFrontWarnings);
        break;
    case LIVE_FRONT_HMW:
        // The collision icon is hidden directly because front_icons() doesn't touch it in the
        // driving display. The normal view shows no icon for this state; the driving display shows
        // the steady red car.
        live_show(v.icon_fcw, 0);
        if (g_live.mode == LIVE_MODE_DISPLAY)
            front_icons(0, 0, 1);
        set_bits16(kHubFront, kFrontHmw, kFrontWarnings);
        break;
    case LIVE_FRONT_FCW:
        // The collision icon stays on steadily in the normal view, while in the driving display
        // the red car follows the blink phase.
        front_icons(1, 0, phase);
        set_bits16(kHubFront, kFrontFcw, 0);
        break;
    case LIVE_FRONT_VB:
        front_icons(1, 0, phase);
        set_bits16(kHubFront, kFrontVb, kFrontWarnings);
        break;
    default:
        break;
    }
}

// Runs after front() in the same timer call and handles only the start bit. Any warning other than
// none or start is left to front(), so the two don't overwrite each other's icons.
void front_start(void)
{
    switch (g_live.warn.front) {
    case LIVE_FRONT_NONE:
        front_icons(0, 0, 0);
        set_bits16(kHubFront, 0, kFrontStart);
        break;
    case LIVE_FRONT_START:
        front_icons(0, g_live.blink_phase, 0);
        set_bits16(kHubFront, kFrontStart, 0);
        break;
    default:
        break;
    }
}

// The hub bit stays set for as long as the signal is on; only the icon follows the blink phase. A
// state that is neither on_state nor LIVE_BLINK_OFF, such as one meant for the other side, changes
// nothing.
void blinker(int32_t state, int32_t on_state, int32_t icon, uint8_t bit)
{
    if (state == on_state) {
        show(icon, g_live.blink_phase);
        set_bits8(g_hub_info[kHubVehicle], bit, 0);
    } else if (state == LIVE_BLINK_OFF) {
        live_show(icon, 0);
        set_bits8(g_hub_info[kHubVehicle], 0, bit);
    }
}

// The found and warning bits exclude each other: each state sets its own and clears the other.
// Every other state hides the icon and clears both.
void pedestrian(void)
{
    uint8_t &hub = g_hub_info[kHubPed];
    switch (g_live.warn.ped) {
    case LIVE_PD_FOUND:
        show(g_live.v.icon_pd, 1);
        set_bits8(hub, 0x01, 0x02);
        break;
    case LIVE_PD_WARN:
        show(g_live.v.icon_pd, g_live.blink_phase);
        set_bits8(hub, 0x02, 0x01);
        break;
    default:
        live_show(g_live.v.icon_pd, 0);
        set_bits8(hub, 0, 0x03);
        break;
    }
}

/* The lane mark's colour: with blink, every call alternates the given
 * colour and green. */
uint32_t lane_colour(int32_t &flag, uint32_t colour, int blink)
{
    if (!blink)
        return colour;
    flag ^= 1;
    return flag ? colour : kGreen;
}

// Top left corner of a lane mark, shifted by a sixth of the distance of x from the middle, 160.
// With base 134, x = 220 gives 60 / 6 + 134 = 144. An x or x_switch of 0 means no shift; so do 155
// to 165, as the division drops the fraction.
int lane_base(int x, int x_switch, int base)
{
    return x != 0 && x_switch != 0 ? (x - 160) / 6 + base : base;
}

// Low byte first, read bytewise so that the record needs no alignment. The cast restores the sign:
// FB FF becomes 0xFFFB, which is -5.
int16_t get_s16(const uint8_t *p)
{
    return static_cast<int16_t>(p[0] | p[1] << 8);
}

// Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more isn't shifted
// into the sign bit of an int.
int32_t get_s32(const uint8_t *p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 |
                                static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

/* ------------------------------------------------------------------------ */
/* Overlay timer                                                             */
/* ------------------------------------------------------------------------ */

int Thrd_Dispaly_ADAS(int, void *)
{
    // With this setting at 0 the call ends before any layer or hub bit is touched; what was shown
    // stays as it was.
    if (stUsetup.usDisplayTTCOnOff == 0)
        return 0;
    const LiveView &v = g_live.v;
    const int mode = g_live.mode;
    if (stUsetup.sAutoVanish == 1) {
        if (mode == LIVE_MODE_NORMAL)
            show(v.vanish, 1);
        else if (mode == LIVE_MODE_DISPLAY)
            live_show(v.vanish, 0);
    } else {
        live_show(v.vanish, 0);
    }
    blinker(g_live.warn.blink_l, LIVE_BLINK_L_ON, v.icon_blink_l, 0x02);
    blinker(g_live.warn.blink_r, LIVE_BLINK_R_ON, v.icon_blink_r, 0x04);
    lanes();
    if (stUsetup.usFcw_On == 1)
        front();
    if (stUsetup.usBnw_On == 1)
        front_start();
    pedestrian();
    return 1;
}

/* ------------------------------------------------------------------------ */
/* Drawing routines                                                          */
/* ------------------------------------------------------------------------ */

int Draw_ThickLine(int hObj, int x1, int y1, int x2, int y2, uint32_t colour)
{
    // The second line lies one row lower, so flat lines become two rows thick, but a vertical one
    // only gets a pixel longer, not wider. The sides of Draw_ThickBox() are therefore thinner than
    // its top and bottom.
    UIobj_DrawLine(hObj, x1, y1, x2, y2, colour);
    UIobj_DrawLine(hObj, x1, y1 + 1, x2, y2 + 1, colour);
    return 0;
}

int Draw_ThickBox(int hObj, int x1, int y1, int x2, int y2, uint32_t colour)
{
    Draw_ThickLine(hObj, x1, y1, x2, y1, colour);
    Draw_ThickLine(hObj, x1, y2, x2, y2, colour);
    Draw_ThickLine(hObj, x1, y1, x1, y2, colour);
    Draw_ThickLine(hObj, x2, y1, x2, y2, colour);
    return 0;
}

int Draw_Horizon_Mark(int hObj, int, int y, uint32_t colour)
{
    // A larger y puts the mark higher: y = 160 gives 2 * 270 / 6 = 90, half the layer's height,
    // and y = 430 gives row 0. The mark's column is fixed around 160.
    const int m = (2 * (430 - y)) / 6;
    UIobj_DrawLine(hObj, 153, m, 167, m, colour);
    UIobj_DrawLine(hObj, 153, m + 1, 167, m + 1, colour);
    UIobj_DrawLine(hObj, 160, m - 7, 160, m + 7, colour);
    UIobj_DrawLine(hObj, 161, m - 7, 161, m + 7, colour);
    return 0;
}

int Draw_Lane_Left(int hObj, int x, int x_switch, uint32_t colour, int blink)
{
    // The mark is a four-sided outline from row 100 to row 140, widening downwards. Unshifted, its
    // top runs from 134 to 145 and its bottom from 74 to 110. The second four lines repeat the
    // outline one pixel off to thicken it.
    const int b = lane_base(x, x_switch, 134);
    const uint32_t c = lane_colour(g_live.lane_blink_l, colour, blink);
    UIobj_DrawLine(hObj, b, 100, b + 11, 100, c);
    UIobj_DrawLine(hObj, b - 60, 140, b - 24, 140, c);
    UIobj_DrawLine(hObj, b, 100, b - 60, 140, c);
    UIobj_DrawLine(hObj, b + 11, 100, b - 24, 140, c);
    UIobj_DrawLine(hObj, b, 101, b + 11, 101, c);
    UIobj_DrawLine(hObj, b - 60, 141, b - 24, 141, c);
    UIobj_DrawLine(hObj, b + 1, 100, b - 59, 140, c);
    UIobj_DrawLine(hObj, b + 12, 100, b - 23, 140, c);
    return 0;
}

int Draw_Lane_Right(int hObj, int x, int x_switch, uint32_t colour, int blink)
{
    // At base 176 the outline mirrors the left mark: top 176 to 187, bottom 211 to 247. A shift
    // from x moves both marks in the same direction, so the mirroring holds only for the unshifted
    // pair.
    const int b = lane_base(x, x_switch, 176);
    const uint32_t c = lane_colour(g_live.lane_blink_r, colour, blink);
    UIobj_DrawLine(hObj, b, 100, b + 11, 100, c);
    UIobj_DrawLine(hObj, b + 35, 140, b + 71, 140, c);
    UIobj_DrawLine(hObj, b, 100, b + 35, 140, c);
    UIobj_DrawLine(hObj, b + 11, 100, b + 71, 140, c);
    UIobj_DrawLine(hObj, b, 101, b + 11, 101, c);
    UIobj_DrawLine(hObj, b + 35, 141, b + 71, 141, c);
    UIobj_DrawLine(hObj, b + 1, 100, b + 36, 140, c);
    UIobj_DrawLine(hObj, b + 12, 101, b + 72, 140, c);
    return 0;
}

// The record must hold at least UI_ADAS_LINES_SIZE bytes; only a null pointer is refused. Drawing
// adds to the layer without clearing it first.
int Draw_Adas_Coord(int hObj, int, const void *record)
{
    if (record == nullptr)
        return -1;
    const uint8_t *bytes = static_cast<const uint8_t *>(record);
    // The clamping works on this widened copy. An x of 400 is drawn at 320 and a y of -5 at 0.
    int v[kCoordValues];
    for (int i = 0; i < kCoordValues; i++)
        v[i] = get_s16(bytes + 2 * i);
    /* lanes, vehicle and the first pedestrian box, then the four more */
    for (int i = 0; i < 16; i++)
        v[i] = clamp(v[i], i % 2 == 0 ? kLayerW : kLayerH);
    // These boxes start at odd indexes, so x and y are told apart by the distance from the box's
    // start, not by the index itself as above.
    for (int at : kMorePedBoxes)
        for (int i = at; i < at + 4; i++)
            v[i] = clamp(v[i], (i - at) % 2 == 0 ? kLayerW : kLayerH);
    Draw_ThickLine(hObj, v[0], v[1], v[2], v[3], kGreen);
    Draw_ThickLine(hObj, v[4], v[5], v[6], v[7], kGreen);
    Draw_ThickBox(hObj, v[8], v[9], v[10], v[11], kBlue);
    Draw_ThickBox(hObj, v[12], v[13], v[14], v[15], kCyan);
    for (int at : kMorePedBoxes)
        Draw_ThickBox(hObj, v[at], v[at + 1], v[at + 2], v[at + 3], kCyan);
    return 0;
}

/* ------------------------------------------------------------------------ */
/* Debug drawing of the live view                                            */
/* ------------------------------------------------------------------------ */

void live_overlay_debug(const XOBJ_MSG *msg)
{
    const int32_t layer = g_live.v.debug_layer, text = g_live.v.debug_text;
    // The debug layer may not exist or may already be destroyed, so it is checked before each
    // message is handled.
    if (layer <= 0 || UIobj_Check(layer, 0) != 0)
        return;
    uint8_t rec[UI_ADAS_LINES_SIZE];
    // The record is fetched only for param1 = 1, and only those branches read rec; for other
    // values it stays unfilled.
    if (msg->param1 == 1 && UIAPI_GetAdasRecord(msg, rec, sizeof(rec)) != 0) {
        printf("Warn : Hndl_View_Root : drawing record %d is gone\n", msg->param2);
        return;
    }
    char line[96];
    switch (msg->id) {
    case MSG_SYS_ADAS_BOX:
        if (msg->param1 == 0) {
            UIobj_Fill(layer, 0);
        } else if (msg->param1 == 1) {
            // This record holds 32-bit values, four bytes apart, unlike the 16-bit ones of
            // MSG_SYS_ADAS_LINES. Lines add up on the layer until a message with param1 = 0 fills
            // it.
            Draw_ThickLine(layer, clamp(get_s32(rec), kLayerW), clamp(get_s32(rec + 4), kLayerH),
                           clamp(get_s32(rec + 8), kLayerW), clamp(get_s32(rec + 12), kLayerH),
                           kGreen);
        }
        break;
    case MSG_SYS_ADAS_TEXT:
        if (msg->param1 == 0) {
            UIobj_SetText(text, "");
        } else if (msg->param1 == 1) {
            // The x limit is below the layer's width to leave the number room on its right. The
            // third value of the record is the number shown.
            UIobj_SetPos(text, clamp(get_s32(rec), kTextMaxX), clamp(get_s32(rec + 4), kLayerH));
            snprintf(line, sizeof(line), "%d", get_s32(rec + 8));
            UIobj_SetText(text, line);
        }
        break;
    case MSG_SYS_ADAS_LINES:
        if (msg->param1 == 0) {
            UIobj_Fill(layer, 0);
        } else if (msg->param1 == 1) {
            Draw_Adas_Coord(layer, text, rec);
            // Prints values 16 to 22 of the record, which Draw_Adas_Coord() neither clamps nor
            // draws. Seven 16-bit numbers take at most 48 characters with their spaces, so they
            // fit in line.
            snprintf(line, sizeof(line), "%d %d %d %d %d %d %d", get_s16(rec + 32),
                     get_s16(rec + 34), get_s16(rec + 36), get_s16(rec + 38), get_s16(rec + 40),
                     get_s16(rec + 42), get_s16(rec + 44));
            UIobj_SetText(text, line);
        }
        break;
    default:
        break;
    }
}
