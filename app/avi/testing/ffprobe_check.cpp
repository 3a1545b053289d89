/*
 * ffprobe_check.cpp - running ffprobe and ffmpeg on a file.
 */
#include "ffprobe_check.h"

#include "riff_walk.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

/* Whether this process hands descriptor fd down to the programs it runs:
 * open, and not close-on-exec. */
bool handed_down(int fd)
{
    const int flags = fcntl(fd, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC) == 0;
}

/* Runs a shell command; its standard output (and error when asked) and
 * status. Its standard input and error are this process's where it hands
 * them down, and /dev/null where it keeps them to itself (the launcher
 * keeps its own output from every program it starts): never closed, where
 * the file ffprobe opens would take their number. */
std::string run(const std::string &cmd, int &status)
{
    status = -1;
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0)
        return "cannot run: " + cmd;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], STDOUT_FILENO);
    for (int fd : {STDIN_FILENO, STDERR_FILENO})
        if (!handed_down(fd))
            posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    const char *argv[] = {"sh", "-c", cmd.c_str(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, "/bin/sh", &fa, nullptr, const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(pipefd[1]);
    if (rc != 0) {
        close(pipefd[0]);
        return "cannot run: " + cmd;
    }
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int ws = 0;
    while (waitpid(pid, &ws, 0) < 0)
        if (errno != EINTR)
            return out;
    status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    return out;
}

/* ffprobe's flat output: lines streams.stream.N.key="value" into one map
 * per stream, format.duration into duration; any other line (a complaint
 * ffprobe printed on its standard error) the first into why. */
void read_flat(const std::string &text, std::vector<std::map<std::string, std::string>> &streams,
               double *duration, std::string *why)
{
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        const std::string prefix = "streams.stream.";
        const std::string format_duration = "format.duration=";
        if (line.compare(0, format_duration.size(), format_duration) == 0) {
            if (duration != nullptr) {
                std::string value = line.substr(format_duration.size());
                if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                    value = value.substr(1, value.size() - 2);
                *duration = atof(value.c_str());
            }
            continue;
        }
        if (line.compare(0, prefix.size(), prefix) != 0) {
            if (why != nullptr && why->empty() && line.compare(0, 7, "format.") != 0)
                *why = line;
            continue;
        }
        size_t dot = line.find('.', prefix.size());
        size_t eq = line.find('=');
        if (dot == std::string::npos || eq == std::string::npos || eq < dot)
            continue;
        size_t n = std::stoul(line.substr(prefix.size(), dot - prefix.size()));
        std::string key = line.substr(dot + 1, eq - dot - 1);
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (streams.size() <= n)
            streams.resize(n + 1);
        streams[n][key] = value;
    }
}

/* The streams a file declares in its headers, as the RIFF walker reads
 * them (a file cut short too); none for a file it does not read as AVI. */
std::vector<RiffStream> declared_streams(const std::string &path)
{
    RiffWalkOptions how;
    how.may_be_cut = true;
    RiffReport walked = riff_walk(path, how);
    return walked.read ? std::move(walked.streams) : std::vector<RiffStream>{};
}

} // namespace

void ffprobe_as_declared(std::vector<std::map<std::string, std::string>> &streams,
                         const std::vector<RiffStream> &declared)
{
    if (streams.size() != declared.size())
        return;
    for (size_t i = 0; i < streams.size(); i++) {
        if (declared[i].type != "txts" || streams[i]["codec_type"] == "subtitle")
            continue; /* not text, or read as text: as ffprobe read it */
        std::map<std::string, std::string> text;
        text["index"] = std::to_string(i);
        text["codec_type"] = "subtitle";
        text["codec_tag_string"] = declared[i].handler;
        streams[i] = std::move(text);
    }
}

bool ffprobe_available()
{
    return access("/usr/bin/ffprobe", X_OK) == 0 && access("/usr/bin/ffmpeg", X_OK) == 0;
}

