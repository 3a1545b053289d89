/*
 * scenario_outcome_test.cpp - the summary's line on whether a run ended as
 * its scenario says, and when a run fails for it.
 */
#include "scenario_outcome.h"

#include <gtest/gtest.h>

namespace {

using P = PowerEvent;

namespace {

/* A run played for seconds, its board's power through events. */
ScenarioRun played_run(std::vector<PowerEvent> events, int seconds)
{
    // Fields not set here, such as left_out_ms, cut_by and failed_steps, keep ScenarioRun's
    // defaults, so a test sets just what makes its run special.
    ScenarioRun run;
    run.played = true;
    run.seconds = seconds;
    run.events = std::move(events);
    return run;
}

} // namespace

// Each row pairs a run with the exact line and the failed flag expected for it. Another ending
// fails a run that was played whole; a run shorter than its steps, or cut at its end, fails here
// only when one of its steps failed. A run stopped from outside does not fail even then, nor does
// one whose board did not start.
TEST(ScenarioOutcome, SaysWhetherTheRunEndedAndPlayedAsItsScenarioSaysAndFailsOnlyARunPlayed)
{
    // Serves both as the ending the scenario says and as the events of the runs that match it.
    const std::vector<PowerEvent> parking_reboot = {P::Parking, P::Reboot};
    auto run_of = [](std::vector<PowerEvent> events) { return played_run(std::move(events), 20); };
    // Its power-off is not the ending the scenario says, yet its row expects no failure: the step
    // at 2000 ms lies past the 1 s set here over run_of's 20 s, so the whole scenario was never
    // played.
    ScenarioRun short_run = run_of({P::PowerOff});
    short_run.seconds = 1;
    short_run.left_out_ms = 2000;
    // The events match although a step was left out, so the line must still say the run was not
    // whole. Its 2500 ms also checks that a fraction is kept: "2.5 s".
    ScenarioRun short_but_same = run_of(parking_reboot);
    short_but_same.seconds = 2;
    short_but_same.left_out_ms = 2500;
    /* the run's length left out the steps that power the board down */
    ScenarioRun cut_at_end = run_of({P::Parking});
    cut_at_end.seconds = 1;
    cut_at_end.left_out_ms = 2000;
    // With this flag the line explains that the run's end cut the power, and the expected text
    // does not quote cut_by. The stopped run below leaves the flag alone, and there cut_by is
    // quoted in brackets.
    cut_at_end.cut_at_end = true;
    cut_at_end.cut_by = "the run's 1 s are over";
    ScenarioRun stopped = run_of({P::Parking});
    stopped.cut_by = "kxsim stopped by SIGTERM";
    // Not built by played_run, so nothing here sets played; the row expects the line for a board
    // that did not start.
    ScenarioRun unplayed;
    /* the same runs with steps that failed */
    auto with_failed = [](ScenarioRun run, std::vector<std::string> steps) {
        // The run comes in by value, so short_but_same, cut_at_end and stopped stay without failed
        // steps for their own rows.
        run.failed_steps = std::move(steps);
        return run;
    };
    // The times are part of the text and are not held against the run's seconds: 24.2 s is quoted
    // as it stands for a run of 20 s.
    const std::vector<std::string> one = {"the screen main_menu at 24.2 s"};
    // More steps than the line names: the expected text quotes the first four, joined by
    // semicolons, and counts the rest, 6 - 4 = "2 more".
    const std::vector<std::string> six = {"the tap on home at 10 s",      "the screen main_menu at 12 s",
                                          "the screen password at 14 s",  "the setup check FCW.usFcw_On = 0 at 15 s",
                                          "the screen live_view at 17 s", "the recording after the start at 30 s"};
    struct Case {
        const char *what;
        ScenarioRun run;
        bool failed;
        const char *line;
    } cases[] = {
        {"as it says", run_of(parking_reboot), false,
         "the parking scenario ended as it says: parking, then a reboot"},
        {"a power-off instead of parking", run_of({P::PowerOff}), true,
         "the parking scenario did not end as it says (parking, then a reboot): the board went through a "
         "power-off"},
        {"parking, and no power-down after it", run_of({P::Parking}), true,
         "the parking scenario did not end as it says (parking, then a reboot): the board went through parking"},
        {"nothing at all", run_of({}), true,
         "the parking scenario did not end as it says (parking, then a reboot): the board went through no "
         "parking and no power-down"},
        {"more than it says", run_of({P::McuWatchdogReset, P::Parking, P::Reboot}), true,
         "the parking scenario did not end as it says (parking, then a reboot): the board went through a "
         "reset by the microcontroller's watchdog, then parking, then a reboot"},
        {"shorter than its steps", short_run, false,
         "the parking scenario was not played whole (its step at 2 s is past the run's 1 s): the board went "
         "through a power-off, where the whole scenario ends with parking, then a reboot"},
        {"shorter, and yet as it says", short_but_same, false,
         "the parking scenario was not played whole (its step at 2.5 s is past the run's 2 s): the board went "
         "through parking, then a reboot, as the whole scenario ends"},
        {"shorter than the steps that power it down: cut at its end", cut_at_end, false,
         "the parking scenario was not played whole (its step at 2 s is past the run's 1 s): its power was cut at "
         "the run's end, as only the steps left out power the board down; until then the board went through "
         "parking, where the whole scenario ends with parking, then a reboot"},
        {"stopped from outside", stopped, false,
         "the parking scenario was not played to its end (kxsim stopped by SIGTERM): until then the board went "
         "through parking"},
        {"the board did not start", unplayed, false, "the parking scenario was not played: the board did not start"},
        /* a step that failed did not do what the scenario says, whatever the power did */
        {"as it says, a step failed", with_failed(run_of(parking_reboot), one), true,
         "the parking scenario ended as it says (parking, then a reboot) but did not play as it says: 1 of its "
         "steps failed (the screen main_menu at 24.2 s)"},
        {"otherwise, and steps failed", with_failed(run_of({P::PowerOff}), six), true,
         "the parking scenario did not end as it says (parking, then a reboot): the board went through a "
         "power-off; 6 of its steps failed (the tap on home at 10 s; the screen main_menu at 12 s; the screen "
         "password at 14 s; the setup check FCW.usFcw_On = 0 at 15 s and 2 more, said above)"},
        {"shorter than its steps, a step failed", with_failed(short_but_same, one), true,
         "the parking scenario was not played whole (its step at 2.5 s is past the run's 2 s): the board went "
         "through parking, then a reboot, as the whole scenario ends; 1 of its steps failed (the screen main_menu "
         "at 24.2 s)"},
        {"cut at its end, a step failed", with_failed(cut_at_end, one), true,
         "the parking scenario was not played whole (its step at 2 s is past the run's 1 s): its power was cut at "
         "the run's end, as only the steps left out power the board down; until then the board went through "
         "parking, where the whole scenario ends with parking, then a reboot; 1 of its steps failed (the screen "
         "main_menu at 24.2 s)"},
        {"stopped from outside, a step failed", with_failed(stopped, one), false,
         "the parking scenario was not played to its end (kxsim stopped by SIGTERM): until then the board went "
         "through parking; 1 of its steps failed (the screen main_menu at 24.2 s)"},
    };
    for (const Case &c : cases) {
        // The rows share the checks below, so a failure needs the row's name to be traced back to
        // it.
        SCOPED_TRACE(c.what);
        // Starts as the opposite of what is expected, so the check below passes only if
        // scenario_outcome_line sets the flag itself, for false as well as for true.
        bool failed = !c.failed;
        // This call fills failed and so has to come before the flag is checked. EXPECT_EQ does not
        // end the test, so a wrong line still lets the flag and the later rows be checked.
        EXPECT_EQ(scenario_outcome_line("parking", parking_reboot, c.run, failed), c.line);
        EXPECT_EQ(failed, c.failed);
    }
}

TEST(ScenarioOutcome, EventsAreSaidInOrder)
{
    // An empty list has words of its own here, while the outcome line for a run without events
    // says "no parking and no power-down".
    EXPECT_EQ(power_events_said({}), "nothing");
    EXPECT_EQ(power_events_said({P::PowerOff}), "a power-off");
    EXPECT_EQ(power_events_said({P::Parking, P::Suspend}), "parking, then a suspend");
    // The events are joined by ", then " in the order given, without sorting or merging, and each
    // reset names the chip it came from.
    EXPECT_EQ(power_events_said({P::SocWatchdogReset, P::PowerOff, P::McuReset}),
              "a reset by the SoC's watchdog, then a power-off, then a reset by the microcontroller");
    // Must differ from the plain McuReset above, or a line could not tell a watchdog's reset from
    // another reset by the same chip.
    EXPECT_EQ(power_events_said({P::McuWatchdogReset}), "a reset by the microcontroller's watchdog");
}

/* A scenario about one watchdog ends as it says only when that one reset
 * the board: a reset by the other is another ending. */
TEST(ScenarioOutcome, AResetByTheOtherWatchdogIsNotTheOneTheScenarioIsAbout)
{
    // No step is left out, cut or failed in these runs, so the verdict rests on the events alone.
    auto run_of = [](std::vector<PowerEvent> events) { return played_run(std::move(events), 50); };
    struct Case {
        const char *scenario;
        // The ending the scenario says, handed over apart from the run; went holds what the board
        // did. In the failing rows the two differ in the first event alone, and both end with a
        // power-off.
        std::vector<PowerEvent> says;
        std::vector<PowerEvent> went;
        bool failed;
        const char *line;
    } cases[] = {
        {"mcudead", {P::McuWatchdogReset, P::PowerOff}, {P::McuWatchdogReset, P::PowerOff}, false,
         "the mcudead scenario ended as it says: a reset by the microcontroller's watchdog, then a power-off"},
        {"mcudead", {P::McuWatchdogReset, P::PowerOff}, {P::SocWatchdogReset, P::PowerOff}, true,
         "the mcudead scenario did not end as it says (a reset by the microcontroller's watchdog, then a "
         "power-off): the board went through a reset by the SoC's watchdog, then a power-off"},
        {"ignagain", {P::SocWatchdogReset, P::PowerOff}, {P::SocWatchdogReset, P::PowerOff}, false,
         "the ignagain scenario ended as it says: a reset by the SoC's watchdog, then a power-off"},
        {"ignagain", {P::SocWatchdogReset, P::PowerOff}, {P::McuWatchdogReset, P::PowerOff}, true,
         "the ignagain scenario did not end as it says (a reset by the SoC's watchdog, then a power-off): the "
         "board went through a reset by the microcontroller's watchdog, then a power-off"},
    };
    for (const Case &c : cases) {
        // Each scenario name stands in two rows, so the events are added to tell them apart, as in
        // "mcudead: a reset by the SoC's watchdog, then a power-off".
        SCOPED_TRACE(std::string(c.scenario) + ": " + power_events_said(c.went));
        // Preset to the wrong answer, as in the first test, so a flag left untouched shows up.
        bool failed = !c.failed;
        EXPECT_EQ(scenario_outcome_line(c.scenario, c.says, run_of(c.went), failed), c.line);
        EXPECT_EQ(failed, c.failed);
    }
}

} // namespace
