/*
 * xobj_bench - the GUI toolkit's composition and blitter.
 *
 *   xobj_bench [--benchmark_...]
 *
 * BM_ComposeScreen redraws the whole 320 x 240 screen with twenty visible
 * objects as a menu page has them: a full-screen opaque background, a
 * title bar, tab column, twelve buttons with alpha edges, four text lines
 * and a popup, every object but the first alpha-blended onto the work
 * buffer, then the copy to the frame buffer. The blend benchmarks run one
 * 320-pixel row per pixel format the blitter converts (ARGB8888 blended and
 * copied, glyph coverage, RGB565, ARGB4444), reported per pixel.
 */
#include "xobj.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

struct Screen {
    std::vector<uint32_t> fb = std::vector<uint32_t>(320 * 240);
    Screen()
    {
        UIApp_SetTickThread(0);
        XObj_SetPort(UIApp_PortOps());
        XOBJ_START_CFG cfg = {320, 240, 0, 0, fb.data()};
        XObj_Start(&cfg);
    }
    ~Screen()
    {
        UIobj_DestroyAll();
        XObj_End();
        XObj_ClearPort();
    }
};

/* Fills an object with a picture whose alpha varies (round edges). */
void paint(int h, uint32_t rgb)
{
    XOBJ *o = UIobj_Get(h);
    for (int y = 0; y < o->surface.h; y++)
        for (int x = 0; x < o->surface.w; x++) {
            int edge = std::min({x, y, o->surface.w - 1 - x, o->surface.h - 1 - y});
            uint32_t a = edge >= 3 ? 0xFF : static_cast<uint32_t>(edge * 80);
            uint32_t v = a << 24 | rgb;
            memcpy(o->surface.pixels + (y * o->surface.w + x) * 4, &v, 4);
        }
}

void BM_ComposeScreen(benchmark::State &state)
{
    Screen s;
    int root = UIobj_Create(0, 0, 0, 0, 320, 240);
    UIobj_Fill(root, 0xFFF4F6F8);
    paint(UIobj_Create(0, root, 0, 0, 320, 35), 0x1F2D3D);
    paint(UIobj_Create(0, root, 0, 35, 97, 205), 0x33475B);
    for (int i = 0; i < 12; i++)
        paint(UIobj_Create(0, root, 105 + (i % 3) * 70, 45 + (i / 3) * 48, 64, 40), 0x1A8FD6);
    for (int i = 0; i < 4; i++)
        paint(UIobj_Create(0, root, 8, 50 + i * 50, 80, 18), 0xDDE6EE);
    paint(UIobj_Create(0, root, 114, 74, 190, 140), 0xFFFFFF);
    int objects = 0;
    for (int i = 1; i <= XOBJ_MAX; i++)
        objects += UIobj_Check(i, 0) == 0;
    for (auto _ : state)
        XObj_RedrawAll();
    state.counters["objects"] = objects;
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ComposeScreen)->Unit(benchmark::kMicrosecond);

void BM_BlendRow(benchmark::State &state)
{
    int format = static_cast<int>(state.range(0));
    int blend = static_cast<int>(state.range(1));
    int bpp = XObj_BytesPerPixel(format);
    std::vector<uint8_t> src(320 * bpp), dst(320 * 4, 0x80);
    for (size_t i = 0; i < src.size(); i++)
        src[i] = static_cast<uint8_t>(i * 37);
    XSURFACE s = {320, 1, 320 * bpp, format, bpp, static_cast<uint32_t>(src.size()), src.data()};
    XSURFACE d = {320, 1, 320 * 4, XFMT_ARGB8888, 4, static_cast<uint32_t>(dst.size()), dst.data()};
    for (auto _ : state) {
        UIobj_Surface_Blit(&d, 0, 0, &s, 0, 0, 320, 1, blend);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * 320);
}
BENCHMARK(BM_BlendRow)
    ->ArgNames({"format", "blend"})
    ->Args({XFMT_ARGB8888, 1})
    ->Args({XFMT_ARGB8888, 0})
    ->Args({XFMT_RGB565A8, 1})
    ->Args({XFMT_RGB565, 0})
    ->Args({XFMT_ARGB4444, 1});

} // namespace

BENCHMARK_MAIN();
