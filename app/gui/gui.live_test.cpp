/*
 * gui.live_test.cpp - the live view and its driver-assistance overlay,
 * driven in this process as the GUI thread drives them: the toolkit on a
 * frame buffer in memory, messages and taps posted through the toolkit,
 * steps and timer ticks run by the test. The warning sounds' rate limits
 * on a clock that crosses the 32-bit millisecond wrap (as a table of the
 * update, and through the handler on the clock stand-in with the sounds
 * really played), the objects of the normal view and the overlay's states
 * in pixels and hub bits, the debug records clamped in a copy, the taps on
 * the video area, parking and the bar's buttons. Screenshots of every
 * state go into the board root.
 */
#include "board_sounds.h"
#include "kx_test.h"
#include "gui.internal.h"
#include "gui.live.h"
#include "gui.screens.h"
#include "screen_png.h"
#include "share.manager.h"
#include "app_blackbox.h"
#include "commonipc.h"
#include "kx_board.h"
#include "process.h"
#include "system.msg.h"
#include "system.setup.h"
#include "system.sound.h"
#include "ui.api.h"
#include "ui.data.h"

#include <array>
#include <chrono>
#include <cstring>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int kW = 320, kH = 240;
constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kYellow = 0xFFFFFF00u;
constexpr uint64_t kWrap = 0x100000000ull;

/* A 16-byte warning record. */
struct Rec {
    uint8_t lane = 0;
    uint16_t front = 0;
    uint16_t ttc = 0x8000;
    uint8_t ped = 0;
    uint8_t vehicle = 0;
    std::array<uint8_t, 16> bytes() const
    {
        std::array<uint8_t, 16> b{};
        b[1] = lane;
        b[2] = static_cast<uint8_t>(front);
        b[3] = static_cast<uint8_t>(front >> 8);
        b[4] = static_cast<uint8_t>(ttc);
        b[5] = static_cast<uint8_t>(ttc >> 8);
        b[6] = ped;
        b[15] = vehicle;
        return b;
    }
};

std::string sound_name(int id)
{
    return pcm_file[id - SND_FIRST];
}

std::string names(const std::vector<int> &ids)
{
    std::string out;
    for (int id : ids)
        out += (out.empty() ? "" : ",") + sound_name(id);
    return out;
}

/* The sound files the speaker played, in order. */
std::vector<std::string> played() { return kx_board_sound_files_played(kx_root()); }

class Live : public kxtest::BoardTest {
  protected:
    void SetUp() override
    {
        kxtest::write_file(board.path("/mnt/mmc/log.cfg"), "#D DEBUG_LEVEL 1\n");
        UIApp_SetTickThread(0);
        fb.assign(static_cast<size_t>(kW) * kH, 0);
        XObj_ClearStop();
        ASSERT_EQ(XObj_SetPort(UIApp_PortOps()), 0);
        XOBJ_START_CFG cfg = {kW, kH, 0, 0, fb.data()};
        ASSERT_EQ(XObj_Start(&cfg), 0);
        Touch_ResetCalibration();
        gui_msg_reset();
        set_ui_start_flag(1);
        DefaultSetupConfig();
        image = kx_bin_dir() + "/wyd_image.nbf";
        set_nbf_image_name(image.c_str());
        set_nbf_font16_name((kx_bin_dir() + "/fnt16.nbf").c_str());
        set_nbf_font28_name((kx_bin_dir() + "/fnt28.nbf").c_str());
        live_reset();
        memset(g_hub_info, 0, sizeof(g_hub_info));
        stUsetup.usDisplayTTCOnOff = 1;
        stUsetup.usFcw_On = stUsetup.usLdw_On = stUsetup.usBnw_On = 1;
        kx_clock_hold(1);
    }
    void TearDown() override
    {
        kx_clock_hold(0);
        UIobj_DestroyAll();
        XObj_End();
        XObj_ClearPort();
    }

