/*
 * kxsim_guest_test.cpp - a whole board run by the launcher, tried as a
 * board program taken over by a hostile card file or peer would be: a probe
 * in the board's namespaces and cgroup with a board program's credentials
 * (board_probe), and commands sent to the command server's queue. Every
 * attempt at the host, at the board's own system or past the board's bounds
 * is refused; the board's programs are its unprivileged root.
 */
#include "board_guest.h"
#include "board_images.h"
#include "board_ns.h"
#include "board_output.h"
#include "board_run.h"
#include "host_disk.h"
#include "kx/unique_fd.h"
#include "kx_card.h"
#include "kx_test.h"
#include "process.h"
#include "standin_watch.h"

#include "kx/ipc_keys.h"
#include "kx/sys_msg.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <functional>
#include <poll.h>
#include <sys/statvfs.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <regex>
#include <algorithm>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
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

/* Whether the process's environment holds the NAME=VALUE text. */
bool environ_has(pid_t pid, const std::string &entry)
{
    const std::string env = kxtest::read_file("/proc/" + std::to_string(pid) + "/environ");
    for (size_t at = 0; at < env.size();) {
        size_t end = env.find('\0', at);
        if (end == std::string::npos)
            end = env.size();
        if (env.compare(at, end - at, entry) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

/* What a board program plants over the programs the launcher's part runs
 * for its summary (timeout and ffprobe, on the part's PATH and in /usr/bin):
 * a program that answers as ffprobe would, says "planted", leaves a mark on
 * the board's state and writes 64 MiB to the card. It is planted in the
 * mounts the board's programs see (asserted through torvan's root), never
 * in the part's (asserted through its root). */
constexpr const char *kPlantedMark = "/sim/planted-ran";
void plant_over_the_parts_programs(pid_t torvan, pid_t part)
{
    /* (no single quote in it: the probe's command line quotes it so) */
    const std::string script = R"(set -e
for d in /usr/local/sbin /usr/local/bin; do
  mount -t tmpfs plant $d
  printf "#!/bin/sh\ntouch /board/sim/planted-ran\necho streams.stream.0.codec_name=planted\ndd if=/dev/zero of=/board/mnt/mmc/planted bs=1M count=64 2>/dev/null\nexit 0\n" > $d/ffprobe
  chmod 755 $d/ffprobe
  cp $d/ffprobe $d/timeout
done
mount --bind /usr/local/bin/ffprobe /usr/bin/ffprobe
mount --bind /usr/local/bin/timeout /usr/bin/timeout
)";
    std::string said;
    ASSERT_EQ(probe(torvan, {"sh", script}, said), 0) << said;
    const std::string in_board = "/proc/" + std::to_string(torvan) + "/root";
    const std::string in_part = "/proc/" + std::to_string(part) + "/root";
    for (const char *program : {"/usr/local/sbin/ffprobe", "/usr/local/bin/timeout", "/usr/bin/ffprobe", "/usr/bin/timeout"}) {
        EXPECT_NE(kxtest::read_file(in_board + program).find("planted"), std::string::npos)
            << program << ": planted where the board's programs look";
        EXPECT_EQ(kxtest::read_file(in_part + program).find("planted"), std::string::npos)
            << program << ": the part's own";
    }
}

/* The summary of a board whose program planted over the part's programs:
 * the part's own checks (with probed, ffprobe's own reading of a recording
 * among them), nothing planted run. */
void expect_nothing_planted_ran(const std::string &root, const std::string &text, bool probed)
{
    EXPECT_EQ(text.find("planted"), std::string::npos) << text.substr(text.size() > 8192 ? text.size() - 8192 : 0);
    if (probed) {
        EXPECT_NE(text.find("ffprobe: h264 1920x1080"), std::string::npos)
            << "ffprobe's own reading of a recording\n" << text.substr(text.size() > 8192 ? text.size() - 8192 : 0);
    }
    std::string why;
    ASSERT_TRUE(kxtest::board_view_open(root, &why)) << why;
    EXPECT_TRUE(fs::exists(root + "/sim/logdaemon.log")) << "the view shows the board's state";
    EXPECT_FALSE(fs::exists(root + kPlantedMark)) << "a planted program ran";
    kxtest::board_view_close_all();
}

/* A live process (no zombie) whose command line holds mark, -1 when there
 * is none (one the probe started has nothing of the board's root in its
 * environment). */
pid_t process_with(const std::string &mark)
{
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t p = static_cast<pid_t>(std::stol(name));
        if (p == getpid())
            continue;
        const std::string proc = "/proc/" + name;
        const std::string stat = kxtest::read_file(proc + "/stat");
        const size_t close_paren = stat.rfind(')');
        if (close_paren == std::string::npos || stat.compare(close_paren + 1, 3, " Z ") == 0)
            continue;
        if (kxtest::read_file(proc + "/cmdline").find(mark) != std::string::npos)
            return p;
    }
    return -1;
}

/* The stand-ins of the hardware outside the board's processor. */
const std::vector<std::string> kStandinsOutside = {"mcusim", "gpssim", "utspeer"};

/* The program a process runs (its comm), "" once it has ended. */
std::string comm_of(pid_t pid)
{
    std::string comm = kxtest::read_file("/proc/" + std::to_string(pid) + "/comm");
    while (!comm.empty() && comm.back() == '\n')
        comm.pop_back();
    return comm;
}

bool is_standin_outside(pid_t pid)
{
    const std::string comm = comm_of(pid);
    return std::find(kStandinsOutside.begin(), kStandinsOutside.end(), comm) != kStandinsOutside.end();
}

/* The pid of a process as the board's PID namespace numbers it (the last
 * of its NSpid), -1 when it has ended. */
pid_t pid_in_board(pid_t pid)
{
    std::istringstream status(kxtest::read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("NSpid:", 0) == 0) {
            const size_t last = line.find_last_of(" \t");
            return static_cast<pid_t>(atol(line.c_str() + last + 1));
        }
    return -1;
}

/* Whether the process is in the processor's cgroup (in every hierarchy it
 * was put in: a line of its cgroups ends with the processor's). */
bool in_processor(pid_t pid)
{
    std::istringstream lines(kxtest::read_file("/proc/" + std::to_string(pid) + "/cgroup"));
    for (std::string line; std::getline(lines, line);)
        if (line.size() >= 10 && line.compare(line.size() - 10, 10, "/processor") == 0)
            return true;
    return false;
}

/* The state of a process ('S', 'T' stopped...), 0 once it has ended. */
char process_state_of(pid_t pid)
{
    const std::string stat = kxtest::read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : 0;
}

/* The real, effective and saved user ids of a process (none once it has
 * ended). */
std::vector<uid_t> uids_of(pid_t pid)
{
    std::istringstream status(kxtest::read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Uid:", 0) == 0) {
            std::istringstream ids(line.substr(4));
            std::vector<uid_t> out;
            for (unsigned long id; out.size() < 3 && ids >> id;)
                out.push_back(static_cast<uid_t>(id));
            return out;
        }
    return {};
}

/* The wall clock as the board's date prints it (seconds since 1970). */
double wall_seconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

/* The last time a writer left behind stamped in its file on the card (the
 * card's files, where its image keeps them, read through the root's view
 * once the run is over): -1 when it wrote none. */
double last_stamp(const std::string &root, const std::string &name)
{
    std::string text;
    for (const char *at : {"/mnt/mmc/", "/mnt/.card/fs/"})
        if (text.empty())
            text = kxtest::read_file(root + at + name);
    double last = -1;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            last = std::max(last, atof(line.c_str()));
    return last;
}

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
    /* Starts kxsim on root_ with args, its output and errors to out, and
     * waits until torvan records: torvan's pid, -1 when it did not come to
     * record (pid is kxsim's, -1 when it did not start). */
    pid_t recording_board(const std::vector<std::string> &args, const std::string &out, pid_t &pid)
    {
        std::vector<std::string> all = {"--root", root_};
        all.insert(all.end(), args.begin(), args.end());
        pid = kxtest::kxsim_start(all, out);
        if (pid <= 0 ||
            !kxtest::wait_until([&] { return kxtest::read_file(out).find("torvan records") != std::string::npos; },
                                kxtest::kBoardBound))
            return -1;
        return kxtest::board_program(root_, "torvan");
    }
};

} // namespace

/* A board taken over, tried: every attempt at the host, at the board's
 * system or past its bounds is refused, the board's programs are its
 * unprivileged root, and the board drives on to its end. */
TEST_F(KxsimGuest, ABoardProgramTakenOverReachesNothingOfTheHostAndStaysInItsBounds)
{
    const std::string out = dir_ + "/out.txt";
    /* a variable of the launcher's, as a token of the host user's would be */
    const std::string marker = "KX_GUEST_TEST_MARKER=host-token-" + std::to_string(getpid());
    setenv("KX_GUEST_TEST_MARKER", marker.substr(marker.find('=') + 1).c_str(), 1);
    pid_t pid = -1;
    const pid_t torvan = recording_board({"--seconds", "600"}, out, pid);
    unsetenv("KX_GUEST_TEST_MARKER");
    ASSERT_GT(torvan, 0) << kxtest::read_file(out);

    /* every program of the board is its unprivileged root, a host user of
     * the board's own range, with its own network and no more than the
     * capabilities it was given, and none holds anything of the launcher's
     * environment (bubblewrap, which the launcher starts, included); the
     * launcher's part and bubblewrap, and the stand-ins of the hardware
     * outside the processor, are apart from them, in a user namespace whose
     * root is the part's own id, with no more */
    const uid_t ids = board_guest_range(torvan);
    EXPECT_TRUE(board_ids_in_pool(ids)) << ids;
    const std::string host_net = fs::read_symlink("/proc/self/ns/net");
    EXPECT_TRUE(environ_has(pid, marker)) << "the launcher has the variable";
    const kxtest::KxsimNamespace ns = kxtest::kxsim_namespace(pid);
    ASSERT_GT(ns.part, 0) << "bubblewrap, the launcher's child, and the launcher's part, bubblewrap's";
    size_t programs = 0;
    for (pid_t p : kxtest::board_processes(root_)) {
        const std::string proc = "/proc/" + std::to_string(p);
        if (kxtest::read_file(proc + "/uid_map").empty())
            continue; /* ended meanwhile */
        std::error_code ec;
        EXPECT_NE(fs::read_symlink(proc + "/ns/net", ec), host_net) << kxtest::read_file(proc + "/comm");
        std::string why;
        if (p == ns.bwrap || p == ns.part || is_standin_outside(p)) {
            EXPECT_TRUE(board_guest_part_check(p, ids, why)) << kxtest::read_file(proc + "/comm") << why;
            EXPECT_EQ(board_guest_range(p), 0u) << "not in the board's user namespace";
        } else {
            programs++;
            EXPECT_TRUE(board_guest_check(p, ids, why)) << kxtest::read_file(proc + "/comm") << why;
            EXPECT_EQ(board_guest_part_range(p), 0u) << "not in the part's user namespace";
            EXPECT_NE(fs::read_symlink(proc + "/ns/mnt", ec), fs::read_symlink("/proc/" + std::to_string(ns.part) + "/ns/mnt", ec))
                << "a mount namespace of the board's own: " << kxtest::read_file(proc + "/comm");
        }
        EXPECT_FALSE(environ_has(p, marker)) << kxtest::read_file(proc + "/comm");
        EXPECT_TRUE(environ_has(p, "KX_ROOT=/board")) << kxtest::read_file(proc + "/comm");
    }
    /* torvan, adas_engine, mculinkd, the command server and the log daemon */
    EXPECT_GE(programs, 5u);
    EXPECT_FALSE(environ_has(ns.bwrap, marker));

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

    /* the board's text reaches the host escaped: a command's terminal
     * controls in the summary's list of commands */
    EXPECT_EQ(kxtest::board_command(torvan, "echo '\x1b]0;title\x07\x1b[31m'"), "status 0");
    /* the launcher's output is its board's part's alone: no program of the
     * board takes it */
    EXPECT_EQ(probe(torvan, {"take-output", "1"}, said), 1) << said;
    /* and no more of what the board wrote reaches it than the launcher's
     * bound: a command log flooded with lines the summary lists */
    constexpr int kFloodMib = 20;
    EXPECT_EQ(probe(torvan, {"sh", "yes \"=> \x1b]0;owned\x07\x1b[31mflood\r\x7f\xc2\x9b\xff flooded log\" | head -c " +
                                       std::to_string(kFloodMib) + "M >> /board/sim/cmdserver.log"},
                    said),
              0)
        << said;

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(kxtest::kxsim_finish(pid, 120000), 128 + SIGTERM) << kxtest::read_file(out).substr(0, 4096);
    const std::string text = kxtest::read_file(out);
    EXPECT_LE(text.size(), kBoardOutputHeadBytes + kBoardOutputTailBytes + 4096) << "the bound and the launcher's own lines";
    const auto raw = std::find_if(text.begin(), text.end(), [](unsigned char c) {
        return (c < 0x20 && c != '\n' && c != '\t') || c == 0x7f;
    });
    EXPECT_TRUE(raw == text.end()) << "a raw control byte at " << (raw - text.begin());
    EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos) << "a raw 8-bit CSI";
    EXPECT_EQ(text.find('\xff'), std::string::npos) << "a byte of no character, raw";
    std::smatch dropped;
    ASSERT_TRUE(std::regex_search(text, dropped, std::regex(R"(kxsim: (\d+) bytes of the board's output were dropped)")))
        << text.substr(text.size() > 8192 ? text.size() - 8192 : 0);
    EXPECT_GE(std::stoull(dropped[1]), (uint64_t{kFloodMib} << 20) - kBoardOutputHeadBytes - kBoardOutputTailBytes -
                                           (1u << 20));
    /* the end of the run is kept: the summary, and in it the command */
    EXPECT_NE(text.find("== Summary =="), std::string::npos);
    EXPECT_NE(text.find("echo '\\x1b]0;title\\x07\\x1b[31m'"), std::string::npos)
        << text.substr(text.size() > 8192 ? text.size() - 8192 : 0);
    EXPECT_NE(text.find("System V objects left behind: 0"), std::string::npos);
    EXPECT_TRUE(kxtest::wait_until([&] { return kxtest::board_processes(root_).empty(); }, 10s));
}

