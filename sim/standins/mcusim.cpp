/*
 * mcusim - the board's microcontroller, on a pseudo-terminal.
 *
 * Holds the microcontroller's end of the serial link: makes a pty, points
 * $KX_ROOT/dev/ttyAMA1 at its other end and answers the link's requests as
 * the firmware does, byte by byte, with the link cipher:
 *   READY request       -> READY reply (random, count, -, version)
 *   SEND_STATE request  -> SEND_STATE reply (random, count, B+, ignition,
 *                          temperature, left, right, brake, speed pulses)
 * A SEND_STATE request of 8 bytes carries the power command; the 12-byte
 * form the daemon sends while the link is in error carries none.
 *
 * What a test or a scenario can set, in $KX_ROOT/sim/mcusim.ctl ("key=value"
 * lines, read again whenever the file changes) or in a script given with
 * --script (lines "<ms since start> key=value ..."):
 *   ig, bplus, temp, turnL, turnR, brake, speed, version   the readings
 *                      (ADC values; by default a car with the ignition on
 *                      and a 12.6 V battery: ig=295 bplus=295)
 *   fault=none|silence|late|count|checksum|split|odd|overlong|foot|command|ids
 *                      how to answer (foot, command, ids: a reply whose foot,
 *                      command or target id is wrong, its checksum right)
 *   fault_count=N      the fault applies to the next N replies (0: all)
 *   split_ms=N         the gap inside a split frame (default 20)
 *   late_ms=N          how late a late reply comes (default 400)
 * The microcontroller's watchdog: while the board holds the watchdog's
 * enable pin (GPIO 149) low, its clock pin (GPIO 148) must change within
 * the fire time of the link's READY request (in tenths of a second; 9 s
 * before a READY came), or the watchdog resets the board: mcusim records
 * it, and the launcher ends the board's programs and starts them again.
 * The board's supply: after a power command that ends the link (0 power
 * off, 2 reboot, 3 suspend, 7 reset), the board is off once mculinkd has
 * driven its power pin (GPIO 59) low. While it is off, the ignition coming
 * on (its reading above the battery threshold of the READY request, 150
 * before one came) switches it on again: mcusim records it, and the
 * launcher starts the board's programs in the board's order.
 * What it records, under $KX_ROOT/sim/:
 *   mcu_rx.log     "<ms> cmd=0x.... status=0x.... len=N count=N power=P|-"
 *                  for every request, "<ms> bad ..." for a frame it refused
 *   mcu_power.log  "<ms> <power command>" whenever the command changes
 *   mcusim.state   the counters and the last command and status
 *   mcu_reset.log  "<ms> clock pin unchanged for N s" at each watchdog reset
 *   mcu_power_on.log "<ms> ignition on, ADC N above T, after power command P"
 *                  each time it switches the board on again
 * Times are CLOCK_MONOTONIC milliseconds, as in the device records.
 *
 * The link key is the board's: link_key of $KX_ROOT/mnt/config/mculinkd.cfg,
 * read as mculinkd reads it (the built-in key without one), so a board
 * given another key links all the same; --key overrides it.
 *
 * Usage: mcusim [--script FILE] [--key HEX32]. Ends on SIGTERM or SIGINT.
 */
#include "jtp_cipher.h"
#include "kx_board.h"
#include "kx_devmodels.h"
#include "kx/le_bytes.h"
#include "mcu_settings.h"
#include "process.h"
#include "standin.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using kx::get_le16;
using kx::put_le16;

