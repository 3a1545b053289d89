/*
 * scenario_outcome.cpp - how a scenario says the board's power goes, and
 * whether a run went so (scenario_outcome.h).
 */
#include "scenario_outcome.h"

#include <cstdio>

namespace {

const char *event_said(PowerEvent event)
{
    switch (event) {
    case PowerEvent::Parking: return "parking";
    case PowerEvent::PowerOff: return "a power-off";
    case PowerEvent::Reboot: return "a reboot";
    case PowerEvent::Suspend: return "a suspend";
    case PowerEvent::McuReset: return "a reset by the microcontroller";
    case PowerEvent::SocWatchdogReset: return "a reset by the SoC's watchdog";
    case PowerEvent::McuWatchdogReset: return "a reset by the microcontroller's watchdog";
    }
    return "?";
}

/* A time in ms as seconds: "30 s", "2.5 s". */
std::string seconds_of(int ms)
{
    char text[32];
    snprintf(text, sizeof(text), "%g s", ms / 1000.0);
    return text;
}

/* The steps a run names in its outcome line; the rest are counted (each
 * was said when it failed). */
constexpr size_t kFailedStepsNamed = 4;

/* "2 of its steps failed (the screen main_menu at 24.2 s; the setup check
 * FCW.usFcw_On = 0 at 30.1 s)"; "" for none. */
std::string failed_steps_said(const std::vector<std::string> &steps)
{
    if (steps.empty())
        return "";
    std::string named;
    for (size_t i = 0; i < steps.size() && i < kFailedStepsNamed; i++)
        named += (i == 0 ? "" : "; ") + steps[i];
    if (steps.size() > kFailedStepsNamed)
        named += " and " + std::to_string(steps.size() - kFailedStepsNamed) + " more, said above";
    return std::to_string(steps.size()) + " of its steps failed (" +
           named + ")";
}

} // namespace

std::string power_events_said(const std::vector<PowerEvent> &events)
{
    if (events.empty())
        return "nothing";
    std::string out;
    for (PowerEvent event : events)
        out += (out.empty() ? "" : ", then ") + std::string(event_said(event));
    return out;
}

std::string scenario_outcome_line(const std::string &name, const std::vector<PowerEvent> &says,
                                  const ScenarioRun &run, bool &failed)
{
    failed = false;
    const std::string scenario = "the " + name + " scenario";
    const std::string did = run.events.empty() ? "no parking and no power-down" : power_events_said(run.events);
    const std::string steps = failed_steps_said(run.failed_steps);
    const std::string and_steps = steps.empty() ? "" : "; " + steps;
    if (!run.cut_by.empty() && !run.cut_at_end)
        return scenario + " was not played to its end (" + run.cut_by + "): until then the board went through " +
               did + and_steps;
    if (!run.played)
        return scenario + " was not played: the board did not start";
    /* a step that failed did not do what the scenario says, however far
     * the run went */
    failed = !steps.empty();
    const bool same = run.events == says;
    if (run.left_out_ms >= 0)
        return scenario + " was not played whole (its step at " + seconds_of(run.left_out_ms) + " is past the run's " +
               seconds_of(run.seconds * 1000) + "): " +
               (run.cut_at_end ? "its power was cut at the run's end, as only the steps left out power the board "
                                 "down; until then the board went through "
                               : "the board went through ") +
               did +
               (same ? ", as the whole scenario ends" : ", where the whole scenario ends with " + power_events_said(says)) +
               and_steps;
    if (same)
        return steps.empty() ? scenario + " ended as it says: " + power_events_said(says)
                             : scenario + " ended as it says (" + power_events_said(says) +
                                   ") but did not play as it says: " + steps;
    failed = true;
    return scenario + " did not end as it says (" + power_events_said(says) + "): the board went through " + did +
           and_steps;
}
