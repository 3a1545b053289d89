/*
 * scenario_outcome_test.cpp - the summary's line on whether a run ended as
 * its scenario says, and when a run fails for it.
 */
#include "scenario_outcome.h"

#include <gtest/gtest.h>

namespace {

using P = PowerEvent;

namespace {

/* A run played for seconds, its scenario's whole length, its board's power
 * through events. */
ScenarioRun played_run(std::vector<PowerEvent> events, int seconds)
{
    // Fields not set here keep the header's defaults: left_out_ms -1, no cut, events_in_seconds -1
    // and no failed steps. Such a run passes both early returns in scenario_outcome_line and is
    // judged on its events alone.
    ScenarioRun run;
    run.played = true;
    run.seconds = seconds;
    // Length and seconds must be equal for the run to count as whole: with 20 and 20,
    // scenario_run_short finds 20 < 20 false and no step left out. A length left at 0 would pass
    // as whole too, but short_of needs the real one to be shorter than.
    run.length_s = seconds;
    run.events = std::move(events);
    return run;
}

} // namespace

// Each row of the table pairs a run with the exact line and the failed flag expected for the same
// scenario, "parking", which says parking, then a reboot. The runs are built first, each changing
// a field or two of a whole run so that it takes another branch of scenario_outcome_line. The
// wording is compared in full, so a change to any phrase there has to be made here as well.
TEST(ScenarioOutcome, SaysWhetherTheRunEndedAndPlayedAsItsScenarioSaysAndFailsOnlyARunPlayed)
{
    const std::vector<PowerEvent> parking_reboot = {P::Parking, P::Reboot};
    // The 20 here becomes both seconds and length_s, and is where "the scenario's 20 s" in the
    // expected lines comes from.
    auto run_of = [](std::vector<PowerEvent> events) { return played_run(std::move(events), 20); };
    /* runs shorter than the scenario's 20 s */
    auto short_of = [&](std::vector<PowerEvent> events, int seconds, int left_out_ms) {
        ScenarioRun run = run_of(std::move(events));
        // Only seconds changes; length_s stays 20 from run_of, which is what makes the run short
        // even when left_out_ms is -1.
        run.seconds = seconds;
        run.left_out_ms = left_out_ms;
        // With 0 events inside the run's seconds, 0 >= 2 is false for a run through parking and a
        // reboot, so matching events alone do not earn "ended as it says". Runs that need another
        // count set it afterwards.
        run.events_in_seconds = 0;
        return run;
    };
    // The left-out step is given in ms and said in seconds: 2000 reads "2 s", and the 2500 of the
    // next run reads "2.5 s".
    ScenarioRun short_run = short_of({P::PowerOff}, 1, 2000);
    ScenarioRun short_but_same = short_of(parking_reboot, 2, 2500);
    /* every step fitted, and the end steps powered it down */
    ScenarioRun short_every_step = short_of(parking_reboot, 6, -1);
    // One of the two events came in time, and 1 >= 2 is still false: a single late event is enough
    // to have the run said as not played whole.
    short_every_step.events_in_seconds = 1;
    /* all the scenario says came within the run's seconds */
    ScenarioRun short_within = short_of(parking_reboot, 7, -1);
    // 2 >= 2 holds, so together with the same events and no cut this takes the branch that says
    // "ended as it says", with "not played whole" added.
    short_within.events_in_seconds = 2;
    /* a length of its own (a video's) at which a step is left out */
    ScenarioRun step_past_its_length = short_of({P::PowerOff}, 25, 30000);
    // Seconds and length are now both 25, so only left_out_ms makes the run short. That picks the
    // other form of the span, "its step at 30 s is past the run's 25 s", with no mention of the
    // scenario's length.
    step_past_its_length.length_s = 25;
    /* the end steps would not surely power the board down from where it was */
    auto cut_of = [&](std::vector<PowerEvent> events, int seconds, int left_out_ms, const char *why) {
        ScenarioRun run = short_of(std::move(events), seconds, left_out_ms);
        // This replaces the 0 from short_of, so that every event counts as within the seconds. For
        // cut_and_same the events match too, which leaves cut_at_end as the one thing that keeps
        // the line from saying "ended as it says".
        run.events_in_seconds = static_cast<int>(run.events.size());
        run.cut_at_end = true;
        run.cut_why = why;
        // cut_by is filled although the cut is not from outside: cut_at_end has to keep the first
        // early return from taking it for one. This text shows up in no expected line; cut_why is
        // given instead.
        run.cut_by = "the run's " + std::to_string(seconds) + " s are over";
        return run;
    };
    ScenarioRun cut_at_end = cut_of({P::Parking}, 1, 2000, "only the steps left out do");
    // No events at all: the line says "no parking and no power-down" here, not the "nothing" that
    // power_events_said gives for an empty list.
    ScenarioRun cut_not_parked =
        cut_of({}, 3, -1, "the ignition on powers down only a parked board, and it was not parked");
    /* everything the scenario says came, and the power was still cut: no
     * more than not played whole */
    ScenarioRun cut_and_same = cut_of(parking_reboot, 12, -1, "the board was in install mode");
    // Parking alone differs from what the scenario says and would fail a whole run. With cut_by
    // set and cut_at_end false, the function returns before it compares events, so failed stays
    // false.
    ScenarioRun stopped = run_of({P::Parking});
    stopped.cut_by = "kxsim stopped by SIGTERM";
    // played is false and cut_by empty, so the first check lets it through and the second one
    // returns. The order matters for a run that is both cut and unplayed: it would be said as cut.
    ScenarioRun unplayed;
    /* the same runs with steps that failed */
    auto with_failed = [](ScenarioRun run, std::vector<std::string> steps) {
        // The run is taken by value, so short_within, cut_at_end and the others stay without
        // failed steps for the rows that use them plain.
        run.failed_steps = std::move(steps);
        return run;
    };
    const std::vector<std::string> one = {"the screen main_menu at 24.2 s"};
    // Six is past the four that failed_steps_said names: the first four are joined by "; " and 6 -
    // 4 = 2 are left for "and 2 more, said above".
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
        {"longer than the scenario", [&] { ScenarioRun r = run_of(parking_reboot); r.seconds = 25; return r; }(),
         false, "the parking scenario ended as it says: parking, then a reboot"},
        {"shorter than its steps", short_run, false,
         "the parking scenario was not played whole (the run's 1 s of the scenario's 20 s; its step at 2 s is past "
         "them): the board went through a power-off, where the whole scenario ends with parking, then a reboot"},
        {"shorter, and yet as it says", short_but_same, false,
         "the parking scenario was not played whole (the run's 2 s of the scenario's 20 s; its step at 2.5 s is "
         "past them): the board went through parking, then a reboot, as the whole scenario ends"},
        {"shorter, every step in it", short_every_step, false,
         "the parking scenario was not played whole (the run's 6 s of the scenario's 20 s): the board went "
         "through parking, then a reboot, as the whole scenario ends"},
        {"shorter, all it says within its seconds", short_within, false,
         "the parking scenario ended as it says: parking, then a reboot (all within the run's 7 s of the "
         "scenario's 20 s, not played whole)"},
        {"its own length, a step past it", step_past_its_length, false,
         "the parking scenario was not played whole (its step at 30 s is past the run's 25 s): the board went "
         "through a power-off, where the whole scenario ends with parking, then a reboot"},
        {"shorter than the steps that power it down: cut at its end", cut_at_end, false,
         "the parking scenario was not played whole (the run's 1 s of the scenario's 20 s; its step at 2 s is past "
         "them): its power was cut at the run's end, as its end steps would not surely power the board down (only "
         "the steps left out do); until then the board went through parking, where the whole scenario ends with "
         "parking, then a reboot"},
        {"every step in it, the board not where its end steps power it down: cut", cut_not_parked, false,
         "the parking scenario was not played whole (the run's 3 s of the scenario's 20 s): its power was cut at "
         "the run's end, as its end steps would not surely power the board down (the ignition on powers down only "
         "a parked board, and it was not parked); until then the board went through no parking and no power-down, "
         "where the whole scenario ends with parking, then a reboot"},
        {"cut at its end after all it says", cut_and_same, false,
         "the parking scenario was not played whole (the run's 12 s of the scenario's 20 s): its power was cut at "
         "the run's end, as its end steps would not surely power the board down (the board was in install mode); "
         "until then the board went through parking, then a reboot, as the whole scenario ends"},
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
         "the parking scenario was not played whole (the run's 2 s of the scenario's 20 s; its step at 2.5 s is "
         "past them): the board went through parking, then a reboot, as the whole scenario ends; 1 of its steps "
         "failed (the screen main_menu at 24.2 s)"},
        {"all it says within its seconds, a step failed", with_failed(short_within, one), true,
         "the parking scenario ended as it says (parking, then a reboot, all within the run's 7 s of the "
         "scenario's 20 s, not played whole) but did not play as it says: 1 of its steps failed (the screen "
         "main_menu at 24.2 s)"},
        {"cut at its end, a step failed", with_failed(cut_at_end, one), true,
         "the parking scenario was not played whole (the run's 1 s of the scenario's 20 s; its step at 2 s is past "
         "them): its power was cut at the run's end, as its end steps would not surely power the board down (only "
         "the steps left out do); until then the board went through parking, where the whole scenario ends with "
         "parking, then a reboot; 1 of its steps failed (the screen main_menu at 24.2 s)"},
        {"stopped from outside, a step failed", with_failed(stopped, one), false,
         "the parking scenario was not played to its end (kxsim stopped by SIGTERM): until then the board went "
         "through parking; 1 of its steps failed (the screen main_menu at 24.2 s)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as the opposite of what is expected, so a path that returned without writing
        // failed would be caught. The call has to come before the check of failed, since it fills
        // it by reference.
        bool failed = !c.failed;
        EXPECT_EQ(scenario_outcome_line("parking", parking_reboot, c.run, failed), c.line);
        EXPECT_EQ(failed, c.failed);
    }
}

