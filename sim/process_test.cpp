/*
 * process_test.cpp - the programs a launcher starts, waited for: a
 * namespace's first process waits for the orphans handed to it, and only
 * for them; a child whose status another wait took is not taken for one
 * that ended well; and what a started program finds on its standard
 * descriptors.
 */
#include "process.h"

#include "ffprobe_check.h"
#include "kx_test.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

/* A process that takes orphans (as a namespace's first process does, here
 * a subreaper) with three kinds of ended children: a program it started
 * (its own wait gets its status), a command of popen's (pclose gets its),
 * and an orphan of another session handed to it (the reaper waits for it). */
TEST(OrphanReaper, WaitsForOrphansAndLeavesItsOwnChildrenToTheirWaits)
{
    const pid_t taker = fork();
    ASSERT_GE(taker, 0);
    if (taker == 0) {
        auto fail = [](int code) {
            fflush(stdout);
            _exit(code);
        };
        if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
            fail(10);
        std::string err;
        const pid_t started = kx_spawn({"/bin/sh", "-c", "exit 3"}, "", err);
        if (started < 0)
            fail(11);
        FILE *command = popen("exit 4", "r");
        if (command == nullptr)
            fail(12);
        /* a parent that starts a program in a session of its own and ends:
         * the program is handed over when its parent ends */
        const pid_t parent = fork();
        if (parent == 0) {
            if (fork() == 0) {
                setsid();
                usleep(100 * 1000);
                _exit(5);
            }
            _exit(0);
        }
        usleep(500 * 1000); /* all of them have ended by now */
        const int reaped = kx_reap_orphans();
        printf("reaped %d\n", reaped);
        if (reaped != 1)
            fail(20);
        int status = 0;
        if (waitpid(parent, &status, 0) != parent || !WIFEXITED(status))
            fail(21); /* of the taker's own session: left to its wait */
        status = kx_wait(started, 1000);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 3)
            fail(22);
        status = pclose(command);
        if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 4)
            fail(23);
        if (waitpid(-1, nullptr, WNOHANG) != -1 || errno != ECHILD)
            fail(24); /* nothing is left to wait for */
        fail(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(taker, &status, 0), taker);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the taker's step that failed (see the test's code)";
}

/* A child whose status another wait took (a second thread's, a reaper's
 * that waits for any child): kx_wait says it ended in a way not known, which
 * no caller reads as an exit with status 0, nor as a process still running.
 * So is a process that is no child at all. A child waited for by kx_wait
 * itself gives its own status. */
TEST(Wait, AChildWaitedForElsewhereEndedInAWayNotKnown)
{
    std::string err;
    const pid_t own = kx_spawn({"/bin/sh", "-c", "exit 0"}, "", err);
    ASSERT_GT(own, 0) << err;
    EXPECT_EQ(kx_wait(own, 30000), 0) << "its own status, taken by kx_wait";

    const pid_t elsewhere = kx_spawn({"/bin/sh", "-c", "exit 0"}, "", err);
    ASSERT_GT(elsewhere, 0) << err;
    int status = -1;
    ASSERT_EQ(waitpid(elsewhere, &status, 0), elsewhere);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "it ended well, but another wait knows it";

    for (const pid_t pid : {elsewhere, getppid()}) {
        SCOPED_TRACE(pid == elsewhere ? "waited for elsewhere" : "no child of this process");
        const int got = kx_wait(pid, 1000);
        EXPECT_EQ(got, kKxWaitUnknown);
        EXPECT_NE(got, -1) << "not taken for a process still running";
        EXPECT_FALSE(WIFEXITED(got)) << "not taken for an exit, with status 0 or another";
        EXPECT_FALSE(WIFSIGNALED(got));
        EXPECT_EQ(kx_ended_how(got), "in a way not known (waited for elsewhere)");
    }
}

