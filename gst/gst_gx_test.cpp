/*
 * gst_gx_test.cpp - the layer multiplexer gx in a pipeline process binding
 * its frames to the layers of this process's compositor, which hosts the
 * command channel: gst-launch-1.0 pipelines whose picture the LCD shows
 * (read back, and kept as a PNG in the board root), and gst_gx_peer driven
 * step by step, checked against the commands the compositor served after
 * each step.
 */
#include "gmux_test_util.h"
#include "gst_test_util.h"

#include "KXL_GXVO_IPC.h"
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <vector>

namespace {

/* The pipeline process gst_gx_peer on two pipes: a command written, the
 * lines it prints read up to the command's answer. Ended (its elements
 * finalized) by destruction, which must come before the compositor's. */
class Peer {
  public:
    Peer()
    {
        const std::string bin = kx_bin_dir() + "/gst_gx_peer";
        const std::string plugin = std::string(KX_GST_PLUGIN_DIR) + "/libgstkxgx.so";
        int to[2], from[2];
        if (pipe2(to, O_CLOEXEC) != 0)
            return;
        if (pipe2(from, O_CLOEXEC) != 0) {
            close(to[0]);
            close(to[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) { /* only exec: this process has threads */
            setsid();
            dup2(to[0], 0);
            dup2(from[1], 1);
            dup2(from[1], 2);
            execl(bin.c_str(), bin.c_str(), plugin.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(to[0]);
        close(from[1]);
        in_ = to[1];
        out_ = from[0];
    }
    ~Peer()
    {
        if (in_ >= 0)
            close(in_); /* the end of its input: it finalizes what it holds and leaves */
        if (pid_ > 0) {
            std::string rest;
            read_until("gx_peer: quit ", &rest);
            if (kx_wait(pid_, 10000) == -1)
                kx_stop(pid_, SIGKILL, 5000);
        }
        if (out_ >= 0)
            close(out_);
    }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    /* Runs one command; its result, INT_MIN when no answer came. */
    int send(const std::string &command)
    {
        const std::string line = command + "\n";
        if (in_ < 0 || write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return INT_MIN;
        const std::string word = command.substr(0, command.find(' '));
        std::string result;
        if (!read_until("gx_peer: " + word + " ", &result))
            return INT_MIN;
        return atoi(result.c_str());
    }
    /* Everything it printed so far. */
    const std::string &output() const { return output_; }

  private:
    /* Reads lines until one begins with prefix (the rest of it in *rest),
     * within a bound for a loaded machine. */
    bool read_until(const std::string &prefix, std::string *rest)
    {
        const auto until = std::chrono::steady_clock::now() + kxtest::kBoardBound;
        for (;;) {
            for (size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
                const std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                output_ += line + "\n";
                if (line.compare(0, prefix.size(), prefix) == 0) {
                    *rest = line.substr(prefix.size());
                    return true;
                }
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (out_ < 0 || left.count() <= 0)
                return false;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
                return false;
            char chunk[4096];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n == 0)
                return false; /* it has ended */
            if (n > 0)
                pending_.append(chunk, static_cast<size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string pending_, output_;
};

/* The commands the compositor served from the from-th on, as text. */
std::vector<std::string> served_since(uint32_t from)
{
    std::vector<KXL_GXIPC_HOST_CMD> cmds(1024);
    cmds.resize(static_cast<size_t>(KXL_GXVO_IPC_Host_Commands(from, cmds.data(), static_cast<int>(cmds.size()))));
    std::vector<std::string> text;
    for (const KXL_GXIPC_HOST_CMD &c : cmds) {
        auto args = [&](int n) {
            std::string s;
            for (int i = 0; i < n; i++)
                s += " " + std::to_string(static_cast<int32_t>(c.arg[i]));
            return s;
        };
        switch (c.cmd) {
        case IPC_CMD_LAYER_BIND_VIDEOBUFFER:
            text.push_back("bind" + args(3));
            break;
        case IPC_CMD_LAYER_SET_POSITION:
            text.push_back("position" + args(7));
            break;
        case IPC_CMD_LAYER_SET_FLIP:
            text.push_back("flip" + args(2));
            break;
        case IPC_CMD_LAYER_SET_VISIBLE:
            text.push_back("visible" + args(2));
            break;
        case IPC_CMD_LAYER_RESET_BUFFER:
            text.push_back("reset" + args(1));
            break;
        case IPC_CMD_LAYER_SET_ZOOM:
            text.push_back("zoom" + args(5));
            break;
        case IPC_CMD_WAIT_SYNC:
            text.push_back("sync");
            break;
        default:
            text.push_back("command " + std::to_string(c.cmd) + args(7));
            break;
        }
    }
    return text;
}

/* One layer's settings as the compositor is sent them: visibility, flip,
 * position (device, x = left, y = top, size, z-order) and crop. */
struct LayerRow {
    int layer, dev, top, left, w, h, visible, z, flip;
    int zoom_x = 0, zoom_y = 0, zoom_w = 0, zoom_h = 0;
};
std::vector<std::string> applied(const LayerRow &r)
{
    const std::string l = std::to_string(r.layer);
    return {"visible " + l + " " + std::to_string(r.visible), "flip " + l + " " + std::to_string(r.flip),
            "position " + l + " " + std::to_string(r.dev) + " " + std::to_string(r.left) + " " +
                std::to_string(r.top) + " " + std::to_string(r.w) + " " + std::to_string(r.h) + " " +
                std::to_string(r.z),
            "zoom " + l + " " + std::to_string(r.zoom_x) + " " + std::to_string(r.zoom_y) + " " +
                std::to_string(r.zoom_w) + " " + std::to_string(r.zoom_h)};
}

/* Loading the plug-in: the table's layers 4 to 9, in order. */
std::vector<std::string> table_sent()
{
    const LayerRow rows[] = {
        {4, 1, 0, 0, 800, 480, 0, 0, 1},   {5, 1, 400, 0, 400, 240, 0, 1, 1}, {6, 1, 0, 0, 1920, 1080, 0, 2, 1},
        {7, 1, 960, 0, 960, 540, 0, 3, 1}, {8, 1, 0, 0, 100, 100, 0, 4, 0},   {9, 1, 0, 0, 100, 100, 0, 5, 0},
    };
    std::vector<std::string> v;
    for (const LayerRow &r : rows)
        for (const std::string &cmd : applied(r))
            v.push_back(cmd);
    return v;
}

/* The video layers' buffers dropped, times over. */
std::vector<std::string> resets(int times = 1)
{
    std::vector<std::string> v;
    for (int t = 0; t < times; t++) {
        for (int layer = KX_GX_LAYER_VIDEO0; layer <= KX_GX_LAYER_VIDEO7; layer++)
            v.push_back("reset " + std::to_string(layer));
        v.push_back("sync");
    }
    return v;
}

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
        return wait_end(pid);
    }
    /* Waits for a pipeline that ends by itself; its exit status. */
    int wait_end(pid_t pid)
    {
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

    /* Waits until a layer has a buffer bound and the LCD shows colour at
     * (x, y) (the compositor shows a newly bound buffer from a later
     * composition on); the last picture read in *lcd. */
    bool wait_shown(int layer, int x, int y, Rgb colour, ScreenPicture *lcd)
    {
        return kxtest::wait_until(
            [&] {
                KXL_GX_HOST_LAYER l{};
                if (KXL_GX_Host_Get_Layer(layer, &l) != 0 || l.bound == 0 || l.visible == 0)
                    return false;
                *lcd = screen();
                return static_cast<bool>(near(lcd->at(x, y), colour, 12));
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
    ScreenPicture lcd;
    const bool bound = wait_shown(KX_GX_LAYER_VIDEO0, 40, 40, kRed, &lcd);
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
    ScreenPicture lcd;
    const bool bound = wait_shown(KX_GX_LAYER_VIDEO0, 240, 180, kBlue, &lcd);
    const int rc = stop(pid);
    ASSERT_TRUE(bound) << log();
    EXPECT_EQ(rc, 0) << log();
    std::string err;
    EXPECT_TRUE(png_write(board.path("/sim/gx_field.png"), lcd, err)) << err;
    EXPECT_TRUE(near(lcd.at(240, 180), kBlue, 12)) << "the element's own layer";
    EXPECT_TRUE(near(lcd.at(40, 40), kBlack, 12)) << "outside the layer";
    EXPECT_NE(log().find("GST_GX : UnKnown Dma Buffer type (pad:0)"), std::string::npos) << "copied: " << log();
}

/* The display goes on whatever the element downstream answers: a sink
 * that has had enough, or an element that fails (and says so itself). */
TEST_F(GxLayer, EveryFrameIsBoundWhateverDownstreamAnswers)
{
    KX_REQUIRE_TOOL("gst-launch-1.0");
    struct {
        const char *downstream;
        int exit_code;
        int min_binds, max_binds;
        const char *error; /* in the log, or null */
    } cases[] = {
        {"fakesink", 0, 10, 10, nullptr},
        {"fakesink num-buffers=2", 0, 10, 10, nullptr},
        {"identity error-after=3 ! fakesink", 1, 3, 10, "Failed after iterations as requested"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.downstream);
        const uint32_t mark = KXL_GXVO_IPC_Host_Served();
        const pid_t pid = launch(std::string("videotestsrc num-buffers=10 ! video/x-raw,format=I420,width=64,height=48 ! "
                                             "gx layer0-param='disp=lcd, sink=0, visible=1' ! ") +
                                 c.downstream);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(wait_end(pid), c.exit_code) << log();
        int binds = 0;
        for (const std::string &cmd : served_since(mark))
            binds += cmd == "bind 4 64 48";
        EXPECT_GE(binds, c.min_binds) << log();
        EXPECT_LE(binds, c.max_binds) << log();
        if (c.error != nullptr) {
            EXPECT_NE(log().find(c.error), std::string::npos) << "the failing element's own error: " << log();
        }
    }
}

TEST_F(GxLayer, TheCompositorHearsOfLoadingMakingStateChangesAndFinalizing)
{
    Peer peer;
    struct Step {
        const char *command;
        int result;
        std::vector<std::string> served;
        const char *why;
    } steps[] = {
        {"load", 0, table_sent(), "loading the plug-in sends the table's layers 4 to 9, in order"},
        {"make", 0, resets(), "making an element drops the video layers' buffers"},
        {"state 0 ready", 0, resets(), "NULL to READY"},
        {"state 0 paused", 0, {}, "READY to PAUSED sends nothing"},
        {"state 0 playing", 0, {}, "PAUSED to PLAYING sends nothing"},
        {"state 0 null", 0, resets(2), "PLAYING to NULL passes READY (PAUSED to READY) and NULL"},
        {"make", 1, resets(), "a second element"},
        {"state 1 ready", 0, resets(), "the second's NULL to READY"},
        {"unref 0", 0, resets(), "finalizing the first"},
        {"state 1 null", 0, resets(), "the second's READY to NULL"},
        {"unref 1", 0, resets(), "finalizing the second"},
    };
    for (const Step &s : steps) {
        const uint32_t mark = KXL_GXVO_IPC_Host_Served();
        ASSERT_EQ(peer.send(s.command), s.result) << s.command << "\n" << peer.output();
        EXPECT_EQ(served_since(mark), s.served) << s.command << ": " << s.why;
    }

    /* The compositor took the table: layer 5's offset is its top. */
    KXL_GX_HOST_LAYER l{};
    ASSERT_EQ(KXL_GX_Host_Get_Layer(KX_GX_LAYER_VIDEO1, &l), 0);
    EXPECT_EQ(l.dev, KX_VO_DEV_LCD0);
    EXPECT_EQ(l.x, 0);
    EXPECT_EQ(l.y, 400);
    EXPECT_EQ(l.w, 400);
    EXPECT_EQ(l.h, 240);
    EXPECT_EQ(l.z_order, 1);
    EXPECT_EQ(l.flip, KX_GX_FLIP_X);
    EXPECT_EQ(l.visible, 0);
    EXPECT_EQ(peer.output().find("no compositor"), std::string::npos) << peer.output();
}

/* A layer-parameter key that is there counts, whatever its value: the
 * layer is sent; a value that is not an integer leaves its field as it
 * was. The crop keys alone send nothing. */
TEST_F(GxLayer, LayerParameterKeysOfOtherTypesStillSendTheLayer)
{
    Peer peer;
    ASSERT_EQ(peer.send("load"), 0) << peer.output();
    ASSERT_EQ(peer.send("make"), 0) << peer.output();
    LayerRow layer5{5, 1, 400, 0, 400, 240, 0, 1, 1}; /* as loaded */
    LayerRow flipped = layer5;
    flipped.flip = 2;
    flipped.zoom_x = 8;
    struct Step {
        const char *command;
        std::vector<std::string> served;
        const char *why;
    } steps[] = {
        {"set 0 layer1-param=top=1.5", applied(layer5), "a fraction: sent, top stays 400"},
        {"set 0 layer1-param=visible=true", applied(layer5), "a word: sent, still hidden"},
        {"set 0 layer1-param=width=wide", applied(layer5), "a string: sent, width stays 400"},
        {"set 0 layer1-param=zoom_x=8,zoom_w=wide", {}, "crop keys alone send nothing"},
        {"set 0 layer1-param=sink=(string)0,flip=2", applied(flipped), "sent with the new flip and the stored crop"},
        {"show 0 64 48 81 90 240", resets(), "the sink stayed -1: no layer shows the pad (to PLAYING only)"},
        {"set 0 layer1-param=sink=0", applied(flipped), "an integer sink"},
        {"show 0 64 48 81 90 240", {"bind 5 64 48"}, "now layer 5 shows the pad"},
    };
    for (const Step &s : steps) {
        const uint32_t mark = KXL_GXVO_IPC_Host_Served();
        ASSERT_EQ(peer.send(s.command), 0) << s.command << "\n" << peer.output();
        EXPECT_EQ(served_since(mark), s.served) << s.command << ": " << s.why;
    }
}

TEST_F(GxLayer, ASecondElementDropsTheLayersTheFirstShows)
{
    Peer peer;
    ASSERT_EQ(peer.send("load"), 0) << peer.output();
    /* The first element shows its pad's frames on layers 4 and 7. */
    ASSERT_EQ(peer.send("make layer0-param=disp=lcd,sink=0,top=0,left=0,width=160,height=120,visible=1,zorder=5 "
                        "layer3-param=disp=lcd,sink=0,top=120,left=160,width=160,height=120,visible=1,zorder=6"),
              0)
        << peer.output();
    ASSERT_EQ(peer.send("show 0 320 240 81 90 240"), 0) << peer.output();
    ScreenPicture lcd;
    ASSERT_TRUE(wait_shown(KX_GX_LAYER_VIDEO0, 40, 40, kRed, &lcd)) << peer.output();
    ASSERT_TRUE(wait_shown(KX_GX_LAYER_VIDEO3, 240, 180, kRed, &lcd)) << peer.output();
    std::string err;
    EXPECT_TRUE(png_write(board.path("/sim/gx_first.png"), lcd, err)) << err;

    const uint32_t mark = KXL_GXVO_IPC_Host_Served();
    ASSERT_EQ(peer.send("make"), 1) << peer.output();
    EXPECT_EQ(served_since(mark), resets()) << "layers 4 to 11 dropped, the first element's among them";
    for (int layer : {KX_GX_LAYER_VIDEO0, KX_GX_LAYER_VIDEO3}) {
        KXL_GX_HOST_LAYER l{};
        ASSERT_EQ(KXL_GX_Host_Get_Layer(layer, &l), 0);
        EXPECT_EQ(l.bound, 0) << "layer " << layer;
        EXPECT_EQ(l.visible, 1) << "layer " << layer << " keeps its place, without a picture";
    }
    /* A grey picture beneath them shows through where they were. */
    Picture back(320, 240, 160, 128, 128, 160, 128, 128);
    show(KX_GX_LAYER_VIDEO7, back, KX_VO_DEV_LCD0, 0, 0, 320, 240, 0);
    lcd = screen();
    EXPECT_TRUE(png_write(board.path("/sim/gx_second.png"), lcd, err)) << err;
    const Rgb grey = rgb_of(160, 128, 128);
    EXPECT_TRUE(near(lcd.at(40, 40), grey, 12)) << "layer 4 no longer shows the first element's frame";
    EXPECT_TRUE(near(lcd.at(240, 180), grey, 12)) << "nor does layer 7";

    /* The first element's next frame shows again. */
    ASSERT_EQ(peer.send("show 0 320 240 41 240 110"), 0) << peer.output();
    EXPECT_TRUE(wait_shown(KX_GX_LAYER_VIDEO0, 40, 40, kBlue, &lcd)) << peer.output();
}
