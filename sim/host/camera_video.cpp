/*
 * camera_video.cpp - the user's video opened by the launcher, looked into
 * and turned into the camera's frames by ffprobe and ffmpeg in a sandbox of
 * their own, within the room the host's disk has for them.
 */
#include "camera_video.h"

#include "board_ns.h"

#include "board_root.h"
#include "host_disk.h"
#include "kx_file.h"
#include "process.h"
#include "shown_text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kFrameBytes = uint64_t{kCameraSensorW} * kCameraSensorH * 3 / 2;
/* The room the conversion leaves on the host's disk: what a board keeps
 * there, so that a board running on the same disk is never cut by a
 * video. */
constexpr uint64_t kRoomKept = kHostDiskKeptBytes;
/* ffmpeg's frames may run past the length ffprobe gives (the first frame's
 * time, rounding at the ends): the frames of one second more are allowed
 * for before a video counts as longer than it says. */
constexpr long kFramesOver = kCameraFps;
/* The longest length taken as a figure (a header may say anything). */
constexpr double kLongestS = 1e9;
constexpr int kProbeLimitS = 60;
constexpr int kConvertLimitS = 30 * 60;
/* What is kept of a program's complaints: its end, where its last word is;
 * and the most of what ffprobe prints that is read. */
constexpr size_t kSaidKept = 16384;
constexpr size_t kProbeOutputMost = 65536;
/* The host's folders ffprobe and ffmpeg are taken from (the sandbox sees
 * /usr only), and the sandbox's whole environment. */
constexpr const char *kProgramFolders[] = {"/usr/local/bin", "/usr/bin"};
constexpr const char *kSandboxEnv[] = {"PATH=/usr/local/bin:/usr/bin:/bin"};
/* The video as ffprobe and ffmpeg open it in the sandbox: its descriptor 3,
 * which they may read and nothing more. */
constexpr const char *kVideoInside = "file:/proc/self/fd/3";
/* Formats whose job is naming other files or streams: playlists and lists
 * (hls, dash, concat, imf), sessions of network streams (sdp, rtsp, rtp,
 * sap), filter graphs and scripts that open their sources (lavfi,
 * avisynth, vapoursynth). ffprobe and ffmpeg take every format but these. */
constexpr const char *kRefusedFormats[] = {"hls",  "dash", "concat", "imf",      "sdp",        "rtsp",
                                           "rtp",  "sap",  "lavfi",  "avisynth", "vapoursynth"};
/* The copy is made in pieces of this size, the room and a stop looked at
 * between them. */
constexpr size_t kCopyPiece = 64u << 20;

/* An amount of the host's disk as the user is told it. */
std::string amount(uint64_t bytes)
{
    if (bytes < (1u << 20))
        return std::to_string((bytes + 1023) >> 10) + " KiB";
    if (bytes < (10ull << 30))
        return std::to_string(bytes >> 20) + " MiB";
    char text[32];
    snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / double(1ull << 30));
    return text;
}

std::string stop_name()
{
    return std::string("SIG") + sigabbrev_np(kx_stop_signal());
}

bool valid_size(const std::string &size)
{
    int w = 0, h = 0;
    char end = 0;
    return sscanf(size.c_str(), "%dx%d%c", &w, &h, &end) == 2 && w >= 16 && h >= 16 && w <= 8192 &&
           h <= 8192 && w % 2 == 0 && h % 2 == 0;
}

