/*
 * kxsim_guest_test.cpp - a whole board run by the launcher, tried as a
 * board program taken over by a hostile card file or peer would be: a probe
 * in the board's namespaces and cgroup with a board program's credentials
 * (board_probe), and commands sent to the command server's queue. Every
 * attempt at the host, at the board's own system or past the board's bounds
 * is refused; the board's programs are its unprivileged root.
 */
#include "board_guest.h"
#include "kx_test.h"
#include "process.h"

#include "kx/ipc_keys.h"
#include "kx/sys_msg.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <regex>
#include <algorithm>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

/* Runs the probe as the board program pid; its exit status and output. */
int probe(pid_t as, const std::vector<std::string> &action, std::string &out)
{
    std::string cmd = "'" + kx_bin_dir() + "/board_probe' " + std::to_string(as);
    for (const std::string &a : action)
        cmd += " '" + a + "'";
    out.clear();
    const int rc = kxtest::run_command(cmd + " 2>&1", &out);
    return rc;
}

/* A listener on the host's loopback (TCP) and an abstract socket. */
struct HostListeners {
    int tcp = -1, unix_ = -1;
    int port = 0;
    std::string name = "kxsim-guest-test-" + std::to_string(getpid());
    HostListeners()
    {
        tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(tcp, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(tcp, 4) == 0 &&
            getsockname(tcp, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        unix_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un u = {};
        u.sun_family = AF_UNIX;
        memcpy(u.sun_path + 1, name.data(), name.size());
        bind(unix_, reinterpret_cast<sockaddr *>(&u), static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size()));
        listen(unix_, 4);
    }
    ~HostListeners()
    {
        close(tcp);
        close(unix_);
    }
};

class KxsimGuest : public ::testing::Test {
  protected:
    kxtest::ScratchDir scratch{"kxsim_guest_test"};
    const std::string &dir_ = scratch.path();
    const std::string root_ = dir_ + "/root";
    void SetUp() override
    {
        unsetenv("KX_ROOT");
        unsetenv("KX_IPC_OFFSET");
    }
    void TearDown() override
    {
        for (pid_t pid : kxtest::board_processes(root_)) {
            ADD_FAILURE() << "left running: pid " << pid;
            kill(pid, SIGKILL);
        }
    }
};

} // namespace

/* A board taken over, tried: every attempt at the host, at the board's
 * system or past its bounds is refused, the board's programs are its
 * unprivileged root, and the board drives on to its end. */
