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

bool scenario_run_short(const ScenarioRun &run)
{
    return run.left_out_ms >= 0 || run.seconds < run.length_s;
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
    if (scenario_run_short(run)) {
        const std::string run_s = seconds_of(run.seconds * 1000);
        const std::string left_out = run.left_out_ms >= 0 ? seconds_of(run.left_out_ms) : "";
        /* "the run's 3 s of the scenario's 15 s; its step at 5 s is past
         * them", or where only a step tells: "its step at 30 s is past the
         * run's 25 s" */
        const std::string span =
            run.seconds < run.length_s
                ? "the run's " + run_s + " of the scenario's " + seconds_of(run.length_s * 1000) +
                      (left_out.empty() ? "" : "; its step at " + left_out + " is past them")
                : "its step at " + left_out + " is past the run's " + run_s;
        /* all the scenario says came within the run's seconds: "within the
         * run's 7 s of the scenario's 15 s", "within the run's 25 s, its
         * step at 30 s left out" */
        const bool within =
            run.events_in_seconds >= 0 && static_cast<size_t>(run.events_in_seconds) >= run.events.size();
        const std::string within_said =
            "within the run's " + run_s +
            (run.seconds < run.length_s ? " of the scenario's " + seconds_of(run.length_s * 1000) : "") +
            (left_out.empty() ? "" : ", its step at " + left_out + " left out");
        if (same && within && !run.cut_at_end)
            return steps.empty() ? scenario + " ended as it says: " + power_events_said(says) + " (all " +
                                       within_said + ", not played whole)"
                                 : scenario + " ended as it says (" + power_events_said(says) + ", all " +
                                       within_said + ", not played whole) but did not play as it says: " + steps;
        return scenario + " was not played whole (" + span + "): " +
               (run.cut_at_end ? "its power was cut at the run's end, as its end steps would not surely power the "
                                 "board down (" + run.cut_why + "); until then the board went through "
                               : "the board went through ") +
               did +
               (same ? ", as the whole scenario ends" : ", where the whole scenario ends with " + power_events_said(says)) +
               and_steps;
    }
    if (same)
        return steps.empty() ? scenario + " ended as it says: " + power_events_said(says)
                             : scenario + " ended as it says (" + power_events_said(says) +
                                   ") but did not play as it says: " + steps;
    failed = true;
    return scenario + " did not end as it says (" + power_events_said(says) + "): the board went through " + did +
           and_steps;
}

std::string power_commands_said(const std::vector<std::string> &commands)
{
    if (commands.empty())
        return "none";
    std::string said = std::to_string(commands.size()) + (commands.size() == 1 ? ": " : ", in order: ");
    for (size_t i = 0; i < commands.size(); i++)
        said += (i == 0 ? "" : ", ") + commands[i];
    return said;
}