/* A program of the host's /usr; "" when it has none. */
std::string program_in_usr(const char *name)
{
    for (const char *dir : kProgramFolders) {
        const std::string path = std::string(dir) + "/" + name;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return "";
}

/* The last line a program (ffprobe, ffmpeg) wrote about the video, such as
 * "Invalid data found when processing input", without the name it has in
 * the sandbox and with its control bytes escaped; "" when it said
 * nothing. */
std::string last_word(const std::string &said)
{
    std::string last = said.substr(0, said.find_last_not_of("\r\n") + 1);
    last = last.substr(last.find_last_of("\r\n") + 1);
    const std::string named = std::string(kVideoInside) + ": ";
    if (last.rfind(named, 0) == 0)
        last = last.substr(named.size());
    return kx_shown_text(last);
}

/* The format ffprobe or ffmpeg found the video to be when it is one they
 * were not to take ("[hls @ 0x55d0...] Format not on whitelist ..."), ""
 * otherwise. */
std::string refused_format(const std::string &said)
{
    const size_t at = said.find("] Format not on whitelist");
    const size_t open = at == std::string::npos ? at : said.rfind('[', at);
    if (open == std::string::npos)
        return "";
    const std::string context = said.substr(open + 1, at - open - 1);
    return kx_shown_text(context.substr(0, context.find(" @")));
}

/* ---- the sandbox --------------------------------------------------------------- */

/* Starts argv in the sandbox, its standard input input (-1: /dev/null),
 * output and errors out and err (pipes the launcher reads), the video
 * (-1: none) its descriptor 3. bubblewrap's pid (what to wait for and, to
 * end the program with its namespaces, to kill), or -1 with why. */
pid_t sandbox_start(const VideoSandbox &sandbox, const std::vector<std::string> &argv, int video, int input, int out,
                    int err, std::string &why)
{
    if (sandbox.ids == 0) {
        why = "no range of host ids is given to read the video as";
        return -1;
    }
    /* a "/" of bubblewrap's with the host's /usr and what its loader reads,
     * read-only, its own /proc and /dev, then nothing writable */
    BoardGuestStart start;
    start.argv = {"bwrap"};
    for (const char *host : kBoardSystemBinds)
        if (access(host, F_OK) == 0)
            start.argv.insert(start.argv.end(), {"--ro-bind", host, host});
    for (const auto &[name, target] : kBoardUsrLinks)
        start.argv.insert(start.argv.end(), {"--symlink", target, std::string("/") + name});
    start.argv.insert(start.argv.end(), {"--proc", "/proc", "--dev", "/dev", "--remount-ro", "/dev", "--remount-ro", "/"});
    start.argv.insert(start.argv.end(), {"--unshare-pid", "--unshare-ipc", "--unshare-uts", "--die-with-parent",
                                         "--cap-drop", "ALL", "--chdir", "/", "--"});
    start.argv.insert(start.argv.end(), argv.begin(), argv.end());
    start.env.assign(std::begin(kSandboxEnv), std::end(kSandboxEnv));
    start.cgroup = sandbox.cgroup;
    start.in_processor = true; /* the board's users, in the processor's bounds */
    start.ids = sandbox.ids;
    /* a network of its own with no interface up, made by the host's root
     * (the sandbox cannot change it) */
    start.prepare = [](std::string &, std::string &why_here) {
        if (unshare(CLONE_NEWNET) == 0)
            return true;
        why_here = kx_errno_text("make the video's network namespace", errno);
        return false;
    };
    /* its descriptors: standard input, output and errors, the video as 3
     * (nothing else of the launcher's goes past the exec) */
    start.hand_over = [video, input, out, err](std::string &why_here) {
        const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int given[4] = {input >= 0 ? input : null, out, err, video};
        int high[4];
        for (int i = 0; i < 4; i++)
            high[i] = given[i] >= 0 ? fcntl(given[i], F_DUPFD_CLOEXEC, 10) : -1;
        for (int i = 0; i < 4; i++)
            if (high[i] >= 0 && dup2(high[i], i) != i) {
                why_here = kx_errno_text("give the program its descriptors", errno);
                return false;
            }
        return true;
    };
    std::string said;
    return board_guest_start(start, said, why);
}

/* ---- the steps ------------------------------------------------------------------- */

/* The formats ffprobe and ffmpeg may take the video as: every one the
 * host's ffprobe lists, but those that name other files or streams. A list
 * of their names with commas (their format_whitelist), or "" with why. */
std::string formats_taken(const VideoSandbox &sandbox, const std::string &ffprobe, std::string &why)
{
    std::string listed;
    VideoSandboxRun run;
    run.limit_s = kProbeLimitS;
    run.out = [&](std::string_view text) {
        listed.append(text);
        return listed.size() < (1u << 20);
    };
    if (!camera_video_sandbox_run(sandbox, {ffprobe, "-hide_banner", "-demuxers"}, run, why))
        return "";
    if (run.end != VideoSandboxRun::End::Itself || !WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
        why = "ffprobe did not list the formats it reads" +
              (last_word(run.said).empty() ? std::string() : " (ffprobe: " + last_word(run.said) + ")");
        return "";
    }
    /* " D  matroska,webm   Matroska / WebM" under a line " --" */
    std::istringstream lines(listed);
    std::string line, formats;
    bool table = false;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string flags, name;
        if (!(fields >> flags >> name)) {
            table = table || flags == "--";
            continue;
        }
        if (!table || flags.find('D') == std::string::npos)
            continue;
        bool refused = false;
        std::istringstream names(name);
        for (std::string one; std::getline(names, one, ',');)
            for (const char *r : kRefusedFormats)
                refused = refused || one == r;
        if (!refused)
            formats += (formats.empty() ? "" : ",") + name;
    }
    if (formats.empty())
        why = "ffprobe listed no format it reads";
    return formats;
}

