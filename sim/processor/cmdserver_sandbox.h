/*
 * cmdserver_sandbox.h - the operating-system sandbox the command server
 * stand-in runs the board's file tools in.
 *
 * Each script runs under /bin/sh in a bubblewrap sandbox: new mount, PID,
 * IPC, network and UTS namespaces, no capabilities, an empty environment but
 * PATH. Every path, option value, symbolic link and file list a command
 * names is resolved by the kernel inside the sandbox's "/", however it is
 * spelled, so no command line is parsed to keep it in. The sandbox ends with
 * the script: whatever it left running is killed with it.
 *
 * THE SANDBOX'S "/" is bubblewrap's own empty tmpfs, made read-only once its
 * mounts are in place. It holds only:
 *   - the links a root file system has: /bin, /sbin, /lib and /lib64 into
 *     /usr (the loader is /lib64/ld-linux-x86-64.so.2);
 *   - /usr, the programs (below);
 *   - /dev, a private one as bubblewrap makes it, read-only: the
 *     character devices null, zero, full, random, urandom and tty, and
 *     pseudo-terminals of its own;
 *   - the board's own folders, each bound from the board root when the root
 *     has it (kSandboxBoardFolders): writable the ones the board's commands
 *     write (the card's mount point /mnt/mmc, read-only while the kernel
 *     holds the card read-only; the flash /mnt/nand1 and /mnt/config, the
 *     kept time's /nand1, the RAM disk /tmp, the kernel settings under
 *     /proc/sys/vm and /proc/sys/kernel), read-only the ones they only read
 *     (the board's /proc and /sys entries, the stand-ins' control files
 *     /sim).
 * Nothing else of the board root is there: no /etc (the loader's
 * ld.so.preload and ld.so.cache cannot be planted by a command), no board
 * /dev, no /board. A folder is bound by a descriptor opened inside the root
 * with no link followed: one that is missing or is a link is left out.
 *
 * PROGRAMS: the sandbox's /usr is an empty read-only folder that holds only
 * the programs the board's commands may name (kSandboxTools: the host's
 * coreutils, find and grep, each bound read-only from the host's /usr), the
 * shell (/bin/sh, the host's dash), the package tool when a command names it
 * (vpk, from the folder of the built programs), and the shared libraries
 * and the dynamic loader those need (as the host's loader lists them). No
 * other program of the host is there: a tool that starts a program itself
 * (find -exec, sort --compress-program, sh -c) finds only these, and no
 * interpreter or compiler (python3, perl, gcc, cc1 ...). The host's own
 * tools are bound one by one rather than taken from busybox: one busybox
 * binary would bring every applet it has (awk, vi, nc, httpd ...) whatever
 * links are made, and the board's commands and tests are written for these
 * tools' options.
 *
 * Where the sandbox cannot be had (bwrap missing, no namespaces, no shell),
 * nothing runs: the caller refuses the command with the reason.
 *
 * BOUNDS (sandbox_limits; each set in the process that starts bwrap, so
 * bwrap itself runs under them, or watched by the server while it runs):
 *   - memory: every process of the sandbox may map at most the memory
 *     limit (256 MiB, RLIMIT_AS): an allocation past it fails as any
 *     failed allocation does (the tool says "memory exhausted" or "Cannot
 *     allocate memory" and ends), and the server notes it in the command's
 *     log line;
 *   - time: past the limit the whole sandbox is killed (its PID namespace
 *     ends with it) and the run answers 124, as timeout(1) does;
 *   - output: standard output and error come through the server, which
 *     keeps (or passes on to its own output) at most the output limit of
 *     them together and reads and drops the rest, so neither its memory
 *     nor its log grows; the command itself goes on;
 *   - processes: one bound for everything the board runs
 *     (sandbox_board_processes): the processes whose environment names this
 *     board's root ($KX_ROOT: the board's programs, the stand-ins, the
 *     daemons the server starts such as the log daemon, bwrap itself; one
 *     just started, still in its exec, by its parent) and every process of
 *     the PID namespaces those started (the sandboxes under way, of this
 *     server or any other program of the board). Counted every
 *     kCheckMs: past the limit, the run whose sandbox holds the most of them
 *     is killed and answers 137; a simulated program that would start
 *     another process is refused (sandbox_may_start_process). At most
 *     kSandboxBackgroundRuns background runs go at once, a further one is
 *     refused;
 *   - the card: while the card is mounted, a run whose writes take the
 *     card's files past its capacity (or past what they took when the run
 *     began, if that was more) is killed and answers 1 with "No space left
 *     on device", as a write to a full card fails; the file being written
 *     keeps what reached it before. The flash and the RAM disk are bounded
 *     by their own size only;
 *   - the server stopping (the flag given to sandbox_set_stop_flag) kills
 *     the sandbox at once.
 * The watched bounds are checked every 20 ms (the first 20 ms after the
 * start, so a quick command costs nothing more), so a run may go a little
 * past one before it is ended: the card's files some megabytes past its
 * capacity, a fork bomb some processes past the limit. The server's
 * own writes for a command (the file a text pipe ends in) are made from
 * inside a sandbox too, under the same bounds.
 */
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

