/*
 * board_root_test.cpp - System V key offsets and host cores of live boards.
 */
#include "board_root.h"
#include "kx_board.h"
#include "kx_test.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace {

/* Holds the name of an offset, as another live run would; the descriptor,
 * or -1. */
int hold_offset(long offset)
{
    return kx_hold_abstract_name("kx-ipc." + std::to_string(offset >> 16));
}

} // namespace

TEST(IpcOffset, AnOffsetHeldByALiveRunIsNeverHandedOut)
{
    // Another run whose pid falls on the same offset holds it: the search
    // moves on instead of sharing (and later removing) its objects.
    long mine = (getpid() % 0x7FFE + 1) << 16;
    int other = hold_offset(mine);
    ASSERT_GE(other, 0);

    long got = kx_ipc_offset_acquire();
    ASSERT_GT(got, 0);
    EXPECT_NE(got, mine);
    EXPECT_EQ(kx_ipc_offset_acquire(), got) << "a process holds one offset";

    // Letting go frees the offset for the next run.
    kx_ipc_offset_release();
    int again = hold_offset(got);
    EXPECT_GE(again, 0);
    close(again);
    close(other);
}

TEST(IpcOffset, ARunKilledHoldsNothingAndLeavesNoFile)
{
    std::set<std::string> before;
    for (const auto &e : std::filesystem::directory_iterator("/tmp"))
        before.insert(e.path().filename());
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        long offset = kx_ipc_offset_acquire();
        (void)!write(report[1], &offset, sizeof(offset));
        pause(); /* killed while holding it */
        _exit(0);
    }
    long offset = 0;
    ASSERT_EQ(read(report[0], &offset, sizeof(offset)), static_cast<ssize_t>(sizeof(offset)));
    ASSERT_GT(offset, 0);
    EXPECT_LT(hold_offset(offset), 0) << "held while the run lives";
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    int fd = hold_offset(offset);
    EXPECT_GE(fd, 0) << "free once the run is gone";
    close(fd);
    for (const auto &e : std::filesystem::directory_iterator("/tmp"))
        EXPECT_TRUE(before.count(e.path().filename()) || e.path().filename().string().rfind("kx-ipc", 0) != 0)
            << e.path();
    close(report[0]);
    close(report[1]);
}

TEST(IpcOffset, LiveRunsHoldDistinctOffsets)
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
    for (long offset : offsets) {
        int fd = hold_offset(offset);
        EXPECT_GE(fd, 0) << "offset " << offset << " let go";
        close(fd);
    }
    close(report[0]);
    close(report[1]);
    close(hold[0]);
}

namespace {

using kxtest::in_child;

int allowed_cpus()
{
    cpu_set_t set;
    return sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 0;
}

bool overlap(const std::string &a, const std::string &b)
{
    cpu_set_t x, y, both;
    kx_cpu_list_parse(a, x);
    kx_cpu_list_parse(b, y);
    CPU_AND(&both, &x, &y);
    return CPU_COUNT(&both) != 0;
}

} // namespace

/* Boards in a network namespace of their own (abstract socket names live
 * there), so that boards elsewhere on the host take no part. Each board is a
 * process; exit codes tell what went wrong. */
TEST(BoardCores, LiveBoardsNeverShareACore)
{
    if (allowed_cpus() < 2)
        GTEST_SKIP() << "one usable core: no board can have two";
    int rc = in_child([] {
        if (unshare(CLONE_NEWNET) != 0)
            return 99;
        std::string err;
        if (!kx_board_cores_take("auto", err) || kx_board_cores_held().empty())
            return 1;
        const std::string mine = kx_board_cores_held();
        if (getenv("KX_CORES") == nullptr || mine != getenv("KX_CORES"))
            return 2;
        cpu_set_t set;
        if (!kx_cpu_list_parse(mine, set) || CPU_COUNT(&set) != kx_board_core_count)
            return 3;
        if (kx_board_cores_take("auto", err))
            return 4; /* one set per process */
        /* a second board: refused the first one's cores, one by one too;
         * given others, or none when no two are free */
        int second = in_child([&] {
            kx_board_cores_release(); /* the copies forking left: the first board still holds them */
            std::string e;
            if (kx_board_cores_take(mine, e) || !kx_board_cores_held().empty() || e.empty())
                return 5;
            if (kx_board_cores_take(mine.substr(0, mine.find_first_of(",-")), e))
                return 6;
            if (!kx_board_cores_take("auto", e))
                return 7;
            const std::string other = kx_board_cores_held();
            if (overlap(mine, other))
                return 8;
            if (other.empty() && allowed_cpus() >= 2 * kx_board_core_count)
                return 9;
            return 0;
        });
        if (second != 0)
            return second;
        /* a board that dies holds nothing: its cores can be taken again */
        kx_board_cores_release();
        if (getenv("KX_CORES") != nullptr)
            return 10;
        int crashed = in_child([&] {
            std::string e;
            if (!kx_board_cores_take(mine, e))
                return 11;
            raise(SIGKILL);
            return 12;
        });
        if (crashed != 100)
            return crashed;
        if (!kx_board_cores_take(mine, err) || kx_board_cores_held() != mine)
            return 13;
        return 0;
    });
    if (rc == 99)
        GTEST_SKIP() << "needs a network namespace of its own (root)";
    EXPECT_EQ(rc, 0) << "see the step numbers in the test";
}

TEST(BoardCores, WrongListsAreRefusedWithAReason)
{
    int rc = in_child([] {
        if (unshare(CLONE_NEWNET) != 0)
            return 99;
        cpu_set_t allowed;
        sched_getaffinity(0, sizeof(allowed), &allowed);
        std::string unusable;
        for (int cpu = 0; cpu < CPU_SETSIZE && unusable.empty(); cpu++)
            if (!CPU_ISSET(cpu, &allowed))
                unusable = std::to_string(cpu);
        for (const std::string &list : {std::string("two"), std::string("1,"), unusable}) {
            std::string err;
            if (kx_board_cores_take(list, err) || err.empty() || !kx_board_cores_held().empty() ||
                getenv("KX_CORES") != nullptr)
                return 1;
        }
        return 0;
    });
    if (rc == 99)
        GTEST_SKIP() << "needs a network namespace of its own (root)";
    EXPECT_EQ(rc, 0);
}
