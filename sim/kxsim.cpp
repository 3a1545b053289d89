/*
 * kxsim - runs the whole board on this host.
 *
 *   kxsim [--root DIR] [--fresh] [--scenario NAME] [--seconds N] [--cores LIST|auto] [--rear] [--list]
 *         [--video FILE [--video-size WxH] [--speed KMH|FILE]]
 *
 * Prepares a board root in DIR (kept afterwards, so what the board wrote
 * can be looked at), starts the processor's programs in the board's order
 * (the log daemon and the command server, then the MCU link daemon once the
 * microcontroller's stand-in answers on its line, then torvan and the
 * driver-assistance engine), plays the scenario and prints what the system
 * did, with the engine's warnings and when they came.
 *
 * --video puts the user's own camera video in front of the front camera
 * instead of the rendered road: a raw YUV 4:2:0 file (.yuv, of WxH, default
 * the sensor's 1920x1080) or any video ffmpeg decodes. The ffmpeg program,
 * unprivileged in a sandbox of its own, turns it into the sensor's frames at
 * the front camera's rate, on the video's own clock, before the board root
 * is taken and within the room the host's disk has for them (a video it
 * cannot turn, or whose frames do not fit, leaves the root as it was:
 * camera_video.h); the capture stand-in plays them from the board root
 * (looping at the end). The car drives at the speed --speed
 * gives (one figure in km/h, or a file of one figure a second of the video,
 * gps_speeds.h), as the GPS module reports it on the video's own time;
 * without it the module drives its town route.
 * Every warning the engine has is offered and switched on. The summary
 * lists the engine's warnings at their frames' times in the video, and the
 * frames the engine processed and dropped.
 *
 * The board runs in a mount, PID and IPC namespace of its own whose "/" is
 * the board root (board_ns.h), a guest of the host as in a rootless
 * container. The namespace's first process is the launcher's own part
 * (started again as "kxsim --in-board"), which plays the scenario and reads
 * what the board wrote. It runs the board's programs as the board's root in
 * a user and mount namespace of their own below its own, in the processor's
 * cgroup, and the stand-ins of the hardware outside the processor (the
 * microcontroller, the GPS module, the service port's peer) apart from them,
 * as itself and out of the board's reach. None of them sees anything of the
 * host but its /usr, read-only, so that nothing the board plants in its root
 * reaches this host. Outside stays only what needs the host: the
 * user's video turned into the camera's frames, taking and cleaning the
 * root through descriptors, the frames and speeds put into it, and the
 * wait for the namespace, to which a stop is passed on. However the
 * launcher ends, the namespace ends with it.
 *
 * The card in its slot and the flash (/mnt/nand1, /mnt/config) stay from one
 * run on a root to the next, as across a power cut; the next start repairs
 * what a cut left open. --fresh starts with an empty card and new flash.
 * With --cores the board gets host cores of its own, which no other live
 * board may hold, and its programs bind themselves to them; without it the
 * host schedules the board.
 *
 * The board starts with an environment the launcher builds (its own
 * variables and a PATH), none of the host's; what it prints reaches the host
 * through the launcher, escaped and bounded (board_output.h).
 *
 * Stopped by SIGTERM, SIGINT or SIGHUP, the launcher cuts its board's power
 * as a power failure would (programs ended, System V objects removed, cores
 * let go), prints what was recorded so far and exits with 128 + the
 * signal's number, whenever the stop came (kxsim holds the signals back
 * while the launcher loads: kxsim_front.cpp). A board whose part has not
 * ended within kBoardStopGraceS of the stop (stopped, waiting on something
 * of the board's, or still printing), or at a second stop signal, is cut
 * whole, the part with it, and its images let go, with a line on what the
 * summary lacks: the launcher ends within 30 s of a stop whatever its part
 * does. SIGINT and SIGHUP ignored when the launcher starts (nohup,
 * a background job) stay ignored; SIGTERM always stops. When the host's
 * disk under the images runs short of room, the launcher cuts the board's
 * power the same way before an image can fail to grow (host_disk.h), says
 * so and exits with 1.
 */
#include "board_files.h"
#include "camera_video.h"
#include "board_guest.h"
#include "board_images.h"
#include "board_ns.h"
#include "board_output.h"
#include "board_sounds.h"
#include "board_root.h"
#include "board_run.h"
#include "board_warnings.h"
#include "engine_frames.h"
#include "gps_speeds.h"
#include "host_disk.h"
#include "process.h"
#include "scenario.h"
#include "shown_text.h"
#include "syscmd.h"

#include "ViduLog.h"
#include "commonipc.h"
#include "kx/ipc_keys.h"
#include "kx/sys_msg.h"
#include "kx_board.h"
#include "kx_card.h"
#include "kx/unique_fd.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <cmath>
#include <iterator>
#include <map>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <getopt.h>
#include <sstream>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Options {
    std::string root = "board-root";
    std::string scenario = "drive";
    int seconds = 0; /* 0: the scenario's own length */
    std::string cores; /* "": none given */
    bool rear = false; /* the rear camera plugged in at power-on */
    std::string video;      /* the front camera's own video, or none */
    std::string video_size; /* WxH of a raw video */
    std::string speed;      /* the car's speed with the video: km/h or a file, "" the GPS route's */
    bool fresh = false;     /* an empty card and new flash, whatever the root held */
    bool in_board = false;  /* this is the launcher's part inside the board's namespace */
};

void usage(FILE *out)
{
    fprintf(out,
            "usage: kxsim [--root DIR] [--fresh] [--scenario NAME] [--seconds N] [--cores LIST|auto] [--rear]\n"
            "             [--list] [--video FILE [--video-size WxH] [--speed KMH|FILE]]\n"
            "  --root DIR       board root to prepare and keep (default ./board-root); the card in\n"
            "                   its slot and the flash stay from the last run on it\n"
            "  --fresh          start with an empty card and new flash\n"
            "  --scenario NAME  what happens to the board (default drive)\n"
            "  --seconds N      length of the run, 1 to 86400, from the first recording to the\n"
            "                   end's ignition off (default: the scenario's, with --video the\n"
            "                   video's and the start-up); a run shorter than that plays the\n"
            "                   steps that come within it and is not played whole\n"
            "  --cores LIST     host cores of this board's own (such as 2-3 or 0,4-5), or auto for\n"
            "                   two free ones; no other live board may hold them (default: none,\n"
            "                   the host schedules the board)\n"
            "  --rear           the 720p rear camera is plugged in at power-on (a scenario that\n"
            "                   plugs it itself keeps its own plan)\n"
            "  --list           list the scenarios\n"
            "  --video FILE     the front camera sees this video: raw YUV 4:2:0 (.yuv) or\n"
            "                   anything ffmpeg decodes; every warning the engine has is offered\n"
            "                   and switched on (pedestrian too); the summary lists the engine's\n"
            "                   warnings at their frames' times in the video and the frames it\n"
            "                   processed and dropped\n"
            "  --video-size WxH the size of a raw video (default 1920x1080); the file must hold\n"
            "                   a whole number of frames of it\n"
            "  --speed KMH|FILE the car's speed with the video, as the GPS module reports it: one\n"
            "                   decimal figure in km/h (0 to 250), or a file of one per line, line n\n"
            "                   for second n of the video from its first frame (no line is skipped:\n"
            "                   a blank or # line is refused with its number); the figures start\n"
            "                   again each time the video loops, and past the file's last line the\n"
            "                   last figure holds to the video's end (at most 86400 figures, 1 MiB);\n"
            "                   default: the module's town route, 50 km/h, 80 km/h from 30 s.\n"
            "                   The board keeps whole knots of the module's figure, so it sees a\n"
            "                   little less: 60 km/h as 59 (32.4 knots), 62 as 61; the summary says\n"
            "                   what it sees of the figures given\n");
}

/* The front camera (its sensor's size and rate: camera_video.h): the
 * capture channels its paths use (recording, and the view that also feeds
 * the driver-assistance engine: the GPS module keeps to its time). */
