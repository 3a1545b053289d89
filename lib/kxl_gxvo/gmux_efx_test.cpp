/*
 * gmux_efx_test.cpp - slide transitions on the LCD: the captured screen
 * covers the redrawn GUI until the slide starts, the slide takes eleven
 * frames, its middle shows the old and the new screen side by side (on
 * opposite sides for the two directions), and its end shows the new one.
 */
#include "gmux_test_util.h"
#include "kx_fb.h"
#include "kx_memory_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>

namespace {

constexpr uint32_t kOld = 0xFFC00000; /* opaque red */
constexpr uint32_t kNew = 0xFF0000C0; /* opaque blue */

bool close_to(uint32_t a, uint32_t b)
{
    for (int shift : {0, 8, 16})
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 24)
            return false;
    return true;
}

struct Census {
    int old_px = 0, new_px = 0, other = 0;
    double new_cx = 0, new_cy = 0; /* where the new screen's pixels are, on average */
};

Census census(const ScreenPicture &p)
{
    Census c;
    for (uint32_t y = 0; y < p.height; y++)
        for (uint32_t x = 0; x < p.width; x++) {
            const uint32_t v = p.at(x, y);
            if (close_to(v, kOld)) {
                c.old_px++;
            } else if (close_to(v, kNew)) {
                c.new_px++;
                c.new_cx += x;
                c.new_cy += y;
            } else {
                c.other++;
            }
        }
    if (c.new_px > 0) {
        c.new_cx /= c.new_px;
        c.new_cy /= c.new_px;
    }
    return c;
}

class SlideTransition : public Compositor {
  protected:
    uint32_t *osd = nullptr;
    void start_gui()
    {
        start_lcd();
        ASSERT_EQ(KXL_GX_Init(), KX_GX_RET_OK);
        ASSERT_EQ(KXL_GX_Layer_Bind_VideoBuffer(KX_GX_LAYER_OSD0, 320, 240, nullptr, 2, KX_GX_PIXFMT_ARGB8888),
                  KX_GX_RET_OK);
        KXL_GX_Layer_Set_Position(KX_GX_LAYER_OSD0, KX_VO_DEV_LCD0, 0, 0, 320, 240, 5);
        KXL_GX_Layer_Set_Visible(KX_GX_LAYER_OSD0, 1);
        osd = reinterpret_cast<uint32_t *>(KXL_GX_Layer_Get_VideoBufferVirtualPointer(KX_GX_LAYER_OSD0, 0));
        ASSERT_NE(osd, nullptr);
    }
    void paint(uint32_t argb)
    {
        std::fill(osd, osd + 320 * 240, argb);
        kx_memory_publish(osd); /* the GUI's frame-buffer update */
    }
    void save(const ScreenPicture &p, const std::string &name)
    {
        std::string err;
        EXPECT_TRUE(png_write(board.path("/sim/" + name + ".png"), p, err)) << err;
    }
};

} // namespace

