/*
 * gmux_ipc_test.cpp - the compositor's command channel: another process
 * (gmux_ipc_peer) binds, places, zooms and hides a layer of this
 * process's compositor, its buffers crossing as descriptors; a command
 * sent while the host's thread is still starting is served; the channel's
 * objects are owner-only, and a failed semaphore operation is reported to
 * the caller. The driver's hand-over is checked on its own too.
 */
#include "KXL_GXVO_IPC.h"
#include "gmux_test_util.h"

#include "kx/ipc_keys.h"
#include "kx_board.h"
#include "kx_fb.h"
#include "process.h"

#include <fcntl.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

std::string peer()
{
    return kx_bin_dir() + "/gmux_ipc_peer";
}

/* Runs the peer with its commands; its output lines in *out. */
int run_peer(const std::string &commands, std::string *out)
{
    return kxtest::run_command(peer() + " " + commands, out);
}

bool has_line(const std::string &text, const std::string &line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

class CommandChannel : public Compositor {
  protected:
    void TearDown() override
    {
        KXL_GXVO_IPC_Host_Exit();
        Compositor::TearDown();
    }
    void start_host()
    {
        start_lcd();
        ASSERT_EQ(KXL_GX_Init(), KX_GX_RET_OK);
        ASSERT_EQ(KXL_GXVO_IPC_Init(1), KX_GX_RET_OK);
    }
};

} // namespace

TEST_F(CommandChannel, ASecondProcessDrivesAVideoLayer)
{
    start_host();
    Picture back(320, 240, 200, 128, 128, 200, 128, 128); /* grey under everything */
    show(KX_GX_LAYER_VIDEO0, back, KX_VO_DEV_LCD0, 0, 0, 320, 240, 0);

    std::string out;
    ASSERT_EQ(run_peer("show 6 40 30 200 150 3 zoomf 6 0.25 0.25 0.5 0.5", &out), 0) << out;
    EXPECT_TRUE(has_line(out, "show 0")) << out;
    EXPECT_GE(KXL_GXVO_IPC_Host_Served(), 4u) << "bind, position, visible, sync went over the channel";

    KXL_GX_HOST_LAYER l{};
    ASSERT_EQ(KXL_GX_Host_Get_Layer(KX_GX_LAYER_VIDEO2, &l), 0);
    EXPECT_EQ(l.dev, KX_VO_DEV_LCD0);
    EXPECT_EQ(l.x, 40);
    EXPECT_EQ(l.w, 200);
    EXPECT_EQ(l.z_order, 3);
    EXPECT_EQ(l.visible, 1);
    EXPECT_EQ(l.src_w, 320);
    EXPECT_EQ(l.zf_enable, 1);
    EXPECT_EQ(l.zf_x, 0.25f) << "the float window arrives bit for bit";
    EXPECT_EQ(l.zf_y, 0.25f);
    EXPECT_EQ(l.zf_w, 0.5f);
    EXPECT_EQ(l.zf_h, 0.5f);

    /* The peer has ended; the compositor shows its picture from its own
     * descriptors. The zoom window is the middle of the picture: its left
     * half (reddish) left of the middle, its right half (bluish) right. */
    ScreenPicture lcd = screen();
    std::string err;
    EXPECT_TRUE(png_write(board.path("/sim/ipc_layer.png"), lcd, err)) << err;
    EXPECT_TRUE(near(lcd.at(60, 100), rgb_of(kL[0], kL[1], kL[2]))) << "peer's picture, left";
    EXPECT_TRUE(near(lcd.at(220, 150), rgb_of(kR[0], kR[1], kR[2]))) << "peer's picture, right";
    EXPECT_TRUE(near(lcd.at(20, 20), rgb_of(200, 128, 128))) << "outside the peer's rectangle";
    EXPECT_TRUE(near(lcd.at(300, 220), rgb_of(200, 128, 128)));

    ASSERT_EQ(run_peer("flip 6 1 sync", &out), 0) << out;
    lcd = screen();
    EXPECT_TRUE(near(lcd.at(60, 100), rgb_of(kR[0], kR[1], kR[2]))) << "mirrored by the peer";
    ASSERT_EQ(run_peer("hide 6 sync", &out), 0) << out;
    EXPECT_TRUE(near(screen().at(60, 100), rgb_of(200, 128, 128))) << "hidden by the peer";

    /* A client that takes its role again sets the channel up again; the
     * host keeps its own. */
    ASSERT_EQ(run_peer("init sync", &out), 0) << out;
    EXPECT_TRUE(has_line(out, "init 0")) << out;
    EXPECT_TRUE(has_line(out, "sync 0")) << out;
    size_t inits = 0;
    for (size_t at = 0; (at = out.find("GMUX : Client Init..", at)) != std::string::npos; at++)
        inits++;
    EXPECT_EQ(inits, 2u) << out;
    EXPECT_EQ(KXL_GXVO_IPC_Init(0), KX_GX_RET_ERR_ALREADY_INITIALIZED);
    EXPECT_EQ(KXL_GXVO_IPC_Init(1), KX_GX_RET_ERR_ALREADY_INITIALIZED);

    /* A reset closes what was handed over for the layer. */
    EXPECT_GE(kx_gfb_host_records(), 1);
    ASSERT_EQ(run_peer("reset 6 sync", &out), 0) << out;
    EXPECT_EQ(kx_gfb_host_records(), 0);
}

