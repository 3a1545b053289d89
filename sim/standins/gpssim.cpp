/*
 * gpssim.cpp - the GPS module on the board's /dev/ttyAMA2.
 *
 * Holds the module's end of the serial line: makes a pty and points
 * $KX_ROOT/dev/ttyAMA2 at its terminal end, then sends one epoch of NMEA
 * sentences (RMC, GGA, GSV, VTG) a second, paced as 9600 baud carries them.
 * The sentences come from a route: a file of recorded sentences (--file;
 * "# silent N" lines are N seconds without a byte) or a built-in route
 * driven live from a start time (--route), or a straight road driven at
 * the speeds of a file, one figure in km/h a second, the last one holding
 * (--speeds, as the launcher's --speed gives them). While the module's power pin,
 * GPIO 137, reads 0 the module says nothing, as the real one does.
 *
 * With --video-channel CH the speeds keep to the time of the video that
 * capture channel CH plays (the user's own video, gps_speeds.h): line n is
 * second n of the video, from its first frame, and the figures start again
 * each time the video does. The capture stand-in's clock record
 * ($KX_ROOT/sim/vi<CH>.clock, kxl_clock.h) says when a second of the video
 * begins, and the module sends its epoch for that second then: the video's
 * time is the time of the world the camera sees, and the module's seconds
 * are that world's seconds. Until the video plays the module reports its
 * first figure once a second; should the video stall, it repeats the last
 * one every 1.5 s.
 *
 *   $KX_ROOT/sim/gpssim.ctl   "fix=0" sends epochs without a fix ('V'),
 *                              "silent=1" sends nothing (read when changed)
 *   $KX_ROOT/sim/gpssim.log   what it did: power changes, fix changes
 *
 * gpssim --make ROUTE writes a built-in route's sentences to standard
 * output, with its silences, as a file --file can replay.
 */
#include "gps_speeds.h"
#include "kx_board.h"
#include "kx_devmodels.h"
#include "kxl_clock.h"
#include "process.h"
#include "standin.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kByteUs = 1e6 / 960.0; /* 9600 baud, 10 bits a byte */
constexpr double kPi = 3.14159265358979323846;
constexpr double kEarthM = 6371000.0;

/* A stretch of a built-in route. */
enum class Mode { Fix, NoFix, Silent };
struct Segment {
    int seconds;
    Mode mode;
    double kmh;        /* speed over ground */
    double turn_deg_s; /* heading change a second */
};
struct Route {
    const char *name;
    const char *what;
    std::vector<Segment> segments; /* the last one lasts for ever */
};

const std::vector<Route> &routes()
{
    static const std::vector<Route> r = {
        {"drive", "a town drive: 50 km/h with bends, 80 km/h on the bypass, a stop",
         {{20, Mode::Fix, 50, 0}, {10, Mode::Fix, 50, 4.5}, {30, Mode::Fix, 80, 0},
          {10, Mode::Fix, 30, -3}, {5, Mode::Fix, 0, 0}, {60, Mode::Fix, 60, 0.5}}},
        {"tunnel", "a fix, 10 s through a tunnel without one, silence, the fix again",
         {{12, Mode::Fix, 60, 0}, {10, Mode::NoFix, 60, 0}, {6, Mode::Silent, 60, 0},
          {12, Mode::Fix, 60, 0}}},
        {"cold", "a cold start: 8 s without a fix, then a fix standing still",
         {{8, Mode::NoFix, 0, 0}, {12, Mode::Fix, 0, 0}}},
    };
    return r;
}

/* A straight road at the given speeds, one second each. */
Route speeds_route(const std::vector<double> &kmh)
{
    Route r{"speeds", "a straight road at the speeds given", {}};
    for (double v : kmh)
        r.segments.push_back({1, Mode::Fix, v, 0});
    return r;
}

const Route *find_route(const std::string &name)
{
    for (const Route &r : routes())
        if (name == r.name)
            return &r;
    return nullptr;
}

std::string with_checksum(const std::string &body)
{
    uint8_t sum = 0;
    for (size_t i = 1; i < body.size(); i++)
        sum ^= static_cast<uint8_t>(body[i]);
    char tail[8];
    snprintf(tail, sizeof(tail), "*%02X\r\n", sum);
    return body + tail;
}

/* Degrees as the NMEA ddmm.mmmm (or dddmm.mmmm) and its hemisphere. */
std::string nmea_angle(double deg, bool lat)
{
    double a = std::fabs(deg);
    int whole = static_cast<int>(a);
    double minutes = (a - whole) * 60.0;
    if (minutes >= 59.99995) {
        whole++;
        minutes = 0;
    }
    char buf[32];
    snprintf(buf, sizeof(buf), lat ? "%02d%07.4f,%c" : "%03d%07.4f,%c", whole, minutes,
             lat ? (deg < 0 ? 'S' : 'N') : (deg < 0 ? 'W' : 'E'));
    return buf;
}

