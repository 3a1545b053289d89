/*
 * adas.pump_test.cpp - the frame pump: the first hundred frames, the slots
 * taken in turn and a busy slot's frame dropped, frames that are no
 * 640x560 picture refused, the crop window from the setups and from the
 * card, the PC tool's JPEG, the reload signal only to the engine, and the
 * whole road from the raw-frame callback through a real adas_engine to the
 * result handler.
 */
#include "ViduLog.h"
#include "adas.manager.h"
#include "adas.msg.h"
#include "adas.pump.h"
#include "adas.trans.h"
#include "app_blackbox.h"
#include "commonipc.h"
#include "kx_board.h"
#include "kx_test.h"
#include "process.h"
#include "roadscene.h"
#include "share.manager.h"
#include "sml.glue.h"
#include "system.setup.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <turbojpeg.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

/* A frame as the raw-frame element hands it over. */
struct RawFrame {
    std::vector<uint8_t> y, u, v;
    KX_VID_BUFFER buf{};
    explicit RawFrame(uint8_t level = 90, int y_size = ADAS_Y_SIZE, int c_size = ADAS_UV_SIZE)
        : y(static_cast<size_t>(y_size), level), u(static_cast<size_t>(c_size), 128),
          v(static_cast<size_t>(c_size), 128)
    {
        point();
    }
    RawFrame(const RawFrame &o) : y(o.y), u(o.u), v(o.v), buf(o.buf) { point(); }
    RawFrame &operator=(const RawFrame &) = delete;
    void point()
    {
        buf.plane_num = 3;
        buf.virt[0] = y.data();
        buf.virt[1] = u.data();
        buf.virt[2] = v.data();
        buf.sizes[0] = static_cast<int32_t>(y.size());
        buf.sizes[1] = static_cast<int32_t>(u.size());
        buf.sizes[2] = static_cast<int32_t>(v.size());
    }
};

/* The driver-assistance frame of a road scene at time t. */
RawFrame scene_frame(const roadscene::Scene &scene, double t)
{
    RawFrame f;
    roadscene::render(scene, t, roadscene::View::adas(), {f.y.data(), f.u.data(), f.v.data(), 640, 560});
    return f;
}

roadscene::Scene load_scene(const char *name)
{
    roadscene::Scene scene;
    std::string err;
    EXPECT_TRUE(roadscene::load_scene(std::string(KX_SCENE_DIR) + "/" + name + ".scene", scene, err)) << err;
    return scene;
}

class Pump : public kxtest::BoardTest {
  protected:
    void SetUp() override
    {
        ASSERT_NE(ui_bb_shm_start(&shm_), 0); /* as mculinkd does */
        ASSERT_EQ(share_memory_attach(), 1);
        stUsetup = oCFG_Setup_Default;
        stMsetup = oMFT_Setup_Default;
        sml_param_setup();
        adas_pump_reset();
        adas_rawdata_onoff(1);
    }
    void TearDown() override
    {
        close_adas_msghandler();
        ui_bb_shm_detach(&shm_);
        ui_bb_shm_detach(&output); /* torvan's own attachment, made afresh per test */
        g_pSharedMemory = nullptr;
        g_pSharedMemPcInfo = g_pSharedMemMftSetupInfo = g_pSharedMemCfgSetupInfo = nullptr;
        g_pSharedMemRear = nullptr;
    }
    _IMAGE_DATA &slot(int i) { return g_pSharedMemory->main.ImgProc.Img[i]; }
    ADAS_PUMP_STATS stats()
    {
        ADAS_PUMP_STATS s;
        adas_pump_get_stats(&s);
        return s;
    }
    bool exists(const char *board_path) { return access(board.path(board_path).c_str(), F_OK) == 0; }
    shmeminfo shm_{};
};

