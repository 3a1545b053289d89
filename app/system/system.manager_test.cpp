#include "system.manager.h"

#include "ViduLog.h"
#include "board_sounds.h"
#include "app_blackbox.h"
#include "commonipc.h"
#include "kx/ipc_keys.h"
#include "kx_board.h"
#include "kx_card.h"
#include "kx_devmodels.h"
#include "kx_test.h"
#include "process.h"
#include "system.msg.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

using kxtest::BoardTest;
using namespace std::chrono_literals;

namespace {

/* Runs fn in a child process of its own session (torvan's state is per
 * process, and a fatal signal sends SIGINT to the whole process group) and
 * returns its exit code. */
template <typename Fn> int in_child(Fn fn)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        _exit(fn());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
}

std::vector<int> drain_mcu_queue()
{
    std::vector<int> ids;
    McuCmdMsg msg;
    while (McuMsgQueueRcv(&msg, MSG_TYPE_MCU_COMMAND, 1) > 0)
        ids.push_back(msg.id);
    return ids;
}

class PowerTableTest : public BoardTest {
  protected:
    void SetUp() override
    {
        // Lines go to standard error of the child; keep the test output short.
        kxtest::write_file(board.path("/mnt/mmc/log.cfg"), "#D DEBUG_LEVEL 1\n");
        McuMsgQueueOpen();
    }
};

} // namespace

TEST_F(PowerTableTest, EachPowerMessageClosesAndCommandsAsTheTableSays)
{
    enum : int { kClosed = 1, kParking = 2 };
    struct Case {
        std::vector<int> ids; // messages handled in turn by one process
        std::vector<int> mcu; // MCU commands expected, in order
        int state;            // kClosed / kParking afterwards
        const char *why;
    } cases[] = {
        {{MSG_POWER_ON}, {MCU_MSG_POWER_ON}, 0, "power on: LED and MCU power on only"},
        {{MSG_POWER_OFF}, {MCU_MSG_POWER_OFF}, kClosed, "supply already low: power off at once"},
        {{MSG_POWER_OFF, MSG_POWER_OFF}, {MCU_MSG_POWER_OFF, MCU_MSG_POWER_OFF}, kClosed,
         "a second power-off finds the system closing and still asks for power off"},
        {{MSG_POWER_RESET}, {MCU_MSG_POWER_REBOOT}, kClosed, "reset"},
        {{MSG_POWER_OFF_ALL}, {}, kClosed, "203 closes and sends nothing"},
        {{MSG_SOC_POWER_OFF}, {}, kClosed, "204 closes and sends nothing"},
        {{MSG_POWER_OFF_ALL_INSTANTLY}, {}, kClosed, "205 closes and sends nothing"},
        {{MSG_POWER_RESET_FACTORY_INIT}, {}, kClosed, "206 sends nothing either"},
        {{MSG_PARKING_MODE}, {MCU_MSG_PARKING_MODE}, kParking, "parking keeps the system running"},
        {{MSG_SUSPEND_MODE}, {MCU_MSG_SUSPEND_MODE}, kClosed, "suspend"},
        {{MSG_MCU_RESET}, {MCU_MSG_WATCHDOG_RESET_MODE}, kClosed, "MCU watchdog reset"},
        {{0x123}, {}, 0, "unknown id: logged, nothing done"},
    };
    /* the back-up capacitor reads 999 mV: the power-off waits for nothing */
    kxtest::write_file(board.path("/sys/devices/platform/kxs-adc/iio:device0/in_voltage0_raw"),
                       "2275\n");
    for (const Case &c : cases) {
        int state = in_child([&c] {
            SysMsgOpen();
            SysCmdSetAnswerTimeout(200); /* no command server here (parking stops the AP) */
            McuMsgQueueOpen();
            for (int id : c.ids)
                AppProcPowerMsg(SYS_MSG{MSG_TYPE_POWER, id, 0, 0});
            int s = (IsSystemRunning() ? 0 : 1) | (BBoxAppIsParkingMode() ? 2 : 0);
            SysMsgClose();
            return s;
        });
        EXPECT_EQ(state, c.state) << c.why;
        EXPECT_EQ(drain_mcu_queue(), c.mcu) << c.why;
    }
}

TEST_F(PowerTableTest, SegmentationFaultAsksTheDaemonToPowerDownUnlessClosing)
{
    struct Case {
        bool closing;
        std::vector<int> mcu;
    } cases[] = {{false, {MCU_MSG_POWER_REBOOT}}, {true, {}}};
    for (const Case &c : cases) {
        int code = in_child([&c] {
            SysMsgOpen();
            McuMsgQueueOpen();
            SigInit(SystemSignalHandlerCallBack);
            if (c.closing)
                BBoxAppSetClosing(1);
            raise(SIGSEGV);
            return 0; // not reached: the signal thread exits the process
        });
        EXPECT_EQ(code, 255) << "exit(-1) after the callback";
        EXPECT_EQ(drain_mcu_queue(), c.mcu) << (c.closing ? "closing" : "running");
    }
}