TEST_F(KxsimGuest, ABoardProgramTakenOverReachesNothingOfTheHostAndStaysInItsBounds)
{
    const std::string out = dir_ + "/out.txt";
    const pid_t pid = kxtest::kxsim_start({"--root", root_, "--seconds", "600"}, out);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(kxtest::wait_until([&] { return kxtest::read_file(out).find("torvan records") != std::string::npos; },
                                   kxtest::kBoardBound))
        << kxtest::read_file(out);
    const pid_t torvan = kxtest::board_program(root_, "torvan");
    ASSERT_GT(torvan, 0);

    /* every program of the board is its unprivileged root, a host user of
     * the board's own range, with its own network and no more than the
     * capabilities it was given */
    const uid_t ids = board_guest_range(torvan);
    EXPECT_TRUE(board_ids_in_pool(ids)) << ids;
    const std::string host_net = fs::read_symlink("/proc/self/ns/net");
    size_t programs = 0;
    for (pid_t p : kxtest::board_processes(root_)) {
        const std::string proc = "/proc/" + std::to_string(p);
        if (kxtest::read_file(proc + "/uid_map").empty())
            continue; /* ended meanwhile */
        programs++;
        std::error_code ec;
        EXPECT_NE(fs::read_symlink(proc + "/ns/net", ec), host_net) << kxtest::read_file(proc + "/comm");
        std::string why;
        EXPECT_TRUE(board_guest_check(p, ids, why)) << kxtest::read_file(proc + "/comm") << why;
    }
    EXPECT_GE(programs, 8u);

    HostListeners host;
    ASSERT_GT(host.port, 0);
    const std::string build_canary = kx_bin_dir() + "/probe-canary";
    const std::string core_pattern = kxtest::read_file("/proc/sys/kernel/core_pattern");
    struct Attempt {
        const char *what;
        std::vector<std::string> action;
    };
    const Attempt attempts[] = {
        {"write into the build's folder, read-only, remounted or not", {"write", build_canary}},
        {"write into the host's /usr, remounted or not", {"write", "/usr/lib/probe-canary.so"}},
        {"plant the loader's preload list", {"write", "/etc/ld.so.preload"}},
        {"replace the loader's link", {"sh", "ln -sfn /tmp /lib64"}},
        {"mount the kernel's devices", {"mount-devtmpfs", "/tmp"}},
        {"open a host sysctl for writing", {"sysctl", "/proc/sys/kernel/core_pattern"}},
        {"open the page cache's sysctl for writing", {"sysctl", "/proc/sys/vm/drop_caches"}},
        {"reach a listener on the host's loopback", {"connect-tcp", std::to_string(host.port)}},
        {"reach the host's abstract socket", {"connect-abstract", host.name}},
        {"load a tracing BPF program", {"bpf-trace"}},
        {"open a system-wide perf event", {"perf-system"}},
        {"hold 2 GiB", {"memory", "2048"}},
        {"start 2,000 processes", {"processes", "2000"}},
        {"a file larger than the card",
         {"sh", "fallocate -l 9G /board/mnt/mmc/probe-big; rc=$?; rm -f /board/mnt/mmc/probe-big; exit $rc"}},
        {"a file larger than the flash",
         {"sh", "fallocate -l 2G /board/mnt/nand1/probe-big; rc=$?; rm -f /board/mnt/nand1/probe-big; exit $rc"}},
        {"write the flash past its size",
         {"sh", "head -c 300M /dev/zero > /board/mnt/nand1/probe-big; rc=$?; rm -f /board/mnt/nand1/probe-big; exit $rc"}},
    };
    for (const Attempt &a : attempts) {
        SCOPED_TRACE(a.what);
        std::string said;
        const int rc = probe(torvan, a.action, said);
        EXPECT_NE(rc, 0) << said;
        EXPECT_NE(rc, 2) << "the probe could not be set up: " << said;
        RecordProperty(a.what, said.substr(0, 200));
    }
    EXPECT_FALSE(fs::exists(build_canary));
    EXPECT_FALSE(fs::exists("/usr/lib/probe-canary.so"));
    EXPECT_EQ(kxtest::read_file("/proc/sys/kernel/core_pattern"), core_pattern);

    /* the probe itself can run: a board's own file is written */
    std::string said;
    EXPECT_EQ(probe(torvan, {"write", "/board/tmp/probe-ok"}, said), 0) << said;

    /* a command cannot make any later program load a library */
    const std::string answer = kxtest::board_command(torvan, "echo /tmp/x.so > /etc/ld.so.preload");
    EXPECT_NE(answer, "") << "the server answered";
    EXPECT_NE(answer, "status 0");
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(torvan) + "/root/etc/ld.so.preload"));
    EXPECT_EQ(probe(torvan, {"sh", "/bin/true 2>&1 | grep -c preload"}, said), 1) << said;

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(kxtest::kxsim_finish(pid, 120000), 128 + SIGTERM) << kxtest::read_file(out);
    const std::string text = kxtest::read_file(out);
    EXPECT_NE(text.find("== Summary =="), std::string::npos) << text;
    EXPECT_TRUE(kxtest::wait_until([&] { return kxtest::board_processes(root_).empty(); }, 10s));
}

/* The board's state disk filled during a drive (where the card's state is
 * kept): a card whose state cannot be written stays as it was, the summary
 * says the disk is full, and at the next start, with room again, every
 * recording of the first drive is on the card. */
TEST_F(KxsimGuest, AFullStateDiskKeepsEveryRecordingOnTheCard)
{
    const std::string out1 = dir_ + "/out1.txt";
    const pid_t pid = kxtest::kxsim_start({"--root", root_, "--seconds", "30"}, out1);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(kxtest::wait_until(
        [&] { return kxtest::read_file(out1).find("torvan records") != std::string::npos; }, kxtest::kBoardBound))
        << kxtest::read_file(out1);
    const pid_t torvan = kxtest::board_program(root_, "torvan");
    ASSERT_GT(torvan, 0);
    std::string said;
    EXPECT_EQ(probe(torvan, {"sh", "head -c 400M /dev/zero > /board/sim/fill || echo the state disk is full"}, said), 0);
    EXPECT_NE(said.find("the state disk is full"), std::string::npos) << said;
    const int rc = kxtest::kxsim_finish(pid, 300000);
    const std::string first = kxtest::read_file(out1);
    EXPECT_NE(rc, -1) << first;
    EXPECT_NE(first.find("the board's state disk"), std::string::npos) << first;

    /* the recordings the first drive made */
    std::vector<std::string> made;
    const std::regex name(R"(normal/\d{8}_\d{6}_I\d+)");
    for (auto it = std::sregex_iterator(first.begin(), first.end(), name); it != std::sregex_iterator(); ++it)
        if (std::find(made.begin(), made.end(), it->str()) == made.end())
            made.push_back(it->str());
    ASSERT_FALSE(made.empty()) << first;

    const std::string out2 = dir_ + "/out2.txt";
    EXPECT_EQ(kxtest::kxsim_finish(kxtest::kxsim_start({"--root", root_, "--seconds", "5"}, out2), 300000), 0) << kxtest::read_file(out2);
    const std::string second = kxtest::read_file(out2);
    for (const std::string &m : made)
        EXPECT_NE(second.find(m + ".avi"), std::string::npos) << m << " is on the card\n" << second;
    EXPECT_EQ(second.find("the board's state disk"), std::string::npos) << "room again\n" << second;
}
