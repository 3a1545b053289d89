/*
 * kxsim_host.cpp - the launcher on the host (host_main), as the host's root
 * outside the board's namespaces: the run checked, the host's share claimed,
 * the root taken and given the user's files, the board's namespace started
 * and its first program checked, then the board run to its end and let go.
 * kxsim.cpp says what the launcher does as a whole.
 */
#include "kxsim.h"

#include "board_files.h"
#include "camera_video.h"
#include "board_guest.h"
#include "board_images.h"
#include "board_ns.h"
#include "board_output.h"
#include "board_root.h"
#include "board_run.h"
#include "gps_speeds.h"
#include "host_disk.h"
#include "process.h"
#include "scenario.h"
#include "shown_text.h"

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

namespace kxsim {

namespace {

/* The card of the slot when a scenario brings none of its own. */
constexpr uint64_t kDefaultCardBytes = KX_CARD_DEFAULT_CAPACITY;

/* The host folders the board's programs need, bound read-only at their own
 * paths in the namespace: the build (programs and libraries) and the road
 * scenes the capture stand-in draws. */
std::vector<std::string> host_folders()
{
    return {fs::path(kx_bin_dir()).parent_path().string(), KX_BOARD_SCENES};
}

/* ---- outside: the root taken, the user's files put in, the namespace waited for -- */

/* Where the board's programs find the system's programs (a shell, ffprobe):
 * the board's own system folders, as root's PATH on Debian. */
constexpr const char *kBoardPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

/* A stop signal that came before the board started: said, and the status
 * the launcher ends with. */
std::string stopped_before_start_text()
{
    return std::string("kxsim: stopped by SIG") + sigabbrev_np(kx_stop_signal()) + " before the board started";
}

} // namespace

int stopped_before_start()
{
    fprintf(stderr, "%s\n", stopped_before_start_text().c_str());
    return 128 + kx_stop_signal();
}

namespace {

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

} // namespace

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

} // namespace kxsim
