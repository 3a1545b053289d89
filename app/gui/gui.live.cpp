/*
 * gui.live.cpp - the live view: the screen shown while driving. The camera
 * picture lies below the GUI layer; over it the view draws a bottom bar of
 * five buttons, the recording indicator, the speed, the time to collision
 * and the driver-assistance warnings. Its message handler turns the engine's
 * results into warning states and warning sounds, keeps the hub record up
 * to date, blanks the bar after inactivity, reacts to parking, the keys and
 * the card, and switches the video area between the normal view, the
 * driving display and screen off. The overlay timer that shows the states
 * is gui.overlay.cpp.
 *
 * Threads: everything runs on the GUI thread, except the capture-rate
 * learner started with the first live-screen request (below).
 *
 * DESIGN: warning times are moments of the 32-bit millisecond clock
 * compared by their 32-bit difference (live_time_older), never by sums, so
 * rate limits and time-outs hold across the clock's wrap; a time never set
 * counts as long ago. The warning update itself (live_warning_update) is a
 * plain function of the states, the record, the setup and the time; the
 * handler copies the record, calls it, plays what it asks for and writes
 * the time-to-collision texts. Object handles are forgotten (-1) when the
 * view root goes, however it goes, so an operation on a view that is not
 * shown does nothing.
 */
#include "gui.live.h"

#include "app_blackbox.h"
#include "camera.manager.h"
#include "commonipc.h"
#include "gui.internal.h"
#include "gui.screens.h"
#include "record.write_avi1.h"
#include "share.manager.h"
#include "system.cfg.h"
#include "system.setup.h"
#include "system.sound.h"
#include "ui.api.h"
#include "ui.data.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <thread>

/* ------------------------------------------------------------------------ */
/* Constants and state                                                       */
/* ------------------------------------------------------------------------ */

