/*
 * kx_display_bench - what the picture path costs on this host:
 *   - the compositor on the board's screens as the board fills them: the
 *     LCD (the panel's 240 x 320 portrait memory, a 320 x 240 picture)
 *     with the front camera's 1920 x 1080 frames in the live view, the
 *     rear camera's 1280 x 720 frames in the corner and the GUI's layer
 *     over both; HDMI 1920 x 1080 with the front camera full screen and
 *     the rear in the corner; and both at once, as the board composes
 *     them when it shows on HDMI. The cameras publish new frames at 27
 *     and 30 frames a second, the GUI redraws part of its layer ten times
 *     a second. For each: the render thread's work per frame (taking up
 *     changes, uploading pictures, drawing and presenting; its pacing
 *     sleep left out) in wall time as median and worst, and the render
 *     thread's own CPU time for it as median (the software renderer's
 *     threads, when it has some, work besides); the frames composed per
 *     second and the process's CPU time per second, every thread's;
 *   - the scaler's time per driver-assistance window (640 x 560 cut from
 *     a 1920 x 1080 frame).
 *
 *   kx_display_bench [--seconds N] [--lcd] [--boards N]
 *
 * --boards runs N such benchmarks at once, each a process with a board
 * root of its own, as N boards on one host; their lines carry "board k:".
 * The host's load average is printed before and after: the figures are
 * only as quiet as the host was. Each run uses a board root of its own
 * under $TMPDIR, removed at the end.
 */
#include "KXL_CM.h"
#include "KXL_GXVO.h"
#include "KXL_SC.h"
#include "board_root.h"
#include "kx_fb.h"
#include "kx_memory_watch.h"
#include "kxl_host.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
FILE *g_out = stderr;     /* the figures; the libraries' own lines are dropped */
std::string g_tag;        /* "board k: " when several run at once */

double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

