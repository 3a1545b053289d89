/*
 * board_guest.cpp - what the host gives the board before it starts: its
 * range of host ids, a cgroup, a network namespace and a user namespace
 * whose root is an unprivileged host user; and the check of what the board
 * got. Its disk images are board_images.cpp's.
 */
#include "board_guest.h"

#include "board_images.h"
#include "board_root.h"
#include "host_tools.h"
#include "kx/unique_fd.h"
#include "process.h"
#include "shown_text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <linux/capability.h>
#include <net/if.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sstream>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::string read_text(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

bool board_guest_host_ready(std::string &why)
{
    long most = 0;
    std::istringstream(read_text("/proc/sys/user/max_user_namespaces")) >> most;
    if (most <= 0) {
        why = "this host gives no user namespaces (/proc/sys/user/max_user_namespaces is 0 or missing): the "
              "board would run as the host's root";
        return false;
    }
    if (access("/dev/loop-control", R_OK | W_OK) != 0) {
        why = kx_errno_text("this host gives no loop devices for the board's disk images (/dev/loop-control)", errno);
        return false;
    }
    for (const char *tool : {"mkfs.ext4", "e2fsck", "tune2fs", "e2undo"})
        if (host_system_program(tool).empty()) {
            why = std::string("the ") + tool +
                  " program (e2fsprogs) is needed for the board's disk images and is not on this host";
            return false;
        }
    return true;
}

/* ---- the board's ids on the host ------------------------------------------- */

namespace {

/* A span of host ids someone else has: [first, first + count). */
struct IdSpan {
    uint64_t first, count;
};

/* The ranges a file like /etc/subuid gives ("user:first:count" lines). */
void given_ranges(const char *path, std::vector<IdSpan> &spans)
{
    std::istringstream lines(read_text(path));
    for (std::string line; std::getline(lines, line);) {
        const size_t a = line.find(':'), b = line.find(':', a + 1);
        if (a == std::string::npos || b == std::string::npos)
            continue;
        char *end = nullptr;
        const uint64_t first = strtoull(line.c_str() + a + 1, &end, 10);
        const uint64_t count = strtoull(line.c_str() + b + 1, &end, 10);
        if (count > 0)
            spans.push_back({first, count});
    }
}

/* The ids a file like /etc/passwd names (its third field). */
void named_ids(const char *path, std::vector<IdSpan> &spans)
{
    std::istringstream lines(read_text(path));
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.find(':');
        at = at == std::string::npos ? at : line.find(':', at + 1);
        if (at == std::string::npos || !isdigit(static_cast<unsigned char>(line[at + 1])))
            continue;
        spans.push_back({strtoull(line.c_str() + at + 1, nullptr, 10), 1});
    }
}

} // namespace

bool board_ids_in_pool(uid_t first)
{
    return first >= kBoardIdPoolFirst && (first - kBoardIdPoolFirst) % kBoardIdCount == 0 &&
           (first - kBoardIdPoolFirst) / kBoardIdCount < static_cast<uid_t>(kBoardIdRanges);
}

bool board_ids_take(BoardIds &ids, std::string &why)
{
    std::vector<IdSpan> others;
    given_ranges("/etc/subuid", others);
    given_ranges("/etc/subgid", others);
    named_ids("/etc/passwd", others);
    named_ids("/etc/group", others);
    int clear = 0;
    for (int n = 0; n < kBoardIdRanges; n++) {
        const uint64_t first = kBoardIdPoolFirst + uint64_t(n) * kBoardIdCount;
        bool overlaps = false;
        for (const IdSpan &o : others)
            overlaps = overlaps || (o.first < first + kBoardIdCount && first < o.first + o.count);
        if (overlaps)
            continue;
        clear++;
        const int fd = kx_lease_take("ids", n, why);
        if (fd >= 0) {
            ids = {static_cast<uid_t>(first), fd};
            return true;
        }
        if (fd != -EAGAIN)
            return false; /* no lease can be taken here: why says so */
    }
    why = "no range of host ids is free for the board: " + std::to_string(clear) + " of the " +
          std::to_string(kBoardIdRanges) + " ranges from " + std::to_string(kBoardIdPoolFirst) +
          " are clear of /etc/subuid, /etc/subgid and the host's users, and live boards hold every one";
    return false;
}

void board_ids_release(BoardIds &ids)
{
    if (ids.lease_fd >= 0)
        close(ids.lease_fd);
    ids = {};
}