TEST(ScenarioOutcome, EventsAreSaidInOrder)
{
    // An empty list has its own word, and ", then " goes only before the second and later events.
    EXPECT_EQ(power_events_said({}), "nothing");
    EXPECT_EQ(power_events_said({P::PowerOff}), "a power-off");
    EXPECT_EQ(power_events_said({P::Parking, P::Suspend}), "parking, then a suspend");
    EXPECT_EQ(power_events_said({P::SocWatchdogReset, P::PowerOff, P::McuReset}),
              "a reset by the SoC's watchdog, then a power-off, then a reset by the microcontroller");
    EXPECT_EQ(power_events_said({P::McuWatchdogReset}), "a reset by the microcontroller's watchdog");
}

/* A scenario about one watchdog ends as it says only when that one reset
 * the board: a reset by the other is another ending. */
TEST(ScenarioOutcome, AResetByTheOtherWatchdogIsNotTheOneTheScenarioIsAbout)
{
    // The 50 s are both the run's seconds and its length, so the runs are whole, and the number
    // appears in no expected line.
    auto run_of = [](std::vector<PowerEvent> events) { return played_run(std::move(events), 50); };
    struct Case {
        const char *scenario;
        // says is what the scenario promises and went what the board did; the two are compared
        // element by element, in order.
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
        // Each scenario name stands in two rows, so the trace adds the events to tell which one
        // failed.
        SCOPED_TRACE(std::string(c.scenario) + ": " + power_events_said(c.went));
        bool failed = !c.failed;
        EXPECT_EQ(scenario_outcome_line(c.scenario, c.says, run_of(c.went), failed), c.line);
        EXPECT_EQ(failed, c.failed);
    }
}

} // namespace

/* The power commands a run's board sent and received are listed by name
 * after how many there were: a command's value on the wire (1 for power on,
 * 0 for power off) never stands where it reads as a count. */
TEST(ScenarioOutcome, PowerCommandsAreCountedAndNamedNeverGivenByTheirValues)
{
    const struct {
        // Repeated names are neither merged nor sorted: the last row has two distinct names, each
        // twice, and is counted as 4. A single command drops "in order" from its line.
        std::vector<std::string> commands;
        const char *said;
    } cases[] = {
        {{}, "none"},
        {{"power off"}, "1: power off"},
        {{"parking mode", "reboot"}, "2, in order: parking mode, reboot"},
        {{"power on (the link's own at its start)", "power off (torvan's)", "power on (the link's own at its start)",
          "power off (torvan's)"},
         "4, in order: power on (the link's own at its start), power off (torvan's), power on (the link's own at its "
         "start), power off (torvan's)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(power_commands_said(c.commands), c.said);
}