TEST_F(PowerTableTest, TerminationRunsTheExitHandlerThatRemovesTheQueues)
{
    int code = in_child([] {
        SysMsgOpen();
        SigInit(SystemSignalHandlerCallBack);
        atexit(release_resource); /* as OpenSystem registers it */
        at_quick_exit(release_resource);
        raise(SIGTERM);
        for (;;)
            pause();
        return 0;
    });
    EXPECT_EQ(code, 255);
    EXPECT_LT(msgget(kx_ipc_key(KX_KEY_MSG_BUS), 0), 0) << "bus removed";
    EXPECT_LT(msgget(kx_ipc_key(KX_KEY_CMD_QUEUE), 0), 0) << "command queue removed";
}

/* Power-off waits for the supply to fall on the board's own ADC before it
 * asks the microcontroller to cut the power: while the back-up capacitor
 * and the ignition still read above 1000 mV nothing is sent and the
 * watchdog the close armed is not fed (a supply that never falls has the
 * board reset); the capacitor running down, or the ignition falling, ends
 * the wait with command 200. */
TEST_F(PowerTableTest, PowerOffWaitsUntilTheSupplySags)
{
    struct Case {
        const char *falls; /* the ADC file whose reading falls */
        const char *why;
    } cases[] = {
        {"in_voltage0_raw", "the back-up capacitor runs down"},
        {"in_voltage3_raw", "the ignition line falls"},
    };
    const std::string adc = board.path("/sys/devices/platform/kxs-adc/iio:device0/");
    ASSERT_EQ(kx_devmodels_prepare(), 0); /* the watchdog the close arms */
    /* when the armed watchdog was fed last, in ms of the record clock */
    auto last_keepalive_ms = [this] {
        const std::string wdt = kxtest::read_file(board.path("/sim/watchdog"));
        const size_t at = wdt.find("last_keepalive_ms=");
        EXPECT_NE(at, std::string::npos) << wdt;
        return at == std::string::npos ? -1.0 : atof(wdt.c_str() + at + 18);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        kxtest::write_file(adc + "in_voltage0_raw", "2800\n"); /* 1230 mV */
        kxtest::write_file(adc + "in_voltage3_raw", "3000\n"); /* 1318 mV */
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            setsid();
            SysMsgOpen();
            SysCmdSetAnswerTimeout(200);
            McuMsgQueueOpen();
            AppProcPowerMsg(SYS_MSG{MSG_TYPE_POWER, MSG_POWER_OFF, 0, 0});
            _exit(IsSystemRunning() ? 0 : 1);
        }
        ASSERT_GT(pid, 0);
        /* longer than one 2 s poll of the wait: still waiting, nothing sent */
        usleep(3 * 1000 * 1000);
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the power-off still waits";
        EXPECT_TRUE(drain_mcu_queue().empty()) << "no power-off before the supply falls";
        /* another poll of the wait goes by without a feed */
        const double waiting = last_keepalive_ms();
        usleep(2500 * 1000);
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the power-off still waits";
        EXPECT_EQ(last_keepalive_ms(), waiting) << "the wait feeds no watchdog";

        const double fell = kx_record_now_ms();
        kxtest::write_file(adc + c.falls, "0\n");
        int status = -1;
        EXPECT_TRUE(kxtest::wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60s));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "closed";
        EXPECT_EQ(drain_mcu_queue(), std::vector<int>{MCU_MSG_POWER_OFF});
        /* the watchdog the close armed was fed after the wait, just before
         * the command: the power-down gets its whole time-out */
        EXPECT_GE(last_keepalive_ms(), fell);
        EXPECT_NE(kxtest::read_file(board.path("/sim/watchdog")).find("timeout=10\n"),
                  std::string::npos);
        if (status == -1) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
}

namespace {

class TorvanTest : public BoardTest {
  protected:
    void SetUp() override
    {
        kxtest::write_file(board.path("/mnt/mmc/log.cfg"), "#D DEBUG_LEVEL 6\n");
        std::string err;
        logdaemon_ = kx_spawn({"logdaemon"}, board.path("/sim/logdaemon.out"), err);
        ASSERT_GT(logdaemon_, 0) << err;
        ASSERT_TRUE(kxtest::wait_until(
            [] { return msgget(kx_ipc_key(KX_KEY_LOG_QUEUE), 0) >= 0; }));
        cmdserver_ = kx_spawn({"cmdserver"}, board.path("/sim/cmdserver.out"), err);
        ASSERT_GT(cmdserver_, 0) << err;
    }
    void TearDown() override
    {
        for (pid_t p : {torvan_, cmdserver_, logdaemon_})
            if (p > 0)
                kx_stop(p, SIGKILL, 2000);
    }

