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
    int left_out_ms = -1;   /* the first step the run's length left out (-1: none) */
    std::string cut_by;     /* what cut the board's power from outside ("" nothing) */
    /* only the steps the run's length left out would have the board
     * powered down: its power was cut at the run's end, as a stop cuts it
     * (cut_by then says that, and is no cut from outside) */
    bool cut_at_end = false;
    std::vector<PowerEvent> events; /* what the board's power went through, in order */
    /* what did not do what the scenario says, in order: each step whose
     * check failed (a screen that did not come, a setup file that does not
     * hold what the steps set...) and each start of the board with a card
     * after which it did not record, with when ("the screen main_menu at
     * 24.2 s") */
    std::vector<std::string> failed_steps;
};

/* One line on whether the run of the scenario name ended as it says (says):
 * "the parking scenario ended as it says: parking, then a reboot", or "did
 * not end as it says", with what the board went through. A run cut from
 * outside, or not played whole (its length left steps out; its power cut
 * at its end where only those steps would have it powered down), or not
 * played at all is said to be so and not judged. Steps that failed are said after
 * that, the first few named. failed is true for a run played whole that did
 * not end as it says, and for a run played (whole or not, not cut) with a
 * step that failed. */
std::string scenario_outcome_line(const std::string &name, const std::vector<PowerEvent> &says,
                                  const ScenarioRun &run, bool &failed);