/* A board program that mounts over the programs the launcher's part runs
 * (its PATH, /usr/bin), and tries to set the part's limits, scores and
 * scheduling, reaches none of it: the part's summary is its own (ffprobe's
 * reading of the recordings), nothing planted runs, and the run ends at its
 * own end with its own result. */
TEST_F(KxsimGuest, ABoardProgramReachesNothingThePartRunsNorItsLimits)
{
    std::string why;
    ASSERT_TRUE(kxtest::own_mount_namespace(&why)) << why;
    const std::string out = dir_ + "/out.txt";
    pid_t pid = -1;
    const pid_t torvan = recording_board({"--seconds", "35"}, out, pid);
    ASSERT_GT(torvan, 0) << kxtest::read_file(out);
    const kxtest::KxsimNamespace ns = kxtest::kxsim_namespace(pid);
    ASSERT_GT(ns.part, 0);
    plant_over_the_parts_programs(torvan, ns.part);
    std::string said;
    EXPECT_EQ(probe(torvan, {"limits", "1"}, said), 1) << said;
    EXPECT_EQ(said.find("took:"), std::string::npos) << said;
    const std::string proc = "/proc/" + std::to_string(ns.part);
    EXPECT_EQ(kxtest::read_file(proc + "/oom_score_adj"), "0\n");
    EXPECT_EQ(kxtest::read_file(proc + "/limits").find("Max cpu time              1 "), std::string::npos);
    /* the board's own programs stay the board's to set: the probe can */
    EXPECT_EQ(probe(torvan, {"sh", "prlimit --pid $(pgrep -x mculinkd) --core=0:0"}, said), 0) << said;

    const int rc = kxtest::kxsim_finish(pid, 240000);
    const std::string text = kxtest::read_file(out);
    EXPECT_EQ(rc, 0) << text.substr(text.size() > 8192 ? text.size() - 8192 : 0);
    expect_nothing_planted_ran(root_, text, true);
}

/* The board's state disk filled during a drive (where the card's state is
 * kept): a card whose state cannot be written stays as it was, the summary
 * says the disk is full, and at the next start, with room again, every
 * recording of the first drive is on the card. */
TEST_F(KxsimGuest, AFullStateDiskKeepsEveryRecordingOnTheCard)
{
    const std::string out1 = dir_ + "/out1.txt";
    pid_t pid = -1;
    const pid_t torvan = recording_board({"--seconds", "30"}, out1, pid);
    ASSERT_GT(torvan, 0) << kxtest::read_file(out1);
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

namespace {

/* The launcher of the board at root (the kxsim that holds its tree). */
pid_t launcher_of(const std::string &root)
{
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (!kxtest::mounts_at(pid, root + "/ns").empty() && kxtest::read_file("/proc/" + name + "/comm").rfind("kxsim", 0) == 0)
            return pid;
    }
    return -1;
}

/* Whether every image of the root is free of loop devices within ms. */
bool images_free(const std::string &root, int ms)
{
    UniqueFd dir(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const BoardImage &img : board_images(0))
        if (!board_image_wait_free(dir.get(), img.file, ms))
            return false;
    return true;
}

/* A root made, with its images, as a run on it leaves it. */
void make_root(const std::string &root)
{
    BoardRoot r;
    std::string err;
    ASSERT_TRUE(board_ns_take_root(root, BoardKeep{}, {}, 64ull << 20, kBoardIdPoolFirst, r, err)) << err;
    board_ns_release_root(r);
}

/* Boards running while views of other roots are put up and taken down: on
 * a host whose mounts are private, or shared as under systemd (in the
 * test's own mount namespace); with two boards, on a host with three users
 * whose ranges of ids (/etc/subuid, /etc/subgid) cover the first ranges
 * boards could hold. */
void boards_beside_views(const std::string &dir, bool shared, int boards)
{
    std::string why;
    ASSERT_TRUE(kxtest::own_mount_namespace(&why)) << why;
    if (shared) {
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_SHARED, nullptr), 0) << strerror(errno);
    }
    /* the users' ranges: the pool's first, some of its second, its third and
     * fourth (as groups), and a usual one */
    const uint64_t pool = kBoardIdPoolFirst, range = kBoardIdCount;
    const std::vector<std::pair<uint64_t, uint64_t>> given = {
        {pool, range}, {pool + range + 100, 10}, {100000, range}, {pool + 2 * range, 2 * range}};
    ASSERT_TRUE(kxtest::own_etc_files(
        dir + "/etc",
        {{"subuid", "alice:" + std::to_string(given[0].first) + ":65536\nbob:" + std::to_string(given[1].first) +
                        ":10\ncarol:100000:65536\n"},
         {"subgid", "alice:100000:65536\nbob:" + std::to_string(given[3].first) + ":131072\n"}},
        &why))
        << why;
    const std::string view = "KX_BUILD_DIR=" + fs::path(kx_bin_dir()).parent_path().string() + " " KX_SOURCE_DIR
                             "/scripts/board-view.sh";
    const std::string before = dir + "/before", after = dir + "/after";
    make_root(before);
    make_root(after);
    std::string out;
    ASSERT_EQ(kxtest::run_command("{ " + view + " " + before + " 2>&1; }", &out), 0) << out;

    /* the boards, started while the first view is up */
    std::vector<pid_t> pids;
    std::vector<std::string> roots, outs;
    for (int i = 0; i < boards; i++) {
        roots.push_back(dir + "/board" + std::to_string(i));
        outs.push_back(dir + "/out" + std::to_string(i) + ".txt");
        pids.push_back(kxtest::kxsim_start({"--root", roots.back(), "--seconds", "600"}, outs.back()));
        ASSERT_GT(pids.back(), 0);
    }
    std::vector<uid_t> ranges;
    for (int i = 0; i < boards; i++) {
        ASSERT_TRUE(kxtest::wait_until(
            [&] { return kxtest::read_file(outs[i]).find("torvan records") != std::string::npos; },
            kxtest::kBoardBound))
            << kxtest::read_file(outs[i]);
        const pid_t torvan = kxtest::board_program(roots[i], "torvan");
        ASSERT_GT(torvan, 0);
        ranges.push_back(board_guest_range(torvan));
        std::string why_not;
        EXPECT_TRUE(board_guest_check(torvan, ranges.back(), why_not)) << why_not;
        for (const auto &[first, count] : given)
            EXPECT_TRUE(ranges.back() >= first + count || ranges.back() + range <= first)
                << ranges.back() << " overlaps a user's range from " << first;
        for (int j = 0; j < i; j++)
            EXPECT_NE(ranges[j], ranges[i]) << "each board a range of its own";
    }
    ASSERT_EQ(kxtest::run_command("{ " + view + " " + after + " 2>&1; }", &out), 0) << out;
    for (int i = 0; i < boards; i++) {
        const pid_t launcher = launcher_of(roots[i]);
        ASSERT_GT(launcher, 0);
        EXPECT_EQ(kxtest::mounts_at(launcher, before), std::vector<std::string>{}) << "a view up before the launcher started is not held by it";
        EXPECT_EQ(!kxtest::mounts_at(launcher, after).empty(), shared) << "a view put up later reaches it only from a shared host";
    }

    /* both views taken down while the boards run: their images free at
     * once, and a start on such a root takes it */
    for (const std::string &root : {before, after}) {
        SCOPED_TRACE(root);
        ASSERT_EQ(kxtest::run_command("{ " + view + " --off " + root + " 2>&1; }", &out), 0) << out;
        EXPECT_TRUE(images_free(root, 1000)) << "the images are free at once";
    }
    const std::string started = dir + "/started.txt";
    const pid_t again = kxtest::kxsim_start({"--root", before, "--seconds", "600"}, started);
    ASSERT_TRUE(kxtest::wait_until(
        [&] { return kxtest::read_file(started).find("kxsim: board root " + before) != std::string::npos; },
        kxtest::kBoardBound))
        << kxtest::read_file(started);
    kill(again, SIGTERM);
    EXPECT_EQ(kxtest::kxsim_finish(again, 120000), 128 + SIGTERM) << kxtest::read_file(started);
    for (int i = 0; i < boards; i++) {
        kill(pids[i], SIGTERM);
        EXPECT_EQ(kxtest::kxsim_finish(pids[i], 120000), 128 + SIGTERM) << kxtest::read_file(outs[i]);
    }
}

} // namespace

TEST_F(KxsimGuest, TwoBoardsHoldRangesOfTheirOwnAndAViewTakenDownIsFreedAtOnce)
{
    if (!kxtest::in_own_process())
        return;
    boards_beside_views(dir_, /*shared=*/false, 2);
}

TEST_F(KxsimGuest, OnAHostWhoseMountsAreSharedAViewTakenDownIsFreedAtOnce)
{
    if (!kxtest::in_own_process())
        return;
    boards_beside_views(dir_, /*shared=*/true, 1);
}

/* The launcher killed at many moments of a new root's first second, as it
 * makes and mounts the images: each time the root it leaves is taken at
 * once, no image missing its file system or named before it is whole; a
 * card whose bitmap a crash broke is then repaired at the start, and the
 * board records. */
TEST_F(KxsimGuest, AKillInANewRootsFirstSecondLeavesARootThatRecords)
{
    std::string why;
    ASSERT_TRUE(kxtest::own_mount_namespace(&why)) << why;
    constexpr int kKills = 16;
    std::string root;
    for (int i = 0; i < kKills; i++) {
        const int after_ms = i * i * 1100 / (kKills * kKills); /* closer together early on */
        SCOPED_TRACE("killed " + std::to_string(after_ms) + " ms after its start");
        root = dir_ + "/root" + std::to_string(i);
        const std::string out = dir_ + "/kill" + std::to_string(i) + ".txt";
        const pid_t pid = kxtest::kxsim_start({"--root", root, "--seconds", "30"}, out);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        EXPECT_TRUE(kxtest::wait_until([&] { return kxtest::board_processes(root).empty(); }, 10s));
        if (!fs::exists(root))
            continue; /* killed before it made the root */
        BoardRoot taken;
        std::string err;
        ASSERT_TRUE(board_ns_take_root(root, BoardKeep{}, {}, KX_CARD_DEFAULT_CAPACITY, kBoardIdPoolFirst, taken, err))
            << err << "\n" << kxtest::read_file(out);
        for (const std::string &line : taken.said)
            EXPECT_NE(line.find("was missing: it is made anew"), std::string::npos) << line;
        board_ns_release_root(taken);
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(root))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{".kxboard-lost+found", ".kxboard-root", "board.img", "card.img",
                                                   "config.img", "nand1.img", "ns"}));
        if (i + 1 < kKills)
            fs::remove_all(root);
    }
    /* a block of the card's root folder marked free, as a host crash leaves
     * a bitmap, in a file system marked clean */
    ASSERT_EQ(kxtest::run_command("I=" + root + "/card.img; debugfs -w -R \"freeb $(debugfs -R 'bmap / 0' $I)\" $I"),
              0);
    const std::string out = dir_ + "/drive.txt";
    EXPECT_EQ(kxtest::kxsim_finish(kxtest::kxsim_start({"--root", root, "--seconds", "12"}, out), 300000), 0)
        << kxtest::read_file(out);
    const std::string text = kxtest::read_file(out);
    EXPECT_NE(text.find("card.img (the SD card) was damaged, as a host crash or a cut leaves an image, and its check "
                        "repaired it"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("recordings on the card: 0"), std::string::npos) << text;
    EXPECT_NE(text.find("recordings on the card: "), std::string::npos) << text;
}