namespace {

/* What is said when a step of mapped_namespaces fails: making the
 * namespaces, mapping their ids, opening their descriptors. */
struct NamespaceSteps {
    const char *make, *map, *open;
};

/* New namespaces (flags: CLONE_NEWUSER, with CLONE_NEWNS and the like),
 * made by a child that waits while their user namespace's ids are mapped
 * (map, the same for users and groups) and the kinds named (/proc's names:
 * "user", "mnt") are opened; the child then goes, and the descriptors hold
 * them. true with one descriptor per kind in fds, or false with why. */
bool mapped_namespaces(int flags, const std::string &map, const std::vector<const char *> &kinds,
                       const NamespaceSteps &steps, std::vector<UniqueFd> &fds, std::string &why)
{
    int ready[2], go[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        why = kx_errno_text("pipe", errno);
        return false;
    }
    if (pipe2(go, O_CLOEXEC) != 0) {
        why = kx_errno_text("pipe", errno);
        close(ready[0]);
        close(ready[1]);
        return false;
    }
    fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        /* it holds its parent's descriptors (the images' mounts among
         * them) while it lives: it ends with its parent, at the latest */
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(0);
        close(ready[0]);
        close(go[1]);
        /* its parent may not be dumpable (the launcher's part); the child
         * must be for its parent to open its namespaces (nothing of the
         * board's runs beside it yet) */
        prctl(PR_SET_DUMPABLE, 1);
        const char c = unshare(flags) == 0 ? 'u' : 'x';
        char done = 0;
        if (write(ready[1], &c, 1) == 1)
            [[maybe_unused]] ssize_t n = read(go[0], &done, 1);
        _exit(0);
    }
    const int fork_errno = errno;
    close(ready[1]);
    close(go[0]);
    char c = 0;
    const bool made = child > 0 && read(ready[0], &c, 1) == 1 && c == 'u';
    close(ready[0]);
    const std::string proc = "/proc/" + std::to_string(child);
    fds.clear();
    if (child < 0) {
        why = kx_errno_text("fork", fork_errno);
    } else if (!made) {
        why = steps.make;
    } else if (!host_write_text(proc + "/uid_map", map) || !host_write_text(proc + "/gid_map", map)) {
        why = kx_errno_text(steps.map, errno);
    } else {
        for (const char *kind : kinds) {
            fds.emplace_back(open((proc + "/ns/" + kind).c_str(), O_RDONLY | O_CLOEXEC));
            if (!fds.back().ok()) {
                why = kx_errno_text(steps.open, errno);
                fds.clear();
                break;
            }
        }
    }
    close(go[1]);
    if (child > 0)
        waitpid(child, nullptr, 0);
    return !fds.empty();
}

} // namespace

int board_ids_idmap(uid_t first, std::string &why, uid_t on_disk, uid_t count)
{
    const std::string map = std::to_string(on_disk) + " " + std::to_string(first) + " " + std::to_string(count) + "\n";
    std::vector<UniqueFd> fds;
    if (!mapped_namespaces(CLONE_NEWUSER, map, {"user"},
                           {"make a user namespace for the board's id mapped mounts",
                            "map the ids of the board's disks onto its range", "open the board's id mapping"},
                           fds, why))
        return -1;
    return fds[0].release();
}

int board_view_idmap(std::string &why)
{
    return board_ids_idmap(0, why, kBoardDiskUid, 1);
}

/* ---- the cgroup --------------------------------------------------------------- */

namespace {

/* Where a cgroup v1 controller's hierarchy is mounted, "" when it is not. */
std::string v1_mount(const std::string &controller)
{
    std::istringstream mounts(read_text("/proc/self/mounts"));
    std::string dev, at, type, opts, rest;
    while (mounts >> dev >> at >> type >> opts && std::getline(mounts, rest))
        if (type == "cgroup") {
            std::istringstream o(opts);
            for (std::string opt; std::getline(o, opt, ',');)
                if (opt == controller)
                    return at;
        }
    return "";
}

std::string v2_mount()
{
    std::istringstream mounts(read_text("/proc/self/mounts"));
    std::string dev, at, type, rest;
    while (mounts >> dev >> at >> type && std::getline(mounts, rest))
        if (type == "cgroup2")
            return at;
    return "";
}

/* This process's cgroup in a v1 hierarchy (by controller) or v2 (""). */
std::string own_cgroup(const std::string &controller)
{
    std::istringstream lines(read_text("/proc/self/cgroup"));
    for (std::string line; std::getline(lines, line);) {
        const size_t a = line.find(':'), b = line.find(':', a + 1);
        if (a == std::string::npos || b == std::string::npos)
            continue;
        const std::string list = line.substr(a + 1, b - a - 1);
        std::istringstream l(list);
        for (std::string c; std::getline(l, c, ',');)
            if (c == controller)
                return line.substr(b + 1);
        if (controller.empty() && list.empty())
            return line.substr(b + 1);
    }
    return "";
}

bool make_dir(const std::string &path, std::string &why)
{
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        why = kx_errno_text("make the board's cgroup " + path, errno);
        return false;
    }
    return true;
}

bool set(const std::string &dir, const char *name, const std::string &value, std::string &why)
{
    if (host_write_text(dir + "/" + name, value))
        return true;
    why = kx_errno_text("set " + dir + "/" + name + " to " + value, errno);
    return false;
}

/* Freezing a cgroup: v2's cgroup.freeze, or v1's freezer.state. */
bool freeze(const std::string &freezer)
{
    return access((freezer + "/cgroup.freeze").c_str(), F_OK) == 0 ? host_write_text(freezer + "/cgroup.freeze", "1")
                                                                   : host_write_text(freezer + "/freezer.state", "FROZEN");
}

bool thaw(const std::string &freezer)
{
    return access((freezer + "/cgroup.freeze").c_str(), F_OK) == 0 ? host_write_text(freezer + "/cgroup.freeze", "0")
                                                                   : host_write_text(freezer + "/freezer.state", "THAWED");
}

/* Whether every process of the cgroup is frozen now. */
bool frozen(const std::string &freezer)
{
    if (access((freezer + "/cgroup.events").c_str(), F_OK) == 0)
        return read_text(freezer + "/cgroup.events").find("frozen 1") != std::string::npos;
    return read_text(freezer + "/freezer.state").rfind("FROZEN", 0) == 0;
}

