/*
 * gst_gx_test.cpp - the layer multiplexer gx in a gst-launch-1.0 pipeline
 * binding its frames to a layer of this process's compositor, which hosts
 * the command channel; the LCD's picture is read back (and kept as a PNG
 * in the board root).
 */
#include "gmux_test_util.h"
#include "gst_test_util.h"

#include "KXL_GXVO_IPC.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

class GxLayer : public Compositor {
  protected:
    void SetUp() override
    {
        Compositor::SetUp();
        gsttest::use_plugins(board.root());
        start_lcd();
        ASSERT_EQ(KXL_GX_Init(), KX_GX_RET_OK);
        ASSERT_EQ(KXL_GXVO_IPC_Init(1), KX_GX_RET_OK);
        Picture back(320, 240, 16, 128, 128, 16, 128, 128); /* black under everything */
        show(KX_GX_LAYER_OSD0, back, KX_VO_DEV_LCD0, 0, 0, 320, 240, 0);
        ASSERT_EQ(KXL_GX_Layer_Set_Visible(KX_GX_LAYER_OSD0, 0), KX_GX_RET_OK);
    }
    void TearDown() override
    {
        KXL_GXVO_IPC_Host_Exit();
        Compositor::TearDown();
    }

    /* Starts a live pipeline in its own process; its output into a file of
     * the board root. */
    pid_t launch(const std::string &description)
    {
        const std::string log = board.path("/sim/gst-launch.log");
        const pid_t pid = fork();
        if (pid == 0) {
            setsid();
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            const std::string cmd = "exec gst-launch-1.0 -e " + description;
            execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        return pid;
    }
    /* Ends the pipeline as a user would (interrupt: end of stream) and
     * returns its exit status. */
    int stop(pid_t pid)
    {
        kill(pid, SIGINT);
        int status = 0;
        for (int i = 0; i < 1200; i++) { /* a bound for a loaded machine */
            if (waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    std::string log() { return kxtest::read_file(board.path("/sim/gst-launch.log")); }

    /* Waits until a layer shows a bound buffer. */
    bool wait_bound(int layer)
    {
        return kxtest::wait_until(
            [&] {
                KXL_GX_HOST_LAYER l{};
                return KXL_GX_Host_Get_Layer(layer, &l) == 0 && l.bound != 0 && l.visible != 0;
            },
            kxtest::kBoardBound);
    }
};

/* What the compositor shows for videotestsrc's solid patterns. */
const Rgb kRed = rgb_of(81, 90, 240), kBlue = rgb_of(41, 240, 110);

} // namespace

TEST_F(GxLayer, ScalerFramesBoundToALayerByParameterString)
{
    KX_REQUIRE_TOOL("gst-launch-1.0");
    const pid_t pid = launch("videotestsrc is-live=true pattern=red ! video/x-raw,format=I420,width=640,height=480 ! "
                             "kzhwscale trg_width=320 trg_height=240 ! "
                             "gx layer0-param='disp=lcd, sink=0, top=0, left=0, width=160, height=120, visible=1, "
                             "zorder=5, flip=0' ! fakesink");
    ASSERT_GT(pid, 0);
    const bool bound = wait_bound(KX_GX_LAYER_VIDEO0);
    ScreenPicture lcd = screen();
    KXL_GX_HOST_LAYER l{};
    KXL_GX_Host_Get_Layer(KX_GX_LAYER_VIDEO0, &l);
    const int rc = stop(pid);
    ASSERT_TRUE(bound) << log();
    EXPECT_EQ(rc, 0) << log();
    std::string err;
    EXPECT_TRUE(png_write(board.path("/sim/gx_layer.png"), lcd, err)) << err;
    EXPECT_EQ(l.x, 0);
    EXPECT_EQ(l.y, 0);
    EXPECT_EQ(l.w, 160);
    EXPECT_EQ(l.h, 120);
    EXPECT_EQ(l.src_w, 320);
    EXPECT_EQ(l.src_h, 240);
    EXPECT_TRUE(near(lcd.at(40, 40), kRed, 12)) << "the scaler's frame on layer 4";
    EXPECT_TRUE(near(lcd.at(150, 110), kRed, 12));
    EXPECT_TRUE(near(lcd.at(250, 200), kBlack, 12)) << "outside the layer";

    /* Stopping the pipeline resets the video layers. */
    KXL_GX_Host_Get_Layer(KX_GX_LAYER_VIDEO0, &l);
    EXPECT_EQ(l.bound, 0);
}

TEST_F(GxLayer, PlainFramesCopiedAndBoundInFieldMode)
{
    KX_REQUIRE_TOOL("gst-launch-1.0");
    const pid_t pid = launch("videotestsrc is-live=true pattern=blue ! video/x-raw,format=I420,width=320,height=240 ! "
                             "identity drop-allocation=true ! "
                             "gx disp=lcd left=160 top=120 width=160 height=120 zorder=6 flip=0 visible=1 ! fakesink");
    ASSERT_GT(pid, 0);
    const bool bound = wait_bound(KX_GX_LAYER_VIDEO0);
    ScreenPicture lcd = screen();
    const int rc = stop(pid);
    ASSERT_TRUE(bound) << log();
    EXPECT_EQ(rc, 0) << log();
    std::string err;
    EXPECT_TRUE(png_write(board.path("/sim/gx_field.png"), lcd, err)) << err;
    EXPECT_TRUE(near(lcd.at(240, 180), kBlue, 12)) << "the element's own layer";
    EXPECT_TRUE(near(lcd.at(40, 40), kBlack, 12)) << "outside the layer";
    EXPECT_NE(log().find("GST_GX : UnKnown Dma Buffer type (pad:0)"), std::string::npos) << "copied: " << log();
}
