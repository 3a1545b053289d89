/*
 * gps_speeds.cpp - the car's speed for a run with the user's video
 * (gps_speeds.h): read by the launcher from its command line and by the
 * GPS simulator from the file the launcher hands it; what the board keeps
 * of a speed the module reports.
 */
#include "gps_speeds.h"

#include "kx_board.h"
#include "kx_file.h"
#include "shown_text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/* Whether s is a decimal figure: digits with at most one point ("80",
 * "25.5", ".5"), a sign before them at most. No exponent, no hexadecimal,
 * no "inf" or "nan", nothing else in it. */
bool decimal_figure(const std::string &s)
{
    size_t i = s.empty() || (s[0] != '+' && s[0] != '-') ? 0 : 1;
    bool digits = false, point = false;
    for (; i < s.size(); i++) {
        if (std::isdigit(static_cast<unsigned char>(s[i])))
            digits = true;
        else if (s[i] == '.' && !point)
            point = true;
        else
            return false;
    }
    return digits;
}

/* The whole of s (already trimmed) as a figure from 0 to kGpsMaxKmh, to a
 * thousandth (what gps_speeds_text writes). */
bool figure(const std::string &s, double &v)
{
    if (!decimal_figure(s))
        return false;
    v = strtod(s.c_str(), nullptr);
    if (v < 0 || v > kGpsMaxKmh)
        return false;
    v = std::round(v * 1000.0) / 1000.0 + 0.0; /* and -0 is 0 */
    return true;
}

std::string trimmed(const std::string &s)
{
    const size_t a = s.find_first_not_of(" \t\r");
    return a == std::string::npos ? "" : s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

std::string fig(double v)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::string km_h(double v) { return fig(v) + " km/h"; }

std::string neither(const std::string &what)
{
    return what + " is neither a speed in km/h from 0 to " + std::to_string(static_cast<int>(kGpsMaxKmh)) +
           " nor a file of speeds";
}

/* The whole of a regular file of at most kGpsMaxFileBytes; false with the
 * reason in err. A FIFO or device is refused without waiting on it. */
bool read_speed_file(const std::string &path, std::string &text, std::string &err)
{
    /* a file of the board's tree (the one the launcher wrote under the
     * root for the GPS module) through the board's door, inside the root;
     * a user's own file as it is named */
    const bool boards = kx_root()[0] != '\0' && kx_board_path_of(path.c_str()) != path.c_str();
    const int fd = boards ? kx_open_state(path.c_str(), O_RDONLY) : kx_open_regular(path.c_str(), O_RDONLY, 0);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        const int e = errno;
        err = e == ENOENT       ? neither(path)
              : e == KX_ENOTREG ? neither(path) + " (it is no regular file)"
                                : "cannot read " + path + ": " + strerror(e);
        if (fd >= 0)
            close(fd);
        return false;
    }
    if (static_cast<uintmax_t>(st.st_size) > kGpsMaxFileBytes) {
        err = path + " is " + std::to_string(st.st_size) + " bytes, more than a file of speeds may be (" +
              std::to_string(kGpsMaxFileBytes) + " bytes: one figure a second for a day is far less)";
        close(fd);
        return false;
    }
    text.clear();
    char buf[65536];
    ssize_t n;
    /* the file may grow meanwhile: never more than the bound */
    while ((n = read(fd, buf, sizeof buf)) > 0 && text.size() <= kGpsMaxFileBytes)
        text.append(buf, static_cast<size_t>(n));
    const int saved = errno;
    close(fd);
    if (n < 0) {
        err = "cannot read " + path + ": " + strerror(saved);
        return false;
    }
    if (text.size() > kGpsMaxFileBytes) {
        err = path + " grew past " + std::to_string(kGpsMaxFileBytes) + " bytes while it was read";
        return false;
    }
    return true;
}

} // namespace

