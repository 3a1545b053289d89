/*
 * kx_display_bench - what the picture path costs on this host:
 *   - the compositor's frame time (draw and present) on the 320 x 240 LCD
 *     and on 1920 x 1080 HDMI, showing a 1920 x 1080 camera picture that
 *     changes every frame, and the process's CPU time per second while
 *     the render loop runs at its 30 frames a second;
 *   - the scaler's time per driver-assistance window (640 x 560 cut from
 *     a 1920 x 1080 frame).
 *
 *   kx_display_bench [--seconds N] [--lcd]   (--lcd: the LCD figures only)
 *
 * Runs on a board root of its own under $TMPDIR, removed at the end.
 */
#include "KXL_CM.h"
#include "KXL_GXVO.h"
#include "KXL_SC.h"
#include "board_root.h"
#include "kx_fb.h"
#include "kxl_host.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
FILE *g_out = stderr; /* the figures; the libraries' own lines are dropped */

double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

/* Starts the displays and the compositor and shows the ring of camera
 * pictures on a layer of w x h on dev; false (and said) when it cannot. */
bool show_ring(const char *what, KX_VO_DEV dev, int layer, int w, int h, KX_VID_BUFFER *ring, int count)
{
    KXL_VO_Init();
    KX_VO_DEV_INFO lcd{-1, -1};
    KXL_VO_Set_DeviceConfig(KX_VO_DEV_LCD0, &lcd);
    KXL_VO_Set_LogicalSize(KX_VO_DEV_LCD0, lcd.PhyWidth, lcd.PhyHeight);
    if (dev == KX_VO_DEV_HDMI) {
        KX_VO_DEV_INFO hd{1920, 1080};
        KXL_VO_Set_DeviceConfig(KX_VO_DEV_HDMI, &hd);
        KXL_VO_Set_LogicalSize(KX_VO_DEV_HDMI, 1920, 1080);
    }
    if (KXL_GX_Init() != KX_GX_RET_OK) {
        fprintf(g_out, "%s: the compositor does not start\n", what);
        KXL_GX_Host_Exit();
        return false;
    }
    KXL_GX_Layer_Bind_VideoBuffer(layer, 1920, 1080, ring, count, KX_GX_PIXFMT_YUV420);
    KXL_GX_Layer_Set_Position(layer, dev, 0, 0, w, h, 0);
    KXL_GX_Layer_Set_Visible(layer, 1);
    KXL_GX_WaitSync();
    return true;
}

/* Feeds a ring of camera pictures to a layer for `seconds`, a new picture
 * each 1/27 s as the capture does; prints frame and CPU figures. */
