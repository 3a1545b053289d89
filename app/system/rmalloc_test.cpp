/*
 * rmalloc_test.cpp - the malloc-debugging wrapper as its users meet it: a
 * small program (rmalloc_demo) makes one mistake per run, and what the
 * wrapper prints on standard error and how the program ends are checked.
 */
#include "kx_test.h"
#include "process.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Runs the demo program once per mode through a shell and checks how it ended and what it wrote on
// standard error. The one test walks a table of cases; for each, demo() collects the exit status
// and the error text in a DemoRun, and aborted() judges the status of the runs that must die. A
// status of -1 stays when the shell could not be started; it counts neither as an abort nor as a
// good end, so such a case fails.
struct DemoRun {
    int status = -1;
    std::string err;
};

/* Runs the demo with one mode; its standard error in err. */
DemoRun demo(const std::string &mode, const std::string &env = "")
{
    /* No core file of the aborted runs is left behind. */
    const std::string cmd = "ulimit -c 0; " + env + " '" + kx_bin_dir() + "/rmalloc_demo' " + mode +
                            " 2>&1 >/dev/null";
    DemoRun r;
    // The redirections in cmd work from left to right: standard error goes to the pipe first, then
    // standard output is dropped. The other way round both would be lost. The env text stands
    // before the program, so the variable is set for that one run.
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.err.append(buf, n);
    r.status = pclose(p);
    return r;
}

// SIGABRT is 6 on Linux, so the shell's form is exit status 134. The second form covers a shell
// that replaces itself with the demo: then the signal ends the very process pclose waits for.
bool aborted(const DemoRun &r)
{
    /* The shell reports a child ended by a signal as 128 + its number. */
    return (WIFEXITED(r.status) && WEXITSTATUS(r.status) == 128 + SIGABRT) ||
           (WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGABRT);
}

} // namespace

TEST(Rmalloc, ReportsLeaksDoubleReleasesAndDamage)
{
    struct Case {
        const char *mode;
        const char *env;
        bool abort;
        // Pieces of text that must each occur somewhere in the error output; their order is not
        // checked.
        std::vector<const char *> says;
        const char *why;
    };
    // The numbers follow from the demo's modes. Leak: 2 x 100 + 8 = 208 bytes. Short: 13
    // characters plus a nul go into 13 bytes, so the first guard byte turns from a5 to 00. Past:
    // 12 bytes of 'x' (0x78) go into 10, so two guard bytes read 7878.
    const Case cases[] = {
        {"leak", "", false,
         {"<MALLOC_DEBUG>\trmalloc -- malloc wrapper V 1.21\n",
          "<MALLOC_STATS>\t============ STATISTICS ([atexit]) =============\n",
          "<MALLOC_STATS>\t     2 x      100 Bytes in ", "rmalloc_demo.c:", ", generations: 1 2\n",
          "<MALLOC_STATS>\t     1 x        8 Bytes in ", ", generations: 3\n",
          "<MALLOC_STATS>\t*Variable*\t         208 Bytes\n", "<MALLOC_STATS>\t*Total*   \t         208 Bytes\n",
          "<MALLOC_STATS>\t============ END OF STATISTICS =============\n"},
         "blocks still live at exit are listed by place and size"},
        {"double", "", true,
         {"<MALLOC_DEBUG>\tDouble or false delete\n\tHeap adress of block: 0x", "\tDetected in ",
          "rmalloc_demo.c:"},
         "a block released twice"},
        {"short", "", true,
         {"<MALLOC_DEBUG>\tCorrupted block end (possibly written past the end)\n\tshould be: a5a5a5a5 5b5b5b5b "
          "abababab aa55aa55\n\tis:        00a5a5a5 5b5b5b5b",
          "[13 Bytes, generation 1]",
          "\tLooks like string allocated one byte too short\n\t\t(forgetting the nul byte)\n"},
         "a string without room for its nul"},
        {"past", "", true,
         {"Corrupted block end (possibly written past the end)", "is:        7878a5a5",
          "[10 Bytes, generation 1]"},
         "written past the end: found by the next allocation"},
        {"static", "", false,
         {"<MALLOC_STATS>\t*Static*  \t         128 Bytes\n",
          "<MALLOC_DEBUG>\tWARNING: freeing block marked as STATIC (in ", "Nothing allocated.\n"},
         "a resized block keeps its static flag; its release is warned about"},
        {"many", "BREAK_GENERATION=5", false,
         {"<MALLOC_DEBUG>\tUsing environment variable BREAK_GENERATION=5\n",
          "<MALLOC_DEBUG>\tAllocating Block with generation 5...\n", "     6 x       16 Bytes in "},
         "the generation to watch is announced when it is made"},
        {"clean", "", false, {"<MALLOC_STATS>\tNothing allocated.\n"}, "nothing left behind"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + ": " + c.why);
        const DemoRun r = demo(c.mode, c.env);
        const bool ended_well = WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0;
        EXPECT_EQ(c.abort ? aborted(r) : ended_well, true) << "status " << r.status << "\n" << r.err;
        for (const char *s : c.says)
            EXPECT_NE(r.err.find(s), std::string::npos) << "missing: " << s << "\n--- stderr:\n" << r.err;
    }
}
