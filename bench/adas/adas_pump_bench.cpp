/*
 * adas_pump_bench - what torvan's side of the engine costs per frame.
 *
 *   adas_pump_bench [--frames N]
 *
 * Feeds rendered driver-assistance frames (640x560) to the frame pump's
 * copy into the shared frame slots, and makes the PC tool's 320x240 JPEG of
 * them, on a board root and System V keys of its own (removed at the end);
 * prints the time of one copy and of one JPEG (mean, median, 95th
 * percentile, largest). Gates nothing.
 */
#include "ViduLog.h"
#include "adas.pump.h"
#include "adas.trans.h"
#include "board_root.h"
#include "commonipc.h"
#include "share.manager.h"
#include "system.setup.h"

#include "roadscene.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void print(const char *what, std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v)
        sum += x;
    printf("%-34s %7.3f %7.3f %7.3f %7.3f\n", what, sum / static_cast<double>(v.size()), v[v.size() / 2],
           v[std::min(v.size() - 1, v.size() * 95 / 100)], v.back());
}

} // namespace

int main(int argc, char **argv)
{
    int frames = 300;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            frames = std::max(1, atoi(argv[++i]));
        } else {
            fprintf(stderr, "usage: adas_pump_bench [--frames N]\n");
            return 2;
        }
    }
    const char *tmp = getenv("TMPDIR");
    std::string root = std::string(tmp != nullptr ? tmp : "/tmp") + "/adas_pump_bench.XXXXXX";
    if (mkdtemp(root.data()) == nullptr) {
        perror("adas_pump_bench: mkdtemp");
        return 1;
    }
    std::filesystem::create_directories(root + "/tmp");
    setenv("KX_ROOT", root.c_str(), 1);
    setenv("KX_IPC_OFFSET", std::to_string(static_cast<long>(getpid() % 0x7FFE + 1) << 16).c_str(), 1);
    kx_board_remove_ipc();

    shmeminfo info;
    if (ui_bb_shm_start(&info) == 0 || share_memory_attach() != 1) {
        fprintf(stderr, "adas_pump_bench: no shared memory\n");
        kx_board_remove_ipc();
        std::filesystem::remove_all(root);
        return 1;
    }
    stUsetup = oCFG_Setup_Default;
    touch_pid("pump_pid");
    g_pSharedMemory->msg.bIsAdasRun = 1;

    roadscene::Scene scene;
    std::string err;
    roadscene::load_scene(std::string(KX_SCENE_DIR) + "/motorway_day.scene", scene, err);
    std::vector<uint8_t> y(ADAS_Y_SIZE), u(ADAS_UV_SIZE), v(ADAS_UV_SIZE);
    KX_VID_BUFFER buf{};
    buf.plane_num = 3;
    buf.virt[0] = y.data();
    buf.virt[1] = u.data();
    buf.virt[2] = v.data();
    buf.sizes[0] = ADAS_Y_SIZE;
    buf.sizes[1] = buf.sizes[2] = ADAS_UV_SIZE;

    std::vector<double> copy, jpeg;
    int32_t asked = 0, not_asked = 1;
    for (int n = 0; n < frames; n++) {
        roadscene::render(scene, n / 15.0, roadscene::View::adas(), {y.data(), u.data(), v.data(), 640, 560});
        memcpy(g_pSharedMemPcInfo + PCINFO_OFF_JPEG_SIZE, &not_asked, 4);
        for (_IMAGE_DATA &s : g_pSharedMemory->main.ImgProc.Img)
            s.uNew = 0; /* the engine took both */
        const auto t0 = Clock::now();
        front_copy_callback(&buf, 640, 560);
        copy.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());

        memcpy(g_pSharedMemPcInfo + PCINFO_OFF_JPEG_SIZE, &asked, 4);
        const auto t1 = Clock::now();
        send_to_pc_uts_callback(&buf, ADAS_Y_SIZE, ADAS_UV_SIZE, ADAS_UV_SIZE);
        jpeg.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t1).count());
    }
    printf("adas_pump_bench: %d frames of motorway_day, ms per frame\n", frames);
    printf("%-34s %7s %7s %7s %7s\n", "", "mean", "median", "p95", "max");
    print("copy into a slot (537,600 bytes)", copy);
    print("PC tool's JPEG (halve + encode)", jpeg);
    printf("last JPEG: %d bytes\n", pc_jpeg_size_word());

    ui_bb_shm_detach(&info);
    ui_bb_shm_detach(&output);
    kx_board_remove_ipc();
    std::filesystem::remove_all(root);
    return 0;
}
