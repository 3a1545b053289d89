/*
 * fcw_eval.cpp - the day vehicle detector on rendered scenes: one table
 * row per scene (box found, distance within 10 %, alarms against the
 * truth), or one line per frame with --frames.
 *
 *   fcw_eval [--frames] SCENE...   (a name of platform/roadscene/scenes or a file)
 */
#include "fcw_scene.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    bool perFrame = false;
    std::vector<std::string> names;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--frames") == 0)
            perFrame = true;
        else
            names.push_back(argv[i]);
    }
    if (names.empty()) {
        std::fprintf(stderr, "usage: fcw_eval [--frames] SCENE...\n");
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
                            "final=%3d edge=%3d",
                            f.night_source, f.night_row, f.vertical_pair, f.lamps, f.lamp_pairs,
                            f.lamp_pair, f.lower_edge);
            std::printf("\n");
        }
        table += fcwscene::table_row(e);
    }
    std::fputs(table.c_str(), stdout);
    return 0;
}
