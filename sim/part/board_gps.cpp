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

namespace {

/* How many driving-log files the summary reads at most: a card in use
 * keeps one a day for years. */
constexpr size_t kDitFiles = 4096;
/* How many names of the folder are looked at for them at most. */
constexpr size_t kDitListed = 65536;
/* What the summary takes of the service tool's fetched file at most: the
 * driving log of a day is a few MiB. */
constexpr size_t kFetchedBytes = size_t{16} << 20;

/* One driving-log line as a point; false for a line that does not parse. */
bool dit_point(std::string_view text, DitPoint &p)
{
    const std::string line(text);
    char stamp[16];
    double lat, lon;
    int speed, course;
    if (sscanf(line.c_str(), "%14[0-9],%lf,%lf,%d,%d", stamp, &lat, &lon, &speed, &course) != 5 ||
        !std::isfinite(lat) || !std::isfinite(lon))
        return false;
    p = {ddmm_to_degrees(lat), ddmm_to_degrees(lon), speed};
    return true;
}

/* The driving-log files under folder, oldest first: at most kDitFiles of
 * them, the others counted in *left_out. */
std::vector<std::string> dit_files(const std::string &folder, size_t *left_out)
{
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    size_t left = 0;
    const BoardListing listed = board_list(folder, kDitListed);
    left = listed.left; /* names past what is listed: counted as left out */
    for (const BoardEntry &e : listed.entries) {
        if (fs::path(e.name).extension() != ".dit")
            continue;
        if (files.size() < kDitFiles)
            files.push_back(folder + "/" + e.name);
        else
            left++;
    }
    std::sort(files.begin(), files.end());
    if (left_out != nullptr)
        *left_out = left;
    return files;
}

/* The great-circle distance between two points in metres. */
double dit_leg_m(const DitPoint &a, const DitPoint &b)
{
    double la1 = a.lat_deg * kPi / 180, la2 = b.lat_deg * kPi / 180;
    double dla = la2 - la1, dlo = (b.lon_deg - a.lon_deg) * kPi / 180;
    double h = std::sin(dla / 2) * std::sin(dla / 2) + std::cos(la1) * std::cos(la2) * std::sin(dlo / 2) * std::sin(dlo / 2);
    return 2 * kEarthM * std::asin(std::min(1.0, std::sqrt(h)));
}

} // namespace

DitTrack dit_track(const std::string &folder)
{
    DitTrack track;
    DitPoint prev;
    bool have_prev = false;
    for (const std::string &file : dit_files(folder, &track.files_left)) {
        board_scan_lines(file, 0, 0, true, [&](std::string_view line) {
            DitPoint p;
            if (!dit_point(line, p))
                return;
            track.lines++;
            track.last_speed = p.speed;
            if (p.lat_deg == 0 && p.lon_deg == 0) {
                have_prev = false; /* no fix at that sample */
                return;
            }
            if (have_prev)
                track.metres += dit_leg_m(prev, p);
            prev = p;
            have_prev = true;
        });
    }
    return track;
}

/* What the service tool did on the service port (the peer's record of
 * what it sent and got, and the file it put together from the fragments). */
std::vector<std::string> service_port_lines()
{
    std::vector<std::string> out;
    bool set_sent = false;
    std::string set_answer;
    board_scan_lines("/sim/utspeer.log", 0, 0, true, [&](std::string_view l) {
        set_sent |= l.find("sent PC->BB cmd=0x0116") != std::string_view::npos;
        size_t at = l.find("got BB->PC cmd=0x0116 value=");
        if (at != std::string_view::npos)
            set_answer = l.substr(at + 28, 6);
    });
    if (set_sent)
        out.push_back("service tool: wrote the user setup with the driving log on; torvan answered " +
                      (set_answer.empty() ? std::string("nothing")
                                          : set_answer == "0x0000" ? std::string("done") : set_answer));

    if (!board_has_file("/sim/utspeer.fetch"))
        return out;
    const BoardText taken = board_read("/sim/utspeer.fetch", kFetchedBytes);
    std::string fetched = taken.text;
    while (!fetched.empty() && fetched.back() == '\0')
        fetched.pop_back(); /* the pad byte of an odd last fragment */
    size_t lines = static_cast<size_t>(std::count(fetched.begin(), fetched.end(), '\n'));
    /* the file only grows: what was fetched is where the card's file begins
     * (as long as it is short enough to be sent whole) */
    std::string card = card_folder(), match = "no driving-log file on the card to compare";
    /* the last file in order is the one compared */
    const std::vector<std::string> dits = dit_files(card + "/DIT/GPS", nullptr);
    if (!dits.empty()) {
        /* its start only, as long as what was fetched */
        const BoardText file = board_read(dits.back(), fetched.size());
        const std::string name = std::filesystem::path(dits.back()).filename().string();
        match = !fetched.empty() && file.text == fetched ? "equal to the start of " + name + " on the card"
                                                         : "NOT equal to " + name + " on the card";
    }
    char line[256];
    snprintf(line, sizeof(line), "service tool: fetched the driving log in fragments: %zu bytes, %zu lines%s, ",
             fetched.size(), lines, taken.more ? " (the summary reads its first 16 MiB)" : "");
    out.push_back(line + match);
    return out;
}

std::vector<std::string> gps_summary_lines()
{
    std::vector<std::string> out;
    char line[256];
    /* the first request's seconds ("<seconds>.<nanoseconds>"), a time the
     * clock can be set to: from 1970 to 9999 */
    const std::string first = board_read("/sim/clock_set", 64).text;
    const std::string secs_text = first.substr(0, first.find_first_of(".\n"));
    long long secs = 0;
    std::string why_not;
    struct tm tm;
    time_t t = 0;
    if (first.empty()) {
        out.push_back("GPS: no fix found");
    } else if (board_number(secs_text, 0, 253402300799LL, secs, &why_not) && (t = static_cast<time_t>(secs), gmtime_r(&t, &tm) != nullptr)) {
        strftime(line, sizeof(line),
                 "GPS: fix found; the first fix set the clock to %Y-%m-%d %H:%M:%S (local time)", &tm);
        out.push_back(line);
    } else {
        out.push_back("GPS: the first clock request in sim/clock_set is no time (" + why_not + ")");
    }
    size_t offs = 0;
    board_scan_lines("/sim/gpssim.log", 0, 0, true,
                     [&](std::string_view l) { offs += l.find("power off") != std::string_view::npos; });
    if (offs > 0)
        out.push_back("GPS module switched off and on by torvan " + std::to_string(offs) + " time(s)");

    for (const std::string &l : service_port_lines())
        out.push_back(l);

    std::string card = card_folder();
    const DitTrack track = card.empty() ? DitTrack() : dit_track(card + "/DIT/GPS");
    if (track.lines == 0) {
        out.push_back("driving log: no lines on the card");
    } else {
        snprintf(line, sizeof(line), "driving log: %zu lines, %.2f km driven, last speed %d km/h", track.lines,
                 track.metres / 1000.0, track.last_speed);
        out.push_back(line);
    }
    if (track.files_left > 0)
        out.push_back("driving log: " + std::to_string(track.files_left) + " more files on the card not read (the summary reads " +
                      std::to_string(kDitFiles) + ")");
    return out;
}
