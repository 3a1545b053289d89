/*
 * utspeer.cpp - the service tool and the hub on the board's service port.
 *
 * Makes a pty and points $KX_ROOT/dev/ttyAMA3 at its terminal end (start it
 * before torvan), then plays a script of requests and records every frame
 * the recorder sends back, decoded, in $KX_ROOT/sim/utspeer.log. Data frames
 * of a file transfer (command 0x7014 after a request with value 3) are
 * appended to $KX_ROOT/sim/utspeer.fetch.
 *
 * Script lines: AT_MS SRC DST COMMAND VALUE [PAYLOAD...]
 *   AT_MS        when, from the start (or "after" = once the last request
 *                was answered)
 *   SRC DST      two-letter tags (PC, HU, BB ...)
 *   COMMAND      hex (0x0114); VALUE decimal or hex
 *   PAYLOAD      hex=0a0b...    literal bytes
 *                from=0x0114    the payload of the last reply to that command
 *                set16=OFF:VAL  then a little-endian u16 put at OFF
 * Lines starting with '#' are comments. A request that expects a reply is
 * sent again every second until one comes (at most 30 times): the recorder
 * may not be listening yet. $KX_ROOT/sim/utspeer.script, when it appears or
 * changes, is played the same way from that moment, in place of what was
 * left of the script before it. A script larger than kScriptBytes is
 * refused with a line (on standard error, utspeer.out) and passed over:
 * however often and however large the board writes it, utspeer holds one
 * script of at most that size.
 */
#include "kx_board.h"
#include "kx_devmodels.h"
#include "process.h"
#include "standin.h"
#include "uts_wire.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

/* A script is a few requests of a few hundred bytes each. */
constexpr size_t kScriptBytes = 256 * 1024;
/* Commands whose last reply is kept for a from= (a reply holds at most the
 * decoder's 20 KiB). */
constexpr size_t kRepliesKept = 64;

struct Request {
    long at_ms = 0;
    bool after = false;
    std::string src, dst;
    uint16_t command = 0, value = 0;
    std::vector<std::string> payload; /* tokens, resolved when sent */
};

bool parse_script(std::istream &in, std::vector<Request> &out)
{
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream l(line);
        Request r;
        std::string at, cmd, value;
        if (!(l >> at >> r.src >> r.dst >> cmd >> value) || r.src.size() != 2 || r.dst.size() != 2)
            return false;
        r.after = at == "after";
        r.at_ms = r.after ? 0 : strtol(at.c_str(), nullptr, 10);
        r.command = static_cast<uint16_t>(strtoul(cmd.c_str(), nullptr, 0));
        r.value = static_cast<uint16_t>(strtoul(value.c_str(), nullptr, 0));
        std::string tok;
        while (l >> tok)
            r.payload.push_back(tok);
        out.push_back(r);
    }
    return true;
}

std::vector<uint8_t> resolve(const Request &r, const std::map<uint16_t, std::vector<uint8_t>> &replies)
{
    std::vector<uint8_t> p;
    for (const std::string &t : r.payload) {
        if (t.rfind("hex=", 0) == 0) {
            for (size_t i = 4; i + 1 < t.size(); i += 2)
                p.push_back(static_cast<uint8_t>(strtoul(t.substr(i, 2).c_str(), nullptr, 16)));
        } else if (t.rfind("from=", 0) == 0) {
            auto it = replies.find(static_cast<uint16_t>(strtoul(t.c_str() + 5, nullptr, 0)));
            if (it != replies.end())
                p = it->second;
        } else if (t.rfind("set16=", 0) == 0) {
            size_t off = strtoul(t.c_str() + 6, nullptr, 0);
            unsigned v = static_cast<unsigned>(strtoul(t.c_str() + t.find(':') + 1, nullptr, 0));
            if (off + 1 < p.size()) {
                p[off] = static_cast<uint8_t>(v);
                p[off + 1] = static_cast<uint8_t>(v >> 8);
            }
        }
    }
    return p;
}

bool open_port(int &master, int &slave)
{
    return kx_serial_line_open("/dev/ttyAMA3", O_NONBLOCK, master, slave);
}

} // namespace

