/*
 * scenario_outcome.h - how a scenario says the board's power goes, and
 * whether a run went so.
 *
 * What a scenario is about is what torvan's power policy and the board's
 * watchdogs do: parking at ignition off or a power-off, a reboot when the
 * ignition comes back, a suspend when the board heats, a reset ... Each
 * scenario says in its row of the launcher's table (scenario.cpp) the power
 * events its board goes through, in order; the launcher records those the
 * board went through, and the summary says in one line whether they were
 * the same. A run that did not end as its scenario says fails.
 */
#pragma once

#include <string>
#include <vector>

enum class PowerEvent {
    Parking,       /* torvan switched the board to parking (its command reached the microcontroller) */
    PowerOff,      /* the board powered down cleanly, on torvan's command: for a power-off, */
    Reboot,        /* a reboot, */
    Suspend,       /* a suspend, */
    McuReset,      /* or a reset by the microcontroller */
    SocWatchdogReset, /* the SoC's watchdog ran out and reset the board */
    McuWatchdogReset, /* the microcontroller's watchdog ran out and reset the board */
};

/* The events in words, in order: "parking, then a reboot"; "nothing" for none. */
std::string power_events_said(const std::vector<PowerEvent> &events);

/* What a run of a scenario came to. */
struct ScenarioRun {
    bool played = false;    /* the board started and the scenario's steps were played */
    int seconds = 0;        /* the run's length */
    /* the scenario's length, as kxsim --list and the run's first line give
     * it: a run shorter than that is not played whole, whichever of its
     * steps fit (0: taken as the run's own) */
    int length_s = 0;
    int left_out_ms = -1;   /* the first step the run's length left out (-1: none) */
    std::string cut_by;     /* what cut the board's power from outside ("" nothing) */
    /* a run not played whole whose end steps would not surely have the
     * board powered down from where it was: its power was cut at the run's
     * end, as a stop cuts it (cut_by then says that, and is no cut from
     * outside), and cut_why says why the end steps were not played */
    bool cut_at_end = false;
    std::string cut_why;
    std::vector<PowerEvent> events; /* what the board's power went through, in order */
    /* how many of events had come when the run's seconds were over (-1:
     * not known) */
    int events_in_seconds = -1;
    /* what did not do what the scenario says, in order: each step whose
     * check failed (a screen that did not come, a setup file that does not
     * hold what the steps set...) and each start of the board with a card
     * after which it did not record, with when ("the screen main_menu at
     * 24.2 s") */
    std::vector<std::string> failed_steps;
};

/* The run is shorter than its scenario (its length, or a step it left out). */
bool scenario_run_short(const ScenarioRun &run);

/* One line on whether the run of the scenario name ended as it says (says):
 * "the parking scenario ended as it says: parking, then a reboot", or "did
 * not end as it says", with what the board went through. A run cut from
 * outside, or not played whole (shorter than its scenario; its power cut at
 * its end where its end steps would not surely have it powered down), or
 * not played at all is said to be so and not judged; a run not played whole
 * whose board went through all the scenario says within its seconds is said
 * to have ended as it says, within them. Steps that failed are said after
 * that, the first few named. failed is true for a run played whole that did
 * not end as it says, and for a run played (whole or not, not cut) with a
 * step that failed. */
std::string scenario_outcome_line(const std::string &name, const std::vector<PowerEvent> &says,
                                  const ScenarioRun &run, bool &failed);

/* Power commands as the summary lists them: how many, then each by its
 * name in the order they came ("2, in order: parking mode, reboot"), or
 * "none". A command's number on the wire is no count: only names are
 * given. */
std::string power_commands_said(const std::vector<std::string> &commands);
