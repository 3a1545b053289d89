/*
 * board_run.h - the launcher's watch over a board while its namespace runs.
 *
 * Once the board's namespace has started, the launcher on the host does
 * three things side by side, and none of them ever waits on another or on
 * the host's end of the output:
 *   - it passes on what the board prints (board_output.h: bounded, escaped,
 *     written by a thread of its own, so a paused terminal holds nothing),
 *     and looks at its own output and errors: a reader of them gone is a
 *     stop, seen within a round whatever the board prints;
 *   - it watches the host's disk under the images (host_disk.h) and, before
 *     an image can fail to grow, cuts the board's power: every process of
 *     the board's cgroup stops at once (board_cgroup_cut), but the board's
 *     part of the launcher, which then prints its summary, and the
 *     namespace that holds it;
 *   - it passes a stop signal on to the board's part (the stop pipe), and
 *     kills the whole board when it does not end in time.
 * board_run_until_end does them in turn every kHostDiskLookMs until the
 * namespace has ended and all it printed is read.
 */
#pragma once

#include "board_guest.h"
#include "board_output.h"
#include "host_disk.h"

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

/* A board's run as the launcher watches it. */
struct BoardRun {
    /* given by the launcher */
    pid_t bwrap = -1;           /* bubblewrap: the namespace, the launcher's child */
    std::vector<pid_t> spared;  /* what a cut for room leaves running: bubblewrap, the namespace's
                                   first process and the board's part of the launcher */
    const BoardCgroup *cgroup = nullptr;
    HostDisk *disk = nullptr;
    BoardOutput *shown = nullptr;
    std::string root;           /* the root's host path, for what the user is told */
    int output[2] = {-1, -1};   /* the board's output and errors; -1 once they ended */
    int result_fd = -1;         /* the board's part hands its result on this pipe */

    /* what happened */
    int status = 0;             /* bubblewrap's wait status, once ended */
    int result = -1;            /* the board's part's own result (its exit status), -1 when none came */
    bool ended = false;
    bool killed = false;        /* the launcher killed the whole board */
    bool cut_for_room = false;  /* the host's disk ran short of room under the images */
    std::chrono::steady_clock::time_point stopped_at{}, looked_at{};
};

/* What the launcher says when the reader of its output went away, a stop
 * it takes as SIGPIPE. */
constexpr const char *kBoardOutputGone =
    "kxsim: the reader of kxsim's standard output went away: the board's power is cut, as for a stop (SIGPIPE)";

/* How long a board may take to end after a stop or a cut: its summary,
 * then the whole board is killed. */
constexpr int kBoardStopGraceS = 60;

/* Watches the run until the namespace has ended and its output is read. */
void board_run_until_end(BoardRun &run);

/* The status the launcher ends with for the run (its stop signals aside):
 * the board's part's own result, or 1 when none came or the board was
 * killed. */
int board_run_status(const BoardRun &run);