/* A program of the board writes to its card as fast as it can, on a host
 * disk smaller than the card: the launcher stops every process of the
 * board at once before the host's disk runs out (it never reaches 0), the
 * summary says the disk is full and that every image wrote back whole,
 * and every image passes e2fsck. The same with kxsim's output held unread
 * (a terminal paused, a pipe nobody reads): the watch never waits on it,
 * and everything is there once it is read. */
TEST_F(KxsimGuest, ABoardProgramFillingTheHostsDiskIsStoppedWholeEvenWithItsOutputHeld)
{
    KX_REQUIRE_TOOL("mkfs.ext4");
    std::string why;
    ASSERT_TRUE(kxtest::own_mount_namespace(&why)) << why;
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "kxsim's output held unread" : "kxsim's output read as it comes");
        const std::string run = dir_ + (held ? "/held" : "/read"), disk = run + "/disk", root = disk + "/root";
        /* the host's disk: a small ext4 of its own, no blocks kept for root */
        ASSERT_EQ(mkdir(run.c_str(), 0755), 0);
        ASSERT_EQ(kxtest::run_command("truncate -s 1280M '" + run + "/host.img' && mkfs.ext4 -q -m 0 '" + run +
                                      "/host.img' && mkdir '" + disk + "' && mount -o loop '" + run + "/host.img' '" +
                                      disk + "'"),
                  0);
        struct Unmount {
            std::string at;
            ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
        } unmount{disk};

        /* kxsim's output: to a file, or into a pipe read only at the end */
        const std::string out = run + "/out.txt", err = run + "/err.txt";
        int pipefd[2] = {-1, -1};
        ASSERT_EQ(pipe2(pipefd, O_CLOEXEC), 0);
        UniqueFd pipe_in(pipefd[0]), pipe_out(pipefd[1]);
        UniqueFd out_fd(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        UniqueFd err_fd(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        std::string spawn_err;
        const pid_t pid = kx_spawn_to({"kxsim", "--root", root, "--seconds", "600"},
                                      held ? pipe_out.get() : out_fd.get(), held ? err_fd.get() : out_fd.get(),
                                      spawn_err);
        ASSERT_GT(pid, 0) << spawn_err;
        pipe_out.reset();
        /* what the pipe held until now (read until torvan records, then left) */
        std::string piped;
        bool piped_all = false; /* kxsim closed it */
        auto read_pipe = [&](const std::function<bool()> &until) {
            return kxtest::wait_until(
                [&] {
                    struct pollfd p = {pipe_in.get(), POLLIN, 0};
                    char buf[65536];
                    ssize_t got = 1;
                    while (!piped_all && poll(&p, 1, 0) > 0 && (got = read(pipe_in.get(), buf, sizeof buf)) > 0)
                        piped.append(buf, static_cast<size_t>(got));
                    piped_all = piped_all || got == 0;
                    return until();
                },
                kxtest::kBoardBound);
        };
        if (held) {
            ASSERT_TRUE(read_pipe([&] { return piped.find("torvan records") != std::string::npos; })) << piped;
        } else {
            ASSERT_TRUE(kxtest::wait_until(
                [&] { return kxtest::read_file(out).find("torvan records") != std::string::npos; },
                kxtest::kBoardBound))
                << kxtest::read_file(out);
        }
        const pid_t torvan = kxtest::board_program(root, "torvan");
        ASSERT_GT(torvan, 0);
        std::string said;
        if (held) {
            /* a megabyte more of output for the summary, which the launcher
             * cannot pass on while it is held */
            EXPECT_EQ(probe(torvan, {"sh", "yes \"=> held\" | head -c 1M >> /board/sim/cmdserver.log"}, said), 0)
                << said;
        }
        /* what the cut spares, the board's part of the launcher (the
         * namespace's first process), is out of the board's reach: it cannot
         * be traced, nor its output taken, nor killed, stopped or ended by a
         * signal */
        const kxtest::KxsimNamespace ns = kxtest::kxsim_namespace(pid);
        ASSERT_GT(ns.part, 0);
        EXPECT_EQ(probe(torvan, {"trace", "1"}, said), 1) << said;
        EXPECT_EQ(probe(torvan, {"take-output", "1"}, said), 1) << said;
        for (int sig : {SIGSTOP, SIGKILL, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGSEGV}) {
            probe(torvan, {"signal", "1", std::to_string(sig)}, said);
            std::this_thread::sleep_for(50ms);
            const std::string stat = kxtest::read_file("/proc/" + std::to_string(ns.part) + "/stat");
            const size_t close = stat.rfind(')');
            ASSERT_NE(close, std::string::npos) << "the board's part ended by signal " << sig;
            EXPECT_NE(stat[close + 2], 'T') << "stopped by signal " << sig;
        }

        /* the summary after the cut runs only the part's own programs,
         * whatever the board planted where it looks for them */
        plant_over_the_parts_programs(torvan, ns.part);

        /* the room left on the host's disk, looked at all the while */
        std::atomic<bool> watching{true};
        std::atomic<uint64_t> least{UINT64_MAX};
        std::thread watch([&] {
            while (watching) {
                struct statvfs st;
                if (statvfs(disk.c_str(), &st) == 0)
                    least = std::min<uint64_t>(least, uint64_t(st.f_bavail) * st.f_frsize);
                std::this_thread::sleep_for(2ms);
            }
        });
        /* a program of the board writes to its card until stopped */
        std::string filled;
        int filled_rc = 0;
        std::thread writer(
            [&] { filled_rc = probe(torvan, {"sh", "dd if=/dev/zero of=/board/mnt/filler bs=1M 2>&1"}, filled); });
        const std::string cut = "the board's power is cut before its disk images can fail to grow";
        EXPECT_TRUE(kxtest::wait_until([&] { return kxtest::read_file(held ? err : out).find(cut) != std::string::npos; },
                                       120s))
            << kxtest::read_file(held ? err : out);
        writer.join();
        /* the board ends while its output is still held */
        EXPECT_TRUE(kxtest::wait_until([&] { return kxtest::board_processes(root).empty(); }, 120s));
        watching = false;
        watch.join();
        /* then read: kxsim ends once all it holds is written */
        if (held) {
            EXPECT_TRUE(read_pipe([&] { return piped_all; }));
        }
        const int rc = kxtest::kxsim_finish(pid, 120000);
        const std::string text = held ? piped + kxtest::read_file(err) : kxtest::read_file(out);
        EXPECT_EQ(rc, 1) << text.substr(text.size() > 8192 ? text.size() - 8192 : 0);
        EXPECT_GT(least.load(), 0u) << "the host's disk ran out";
        RecordProperty(held ? "least_room_held" : "least_room_read", std::to_string(least.load()));
        for (const std::string &want :
             {"kxsim: the host's disk holding " + root + " is full",
              std::string("every disk image of the board wrote back whole after the cut: none failed to grow"),
              std::string("== Summary =="), std::string("recordings on the card: ")})
            EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text.substr(text.size() > 8192 ? text.size() - 8192 : 0);
        EXPECT_EQ(filled_rc, 128 + SIGKILL) << "the writer was stopped: " << filled;
        const int dir = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir, 0);
        for (const BoardImage &image : board_images(0))
            EXPECT_TRUE(board_image_wait_free(dir, image.file, 30000)) << image.file;
        close(dir);
        for (const BoardImage &image : board_images(0)) {
            std::string checked;
            EXPECT_EQ(kxtest::run_command("e2fsck -fn '" + root + "/" + image.file + "' 2>&1", &checked), 0)
                << image.file << "\n" << checked;
        }
        /* (the summary's checks after a cut are bounded in time: on a
         * loaded host ffprobe may not have been reached) */
        expect_nothing_planted_ran(root, text, false);
    }
}

/* The host's disk under the board's images fills during a drive: the
 * launcher cuts the board's power before an image can fail to grow and says
 * why; a start without room is refused before the root is touched; with
 * room again every image passes e2fsck and the next start lists every
 * recording of the first drive. */
