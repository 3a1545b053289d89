/*
 * board_gps.h - what the launcher says about GPS: the fix torvan found (the
 * clock request of its first fix) and the distance the driving log holds.
 */
#pragma once

#include <string>
#include <vector>

/* One driving-log line: "YYYYMMDDhhmmss,lat,lon,speed,course" with the
 * coordinates as ddmm.mmmm (negative south and west). */
struct DitPoint {
    double lat_deg = 0, lon_deg = 0;
    int speed = 0;
};

/* The points of the driving-log files under folder, oldest file first;
 * lines that do not parse are skipped. */
std::vector<DitPoint> dit_points(const std::string &folder);
/* Great-circle length of the track in metres (points at 0,0 are gaps). */
double dit_distance_m(const std::vector<DitPoint> &points);

/* Summary lines for the service tool's work on the service port. */
std::vector<std::string> service_port_lines();
/* Summary lines for the GPS of a board root that kxsim runs (the service
 * port's among them). */
std::vector<std::string> gps_summary_lines();
