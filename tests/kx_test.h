/*
 * kx_test.h - what the tests share: a fresh board for each test case.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace kxtest {

/* A fresh folder under $TMPDIR (or /tmp) for the life of the object, named
 * stem.XXXXXX. It is removed when the test passes; when the test failed (or
 * KX_KEEP_ROOT is set) it is kept and its path printed, for looking at what
 * the failing test left. A process that ends through exit() (a death test's
 * child) removes what it still has on its way out. */
class ScratchDir {
  public:
    explicit ScratchDir(const char *stem);
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

/* A fresh board root and key offset for the life of the object: sets
 * KX_ROOT and KX_IPC_OFFSET (an offset no other live run holds), prepares the
 * root, and on destruction stops every program still running on the board
 * (the ones the board's own programs started too), removes the board's
 * System V objects and, as a ScratchDir, the folder.
 *
 * Given cores (a host core list or "auto", board_root.h), the board holds
 * them and sets KX_CORES, so the programs it starts bind themselves to
 * them; by default it has none and KX_CORES is unset. */
class BoardRoot {
  public:
    explicit BoardRoot(const char *cores = nullptr);
    ~BoardRoot();
    BoardRoot(const BoardRoot &) = delete;
    BoardRoot &operator=(const BoardRoot &) = delete;

    const std::string &root() const { return dir_.path(); }
    /* Host path of a board path. */
    std::string path(std::string_view board_path) const;
    /* The host cores the board holds, "" when none. */
    std::string cores() const;