    std::string log() { return kxtest::read_file(board.path("/sim/logdaemon.log")); }

    /* Positions of the texts in the log, in the order given; -1 when missing. */
    std::vector<long> positions(const std::vector<std::string> &texts)
    {
        std::string l = log();
        std::vector<long> out;
        for (const std::string &t : texts) {
            size_t at = l.find(t);
            out.push_back(at == std::string::npos ? -1 : static_cast<long>(at));
        }
        return out;
    }

    pid_t logdaemon_ = -1, cmdserver_ = -1, torvan_ = -1;
};

} // namespace

TEST_F(TorvanTest, StartsInOrderAfterTheSegmentsAndPowersOffCleanly)
{
    /* the front camera's image processor does not answer here: the light
     * class published at start stays (torvan publishes the camera's reading
     * once its probe of the processor is done, some 5 s in, which a loaded
     * host can reach before the checks below) */
    kxtest::write_file(board.path("/sim/front_isp.fail"), "");
    std::string err;
    torvan_ = kx_spawn({"torvan"}, board.path("/sim/torvan.out"), err);
    ASSERT_GT(torvan_, 0) << err;
    ASSERT_TRUE(kxtest::wait_until([] { return read_pid_file("torvan_pid") > 0; }));
    EXPECT_EQ(read_pid_file("torvan_pid"), torvan_);

    // Without /tmp/share_pid torvan waits before attaching anything.
    usleep(1500 * 1000);
    EXPECT_EQ(log().find("OpenSystem! Done!"), std::string::npos);
    EXPECT_NE(log().find("Torvan On!"), std::string::npos);

    shmeminfo info;
    ASSERT_NE(ui_bb_shm_start(&info), 0);
    touch_pid("share_pid");
    /* start-up waits for the GUI too, at most 6 s when it cannot come up */
    ASSERT_TRUE(kxtest::wait_until(
        [this] { return access(board.path("/tmp/mcu_fifo").c_str(), F_OK) == 0; },
        kxtest::kBoardBound))
        << "power loop not reached";
    auto *seg = static_cast<ShmMainSegment *>(info.info[SHM_IDX_MAIN]);
    EXPECT_EQ(seg->main.ImgProc.Img[0].uLuminance, 5u) << "luminance class published at start";
    EXPECT_EQ(seg->main.ImgProc.Img[1].uLuminance, 5u);

    // lines reach the log daemon's file a little after they are written
    ASSERT_TRUE(kxtest::wait_until(
        [this] { return log().find("mcu_pipe_receive_start") != std::string::npos; }));
    std::vector<long> at = positions({"Torvan On!", "Started!, disk_status:0",
                                      "OpenSystem! Done!", "PLEASE CHECK DISK!", "::intro]",
                                      "mcu_pipe_receive_start"});
    for (size_t i = 0; i < at.size(); i++) {
        ASSERT_GE(at[i], 0) << "missing start-up step " << i;
        if (i > 0) {
            EXPECT_GT(at[i], at[i - 1]) << "start-up step " << i << " out of order";
        }
    }
    EXPECT_NE(kxtest::read_file(board.path("/sim/cmdserver.log"))
                  .find("echo 0 > /proc/sys/kernel/hung_task_timeout_secs"),
              std::string::npos);

    McuMsgQueueOpen();
    /* the ignition is off: the power-off's supply wait ends at its first look */
    kxtest::write_file(board.path("/sys/devices/platform/kxs-adc/iio:device0/in_voltage3_raw"),
                       "0\n");
    int bus = msgget(kx_ipc_key(KX_KEY_MSG_BUS), 0);
    SYS_MSG off = {MSG_TYPE_POWER, MSG_POWER_OFF, 0, 0};
    /* The FIFO is made before the power loop drains the power messages
     * posted before it runs: the message goes again until the loop has
     * taken one (its line is in the log). */
    ASSERT_TRUE(kxtest::wait_until(
        [&] {
            if (msgsnd(bus, &off, SYS_MSG_BODY_SIZE, 0) != 0)
                return false;
            return kxtest::wait_until(
                [this] { return log().find("MSG_POWER_OFF ####") != std::string::npos; },
                std::chrono::seconds(2));
        },
        kxtest::kBoardBound))
        << "the power loop never took the power-off";
    McuCmdMsg cmd = {};
    ASSERT_TRUE(kxtest::wait_until(
        [&cmd] { return McuMsgQueueRcv(&cmd, MSG_TYPE_MCU_COMMAND, 1) > 0; },
        kxtest::kBoardBound));
    EXPECT_EQ(cmd.id, MCU_MSG_POWER_OFF);
    ASSERT_TRUE(kxtest::wait_until(
        [this] { return log().find("Torvan Off!") != std::string::npos; }));
    std::vector<long> close = positions({"MSG_POWER_OFF ####", "StoreCloseSystem", "Torvan Off! nflag:1"});
    EXPECT_GE(close[0], 0);
    EXPECT_GT(close[2], close[0]);
    EXPECT_NE(kxtest::read_file(board.path("/sim/torvan.out")).find("StoreCloseSystem--"),
              std::string::npos);

    // The power loop goes on after the shutdown, until the power is cut.
    EXPECT_EQ(kx_wait(torvan_, 600), -1);
    ui_bb_shm_detach(&info);
}

