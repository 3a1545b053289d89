/*
 * gmux_efx_test.cpp - slide transitions on the LCD: the captured screen
 * covers the redrawn GUI until the slide starts, the slide takes eleven
 * frames, its middle shows the old and the new screen side by side (on
 * opposite sides for the two directions), and its end shows the new one.
 */
#include "gmux_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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
    EXPECT_TRUE(close_to(px[120 * 320 + 160], kOld)) << std::hex << px[120 * 320 + 160];
}
