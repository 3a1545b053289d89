/*
 * fcw_night_table.cpp - the night table's drives and their sums per lamp
 * brightness.
 *
 * Two drives at 70 km/h on an unlit two-lane road: "sweep", the car ahead
 * pulls away from 10 m to 60 m and falls back to about 18 m; and "brake",
 * the car ahead is followed at 20-25 m with oncoming cars passing, brakes
 * (brake lamps lit) and then pulls away to about 45 m. The brake drive is
 * also run with one thing changed at a time: no lane markings, a sharp or
 * a wide soft edge, a shorter or longer exposure, smaller or larger lamps,
 * lamps closer together or further apart, no oncoming traffic, and the
 * lamps drawn as a flat red core rather than as a colour camera records
 * them (a core that turns white as it nears saturation, a red edge).
 */
#include "fcw_night_table.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace fcwscene {

namespace {

struct Variant {
    const char *name;
    const char *drive; /* sweep or brake */
    const char *lamps; /* extra keys of the car ahead's first line */
    const char *scene; /* extra scene lines */
    bool unmarked, oncoming;
};

constexpr Variant kVariants[] = {
    {"sweep 10-60 m", "sweep", "bloom=0.08", "", false, false},
    {"brake, oncoming", "brake", "bloom=0.08", "", false, true},
    {"brake, no markings", "brake", "bloom=0.08", "", true, true},
    {"brake, sharp edge", "brake", "bloom=0", "", false, true},
    {"brake, wide soft edge", "brake", "bloom=0.15", "", false, true},
    {"brake, exposure 0.85", "brake", "bloom=0.08", "exposure 0.85\n", false, true},
    {"brake, exposure 1.2", "brake", "bloom=0.08", "exposure 1.2\n", false, true},
    {"brake, lamps 0.6x", "brake", "bloom=0.08 lampsize=0.6", "", false, true},
    {"brake, lamps 1.4x", "brake", "bloom=0.08 lampsize=1.4", "", false, true},
    {"brake, lamps 1.1 m apart", "brake", "bloom=0.08 lampspacing=1.1", "", false, true},
    {"brake, lamps 1.6 m apart", "brake", "bloom=0.08 lampspacing=1.6", "", false, true},
    {"brake, no oncoming", "brake", "bloom=0.08", "", false, false},
    {"brake, flat red core", "brake", "bloom=0.08 lamplook=flat", "", false, true},
};

std::string drive_text(const Variant &v, int lampY)
{
    std::string lamps = "lamp=" + std::to_string(lampY) + " " + v.lamps;
    if (lamps.find("lamplook=") == std::string::npos)
        lamps += " lamplook=camera";
    std::string t = "duration 30\nlight night\n" + std::string(v.scene);
    t += v.unmarked ? "road lanes=2 lane=1 width=3.5 left=none right=none inner=none\n"
                    : "road lanes=2 lane=1 width=3.5 line=0.15 dash=8 gap=12 left=solid right=solid "
                      "inner=dashed\n";
    t += "speed at=0 kmh=70\nspeed at=30 kmh=70\n";
    if (std::string(v.drive) == "sweep") {
        t += "vehicle id=1 at=0 gap=10 lane=1 kmh=70 colour=grey " + lamps + "\n"
             "vehicle id=1 at=1 kmh=90\nvehicle id=1 at=9 kmh=90\nvehicle id=1 at=10 kmh=70\n"
             "vehicle id=1 at=13 kmh=70\nvehicle id=1 at=14 kmh=60\nvehicle id=1 at=28 kmh=60\n"
             "vehicle id=1 at=29 kmh=70\nvehicle id=1 at=30 kmh=70\n";
    } else {
        t += "vehicle id=1 at=0 gap=22 lane=1 kmh=70 colour=grey " + lamps + "\n"
             "vehicle id=1 at=8 kmh=72\nvehicle id=1 at=12 kmh=68\n"
             "vehicle id=1 at=14 kmh=66 brake=1\nvehicle id=1 at=17 kmh=66 brake=0\n"
             "vehicle id=1 at=19 kmh=70\nvehicle id=1 at=22 kmh=85\nvehicle id=1 at=30 kmh=85\n";
    }
    if (v.oncoming)
        t += "vehicle id=2 at=0 gap=120 lane=0 kmh=60 type=oncoming colour=white\n"
             "vehicle id=3 at=6 gap=150 lane=0 kmh=70 type=oncoming colour=grey\n"
             "vehicle id=4 at=13 gap=130 lane=0 kmh=50 type=oncoming colour=black\n"
             "vehicle id=5 at=21 gap=160 lane=0 kmh=80 type=oncoming colour=silver\n";
    return t;
}

void add(AlarmTally &sum, const AlarmTally &t)
{
    sum.frames += t.frames;
    sum.design_frames += t.design_frames;
    sum.physical_frames += t.physical_frames;
    sum.unfounded += t.unfounded;
}

} // namespace