/* A copy of the user's encoded video in a file with no name in the folder
 * dir (nor ever one: O_EXCL), which ffmpeg may seek in: readable by root and
 * the sandbox's group only, which cannot change it (it is root's), and made
 * without taking the room boards keep. 0 with the copy opened read-only, or the status to exit
 * with and the reason in err. */
int copy_video(const CameraVideo &video, int dir, uid_t ids, uint64_t size, const std::string &shown_root,
               UniqueFd &copy, std::string &err)
{
    const std::string shown = video.shown;
    UniqueFd made(openat(dir, ".", O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0440));
    if (!made.ok() || fchown(made.get(), 0, ids) != 0 || fchmod(made.get(), 0440) != 0) {
        err = kx_errno_text("cannot copy " + shown + " for ffmpeg beside the board root " + shown_root, errno);
        return 1;
    }
    /* in the kernel where the file systems allow it, through a buffer where
     * they do not */
    bool plain = false;
    std::vector<char> buf;
    loff_t from = 0;
    while (static_cast<uint64_t>(from) < size) {
        if (kx_stop_signal() != 0) {
            err = "stopped by " + stop_name() + " while " + shown + " was copied for ffmpeg";
            return 128 + kx_stop_signal();
        }
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(kCopyPiece, size - static_cast<uint64_t>(from)));
        uint64_t room = 0;
        if (!host_disk_room(made.get(), room) || room < kRoomKept + piece) {
            err = "the host's disk holding " + shown_root + " has " + amount(room) + " free: the copy of " + shown +
                  " ffmpeg reads is stopped before it takes the " + amount(kRoomKept) + " boards keep there";
            return 1;
        }
        ssize_t n = -1;
        if (!plain) {
            loff_t to = from;
            n = copy_file_range(video.file.get(), &from, made.get(), &to, piece, 0);
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS))
                plain = true;
        }
        if (plain) {
            buf.resize(1 << 20);
            n = pread(video.file.get(), buf.data(), std::min(buf.size(), piece), from);
            if (n > 0 && pwrite(made.get(), buf.data(), static_cast<size_t>(n), from) != n)
                n = -1;
            if (n > 0)
                from += n;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = kx_errno_text("cannot copy " + shown + " for ffmpeg beside the board root " + shown_root, errno);
            return 1;
        }
        if (n == 0)
            break; /* the file got shorter meanwhile: what there is */
    }
    copy.reset(open(("/proc/self/fd/" + std::to_string(made.get())).c_str(), O_RDONLY | O_CLOEXEC));
    if (!copy.ok()) {
        err = kx_errno_text("cannot open the copy of " + shown + " for ffmpeg", errno);
        return 1;
    }
    return 0;
}

/* What ffprobe tells of an encoded video: the length of its video stream,
 * and its whole length (seconds; 0 where it cannot tell). */
struct Probed {
    double video_s = 0, whole_s = 0;
};

/* A length as ffprobe prints it: a figure of seconds, "N/A" when it cannot
 * tell (0). */
double seconds_of(const std::string &text)
{
    char *end = nullptr;
    const double s = strtod(text.c_str(), &end);
    return end != text.c_str() && *end == '\0' && std::isfinite(s) && s > 0 ? std::min(s, kLongestS) : 0;
}

/* The lengths probed, as the camera sees the video (its video stream's, or
 * the whole's) and as its frames are bounded (the longer), and the bound
 * of the frames ffmpeg may make of it: those of its whole length and a
 * second more; 0 when ffprobe told no length. */