namespace {

/* How a starting process holds its standard descriptors. */
enum class Held {
    HandedDown,  /* open on a file of its own, handed down to what it starts */
    CloseOnExec, /* open on it but kept to itself, as the launcher's part keeps its output */
    Closed,      /* not open at all */
};

const char *held_said(Held held)
{
    switch (held) {
    case Held::HandedDown: return "handed down";
    case Held::CloseOnExec: return "close-on-exec";
    case Held::Closed: return "closed";
    }
    return "?";
}

/* Where descriptor fd of process pid points ("/dev/null", "pipe:[12]"),
 * "closed" where it has none. */
std::string link_of(pid_t pid, int fd)
{
    char path[64], target[PATH_MAX];
    snprintf(path, sizeof(path), "/proc/%d/fd/%d", static_cast<int>(pid), fd);
    const ssize_t n = readlink(path, target, sizeof(target) - 1);
    return n < 0 ? "closed" : std::string(target, static_cast<size_t>(n));
}

/* Forks a starter: a process whose standard descriptors are held as held
 * (on the file own) and that runs start, with start's result as its exit
 * status. */
pid_t fork_starter(Held held, const std::string &own, const std::function<int()> &start)
{
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    const int fd = open(own.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 3)
        _exit(120);
    for (int std_fd : {0, 1, 2}) {
        if (held == Held::Closed) {
            close(std_fd);
            continue;
        }
        dup2(fd, std_fd);
        if (held == Held::CloseOnExec)
            fcntl(std_fd, F_SETFD, FD_CLOEXEC);
    }
    close(fd);
    _exit(start());
}

int wait_starter(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

/* What a program started by kx_spawn finds on its standard descriptors: the
 * ones it is given, its starter's own where the starter hands them down, and
 * /dev/null where the starter keeps them to itself or has none; never one
 * closed, whose number the first file the program opens would take. Its
 * input is /dev/null whatever the starter holds. A descriptor the starter
 * gives may be one of the three numbers itself. */
TEST(StandardStreams, AStartedProgramFindsWhatItIsGivenItsStartersOwnOrDevNull)
{
    kxtest::ScratchDir dir("streams");
    const std::string own = dir.path() + "/starter.out", log = dir.path() + "/program.log",
                      given = dir.path() + "/given.out";
    for (const std::string &f : {own, log, given})
        kxtest::write_file(f, "");
    enum class Out { Kept, Log, Given };
    struct Case {
        Held held;
        Out out;
        std::string in, stdout_at, stderr_at;
    } cases[] = {
        {Held::HandedDown, Out::Kept, "/dev/null", own, own},
        {Held::CloseOnExec, Out::Kept, "/dev/null", "/dev/null", "/dev/null"},
        {Held::Closed, Out::Kept, "/dev/null", "/dev/null", "/dev/null"},
        {Held::CloseOnExec, Out::Log, "/dev/null", log, log},
        {Held::Closed, Out::Log, "/dev/null", log, log},
        /* the given output opened by a starter with none: descriptor 0 */
        {Held::Closed, Out::Given, "/dev/null", given, "/dev/null"},
        {Held::CloseOnExec, Out::Given, "/dev/null", given, "/dev/null"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("the starter's descriptors ") + held_said(c.held) +
                     (c.out == Out::Kept ? ", output kept" : c.out == Out::Log ? ", output to a log" : ", output given"));
        int report[2];
        ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
        /* the starter starts a program, reads where its descriptors point
         * once it runs, and reports them on the pipe */
        const pid_t starter = fork_starter(c.held, own, [&] {
            std::string err;
            const std::vector<std::string> argv = {"/bin/sleep", "60"};
            pid_t pid = -1;
            if (c.out == Out::Given) {
                const int fd = open(given.c_str(), O_WRONLY | O_CLOEXEC);
                pid = kx_spawn_to(argv, fd, -1, err);
            } else {
                pid = kx_spawn(argv, c.out == Out::Log ? log : "", err);
            }
            if (pid < 0)
                return 1;
            const bool runs = kxtest::wait_until(
                [&] {
                    char path[64], target[PATH_MAX] = "";
                    snprintf(path, sizeof(path), "/proc/%d/exe", static_cast<int>(pid));
                    const ssize_t n = readlink(path, target, sizeof(target) - 1);
                    return n > 0 && std::string(target, static_cast<size_t>(n)).ends_with("/sleep");
                },
                std::chrono::seconds(60));
            std::string said;
            for (int fd : {0, 1, 2})
                said += link_of(pid, fd) + "\n";
            kx_stop(pid, SIGKILL, 5000);
            if (!runs)
                return 2;
            return write(report[1], said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 3;
        });
        ASSERT_GT(starter, 0);
        close(report[1]);
        std::string said;
        char buf[4096];
        ssize_t n;
        while ((n = read(report[0], buf, sizeof(buf))) > 0)
            said.append(buf, static_cast<size_t>(n));
        close(report[0]);
        EXPECT_EQ(wait_starter(starter), 0);
        EXPECT_EQ(said, c.in + "\n" + c.stdout_at + "\n" + c.stderr_at + "\n");
    }
}

/* The launcher's summary runs ffprobe on the card's recordings, from a
 * process that keeps its output to itself: ffprobe finds /dev/null on its
 * input and error, and the recording it opens takes a number of its own
 * (not 0, as it did when the starter's were closed to it). Where the
 * starter hands its own down, ffprobe has those. */
TEST(StandardStreams, FfprobeOfTheRecordingChecksFindsDevNullWhereItsStarterKeepsItsOwn)
{
    KX_REQUIRE_TOOL("ffprobe");
    kxtest::ScratchDir dir("streams");
    const std::string own = dir.path() + "/starter.out", recording = dir.path() + "/recording.avi";
    kxtest::write_file(own, "");
    /* the recording is a FIFO held open here: ffprobe waits in its first
     * read until it is closed, long enough to be looked at */
    ASSERT_EQ(mkfifo(recording.c_str(), 0600), 0);
    for (Held held : {Held::HandedDown, Held::CloseOnExec, Held::Closed}) {
        SCOPED_TRACE(std::string("the starter's descriptors ") + held_said(held));
        const int writer = open(recording.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        const pid_t starter = fork_starter(held, own, [&] {
            close(writer); /* the recording's end is this test's alone */
            ffprobe_streams(recording); /* nothing to read: no streams */
            return 0;
        });
        ASSERT_GT(starter, 0);
        /* ffprobe, the starter's child or its shell's, once it has the
         * recording open */
        pid_t ffprobe = -1;
        int recording_fd = -1;
        const bool found = kxtest::wait_until(
            [&] {
                std::vector<pid_t> candidates = kxtest::children_of(starter, "ffprobe");
                for (pid_t shell : kxtest::children_of(starter, "sh"))
                    for (pid_t p : kxtest::children_of(shell, "ffprobe"))
                        candidates.push_back(p);
                for (pid_t p : candidates)
                    for (int fd = 0; fd < 64; fd++)
                        if (link_of(p, fd) == recording) {
                            ffprobe = p;
                            recording_fd = fd;
                            return true;
                        }
                return false;
            },
            std::chrono::seconds(60));
        const std::string in = found ? link_of(ffprobe, 0) : "", err = found ? link_of(ffprobe, 2) : "";
        close(writer); /* the end of the recording: ffprobe ends */
        EXPECT_EQ(wait_starter(starter), 0);
        ASSERT_TRUE(found) << "no ffprobe opened the recording";
        const std::string expected = held == Held::HandedDown ? own : "/dev/null";
        EXPECT_EQ(in, expected);
        EXPECT_EQ(err, expected);
        EXPECT_GE(recording_fd, 3);
    }
}

/* A stand-in's output is opened by its starter through the board's door:
 * a link the board put under the name (to a closed recording) or a FIFO
 * is replaced by the log, never written through or waited on, and a
 * folder there leaves the stand-in running with its output let go. */
using StandInOutput = kxtest::BoardTest;
TEST_F(StandInOutput, IsNeverWrittenThroughWhatTheBoardPutThere)
{
    mkdir(board.path("/sim").c_str(), 0755);
    mkdir(board.path("/mnt").c_str(), 0755);
    const std::string recording = board.path("/mnt/closed.avi");
    kxtest::write_file(recording, "RIFF closed");
    ASSERT_EQ(symlink("/mnt/closed.avi", board.path("/sim/linked.out").c_str()), 0);
    ASSERT_EQ(mkfifo(board.path("/sim/fifo.out").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(board.path("/sim/folder.out").c_str(), 0755), 0);
    for (const char *name : {"linked", "fifo", "folder"}) {
        SCOPED_TRACE(name);
        std::string err;
        const pid_t pid = kx_spawn_apart({"/bin/echo", "said"}, std::string("/sim/") + name + ".out", err);
        ASSERT_GT(pid, 0) << err;
        const int status = kx_wait(pid, 60000);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        if (std::string(name) != "folder") {
            EXPECT_EQ(kxtest::read_file(board.path(std::string("/sim/") + name + ".out")), "said\n");
        }
    }
    EXPECT_EQ(kxtest::read_file(recording), "RIFF closed");
}
