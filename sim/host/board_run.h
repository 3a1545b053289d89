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
 *     cuts the whole board when it does not end in time, whatever the part
 *     is doing (stopped, or waiting on something of the board's): every
 *     process of the board's cgroup, the part's among them, ended at once,
 *     with a line on what its summary then lacks. The part says how far its
 *     summary got on its result pipe (kBoardPartSteps), which only it
 *     holds inside.
 * board_run_until_end does them in turn every kHostDiskLookMs until the
 * namespace has ended and all it printed is read.
 */
#pragma once

#include "board_guest.h"
#include "board_output.h"
#include "host_disk.h"

#include <chrono>
#include <iterator>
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
    int result_fd = -1;         /* the board's part says how far its summary got, then its result, on
                                   this pipe (non-blocking) */

    /* what happened */
    int status = 0;             /* bubblewrap's wait status, once ended */
    int result = -1;            /* the board's part's own result (its exit status), -1 when none came */
    int step = -1;              /* the last step of its summary the part began (kBoardPartSteps), -1 none */
    std::string told;           /* what the part said on its pipe that is not a whole line yet */
    bool ended = false;
    bool killed = false;        /* the launcher killed the whole board */
    bool cut_for_room = false;  /* the host's disk ran short of room under the images */
    /* when the first stop (a signal, or the reader of the output gone) and
     * the cut for room came; when the host's disk was last looked at */
    std::chrono::steady_clock::time_point stopped_at{}, cut_at{}, looked_at{};
};

/* What the launcher says when the reader of its output went away, a stop
 * it takes as SIGPIPE. */
constexpr const char *kBoardOutputGone =
    "kxsim: the reader of kxsim's standard output went away: the board's power is cut, as for a stop (SIGPIPE)";

/* How long a board may take to end after a stop: its power cut and its
 * summary printed by its part. Then the whole board is cut, whatever the
 * part is doing, and its images let go: the launcher ends within
 * kBoardStopEndS of the stop (what is still to be shown is let go by
 * then). */
constexpr int kBoardStopGraceS = 20;
constexpr int kBoardStopEndS = 28;
/* How long a board may take to end after a cut for room: its summary. */
constexpr int kBoardCutGraceS = 60;

/* The steps of the summary the board's part prints after the board's run,
 * in their order, as the line of a part cut short names what it lacks. The
 * part says "step N" on its result pipe as it begins step N, and
 * "result N" (its exit status) as it ends. */
constexpr const char *kBoardPartSteps[] = {
    "the board's lines (the power commands, torvan's power decisions, how the run ended as against its "
    "scenario, the stand-ins' line, the engine's run and report, the CPU lines, the resets, the screens and the "
    "GPS)",
    "the engine's frames and warnings",
    "the card's lines (what each start did to its recordings, the recordings and their checks, the cameras' line, "
    "the card's care and events)",
    "torvan's key log lines",
    "the sounds played, the parking time kept on the card and the setup files",
    "the shell commands run through the command server",
    "the end's lines (the System V objects left behind, how the run ended, where the root is kept)",
};
constexpr int kBoardPartStepCount = static_cast<int>(std::size(kBoardPartSteps));
/* The line the part writes as it begins step n, and as it ends with rc. */
std::string board_part_step_line(int n);
std::string board_part_result_line(int rc);
/* What the summary lacks when the part got no further than step (-1: it
 * had begun none), for the line that says so. */
std::string board_part_lacks(int step);

/* Watches the run until the namespace has ended and its output is read. */
void board_run_until_end(BoardRun &run);

/* The status the launcher ends with for the run (its stop signals aside):
 * the board's part's own result, or 1 when none came or the board was
 * killed. */
int board_run_status(const BoardRun &run);
