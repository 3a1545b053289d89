/*
 * gui.live.h - what the live view (gui.live.cpp) and its driver-assistance
 * overlay (gui.overlay.cpp) share: the view's objects, its mode and blink
 * phase, and the warning states the result messages set and the overlay
 * timer shows.
 *
 * Everything here belongs to the GUI thread. Other screens reach the live
 * view only through gui.screens.h.
 */
#pragma once

#include "xobj.h"
#include "kx/setup_records.h"

#include <stdint.h>

/* Live-view modes */
enum { LIVE_MODE_NORMAL = 0, LIVE_MODE_DISPLAY = 1, LIVE_MODE_OFF = 2 };

/* Warning state values */
enum {
    LIVE_FRONT_VB = 1,    /* virtual-bumper warning */
    LIVE_FRONT_FCW = 2,   /* forward-collision warning */
    LIVE_FRONT_HMW = 3,   /* headway warning */
    LIVE_FRONT_START = 4, /* the car ahead drove off */
    LIVE_FRONT_CAR = 5,   /* a vehicle ahead, no warning */
    LIVE_FRONT_NONE = 6,
    LIVE_BLINK_L_ON = 7,
    LIVE_BLINK_R_ON = 8,
    LIVE_BLINK_OFF = 9,
    LIVE_LANE_L_WARN = 10,
    LIVE_LANE_R_WARN = 11,
    LIVE_LANE_L_FOUND = 12,
    LIVE_LANE_R_FOUND = 13,
    LIVE_LANE_NONE = 14,
    LIVE_PD_WARN = 15,
    LIVE_PD_FOUND = 16,
    LIVE_PD_NONE = 17,
};

/* A moment on the 32-bit millisecond clock; `set` false means never. Times
 * are compared by their 32-bit difference, so a wrap of the clock (every
 * 49.7 days) changes nothing. */
typedef struct tagLiveTime {
    uint32_t ms;
    int32_t set;
} LiveTime;

/* 1 when `t` is never or lies more than `limit` ms before `now`. */
int live_time_older(const LiveTime *t, uint32_t now, uint32_t limit);

/* The warning states and their times; module state that outlives the view
 * (rebuilding the screen keeps it). */
typedef struct tagLiveWarn {
    int32_t left, right, front, ped, blink_l, blink_r; /* states above; 0 before any result */
    LiveTime t_left, t_right, t_front, t_ped, t_blink_l, t_blink_r; /* their last warning */
    LiveTime snd_shared; /* lane departure, headway and virtual bumper */
    LiveTime snd_fcw, snd_ped, snd_start;
} LiveWarn;

/* Bytes of the 16-byte warning record (the engine's result). */
#define LIVE_REC_LANE 1
#define LIVE_REC_FRONT 2 /* 16 bits, little-endian */
#define LIVE_REC_TTC 4   /* 16 bits, ms; 0x8000 none */
#define LIVE_REC_PED 6
#define LIVE_REC_VEHICLE 15

#define LIVE_TTC_NONE 0x8000

/* Sounds one warning update asks for, in the order they are played. The
 * ids are the sound notifications' (system.sound.h). */
typedef struct tagLiveSounds {
    int n;
    int id[8];
} LiveSounds;

/* The warning update of one result record at `now` (ms of the 32-bit
 * clock): lane, pedestrian, front and blinker states, the sounds their
 * rate limits let through, hub byte 15. Reads the switches of `setup`.
 * Leaves the time-to-collision texts to the screen. */
void live_warning_update(LiveWarn *w, const uint8_t rec[16], const CFG_SETUP *setup, uint32_t now,
                         uint8_t hub[16], LiveSounds *out);

/* The live view's objects; -1 while an object does not exist (the view is
 * not shown, or the driving display is not open). */
typedef struct tagLiveView {
    int32_t root;      /* view root: message handler and 200 ms timer */
    int32_t container; /* the video area, 320 x 180: overlay timer */
    int32_t bar;
    int32_t btn_home, btn_view, btn_fcw, btn_ldw, btn_bnw;
    int32_t lane_r_green, lane_r_red, lane_l_green, lane_l_red, horizon, vanish;
    int32_t ttc_box, ttc_red, ttc_green;
    int32_t speed_box, speed_green, speed_white, speed_black;
    int32_t debug_layer, debug_text;
    int32_t icon_fcw, icon_blink_l, icon_blink_r, icon_pd, icon_rec;
    int32_t tap;
    /* driving display (mode 1) */
    int32_t car_green, car_red, line_l_find, line_l_warn, line_r_find, line_r_warn;
    int32_t tap_off;
} LiveView;

typedef struct tagLiveState {
    LiveView v;
    int32_t mode;
    int32_t blink_phase;  /* 0/1, inverted every 500 ms */
    int32_t blink_phase2; /* its twin, inverted together */
    int32_t second_phase; /* inverted once per clock message */
    uint32_t idle_count;  /* seconds without input */
    int32_t bar_off;      /* backlight off after inactivity */
    int32_t backlight_pending;
    int32_t wake_tap; /* the tap being released woke a blanked screen */
    LiveWarn warn;
    int32_t lane_blink_l, lane_blink_r; /* colour flags of the blinking lane marks */
} LiveState;

/* The live family's state (gui.live.cpp). */
extern LiveState g_live;

/* Two further operations of the module that nothing calls: the front
 * state minus 2, and the fourth of four arguments. */
int32_t live_front_state_less2(void);
int32_t live_fourth_argument(int32_t a, int32_t b, int32_t c, int32_t d);

/* Shows or hides an object; nothing for a handle that is not there. */
void live_show(int32_t hObj, int on);

/* The view (gui.live.cpp) */
int Hndl_View_Root(int hObj, const XOBJ_MSG *msg);
int Thrd_View_Root(int hObj, void *arg);
int Thrd_View_Tick500ms(int hObj, void *arg);
int Draw_mode_display(int hObj, void *arg);
int Draw_mode_null(int hObj, void *arg);
int main_lcd_view(int hObj, void *arg);
int main_function_fcw_tgl(int hObj, void *arg);
int main_function_ldw_tgl(int hObj, void *arg);
int main_function_bnw_tgl(int hObj, void *arg);
int Draw_View_Speed(int clear);
int View_HideButtons(void);
int View_ShowButtons(void);
int View_LockButtons(void);

/* Overlay (gui.overlay.cpp) */
int Thrd_Dispaly_ADAS(int hObj, void *arg);
int Draw_Lane_Left(int hObj, int x, int x_switch, uint32_t colour, int blink);
int Draw_Lane_Right(int hObj, int x, int x_switch, uint32_t colour, int blink);
/* Messages 4097 to 4099 on the live view's debug layer and text. */
void live_overlay_debug(const XOBJ_MSG *msg);

/* Back to the state of a fresh process (tests). */
void live_reset(void);
