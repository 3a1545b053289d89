/*
 * kxsim_part_door_test.cpp - a whole board whose program puts FIFOs where
 * the launcher's part reads at the end of the run (a setup file on NAND, a
 * sound file, the command server's log): the run ends on its own, and its
 * summary says what was in their place.
 */
#include "kx_test.h"
#include "process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

/* Runs the board probe as the board program pid; its exit status and output. */
int probe(pid_t as, const std::vector<std::string> &action, std::string &out)
{
    std::string cmd = "'" + kx_bin_dir() + "/board_probe' " + std::to_string(as);
    for (const std::string &a : action)
        cmd += " '" + a + "'";
    out.clear();
    return kxtest::run_command(cmd + " 2>&1", &out);
}

} // namespace

TEST(KxsimPartDoor, FifosWhereThePartReadsAreSaidInTheSummaryAndTheRunEndsOnItsOwn)
{
    kxtest::ScratchDir scratch{"kxsim_part_door_test"};
    const std::string root = scratch.path() + "/root", out = scratch.path() + "/out.txt";
    unsetenv("KX_ROOT");
    unsetenv("KX_IPC_OFFSET");
    const pid_t pid = kxtest::kxsim_start({"--root", root, "--seconds", "25"}, out);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(kxtest::wait_until([&] { return kxtest::read_file(out).find("torvan records") != std::string::npos; },
                                   kxtest::kBoardBound))
        << kxtest::read_file(out);
    const pid_t torvan = kxtest::board_program(root, "torvan");
    ASSERT_GT(torvan, 0);
    std::string said;
    EXPECT_EQ(probe(torvan,
                    {"sh", "for f in /board/mnt/config/data_product.cfg /board/mnt/nand1/torvan/pcm/00/hi.pcm "
                           "/board/sim/cmdserver.log; do rm -rf $f && mkfifo $f || exit 1; done"},
                    said),
              0)
        << said;
    const int rc = kxtest::kxsim_finish(pid, 300000);
    const std::string text = kxtest::read_file(out);
    ASSERT_NE(rc, -1) << "the run ended on its own\n" << text;
    EXPECT_NE(text.find("/mnt/config/data_product.cfg a FIFO in its place"), std::string::npos) << text;
    EXPECT_NE(text.find("/sim/cmdserver.log; not read: a FIFO in its place)"), std::string::npos) << text;
    EXPECT_NE(text.find("/mnt/nand1/torvan/pcm/00/hi.pcm not read (a FIFO in its place)"), std::string::npos) << text;
    for (pid_t left : kxtest::board_processes(root)) {
        ADD_FAILURE() << "left running: pid " << left;
        kill(left, SIGKILL);
    }
}