long frames_bound(const Probed &probed, double &length_s, double &whole_s)
{
    length_s = probed.video_s > 0 ? probed.video_s : probed.whole_s;
    whole_s = std::max(probed.video_s, probed.whole_s);
    return whole_s > 0 ? static_cast<long>(std::ceil(whole_s * kCameraFps)) + kFramesOver : 0;
}

/* Why the camera's frames of a video (bound frames for its whole_s
 * seconds), with its copy (copied bytes, 0 for none) and the room boards
 * keep, do not fit in the room the host's disk had before the copy was
 * made; "" when they fit. */
std::string frames_refused(const std::string &shown, const std::string &shown_root, long bound, double whole_s,
                           uint64_t copied, uint64_t room)
{
    const uint64_t frames_bytes = static_cast<uint64_t>(bound) * kFrameBytes;
    if (room >= frames_bytes + copied + kRoomKept)
        return "";
    char length[64];
    snprintf(length, sizeof length, "%.1f s", whole_s);
    return "the camera's frames of " + shown + " take up to " + amount(frames_bytes) + " (" + std::to_string(bound) +
           " frames of " + std::to_string(kCameraSensorW) + "x" + std::to_string(kCameraSensorH) + ", " + length +
           " at " + std::to_string(kCameraFps) + " frames a second)" +
           (copied > 0 ? ", beside the copy of it that ffmpeg reads (" + amount(copied) + ")" : "") + " and the " +
           amount(kRoomKept) + " boards keep on a host's disk: " + amount(frames_bytes + copied + kRoomKept) +
           " in all, and the host's disk holding " + shown_root + " has " + amount(room) +
           " free: make room there, choose another --root or a shorter video";
}

/* Looks into an encoded video with ffprobe: a video stream in a format it
 * may take, and its length. The video is its copy (copy, descriptor 3,
 * which ffprobe may seek in), or where copy is -1 the user's own file read
 * as a stream (stream, its standard input): what a stream tells is only
 * taken when ffprobe ends well with a video's length (it reads an .mp4
 * through to its index at its end); but for a stop or a format it may not
 * take, anything else is left to the copy. 0 with what it tells in probed
 * (nothing for a stream that does not tell), or the status to exit with
 * and the reason in err. */
int probe(const VideoSandbox &sandbox, const std::string &ffprobe, const std::string &formats, int copy, int stream,
          const std::string &shown, Probed &probed, std::string &err)
{
    probed = Probed{};
    std::string printed;
    VideoSandboxRun run;
    run.video = copy;
    run.input = copy >= 0 ? -1 : stream;
    run.limit_s = kProbeLimitS;
    run.out = [&](std::string_view text) {
        printed.append(text.substr(0, kProbeOutputMost - std::min(kProbeOutputMost, printed.size())));
        return true;
    };
    if (!camera_video_sandbox_run(sandbox,
                                  {ffprobe, "-v", "error", "-format_whitelist", formats, "-select_streams", "v",
                                   "-show_entries", "stream=codec_type,duration:format=duration", "-of", "flat",
                                   copy >= 0 ? kVideoInside : "pipe:0"},
                                  run, err)) {
        err = "cannot look into " + shown + ": " + err;
        return 1;
    }
    switch (run.end) {
    case VideoSandboxRun::End::Stop:
        err = "stopped by " + stop_name() + " while ffprobe looked into " + shown;
        return 128 + kx_stop_signal();
    case VideoSandboxRun::End::Time:
        if (copy < 0)
            return 0;
        err = "ffprobe could not look into " + shown + " within a minute";
        return 2;
    case VideoSandboxRun::End::Output:
    case VideoSandboxRun::End::Itself:
        break;
    }
    if (const std::string format = refused_format(run.said); !format.empty()) {
        err = shown + " is a " + format + " file, a playlist or list that names other files or streams, which kxsim "
                      "does not follow: give it the video file itself";
        return 2;
    }
    /* streams.stream.0.codec_type="video", streams.stream.0.duration="2.000000", format.duration="2.000000" */
    bool video = false;
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (key == "streams.stream.0.codec_type")
            video = value == "video";
        else if (key == "streams.stream.0.duration")
            probed.video_s = seconds_of(value);
        else if (key == "format.duration")
            probed.whole_s = seconds_of(value);
    }
    if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0 && video)
        return 0;
    probed = Probed{};
    if (copy < 0)
        return 0;
    const std::string last = last_word(run.said);
    err = shown + " is no video ffmpeg can read (" + (last.empty() ? "it holds no video stream" : "ffprobe: " + last) +
          ")";
    return 2;
}

