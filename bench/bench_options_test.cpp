/*
 * bench_options_test.cpp - the benchmark programs take their options the
 * usual way and set each figure beside its anchor. A short run only: the
 * figures themselves are for reading, not for gating.
 */
#include "kx_test.h"
#include "process.h"

#include <cstdlib>
#include <string>

namespace {

std::string bin(const char *name)
{
    return kx_bin_dir() + "/" + name;
}

class BenchOptions : public kxtest::BoardTest {};

} // namespace

// Each row runs as its own process, and the EXPECT checks carry on after a failure, so one bad row
// does not hide the rest; the arguments in the message tell which row it was.
TEST_F(BenchOptions, BadOptionsAreRefusedAndHelpIsHelp)
{
    struct Case {
        std::string args;
        // For avi_bench, 2 is what main returns both for an argument neither it nor Google
        // Benchmark knows and for a folder it cannot write into, in each case before a benchmark
        // runs.
        int status;
        const char *says; /* on standard output */
    } cases[] = {
        {"kx_media_bench --help", 0, "usage: kx_media_bench"},
        {"kx_media_bench -h", 0, "usage: kx_media_bench"},
        {"kx_media_bench --seconds", 2, ""},
        {"kx_media_bench --seconds abc", 2, ""},
        {"kx_media_bench --seconds -1", 2, ""},
        {"kx_media_bench --seconds nan", 2, ""},
        {"kx_media_bench 3", 2, ""},
        {"kx_media_bench --bogus", 2, ""},
        {"avi_bench --bogus", 2, ""},
        {"avi_bench --dir /nonexistent/folder", 2, ""},
    };
    for (const Case &c : cases) {
        std::string out;
        EXPECT_EQ(kxtest::run_command(bin("") + c.args, &out), c.status) << c.args;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.args << "\n" << out;
        // A refused command must stop before measuring, so a nan figure in its output shows that
        // the bad value was used after all.
        if (c.status != 0) {
            EXPECT_EQ(out.find("nan"), std::string::npos) << c.args << ": ran anyway\n" << out;
        }
    }
}

TEST_F(BenchOptions, EachFigureStandsBesideItsAnchor)
{
    std::string out;
    ASSERT_EQ(kxtest::run_command(bin("kx_media_bench") + " --seconds 0.02", &out), 0) << out;
    EXPECT_EQ(out.find("nan"), std::string::npos) << out;
    for (const char *row : {"memcpy into a ring", "push, copying (push_video3)",
                            "push, in place (push_video2)", "pop (zero copy)",
                            "pop + memcpy of the record"})
        EXPECT_NE(out.find(row), std::string::npos) << row << "\n" << out;
    EXPECT_NE(out.find("x memcpy"), std::string::npos) << out;
    // The anchor's ratio is its own figure over itself, so it reads 1.00x however fast the machine
    // is.
    EXPECT_NE(out.find("1.00x"), std::string::npos) << "the anchor against itself\n" << out;

    for (const char *row : {"CPU ms", "wall ms"})
        EXPECT_NE(out.find(row), std::string::npos) << "the encoder's CPU time beside its wall time\n" << out;

    /* both writers in the one folder given, and nothing of theirs left */
    ASSERT_EQ(kxtest::run_command(bin("avi_bench") + " --dir '" + board.root() + "' --benchmark_min_time=0.01", &out),
              0)
        << out;
    // PrintRatio prints nothing unless both times are above zero, so this sentence also shows that
    // both benchmarks finished iterations without an error.
    EXPECT_NE(out.find("the writer takes"), std::string::npos) << out;
    EXPECT_NE(out.find("x the time of plain writes"), std::string::npos) << out;
    EXPECT_NE(out.find("both in " + board.root()), std::string::npos) << out;
    EXPECT_EQ(out.find("nan"), std::string::npos) << out;
    std::string left;
    // The files are named avi_bench.avi and avi_bench.raw plus the process id, so one pattern
    // finds both. The status is ignored because grep returns 1 when nothing matches, the result
    // wanted here.
    kxtest::run_command("ls '" + board.root() + "' | grep avi_bench", &left);
    EXPECT_EQ(left, "") << "the benchmark's files are removed";
}
