/*
 * gui.playback_testutil.h - what the playback screens' tests share: the
 * recorder's card in the slot (disk manager ready, command server beside),
 * the GUI toolkit started on a 320 x 240 frame buffer in memory with the
 * program's image package, fonts and script.xml, and taps, messages and
 * timer ticks driven by the test on its own thread (the GUI thread here).
 */
#pragma once

#include "gui.internal.h"
#include "gui.playback.h"
#include "kx_recorder.h"
#include "screen_png.h"
#include "ui.api.h"

#include "KXL_GXVO.h"
#include "disk.manager.h"
#include "kx_fb.h"
#include "playback.manager.h"
#include "sml.audio.h"
#include "sml.glue.h"
#include "sml_gx.h"
#include "system.setup.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace pbtest {

inline std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

class Screens : public kxtest::RecorderTest {
  protected:
    static constexpr int kW = 320;
    static constexpr int kH = 240;

    void SetUp() override
    {
        kxtest::RecorderTest::SetUp();
        card();
        ASSERT_EQ(DiskManagerIsReady(), 1);
        stFeatureCfg = oFeature_Config_Default;
        UIApp_SetTickThread(0);
        fb.assign(static_cast<size_t>(kW) * kH, 0);
        XObj_ClearStop();
        ASSERT_EQ(XObj_SetPort(UIApp_PortOps()), 0);
        XOBJ_START_CFG cfg = {kW, kH, 0, 0, fb.data()};
        ASSERT_EQ(XObj_Start(&cfg), 0); /* the program's folder: package, fonts, script.xml */
        CheckAndSetNBF();
        Touch_ResetCalibration();
        for (const char *d : {"/mnt/mmc/normal", "/mnt/mmc/event"})
            std::filesystem::create_directories(board.path(d));
    }

    void TearDown() override
    {
        Pb_WifiStop();
        FileList_StopPlay(0);
        Pb_ResetPlayState();
        Pb_FreeFileList();
        UIobj_DestroyAll();
        XObj_End();
        XObj_ClearPort();
        kxtest::RecorderTest::TearDown();
    }

    /* The LCD with the compositor, as the GUI's start leaves it, so that
     * the slides between screens run; for the player also the audio
     * output. */
    void start_display()
    {
        ASSERT_EQ(kx_fb_prepare(), 0);
        SML_Init_Task();
        sml_param_setup();
        SML_GX_Display_OSD_On(kW, kH);
        __SML_GX_Set_Virtual_resolution(0, kW, kH);
        ASSERT_EQ(sml_ad_open(), 0);
    }
    void stop_display()
    {
        playback_manager_stop();
        SML_Exit_Task();
        KXL_GX_Host_Exit();
    }

    /* Runs steps until both queues are empty. */
    void settle()
    {
        for (int i = 0; i < 50 && (XObj_HasMessage() || XObj_HasPointerEvent()); i++)
            XObj_Step();
    }
    void tap(int x, int y)
    {
        UIobj_PostTouch(XPTR_TOUCH, XPTR_PRESS, x, y, 0);
        settle();
        UIobj_PostTouch(XPTR_TOUCH, XPTR_RELEASE, x, y, 0);
        settle();
    }
    /* Taps the middle of an object. */
    void tap_obj(int h)
    {
        XRECT r{};
        ASSERT_EQ(UIobj_GetRect(h, &r), 0) << "object " << h;
        tap(r.x + r.w / 2, r.y + r.h / 2);
    }
    void post(int id, int p1 = 0, int p2 = 0)
    {
        UIobj_PostMsg(id, p1, p2, 0);
        settle();
    }
    /* n ticks of 50 ms, a step after each. */
    void ticks(int n)
    {
        for (int i = 0; i < n; i++) {
            XObj_Tick();
            XObj_Step();
        }
    }

    /* The used objects, by handle. */
    static std::vector<int> objects()
    {
        std::vector<int> out;
        for (int h = 1; h <= XOBJ_MAX; h++) {
            XOBJ *o = UIobj_Get(h);
            if (o != nullptr && (o->state & XOBJ_ST_USED))
                out.push_back(h);
        }
        return out;
    }
    /* The first text object showing exactly this text, 0 when none. */
    static int find_text(const std::string &text)
    {
        for (int h : objects()) {
            XOBJ *o = UIobj_Get(h);
            if ((o->style & XOBJ_STYLE_TEXT) && text == o->text)
                return h;
        }
        return 0;
    }
    /* The first button showing this image, 0 when none. */
    static int find_image(const std::string &name)
    {
        for (int h : objects()) {
            XOBJ *o = UIobj_Get(h);
            if (o->image_name != nullptr && name == o->image_name)
                return h;
        }
        return 0;
    }
    static std::string text_of(int h)
    {
        XOBJ *o = UIobj_Get(h);
        return o != nullptr && (o->state & XOBJ_ST_USED) ? o->text : "";
    }
    /* The texts of the file rows on display, top to bottom. */
    static std::vector<std::string> row_texts()
    {
        std::vector<std::pair<int, std::string>> rows;
        for (int h : objects()) {
            XOBJ *o = UIobj_Get(h);
            XOBJ *p = UIobj_Get(o->parent);
            if ((o->style & XOBJ_STYLE_TEXT) && p != nullptr && p->rect.x == 120 &&
                p->rect.w == 150 && p->rect.h == 25)
                rows.push_back({p->rect.y, o->text});
        }
        std::sort(rows.begin(), rows.end());
        std::vector<std::string> out;
        for (auto &r : rows)
            out.push_back(r.second);
        return out;
    }

    uint32_t px(int x, int y) const { return fb[static_cast<size_t>(y) * kW + x]; }

    /* The GUI's layer as PNG in the board's sim folder. */
    void screenshot(const std::string &name, bool alpha = false)
    {
        ScreenPicture pic;
        pic.width = kW;
        pic.height = kH;
        pic.argb = fb;
        pic.alpha = alpha;
        std::string err;
        std::filesystem::create_directories(board.path("/sim"));
        EXPECT_TRUE(png_write(board.path("/sim/" + name + ".png"), pic, err)) << err;
    }

    /* An empty file under the card. */
    void touch(const std::string &board_path) { kxtest::write_file(board.path(board_path), ""); }

    std::vector<uint32_t> fb;
};

} // namespace pbtest
