/*
 * Runs scripted sequences of enter, leave and check against the critical-section watchdog and
 * compares both the return values and the exact text on stderr. Each case is a list of steps put
 * together by small helpers, with the reports it should print. One loop resets the sections, plays
 * the steps while stderr is captured, then compares the output. No thread or clock is involved: a
 * section's count moves only when a step calls check.
 */
#include "system.critical.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/* One step of a case: enter (index, limit), leave (index) or check. */
struct Step {
    enum { Enter, Leave, Check } op;
    int index = 0;
    int limit = 0;
    // Read for Check steps only; enter and leave are always expected to return 0.
    int expect = 1; /* what a check returns */
};

Step enter(int index, int limit) { return {Step::Enter, index, limit}; }
Step leave(int index) { return {Step::Leave, index}; }
Step check(int expect) { return {Step::Check, 0, 0, expect}; }

std::vector<Step> checks(int n, int expect)
{
    return std::vector<Step>(static_cast<size_t>(n), check(expect));
}

struct Case {
    const char *why;
    std::vector<Step> steps;
    std::vector<std::string> reports; /* what the overruns print, in order */
};

// Lets a case join step lists in reading order. A braced list cannot be an operand, so single
// steps are wrapped in std::vector<Step> first.
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string report(const char *name, int counter)
{
    return "\n################# WATCHDOG : " + std::string(name) + " [" + std::to_string(counter) +
           "] #################\n\n";
}

} // namespace

TEST(CriticalSectionTest, OverrunReportsAndTheirLimits)
{
    // In the slot 5 case, three checks stop at slot 5 and leave slots 6 and 7 at 0. Once 5 is
    // left, the next check brings 6 to 1, within its limit of 1, and the one after brings it to 2
    // and reports it. Had 6 been advanced earlier, the passing check would fail.
    const std::vector<Case> cases = {
        {"nothing armed: every check passes", checks(3, 1), {}},
        {"limit 18 is reported at the 19th check after entry, not before",
         std::vector<Step>{enter(CRITICAL_SECTION_RECORD_NORMAL, 18)} + checks(18, 1) + checks(1, 0),
         {report("CRITICAL_SECTION_RECORD_NORMAL", 19)}},
        {"an overrun stays armed and is reported again, its count rising",
         std::vector<Step>{enter(6, 0)} + checks(2, 0) + std::vector<Step>{leave(6)} + checks(1, 1),
         {report("CRITICAL_SECTION_RECORD_EVENT", 1), report("CRITICAL_SECTION_RECORD_EVENT", 2)}},
        {"leaving and entering again restarts the count at 0",
         std::vector<Step>{enter(5, 2)} + checks(2, 1) +
             std::vector<Step>{leave(5), enter(5, 2)} + checks(2, 1) + checks(1, 0),
         {report("CRITICAL_SECTION_RECORD_NORMAL", 3)}},
        {"a section left in time is never reported",
         std::vector<Step>{enter(1, 1), check(1), leave(1)} + checks(5, 1), {}},
        {"when slot 5 overruns, slots 6 and 7 are not advanced in that pass",
         std::vector<Step>{enter(5, 0), enter(6, 1), enter(7, 1)} + checks(3, 0) +
             std::vector<Step>{leave(5)} + checks(1, 1) + checks(1, 0),
         {report("CRITICAL_SECTION_RECORD_NORMAL", 1), report("CRITICAL_SECTION_RECORD_NORMAL", 2),
          report("CRITICAL_SECTION_RECORD_NORMAL", 3), report("CRITICAL_SECTION_RECORD_EVENT", 2)}},
        {"indices above 7 (and negative ones) are ignored by enter and leave",
         std::vector<Step>{enter(8, 0), enter(100, 0), enter(-1, 0)} + checks(2, 1) +
             std::vector<Step>{enter(0, 0), leave(8), leave(-1)} + checks(1, 0),
         {report("CRITICAL_SECTION_SYSTEM", 1)}},
        {"slot 7 has its name too", std::vector<Step>{enter(7, 0), check(0)},
         {report("CRITICAL_SECTION_UNKNOW", 1)}},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // The sections are global and some cases end with one still armed, such as section 5 at
        // count 19, which would otherwise be reported in the next case.
        ASSERT_EQ(CriticalSectionInit(), 0);
        testing::internal::CaptureStderr();
        // Counts checks only, from 0, so a failure at "check 18" is the 19th check.
        int n = 0;
        for (const Step &s : c.steps) {
            switch (s.op) {
            case Step::Enter: EXPECT_EQ(CriticalSectionEnter(s.index, s.limit), 0); break;
            case Step::Leave: EXPECT_EQ(CriticalSectionLeave(s.index), 0); break;
            case Step::Check: EXPECT_EQ(CriticalSectionCheck(), s.expect) << "check " << n; n++; break;
            }
        }
        std::string printed = testing::internal::GetCapturedStderr();
        std::string want;
        for (const std::string &r : c.reports)
            want += r;
        // The whole output has to match, so a case without reports also requires that nothing was
        // printed.
        EXPECT_EQ(printed, want);
    }
}
