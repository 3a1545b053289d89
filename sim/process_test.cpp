/*
 * process_test.cpp - the programs a launcher starts, waited for: a
 * namespace's first process waits for the orphans handed to it, and only
 * for them.
 */
#include "process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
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