namespace {

constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kYellow = 0xFFFFFF00u;

constexpr uint32_t kTimer200 = XTIMER_REPEAT | 200;
constexpr uint32_t kTimer500 = XTIMER_REPEAT | 500;
constexpr uint32_t kHold = 2000;      /* a warning state is held this long */
constexpr uint32_t kSoundGap = 5000;  /* collision, pedestrian, virtual bumper */
constexpr int kIdleSeconds = 30;
constexpr uint32_t kTextCentreBottom = XOBJ_ALIGN_HCENTER | XOBJ_ALIGN_BOTTOM;

constexpr int kBarX[5] = {19, 76, 133, 190, 247};
constexpr int kBarY = 5;

/* Hub record bytes */
constexpr int kHubLane = 1;
constexpr int kHubFront = 2; /* 16 bits */
constexpr int kHubTtc = 4;   /* 16 bits */
constexpr int kHubVehicle = 15;
constexpr uint8_t kHubRecording = 0x10;
constexpr uint16_t kHubAdasStatus = 0x40;

ObjGroup g_bar_group; /* the five bar buttons */
/* The driver-assistance engine is out: the assistance switches show off,
 * whatever the setup says, until it takes frames again. */
bool g_engine_out = false;

uint16_t get16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void put16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

uint32_t now_ms()
{
    return static_cast<uint32_t>(DVRGetmsTime());
}

void forget_view()
{
    memset(&g_live.v, 0xFF, sizeof(g_live.v)); /* every handle -1 */
    g_bar_group.count = 0;
    g_bar_group.hidden = 0;
}

bool exists(int32_t h)
{
    return h > 0 && UIobj_Check(h, 0) == 0;
}

/* Destroys an object that is there and forgets its handle (a negative
 * handle would mean every object to the toolkit). */
void destroy(int32_t &h)
{
    if (exists(h))
        UIobj_Destroy(h);
    h = -1;
}

void set_text(int32_t h, const char *text)
{
    if (exists(h))
        UIobj_SetText(h, text);
}

int on_root_destroyed(int, void *)
{
    forget_view();
    return 0;
}

const char *camera_image(int view)
{
    switch (view) {
    case 0:
        return "displayunit/display_pip_front";
    case 1:
        return "displayunit/display_pip_rear";
    case 2:
        return "displayunit/display_pip_pip";
    default:
        return nullptr;
    }
}

/* The camera-view button and the display layout for uPreviewMode. */
void apply_camera_view(void)
{
    const char *image = camera_image(uPreviewMode);
    if (image == nullptr) {
        printf("[%s:%d] uPreviewMode Error\n", "Draw_Main", __LINE__);
        return;
    }
    if (exists(g_live.v.btn_view))
        UIobj_SetImage(g_live.v.btn_view, get_nbf_image_name(), image);
    UIAPI_SET_DisplayChannel(uPreviewMode == 1 ? 1 : 0, uPreviewMode == 2 ? 1 : 0);
}

/* The image of an assistance switch: on when the setup has it on and the
 * engine runs. */
const char *toggle_image(const char *function, int on)
{
    on = on != 0 && !g_engine_out;
    static char names[3][2][48];
    int f = function[0] == 'f' ? 0 : function[0] == 'l' ? 1 : 2;
    char *name = names[f][on ? 1 : 0];
    snprintf(name, sizeof(names[0][0]), "displayunit/display_icon_%s(%s)", function,
             on ? "ON" : "OFF");
    return name;
}

/* The three assistance switches of the bar redrawn as the setup and the
 * engine have them. */
void show_assistance_switches()
{
    const struct {
        int32_t h;
        const char *function;
        uint16_t on;
    } sw[3] = {{g_live.v.btn_fcw, "fcw", stUsetup.usFcw_On},
               {g_live.v.btn_ldw, "ldw", stUsetup.usLdw_On},
               {g_live.v.btn_bnw, "bnw", stUsetup.usBnw_On}};
    for (const auto &b : sw) {
        if (!exists(b.h))
            continue;
        UIobj_SetImage(b.h, get_nbf_image_name(), toggle_image(b.function, b.on));
        UIApp_RefreshObj(b.h);
    }
}

int add_button(int parent, int x, int y, const char *image, XObjFn on_click)
{
    return UIobj_CreateButton(parent, x, y, get_nbf_image_name(), image, 0, on_click, nullptr);
}

int add_hidden(int parent, int x, int y, const char *image)
{
    int h = add_button(parent, x, y, image, nullptr);
    UIobj_SetVisible(h, 0);
    return h > 0 ? h : -1;
}

void play(int sound)
{
    switch (sound) {
    case SND_EFFECT_LDW:
        UIAPI_SND_EffectLdw();
        break;
    case SND_BECAREFOR_L:
        UIAPI_SND_BecareforL();
        break;
    case SND_BECAREFOR_R:
        UIAPI_SND_BecareforR();
        break;
    case SND_EFFECT_PD:
        UIAPI_SND_EffectPd();
        break;
    case SND_EFFECT_FCW:
        UIAPI_SND_EffectFcw();
        break;
    case SND_EFFECT_HMW:
        UIAPI_SND_EffectHmw();
        break;
    case SND_FCW_WATCH_OUT:
        UIAPI_SND_FcwWatchOut();
        break;
    case SND_EFFECT_VB:
        UIAPI_SND_EffectVb();
        break;
    case SND_EFFECT_FCDA:
        UIAPI_SND_EffectFcda();
        break;
    case SND_BNW_LOOK_AHEAD:
        UIAPI_SND_BnwLookAhead();
        break;
    default:
        break;
    }
}

void add_sound(LiveSounds *out, int id)
{
    if (out->n < static_cast<int>(sizeof(out->id) / sizeof(out->id[0])))
        out->id[out->n++] = id;
}

void stamp(LiveTime *t, uint32_t now)
{
    t->ms = now;
    t->set = 1;
}

/* ---- warning update, step by step --------------------------------------- */

/* One departure side: the lane sound (shared interval) and the state. */
void lane_departure(LiveWarn *w, const CFG_SETUP *s, uint32_t now, bool left, LiveSounds *out)
{
    int32_t &state = left ? w->left : w->right;
    if (s->usLdw_On != 1) {
        state = LIVE_LANE_NONE;
        return;
    }
    if (live_time_older(&w->snd_shared, now, s->usLdw_Delay_Warning * 10u)) {
        add_sound(out, SND_EFFECT_LDW);
        if (s->usLdw_SndVoice != 0)
            add_sound(out, left ? SND_BECAREFOR_L : SND_BECAREFOR_R);
        stamp(&w->snd_shared, now);
    }
    state = left ? LIVE_LANE_L_WARN : LIVE_LANE_R_WARN;
    stamp(left ? &w->t_left : &w->t_right, now);
}

void lanes(LiveWarn *w, uint8_t flags, const CFG_SETUP *s, uint32_t now, LiveSounds *out)
{
    if (flags & 0x40) {
        w->left = w->right = LIVE_LANE_NONE;
    } else if (flags & 0x04) {
        lane_departure(w, s, now, true, out);
    } else if (flags & 0x08) {
        lane_departure(w, s, now, false, out);
    } else if (flags & 0x20) {
        w->left = w->right = LIVE_LANE_NONE;
    } else {
        bool found = (flags & 0x01) != 0;
        if (live_time_older(&w->t_left, now, kHold))
            w->left = found ? LIVE_LANE_L_FOUND : LIVE_LANE_NONE;
        if (live_time_older(&w->t_right, now, kHold))
            w->right = found ? LIVE_LANE_R_FOUND : LIVE_LANE_NONE;
    }
}

void pedestrian(LiveWarn *w, uint8_t flags, uint32_t now, LiveSounds *out)
{
    if (flags & 0x02) {
        if (live_time_older(&w->snd_ped, now, kSoundGap)) {
            add_sound(out, SND_EFFECT_PD);
            stamp(&w->snd_ped, now);
        }
        w->ped = LIVE_PD_WARN;
        stamp(&w->t_ped, now);
    } else if (flags & 0x01) {
        w->ped = LIVE_PD_FOUND;
    } else if (live_time_older(&w->t_ped, now, kHold)) {
        w->ped = LIVE_PD_NONE;
    }
}

void front(LiveWarn *w, uint16_t flags, const CFG_SETUP *s, uint32_t now, LiveSounds *out)
{
    const bool fcw_on = s->usFcw_On == 1;
    const bool held = !live_time_older(&w->t_front, now, kHold);
    if (flags & 0x10) {
        if (!fcw_on) {
            w->front = LIVE_FRONT_NONE;
            return;
        }
        if (live_time_older(&w->snd_fcw, now, kSoundGap)) {
            add_sound(out, SND_EFFECT_FCW);
            stamp(&w->snd_fcw, now);
        }
        w->front = LIVE_FRONT_FCW;
        stamp(&w->t_front, now);
    } else if (w->front == LIVE_FRONT_FCW && held) {
        /* a collision warning is held: no other bit counts meanwhile */
    } else if (flags & 0x02) {
        if (!fcw_on) {
            w->front = LIVE_FRONT_NONE;
            return;
        }
        if (live_time_older(&w->snd_shared, now, s->usFcw_Delay_Warning * 10u)) {
            if (s->usFcw_SndEffect2 != 0) {
                add_sound(out, SND_EFFECT_HMW);
                if (s->usFcw_SndVoice != 0)
                    add_sound(out, SND_FCW_WATCH_OUT);
            }
            stamp(&w->snd_shared, now);
        }
        w->front = LIVE_FRONT_HMW;
        stamp(&w->t_front, now);
    } else if (flags & 0x20) {
        if (!fcw_on) {
            w->front = LIVE_FRONT_NONE;
            return;
        }
        if (live_time_older(&w->snd_shared, now, kSoundGap)) {
            add_sound(out, SND_EFFECT_VB);
            stamp(&w->snd_shared, now);
        }
        w->front = LIVE_FRONT_VB;
        stamp(&w->t_front, now);
    } else if (flags & 0x01) {
        if (!fcw_on)
            w->front = LIVE_FRONT_NONE;
        else if (!held)
            w->front = LIVE_FRONT_CAR;
    } else if (flags & 0x100) {
        if (s->usBnw_On != 1) {
            w->front = LIVE_FRONT_NONE;
            return;
        }
        if (live_time_older(&w->snd_start, now, s->usBnw_WaitBegin)) {
            add_sound(out, SND_EFFECT_FCDA);
            if (s->usBnw_SndVoice != 0)
                add_sound(out, SND_BNW_LOOK_AHEAD);
            stamp(&w->snd_start, now);
        }
        w->front = LIVE_FRONT_START;
        stamp(&w->t_front, now);
    } else if (w->front == LIVE_FRONT_START) {
        if (!held)
            w->front = LIVE_FRONT_NONE;
    } else {
        w->front = LIVE_FRONT_NONE;
    }
}

void blinker(int32_t *state, LiveTime *t, bool on, int32_t on_state, uint32_t now)
{
    if (on) {
        *state = on_state;
        stamp(t, now);
    } else if (live_time_older(t, now, kHold)) {
        *state = LIVE_BLINK_OFF;
    }
}

/* Time to collision, "%d.%d" seconds, in the colour of the front state. */
void show_ttc(uint16_t ttc)
{
    char text[16];
    uint8_t *hub = g_hub_info;
    const int32_t state = g_live.warn.front;
    if (stUsetup.usDisplayTTCOnOff != 1 || state == LIVE_FRONT_FCW || ttc == LIVE_TTC_NONE) {
        set_text(g_live.v.ttc_red, "");
        set_text(g_live.v.ttc_green, "");
        put16(hub + kHubTtc, LIVE_TTC_NONE);
        return;
    }
    if (state != LIVE_FRONT_HMW && state != LIVE_FRONT_CAR)
        return;
    snprintf(text, sizeof(text), "%d.%d", ttc / 1000, (ttc / 100) % 10);
    set_text(state == LIVE_FRONT_HMW ? g_live.v.ttc_green : g_live.v.ttc_red, "");
    set_text(state == LIVE_FRONT_HMW ? g_live.v.ttc_red : g_live.v.ttc_green, text);
    put16(hub + kHubTtc, ttc);
}

void warning_message(const XOBJ_MSG *msg)
{
    uint8_t rec[UI_ADAS_RESULT_SIZE];
    if (UIAPI_GetAdasRecord(msg, rec, sizeof(rec)) != 0) {
        printf("Warn : Hndl_View_Root : result record %d is gone\n", msg->param2);
        return;
    }
    LiveSounds sounds = {};
    live_warning_update(&g_live.warn, rec, &stUsetup, now_ms(), g_hub_info, &sounds);
    for (int i = 0; i < sounds.n; i++)
        play(sounds.id[i]);
    show_ttc(get16(rec + LIVE_REC_TTC));
}

void wake_bar(void)
{
    g_live.bar_off = 0;
    UIAPI_SET_Backlight(1);
    View_ShowButtons();
}

/* The inactivity rule on the bar: clock, touch release and key messages. */
void idle_rule(const XOBJ_MSG *msg)
{
    switch (msg->id) {
    case MSG_SYS_CLOCK_TICK:
        g_live.second_phase ^= 1;
        if (stUsetup.usLcdBacklightTime == 1 || BBoxAppIsParkingMode()) {
            g_live.idle_count++;
            if (g_live.idle_count > static_cast<uint32_t>(kIdleSeconds) && !g_live.bar_off) {
                g_live.bar_off = 1;
                UIAPI_SET_Backlight(0);
                View_HideButtons();
            }
        }
        break;
    case MSG_SYS_TOUCHSCREEN_PUSH:
        if (msg->param1 != 0) {
            g_live.wake_tap = 0;
            break;
        }
        /* the tap handlers of the video area run after this message */
        g_live.wake_tap = g_live.bar_off;
        g_live.idle_count = 0;
        if (g_live.mode == LIVE_MODE_OFF) {
            Draw_Main();
            UIApp_RefreshAll();
            g_live.backlight_pending = 1;
        } else {
            wake_bar();
        }
        if (BBoxAppIsParkingMode()) {
            View_LockButtons();
            printf("MsgSys : ParkingMode Menu Touch Disable.\n");
        }
        break;
    case MSG_SYS_BUTTON_PUSH:
        g_live.bar_off = 0;
        g_live.idle_count = 0;
        if (msg->param2 == 0x8000) {
            UIAPI_SET_Backlight(1);
            Loading_ToEnterMenu(0, nullptr);
        }
        break;
    default:
        break;
    }
}

/* A tap on the video area while the bar is blanked only wakes the screen:
 * the release message (handled before the tap) noted it. */
bool woke_from_blank(void)
{
    if (g_live.wake_tap) {
        g_live.wake_tap = 0;
        return true;
    }
    if (!g_live.bar_off)
        return false;
    wake_bar();
    return true;
}

std::atomic<bool> g_learner_started{false};

} // namespace