int main(int argc, char **argv)
{
    if (!kx_standin_begin("utspeer"))
        return 1;
    std::vector<Request> script;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--script") == 0 && i + 1 < argc) {
            std::ifstream in(argv[++i]);
            if (!in || !parse_script(in, script)) {
                fprintf(stderr, "utspeer: cannot read the script %s\n", argv[i]);
                return 2;
            }
        } else {
            fprintf(stderr, "usage: utspeer [--script FILE]\n");
            return 2;
        }
    }
    const std::atomic<bool> &stop = kx_daemon_start("utspeer");
    int master = -1, slave = -1;
    if (!open_port(master, slave)) {
        fprintf(stderr, "utspeer: pty: %s\n", strerror(errno));
        return 1;
    }
    auto t0 = std::chrono::steady_clock::now();
    auto since = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    };
    UtsDecoder decoder;
    std::map<uint16_t, std::vector<uint8_t>> replies;
    size_t next = 0;
    bool answered = true;
    bool fetching = false;
    uint16_t waiting_for = 0;
    std::vector<uint8_t> last_frame;
    long last_sent = 0;
    int resent = 0;
    StandinControl script_file("/sim/utspeer.script", kScriptBytes);
    while (!stop.load()) {
        std::string text;
        if (script_file.changed(text)) {
            /* the new script is played from now on, in place of the rest of
             * the one before */
            std::istringstream in(text);
            std::vector<Request> fresh;
            if (parse_script(in, fresh)) {
                const long script_t0 = since();
                for (Request &r : fresh)
                    r.at_ms += script_t0;
                script = std::move(fresh);
                next = 0;
            } else {
                kx_say_state_once("/sim/utspeer.script", "a script with a line that is no request");
            }
        }
        if (!answered && !last_frame.empty() && since() - last_sent > 1000 && resent < 30) {
            ssize_t w = write(master, last_frame.data(), last_frame.size());
            (void)w;
            last_sent = since();
            resent++;
        }
        if (next < script.size() && (script[next].after ? answered : since() >= script[next].at_ms)) {
            const Request &r = script[next++];
            std::vector<uint8_t> payload = resolve(r, replies);
            std::vector<uint8_t> frame = uts_encode(r.dst, r.src, r.command, r.value, payload);
            ssize_t w = write(master, frame.data(), frame.size());
            char line[160];
            snprintf(line, sizeof(line), "sent %s->%s cmd=0x%04x value=0x%04x len=%zu%s", r.src.c_str(),
                     r.dst.c_str(), r.command, r.value, payload.size(), w < 0 ? " (write failed)" : "");
            kx_record_line("utspeer.log", line);
            fetching = (r.command & 0x7FFF) == 0x7014 && (r.value & 0x7FFF) == 3;
            answered = fetching; /* a transfer request gets no reply of its own */
            waiting_for = r.command;
            last_frame = frame;
            last_sent = since();
            resent = 0;
        }
        struct pollfd pfd = {master, POLLIN, 0};
        if (poll(&pfd, 1, 20) <= 0)
            continue;
        uint8_t buf[4096];
        ssize_t n = read(master, buf, sizeof(buf));
        if (n <= 0)
            continue;
        decoder.feed(buf, static_cast<size_t>(n));
        for (const UtsFrame &f : decoder.take()) {
            kx_record_line("utspeer.log", ("got " + uts_describe(f)).c_str());
            if (fetching && (f.command & 0x7FFF) == 0x7014) {
                /* one write: a fetch the board replaced (a FIFO, a link) is
                 * passed over */
                const int fd = kx_open_state("/sim/utspeer.fetch", O_WRONLY | O_CREAT | O_APPEND);
                if (fd >= 0) {
                    [[maybe_unused]] ssize_t w = write(fd, f.payload.data(), f.payload.size());
                    close(fd);
                }
                continue;
            }
            /* kept for a later request's from=, for a bounded number of
             * commands (the board may send every one): the answer to the
             * request sent always */
            if (f.command == waiting_for || replies.count(f.command) != 0 || replies.size() < kRepliesKept)
                replies[f.command] = f.payload;
            if (f.command == waiting_for)
                answered = true;
        }
    }
    kx_state_unlink("/dev/ttyAMA3");
    close(slave);
    close(master);
    return 0;
}