/* One epoch's sentences. */
std::vector<std::string> epoch(time_t utc, double lat, double lon, double kmh, double course,
                               bool fix)
{
    struct tm tm;
    gmtime_r(&utc, &tm);
    char t[16], d[16];
    snprintf(t, sizeof(t), "%02d%02d%02d.00", tm.tm_hour, tm.tm_min, tm.tm_sec);
    snprintf(d, sizeof(d), "%02d%02d%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100);
    const std::string knots = gps_speeds_knots_field(kmh);
    char body[160];
    std::vector<std::string> out;
    if (fix) {
        snprintf(body, sizeof(body), "$GPRMC,%s,A,%s,%s,%s,%05.1f,%s,,,A", t,
                 nmea_angle(lat, true).c_str(), nmea_angle(lon, false).c_str(), knots.c_str(), course, d);
        out.push_back(with_checksum(body));
        snprintf(body, sizeof(body), "$GPGGA,%s,%s,%s,1,08,0.9,545.4,M,46.9,M,,", t,
                 nmea_angle(lat, true).c_str(), nmea_angle(lon, false).c_str());
        out.push_back(with_checksum(body));
        out.push_back(with_checksum("$GPGSV,2,1,08,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45"));
        out.push_back(with_checksum("$GPGSV,2,2,08,16,55,045,44,21,33,120,40,25,12,280,36,29,68,190,47"));
        snprintf(body, sizeof(body), "$GPVTG,%05.1f,T,,M,%s,N,%05.1f,K,A", course, knots.c_str(), kmh);
        out.push_back(with_checksum(body));
    } else {
        snprintf(body, sizeof(body), "$GPRMC,%s,V,,,,,,,%s,,,N", t, d);
        out.push_back(with_checksum(body));
        snprintf(body, sizeof(body), "$GPGGA,%s,,,,,0,00,99.9,,,,,,", t);
        out.push_back(with_checksum(body));
        out.push_back(with_checksum("$GPGSV,1,1,00"));
        out.push_back(with_checksum("$GPVTG,,,,,,,,,N"));
    }
    return out;
}

/* One second of a route: its sentences, or none for silence. */
struct Second {
    std::vector<std::string> sentences;
    bool silent = false;
    bool fix = false;
};

/* Drives a built-in route one second at a time. */
class RouteDriver {
  public:
    RouteDriver(const Route &r, time_t start) : route_(r), utc_(start) {}

    Second next()
    {
        const Segment &s = segment();
        Second out;
        out.silent = s.mode == Mode::Silent;
        out.fix = s.mode == Mode::Fix;
        if (!out.silent)
            out.sentences = epoch(utc_, lat_, lon_, s.kmh, heading_, out.fix);
        /* the car moves on whether the module sees it or not */
        move(s.kmh, 1.0);
        heading_ = std::fmod(heading_ + s.turn_deg_s + 360.0, 360.0);
        utc_++;
        elapsed_++;
        return out;
    }

    /* An epoch with a fix at kmh at utc, straight on; then the car drives
     * on at that speed for seconds (until the next epoch). */
    Second drive(double kmh, double seconds, time_t utc)
    {
        Second out;
        out.fix = true;
        out.sentences = epoch(utc, lat_, lon_, kmh, heading_, true);
        move(kmh, seconds);
        return out;
    }

    bool finished() const
    {
        int total = 0;
        for (const Segment &s : route_.segments)
            total += s.seconds;
        return elapsed_ >= total;
    }

  private:
    void move(double kmh, double seconds)
    {
        const double metres = kmh / 3.6 * seconds;
        const double h = heading_ * kPi / 180.0;
        lat_ += metres * std::cos(h) / kEarthM * 180.0 / kPi;
        lon_ += metres * std::sin(h) / (kEarthM * std::cos(lat_ * kPi / 180.0)) * 180.0 / kPi;
    }

    const Segment &segment() const
    {
        int t = elapsed_;
        for (const Segment &s : route_.segments) {
            if (t < s.seconds)
                return s;
            t -= s.seconds;
        }
        return route_.segments.back();
    }

    const Route &route_;
    time_t utc_;
    int elapsed_ = 0;
    double lat_ = 48.1173; /* 4807.038 N */
    double lon_ = 11.5167; /* 01131.000 E */
    double heading_ = 84.4;
};

/* A recorded route: sentences grouped into seconds, each second starting
 * at an RMC; "# silent N" gives N silent seconds. */
std::vector<Second> load_file(const std::string &path, bool &ok)
{
    std::ifstream in(path);
    ok = static_cast<bool>(in);
    std::vector<Second> out;
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        int n = 0;
        if (sscanf(line.c_str(), "# silent %d", &n) == 1) {
            for (int i = 0; i < n; i++) {
                Second s;
                s.silent = true;
                out.push_back(s);
            }
            continue;
        }
        if (line.empty() || line[0] == '#')
            continue;
        if (out.empty() || out.back().silent || line.find("RMC,") == 3) {
            out.emplace_back();
            out.back().fix = line.find("RMC,") == 3 && line.size() > 17 &&
                             line.find(",A,") != std::string::npos;
        }
        out.back().sentences.push_back(line + "\r\n");
    }
    return out;
}