    void drain()
    {
        for (int i = 0; i < 20 && (XObj_HasMessage() || XObj_HasPointerEvent()); i++)
            XObj_Step();
    }
    /* Lets ms of toolkit time pass (timers run). */
    void ticks(int ms)
    {
        for (int t = 0; t < ms; t += XTIMER_TICK_MS) {
            XObj_Tick();
            XObj_Step();
        }
    }
    void result(const Rec &r)
    {
        auto b = r.bytes();
        UIAPI_INMsgSys_AdasResult(0, b.data());
        drain();
    }
    void tap(int x, int y)
    {
        UIApp_TouchInput(x, y, 1);
        drain();
        UIApp_TouchInput(x, y, 0);
        drain();
    }
    uint32_t px(int x, int y) const { return fb[static_cast<size_t>(y) * kW + x]; }
    static bool visible(int32_t h)
    {
        return h > 0 && UIobj_Check(h, 0) == 0 && (UIobj_Get(h)->state & XOBJ_ST_VISIBLE) != 0;
    }
    static uint32_t layer_px(int32_t h, int x, int y)
    {
        XOBJ *o = UIobj_Get(h);
        uint32_t v;
        memcpy(&v, o->surface.pixels + y * o->surface.pitch + x * 4, 4);
        return v;
    }
    void shot(const char *name)
    {
        XObj_RedrawAll();
        ScreenPicture pic;
        pic.width = kW;
        pic.height = kH;
        pic.alpha = true;
        pic.argb = fb;
        std::string err;
        EXPECT_TRUE(png_write(board.path(std::string("/") + name + ".png"), pic, err)) << err;
    }

    std::vector<uint32_t> fb;
    std::string image;
};

/* ---- rate limits, as a table of the update --------------------------- */

struct Step {
    uint32_t dt; /* ms after the first result */
    Rec rec;
    std::vector<int> sounds;
    int32_t left, right, front, ped;
};

/* The warning update on one clock, from `start` on. */
void run_table(uint32_t start, const std::vector<Step> &steps, const CFG_SETUP &setup)
{
    LiveWarn w = {};
    uint8_t hub[16] = {};
    for (const Step &s : steps) {
        LiveSounds out = {};
        auto b = s.rec.bytes();
        const uint32_t now = start + s.dt; /* wraps where it wraps */
        live_warning_update(&w, b.data(), &setup, now, hub, &out);
        std::vector<int> got(out.id, out.id + out.n);
        SCOPED_TRACE("start " + std::to_string(start) + ", t+" + std::to_string(s.dt));
        EXPECT_EQ(names(got), names(s.sounds));
        EXPECT_EQ(w.left, s.left);
        EXPECT_EQ(w.right, s.right);
        EXPECT_EQ(w.front, s.front);
        EXPECT_EQ(w.ped, s.ped);
        EXPECT_EQ(hub[15] & 0x20, 0x20);
    }
}

TEST(LiveWarnings, SoundsFollowTheirRateLimitsAcrossTheClockWrap)
{
    CFG_SETUP setup = oCFG_Setup_Default;
    setup.usLdw_On = setup.usFcw_On = setup.usBnw_On = 1;
    setup.usLdw_Delay_Warning = 300; /* 3 s between lane and headway sounds */
    setup.usFcw_Delay_Warning = 300;
    setup.usLdw_SndVoice = 1;
    setup.usFcw_SndEffect2 = 1;
    setup.usFcw_SndVoice = 1;
    setup.usBnw_WaitBegin = 3000;
    setup.usBnw_SndVoice = 0;
    const int L = SND_EFFECT_LDW, VL = SND_BECAREFOR_L, VR = SND_BECAREFOR_R, F = SND_EFFECT_FCW,
              H = SND_EFFECT_HMW, VH = SND_FCW_WATCH_OUT, P = SND_EFFECT_PD, S = SND_EFFECT_FCDA,
              V = SND_EFFECT_VB;
    const int32_t Lw = 10, Rw = 11, Lf = 12, Rf = 13, Ln = 14;
    /* {dt, {lane, front, ttc, ped, vehicle}, sounds, left, right, front, ped} */
    const std::vector<Step> steps = {
        {0, {0x04}, {L, VL}, Lw, 0, 6, 17},            /* first departure: sound and voice */
        {1000, {0x04}, {}, Lw, 0, 6, 17},              /* 1 s later: held, no sound */
        {1500, {0, 0x02}, {}, Lw, Ln, 3, 17},          /* headway waits for the shared 3 s */
        {1600, {0, 0x10}, {F}, Lw, Ln, 2, 17},         /* a collision does not */
        {2000, {0, 0x02}, {}, Lw, Ln, 2, 17},          /* collision held: headway ignored */
        {3001, {0x01}, {}, Lf, Rf, 2, 17},             /* lanes found: the left warning is old */
        {3002, {0x08, 0x02}, {L, VR}, Lf, Rw, 2, 17},  /* shared interval over */
        {3700, {0, 0x02}, {}, Ln, Rw, 3, 17},          /* hold over; headway right after a lane sound */
        {4000, {0x40}, {}, Ln, Ln, 6, 17},             /* no lane indication */
        {6003, {0, 0x02}, {H, VH}, Ln, Ln, 3, 17},     /* shared interval over again */
        {6601, {0, 0x10}, {F}, Ln, Ln, 2, 17},         /* 5 s after the last collision sound */
        {7000, {0, 0x10, 0x8000, 0x02}, {P}, Ln, Ln, 2, 15},
        {9000, {0, 0, 0x8000, 0x02}, {}, Ln, Ln, 2, 15}, /* collision held until 9000 */
        {9100, {0, 0, 0x8000, 0x01}, {}, Ln, Ln, 6, 16}, /* hold over, nothing ahead */
        {12001, {0, 0, 0x8000, 0x02}, {P}, Ln, Ln, 6, 15},
        {12500, {0, 0x20}, {V}, Ln, Ln, 1, 15},        /* virtual bumper: shared, 5 s */
        {13000, {0, 0x20}, {}, Ln, Ln, 1, 15},
        {14000, {0, 0x100}, {S}, Ln, Ln, 4, 15},       /* the car ahead drove off */
        {16000, {0, 0x100}, {}, Ln, Ln, 4, 17},        /* 3 s between those sounds */
        {17001, {0, 0x100}, {S}, Ln, Ln, 4, 17},
        {18000, {}, {}, Ln, Ln, 4, 17},                /* held 2 s */
        {19002, {}, {}, Ln, Ln, 6, 17},
    };
    /* The same results far from the wrap, and starting 2.5 s before it
     * (the fifth result comes after it). */
    for (uint32_t start : {1000000u, static_cast<uint32_t>(kWrap - 2500), 0u})
        run_table(start, steps, setup);
}

