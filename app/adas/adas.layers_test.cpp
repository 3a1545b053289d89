/*
 * adas.layers_test.cpp - the drawing layers of the engine's debugging
 * views: what is drawn into the ARGB layer's memory is on the LCD over the
 * live view; both layers start cleared; a layer that cannot be had gives
 * its memory back; freeing a shown buffer takes it off the screen first.
 */
#include "adas.pump.h"

#include "KXL_CM.h"
#include "KXL_GXVO.h"
#include "kx_fb.h"
#include "kx_memory_watch.h"
#include "kx_test.h"
#include "screen_png.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

class AdasLayers : public kxtest::BoardTest {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(kx_fb_prepare(), 0);
        KXL_VO_Init();
        KX_VO_DEV_INFO info{-1, -1};
        KXL_VO_Set_DeviceConfig(KX_VO_DEV_LCD0, &info);
        KXL_VO_Set_LogicalSize(KX_VO_DEV_LCD0, std::max(info.PhyWidth, info.PhyHeight),
                               std::min(info.PhyWidth, info.PhyHeight)); /* landscape, as the display element */
        KXL_VO_Start(KX_VO_DEV_LCD0);
        ASSERT_EQ(KXL_GX_Init(), KX_GX_RET_OK);
    }
    void TearDown() override { KXL_GX_Host_Exit(); }

    ScreenPicture lcd()
    {
        EXPECT_EQ(KXL_GX_WaitSync(), KX_GX_RET_OK);
        ScreenPicture pic;
        std::string err;
        EXPECT_TRUE(screen_read("lcd", pic, err)) << err;
        return pic;
    }
};

uint32_t rgb(uint32_t argb) { return argb & 0xFFFFFFu; }

TEST_F(AdasLayers, WhatTheEngineDrawsIsOnTheLcd)
{
    /* The live view under it: a black camera picture. */
    KX_VID_BUFFER cam{};
    ASSERT_EQ(KXL_CM_Alloc_Buffers(1, &cam, 320, 240, 0), 0);
    memset(cam.virt[0], 16, static_cast<size_t>(cam.sizes[0]));
    memset(cam.virt[1], 128, static_cast<size_t>(cam.sizes[1]));
    memset(cam.virt[2], 128, static_cast<size_t>(cam.sizes[2]));
    ASSERT_EQ(KXL_GX_Layer_Bind_VideoBuffer(KX_GX_LAYER_VIDEO0, 320, 240, &cam, 1, KX_GX_PIXFMT_YUV420),
              KX_GX_RET_OK);
    KXL_GX_Layer_Set_Position(KX_GX_LAYER_VIDEO0, KX_VO_DEV_LCD0, 0, 0, 320, 240, 0);
    KXL_GX_Layer_Set_Visible(KX_GX_LAYER_VIDEO0, 1);

    KX_VID_BUFFER fb{};
    ASSERT_EQ(adas_fb_alloc(&fb, 320, 240, 0), 0);
    ASSERT_NE(fb.virt[0], nullptr);
    auto *px = reinterpret_cast<uint32_t *>(fb.virt[0]);
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++)
            EXPECT_EQ(px[y * 320 + x], 0u) << "cleared";
    for (int y = 60; y < 100; y++)
        for (int x = 100; x < 180; x++)
            px[y * 320 + x] = 0xFFFF0000; /* opaque red: a warning box */
    kx_memory_publish(px);          /* drawn: the host's GPU takes it */
    ScreenPicture pic = lcd();
    EXPECT_EQ(rgb(pic.at(140, 80)), 0xFF0000u) << "inside the box";
    EXPECT_LT(rgb(pic.at(20, 200)) >> 16, 40u) << "transparent elsewhere: the camera";

    ASSERT_EQ(adas_fb_free(&fb), 0);
    EXPECT_EQ(fb.virt[0], nullptr);
    EXPECT_LT(rgb(lcd().at(140, 80)) >> 16, 40u) << "taken off the screen with its memory";

    /* The debugging view's layer: w x h x 3 bytes, cleared. */
    KX_VID_BUFFER dbg{};
    ASSERT_EQ(adas_debugfb_alloc(&dbg, 320, 240, 0), 0);
    ASSERT_EQ(dbg.sizes[0], 320 * 240 * 3);
    for (int i = 0; i < dbg.sizes[0]; i++)
        ASSERT_EQ(dbg.virt[0][i], 0) << "byte " << i;
    EXPECT_EQ(adas_fb_free(&dbg), 0);
    KXL_GX_Layer_UnBind_VideoBuffer(KX_GX_LAYER_VIDEO0);
    KXL_GX_WaitSync();
    KXL_CM_FreeMemory(1, &cam, 0);
}

TEST_F(AdasLayers, RefusedLayersGiveTheirMemoryBack)
{
    const struct {
        int w, h;
        bool debug;
        const char *why;
    } cases[] = {
        {0, 240, false, "no width"},
        {320, 5000, false, "taller than any layer"},
        {320, -4, true, "negative height"},
    };
    for (const auto &c : cases) {
        KX_VID_BUFFER b{};
        EXPECT_EQ(c.debug ? adas_debugfb_alloc(&b, c.w, c.h, 0) : adas_fb_alloc(&b, c.w, c.h, 0), -1) << c.why;
        EXPECT_EQ(b.virt[0], nullptr) << c.why << ": nothing kept";
    }
    EXPECT_EQ(adas_fb_alloc(nullptr, 320, 240, 0), -1);
    EXPECT_EQ(adas_fb_free(nullptr), -1);
}

} // namespace
