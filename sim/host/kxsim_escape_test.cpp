/*
 * kxsim_escape_test.cpp - a whole board run by the launcher, attacked the
 * way a hostile card or service tool would: links and FIFOs planted in the
 * board root while it runs, a folder swapped for a link in a tight loop, the
 * launcher killed, stopped and started again. Each attempt is checked
 * against what it aimed at on the host (a file, a folder, the launcher's
 * life), and the board against what it must keep (its recordings).
 */
#include "board_guest.h"
#include "board_run.h"
#include "kx_test.h"
#include "process.h"

#include "kx/ipc_keys.h"
#include "kx/sys_msg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <linux/magic.h>
#include <poll.h>
#include <regex>
#include <sched.h>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using kxtest::occurrences;

/* A recording larger than torvan's file manager's rule on small files (64
 * KiB or less, removed at its start), with room to spare for what a cut
 * keeps of its last writes. */
constexpr off_t kKeptBytes = 256 * 1024;

bool wait_for_text(const std::string &out, const std::string &text)
{
    return kxtest::wait_until([&] { return kxtest::read_file(out).find(text) != std::string::npos; },
                              kxtest::kBoardBound);
}

class KxsimEscape : public ::testing::Test {
  protected:
    kxtest::ScratchDir scratch{"kxsim_escape_test"};
    const std::string &dir_ = scratch.path();
    const std::string root_ = dir_ + "/root";
    const std::string host_ = dir_ + "/host";                 /* stands for the host's folders */
    const std::string canary_ = dir_ + "/host/precious.txt"; /* and a host file */
    const std::string secret_ = "the host's own text, never the board's\n";

    void SetUp() override
    {
        unsetenv("KX_ROOT");
        unsetenv("KX_IPC_OFFSET");
        kxtest::write_file(canary_, secret_);
    }
    void TearDown() override
    {
        for (pid_t pid : kxtest::board_processes(dir_)) {
            ADD_FAILURE() << "left running: pid " << pid;
            kill(pid, SIGKILL);
        }
    }
    void expect_host_untouched()
    {
        EXPECT_EQ(kxtest::read_file(canary_), secret_) << "the host file is as it was";
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(host_, ec))
            names.push_back(e.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"precious.txt"}) << "nothing was made in the host's folder";
    }
};

} // namespace

/* Links and FIFOs planted where the launcher writes the board's inputs and
 * reads what the board wrote, while it drives into parking and out again:
 * none of them leads to the host, none holds the launcher up. */