TEST_F(TorvanTest, DaemonModeWritesTheDaemonsPid)
{
    std::string err;
    pid_t parent = kx_spawn({"torvan", "-b"}, board.path("/sim/torvan.out"), err);
    ASSERT_GT(parent, 0) << err;
    EXPECT_EQ(kx_wait(parent, 5000), 0) << "the starting process returns at once";
    ASSERT_TRUE(kxtest::wait_until([] { return read_pid_file("torvan_pid") > 0; }));
    torvan_ = read_pid_file("torvan_pid");
    EXPECT_NE(torvan_, parent);
    EXPECT_EQ(kill(torvan_, 0), 0) << "the daemon runs on";
    kill(torvan_, SIGKILL);
    torvan_ = -1;
}

namespace {

/* torvan recording to a card, at the default log level. */
class TorvanRecordingTest : public TorvanTest, public testing::WithParamInterface<int> {
  protected:
    void SetUp() override
    {
        TorvanTest::SetUp();
        unlink(board.path("/mnt/mmc/log.cfg").c_str());
        ASSERT_EQ(kx_card_insert(0, 0), 0);
        ASSERT_NE(ui_bb_shm_start(&shm_), 0);
        touch_pid("share_pid");
    }
    void TearDown() override
    {
        TorvanTest::TearDown();
        ui_bb_shm_detach(&shm_);
    }

    /* The card's normal folder on the host: under the mount point while the
     * card is mounted. */
    std::string normal_folder()
    {
        char folder[512];
        if (kx_card_is_mounted() || kx_card_folder_r(folder, sizeof(folder)) != 0)
            return board.path("/mnt/mmc/normal");
        return std::string(folder) + "/normal";
    }
    /* The recordings of the normal folder, by name, with their sizes. */
    std::vector<std::pair<std::string, uintmax_t>> recordings()
    {
        std::vector<std::pair<std::string, uintmax_t>> files;
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(normal_folder(), ec))
            files.push_back({e.path().filename(), e.file_size(ec)});
        return files;
    }

    shmeminfo shm_{};
};

} // namespace

TEST_P(TorvanRecordingTest, SignalEndsTheRecordingAndTheProcessInOrder)
{
    std::string err;
    torvan_ = kx_spawn({"torvan"}, board.path("/sim/torvan.out"), err);
    ASSERT_GT(torvan_, 0) << err;
    // recording: a file on the card with more than its header
    ASSERT_TRUE(kxtest::wait_until(
        [this] {
            for (const auto &[name, size] : recordings())
                if (name.ends_with(".tmp") && size > 64 * 1024)
                    return true;
            return false;
        },
        kxtest::kBoardBound))
        << "no recording";

    ASSERT_EQ(kill(torvan_, GetParam()), 0);
    int status = kx_wait(torvan_, static_cast<int>(kxtest::kBoardBound.count() * 1000));
    ASSERT_NE(status, -1) << "torvan still runs after " << strsignal(GetParam());
    torvan_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255)
        << "exit(-1), not a crash: status " << status;
    ASSERT_TRUE(kxtest::wait_until([this] { return log().find("Torvan Off!") != std::string::npos; }))
        << log();
    const std::vector<std::string> sounds = kx_board_sounds_played(board.root());
    EXPECT_NE(std::find(sounds.begin(), sounds.end(), "1605:system_down.pcm"), sounds.end())
        << "the shutdown sound on the speaker";
    EXPECT_FALSE(kx_card_is_mounted()) << "the card is unmounted last";
    auto files = recordings();
    ASSERT_FALSE(files.empty());
    for (const auto &[name, size] : files)
        EXPECT_TRUE(name.ends_with(".avi")) << name << ": closed and renamed";
}

INSTANTIATE_TEST_SUITE_P(Signals, TorvanRecordingTest, testing::Values(SIGTERM, SIGINT),
                         [](const testing::TestParamInfo<int> &p) {
                             return std::string(p.param == SIGTERM ? "TERM" : "INT");
                         });
