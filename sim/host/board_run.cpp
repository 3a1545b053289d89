/*
 * board_run.cpp - the launcher's watch over a running board: its output
 * passed on, the host's disk watched, stops passed on.
 */
#include "board_run.h"

#include "board_root.h"
#include "process.h"
#include "shown_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using std::chrono::steady_clock;

/* How long the board's output may stay open once its namespace has ended
 * (nothing of the board is left to write it). */
constexpr auto kOutputAfterEnd = std::chrono::seconds(5);

std::string mib(uint64_t bytes)
{
    return std::to_string(bytes >> 20) + " MiB";
}

/* Kills every process of the board at once: its namespace ends. */
void kill_board(BoardRun &run, const std::string &why)
{
    run.shown->say(why);
    std::string err;
    if (!board_cgroup_cut(*run.cgroup, {}, err))
        run.shown->say("kxsim: " + kx_shown_text(err));
    kill(run.bwrap, SIGKILL);
    run.killed = true;
}

void close_output(BoardRun &run)
{
    for (int &fd : run.output)
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
}

/* What the board printed, passed on; waits up to wait_ms for it. */
void pass_output(BoardRun &run, int wait_ms)
{
    struct pollfd p[2];
    nfds_t n = 0;
    for (int fd : run.output)
        if (fd >= 0)
            p[n++] = {fd, POLLIN, 0};
    if (n == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
        return;
    }
    if (poll(p, n, wait_ms) < 0) {
        if (errno == EINTR)
            return;
        /* a board whose output cannot be read is not left running unseen */
        kill_board(run, std::string("kxsim: the board's output cannot be read (poll: ") + strerror(errno) +
                            "): the board is killed");
        close_output(run);
        return;
    }
    for (nfds_t k = 0; k < n; k++) {
        if (p[k].revents == 0)
            continue;
        const int stream = p[k].fd == run.output[0] ? 0 : 1;
        char buf[65536];
        const ssize_t got = read(run.output[stream], buf, sizeof(buf));
        if (got > 0) {
            run.shown->take(stream, std::string_view(buf, static_cast<size_t>(got)));
        } else if (got == 0 || errno != EINTR) {
            close(run.output[stream]);
            run.output[stream] = -1;
        }
    }
}

/* Whether the namespace has ended; its status then in run.status. */
void wait_namespace(BoardRun &run)
{
    if (run.ended)
        return;
    const pid_t r = waitpid(run.bwrap, &run.status, WNOHANG);
    if (r == run.bwrap) {
        run.ended = true;
    } else if (r < 0 && errno != EINTR) {
        /* it cannot be waited for: the board is ended all the same */
        kill_board(run, std::string("kxsim: the board's namespace cannot be waited for (waitpid: ") + strerror(errno) +
                            "): the board is killed");
        run.ended = true;
    }
}

/* The host's disk short of room under the images: the whole board stops
 * writing at once, but the board's part of the launcher, which hears the
 * cut through the stop pipe and prints its summary. */
void cut_for_room(BoardRun &run, const HostDiskLook &look)
{
    run.cut_for_room = true;
    /* the part hears the cut before any process ends: whatever of the
     * board it then finds ended (torvan, a stand-in), it takes as the cut's,
     * never as the board's own */
    kx_stop_pass(kStopHostDiskFull);
    std::string why;
    const bool cut = board_cgroup_cut(*run.cgroup, run.spared, why);
    run.shown->say("kxsim: the host's disk holding " + kx_shown_text(run.root) + " has " + mib(look.room) + " free" +
                   (look.unwritten > 0 ? " with " + mib(look.unwritten) + " the board has still to write"
                                       : std::string()) +
                   ": the board's power is cut before its disk images can fail to grow (every process of the "
                   "board stopped at once)");
    if (!cut)
        run.shown->say("kxsim: " + kx_shown_text(why));
}

void watch_host_disk(BoardRun &run)
{
    const auto now = steady_clock::now();
    HostDiskLook look;
    if (now - run.looked_at < std::chrono::milliseconds(kHostDiskLookMs) || !host_disk_look(*run.disk, look))
        return;
    run.looked_at = now;
    if (!run.cut_for_room && !run.ended && host_disk_short(look))
        cut_for_room(run, look);
    if (!run.cut_for_room)
        return;
    if (run.disk->reserve.ok()) {
        /* the disk full (a writer met "No space left"), or the board ended:
         * what its disks still hold lands in the reserve's room */
        if (host_disk_full(look) || run.ended)
            host_disk_free_reserve(*run.disk);
    } else if (!run.ended && !run.killed && host_disk_full(look)) {
        /* full again, the reserve's room taken, while the board's part
         * prints its summary: nothing of the board is spared any more */
        kill_board(run, "kxsim: the host's disk holding " + kx_shown_text(run.root) +
                            " is full again after the cut: the whole board is killed");
    }
}