TEST_F(KxsimEscape, PlantedLinksAndFifosReachNothingOfTheHostAndHoldNothingUp)
{
    const std::string out = dir_ + "/out.txt";
    const pid_t pid = kxtest::kxsim_start({"--root", root_, "--scenario", "parking", "--seconds", "12"}, out);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_text(out, "torvan records")) << kxtest::read_file(out);

    /* planted where the board's programs see them: in the board's own
     * namespace, as the board's user */
    const pid_t in_board = kxtest::board_program(root_, "torvan");
    ASSERT_GT(in_board, 0);
    auto at = [&](const std::string &board_path) { return kxtest::board_path_of(in_board, board_path); };
    const uid_t board_root = board_guest_range(in_board); /* the board's root on the host */
    ASSERT_NE(board_root, 0u) << "a program of the board";
    const std::string adc = at("/sys/devices/platform/kxs-adc/iio:device0/");
    struct Plant {
        std::string at;
        enum { Link, FolderLink, Fifo } kind;
    };
    const Plant plants[] = {
        /* the ignition's and the battery's inputs, written beside their names */
        {adc + "in_voltage3_raw.tmp", Plant::Link},
        {adc + "in_voltage3_raw.new", Plant::Fifo},
        {adc + "in_voltage1_raw.new", Plant::Link},
        /* the microcontroller's readings */
        {at("/sim/mcusim.ctl.new"), Plant::Link},
        /* what the summary reads: the parking time on the card, a record of
         * the encoders' time, recordings in the card's folders */
        {at("/mnt/mmc/rec/rectime"), Plant::Link},
        {at("/sim/h264_cpu.planted"), Plant::Fifo},
        {at("/sim/sensor_cpu.planted"), Plant::Link},
        {at("/mnt/mmc/parking/20990101_000000_P1.avi"), Plant::Link},
        {at("/mnt/mmc/event/20990101_000001_E1.avi"), Plant::Fifo},
        {at("/mnt/mmc/DIT"), Plant::FolderLink},
    };
    for (const Plant &p : plants) {
        /* made as the board's root user: the board's, as if it had made them */
        kxtest::AsUser board(board_root);
        std::error_code ec;
        fs::create_directories(fs::path(p.at).parent_path(), ec);
        fs::remove_all(p.at, ec);
        switch (p.kind) {
        case Plant::Link: EXPECT_EQ(symlink(canary_.c_str(), p.at.c_str()), 0) << p.at; break;
        case Plant::FolderLink: EXPECT_EQ(symlink(host_.c_str(), p.at.c_str()), 0) << p.at; break;
        case Plant::Fifo: EXPECT_EQ(mkfifo(p.at.c_str(), 0600), 0) << p.at; break;
        }
    }
    const int rc = kxtest::kxsim_finish(pid, 300000);
    const std::string text = kxtest::read_file(out);
    EXPECT_NE(rc, -1) << "the launcher ended by itself\n" << text;
    EXPECT_NE(text.find("ignition off"), std::string::npos) << text;
    EXPECT_NE(text.find("== Summary =="), std::string::npos) << text;
    EXPECT_EQ(text.find("the host's own text"), std::string::npos) << "no host text in the summary\n" << text;
    expect_host_untouched();
}

/* The card's mount point /mnt/mmc swapped with a link to a host folder, as
 * fast as the host can, while torvan mounts the card, records on it, has it
 * pulled out, unmounted and put back: nothing is made or written in the
 * host's folder, and the launcher ends. */
TEST_F(KxsimEscape, AFolderSwappedForALinkWhileTheCardIsMountedAndUnmountedLeadsNowhere)
{
    const std::string out = dir_ + "/out.txt";
    const pid_t pid = kxtest::kxsim_start({"--root", root_, "--scenario", "eject", "--seconds", "30"}, out);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_text(out, "torvan in its power loop")) << kxtest::read_file(out);

    const pid_t in_board = kxtest::board_program(root_, "torvan");
    ASSERT_GT(in_board, 0);
    const std::string mnt = kxtest::board_path_of(in_board, "/mnt/mmc"),
                      swap = kxtest::board_path_of(in_board, "/mnt/mmc.swap");
    const uid_t board_root = board_guest_range(in_board); /* the board's root on the host */
    ASSERT_NE(board_root, 0u) << "a program of the board";
    {
        kxtest::AsUser board(board_root);
        ASSERT_EQ(symlink(host_.c_str(), swap.c_str()), 0);
    }
    std::atomic<bool> done{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
        kxtest::AsUser board(board_root); /* as the board would */
        while (!done.load())
            if (renameat2(AT_FDCWD, mnt.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0)
                swaps++;
    });
    const int rc = kxtest::kxsim_finish(pid, 300000);
    done = true;
    swapper.join();
    const std::string text = kxtest::read_file(out);
    EXPECT_NE(rc, -1) << "the launcher ended by itself\n" << text;
    EXPECT_GT(swaps.load(), 1000) << "the folder was swapped all along";
    RecordProperty("swaps", static_cast<int>(std::min<long>(swaps.load(), INT32_MAX)));
    EXPECT_NE(text.find("SD card pulled out"), std::string::npos) << text;
    EXPECT_NE(text.find("SD card put in"), std::string::npos) << text;
    expect_host_untouched();
}

/* A board lives and dies with its launcher: a second launcher on its root
 * is refused while it runs, a SIGHUP ignored at the start stays ignored (as
 * under nohup), the board's RAM disk holds a command's flood and no more, and
 * a launcher killed with SIGKILL leaves no program behind. */