/* The frames ffmpeg turns the video into, written by the launcher into out:
 * no more than bound bytes (0: no bound), never into the room boards keep. */
struct FramesOut {
    int out = -1;
    uint64_t bound = 0;
    uint64_t bytes = 0;
    bool over = false;      /* ffmpeg gave more than the bound */
    bool no_room = false;   /* the host's disk reached the room boards keep */
    uint64_t room = 0;      /* at the last look */
    std::string failed;     /* a write that failed */

    bool take(std::string_view data)
    {
        const uint64_t most = bound == 0 ? data.size() : std::min<uint64_t>(data.size(), bound - bytes);
        if (most == 0) {
            over = true;
            return false;
        }
        if (!host_disk_room(out, room)) {
            failed = kx_errno_text("cannot see the room the host's disk has for the camera's frames", errno);
            return false;
        }
        if (room < kRoomKept + most) {
            no_room = true;
            return false;
        }
        if (!kx_write_all(out, data.data(), static_cast<size_t>(most))) {
            failed = kx_errno_text("cannot write the camera's frames (" + amount(bytes) + " written)", errno);
            return false;
        }
        bytes += most;
        over = most < data.size();
        return !over;
    }
};

/* Turns the video (its copy, or a raw one's own file as ffmpeg's input)
 * into the camera's frames in out, bounded by bound frames (0: none, the
 * room watched only). 0 with the frames counted in video, or the status to
 * exit with and the reason in err. */
int convert(CameraVideo &video, UniqueFd &out, const VideoSandbox &sandbox, const std::string &ffmpeg,
            const std::string &formats, int copy, long bound, double length_s, const std::string &shown_root,
            std::string &err)
{
    const std::string shown = video.shown;
    std::vector<std::string> args = {ffmpeg, "-v", "error", "-nostdin", "-nostats"};
    if (!video.raw_size.empty())
        args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", video.raw_size, "-framerate",
                                 std::to_string(kCameraFps), "-i", "pipe:0"});
    else
        args.insert(args.end(), {"-format_whitelist", formats, "-i", kVideoInside});
    /* the fps filter keeps the video's own clock: a clip of D seconds gives
     * round(D x 27) frames, where the output's -r would add a frame or two
     * at the end */
    args.insert(args.end(), {"-an", "-vf",
                             "fps=" + std::to_string(kCameraFps) + ",scale=" + std::to_string(kCameraSensorW) + ":" +
                                 std::to_string(kCameraSensorH),
                             "-pix_fmt", "yuv420p", "-f", "rawvideo", "pipe:1"});
    FramesOut frames;
    frames.out = out.get();
    frames.bound = static_cast<uint64_t>(bound) * kFrameBytes;
    VideoSandboxRun run;
    run.video = copy;
    run.input = video.raw_size.empty() ? -1 : video.file.get();
    run.limit_s = kConvertLimitS;
    run.out = [&](std::string_view data) { return frames.take(data); };
    if (!camera_video_sandbox_run(sandbox, args, run, err)) {
        err = "cannot turn " + shown + " into camera frames: " + err;
        return 1;
    }
    const long made = static_cast<long>(frames.bytes / kFrameBytes);
    switch (run.end) {
    case VideoSandboxRun::End::Stop:
        err = "stopped by " + stop_name() + " while ffmpeg turned " + shown + " into camera frames";
        return 128 + kx_stop_signal();
    case VideoSandboxRun::End::Time:
        err = "ffmpeg took longer than " + std::to_string(kConvertLimitS / 60) + " minutes on " + shown;
        return 1;
    case VideoSandboxRun::End::Output:
        if (!frames.failed.empty()) {
            err = frames.failed + " beside the board root " + shown_root;
            return 1;
        }
        if (frames.no_room) {
            err = "the host's disk holding " + shown_root + " has " + amount(frames.room) + " free: ffmpeg is stopped at " +
                  std::to_string(made) + " frames of " + shown + " before they take the " + amount(kRoomKept) +
                  " boards keep there";
            return 1;
        }
        break; /* over its bound: what it gave up to it is taken */
    case VideoSandboxRun::End::Itself:
        break;
    }
    const std::string last = last_word(run.said);
    const int status = run.status;
    if (!frames.over && (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || frames.bytes == 0)) {
        const std::string why = !last.empty() ? "ffmpeg: " + last
                                : frames.bytes == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0
                                    ? "ffmpeg found no frame in it"
                                    : "ffmpeg ended " + kx_ended_how(status);
        err = shown + " is no video ffmpeg can turn into camera frames (" + why + ")";
        return 2;
    }
    if (frames.bytes % kFrameBytes != 0) {
        err = "ffmpeg turned " + shown + " into " + std::to_string(frames.bytes) + " bytes, no whole number of " +
              std::to_string(kCameraSensorW) + "x" + std::to_string(kCameraSensorH) + " camera frames";
        return 1;
    }
    /* what the camera sees of the video, where it is not all of it */
    const long given = std::lround(length_s * kCameraFps);
    const std::string complaint = last.empty() ? "" : " (ffmpeg: " + last + ")";
    if (frames.over)
        printf("kxsim: %s gives more frames than its length of %.1f s: ffmpeg is stopped at %ld frames, %.1f s%s\n",
               kx_shown_text(shown).c_str(), length_s, made, static_cast<double>(made) / kCameraFps,
               complaint.c_str());
    else if (length_s > 0 && made < given - kCameraFps / 2)
        printf("kxsim: ffmpeg turned %.1f s of the %.1f s %s gives into camera frames%s\n",
               static_cast<double>(made) / kCameraFps, length_s, kx_shown_text(shown).c_str(), complaint.c_str());
    else if (!last.empty())
        printf("kxsim: ffmpeg turned %s into camera frames, with a complaint: %s\n", kx_shown_text(shown).c_str(),
               last.c_str());
    video.frames.reset(out.release());
    video.count = made;
    video.file.reset(); /* what the camera sees is all in the frames */
    return 0;
}

} // namespace

