/*
 * standin_watch_test.cpp - the judgement of whether a stand-in still
 * answers, on looks made up and on real processes: one waiting in an open
 * of a FIFO nobody writes, one that goes on sleeping in a loop as a
 * stand-in does, and one traced.
 */
#include "standin_watch.h"

#include "kx_test.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

StandinLook alive(long long switches, char state = 'S', pid_t tracer = 0)
{
    StandinLook look;
    look.there = true;
    look.state = state;
    look.switches = switches;
    look.tracer = tracer;
    return look;
}

/* A child that ends with the test. */
struct Child {
    pid_t pid = -1;
    ~Child()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

} // namespace

/* Each look in turn, at its time, and what the judgement says of it. */
TEST(StandinLiveness, SaysASilentOrTracedStandInOnceAndNothingElse)
{
    struct Look {
        pid_t pid;
        double at;
        StandinLook look;
        const char *said; /* a prefix; "" for nothing */
    };
    struct Case {
        const char *what;
        std::vector<Look> looks;
    } cases[] = {
        {"a heartbeat that moves, looked at rarely",
         {{10, 0, alive(5), ""}, {10, 40, alive(6), ""}, {10, 100, alive(7), ""}}},
        {"busy without a pause: its CPU time moves",
         {{10, 0, alive(5), ""},
          {10, 20, [] { StandinLook l = alive(5); l.ticks = 300; return l; }(), ""},
          {10, 40, [] { StandinLook l = alive(5); l.ticks = 900; return l; }(), ""}}},
        {"a heartbeat that stands still past the bound, said once with since when",
         {{10, 1, alive(5), ""},
          {10, 2, alive(6), ""},
          {10, 16.9, alive(6), ""},
          {10, 17.1, alive(6), "stopped answering: no sign of life since 2.0 s"},
          {10, 40, alive(6), ""}}},
        {"where it waits, when the kernel says",
         {{10, 0, alive(5), ""},
          {10, 20, [] { StandinLook l = alive(5); l.waits_in = "wait_for_partner"; return l; }(),
           "stopped answering: no sign of life since 0.0 s (it waits in the kernel in wait_for_partner)"}}},
        {"stopped: the caller's to say, its silence not said again",
         {{10, 0, alive(5), ""}, {10, 20, alive(5, 'T'), ""}, {10, 30, alive(5, 'T'), ""}, {10, 40, alive(6), ""}}},
        {"a restart is judged afresh",
         {{10, 0, alive(5), ""}, {11, 20, alive(5), ""}, {11, 30, alive(6), ""}}},
        {"traced, said once",
         {{10, 0, alive(5, 'S', 77), "traced by process 77"}, {10, 1, alive(6, 'S', 77), ""}}},
        {"ended: the caller's wait says how", {{10, 0, alive(5), ""}, {10, 30, StandinLook{}, ""}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StandinLiveness judge(15.0);
        for (const Look &l : c.looks) {
            const std::string said = judge.judge(l.pid, l.at, l.look);
            if (*l.said == '\0')
                EXPECT_EQ(said, "") << "at " << l.at;
            else
                EXPECT_EQ(said.rfind(l.said, 0), 0u) << "at " << l.at << ": " << said;
        }
    }
}

/* What the look reads of real processes: the heartbeat of one that sleeps
 * in a loop moves, that of one waiting in the open of a FIFO does not, and
 * a tracer is seen. */
TEST(StandinLiveness, ReadsTheHeartbeatAndTheTracerOfRealProcesses)
{
    kxtest::ScratchDir dir("standin_watch_test");
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Child waiting, looping;
    waiting.pid = fork();
    ASSERT_GE(waiting.pid, 0);
    if (waiting.pid == 0) {
        open(fifo.c_str(), O_RDONLY); /* no writer ever comes */
        _exit(0);
    }
    looping.pid = fork();
    ASSERT_GE(looping.pid, 0);
    if (looping.pid == 0) {
        for (;;)
            usleep(20000);
    }
    /* the waiting one reaches its wait, and stays there */
    ASSERT_TRUE(kxtest::wait_until([&] { return standin_look(waiting.pid).state == 'S'; }, std::chrono::seconds(30)));
    StandinLook first = standin_look(waiting.pid);
    ASSERT_TRUE(first.there);
    ASSERT_GE(first.switches, 0);
    usleep(300000);
    const StandinLook later = standin_look(waiting.pid);
    EXPECT_EQ(later.switches, first.switches);
    EXPECT_EQ(later.ticks, first.ticks);
    EXPECT_GE(first.ticks, 0);
    /* as root the kernel says where it waits */
    if (!first.waits_in.empty()) {
        EXPECT_NE(first.waits_in.find("partner"), std::string::npos) << first.waits_in;
    }

    const long long from = standin_look(looping.pid).switches;
    EXPECT_TRUE(kxtest::wait_until([&] { return standin_look(looping.pid).switches > from + 3; },
                                   std::chrono::seconds(60)));
    EXPECT_EQ(standin_look(looping.pid).tracer, 0);

    /* traced without being stopped (a seize), as a tracer may */
    ASSERT_EQ(ptrace(PTRACE_SEIZE, looping.pid, nullptr, nullptr), 0) << strerror(errno);
    EXPECT_EQ(standin_look(looping.pid).tracer, getpid());
    StandinLiveness judge;
    EXPECT_EQ(judge.judge(looping.pid, 0, standin_look(looping.pid)), "traced by process " + std::to_string(getpid()));
    ptrace(PTRACE_DETACH, looping.pid, nullptr, nullptr);

    /* one that ended is not there */
    kill(waiting.pid, SIGKILL);
    waitpid(waiting.pid, nullptr, 0);
    EXPECT_FALSE(standin_look(waiting.pid).there);
    waiting.pid = -1;
}