constexpr int kFrontChannels[] = {0, 2};
constexpr int kEngineChannel = 2;
/* The engine's frames: 15 a second, the first from the frame pump's 100th. */
constexpr double kEngineFps = 15.0;
constexpr double kEngineFirstFrameS = 99 / kEngineFps;
/* The card of the slot when a scenario brings none of its own. */
constexpr uint64_t kDefaultCardBytes = KX_CARD_DEFAULT_CAPACITY;

/* Why an empty value of an option that names a video, its size or a speed
 * is refused (an empty value is no value, not "none given"). */
const char *empty_value(int option)
{
    switch (option) {
    case 'v': return "--video is empty: give the video's file";
    case 'z': return "--video-size is empty: give the raw video's size as WxH";
    case 'k': return "--speed is empty: give a speed in km/h from 0 to 250 or a file of speeds";
    }
    return nullptr;
}

/* The longest run --seconds asks for: a day. */
constexpr long kMaxRunS = 24 * 3600;

/* --seconds N: a whole number of seconds from 1 to kMaxRunS, digits only. */
bool run_seconds(const char *text, int &seconds)
{
    const size_t digits = strspn(text, "0123456789");
    if (digits == 0 || text[digits] != '\0' || digits > 6)
        return false;
    const long n = strtol(text, nullptr, 10);
    if (n < 1 || n > kMaxRunS)
        return false;
    seconds = static_cast<int>(n);
    return true;
}

/* A scenario that puts in a card of its own (a capacity, earlier days'
 * recordings) needs an empty slot. */
bool brings_own_card(const Scenario &s)
{
    return s.card_mib != 0 || s.history_event_mib != 0 || s.history_margin_mib != 0;
}

/* Names in a board folder ("" when it is missing). */
size_t entries_in(const std::string &board_folder)
{
    return board_list(board_folder, 0).left; /* counted, none kept */
}

/* Inside the namespace, before the board's programs: what a power cut left
 * of the card and the flash, and the rest of the root made afresh. */
bool prepare_board(const Scenario &s, std::string &err)
{
    /* only ever in a board's namespace, where "/" and /board are the one
     * board root: never on the host's own folders */
    if (!board_ns_inside()) {
        err = "--in-board is the launcher's own part inside a board's namespace";
        return false;
    }
    /* new flash is empty: it gets the factory's files */
    const bool kept_nand = entries_in("/mnt/nand1") > 0 || entries_in("/mnt/config") > 0;
    /* the board's folders and files first: what the card's model keeps in
     * them (its line in /proc/mounts) is there for the cut's unmount */
    if (kx_board_prepare_root(kBoardNsRoot, err, !kept_nand) != 0)
        return false;
    /* the cut took the card's mount: its files go where a card keeps them,
     * from wherever the card's image holds them (the state's disk may be
     * older or newer than the card's) */
    if (kx_card_power_cut() != 0) {
        err = std::string("the card's files cannot be taken off its mount point after the cut: ") + strerror(errno);
        return false;
    }
    const size_t files = entries_in(KX_CARD_FILES_DIR);
    if (files > 0 && brings_own_card(s)) {
        err = "the card in the slot of " + board_ns_host_root() + " holds " + std::to_string(files) +
              " files and folders from an earlier run, and the " + s.name +
              " scenario puts in a card of its own: run it with --fresh (an empty card) or on "
              "another --root";
        return false;
    }
    if (files > 0)
        printf("kxsim: the card in the slot holds what earlier runs wrote (%zu files and folders at its "
               "top); --fresh starts with an empty one\n", files);
    /* the card is out at power-on where the scenario says so; it keeps its files */
    if (!s.card && kx_card_is_inserted())
        kx_card_eject();
    /* the front camera drives through a scripted road scene */
    board_write("/sim/vi_scene", "scene=board_drive\n");
    /* the capture stand-ins record here which camera frame each of the
     * engine's frames was made from */
    board_write("/sim/adas_frames", "");
    return true;
}

/* What the summary quotes of one of torvan's key log lines at most: its
 * lines are a few hundred bytes, a line the log daemon takes up to 64 KiB. */
constexpr size_t kKeyLineBytes = 1024;

/* Whether a line holds one of the keys. */
bool has_key(std::string_view line, const std::vector<std::string> &keys)
{
    return std::any_of(keys.begin(), keys.end(),
                       [line](const std::string &k) { return line.find(k) != std::string_view::npos; });
}

/* The board path where a file of the card is: on the card itself once it
 * has been unmounted. */
std::string card_file(const std::string &board_path)
{
    const std::string mmc = "/mnt/mmc/";
    if (board_path.rfind(mmc, 0) == 0 && !kx_card_is_mounted())
        return std::string(KX_CARD_FILES_DIR) + "/" + board_path.substr(mmc.size());
    return board_path;
}

/* The host folders the board's programs need, bound read-only at their own
 * paths in the namespace: the build (programs and libraries) and the road
 * scenes the capture stand-in draws. */
std::vector<std::string> host_folders()
{
    return {fs::path(kx_bin_dir()).parent_path().string(), KX_BOARD_SCENES};
}

/* ---- outside: the root taken, the user's files put in, the namespace waited for -- */

/* The host cores the launcher took for the board, passed inside. */
constexpr const char *kBoardCoresVar = "KX_BOARD_CORES";
/* The descriptor the board's part hands its result on (one byte, its exit
 * status), passed inside. */
constexpr const char *kBoardResultVar = "KX_RESULT_FD";
/* The card's folders of recordings the launcher's check put back from the
 * card's lost+found (board_lost_found.h), passed inside: "normal,event",
 * "*" for all of them. */
constexpr const char *kCardPutBackVar = "KX_CARD_PUT_BACK";
/* The descriptors of the processor's cgroup the board's part is given
 * (kx_processor_text), passed inside. */
constexpr const char *kBoardProcessorVar = "KX_PROCESSOR";
/* Where the board's programs find the system's programs (a shell, ffprobe):
 * the board's own system folders, as root's PATH on Debian. */
constexpr const char *kBoardPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

/* A stop signal that came before the board started: said, and the status
 * the launcher ends with. */
std::string stopped_before_start_text()
{
    return std::string("kxsim: stopped by SIG") + sigabbrev_np(kx_stop_signal()) + " before the board started";
}

int stopped_before_start()
{
    fprintf(stderr, "%s\n", stopped_before_start_text().c_str());
    return 128 + kx_stop_signal();
}

/* A path as a shell word the user can paste: quoted when it holds more
 * than letters, digits and the marks a path usually has. */
std::string shell_word(const std::string &text)
{
    if (!text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                                "/._-+,:@%=") == std::string::npos)
        return text;
    return shell_quote(text);
}

/* The board's part of the launcher, bubblewrap's (pid) child: the
 * namespace's first process, once it runs this program (before, it is
 * bubblewrap still, setting the namespace up). Read back, it must be the
 * board's unprivileged root with no more than it was given. */
bool board_part_checked(pid_t bwrap, uid_t ids, pid_t &part, std::string &why)
{
    struct stat self;
    if (stat("/proc/self/exe", &self) != 0) {
        why = std::string("cannot look at its own program: ") + strerror(errno);
        return false;
    }
    auto runs_this = [&self](pid_t pid) {
        struct stat st;
        return stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &st) == 0 && st.st_dev == self.st_dev &&
               st.st_ino == self.st_ino;
    };
    auto child_of = [](pid_t parent) -> pid_t {
        std::error_code ec;
        for (const auto &e : fs::directory_iterator("/proc", ec)) {
            const std::string name = e.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::ifstream in(e.path() / "stat");
            std::string line;
            std::getline(in, line);
            if (KxProcStat stat; kx_proc_stat_parse(line, stat) && stat.parent == parent)
                return static_cast<pid_t>(std::stol(name));
        }
        return -1;
    };
    part = -1;
    for (int waited = 0; waited < 20000 && part < 0; waited += 20) {
        part = child_of(bwrap);
        if (part > 0 && !runs_this(part))
            part = -1;
        if (part < 0)
            std::this_thread::sleep_for(20ms);
        if (waitpid(bwrap, nullptr, WNOHANG) == bwrap) {
            why = "the namespace ended before its first program started";
            return false;
        }
    }
    if (part < 0) {
        why = "the namespace's first program did not start within 20 s";
        return false;
    }
    return board_guest_part_check(part, ids, why);
}