TEST(LiveWarnings, SwitchedOffFunctionsPlayNothingAndFallToNone)
{
    CFG_SETUP setup = oCFG_Setup_Default;
    setup.usLdw_On = setup.usFcw_On = setup.usBnw_On = 0;
    struct Case {
        Rec rec;
        int32_t left, front;
    } cases[] = {
        {{0x04}, 14, 6},     {{0x08}, 0, 6},     {{0, 0x10}, 14, 6}, {{0, 0x02}, 14, 6},
        {{0, 0x20}, 14, 6}, {{0, 0x100}, 14, 6}, {{0, 0x01}, 14, 6},
    };
    for (const Case &c : cases) {
        LiveWarn w = {};
        uint8_t hub[16] = {};
        LiveSounds out = {};
        auto b = c.rec.bytes();
        live_warning_update(&w, b.data(), &setup, 5000, hub, &out);
        EXPECT_EQ(out.n, 0) << int{c.rec.lane} << "/" << c.rec.front;
        EXPECT_EQ(w.left, c.left);
        EXPECT_EQ(w.front, c.front);
    }
}

/* The module's two uncalled operations. */
TEST(LiveWarnings, TheUncalledOperationsGiveTheFrontStateLessTwoAndTheFourthArgument)
{
    const LiveWarn saved = g_live.warn;
    for (int32_t front : {0, 2, 6}) {
        g_live.warn.front = front;
        EXPECT_EQ(live_front_state_less2(), front - 2);
    }
    g_live.warn = saved;
    EXPECT_EQ(live_fourth_argument(1, 2, 3, 4), 4);
    EXPECT_EQ(live_fourth_argument(0, 0, 0, -7), -7);
}

TEST(LiveWarnings, BlinkersAndHubVehicleBits)
{
    CFG_SETUP setup = oCFG_Setup_Default;
    LiveWarn w = {};
    uint8_t hub[16] = {};
    LiveSounds out = {};
    struct Case {
        uint32_t now;
        uint8_t vehicle;
        int32_t bl, br;
        uint8_t hub15;
    } cases[] = {
        {100, 0x02 | 0x21, 7, 9, 0x21}, {1000, 0x04 | 0x01, 7, 8, 0x20}, {2101, 0x04, 9, 8, 0x20},
        {3001, 0x20, 9, 8, 0x20},       {4102, 0, 9, 9, 0x20},
    };
    for (const Case &c : cases) {
        Rec r;
        r.vehicle = c.vehicle;
        auto b = r.bytes();
        live_warning_update(&w, b.data(), &setup, c.now, hub, &out);
        EXPECT_EQ(w.blink_l, c.bl) << c.now;
        EXPECT_EQ(w.blink_r, c.br) << c.now;
        EXPECT_EQ(hub[15], c.hub15) << c.now;
    }
}

