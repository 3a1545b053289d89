/*
 * gui.settings_testutil.h - the settings screens in a test's own process:
 * the toolkit on a 320 x 240 frame buffer in memory with the program's own
 * image package and fonts, taps and GUI messages posted through the
 * toolkit and its steps run by the test (no tick thread: the test ticks),
 * what an object on the screen shows, and PNG pictures of the screen saved
 * into the board root (sim/screens/<name>.png).
 */
#pragma once

#include "gui.settings.h"
#include "kx_test.h"
#include "process.h"
#include "screen_png.h"
#include "system.cfg.h"
#include "system.setup.h"
#include "ui.api.h"
#include "ui.data.h"

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace settingstest {

class Gui {
  public:
    static constexpr int kW = 320;
    static constexpr int kH = 240;

    /* Starts the toolkit; the board root must exist (KX_ROOT set). */
    void start()
    {
        UIApp_SetTickThread(0);
        fb_.assign(static_cast<size_t>(kW) * kH, 0);
        XObj_ClearStop();
        ASSERT_EQ(XObj_SetPort(UIApp_PortOps()), 0);
        XOBJ_START_CFG cfg = {kW, kH, 0, 0, fb_.data()};
        ASSERT_EQ(XObj_Start(&cfg), 0);
        Touch_ResetCalibration();
        std::string bin = kx_bin_dir();
        set_nbf_image_name((bin + "/wyd_image.nbf").c_str());
        set_nbf_font16_name((bin + "/fnt16.nbf").c_str());
        set_nbf_font18_name((bin + "/fnt18.nbf").c_str());
        set_nbf_font24_name((bin + "/fnt24.nbf").c_str());
        set_nbf_font28_name((bin + "/fnt28.nbf").c_str());
        set_ui_start_flag(1);
        settings_set_format_wait_ms(0);
    }

    void stop()
    {
        UIobj_DestroyAll();
        XObj_End();
        XObj_ClearPort();
    }

    /* Runs steps until both queues are empty. */
    void drain()
    {
        for (int i = 0; i < 20 && (XObj_HasMessage() || XObj_HasPointerEvent()); i++)
            XObj_Step();
    }

    void tap(int x, int y)
    {
        UIobj_PostTouch(XPTR_TOUCH, XPTR_PRESS, x, y, XPOST_REPLACE);
        XObj_Step();
        UIobj_PostTouch(XPTR_TOUCH, XPTR_RELEASE, x, y, XPOST_REPLACE);
        XObj_Step();
        drain();
    }

    /* Taps the middle of the visible, touchable object whose top left
     * corner is (x, y); false when there is none. */
    bool tap_object(int x, int y)
    {
        int h = object_at(x, y);
        if (h == 0)
            return false;
        XOBJ *o = UIobj_Get(h);
        tap(o->rect.x + o->rect.w / 2, o->rect.y + o->rect.h / 2);
        return true;
    }

    void post(int id, int p1 = 0, int p2 = 0)
    {
        UIobj_PostMsg(id, p1, p2, 0);
        drain();
    }

    /* Lets ms of toolkit time pass, then runs a step (the timers). */
    void pass_ms(int ms)
    {
        for (int i = 0; i < ms / XTIMER_TICK_MS; i++)
            XObj_Tick();
        XObj_Step();
    }

    /* The topmost visible object whose top left corner is (x, y) on the
     * screen (absolute), 0 when none. */
    static int object_at(int x, int y)
    {
        int best = 0;
        for (int h = 1; h <= XOBJ_MAX; h++) {
            XOBJ *o = UIobj_Get(h);
            if (UIobj_Check(h, 0) != 0 || (o->state & XOBJ_ST_VISIBLE) == 0)
                continue;
            if (o->rect.x == x && o->rect.y == y && (best == 0 || o->depth >= UIobj_Get(best)->depth))
                best = h;
        }
        return best;
    }

    /* The picture name of the object at (x, y), "" when none. */
    static std::string image_at(int x, int y)
    {
        int h = object_at(x, y);
        const char *n = h != 0 ? UIobj_Get(h)->image_name : nullptr;
        return n != nullptr ? n : "";
    }

    /* The names of every object's picture on the screen. */
    static std::vector<std::string> images()
    {
        std::vector<std::string> out;
        for (int h = 1; h <= XOBJ_MAX; h++) {
            XOBJ *o = UIobj_Get(h);
            if (UIobj_Check(h, 0) == 0 && o->image_name != nullptr)
                out.emplace_back(o->image_name);
        }
        return out;
    }

    static bool shows(const std::string &image)
    {
        for (const std::string &n : images())
            if (n == image)
                return true;
        return false;
    }

    /* Composes the screen and saves it as PNG into the board root. */
    void screenshot(const kxtest::BoardRoot &board, const std::string &name)
    {
        XObj_RedrawAll();
        ScreenPicture pic;
        pic.width = kW;
        pic.height = kH;
        pic.alpha = true;
        pic.argb = fb_;
        std::string dir = board.path("/sim/screens");
        std::filesystem::create_directories(dir);
        std::string err;
        EXPECT_TRUE(png_write(dir + "/" + name + ".png", pic, err)) << err;
        std::string head = kxtest::read_file(dir + "/" + name + ".png").substr(0, 8);
        EXPECT_EQ(head, std::string("\x89PNG\r\n\x1a\n", 8)) << name;
        /* the screen is drawn: more than a few pixels are not transparent */
        size_t drawn = 0;
        for (uint32_t p : fb_)
            drawn += (p >> 24) != 0;
        EXPECT_GT(drawn, fb_.size() / 2) << name << " is mostly empty";
    }

    uint32_t px(int x, int y) const { return fb_[static_cast<size_t>(y) * kW + x]; }

  private:
    std::vector<uint32_t> fb_;
};

/* A picture name in the menu language's folder, made apart from the
 * screens' own names (which the screens keep and change). */
inline std::string lang(const char *name)
{
    char buf[100];
    GetLanguagePath(buf, name);
    return buf;
}

/* The board's setup as the screens start with it: defaults, feature
 * switches as given, the working copies equal to the live setup. */
inline void fresh_setups()
{
    DefaultSetupConfig();
    DefaultFeatureConfig();
    memcpy(&tmpUsetup, &stUsetup, sizeof(CFG_SETUP));
    memcpy(&mirrorUsetup, &stUsetup, sizeof(CFG_SETUP));
}

/* An INI file as Python's configparser reads it (keys as written):
 * "section.key" -> value; empty when the file cannot be read. */
inline std::map<std::string, std::string> ini_read(const std::string &file)
{
    std::string out;
    std::string cmd = "python3 -c 'import configparser,sys; c=configparser.ConfigParser(strict=False, "
                      "interpolation=None); c.optionxform=str; c.read(sys.argv[1]); "
                      "[print(s + \".\" + k + \"=\" + v) for s in c.sections() for k, v in c.items(s)]' '" +
                      file + "'";
    std::map<std::string, std::string> values;
    if (kxtest::run_command(cmd, &out) != 0)
        return values;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
        at = end == std::string::npos ? out.size() : end + 1;
    }
    return values;
}

} // namespace settingstest
