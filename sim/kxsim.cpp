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
#include "kxsim.h"

#include "board_ns.h"
#include "process.h"
#include "scenario.h"
#include "shown_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <getopt.h>
#include <string>
#include <vector>

using namespace kxsim;

namespace {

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