namespace {

constexpr uint16_t kHead = 0xAAF0;
constexpr uint16_t kFoot = 0x55F0;
constexpr uint16_t kIdMcu = 0x4950;
constexpr uint16_t kIdLmx = 0x4242;
constexpr uint16_t kReady = 0x0001;
constexpr uint16_t kSendState = 0x7004;
constexpr size_t kMaxData = 47;

struct Sim {
    std::map<std::string, long> values = {
        {"ig", 295},  {"bplus", 295}, {"temp", 40}, {"turnL", 0},   {"turnR", 0},
        {"brake", 0}, {"speed", 0},   {"version", 212}, {"fault_count", 0}, {"split_ms", 20}, {"late_ms", 400},
    };
    std::string fault = "none";
    uint8_t round_key[JTP_ROUND_KEY_SIZE];
    int master = -1;
    long requests = 0, ready = 0, bad_frames = 0, replies = 0;
    int last_power = -1;
    uint16_t last_cmd = 0, last_status = 0;
    /* a control far longer than its dozen settings is none of a test's */
    StandinControl control{"/sim/mcusim.ctl", 64 * 1024};
    std::vector<std::pair<double, std::string>> script;
    size_t script_next = 0;
    double start_ms = 0;
    struct {
        int fire_tenths = 90; /* from the READY request */
        std::string clock;    /* the clock pin as last seen */
        double fed_ms = 0;    /* when it last changed, or the watchdog was off */
        bool fired = false;   /* until it is fed or switched off again */
    } wd;
    int ig_threshold = 150; /* the ignition is on above it (the READY request's battery threshold) */
    bool board_off = false; /* since its power pin fell after a power-down command */
};

uint16_t value(Sim &s, const char *key)
{
    return static_cast<uint16_t>(s.values[key]);
}

void apply_setting(Sim &s, const std::string &key, const std::string &val)
{
    if (key == "fault") {
        s.fault = val;
        return;
    }
    if (s.values.count(key) != 0)
        s.values[key] = strtol(val.c_str(), nullptr, 0);
}

void apply_words(Sim &s, std::istream &in)
{
    std::string word;
    while (in >> word) {
        size_t eq = word.find('=');
        if (eq != std::string::npos)
            apply_setting(s, word.substr(0, eq), word.substr(eq + 1));
    }
}

void reload_control(Sim &s)
{
    std::string text;
    if (!s.control.changed(text))
        return;
    std::istringstream in(text);
    apply_words(s, in);
}

void run_script(Sim &s)
{
    double now = kx_record_now_ms() - s.start_ms;
    while (s.script_next < s.script.size() && s.script[s.script_next].first <= now) {
        std::istringstream in(s.script[s.script_next].second);
        apply_words(s, in);
        s.script_next++;
    }
}

void write_state(const Sim &s)
{
    std::ostringstream out;
    out << "requests=" << s.requests << "\nready=" << s.ready << "\nreplies=" << s.replies
        << "\nbad_frames=" << s.bad_frames << "\npower=" << s.last_power << "\nlast_command=0x"
        << std::hex << s.last_cmd << "\nlast_status=0x" << s.last_status << std::dec
        << "\nfault=" << s.fault << "\nboard=" << (s.board_off ? "off" : "on") << "\n";
    kx_write_state("/sim/mcusim.state", out.str());
}

uint16_t checksum(const std::vector<uint8_t> &f, uint16_t n)
{
    uint16_t x = 0;
    for (size_t i = 0; i < (n + 12u) / 2; i++)
        x ^= get_le16(f, 2 * i);
    return static_cast<uint16_t>(x ^ 0xFFFF);
}

std::vector<uint8_t> make_frame(uint16_t command, const std::vector<uint8_t> &data)
{
    uint16_t n = static_cast<uint16_t>(data.size());
    std::vector<uint8_t> f(n + 16u, 0);
    put_le16(f, 0, kHead);
    put_le16(f, 2, kIdLmx);
    put_le16(f, 4, kIdMcu);
    put_le16(f, 6, command);
    put_le16(f, 8, 0);
    put_le16(f, 10, n);
    std::copy(data.begin(), data.end(), f.begin() + 12);
    put_le16(f, 12u + n, checksum(f, n));
    put_le16(f, 14u + n, kFoot);
    return f;
}

void write_all(int fd, const uint8_t *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

void send_reply(Sim &s, uint16_t command, std::vector<uint8_t> data)
{
    std::string fault = s.fault;
    if (fault == "silence")
        return;
    if (fault == "late")
        usleep(static_cast<useconds_t>(s.values["late_ms"]) * 1000);
    if (fault == "count")
        put_le16(data, 2, static_cast<uint16_t>(get_le16(data, 2) + 1));
    JTP_Encrypt(s.round_key, data.data(), JTP_BLOCK_SIZE);
    if (fault == "odd")
        data.push_back(0x5A); /* one byte the checksum does not cover */
    std::vector<uint8_t> f = make_frame(fault == "command" ? uint16_t{0x7777} : command, data);
    const uint16_t n = static_cast<uint16_t>(data.size());
    if (fault == "checksum")
        f[12 + n] ^= 0x11;
    if (fault == "overlong")
        put_le16(f, 10, 200);
    if (fault == "foot")
        f[14 + n] ^= 0x11;
    if (fault == "ids") {
        put_le16(f, 2, kIdMcu); /* addressed to the microcontroller itself */
        put_le16(f, 12 + n, checksum(f, n));
    }

    if (fault == "split") {
        size_t half = f.size() / 2;
        write_all(s.master, f.data(), half);
        usleep(static_cast<useconds_t>(s.values["split_ms"]) * 1000);
        write_all(s.master, f.data() + half, f.size() - half);
    } else {
        write_all(s.master, f.data(), f.size());
    }
    s.replies++;
    if (fault != "none" && s.values["fault_count"] > 0 && --s.values["fault_count"] == 0)
        s.fault = "none";
}

void record_bad(Sim &s, const char *why)
{
    s.bad_frames++;
    kx_record_line("mcu_rx.log", (std::string("bad ") + why).c_str());
}

void handle_request(Sim &s, const std::vector<uint8_t> &f)
{
    uint16_t n = get_le16(f, 10);
    if (get_le16(f, 14u + n) != kFoot)
        return record_bad(s, "foot");
    if (get_le16(f, 12u + n) != checksum(f, n))
        return record_bad(s, "checksum");
    if (get_le16(f, 2) != kIdMcu || get_le16(f, 4) != kIdLmx)
        return record_bad(s, "ids");

    uint16_t command = get_le16(f, 6);
    uint16_t status = get_le16(f, 8);
    std::vector<uint8_t> data(f.begin() + 12, f.begin() + 12 + n);
    data.resize(std::max<size_t>(n, 8), 0);
    JTP_Decrypt(s.round_key, data.data(), JTP_BLOCK_SIZE);
    uint16_t count = get_le16(data, 2);
    s.requests++;
    s.last_cmd = command;
    s.last_status = status;

    char line[160];
    std::string power = "-";
    if (command == kSendState && n == 8) {
        int p = get_le16(data, 6);
        power = std::to_string(p);
        if (p != s.last_power) {
            s.last_power = p;
            kx_record_line("mcu_power.log", power.c_str());
        }
    }
    snprintf(line, sizeof(line), "cmd=0x%04x status=0x%04x len=%u count=%u power=%s", command,
             status, n, count, power.c_str());
    kx_record_line("mcu_rx.log", line);

    std::vector<uint8_t> reply;
    if (command == kReady) {
        s.ready++;
        if (n >= 12 && get_le16(data, 8) != 0)
            s.wd.fire_tenths = get_le16(data, 8);
        if (n >= 12 && get_le16(data, 10) != 0)
            s.ig_threshold = get_le16(data, 10);
        reply.assign(8, 0);
        put_le16(reply, 0, count);
        put_le16(reply, 2, count);
        put_le16(reply, 6, value(s, "version"));
    } else if (command == kSendState) {
        reply.assign(18, 0);
        put_le16(reply, 0, count);
        put_le16(reply, 2, count);
        put_le16(reply, 4, value(s, "bplus"));
        put_le16(reply, 6, value(s, "ig"));
        put_le16(reply, 8, value(s, "temp"));
        put_le16(reply, 10, value(s, "turnL"));
        put_le16(reply, 12, value(s, "turnR"));
        put_le16(reply, 14, value(s, "brake"));
        put_le16(reply, 16, value(s, "speed"));
    } else {
        write_state(s);
        return; /* the firmware answers only these two */
    }
    send_reply(s, command, reply);
    write_state(s);
}

/* A board pin's level as sysfs shows it; empty while it is not exported. */
std::string pin_value(int gpio)
{
    return kx_standin_pin(gpio);
}

void watch_watchdog(Sim &s)
{
    const double now = kx_record_now_ms();
    const std::string clock = pin_value(148);
    if (pin_value(149) != "0" || clock != s.wd.clock) { /* off, or fed */
        s.wd.clock = clock;
        s.wd.fed_ms = now;
        s.wd.fired = false;
        return;
    }
    if (s.wd.fired || now - s.wd.fed_ms < s.wd.fire_tenths * 100.0)
        return;
    s.wd.fired = true;
    char line[96];
    snprintf(line, sizeof(line), "clock pin unchanged for %.1f s", (now - s.wd.fed_ms) / 1000.0);
    kx_record_line("mcu_reset.log", line);
}

/* The board's supply. A power command that ends the link leaves the board
 * running until mculinkd's power-down drives the power pin low: from then
 * on the board is off. The ignition on while it is off switches it on; the
 * board then starts anew, with a new link whose commands start afresh. */
void watch_board_power(Sim &s)
{
    const int p = s.last_power;
    if (!s.board_off) {
        if ((p == 0 || p == 2 || p == 3 || p == 7) && pin_value(59) == "0") {
            s.board_off = true;
            write_state(s);
        }
        return;
    }
    const long ig = s.values["ig"];
    if (ig <= s.ig_threshold)
        return;
    char line[128];
    snprintf(line, sizeof(line), "ignition on, ADC %ld above %d, after power command %d", ig, s.ig_threshold, p);
    kx_record_line("mcu_power_on.log", line);
    s.board_off = false;
    s.last_power = -1;
    write_state(s);
}

/* Takes whole frames from the front of buf. */
void take_frames(Sim &s, std::vector<uint8_t> &buf)
{
    for (;;) {
        size_t at = 0;
        while (at + 1 < buf.size() && !(buf[at] == 0xF0 && buf[at + 1] == 0xAA))
            at++;
        buf.erase(buf.begin(), buf.begin() + static_cast<long>(at));
        if (buf.size() < 12)
            return;
        uint16_t n = get_le16(buf, 10);
        if (n > kMaxData) {
            record_bad(s, "length");
            buf.erase(buf.begin(), buf.begin() + 2);
            continue;
        }
        if (buf.size() < n + 16u)
            return;
        std::vector<uint8_t> f(buf.begin(), buf.begin() + n + 16);
        buf.erase(buf.begin(), buf.begin() + n + 16);
        handle_request(s, f);
    }
}

bool parse_key(const char *hex, uint8_t *key)
{
    if (strlen(hex) != 2 * JTP_KEY_SIZE)
        return false;
    for (int i = 0; i < JTP_KEY_SIZE; i++) {
        char pair[3] = {hex[2 * i], hex[2 * i + 1], '\0'};
        char *end = nullptr;
        key[i] = static_cast<uint8_t>(strtoul(pair, &end, 16));
        if (*end != '\0')
            return false;
    }
    return true;
}

bool load_script(Sim &s, const char *path)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        double t;
        if (line.empty() || line[0] == '#' || !(l >> t))
            continue;
        std::string rest;
        std::getline(l, rest);
        s.script.emplace_back(t, rest);
    }
    return true;
}