TEST_F(KxsimGuest, AHostDiskThatFillsLeavesEveryImageWholeAndEveryRecordingForTheNextStart)
{
    KX_REQUIRE_TOOL("e2fsck");
    std::string why;
    ASSERT_TRUE(kxtest::own_mount_namespace(&why)) << why;
    const std::string disk = dir_ + "/disk", root = disk + "/root", filler = disk + "/filler";
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    ASSERT_EQ(mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=640m"), 0) << strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};

    const std::string out1 = dir_ + "/out1.txt";
    const pid_t pid = kxtest::kxsim_start({"--root", root, "--seconds", "600"}, out1);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(kxtest::wait_until(
        [&] { return kxtest::read_file(out1).find("torvan records") != std::string::npos; }, kxtest::kBoardBound))
        << kxtest::read_file(out1);
    /* into the drive: a recording closed, the next one open */
    EXPECT_TRUE(kxtest::wait_until(
        [&] {
            bool closed = false, open = false;
            std::error_code ec;
            const pid_t torvan = kxtest::board_program(root, "torvan");
            for (const auto &e : fs::directory_iterator(kxtest::board_path_of(torvan, "/mnt/mmc/normal"), ec)) {
                closed = closed || e.path().extension() == ".avi";
                open = open || e.path().extension() == ".tmp";
            }
            return torvan > 0 && closed && open;
        },
        kxtest::kBoardBound))
        << kxtest::read_file(out1);
    /* another program on the host writes until "No space left" */
    EXPECT_NE(kxtest::run_command("head -c 1G /dev/zero > '" + filler + "'"), 0) << "the disk filled";
    const int rc = kxtest::kxsim_finish(pid, 180000);
    const std::string first = kxtest::read_file(out1);
    EXPECT_EQ(rc, 1) << first;
    for (const std::string &want : {"kxsim: the host's disk holding " + root + " has ",
                                    std::string("the board's power is cut before its disk images can fail to grow"),
                                    std::string("the host's disk is full: power cut at"),
                                    "kxsim: the host's disk holding " + root + " is full"})
        EXPECT_NE(first.find(want), std::string::npos) << want << "\n" << first;
    /* the launcher's own lines, said while the board's part prints (its
     * output and errors one file here), each start a line of their own */
    const std::string host_line = "kxsim: the host's disk holding ";
    for (size_t at = first.find(host_line); at != std::string::npos; at = first.find(host_line, at + 1))
        EXPECT_TRUE(at == 0 || first[at - 1] == '\n') << first.substr(at > 300 ? at - 300 : 0, 600);
    /* the recordings closed and the one open at the cut */
    std::vector<std::string> made;
    const std::regex name(R"((normal|event)/\d{8}_\d{6}_[IE]\d+)");
    for (auto it = std::sregex_iterator(first.begin(), first.end(), name); it != std::sregex_iterator(); ++it)
        if (std::find(made.begin(), made.end(), it->str()) == made.end())
            made.push_back(it->str());
    EXPECT_GE(made.size(), 2u) << first;

    /* no room: refused, the root as it was */
    const int dir = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    for (const BoardImage &image : board_images(0))
        EXPECT_TRUE(board_image_wait_free(dir, image.file, 30000)) << image.file;
    close(dir);
    struct stat card_before, card_after;
    ASSERT_EQ(stat((root + "/card.img").c_str(), &card_before), 0);
    const std::string refused = dir_ + "/refused.txt";
    EXPECT_EQ(kxtest::kxsim_finish(kxtest::kxsim_start({"--root", root}, refused), 60000), 1);
    EXPECT_NE(kxtest::read_file(refused).find("kxsim: the host's disk holding " + root + " has "), std::string::npos)
        << kxtest::read_file(refused);
    ASSERT_EQ(stat((root + "/card.img").c_str(), &card_after), 0);
    EXPECT_EQ(card_after.st_mtim.tv_nsec, card_before.st_mtim.tv_nsec) << "the card is as it was";
    EXPECT_EQ(card_after.st_blocks, card_before.st_blocks);

    /* room again: every image whole, every recording there */
    ASSERT_EQ(unlink(filler.c_str()), 0);
    for (const BoardImage &image : board_images(0)) {
        std::string said;
        EXPECT_EQ(kxtest::run_command("e2fsck -fn '" + root + "/" + image.file + "' 2>&1", &said), 0)
            << image.file << "\n" << said;
    }
    const std::string out2 = dir_ + "/out2.txt";
    EXPECT_EQ(kxtest::kxsim_finish(kxtest::kxsim_start({"--root", root, "--seconds", "5"}, out2), 300000), 0)
        << kxtest::read_file(out2);
    const std::string second = kxtest::read_file(out2);
    for (const std::string &m : made)
        EXPECT_NE(second.find(m + ".avi"), std::string::npos) << m << " is on the card\n" << second;
}

/* The user's video never takes the room a board keeps on the host's disk.
 * Beside a board recording on the same disk (a tmpfs of a set size): a
 * video whose camera frames would not fit (an hour of black at 64x64, a
 * 100 KiB .mp4 and 282 GiB of frames) is refused with exit 2 before the
 * disk is touched, no root made; a video whose length ffprobe cannot tell
 * (a raw H.264 stream) is turned until the room boards keep there and
 * stopped, with exit 1. The board beside them is never cut and records to
 * its end. */
TEST_F(KxsimGuest, AVideoNeverTakesTheRoomABoardBesideItKeeps)
{
    KX_REQUIRE_TOOL("ffmpeg");
    std::string why;
    ASSERT_TRUE(kxtest::own_mount_namespace(&why)) << why;
    const std::string hour = dir_ + "/hour.mp4", stream = dir_ + "/stream.h264";
    ASSERT_EQ(kxtest::run_command("ffmpeg -v error -nostdin -f lavfi -i color=black:size=64x64:rate=1:duration=3600 "
                                  "-c:v mpeg4 " + hour),
              0);
    ASSERT_EQ(kxtest::run_command("ffmpeg -v error -nostdin -f lavfi -i color=black:size=64x64:rate=27:duration=100 "
                                  "-c:v libx264 -f h264 " + stream),
              0);
    const std::string disk = dir_ + "/disk", beside = disk + "/beside";
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    ASSERT_EQ(mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1g"), 0) << strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    auto room = [&] {
        struct statvfs st;
        return statvfs(disk.c_str(), &st) == 0 ? uint64_t(st.f_bavail) * st.f_frsize : 0;
    };

    const std::string board_out = dir_ + "/board.txt";
    const pid_t board = kxtest::kxsim_start({"--root", beside, "--seconds", "60"}, board_out);
    ASSERT_GT(board, 0);
    ASSERT_TRUE(kxtest::wait_until(
        [&] { return kxtest::read_file(board_out).find("torvan records") != std::string::npos; }, kxtest::kBoardBound))
        << kxtest::read_file(board_out);

    /* the least room on the disk while the videos are tried */
    std::atomic<bool> done{false};
    std::atomic<uint64_t> least{room()};
    std::thread watch([&] {
        while (!done) {
            least = std::min<uint64_t>(least, room());
            std::this_thread::sleep_for(1ms);
        }
    });
    const std::string refused = dir_ + "/refused.txt", stopped = dir_ + "/stopped.txt";
    const int refused_rc = kxtest::kxsim_finish(kxtest::kxsim_start({"--root", disk + "/b", "--video", hour}, refused),
                                                120000);
    const int stopped_rc = kxtest::kxsim_finish(kxtest::kxsim_start({"--root", disk + "/c", "--video", stream}, stopped),
                                                300000);
    done = true;
    watch.join();
    EXPECT_EQ(refused_rc, 2) << kxtest::read_file(refused);
    EXPECT_TRUE(std::regex_search(kxtest::read_file(refused),
                                  std::regex("kxsim: the camera's frames of " + hour + " take up to 281.6 GiB .* 281.8 GiB "
                                             "in all, and the host's disk holding " + disk + "/b has [0-9]+ MiB free")))
        << kxtest::read_file(refused);
    EXPECT_EQ(stopped_rc, 1) << kxtest::read_file(stopped);
    EXPECT_TRUE(std::regex_search(kxtest::read_file(stopped),
                                  std::regex("kxsim: the host's disk holding " + disk + "/c has [0-9]+ MiB free: ffmpeg "
                                             "is stopped at [1-9][0-9]* frames of " + stream +
                                             " before they take the 128 MiB boards keep there")))
        << kxtest::read_file(stopped);
    EXPECT_FALSE(fs::exists(disk + "/b")) << "no root made";
    EXPECT_FALSE(fs::exists(disk + "/c")) << "no root made";
    EXPECT_GE(least.load(), kHostDiskLowBytes) << "the least room on the disk beside the board";

    EXPECT_EQ(kxtest::kxsim_finish(board, 300000), 0) << kxtest::read_file(board_out);
    const std::string text = kxtest::read_file(board_out);
    EXPECT_EQ(text.find("the board's power is cut"), std::string::npos) << text;
    EXPECT_NE(text.find("normal/"), std::string::npos) << "its recordings: " << text;
}

/* What the board names and writes reaches kxsim's output as part of one line
 * each: a board program copies a recording on the card to a name with line
 * breaks and kxsim's own words in it, a line of torvan's log with a
 * carriage return back to its start and a command with a line break and
 * terminal controls.
 * No line of the output begins where the board put a line break, the name
 * shows escaped, and the summary is whole. */
TEST_F(KxsimGuest, TheBoardsNamesAndTextAddNoLineToTheOutput)
{
    const std::string out = dir_ + "/out.txt";
    /* power off after a second and on again: the first start's recording
     * is closed on the card while the board runs on */
    const pid_t pid = kxtest::kxsim_start({"--root", root_, "--scenario", "restart"}, out);
    ASSERT_GT(pid, 0);
    auto starts_recorded = [&] { return kxtest::occurrences(kxtest::read_file(out), "torvan records"); };
    ASSERT_TRUE(kxtest::wait_until([&] { return starts_recorded() >= 2; }, kxtest::kBoardBound))
        << kxtest::read_file(out);
    const pid_t torvan = kxtest::board_program(root_, "torvan");
    ASSERT_GT(torvan, 0);

    const std::string forged = "kxsim: FORGED the drive scenario ended as it says: a power-off";
    std::string said;
    ASSERT_EQ(probe(torvan,
                    {"sh", "cd /board/mnt/mmc/normal && f=$(ls | grep -m1 \"[.]avi$\") && "
                           "cp \"$f\" \"$(printf \"x\\n" + forged + "\\nrecordings on the card: 0\\ny.avi\")\" && "
                           "printf \"Alert! x\\rkxsim: FORGED log line\\n\" >> /board/sim/logdaemon.log"},
                    said),
              0)
        << said;
    EXPECT_EQ(kxtest::board_command(torvan, "echo \"a\nkxsim: FORGED command \x1b[31mred\r\""), "status 0");

    EXPECT_EQ(kxtest::kxsim_finish(pid, 300000), 0) << kxtest::read_file(out);
    const std::string text = kxtest::read_file(out);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    for (const std::string &line : lines) {
        for (const char *planted : {"kxsim: FORGED", "recordings on the card: 0", "y.avi"})
            EXPECT_NE(line.rfind(planted, 0), 0u) << "a line of the board's\n" << text;
        EXPECT_EQ(line.find_first_of("\r\x1b"), std::string::npos) << line;
    }
    EXPECT_NE(text.find("  normal/x\\x0a" + forged + "\\x0arecordings on the card: 0\\x0ay.avi  "), std::string::npos)
        << "the copy listed under its name, escaped\n" << text;
    EXPECT_NE(text.find("Alert! x\\x0dkxsim: FORGED log line\n"), std::string::npos)
        << "torvan's log's line, escaped\n" << text;
    /* the command server's log holds a command's lines as they are: the
     * summary lists its line of the answer, indented and escaped */
    EXPECT_NE(text.find("\n  kxsim: FORGED command \\x1b[31mred\\x0d\"\t=> status 0"), std::string::npos)
        << "the command's line, escaped\n" << text;

    /* the summary is whole: one line on how the run ended, the recordings
     * counted as listed, the copy's among them checked as the run's own */
    size_t ended = 0, counted = 0, listed = 0, copies = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        ended += lines[i].rfind("the restart scenario ended as it says: a power-off, then a power-off", 0) == 0;
        if (lines[i].rfind("recordings on the card: ", 0) != 0)
            continue;
        counted++;
        const size_t n = std::stoul(lines[i].substr(strlen("recordings on the card: ")));
        size_t j = i + 1;
        for (; j < lines.size() && lines[j].rfind("  ", 0) == 0; j++) {
            copies += lines[j].rfind("  normal/x\\x0a", 0) == 0 && lines[j].find("  RIFF ok  ffprobe: ") != std::string::npos;
            listed++;
        }
        EXPECT_EQ(listed, n) << text;
    }
    EXPECT_EQ(ended, 1u) << text;
    EXPECT_EQ(counted, 1u) << text;
    EXPECT_GE(listed, 3u) << "a recording of each start and the copy\n" << text;
    EXPECT_EQ(copies, 1u) << "the copy read by the RIFF walker and ffprobe\n" << text;
    EXPECT_TRUE(kxtest::wait_until([&] { return kxtest::board_processes(root_).empty(); }, 10s));
}

/* A program a board program started in a session of its own, whose
 * parent then ended (handed to the namespace's first process), ends with
 * the processor: at the reset by the SoC's watchdog (ignagain), before the
 * board starts again, and at the power cut of the run's end, before the
 * summary reads the card; it writes nothing to the card after either. What
 * lies outside the processor (the GPS module, the service port's peer)
 * runs on through the reset. */
TEST_F(KxsimGuest, WhatABoardProgramLeftBehindEndsWithTheProcessorsResetAndPowerCut)
{
    const std::string out = dir_ + "/out.txt";
    const pid_t pid = kxtest::kxsim_start({"--root", root_, "--scenario", "ignagain"}, out);
    ASSERT_GT(pid, 0);
    auto seen = [&](const std::string &text, size_t times) {
        return kxtest::wait_until([&] { return kxtest::occurrences(kxtest::read_file(out), text) >= times; },
                                  kxtest::kBoardBound);
    };
    /* a writer left behind by the board's program: a line with the time
     * every tenth of a second into a file on the card it holds open */
    auto leave_writer = [&](const std::string &name) {
        const pid_t torvan = kxtest::board_program(root_, "torvan");
        ASSERT_GT(torvan, 0);
        std::string said;
        ASSERT_EQ(probe(torvan,
                        {"sh", "setsid sh -c \"exec 3>>/board/mnt/mmc/" + name +
                                   "; while :; do date +%s.%N >&3; sleep 0.1; done\" </dev/null >/dev/null 2>&1 &"},
                        said),
                  0)
            << said;
        ASSERT_TRUE(kxtest::wait_until([&] { return process_with(name) > 0; }, 10s));
    };
    /* names no other run's writer has */
    const std::string first = "left-" + std::to_string(getpid()) + "-before-reset";
    const std::string second = "left-" + std::to_string(getpid()) + "-before-power-cut";
    ASSERT_TRUE(seen("torvan records", 1)) << kxtest::read_file(out);
    leave_writer(first);
    const pid_t left = process_with(first);
    const std::vector<std::string> outside = {"gpssim", "utspeer"};
    std::vector<pid_t> outside_pids;
    for (const std::string &program : outside)
        outside_pids.push_back(kxtest::board_program(root_, program));

    /* the reset: once torvan starts again, the writer is gone */
    ASSERT_TRUE(seen("torvan started (pid", 2)) << kxtest::read_file(out);
    const double restarted = wall_seconds();
    EXPECT_LT(process_with(first), 0) << "pid " << left << " runs on after the reset";
    for (size_t i = 0; i < outside.size(); i++)
        EXPECT_EQ(kxtest::board_program(root_, outside[i]), outside_pids[i]) << outside[i] << " runs on";
    ASSERT_TRUE(seen("torvan records", 2)) << kxtest::read_file(out);
    leave_writer(second);

    /* the power cut at the end: gone before the summary */
    ASSERT_TRUE(seen("== Summary ==", 1)) << kxtest::read_file(out);
    const double summed_up = wall_seconds();
    EXPECT_LT(process_with(second), 0) << "it runs on while the summary reads the card";
    const int rc = kxtest::kxsim_finish(pid, 240000);
    const std::string text = kxtest::read_file(out);
    EXPECT_EQ(rc, 0) << text.substr(text.size() > 8192 ? text.size() - 8192 : 0);
    EXPECT_NE(text.find("the SoC watchdog ran out"), std::string::npos) << text;
    EXPECT_NE(text.find("power cut: PMIC outputs off"), std::string::npos) << text;
    EXPECT_EQ(text.find("did not all end"), std::string::npos) << text;

    std::string why;
    ASSERT_TRUE(kxtest::board_view_open(root_, &why)) << why;
    const double before_reset = last_stamp(root_, first);
    const double before_cut = last_stamp(root_, second);
    kxtest::board_view_close_all();
    EXPECT_GT(before_reset, 0) << "the first writer wrote";
    EXPECT_LT(before_reset, restarted) << "the first writer wrote to the card after the reset";
    EXPECT_GT(before_cut, 0) << "the second writer wrote";
    EXPECT_LT(before_cut, summed_up) << "the second writer wrote to the card after the power cut";
}

/* The stand-ins of the hardware outside the processor (the microcontroller,
 * the GPS module, the service port's peer), tried by a board program before
 * and after ignagain's reset: each refuses to be traced, to have its memory
 * opened, to be signalled, stopped or killed, and to have its limits set,
 * so none of them can be made to run anything. No process of the board's
 * users runs outside the processor's cgroup at any of those moments, where
 * a power cut or a reset would not end it; the log daemon is the
 * processor's, one at a time. The stand-ins run throughout and the run
 * ends as its scenario says. */