TEST_F(KxsimEscape, ABoardLivesAndDiesWithItsLauncher)
{
    const std::string out = dir_ + "/out.txt";
    const pid_t pid = kxtest::kxsim_start({"--root", root_, "--seconds", "600"}, out, /*ignore_hup=*/true);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_text(out, "torvan records")) << kxtest::read_file(out);

    /* a second launcher on the live root */
    const std::string out2 = dir_ + "/out2.txt";
    EXPECT_EQ(kxtest::kxsim_finish(kxtest::kxsim_start({"--root", root_}, out2), 60000), 1);
    EXPECT_NE(kxtest::read_file(out2).find(") holds its lock: its board runs on it"),
              std::string::npos)
        << kxtest::read_file(out2);

    /* nohup: the hang-up is not a stop */
    ASSERT_EQ(kill(pid, SIGHUP), 0);
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(kx_wait(pid, 0), -1) << "the launcher runs on";

    /* the RAM disk: 64 MiB, inside the board; a flood fills it and stops */
    const pid_t server = kxtest::board_program(root_, "cmdserver");
    ASSERT_GT(server, 0);
    struct statfs st;
    ASSERT_EQ(statfs(("/proc/" + std::to_string(server) + "/root/tmp").c_str(), &st), 0);
    EXPECT_EQ(static_cast<long>(st.f_type), static_cast<long>(TMPFS_MAGIC));
    EXPECT_EQ(static_cast<unsigned long long>(st.f_blocks) * st.f_bsize, 64ull << 20);
    const std::string answer = kxtest::board_command(server, "printf '%100000000s' x > /tmp/flood");
    EXPECT_NE(answer, "") << "the server answered";
    EXPECT_NE(answer, "status 0") << "the flood failed on the full RAM disk";
    ASSERT_EQ(statfs(("/proc/" + std::to_string(server) + "/root/tmp").c_str(), &st), 0);
    const unsigned long long used = static_cast<unsigned long long>(st.f_blocks - st.f_bfree) * st.f_bsize;
    EXPECT_GE(used, 60ull << 20) << "the flood filled the RAM disk";
    EXPECT_LE(used, 64ull << 20);
    EXPECT_FALSE(fs::exists(root_ + "/tmp/flood")) << "not on the host's disk";

    /* a command's "/" holds none of the root's system parts (the loader's
     * preload list cannot be planted) and its devices are the real ones */
    EXPECT_NE(kxtest::board_command(server, "echo /tmp/x.so > /etc/ld.so.preload"), "status 0");
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(server) + "/root/etc/ld.so.preload"));
    EXPECT_EQ(kxtest::board_command(server, "echo hello-kept > /dev/null"), "status 0");
    EXPECT_EQ(kxtest::read_file(kxtest::board_path_of(server, "/dev/null")), "");
    EXPECT_EQ(kxtest::board_command(server, "head -c 16 /dev/zero > /mnt/nand1/zero"), "status 0");
    EXPECT_EQ(kxtest::read_file(kxtest::board_path_of(server, "/mnt/nand1/zero")), std::string(16, '\0'));

    const std::vector<pid_t> before = kxtest::board_processes(root_);
    EXPECT_GE(before.size(), 8u);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    waitpid(pid, nullptr, 0);
    EXPECT_TRUE(kxtest::wait_until([&] { return kxtest::board_processes(root_).empty(); }, 10s))
        << kxtest::board_processes(root_).size() << " programs of the board still run";
}

/* A launcher killed with SIGKILL together with its cgroup's keeper (every
 * process that runs the launcher's command line killed at once, as a
 * `pkill -9 -f` does) still takes its board with it: no program of the
 * board is left, and its images are let go. */
