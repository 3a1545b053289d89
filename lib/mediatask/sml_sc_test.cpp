/*
 * sml_sc_test.cpp - the scaler element on the driver-assistance path:
 * capture -> scaler -> raw-frame element, as the main application's
 * display chain builds it. The window is cut at its size and rate, its
 * pixels are those ffmpeg's crop gives for the same input frame, a failed
 * scale hands nothing on, and the geometry can be changed while running.
 */
#include "sml_elements_fixture.h"
#include "sml_sc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using smltest::g_raw;

namespace {

constexpr uint32_t kView = 2; /* the front camera's second capture path */
constexpr SML_SC_STR kAdasWindow = {640, 300, 640, 560, 640, 560, 0, 15, 0};

class SmlScaler : public smltest::Elements {
  protected:
    /* The display chain's driver-assistance feed, delivery on. */
    void adas_feed(uint32_t w, uint32_t h, uint32_t fps, SML_SC_STR sc = kAdasWindow)
    {
        capture(kView, w, h, fps, SML_SRC_Q_SCALER);
        scaler(kView, sc, SML_SRC_Q_RAWDATA);
        raw(kView);
        SML_RD_Set_RawData_On(kView);
    }
};

} // namespace

TEST_F(SmlScaler, DriverAssistanceWindowAtFifteenFramesASecond)
{
    adas_feed(1920, 1080, 27);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(kxtest::wait_until([] { return g_raw.count() >= 45; }, 30s));
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const uint64_t captured = KXL_VI_Host_Frames(kView);
    const int delivered = g_raw.count();
    {
        std::lock_guard lock(g_raw.m);
        EXPECT_EQ(g_raw.width, 640u);
        EXPECT_EQ(g_raw.height, 560u);
        EXPECT_EQ(g_raw.index, kView);
        EXPECT_TRUE(g_raw.sizes_ok);
        EXPECT_EQ(g_raw.sizes[0], 358400) << "the frame pump takes exactly these planes";
        EXPECT_EQ(g_raw.sizes[1], 89600);
        EXPECT_EQ(g_raw.sizes[2], 89600);
    }
    /* At most 15 of every 27 captured frames go on (the thinning itself is
     * KxlVi.SkipFrameThinsToTheAskedRate); fewer on a host too busy for
     * the scaler to keep up, as its queue then drops frames. */
    const double expected = static_cast<double>(captured) * 15.0 / 27.0;
    EXPECT_LE(delivered, expected + 3.0) << captured << " captured";
    printf("driver-assistance frames: %d in %.2f s (%.1f a second), %llu captured\n", delivered, secs,
           delivered / secs, static_cast<unsigned long long>(captured));
}

TEST_F(SmlScaler, WindowPixelsMatchFfmpegsCropOfTheSameFrame)
{
    KX_REQUIRE_TOOL("ffmpeg");
    const std::string in = board.path("/sim/camera.yuv"), cut = board.path("/sim/cut.yuv");
    ASSERT_EQ(kxtest::run_command("ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=27 -frames:v 6 "
                                  "-pix_fmt yuv420p -f rawvideo -y " + in),
              0);
    ASSERT_EQ(kxtest::run_command("ffmpeg -v error -f rawvideo -pix_fmt yuv420p -s 1920x1080 -i " + in +
                                  " -vf crop=640:560:640:300 -f rawvideo -y " + cut),
              0);
    const std::vector<kxtest::Yuv> reference = kxtest::yuv_read_all(cut, 640, 560);
    ASSERT_EQ(reference.size(), 6u);

    g_raw.reset(12);
    KXL_VI_Host_Set_File(kView, in.c_str());
    adas_feed(1920, 1080, 27);
    ASSERT_TRUE(kxtest::wait_until(
        [] {
            std::lock_guard lock(g_raw.m);
            return g_raw.kept.size() >= 12;
        },
        30s));
    SML_Exit_Task();
    std::set<size_t> matched;
    double worst = 99.0;
    for (const kxtest::Yuv &got : g_raw.kept) {
        double best = 0;
        size_t which = 0;
        for (size_t i = 0; i < reference.size(); i++) {
            const double p = kxtest::yuv_psnr(got, reference[i]);
            if (p > best) {
                best = p;
                which = i;
            }
        }
        EXPECT_GT(best, 40.0) << "a delivered window matches no input frame's crop";
        matched.insert(which);
        worst = std::min(worst, best);
    }
    printf("PSNR of %zu windows against ffmpeg's crop: at least %.1f dB (99 = identical)\n", g_raw.kept.size(),
           worst);
    EXPECT_GE(matched.size(), 3u) << "the windows follow the moving input";
}