std::vector<std::map<std::string, std::string>> ffprobe_streams(const std::string &path)
{
    int status = 0;
    std::string text = run("/usr/bin/ffprobe -v error -show_streams -of flat " + quote(path), status);
    std::vector<std::map<std::string, std::string>> streams;
    if (status == 0)
        read_flat(text, streams, nullptr, nullptr);
    ffprobe_as_declared(streams, declared_streams(path));
    return streams;
}

double ffprobe_duration(const std::string &path)
{
    int status = 0;
    std::string text = run("/usr/bin/ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 " +
                               quote(path),
                           status);
    if (status != 0 || text.empty())
        return -1.0;
    return atof(text.c_str());
}

std::string ffprobe_describe(const std::string &path)
{
    return ffprobe_describe(ffprobe_read(path));
}

FfprobeReading ffprobe_read(const std::string &path, int timeout_ms)
{
    FfprobeReading r;
    /* timeout kills ffprobe when its time is out, and then ends with 128 +
     * SIGKILL's number */
    char bound[64] = "";
    if (timeout_ms > 0)
        snprintf(bound, sizeof(bound), "/usr/bin/timeout -s KILL %d.%03d ", timeout_ms / 1000, timeout_ms % 1000);
    int status = 0;
    const std::string text =
        run(std::string(bound) + "/usr/bin/ffprobe -v error -show_streams -show_format -of flat " + quote(path) + " 2>&1",
            status);
    if (timeout_ms > 0 && status == 128 + SIGKILL) {
        r.finished = false;
        return r;
    }
    std::vector<std::map<std::string, std::string>> streams;
    read_flat(text, streams, &r.duration, &r.why);
    if (status == 0)
        r.streams = std::move(streams);
    else if (r.why.empty())
        r.why = "ffprobe exit status " + std::to_string(status);
    ffprobe_as_declared(r.streams, declared_streams(path));
    return r;
}

namespace {

/* In a child about to run a program on a stranger's file (only system
 * calls: the parent may have other threads): no capability now, none
 * gained by the exec. No new privileges alone already keeps the exec from
 * giving more than the (emptied) permitted set; the bounding set is emptied
 * too where this process may (it needs CAP_SETPCAP). false when a step that
 * must hold failed. */
bool drop_privileges()
{
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        return false;
    for (int cap = 0; cap < 64; cap++) {
        const int held = prctl(PR_CAPBSET_READ, cap, 0, 0, 0);
        if (held < 0)
            break; /* past the kernel's last capability */
        if (held == 1 && prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EPERM)
            return false;
    }
    __user_cap_header_struct head = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2] = {};
    return syscall(SYS_capset, &head, none) == 0;
}

/* What ffprobe prints of a file is kept up to this much (a file's tags are
 * the file maker's to fill). */
constexpr size_t kHeldOutputMost = 1u << 20;

} // namespace

namespace {

/* The CPU time a child of this process (not yet waited for) has used so
 * far, all its threads, in ms; -1 when it cannot be read. */
long long child_cpu_ms(pid_t pid)
{
    clockid_t clock;
    struct timespec ts;
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0)
        return -1;
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

/* How often a run with a CPU bound looks at what it used. */
constexpr int kCpuLookMs = 50;

} // namespace