/* What is still to be shown is waited for (a terminal left paused), but no
 * more than a few seconds once a stop came (and not past kBoardStopEndS
 * after a stop at stopped_at), and not at all past a stop that comes
 * meanwhile: then it is left. */
void let_output_go(BoardOutput &shown, std::chrono::steady_clock::time_point stopped_at = {})
{
    const int caught = kx_stop_signals_caught();
    const auto now = std::chrono::steady_clock::now();
    auto give_up_at = now + std::chrono::seconds(10);
    if (stopped_at != std::chrono::steady_clock::time_point{})
        give_up_at = std::min(give_up_at, std::max(now + std::chrono::seconds(1),
                                                   stopped_at + std::chrono::seconds(kBoardStopEndS)));
    if (!shown.flush([caught, give_up_at] {
            return kx_stop_signals_caught() > caught ||
                   (kx_stop_signal() != 0 && std::chrono::steady_clock::now() > give_up_at);
        }))
        shown.abandon();
}

/* Every check of the options, the user's video and speeds, made before the
 * board root is touched: a refused run leaves the root as it was, or makes
 * none. 0, or the status to exit with, the reason printed: 2 for an option,
 * a video or speeds refused, 1 for what the host lacks or a root that
 * cannot be; the speeds read go to speeds, the video opened to video. */
int check_host_run(const Options &opt, std::vector<double> &speeds, CameraVideo &video)
{
    std::string err;
    if (!opt.speed.empty() && opt.video.empty()) {
        fprintf(stderr, "kxsim: --speed goes with --video\n");
        return 2;
    }
    if (!opt.video_size.empty() && opt.video.empty()) {
        fprintf(stderr, "kxsim: --video-size goes with --video\n");
        return 2;
    }
    if (!opt.speed.empty() && !gps_speeds_load(opt.speed, speeds, err)) {
        fprintf(stderr, "kxsim: --speed %s\n", kx_shown_text(err).c_str());
        return 2;
    }
    if (!opt.video.empty()) {
        if (const int rc = camera_video_open(opt.video, opt.video_size, video, err); rc != 0) {
            fprintf(stderr, "kxsim: %s\n", kx_shown_text(err).c_str());
            return rc;
        }
    }
    return 0;
}

/* What the launcher on the host holds for its board, from its checks to its
 * end: the steps of host_main share it, in the order they run. It lives as
 * long as host_main, so whichever step ends the run, what it holds (the
 * video's files, the reserve, the images' and the result's descriptors)
 * goes as host_main returns, in the reverse of this order. */
struct Launch {
    std::vector<double> speeds;    /* the car's speeds with the video (--speed), read */
    std::string err;               /* why a step refused, for its line */
    CameraVideo video;             /* the user's video, opened, then turned into the camera's frames */
    BoardIds ids;                  /* the board's own range of host ids */
    BoardCgroup cgroup;
    std::string path;              /* the root's host path, absolute */
    std::vector<std::string> host; /* the host folders bound in the namespace (host_folders) */
    uint64_t may_hold = 0;         /* what the board may hold unwritten beyond its images' bounds */
    BoardRoot root;
    HostDisk disk;                 /* the reserve on the host's disk and its watch */
    /* the images' mounts whose write-back the watch follows, closed just
     * before the root is let go */
    UniqueFd card, nand1, config, state;
    int outpipe[2] = {-1, -1};     /* the board's output, read from [0] */
    int errpipe[2] = {-1, -1};     /* and its errors */
    UniqueFd result;               /* the board's part hands its result on this pipe */
    pid_t pid = -1;                /* bubblewrap: the namespace, the launcher's child */
};

/* The host's share for the board, taken before the launcher lets go of the
 * host's mounts: bubblewrap and the host's root looked at, the board's own
 * range of host ids, its cgroup and the cores --cores gives. 0, or 1 with
 * the reason printed. */
int claim_host_share(Launch &launch, const Options &opt)
{
    if (access(kBoardBwrap, X_OK) != 0) {
        fprintf(stderr, "kxsim: the board runs in a namespace of its own made by bubblewrap, and %s is not "
                        "there (scripts/setup-debian.sh installs it)\n", kBoardBwrap);
        return 1;
    }
    /* what the board is given needs the host's root: a host that cannot
     * give it is refused, never run as the host's root */
    if (!board_guest_host_ready(launch.err)) {
        fprintf(stderr, "kxsim: %s\n", kx_shown_text(launch.err).c_str());
        return 1;
    }
    /* the board's own range of host ids, held until its last process has
     * ended: the cgroup's keeper holds it too */
    if (!board_ids_take(launch.ids, launch.err)) {
        fprintf(stderr, "kxsim: %s\n", kx_shown_text(launch.err).c_str());
        return 1;
    }
    if (std::string where; !kx_leases_host_wide(where))
        printf("kxsim: %s\n", kx_shown_text(where).c_str());
    if (!board_cgroup_make(launch.cgroup, launch.ids.lease_fd, launch.err)) {
        fprintf(stderr, "kxsim: %s\n", kx_shown_text(launch.err).c_str());
        return 1;
    }
    /* the host's cores for the board, held for the launcher's life (taken,
     * as the ids are, before the launcher lets go of the host's mounts: the
     * leases are the host's, board_root.h) */
    unsetenv("KX_CORES");
    if (!opt.cores.empty() && !kx_board_cores_take(opt.cores, launch.err)) {
        fprintf(stderr, "kxsim: --cores %s: %s\n", kx_shown_text(opt.cores).c_str(),
                kx_shown_text(launch.err).c_str());
        return 1;
    }
    return 0;
}

/* The launcher's own mounts, of the host's only those it needs, and the
 * host's disk under the root looked at: a root whose view is up, whose path
 * holds a link or whose disk has no room for a board is refused here. 0, or
 * 1 with the reason printed. */
int make_launcher_mounts(Launch &launch, const Options &opt)
{
    launch.path = fs::absolute(opt.root).lexically_normal().string();
    launch.host = host_folders();
    /* the launcher's mounts: of the host's, only those on the way to the
     * root and the build (the user's video is open already) */
    std::vector<std::string> used = launch.host;
    used.push_back(launch.path);
    /* a root whose view is up is refused as such, before the launcher lets
     * go of the view's mounts with the host's others it does not need */
    if (board_ns_view_up(launch.path, launch.err)) {
        fprintf(stderr, "kxsim: %s\n", kx_shown_text(launch.err).c_str());
        return 1;
    }
    if (!board_ns_launcher_mounts(used, launch.err)) {
        fprintf(stderr, "kxsim: %s\n", kx_shown_text(launch.err).c_str());
        return 1;
    }
    /* a root's path with a link in it, or a host's disk without room for a
     * board, is refused before a video is turned (and again after, the
     * frames made); what the board may hold unwritten is bounded by its
     * images' loop devices, or where this kernel cannot bound it, all its
     * memory */
    launch.may_hold = board_image_can_bound_unwritten() ? 0 : kBoardAllMemoryBytes;
    if (host_disk_check(launch.path, launch.may_hold, launch.err) != 0) {
        fprintf(stderr, "kxsim: %s\n", kx_shown_text(launch.err).c_str());
        return 1;
    }
    return 0;
}

/* The user's video turned into the camera's frames, where there is one. 0,
 * or the status to exit with, the reason printed. */