int make_route(const std::string &name, time_t start)
{
    const Route *r = find_route(name);
    if (r == nullptr) {
        fprintf(stderr, "gpssim: no route %s\n", name.c_str());
        return 2;
    }
    RouteDriver d(*r, start);
    printf("# gpssim route \"%s\": %s\n", r->name, r->what);
    int silent = 0;
    while (!d.finished()) {
        Second s = d.next();
        if (s.silent) {
            silent++;
            continue;
        }
        if (silent > 0)
            printf("# silent %d\n", silent);
        silent = 0;
        for (const std::string &l : s.sentences)
            fputs(l.c_str(), stdout);
    }
    if (silent > 0)
        printf("# silent %d\n", silent);
    return 0;
}

/* ---- the running module ----------------------------------------------------- */

struct Control {
    bool fix = true;
    bool silent = false;
    /* two settings: a file far longer is none of a test's */
    StandinControl file{"/sim/gpssim.ctl", 64 * 1024};
};

void reload_control(Control &c)
{
    std::string text;
    if (!c.file.changed(text))
        return;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        if (word.rfind("fix=", 0) == 0)
            c.fix = word != "fix=0";
        else if (word.rfind("silent=", 0) == 0)
            c.silent = word == "silent=1";
    }
}

/* GPIO 137 as the module's supply sees it: off only when it reads 0. */
bool powered()
{
    return kx_standin_pin(137) != "0";
}

bool open_port(int &master, int &slave)
{
    return kx_serial_line_open("/dev/ttyAMA2", O_NONBLOCK, master, slave);
}

/* Writes a sentence at line speed; false when the module is to stop. */
bool send_paced(int master, const std::string &s, const std::atomic<bool> &stop)
{
    size_t done = 0;
    while (done < s.size() && !stop.load()) {
        ssize_t n = write(master, s.data() + done, s.size() - done);
        if (n < 0 && errno == EAGAIN)
            break; /* nobody reads the line: what does not fit is lost, as on a UART */
        if (n < 0 && errno != EINTR)
            return false;
        if (n > 0)
            done += static_cast<size_t>(n);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(s.size() * kByteUs)));
    return true;
}

time_t parse_utc(const char *text)
{
    struct tm tm = {};
    if (strptime(text, "%Y-%m-%d %H:%M:%S", &tm) == nullptr)
        return static_cast<time_t>(-1);
    return timegm(&tm);
}

/* The video's clock, as the capture stand-in's record for one channel has
 * it (kxl_clock.h). */
class VideoClock {
  public:
    explicit VideoClock(unsigned channel) : record_("/sim/vi" + std::to_string(channel) + ".clock") {}

    /* true when a second of the video began since the last call */
    bool began()
    {
        KXL_VIDEO_CLOCK c;
        /* one line: a record far longer is none of the capture stand-in's */
        std::string text;
        if (!kx_read_state_changed(record_, 4096, nullptr, text) || !kxl_video_clock_parse(text.c_str(), &c))
            return false; /* none yet, or a read that met a write: the next poll sees it */
        if (seen_ && c.at_ms == last_.at_ms && c.second == last_.second && c.loop == last_.loop)
            return false;
        seen_ = true;
        last_ = c;
        return true;
    }
    bool playing() const { return seen_; }
    /* the second of the video the camera shows (0 before it plays) */
    uint64_t second() const { return seen_ ? last_.second : 0; }
    uint32_t loop() const { return seen_ ? last_.loop : 0; }

  private:
    std::string record_;
    bool seen_ = false;
    KXL_VIDEO_CLOCK last_{};
};

void usage()
{
    fprintf(stderr, "usage: gpssim [--route NAME | --file FILE | --speeds FILE [--video-channel CH]]\n"
                    "              [--utc \"YYYY-MM-DD HH:MM:SS\"]\n"
                    "       gpssim --make NAME [--utc ...]\n"
                    "routes:");
    for (const Route &r : routes())
        fprintf(stderr, " %s", r.name);
    fprintf(stderr, "\n");
}

} // namespace

