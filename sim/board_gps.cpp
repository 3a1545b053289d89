/*
 * board_gps.cpp - the launcher's GPS summary: the first fix's clock request
 * (recorded under $KX_ROOT/sim/clock_set), the simulator's power record and
 * the distance driven as the driving log on the card holds it.
 */
#include "board_gps.h"

#include "board_files.h"
#include "kx_board.h"
#include "kx_card.h"

#include <algorithm>
#include <sstream>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

constexpr double kEarthM = 6371000.0;
constexpr double kPi = 3.14159265358979323846;

// Degrees are the hundreds and the rest is minutes: -3330.0 gives 33 and 30, so -33.5. The sign is
// taken off first, since floor would round a negative value away from zero.
double ddmm_to_degrees(double v)
{
    double a = std::fabs(v);
    double deg = std::floor(a / 100.0);
    double out = deg + (a - deg * 100.0) / 60.0;
    return v < 0 ? -out : out;
}

// The card's place in the board's tree while it is mounted, else the folder kx_card_folder_r fills
// in; "" when that call fails.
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
    // With ec, a folder that cannot be opened gives an empty walk instead of an exception.
    for (const auto &e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == ".dit")
            files.push_back(e.path());
    // A directory walk has no set order, yet dit_distance_m joins neighbouring points and the
    // summary quotes the last one's speed.
    std::sort(files.begin(), files.end());
    std::vector<DitPoint> out;
    for (const fs::path &f : files) {
        for (const std::string &line : board_lines(f.string())) {
            char stamp[16];
            double lat, lon;
            int speed, course;
            // The width of 14 keeps the digits and their end within stamp. All five fields must
            // parse: a speed of "12.5" stops at the point, gives 4 and drops the line.
            if (sscanf(line.c_str(), "%14[0-9],%lf,%lf,%d,%d", stamp, &lat, &lon, &speed, &course) != 5)
                continue;
            // A coordinate of 0 stays exactly 0 through the conversion, which dit_distance_m
            // relies on to find gaps.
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
        // The first point, and the first after a gap, only set prev, so no straight line is
        // counted across a gap.
        if (prev != nullptr) {
            double la1 = prev->lat_deg * kPi / 180, la2 = p.lat_deg * kPi / 180;
            double dla = la2 - la1, dlo = (p.lon_deg - prev->lon_deg) * kPi / 180;
            // The haversine formula: one degree of latitude along a meridian comes to about 111195
            // m.
            double h = std::sin(dla / 2) * std::sin(dla / 2) +
                       std::cos(la1) * std::cos(la2) * std::sin(dlo / 2) * std::sin(dlo / 2);
            // Rounding may push the root just over 1, where asin gives NaN and would spoil the
            // whole total.
            total += 2 * kEarthM * std::asin(std::min(1.0, std::sqrt(h)));
        }
        prev = &p;
    }
    return total;
}

/* What the service tool did on the service port (the peer's record of
 * what it sent and got, and the file it put together from the fragments). */
std::vector<std::string> service_port_lines()
{
    std::vector<std::string> out;
    bool set_sent = false;
    std::string set_answer;
    for (const std::string &l : board_lines("/sim/utspeer.log")) {
        set_sent |= l.find("sent PC->BB cmd=0x0116") != std::string::npos;
        size_t at = l.find("got BB->PC cmd=0x0116 value=");
        // 28 is the length of the text searched for, and 6 that of a value such as "0x0000"; a
        // later answer replaces an earlier one.
        if (at != std::string::npos)
            set_answer = l.substr(at + 28, 6);
    }
    if (set_sent)
        out.push_back("service tool: wrote the user setup with the driving log on; torvan answered " +
                      (set_answer.empty() ? std::string("nothing")
                                          : set_answer == "0x0000" ? std::string("done") : set_answer));

    // Asked separately because an empty fetched file also reads as "", and that one still gets its
    // line.
    if (!board_has_file("/sim/utspeer.fetch"))
        return out;
    std::string fetched = kx_read_state("/sim/utspeer.fetch");
    while (!fetched.empty() && fetched.back() == '\0')
        fetched.pop_back(); /* the pad byte of an odd last fragment */
    size_t lines = static_cast<size_t>(std::count(fetched.begin(), fetched.end(), '\n'));
    /* the file only grows: what was fetched is where the card's file begins
     * (as long as it is short enough to be sent whole) */
    std::string card = card_folder(), match = "no driving-log file on the card to compare";
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(card + "/DIT/GPS", ec)) {
        if (e.path().extension() != ".dit")
            continue;
        const std::string file = kx_read_state(e.path().string());
        // An empty fetch would match any file, so it is ruled out first. A card file shorter than
        // the fetch compares as unequal.
        match = !fetched.empty() && file.compare(0, fetched.size(), fetched) == 0
                    ? "equal to the start of " + e.path().filename().string() + " on the card"
                    : "NOT equal to " + e.path().filename().string() + " on the card";
    }
    char line[256];
    snprintf(line, sizeof(line), "service tool: fetched the driving log in fragments: %zu bytes, %zu lines, %s",
             fetched.size(), lines, match.c_str());
    out.push_back(line);
    return out;
}

std::vector<std::string> gps_summary_lines()
{
    std::vector<std::string> out;
    char line[256];
    std::istringstream clock(kx_read_state("/sim/clock_set"));
    long long secs = 0;
    // A missing or empty record fails this read and so counts as no fix.
    if (clock >> secs) {
        time_t t = static_cast<time_t>(secs);
        struct tm tm;
        // gmtime_r applies no time zone of the host: the seconds are printed as local time just as
        // recorded.
        gmtime_r(&t, &tm);
        strftime(line, sizeof(line),
                 "GPS: fix found; the first fix set the clock to %Y-%m-%d %H:%M:%S (local time)", &tm);
        out.push_back(line);
    } else {
        out.push_back("GPS: no fix found");
    }
    int offs = 0;
    // Adds one for each line that has the words, however often they occur in it.
    for (const std::string &l : board_lines("/sim/gpssim.log"))
        offs += l.find("power off") != std::string::npos;
    if (offs > 0)
        out.push_back("GPS module switched off and on by torvan " + std::to_string(offs) + " time(s)");

    for (const std::string &l : service_port_lines())
        out.push_back(l);

    std::string card = card_folder();
    // Without a card folder the path would become /DIT/GPS at the top, so nothing is read then.
    std::vector<DitPoint> points = card.empty() ? std::vector<DitPoint>() : dit_points(card + "/DIT/GPS");
    if (points.empty()) {
        out.push_back("driving log: no lines on the card");
    } else {
        // The line count includes samples without a fix, which add no distance. points is not
        // empty here, as back() needs.
        snprintf(line, sizeof(line), "driving log: %zu lines, %.2f km driven, last speed %d km/h",
                 points.size(), dit_distance_m(points) / 1000.0, points.back().speed);
        out.push_back(line);
    }
    return out;
}