  private:
    void leave(); /* removes the board's objects and lets the offset and cores go */
    ScratchDir dir_;
    bool holds_cores_ = false;
};

/* A test case with its own board. */
class BoardTest : public ::testing::Test {
  protected:
    BoardRoot board;
};

std::string read_file(const std::string &path);
/* How often what occurs in text (overlapping ones each counted). */
size_t occurrences(const std::string &text, const std::string &what);
/* Threads of this process with the given name (at most 15 characters). */
int threads_named(const std::string &name);
void write_file(const std::string &path, const std::string &content);

/* Runs a shell command (standard error discarded); its standard output in
 * *out when given. Returns the exit status, -1 when it could not run. */
int run_command(const std::string &cmd, std::string *out = nullptr);
/* Whether a program is on the PATH (ffmpeg, ffprobe ...). */
bool have_tool(const char *name);

/* For a test that needs what only a new process has: process-wide state
 * that earlier tests of the same program change for good (a readiness flag,
 * the first GPS fix of the run, channels and instances taken once per
 * process). Run whole, the program runs such a test again, alone, in a new
 * process of its own and takes that run's outcome (with its output on
 * failure) as this test's: the call then returns false and the caller
 * returns. In that new process it returns true and the body runs.
 *     if (!kxtest::in_own_process())
 *         return; */
bool in_own_process();

/* A test that needs a tool the setup installs fails without it: a check that
 * is skipped where the tool is missing would pass without checking. */
#define KX_REQUIRE_TOOL(name)                                                                      \
    ASSERT_TRUE(kxtest::have_tool(name)) << (name) << " is missing (scripts/setup-debian.sh installs it)"

/* How long a whole board (torvan with its encoders, the GUI, the power side)
 * may take to come up and record on a loaded machine: a bound for waits that
 * end as soon as the board is there, never a figure a test asserts. */
constexpr std::chrono::seconds kBoardBound{180};

/* Caps the process's address space at what it maps now plus extra bytes,
 * so that a thread's stack or a large allocation fails as it does on a board
 * out of memory. The cap stays: for a death test's child only. 0 or -1. */
int limit_address_space(size_t extra);

/* Polls cond every 5 ms until it holds or timeout passes; returns cond(). */
bool wait_until(const std::function<bool()> &cond,
                std::chrono::milliseconds timeout = std::chrono::seconds(5));

/* The processes started on the board rooted at root (or a folder in it),
 * known by the KX_ROOT they were started with or, for a board in a
 * namespace of its own, by their "/", that have not ended; zombies
 * included. */
std::vector<pid_t> board_processes(const std::string &root);
/* The running processes whose parent is parent (of them, those whose
 * program is named comm, when one is given). */
std::vector<pid_t> children_of(pid_t parent, const std::string &comm = "");

/* The namespace of the board the launcher kxsim runs: bubblewrap, the
 * launcher's one child of that name, and the launcher's part, bubblewrap's
 * one child (the namespace's first process); -1 for each that is not (or
 * not yet) there alone. */
struct KxsimNamespace {
    pid_t bwrap = -1;
    pid_t part = -1;
};
KxsimNamespace kxsim_namespace(pid_t kxsim);

/* The mounts the process pid sees at path or under it: their lines of its
 * mountinfo. */
std::vector<std::string> mounts_at(pid_t pid, const std::string &path);

/* Moves the test process into a mount namespace of its own, whose mounts
 * are private (none reaches the host, and all of them end with the
 * process). Made once, at the first call; only the calling thread moves
 * (and the threads and processes it starts from then on), so a test calls it
 * early, from its main thread. true, or false with why (the host gives no
 * mount namespace: not root). */
bool own_mount_namespace(std::string *why = nullptr);

/* For the life of the object, the calling thread's file system ids are
 * the host user uid's (and the group of that number): what the thread
 * makes is that user's, and its access is checked as that user's (as a
 * board's program, where uid is a board's root on the host). */
class AsUser {
  public:
    explicit AsUser(uid_t uid);
    ~AsUser();
    AsUser(const AsUser &) = delete;
    AsUser &operator=(const AsUser &) = delete;
};

/* In the test process's own mount namespace (own_mount_namespace), /etc
 * shows the files given (name, text) over the host's own, the rest of it as
 * it is (an overlay whose changes live in folder): a host of other users
 * for the programs the test starts. true, or false with why. */
bool own_etc_files(const std::string &folder, const std::vector<std::pair<std::string, std::string>> &files,
                   std::string *why = nullptr);

/* In the test process's own mount namespace (own_mount_namespace), the
 * leases of live boards (board_root.h) are a folder of the test's own, as
 * the launcher makes it (root's, mode 0700), which this process and what
 * it forks take their leases in (kx_leases_keep_to_mount_namespace): the
 * test's boards take no part with the host's live boards, nor they with the
 * test's. true, or false with why. */
bool own_leases(std::string *why = nullptr);

/* What a board run by kxsim left in its root, as the board left it: the
 * root's disk images (its state, the card on its mnt, the flash on the
 * card's mnt/nand1 and mnt/config) mounted read-only over the root's folder
 * (no set-user-id program, device or program of them honoured) in this test
 * process's own mount namespace, so that root + "/sim/..." names the
 * board's files. Opening waits for the launcher's own mounts of
 * the images to be gone. board_view_close_all() takes every view down
 * again: a launcher must not be started on a root while its view is up. The
 * views are the calling thread's (the test's main thread). true, or false
 * with why. */
bool board_view_open(const std::string &root, std::string *why = nullptr);
void board_view_close_all();
/* A board path of a running kxsim board, as a program of the board (pid)
 * sees it: under its namespace's /board. */
std::string board_path_of(pid_t in_board, const std::string &board_path);

/* Waits until a recording open on the card of the board at root (its .tmp
 * in the card's normal folder, as the board's programs see it) holds at
 * least bytes: its name ("normal/<name>" without the .tmp), "" when none
 * came to within kBoardBound. For a test that cuts a drive short once the
 * card holds what it needs, however slowly a loaded host has it written. */
std::string wait_open_recording(const std::string &root, off_t bytes);

/* Starts the launcher (kxsim with args) with its output in out; with
 * ignore_hup it starts as under nohup (SIGHUP ignored). Its pid. */
pid_t kxsim_start(const std::vector<std::string> &args, const std::string &out, bool ignore_hup = false);
/* The launcher's exit code, -1 when it did not end within the time (it is
 * then killed) or how it ended is not known (waited for elsewhere). */
int kxsim_finish(pid_t pid, int timeout_ms);
/* A process of the board at root running program, -1 when none. */
pid_t board_program(const std::string &root, const std::string &program);
/* Sends a command to the board's command server as torvan does, through
 * its queue in the board's IPC namespace (entered through the board's
 * process in_board); the server's answer ("status N"), or "" without one. */
std::string board_command(pid_t in_board, const std::string &command, int timeout_s = 90);

/* Runs fn in a child process and returns its exit code (100 when it died
 * of a signal). */
int in_child(const std::function<int()> &fn);

} // namespace kxtest