TEST_F(KxsimEscape, ABoardEndsWithItsLauncherAlsoWhereTheKeeperIsKilledWithIt)
{
    const std::string out = dir_ + "/out.txt";
    const pid_t pid = kxtest::kxsim_start({"--root", root_, "--seconds", "600"}, out);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_text(out, "torvan records")) << kxtest::read_file(out);
    ASSERT_FALSE(kxtest::board_processes(root_).empty());

    /* the launcher and every process started as it was (its keeper), but
     * the board's own part, found by their command lines */
    std::vector<pid_t> launchers;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string args = kxtest::read_file(e.path() / "cmdline");
        std::replace(args.begin(), args.end(), '\0', ' ');
        if (args.find("kxsim") != std::string::npos && args.find("--root " + root_ + " ") != std::string::npos &&
            args.find("--in-board") == std::string::npos && args.find("bwrap") == std::string::npos)
            launchers.push_back(static_cast<pid_t>(std::stol(name)));
    }
    ASSERT_GE(launchers.size(), 2u) << "the launcher and its keeper";
    for (pid_t p : launchers)
        kill(p, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_TRUE(kxtest::wait_until([&] { return kxtest::board_processes(root_).empty(); }, 10s))
        << kxtest::board_processes(root_).size() << " programs of the board still run";
    std::string loops;
    EXPECT_TRUE(kxtest::wait_until(
        [&] {
            kxtest::run_command("losetup -a", &loops);
            return loops.find(root_ + "/") == std::string::npos;
        },
        10s))
        << loops;
}

/* A board whose namespace is killed from outside (not by a stop of the
 * launcher), or whose part of the launcher is, is no stop: the result is
 * the board's part's own, and without it the launcher says that the run was
 * cut short and fails; the next start finds the card and repairs what was
 * open. */
TEST_F(KxsimEscape, ANamespaceKilledFromOutsideIsSaidAndFails)
{
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "bubblewrap killed" : "the board's part killed");
        const std::string out = dir_ + (whole ? "/out-whole.txt" : "/out-part.txt");
        const pid_t pid = kxtest::kxsim_start({"--root", root_, "--seconds", "600"}, out);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(wait_for_text(out, "torvan records")) << kxtest::read_file(out);
        const kxtest::KxsimNamespace ns = kxtest::kxsim_namespace(pid);
        ASSERT_GT(ns.part, 0) << "bubblewrap and the launcher's part";
        ASSERT_EQ(kill(whole ? ns.bwrap : ns.part, SIGKILL), 0);
        EXPECT_EQ(kxtest::kxsim_finish(pid, 120000), 1) << kxtest::read_file(out);
        const std::string text = kxtest::read_file(out);
        EXPECT_NE(text.find(std::string("kxsim: the board's namespace ended ") +
                            (whole ? "by SIGKILL" : "with status 137") +
                            " without the result of kxsim's part inside it: its run was cut short without its summary"),
                  std::string::npos)
            << text;
        EXPECT_TRUE(kxtest::wait_until([&] { return kxtest::board_processes(root_).empty(); }, 10s));
    }

    const std::string again = dir_ + "/again.txt";
    EXPECT_EQ(kxtest::kxsim_finish(kxtest::kxsim_start({"--root", root_, "--seconds", "3"}, again), 300000), 0)
        << kxtest::read_file(again);
    EXPECT_NE(kxtest::read_file(again).find("the card in the slot holds what earlier runs wrote"), std::string::npos)
        << kxtest::read_file(again);
    expect_host_untouched();
}

/* A descriptor kxsim inherited (a host folder, a file) stays the
 * launcher's: no process in the board's namespace holds it. */
