/*
 * sml_lc_test.cpp - the lens-correction element between the capture and a
 * raw-frame sink, over the GPU correction library: with a barrel table in
 * the table folder the frames passed on are warped, with the switch off
 * they pass unchanged; a missing or refused table name switches index 1
 * off, and switching it on again brings back the table it had.
 */
#include "sml_elements_fixture.h"
#include "sml_lc.h"

#include "lut_testing.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

constexpr uint32_t kW = 320, kH = 240;

struct Latest {
    std::mutex m;
    int calls = 0;
    kxtest::Yuv frame;
} g_latest;

int32_t keep_latest(KX_VID_BUFFER *buffer, uint32_t width, uint32_t height, uint32_t)
{
    kxtest::Yuv copy = kxtest::yuv_copy(*buffer, width, height);
    std::lock_guard lock(g_latest.m);
    g_latest.frame = std::move(copy);
    g_latest.calls++;
    return 0;
}

/* PSNR of a frame passed on after the next few, against the camera's. */
double next_psnr(const kxtest::Yuv &camera)
{
    int seen = 0;
    {
        std::lock_guard lock(g_latest.m);
        seen = g_latest.calls;
    }
    /* The frame in flight and the one the library holds go by first. */
    EXPECT_TRUE(kxtest::wait_until(
        [seen] {
            std::lock_guard lock(g_latest.m);
            return g_latest.calls >= seen + 4;
        },
        30s));
    std::lock_guard lock(g_latest.m);
    return kxtest::yuv_psnr(g_latest.frame, camera);
}

class SmlLens : public smltest::Elements {};

} // namespace

TEST_F(SmlLens, FramesPassCorrectedWhileSwitchedOnAndUnchangedWhileOff)
{
    /* The camera sees a still grid. */
    kxtest::Yuv camera(kW, kH);
    for (uint32_t y = 0; y < kH; y++)
        for (uint32_t x = 0; x < kW; x++)
            camera.y()[y * kW + x] = static_cast<uint8_t>(luttest::grid_y(static_cast<int>(x), static_cast<int>(y)));
    std::fill(camera.u(), camera.data.data() + camera.data.size(), 128);
    const std::string still = board.path("/sim/grid.yuv");
    kxtest::yuv_write_all(still, {camera});
    ASSERT_EQ(KXL_VI_Host_Set_File(1, still.c_str()), 0);
    /* A barrel table as the default table of the table folder. */
    ASSERT_EQ(mkdir(board.path("/mnt/nand1/ldc").c_str(), 0755), 0);
    const std::vector<uint8_t> table = luttest::warp_file();
    kxtest::write_file(board.path("/mnt/nand1/ldc/LDC_div16x16.lut"), std::string(table.begin(), table.end()));

    hb.stLDC[1] = SML_LC_STR{nullptr, true, kW, kH, {0, 0, 0, 0}, 30, 0, 0, 0, 1};
    capture(1, kW, kH, 30, SML_SRC_Q_LDC);
    ASSERT_EQ(create(FUNC_TYPE_LDC, 1, SML_SINK_VIDEOSRC, SML_SRC_Q_RAWDATA), SML_RET_OK);
    raw(1, keep_latest, SML_SINK_VIDEOSRC);
    SML_RD_Set_RawData_On(1);

    const double on = next_psnr(camera);
    printf("switched on: PSNR %.2f dB against the camera's picture\n", on);
    EXPECT_LT(on, 25.0) << "the frames passed on are the corrected ones";

    SML_LC_OnOff_Set(1, 0);
    EXPECT_GE(next_psnr(camera), 99.0) << "switched off: frames pass unchanged";

    SML_LC_OnOff_Set(1, 1);
    EXPECT_LT(next_psnr(camera), 25.0);

    for (const char *name : {"not_there.lut", "../ldc/LDC_div16x16.lut"}) {
        SCOPED_TRACE(name);
        std::string n = name;
        SML_LC_Loadfile_Change(n.data());
        EXPECT_GE(next_psnr(camera), 99.0) << "a table that cannot be loaded switches index 1 off";
        SML_LC_OnOff_Set(1, 1);
        EXPECT_LT(next_psnr(camera), 25.0) << "on again: the previous table still corrects";
    }
}
