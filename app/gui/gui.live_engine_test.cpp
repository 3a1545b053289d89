/*
 * gui.live_engine_test.cpp - the live view on the whole road of one
 * driver-assistance frame: rendered road scenes go in as the raw-frame
 * element hands them over, the frame pump feeds a real adas_engine, the
 * result thread posts the engine's results to the GUI, and the live view
 * turns them into warning states, overlay objects, hub bits and sounds.
 * A lane departure (a drift over the right line) and a forward-collision
 * warning (the car ahead brakes hard); a screenshot of each goes into the
 * board root.
 */
#include "ViduLog.h"
#include "adas.msg.h"
#include "adas.pump.h"
#include "app_blackbox.h"
#include "commonipc.h"
#include "gui.internal.h"
#include "gui.live.h"
#include "kx_board.h"
#include "board_sounds.h"
#include "kx_test.h"
#include "process.h"
#include "roadscene.h"
#include "screen_png.h"
#include "share.manager.h"
#include "sml.glue.h"
#include "system.msg.h"
#include "system.setup.h"
#include "system.sound.h"
#include "ui.api.h"
#include "ui.data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int kW = 320, kH = 240;
constexpr uint32_t kRed = 0xFFFF0000u;

/* The sound files the speaker played, in order. */
std::vector<std::string> played() { return kx_board_sound_files_played(kx_root()); }

class LiveEngine : public kxtest::BoardTest {
  protected:
    void SetUp() override
    {
        kxtest::write_file(board.path("/mnt/mmc/log.cfg"), "#D DEBUG_LEVEL 1\n");
        /* torvan's side: the GUI on a frame buffer in memory */
        UIApp_SetTickThread(0);
        fb.assign(static_cast<size_t>(kW) * kH, 0);
        XObj_ClearStop();
        ASSERT_EQ(XObj_SetPort(UIApp_PortOps()), 0);
        XOBJ_START_CFG cfg = {kW, kH, 0, 0, fb.data()};
        ASSERT_EQ(XObj_Start(&cfg), 0);
        gui_msg_reset();
        set_ui_start_flag(1);
        image = kx_bin_dir() + "/wyd_image.nbf";
        set_nbf_image_name(image.c_str());
        set_nbf_font16_name((kx_bin_dir() + "/fnt16.nbf").c_str());
        set_nbf_font28_name((kx_bin_dir() + "/fnt28.nbf").c_str());
        live_reset();
        memset(g_hub_info, 0, sizeof(g_hub_info));
        /* the setups, the shared memory as mculinkd makes it, the sounds */
        stUsetup = oCFG_Setup_Default;
        stMsetup = oMFT_Setup_Default;
        stUsetup.usLdw_On = stUsetup.usFcw_On = 1;
        stUsetup.usDisplayTTCOnOff = 1;
        stUsetup.usLdw_SndVoice = 0; /* the effect itself is heard, not replaced by its voice */
        ASSERT_NE(ui_bb_shm_start(&shm_), 0);
        ASSERT_EQ(share_memory_attach(), 1);
        sml_param_setup();
        adas_pump_reset();
        adas_rawdata_onoff(1);
        memcpy(g_pSharedMemCfgSetupInfo, &stUsetup, sizeof(stUsetup));
        memcpy(g_pSharedMemMftSetupInfo, &stMsetup, sizeof(stMsetup));
        g_pSharedMemory->main.tLdw_On = g_pSharedMemory->main.tFcw_On = 1;
        ASSERT_EQ(SysMsgOpen(), 1);
        audio_output_open();
        ASSERT_EQ(init_notify(), 0);
        touch_pid("share_pid");
        ASSERT_EQ(ShareMsgQueueOpen(), 0);
        adas_msg_reset();
        ASSERT_EQ(open_adas_msghandler(), 0);
        std::string err;
        engine = kx_spawn({"adas_engine"}, kx_sim_path("adas_engine.out"), err);
        ASSERT_GT(engine, 0) << err;
        ASSERT_EQ(Draw_Main(), 0);
    }
    void TearDown() override
    {
        if (engine > 0)
            kx_stop(engine, SIGUSR2, 10000);
        close_adas_msghandler();
        deinit_notify();
        SysMsgClose();
        kxtest::wait_until([] { return deinit_notify() == 0; }, 5s);
        sml_release(); /* the speaker element writes into this board's root */
        ui_bb_shm_detach(&shm_);
        ui_bb_shm_detach(&output);
        g_pSharedMemory = nullptr;
        g_pSharedMemPcInfo = g_pSharedMemMftSetupInfo = g_pSharedMemCfgSetupInfo = nullptr;
        g_pSharedMemRear = nullptr;
        UIobj_DestroyAll();
        XObj_End();
        XObj_ClearPort();
    }

