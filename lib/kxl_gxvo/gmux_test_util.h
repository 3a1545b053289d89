/*
 * gmux_test_util.h - what the compositor's tests share: YUV pictures in
 * codec memory, the colour the compositor makes of them, pixel probes and
 * a test case with a board whose LCD (and HDMI) the compositor drives.
 */
#pragma once

#include "KXL_GXVO.h"
#include "kx_fb.h"
#include "kx_test.h"
#include "screen_png.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace gmuxtest {

struct Rgb {
    int r, g, b;
};

/* What the compositor's YUV conversion gives for 8-bit Y, U, V. */
inline Rgb rgb_of(int y, int u, int v)
{
    const double Y = y / 255.0, U = u / 255.0 - 0.5, V = v / 255.0 - 0.5;
    auto c = [](double x) { return static_cast<int>(std::lround(std::clamp(x, 0.0, 1.0) * 255)); };
    return Rgb{c(Y + 1.13983 * V), c(Y - 0.39465 * U - 0.58060 * V), c(Y + 2.03211 * U)};
}

inline ::testing::AssertionResult near(uint32_t argb, Rgb want, int tolerance = 6)
{
    const int r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    if (std::abs(r - want.r) <= tolerance && std::abs(g - want.g) <= tolerance && std::abs(b - want.b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << r << "," << g << "," << b << ") wanted (" << want.r << ","
                                         << want.g << "," << want.b << ")";
}

constexpr Rgb kBlack{0, 0, 0};

/* A YUV 4:2:0 picture in codec memory whose left and right halves differ. */
struct Picture {
    KX_VID_BUFFER buf{};
    int w, h;
    Picture(int width, int height, int yl, int ul, int vl, int yr, int ur, int vr) : w(width), h(height)
    {
        EXPECT_EQ(KXL_CM_Alloc_Buffers(1, &buf, static_cast<uint32_t>(w), static_cast<uint32_t>(h), 0), 0);
        paint(yl, ul, vl, yr, ur, vr);
    }
    void paint(int yl, int ul, int vl, int yr, int ur, int vr)
    {
        const int rows = (h + 15) / 16 * 16, cw = w / 2;
        for (int r = 0; r < rows; r++) {
            memset(buf.virt[0] + r * w, yl, static_cast<size_t>(w / 2));
            memset(buf.virt[0] + r * w + w / 2, yr, static_cast<size_t>(w - w / 2));
        }
        for (int r = 0; r < rows / 2; r++) {
            memset(buf.virt[1] + r * cw, ul, static_cast<size_t>(cw / 2));
            memset(buf.virt[1] + r * cw + cw / 2, ur, static_cast<size_t>(cw - cw / 2));
            memset(buf.virt[2] + r * cw, vl, static_cast<size_t>(cw / 2));
            memset(buf.virt[2] + r * cw + cw / 2, vr, static_cast<size_t>(cw - cw / 2));
        }
    }
    ~Picture() { KXL_CM_FreeMemory(1, &buf, 0); }
};

/* Left half reddish, right half bluish. */
constexpr int kL[3] = {120, 90, 200}, kR[3] = {100, 210, 110};

class Compositor : public kxtest::BoardTest {
  protected:
    void SetUp() override { ASSERT_EQ(kx_fb_prepare(), 0); }
    void TearDown() override { KXL_GX_Host_Exit(); }

    void start_lcd()
    {
        KXL_VO_Init();
        KX_VO_DEV_INFO info{-1, -1};
        KXL_VO_Set_DeviceConfig(KX_VO_DEV_LCD0, &info);
        /* as the display element: the panel's size in landscape */
        KXL_VO_Set_LogicalSize(KX_VO_DEV_LCD0, std::max(info.PhyWidth, info.PhyHeight),
                               std::min(info.PhyWidth, info.PhyHeight));
        KXL_VO_Start(KX_VO_DEV_LCD0);
    }
    void start_hdmi()
    {
        KX_VO_DEV_INFO info{1920, 1080};
        KXL_VO_Set_DeviceConfig(KX_VO_DEV_HDMI, &info);
        KXL_VO_Set_LogicalSize(KX_VO_DEV_HDMI, 1920, 1080);
        KXL_VO_Set_Rotate(KX_VO_DEV_HDMI, 0);
        KXL_VO_Start(KX_VO_DEV_HDMI);
    }
    /* Binds a picture to a layer and shows it at a rectangle. */
    void show(int layer, Picture &p, KX_VO_DEV dev, int x, int y, int w, int h, int z)
    {
        ASSERT_EQ(KXL_GX_Layer_Bind_VideoBuffer(layer, p.w, p.h, &p.buf, 1, KX_GX_PIXFMT_YUV420), KX_GX_RET_OK);
        KXL_GX_Layer_Set_Position(layer, dev, x, y, w, h, z);
        KXL_GX_Layer_Set_Visible(layer, 1);
    }
    ScreenPicture screen(const char *which = "lcd")
    {
        EXPECT_EQ(KXL_GX_WaitSync(), KX_GX_RET_OK);
        ScreenPicture pic;
        std::string err;
        EXPECT_TRUE(screen_read(which, pic, err)) << err;
        return pic;
    }
};

} // namespace gmuxtest

using namespace gmuxtest;