/* The pty; ttyAMA1 under the root points at its terminal end. */
bool open_port(Sim &s, int &slave)
{
    return kx_serial_line_open("/dev/ttyAMA1", 0, s.master, slave);
}

} // namespace

int main(int argc, char **argv)
{
    if (!kx_standin_begin("mcusim"))
        return 1;
    Sim s;
    uint8_t key[JTP_KEY_SIZE];
    mcu_settings_load();
    memcpy(key, mcu_settings().link_key, JTP_KEY_SIZE);
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--key") == 0 && i + 1 < argc) {
            if (!parse_key(argv[++i], key)) {
                fprintf(stderr, "mcusim: --key needs 32 hex digits\n");
                return 2;
            }
        } else if (strcmp(argv[i], "--script") == 0 && i + 1 < argc) {
            if (!load_script(s, argv[++i])) {
                fprintf(stderr, "mcusim: cannot read %s\n", argv[i]);
                return 2;
            }
        } else {
            fprintf(stderr, "usage: mcusim [--script FILE] [--key HEX32]\n");
            return 2;
        }
    }
    HIGHT_KeySched(key, s.round_key);

    const std::atomic<bool> &stop = kx_daemon_start("mcusim");
    kx_devmodels_prepare();
    int slave = -1;
    if (!open_port(s, slave)) {
        fprintf(stderr, "mcusim: pty: %s\n", strerror(errno));
        return 1;
    }
    s.start_ms = kx_record_now_ms();
    reload_control(s);
    write_state(s);

    std::vector<uint8_t> buf;
    while (!stop.load()) {
        struct pollfd pfd = {s.master, POLLIN, 0};
        int rc = poll(&pfd, 1, 20);
        run_script(s);
        reload_control(s);
        watch_watchdog(s);
        watch_board_power(s);
        if (rc <= 0 || (pfd.revents & POLLIN) == 0)
            continue;
        uint8_t in[256];
        ssize_t n = read(s.master, in, sizeof(in));
        if (n <= 0)
            continue;
        buf.insert(buf.end(), in, in + n);
        take_frames(s, buf);
    }
    kx_state_unlink("/dev/ttyAMA1");
    close(slave);
    close(s.master);
    return 0;
}