/* ------------------------------------------------------------------------ */
/* Shared state                                                              */
/* ------------------------------------------------------------------------ */

LiveState g_live = [] {
    LiveState s = {};
    memset(&s.v, 0xFF, sizeof(s.v));
    return s;
}();

int is_ready_LiveView;
uint16_t uPreviewMode;
int bGpsAlarm;

int live_time_older(const LiveTime *t, uint32_t now, uint32_t limit)
{
    return !t->set || now - t->ms > limit ? 1 : 0;
}

void live_show(int32_t hObj, int on)
{
    if (exists(hObj))
        UIobj_SetVisible(hObj, on);
}

void live_warning_update(LiveWarn *w, const uint8_t rec[16], const CFG_SETUP *setup, uint32_t now,
                         uint8_t hub[16], LiveSounds *out)
{
    out->n = 0;
    lanes(w, rec[LIVE_REC_LANE], setup, now, out);
    pedestrian(w, rec[LIVE_REC_PED], now, out);
    front(w, get16(rec + LIVE_REC_FRONT), setup, now, out);
    const uint8_t vehicle = rec[LIVE_REC_VEHICLE];
    hub[kHubVehicle] |= 0x20;
    if ((vehicle & 0x21) == 0x21)
        hub[kHubVehicle] |= 0x01;
    else
        hub[kHubVehicle] &= static_cast<uint8_t>(~0x01);
    blinker(&w->blink_l, &w->t_blink_l, (vehicle & 0x02) != 0, LIVE_BLINK_L_ON, now);
    blinker(&w->blink_r, &w->t_blink_r, (vehicle & 0x04) != 0, LIVE_BLINK_R_ON, now);
}

