/*
 * kx_test_test.cpp - what the tests leave behind.
 *
 * A probe test, disabled in the ordinary run, makes a scratch folder and then
 * passes, fails or leaves through exit(); the cases below run this binary on
 * the probe and look at what is left. Three more probes show a test that
 * needs a new process getting one when the binary runs whole.
 */
#include "kx_test.h"
#include "process.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

/* Runs the probe with how = pass, fail or exit; returns the folder it made
 * (from its output) and its output in text. */
std::string run_probe(const std::string &how, const std::string &log, std::string &text)
{
    setenv("KX_PROBE", how.c_str(), 1);
    std::string err;
    pid_t pid = kx_spawn({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                          "--gtest_filter=ScratchProbe.DISABLED_MakesAFolder"},
                         log, err);
    unsetenv("KX_PROBE");
    EXPECT_GT(pid, 0) << err;
    kx_wait(pid, 60000);
    text = kxtest::read_file(log);
    fs::remove(log);
    size_t at = text.find("probe folder ");
    if (at == std::string::npos)
        return "";
    at += strlen("probe folder ");
    return text.substr(at, text.find('\n', at) - at);
}

} // namespace

TEST(ScratchProbe, DISABLED_MakesAFolder)
{
    kxtest::BoardRoot board;
    kxtest::write_file(board.path("/mnt/mmc/normal/rec.avi"), "RIFF");
    printf("probe folder %s\n", board.root().c_str());
    fflush(stdout);
    std::string how = getenv("KX_PROBE") != nullptr ? getenv("KX_PROBE") : "";
    if (how == "fail")
        ADD_FAILURE() << "failing on purpose";
    else if (how == "exit")
        exit(0); /* as a death test's child leaves */
}

TEST(ScratchDirs, RemovedOnSuccessKeptAndNamedOnFailure)
{
    kxtest::ScratchDir logs("kxprobe");
    unsetenv("KX_KEEP_ROOT");
    struct Case {
        const char *how;
        bool kept;
    };
    for (const Case &c : {Case{"pass", false}, Case{"exit", false}, Case{"fail", true}}) {
        std::string text;
        std::string dir = run_probe(c.how, logs.path() + "/out", text);
        ASSERT_FALSE(dir.empty()) << c.how << "\n" << text;
        EXPECT_EQ(fs::exists(dir), c.kept) << c.how << "\n" << text;
        if (c.kept) {
            EXPECT_NE(text.find("kxtest: " + dir + " kept (the test failed)"), std::string::npos)
                << text;
            fs::remove_all(dir);
        }
    }
}

/* A program a test left running (or one the board's programs started and
 * nobody stopped) ends with its board: it would hold the board's files, and
 * whatever it inherited, after the test. */
TEST(BoardRoots, ProgramsLeftRunningEndWithTheirBoard)
{
    pid_t pid = -1;
    {
        kxtest::BoardRoot board;
        std::string err;
        pid = kx_spawn({"/bin/sleep", "600"}, board.path("/sim/sleep.out"), err);
        ASSERT_GT(pid, 0) << err;
        /* started: it runs the program now, not a copy of this process,
         * and its environment names the board, which is how the board
         * finds its programs at the end. The kernel names the new program
         * before it gives the program its environment: the name alone
         * does not say that the board can find it yet. */
        ASSERT_TRUE(kxtest::wait_until(
            [&] {
                const std::vector<pid_t> mine = kxtest::board_processes(board.root());
                return kxtest::read_file("/proc/" + std::to_string(pid) + "/comm") == "sleep\n" &&
                       std::find(mine.begin(), mine.end(), pid) != mine.end();
            },
            std::chrono::seconds(10)));
    }
    const int status = kx_wait(pid, 10000);
    ASSERT_NE(status, -1) << "still running after its board was gone";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

/* A board program shares no descriptor with the process that started it. */
TEST(BoardRoots, ProgramsInheritNoDescriptor)
{
    kxtest::BoardRoot board;
    const std::string held = board.path("/sim/held.lock");
    const int fd = open(held.c_str(), O_WRONLY | O_CREAT, 0644); /* no O_CLOEXEC, as a lock's shell */
    ASSERT_GE(fd, 0);
    const std::string out = board.path("/sim/fds.out");
    std::string err;
    pid_t pid = kx_spawn({"/bin/sh", "-c", "ls -l /proc/$$/fd"}, out, err);
    ASSERT_GT(pid, 0) << err;
    ASSERT_NE(kx_wait(pid, 10000), -1);
    close(fd);
    const std::string listing = kxtest::read_file(out);
    EXPECT_NE(listing.find("fds.out"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("held.lock"), std::string::npos) << listing;
}

namespace {

int g_changed_by_earlier_tests = 0;

} // namespace

TEST(OwnProcessProbe, DISABLED_AChangeThatStays)
{
    g_changed_by_earlier_tests++;
}

TEST(OwnProcessProbe, DISABLED_SeesANewProcess)
{
    if (!kxtest::in_own_process())
        return;
    EXPECT_EQ(g_changed_by_earlier_tests, 0);
}

TEST(OwnProcessProbe, DISABLED_FailsInItsOwnProcess)
{
    if (!kxtest::in_own_process())
        return;
    ADD_FAILURE() << "what failed over there";
}

/* The probes run whole: the change the first made is not seen by the
 * second, which ran in a process of its own, and the third's failure there
 * is its failure here, with what it said. */
TEST(OwnProcess, ATestRunsAloneInANewProcessAndItsOutcomeCounts)
{
    kxtest::ScratchDir dir("own_process");
    const std::string log = dir.path() + "/probes.out";
    std::string err;
    pid_t pid = kx_spawn({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                          "--gtest_filter=OwnProcessProbe.*"},
                         log, err);
    ASSERT_GT(pid, 0) << err;
    const int status = kx_wait(pid, 120000);
    const std::string text = kxtest::read_file(log);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << text;
    EXPECT_NE(text.find("[       OK ] OwnProcessProbe.DISABLED_SeesANewProcess"), std::string::npos) << text;
    EXPECT_NE(text.find("[  FAILED  ] OwnProcessProbe.DISABLED_FailsInItsOwnProcess"), std::string::npos)
        << text;
    EXPECT_NE(text.find("what failed over there"), std::string::npos) << text;
}