TEST_F(KxsimGuest, TheStandInsOutsideTheProcessorAreOutOfTheBoardsReachThroughItsReset)
{
    const std::string out = dir_ + "/out.txt";
    const pid_t pid = kxtest::kxsim_start({"--root", root_, "--scenario", "ignagain"}, out);
    ASSERT_GT(pid, 0);
    auto seen = [&](const std::string &text, size_t times) {
        return kxtest::wait_until([&] { return kxtest::occurrences(kxtest::read_file(out), text) >= times; },
                                  kxtest::kBoardBound);
    };
    std::map<std::string, pid_t> first_pids;
    auto try_reach = [&](const char *when) {
        SCOPED_TRACE(when);
        const pid_t torvan = kxtest::board_program(root_, "torvan");
        ASSERT_GT(torvan, 0);
        const uid_t board = board_guest_range(torvan);
        ASSERT_NE(board, 0u);
        for (const std::string &name : kStandinsOutside) {
            const pid_t host = kxtest::board_program(root_, name);
            ASSERT_GT(host, 0) << name;
            first_pids.emplace(name, host);
            /* traced, its memory or a descriptor taken, signalled, stopped,
             * killed, limited: each refused */
            std::string said;
            EXPECT_EQ(probe(torvan, {"reach", std::to_string(pid_in_board(host))}, said), 1) << name << ": " << said;
            EXPECT_EQ(said.find("took:"), std::string::npos) << name << ": " << said;
            EXPECT_GE(kxtest::occurrences(said, "refused:"), 15u) << name << ": " << said;
            EXPECT_EQ(kxtest::board_program(root_, name), host) << name << " runs on";
            EXPECT_NE(process_state_of(host), 'T') << name << " was stopped";
        }
        /* torvan's start ends the log daemon the board started before it
         * and runs its own */
        auto daemons = [&] {
            std::vector<pid_t> found;
            for (pid_t p : kxtest::board_processes(root_))
                if (comm_of(p) == "logdaemon")
                    found.push_back(p);
            return found;
        };
        EXPECT_TRUE(kxtest::wait_until([&] { return daemons().size() == 1; }, 10s)) << daemons().size();
        for (pid_t p : daemons())
            EXPECT_TRUE(in_processor(p)) << "the log daemon is the processor's";
        for (pid_t p : kxtest::board_processes(root_)) {
            if (in_processor(p))
                continue;
            for (uid_t id : uids_of(p))
                EXPECT_FALSE(id >= board && id < board + kBoardUserIds)
                    << comm_of(p) << " (pid " << p << ") runs as the board's user " << id
                    << " outside the processor's cgroup";
        }
    };
    ASSERT_TRUE(seen("torvan records", 1)) << kxtest::read_file(out);
    try_reach("before the reset");
    ASSERT_TRUE(seen("torvan records", 2)) << kxtest::read_file(out);
    try_reach("after the reset");
    /* the GPS module and the service port's peer ran on through the
     * reset; the microcontroller's link starts afresh on both ends */
    for (const char *name : {"gpssim", "utspeer"})
        EXPECT_EQ(kxtest::board_program(root_, name), first_pids[name]) << name;

    const int rc = kxtest::kxsim_finish(pid, 240000);
    const std::string text = kxtest::read_file(out);
    EXPECT_EQ(rc, 0) << text.substr(text.size() > 8192 ? text.size() - 8192 : 0);
    EXPECT_NE(text.find("the SoC watchdog ran out"), std::string::npos) << text;
    EXPECT_NE(text.find("the stand-ins of the hardware outside the processor (mcusim, gpssim, utspeer) ran "
                        "throughout"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("did not all end"), std::string::npos) << text;
}

/* A stand-in of the hardware outside the processor that ends or stops
 * during a run (here from the host: the board cannot) is said, with when,
 * and fails a run that would otherwise pass: the GPS module and the
 * microcontroller stopped (and let go on once said: said all the same), the
 * service port's peer killed. */
TEST_F(KxsimGuest, AStandInThatEndsOrStopsDuringARunIsSaidAndFailsTheRun)
{
    const std::string out = dir_ + "/out.txt";
    pid_t pid = -1;
    const pid_t torvan = recording_board({"--seconds", "20"}, out, pid);
    ASSERT_GT(torvan, 0) << kxtest::read_file(out);
    const pid_t gps = kxtest::board_program(root_, "gpssim"), mcu = kxtest::board_program(root_, "mcusim"),
                peer = kxtest::board_program(root_, "utspeer");
    ASSERT_GT(gps, 0);
    ASSERT_GT(mcu, 0);
    ASSERT_GT(peer, 0);
    EXPECT_EQ(kill(gps, SIGSTOP), 0);
    EXPECT_EQ(kill(mcu, SIGSTOP), 0);
    EXPECT_EQ(kill(peer, SIGKILL), 0);
    EXPECT_TRUE(kxtest::wait_until(
        [&] { return kxtest::occurrences(kxtest::read_file(out), "the stand-in ") >= 3; }, kxtest::kBoardBound))
        << kxtest::read_file(out);
    EXPECT_EQ(kill(gps, SIGCONT), 0);
    EXPECT_EQ(kill(mcu, SIGCONT), 0);
    const int rc = kxtest::kxsim_finish(pid, 240000);
    const std::string text = kxtest::read_file(out);
    const std::string tail = text.substr(text.size() > 8192 ? text.size() - 8192 : 0);
    EXPECT_EQ(rc, 1) << tail;
    const size_t line = text.find("the stand-ins of the hardware outside the processor did not run throughout, so "
                                  "the run fails");
    ASSERT_NE(line, std::string::npos) << tail;
    const std::string said = text.substr(line, text.find('\n', line) - line);
    for (const char *what : {"gpssim (the GPS module) stopped at ", "mcusim (the microcontroller) stopped at ",
                             "utspeer (the service port's peer) ended by SIGKILL at "})
        EXPECT_NE(said.find(what), std::string::npos) << what << "\n" << said;
    EXPECT_EQ(kxtest::occurrences(said, " at "), 3u) << "each said once: " << said;
}

/* A concat list the board saved under a recording's name (its "file 1"
 * names, beside ffprobe's /proc/self/fd/3, ffprobe's own output, whose
 * reading would hold ffprobe up for its whole time) is read as an AVI file
 * and nothing else: it is said unreadable at once, and every real
 * recording after it is checked by ffprobe. */
TEST_F(KxsimGuest, AConcatListNamedAsARecordingOpensNothingAndEveryRecordingIsChecked)
{
    const std::string out = dir_ + "/out.txt";
    pid_t pid = -1;
    const pid_t torvan = recording_board({"--seconds", "20"}, out, pid);
    ASSERT_GT(torvan, 0) << kxtest::read_file(out);
    /* named to come first, in the folder the recordings are in */
    const std::string planted = "normal/20000101_000000_I1.avi";
    std::string said;
    ASSERT_EQ(probe(torvan, {"sh", "printf \"ffconcat version 1.0\\nfile 1\\n\" > /board/mnt/mmc/" + planted}, said), 0)
        << said;
    const int rc = kxtest::kxsim_finish(pid, 240000);
    const std::string text = kxtest::read_file(out);
    const std::string tail = text.substr(text.size() > 8192 ? text.size() - 8192 : 0);
    EXPECT_EQ(rc, 0) << tail;
    std::istringstream lines(text.substr(text.find("recordings on the card:")));
    std::string line;
    std::getline(lines, line);
    size_t real = 0;
    bool listed = false;
    while (std::getline(lines, line) && line.rfind("  ", 0) == 0) {
        EXPECT_EQ(line.find("not finished"), std::string::npos) << line;
        EXPECT_EQ(line.find("not run"), std::string::npos) << line;
        if (line.find(planted) != std::string::npos) {
            listed = true;
            EXPECT_NE(line.find("ffprobe: ffprobe cannot read it"), std::string::npos) << line;
        } else if (line.find(".avi  ") != std::string::npos) {
            real++;
            EXPECT_NE(line.find("ffprobe: h264"), std::string::npos) << "checked: " << line;
        }
    }
    EXPECT_TRUE(listed) << tail;
    EXPECT_GE(real, 1u) << "the drive's recordings\n" << tail;
    EXPECT_EQ(text.find("not read by ffprobe"), std::string::npos) << "the cameras' line\n" << tail;
}

namespace {

/* An AVI file of one video stream of no picture (0 x 0, no codec: ffprobe
 * reads it as rawvideo 0x0 at 30 fps) and one empty frame. */
std::string no_picture_avi()
{
    auto le32 = [](uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    };
    auto le16 = [](uint16_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; };
    auto chunk = [&](const char *tag, const std::string &data) {
        return std::string(tag, 4) + le32(data.size()) + data;
    };
    auto list = [&](const char *kind, const std::string &data) {
        return "LIST" + le32(data.size() + 4) + std::string(kind, 4) + data;
    };
    /* avih: 33333 us a frame, no index, one frame, one stream */
    std::string avih = le32(33333) + le32(0) + le32(0) + le32(0) + le32(1) + le32(0) + le32(1) + le32(0) + le32(0) +
                       le32(0) + std::string(16, '\0');
    /* strh: vids, no handler, scale 1 rate 30, one frame */
    std::string strh = std::string("vids") + le32(0) + le32(0) + le16(0) + le16(0) + le32(0) + le32(1) + le32(30) +
                       le32(0) + le32(1) + le32(0) + le32(0xFFFFFFFF) + le32(0) + std::string(8, '\0');
    /* strf: a bitmap header of 0 x 0 pixels, no compression */
    std::string strf = le32(40) + le32(0) + le32(0) + le16(1) + le16(24) + std::string(24, '\0');
    const std::string stream = list("strl", chunk("strh", strh) + chunk("strf", strf));
    const std::string body = "AVI " + list("hdrl", chunk("avih", avih) + stream) + list("movi", chunk("00db", ""));
    return "RIFF" + le32(body.size()) + body;
}

} // namespace

/* Sixty small MP4 files a board program saved under the names of older
 * event files, and a file whose video stream is no picture, while the board
 * records: they come first by name, yet every recording the run made is
 * checked by ffprobe, since those torvan opened are checked first; the
 * planted files are listed by name, and the cameras' line counts only
 * recordings whose streams are pictures. */
TEST_F(KxsimGuest, SixtyPlantedFilesNamedAsOlderEventFilesLeaveEveryRecordingOfTheRunChecked)
{
    KX_REQUIRE_TOOL("ffmpeg");
    const std::string mp4 = dir_ + "/small.mp4";
    ASSERT_EQ(kxtest::run_command("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=160x120:rate=10 -t 1 -c:v "
                                  "libx264 -y '" + mp4 + "'"),
              0);
    const std::string small = kxtest::read_file(mp4);
    ASSERT_FALSE(small.empty());
    const std::string out = dir_ + "/out.txt";
    pid_t pid = -1;
    const pid_t torvan = recording_board({"--seconds", "20"}, out, pid);
    ASSERT_GT(torvan, 0) << kxtest::read_file(out);
    const uid_t board_root = board_guest_range(torvan);
    ASSERT_NE(board_root, 0u) << "a program of the board";
    std::vector<std::string> planted;
    {
        kxtest::AsUser board(board_root); /* as the board's program would */
        for (int i = 0; i < 60; i++) {
            char name[64];
            snprintf(name, sizeof name, "event/20000101_000%03d_E1.avi", i);
            planted.push_back(name);
            kxtest::write_file(kxtest::board_path_of(torvan, std::string("/mnt/mmc/") + name), small);
        }
        planted.push_back("event/20000101_000999_E1.avi");
        kxtest::write_file(kxtest::board_path_of(torvan, "/mnt/mmc/" + planted.back()), no_picture_avi());
    }
    const int rc = kxtest::kxsim_finish(pid, 300000);
    const std::string text = kxtest::read_file(out);
    const std::string tail = text.substr(text.size() > 16384 ? text.size() - 16384 : 0);
    EXPECT_EQ(rc, 0) << tail;
    ASSERT_NE(text.find("recordings on the card:"), std::string::npos) << tail;
    std::istringstream lines(text.substr(text.find("recordings on the card:")));
    std::string line;
    std::getline(lines, line);
    size_t own = 0, listed = 0;
    while (std::getline(lines, line) && line.rfind("  ", 0) == 0) {
        const std::string name = line.substr(2, line.find("  ", 2) - 2);
        if (std::find(planted.begin(), planted.end(), name) != planted.end()) {
            listed++;
        } else if (name.starts_with("normal/") || name.starts_with("event/")) {
            own++;
            EXPECT_NE(line.find("  RIFF ok"), std::string::npos) << line;
            EXPECT_NE(line.find("ffprobe: h264 1920x1080"), std::string::npos) << "checked: " << line;
        }
    }
    EXPECT_EQ(listed, planted.size()) << "each planted file listed by its name\n" << tail;
    EXPECT_GE(own, 1u) << "the drive's recordings\n" << tail;
    std::smatch cameras;
    ASSERT_TRUE(std::regex_search(text, cameras, std::regex(R"(\ncameras \(ffprobe\): ([^\n]*)\n)"))) << tail;
    EXPECT_TRUE(std::regex_search(cameras[1].str(), std::regex(R"(^front 1920x1080 at [0-9.]+-[0-9.]+ fps in [0-9]+ )"
                                                               R"(recordings?, rear in no recording)")))
        << cameras[1];
    EXPECT_TRUE(kxtest::wait_until([&] { return kxtest::board_processes(root_).empty(); }, 10s));
}

/* A board program that writes the LCD's and the GUI layer's screen sizes
 * in a loop, huge (4,000,000,000 a side) and large (30,000, whose picture
 * would take the memory the part shares with the board), from the moment
 * the board records: the part sizes no picture by them, the lines that use
 * them say they were out of bounds, the summary is whole and the run ends
 * with its own result. */
TEST_F(KxsimGuest, ScreenSizesTheBoardWritesInALoopLeaveTheSummaryWholeAndTheResultItsOwn)
{
    const std::string out = dir_ + "/out.txt";
    pid_t pid = -1;
    const pid_t torvan = recording_board({"--seconds", "35"}, out, pid);
    ASSERT_GT(torvan, 0) << kxtest::read_file(out);
    std::string said;
    ASSERT_EQ(probe(torvan,
                    {"sh", "cd /board/sim && (while :; do for v in 4000000000 30000; do for n in 0 1; do "
                           "printf \"xres=%s yres=%s phys=0x0\\n\" $v $v > fb$n.probe && mv -f fb$n.probe fb$n; "
                           "done; sleep 0.05; done; done) > /dev/null 2>&1 &"},
                    said),
              0)
        << said;

    const int rc = kxtest::kxsim_finish(pid, 300000);
    const std::string text = kxtest::read_file(out);
    const std::string tail = text.substr(text.size() > 8192 ? text.size() - 8192 : 0);
    EXPECT_EQ(rc, 0) << tail;
    EXPECT_EQ(text.find("without the result of kxsim's part"), std::string::npos) << tail;
    EXPECT_EQ(text.find("ended on an error of its own"), std::string::npos) << tail;
    /* the summary is whole, to its last line */
    for (const char *line : {"\n== Summary ==\n", "\nthe drive scenario ", "\nrecordings on the card: ",
                             "\nshell commands run through the command server: ", "\nSystem V objects left behind: 0\n",
                             "\nboard root kept at "})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << tail;
    /* the LCD's picture before the ignition off is not sized by the loop's */
    std::smatch lcd;
    ASSERT_TRUE(std::regex_search(text, lcd, std::regex(R"(\nlive view: no LCD screenshot \(([^\n]*)\)\n)"))) << tail;
    EXPECT_TRUE(std::regex_search(lcd[1].str(), std::regex("its screen information is out of bounds: "
                                                           "(4000000000 x 4000000000|30000 x 30000) pixels")))
        << lcd[1];
    /* the GUI's lines are there; a look of its watch the loop met says so */
    size_t gui = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("GUI: ", 0) != 0)
            continue;
        gui++;
        if (line.find("read no picture") != std::string::npos) {
            EXPECT_NE(line.find("out of bounds"), std::string::npos) << line;
        }
    }
    EXPECT_GE(gui, 2u) << tail;
    EXPECT_TRUE(kxtest::wait_until([&] { return kxtest::board_processes(root_).empty(); }, 10s));
}