void live_reset(void)
{
    LiveView keep = g_live.v;
    g_live = LiveState{};
    g_live.v = keep;
    is_ready_LiveView = 0;
    uPreviewMode = 0;
    bGpsAlarm = 0;
    g_engine_out = false;
}

/* ------------------------------------------------------------------------ */
/* Building the normal view                                                  */
/* ------------------------------------------------------------------------ */

int Draw_Main(void)
{
    LiveView &v = g_live.v;
    const char *font28 = get_nbf_font28_name();
    UIobj_DestroyAll();
    forget_view();
    g_live.mode = LIVE_MODE_NORMAL;

    v.root = UIobj_Create(0, XOBJ_ROOT, 0, 0, 320, 240);
    UIobj_SetOnDestroy(v.root, on_root_destroyed);
    UIobj_SetMsgHandler(v.root, Hndl_View_Root);
    v.container = UIobj_Create(0, v.root, 0, 0, 320, 180);

    v.bar = add_button(v.root, 0, 179, "displayunit/bg_bar", nullptr);
    v.btn_home = add_button(v.bar, kBarX[0], kBarY, "displayunit/display_icon_home(ON)",
                            Loading_ToEnterMenu);
    v.btn_view = add_button(v.bar, kBarX[1], kBarY, "displayunit/display_pip_front", main_lcd_view);
    v.btn_fcw = add_button(v.bar, kBarX[2], kBarY, toggle_image("fcw", stUsetup.usFcw_On != 0),
                           main_function_fcw_tgl);
    v.btn_ldw = add_button(v.bar, kBarX[3], kBarY, toggle_image("ldw", stUsetup.usLdw_On != 0),
                           main_function_ldw_tgl);
    v.btn_bnw = add_button(v.bar, kBarX[4], kBarY, toggle_image("bnw", stUsetup.usBnw_On != 0),
                           main_function_bnw_tgl);
    const int32_t buttons[5] = {v.btn_home, v.btn_view, v.btn_fcw, v.btn_ldw, v.btn_bnw};
    for (int i = 0; i < 5; i++)
        g_bar_group.Obj[i] = buttons[i];
    g_bar_group.count = 5;
    g_bar_group.hidden = 0;

    int32_t *layers[6] = {&v.lane_r_green, &v.lane_r_red, &v.lane_l_green,
                          &v.lane_l_red,   &v.horizon,    &v.vanish};
    for (int32_t *layer : layers)
        *layer = UIobj_Create(0, v.container, 0, 0, 320, 180);

    v.ttc_box = UIobj_Create(0, v.container, 120, 10, 80, 48);
    v.ttc_red = UIobj_DrawText(v.ttc_box, 0, 0, font28, kRed, kTextCentreBottom, "%s", "");
    v.ttc_green = UIobj_DrawText(v.ttc_box, 0, 0, font28, kGreen, kTextCentreBottom, "%s", "");
    v.speed_box = UIobj_Create(0, v.container, 15, 95, 60, 34);
    v.speed_green = UIobj_DrawText(v.speed_box, 0, 0, font28, kGreen, kTextCentreBottom, "%s", "");
    v.speed_white = UIobj_DrawText(v.speed_box, 0, 0, font28, kWhite, kTextCentreBottom, "%s", "");
    v.speed_black = UIobj_DrawText(v.speed_box, 0, 0, font28, kBlack, kTextCentreBottom, "%s", "");
    v.debug_layer = UIobj_Create(0, v.container, 0, 0, 320, 180);
    v.debug_text = UIobj_DrawText(v.container, 10, 160, get_nbf_font16_name(), kGreen, 0, "%s", "");

    v.icon_fcw = add_hidden(v.container, 243, 28, "displayunit/monitor_fcw_icon");
    v.icon_blink_l = add_hidden(v.container, 13, 140, "displayunit/monitor_blink_L_on");
    v.icon_blink_r = add_hidden(v.container, 276, 140, "displayunit/monitor_blink_R_on");
    v.icon_pd = add_hidden(v.container, 240, 0, "displayunit/monitor_pd_icon");
    v.icon_rec = add_hidden(v.container, 10, 10, "displayunit/monitor_rec_on");

    v.tap = UIobj_Create(0, v.container, 0, 0, 320, 180);
    UIobj_SetOnClick(v.tap, Draw_mode_display);

    /* camera view */
    if (uPreviewMode == 0) {
        uPreviewMode = stUsetup.usDisplayMethod;
        printf("uPreviewMode : %d\n", uPreviewMode);
    }
    if (!BBoxAppIsClosing())
        apply_camera_view();

    /* overlay layers: drawn once, shown by the overlay timer */
    if (stUsetup.usDisplayHorizenOnOff == 1)
        Draw_ThickLine(v.horizon, 0, 90, 319, 90, kGreen);
    Draw_Horizon_Mark(v.vanish, 0, stUsetup.sDeviceVanishY, kYellow);
    Draw_Lane_Right(v.lane_r_green, 0, 0, kGreen, 0);
    Draw_Lane_Right(v.lane_r_red, 0, 0, kRed, 0);
    Draw_Lane_Left(v.lane_l_green, 0, 0, kGreen, 0);
    Draw_Lane_Left(v.lane_l_red, 0, 0, kRed, 0);
    for (int32_t h : {v.vanish, v.lane_r_green, v.lane_r_red, v.lane_l_green, v.lane_l_red})
        UIobj_SetVisible(h, 0);

    SetTimer(v.root, kTimer200, Thrd_View_Root);
    SetTimer(v.container, kTimer200, Thrd_Dispaly_ADAS);
    SetTimer(XOBJ_ROOT, kTimer500, Thrd_View_Tick500ms);

    GetLanguagePath(Language_rect_btn_on, "rect_btn_on");
    GetLanguagePath(Language_rect_btn_off, "rect_btn_off");
    UIAPI_SET_MicMute(stUsetup.usMicInEnable);
    UIAPI_SET_MicVolume(stUsetup.usMicVolume);
    is_ready_LiveView = 1;
    g_live.bar_off = 0;
    g_live.idle_count = 0;
    UIApp_RefreshAll();
    return 0;
}