    static ADAS_PUMP_STATS pump()
    {
        ADAS_PUMP_STATS s{};
        adas_pump_get_stats(&s);
        return s;
    }
    ADAS_MSG_STATS stats()
    {
        ADAS_MSG_STATS s{};
        adas_msg_get_stats(&s);
        return s;
    }

    /* One raw frame of the scene at t, handed over as the raw-frame element
     * does; once the engine answers, waits (bounded) for its result to
     * each frame, so that it sees every frame of the scene; then lets the GUI
     * handle what came and its timers run for one frame's time. */
    void frame(const roadscene::Scene &scene, double t)
    {
        std::vector<uint8_t> y(ADAS_Y_SIZE), u(ADAS_UV_SIZE), v(ADAS_UV_SIZE);
        roadscene::FrameTruth truth;
        roadscene::render(scene, t, roadscene::View::adas(), {y.data(), u.data(), v.data(), 640, 560},
                          &truth);
        KX_VID_BUFFER buf{};
        buf.plane_num = 3;
        buf.virt[0] = y.data();
        buf.virt[1] = u.data();
        buf.virt[2] = v.data();
        buf.sizes[0] = static_cast<int32_t>(y.size());
        buf.sizes[1] = buf.sizes[2] = static_cast<int32_t>(u.size());
        g_pSharedMemory->main.uInVss = static_cast<uint16_t>(truth.speed_kmh);
        const uint32_t before = stats().results;
        const ADAS_PUMP_STATS pumped = pump();
        adas_callback(&buf, 640, 560, 0);
        if (pump().dropped > pumped.dropped) {
            /* both slots still held earlier frames (the engine is slower than
             * this loop on a busy host): hand this one again once a slot is
             * free, so that the engine sees every frame of the scene */
            kxtest::wait_until(
                [&] {
                    adas_callback(&buf, 640, 560, 0);
                    return pump().copied > pumped.copied;
                },
                5s);
        }
        if (before == 0) /* the pump skips its first frames; the engine starts */
            std::this_thread::sleep_for(20ms);
        else if (pump().copied > pumped.copied)
            kxtest::wait_until([&] { return stats().results > before; }, 5s);
        for (int i = 0; i < 20 && XObj_HasMessage(); i++)
            XObj_Step();
        XObj_Tick(); /* 50 ms of toolkit time: the overlay runs every fourth */
        XObj_Step();
    }

    /* Stands at the scene's start until the GUI gets results (the pump
     * skips the first frames, the engine starts, the result thread lets
     * its warm-up pass), then plays the scene at 15 frames a second until
     * `seen` holds or the scene ends; the scene time it held at, or -1. */
    double drive(const char *name, const std::function<bool()> &seen)
    {
        std::string err;
        EXPECT_TRUE(roadscene::load_scene(std::string(KX_SCENE_DIR) + "/" + name + ".scene", scene, err))
            << err;
        for (int i = 0; i < 1000 && stats().results_shown == 0; i++)
            frame(scene, 0);
        EXPECT_GT(stats().results_shown, 0u) << kxtest::read_file(kx_sim_path("adas_engine.out"));
        for (int n = 0; n < static_cast<int>(scene.duration * 15); n++) {
            frame(scene, n / 15.0);
            if (seen())
                return n / 15.0;
        }
        return -1;
    }