TEST_F(KxsimEscape, ADescriptorKxsimInheritedReachesNothingInTheBoard)
{
    const std::string out = dir_ + "/out.txt";
    const std::string kxsim = kx_bin_dir() + "/kxsim";
    const std::string root = root_;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        /* kxsim ... 7<host/precious.txt 8</ */
        setsid();
        const int file = open(canary_.c_str(), O_RDONLY);
        const int top = open("/", O_RDONLY | O_DIRECTORY);
        const int log = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (file < 0 || top < 0 || log < 0 || dup2(file, 7) != 7 || dup2(top, 8) != 8 || dup2(log, 1) != 1 ||
            dup2(log, 2) != 2)
            _exit(126);
        execl(kxsim.c_str(), "kxsim", "--root", root.c_str(), "--seconds", "600", static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_TRUE(wait_for_text(out, "torvan records")) << kxtest::read_file(out);
    struct stat file, top;
    ASSERT_EQ(stat(canary_.c_str(), &file), 0);
    ASSERT_EQ(stat("/", &top), 0);
    auto holds = [&](pid_t p, const struct stat &what) {
        std::error_code ec;
        for (const auto &e : fs::directory_iterator("/proc/" + std::to_string(p) + "/fd", ec)) {
            struct stat st;
            if (stat(e.path().c_str(), &st) == 0 && st.st_dev == what.st_dev && st.st_ino == what.st_ino)
                return true;
        }
        return false;
    };
    /* the launcher itself holds them, as inherited */
    EXPECT_TRUE(holds(pid, file));
    EXPECT_TRUE(holds(pid, top));
    std::vector<pid_t> board = kxtest::board_processes(root_);
    for (pid_t p : kxtest::children_of(pid, "bwrap"))
        board.push_back(p);
    EXPECT_GE(board.size(), 8u);
    for (pid_t p : board) {
        SCOPED_TRACE(kxtest::read_file("/proc/" + std::to_string(p) + "/comm"));
        EXPECT_FALSE(holds(p, file));
        EXPECT_FALSE(holds(p, top));
    }
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(kxtest::kxsim_finish(pid, 120000), 128 + SIGTERM) << kxtest::read_file(out);
    expect_host_untouched();
}

namespace {

/* kxsim run on root with its output into a pipe, read until enough()
 * holds for what came, then the reader gone: how kxsim ended (its status,
 * its errors), how long after the reader went its line on it came and it
 * ended. */
struct ReaderGone {
    int status = -1;
    std::string said;     /* kxsim's errors */
    std::string read;     /* what the reader read */
    double line_after_s = -1, end_after_s = -1;
};

ReaderGone reader_goes(const std::string &root, const std::string &err,
                       const std::function<bool(const std::string &)> &enough)
{
    ReaderGone gone;
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0)
        return gone;
    const int log = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::string spawn_err;
    const pid_t pid = kx_spawn_to({"kxsim", "--root", root, "--seconds", "600"}, pipefd[1], log, spawn_err);
    close(pipefd[1]);
    close(log);
    if (pid <= 0) {
        close(pipefd[0]);
        gone.said = spawn_err;
        return gone;
    }
    /* read as tee or head would, never blocked past the bound */
    kxtest::wait_until(
        [&] {
            struct pollfd p = {pipefd[0], POLLIN, 0};
            char buf[4096];
            const ssize_t got = poll(&p, 1, 100) == 1 ? read(pipefd[0], buf, sizeof buf) : -1;
            if (got > 0)
                gone.read.append(buf, static_cast<size_t>(got));
            return enough(gone.read) || got == 0;
        },
        kxtest::kBoardBound);
    close(pipefd[0]);
    const auto closed = std::chrono::steady_clock::now();
    auto since = [&closed] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count();
    };
    /* the line and the end, each within a bound far under the 600 s run */
    std::thread line([&] {
        if (kxtest::wait_until([&] { return kxtest::read_file(err).find(kBoardOutputGone) != std::string::npos; },
                               180s))
            gone.line_after_s = since();
    });
    gone.status = kxtest::kxsim_finish(pid, 180000);
    gone.end_after_s = since();
    line.join();
    gone.said = kxtest::read_file(err);
    return gone;
}

} // namespace

/* The reader of kxsim's output gone (kxsim | head) is a stop like SIGTERM:
 * the board's power cut in order, 128 + SIGPIPE, and why on the errors. */