/* ------------------------------------------------------------------------ */
/* Message handler and timers                                                */
/* ------------------------------------------------------------------------ */

int Hndl_View_Root(int hObj, const XOBJ_MSG *msg)
{
    if (g_live.backlight_pending) {
        g_live.backlight_pending = 0;
        UIAPI_SET_Backlight(1);
    }
    switch (msg->id) {
    case MSG_SYS_CLOCK_TICK:
    case MSG_SYS_TOUCHSCREEN_PUSH:
    case MSG_SYS_BUTTON_PUSH:
        idle_rule(msg);
        break;
    case MSG_SYS_AUTOPARKING_DETECT:
        if (stUsetup.usInfiniteEnable == 0)
            UIAPI_SET_StartRecord(1);
        View_LockButtons();
        break;
    case MSG_SYS_SDCARD_EJECT:
        Loading_ToEnterMenu(0, nullptr);
        break;
    case MSG_SYS_GOTO_FORMAT:
        rect_btn_format_dn(0, nullptr);
        break;
    case MSG_SYS_ADAS_RESULT:
        warning_message(msg);
        break;
    case MSG_SYS_ADAS_STATUS: {
        uint16_t front = get16(g_hub_info + kHubFront);
        if ((msg->param2 & 0xFFFF) <= 1)
            front |= kHubAdasStatus;
        else
            front &= static_cast<uint16_t>(~kHubAdasStatus);
        put16(g_hub_info + kHubFront, front);
        break;
    }
    case MSG_SYS_ADAS_ENGINE:
        g_engine_out = msg->param1 == 0;
        show_assistance_switches();
        break;
    case MSG_SYS_ADAS_VANISH:
        stUsetup.sAutoVanish = 1;
        stUsetup.sDeviceVanishX = static_cast<int16_t>(msg->param1);
        stUsetup.sDeviceVanishY = static_cast<int16_t>(msg->param2);
        StoreConfigNandAndSDcard();
        if (exists(g_live.v.vanish)) {
            UIobj_Clear(g_live.v.vanish);
            Draw_Horizon_Mark(g_live.v.vanish, 0, msg->param2, kYellow);
        }
        break;
    case MSG_SYS_ADAS_BOX:
    case MSG_SYS_ADAS_TEXT:
    case MSG_SYS_ADAS_LINES:
        live_overlay_debug(msg);
        break;
    default:
        break;
    }
    /* the capture rate, until it is known; then the redraw */
    if (BBoxAppCheckCaptureFps(0, 0) == 0)
        return 0;
    if (exists(g_live.v.root))
        UIApp_RefreshObj(exists(hObj) ? hObj : g_live.v.root);
    else
        printf("not valid\n\n");
    return 0;
}

