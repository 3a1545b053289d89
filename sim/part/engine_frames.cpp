/*
 * engine_frames.cpp - the engine's frames read back from the board root
 * (engine_frames.h).
 */
#include "engine_frames.h"

#include "board_files.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string_view>

namespace {

/* The pump numbers frames from 1 again when torvan starts again: a number
 * that is not above the last one begins the next run of numbers. */
template <typename T> size_t run_of(std::vector<T> &runs, uint32_t number, uint32_t &last)
{
    // An empty list opens the first run whatever the number is. Numbers 1, 2, 3, 1, 2 give run 0
    // for the first three and run 1 for the rest; a repeated number also opens a run, so numbers
    // inside one run strictly rise. The caller keeps last between calls and must pass the one that
    // goes with this list.
    if (runs.empty() || number <= last)
        runs.emplace_back();
    last = number;
    return runs.size() - 1;
}

/* The speeds the summary names, the most used first; the others are
 * counted. */
constexpr size_t kSpeedsListed = 4;

} // namespace

// Reads the record first, into tables of camera positions by run and frame number, then the
// engine's output into frames, and joins the two at the end. Frames come back in the order of the
// output, and one with no match in the record stays in the list without a position.
std::vector<EngineFrame> engine_frames(const std::string &engineOut, const std::string &record, size_t max_frames,
                                       size_t *left_out)
{
    // Frames keep the what pointers themselves, not copies of the text, so these must outlive the
    // call, as string literals do. It also lets the duplicate check below compare pointers.
    static const struct {
        const char *marker, *what;
    } kinds[] = {
        {"] LEFT WARNING", "lane departure, left"}, {"] RIGHT WARNING", "lane departure, right"},
        {"] FCW WARNING", "forward collision"},     {"] HMW WARNING", "headway"},
        {"] BnW warning", "front car start"},       {"] PD WARNING", "pedestrian"},
    };
    struct Camera {
        double at_s;
        uint32_t loop;
    };
    std::vector<std::map<uint32_t, Camera>> placed;
    size_t records = 0;
    uint32_t last = 0;
    board_scan_lines(record, 0, 0, true, [&](std::string_view text) {
        // Returning only skips this line: the scan goes on, and later records are ignored once the
        // limit is reached.
        if (records >= max_frames)
            return;
        const std::string line(text);
        double ms;
        uint32_t number, channel, fps, loop;
        unsigned long long camera;
        long long file;
        // All seven fields must parse, so a cut-off line is dropped whole; fps of 0 is refused
        // because the position is divided by it.
        if (sscanf(line.c_str(), "%lf frame %u channel %u fps %u camera %llu file %lld loop %u", &ms, &number,
                   &channel, &fps, &camera, &file, &loop) != 7 || fps == 0)
            return;
        // A file index of 0 or more gives the position, otherwise the camera's own count does.
        // File 75 at 25 fps is 3.0 s; file -1 with camera 50 at 25 fps is 2.0 s, and its loop is
        // stored as 0.
        const double at = static_cast<double>(file >= 0 ? file : static_cast<long long>(camera)) / fps;
        placed[run_of(placed, number, last)][number] = {at, file >= 0 ? loop : 0};
        records++;
    });

    std::vector<EngineFrame> frames;
    std::vector<std::vector<size_t>> runs; /* indexes into frames, by run of numbers */
    size_t past = 0; /* frames past max_frames */
    last = 0;
    board_scan_lines(engineOut, 0, 0, true, [&](std::string_view text) {
        const std::string line(text);
        const size_t at = line.find("(adas_frame_process)] frame ");
        EngineFrame f;
        if (at != std::string::npos &&
            sscanf(line.c_str() + at, "(adas_frame_process)] frame %u at %d km/h", &f.number, &f.kmh) == 2) {
            // Frames over the limit are counted but not kept. Once past is above 0 the warnings
            // that follow are ignored too, or they would be added to the last kept frame, which
            // they don't belong to.
            if (frames.size() >= max_frames) {
                past++;
                return;
            }
            f.night = line.find(" km/h by night", at) != std::string::npos;
            // The index is taken before the push below, so frames.size() is the place this frame
            // is about to get.
            runs[run_of(runs, f.number, last)].push_back(frames.size());
            frames.push_back(f);
            return;
        }
        // A warning line carries no frame number here: it goes to the latest frame line above it,
        // and one before the first frame has nowhere to go.
        if (frames.empty() || past > 0)
            return;
        /* each kind once a frame, however often the output repeats it */
        std::vector<const char *> &warnings = frames.back().warnings;
        for (const auto &k : kinds)
            if (line.find(k.marker) != std::string::npos &&
                std::find(warnings.begin(), warnings.end(), k.what) == warnings.end())
                warnings.push_back(k.what);
    });
    if (left_out != nullptr)
        *left_out = past;
    // Runs are paired by position, first with first, because frame numbers repeat from run to run
    // and can't tell them apart. Runs beyond the shorter list stay unplaced.
    for (size_t r = 0; r < runs.size() && r < placed.size(); r++)
        for (size_t i : runs[r]) {
            auto it = placed[r].find(frames[i].number);
            if (it == placed[r].end())
                continue;
            frames[i].placed = true;
            frames[i].at_s = it->second.at_s;
            frames[i].loop = it->second.loop;
        }
    return frames;
}