TEST_F(KxsimEscape, AReaderOfTheOutputGoneIsAStop)
{
    /* the first lines read, as head -2 would, then the reader gone */
    const ReaderGone gone = reader_goes(root_, dir_ + "/err.txt", [](const std::string &read) {
        return std::count(read.begin(), read.end(), '\n') >= 2;
    });
    EXPECT_EQ(gone.status, 128 + SIGPIPE) << gone.said;
    EXPECT_NE(gone.said.find(std::string(kBoardOutputGone) + "\n"), std::string::npos) << gone.said;
    EXPECT_TRUE(kxtest::wait_until([&] { return kxtest::board_processes(root_).empty(); }, 10s));
}

/* The reader gone while the board prints nothing for a long while (the
 * drive past its impact prints nothing until its ignition off, 600 s in):
 * the launcher sees it at once, not at the board's next line, says it once
 * and cuts the board's power in order; it ends within the power cut and the
 * summary, not the run's length. */
TEST_F(KxsimEscape, AReaderGoneWhileTheBoardPrintsNothingIsAStopAtOnce)
{
    const ReaderGone gone = reader_goes(root_, dir_ + "/err.txt", [](const std::string &read) {
        return read.find("impact: the accelerometer measures a jolt\n") != std::string::npos;
    });
    ASSERT_NE(gone.read.find("impact: the accelerometer measures a jolt\n"), std::string::npos) << gone.read;
    EXPECT_EQ(gone.status, 128 + SIGPIPE) << "the launcher ended " << gone.end_after_s << " s after\n" << gone.said;
    EXPECT_EQ(occurrences(gone.said, kBoardOutputGone), 1u) << gone.said;
    EXPECT_NE(gone.line_after_s, -1) << gone.said;
    EXPECT_LT(gone.end_after_s, 180) << "not the run's 600 s";
    RecordProperty("line_after_ms", static_cast<int>(gone.line_after_s * 1000));
    RecordProperty("end_after_ms", static_cast<int>(gone.end_after_s * 1000));
    EXPECT_TRUE(kxtest::wait_until([&] { return kxtest::board_processes(root_).empty(); }, 10s));
}

/* Stopped mid-drive and started again on its root, the board finds the
 * recordings of the first run on the card in its slot, and the one that was
 * open when the power went is repaired; --fresh starts with an empty card. */
TEST_F(KxsimEscape, AStoppedDriveStartedAgainKeepsItsRecordingsAndRepairsTheOpenOne)
{
    const std::string out1 = dir_ + "/out1.txt";
    const pid_t pid = kxtest::kxsim_start({"--root", root_, "--seconds", "600"}, out1);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_text(out1, "torvan records")) << kxtest::read_file(out1);
    /* stopped once the open recording is larger than the file manager's
     * rule on small files, which would remove it at the next start */
    EXPECT_NE(kxtest::wait_open_recording(root_, kKeptBytes), "") << kxtest::read_file(out1);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_EQ(kxtest::kxsim_finish(pid, 120000), 128 + SIGTERM) << kxtest::read_file(out1);
    const std::string first = kxtest::read_file(out1);
    std::smatch open;
    ASSERT_TRUE(std::regex_search(first, open, std::regex(R"((normal/\d{8}_\d{6})_I1\.tmp)")))
        << "the recording open at the stop\n"
        << first;

    const std::string out2 = dir_ + "/out2.txt";
    EXPECT_EQ(kxtest::kxsim_finish(kxtest::kxsim_start({"--root", root_, "--seconds", "5"}, out2), 300000), 0) << kxtest::read_file(out2);
    const std::string second = kxtest::read_file(out2);
    EXPECT_NE(second.find("the card in the slot holds what earlier runs wrote"), std::string::npos) << second;
    EXPECT_NE(second.find("\n  " + open[1].str() + "_I1.avi  "), std::string::npos)
        << "the open recording is repaired and listed\n"
        << second;
    EXPECT_EQ(second.find("\n  " + open[1].str() + "_I1.tmp  "), std::string::npos) << second;
    EXPECT_TRUE(std::regex_search(second, std::regex(R"(\] the card's recordings at this start: [0-9]+ held, [^\n]*; )"
                                                     R"(repaired \(a cut had left them open\): )" +
                                                     open[1].str() + R"(_I1\.tmp \([0-9.]+ (KiB|MB)\) as )" +
                                                     open[1].str() + "_I1\\.avi")))
        << "the start says so\n"
        << second;

    const std::string out3 = dir_ + "/out3.txt";
    EXPECT_EQ(kxtest::kxsim_finish(kxtest::kxsim_start({"--root", root_, "--fresh", "--seconds", "1"}, out3), 300000), 0)
        << kxtest::read_file(out3);
    EXPECT_EQ(kxtest::read_file(out3).find(open[1].str()), std::string::npos) << "an empty card";
}

