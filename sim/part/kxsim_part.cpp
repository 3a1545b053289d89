/*
 * kxsim_part.cpp - the launcher's part inside the board's namespace
 * (board_main), the namespace's first process: set apart from the board,
 * the board prepared and its run planned, the board started and the scenario
 * played, then the summary of what it did. kxsim.cpp says what the launcher
 * does as a whole.
 */
#include "kxsim.h"

#include "board_files.h"
#include "camera_video.h"
#include "board_guest.h"
#include "board_ns.h"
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

#include "kx_board.h"
#include "kx_card.h"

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

namespace kxsim {

namespace {

/* The capture channel whose view also feeds the driver-assistance engine
 * (of kFrontChannels). */
constexpr int kEngineChannel = 2;
/* The engine's frames: 15 a second, the first from the frame pump's 100th. */
constexpr double kEngineFps = 15.0;
constexpr double kEngineFirstFrameS = 99 / kEngineFps;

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

/* A path as a shell word the user can paste: quoted when it holds more
 * than letters, digits and the marks a path usually has. */
std::string shell_word(const std::string &text)
{
    if (!text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                                "/._-+,:@%=") == std::string::npos)
        return text;
    return shell_quote(text);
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


} // namespace

/* The board's part's result, handed to the launcher on its own pipe. */
void hand_result(int rc)
{
    tell_launcher(board_part_result_line(rc));
}

namespace {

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

} // namespace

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

} // namespace kxsim
