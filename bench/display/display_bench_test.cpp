/*
 * display_bench_test.cpp - kx_display_bench takes its options the usual
 * way and reports each of its figures: the compositor's work per frame on
 * the LCD, on HDMI and on both, the CPU time of the render loop, the
 * scaler's time per driver-assistance window, the host's load; with
 * --boards, each board's. Short runs: the figures are for reading.
 */
#include "kx_test.h"
#include "process.h"

#include <cstdlib>
#include <string>

namespace {

class DisplayBench : public kxtest::BoardTest {
  protected:
    std::string bench() const { return kx_bin_dir() + "/kx_display_bench"; }
};

TEST_F(DisplayBench, OptionsAreCheckedBeforeAnythingRuns)
{
    const struct {
        const char *args;
        int status;
        const char *says;
    } cases[] = {
        {"--help", 0, "usage: kx_display_bench"},
        {"-h", 0, "usage: kx_display_bench"},
        {"--seconds 0", 2, ""},
        {"--seconds abc", 2, ""},
        {"--seconds 2x", 2, ""},
        {"--boards 0", 2, ""},
        {"--boards 9", 2, ""},
        {"--bogus", 2, ""},
    };
    for (const auto &c : cases) {
        std::string out;
        EXPECT_EQ(kxtest::run_command(bench() + " " + c.args, &out), c.status) << c.args;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.args << "\n" << out;
        if (c.status != 0) {
            EXPECT_EQ(out.find("frame work"), std::string::npos) << c.args << ": ran anyway";
        }
    }
}

TEST_F(DisplayBench, ReportsEveryFigure)
{
    setenv("TMPDIR", board.root().c_str(), 1); /* its own board root goes here */
    std::string out;
    const int status = kxtest::run_command(bench() + " --seconds 1", &out);
    unsetenv("TMPDIR");
    ASSERT_EQ(status, 0) << out;
    for (const char *figure : {"LCD 320x240 (portrait panel)", "HDMI 1920x1080", "LCD and HDMI together",
                               "frame work median", "frames/s composed; CPU", "scaler: driver-assistance window 640x560",
                               "load average"})
        EXPECT_NE(out.find(figure), std::string::npos) << figure << "\n" << out;
    EXPECT_EQ(out.find("does not start"), std::string::npos) << out;
    EXPECT_EQ(out.find("nan"), std::string::npos) << out;
}

TEST_F(DisplayBench, SeveralBoardsAtOnceEachReport)
{
    setenv("TMPDIR", board.root().c_str(), 1);
    std::string out;
    const int status = kxtest::run_command(bench() + " --seconds 1 --lcd --boards 2", &out);
    unsetenv("TMPDIR");
    ASSERT_EQ(status, 0) << out;
    for (const char *figure : {"board 1: LCD 320x240", "board 2: LCD 320x240"})
        EXPECT_NE(out.find(figure), std::string::npos) << figure << "\n" << out;
}

} // namespace