TEST_F(SlideTransition, TheOldScreenSlidesAwayInElevenFrames)
{
    start_gui();
    struct Case {
        const char *name;
        KX_GX_RET (*start)(void);
    } cases[] = {
        {"right_to_left", KXL_GX_Efx_Transition_Start_RightToLeft},
        {"left_to_right", KXL_GX_Efx_Transition_Start_LeftToRight},
    };
    Census middle[2];
    uint64_t images = 0;
    for (int k = 0; k < 2; k++) {
        const Case &c = cases[k];
        paint(kOld);
        Census before = census(screen());
        ASSERT_EQ(before.old_px, 320 * 240) << c.name;

        ASSERT_EQ(KXL_GX_Efx_Transition_Prepare(), KX_GX_RET_OK) << c.name;
        if (k == 0)
            images = KXL_GX_Host_Images_Made();
        else
            EXPECT_EQ(KXL_GX_Host_Images_Made(), images) << "a second preparation captures into the same layer";
        paint(kNew);
        ScreenPicture covered = screen();
        EXPECT_EQ(census(covered).old_px, 320 * 240) << c.name << ": the captured screen covers the redrawn GUI";

        KXL_GX_Host_Efx_Hold(5);
        ASSERT_EQ(c.start(), KX_GX_RET_OK);
        ASSERT_TRUE(kxtest::wait_until([] { return KXL_GX_Host_Efx_Counter() == 5; }, std::chrono::seconds(30)))
            << c.name;
        ScreenPicture mid = screen();
        save(mid, std::string("slide_") + c.name + "_frame5");
        middle[k] = census(mid);
        EXPECT_GT(middle[k].old_px, 0) << c.name << ": the old screen is still partly there";
        EXPECT_GT(middle[k].new_px, 0) << c.name << ": the new screen is partly in";
        /* across the screen, as the board's panel shows it */
        EXPECT_NEAR(middle[k].new_cy, 120, 8) << c.name << ": the new screen comes in sideways";
        EXPECT_GT(std::abs(middle[k].new_cx - 160), 40) << c.name << ": from one side";
        EXPECT_EQ(KXL_GX_Host_Efx_Counter(), 5) << "held";

        KXL_GX_Host_Efx_Hold(-1);
        ASSERT_EQ(KXL_GX_Efx_Transition_Wait(), KX_GX_RET_OK) << c.name;
        EXPECT_EQ(KXL_GX_Host_Efx_Frames(), 11) << c.name;
        ScreenPicture end = screen();
        save(end, std::string("slide_") + c.name + "_end");
        EXPECT_EQ(census(end).new_px, 320 * 240) << c.name << ": only the new screen at the end";
        KXL_GX_HOST_LAYER l{};
        KXL_GX_Host_Get_Layer(KX_GX_LAYER_USER_GL0, &l);
        EXPECT_EQ(l.visible, 0) << "the captured screen is hidden";
    }
    /* The two directions bring the new screen in from opposite sides. */
    const double dx = middle[0].new_cx - 160, dy = middle[0].new_cy - 120;
    const double ex = middle[1].new_cx - 160, ey = middle[1].new_cy - 120;
    EXPECT_LT(dx * ex + dy * ey, 0) << "new screen's centre at (" << middle[0].new_cx << "," << middle[0].new_cy
                                    << ") and (" << middle[1].new_cx << "," << middle[1].new_cy << ")";
}

TEST_F(SlideTransition, NothingDrawnNoCaptureUntilALayerIsDrawnAgain)
{
    start_gui();
    paint(kOld);
    screen();
    KXL_GX_Layer_Set_Visible(KX_GX_LAYER_OSD0, 0);
    std::atomic<bool> done{false};
    KX_VID_BUFFER *cap = nullptr;
    std::thread t([&] {
        cap = KXL_GX_Efx_CaptureSurface(KX_VO_DEV_LCD0);
        done.store(true);
    });
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(KXL_GX_WaitSync(), KX_GX_RET_OK);
    EXPECT_FALSE(done.load()) << "not served while nothing is drawn";
    KXL_GX_Layer_Set_Visible(KX_GX_LAYER_OSD0, 1);
    t.join();
    ASSERT_NE(cap, nullptr) << "served once a layer is drawn";
    const auto *px = reinterpret_cast<const uint32_t *>(cap->virt[0]);
    uint32_t col = 0, row = 0; /* the captured picture is the panel's memory */
    kx_fb_lcd_upright(240, 320, 160, 120, &col, &row);
    EXPECT_TRUE(close_to(px[row * 240 + col], kOld)) << std::hex << px[row * 240 + col];
}