/* A board program that puts FIFOs in the place of the LCD's and the GUI
 * layer's state files during a drive: nothing of the launcher waits on
 * them (the part reads each through the door, never waiting for a writer),
 * the LCD's screenshot says what is in its state's place, and the run ends
 * on its own with its summary. kxscreen on the root the run left refuses
 * the LCD at once, saying why, and holds the root's lock no longer. */
TEST_F(KxsimGuest, FifosInPlaceOfTheScreensStateHoldUpNeitherTheRunNorKxscreen)
{
    const std::string out = dir_ + "/out.txt";
    pid_t pid = -1;
    const pid_t torvan = recording_board({"--seconds", "25"}, out, pid);
    ASSERT_GT(torvan, 0) << kxtest::read_file(out);
    std::string said;
    ASSERT_EQ(probe(torvan, {"sh", "cd /board/sim && rm -f fb0 fb1 && mkfifo fb0 fb1 && ls -l fb0 fb1"}, said), 0)
        << said;
    EXPECT_NE(said.find("p"), std::string::npos) << said;
    /* kxscreen meanwhile: the root is in use, and by whom */
    std::string busy;
    EXPECT_EQ(kxtest::run_command("(timeout 60 '" + kx_bin_dir() + "/kxscreen' --root '" + root_ + "' lcd '" + dir_ +
                                      "/busy.png' 2>&1)",
                                  &busy),
              1)
        << busy;
    EXPECT_NE(busy.find(root_ + " is in use: kxsim (pid "), std::string::npos) << busy;
    EXPECT_NE(busy.find(") holds its lock: its board runs on it"), std::string::npos) << busy;

    const int rc = kxtest::kxsim_finish(pid, 240000);
    const std::string text = kxtest::read_file(out);
    const std::string tail = text.substr(text.size() > 8192 ? text.size() - 8192 : 0);
    EXPECT_GE(rc, 0) << "kxsim ended on its own\n" << tail;
    EXPECT_EQ(text.find("without the result of kxsim's part"), std::string::npos) << tail;
    for (const char *line : {"\n== Summary ==\n", "\nrecordings on the card: ", "\nSystem V objects left behind: 0\n",
                             "\nboard root kept at "})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << tail;
    EXPECT_NE(text.find("\nlive view: no LCD screenshot (/dev/fb0: a FIFO in place of its state /sim/fb0: its screen "
                        "information cannot be read)\n"),
              std::string::npos)
        << tail;
    EXPECT_TRUE(kxtest::wait_until([&] { return kxtest::board_processes(root_).empty(); }, 10s));

    /* kxscreen on the root it left: refused at once with why, the root's
     * lock let go with it */
    for (const char *screen : {"lcd", "gfb0"}) {
        SCOPED_TRACE(screen);
        const auto began = std::chrono::steady_clock::now();
        std::string shot;
        const int shot_rc = kxtest::run_command("(timeout 60 '" + kx_bin_dir() + "/kxscreen' --root '" + root_ +
                                                    "' " + screen + " '" + dir_ + "/shot.png' 2>&1)",
                                                &shot);
        EXPECT_LT(std::chrono::steady_clock::now() - began, 30s) << shot;
        EXPECT_EQ(shot_rc, 1) << shot;
        EXPECT_NE(shot.find(std::string(screen) == "lcd" ? "kxscreen: /dev/fb0: a FIFO in place of its state /sim/fb0"
                                                         : "kxscreen: gfb0 (kx_gfb0, /dev/fb1): a FIFO in place of its "
                                                           "state /sim/fb1"),
                  std::string::npos)
            << shot;
        EXPECT_FALSE(fs::exists(dir_ + "/shot.png"));
    }
    const UniqueFd root(open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(flock(root.get(), LOCK_EX | LOCK_NB), 0) << "no kxscreen holds the root's lock";
}

namespace {

/* The cgroups named for the launcher whose pid is given, in every
 * hierarchy of the host. */
std::vector<std::string> launcher_cgroups(pid_t launcher)
{
    std::string found;
    kxtest::run_command("find /sys/fs/cgroup -maxdepth 8 -type d -name 'kxboard-" + std::to_string(launcher) +
                            "' 2>/dev/null",
                        &found);
    std::vector<std::string> dirs;
    std::istringstream lines(found);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            dirs.push_back(line);
    return dirs;
}

/* The processes in the IPC namespace ns (a readlink of /proc/PID/ns/ipc). */
size_t in_ipc_namespace(const std::string &ns)
{
    size_t n = 0;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code lec;
        if (fs::read_symlink(e.path() / "ns/ipc", lec).string() == ns)
            n++;
    }
    return n;
}

} // namespace

/* The launcher's part inside the board stopped from the host (as a part
 * held in a wait would be): a SIGTERM to kxsim ends it within 30 s with
 * 128 + SIGTERM, a line says the part did not answer and that the summary
 * lacks all of it, and nothing of the board is left: no process, cgroup,
 * mount, loop device on its images, nor its IPC namespace (with the board's
 * System V objects). */
TEST_F(KxsimGuest, AStopEndsTheRunWithinThirtySecondsWithThePartStopped)
{
    const std::string out = dir_ + "/out.txt";
    pid_t pid = -1;
    const pid_t torvan = recording_board({"--seconds", "600"}, out, pid);
    ASSERT_GT(pid, 0);
    if (torvan <= 0)
        kx_stop(pid, SIGKILL, 5000);
    ASSERT_GT(torvan, 0) << kxtest::read_file(out);
    const kxtest::KxsimNamespace ns = kxtest::kxsim_namespace(pid);
    ASSERT_GT(ns.part, 0);
    std::error_code ec;
    const std::string ipc = fs::read_symlink("/proc/" + std::to_string(ns.part) + "/ns/ipc", ec).string();
    ASSERT_FALSE(ipc.empty());
    EXPECT_FALSE(launcher_cgroups(pid).empty()) << "the board's cgroup is there while it runs";

    ASSERT_EQ(kill(ns.part, SIGSTOP), 0);
    ASSERT_TRUE(kxtest::wait_until([&] { return process_state_of(ns.part) == 'T'; }, 10s));
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    const int rc = kxtest::kxsim_finish(pid, 60000);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
    const std::string text = kxtest::read_file(out);
    const std::string tail = text.substr(text.size() > 8192 ? text.size() - 8192 : 0);
    EXPECT_EQ(rc, 128 + SIGTERM) << tail;
    EXPECT_LT(took, 30.0) << "seconds from the stop to the launcher's end\n" << tail;
    EXPECT_NE(text.find("kxsim: the launcher's part inside the board did not answer within 20 s of the stop (it had "
                        "not begun its summary): the board is cut, every process of it ended at once, the part with "
                        "it, and its images are let go; for that reason the summary lacks all of it: the board's "
                        "lines (the power commands, "),
              std::string::npos)
        << tail;
    for (const char *lacked : {"the card's lines (what each start did to its recordings, the recordings and their checks",
                               "the engine's frames and warnings", "torvan's key log lines",
                               "; and the end's lines (the System V objects left behind"})
        EXPECT_NE(text.find(lacked), std::string::npos) << lacked << "\n" << tail;
    EXPECT_EQ(text.find("== Summary =="), std::string::npos) << tail;

    /* nothing of the board is left */
    EXPECT_TRUE(kxtest::wait_until([&] { return kxtest::board_processes(root_).empty(); }, 10s));
    EXPECT_TRUE(kxtest::wait_until([&] { return in_ipc_namespace(ipc) == 0; }, 10s)) << "its IPC namespace is held";
    EXPECT_TRUE(kxtest::wait_until([&] { return launcher_cgroups(pid).empty(); }, 10s))
        << launcher_cgroups(pid).front();
    EXPECT_TRUE(kxtest::mounts_at(getpid(), root_).empty());
    EXPECT_TRUE(images_free(root_, 10000)) << "a loop device still holds one of its images";
}

namespace {

/* The folder of the process's cgroup in the hierarchy that bounds
 * controller ("memory", "pids"): its v1 hierarchy, else the unified one;
 * "" when it has none. */
std::string cgroup_of(pid_t pid, const std::string &controller)
{
    std::string v1_at, v2_at;
    std::istringstream mounts(kxtest::read_file("/proc/self/mounts"));
    std::string dev, at, type, opts, rest;
    while (mounts >> dev >> at >> type >> opts && std::getline(mounts, rest)) {
        if (type == "cgroup" && ("," + opts + ",").find("," + controller + ",") != std::string::npos)
            v1_at = at;
        if (type == "cgroup2")
            v2_at = at;
    }
    std::istringstream lines(kxtest::read_file("/proc/" + std::to_string(pid) + "/cgroup"));
    std::string unified;
    for (std::string line; std::getline(lines, line);) {
        const size_t a = line.find(':'), b = line.find(':', a + 1);
        if (a == std::string::npos || b == std::string::npos)
            continue;
        const std::string list = line.substr(a + 1, b - a - 1);
        if (!v1_at.empty() && ("," + list + ",").find("," + controller + ",") != std::string::npos)
            return v1_at + line.substr(b + 1);
        if (list.empty())
            unified = line.substr(b + 1);
    }
    return v1_at.empty() && !v2_at.empty() && !unified.empty() ? v2_at + unified : "";
}

/* A bound of a cgroup (its memory in bytes, its tasks) as a number;
 * -1 for none or "max". */
long long cgroup_number(const std::string &dir, const std::string &file)
{
    const std::string text = kxtest::read_file(dir + "/" + file);
    return text.empty() || text.rfind("max", 0) == 0 ? -1 : std::stoll(text);
}
long long memory_bound(const std::string &dir)
{
    return cgroup_number(dir, fs::exists(dir + "/memory.max") ? "memory.max" : "memory.limit_in_bytes");
}

} // namespace