/* How long a cut waits for the whole cgroup to be frozen: a process asleep
 * in the kernel freezes when it wakes, as a writer waiting on its disk does
 * within a moment; one that has not is killed all the same. */
constexpr int kFreezeWaitMs = 500;
/* How long a cut waits for the processes it killed to be gone. */
constexpr int kCutWaitMs = 10000;

/* The processor's cgroup's name, in the board's, and the one apart from
 * it. */
constexpr const char *kProcessorCgroup = "processor";
constexpr const char *kApartCgroup = "apart";

/* What the launcher hands the keeper: a loop device, held (its descriptor
 * passed with the message), and the file it backs. */
constexpr const char *kHeldWord = "held";
/* The most devices a keeper holds (a board has four images). */
constexpr size_t kKeeperHoldsMost = 64;

/* The next hand-over on the keeper's socket: true with the device held (or
 * fd -1 for a message that held none), false once the launcher is gone
 * (its end closed). */
bool next_hand_over(int wait_fd, BoardImageHold &hold)
{
    char text[128];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    iovec iov = {text, sizeof text - 1};
    msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    while ((n = recvmsg(wait_fd, &msg, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (n <= 0)
        return false;
    text[n] = '\0';
    hold = {};
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
            memcpy(&hold.fd, CMSG_DATA(c), sizeof(int));
    char word[8] = {};
    unsigned long long dev = 0, ino = 0;
    if (sscanf(text, "%7s %llu %llu", word, &dev, &ino) != 3 || strcmp(word, kHeldWord) != 0) {
        if (hold.fd >= 0)
            close(hold.fd);
        hold.fd = -1;
    }
    hold.image_dev = dev;
    hold.image_ino = ino;
    return true;
}

/* The keeper: once the launcher is gone (its end of the socket closed), it
 * ends what is left of the board at once and removes the cgroup. A board
 * does not outlive its launcher: one that ended in order has ended already,
 * and bubblewrap's own end with its parent (--die-with-parent) leaves a
 * window, at the namespace's start, where a launcher killed then would
 * leave the board running. It holds nothing of the launcher's but what it
 * is given to hold until then (the board's range of ids, the images' loop
 * devices).
 *
 * A cgroup is removed only once no task of it is left, dead ones not yet
 * reaped included, which its list of processes no longer shows: so the
 * removal itself tells whether the board has gone, and is tried again
 * until it has. */
[[noreturn]] void keeper(int wait_fd, const BoardCgroup &cg)
{
    /* the loop devices the launcher hands over meanwhile, held: each stays
     * attached to its image (the board's mounts of it gone) until it has
     * been given its defaults back below */
    std::vector<BoardImageHold> held;
    for (BoardImageHold hold; next_hand_over(wait_fd, hold);) {
        if (hold.fd >= 0 && held.size() < kKeeperHoldsMost)
            held.push_back(hold);
        else if (hold.fd >= 0)
            close(hold.fd);
    }
    /* a frozen process ends only once it is thawed */
    if (!cg.freezer.empty())
        thaw(cg.freezer);
    /* the processor's and the one apart below the board's: removed first */
    std::vector<std::string> left = cg.processors;
    left.insert(left.end(), cg.aparts.begin(), cg.aparts.end());
    left.insert(left.end(), cg.dirs.rbegin(), cg.dirs.rend());
    for (int waited = 0; waited < 120000; waited += 50) {
        std::erase_if(left, [](const std::string &d) { return rmdir(d.c_str()) == 0 || errno == ENOENT; });
        if (left.empty())
            break;
        for (const std::string &d : left) {
            std::istringstream procs(read_text(d + "/cgroup.procs"));
            for (pid_t p; procs >> p;)
                kill(p, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    /* the board has gone: its images' loop devices get their defaults back,
     * then are let go (a device whose mounts have gone is detached as the
     * last hold of it closes) */
    for (BoardImageHold &hold : held)
        board_image_let_go(hold);
    _exit(0);
}

/* The board's cgroups, in parent, that a launcher now gone left behind:
 * its keeper ends with it only where both were killed at once (a whole
 * session's processes, say), leaving them empty. They are removed here,
 * the processor's first; rmdir takes no cgroup a task is still in, and a
 * launcher that is still there (its pid names its cgroup) keeps its own
 * from its making to its entering. */
void remove_left_behind(const std::string &parent)
{
    DIR *d = opendir(parent.c_str());
    if (d == nullptr)
        return;
    const std::string prefix = "kxboard-";
    for (dirent *e; (e = readdir(d)) != nullptr;) {
        const std::string entry = e->d_name;
        if (entry.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string number = entry.substr(prefix.size());
        if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t launcher = static_cast<pid_t>(std::stol(number));
        if (launcher <= 0 || kill(launcher, 0) == 0 || errno != ESRCH)
            continue;
        const std::string dir = parent + "/" + entry;
        rmdir((dir + "/" + kProcessorCgroup).c_str());
        rmdir((dir + "/" + kApartCgroup).c_str());
        rmdir(dir.c_str());
    }
    closedir(d);
}

} // namespace

bool board_cgroup_make(BoardCgroup &cg, int hold_fd, std::string &why)
{
    const std::string name = "kxboard-" + std::to_string(getpid());
    cg = {};
    /* what was made, taken away again on a refusal: the ones below the
     * board's first */
    auto unmake = [&cg] {
        for (const std::vector<std::string> *below : {&cg.processors, &cg.aparts})
            for (const std::string &d : *below)
                rmdir(d.c_str());
        for (const std::string &d : cg.dirs)
            rmdir(d.c_str());
        cg = {};
    };
    /* the board's, the processor's and the one apart from it, in each
     * hierarchy */
    auto make_three = [&cg, &why](const std::string &d) {
        if (!make_dir(d, why))
            return false;
        cg.dirs.push_back(d);
        for (auto [below, sub] : {std::pair{&cg.processors, kProcessorCgroup}, std::pair{&cg.aparts, kApartCgroup}}) {
            if (!make_dir(d + "/" + sub, why))
                return false;
            below->push_back(d + "/" + sub);
        }
        return true;
    };
    const std::string memory = v1_mount("memory"), pids = v1_mount("pids"), freezer = v1_mount("freezer");
    if (!memory.empty() && !pids.empty()) {
        const std::string m = memory + own_cgroup("memory") + "/" + name;
        const std::string p = pids + own_cgroup("pids") + "/" + name;
        const std::string f = freezer.empty() ? "" : freezer + own_cgroup("freezer") + "/" + name;
        for (const std::string &parent : {memory + own_cgroup("memory"), pids + own_cgroup("pids"),
                                          freezer.empty() ? std::string() : freezer + own_cgroup("freezer")})
            if (!parent.empty())
                remove_left_behind(parent);
        if (!make_three(m) || !make_three(p) || (!f.empty() && !make_three(f))) {
            unmake();
            return false;
        }
        cg.freezer = f;
        /* memory (and swap with it, where the host counts it) and tasks:
         * the board's the sum of the two below it */
        auto bound_memory = [&why](const std::string &d, uint64_t bytes) {
            const std::string b = std::to_string(bytes);
            return set(d, "memory.limit_in_bytes", b, why) &&
                   (access((d + "/memory.memsw.limit_in_bytes").c_str(), F_OK) != 0 ||
                    set(d, "memory.memsw.limit_in_bytes", b, why));
        };
        if (!bound_memory(m, kBoardAllMemoryBytes) || !bound_memory(cg.processors[0], kBoardMemoryBytes) ||
            !bound_memory(cg.aparts[0], kBoardApartMemoryBytes) ||
            !set(p, "pids.max", std::to_string(kBoardAllTasks), why) ||
            !set(cg.processors[1], "pids.max", std::to_string(kBoardTasks), why) ||
            !set(cg.aparts[1], "pids.max", std::to_string(kBoardApartTasks), why)) {
            unmake();
            return false;
        }
    } else {
        const std::string top = v2_mount();
        if (top.empty()) {
            why = "this host has no cgroup hierarchy with memory and task bounds for the board";
            return false;
        }
        /* the hierarchy's top may hand the controllers down (no process
         * of its own counts against that there) */
        const std::string controllers = read_text(top + "/cgroup.subtree_control");
        if ((controllers.find("memory") == std::string::npos || controllers.find("pids") == std::string::npos) &&
            !host_write_text(top + "/cgroup.subtree_control", "+memory +pids")) {
            why = kx_errno_text("this host's cgroup hierarchy " + top + " gives no memory and task bounds", errno);
            return false;
        }
        remove_left_behind(top);
        const std::string d = top + "/" + name;
        if (!make_dir(d, why))
            return false;
        cg.dirs = {d};
        /* the board's hands its bounds down to the two below it (and so
         * holds no process of its own) */
        if (!set(d, "cgroup.subtree_control", "+memory +pids", why)) {
            unmake();
            return false;
        }
        cg.dirs.clear();
        if (!make_three(d)) {
            unmake();
            return false;
        }
        if (access((d + "/cgroup.freeze").c_str(), F_OK) == 0)
            cg.freezer = d;
        auto bound = [&why](const std::string &dir, uint64_t bytes, int tasks) {
            return set(dir, "memory.max", std::to_string(bytes), why) &&
                   (access((dir + "/memory.swap.max").c_str(), F_OK) != 0 || set(dir, "memory.swap.max", "0", why)) &&
                   set(dir, "pids.max", std::to_string(tasks), why);
        };
        if (!bound(d, kBoardAllMemoryBytes, kBoardAllTasks) ||
            !bound(cg.processors[0], kBoardMemoryBytes, kBoardTasks) ||
            !bound(cg.aparts[0], kBoardApartMemoryBytes, kBoardApartTasks)) {
            unmake();
            return false;
        }
    }
    /* the processor's whose files the part is handed: the unified
     * hierarchy's, else the v1 one that freezes, else the tasks' */
    cg.processor = cg.processors.size() == 1 ? cg.processors.front()
                   : !cg.freezer.empty()     ? cg.processors.back()
                                             : cg.processors[1];
    /* the keeper, in a session of its own and no child of the launcher's:
     * the launcher's child makes its descriptors, starts it and ends at
     * once, with a status that says whether it did */
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
        why = kx_errno_text("make the socket of the cgroup's keeper", errno);
        unmake();
        return false;
    }
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int null = open("/dev/null", O_RDWR);
        if (null < 0)
            _exit(1);
        for (int fd : {0, 1, 2})
            dup2(null, fd);
        /* what it holds moved out of the way first: the socket put on 3
         * would close a hold_fd of 3 */
        const int hold = hold_fd >= 0 ? fcntl(hold_fd, F_DUPFD_CLOEXEC, 10) : -1;
        if (hold_fd >= 0 && hold < 0)
            _exit(1);
        if (dup2(sv[0], 3) != 3 || (hold >= 0 && dup2(hold, 4) != 4))
            _exit(1);
        close_range(hold_fd >= 0 ? 5 : 4, ~0u, 0);
        signal(SIGINT, SIG_IGN);
        signal(SIGHUP, SIG_IGN);
        signal(SIGTERM, SIG_IGN);
        if (chdir("/") != 0) {
        }
        const pid_t keeper_pid = fork();
        if (keeper_pid == 0)
            keeper(3, cg);
        _exit(keeper_pid > 0 ? 0 : 1);
    }
    close(sv[0]);
    int status = 0;
    const bool started = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!started) {
        why = pid < 0 ? kx_errno_text("fork", errno) : "the cgroup's keeper could not be started";
        close(sv[1]);
        unmake();
        return false;
    }
    cg.keeper_fd = sv[1];
    return true;
}

int board_cgroup_enter(const BoardCgroup &cg, bool processor)
{
    for (const std::string &d : processor ? cg.processors : cg.aparts)
        if (!host_write_text(d + "/cgroup.procs", std::to_string(getpid())))
            return -errno;
    return 0;
}

bool board_cgroup_processor_files(const BoardCgroup &cg, KxProcessorCgroup &files, std::string &why)
{
    files = {};
    if (cg.processor.empty()) {
        why = "the board's cgroup has no cgroup of its processor";
        return false;
    }
    const std::string d = cg.processor;
    /* each file the cgroup has is opened (cgroup.procs always); failed:
     * the errno of the first that would not open */
    int failed = 0;
    auto open_file = [&d, &failed](const char *name, int flags, bool always = false) {
        const std::string at = d + "/" + name;
        if (!always && access(at.c_str(), F_OK) != 0)
            return -1;
        const int fd = open(at.c_str(), flags | O_CLOEXEC);
        if (fd < 0 && failed == 0)
            failed = errno;
        return fd;
    };
    KxProcessorCgroup f;
    f.unified = access((d + "/cgroup.events").c_str(), F_OK) == 0;
    f.procs = open_file("cgroup.procs", O_RDWR, true);
    f.freeze = open_file(f.unified ? "cgroup.freeze" : "freezer.state", O_RDWR);
    if (f.unified) {
        if (f.freeze >= 0)
            f.events = open_file("cgroup.events", O_RDONLY);
        f.kill = open_file("cgroup.kill", O_WRONLY);
    }
    /* v1: the processor's in the other hierarchies, whose bounds are its */
    size_t also = 0;
    for (const std::string &other : cg.processors)
        if (other != d && also < std::size(f.also) && failed == 0) {
            f.also[also] = open((other + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
            if (f.also[also++] < 0)
                failed = errno;
        }
    if (failed != 0) {
        why = kx_errno_text("open the files of the processor's cgroup " + d, failed);
        for (int fd : {f.procs, f.freeze, f.events, f.kill, f.also[0], f.also[1]})
            if (fd >= 0)
                close(fd);
        return false;
    }
    files = f;
    return true;
}

void board_cgroup_hand_over(const BoardCgroup &cg, const std::string &device)
{
    if (cg.keeper_fd < 0)
        return;
    /* held here while the image's mount holds it, so it is the image's;
     * the keeper's copy of the descriptor holds it on */
    const BoardImageHold hold = board_image_hold(device);
    if (hold.fd < 0)
        return;
    const std::string text = std::string(kHeldWord) + " " + std::to_string(hold.image_dev) + " " +
                             std::to_string(hold.image_ino);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    iovec iov = {const_cast<char *>(text.data()), text.size()};
    msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &hold.fd, sizeof(int));
    while (sendmsg(cg.keeper_fd, &msg, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
    close(hold.fd);
}

std::vector<pid_t> board_cgroup_processes(const BoardCgroup &cg)
{
    std::vector<pid_t> pids;
    if (cg.dirs.empty())
        return pids;
    /* a cgroup's list holds its own processes only: those of the two
     * below the board's are listed from each (in the first hierarchy, which
     * every process of the board is in) */
    for (const std::string &d : {cg.dirs.front(), cg.processors.empty() ? std::string() : cg.processors.front(),
                                 cg.aparts.empty() ? std::string() : cg.aparts.front()}) {
        if (d.empty())
            continue;
        std::istringstream procs(read_text(d + "/cgroup.procs"));
        for (pid_t p; procs >> p;)
            if (std::find(pids.begin(), pids.end(), p) == pids.end())
                pids.push_back(p);
    }
    return pids;
}

bool board_cgroup_cut(const BoardCgroup &cg, const std::vector<pid_t> &spared, std::string &why)
{
    /* kills every process but the spared; how many it found */
    auto kill_them = [&] {
        int found = 0;
        for (pid_t p : board_cgroup_processes(cg))
            if (std::find(spared.begin(), spared.end(), p) == spared.end()) {
                kill(p, SIGKILL);
                found++;
            }
        return found;
    };
    const bool froze = !cg.freezer.empty() && freeze(cg.freezer);
    for (int waited = 0; froze && !frozen(cg.freezer) && waited < kFreezeWaitMs; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    /* frozen, none of them runs again: killed, they end once thawed */
    kill_them();
    if (froze)
        thaw(cg.freezer);
    /* what had not frozen (or without a freezer) may have started another
     * process meanwhile: killed too, until none is left */
    for (int waited = 0; waited < kCutWaitMs; waited += 10) {
        if (kill_them() == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    why = std::to_string(kill_them()) + " processes of the board's cgroup were still there " +
          std::to_string(kCutWaitMs / 1000) + " s after they were killed" +
          (froze ? std::string() : std::string(" (it could not be frozen)"));
    return false;
}

/* ---- the namespaces ---------------------------------------------------------- */

namespace {

bool interface_up(const char *name)
{
    UniqueFd s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq ifr = {};
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", name);
    if (s.get() < 0 || ioctl(s.get(), SIOCGIFFLAGS, &ifr) != 0)
        return false;
    ifr.ifr_flags |= IFF_UP;
    return ioctl(s.get(), SIOCSIFFLAGS, &ifr) == 0;
}

} // namespace

bool board_guest_network(std::string &said, std::string &why)
{
    if (unshare(CLONE_NEWNET) != 0) {
        why = kx_errno_text("make the board's network namespace", errno);
        return false;
    }
    if (!interface_up("lo")) {
        why = kx_errno_text("bring the board's loopback up", errno);
        return false;
    }
    const std::string ip = host_system_program("ip");
    const std::string wlan = kBoardWifiInterface;
    if (ip.empty()) {
        said = "no " + wlan + " for the board: the ip program (iproute2) is not on this host";
    } else if (host_run_program({ip, "link", "add", wlan, "type", "dummy"}) != 0 &&
               host_run_program({ip, "link", "add", wlan, "type", "bridge"}) != 0) {
        said = "no " + wlan + " for the board: this host makes neither a dummy nor a bridge interface";
    } else if (host_run_program({ip, "addr", "add", kBoardWifiAddress, "dev", wlan}) != 0 ||
               host_run_program({ip, "link", "set", wlan, "up"}) != 0) {
        said = "no address on the board's " + wlan;
    }
    return true;
}

namespace {

/* The user namespace's map of a guest whose range begins at first: its root
 * and users onto the range's board users, or with part_apart its root onto
 * the launcher's part's id and ids 1 and up onto the board's users. */
std::string guest_map(uid_t first, bool part_apart)
{
    if (!part_apart)
        return "0 " + std::to_string(first) + " " + std::to_string(kBoardUserIds) + "\n";
    return "0 " + std::to_string(first + kBoardPartId) + " 1\n1 " + std::to_string(first) + " " +
           std::to_string(kBoardUserIds) + "\n";
}

/* In the launcher: waits for the child to have made its user namespace,
 * maps its root and users onto the range from first and lets it go on.
 * true, or false with why. */
bool map_user(pid_t child, int from_child, int to_child, uid_t first, bool part_apart, std::string &why)
{
    char c = 0;
    if (read(from_child, &c, 1) != 1 || c != 'u') {
        why = "the guest's first process ended before its user namespace was made";
        return false;
    }
    const std::string map = guest_map(first, part_apart);
    const std::string proc = "/proc/" + std::to_string(child);
    if (!host_write_text(proc + "/uid_map", map) || !host_write_text(proc + "/gid_map", map)) {
        why = kx_errno_text("map the guest's user namespace", errno);
        return false;
    }
    c = 'm';
    if (write(to_child, &c, 1) != 1) {
        why = kx_errno_text("let the guest go on", errno);
        return false;
    }
    return true;
}

} // namespace

pid_t board_guest_start(const BoardGuestStart &start, std::string &said, std::string &why)
{
    if (start.ids == 0) {
        why = "no range of host ids is given to the guest";
        return -1;
    }
    std::vector<char *> args;
    for (const std::string &a : start.argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    /* bubblewrap, and so its program, starts with the environment given and
     * nothing of the launcher's own (the host user's home, tokens, terminal
     * settings) */
    std::vector<char *> envp;
    for (const std::string &e : start.env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    /* the child makes its namespaces and says how it went on a pipe before
     * it runs bubblewrap */
    int up[2] = {-1, -1}, down[2] = {-1, -1}, report[2] = {-1, -1};
    auto close_pipes = [&] {
        for (int *p : {up, down, report})
            for (int i = 0; i < 2; i++)
                if (p[i] >= 0)
                    close(p[i]);
    };
    if (pipe2(up, O_CLOEXEC) != 0 || pipe2(down, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0) {
        why = kx_errno_text("pipe", errno);
        close_pipes();
        return -1;
    }
    fflush(nullptr);
    const pid_t launcher = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        why = kx_errno_text("fork", errno);
        close_pipes();
        return -1;
    }
    if (pid == 0) {
        close(up[0]);
        close(down[1]);
        close(report[0]);
        /* out of the way of the descriptors the program is given */
        const int word = fcntl(report[1], F_DUPFD_CLOEXEC, 10);
        auto fail = [&](const std::string &text) {
            [[maybe_unused]] ssize_t n = write(word, text.data(), text.size());
            _exit(126);
        };
        /* a session of its own: a terminal's Ctrl-C or hang-up reaches the
         * launcher, which ends the guest in order */
        setsid();
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD})
            signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        /* the launcher's end is the guest's too, from here on */
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != launcher)
            _exit(126);
        if (start.cgroup != nullptr)
            if (const int rc = board_cgroup_enter(*start.cgroup, start.in_processor); rc != 0)
                fail(kx_errno_text("enter the board's cgroup", -rc));
        std::string said_here, why_here;
        if (start.prepare && !start.prepare(said_here, why_here))
            fail(why_here);
        /* the user namespace, whose ids the launcher maps; root inside, with
         * none of the host root's groups */
        if (unshare(CLONE_NEWUSER) != 0)
            fail(kx_errno_text("make the guest's user namespace", errno));
        char c = 'u';
        if (write(up[1], &c, 1) != 1 || read(down[0], &c, 1) != 1 || c != 'm')
            fail("the launcher did not map the guest's user namespace");
        if (setgroups(0, nullptr) != 0 || setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0)
            fail(kx_errno_text("become the guest's root", errno));
        /* becoming it cleared the parent's death signal: set again, and a
         * launcher gone meanwhile is seen (bubblewrap then keeps it,
         * --die-with-parent) */
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != launcher)
            _exit(126);
        if (!said_here.empty()) {
            const std::string line = "said:" + said_here + "\n";
            [[maybe_unused]] ssize_t n = write(word, line.data(), line.size());
        }
        /* nothing of the launcher's reaches the guest but what it is handed:
         * every descriptor goes with the exec, but those hand_over keeps */
        if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
            fail(kx_errno_text("close the launcher's descriptors", errno));
        if (start.hand_over && !start.hand_over(why_here))
            fail(why_here);
        execve(kBoardBwrap, args.data(), envp.data());
        fail(kx_errno_text(std::string("run ") + kBoardBwrap, errno));
    }
    close(up[1]);
    close(down[0]);
    close(report[1]);
    const bool mapped = map_user(pid, up[0], down[1], start.ids, start.part_apart, why);
    close(up[0]);
    close(down[1]);
    /* the child's word: nothing (it runs bubblewrap), a line for the user
     * ("said:"), or why it could not start */
    std::string word;
    char buf[512];
    ssize_t n;
    while ((n = read(report[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            word.append(buf, static_cast<size_t>(n));
    close(report[0]);
    if (word.rfind("said:", 0) == 0) {
        const size_t end = word.find('\n');
        said = word.substr(5, end == std::string::npos ? std::string::npos : end - 5);
        word = end == std::string::npos ? "" : word.substr(end + 1);
    }
    if (!mapped || !word.empty()) {
        if (!word.empty())
            why = word;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

const std::vector<std::string> &board_guest_caps()
{
    /* Root's capabilities over files, processes, memory locks, priorities,
     * System V objects, mounts and networks: all of them count in the
     * board's own namespaces only (its network namespace is the host's
     * making, which they do not reach). Mounting and networks serve the RAM
     * disk's second place and the command server's sandboxes, each with a
     * loopback of its own. */
    static const std::vector<std::string> caps = {
        "CAP_CHOWN",      "CAP_DAC_OVERRIDE", "CAP_FOWNER",   "CAP_FSETID",       "CAP_KILL",
        "CAP_SETGID",     "CAP_SETUID",       "CAP_SETPCAP",  "CAP_IPC_LOCK",     "CAP_IPC_OWNER",
        "CAP_SYS_CHROOT", "CAP_SYS_ADMIN",    "CAP_SYS_NICE", "CAP_SYS_RESOURCE", "CAP_NET_BIND_SERVICE", "CAP_NET_ADMIN"};
    return caps;
}

namespace {

uint64_t caps_mask()
{
    static const std::pair<const char *, int> numbers[] = {
        {"CAP_CHOWN", CAP_CHOWN},           {"CAP_DAC_OVERRIDE", CAP_DAC_OVERRIDE},
        {"CAP_FOWNER", CAP_FOWNER},         {"CAP_FSETID", CAP_FSETID},
        {"CAP_KILL", CAP_KILL},             {"CAP_SETGID", CAP_SETGID},
        {"CAP_SETUID", CAP_SETUID},         {"CAP_SETPCAP", CAP_SETPCAP},
        {"CAP_IPC_LOCK", CAP_IPC_LOCK},     {"CAP_IPC_OWNER", CAP_IPC_OWNER},
        {"CAP_SYS_CHROOT", CAP_SYS_CHROOT}, {"CAP_SYS_ADMIN", CAP_SYS_ADMIN},
        {"CAP_SYS_NICE", CAP_SYS_NICE},     {"CAP_SYS_RESOURCE", CAP_SYS_RESOURCE},
        {"CAP_NET_BIND_SERVICE", CAP_NET_BIND_SERVICE}, {"CAP_NET_ADMIN", CAP_NET_ADMIN}};
    uint64_t mask = 0;
    for (const std::string &c : board_guest_caps())
        for (const auto &[name, bit] : numbers)
            if (c == name)
                mask |= 1ull << bit;
    return mask;
}

} // namespace

namespace {

/* The lines of a process's uid_map or gid_map: inside, outside, count each
 * (its outside ids as this process sees them); empty when it cannot be
 * read or a line is no map's. */
struct MapLine {
    uint64_t inside, outside, count;
    bool operator==(const MapLine &o) const
    {
        return inside == o.inside && outside == o.outside && count == o.count;
    }
};
std::vector<MapLine> map_lines(pid_t pid, const char *which)
{
    std::istringstream map(read_text("/proc/" + std::to_string(pid) + "/" + which));
    std::vector<MapLine> lines;
    for (std::string text; std::getline(map, text);) {
        std::istringstream line(text);
        MapLine l;
        std::string more;
        if (!(line >> l.inside >> l.outside >> l.count) || (line >> more))
            return {};
        lines.push_back(l);
    }
    return lines;
}

/* The first id of the pool's range whose maps a process's are, as
 * guest_map makes them: 0 when they are none of them. */
uid_t range_of(pid_t pid, bool part_apart)
{
    const std::vector<MapLine> uids = map_lines(pid, "uid_map");
    if (uids.empty())
        return 0;
    const uint64_t first = uids.back().outside;
    if (first > UINT32_MAX || !board_ids_in_pool(static_cast<uid_t>(first)))
        return 0;
    std::vector<MapLine> want = {{0, first, kBoardUserIds}};
    if (part_apart)
        want = {{0, first + kBoardPartId, 1}, {1, first, kBoardUserIds}};
    return uids == want && map_lines(pid, "gid_map") == want ? static_cast<uid_t>(first) : 0;
}

/* Whether the process holds no capability but the board's (board_guest_caps):
 * true, or false with why. */
bool holds_board_caps_only(pid_t pid, std::string &why)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    const uint64_t allowed = caps_mask();
    std::istringstream status(read_text(proc + "/status"));
    int seen = 0;
    for (std::string line; std::getline(status, line);)
        for (const char *set : {"CapInh:", "CapPrm:", "CapEff:", "CapAmb:"})
            if (line.rfind(set, 0) == 0) {
                seen++;
                const uint64_t held = strtoull(line.c_str() + strlen(set), nullptr, 16);
                if ((held & ~allowed) != 0) {
                    char buf[160];
                    snprintf(buf, sizeof buf, "the board holds capabilities it was not given (%s %016llx, given %016llx)",
                             set, static_cast<unsigned long long>(held), static_cast<unsigned long long>(allowed));
                    why = buf;
                    return false;
                }
            }
    if (seen != 4) {
        why = "the board's program's capabilities cannot be read";
        return false;
    }
    return true;
}

/* The maps of a process that are not the board's as they should be, said. */
std::string maps_said(pid_t pid, const char *what, uid_t first)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    return std::string(what) + " (its uid_map: " +
           kx_shown_text(read_text(proc + "/uid_map")) + ", gid_map: " + kx_shown_text(read_text(proc + "/gid_map")) +
           "; the board's ids begin at " + std::to_string(first) + ")";
}

} // namespace

bool board_guest_board_side(std::string &why)
{
    /* the board's user and mount namespaces, made by a child of the part's
     * (its user namespace is the part's own: the part holds every
     * capability in it), held by their descriptors once the child goes */
    std::vector<UniqueFd> board;
    if (!mapped_namespaces(CLONE_NEWUSER | CLONE_NEWNS, "0 1 " + std::to_string(kBoardUserIds) + "\n",
                           {"user", "mnt"},
                           {"the board's own user and mount namespaces cannot be made below the launcher's part",
                            "map the board's own user namespace", "hold the board's own namespaces"},
                           board, why))
        return false;
    if (!board_guest_take_board_files(why))
        return false;
    /* Taking the board's file-system ids cleared the parent's death signal:
     * set again, so that this part, the namespace's first process, ends
     * with bubblewrap, which ends with the launcher, and every process of
     * the namespace with it, also where the cgroup's keeper went with the
     * launcher (a whole session killed at once). A launcher gone before it
     * was set is seen on the stop pipe, whose writers were the launcher's
     * and its keeper's only. */
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (const char *stop = getenv("KX_STOP_FD"); stop != nullptr && *stop != '\0') {
        struct pollfd p = {atoi(stop), 0, 0};
        if (poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0)
            _exit(1);
    }
    kx_spawn_in(board[0].release(), board[1].release(), caps_mask());
    return true;
}

bool board_guest_take_board_files(std::string &why)
{
    /* the board's root is id 1 of the part's user namespace: what the
     * process makes on the board's disks is the board's, as the id-mapped
     * mounts map it; its capabilities over files, which taking other
     * file-system ids than its own root's takes away, given back */
    setfsuid(1);
    setfsgid(1);
    if (static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) != 1 ||
        static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))) != 1) {
        why = "cannot take the board's root's file-system ids";
        return false;
    }
    __user_cap_header_struct head = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2] = {};
    if (syscall(SYS_capget, &head, caps) != 0) {
        why = kx_errno_text("read the process's capabilities", errno);
        return false;
    }
    for (__user_cap_data_struct &set : caps)
        set.effective = set.permitted;
    if (syscall(SYS_capset, &head, caps) != 0) {
        why = kx_errno_text("give the process its capabilities over files", errno);
        return false;
    }
    return true;
}

bool board_guest_is_board_side()
{
    const std::vector<MapLine> board = {{0, 1, kBoardUserIds}};
    return map_lines(getpid(), "uid_map") == board && map_lines(getpid(), "gid_map") == board;
}

uid_t board_guest_range(pid_t pid)
{
    return range_of(pid, false);
}

uid_t board_guest_part_range(pid_t pid)
{
    return range_of(pid, true);
}

bool board_guest_check(pid_t pid, uid_t first, std::string &why)
{
    if (first == 0 || board_guest_range(pid) != first) {
        why = maps_said(pid, "the board's program is not in the board's user namespace", first);
        return false;
    }
    return holds_board_caps_only(pid, why);
}

bool board_guest_part_check(pid_t pid, uid_t first, std::string &why)
{
    if (first == 0 || board_guest_part_range(pid) != first) {
        why = maps_said(pid, "the launcher's part is not in a user namespace of its own above the board's", first);
        return false;
    }
    return holds_board_caps_only(pid, why);
}
