/*
 * fcw_eval.cpp - the vehicle detectors on rendered scenes: one table row
 * per scene (box found, distance within 10 % and its error, the first
 * confirmation, the warnings against the design's and the physical truth),
 * or one line per frame with --frames. --night-table runs the night table
 * (fcw_night_table.h): a row per drive and a summary per lamp brightness,
 * for the brightnesses given (all when none is).
 *
 *   fcw_eval [--frames] SCENE...   (a name of platform/roadscene/scenes or a file)
 *   fcw_eval --night-table [LAMP_Y...]
 */
#include "fcw_night_table.h"
#include "fcw_scene.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    bool perFrame = false, nightTable = false;
    std::vector<std::string> names;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--frames") == 0)
            perFrame = true;
        else if (std::strcmp(argv[i], "--night-table") == 0)
            nightTable = true;
        else
            names.push_back(argv[i]);
    }
    if (nightTable) {
        std::vector<int> lampY;
        for (const std::string &n : names) {
            char *end = nullptr;
            const long y = std::strtol(n.c_str(), &end, 10);
            if (end == n.c_str() || *end != '\0' || y < 60 || y > 255) {
                std::fprintf(stderr, "fcw_eval: '%s' is not a lamp brightness (60..255)\n", n.c_str());
                return 2;
            }
            lampY.push_back(static_cast<int>(y));
        }
        if (lampY.empty())
            lampY = fcwscene::night_table_brightness();
        const fcwscene::NightResult r = fcwscene::run_night_table(lampY);
        std::string rows = fcwscene::table_header();
        for (const fcwscene::Evaluation &e : r.rows)
            rows += fcwscene::table_row(e);
        std::fputs(rows.c_str(), stdout);
        std::string summary = "\n" + fcwscene::night_summary_header();
        for (const fcwscene::NightSummary &s : r.summary)
            summary += fcwscene::night_summary_row(s);
        std::fputs(summary.c_str(), stdout);
        return 0;
    }
    if (names.empty()) {
        std::fprintf(stderr, "usage: fcw_eval [--frames] SCENE... | fcw_eval --night-table [LAMP_Y...]\n");
        return 2;
    }
    std::string table = fcwscene::table_header();
    for (const std::string &name : names) {
        roadscene::Scene scene;
        std::string err;
        const std::string path =
            name.find('/') != std::string::npos ? name : ldwsscene::scene_path(name);
        if (!roadscene::load_scene(path, scene, err)) {
            std::fprintf(stderr, "fcw_eval: %s\n", err.c_str());
            return 1;
        }
        std::vector<fcwscene::VehicleFrame> frames;
        fcwscene::Evaluation e = fcwscene::evaluate(scene, perFrame ? &frames : nullptr);
        for (const fcwscene::VehicleFrame &f : frames) {
            std::printf("%s %4d t=%6.2f v=%3d conf=%d box=%d [%3d %3d %3d %3d] d=%6.2f s=%6.2f "
                        "hw=%4d A=%d C=%d rttc=%7.2f | lead=%d [%5.1f %5.1f %5.1f %5.1f] d=%6.2f "
                        "close=%6.1f ttc=%6.2f",
                        scene.name.c_str(), f.index, f.t, f.speed, f.confirmed, f.box, f.left,
                        f.top, f.right, f.bottom, f.distance_m, f.speed_ms, f.headway_ms,
                        f.headway_alarm, f.collision_alarm, f.relative_ttc_s, f.lead, f.lead_left,
                        f.lead_top, f.lead_right, f.lead_bottom, f.lead_distance_m,
                        f.lead_closing_kmh, f.lead_ttc_s);
            if (f.night)
                std::printf(" | night: source=%4d row=%3d vpair=%3d lamps=%2d pairs=%2d "
                            "final=%3d edge=%3d dom=%d/%d",
                            f.night_source, f.night_row, f.vertical_pair, f.lamps, f.lamp_pairs,
                            f.lamp_pair, f.lower_edge, f.dominant, f.dominant_confirmed);
            std::printf("\n");
        }
        table += fcwscene::table_row(e);
    }
    std::fputs(table.c_str(), stdout);
    return 0;
}