int Thrd_View_Root(int, void *)
{
    if (write_avi1_get_file() || write_avi1_event_get_file()) {
        live_show(g_live.v.icon_rec, g_live.blink_phase);
        g_hub_info[kHubVehicle] |= kHubRecording;
    } else {
        live_show(g_live.v.icon_rec, 0);
        g_hub_info[kHubVehicle] &= static_cast<uint8_t>(~kHubRecording);
    }
    if (BBoxAppCheckCaptureFps(0, 0) && exists(g_live.v.root))
        UIApp_RefreshAll();
    if (UIAPI_GET_GpsStatus() != 0 && !bGpsAlarm)
        main_gps_alarm();
    if (g_live.blink_phase == 1)
        Draw_View_Speed(0);
    return 1;
}

int Thrd_View_Tick500ms(int, void *)
{
    g_live.blink_phase ^= 1;
    g_live.blink_phase2 ^= 1;
    return 1;
}

int main_gps_alarm(void)
{
    if (bGpsAlarm)
        return 0;
    UIAPI_SND_GpsOn();
    bGpsAlarm = 1;
    return 0;
}

int Draw_View_Speed(int clear)
{
    const int32_t texts[3] = {g_live.v.speed_green, g_live.v.speed_white, g_live.v.speed_black};
    for (int32_t h : texts)
        set_text(h, "");
    if (clear)
        return 0;
    int speed = get_vss_input_speed();
    if (stUsetup.usDisplaySpeedUnit == 1)
        speed = speed * 62 / 100;
    char text[16] = "";
    if (stUsetup.usDisplaySpeedOnOff == 1)
        snprintf(text, sizeof(text), "%d", speed);
    if (get_vss_input_valid() != 2)
        return 0;
    switch (get_vss_input_src()) {
    case 1: /* the PC tool */
        set_text(g_live.v.speed_black, text);
        break;
    case 2: /* GPS */
        set_text(g_live.v.speed_green, text);
        break;
    default:
        set_text(g_live.v.speed_white, text);
        break;
    }
    return 0;
}

