/*
 * gps_speeds.cpp - the car's speed for a run (gps_speeds.h): read by the
 * launcher from its command line and by the GPS simulator from the file
 * the launcher hands it.
 */
#include "gps_speeds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

/* The whole of s as a figure from 0 to kGpsMaxKmh. */
bool figure(const std::string &s, double &v)
{
    const char *begin = s.c_str();
    char *end = nullptr;
    v = strtod(begin, &end);
    if (end == begin)
        return false;
    while (*end == ' ' || *end == '\t' || *end == '\r')
        end++;
    // The end check refuses trailing text such as "12abc", and isfinite refuses the "inf" and
    // "nan" that strtod accepts. v has been written even when this is false.
    return *end == '\0' && std::isfinite(v) && v >= 0 && v <= kGpsMaxKmh;
}

std::string trimmed(const std::string &s)
{
    const size_t a = s.find_first_not_of(" \t\r");
    // Without the npos case an all-blank string would make substr throw. For " 20\r", a is 1 and
    // the last kept index 2, so two characters remain.
    return a == std::string::npos ? "" : s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

std::string km_h(double v)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%g km/h", v);
    return buf;
}

} // namespace

bool gps_speeds_parse(const std::string &text, std::vector<double> &kmh, std::string &err)
{
    kmh.clear();
    std::istringstream in(text);
    std::string line;
    for (int n = 1; std::getline(in, line); n++) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#')
            continue;
        double v = 0;
        if (!figure(line, v)) {
            err = "line " + std::to_string(n) + " (\"" + line.substr(0, 40) +
                  "\") is not a speed in km/h from 0 to " + std::to_string(static_cast<int>(kGpsMaxKmh));
            return false;
        }
        // Figures before a bad line stay in kmh when the parse fails, so only a true return makes
        // it usable.
        kmh.push_back(v);
    }
    if (kmh.empty()) {
        err = "no speed in it (one figure in km/h per line, one line a second)";
        return false;
    }
    return true;
}

bool gps_speeds_load(const std::string &figure_or_file, std::vector<double> &kmh, std::string &err)
{
    double v = 0;
    // The figure is tried first: "50" is a speed even if a file has that name, while "./50"
    // reaches the file.
    if (figure(trimmed(figure_or_file), v)) {
        kmh = {v};
        return true;
    }
    struct stat st;
    if (stat(figure_or_file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        err = figure_or_file + " is neither a speed in km/h from 0 to " +
              std::to_string(static_cast<int>(kGpsMaxKmh)) + " nor a file of speeds";
        return false;
    }
    std::ifstream in(figure_or_file);
    if (!in) {
        err = "cannot read " + figure_or_file;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (!gps_speeds_parse(text.str(), kmh, err)) {
        err = figure_or_file + ": " + err;
        return false;
    }
    return true;
}

std::string gps_speeds_describe(const std::vector<double> &kmh)
{
    if (kmh.empty())
        return "none";
    if (kmh.size() == 1)
        return km_h(kmh[0]);
    // The returns above guarantee at least two figures, so both iterators can be dereferenced.
    const auto [lo, hi] = std::minmax_element(kmh.begin(), kmh.end());
    char buf[160];
    // The count of figures is the seconds they cover: 0, 20, 35, 10 gives "4 s of figures, 0 to 35
    // km/h, then 10 km/h".
    snprintf(buf, sizeof buf, "%zu s of figures, %g to %g km/h, then %s", kmh.size(), *lo, *hi,
             km_h(kmh.back()).c_str());
    return buf;
}