std::string engine_frames_line(const std::vector<EngineFrame> &frames)
{
    uintmax_t dropped = 0;
    std::map<int, size_t> speeds;
    for (size_t i = 0; i < frames.size(); i++) {
        // Numbers 3 then 7 add 3 dropped frames (4, 5 and 6). A number that falls or repeats marks
        // a new run and adds nothing, which also keeps the unsigned subtraction from wrapping.
        if (i > 0 && frames[i].number > frames[i - 1].number)
            dropped += frames[i].number - frames[i - 1].number - 1;
        speeds[frames[i].kmh]++;
    }
    std::vector<std::pair<size_t, int>> by_count;
    for (const auto &[kmh, n] : speeds)
        by_count.push_back({n, kmh});
    // Sorting through reverse iterators leaves the largest pairs first: by count, then the higher
    // speed where counts are equal.
    std::sort(by_count.rbegin(), by_count.rend());
    std::string used;
    for (size_t i = 0; i < by_count.size() && i < kSpeedsListed; i++)
        used += (i == 0 ? "" : ", ") + std::to_string(by_count[i].second) + " km/h on " +
                std::to_string(by_count[i].first);
    // With six speeds the first four are named and the last two are summed into one count of
    // frames.
    if (by_count.size() > kSpeedsListed) {
        const size_t others = by_count.size() - kSpeedsListed;
        size_t on = 0;
        for (size_t i = kSpeedsListed; i < by_count.size(); i++)
            on += by_count[i].first;
        used += ", and " + std::to_string(others) + " other speed" + (others == 1 ? "" : "s") + " on " +
                std::to_string(on) + " frame" + (on == 1 ? "" : "s");
    }
    return "frames the engine processed: " + std::to_string(frames.size()) +
           ", dropped between them: " + std::to_string(dropped) +
           " (gaps in the frame pump's numbers); speeds it used: " + (used.empty() ? "none" : used);
}

std::string engine_night_line(const std::vector<EngineFrame> &frames)
{
    const size_t night = static_cast<size_t>(
        std::count_if(frames.begin(), frames.end(), [](const EngineFrame &f) { return f.night; }));
    return "frames the engine processed by night: " + std::to_string(night) + " of " +
           std::to_string(frames.size());
}

