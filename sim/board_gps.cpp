/*
 * board_gps.cpp - the launcher's GPS summary: the first fix's clock request
 * (recorded under $KX_ROOT/sim/clock_set), the simulator's power record and
 * the distance driven as the driving log on the card holds it.
 */
#include "board_gps.h"

#include "kx_board.h"
#include "kx_card.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace {

constexpr double kEarthM = 6371000.0;
constexpr double kPi = 3.14159265358979323846;

double ddmm_to_degrees(double v)
{
    double a = std::fabs(v);
    double deg = std::floor(a / 100.0);
    double out = deg + (a - deg * 100.0) / 60.0;
    return v < 0 ? -out : out;
}

std::string card_folder()
{
    if (kx_card_is_mounted())
        return kx_path("/mnt/mmc");
    char folder[4096];
    return kx_card_folder_r(folder, sizeof(folder)) == 0 ? std::string(folder) : std::string();
}

} // namespace

std::vector<DitPoint> dit_points(const std::string &folder)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == ".dit")
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<DitPoint> out;
    for (const fs::path &f : files) {
        std::ifstream in(f);
        std::string line;
        while (std::getline(in, line)) {
            char stamp[16];
            double lat, lon;
            int speed, course;
            if (sscanf(line.c_str(), "%14[0-9],%lf,%lf,%d,%d", stamp, &lat, &lon, &speed, &course) != 5)
                continue;
            out.push_back({ddmm_to_degrees(lat), ddmm_to_degrees(lon), speed});
        }
    }
    return out;
}

double dit_distance_m(const std::vector<DitPoint> &points)
{
    double total = 0;
    const DitPoint *prev = nullptr;
    for (const DitPoint &p : points) {
        if (p.lat_deg == 0 && p.lon_deg == 0) {
            prev = nullptr; /* no fix at that sample */
            continue;
        }
        if (prev != nullptr) {
            double la1 = prev->lat_deg * kPi / 180, la2 = p.lat_deg * kPi / 180;
            double dla = la2 - la1, dlo = (p.lon_deg - prev->lon_deg) * kPi / 180;
            double h = std::sin(dla / 2) * std::sin(dla / 2) +
                       std::cos(la1) * std::cos(la2) * std::sin(dlo / 2) * std::sin(dlo / 2);
            total += 2 * kEarthM * std::asin(std::min(1.0, std::sqrt(h)));
        }
        prev = &p;
    }
    return total;
}

std::vector<std::string> gps_summary_lines()
{
    std::vector<std::string> out;
    char line[256];
    std::ifstream clock(kx_sim_path("clock_set"));
    long long secs = 0;
    if (clock >> secs) {
        time_t t = static_cast<time_t>(secs);
        struct tm tm;
        gmtime_r(&t, &tm);
        strftime(line, sizeof(line),
                 "GPS: fix found; the first fix set the clock to %Y-%m-%d %H:%M:%S (local time)", &tm);
        out.push_back(line);
    } else {
        out.push_back("GPS: no fix found");
    }
    std::ifstream sim(kx_sim_path("gpssim.log"));
    int offs = 0;
    std::string l;
    while (std::getline(sim, l))
        offs += l.find("power off") != std::string::npos;
    if (offs > 0)
        out.push_back("GPS module switched off and on by torvan " + std::to_string(offs) + " time(s)");

    std::string card = card_folder();
    std::vector<DitPoint> points = card.empty() ? std::vector<DitPoint>() : dit_points(card + "/DIT/GPS");
    if (points.empty()) {
        out.push_back("driving log: no lines on the card");
    } else {
        snprintf(line, sizeof(line), "driving log: %zu lines, %.2f km driven, last speed %d km/h",
                 points.size(), dit_distance_m(points) / 1000.0, points.back().speed);
        out.push_back(line);
    }
    return out;
}