int turn_video(Launch &launch, const Options &opt)
{
    /* the user's video turned into the camera's frames before the root is
     * taken, by ffmpeg in a sandbox as the board's ids: a video ffmpeg cannot
     * turn, or whose frames the host's disk has no room for, leaves the last
     * run's root as it was and makes none. (After the launcher's mounts are
     * its own: the frames' file is linked into the root's folder through the
     * same mount.) */
    if (!opt.video.empty()) {
        if (const int rc = camera_video_prepare(launch.video, opt.root, VideoSandbox{launch.ids.first, &launch.cgroup},
                                                launch.err);
            rc != 0) {
            fprintf(stderr, "kxsim: %s\n", kx_shown_text(launch.err).c_str());
            return rc;
        }
        printf("kxsim: the front camera sees %s: %ld frames, %.1f s at %d frames a second\n", kx_shown_text(opt.video).c_str(),
               launch.video.count, static_cast<double>(launch.video.count) / kCameraFps, kCameraFps);
        fflush(stdout);
    }
    return 0;
}

/* The root taken (board_ns_take_root: its images checked, repaired or made,
 * and mounted), with a line for each thing the user is told of them. 0, or
 * the status to exit with, the reason printed. */
int take_root(Launch &launch, const Options &opt, const Scenario &scenario)
{
    /* a stop that came meanwhile, or a host's disk without room for a board,
     * leaves the root as it was */
    if (kx_stop_signal() != 0)
        return stopped_before_start();
    if (host_disk_check(launch.path, launch.may_hold, launch.err) != 0) {
        fprintf(stderr, "kxsim: %s\n", kx_shown_text(launch.err).c_str());
        return 1;
    }
    const BoardKeep keep = opt.fresh ? BoardKeep{false, false} : BoardKeep{};
    const uint64_t card_bytes = scenario.card_mib != 0 ? uint64_t(scenario.card_mib) << 20 : kDefaultCardBytes;
    if (!board_ns_take_root(launch.path, keep, launch.host, card_bytes, launch.ids.first, launch.root, launch.err)) {
        fprintf(stderr, "kxsim: %s\n", kx_shown_text(launch.err).c_str());
        return 1;
    }
    for (const std::string &line : launch.root.said)
        printf("kxsim: %s\n", kx_shown_text(line).c_str());
    return 0;
}

/* The images kept safe from the host's disk while the board runs: room
 * reserved for what they write back after a cut, their write-back watched,
 * their loop devices handed to the cgroup's keeper. 0, or 1 with the reason
 * printed (the root let go). */