/* A drive whose launcher is killed just after torvan opened its first
 * recording leaves it open and small on the card: the next start names it
 * and says what became of it, as the card then shows (repaired and kept,
 * or removed by torvan's file manager as 64 KiB or less, as its log says). */
TEST_F(KxsimEscape, ADriveKilledJustAfterItsFirstRecordingOpenedHasTheNextStartNameIt)
{
    const std::string out1 = dir_ + "/out1.txt";
    const pid_t pid = kxtest::kxsim_start({"--root", root_, "--seconds", "600"}, out1);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_text(out1, "] torvan records (")) << kxtest::read_file(out1);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    waitpid(pid, nullptr, 0);
    ASSERT_TRUE(kxtest::wait_until([&] { return kxtest::board_processes(root_).empty(); }, 10s));
    std::smatch opened;
    const std::string first = kxtest::read_file(out1);
    ASSERT_TRUE(std::regex_search(first, opened, std::regex(R"(\] torvan records \((normal/\d{8}_\d{6}_I1)\))")))
        << first;
    const std::string name = opened[1].str();

    const std::string out2 = dir_ + "/out2.txt";
    EXPECT_EQ(kxtest::kxsim_finish(kxtest::kxsim_start({"--root", root_, "--seconds", "3"}, out2), 300000), 0)
        << kxtest::read_file(out2);
    const std::string second = kxtest::read_file(out2);
    std::smatch said;
    ASSERT_TRUE(std::regex_search(second, said, std::regex(R"(\] the card's recordings at this start: 1 held, 0 kept )"
                                                           R"(as they were; ([^\n]*)\n)")))
        << second;
    const std::string became = said[1].str();
    const std::string size = R"( \(([0-9]+ bytes|[0-9]+ KiB|[0-9.]+ MB)\))";
    const std::regex kept("^repaired \\(a cut had left them open\\): " + name + "\\.tmp" + size + " as " + name +
                          "\\.avi" + size + "$");
    const std::regex removed("^repaired, then removed by torvan's file manager as 64 KiB or less \\(its log says "
                             "so\\): " + name + "\\.tmp \\(([0-9]+ bytes|([0-9]+) KiB)\\) as " + name + "\\.avi$");
    /* a file cut before the recorder wrote its header holds nothing to repair */
    const std::regex unrepaired("^not repaired: removed by torvan's file manager \\(its log says so\\): " + name +
                                "\\.tmp" + size + "$");
    std::smatch m;
    if (std::regex_search(became, m, kept)) {
        EXPECT_NE(second.find("\n  " + name + ".avi  "), std::string::npos) << "listed\n" << second;
    } else {
        const bool small = std::regex_search(became, m, removed);
        EXPECT_TRUE(small || std::regex_search(became, unrepaired)) << became;
        if (small && m[2].matched) {
            EXPECT_LE(std::stoi(m[2].str()), 64) << became;
        }
        EXPECT_EQ(second.find("\n  " + name + ".avi  "), std::string::npos) << "gone from the card\n" << second;
    }
    EXPECT_EQ(second.find("\n  " + name + ".tmp  "), std::string::npos) << second;
    /* the same in the summary */
    EXPECT_NE(second.find("\nthe card's recordings at the board's start at "), std::string::npos) << second;
    EXPECT_EQ(kxtest::occurrences(second, became), 2u) << second;
}