double worst(const std::vector<double> &v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

std::string load_average()
{
    std::ifstream in("/proc/loadavg");
    double a = 0, b = 0, c = 0;
    in >> a >> b >> c;
    char text[64];
    snprintf(text, sizeof text, "%.2f %.2f %.2f", a, b, c);
    return text;
}

/* A camera: a ring of different frames of the default drive, drawn once
 * beforehand (drawing them is the camera's work, not the compositor's). */
struct Camera {
    static constexpr int kRing = 6;
    int w, h;
    double fps;
    KX_VID_BUFFER ring[kRing] = {};
    bool ok = false;
    Camera(int width, int height, double rate, uint32_t seed) : w(width), h(height), fps(rate)
    {
        ok = KXL_CM_Alloc_Buffers(kRing, ring, static_cast<uint32_t>(w), static_cast<uint32_t>(h), 0) == 0;
        for (int i = 0; ok && i < kRing; i++)
            KXL_VI_Host_Render_Scene(seed, 0, static_cast<uint64_t>(i) * 9, static_cast<uint32_t>(w),
                                     static_cast<uint32_t>(h), &ring[i]);
    }
    ~Camera()
    {
        if (ok)
            KXL_CM_FreeMemory(kRing, ring, 0);
    }
    Camera(const Camera &) = delete;
    Camera &operator=(const Camera &) = delete;
};

struct Placement {
    int layer;
    KX_VO_DEV dev;
    int x, y, w, h, z;
    Camera *cam;
};

/* The outputs configured as the display element does: the LCD from its
 * frame buffer at its landscape size, HDMI when asked. */
void configure_outputs(bool hdmi)
{
    KXL_VO_Init();
    KX_VO_DEV_INFO lcd{-1, -1};
    KXL_VO_Set_DeviceConfig(KX_VO_DEV_LCD0, &lcd);
    KXL_VO_Set_LogicalSize(KX_VO_DEV_LCD0, std::max(lcd.PhyWidth, lcd.PhyHeight),
                           std::min(lcd.PhyWidth, lcd.PhyHeight));
    KXL_VO_Start(KX_VO_DEV_LCD0);
    if (hdmi) {
        KX_VO_DEV_INFO hd{1920, 1080};
        KXL_VO_Set_DeviceConfig(KX_VO_DEV_HDMI, &hd);
        KXL_VO_Set_LogicalSize(KX_VO_DEV_HDMI, 1920, 1080);
        KXL_VO_Set_Rotate(KX_VO_DEV_HDMI, 0);
        KXL_VO_Start(KX_VO_DEV_HDMI);
    }
}

/* Composes the placements (and the GUI's layer on the LCD when gui) for
 * `seconds` while the cameras and the GUI publish new pictures; prints
 * the figures. */
void run_screens(const char *what, const std::vector<Placement> &places, bool hdmi, bool gui, int seconds)
{
    configure_outputs(hdmi);
    if (KXL_GX_Init() != KX_GX_RET_OK) {
        fprintf(g_out, "%s%s: the compositor does not start\n", g_tag.c_str(), what);
        KXL_GX_Host_Exit();
        return;
    }
    for (const Placement &p : places) {
        KXL_GX_Layer_Bind_VideoBuffer(p.layer, p.cam->w, p.cam->h, p.cam->ring, Camera::kRing, KX_GX_PIXFMT_YUV420);
        KXL_GX_Layer_Set_Position(p.layer, p.dev, p.x, p.y, p.w, p.h, p.z);
        KXL_GX_Layer_Set_Visible(p.layer, 1);
    }
    uint32_t *osd = nullptr;
    if (gui) {
        KXL_GX_Layer_Bind_VideoBuffer(KX_GX_LAYER_OSD0, 320, 240, nullptr, 2, KX_GX_PIXFMT_ARGB8888);
        KXL_GX_Layer_Set_Position(KX_GX_LAYER_OSD0, KX_VO_DEV_LCD0, 0, 0, 320, 240, 5);
        KXL_GX_Layer_Set_Antialias(KX_GX_LAYER_OSD0, 1);
        KXL_GX_Layer_Set_Visible(KX_GX_LAYER_OSD0, 1);
        osd = reinterpret_cast<uint32_t *>(KXL_GX_Layer_Get_VideoBufferVirtualPointer(KX_GX_LAYER_OSD0, 0));
    }
    KXL_GX_WaitSync();

    const uint64_t f0 = KXL_GX_Host_Frames();
    const double c0 = cpu_seconds();
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::seconds(seconds);
    std::vector<uint64_t> shown(places.size(), 0);
    uint64_t redraws = 0;
    while (Clock::now() < end) {
        /* the next event: a camera frame or a GUI redraw */
        auto next = end;
        for (size_t i = 0; i < places.size(); i++)
            next = std::min(next, t0 + std::chrono::microseconds(static_cast<int64_t>(
                                           static_cast<double>(shown[i]) * 1e6 / places[i].cam->fps)));
        if (osd != nullptr)
            next = std::min(next, t0 + std::chrono::milliseconds(redraws * 100));
        std::this_thread::sleep_until(next);
        const auto now = Clock::now();
        for (size_t i = 0; i < places.size(); i++) {
            const auto due = t0 + std::chrono::microseconds(static_cast<int64_t>(static_cast<double>(shown[i]) * 1e6 /
                                                                                 places[i].cam->fps));
            if (now >= due) {
                KXL_GX_Layer_Set_VideoBufferIndex(places[i].layer, static_cast<int32_t>(shown[i] % Camera::kRing));
                shown[i]++;
            }
        }
        if (osd != nullptr && now >= t0 + std::chrono::milliseconds(redraws * 100)) {
            /* the clock and the speed in a corner of the live view */
            const uint32_t c = 0xFF000000u | static_cast<uint32_t>(redraws * 40 % 256) << 8 | 0xC0u;
            for (int y = 200; y < 230; y++)
                for (int x = 10; x < 110; x++)
                    osd[y * 320 + x] = c;
            kx_memory_publish(osd);
            redraws++;
        }
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu_used = cpu_seconds() - c0;
    const uint64_t frames = KXL_GX_Host_Frames() - f0;
    std::vector<double> wall(static_cast<size_t>(std::min<uint64_t>(frames, 1024))), cpu(wall.size());
    const int n = KXL_GX_Host_Frame_Work(wall.data(), cpu.data(), static_cast<int>(wall.size()));
    wall.resize(static_cast<size_t>(n));
    cpu.resize(static_cast<size_t>(n));
    fprintf(g_out,
            "%s%-30s frame work median %6.2f ms, worst %6.2f ms (%d frames; render thread's CPU median %.2f ms); "
            "%5.1f frames/s composed; CPU %.3f s a second\n",
            g_tag.c_str(), what, median(wall) * 1e3, worst(wall) * 1e3, n, median(cpu) * 1e3,
            static_cast<double>(frames) / secs, cpu_used / secs);
    KXL_GX_Host_Exit();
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
    fprintf(g_out, "%sscaler: driver-assistance window 640x560 cut from 1920x1080: %.1f us a frame (%d failed); "
           "whole 1920x1080 scaled to 640x560: %.1f us a frame\n",
           g_tag.c_str(), us, failed, down);
    KXL_CM_FreeMemory(1, &src, 0);
    KXL_CM_FreeMemory(1, &dst, 0);
}

/* One board's worth: every figure, on a board root of its own. */
int run_board(int seconds, bool lcd_only)
{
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
        std::error_code ec;
        std::filesystem::remove_all(tmpl, ec);
        return 1;
    }
    /* The figures go to standard output; the libraries' own lines away. */
    fflush(stdout);
    g_out = fdopen(dup(1), "w");
    if (g_out == nullptr || freopen("/dev/null", "w", stdout) == nullptr)
        return 1;
    setvbuf(g_out, nullptr, _IOLBF, 0);
    {
        Camera front(1920, 1080, 27.0, 1), rear(1280, 720, 30.0, 2);
        if (!front.ok || !rear.ok) {
            fprintf(g_out, "%sno codec memory for the cameras' frames\n", g_tag.c_str());
        } else {
            const std::vector<Placement> lcd = {{KX_GX_LAYER_VIDEO0, KX_VO_DEV_LCD0, 0, 0, 320, 240, 0, &front},
                                                {KX_GX_LAYER_VIDEO1, KX_VO_DEV_LCD0, 160, 0, 160, 120, 1, &rear}};
            const std::vector<Placement> hd = {{KX_GX_LAYER_VIDEO2, KX_VO_DEV_HDMI, 0, 0, 1920, 1080, 3, &front},
                                               {KX_GX_LAYER_VIDEO3, KX_VO_DEV_HDMI, 960, 0, 960, 540, 4, &rear}};
            run_screens("LCD 320x240 (portrait panel)", lcd, false, true, seconds);
            if (!lcd_only) {
                run_screens("HDMI 1920x1080", hd, true, false, seconds);
                std::vector<Placement> both = lcd;
                both.insert(both.end(), hd.begin(), hd.end());
                run_screens("LCD and HDMI together", both, true, true, seconds);
            }
        }
    }
    if (!lcd_only)
        run_scaler();
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
    return 0;
}

void usage(FILE *to)
{
    fprintf(to, "usage: kx_display_bench [--seconds N] [--lcd] [--boards N]\n"
                "  --seconds N  seconds of each screen's measurement, a whole number 1-600 (default 5)\n"
                "  --lcd        the LCD figures only\n"
                "  --boards N   N boards at once, 1-8 (default 1)\n");
}

/* A whole number in [lo, hi] from text, or -1 (said). */
int whole(const char *option, const char *text, int lo, int hi)
{
    char *end = nullptr;
    const long n = strtol(text, &end, 10);
    if (end == text || *end != '\0' || n < lo || n > hi) {
        fprintf(stderr, "kx_display_bench: %s takes a whole number from %d to %d, not '%s'\n", option, lo, hi, text);
        return -1;
    }
    return static_cast<int>(n);
}

} // namespace

