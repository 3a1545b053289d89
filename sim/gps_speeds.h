/*
 * gps_speeds.h - the car's speed for a run, as the GPS module reports it:
 * one figure in km/h for every second, the last one holding.
 */
#pragma once

#include <string>
#include <vector>

/* The fastest figure taken: what a car on the road may drive. */
constexpr double kGpsMaxKmh = 250;

/* Figures from text, one per line (blank lines and lines starting with #
 * are skipped); false, with the line at fault in err, when a line is not a
 * figure from 0 to kGpsMaxKmh or there is none. */
bool gps_speeds_parse(const std::string &text, std::vector<double> &kmh, std::string &err);
/* A speed as the user gives it: one figure, or the name of a file of
 * figures. */
bool gps_speeds_load(const std::string &figure_or_file, std::vector<double> &kmh, std::string &err);
/* One line on the speeds: "20 km/h" or "12 s of figures, 0 to 35 km/h, then 35 km/h". */
std::string gps_speeds_describe(const std::vector<double> &kmh);
