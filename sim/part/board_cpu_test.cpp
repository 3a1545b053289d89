/*
 * board_cpu_test.cpp - what the board's processes used of the CPU between
 * two looks of the launcher's part: each program counted to its end, none
 * counted twice, no figure below 0; and a process this process waits for
 * kept as it was at its end.
 */
#include "board_cpu.h"
#include "process.h"

#include "kx_test.h"

#include <fstream>
#include <gtest/gtest.h>

namespace {

using Uses = std::map<BoardCpu::Key, BoardCpu::Use>;

/* A process numbered pid, started at start, of program, with parent. */
std::pair<const BoardCpu::Key, BoardCpu::Use> process(pid_t pid, unsigned long long start, const char *program,
                                                      double seconds, pid_t parent = 1)
{
    return {{pid, start}, {program, parent, seconds}};
}

/* The CPU time a process has used, its own, in clock ticks (0 when it
 * cannot be read). */
unsigned long long own_ticks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    KxProcStat stat;
    return std::getline(in, line) && kx_proc_stat_parse(line, stat) ? stat.own_ticks : 0;
}

} // namespace

/* The first look comes as the board records, the later one at ignition
 * off; in between, programs end (adasdead's engine, the log daemon torvan's
 * start ends), the board restarts them (mcudead's reset), and the command
 * server waits for the commands it ran, whose time moves into its
 * children's. */
TEST(BoardCpu, EachProgramCountsToItsEndOnceAndNeverBelowZero)
{
    const struct {
        const char *why;
        Uses from, to;
        double total;
        std::map<std::string, double> by_name;
    } cases[] = {
        {"a program that ended and was waited for counts to its end",
         {process(10, 100, "adas_engine", 5.0), process(11, 100, "torvan", 3.0)},
         {process(10, 100, "adas_engine", 7.0), process(11, 100, "torvan", 9.0)},
         8.0,
         {{"adas_engine", 2.0}, {"torvan", 6.0}}},
        {"restarted after a reset: the first to its end, the second from its start",
         {process(20, 100, "mculinkd", 1.0)},
         {process(20, 100, "mculinkd", 3.0), process(25, 900, "mculinkd", 2.0)},
         4.0,
         {{"mculinkd", 4.0}}},
        {"a command waited for by the command server is counted in the server's time, once",
         {process(30, 100, "cmdserver", 1.0), process(31, 150, "sh", 0.5, 30)},
         /* the server: 1.5 of its own, and the command's 0.8 whole */
         {process(30, 100, "cmdserver", 2.3)},
         0.8,
         {{"cmdserver", 0.8}}},
        {"a number taken again by another process is another process",
         {process(40, 100, "logdaemon", 1.0)},
         {process(40, 100, "logdaemon", 1.0), process(40, 700, "logdaemon", 0.3)},
         0.3,
         {{"logdaemon", 0.3}}},
        {"gone with no wait seen and its parent gone too: nothing below 0",
         {process(50, 100, "sh", 2.0, 77), process(51, 100, "torvan", 1.0)},
         {process(51, 100, "torvan", 1.5)},
         0.0,
         {{"torvan", 0.5}}},
        {"a parent that waited for more than it had at the first look never goes below 0",
         {process(60, 100, "cmdserver", 0.1), process(61, 100, "sh", 0.5, 60)},
         {process(60, 100, "cmdserver", 0.2)},
         0.0,
         {{"cmdserver", 0.0}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        const CpuBetween between = board_cpu_between(c.from, c.to);
        EXPECT_NEAR(between.total, c.total, 1e-9);
        ASSERT_EQ(between.by_name.size(), c.by_name.size());
        for (const auto &[name, seconds] : c.by_name) {
            ASSERT_EQ(between.by_name.count(name), 1u) << name;
            EXPECT_NEAR(between.by_name.at(name), seconds, 1e-9) << name;
        }
    }
}

/* A child that used the CPU and ended is kept as it was at its end when
 * it is waited for: at least what it had used when last seen running, under
 * its program's name and its own number and start. */
TEST(BoardCpu, AProcessWaitedForIsKeptWithWhatItUsedToItsEnd)
{
    std::string err;
    const pid_t pid = kx_spawn({"/bin/sh", "-c", "while :; do :; done"}, "", err);
    ASSERT_GT(pid, 0) << err;
    unsigned long long start = 0;
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        KxProcStat stat;
        ASSERT_TRUE(std::getline(in, line) && kx_proc_stat_parse(line, stat) && stat.cpu) << line;
        start = stat.start_ticks;
    }
    /* some CPU time of its own, however slowly a loaded host gives it */
    ASSERT_TRUE(kxtest::wait_until([pid] { return own_ticks(pid) >= 3; }, std::chrono::seconds(120)));
    const unsigned long long seen = own_ticks(pid);
    ASSERT_NE(kx_stop(pid, SIGKILL, 10000), -1);
    bool kept = false;
    kx_waited_cpu([&](const std::vector<KxWaitedCpu> &waited) {
        for (const KxWaitedCpu &w : waited)
            if (w.pid == pid && w.start_ticks == start) {
                kept = true;
                EXPECT_EQ(w.program, "sh");
                EXPECT_EQ(w.parent, getpid());
                EXPECT_GE(w.ticks, seen);
            }
    });
    EXPECT_TRUE(kept) << "waited for, and kept";
}