/* ------------------------------------------------------------------------ */
/* The video area: driving display and screen off                            */
/* ------------------------------------------------------------------------ */

int Draw_mode_display(int, void *)
{
    if (woke_from_blank())
        return 1;
    LiveView &v = g_live.v;
    const char *font28 = get_nbf_font28_name();
    g_live.mode = LIVE_MODE_DISPLAY;
    UIobj_SetImage(v.tap, get_nbf_image_name(), "displayunit/bg_display");
    /* the normal view's icons and boxes give way to the display's own */
    for (int32_t h : {v.icon_fcw, v.icon_blink_l, v.icon_blink_r, v.icon_pd})
        live_show(h, 0);
    destroy(v.ttc_box);
    v.car_green = add_hidden(v.container, 123, 79, "displayunit/car_green");
    v.car_red = add_hidden(v.container, 123, 79, "displayunit/car_red");
    v.line_l_find = add_hidden(v.container, 48, 96, "displayunit/line_L_find_car");
    v.line_l_warn = add_hidden(v.container, 48, 96, "displayunit/line_L_warn_car");
    v.line_r_find = add_hidden(v.container, 194, 96, "displayunit/line_R_find_car");
    v.line_r_warn = add_hidden(v.container, 194, 96, "displayunit/line_R_warn_car");
    v.icon_blink_l = add_hidden(v.container, 13, 140, "displayunit/display_blink_L_on");
    v.icon_blink_r = add_hidden(v.container, 276, 140, "displayunit/display_blink_R_on");
    v.icon_pd = add_hidden(v.container, 240, 0, "displayunit/display_pd_icon");
    destroy(v.icon_rec);
    v.icon_rec = add_hidden(v.container, 10, 10, "displayunit/display_rec_on");
    v.ttc_box = add_button(v.container, 120, 18, "displayunit/ttc_none", nullptr);
    v.ttc_green = UIobj_DrawText(v.ttc_box, 0, 0, font28, kGreen, kTextCentreBottom, "%s", "");
    v.ttc_red = UIobj_DrawText(v.ttc_box, 0, 0, font28, kRed, kTextCentreBottom, "%s", "");
    destroy(v.speed_box);
    v.speed_box = add_button(v.container, 19, 45, "displayunit/speed_none", nullptr);
    v.speed_green = UIobj_DrawText(v.speed_box, 0, 0, font28, kGreen, kTextCentreBottom, "%s", "");
    v.speed_white = UIobj_DrawText(v.speed_box, 0, 0, font28, kWhite, kTextCentreBottom, "%s", "");
    v.speed_black = UIobj_DrawText(v.speed_box, 0, 0, font28, kBlack, kTextCentreBottom, "%s", "");
    v.tap_off = UIobj_Create(0, v.container, 0, 0, 320, 180);
    UIobj_SetOnClick(v.tap_off, Draw_mode_null);
    UIApp_RefreshAll();
    return 1;
}