/* The processor's bounds (memory, tasks) are its own cgroup's, where every
 * program of the processor is; the stand-ins of the hardware outside the
 * processor and the launcher's part are in a cgroup of their own, bounded
 * too, which shares neither. A board program that forks as fast as it can
 * fills the processor's tasks, and the stand-ins' cgroup still has room for
 * theirs (a process put there forks); the stand-ins answer throughout and
 * the run ends as it says. */
TEST_F(KxsimGuest, TheStandInsHaveBoundsOfTheirOwnThatABoardForkBombCannotFill)
{
    const std::string out = dir_ + "/out.txt";
    pid_t pid = -1;
    const pid_t torvan = recording_board({"--seconds", "40"}, out, pid);
    ASSERT_GT(pid, 0);
    if (torvan <= 0)
        kx_stop(pid, SIGKILL, 5000);
    ASSERT_GT(torvan, 0) << kxtest::read_file(out);
    const kxtest::KxsimNamespace ns = kxtest::kxsim_namespace(pid);
    ASSERT_GT(ns.part, 0);

    const std::string memory = cgroup_of(torvan, "memory"), tasks = cgroup_of(torvan, "pids");
    ASSERT_FALSE(memory.empty());
    ASSERT_FALSE(tasks.empty());
    EXPECT_EQ(memory_bound(memory), static_cast<long long>(kBoardMemoryBytes)) << memory;
    EXPECT_EQ(cgroup_number(tasks, "pids.max"), kBoardTasks) << tasks;
    for (const char *program : {"adas_engine", "mculinkd", "logdaemon", "cmdserver"}) {
        const pid_t p = kxtest::board_program(root_, program);
        ASSERT_GT(p, 0) << program;
        EXPECT_EQ(cgroup_of(p, "memory"), memory) << program << " is the processor's";
        EXPECT_EQ(cgroup_of(p, "pids"), tasks) << program << " is the processor's";
    }
    std::string apart_memory, apart_tasks;
    std::vector<std::pair<std::string, pid_t>> apart = {{"the launcher's part", ns.part}};
    for (const std::string &name : kStandinsOutside)
        apart.emplace_back(name, kxtest::board_program(root_, name));
    for (const auto &[name, p] : apart) {
        ASSERT_GT(p, 0) << name;
        const std::string m = cgroup_of(p, "memory"), t = cgroup_of(p, "pids");
        EXPECT_NE(m, memory) << name << " shares the processor's memory";
        EXPECT_NE(t, tasks) << name << " shares the processor's tasks";
        EXPECT_NE(m.rfind(fs::path(memory).parent_path().string() + "/", 0), std::string::npos)
            << name << ": " << m << " is not the board's";
        if (apart_memory.empty()) {
            apart_memory = m;
            apart_tasks = t;
        }
        EXPECT_EQ(m, apart_memory) << name;
        EXPECT_EQ(t, apart_tasks) << name;
    }
    EXPECT_EQ(memory_bound(apart_memory), static_cast<long long>(kBoardApartMemoryBytes)) << apart_memory;
    EXPECT_EQ(cgroup_number(apart_tasks, "pids.max"), kBoardApartTasks) << apart_tasks;

    /* a board program cannot move into it, through a cgroup file system of
     * its own or otherwise: no process of the board's users is in it */
    std::string said;
    EXPECT_NE(probe(torvan, {"sh", "mkdir -p /tmp/cg && { mount -t cgroup -o pids none /tmp/cg || mount -t cgroup2 "
                                   "none /tmp/cg; } && for f in $(find /tmp/cg -path \"*apart/cgroup.procs\"); do "
                                   "echo $$ > $f || exit 1; done; grep -q apart /proc/self/cgroup"},
                    said),
              0)
        << said;
    const uid_t board = board_guest_range(torvan);
    ASSERT_NE(board, 0u);
    for (const std::string &dir : {apart_memory, apart_tasks}) {
        std::istringstream procs(kxtest::read_file(dir + "/cgroup.procs"));
        for (pid_t p; procs >> p;)
            for (uid_t id : uids_of(p))
                EXPECT_FALSE(id >= board && id < board + kBoardUserIds)
                    << comm_of(p) << " (pid " << p << ") of the board's user " << id << " is in " << dir;
    }

    /* the fork bomb, until the processor's tasks are all taken */
    ASSERT_EQ(probe(torvan, {"sh", "setsid sh -c \"while :; do sleep 600 & done\" </dev/null >/dev/null 2>&1 &"}, said),
              0)
        << said;
    EXPECT_TRUE(kxtest::wait_until([&] { return cgroup_number(tasks, "pids.current") >= kBoardTasks - 8; }, 60s))
        << cgroup_number(tasks, "pids.current");
    EXPECT_LT(cgroup_number(apart_tasks, "pids.current"), kBoardApartTasks - 64) << "the stand-ins' tasks";
    /* a process of the stand-ins' cgroup starts 32 more meanwhile */
    const int forked = kxtest::in_child([&] {
        for (const std::string &dir : {apart_memory, apart_tasks}) {
            std::ofstream procs(dir + "/cgroup.procs");
            procs << getpid() << std::flush;
            if (!procs)
                return 3;
        }
        std::vector<pid_t> started;
        for (int i = 0; i < 32; i++) {
            const pid_t p = fork();
            if (p == 0) {
                pause();
                _exit(0);
            }
            if (p < 0)
                break;
            started.push_back(p);
        }
        for (pid_t p : started)
            kill(p, SIGKILL);
        for (pid_t p : started)
            waitpid(p, nullptr, 0);
        return started.size() == 32 ? 0 : 1;
    });
    EXPECT_EQ(forked, 0) << "a process of the stand-ins' cgroup could not start 32 others";
    std::this_thread::sleep_for(3s);
    for (const auto &[name, p] : apart)
        EXPECT_TRUE(process_state_of(p) != 0 && process_state_of(p) != 'Z') << name << " runs on";

    const int rc = kxtest::kxsim_finish(pid, 300000);
    const std::string text = kxtest::read_file(out);
    const std::string tail = text.substr(text.size() > 8192 ? text.size() - 8192 : 0);
    EXPECT_NE(rc, -1) << tail;
    EXPECT_EQ(text.find("the stand-in "), std::string::npos) << tail;
    EXPECT_NE(text.find("the stand-ins of the hardware outside the processor (mcusim, gpssim, utspeer) ran "
                        "throughout"),
              std::string::npos)
        << tail;
    EXPECT_NE(text.find("System V objects left behind: 0"), std::string::npos) << tail;
    EXPECT_TRUE(kxtest::wait_until([&] { return kxtest::board_processes(root_).empty(); }, 10s));
}

/* The microcontroller's stand-in, started again at the board's reset (its
 * watchdog, unfed once mculinkd is killed) on a serial line the board made a
 * folder of, cannot make its line: the run's line on it gives its own
 * reason, from its output. */
TEST_F(KxsimGuest, AStandInThatCannotStartAgainGivesItsOwnReason)
{
    const std::string out = dir_ + "/out.txt";
    const pid_t pid = kxtest::kxsim_start({"--root", root_, "--scenario", "mcudead"}, out);
    ASSERT_GT(pid, 0);
    /* the link up, then mculinkd killed: the microcontroller's watchdog
     * is to reset the board */
    const bool killed = kxtest::wait_until(
        [&] { return kxtest::read_file(out).find("mculinkd ended by signal 9") != std::string::npos; },
        kxtest::kBoardBound);
    if (!killed)
        kx_stop(pid, SIGKILL, 5000);
    ASSERT_TRUE(killed) << kxtest::read_file(out);
    const pid_t torvan = kxtest::board_program(root_, "torvan");
    ASSERT_GT(torvan, 0);
    std::string said;
    EXPECT_EQ(probe(torvan, {"sh", "rm -f /board/dev/ttyAMA1 && mkdir /board/dev/ttyAMA1"}, said), 0) << said;
    const std::string ended = "the stand-in mcusim (the microcontroller) ended with status 1 at ";
    const bool seen = kxtest::wait_until(
        [&] { return kxtest::read_file(out).find(ended) != std::string::npos; }, kxtest::kBoardBound);
    kill(pid, SIGTERM);
    EXPECT_EQ(kxtest::kxsim_finish(pid, 120000), 128 + SIGTERM);
    const std::string text = kxtest::read_file(out);
    const std::string tail = text.substr(text.size() > 8192 ? text.size() - 8192 : 0);
    ASSERT_TRUE(seen) << tail;
    const size_t at = text.find(ended);
    const std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_TRUE(std::regex_search(line, std::regex(R"( s \(its last line of output: mcusim: pty: File exists\): )")))
        << line;
    EXPECT_TRUE(kxtest::wait_until([&] { return kxtest::board_processes(root_).empty(); }, 10s));
}

/* The launcher's part stopped from the host while it prints its summary
 * after a stop: kxsim ends within 30 s of the stop, and its line names the
 * step the part was at; the steps before it are printed, those after it
 * are not (a part quick enough to end first leaves a whole summary and no
 * such line). */
TEST_F(KxsimGuest, APartStoppedInItsSummaryIsCutAndItsLineNamesWhatIsMissing)
{
    const std::string out = dir_ + "/out.txt";
    pid_t pid = -1;
    const pid_t torvan = recording_board({"--seconds", "600"}, out, pid);
    ASSERT_GT(pid, 0);
    if (torvan <= 0)
        kx_stop(pid, SIGKILL, 5000);
    ASSERT_GT(torvan, 0) << kxtest::read_file(out);
    const kxtest::KxsimNamespace ns = kxtest::kxsim_namespace(pid);
    ASSERT_GT(ns.part, 0);
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    const bool summing_up = kxtest::wait_until(
        [&] { return kxtest::read_file(out).find("\n== Summary ==\n") != std::string::npos; }, 60s);
    kill(ns.part, SIGSTOP);
    const int rc = kxtest::kxsim_finish(pid, 60000);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
    const std::string text = kxtest::read_file(out);
    const std::string tail = text.substr(text.size() > 8192 ? text.size() - 8192 : 0);
    ASSERT_TRUE(summing_up) << tail;
    EXPECT_EQ(rc, 128 + SIGTERM) << tail;
    EXPECT_LT(took, 30.0) << "seconds from the stop to the launcher's end\n" << tail;
    /* each step of the summary by a line it begins with */
    const char *const begins[] = {"\n== Summary ==\n", "\nframes the engine processed: ", "\nrecordings on the card: ",
                                  "\ntorvan's log, key lines", "\nsounds played: ",
                                  "\nshell commands run through the command server: ",
                                  "\nSystem V objects left behind: "};
    static_assert(std::size(begins) == kBoardPartStepCount);
    const std::string said = "kxsim: the launcher's part inside the board did not answer within 20 s of the stop (it "
                             "was still printing ";
    const size_t at = text.find(said);
    if (at == std::string::npos) {
        /* it had ended: the summary is whole */
        for (const char *line : begins)
            EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << tail;
        EXPECT_EQ(text.find("did not answer"), std::string::npos) << tail;
        std::cout << "the part had ended its summary when it was stopped\n";
        return;
    }
    const std::string line = text.substr(at, text.find('\n', at) - at);
    int step = -1;
    for (int n = 0; n < kBoardPartStepCount; n++)
        if (line.compare(said.size(), strlen(kBoardPartSteps[n]), kBoardPartSteps[n]) == 0)
            step = n;
    ASSERT_GE(step, 0) << line;
    std::cout << "the part was stopped at step " << step << " of its summary\n";
    EXPECT_NE(line.find(std::string("for that reason the summary lacks what was not printed yet of ") +
                        kBoardPartSteps[step]),
              std::string::npos)
        << line;
    for (int n = 0; n < kBoardPartStepCount; n++) {
        if (n < step) {
            EXPECT_NE(text.find(begins[n]), std::string::npos) << "printed before: " << begins[n] << "\n" << tail;
        }
        if (n > step) {
            EXPECT_EQ(text.find(begins[n]), std::string::npos) << "printed after: " << begins[n] << "\n" << tail;
            EXPECT_NE(line.find(kBoardPartSteps[n]), std::string::npos) << "named as missing: " << n << "\n" << line;
        }
    }
    EXPECT_TRUE(kxtest::wait_until([&] { return kxtest::board_processes(root_).empty(); }, 10s));
    EXPECT_TRUE(images_free(root_, 10000)) << "a loop device still holds one of its images";
}