bool gps_speeds_parse(const std::string &text, std::vector<double> &kmh, std::string &err)
{
    kmh.clear();
    /* every line is a second of the video, so none is skipped: a newline
     * ends a line (the file's last newline adds no empty line after it), a
     * carriage return before it is a CRLF ending and no part of the line */
    size_t n = 0;
    for (size_t at = 0; at < text.size(); n++) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = trimmed(text.substr(at, end - at));
        at = end + 1;
        const std::string number = "line " + std::to_string(n + 1);
        if (line.empty()) {
            err = number + " is blank: every line is the speed of its second of the video, in km/h from 0 to " +
                  std::to_string(static_cast<int>(kGpsMaxKmh));
            return false;
        }
        double v = 0;
        if (!figure(line, v)) {
            err = number + " (\"" + kx_shown_text(line.substr(0, 40)) + "\") is not a speed in km/h from 0 to " +
                  std::to_string(static_cast<int>(kGpsMaxKmh));
            return false;
        }
        if (kmh.size() == kGpsMaxFigures) {
            err = "more than " + std::to_string(kGpsMaxFigures) + " figures (a day of video, one a second)";
            return false;
        }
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
    if (figure_or_file.empty()) {
        err = "is empty: give a speed in km/h from 0 to " + std::to_string(static_cast<int>(kGpsMaxKmh)) +
              " or a file of speeds";
        return false;
    }
    double v = 0;
    if (figure(trimmed(figure_or_file), v)) {
        kmh = {v};
        return true;
    }
    std::string text;
    if (!read_speed_file(figure_or_file, text, err))
        return false;
    if (!gps_speeds_parse(text, kmh, err)) {
        err = figure_or_file + ": " + err;
        return false;
    }
    return true;
}

std::string gps_speeds_text(const std::vector<double> &kmh)
{
    std::string text;
    char line[32];
    for (double v : kmh) {
        snprintf(line, sizeof line, "%.3f\n", v);
        text += line;
    }
    return text;
}

double gps_speeds_at(const std::vector<double> &kmh, uint64_t second)
{
    return second < kmh.size() ? kmh[second] : kmh.back();
}

std::string gps_speeds_knots_field(double kmh)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%05.1f", kmh / 1.852);
    return buf;
}

int gps_speeds_board_kmh(double kmh)
{
    /* the integer part of the field, in whole knots, then (knots x 1852 + 1) / 1000 */
    const unsigned knots = static_cast<unsigned>(strtoul(gps_speeds_knots_field(kmh).c_str(), nullptr, 10));
    return static_cast<int>((knots * 1852u + 1u) / 1000u);
}

std::string gps_speeds_describe(const std::vector<double> &kmh, double video_s)
{
    if (kmh.empty())
        return "none";
    if (kmh.size() == 1)
        return km_h(kmh[0]) + ", which the board sees as " + std::to_string(gps_speeds_board_kmh(kmh[0])) +
               " km/h (it keeps the whole knots of the module's " +
               fig(strtod(gps_speeds_knots_field(kmh[0]).c_str(), nullptr)) + " knots)";
    const auto [lo, hi] = std::minmax_element(kmh.begin(), kmh.end());
    std::string out = std::to_string(kmh.size()) + " s of figures, " +
                      (*lo == *hi ? "all " + km_h(*lo) : fig(*lo) + " to " + km_h(*hi)) +
                      ": line n is second n of the video, the figures start again each time the video does, "
                      "and the last one (" +
                      km_h(kmh.back()) + ") holds past the file's end";
    if (video_s > 0) {
        char buf[160];
        const double lines = static_cast<double>(kmh.size());
        if (lines < video_s)
            snprintf(buf, sizeof buf, " (from %zu s to the video's end at %.1f s)", kmh.size(), video_s);
        else if (lines > std::ceil(video_s))
            snprintf(buf, sizeof buf, " (the video is %.1f s: the figures past its first %.0f s go unused)",
                     video_s, std::ceil(video_s));
        else
            buf[0] = '\0';
        out += buf;
    }
    /* what the board makes of the figures that come out different */
    std::map<double, int> board;
    int blo = gps_speeds_board_kmh(*lo), bhi = blo;
    for (double v : kmh) {
        const int b = gps_speeds_board_kmh(v);
        blo = std::min(blo, b);
        bhi = std::max(bhi, b);
        if (static_cast<double>(b) != v)
            board[v] = b;
    }
    out += "; the board keeps whole knots and sees " +
           (blo == bhi ? std::to_string(blo) : std::to_string(blo) + " to " + std::to_string(bhi)) + " km/h";
    if (!board.empty()) {
        std::string as;
        size_t shown = 0;
        for (const auto &[v, b] : board) {
            if (shown++ == 6) {
                as += ", ...";
                break;
            }
            as += (as.empty() ? "" : ", ") + fig(v) + " as " + std::to_string(b);
        }
        out += " (" + as + ")";
    }
    return out;
}