namespace {

/* Four opaque colours a screen's quarters or halves are painted in. */
enum Hue : char { RED = 'R', GREEN = 'G', BLUE = 'B', YELLOW = 'Y', MAGENTA = 'M', CYAN = 'C', NONE = '.' };

Hue hue_of(uint32_t argb)
{
    const int r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    auto on = [](int v) { return v > 160; };
    auto off = [](int v) { return v < 60; };
    if (on(r) && off(g) && off(b))
        return RED;
    if (off(r) && on(g) && off(b))
        return GREEN;
    if (off(r) && off(g) && on(b))
        return BLUE;
    if (on(r) && on(g) && off(b))
        return YELLOW;
    if (on(r) && off(g) && on(b))
        return MAGENTA;
    if (off(r) && on(g) && on(b))
        return CYAN;
    return NONE;
}

uint32_t argb_of(Hue h)
{
    switch (h) {
    case RED: return 0xFFFF0000;
    case GREEN: return 0xFF00FF00;
    case BLUE: return 0xFF0000FF;
    case YELLOW: return 0xFFFFFF00;
    case MAGENTA: return 0xFFFF00FF;
    case CYAN: return 0xFF00FFFF;
    default: return 0xFF000000;
    }
}

/* The hues met along row y from left to right, each run once, black and
 * mixed pixels left out: "RG" for a row that shows red, then green. */
std::string hues_along(const ScreenPicture &p, uint32_t y)
{
    std::string seen;
    for (uint32_t x = 0; x < p.width; x++) {
        const Hue h = hue_of(p.at(x, y));
        if (h != NONE && (seen.empty() || seen.back() != h))
            seen.push_back(h);
    }
    return seen;
}

} // namespace

TEST_F(SlideTransition, MidwayBothScreensShowSideBySideAndUnmirrored)
{
    /* The old screen in quarters (red, green over blue, yellow), the new
     * one in halves (magenta, cyan). The captured old screen shows exactly
     * as it was; halfway through a slide each row of the LCD shows the old
     * screen's left and right, then the new screen's, or the other way
     * round, each still reading left to right and top to bottom. */
    start_gui();
    auto paint_quarters = [&](Hue tl, Hue tr, Hue bl, Hue br) {
        for (int y = 0; y < 240; y++)
            for (int x = 0; x < 320; x++)
                osd[y * 320 + x] = argb_of(y < 120 ? (x < 160 ? tl : tr) : (x < 160 ? bl : br));
        kx_memory_publish(osd);
    };
    const struct Case {
        const char *name;
        KX_GX_RET (*start)(void);
        const char *top, *bottom; /* hues along a row of the upper and the lower half */
    } cases[] = {
        {"right_to_left", KXL_GX_Efx_Transition_Start_RightToLeft, "RGMC", "BYMC"},
        {"left_to_right", KXL_GX_Efx_Transition_Start_LeftToRight, "MCRG", "MCBY"},
    };
    for (const Case &c : cases) {
        paint_quarters(RED, GREEN, BLUE, YELLOW);
        const ScreenPicture before = screen();
        ASSERT_EQ(KXL_GX_Efx_Transition_Prepare(), KX_GX_RET_OK) << c.name;
        paint_quarters(MAGENTA, CYAN, MAGENTA, CYAN);
        const ScreenPicture covered = screen();
        ASSERT_EQ(covered.width, before.width);
        size_t differ = 0;
        for (size_t i = 0; i < before.argb.size(); i++)
            differ += (covered.argb[i] & 0xFFFFFF) != (before.argb[i] & 0xFFFFFF);
        EXPECT_EQ(differ, 0u) << c.name << ": the captured screen shows as it was";

        KXL_GX_Host_Efx_Hold(5);
        ASSERT_EQ(c.start(), KX_GX_RET_OK) << c.name;
        ASSERT_TRUE(kxtest::wait_until([] { return KXL_GX_Host_Efx_Counter() == 5; }, std::chrono::seconds(30)))
            << c.name;
        const ScreenPicture mid = screen();
        save(mid, std::string("slide_quarters_") + c.name + "_frame5");
        for (uint32_t y : {80u, 100u})
            EXPECT_EQ(hues_along(mid, y), c.top) << c.name << ": row " << y;
        for (uint32_t y : {140u, 160u})
            EXPECT_EQ(hues_along(mid, y), c.bottom) << c.name << ": row " << y;
        KXL_GX_Host_Efx_Hold(-1);
        ASSERT_EQ(KXL_GX_Efx_Transition_Wait(), KX_GX_RET_OK) << c.name;
    }
}