TEST_F(Pump, FromTheHundredthFrameSlotsAreFilledInTurnAndABusySlotDropsItsFrame)
{
    RawFrame f;
    for (int i = 1; i <= 99; i++)
        adas_callback(&f.buf, 640, 560, 0);
    EXPECT_FALSE(exists("/tmp/pump_pid")) << "the first 99 frames never reach the copy";
    EXPECT_EQ(stats().copied, 0u);

    adas_callback(&f.buf, 640, 560, 0); /* 100: writes pump_pid; the engine does not run yet */
    EXPECT_EQ(read_pid_file("pump_pid"), getpid());
    EXPECT_EQ(stats().copied, 0u) << "the first frame that finds no pump_pid is dropped";
    EXPECT_EQ(slot(0).uNew, 0u);

    f.y[0] = 101;
    adas_callback(&f.buf, 640, 560, 0); /* 101: copied whether or not the engine runs */
    EXPECT_EQ(slot(0).uNew, 1u);
    EXPECT_EQ(slot(0).uLock, 101u) << "the frame count";
    EXPECT_EQ(slot(0).arYbuf[0], 101);
    f.y[0] = 102;
    adas_callback(&f.buf, 640, 560, 0);
    EXPECT_EQ(slot(1).uNew, 1u);
    EXPECT_EQ(slot(1).uLock, 102u);
    f.y[0] = 103;
    adas_callback(&f.buf, 640, 560, 0); /* slot 0 still holds 101 */
    EXPECT_EQ(slot(0).arYbuf[0], 101) << "a busy slot is never written";
    EXPECT_EQ(stats().dropped, 1u);
    slot(0).uNew = 0; /* the engine took 101 */
    f.y[0] = 104;
    adas_callback(&f.buf, 640, 560, 0);
    EXPECT_EQ(slot(0).arYbuf[0], 104) << "the same slot tries again, never the other";
    EXPECT_EQ(slot(0).uLock, 104u);
    EXPECT_EQ(stats().copied, 3u);
    EXPECT_EQ(get_adas_callcount(0), 104);
}

TEST_F(Pump, DeliveryOffOrParkingCopiesNothing)
{
    RawFrame f;
    for (int i = 0; i < 101; i++)
        adas_callback(&f.buf, 640, 560, 0);
    ASSERT_EQ(stats().copied, 1u);
    adas_rawdata_onoff(0);
    adas_callback(&f.buf, 640, 560, 0);
    EXPECT_EQ(stats().copied, 1u) << "delivery off";
    stUsetup.usLdw_On = stUsetup.usFcw_On = stUsetup.usBnw_On = stUsetup.usPd_On = 0;
    EXPECT_EQ(adas_function_is_on(), 0) << "no warning function on";
    adas_rawdata_update();
    EXPECT_EQ(adas_rawdata_is_on(), 0);
    stUsetup.usPd_On = 1;
    adas_rawdata_update();
    EXPECT_EQ(adas_rawdata_is_on(), 1) << "one function is enough";
    BBoxAppEnterParkingMode(0);
    adas_rawdata_update();
    EXPECT_EQ(adas_rawdata_is_on(), 0) << "parking";
}

TEST_F(Pump, FramesThatAreNoDriverAssistancePictureAreRefused)
{
    RawFrame good;
    for (int i = 0; i < 101; i++)
        adas_callback(&good.buf, 640, 560, 0);
    const uint32_t copied = stats().copied;
    struct {
        const char *why;
        RawFrame frame;
        uint32_t w, h;
    } cases[] = {
        {"another size", RawFrame(90, 320 * 240, 160 * 120), 320, 240},
        {"planes too small for 640x560", RawFrame(90, 1000, 1000), 640, 560},
        {"size given wrong", RawFrame(), 640, 480},
    };
    for (auto &c : cases) {
        c.frame.point();
        adas_callback(&c.frame.buf, c.w, c.h, 0);
    }
    RawFrame no_planes;
    no_planes.buf.plane_num = 1;
    no_planes.buf.virt[1] = nullptr;
    adas_callback(&no_planes.buf, 640, 560, 0);
    adas_callback(nullptr, 640, 560, 0);
    EXPECT_EQ(stats().refused, 5u);
    EXPECT_EQ(stats().copied, copied);
    EXPECT_EQ(slot(1).uNew, 0u);
}

