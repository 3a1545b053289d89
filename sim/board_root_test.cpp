/*
 * board_root_test.cpp - System V key offsets of live boards.
 */
#include "board_root.h"
#include "kx_test.h"

#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string lock_file(long offset)
{
    return "/tmp/kx-ipc." + std::to_string(offset >> 16) + ".lock";
}

} // namespace

TEST(IpcOffset, AnOffsetHeldByALiveRunIsNeverHandedOut)
{
    // Another run whose pid falls on the same offset holds it: the search
    // moves on instead of sharing (and later removing) its objects.
    long mine = (getpid() % 0x7FFE + 1) << 16;
    int other = open(lock_file(mine).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);

    long got = kx_ipc_offset_acquire();
    ASSERT_GT(got, 0);
    EXPECT_NE(got, mine);
    EXPECT_EQ(kx_ipc_offset_acquire(), got) << "a process holds one offset";

    // Letting go removes the lock file; the other run's is its own business.
    kx_ipc_offset_release();
    EXPECT_NE(access(lock_file(got).c_str(), F_OK), 0);
    unlink(lock_file(mine).c_str());
    close(other);
}

TEST(IpcOffset, LiveRunsHoldDistinctOffsetsAndLeaveNoFile)
{
    constexpr int kRuns = 8;
    int report[2], hold[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(hold), 0);
    std::vector<pid_t> pids;
    for (int i = 0; i < kRuns; i++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(hold[1]);
            close(report[0]);
            long offset = kx_ipc_offset_acquire();
            (void)!write(report[1], &offset, sizeof(offset));
            char c;
            (void)!read(hold[0], &c, 1); /* held until the parent has seen all: EOF */
            kx_ipc_offset_release();
            _exit(0);
        }
        pids.push_back(pid);
    }
    std::set<long> offsets;
    for (int i = 0; i < kRuns; i++) {
        long offset = 0;
        ASSERT_EQ(read(report[0], &offset, sizeof(offset)), static_cast<ssize_t>(sizeof(offset)));
        EXPECT_GT(offset, 0);
        offsets.insert(offset);
    }
    close(hold[1]); /* every child's read ends */
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(offsets.size(), static_cast<size_t>(kRuns));
    for (long offset : offsets)
        EXPECT_NE(access(lock_file(offset).c_str(), F_OK), 0) << lock_file(offset);
    close(report[0]);
    close(report[1]);
    close(hold[0]);
}