std::vector<std::string> engine_warnings(const std::vector<EngineFrame> &frames)
{
    // Loop numbers are shown only if some placed frame comes from a repeat of the file; otherwise
    // they would add nothing.
    bool looped = false;
    for (const EngineFrame &f : frames)
        looped |= f.placed && f.loop > 0;
    std::vector<std::string> kinds;
    std::map<std::string, std::vector<size_t>> on; /* frames with the warning */
    for (size_t i = 0; i < frames.size(); i++)
        for (const char *w : frames[i].warnings) {
            // The first frame with a warning puts its kind in the list, so the lines come out in
            // order of first appearance, not in the map's alphabetical order.
            if (on[w].empty())
                kinds.push_back(w);
            // Keeps a frame from being listed twice under one kind, so the indexes strictly rise,
            // as the grouping into stretches below needs.
            if (on[w].empty() || on[w].back() != i)
                on[w].push_back(i);
        }
    auto at = [&](size_t i) {
        char buf[48];
        if (frames[i].placed)
            snprintf(buf, sizeof buf, "%.2f", frames[i].at_s);
        else
            snprintf(buf, sizeof buf, "frame %u", frames[i].number);
        return std::string(buf);
    };
    std::vector<std::string> out;
    for (const std::string &kind : kinds) {
        const std::vector<size_t> &f = on[kind];
        std::string runs;
        for (size_t i = 0; i < f.size();) {
            size_t j = i;
            // Joins neighbours in the frames list, not in the pump's numbers, so a dropped frame
            // doesn't split a stretch, while a change of loop does. Indexes 4, 5, 6, 9 in one loop
            // give two stretches, 4 to 6 and 9 alone.
            while (j + 1 < f.size() && f[j + 1] == f[j] + 1 && frames[f[j + 1]].loop == frames[f[i]].loop)
                j++;
            std::string run = at(f[i]) + (j == i ? "" : "-" + at(f[j])) + " s";
            // Loops are stored from 0 and shown from 1.
            if (looped && frames[f[i]].placed)
                run += " (loop " + std::to_string(frames[f[i]].loop + 1) + ")";
            runs += (runs.empty() ? "" : ", ") + run;
            i = j + 1;
        }
        out.push_back(kind + ": " + std::to_string(f.size()) + " frame" + (f.size() == 1 ? "" : "s") + ", " +
                      runs);
    }
    return out;
}

namespace {

std::string seconds_said(double s)
{
    char text[32];
    snprintf(text, sizeof(text), "%.1f s", s);
    return text;
}

} // namespace