TEST_F(Pump, CropWindowFollowsTheMountingAndTheResolution)
{
    struct {
        uint16_t resolution, attached;
        int16_t pos_x;
        uint16_t cam_x;
        int32_t roi_x, roi_y;
    } cases[] = {
        {0, 1, 100, 200, 640, 300},                               /* centre: fixed */
        {0, 0, 0, 160, 20 * 32, 300},                             /* k = 0 */
        {0, 0, 100, 200, ((100 * 40 / 100 + 80) / 32 + 20) * 32, 300},
        {0, 2, 100, 200, (20 - (100 * 40 / 100 + 80) / 32) * 32, 300},
        {0, 0, -200, 100, ((-200 * 40 / 100 - 120) / 32 + 20) * 32, 300}, /* truncation toward 0 */
        {1, 1, 100, 200, 320, 120},
        {1, 0, 100, 200, ((100 * 27 / 100 + 80) / 32 + 10) * 32, 120},
    };
    for (const auto &c : cases) {
        stUsetup.usResolution = c.resolution;
        stUsetup.usInstall_AttachedPos = c.attached;
        stUsetup.sDevicePosX = c.pos_x;
        stMsetup.uCameraX = c.cam_x;
        sml_param_setup();
        sml_adas_param = {640, 300, 640, 560, 640, 560};
        adas_setting_init();
        EXPECT_EQ(sml_adas_param.src_x, c.roi_x) << c.resolution << "/" << c.attached << "/" << c.pos_x;
        EXPECT_EQ(sml_adas_param.src_y, c.roi_y);
        EXPECT_EQ(stUsetup.roi_x, c.roi_x);
        EXPECT_EQ(stUsetup.tar_h, 560);
    }
}