std::vector<int> night_table_brightness() { return {200, 215, 225, 235, 246, 255}; }

std::vector<NightCase> night_table_cases(const std::vector<int> &lampY)
{
    std::vector<NightCase> cases;
    for (int y : lampY) {
        for (const Variant &v : kVariants) {
            NightCase c;
            c.lamp_y = y;
            c.variant = v.name;
            const std::string name = "lamps " + std::to_string(y) + ", " + v.name;
            std::string err;
            if (!roadscene::parse_scene("scene night_table\n" + drive_text(v, y), name, c.scene, err)) {
                std::fprintf(stderr, "night table: %s\n", err.c_str());
                continue;
            }
            c.scene.name = name;
            cases.push_back(std::move(c));
        }
    }
    return cases;
}

NightResult run_night_table(const std::vector<int> &lampY)
{
    NightResult r;
    r.cases = night_table_cases(lampY);
    std::map<int, std::vector<size_t>> byY;
    for (size_t i = 0; i < r.cases.size(); i++) {
        r.rows.push_back(evaluate(r.cases[i].scene));
        byY[r.cases[i].lamp_y].push_back(i);
    }
    for (int y : lampY) {
        NightSummary s;
        s.lamp_y = y;
        std::vector<double> errors, confirms;
        for (size_t i : byY[y]) {
            const Evaluation &e = r.rows[i];
            s.drives++;
            s.lead_frames += e.lead_frames;
            s.found_frames += e.found_frames;
            errors.insert(errors.end(), e.errors_pct.begin(), e.errors_pct.end());
            if (e.first_confirmed_t < 0)
                s.never_confirmed++;
            else
                confirms.push_back(e.first_confirmed_t);
            add(s.headway, e.headway);
            add(s.collision, e.collision);
        }
        s.error_median_pct = percentile(errors, 0.5);
        s.error_p95_pct = percentile(errors, 0.95);
        s.confirm_median_s = percentile(confirms, 0.5);
        s.confirm_latest_s = confirms.empty() ? -1 : *std::max_element(confirms.begin(), confirms.end());
        r.summary.push_back(s);
    }
    return r;
}

std::string night_summary_header()
{
    return "| lamp core | drives | found | dist. error median / p95 | first confirmed median / "
           "latest (never) | headway alarm / design truth / unfounded frames | collision alarm / "
           "design truth / unfounded frames |\n"
           "|---|---|---|---|---|---|---|\n";
}

std::string night_summary_row(const NightSummary &s)
{
    char buf[400];
    std::snprintf(buf, sizeof buf,
                  "| %d | %d | %d of %d (%.1f %%) | %.1f %% / %.1f %% | %.2f s / %.2f s (%d) | "
                  "%d / %d / %d | %d / %d / %d |\n",
                  s.lamp_y, s.drives, s.found_frames, s.lead_frames,
                  s.lead_frames > 0 ? 100.0 * s.found_frames / s.lead_frames : 0.0,
                  s.error_median_pct, s.error_p95_pct, s.confirm_median_s, s.confirm_latest_s,
                  s.never_confirmed, s.headway.frames, s.headway.design_frames, s.headway.unfounded,
                  s.collision.frames, s.collision.design_frames, s.collision.unfounded);
    return buf;
}

} // namespace fcwscene