int watch_images(Launch &launch)
{
    /* room on the host's disk no other writer can take, for what the board's
     * disks write back after a cut (host_disk.h) */
    const std::string memory_stat = launch.cgroup.dirs.empty() ? "" : launch.cgroup.dirs.front() + "/memory.stat";
    if (!host_disk_reserve(launch.disk, launch.root.host_fd, memory_stat, launch.err)) {
        fprintf(stderr, "kxsim: %s\n", kx_shown_text("cannot " + launch.err + " (in " + launch.path + ")").c_str());
        board_ns_release_root(launch.root);
        return 1;
    }
    launch.disk.may_hold = launch.root.unwritten_bounded ? 0 : kBoardAllMemoryBytes;
    /* the images' loop devices get their defaults back with the launcher,
     * however it ends */
    for (const std::string &device : launch.root.devices)
        board_cgroup_hand_over(launch.cgroup, device);
    /* the images' mounts, written back into that room after a cut: in the
     * board's tree, the card on the state's mnt, the flash on the card's
     * folders (mount points stay what they are while they are mounted on) */
    UniqueFd &card = launch.card;
    card.reset(openat(launch.root.data_fd, "mnt", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    launch.nand1.reset(card.ok() ? openat(card.get(), "nand1", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1);
    launch.config.reset(card.ok() ? openat(card.get(), "config", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1);
    launch.state.reset(openat(launch.root.data_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int image_fds[] = {launch.state.get(), launch.card.get(), launch.nand1.get(),
                             launch.config.get()}; /* board_images()'s order */
    std::vector<HostDiskImage> watched;
    for (const BoardImage &image : board_images(0))
        watched.push_back({image_fds[watched.size()], launch.root.path + "/" + image.file + " (" + image.what + ")"});
    host_disk_watch_images(launch.disk, watched);
    return 0;
}

/* The user's speeds and the video's frames put into the root, where the GPS
 * module and the capture stand-in read them. 0, or the status to exit with,
 * the reason printed. */
int put_user_files(Launch &launch, const Options &opt)
{
    if (!launch.speeds.empty()) {
        /* the GPS module reads the figures from the board root */
        if (int rc = board_ns_write_file(launch.root, "sim/gps_speeds", gps_speeds_text(launch.speeds)); rc != 0) {
            fprintf(stderr, "kxsim: write %s/sim/gps_speeds: %s\n", kx_shown_text(launch.path).c_str(),
                    strerror(-rc));
            return 1;
        }
    }
    if (!opt.video.empty() &&
        !camera_video_put(launch.root, launch.video, {std::begin(kFrontChannels), std::end(kFrontChannels)},
                          launch.err)) {
        fprintf(stderr, "kxsim: %s\n", kx_shown_text(launch.err).c_str());
        return 1;
    }
    if (kx_stop_signal() != 0)
        return stopped_before_start();
    return 0;
}

/* The board's namespace started, its first program this launcher again as
 * the board's part (kxsim --in-board with the user's arguments), with the
 * environment, pipes and descriptors of the processor's cgroup it is given
 * and nothing else of the host's. 0, or 1 with the reason printed. */
int start_namespace(Launch &launch, const std::vector<std::string> &args)
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) {
        fprintf(stderr, "kxsim: cannot find its own program: %s\n", strerror(errno));
        return 1;
    }
    self[n] = '\0';
    std::vector<std::string> inner = {self, "--in-board"};
    inner.insert(inner.end(), args.begin(), args.end());
    /* the board's whole environment: its own variables and a PATH of the
     * system's folders, nothing of the host's (a user's home, tokens,
     * terminal settings) */
    std::vector<std::string> env = {
        std::string("KX_ROOT=") + kBoardNsRoot,     "KX_IPC_OFFSET=0",
        "KX_HOST_ROOT=" + launch.path,              "KX_BIN_DIR=" + kx_bin_dir(),
        "KX_STOP_FD=" + std::to_string(kx_stop_pipe()), std::string(kBoardCoresVar) + "=" + kx_board_cores_held(),
        std::string("PATH=") + kBoardPath};
    /* what the board's part prints comes through pipes: no descriptor of
     * the host's (a terminal) reaches the namespace; its result comes on a
     * pipe of its own, which only it holds inside */
    int resultpipe[2];
    if (pipe2(launch.outpipe, O_CLOEXEC) != 0 || pipe2(launch.errpipe, O_CLOEXEC) != 0 ||
        pipe2(resultpipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        fprintf(stderr, "kxsim: pipe: %s\n", strerror(errno));
        return 1;
    }
    env.push_back(std::string(kBoardResultVar) + "=" + std::to_string(resultpipe[1]));
    std::string put_back;
    for (const std::string &folder : launch.root.card_recordings_back)
        put_back += (put_back.empty() ? "" : ",") + (folder.empty() ? std::string("*") : folder);
    env.push_back(std::string(kCardPutBackVar) + "=" + put_back);
    /* the processor's cgroup, whose files the host's root opens here: what
     * a power cut or a reset of the processor ends, the part ends through
     * them */
    KxProcessorCgroup processor;
    if (!board_cgroup_processor_files(launch.cgroup, processor, launch.err)) {
        fprintf(stderr, "kxsim: %s\n", kx_shown_text(launch.err).c_str());
        board_ns_release_root(launch.root);
        return 1;
    }
    env.push_back(std::string(kBoardProcessorVar) + "=" + kx_processor_text(processor));
    std::vector<int> handed = {kx_stop_pipe(), resultpipe[1]};
    for (int fd : {processor.procs, processor.freeze, processor.events, processor.kill, processor.also[0],
                   processor.also[1]})
        if (fd >= 0)
            handed.push_back(fd);
    std::string said;
    launch.pid = board_ns_start(launch.root, launch.cgroup, env, handed, launch.outpipe[1], launch.errpipe[1], inner,
                                said, launch.err);
    close(launch.outpipe[1]);
    close(launch.errpipe[1]);
    close(resultpipe[1]);
    for (int fd : {processor.procs, processor.freeze, processor.events, processor.kill, processor.also[0],
                   processor.also[1]})
        if (fd >= 0)
            close(fd);
    launch.result.reset(resultpipe[0]);
    if (launch.pid < 0) {
        fprintf(stderr, "kxsim: cannot start the board's namespace: %s\n", kx_shown_text(launch.err).c_str());
        board_ns_release_root(launch.root);
        return 1;
    }
    if (!said.empty())
        printf("kxsim: %s\n", kx_shown_text(said).c_str());
    fflush(stdout);
    return 0;
}

/* A board whose first program is not what it was given is refused: what the
 * namespace said is passed on, then why, the namespace is killed and the
 * root let go. The status to exit with. */
int refuse_board(Launch &launch, BoardOutput &shown)
{
    /* what the namespace said before it ended, then why */
    for (int i = 0; i < 2; i++) {
        const int fd = i == 0 ? launch.outpipe[0] : launch.errpipe[0];
        struct pollfd p = {fd, POLLIN, 0};
        char buf[65536];
        ssize_t got;
        while (poll(&p, 1, 500) > 0 && (got = read(fd, buf, sizeof buf)) > 0)
            shown.take(i, std::string_view(buf, static_cast<size_t>(got)));
    }
    shown.finish();
    shown.say("kxsim: the board is refused: " + kx_shown_text(launch.err));
    kill(launch.pid, SIGKILL);
    waitpid(launch.pid, nullptr, 0);
    launch.disk.reserve.reset();
    board_ns_release_root(launch.root);
    /* a stop that came meanwhile is said here, in its order among the
     * lines passed on (nothing of the launcher's is written beside
     * them) */
    int status = 1;
    if (kx_stop_signal() != 0) {
        shown.say(stopped_before_start_text());
        status = 128 + kx_stop_signal();
    }
    let_output_go(shown);
    return status;
}

/* The board run to its end: the board's part of the launcher plays, prints
 * and ends the board; the launcher passes on what it prints, watches the
 * host's disk and passes a stop on (board_run.h). */
BoardRun run_to_end(Launch &launch, pid_t part, BoardOutput &shown)
{
    BoardRun run;
    run.bwrap = launch.pid;
    run.spared = {launch.pid, part};
    run.result_fd = launch.result.get();
    run.cgroup = &launch.cgroup;
    run.disk = &launch.disk;
    run.shown = &shown;
    run.root = launch.path;
    run.output[0] = launch.outpipe[0];
    run.output[1] = launch.errpipe[0];
    board_run_until_end(run);
    shown.finish();
    return run;
}

/* The images let go with room for what they still hold, then said to be
 * whole only where that is known, and the root let go. */
void let_images_go(Launch &launch, const BoardRun &run, BoardOutput &shown)
{
    host_disk_free_reserve(launch.disk);
    if (run.cut_for_room) {
        const std::vector<std::string> failed = host_disk_images_failed(launch.disk);
        if (failed.empty()) {
            shown.say("kxsim: every disk image of the board wrote back whole after the cut: none failed to grow", 0);
        } else {
            std::string names;
            for (const std::string &name : failed)
                names += (names.empty() ? "" : ", ") + kx_shown_text(name);
            shown.say("kxsim: " + names +
                          " may not have written back whole after the cut (a write failed as the host's disk ran "
                          "out of room, or its write-back could not be watched): what the board wrote last may be "
                          "lost there; the next start checks the images and repairs them, or refuses one with its "
                          "repair",
                      0);
        }
    }
    launch.state.reset();
    launch.card.reset();
    launch.nand1.reset();
    launch.config.reset();
    board_ns_release_root(launch.root);
}

/* The status the launcher ends with: the board's part's own result, or
 * what a cut for room or a stop made of it, said where the part could not
 * say it; then what is still to be shown is let go. */
int end_status(const BoardRun &run, BoardOutput &shown)
{
    const int rc = board_run_status(run);
    const int sig = kx_stop_signal();
    int status = run.cut_for_room ? 1 : rc;
    if (!run.killed && run.result < 0) {
        /* the result is the board's part's own, never the namespace's
         * status, which something else of the board might have set */
        shown.say("kxsim: the board's namespace ended " + kx_ended_how(run.status) +
                  " without the result of kxsim's part inside it: its run was cut short without its summary (the "
                  "disk images keep what the board had written; they are checked at the next start)");
        status = sig != 0 ? 128 + sig : 1;
    } else if (sig != 0) {
        /* the board's part says a stop it heard; one that came after it had
         * ended is said here */
        if (rc != 128 + sig && !run.killed) {
            if (sig == SIGPIPE && run.stopped_at == std::chrono::steady_clock::time_point{})
                shown.say(kBoardOutputGone);
            shown.say("kxsim: SIG" + std::string(sigabbrev_np(sig)) +
                          " came after the board's run had ended (the summary above is whole)",
                      0);
        }
        status = 128 + sig;
    }
    /* all is let go: what is still to be shown is waited for, within
     * bounds; a stop that came meanwhile is said through it too */
    let_output_go(shown, run.stopped_at);
    if (const int late = kx_stop_signal(); late != 0 && sig == 0) {
        shown.say("kxsim: SIG" + std::string(sigabbrev_np(late)) + " came after the board's run had ended", 0);
        status = 128 + late;
        let_output_go(shown);
    }
    return status;
}

/* The launcher on the host: the run checked, the host's share claimed, the
 * root taken and given the user's files, the board's namespace started and
 * its first program checked, then the board run to its end and let go. */
int host_main(const Options &opt, const Scenario &scenario, const std::vector<std::string> &args)
{
    /* From here a SIGTERM, SIGINT or SIGHUP (a service manager's stop, timeout,
     * Ctrl-C, a closed terminal) ends what the launcher started before it
     * goes: the look into the video and its conversion, then the board,
     * whose part of the launcher inside the namespace gets the stop through a
     * pipe and cuts the board's power. The namespace runs in a session of its
     * own, which no terminal's signal reaches. */
    kx_catch_stop_signals();
    Launch launch;
    if (const int rc = check_host_run(opt, launch.speeds, launch.video); rc != 0)
        return rc;
    if (const int rc = claim_host_share(launch, opt); rc != 0)
        return rc;
    if (const int rc = make_launcher_mounts(launch, opt); rc != 0)
        return rc;
    if (const int rc = turn_video(launch, opt); rc != 0)
        return rc;
    if (const int rc = take_root(launch, opt, scenario); rc != 0)
        return rc;
    if (const int rc = watch_images(launch); rc != 0)
        return rc;
    if (const int rc = put_user_files(launch, opt); rc != 0)
        return rc;
    if (const int rc = start_namespace(launch, args); rc != 0)
        return rc;
    /* whatever the board writes reaches the host through this, bounded and
     * escaped (board_output.h); nothing from here on waits on the host's
     * end of it, and a reader of it gone (kxsim | head) is a stop */
    BoardOutput shown(STDOUT_FILENO, STDERR_FILENO, kBoardOutputHeadBytes, kBoardOutputTailBytes,
                      [](int) { kx_stop_note(SIGPIPE); });
    /* what the board got is read back from its first program: the board's
     * unprivileged root with no more than it was given, or no board */
    pid_t part = -1;
    if (!board_part_checked(launch.pid, launch.ids.first, part, launch.err))
        return refuse_board(launch, shown);
    const BoardRun run = run_to_end(launch, part, shown);
    let_images_go(launch, run, shown);
    return end_status(run, shown);
}

/* ---- inside the namespace: the board started, played and summed up -------------- */

/* The descriptors the board's part is given of the launcher's ($KX_STOP_FD,
 * $KX_RESULT_FD) and its standard streams go to no program it starts: its
 * output is its own. */
void keep_own_descriptors()
{
    for (int fd : {0, 1, 2})
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    for (const char *var : {"KX_STOP_FD", kBoardResultVar})
        if (const char *text = getenv(var); text != nullptr && *text != '\0')
            fcntl(atoi(text), F_SETFD, FD_CLOEXEC);
}

/* How long the board's part waits for a device model's lock that a
 * program of the board holds: a model holds it for one request. */
constexpr int kStateLockBoundMs = 10000;

/* The processor's cgroup the launcher opened for this part: taken (its
 * descriptors close-on-exec), its variable gone from what the programs
 * started get. false when none was given. */
bool take_processor()
{
    const char *text = getenv(kBoardProcessorVar);
    KxProcessorCgroup processor;
    if (text == nullptr || !kx_processor_parse(text, processor))
        return false;
    kx_processor_take(processor);
    unsetenv(kBoardProcessorVar);
    return true;
}

/* A line to the launcher on the board's part's own pipe (how far its
 * summary got, its result). What the part printed before goes first: the
 * launcher reads both as they come. */
void tell_launcher(const std::string &line)
{
    const char *text = getenv(kBoardResultVar);
    fflush(stdout);
    fflush(stderr);
    if (text != nullptr && *text != '\0')
        [[maybe_unused]] ssize_t n = write(atoi(text), line.data(), line.size());
}

/* The board's part's result, handed to the launcher on its own pipe. */
void hand_result(int rc)
{
    tell_launcher(board_part_result_line(rc));
}

/* The part begins step n of its summary (kBoardPartSteps): a part cut
 * short, the launcher names what the summary lacks from there on. */
void summary_step(int n)
{
    tell_launcher(board_part_step_line(n));
}

/* What the board's part knows of its run, from its plan to its summary: the
 * steps of board_main share it, in the order they run. */
struct PartRun {
    std::string err;                             /* why a step failed, for its line */
    std::chrono::steady_clock::time_point began; /* when this part began: what the engine can have processed */
    std::string shown_root;                      /* the root's path on the host, as the host side shows it */
    int length = 0;                              /* the scenario's length, with a video the video's */
    int seconds = 0;                             /* the run's */
    std::vector<double> speeds;                  /* the car's speeds with the video (--speed) */
    std::string speed_said;                      /* the car's speed as the GPS module reports it, for the user */
    std::string cores;                           /* the host cores the board runs on, as the start's line says */
    int rc = 0;                                  /* 1 once the run has failed */
    int stopped_in_run = 0;                      /* the stop that came before the board powered down, 0 none */
};

/* This part set apart from the board's programs for good (the time it
 * began noted), and given the processor's cgroup the launcher opened for
 * it. false, the reason printed, where it cannot be. */
bool stand_apart(PartRun &part)
{
    /* This part is what a cut for room spares to print the summary, and its
     * result is the launcher's: no program of the board may reach it. It is
     * the namespace's first process, which the kernel lets none of the
     * namespace's processes kill or stop, nor send a signal it has no
     * handler for (it has none: a stop comes down the stop pipe); made
     * non-dumpable before any program of the board starts, none can trace
     * it, read or write its memory, or take its descriptors (the board's
     * root holds no CAP_SYS_PTRACE). */
    prctl(PR_SET_DUMPABLE, 0);
    if (getpid() != 1 || board_guest_part_range(getpid()) == 0) {
        fprintf(stderr, "kxsim: --in-board is the launcher's own part, the first process of a board's namespace\n");
        return false;
    }
    /* Apart from the board for good: the board's programs run in a user
     * and a mount namespace of their own below this one, as another host
     * user than this part, with capabilities over their own namespaces
     * only. No limit, score, priority or mount of theirs reaches this part
     * or what it runs and reads (ffprobe and its bound, from the system's
     * folders as this part sees them). */
    if (!board_guest_board_side(part.err)) {
        fprintf(stderr, "kxsim: %s\n", part.err.c_str());
        return false;
    }
    keep_own_descriptors();
    part.began = std::chrono::steady_clock::now();
    /* the device models this part calls (the screens', the watchdog's, the
     * card's) lock their state files, which the board's programs lock too:
     * a program that holds one and never lets go does not hold the part */
    kx_set_state_lock_bound_ms(kStateLockBoundMs);
    if (!take_processor()) {
        fprintf(stderr, "kxsim: the launcher's part was given no cgroup of the board's processor ($%s)\n",
                kBoardProcessorVar);
        return false;
    }
    return true;
}

/* The run's length and seconds, and with a video the car's speeds read and
 * said. false, the reason printed, where the speeds cannot be read. */
bool plan_run(PartRun &part, const Options &opt, const Scenario &scenario)
{
    /* the root's path on the host, as the host side shows it */
    part.shown_root = kx_shown_text(board_ns_host_root());
    /* the scenario's length (kxsim --list gives it; with a video, the
     * video's): a run shorter than that is not played whole */
    part.length = scenario.default_seconds;
    part.seconds = opt.seconds > 0 ? opt.seconds : part.length;
    part.speed_said = "the module's town route, 50 km/h, 80 km/h from 30 s";
    if (!opt.speed.empty()) {
        if (!gps_speeds_load(kx_sim_path("gps_speeds"), part.speeds, part.err)) {
            kx_print_shown(stderr, "kxsim: --speed " + part.err);
            return false;
        }
    }
    if (!opt.video.empty()) {
        const BoardLook video = board_look("/sim/vi" + std::to_string(kFrontChannels[0]) + ".yuv");
        const uintmax_t bytes = video.size > 0 ? static_cast<uintmax_t>(video.size) : 0;
        const double video_s =
            video.kind != BoardKind::File ? 0.0 : static_cast<double>(bytes / (uintmax_t{kCameraSensorW} * kCameraSensorH * 3 / 2)) / kCameraFps;
        /* the start-up, the frames the pump drops, then the whole video */
        part.length = static_cast<int>(std::ceil(video_s + kEngineFirstFrameS)) + 15;
        if (opt.seconds <= 0)
            part.seconds = part.length;
        if (!part.speeds.empty())
            part.speed_said = gps_speeds_describe(part.speeds, video_s);
        printf("kxsim: the car's speed, as the GPS module reports it%s: %s\n", part.speeds.empty() ? "" : " (--speed)",
               part.speed_said.c_str());
    }
    return true;
}

/* What the board's programs start with: no System V object of an earlier
 * board, and the cores the launcher took for them, which the start's line
 * says. */
void clear_for_board(PartRun &part, const Options &opt)
{
    kx_board_remove_ipc();
    signal(SIGPIPE, SIG_IGN);
    /* the launcher took the board's cores on the host, where every live
     * board's leases are seen */
    const char *given = getenv(kBoardCoresVar);
    std::string cores = given != nullptr ? given : "";
    if (!cores.empty())
        setenv("KX_CORES", cores.c_str(), 1);
    else
        unsetenv("KX_CORES");
    unsetenv(kBoardCoresVar);
    part.cores = !cores.empty()      ? "host cores " + cores
                 : opt.cores.empty() ? "no host cores of its own"
                                     : "no two free host cores: not bound";
}

/* The board given the user's speeds and what the launcher's check put back
 * on the card, and the start's line. */
void ready_board(PartRun &part, Board &board, const Scenario &scenario)
{
    if (!part.speeds.empty())
        board.set_gps_speeds(kx_sim_path("gps_speeds"), kEngineChannel);
    /* where the launcher's check put the card's recordings back from its
     * lost+found, for the start's line on them */
    std::vector<std::string> put_back;
    std::istringstream back(getenv(kCardPutBackVar) != nullptr ? getenv(kCardPutBackVar) : "");
    for (std::string folder; std::getline(back, folder, ',');)
        put_back.push_back(folder == "*" ? "" : folder);
    unsetenv(kCardPutBackVar);
    board.set_card_put_back(put_back);
    /* "3 s of its 20 s: not played whole" for a run shorter than its scenario */
    const std::string of_length =
        part.seconds < part.length ? " of its " + std::to_string(part.length) + " s: not played whole" : "";
    printf("kxsim: board root %s, scenario %s, %d s%s, %s\n", part.shown_root.c_str(), scenario.name, part.seconds,
           of_length.c_str(), part.cores.c_str());
    fflush(stdout);
}

/* The board started, the scenario played on it, and its power cut where a
 * stop came before it powered down; then the board stopped. */
void play_board(PartRun &part, Board &board, const Scenario &scenario)
{
    /* the card is in the slot at power-on */
    part.rc = board.insert_card(scenario, part.err) && board.start(scenario, part.err) ? 0 : 1;
    bool played = false; /* the scenario ran to its end and the board powered down */
    if (part.rc == 0) {
        played = board.play(scenario, part.seconds, part.length);
        part.rc = played ? 0 : 1;
    } else if (kx_stop_signal() == 0) {
        kx_print_shown(stderr, "kxsim: " + part.err);
    }
    /* a stop after the board powered down finds nothing to cut */
    part.stopped_in_run = played ? 0 : kx_stop_signal();
    if (part.stopped_in_run == kStopHostDiskFull)
        board.cut_power("the host's disk is full");
    else if (part.stopped_in_run != 0)
        board.cut_power(std::string("kxsim stopped by SIG") + sigabbrev_np(part.stopped_in_run));
    board.stop();
}

/* The summary's head: the board's own lines on what it did, and whether the
 * run ended as its scenario says. */
void say_board_summary(PartRun &part, Board &board)
{
    printf("\n== Summary ==\n");
    for (const std::string &line : board.summary())
        kx_print_shown(stdout, line);
    /* the summary says whether the run ended as its scenario says: a run
     * played whole that did not has failed */
    if (board.ended_otherwise())
        part.rc = 1;
}

/* The driver-assistance engine: the frames it processed, by day and night,
 * and its warnings at their frames' times (with a video, the speeds and the
 * warnings it was given). */
void say_engine(const PartRun &part, const Options &opt)
{
    /* the engine processes at most the camera's frames: as many as the
     * board's time since its start can make, twice over */
    const double ran_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - part.began).count();
    const size_t max_frames = static_cast<size_t>((ran_s + 60) * kCameraFps * 2);
    size_t frames_past = 0;
    const std::vector<EngineFrame> frames =
        engine_frames(kx_sim_path("adas_engine.out"), kx_sim_path("adas_frames"), max_frames, &frames_past);
    printf("%s%s\n", engine_frames_line(frames).c_str(),
           frames_past == 0 ? ""
                            : ("; its output holds " + std::to_string(frames_past) +
                               " frames more than the run's time can make (" + std::to_string(max_frames) +
                               " at most): not taken")
                                  .c_str());
    printf("%s\n", engine_night_line(frames).c_str());
    if (!opt.video.empty()) {
        printf("the car's speed, as the GPS module reported it%s: %s\n", part.speeds.empty() ? "" : " (--speed)",
               part.speed_said.c_str());
        printf("driver-assistance warnings offered and switched on for the video: %s\n",
               board_warnings_on().c_str());
    }
    const std::vector<std::string> warnings = engine_warnings(frames);
    printf("driver-assistance warnings, at their frames' times %s: %s\n",
           opt.video.empty() ? "in the camera's road scene" : "in the video", warnings.empty() ? "none" : "");
    for (const std::string &w : warnings)
        printf("  %s\n", w.c_str());
}

/* The card: what each start did to its recordings, the recordings, the
 * cameras' line, and its care and events (a care that failed fails the
 * run). */
void say_card(PartRun &part, Board &board)
{
    for (const std::string &line : board.card_starts())
        kx_print_shown(stdout, line);
    std::vector<std::string> recs = board.recordings();
    printf("recordings on the card: %zu\n", board.recording_count());
    for (const std::string &line : recs)
        kx_print_shown(stdout, "  " + line);
    kx_print_shown(stdout, board.cameras());
    bool care_ok = true;
    std::vector<std::string> care = board.card_care(care_ok);
    if (!care.empty()) {
        printf("card care and events:\n");
        for (const std::string &line : care)
            kx_print_shown(stdout, "  " + line);
    }
    if (!care_ok)
        part.rc = 1;
}

/* torvan's key log lines. */
void say_torvan_log()
{
    /* the board's logs are read line by line as they are printed: however
     * large the board made them, the part holds a line of them at a time */
    printf("torvan's log, key lines (whole log in %s%s):\n",
           kx_shown_text(board_ns_shown(kx_sim_path("logdaemon.log"))).c_str(),
           board_not_read_note("/sim/logdaemon.log").c_str());
    const std::vector<std::string> keys = {"Torvan On!", "OpenSystem! Done!", "Fail!", "############### MSG",
                                           "Torvan Off!", "ERROR SIG_TYPE", "Alert!", "Notice! driver assistance"};
    const BoardScan log = board_scan_lines("/sim/logdaemon.log", 0, 0, true, [&keys](std::string_view line) {
        if (has_key(line, keys))
            kx_print_shown(stdout, "  " + board_line_kept(line, kKeyLineBytes));
    });
    if (log.more)
        printf("  (the log is longer than the %llu MiB the summary reads of it)\n",
               static_cast<unsigned long long>(kBoardPassBytes >> 20));
}

/* The sounds played, the parking time kept on the card and which setup
 * files were written. */
void say_sounds_and_setup()
{
    std::string sounds_cut;
    std::vector<KxSoundHeard> sounds = kx_board_sounds_heard(kx_root(), &sounds_cut);
    printf("sounds played: %zu (the speaker's sound: %s%s)\n", sounds.size(),
           kx_shown_text(board_ns_shown(kx_sim_path("speaker.wav"))).c_str(),
           sounds_cut.empty() ? "" : ("; " + sounds_cut).c_str());
    for (const KxSoundHeard &sound : sounds)
        kx_print_shown(stdout, "  " + kx_board_sound_said(sound));
    printf("parking time kept on the card (/mnt/mmc/rec/rectime): %s\n",
           board_parking_time_said(board_read(card_file("/mnt/mmc/rec/rectime"), kBoardParkingTimeBytes)).c_str());
    printf("setup files:\n");
    for (const char *path : {"/mnt/config/data_setup.cfg", "/mnt/config/data_product.cfg",
                             "/mnt/mmc/cfg/data_setup.cfg", "/mnt/mmc/data_product.cfg"})
        printf("  %-28s %s\n", path, board_has_file(card_file(path)) ? "written" : board_said_instead(card_file(path)).c_str());
}

/* The shell commands run through the command server. */
void say_commands()
{
    /* counted in a first pass, listed in a second over the same bytes */
    size_t commands = 0;
    const BoardScan counted = board_scan_lines("/sim/cmdserver.log", 0, 0, true, [&commands](std::string_view line) {
        commands += line.find("=>") != std::string_view::npos;
    });
    printf("shell commands run through the command server: %zu (in %s%s%s)\n", commands,
           kx_shown_text(board_ns_shown(kx_sim_path("cmdserver.log"))).c_str(),
           counted.more ? ("; the summary reads its first " + std::to_string(kBoardPassBytes >> 20) + " MiB").c_str()
                        : "",
           board_not_read_note("/sim/cmdserver.log").c_str());
    size_t listed = 0;
    board_scan_lines("/sim/cmdserver.log", 0, counted.taken, true, [&listed, commands](std::string_view line) {
        if (listed < commands && line.find("=>") != std::string_view::npos) {
            kx_print_shown(stdout, "  " + std::string(line));
            listed++;
        }
    });
}

/* The summary's end: what the board left behind, how the run ended (a stop,
 * a full host's disk) and where its root is kept to be seen. The part's
 * status. */
int say_end(const PartRun &part)
{
    kx_board_remove_ipc();
    int left = kx_board_count_ipc();
    printf("System V objects left behind: %d\n", left);
    /* the board's state is a disk of its own: when it filled, what the
     * stand-ins keep (the card's state among it) could not all be written */
    struct statvfs state;
    if (statvfs(kBoardNsRoot, &state) == 0 && uint64_t(state.f_bavail) * state.f_frsize < (1u << 20))
        printf("the board's state disk (%s/board.img) is full: the stand-ins' records may be cut, and a card "
               "whose state could not be written was left as it was\n",
               part.shown_root.c_str());
    int status = part.rc != 0 || left != 0 ? 1 : 0;
    const int stopped_in_run = part.stopped_in_run;
    if (const int stop = stopped_in_run != 0 ? stopped_in_run : kx_stop_signal(); stop == kStopHostDiskFull) {
        printf("kxsim: the host's disk holding %s is full: the board's power was cut %s, before its disk images "
               "could fail to grow; with room there again the next start finds what the board wrote%s\n",
               part.shown_root.c_str(), stopped_in_run != 0 ? "before the run's end" : "after the run had ended",
               stopped_in_run != 0 ? " and repairs what the cut left open" : "");
        status = 1;
    } else if (stopped_in_run != 0) {
        printf("kxsim: stopped by SIG%s before the run's end\n", sigabbrev_np(stopped_in_run));
        status = 128 + stopped_in_run;
    } else if (stop != 0) {
        printf("kxsim: SIG%s came after the run had ended (the summary above is whole)\n", sigabbrev_np(stop));
        status = 128 + stop;
    }
    /* the paths above name files inside the images; the card's files are
     * on its mount point only while it is mounted */
    const std::string card_files =
        kx_shown_text(board_ns_shown(kx_path(kx_card_is_mounted() ? KX_CARD_MOUNT_POINT : KX_CARD_FILES_DIR)));
    printf("board root kept at %s: scripts/board-view.sh %s shows the files named above at their paths, the card's "
           "(/mnt/mmc on the board) in %s (read-only; scripts/board-view.sh --off %s takes the view down)\n",
           part.shown_root.c_str(), shell_word(part.shown_root).c_str(), card_files.c_str(),
           shell_word(part.shown_root).c_str());
    return status;
}

/* The launcher's part inside the board's namespace: set apart from the
 * board, the board prepared and its run planned, the board started and the
 * scenario played, then the summary of what it did, and the part's status. */
int board_main(const Options &opt, const Scenario *scenario)
{
    PartRun part;
    if (!stand_apart(part))
        return 1;
    /* what ends whose parent has gone is handed to this process: waited
     * for, as a namespace's first process does */
    KxOrphanReaper reaper;
    if (!prepare_board(*scenario, part.err)) {
        kx_print_shown(stderr, "kxsim: " + part.err);
        return 1;
    }
    if (!plan_run(part, opt, *scenario))
        return 1;
    clear_for_board(part, opt);
    const std::string root = kBoardNsRoot;
    Board board(root);
    ready_board(part, board, *scenario);
    play_board(part, board, *scenario);

    /* ---- what happened ----
     * Each line that holds what the board made (a name read from the card
     * or the flash, a line of a log or record, a command) is printed shown
     * (kx_print_shown): whatever line break the board put in a name, the
     * line stays one line of the summary's. */
    summary_step(0);
    say_board_summary(part, board);
    summary_step(1);
    say_engine(part, opt);
    summary_step(2);
    say_card(part, board);
    summary_step(3);
    say_torvan_log();
    summary_step(4);
    say_sounds_and_setup();
    summary_step(5);
    say_commands();
    summary_step(6);
    return say_end(part);
}

/* The options read and the run made (on the host, or the launcher's part
 * inside the board's namespace). */
int run(int argc, char **argv)
{
    Options opt;
    static const option longopts[] = {
        {"root", required_argument, nullptr, 'r'},
        {"scenario", required_argument, nullptr, 's'},
        {"seconds", required_argument, nullptr, 't'},
        {"cores", required_argument, nullptr, 'c'},
        {"rear", no_argument, nullptr, 'R'},
        {"list", no_argument, nullptr, 'l'},
        {"video", required_argument, nullptr, 'v'},
        {"video-size", required_argument, nullptr, 'z'},
        {"speed", required_argument, nullptr, 'k'},
        {"fresh", no_argument, nullptr, 'f'},
        {"in-board", no_argument, nullptr, 'B'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    int c;
    while ((c = getopt_long(argc, argv, "r:s:t:c:Rlhv:z:k:f", longopts, nullptr)) != -1) {
        if (empty_value(c) != nullptr && *optarg == '\0') {
            fprintf(stderr, "kxsim: %s\n", empty_value(c));
            return 2;
        }
        switch (c) {
        case 'r': opt.root = optarg; break;
        case 's': opt.scenario = optarg; break;
        case 't':
            if (!run_seconds(optarg, opt.seconds)) {
                fprintf(stderr, "kxsim: --seconds %s is not a whole number of seconds from 1 to %ld\n",
                        kx_shown_text(optarg).c_str(), kMaxRunS);
                return 2;
            }
            break;
        case 'c': opt.cores = optarg; break;
        case 'R': opt.rear = true; break;
        case 'v': opt.video = optarg; break;
        case 'z': opt.video_size = optarg; break;
        case 'k': opt.speed = optarg; break;
        case 'f': opt.fresh = true; break;
        case 'B': opt.in_board = true; break;
        case 'l':
            for (const Scenario &s : scenarios())
                printf("%-10s %3d s  %s\n%18sends with %s\n", s.name, s.default_seconds, s.what, "",
                       power_events_said(s.ends).c_str());
            return 0;
        case 'h': usage(stdout); return 0;
        default: usage(stderr); return 2;
        }
    }
    const Scenario *found = find_scenario(opt.scenario);
    if (found == nullptr) {
        fprintf(stderr, "kxsim: no scenario %s (--list shows them)\n", kx_shown_text(opt.scenario).c_str());
        return 2;
    }
    Scenario chosen = *found;
    if (opt.rear && chosen.rear_camera == 0)
        chosen.rear_camera = 4; /* the 720p camera */
    /* a video run is for seeing the engine's warnings: all of them */
    chosen.every_warning = !opt.video.empty();
    if (opt.in_board)
        return board_main(opt, &chosen);
    std::vector<std::string> args;
    for (int i = 1; i < argc; i++)
        args.emplace_back(argv[i]);
    return host_main(opt, chosen, args);
}

} // namespace

int main(int argc, char **argv)
{
    /* a stop is heard from the first moment on: whatever it comes upon ends
     * in order and says so */
    const bool inside = board_ns_inside();
    if (!inside)
        kx_catch_stop_signals();
    if (inside) {
        /* every file of the board the part reads is bounded where it is
         * read; should anything still be thrown, the part ends with a
         * result and a line of its own, not on the board's say */
        int rc = 1;
        try {
            rc = run(argc, argv);
        } catch (const std::exception &e) {
            fflush(stdout);
            kx_print_shown(stderr, std::string("kxsim: the launcher's part ended on an error of its own (") + e.what() +
                                       "): the run failed, its summary cut short");
            rc = 1;
        }
        hand_result(rc);
        return rc;
    }
    const int rc = run(argc, argv);
    /* the launcher on the host ends with 128 + the signal's number whenever
     * one came; whatever ended with that status said what it stopped */
    if (kx_stop_signal() == 0 || rc == 128 + kx_stop_signal())
        return rc;
    return stopped_before_start();
}