TEST_F(Pump, CardWindowIsTakenOnlyWhenItFitsThePictureOnBothAxes)
{
    std::filesystem::create_directories(board.path("/mnt/mmc"));
    stUsetup.usResolution = 0;
    stUsetup.usInstall_AttachedPos = 1;
    sml_param_setup();
    struct {
        const char *file;
        int32_t x, y, w, h;
        const char *why;
    } cases[] = {
        {"roi_x:600, roi_y:200, roi_w:640\n", 600, 200, 640, 560, "three values change three"},
        {"roi_x:0, roi_y:0, roi_w:640, roi_h:560, tar_w:640, tar_h:560\n"
         "roi_x:1280, roi_y:520, roi_w:640, roi_h:560, tar_w:640, tar_h:560\n",
         1280, 520, 640, 560, "the last line wins; the right and bottom edges fit exactly"},
        {"roi_x:1300, roi_y:0, roi_w:640, roi_h:560, tar_w:640, tar_h:560\n", 640, 300, 640, 560,
         "past the right edge: the computed window stays"},
        {"roi_x:0, roi_y:600, roi_w:640, roi_h:560, tar_w:640, tar_h:560\n", 640, 300, 640, 560,
         "past the bottom edge"},
        {"roi_x:-10, roi_y:0\n", 640, 300, 640, 560, "a negative edge"},
        {"roi_x:2147483647, roi_y:0, roi_w:10, roi_h:10, tar_w:1, tar_h:1\n", 640, 300, 640, 560,
         "an edge so far right that the sum passes the int range"},
        {"roi_x:0, roi_y:2147483647, roi_w:10, roi_h:10, tar_w:1, tar_h:1\n", 640, 300, 640, 560,
         "and so far down"},
        {"roi_x:0, roi_y:0, roi_w:0\n", 640, 300, 640, 560, "no width"},
        {"nonsense\n", 640, 300, 640, 560, "no values"},
    };
    for (const auto &c : cases) {
        kxtest::write_file(board.path("/mnt/mmc/adas_setting.txt"), c.file);
        sml_adas_param = {640, 300, 640, 560, 640, 560};
        adas_setting_init();
        EXPECT_EQ(sml_adas_param.src_x, c.x) << c.why;
        EXPECT_EQ(sml_adas_param.src_y, c.y) << c.why;
        EXPECT_EQ(sml_adas_param.src_w, c.w) << c.why;
        EXPECT_EQ(sml_adas_param.src_h, c.h) << c.why;
    }
    int v[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(adas_update_calibration(&v[0], &v[1], nullptr, &v[3], &v[4], &v[5]), -1);
    std::filesystem::remove(board.path("/mnt/mmc/adas_setting.txt"));
    EXPECT_EQ(adas_update_calibration(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), -1) << "no file";
}

/* The PC tool asks with a size word of 0 and gets a JPEG of the frame's
 * 640x480 window halved, which djpeg reads as 320x240. */
TEST_F(Pump, PcToolGetsAJpegThatDecodes)
{
    RawFrame raw = scene_frame(load_scene("motorway_day"), 6);
    int32_t zero = 0;
    memcpy(g_pSharedMemPcInfo + PCINFO_OFF_JPEG_SIZE, &zero, 4);
    send_to_pc_uts_callback(&raw.buf, ADAS_Y_SIZE, ADAS_UV_SIZE, ADAS_UV_SIZE);
    const int32_t size = pc_jpeg_size_word();
    ASSERT_GT(size, 100);
    ASSERT_LE(size, PC_JPEG_MAX);
    const std::string jpg = board.path("/tmp/pc.jpg");
    kxtest::write_file(jpg, std::string(reinterpret_cast<char *>(g_pSharedMemPcInfo + PCINFO_OFF_PICTURE),
                                        static_cast<size_t>(size)));
    if (kxtest::have_tool("djpeg")) {
        std::string out;
        ASSERT_EQ(kxtest::run_command("djpeg -pnm " + jpg + " | head -c 15", &out), 0);
        EXPECT_EQ(out.rfind("P6\n320 240\n", 0), 0u) << out;
    }
    /* a picture of pure noise does not fit: it is refused, not cut */
    std::mt19937 rng(7);
    for (auto &b : raw.y)
        b = static_cast<uint8_t>(rng());
    memcpy(g_pSharedMemPcInfo + PCINFO_OFF_JPEG_SIZE, &zero, 4);
    send_to_pc_uts_callback(&raw.buf, ADAS_Y_SIZE, ADAS_UV_SIZE, ADAS_UV_SIZE);
    EXPECT_EQ(pc_jpeg_size_word(), 0) << "still asked for";
    EXPECT_EQ(pc_jpeg_refused(), 1u);
}

TEST_F(Pump, ReloadSignalGoesOnlyToTheEngine)
{
    /* /tmp/adas_pid names a process that is not adas_engine */
    std::string err;
    const pid_t other = kx_spawn({"/bin/sleep", "20"}, "", err);
    ASSERT_GT(other, 0) << err;
    /* a program of this board, as the check sees it, that runs sleep: not a
     * copy of this process, nor one whose environment is not there yet */
    ASSERT_TRUE(kxtest::wait_until([other] { return kx_pid_runs(other, "sleep") != 0; }));
    kxtest::write_file(board.path("/tmp/adas_pid"), std::to_string(other) + "\n");
    notify_adas_param_change();
    EXPECT_EQ(kx_wait(other, 300), -1) << "SIGUSR1 would have ended it";
    kx_stop(other, SIGTERM, 2000);
    std::filesystem::remove(board.path("/tmp/adas_pid"));
    notify_adas_param_change(); /* no file: nothing */
}

/* The whole road on the host: the raw-frame callback gets a road scene at
 * 15 frames a second, the pump starts a real adas_engine and feeds it, and
 * the result handler receives one result per frame the engine took. */
TEST_F(Pump, RawFramesReachARealEngineAndItsResultsComeBack)
{
    memcpy(g_pSharedMemCfgSetupInfo, &stUsetup, sizeof(stUsetup));
    memcpy(g_pSharedMemMftSetupInfo, &stMsetup, sizeof(stMsetup));
    g_pSharedMemory->main.tLdw_On = g_pSharedMemory->main.tFcw_On = 1;
    touch_pid("share_pid");
    ASSERT_EQ(ShareMsgQueueOpen(), 0);
    adas_msg_reset();
    ASSERT_EQ(open_adas_msghandler(), 0);
    std::string err;
    const pid_t engine = kx_spawn({"adas_engine"}, kx_sim_path("adas_engine.out"), err);
    ASSERT_GT(engine, 0) << err;

    const roadscene::Scene scene = load_scene("motorway_day");
    ADAS_MSG_STATS ms{};
    int n = 0;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
        RawFrame raw = scene_frame(scene, n / 15.0);
        g_pSharedMemory->main.uInVss = 100;
        adas_callback(&raw.buf, 640, 560, 0);
        n++;
        std::this_thread::sleep_for(20ms);
        adas_msg_get_stats(&ms);
        if (ms.results >= 40)
            break;
    }
    ADAS_PUMP_STATS ps = stats();
    EXPECT_GE(ms.results, 40u) << "frames " << n << ", copied " << ps.copied << "\n"
                               << kxtest::read_file(kx_sim_path("adas_engine.out"));
    EXPECT_EQ(read_pid_file("adas_pid"), engine);
    EXPECT_EQ(adas_msg_result_entry(0)[0], 1) << "a total-information record";
    EXPECT_LE(ms.results, ps.copied) << "never more results than frames handed over";
    EXPECT_EQ(ms.dropped, 0u);
    kx_stop(engine, SIGUSR2, 10000);
    close_adas_msghandler();
}