TEST_F(CommandChannel, ACommandSentAsTheHostStartsIsServed)
{
    /* A client may send its first command before the host's thread has
     * run at all (a loaded machine schedules a new thread late); the host
     * serves that command, not an empty record. Each round takes the host
     * role again and sends at once, while the new thread is starting. */
    start_host();
    KXL_GXVO_IPC_Host_Exit();
    constexpr int kRounds = 100;
    int lost = 0, first_lost = 0;
    std::string what;
    for (int i = 1; i <= kRounds; i++) {
        ASSERT_EQ(KXL_GXVO_IPC_Init(1), KX_GX_RET_OK);
        ASSERT_EQ(KXL_GXIPC_Layer_Set_Position(KX_GX_LAYER_VIDEO2, KX_VO_DEV_LCD0, i, 0, 10, 10, 1), KX_GX_RET_OK);
        KXL_GXIPC_HOST_CMD served{};
        ASSERT_EQ(KXL_GXVO_IPC_Host_Commands(0, &served, 1), 1) << "round " << i;
        KXL_GX_HOST_LAYER l{};
        ASSERT_EQ(KXL_GX_Host_Get_Layer(KX_GX_LAYER_VIDEO2, &l), 0);
        if ((served.cmd != IPC_CMD_LAYER_SET_POSITION || l.x != i) && lost++ == 0) {
            first_lost = i;
            what = "served command " + std::to_string(served.cmd) + ", the layer at x " + std::to_string(l.x);
        }
        KXL_GXVO_IPC_Host_Exit();
    }
    EXPECT_EQ(lost, 0) << "of " << kRounds << " first commands; the first in round " << first_lost << ": "
                       << what;
}

TEST_F(CommandChannel, WhatCannotBeHandedOverBindsNothing)
{
    start_host();
    std::string out;
    EXPECT_EQ(run_peer("closed 7", &out), 1) << out;
    EXPECT_TRUE(has_line(out, "closed 5")) << "refused, with a message: " << out;
    KXL_GX_HOST_LAYER l{};
    ASSERT_EQ(KXL_GX_Host_Get_Layer(KX_GX_LAYER_VIDEO3, &l), 0);
    EXPECT_EQ(l.bound, 0);

    /* Without a transition, the wait answers after its first question. */
    ASSERT_EQ(run_peer("efxwait", &out), 0) << out;
    EXPECT_TRUE(has_line(out, "efxwait 0"));
}