    /* Runs the overlay timer with the blink phase on, then composes. */
    void overlay()
    {
        g_live.blink_phase = 1;
        for (int i = 0; i < 4; i++) {
            XObj_Tick();
            XObj_Step();
        }
        g_live.blink_phase = 1;
        Thrd_Dispaly_ADAS(g_live.v.container, nullptr);
        XObj_RedrawAll();
    }
    /* The GUI layer alone, and over the camera's picture of the scene at t
     * as the LCD composes them (the GUI layer blended over the camera). */
    void shot(const char *name, double t)
    {
        ScreenPicture pic;
        pic.width = kW;
        pic.height = kH;
        pic.alpha = true;
        pic.argb = fb;
        std::string err;
        EXPECT_TRUE(png_write(board.path(std::string("/") + name + ".png"), pic, err)) << err;
        std::vector<uint8_t> y(kW * kH), u(kW / 2 * kH / 2), v(kW / 2 * kH / 2);
        roadscene::render_full(scene, t, {y.data(), u.data(), v.data(), kW, kH});
        for (int r = 0; r < kH; r++)
            for (int c = 0; c < kW; c++) {
                const double Y = y[r * kW + c], U = u[r / 2 * kW / 2 + c / 2] - 128.0,
                             V = v[r / 2 * kW / 2 + c / 2] - 128.0;
                const double cam[3] = {Y + 1.402 * V, Y - 0.344 * U - 0.714 * V, Y + 1.772 * U};
                const uint32_t g = fb[r * kW + c];
                const double a = (g >> 24) / 255.0;
                uint32_t out = 0xFF000000u;
                for (int k = 0; k < 3; k++) {
                    const double gui = (g >> (16 - 8 * k)) & 0xFF;
                    const double mix = a * gui + (1 - a) * std::clamp(cam[k], 0.0, 255.0);
                    out |= static_cast<uint32_t>(mix + 0.5) << (16 - 8 * k);
                }
                pic.argb[r * kW + c] = out;
            }
        pic.alpha = false;
        EXPECT_TRUE(png_write(board.path(std::string("/") + name + "_lcd.png"), pic, err)) << err;
    }
    static bool visible(int32_t h)
    {
        return h > 0 && UIobj_Check(h, 0) == 0 && (UIobj_Get(h)->state & XOBJ_ST_VISIBLE) != 0;
    }
    uint32_t px(int x, int y) const { return fb[static_cast<size_t>(y) * kW + x]; }

    shmeminfo shm_{};
    roadscene::Scene scene;
    pid_t engine = -1;
    std::vector<uint32_t> fb;
    std::string image;
};

TEST_F(LiveEngine, ADriftOverTheRightLineShowsTheRedMarkAndSounds)
{
    const double at = drive("drift_both_sides", [] { return g_live.warn.right == LIVE_LANE_R_WARN; });
    ASSERT_GT(at, 0) << "no right departure reached the live view\n"
                     << kxtest::read_file(kx_sim_path("adas_engine.out"));
    /* the scene drifts right from 6 s and is over the line before 13 s */
    EXPECT_GT(at, 6.0);
    EXPECT_LT(at, 13.0);
    overlay();
    EXPECT_TRUE(visible(g_live.v.lane_r_red));
    EXPECT_FALSE(visible(g_live.v.lane_r_green));
    EXPECT_EQ(g_hub_info[1] & 0x08, 0x08);
    EXPECT_EQ(px(180, 100), kRed) << "top edge of the right mark";
    shot("live_engine_lane_departure", at);
    EXPECT_TRUE(kxtest::wait_until(
        [] {
            for (const std::string &s : played())
                if (s == "effect_ldw.pcm")
                    return true;
            return false;
        },
        10s));
}

TEST_F(LiveEngine, TheCarAheadBrakingHardRaisesTheCollisionWarning)
{
    const double at = drive("fcw_closing_day", [] { return g_live.warn.front == LIVE_FRONT_FCW; });
    ASSERT_GT(at, 0) << "no collision warning reached the live view\n"
                     << kxtest::read_file(kx_sim_path("adas_engine.out"));
    EXPECT_GT(at, 5.0) << "the car ahead brakes at 5 s";
    overlay();
    EXPECT_TRUE(visible(g_live.v.icon_fcw));
    EXPECT_EQ(g_hub_info[2] & 0x10, 0x10);
    EXPECT_STREQ(UIobj_Get(g_live.v.ttc_red)->text, "") << "no time shown during a collision warning";
    shot("live_engine_collision", at);
    EXPECT_TRUE(kxtest::wait_until(
        [] {
            for (const std::string &s : played())
                if (s == "effect_fcw.pcm")
                    return true;
            return false;
        },
        10s));
}

} // namespace