FfprobeReading ffprobe_read_held(int fd, const char *format, FfprobeBound bound)
{
    FfprobeReading r;
    const std::string fmt = format;
    const std::vector<std::string> args = {"/usr/bin/ffprobe", "-v", "error", "-f", fmt, "-format_whitelist", fmt,
                                           "-protocol_whitelist", "file", "-show_streams", "-show_format", "-of",
                                           "flat", "file:/proc/self/fd/3"};
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    /* nothing of the caller's environment (FFREPORT would have it write a
     * report, a locale its numbers otherwise) */
    char path_var[] = "PATH=/usr/bin:/bin", locale_var[] = "LC_ALL=C";
    char *envp[] = {path_var, locale_var, nullptr};
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) {
        r.why = std::string("cannot run ffprobe: ") + strerror(errno);
        return r;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        /* standard input /dev/null, output and errors the pipe, the file 3,
         * nothing else */
        const int opened = open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int null = opened < 0 ? -1 : fcntl(opened, F_DUPFD_CLOEXEC, 10);
        const int out = fcntl(pipefd[1], F_DUPFD_CLOEXEC, 10), file = fcntl(fd, F_DUPFD_CLOEXEC, 10);
        if (null < 0 || out < 0 || file < 0 || dup2(null, 0) != 0 || dup2(out, 1) != 1 || dup2(out, 2) != 2 ||
            dup2(file, 3) != 3)
            _exit(126);
        close_range(4, ~0U, 0);
        if (!drop_privileges()) {
            const char *said = "ffprobe: its capabilities could not be dropped\n";
            [[maybe_unused]] ssize_t n = write(2, said, strlen(said));
            _exit(126);
        }
        execve(argv[0], argv.data(), envp);
        _exit(127);
    }
    close(pipefd[1]);
    if (pid < 0) {
        r.why = std::string("cannot run ffprobe: ") + strerror(errno);
        close(pipefd[0]);
        return r;
    }
    /* its output until it ends, or until its CPU time or its time by the
     * clock is out */
    std::string text;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound.wall_ms);
    for (;;) {
        int wait_ms = -1;
        if (bound.wall_ms > 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0) {
                r.finished = false;
                break;
            }
            wait_ms = static_cast<int>(std::min<long long>(left, 1000));
        }
        if (bound.cpu_ms > 0) {
            const long long used = child_cpu_ms(pid);
            if (used >= bound.cpu_ms) {
                r.finished = false;
                r.out_of_cpu = true;
                break;
            }
            wait_ms = wait_ms < 0 ? kCpuLookMs : std::min(wait_ms, kCpuLookMs);
        }
        struct pollfd p = {pipefd[0], POLLIN, 0};
        const int ready = poll(&p, 1, wait_ms);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        char buf[4096];
        const ssize_t n = read(pipefd[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (text.size() < kHeldOutputMost)
            text.append(buf, static_cast<size_t>(std::min<size_t>(static_cast<size_t>(n), kHeldOutputMost - text.size())));
    }
    close(pipefd[0]);
    if (!r.finished)
        kill(pid, SIGKILL); /* its own child, not yet waited for: the pid is still its */
    int ws = 0;
    struct rusage used = {};
    while (wait4(pid, &ws, 0, &used) < 0 && errno == EINTR) {
    }
    /* all it used, to its end */
    r.cpu_ms = static_cast<int>(std::min<long long>(
        INT_MAX, (static_cast<long long>(used.ru_utime.tv_sec) + used.ru_stime.tv_sec) * 1000 +
                     (used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1000));
    if (!r.finished)
        return r;
    const int status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    std::vector<std::map<std::string, std::string>> streams;
    read_flat(text, streams, &r.duration, &r.why);
    if (status == 0)
        r.streams = std::move(streams);
    else if (r.why.empty())
        r.why = WIFSIGNALED(ws) ? "ffprobe ended by signal " + std::to_string(WTERMSIG(ws))
                                : "ffprobe exit status " + std::to_string(status);
    return r;
}

std::string ffprobe_describe(const FfprobeReading &reading)
{
    if (!reading.finished)
        return "ffprobe did not finish in its time";
    if (reading.streams.empty())
        return "ffprobe cannot read it: " + reading.why;
    std::string out;
    int texts = 0;
    for (auto s : reading.streams) {
        std::string type = s["codec_type"];
        if (type == "subtitle") {
            texts++;
            continue;
        }
        if (!out.empty())
            out += ", ";
        if (type == "video")
            out += s["codec_name"] + " " + s["width"] + "x" + s["height"] + " " + s["avg_frame_rate"] + " fps";
        else if (type == "audio")
            out += s["codec_name"] + " " + s["sample_rate"] + " Hz";
        else
            out += type;
    }
    char tail[96];
    snprintf(tail, sizeof(tail), ", %d text streams, %.1f s", texts, reading.duration);
    return out + tail;
}

std::string ffmpeg_copy_errors(const std::string &path)
{
    int status = 0;
    std::string out =
        run("ffmpeg -nostdin -v error -i " + quote(path) + " -map 0 -c copy -f null - 2>&1", status);
    if (status != 0 && out.empty())
        out = "ffmpeg exit status " + std::to_string(status);
    return out;
}

std::string ffmpeg_decode_errors(const std::string &path)
{
    int status = 0;
    /* -xerror: a picture the decoder had to conceal ends the run with a
     * failure, as any other error does. -enc_time_base -1: the decoded
     * frames keep the file's own time base (a measured frame rate such as
     * 1000000/37227), so that no rounding to another one gives two frames
     * one time and the null muxer a complaint about a sound file. */
    std::string maps, probe;
    for (size_t i = 0; const RiffStream &s : declared_streams(path)) {
        if (s.type == "vids" || s.type == "auds")
            maps += " -map 0:" + std::to_string(i);
        i++;
    }
    if (maps.empty())
        maps = " -map 0:v -map 0:a?";
    else
        probe = " -nofind_stream_info";
    std::string out = run("ffmpeg -nostdin -v error -xerror" + probe + " -i " + quote(path) + maps +
                              " -enc_time_base -1 -f null - 2>&1",
                          status);
    if (status != 0 && out.empty())
        out = "ffmpeg exit status " + std::to_string(status);
    return out;
}

uint32_t adler32_update(uint32_t adler, const uint8_t *data, size_t len)
{
    uint32_t a = adler & 0xFFFF, b = adler >> 16;
    for (size_t i = 0; i < len; i++) {
        a = (a + data[i]) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

std::vector<FrameSum> ffmpeg_framecrc(const std::string &path, const std::string &map, bool decode)
{
    int status = 0;
    std::string text = run("ffmpeg -nostdin -v error -i " + quote(path) + " -map " + map +
                               (decode ? " -pix_fmt yuv420p" : " -c copy") + " -f framecrc -",
                           status);
    std::vector<FrameSum> sums;
    if (status != 0)
        return sums;
    /* lines: stream, dts, pts, duration, size, 0xADLER[, F=flags] */
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        long long f[4];
        long long size = 0;
        unsigned int adler = 0;
        if (sscanf(line.c_str(), "%lld, %lld, %lld, %lld, %lld, 0x%x", &f[0], &f[1], &f[2], &f[3],
                   &size, &adler) == 6)
            sums.push_back({size, adler});
    }
    return sums;
}

std::string ffmpeg_make_avi(const std::string &path, int width, int height, int fps, int gop,
                            double seconds, int audio_rate)
{
    char cmd[1024];
    std::string audio_in, audio_out = " -an";
    if (audio_rate > 0) {
        audio_in = " -f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(audio_rate);
        audio_out = " -c:a pcm_s16le -ac 1";
    }
    snprintf(cmd, sizeof(cmd),
             "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=%dx%d:rate=%d%s -t %.3f "
             "-pix_fmt yuv420p -c:v libx264 -profile:v baseline -g %d -bf 0%s -y %s 2>&1",
             width, height, fps, audio_in.c_str(), seconds, gop, audio_out.c_str(), quote(path).c_str());
    int status = 0;
    std::string out = run(cmd, status);
    if (status != 0)
        return out.empty() ? "ffmpeg exit status " + std::to_string(status) : out;
    return "";
}

std::string ffmpeg_stream_bytes(const std::string &path, const std::string &map)
{
    int status = 0;
    std::string out =
        run("ffmpeg -nostdin -v error -i " + quote(path) + " -map " + map + " -c copy -f data -", status);
    return status == 0 ? out : std::string();
}