int main(int argc, char **argv)
{
    if (!kx_standin_begin("gpssim"))
        return 1;
    std::string route = "drive", file, make, speeds;
    int video_channel = -1;
    time_t start = time(nullptr);
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--route" && i + 1 < argc) {
            route = argv[++i];
        } else if (a == "--file" && i + 1 < argc) {
            file = argv[++i];
        } else if (a == "--speeds" && i + 1 < argc) {
            speeds = argv[++i];
        } else if (a == "--video-channel" && i + 1 < argc) {
            char *end = nullptr;
            const long ch = strtol(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || ch < 0 || ch > 15) {
                fprintf(stderr, "gpssim: --video-channel wants a capture channel from 0 to 15\n");
                return 2;
            }
            video_channel = static_cast<int>(ch);
        } else if (a == "--make" && i + 1 < argc) {
            make = argv[++i];
        } else if (a == "--utc" && i + 1 < argc) {
            start = parse_utc(argv[++i]);
            if (start == static_cast<time_t>(-1)) {
                fprintf(stderr, "gpssim: --utc wants \"YYYY-MM-DD HH:MM:SS\"\n");
                return 2;
            }
        } else {
            usage();
            return 2;
        }
    }
    if (!make.empty())
        return make_route(make, start);
    if (video_channel >= 0 && speeds.empty()) {
        fprintf(stderr, "gpssim: --video-channel goes with --speeds\n");
        return 2;
    }

    std::vector<Second> recorded;
    std::vector<double> kmh;
    const Route *r = nullptr;
    Route given;
    if (!speeds.empty()) {
        std::string err;
        if (!gps_speeds_load(speeds, kmh, err)) {
            fprintf(stderr, "gpssim: --speeds %s\n", err.c_str());
            return 2;
        }
        given = speeds_route(kmh);
        r = &given;
    } else if (!file.empty()) {
        bool ok = false;
        recorded = load_file(file, ok);
        if (!ok || recorded.empty()) {
            fprintf(stderr, "gpssim: cannot read %s\n", file.c_str());
            return 2;
        }
    } else if ((r = find_route(route)) == nullptr) {
        usage();
        return 2;
    }

    const std::atomic<bool> &stop = kx_daemon_start("gpssim");
    int master = -1, slave = -1;
    if (!open_port(master, slave)) {
        fprintf(stderr, "gpssim: pty: %s\n", strerror(errno));
        return 1;
    }
    RouteDriver driver(r != nullptr ? *r : routes()[0], start);
    VideoClock clock(video_channel >= 0 ? static_cast<unsigned>(video_channel) : 0);
    Control ctl;
    bool was_powered = true;
    int last_fix = -1;
    size_t played = 0;
    const auto began_at = std::chrono::steady_clock::now();
    auto next_at = began_at;
    auto last_epoch = began_at;
    bool first = true;
    while (!stop.load()) {
        reload_control(ctl);
        Second s;
        const auto now = std::chrono::steady_clock::now();
        if (video_channel >= 0) {
            /* an epoch as each second of the video begins; one a second
             * until it plays, every 1.5 s should it stall */
            const bool began = clock.began();
            const auto quiet = clock.playing() ? std::chrono::milliseconds(1500) : std::chrono::milliseconds(1000);
            if (!began && !first && now - last_epoch < quiet) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            first = false;
            const double since = std::chrono::duration<double>(now - last_epoch).count();
            const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - began_at).count();
            const double v = gps_speeds_at(kmh, clock.second());
            s = driver.drive(v, since, start + static_cast<time_t>(elapsed));
            if (began) {
                char line[96];
                snprintf(line, sizeof line, "video loop %u second %llu: %g km/h", clock.loop(),
                         static_cast<unsigned long long>(clock.second()), v);
                kx_record_line("gpssim.log", line);
            }
            last_epoch = now;
        } else if (r != nullptr) {
            s = driver.next();
        } else if (played < recorded.size()) {
            s = recorded[played++];
        } else {
            s.silent = true; /* the recording has ended: the module says no more */
        }
        bool on = powered();
        if (on != was_powered)
            kx_record_line("gpssim.log", on ? "power on" : "power off");
        was_powered = on;
        if (on && !ctl.silent && !s.silent) {
            bool fix = s.fix && ctl.fix;
            if (!fix && s.fix) {
                /* the control asks for no fix: the same second without one */
                time_t now_utc = time(nullptr);
                s.sentences = epoch(now_utc, 0, 0, 0, 0, false);
            }
            if (static_cast<int>(fix) != last_fix)
                kx_record_line("gpssim.log", fix ? "fix" : "no fix");
            last_fix = fix;
            for (const std::string &line : s.sentences)
                if (!send_paced(master, line, stop))
                    break;
        }
        if (video_channel >= 0)
            continue;
        next_at += std::chrono::seconds(1);
        while (!stop.load() && std::chrono::steady_clock::now() < next_at)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kx_state_unlink("/dev/ttyAMA2");
    close(slave);
    close(master);
    return 0;
}
