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
    case PowerEvent::WatchdogReset: return "a watchdog reset";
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
    if (!run.cut_by.empty())
        return scenario + " was not played to its end (" + run.cut_by + "): until then the board went through " +
               did;
    if (!run.played)
        return scenario + " was not played: the board did not start";
    const bool same = run.events == says;
    if (run.left_out_ms >= 0)
        return scenario + " was not played whole (its step at " + seconds_of(run.left_out_ms) + " is past the run's " +
               seconds_of(run.seconds * 1000) + "): the board went through " + did +
               (same ? ", as the whole scenario ends" : ", where the whole scenario ends with " + power_events_said(says));
    if (same)
        return scenario + " ended as it says: " + power_events_said(says);
    failed = true;
    return scenario + " did not end as it says (" + power_events_said(says) + "): the board went through " + did;
}