TEST_F(CommandChannel, ObjectsAreOwnerOnlyAndAFailedSemaphoreIsReported)
{
    start_host();
    for (int i = 0; i < 3; i++) {
        const int id = semget(kx_ipc_key(KX_KEY_GFB_SEM_BASE + i), 0, 0);
        ASSERT_GE(id, 0);
        semid_ds ds{};
        ASSERT_EQ(semctl(id, 0, IPC_STAT, &ds), 0);
        EXPECT_EQ(ds.sem_perm.mode & 0777, 0600u) << "semaphore " << i;
    }
    struct stat st{};
    ASSERT_EQ(stat(kx_sim_path("kx_gfb.sock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(board.path("/dev/mem").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    /* The channel works from this process too, then loses its semaphores. */
    EXPECT_EQ(KXL_GXIPC_Layer_Set_Visible(KX_GX_LAYER_VIDEO1, 1), KX_GX_RET_OK);
    for (int i = 0; i < 3; i++)
        semctl(semget(kx_ipc_key(KX_KEY_GFB_SEM_BASE + i), 0, 0), 0, IPC_RMID);
    EXPECT_EQ(KXL_GXVO_IPC_Mutex_In(), -1);
    EXPECT_EQ(KXL_GXIPC_Layer_Set_Visible(KX_GX_LAYER_VIDEO1, 0), KX_GX_RET_ERR_INVALID_CALL)
        << "reported to the caller; the process goes on";
}

TEST_F(CommandChannel, NoSharedMemoryNoChannelAndTheProcessIsToldOnce)
{
    /* the process is told once: a process of its own */
    if (!kxtest::in_own_process())
        return;
    /* Without the driver's devices there is nothing to map. */
    for (int n = 1; n <= 4; n++)
        unlink(board.path("/dev/fb" + std::to_string(n)).c_str());
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3; i++) { /* as the layer multiplexer's plug-in loads and its elements are made */
        EXPECT_EQ(KXL_GXVO_IPC_Init(0), KX_GX_RET_ERR_INVALID_CALL);
        EXPECT_EQ(KXL_GXIPC_Layer_Set_Visible(KX_GX_LAYER_VIDEO0, 1), KX_GX_RET_ERR_INVALID_CALL);
        EXPECT_EQ(KXL_GXIPC_Layer_ResetBuffer(KX_GX_LAYER_VIDEO0), KX_GX_RET_ERR_INVALID_CALL);
        EXPECT_EQ(KXL_GXIPC_WaitSync(), KX_GX_RET_ERR_INVALID_CALL);
    }
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "KXL_GXVO_IPC : no compositor runs here (no kx_gfb shared memory) : the channel is not used\n")
        << "one line for the process, none for each command";
    EXPECT_EQ(KXL_GXVO_IPC_Host_IsSlave(), 0);
}

// ---------------------------------------------------------------------------
// The driver's hand-over on its own

TEST_F(Compositor, TheDriverHandsOverOnlyWhatWasRegistered)
{
    const int gfb = open(board.path("/dev/fb1").c_str(), O_RDONLY);
    ASSERT_GE(gfb, 0);
    _SharedMem_info shm{};
    ASSERT_EQ(kx_ioctl(gfb, KX_GFB_CUSTOM_GET_SHARED_MEM_PHYS, &shm), 0);
    EXPECT_EQ(shm.ByteSize, KX_GFB_SHARED_MEM_SIZE);
    uint32_t mark = 0;
    const int mem = open(board.path("/dev/mem").c_str(), O_RDONLY);
    ASSERT_GE(mem, 0);
    ASSERT_EQ(pread(mem, &mark, sizeof mark, shm.pPhy), static_cast<ssize_t>(sizeof mark));
    close(mem);
    EXPECT_EQ(mark, KX_GFB_SHARED_MEM_MARK) << "marked as the driver marks it at load";

    _ion_cnvt c{};
    c.ch = 5;
    c.IN_ion_fds[0] = gfb;
    EXPECT_EQ(kx_ioctl(gfb, KX_GFB_CUSTOM_DMA_FD_TRANS_ADD, &c), -1) << "nobody takes descriptors over yet";
    ASSERT_EQ(kx_gfb_host_take_over(), 0);

    struct Case {
        int ch, in0;
        int add_rc, convert_rc;
        const char *why;
    } cases[] = {
        {5, gfb, 0, 0, "registered, then converted"},
        {5, 0, -1, -1, "no first plane"},
        {5, 999, -1, -1, "a descriptor this process does not have"},
    };
    for (const Case &k : cases) {
        _ion_cnvt add{};
        add.ch = k.ch;
        add.IN_ion_fds[0] = k.in0;
        EXPECT_EQ(kx_ioctl(gfb, KX_GFB_CUSTOM_DMA_FD_TRANS_ADD, &add), k.add_rc) << k.why;
        _ion_cnvt cv{};
        cv.ch = k.ch;
        cv.IN_ion_fds[0] = k.in0;
        EXPECT_EQ(kx_ioctl(gfb, KX_GFB_CUSTOM_DMA_FD_TRANS_CONVERT, &cv), k.convert_rc) << k.why;
        if (k.convert_rc == 0) {
            EXPECT_GT(cv.OUT_ion_fds[0], 0) << k.why;
            EXPECT_NE(cv.OUT_ion_fds[0], gfb) << "a descriptor of its own";
            struct stat a{}, b{};
            fstat(gfb, &a);
            fstat(cv.OUT_ion_fds[0], &b);
            EXPECT_EQ(a.st_ino, b.st_ino) << "of the same buffer";
            _ion_cnvt again = add;
            ASSERT_EQ(kx_ioctl(gfb, KX_GFB_CUSTOM_DMA_FD_TRANS_ADD, &again), 0);
            _ion_cnvt cv2 = cv;
            cv2.OUT_ion_fds[0] = 0;
            ASSERT_EQ(kx_ioctl(gfb, KX_GFB_CUSTOM_DMA_FD_TRANS_CONVERT, &cv2), 0);
            EXPECT_EQ(cv2.OUT_ion_fds[0], cv.OUT_ion_fds[0]) << "the same buffers again keep their descriptor";
        } else {
            EXPECT_EQ(cv.OUT_ion_fds[0], 0) << k.why;
        }
    }
    _ion_cnvt other{};
    other.ch = 6;
    other.IN_ion_fds[0] = gfb;
    EXPECT_EQ(kx_ioctl(gfb, KX_GFB_CUSTOM_DMA_FD_TRANS_CONVERT, &other), -1) << "another channel's record";
    int32_t ch = 5;
    EXPECT_EQ(kx_gfb_host_records(), 1);
    EXPECT_EQ(kx_ioctl(gfb, KX_GFB_CUSTOM_DMA_FD_TRANS_CLOSE_FD, &ch), 0);
    EXPECT_EQ(kx_gfb_host_records(), 0);
    kx_gfb_host_give_up();
    close(gfb);
}