/* The engine stopped (hung) and then killed: the pump sees the slots left
 * full, then the pid file naming no engine, and says the assistance is
 * off; it says it is on again once frames are taken. */
TEST_F(Pump, AnEngineThatStopsOrEndsIsNoticed)
{
    memcpy(g_pSharedMemCfgSetupInfo, &stUsetup, sizeof(stUsetup));
    memcpy(g_pSharedMemMftSetupInfo, &stMsetup, sizeof(stMsetup));
    touch_pid("share_pid");
    std::string err;
    const pid_t engine = kx_spawn({"adas_engine"}, kx_sim_path("adas_engine.out"), err);
    ASSERT_GT(engine, 0) << err;
    const roadscene::Scene scene = load_scene("motorway_day");
    int n = 0;
    /* frames at about 15 a second until want holds */
    auto feed_until = [&](int want, std::chrono::seconds bound) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            RawFrame raw = scene_frame(scene, n++ / 15.0);
            adas_callback(&raw.buf, 640, 560, 0);
            if (adas_engine_state() == want)
                return true;
            std::this_thread::sleep_for(60ms);
        }
        return false;
    };
    ASSERT_TRUE(feed_until(1, 60s)) << kxtest::read_file(kx_sim_path("adas_engine.out"));

    kill(engine, SIGSTOP);
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(feed_until(0, 60s)) << "a hung engine is noticed";
    EXPECT_GE(std::chrono::steady_clock::now() - stopped, 14s) << "not before the slots stayed full 15 s";
    kill(engine, SIGCONT);
    ASSERT_TRUE(feed_until(1, 60s)) << "taking frames again";

    kill(engine, SIGKILL);
    kx_wait(engine, 10000);
    ASSERT_TRUE(feed_until(0, 10s)) << "an engine that ended is noticed at once";
}

} // namespace