/* The host programs inside the sandbox, by the names the board's commands
 * use: the only programs a command may name to run for real (with vpk). */
inline constexpr std::array kSandboxTools = {
    "rm",   "cp",   "mv",   "mkdir", "rmdir", "touch",  "cat",  "echo", "ls",   "sync",
    "sleep", "chmod", "ln", "true",  "false", "test",   "[",    "head", "tail", "grep",
    "sort", "wc",   "du",   "cut",   "tr",    "printf", "find", "stat",
};

/* The system's package tool, on the sandbox's PATH when a command names it. */
inline constexpr const char *kSandboxPackageTool = "vpk";

/* The board's own folders in the sandbox, at the same board paths. */
enum class SandboxAccess {
    ReadOnly,
    Writable,
    Card, /* writable unless the kernel holds the mounted card read-only */
};
struct SandboxBoardFolder {
    const char *path;
    SandboxAccess access;
};
/* Bound in this order, so a folder inside another comes after it. */
inline constexpr std::array kSandboxBoardFolders = {
    SandboxBoardFolder{"/proc", SandboxAccess::ReadOnly},            /* partitions, mounts ... */
    SandboxBoardFolder{"/proc/sys/vm", SandboxAccess::Writable},     /* drop_caches, dirty_ratio ... */
    SandboxBoardFolder{"/proc/sys/kernel", SandboxAccess::Writable}, /* hung_task_timeout_secs */
    SandboxBoardFolder{"/sys", SandboxAccess::ReadOnly},
    SandboxBoardFolder{"/sim", SandboxAccess::ReadOnly}, /* the stand-ins' control files */
    SandboxBoardFolder{"/mnt/mmc", SandboxAccess::Card},
    SandboxBoardFolder{"/mnt/nand1", SandboxAccess::Writable},
    SandboxBoardFolder{"/mnt/config", SandboxAccess::Writable},
    SandboxBoardFolder{"/nand1", SandboxAccess::Writable}, /* the kept system time */
    SandboxBoardFolder{"/tmp", SandboxAccess::Writable},   /* the RAM disk */
};

struct SandboxRun {
    std::string script;                 /* /bin/sh text */
    std::string cwd = "/";              /* board folder it starts in */
    const std::string *input = nullptr; /* standard input (else empty) */
    std::string *output = nullptr;      /* standard output kept here (else the server's own) */
    bool background = false;            /* started and left running (see below) */
    bool package_tool = false;          /* the system's package tool on the PATH as vpk */
    std::string *bounded = nullptr;     /* set to what a bound did to the run (ended it, dropped output) */
};

/* The bounds. Each can be lowered (or raised) by the server's environment,
 * for tests: KX_CMD_TIME_LIMIT (seconds), KX_CMD_OUTPUT_LIMIT (bytes),
 * KX_CMD_MEMORY_LIMIT (bytes; a sanitizer build's programs reserve far more
 * address space than they use and need it raised), KX_CMD_PROCESS_LIMIT. */
struct SandboxLimits {
    double seconds = 60;                 /* the board's own commands take well under a second */
    size_t output_bytes = 65536;         /* what the board reads back is a few lines */
    uint64_t memory_bytes = 256ULL << 20; /* a command's tools need a few MiB; vpk 1 MiB blocks */
    /* The whole board: its programs and stand-ins are about a dozen, a
     * background run 3 or 4 (bwrap, the namespace's first process, the
     * shell, the tool), a foreground pipe a few more: eight background runs
     * beside the board come to about 50. */
    int processes = 128;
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

/* How many processes the board runs now (see BOUNDS). */
int sandbox_board_processes();

/* Whether the board may start one more process outside a sandbox (a
 * simulated program's daemon): false with why when that would pass the
 * process limit. */
bool sandbox_may_start_process(std::string &why);

/* Opens a board path the way a program in the sandbox would: resolved by
 * the kernel with the board root as "/" (symbolic links and ".." stay
 * inside); a relative path starts at the root. The descriptor, or -1 with
 * errno. */
int sandbox_open(const std::string &board_path, int flags, mode_t mode = 0);