/* ---- the video ------------------------------------------------------------------- */

int camera_video_open(const std::string &path, const std::string &raw_size, CameraVideo &video, std::string &err)
{
    video.shown = path;
    /* the launcher reads the user's file itself, as the user asks of it: a
     * regular file only, a FIFO or device never waited on */
    video.file.reset(kx_open_regular(path.c_str(), O_RDONLY, 0));
    struct stat st;
    if (!video.file.ok() || fstat(video.file.get(), &st) != 0) {
        err = "cannot read the video " + path + ": " + kx_file_strerror(errno);
        return 2;
    }
    if (st.st_size == 0) {
        err = path + " is empty (0 bytes): there is no frame in it";
        return 2;
    }
    video.raw_size = !raw_size.empty() ? raw_size : fs::path(path).extension() == ".yuv" ? "1920x1080" : "";
    const bool raw = !video.raw_size.empty();
    if (raw) {
        if (!valid_size(video.raw_size)) {
            err = "--video-size " + video.raw_size + " is not WxH (even, 16 to 8192)";
            return 2;
        }
        int w = 0, h = 0;
        sscanf(video.raw_size.c_str(), "%dx%d", &w, &h);
        const uintmax_t frame = uintmax_t(w) * uintmax_t(h) * 3 / 2, bytes = static_cast<uintmax_t>(st.st_size);
        video.raw_frames = bytes / frame;
        if (video.raw_frames == 0 || bytes % frame != 0) {
            err = path + " is no whole number of " + video.raw_size + " frames (" + std::to_string(video.raw_frames) +
                  " frames and " + std::to_string(bytes % frame) + " bytes over): give its size with --video-size WxH";
            return 2;
        }
    }
    std::vector<const char *> needed = {"ffmpeg"};
    if (!raw)
        needed.push_back("ffprobe"); /* it looks into an encoded video */
    for (const char *program : needed) {
        if (program_in_usr(program).empty()) {
            err = std::string("the ") + program + " program is needed for --video and is not in the host's " +
                  kProgramFolders[0] + " or " + kProgramFolders[1];
            return 1;
        }
    }
    if (raw)
        printf("kxsim: read %ju frames of %s from %s, %.1f s at %d frames a second\n", video.raw_frames,
               video.raw_size.c_str(), kx_shown_text(path).c_str(), static_cast<double>(video.raw_frames) / kCameraFps,
               kCameraFps);
    return 0;
}