void run_compositor(const char *what, KX_VO_DEV dev, int layer, int w, int h, int seconds)
{
    constexpr int kRing = 6;
    KX_VID_BUFFER ring[kRing] = {};
    if (KXL_CM_Alloc_Buffers(kRing, ring, 1920, 1080, 0) != 0) {
        fprintf(g_out, "%s: no buffers\n", what);
        return;
    }
    if (!show_ring(what, dev, layer, w, h, ring, kRing)) {
        KXL_CM_FreeMemory(kRing, ring, 0);
        return;
    }
    const uint64_t f0 = KXL_GX_Host_Frames();
    const double c0 = cpu_seconds();
    const auto t0 = Clock::now();
    uint64_t n = 0;
    while (Clock::now() - t0 < std::chrono::seconds(seconds)) {
        KX_VID_BUFFER &b = ring[n % kRing];
        KXL_VI_Host_Render_Scene(1, 0, n, 1920, 1080, &b);
        KXL_GX_Layer_Set_VideoBufferIndex(layer, static_cast<int32_t>(n % kRing));
        n++;
        std::this_thread::sleep_until(t0 + std::chrono::microseconds(n * 1000000 / 27));
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = cpu_seconds() - c0;
    const uint64_t frames = KXL_GX_Host_Frames() - f0;
    /* The scene drawing is the camera's work, not the compositor's. */
    const double sc0 = cpu_seconds();
    for (int i = 0; i < 27; i++)
        KXL_VI_Host_Render_Scene(1, 0, static_cast<uint64_t>(i), 1920, 1080, &ring[i % kRing]);
    const double scene = cpu_seconds() - sc0; /* a second's worth of camera pictures */
    fprintf(g_out,
            "%-28s %5.1f frames/s composed, CPU %.3f s a second, of which drawing the camera's pictures "
            "about %.3f (timed apart)\n",
            what, static_cast<double>(frames) / secs, cpu / secs, scene);
    KXL_GX_Host_Exit();
    KXL_CM_FreeMemory(kRing, ring, 0);
}

/* The render thread's drawing time per frame (draw and present), over
 * 60 frames of a picture that changes every frame. */
void run_frame_time(const char *what, KX_VO_DEV dev, int layer, int w, int h)
{
    constexpr int kRing = 6;
    KX_VID_BUFFER ring[kRing] = {};
    if (KXL_CM_Alloc_Buffers(kRing, ring, 1920, 1080, 0) != 0) {
        fprintf(g_out, "%s: no buffers\n", what);
        return;
    }
    for (int i = 0; i < kRing; i++)
        KXL_VI_Host_Render_Scene(1, 0, static_cast<uint64_t>(i), 1920, 1080, &ring[i]);
    if (!show_ring(what, dev, layer, w, h, ring, kRing)) {
        KXL_CM_FreeMemory(kRing, ring, 0);
        return;
    }
    double avg = 0, worst = 0;
    for (int i = 0; i < 64; i++) {
        KXL_GX_Layer_Set_VideoBufferIndex(layer, i % kRing);
        KXL_GX_WaitSync();
    }
    KXL_GX_Host_Frame_Time(&avg, &worst);
    fprintf(g_out, "%-28s frame time (draw and present): average %.2f ms, worst %.2f ms\n", what, avg * 1e3,
            worst * 1e3);
    KXL_GX_Host_Exit();
    KXL_CM_FreeMemory(kRing, ring, 0);
}

void run_scaler()
{
    KX_VID_BUFFER src{}, dst{};
    if (KXL_CM_Alloc_Buffers(1, &src, 1920, 1080, 0) != 0 || KXL_CM_Alloc_Buffers(1, &dst, 640, 560, 0) != 0)
        return;
    KXL_VI_Host_Render_Scene(1, 0, 0, 1920, 1080, &src);
    KXL_SC_Open();
    constexpr int kFrames = 2000;
    const auto t0 = Clock::now();
    int failed = 0;
    for (int i = 0; i < kFrames; i++)
        failed += KXL_SC_Scale_up_ROI(&src, 1920, 1080, KX_RECT{640, 300, 640, 560}, &dst, KX_RECT{0, 0, 640, 560}) != 0;
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / kFrames;
    const auto t1 = Clock::now();
    for (int i = 0; i < kFrames / 4; i++)
        KXL_SC_Scale_up_ROI(&src, 1920, 1080, KX_RECT{0, 0, 1920, 1080}, &dst, KX_RECT{0, 0, 640, 560});
    const double down = std::chrono::duration<double, std::micro>(Clock::now() - t1).count() / (kFrames / 4);
    fprintf(g_out, "scaler: driver-assistance window 640x560 cut from 1920x1080: %.1f us a frame (%d failed); "
           "whole 1920x1080 scaled to 640x560: %.1f us a frame\n",
           us, failed, down);
    KXL_CM_FreeMemory(1, &src, 0);
    KXL_CM_FreeMemory(1, &dst, 0);
}

void usage(FILE *to)
{
    fprintf(to, "usage: kx_display_bench [--seconds N] [--lcd]\n"
                "  --seconds N  seconds of each CPU measurement, a whole number 1-600 (default 5)\n"
                "  --lcd        the LCD figures only\n");
}

} // namespace

int main(int argc, char **argv)
{
    int seconds = 5;
    bool lcd_only = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return 0;
        }
        if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            char *end = nullptr;
            const long n = strtol(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || n < 1 || n > 600) {
                fprintf(stderr, "kx_display_bench: --seconds takes a whole number from 1 to 600, not '%s'\n",
                        argv[i]);
                return 2;
            }
            seconds = static_cast<int>(n);
        } else if (strcmp(argv[i], "--lcd") == 0) {
            lcd_only = true;
        } else {
            fprintf(stderr, "kx_display_bench: unknown option '%s'\n", argv[i]);
            usage(stderr);
            return 2;
        }
    }
    const char *tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr ? tmp : "/tmp") + "/kxbench.XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    setenv("KX_ROOT", tmpl.c_str(), 1);
    std::string err;
    if (kx_board_prepare_root(tmpl, err) != 0 || kx_fb_prepare() != 0) {
        fprintf(stderr, "board root: %s\n", err.c_str());
        return 1;
    }
    /* The figures go to standard output; the libraries' own lines away. */
    fflush(stdout);
    g_out = fdopen(dup(1), "w");
    if (g_out == nullptr || freopen("/dev/null", "w", stdout) == nullptr)
        return 1;
    setvbuf(g_out, nullptr, _IOLBF, 0);
    fprintf(g_out, "host: %ld processors\n", sysconf(_SC_NPROCESSORS_ONLN));
    run_frame_time("LCD 320x240", KX_VO_DEV_LCD0, KX_GX_LAYER_VIDEO0, 320, 240);
    if (!lcd_only)
        run_frame_time("HDMI 1920x1080", KX_VO_DEV_HDMI, KX_GX_LAYER_VIDEO2, 1920, 1080);
    run_compositor("live view, LCD 320x240", KX_VO_DEV_LCD0, KX_GX_LAYER_VIDEO0, 320, 180, seconds);
    if (!lcd_only) {
        run_compositor("HDMI 1920x1080", KX_VO_DEV_HDMI, KX_GX_LAYER_VIDEO2, 1920, 1080, seconds);
        run_scaler();
    }
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
    return 0;
}
