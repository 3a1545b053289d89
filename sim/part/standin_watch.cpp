/*
 * standin_watch.cpp - whether a stand-in still answers (standin_watch.h).
 */
#include "standin_watch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

/* At most len bytes of a /proc file. */
std::string proc_text(const std::string &path, size_t len)
{
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    text.resize(len);
    size_t got = 0;
    for (ssize_t n; got < len && (n = read(fd, text.data() + got, len - got)) > 0;)
        got += static_cast<size_t>(n);
    close(fd);
    text.resize(got);
    return text;
}

/* The number after "key:" in a status text, -1 without one. */
long long status_field(const std::string &status, const char *key)
{
    const std::string at = std::string("\n") + key + ":";
    const size_t found = status.find(at);
    if (found == std::string::npos)
        return -1;
    return strtoll(status.c_str() + found + at.size(), nullptr, 10);
}

} // namespace

StandinLook standin_look(pid_t pid)
{
    StandinLook look;
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string status = "\n" + proc_text(proc + "/status", 8192);
    const long long switches = status_field(status, "voluntary_ctxt_switches");
    if (switches < 0)
        return look;
    look.there = true;
    look.switches = switches;
    look.tracer = static_cast<pid_t>(status_field(status, "TracerPid"));
    /* utime and stime: the 14th and 15th fields, after the command name's
     * last ')' (the name may hold anything) */
    const std::string stat = proc_text(proc + "/stat", 4096);
    if (const size_t close = stat.rfind(')'); close != std::string::npos) {
        const char *p = stat.c_str() + close + 1;
        long long utime = 0, stime = 0;
        if (sscanf(p, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld", &utime, &stime) == 2)
            look.ticks = utime + stime;
    }
    if (const size_t state = status.find("\nState:"); state != std::string::npos) {
        const size_t letter = status.find_first_not_of(" \t", state + 7);
        look.state = letter != std::string::npos ? status[letter] : 0;
    }
    /* a name of the kernel's, where this process may read it ("0" where
     * it may not, or while it runs) */
    std::string wchan = proc_text(proc + "/wchan", 128);
    if (!wchan.empty() && wchan != "0" && wchan.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_.") == std::string::npos)
        look.waits_in = wchan;
    return look;
}

std::string StandinLiveness::judge(pid_t pid, double now_s, const StandinLook &look)
{
    if (pid != pid_) {
        *this = StandinLiveness(silent_s_);
        pid_ = pid;
    }
    if (!look.there)
        return ""; /* ended: the caller's wait says how */
    if (look.tracer != 0 && !said_traced_) {
        said_traced_ = true;
        return "traced by process " + std::to_string(look.tracer);
    }
    if (look.state == 'T' || look.state == 't' || look.switches != switches_ || look.ticks != ticks_ ||
        switches_ < 0) {
        /* alive, or stopped (said as that): the silence counts from now */
        switches_ = look.switches;
        ticks_ = look.ticks;
        moved_at_ = now_s;
        return "";
    }
    if (said_silent_ || now_s - moved_at_ < silent_s_)
        return "";
    said_silent_ = true;
    char since[48];
    snprintf(since, sizeof since, "%.1f s", moved_at_);
    return std::string("stopped answering: no sign of life since ") + since +
           (look.waits_in.empty() ? std::string() : " (it waits in the kernel in " + look.waits_in + ")");
}
