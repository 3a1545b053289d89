/*
 * mculinkd_fixture.cpp - a board with the microcontroller simulator and
 * mculinkd.
 */
#include "mculinkd_fixture.h"

#include "kx_board.h"
#include "kx_devmodels.h"
#include "process.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace mculinktest {

// Tests compare this value directly with the times in the simulator's request log and the pin log,
// so all of them must share one clock.
double now_ms()
{
    return kx_record_now_ms();
}

void LinkBoard::SetUp()
{
    ASSERT_EQ(kx_devmodels_prepare(), 0);
    // Tests wait for the FIFO in 20 ms steps instead of 500.
    kxtest::write_file(board.path("/mnt/config/mculinkd.cfg"), "fifo_retry_ms=20\n");
}

void LinkBoard::TearDown()
{
    // A pid of -1 marks a process that was not started or that the test already stopped, so it
    // gets no signal here. The daemon goes first, while its simulator still runs.
    for (pid_t *pid : {&daemon_pid, &sim_pid, &cmdserver_pid}) {
        if (*pid > 0)
            kx_stop(*pid, SIGKILL, 2000);
        *pid = -1;
    }
    if (fifo_fd >= 0)
        close(fifo_fd);
    fifo_fd = -1;
}

pid_t LinkBoard::start_sim(const std::string &control)
{
    // Written before the spawn, so the simulator can find these settings from its first reply on.
    if (!control.empty())
        set_control(control);
    std::string err;
    sim_pid = kx_spawn({"mcusim"}, board.path("/sim/mcusim.out"), err);
    EXPECT_GT(sim_pid, 0) << err;
    // The daemon needs this port, so the wait comes before any start_daemon. lstat looks at the
    // entry itself and does not follow it if it is a link.
    EXPECT_TRUE(kxtest::wait_until([&] {
        struct stat st;
        return lstat(board.path("/dev/ttyAMA1").c_str(), &st) == 0;
    })) << "the simulator made no port";
    return sim_pid;
}

pid_t LinkBoard::start_daemon(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"mculinkd"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string err;
    daemon_pid = kx_spawn(argv, board.path("/sim/mculinkd.out"), err);
    EXPECT_GT(daemon_pid, 0) << err;
    return daemon_pid;
}

pid_t LinkBoard::start_cmdserver()
{
    std::string err;
    cmdserver_pid = kx_spawn({"cmdserver"}, board.path("/sim/cmdserver.out"), err);
    EXPECT_GT(cmdserver_pid, 0) << err;
    return cmdserver_pid;
}

void LinkBoard::open_fifo()
{
    std::string path = board.path("/tmp/mcu_fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
    // Holding both ends lets the open succeed with no writer, and an empty FIFO gives an error
    // instead of end of file. drain_fifo relies on O_NONBLOCK to return once nothing is left.
    fifo_fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fifo_fd, 0);
}

std::optional<Record> LinkBoard::read_record(int timeout_ms)
{
    uint8_t buf[20];
    size_t have = 0;
    double end = now_ms() + timeout_ms;
    while (have < sizeof(buf)) {
        // Recomputed on each pass, so short reads and interrupted polls do not extend the
        // deadline. Less than one whole millisecond left counts as timed out.
        int left = static_cast<int>(end - now_ms());
        if (left <= 0)
            return std::nullopt;
        struct pollfd pfd = {fifo_fd, POLLIN, 0};
        if (poll(&pfd, 1, left) <= 0)
            continue;
        ssize_t n = read(fifo_fd, buf + have, sizeof(buf) - have);
        if (n > 0)
            have += static_cast<size_t>(n);
    }
    Record r;
    // Fields arrive low byte first: bytes 0x6c 0x02 become 0x026c, which is 620.
    for (size_t i = 0; i < r.size(); i++)
        r[i] = static_cast<uint16_t>(buf[2 * i] | buf[2 * i + 1] << 8);
    return r;
}

void LinkBoard::drain_fifo()
{
    uint8_t buf[4096];
    while (read(fifo_fd, buf, sizeof(buf)) > 0) {
    }
}

std::vector<Record> LinkBoard::read_records_for(int ms)
{
    drain_fifo(); /* records from before this window */
    std::vector<Record> out;
    double end = now_ms() + ms;
    while (now_ms() < end)
        if (auto r = read_record(static_cast<int>(end - now_ms())))
            out.push_back(*r);
    return out;
}

std::optional<Record> LinkBoard::wait_record(bool (*cond)(const Record &), int timeout_ms)
{
    double end = now_ms() + timeout_ms;
    // Records that fail cond are consumed, so a later read starts after the match.
    while (now_ms() < end) {
        auto r = read_record(static_cast<int>(end - now_ms()));
        if (r && cond(*r))
            return r;
    }
    return std::nullopt;
}

void LinkBoard::set_control(const std::string &text)
{
    std::string tmp = board.path("/sim/mcusim.ctl.tmp");
    kxtest::write_file(tmp, text + "\n");
    // The rename replaces the old file in one step, so the simulator cannot read a half-written
    // one.
    ASSERT_EQ(rename(tmp.c_str(), board.path("/sim/mcusim.ctl").c_str()), 0);
}

// Parses the whole log on every call, so an index or size taken earlier still marks the same
// request later.
std::vector<Request> LinkBoard::requests()
{
    std::vector<Request> out;
    std::ifstream in(board.path("/sim/mcu_rx.log"));
    std::string line;
    while (std::getline(in, line)) {
        Request r{};
        unsigned cmd, status, len, count;
        char power[16];
        // A line that yields fewer than six fields is skipped, such as one cut off before its
        // power value.
        if (sscanf(line.c_str(), "%lf cmd=0x%x status=0x%x len=%u count=%u power=%15s", &r.t,
                   &cmd, &status, &len, &count, power) != 6)
            continue;
        r.cmd = static_cast<uint16_t>(cmd);
        r.status = static_cast<uint16_t>(status);
        r.len = static_cast<uint16_t>(len);
        r.count = static_cast<uint16_t>(count);
        r.power = power[0] == '-' ? -1 : atoi(power);
        out.push_back(r);
    }
    return out;
}

std::vector<PinWrite> LinkBoard::pin_writes(const std::string &path_part)
{
    std::vector<PinWrite> out;
    std::ifstream in(board.path("/sim/gpio.log"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        PinWrite w;
        // This is a substring match: "gpio14" would take in both gpio148 and gpio149, so callers
        // pass the pin with "/value".
        if (l >> w.t >> w.path >> w.value && w.path.find(path_part) != std::string::npos)
            out.push_back(w);
    }
    return out;
}

std::string LinkBoard::daemon_output()
{
    return kxtest::read_file(board.path("/sim/mculinkd.out"));
}

// n counts from the start of the log, so callers wanting new requests add the current size first.
bool LinkBoard::wait_requests(size_t n, int timeout_ms)
{
    return kxtest::wait_until([&] { return requests().size() >= n; },
                              std::chrono::milliseconds(timeout_ms));
}

// Text printed before the call also matches, so this cannot detect a repeated message.
bool LinkBoard::wait_output(const std::string &text, int timeout_ms)
{
    return kxtest::wait_until(
        [&] { return daemon_output().find(text) != std::string::npos; },
        std::chrono::milliseconds(timeout_ms));
}

} // namespace mculinktest