int main(int argc, char **argv)
{
    int seconds = 5, boards = 1;
    bool lcd_only = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return 0;
        }
        if ((strcmp(argv[i], "--seconds") == 0 || strcmp(argv[i], "--boards") == 0) && i + 1 < argc) {
            const bool is_seconds = strcmp(argv[i], "--seconds") == 0;
            const int n = whole(argv[i], argv[i + 1], 1, is_seconds ? 600 : 8);
            if (n < 0)
                return 2;
            (is_seconds ? seconds : boards) = n;
            i++;
        } else if (strcmp(argv[i], "--lcd") == 0) {
            lcd_only = true;
        } else {
            fprintf(stderr, "kx_display_bench: unknown option '%s'\n", argv[i]);
            usage(stderr);
            return 2;
        }
    }
    printf("host: %ld processors, load average %s before\n", sysconf(_SC_NPROCESSORS_ONLN), load_average().c_str());
    fflush(stdout);
    if (boards == 1) {
        const int rc = run_board(seconds, lcd_only);
        fprintf(g_out, "host: load average %s after\n", load_average().c_str());
        return rc;
    }
    /* N boards at once: one process each, started before any thread is. */
    std::vector<pid_t> pids;
    for (int k = 1; k <= boards; k++) {
        const pid_t pid = fork();
        if (pid == 0) {
            g_tag = "board " + std::to_string(k) + ": ";
            _exit(run_board(seconds, lcd_only));
        }
        if (pid > 0)
            pids.push_back(pid);
    }
    int rc = pids.size() == static_cast<size_t>(boards) ? 0 : 1;
    for (pid_t pid : pids) {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            rc = 1;
    }
    printf("host: load average %s after\n", load_average().c_str());
    return rc;
}