TEST_F(SmlScaler, AFailedScaleHandsNothingOn)
{
    /* Whatever the target buffer still holds is an old picture: the frame
     * pump must never take it for a new one. */
    KXL_SC_Host_Fail_Scales(1 << 30);
    adas_feed(640, 480, 30, SML_SC_STR{0, 0, 320, 240, 320, 240, 0, 30, 0});
    ASSERT_TRUE(kxtest::wait_until([] { return KXL_VI_Host_Frames(kView) >= 20; }, 20s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(g_raw.count(), 0);
    KXL_SC_Host_Fail_Scales(0);
    EXPECT_TRUE(kxtest::wait_until([] { return g_raw.count() >= 5; }, 20s)) << "scaling again, frames flow again";
}

TEST_F(SmlScaler, GeometryChangedWhileStoppedAppliesToTheNextFrames)
{
    adas_feed(640, 480, 30, SML_SC_STR{0, 0, 320, 240, 320, 240, 0, 30, 0});
    ASSERT_TRUE(kxtest::wait_until([] { return g_raw.count() >= 3; }, 20s));
    SML_Stop_Task(FUNC_TYPE_SCALER);
    std::this_thread::sleep_for(200ms);
    static SML_SC_STR whole = {0, 0, 640, 480, 160, 120, 0, 10, 0};
    EXPECT_EQ(SML_SC_Param_Resetting(&whole, kView, 1), 0);
    EXPECT_EQ(SML_SC_Param_Resetting(&whole, 8, 0), -1) << "no ninth index";
    EXPECT_EQ(SML_SC_Param_Resetting(nullptr, kView, 0), -1);
    g_raw.reset(0);
    SML_Start_Task(FUNC_TYPE_SCALER);
    ASSERT_TRUE(kxtest::wait_until([] { return g_raw.count() >= 3; }, 20s));
    std::lock_guard lock(g_raw.m);
    EXPECT_EQ(g_raw.width, 160u);
    EXPECT_EQ(g_raw.height, 120u);
    EXPECT_TRUE(g_raw.sizes_ok);
}

TEST_F(SmlScaler, EveryScalerTakesTheGeometryOfTheLastOneStarted)
{
    capture(2, 640, 480, 30, SML_SRC_Q_SCALER);
    capture(3, 640, 480, 30, SML_SRC_Q_SCALER);
    scaler(2, SML_SC_STR{0, 0, 640, 480, 320, 240, 0, 30, 0}, SML_SRC_Q_RAWDATA);
    scaler(3, SML_SC_STR{0, 0, 640, 480, 160, 120, 0, 30, 0}, SML_SRC_Q_RAWDATA);
    static std::atomic<uint32_t> widths[4];
    for (auto &w : widths)
        w = 0;
    auto widest = [](KX_VID_BUFFER *, uint32_t width, uint32_t, uint32_t index) -> int32_t {
        widths[index & 3] = width;
        return 0;
    };
    raw(2, widest);
    raw(3, widest);
    SML_RD_Set_RawData_On(2);
    SML_RD_Set_RawData_On(3);
    ASSERT_TRUE(kxtest::wait_until([] { return widths[2] != 0 && widths[3] != 0; }, 20s));
    EXPECT_EQ(widths[2].load(), 160u);
    EXPECT_EQ(widths[3].load(), 160u);
}

TEST_F(SmlScaler, OutputBuffersAreHalfTheCaptureRing)
{
    adas_feed(640, 480, 30, SML_SC_STR{0, 0, 320, 240, 320, 240, 0, 30, 0});
    ASSERT_TRUE(kxtest::wait_until([] { return g_raw.count() >= 1; }, 20s));
    /* The capture stand-in keeps six buffers: three scaled ones, in turn. */
    KX_VID_BUFFER *bufs = __SML_SC_Get_Channel_BufferPoint(kView);
    ASSERT_NE(bufs, nullptr);
    EXPECT_NE(bufs[2].virt[0], nullptr);
    EXPECT_EQ(bufs[3].virt[0], nullptr);
    std::set<int32_t> slots;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (slots.size() < 3 && std::chrono::steady_clock::now() < end) {
        slots.insert(__SML_SC_Get_BufferIndexOfChannel(kView));
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(slots, (std::set<int32_t>{0, 1, 2}));
    EXPECT_EQ(__SML_SC_Get_Channel_BufferPoint(8), nullptr) << "never past the table";
}