int camera_video_prepare(CameraVideo &video, const std::string &root, const VideoSandbox &sandbox, std::string &err)
{
    const std::string shown = video.shown, shown_root = fs::absolute(root).lexically_normal().string();
    const bool raw = !video.raw_size.empty();
    const std::string ffmpeg = program_in_usr("ffmpeg"), ffprobe = program_in_usr("ffprobe");
    /* the root's folder, or the nearest above it: the frames are made on
     * the root's file system (reached with no link followed) */
    bool own = false;
    std::string why;
    UniqueFd dir(board_ns_open_host_folder_or_above(root, own, why));
    if (!dir.ok()) {
        err = "cannot make the camera's frames beside the board root " + shown_root + ": " + why +
              (dir.get() == -ELOOP ? kBoardRootLinkRefused : "");
        return 1;
    }
    UniqueFd out(openat(dir.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    uint64_t room = 0;
    if (!out.ok() || !host_disk_room(out.get(), room)) {
        err = kx_errno_text("cannot make the camera's frames beside the board root " + shown_root, errno);
        return 1;
    }

    /* the video's length and the bound of the frames ffmpeg may make: a
     * raw video's frames; an encoded one's length as ffprobe tells it,
     * from the user's file read as a stream where it can, so that the
     * frames' room is counted with the copy's before the copy is made */
    long bound = 0;
    double length_s = 0, whole_s = 0;
    uint64_t copied = 0;
    UniqueFd copy;
    std::string formats;
    if (raw) {
        bound = static_cast<long>(video.raw_frames);
        length_s = whole_s = static_cast<double>(bound) / kCameraFps;
    } else {
        formats = formats_taken(sandbox, ffprobe, err);
        if (formats.empty()) {
            if (kx_stop_signal() != 0) {
                err = "stopped by " + stop_name() + " while ffprobe listed the formats it reads";
                return 128 + kx_stop_signal();
            }
            err = "cannot look into " + shown + ": " + err;
            return 1;
        }
        struct stat st;
        if (fstat(video.file.get(), &st) != 0) {
            err = kx_errno_text("cannot read the video " + shown, errno);
            return 1;
        }
        copied = static_cast<uint64_t>(st.st_size);
        Probed probed;
        if (const int rc = probe(sandbox, ffprobe, formats, -1, video.file.get(), shown, probed, err); rc != 0)
            return rc;
        bound = frames_bound(probed, length_s, whole_s);
    }

    /* the room the frames (where their number is known) and the copy take,
     * before anything is written */
    if (bound > 0) {
        if (err = frames_refused(shown, shown_root, bound, whole_s, copied, room); !err.empty())
            return 2;
    } else if (room < copied + kRoomKept) {
        err = "the host's disk holding " + shown_root + " has " + amount(room) + " free, and the copy of " + shown +
              " that ffmpeg reads (" + amount(copied) + ") with the " + amount(kRoomKept) + " boards keep there needs " +
              amount(copied + kRoomKept) + ", before its frames: make room there or choose another --root";
        return 2;
    }
    if (!raw) {
        if (const int rc = copy_video(video, dir.get(), sandbox.ids, copied, shown_root, copy, err); rc != 0)
            return rc;
        if (!host_disk_room(out.get(), room)) {
            err = kx_errno_text("cannot see the room the host's disk holding " + shown_root + " has", errno);
            return 1;
        }
        /* a length only the copy tells (an MPEG-TS's, read at its end): its
         * frames' room counted now, the copy going with a refusal */
        if (bound == 0) {
            Probed probed;
            if (const int rc = probe(sandbox, ffprobe, formats, copy.get(), -1, shown, probed, err); rc != 0)
                return rc;
            bound = frames_bound(probed, length_s, whole_s);
            if (bound > 0) {
                if (err = frames_refused(shown, shown_root, bound, whole_s, copied, room + copied); !err.empty())
                    return 2;
            }
        }
    }
    if (bound == 0)
        printf("kxsim: ffprobe cannot tell how long %s is: its camera frames may take the %s the host's disk holding "
               "%s has beyond the %s boards keep there\n",
               kx_shown_text(shown).c_str(), amount(room > kRoomKept ? room - kRoomKept : 0).c_str(),
               kx_shown_text(shown_root).c_str(), amount(kRoomKept).c_str());
    return convert(video, out, sandbox, ffmpeg, formats, copy.get(), bound, length_s, shown_root, err);
}

bool camera_video_put(BoardRoot &root, const CameraVideo &video, const std::vector<int> &channels, std::string &err)
{
    if (const int rc = board_ns_put_host_file(root, video.frames.get(), kCameraFile); rc != 0) {
        err = "cannot put the camera's frames into " + root.path + "/" + kCameraFile + ": " + strerror(-rc);
        return false;
    }
    for (int channel : channels)
        if (const int rc = board_ns_bind_host_file(root, kCameraFile, "sim/vi" + std::to_string(channel) + ".yuv");
            rc != 0) {
            err = "cannot give the video to capture channel " + std::to_string(channel) + ": " + strerror(-rc) +
                  " (the board reads the camera's frames, root's own, through a mount that shows them as its "
                  "root's: the file system holding " + root.path + " must give id-mapped mounts, as ext4, xfs, "
                  "btrfs and tmpfs do)";
            return false;
        }
    return true;
}

/* ---- the sandbox's runs ------------------------------------------------------------- */

bool camera_video_sandbox_run(const VideoSandbox &sandbox, const std::vector<std::string> &argv, VideoSandboxRun &run,
                              std::string &why)
{
    int out_pipe[2], said_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        why = kx_errno_text("pipe", errno);
        return false;
    }
    UniqueFd out_in(out_pipe[0]), out_out(out_pipe[1]);
    if (pipe2(said_pipe, O_CLOEXEC) != 0) {
        why = kx_errno_text("pipe", errno);
        return false;
    }
    UniqueFd said_in(said_pipe[0]), said_out(said_pipe[1]);
    /* room in the pipe for a few of the camera's frames at a time */
    fcntl(out_in.get(), F_SETPIPE_SZ, 1 << 20);
    const pid_t pid = sandbox_start(sandbox, argv, run.video, run.input, out_out.get(), said_out.get(), why);
    out_out.reset();
    said_out.reset();
    if (pid < 0)
        return false;

    /* what it writes, until it ends; a stop signal, its time or its output
     * end it */
    run.end = VideoSandboxRun::End::Itself;
    run.status = -1;
    run.said.clear();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run.limit_s);
    std::vector<char> buf(1 << 20);
    while (run.status == -1) {
        if (kx_stop_signal() != 0) {
            run.end = VideoSandboxRun::End::Stop;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            run.end = VideoSandboxRun::End::Time;
            break;
        }
        struct pollfd p[2];
        nfds_t n = 0;
        for (const UniqueFd *fd : {&out_in, &said_in})
            if (fd->ok())
                p[n++] = {fd->get(), POLLIN, 0};
        if (n == 0) {
            run.status = kx_wait(pid, 100);
            continue;
        }
        if (poll(p, n, 100) < 0)
            continue;
        for (nfds_t k = 0; k < n && run.end == VideoSandboxRun::End::Itself; k++) {
            if (p[k].revents == 0)
                continue;
            UniqueFd &from = p[k].fd == out_in.get() ? out_in : said_in;
            const ssize_t got = read(from.get(), buf.data(), buf.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                from.reset();
            } else if (&from == &said_in) {
                run.said.append(buf.data(), static_cast<size_t>(got));
                if (run.said.size() > kSaidKept)
                    run.said.erase(0, run.said.size() - kSaidKept);
            } else if (run.out && !run.out(std::string_view(buf.data(), static_cast<size_t>(got)))) {
                run.end = VideoSandboxRun::End::Output;
            }
        }
        if (run.end != VideoSandboxRun::End::Itself)
            break;
    }
    if (run.end != VideoSandboxRun::End::Itself) {
        /* bubblewrap's end ends its namespaces and everything in them (its
         * first process has the parent-death signal); they are gone once
         * nothing holds the pipes' other ends, and with them what they
         * held open (the copy of the video) */
        kx_stop(pid, SIGKILL, 5000);
        const auto gone_by = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while ((out_in.ok() || said_in.ok()) && std::chrono::steady_clock::now() < gone_by) {
            UniqueFd &from = out_in.ok() ? out_in : said_in;
            struct pollfd p = {from.get(), POLLIN, 0};
            if (poll(&p, 1, 100) > 0 && read(from.get(), buf.data(), buf.size()) == 0)
                from.reset();
        }
    }
    return true;
}
