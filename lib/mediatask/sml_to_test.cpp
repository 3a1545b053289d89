/*
 * sml_to_test.cpp - the text-overlay element between a capture and the
 * next stage: it calls the overlay callback on every frame while its
 * switch is on, hands the marked frame on only after the callback, and
 * drops frames while stopped.
 */
#include "sml_elements_fixture.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using smltest::g_raw;

namespace {

constexpr uint32_t kW = 320, kH = 240;
std::atomic<int> g_drawn{0};

/* Draws "1CH" at (40, 40) as the main application's front callback does. */
int32_t draw(KX_VID_BUFFER *buffer, uint32_t width, uint32_t height, uint32_t index)
{
    g_drawn++;
    return SML_TO_Draw_TextOverlay(buffer, static_cast<int32_t>(width), static_cast<int32_t>(height),
                                   static_cast<int32_t>(index), "1CH", 40, 40, 1);
}

class SmlOverlay : public smltest::Elements {
  protected:
    void SetUp() override
    {
        smltest::Elements::SetUp();
        g_drawn = 0;
        /* a still picture: every captured frame is the same */
        still = kxtest::Yuv(kW, kH);
        for (uint32_t r = 0; r < kH; r++)
            for (uint32_t c = 0; c < kW; c++)
                still.y()[r * kW + c] = static_cast<uint8_t>(60 + (c + r) / 8);
        std::fill(still.u(), still.v() + kW * kH / 4, 128);
        const std::string path = board.path("/sim/still.yuv");
        kxtest::yuv_write_all(path, {still});
        KXL_VI_Host_Set_File(0, path.c_str());
        g_raw.reset(1000);
        capture(0, kW, kH, 30, SML_SRC_Q_TEXTOVERLAY);
        overlay(0, draw, SML_SRC_Q_RAWDATA);
        raw(0, smltest::raw_sink, 8);
        SML_RD_Set_RawData_On(0);
    }

    /* How far the text box of the newest delivered frame is from the still. */
    double text_box_difference()
    {
        std::lock_guard lock(g_raw.m);
        if (g_raw.kept.empty())
            return -1;
        return kxtest::y_mean_abs_diff(g_raw.kept.back(), still, 40, 40, 72, 32);
    }

    kxtest::Yuv still;
};

} // namespace

TEST_F(SmlOverlay, FramesGoOnMarkedWhileTheSwitchIsOn)
{
    EXPECT_EQ(SML_TO_Get_TextOverlay_Status(0), 1) << "on from the element's start";
    ASSERT_TRUE(kxtest::wait_until([] { return g_raw.count() >= 5; }, 20s));
    EXPECT_GT(text_box_difference(), 40.0);
    std::lock_guard lock(g_raw.m);
    EXPECT_EQ(kxtest::y_mean_abs_diff(g_raw.kept.back(), still, 200, 120, 100, 100), 0.0)
        << "nothing drawn outside the text";
    EXPECT_GE(g_drawn.load(), g_raw.calls) << "every frame handed on was drawn on first";
}

TEST_F(SmlOverlay, SwitchedOffTheFramesGoOnUnmarked)
{
    ASSERT_TRUE(kxtest::wait_until([] { return g_raw.count() >= 2; }, 20s));
    SML_TO_Set_TextOverlay_Off(0);
    EXPECT_EQ(SML_TO_Get_TextOverlay_Status(0), 0);
    std::this_thread::sleep_for(100ms);
    const int drawn = g_drawn.load();
    g_raw.reset(1000);
    ASSERT_TRUE(kxtest::wait_until([] { return g_raw.count() >= 5; }, 20s));
    EXPECT_EQ(g_drawn.load(), drawn) << "the callback is not called";
    EXPECT_EQ(text_box_difference(), 0.0);
}

TEST_F(SmlOverlay, StoppedElementNeitherDrawsNorHandsOn)
{
    ASSERT_TRUE(kxtest::wait_until([] { return g_raw.count() >= 2; }, 20s));
    SML_Stop_Task(FUNC_TYPE_TEXTOVERLAY);
    std::this_thread::sleep_for(100ms);
    const int drawn = g_drawn.load(), delivered = g_raw.count();
    const uint64_t captured = KXL_VI_Host_Frames(0);
    ASSERT_TRUE(kxtest::wait_until([captured] { return KXL_VI_Host_Frames(0) >= captured + 10; }, 20s));
    EXPECT_EQ(g_drawn.load(), drawn);
    EXPECT_EQ(g_raw.count(), delivered);
}