/* ---- the handler on the clock stand-in, sounds really played -------- */

TEST_F(Live, HandlerKeepsTheRateLimitsOverTheWrapAndTheSoundsPlay)
{
    ASSERT_EQ(SysMsgOpen(), 1);
    audio_output_open();
    ASSERT_EQ(init_notify(), 0);
    stUsetup.usLdw_Delay_Warning = 300;
    /* one sound per result: each is seen played (a voice posted right
     * after its effect replaces it while it still waits) */
    stUsetup.usLdw_SndVoice = 0;
    stUsetup.usFcw_SndEffect2 = 1;
    stUsetup.usFcw_SndVoice = 0;
    ASSERT_EQ(Draw_Main(), 0);

    /* 2.5 s before the 32-bit millisecond clock wraps */
    const uint64_t low = DVRGetmsTime() % kWrap;
    kx_clock_advance_ms((kWrap - low - 2500) % kWrap);
    ASSERT_EQ(DVRGetmsTime() % kWrap, kWrap - 2500);

    struct Step {
        uint32_t advance;
        Rec rec;
        const char *sound; /* null: none */
        int32_t left, front;
    } steps[] = {
        {0, {0x04}, "effect_ldw.pcm", 10, 6},
        {1000, {0x04}, nullptr, 10, 6},  /* t-1500 */
        {2000, {0x04}, nullptr, 10, 6},  /* t+500: 3000 ms after the sound, not more */
        {1, {0x04}, "effect_ldw.pcm", 10, 6},
        {1, {0, 0x10}, "effect_fcw.pcm", 10, 2},
        {1999, {0x01, 0x02}, nullptr, 10, 2}, /* both held */
        {2, {0x01, 0x02}, nullptr, 12, 3},    /* holds over; shared interval not yet */
        {3000, {0x01, 0x02}, "effect_hmw.pcm", 12, 3},
    };
    std::vector<std::string> expect;
    for (const Step &s : steps) {
        kx_clock_advance_ms(s.advance);
        result(s.rec);
        SCOPED_TRACE("clock " + std::to_string(DVRGetmsTime() % kWrap));
        if (s.sound != nullptr) {
            expect.push_back(s.sound);
            EXPECT_TRUE(kxtest::wait_until([&] { return played().size() >= expect.size(); }, 10s));
        }
        EXPECT_EQ(g_live.warn.left, s.left);
        EXPECT_EQ(g_live.warn.front, s.front);
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(played(), expect);
    deinit_notify();
    SysMsgClose();
    EXPECT_TRUE(kxtest::wait_until([] { return deinit_notify() == 0; }, 5s));
}

/* ---- the normal view and the overlay ------------------------------------ */

TEST_F(Live, NormalViewHasItsObjectsAndTheOverlayShowsTheStates)
{
    stUsetup.usBnw_On = 0;
    ASSERT_EQ(Draw_Main(), 0);
    EXPECT_EQ(is_ready_LiveView, 1);
    const LiveView &v = g_live.v;
    struct Placed {
        int32_t h;
        int x, y;
        const char *image;
    } placed[] = {
        {v.bar, 0, 179, "displayunit/bg_bar"},
        {v.btn_home, 19, 184, "displayunit/display_icon_home(ON)"},
        {v.btn_view, 76, 184, "displayunit/display_pip_front"},
        {v.btn_fcw, 133, 184, "displayunit/display_icon_fcw(ON)"},
        {v.btn_ldw, 190, 184, "displayunit/display_icon_ldw(ON)"},
        {v.btn_bnw, 247, 184, "displayunit/display_icon_bnw(OFF)"},
        {v.icon_fcw, 243, 28, "displayunit/monitor_fcw_icon"},
        {v.icon_blink_l, 13, 140, "displayunit/monitor_blink_L_on"},
        {v.icon_blink_r, 276, 140, "displayunit/monitor_blink_R_on"},
        {v.icon_pd, 240, 0, "displayunit/monitor_pd_icon"},
        {v.icon_rec, 10, 10, "displayunit/monitor_rec_on"},
    };
    for (const Placed &p : placed) {
        ASSERT_GT(p.h, 0) << p.image;
        XOBJ *o = UIobj_Get(p.h);
        EXPECT_EQ(o->rect.x, p.x) << p.image;
        EXPECT_EQ(o->rect.y, p.y) << p.image;
        EXPECT_STREQ(o->image_name, p.image);
    }
    for (int32_t h : {v.icon_fcw, v.icon_blink_l, v.icon_blink_r, v.icon_pd, v.icon_rec,
                      v.lane_l_red, v.lane_l_green, v.lane_r_red, v.lane_r_green, v.vanish})
        EXPECT_FALSE(visible(h)) << h;
    EXPECT_TRUE(visible(v.bar));
    shot("live_normal");

    /* a left departure with a lane on the right, a collision ahead with a
     * time to collision, a pedestrian, the left blinker */
    result({0x04 | 0x01, 0x10, 2345, 0x02, 0x02});
    ticks(200);
    EXPECT_TRUE(visible(v.lane_l_red));
    EXPECT_FALSE(visible(v.lane_l_green));
    EXPECT_EQ(g_hub_info[1] & 0x4C, 0x04);
    EXPECT_EQ(g_hub_info[2] & 0x10, 0x10);
    EXPECT_EQ(g_hub_info[6] & 0x03, 0x02);
    EXPECT_EQ(g_hub_info[15] & 0x22, 0x22);
    EXPECT_TRUE(visible(v.icon_fcw));
    EXPECT_STREQ(UIobj_Get(v.ttc_red)->text, "") << "no time shown during a collision warning";
    /* the blinking icons follow the 500 ms phase */
    bool seen_on = false, seen_off = false;
    for (int i = 0; i < 6; i++) {
        ticks(250);
        (visible(v.icon_pd) ? seen_on : seen_off) = true;
    }
    EXPECT_TRUE(seen_on && seen_off) << "the pedestrian warning blinks";
    g_live.blink_phase = 1;
    ticks(200);
    shot("live_warning_lane_fcw");
    EXPECT_EQ(layer_px(v.lane_l_red, 140, 100), kRed) << "the layer itself";
    EXPECT_EQ(px(140, 100), kRed) << "top edge of the left mark";
    EXPECT_EQ(px(200, 120), 0u) << "no right mark";

    /* 2 s on: the right lane found, headway with 2.345 s to collision */
    kx_clock_advance_ms(2100);
    result({0x01, 0x02, 2345, 0x01});
    ticks(200);
    EXPECT_EQ(g_live.warn.front, 3);
    EXPECT_STREQ(UIobj_Get(v.ttc_red)->text, "2.3");
    EXPECT_STREQ(UIobj_Get(v.ttc_green)->text, "");
    EXPECT_EQ(g_hub_info[4] | g_hub_info[5] << 8, 2345);
    EXPECT_TRUE(visible(v.lane_l_green) && visible(v.lane_r_green));
    EXPECT_FALSE(visible(v.icon_fcw));
    EXPECT_TRUE(visible(v.icon_pd)) << "a pedestrian detected: steady";
    shot("live_headway");
    EXPECT_EQ(px(140, 100), kGreen);
    EXPECT_EQ(px(180, 100), kGreen) << "top edge of the right mark";

    /* a vehicle ahead without warning, once the headway is 2 s old: the
     * time in green */
    result({0x01, 0x01, 4060});
    EXPECT_EQ(g_live.warn.front, 3) << "the headway state is held";
    kx_clock_advance_ms(2001);
    result({0x01, 0x01, 4060});
    EXPECT_EQ(g_live.warn.front, 5);
    EXPECT_STREQ(UIobj_Get(v.ttc_green)->text, "4.0");
    EXPECT_STREQ(UIobj_Get(v.ttc_red)->text, "");
    EXPECT_EQ(g_hub_info[2] & 0x13, 0x02) << "hub bits follow at the next overlay tick";
    ticks(200);
    EXPECT_EQ(g_hub_info[2] & 0x13, 0x01);

    /* the time-to-collision switch off: the overlay keeps its last look */
    stUsetup.usDisplayTTCOnOff = 0;
    result({0x40});
    ticks(400);
    EXPECT_TRUE(visible(v.lane_l_green)) << "no change at all";
    EXPECT_EQ(g_hub_info[4] | g_hub_info[5] << 8, 0x8000);
}

TEST_F(Live, VanishingPointMarkAndTheDrivingDisplay)
{
    stUsetup.sAutoVanish = 1;
    stUsetup.sDeviceVanishY = 250;
    stUsetup.usDisplayHorizenOnOff = 1;
    ASSERT_EQ(Draw_Main(), 0);
    ticks(200);
    const LiveView &v = g_live.v;
    EXPECT_TRUE(visible(v.vanish));
    EXPECT_EQ(layer_px(v.vanish, 160, 60), kYellow) << "(430 - 250) x 2 / 6 = 60";
    EXPECT_EQ(layer_px(v.vanish, 155, 60), kYellow);
    EXPECT_EQ(layer_px(v.vanish, 160, 70), 0u);
    EXPECT_EQ(layer_px(v.horizon, 300, 91), kGreen);

    /* a learnt vanishing point moves the mark and is kept in the setup */
    UIAPI_INMsgSys_AdasVanish(150, 220);
    drain();
    EXPECT_EQ(stUsetup.sDeviceVanishX, 150);
    EXPECT_EQ(stUsetup.sDeviceVanishY, 220);
    EXPECT_EQ(layer_px(v.vanish, 160, 70), kYellow) << "(430 - 220) x 2 / 6 = 70";
    EXPECT_EQ(layer_px(v.vanish, 160, 60), 0u);

    /* the driving display: the mark goes, the cars come */
    tap(160, 90);
    ASSERT_EQ(g_live.mode, LIVE_MODE_DISPLAY);
    result({0x08, 0x10});
    g_live.blink_phase = 1;
    ticks(200);
    EXPECT_FALSE(visible(v.vanish));
    EXPECT_TRUE(visible(v.car_red));
    EXPECT_FALSE(visible(v.car_green));
    EXPECT_TRUE(visible(v.line_r_warn));
    EXPECT_FALSE(visible(v.icon_fcw)) << "the normal view's icon stays hidden";
    shot("live_display_fcw");
}

TEST_F(Live, DebugRecordsAreClampedInACopyNeverInTheSendersRecord)
{
    ASSERT_EQ(Draw_Main(), 0);
    int16_t rec[71] = {};
    /* left line from beyond the left edge to beyond the right, vehicle box
     * partly above the layer, a further pedestrian box below it */
    const int16_t left[4] = {-20, 50, 400, 50};
    memcpy(rec, left, sizeof(left));
    const int16_t box[4] = {100, -30, 140, 20};
    memcpy(rec + 8, box, sizeof(box));
    const int16_t ped[4] = {200, 150, 230, 900};
    memcpy(rec + 39, ped, sizeof(ped));
    for (int i = 16; i < 23; i++)
        rec[i] = static_cast<int16_t>(i - 20);
    int16_t sent[71];
    memcpy(sent, rec, sizeof(rec));

    UIAPI_INMsgSys_AdasLines(0, rec);
    UIAPI_INMsgSys_AdasLines(1, rec);
    drain();
    EXPECT_EQ(memcmp(sent, rec, sizeof(rec)), 0) << "the sender's record is untouched";
    const int32_t layer = g_live.v.debug_layer;
    EXPECT_EQ(layer_px(layer, 0, 50), kGreen) << "-20 is clamped to 0, not to 320";
    EXPECT_EQ(layer_px(layer, 319, 50), kGreen);
    EXPECT_EQ(layer_px(layer, 100, 0), 0xFF0000FFu) << "the box's top at 0";
    EXPECT_EQ(layer_px(layer, 200, 179), 0xFF00FFFFu) << "the further box ends at 180";
    EXPECT_STREQ(UIobj_Get(g_live.v.debug_text)->text, "-4 -3 -2 -1 0 1 2");
    shot("live_debug");

    /* the four-value records: a line and a number */
    int32_t line[4] = {-5, 200, 500, 10};
    UIAPI_INMsgSys_AdasBox(0, line);
    UIAPI_INMsgSys_AdasBox(1, line);
    int32_t number[3] = {300, -7, 42};
    UIAPI_INMsgSys_AdasText(1, number);
    drain();
    EXPECT_EQ(line[0], -5);
    EXPECT_EQ(number[0], 300);
    int lit = 0; /* the line from (0, 180) to (320, 10) crosses x 160 at y 95 */
    for (int y = 90; y < 100; y++)
        lit += layer_px(layer, 160, y) == kGreen;
    EXPECT_GE(lit, 2);
    EXPECT_EQ(layer_px(layer, 0, 50), 0u) << "cleared first";
    XOBJ *t = UIobj_Get(g_live.v.debug_text);
    EXPECT_STREQ(t->text, "42");
    EXPECT_EQ(t->text_x, 270);
    EXPECT_EQ(t->text_y, 0);
}

/* ---- taps, inactivity, parking and the bar ---------------------------- */

TEST_F(Live, TapsOnTheVideoAreaCycleNormalDisplayOffAndBack)
{
    ASSERT_EQ(Draw_Main(), 0);
    tap(160, 90);
    EXPECT_EQ(g_live.mode, LIVE_MODE_DISPLAY);
    EXPECT_STREQ(UIobj_Get(g_live.v.tap)->image_name, "displayunit/bg_display");
    EXPECT_GT(g_live.v.car_green, 0);
    shot("live_display");
    tap(160, 90);
    EXPECT_EQ(g_live.mode, LIVE_MODE_OFF);
    EXPECT_EQ(g_live.v.bar, -1);
    EXPECT_EQ(g_live.v.car_green, -1) << "the display's objects are forgotten";
    result({0x04, 0x10});
    ticks(200);
    EXPECT_FALSE(visible(g_live.v.lane_l_red)) << "nothing is shown with the screen off";
    EXPECT_EQ(g_hub_info[1] & 0x04, 0x04) << "the hub bits are kept";
    tap(160, 90);
    EXPECT_EQ(g_live.mode, LIVE_MODE_NORMAL);
    EXPECT_TRUE(visible(g_live.v.bar));
}

TEST_F(Live, InactivityBlanksTheBarAndTheFirstTapOnlyWakes)
{
    stUsetup.usLcdBacklightTime = 1;
    ASSERT_EQ(Draw_Main(), 0);
    for (int i = 0; i < 30; i++) {
        UIAPI_INMsgSys_ClockTick(0);
        drain();
    }
    EXPECT_TRUE(visible(g_live.v.btn_home));
    UIAPI_INMsgSys_ClockTick(0);
    drain();
    EXPECT_EQ(g_live.bar_off, 1);
    for (int32_t h : {g_live.v.btn_home, g_live.v.btn_view, g_live.v.btn_bnw})
        EXPECT_FALSE(visible(h));
    UIAPI_INMsgSys_ButtonPush(1, 0x4000); /* a volume key wakes nothing visible */
    drain();
    EXPECT_FALSE(visible(g_live.v.btn_home));
    for (int i = 0; i < 31; i++) {
        UIAPI_INMsgSys_ClockTick(0);
        drain();
    }
    tap(160, 90);
    EXPECT_EQ(g_live.mode, LIVE_MODE_NORMAL) << "the first tap only wakes the screen";
    EXPECT_TRUE(visible(g_live.v.btn_home));
    tap(160, 90);
    EXPECT_EQ(g_live.mode, LIVE_MODE_DISPLAY);
}

TEST_F(Live, BarTogglesInvertTheSwitchesAndTheCameraViewCycles)
{
    stUsetup.usFcw_On = 1;
    stUsetup.usLdw_On = 7;
    ASSERT_EQ(Draw_Main(), 0);
    tap(140, 200); /* fcw */
    EXPECT_EQ(stUsetup.usFcw_On, 0);
    EXPECT_STREQ(UIobj_Get(g_live.v.btn_fcw)->image_name, "displayunit/display_icon_fcw(OFF)");
    tap(200, 200); /* ldw: anything but 0 becomes 0 */
    EXPECT_EQ(stUsetup.usLdw_On, 0);
    tap(200, 200);
    EXPECT_EQ(stUsetup.usLdw_On, 1);
    EXPECT_STREQ(UIobj_Get(g_live.v.btn_ldw)->image_name, "displayunit/display_icon_ldw(ON)");

    /* the camera view: with one camera it stays front */
    tap(90, 200);
    EXPECT_EQ(uPreviewMode, 0);
    EXPECT_EQ(stUsetup.usDisplayMethod, 0);
    EXPECT_STREQ(UIobj_Get(g_live.v.btn_view)->image_name, "displayunit/display_pip_front");
    shot("live_switches");
}

/* The driver-assistance engine out: the switches the setup has on show
 * off until it takes frames again; the setup is not touched. */
TEST_F(Live, AssistanceSwitchesShowOffWhileTheEngineIsOut)
{
    stUsetup.usBnw_On = 0;
    ASSERT_EQ(Draw_Main(), 0);
    auto image = [](int32_t h) { return std::string(UIobj_Get(h)->image_name); };
    EXPECT_EQ(image(g_live.v.btn_fcw), "displayunit/display_icon_fcw(ON)");
    UIAPI_INMsgSys_AdasEngine(0);
    drain();
    EXPECT_EQ(image(g_live.v.btn_fcw), "displayunit/display_icon_fcw(OFF)");
    EXPECT_EQ(image(g_live.v.btn_ldw), "displayunit/display_icon_ldw(OFF)");
    EXPECT_EQ(stUsetup.usFcw_On, 1) << "the setup stays";
    ASSERT_EQ(Draw_Main(), 0); /* a view built meanwhile shows it too */
    EXPECT_EQ(image(g_live.v.btn_ldw), "displayunit/display_icon_ldw(OFF)");
    shot("live_engine_out");
    UIAPI_INMsgSys_AdasEngine(1);
    drain();
    EXPECT_EQ(image(g_live.v.btn_fcw), "displayunit/display_icon_fcw(ON)");
    EXPECT_EQ(image(g_live.v.btn_ldw), "displayunit/display_icon_ldw(ON)");
    EXPECT_EQ(image(g_live.v.btn_bnw), "displayunit/display_icon_bnw(OFF)");
}

TEST_F(Live, SpeedIsWrittenInTheColourOfItsSource)
{
    ASSERT_EQ(Draw_Main(), 0);
    struct Case {
        uint16_t kmh, unit, on, valid, src;
        const char *green, *white, *black;
        const char *why;
    } cases[] = {
        {100, 0, 1, VSS_VALID, VSS_SRC_GPS, "100", "", "", "GPS: green"},
        {100, 1, 1, VSS_VALID, VSS_SRC_GPS, "62", "", "", "mph: x 62 / 100"},
        {57, 0, 1, VSS_VALID, VSS_SRC_PC, "", "", "57", "the PC tool: black"},
        {57, 0, 1, VSS_VALID, VSS_SRC_EXT, "", "57", "", "the car's pulses: white"},
        {57, 0, 1, VSS_NOT_VALID, VSS_SRC_GPS, "", "", "", "no valid speed"},
        {57, 0, 0, VSS_VALID, VSS_SRC_GPS, "", "", "", "speed display off"},
    };
    for (const Case &c : cases) {
        VssInput = {c.kmh, c.valid, c.src};
        stUsetup.usDisplaySpeedUnit = c.unit;
        stUsetup.usDisplaySpeedOnOff = c.on;
        Draw_View_Speed(0);
        EXPECT_STREQ(UIobj_Get(g_live.v.speed_green)->text, c.green) << c.why;
        EXPECT_STREQ(UIobj_Get(g_live.v.speed_white)->text, c.white) << c.why;
        EXPECT_STREQ(UIobj_Get(g_live.v.speed_black)->text, c.black) << c.why;
    }
    VssInput = {88, VSS_VALID, VSS_SRC_GPS};
    stUsetup.usDisplaySpeedOnOff = 1;
    Draw_View_Speed(0);
    shot("live_speed");
    Draw_View_Speed(1);
    EXPECT_STREQ(UIobj_Get(g_live.v.speed_green)->text, "") << "clear empties all three";
}

TEST_F(Live, ThePowerOffScreenLeavesNoHandleOfTheView)
{
    ASSERT_EQ(Draw_Main(), 0);
    testing::internal::CaptureStdout();
    Draw_PowerOffLogo(); /* the UI-state thread's, between two steps */
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_live.v.root, -1);
    EXPECT_EQ(g_live.v.lane_l_red, -1);
    EXPECT_EQ(g_live.v.icon_fcw, -1);
    /* results and timers that still come touch no object of the old view */
    result({0x04, 0x10, 0x8000, 0x02, 0x02});
    ticks(600);
    Thrd_View_Root(0, nullptr);
    int objects = 0;
    for (int h = 1; h <= XOBJ_MAX; h++)
        objects += UIobj_Check(h, 0) == 0;
    EXPECT_EQ(objects, 2) << "the power-off screen's root and picture only";
    shot("live_power_off");
}

/* (last: parking mode stays on for the rest of the process) */
TEST_F(Live, ParkingLocksTheBarButtons)
{
    ASSERT_EQ(Draw_Main(), 0);
    BBoxAppEnterParkingMode(0);
    UIAPI_INMsgSys_EnterParkingMode(0);
    drain();
    testing::internal::CaptureStdout();
    tap(20, 20);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("MsgSys : ParkingMode Menu Touch Disable."), std::string::npos);
    for (int32_t h : {g_live.v.btn_home, g_live.v.btn_view, g_live.v.btn_fcw, g_live.v.btn_ldw,
                      g_live.v.btn_bnw}) {
        EXPECT_TRUE(visible(h));
        EXPECT_NE(UIobj_Get(h)->state & XOBJ_ST_NOTOUCH, 0u);
    }
    const uint16_t fcw = stUsetup.usFcw_On;
    tap(140, 200); /* the collision toggle does not react */
    EXPECT_EQ(stUsetup.usFcw_On, fcw);
}

} // namespace