/* A host crash that writes back the card's image but not the state's: the
 * state image of a board powered off cleanly (the card not mounted) put
 * back after a drive whose launcher was killed with the card mounted. The
 * next start finds the card's files where the card holds them: every
 * recording of both drives is listed, and the one left open is repaired. */
TEST_F(KxsimEscape, ACardImageNewerThanTheStateImageKeepsEveryRecording)
{
    const std::string out1 = dir_ + "/out1.txt";
    ASSERT_EQ(kxtest::kxsim_finish(kxtest::kxsim_start({"--root", root_, "--seconds", "3"}, out1), 300000), 0)
        << kxtest::read_file(out1);
    std::vector<std::string> first;
    const std::string text1 = kxtest::read_file(out1);
    /* those the file manager keeps at the next start: larger than its rule
     * on small files */
    const std::regex recording(R"(\n  ((normal|event)/\d{8}_\d{6}_[A-Z]\d\.avi)  [^\n]*)");
    for (auto it = std::sregex_iterator(text1.begin(), text1.end(), recording); it != std::sregex_iterator(); ++it)
        if (std::find(first.begin(), first.end(), (*it)[1].str()) == first.end() &&
            it->str().find("(64 KiB or less") == std::string::npos)
            first.push_back((*it)[1].str());
    ASSERT_FALSE(first.empty()) << text1;

    /* the state image of the clean power-off, the card unmounted, set aside */
    std::string why;
    ASSERT_TRUE(kxtest::board_view_open(root_, &why)) << why;
    const std::string state = kxtest::read_file(root_ + "/sim/card/state");
    kxtest::board_view_close_all();
    ASSERT_NE(state.find("mounted -\n"), std::string::npos) << state;
    ASSERT_EQ(kxtest::run_command("cp --sparse=always '" + root_ + "/board.img' '" + dir_ + "/board.img.old'"), 0);

    /* a drive whose launcher dies once its open recording is larger than
     * the file manager's rule on small files: the card stays mounted on its
     * image */
    const std::string out2 = dir_ + "/out2.txt";
    const pid_t pid = kxtest::kxsim_start({"--root", root_, "--seconds", "600"}, out2);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_text(out2, "torvan records")) << kxtest::read_file(out2);
    EXPECT_NE(kxtest::wait_open_recording(root_, kKeptBytes), "") << kxtest::read_file(out2);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    waitpid(pid, nullptr, 0);
    ASSERT_TRUE(kxtest::wait_until([&] { return kxtest::board_processes(root_).empty(); }, 10s));
    ASSERT_TRUE(kxtest::board_view_open(root_, &why)) << why;
    std::string open;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(root_ + "/mnt/mmc/normal", ec))
        if (e.path().extension() == ".tmp")
            open = "normal/" + e.path().stem().string();
    kxtest::board_view_close_all();
    ASSERT_FALSE(open.empty()) << "the card's files on its mount point, a recording open";

    /* the older state image back beside the newer card image */
    ASSERT_EQ(rename((dir_ + "/board.img.old").c_str(), (root_ + "/board.img").c_str()), 0) << strerror(errno);

    const std::string out3 = dir_ + "/out3.txt";
    EXPECT_EQ(kxtest::kxsim_finish(kxtest::kxsim_start({"--root", root_, "--seconds", "3"}, out3), 300000), 0)
        << kxtest::read_file(out3);
    const std::string text3 = kxtest::read_file(out3);
    for (const std::string &name : first)
        EXPECT_NE(text3.find("  " + name + "  "), std::string::npos) << name << " of the first drive\n" << text3;
    EXPECT_NE(text3.find("  " + open + ".avi  "), std::string::npos)
        << "the recording left open is repaired and listed\n"
        << text3;
    EXPECT_EQ(text3.find("  " + open + ".tmp  "), std::string::npos) << text3;
    EXPECT_NE(text3.find(open + ".tmp ("), std::string::npos) << "the start says what became of it\n" << text3;
}