int Draw_mode_null(int, void *)
{
    if (woke_from_blank())
        return 1;
    UIAPI_SET_Backlight(0);
    Draw_Main();
    destroy(g_live.v.bar);
    destroy(g_live.v.tap);
    g_live.v.btn_home = g_live.v.btn_view = g_live.v.btn_fcw = -1;
    g_live.v.btn_ldw = g_live.v.btn_bnw = -1;
    g_bar_group.count = 0;
    g_live.mode = LIVE_MODE_OFF;
    UIApp_RefreshAll();
    return 1;
}

/* ------------------------------------------------------------------------ */
/* Bar                                                                       */
/* ------------------------------------------------------------------------ */

int main_lcd_view(int hObj, void *)
{
    if (get_camera_max_channel() == 1)
        uPreviewMode = 0;
    else
        uPreviewMode = static_cast<uint16_t>((uPreviewMode + 1) % 3);
    apply_camera_view();
    stUsetup.usDisplayMethod = uPreviewMode;
    UIApp_RefreshObj(hObj);
    return 1;
}

namespace {

/* Inverts one assistance switch of the live setup and hands it on. */
int toggle_function(int hObj, uint16_t *field, const char *function, int (*tell)(int))
{
    *field = *field == 0 ? 1 : 0;
    tell(*field);
    UpdateSharedSetupConfig();
    UIobj_SetImage(hObj, get_nbf_image_name(), toggle_image(function, *field));
    UIApp_RefreshObj(hObj);
    return 1;
}

} // namespace

int main_function_fcw_tgl(int hObj, void *)
{
    return toggle_function(hObj, &stUsetup.usFcw_On, "fcw", UIAPI_SET_FcwAlarm);
}

int main_function_ldw_tgl(int hObj, void *)
{
    return toggle_function(hObj, &stUsetup.usLdw_On, "ldw", UIAPI_SET_LdwAlarm);
}

int main_function_bnw_tgl(int hObj, void *)
{
    return toggle_function(hObj, &stUsetup.usBnw_On, "bnw", UIAPI_SET_BnwAlarm);
}

int View_HideButtons(void)
{
    for (int i = 0; i < g_bar_group.count; i++)
        live_show(g_bar_group.Obj[i], 0);
    g_bar_group.hidden = 1;
    return 0;
}

int View_ShowButtons(void)
{
    for (int i = 0; i < g_bar_group.count; i++) {
        live_show(g_bar_group.Obj[i], 1);
        if (exists(g_bar_group.Obj[i]))
            UIApp_RefreshObj(g_bar_group.Obj[i]);
    }
    g_bar_group.hidden = 0;
    return 0;
}

int View_LockButtons(void)
{
    for (int i = 0; i < g_bar_group.count; i++)
        if (exists(g_bar_group.Obj[i]))
            UIobj_SetNoTouch(g_bar_group.Obj[i], 1);
    return 0;
}

/* ------------------------------------------------------------------------ */
/* Capture-rate learner                                                      */
/* ------------------------------------------------------------------------ */

/*
 * The live view's timers learn the front camera's capture rate
 * (BBoxAppCheckCaptureFps) while the view is up; the camera-input watchdog
 * of the power loop reboots a board whose rate stays unknown for about
 * 30 s outside the menu. Until the live view first comes up (a GUI still
 * starting, the calibration or the installation wizard first), the first
 * live-screen request starts a learner of its own that ends once the rate
 * is known.
 */
void gui_live_view_timer_start(void)
{
    if (g_learner_started.exchange(true))
        return;
    std::thread([] {
        while (BBoxAppCheckCaptureFps(0, 0) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }).detach();
}

int32_t live_front_state_less2(void) { return g_live.warn.front - 2; }

int32_t live_fourth_argument(int32_t, int32_t, int32_t, int32_t d) { return d; }
