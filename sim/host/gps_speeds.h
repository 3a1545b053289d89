/*
 * gps_speeds.h - the car's speed for a run with the user's video, as the
 * GPS module reports it: one figure in km/h for every second of the video.
 *
 * Line n of the figures is second n of the video, counted from its first
 * frame; each time the video starts again (it loops) the figures start
 * again with it, and past the last line the last figure holds to the end
 * of the video.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/* The fastest figure taken: what a car on the road may drive. */
constexpr double kGpsMaxKmh = 250;
/* The most figures taken: one a second for a day of video. */
constexpr size_t kGpsMaxFigures = 24 * 3600;
/* The largest file of figures taken: a day of figures is well under it. */
constexpr uintmax_t kGpsMaxFileBytes = uintmax_t{1} << 20;

/* Figures from text, one per line, line n the figure of second n, each to
 * a thousandth of a km/h. Blanks around a figure are no part of it, and so
 * is the carriage return of a CRLF ending; a newline ends a line, so the
 * text's last newline adds no line. No line is skipped: false, with the
 * line at fault in err (its text quoted with control bytes escaped), when
 * a line is blank or is not a decimal figure (digits with at most one
 * point: no exponent, no hexadecimal, no comment) from 0 to kGpsMaxKmh;
 * false too when there is none or there are more than kGpsMaxFigures. */
bool gps_speeds_parse(const std::string &text, std::vector<double> &kmh, std::string &err);
/* The figures as a file gps_speeds_parse reads back as the same figures. */
std::string gps_speeds_text(const std::vector<double> &kmh);
/* A speed as the user gives it: one decimal figure, or the name of a
 * regular file of figures of at most kGpsMaxFileBytes. false with the
 * reason in err. */
bool gps_speeds_load(const std::string &figure_or_file, std::vector<double> &kmh, std::string &err);

/* The figure of a second of the video (within its pass): its line, or the
 * last figure past the file's end. kmh must not be empty. */
double gps_speeds_at(const std::vector<double> &kmh, uint64_t second);

/* The speed field the module writes into its RMC sentence for a speed:
 * knots with one decimal ("032.4"). */
std::string gps_speeds_knots_field(double kmh);
/* The speed the board keeps for what the module reports: the whole knots
 * of the RMC field (the board drops the decimals), in whole km/h. 60 km/h
 * is 32.4 knots, so the board sees 59 km/h. */
int gps_speeds_board_kmh(double kmh);

/* One line on the speeds and what the board sees of them:
 * "60 km/h (the board sees 59 km/h: ...)" or "12 s of figures, 0 to 35 km/h, ...".
 * video_s, when above 0, is the video's length: figures past it are said
 * to go unused, and a file shorter than it to hold its last figure. */
std::string gps_speeds_describe(const std::vector<double> &kmh, double video_s = 0);
