/*
 * fcw_night_table.h - the night vehicle detector over cars as night cameras
 * see them: a table of rendered drives whose car ahead varies in how bright
 * its rear lamp cores come out (about 200 to saturation), how soft their
 * edges are, the lamps' size and spacing, the camera's exposure, the road
 * (marked or not), the gap (10 to 60 m), brake lamps and oncoming traffic.
 * Each drive is evaluated against its truth (fcw_scene.h), and the rows are
 * summed per lamp brightness.
 */
#pragma once

#include "fcw_scene.h"

#include <string>
#include <vector>

namespace fcwscene {

/* One drive of the table: its lamp brightness, what varies, the scene. */
struct NightCase {
    int lamp_y = 0;
    std::string variant;
    roadscene::Scene scene;
};

/* The drives for the given lamp brightnesses (every variant of each). */
std::vector<NightCase> night_table_cases(const std::vector<int> &lampY);
/* The whole table's brightnesses: 200, 215, 225, 235, 246, 255. */
std::vector<int> night_table_brightness();

/* A brightness's drives summed: found share over all lead frames, the
 * distance error over all measured frames, the first confirmation (median
 * and latest over the drives), warnings against the design's truth. */
struct NightSummary {
    int lamp_y = 0;
    int drives = 0;
    int lead_frames = 0, found_frames = 0;
    double error_median_pct = -1, error_p95_pct = -1;
    double confirm_median_s = -1, confirm_latest_s = -1; /* -1: a drive never confirmed */
    int never_confirmed = 0;
    AlarmTally headway, collision; /* frames summed; first times not kept */
};

struct NightResult {
    std::vector<NightCase> cases;
    std::vector<Evaluation> rows; /* one per case */
    std::vector<NightSummary> summary;
};
NightResult run_night_table(const std::vector<int> &lampY);

std::string night_summary_header();
std::string night_summary_row(const NightSummary &s);

} // namespace fcwscene
