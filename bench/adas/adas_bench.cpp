/*
 * adas_bench - how long the driver-assistance engine takes per frame.
 *
 *   adas_bench [--frames N] [SCENE ...]
 *
 * Renders each road scene (default: the day, dusk, night and town scenes
 * of the repository) as the engine's 640x560 frames at 15 frames a second,
 * then runs the engine's frame loop over them with the whole process on one
 * core, the pedestrian thread included, and prints the time per frame
 * (mean, median, 95th percentile, largest) of the whole frame and of the
 * halving and pre-filters alone. The detectors that are built run; those
 * still to come cost nothing yet. Gates nothing.
 */
#include "adas_ctx.h"
#include "adas_globals.h"
#include "adas_prefilter.h"
#include "adas_process_m.h"
#include "adas_process_pd.h"
#include "adas_resize.h"
#include "adas_testing.h"
#include "board_root.h"
#include "commonipc.h"
#include "roadscene.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Frame {
    std::vector<uint8_t> y, u, v;
    uint16_t kmh;
};

struct Stats {
    double mean, median, p95, max;
};

Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    Stats s{};
    if (v.empty())
        return s;
    double sum = 0;
    for (double x : v)
        sum += x;
    s.mean = sum / static_cast<double>(v.size());
    s.median = v[v.size() / 2];
    s.p95 = v[std::min(v.size() - 1, v.size() * 95 / 100)];
    s.max = v.back();
    return s;
}

double ms_since(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

/* The whole process on the first core it may use. */
int pin_to_one_core()
{
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
        return -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
        if (CPU_ISSET(cpu, &allowed)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            return sched_setaffinity(0, sizeof(one), &one) == 0 ? cpu : -1;
        }
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    int frames = 150;
    std::vector<std::string> scenes;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--frames") == 0 && i + 1 < argc)
            frames = std::max(1, atoi(argv[++i]));
        else if (argv[i][0] != '-')
            scenes.push_back(argv[i]);
        else {
            fprintf(stderr, "usage: adas_bench [--frames N] [SCENE ...]\n");
            return 2;
        }
    }
    if (scenes.empty())
        scenes = {"motorway_day", "lane_departure_dusk", "motorway_night", "urban_pedestrian"};

    /* queues of our own, removed at the end */
    setenv("KX_IPC_OFFSET", std::to_string(static_cast<long>(getpid() % 0x7FFE + 1) << 16).c_str(), 1);
    kx_board_remove_ipc();
    const int cpu = pin_to_one_core();
    printf("adas_bench: %d frames a scene, the engine on cpu %d alone\n", frames, cpu);
    printf("%-22s %28s   %28s\n", "", "whole frame, ms", "halving and pre-filters, ms");
    printf("%-22s %6s %6s %6s %6s   %6s %6s %6s %6s\n", "scene", "mean", "median", "p95", "max", "mean",
           "median", "p95", "max");

    adastest::Segments seg;
    ShareMsgQueueOpen();
    ctx.enable.store(1);
    /* the engine's output, not the figures, would flood the terminal */
    fflush(stdout);
    const int saved = dup(1);
    auto quiet = [&](bool on) {
        fflush(stdout);
        if (on) {
            FILE *null = freopen("/dev/null", "w", stdout);
            (void)null;
        } else {
            dup2(saved, 1);
        }
    };

    for (const std::string &name : scenes) {
        roadscene::Scene scene;
        std::string err;
        if (!roadscene::load_scene(std::string(KX_SCENE_DIR) + "/" + name + ".scene", scene, err)) {
            fprintf(stderr, "adas_bench: %s\n", err.c_str());
            continue;
        }
        std::vector<Frame> clip(static_cast<size_t>(frames));
        for (int n = 0; n < frames; n++) {
            Frame &f = clip[static_cast<size_t>(n)];
            f.y.resize(ADAS_Y_SIZE);
            f.u.resize(ADAS_UV_SIZE);
            f.v.resize(ADAS_UV_SIZE);
            const double t = std::fmod(n / 15.0, scene.duration);
            roadscene::render(scene, t, roadscene::View::adas(), {f.y.data(), f.u.data(), f.v.data(), 640, 560});
            f.kmh = static_cast<uint16_t>(roadscene::state_at(scene, t).speed_kmh);
        }
        quiet(true);
        ShmMainSegment &s = seg.main();
        s.main.tLdw_On = s.main.tFcw_On = s.main.tG2g_On = 1;
        s.main.uVssValid = 'A';
        adas_frame_loop_init();
        adas_take_reload();
        adas_reload();
        std::vector<double> whole, pre;
        for (int n = 0; n < frames; n++) {
            const Frame &f = clip[static_cast<size_t>(n)];
            _IMAGE_DATA *slot = adas_slot(n & 1);
            memcpy(slot->arYbuf, f.y.data(), ADAS_Y_SIZE);
            memcpy(slot->arUbuf, f.u.data(), ADAS_UV_SIZE);
            memcpy(slot->arVbuf, f.v.data(), ADAS_UV_SIZE);
            slot->uLuminance = scene.luminance_class();
            s.main.uInVss = f.kmh;
            adas_slot_set_state(slot, 1);
            const auto t0 = Clock::now();
            adas_frame_process(n & 1);
            whole.push_back(ms_since(t0));

            static uint8_t y[76800], cb[38400], cr[38400];
            static uint8_t band[76800], e1[76800], e2[76800];
            const auto t1 = Clock::now();
            YUVResize640_320_YUV422(slot->arYbuf + 80 * 640, slot->arUbuf + 40 * 320,
                                    slot->arVbuf + 40 * 320, y, cb, cr);
            GoldFilter(y, cb, cr, band, ctx.uW1);
            if (m_DayMode == 0) {
                AveragingSmoothing(y, e1);
            } else {
                PrewittEdgeDetectionY(y, band, e1, 0);
                PrewittEdgeDetection(y, e2, 45);
                CrCbFilter(cr, cb, band);
            }
            pre.push_back(ms_since(t1));
        }
        adas_frame_loop_exit();
        quiet(false);
        const Stats a = stats(whole), b = stats(pre);
        printf("%-22s %6.2f %6.2f %6.2f %6.2f   %6.2f %6.2f %6.2f %6.2f\n", name.c_str(), a.mean, a.median,
               a.p95, a.max, b.mean, b.median, b.p95, b.max);
        fflush(stdout);
    }
    DestoryPDMsg();
    kx_board_remove_ipc();
    return 0;
}
