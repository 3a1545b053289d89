/*
 * kill_loop_script_test.cpp - scripts/kill-loop.sh runs the power-cut test
 * of the build it is pointed at as that build is (an installed or read-only
 * one too), builds it only when asked, and says so clearly when the test
 * program is missing or the arguments are wrong.
 */
#include "kx_test.h"

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

TEST(KillLoopScript, RunsTheBuildAsItIsAndRefusesWhatItCannotRun)
{
    kxtest::ScratchDir scratch("kill_loop_script_test");
    /* a build that is no CMake build: only the test program, which says how
     * it was run */
    const std::string built = scratch.path() + "/built";
    fs::create_directories(built + "/bin");
    kxtest::write_file(built + "/bin/power_cut_board_test",
                       "#!/bin/sh\necho \"cuts $KX_KILL_ROUNDS: $*\"\n");
    chmod((built + "/bin/power_cut_board_test").c_str(), 0755);
    const std::string empty = scratch.path() + "/empty";
    fs::create_directories(empty);

    struct Case {
        const std::string &build;
        const char *args;
        int status;
        const char *says; /* in what it printed, standard error included */
    } cases[] = {
        {built, "7", 0, "cuts 7: --gtest_filter=PowerCut.RecordingsCutByPowerLossAreRepairedAtTheNextStart"},
        {built, "", 0, "cuts 45: "},
        {empty, "3", 2, "power_cut_board_test is not there: build it first or run with --build"},
        {built, "seven", 2, "usage: scripts/kill-loop.sh [--build] [CUTS]"},
        {built, "3 4", 2, "usage: scripts/kill-loop.sh [--build] [CUTS]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("KX_BUILD_DIR=") + c.build + " kill-loop.sh " + c.args);
        std::string out;
        const int status = kxtest::run_command(
            "(KX_BUILD_DIR='" + c.build + "' sh " KX_KILL_LOOP_SCRIPT " " + c.args + " 2>&1)", &out);
        EXPECT_EQ(status, c.status) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
}
