/*
 * processor_cgroup.cpp - the processor's cgroup: handed to the part, taken,
 * and the end of every process in it (process.h).
 */
#include "processor_cgroup.h"

#include "board_guest.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

/* The processor's cgroup (kx_processor_take): none until it is given. */
KxProcessorCgroup g_processor;

std::string kx_processor_text(const KxProcessorCgroup &cgroup)
{
    return std::string(cgroup.unified ? "v2" : "v1") + " " + std::to_string(cgroup.procs) + " " +
           std::to_string(cgroup.freeze) + " " + std::to_string(cgroup.events) + " " + std::to_string(cgroup.kill) +
           " " + std::to_string(cgroup.also[0]) + " " + std::to_string(cgroup.also[1]);
}

bool kx_processor_parse(const std::string &text, KxProcessorCgroup &cgroup)
{
    char kind[4] = "";
    int fds[6];
    char more = 0;
    if (sscanf(text.c_str(), "%3s %d %d %d %d %d %d %c", kind, &fds[0], &fds[1], &fds[2], &fds[3], &fds[4], &fds[5],
               &more) != 7 ||
        (strcmp(kind, "v1") != 0 && strcmp(kind, "v2") != 0) || fds[0] < 0)
        return false;
    for (int fd : fds)
        if (fd < -1)
            return false;
    cgroup = {strcmp(kind, "v2") == 0, fds[0], fds[1], fds[2], fds[3], {fds[4], fds[5]}};
    return true;
}

void kx_processor_take(const KxProcessorCgroup &cgroup)
{
    g_processor = cgroup;
    for (int fd : {cgroup.procs, cgroup.freeze, cgroup.events, cgroup.kill, cgroup.also[0], cgroup.also[1]})
        if (fd >= 0)
            fcntl(fd, F_SETFD, FD_CLOEXEC);
}

namespace {

/* A file of the cgroup's whole (a list, a state), read through a file of
 * its own opened again from the descriptor (every file of a cgroup may be
 * read by anyone): its offset is no writer's, and a v1 cgroup's list is
 * made anew for a new file (one file read again within a second is given
 * the list it was given before). */
std::string cgroup_text(int fd)
{
    std::string text;
    const int own = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
    if (own < 0)
        return text;
    char buf[8192];
    while (text.size() < (1u << 20)) {
        const ssize_t n = read(own, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(own);
    return text;
}

bool cgroup_write(int fd, const char *word)
{
    ssize_t n;
    while ((n = write(fd, word, strlen(word))) < 0 && errno == EINTR) {
    }
    return n == static_cast<ssize_t>(strlen(word));
}

bool processor_frozen()
{
    const std::string text = cgroup_text(g_processor.unified ? g_processor.events : g_processor.freeze);
    return g_processor.unified ? text.find("frozen 1") != std::string::npos : text.rfind("FROZEN", 0) == 0;
}

/* Kills every process of the processor listed now: each held by a pidfd
 * first, and signalled only when the list read after that still names it
 * (so the pidfd is that process's, never one's that took a number freed
 * meanwhile). How many were listed. */
size_t kill_processor_listed()
{
    const std::vector<pid_t> listed = kx_processor_processes();
    std::vector<std::pair<pid_t, int>> held;
    for (pid_t pid : listed) {
        const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (fd >= 0)
            held.emplace_back(pid, fd);
    }
    const std::vector<pid_t> still = kx_processor_processes();
    for (const auto &[pid, fd] : held) {
        if (std::find(still.begin(), still.end(), pid) != still.end())
            syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
        close(fd);
    }
    return listed.size();
}

/* How long an end waits for the processor to be frozen: a process asleep
 * in the kernel freezes when it wakes, a writer waiting on its disk within a
 * moment; one that has not is killed all the same. */
constexpr int kProcessorFreezeWaitMs = 500;

} // namespace

std::vector<pid_t> kx_processor_processes()
{
    std::vector<pid_t> pids;
    if (g_processor.procs < 0)
        return pids;
    std::istringstream list(cgroup_text(g_processor.procs));
    for (long pid; list >> pid;)
        if (pid > 0 && pid <= INT_MAX)
            pids.push_back(static_cast<pid_t>(pid));
    return pids;
}

bool kx_processor_end(int wait_ms, std::string &why)
{
    if (g_processor.procs < 0)
        return true;
    const auto start = std::chrono::steady_clock::now();
    auto waited_ms = [&start] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };
    /* v2's kill ends the whole cgroup in the kernel, a fork under way
     * among it; else the cgroup is frozen first where it can be */
    const bool killed = g_processor.kill >= 0 && cgroup_write(g_processor.kill, "1");
    bool froze = false;
    if (!killed && g_processor.freeze >= 0 &&
        cgroup_write(g_processor.freeze, g_processor.unified ? "1" : "FROZEN")) {
        froze = true;
        while (!processor_frozen() && waited_ms() < kProcessorFreezeWaitMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill_processor_listed();
    /* killed while frozen, they end once thawed */
    if (froze)
        cgroup_write(g_processor.freeze, g_processor.unified ? "0" : "THAWED");
    /* what was not frozen (or without a freezer) may have started another
     * process meanwhile: killed too, until none is left */
    for (;;) {
        if (kill_processor_listed() == 0)
            return true;
        if (waited_ms() >= wait_ms)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    why = std::to_string(kx_processor_processes().size()) + " processes of the processor were still there " +
          std::to_string(wait_ms / 1000) + " s after they were killed" +
          (killed || froze ? std::string() : std::string(" (its cgroup could not be frozen)"));
    return false;
}