/* What the part said on its pipe since the last look: how far its summary
 * got, and its result. The pipe is only the part's (no program of the
 * board holds it); what it says is bounded all the same. */
void hear_part(BoardRun &run)
{
    if (run.result_fd < 0)
        return;
    char buf[512];
    ssize_t got;
    while ((got = read(run.result_fd, buf, sizeof buf)) > 0) {
        run.told.append(buf, static_cast<size_t>(got));
        for (size_t end; (end = run.told.find('\n')) != std::string::npos; run.told.erase(0, end + 1)) {
            const std::string line = run.told.substr(0, end);
            int n = -1;
            char more = 0;
            if (sscanf(line.c_str(), "step %d%c", &n, &more) == 1 && n >= 0 && n < kBoardPartStepCount)
                run.step = std::max(run.step, n);
            else if (sscanf(line.c_str(), "result %d%c", &n, &more) == 1 && n >= 0 && n <= 255)
                run.result = n;
        }
        if (run.told.size() > 256)
            run.told.clear();
    }
}

/* A stop, or the cut, passed on: a board that does not end in time (or at
 * a second stop signal) is cut whole, its part with it, whatever the part
 * is doing; a line says so, and what the summary lacks for that reason. */
void watch_stops(BoardRun &run)
{
    if (run.ended || run.killed || (kx_stop_signal() == 0 && !run.cut_for_room))
        return;
    const auto now = steady_clock::now();
    if (run.cut_for_room && run.cut_at == steady_clock::time_point{})
        run.cut_at = now;
    if (kx_stop_signal() != 0 && run.stopped_at == steady_clock::time_point{}) {
        run.stopped_at = now;
        if (kx_stop_signal() == SIGPIPE)
            run.shown->say(kBoardOutputGone);
    }
    const bool second = kx_stop_signals_caught() > 1;
    const bool stop_late =
        run.stopped_at != steady_clock::time_point{} && now - run.stopped_at > std::chrono::seconds(kBoardStopGraceS);
    const bool cut_late =
        run.cut_at != steady_clock::time_point{} && now - run.cut_at > std::chrono::seconds(kBoardCutGraceS);
    if (!second && !stop_late && !cut_late)
        return;
    hear_part(run);
    const std::string when = second     ? "before a second stop signal"
                             : stop_late ? "within " + std::to_string(kBoardStopGraceS) + " s of the stop"
                                         : "within a minute of the cut";
    if (run.result >= 0) {
        /* its summary is whole: what is left of its namespace ends with it,
         * or is ended here a few seconds on */
        if (!second && now - std::max(run.stopped_at, run.cut_at) <
                           std::chrono::seconds(std::min(kBoardStopGraceS, kBoardCutGraceS) + 5))
            return;
        kill_board(run, "kxsim: the board's namespace did not end " + when +
                            " though the launcher's part inside it had ended its summary: the board is cut, every "
                            "process of it ended at once, and its images are let go");
        return;
    }
    const std::string where = run.step < 0 ? "it had not begun its summary"
                                           : "it was still printing " + std::string(kBoardPartSteps[run.step]);
    kill_board(run, "kxsim: the launcher's part inside the board did not answer " + when + " (" + where +
                        "): the board is cut, every process of it ended at once, the part with it, and its "
                        "images are let go; for that reason the summary lacks " + board_part_lacks(run.step));
}

} // namespace

void board_run_until_end(BoardRun &run)
{
    auto ended_at = steady_clock::time_point{};
    while (!run.ended || run.output[0] >= 0 || run.output[1] >= 0) {
        pass_output(run, kHostDiskLookMs);
        hear_part(run);
        /* a reader of the launcher's output gone is a stop, whether or not
         * the board prints anything meanwhile */
        run.shown->look_at_readers();
        wait_namespace(run);
        watch_host_disk(run);
        watch_stops(run);
        if (run.ended && ended_at == steady_clock::time_point{})
            ended_at = steady_clock::now();
        if (run.ended && steady_clock::now() - ended_at > kOutputAfterEnd)
            close_output(run);
    }
    /* the namespace has ended, and with it whatever held the pipe: the
     * result is there, or none came */
    hear_part(run);
}

std::string board_part_step_line(int n)
{
    return "step " + std::to_string(n) + "\n";
}

std::string board_part_result_line(int rc)
{
    return "result " + std::to_string(rc & 0xff) + "\n";
}

std::string board_part_lacks(int step)
{
    std::string lacks = step < 0 ? "all of it: " : "what was not printed yet of " + std::string(kBoardPartSteps[step]);
    for (int n = step + 1; n < kBoardPartStepCount; n++)
        lacks += std::string(n == 0 ? "" : n + 1 == kBoardPartStepCount ? "; and " : "; ") + kBoardPartSteps[n];
    return lacks;
}

int board_run_status(const BoardRun &run)
{
    if (run.killed || run.result < 0)
        return 1;
    return run.result;
}