std::string engine_run_line(const EngineRun &run)
{
    std::string line = std::string("adas_engine: ") +
                       (run.started ? "ran its frame loop" : "never got past its start-up waits") + ", " +
                       std::to_string(run.processed) + " frames processed";
    /* those after the moment, as the count there says them */
    if (run.until_at >= 0 && run.by_until >= 0 && run.processed > static_cast<size_t>(run.by_until))
        line += ", " + std::to_string(run.by_until) + " of them by " + run.until + " at " + seconds_said(run.until_at);
    /* the earlier starts whose frames were seen to flow */
    double frames = 0, seconds = 0, paused = 0, longest = 0;
    int pauses = 0;
    // Counts the steps between the first and last frame numbers, not the frames themselves. From
    // 100 at 10 s to 400 at 32 s with 2 s paused is 300 over 20 s, or 15.0 frames/s. Both callers
    // first check that last isn't below first. Totals add up over the spells, so longer ones weigh
    // more in the rate.
    auto count = [&](const EngineSpell &e, double end_at) {
        frames += static_cast<double>(e.last - e.first);
        seconds += end_at - e.first_at - e.paused_s;
        pauses += e.pauses;
        paused += e.paused_s;
        longest = std::max(longest, e.longest_pause_s);
    };
    /* the rate, over the time it ran less its pauses with no frames (the
     * GUI's menus and the player take the live view's frames away) */
    auto rate = [&] {
        char text[32];
        snprintf(text, sizeof(text), "%.1f", seconds > 0 ? frames / seconds : 0.0);
        return std::string(text);
    };
    auto pauses_said = [&] {
        if (pauses == 0)
            return std::string();
        char text[160];
        snprintf(text, sizeof(text), "; %.1f s in %d pause%s with no frames (the longest %.1f s) left out of the rate",
                 paused, pauses, pauses == 1 ? "" : "s", longest);
        return std::string(text);
    };
    std::string spells;
    for (const EngineSpell &e : run.earlier) {
        // A spell with no frames seen, seen at one moment only, or with numbers running backwards
        // has no span to take a rate from.
        if (e.first_at < 0 || e.last_at <= e.first_at || e.last < e.first)
            continue;
        count(e, e.last_at);
        spells += (spells.empty() ? "from " : ", from ") + seconds_said(e.first_at) + " to " + seconds_said(e.last_at);
    }
    // The last start showed no frames by the moment: either none were seen or the first came
    // later. Any rate then rests on the earlier starts alone, and without those only the opening
    // words are returned.
    if (run.first_at < 0 || run.until_at < run.first_at) {
        if (seconds <= 0)
            return line;
        return line + " (" + rate() + " frames/s while it ran before the board's restart: its frames seen " + spells +
               "; none after the restart to " + run.until +
               (run.until_at >= 0 ? " at " + seconds_said(run.until_at) : "") + pauses_said() + ")";
    }
    // An end counts only between the first frames and the moment; otherwise the last frames seen
    // close the span.
    const bool ended = run.ended_at >= run.first_at && run.ended_at <= run.until_at;
    const double end_at = ended ? run.ended_at : run.last_at;
    // A span of no length gives no rate for this start, so it is told in words and kept out of the
    // totals.
    if (end_at <= run.first_at || run.last < run.first) {
        if (seconds > 0)
            return line + " (" + rate() + " frames/s while it ran before the board's restart: its frames seen " +
                   spells + "; after the restart seen at " + seconds_said(run.first_at) + " only, none after them to " +
                   run.until + " at " + seconds_said(run.until_at) + pauses_said() + ")";
        line += ended ? " (its frames first seen at its end at " + seconds_said(end_at) + ")"
                      : " (its frames seen at " + seconds_said(run.first_at) + " only, none after them to " +
                            run.until + " at " + seconds_said(run.until_at) + ")";
        return line;
    }
    /* the last start: to its end, its last frames or the moment */
    const bool stopped = !ended && run.until_at - end_at > kEngineStoppedS;
    // Filled by position, so the order here must follow the fields of EngineSpell.
    EngineSpell now{run.first_at, run.first, run.last_at, run.last, run.pauses, run.paused_s, run.longest_pause_s};
    count(now, end_at);
    std::string last;
    if (ended)
        last = " to its end at " + seconds_said(end_at) + ", " + seconds_said(run.until_at - end_at) + " before " +
               run.until;
    else if (stopped)
        last = " to its last at " + seconds_said(end_at) + "; none came in the " + seconds_said(run.until_at - end_at) +
               " from then to " + run.until;
    else
        last = " to " + run.until + " at " + seconds_said(run.until_at);
    if (spells.empty())
        return line + " (" + rate() + " frames/s from its first frames seen at " + seconds_said(run.first_at) + last +
               pauses_said() + ")";
    return line + " (" + rate() + " frames/s over the times it ran, the board's restarts left out: its frames seen " +
           spells + ", then from " + seconds_said(run.first_at) + last + pauses_said() + ")";
}

std::string engine_report_line(const std::string &report, double seen_at, double looked_at)
{
    if (report.empty())
        return "torvan received no driver-assistance results";
    // A negative time means it isn't known. The time the report was seen wins over the time of the
    // last look, and with neither the line says only that it was found after the run.
    const std::string when = seen_at >= 0    ? "seen in its log at " + seconds_said(seen_at)
                             : looked_at >= 0 ? "in its log after the launcher's last look at it, at " +
                                                    seconds_said(looked_at)
                                              : "in its log after the run";
    return "torvan's latest report on the engine's results, " + when +
           " (it reports now and then, not at each result): " + report;
}
