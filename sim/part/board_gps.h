/*
 * board_gps.h - what the launcher says about GPS: the fix torvan found (the
 * clock request of its first fix) and the distance the driving log holds.
 */
#pragma once

#include <cstddef>
#include <string>
#include <vector>

/* One driving-log line: "YYYYMMDDhhmmss,lat,lon,speed,course" with the
 * coordinates as ddmm.mmmm (negative south and west). */
struct DitPoint {
    double lat_deg = 0, lon_deg = 0;
    int speed = 0;
};

/* What the driving-log files under folder hold, oldest file first, read
 * line by line (lines that do not parse are skipped): how many lines, the
 * great-circle length of the track in metres (points at 0,0 are gaps), the
 * last speed; at most the first 4096 files, the others counted. */
struct DitTrack {
    size_t lines = 0;
    double metres = 0;
    int last_speed = 0;
    size_t files_left = 0;
};
DitTrack dit_track(const std::string &folder);

/* Summary lines for the service tool's work on the service port. */
std::vector<std::string> service_port_lines();
/* Summary lines for the GPS of a board root that kxsim runs (the service
 * port's among them). */
std::vector<std::string> gps_summary_lines();