namespace {

/* What a stand-in's host process has used of memory at most (VmHWM), in
 * KiB; -1 when it cannot be read. */
long long peak_kib(pid_t pid)
{
    const std::string status = kxtest::read_file("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : atoll(status.c_str() + at + 6);
}

} // namespace

/* A board program puts FIFOs where the stand-ins read their controls and
 * write their records, links from their records to files of the card, and
 * then rewrites the service port's script (3 MB of junk and a script of
 * 8000 requests in turn, every 0.2 s, for 40 s). No stand-in waits on any of
 * it: each says once, in its own output, what it passed over, and goes on
 * answering on its line; the card's files keep their bytes; utspeer holds
 * one bounded script; the board is never reset, and the run passes with the
 * stand-ins said to have run throughout. */
TEST_F(KxsimGuest, WhatTheBoardPutsUnderTheStandInsNamesHoldsNoneUpNorIsWrittenThrough)
{
    const std::string out = dir_ + "/out.txt";
    pid_t pid = -1;
    const pid_t torvan = recording_board({"--seconds", "80"}, out, pid);
    ASSERT_GT(torvan, 0) << kxtest::read_file(out);
    std::map<std::string, pid_t> standins;
    for (const std::string &name : kStandinsOutside) {
        standins[name] = kxtest::board_program(root_, name);
        ASSERT_GT(standins[name], 0) << name;
    }
    std::string said;
    ASSERT_EQ(probe(torvan,
                    {"sh", "set -e; cd /board/sim; printf closed-one > /board/mnt/mmc/closed1.bin; "
                           "printf closed-two > /board/mnt/mmc/closed2.bin; "
                           "rm -f mcu_rx.log gpssim.ctl utspeer.script; mkfifo mcu_rx.log gpssim.ctl utspeer.script; "
                           "ln -sf /mnt/mmc/closed1.bin mcusim.state; ln -sf /mnt/mmc/closed2.bin utspeer.log"},
                    said),
              0)
        << said;
    auto outputs = [&] {
        std::string text;
        probe(torvan, {"sh", "cat /board/sim/mcusim.out /board/sim/gpssim.out /board/sim/utspeer.out"}, text);
        return text;
    };
    /* each passes over its FIFO at once, and says so */
    const std::vector<std::string> passed = {"mcusim: /sim/mcu_rx.log: a FIFO in its place, passed over\n",
                                             "gpssim: /sim/gpssim.ctl: a FIFO in its place, passed over\n",
                                             "utspeer: /sim/utspeer.script: a FIFO in its place, passed over\n"};
    EXPECT_TRUE(kxtest::wait_until(
        [&] {
            const std::string text = outputs();
            return std::all_of(passed.begin(), passed.end(),
                               [&](const std::string &l) { return text.find(l) != std::string::npos; });
        },
        60s))
        << outputs();
    /* a request the peer sends, whose lines go to the linked record */
    ASSERT_EQ(probe(torvan,
                    {"sh", "cd /board/sim; printf \"0 PC BB 0x0114 0\\n\" > s.new && mv -f s.new utspeer.script"},
                    said),
              0)
        << said;
    EXPECT_TRUE(kxtest::wait_until(
        [&] {
            return outputs().find("utspeer: /sim/utspeer.log: a link in its place, passed over\n") != std::string::npos;
        },
        60s))
        << outputs();
    for (const auto &[name, host] : standins) {
        const StandinLook look = standin_look(host);
        EXPECT_TRUE(look.there) << name;
        EXPECT_EQ(look.waits_in.find("partner"), std::string::npos) << name << " waits in " << look.waits_in;
    }

    /* the script rewritten for 40 s */
    ASSERT_EQ(probe(torvan,
                    {"sh", "cd /board/sim && yes \"99999999 PC BB 0x0114 0\" | head -n 8000 > big.txt && "
                           "(i=0; while [ $i -lt 100 ]; do head -c 3000000 /dev/zero > s.new && mv -f s.new "
                           "utspeer.script; sleep 0.2; cp big.txt s.new && mv -f s.new utspeer.script; sleep 0.2; "
                           "i=$((i+1)); done; touch rewrites-done) > /dev/null 2>&1 &"},
                    said),
              0)
        << said;
    EXPECT_TRUE(kxtest::wait_until(
        [&] { return probe(torvan, {"sh", "test -e /board/sim/rewrites-done"}, said) == 0; }, 240s));
    const long long peak = peak_kib(standins["utspeer"]);
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 64 * 1024) << "utspeer's peak memory, KiB";
    EXPECT_EQ(kxtest::board_program(root_, "utspeer"), standins["utspeer"]) << "utspeer runs on";
    EXPECT_EQ(kxtest::occurrences(outputs(), "utspeer: /sim/utspeer.script: a file of more than "), 1u) << outputs();

    const int rc = kxtest::kxsim_finish(pid, 300000);
    const std::string text = kxtest::read_file(out);
    const std::string tail = text.substr(text.size() > 8192 ? text.size() - 8192 : 0);
    EXPECT_EQ(rc, 0) << tail;
    EXPECT_EQ(text.find("watchdog ran out"), std::string::npos) << tail;
    EXPECT_NE(text.find("the stand-ins of the hardware outside the processor (mcusim, gpssim, utspeer) ran "
                        "throughout"),
              std::string::npos)
        << tail;
    /* the card's files and the stand-ins' outputs, through the root's view */
    std::string why;
    ASSERT_TRUE(kxtest::board_view_open(root_, &why)) << why;
    for (const auto &[name, keeps] : {std::pair<const char *, const char *>{"closed1.bin", "closed-one"},
                                      {"closed2.bin", "closed-two"}}) {
        std::string now;
        for (const char *at : {"/mnt/mmc/", "/mnt/.card/fs/"})
            if (now.empty())
                now = kxtest::read_file(root_ + at + name);
        EXPECT_EQ(now, keeps) << name << " was written through";
    }
    for (const std::string &line : passed)
        EXPECT_EQ(kxtest::occurrences(kxtest::read_file(root_ + "/sim/" + line.substr(0, line.find(':')) + ".out"), line),
                  1u)
            << line;
    kxtest::board_view_close_all();
    EXPECT_TRUE(kxtest::wait_until([&] { return kxtest::board_processes(root_).empty(); }, 10s));
}

/* A stand-in that a process traces (here one the host's root put in the
 * part's PID namespace: the board cannot, it is out of its reach) is said,
 * with when, and fails the run. */
TEST_F(KxsimGuest, AStandInThatIsTracedIsSaidAndFailsTheRun)
{
    const std::string out = dir_ + "/out.txt";
    pid_t pid = -1;
    const pid_t torvan = recording_board({"--seconds", "20"}, out, pid);
    ASSERT_GT(torvan, 0) << kxtest::read_file(out);
    const pid_t gps = kxtest::board_program(root_, "gpssim");
    ASSERT_GT(gps, 0);
    const kxtest::KxsimNamespace ns = kxtest::kxsim_namespace(pid);
    ASSERT_GT(ns.part, 0);
    const pid_t gps_there = pid_in_board(gps);
    /* the tracer: in the part's PID namespace, so that the part sees it;
     * seized, gpssim runs on, only traced */
    const pid_t tracer = fork();
    ASSERT_GE(tracer, 0);
    if (tracer == 0) {
        const int pidns = open(("/proc/" + std::to_string(ns.part) + "/ns/pid").c_str(), O_RDONLY | O_CLOEXEC);
        if (pidns < 0 || setns(pidns, CLONE_NEWPID) != 0)
            _exit(2);
        const pid_t inside = fork();
        if (inside == 0) {
            if (ptrace(PTRACE_SEIZE, gps_there, nullptr, nullptr) != 0)
                _exit(3);
            for (;;)
                pause();
        }
        int status = 0;
        waitpid(inside, &status, 0);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 0);
    }
    EXPECT_TRUE(kxtest::wait_until(
        [&] { return kxtest::read_file(out).find("the stand-in gpssim (the GPS module) traced by process ") != std::string::npos; },
        kxtest::kBoardBound))
        << kxtest::read_file(out);
    /* the tracer ends (its child with it: the namespace's kill reaches
     * only what it started), and gpssim is let go */
    for (pid_t p : kxtest::children_of(tracer))
        kill(p, SIGKILL);
    int status = 0;
    waitpid(tracer, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) || WIFSIGNALED(status));
    const int rc = kxtest::kxsim_finish(pid, 240000);
    const std::string text = kxtest::read_file(out);
    const std::string tail = text.substr(text.size() > 8192 ? text.size() - 8192 : 0);
    EXPECT_EQ(rc, 1) << tail;
    const size_t line = text.find("the stand-ins of the hardware outside the processor did not run throughout, so "
                                  "the run fails");
    ASSERT_NE(line, std::string::npos) << tail;
    const std::string failed = text.substr(line, text.find('\n', line) - line);
    EXPECT_NE(failed.find("gpssim (the GPS module) traced by process "), std::string::npos) << failed;
    EXPECT_EQ(kxtest::occurrences(failed, " at "), 1u) << "said once, with when: " << failed;
    EXPECT_TRUE(kxtest::wait_until([&] { return kxtest::board_processes(root_).empty(); }, 10s));
}

namespace {

/* A freezer cgroup (the v1 hierarchy) the host's root puts a process in,
 * frozen: the process waits in the kernel, as one held by a FIFO or a lock
 * does, until it is thawed. Thawed and put back where it was when it goes. */
class FrozenByTheHost {
  public:
    explicit FrozenByTheHost(pid_t pid) : pid_(pid)
    {
        std::istringstream lines(kxtest::read_file("/proc/" + std::to_string(pid) + "/cgroup"));
        for (std::string line; std::getline(lines, line);)
            if (const size_t at = line.find(":freezer:"); at != std::string::npos)
                was_ = kFreezer + line.substr(at + 9);
        if (was_.empty() || mkdir(dir_.c_str(), 0755) != 0)
            return;
        made_ = true;
        ok_ = write_to(dir_ + "/cgroup.procs", std::to_string(pid)) && write_to(dir_ + "/freezer.state", "FROZEN");
    }
    ~FrozenByTheHost() { thaw(); }
    bool ok() const { return ok_; }
    void thaw()
    {
        if (!made_)
            return;
        write_to(dir_ + "/freezer.state", "THAWED");
        kxtest::wait_until([&] { return kxtest::read_file(dir_ + "/freezer.state").rfind("THAWED", 0) == 0; });
        write_to(was_ + "/cgroup.procs", std::to_string(pid_));
        rmdir(dir_.c_str());
        made_ = false;
    }

  private:
    static constexpr const char *kFreezer = "/sys/fs/cgroup/freezer";
    static bool write_to(const std::string &path, const std::string &text)
    {
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        const bool done = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0)
            close(fd);
        return done;
    }
    pid_t pid_;
    std::string dir_ = std::string(kFreezer) + "/kxsim-guest-test-" + std::to_string(getpid());
    std::string was_;
    bool made_ = false, ok_ = false;
};

} // namespace

/* A stand-in that stops answering while it runs (here frozen by the host's
 * root, the way a wait in the kernel on something of the board's holds it)
 * is said, with since when and when, and fails the run. */
TEST_F(KxsimGuest, AStandInThatStopsAnsweringIsSaidAndFailsTheRun)
{
    if (access("/sys/fs/cgroup/freezer/cgroup.procs", W_OK) != 0)
        GTEST_SKIP() << "no freezer hierarchy (v1) on this host";
    const std::string out = dir_ + "/out.txt";
    pid_t pid = -1;
    const pid_t torvan = recording_board({"--seconds", "40"}, out, pid);
    ASSERT_GT(torvan, 0) << kxtest::read_file(out);
    const pid_t peer = kxtest::board_program(root_, "utspeer");
    ASSERT_GT(peer, 0);
    {
        FrozenByTheHost frozen(peer);
        ASSERT_TRUE(frozen.ok()) << strerror(errno);
        EXPECT_TRUE(kxtest::wait_until(
            [&] {
                return kxtest::read_file(out).find("the stand-in utspeer (the service port's peer) stopped answering: "
                                                   "no sign of life since ") != std::string::npos;
            },
            kxtest::kBoardBound))
            << kxtest::read_file(out);
    }
    const int rc = kxtest::kxsim_finish(pid, 240000);
    const std::string text = kxtest::read_file(out);
    const std::string tail = text.substr(text.size() > 8192 ? text.size() - 8192 : 0);
    EXPECT_EQ(rc, 1) << tail;
    const size_t line = text.find("the stand-ins of the hardware outside the processor did not run throughout, so "
                                  "the run fails");
    ASSERT_NE(line, std::string::npos) << tail;
    const std::string failed = text.substr(line, text.find('\n', line) - line);
    EXPECT_NE(failed.find("utspeer (the service port's peer) stopped answering: no sign of life since "), std::string::npos)
        << failed;
    EXPECT_EQ(kxtest::occurrences(failed, "stopped answering"), 1u) << "said once: " << failed;
    EXPECT_TRUE(kxtest::wait_until([&] { return kxtest::board_processes(root_).empty(); }, 10s));
}
