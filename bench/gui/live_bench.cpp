/*
 * live_bench - the live view's composition with its real object set.
 *
 *   live_bench [--benchmark_...]
 *
 * The view is built by Draw_Main from the image package and fonts beside
 * the program, on a 320 x 240 frame buffer in memory, in a board root of
 * its own (removed at the end). BM_LiveCompose redraws the whole screen as
 * the view's 200 ms timer does once the capture rate is known: the bar with
 * its five buttons, the six overlay layers, the boxes and texts, with a
 * lane departure, a collision warning, a pedestrian and a blinker shown.
 * BM_LiveDisplayCompose does the same in the driving display. BM_LiveResult
 * is one engine result from its post to the end of its handling (record
 * copy, warning update, texts); the handler's redraw of the view waits for
 * a known capture rate, which a program without a camera never has, so the
 * composition is the other two figures.
 */
#include "gui.internal.h"
#include "gui.live.h"
#include "gui.screens.h"
#include "process.h"
#include "system.setup.h"
#include "ui.api.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Screen {
    std::vector<uint32_t> fb = std::vector<uint32_t>(320 * 240);
    std::string image = kx_bin_dir() + "/wyd_image.nbf";
    std::string font16 = kx_bin_dir() + "/fnt16.nbf";
    std::string font28 = kx_bin_dir() + "/fnt28.nbf";
    explicit Screen(int mode)
    {
        UIApp_SetTickThread(0);
        XObj_SetPort(UIApp_PortOps());
        XOBJ_START_CFG cfg = {320, 240, 0, 0, fb.data()};
        XObj_Start(&cfg);
        set_nbf_image_name(image.c_str());
        set_nbf_font16_name(font16.c_str());
        set_nbf_font28_name(font28.c_str());
        set_ui_start_flag(1);
        DefaultSetupConfig();
        stUsetup.usFcw_On = stUsetup.usLdw_On = stUsetup.usBnw_On = 1;
        stUsetup.usDisplayTTCOnOff = 1;
        live_reset();
        Draw_Main();
        if (mode == LIVE_MODE_DISPLAY)
            Draw_mode_display(0, nullptr);
        result({0, 0x04 | 0x01, 0x10, 0x00, 0x80, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0x02});
        g_live.blink_phase = 1;
        Thrd_Dispaly_ADAS(g_live.v.container, nullptr);
    }
    ~Screen()
    {
        UIobj_DestroyAll();
        XObj_End();
        XObj_ClearPort();
    }
    void result(const std::array<uint8_t, 16> &rec)
    {
        UIAPI_INMsgSys_AdasResult(0, rec.data());
        while (XObj_HasMessage())
            XObj_Step();
    }
};

int count_objects()
{
    int n = 0;
    for (int i = 1; i <= XOBJ_MAX; i++)
        n += UIobj_Check(i, 0) == 0;
    return n;
}

void compose(benchmark::State &state, int mode)
{
    Screen s(mode);
    for (auto _ : state)
        XObj_RedrawAll();
    state.counters["objects"] = count_objects();
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}

void BM_LiveCompose(benchmark::State &state)
{
    compose(state, LIVE_MODE_NORMAL);
}
BENCHMARK(BM_LiveCompose)->Unit(benchmark::kMicrosecond);

void BM_LiveDisplayCompose(benchmark::State &state)
{
    compose(state, LIVE_MODE_DISPLAY);
}
BENCHMARK(BM_LiveDisplayCompose)->Unit(benchmark::kMicrosecond);

void BM_LiveResult(benchmark::State &state)
{
    Screen s(LIVE_MODE_NORMAL);
    std::array<uint8_t, 16> rec = {0, 0x01, 0x02, 0, 0x29, 0x09, 0x01};
    for (auto _ : state)
        s.result(rec);
    state.counters["results_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LiveResult)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    /* a board root of its own: the view's requests touch board files */
    char root[] = "/tmp/live_bench.XXXXXX";
    if (mkdtemp(root) == nullptr)
        return 1;
    setenv("KX_ROOT", root, 1);
    benchmark::Initialize(&argc, argv);
    int rc = 0;
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        rc = 2;
    else
        benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(root);
    return rc;
}
