/*
 * cmdserver_sandbox.h - the operating-system sandbox the command server
 * stand-in runs the board's file tools in.
 *
 * Each script runs under /bin/sh in a bubblewrap sandbox whose "/" is the
 * board root: the root bound read-write as "/", the host's /usr read-only
 * (with the /bin, /sbin, /lib and /lib64 links into it that a root file
 * system has), new mount, PID, IPC, network and UTS namespaces, no
 * capabilities, an empty environment but PATH. Every path, option value,
 * symbolic link and file list a command names is resolved by the kernel
 * inside that "/", however it is spelled, so no command line is parsed to
 * keep it in. The sandbox ends with the script: whatever it left running is
 * killed with it.
 *
 * The board root holds the mount point /usr and the links into it
 * (kx_board_make_usr_links, made with the root and again when missing), so
 * nothing appears in the root when a sandbox starts.
 *
 * The board's stand-in control files ($KX_ROOT/sim) are read-only inside.
 *
 * Where the sandbox cannot be had (bwrap missing, no namespaces), nothing
 * runs: the caller refuses the command with the reason.
 *
 * BOUNDS: the server watches every sandbox while it runs (sandbox_limits):
 *   - time: past the limit the whole sandbox is killed (its PID namespace
 *     ends with it) and the run answers 124, as timeout(1) does;
 *   - output: standard output and error come through the server, which
 *     keeps (or passes on to its own output) at most the output limit of
 *     them together and reads and drops the rest, so neither its memory
 *     nor its log grows; the command itself goes on;
 *   - processes: past the process limit (all processes of the sandbox's
 *     PID namespace, counted every kCheckMs) the sandbox is killed
 *     and the run answers 137; at most kSandboxBackgroundRuns background
 *     runs go at once, a further one is refused;
 *   - the card: while the card is mounted, a run whose writes take the
 *     card's files past its capacity (or past what they took when the run
 *     began, if that was more) is killed and answers 1 with "No space left
 *     on device", as a write to a full card fails; the file being written
 *     keeps what reached it before;
 *   - the server stopping (the flag given to sandbox_set_stop_flag) kills
 *     the sandbox at once.
 * The checks run every 20 ms (the first 20 ms after the start, so a quick
 * command costs nothing more), so a run may go a little past a bound before
 * it is ended: a fast writer can put some megabytes past the card's
 * capacity, a fork bomb some processes past the limit. The server's own
 * writes for a command (the file a text pipe ends in) are made from inside
 * a sandbox too, under the same bounds.
 */
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <sys/types.h>

struct SandboxRun {
    std::string script;                 /* /bin/sh text */
    std::string cwd = "/";              /* board folder it starts in */
    const std::string *input = nullptr; /* standard input (else empty) */
    std::string *output = nullptr;      /* standard output kept here (else the server's own) */
    bool background = false;            /* started and left running (see below) */
    bool package_tool = false;          /* the system's package tool on the PATH as vpk */
    std::string *bounded = nullptr;     /* set to what a bound did to the run (ended it, dropped output) */
};

/* The bounds of one run. Each can be lowered (or raised) by the server's
 * environment, for tests: KX_CMD_TIME_LIMIT (seconds), KX_CMD_OUTPUT_LIMIT
 * (bytes), KX_CMD_PROCESS_LIMIT. */
struct SandboxLimits {
    double seconds = 60;         /* the board's own commands take well under a second */
    size_t output_bytes = 65536; /* what the board reads back is a few lines */
    int processes = 64;          /* a pipe of a few tools, find -exec, a background job */
};
SandboxLimits sandbox_limits();

constexpr int kSandboxBackgroundRuns = 8;

/* Status of a run ended at the time limit. */
constexpr int kSandboxTimedOut = 124;

/* Runs a script in the sandbox. Returns true with its exit status (or 128 +
 * signal), or false with why when the sandbox cannot be had. A background
 * run returns at once with status 0 (1 when kSandboxBackgroundRuns already
 * run); a thread of the server watches it to its end under the same bounds. */
bool sandbox_run(const SandboxRun &run, int &status, std::string &why);

/* The flag that says the server is stopping: runs under way are ended when
 * it is set. */
void sandbox_set_stop_flag(const std::atomic<bool> *stop);

/* Ends the background runs still going and waits for them. */
void sandbox_end_background();

/* Whether a sandbox can be had for the current board root (once it could,
 * that is kept); why says what failed. */
bool sandbox_available(std::string &why);

/* Opens a board path the way a program in the sandbox would: resolved by
 * the kernel with the board root as "/" (symbolic links and ".." stay
 * inside); a relative path starts at the root. The descriptor, or -1 with
 * errno. */
int sandbox_open(const std::string &board_path, int flags, mode_t mode = 0);
