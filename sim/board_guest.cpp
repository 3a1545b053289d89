/*
 * board_guest.cpp - what the host gives the board before it starts: disk
 * images, a cgroup, a network namespace and a user namespace whose root is
 * an unprivileged host user; and the check of what the board got.
 */
#include "board_guest.h"

#include "kx/unique_fd.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <linux/capability.h>
#include <linux/loop.h>
#include <net/if.h>
#include <sched.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::string errno_text(const std::string &what, int err)
{
    return what + ": " + strerror(err);
}

std::string read_text(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool write_text(const std::string &path, const std::string &text)
{
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CLOEXEC));
    return fd.get() >= 0 && write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

/* A program of the host's system folders (root's PATH may lack them). */
std::string system_program(const char *name)
{
    for (const char *dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
        const std::string p = std::string(dir) + "/" + name;
        if (access(p.c_str(), X_OK) == 0)
            return p;
    }
    return "";
}

/* Runs a host program with its output discarded (or kept in out); its exit
 * status, -1 when it could not run. keep_fd stays open in it. */
int run_program(const std::vector<std::string> &argv, int keep_fd = -1, std::string *out = nullptr)
{
    int pipefd[2] = {-1, -1};
    if (out != nullptr && pipe2(pipefd, O_CLOEXEC) != 0)
        return -1;
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(out != nullptr ? pipefd[1] : null, 1);
        dup2(out != nullptr ? pipefd[1] : null, 2);
        if (keep_fd >= 0)
            fcntl(keep_fd, F_SETFD, 0);
        execv(args[0], args.data());
        _exit(127);
    }
    if (out != nullptr) {
        close(pipefd[1]);
        char buf[4096];
        ssize_t n;
        while ((n = read(pipefd[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                out->append(buf, static_cast<size_t>(n));
        close(pipefd[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* The host path of a folder descriptor. */
std::string fd_path(int fd)
{
    char buf[4096];
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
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
        why = errno_text("this host gives no loop devices for the board's disk images (/dev/loop-control)", errno);
        return false;
    }
    if (system_program("mkfs.ext4").empty()) {
        why = "the mkfs.ext4 program (e2fsprogs) is needed for the board's disk images and is not on this host";
        return false;
    }
    return true;
}

/* ---- disk images ---------------------------------------------------------- */

std::vector<BoardImage> board_images(uint64_t card_bytes)
{
    return {
        {"board.img", "board", kBoardStateBytes},
        {"card.img", "board/mnt", card_bytes},
        {"nand1.img", "board/mnt/nand1", kBoardNand1Bytes},
        {"config.img", "board/mnt/config", kBoardConfigBytes},
    };
}

bool board_image_make(int dir, const BoardImage &image, bool fresh, bool &made, std::string &why)
{
    made = false;
    struct stat st;
    if (fstatat(dir, image.file, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(st.st_mode)) {
            why = std::string(image.file) + " in the board root is not a regular file";
            return false;
        }
        if (!fresh && st.st_size > 0)
            return true;
        if (unlinkat(dir, image.file, 0) != 0) {
            why = errno_text(std::string("remove ") + image.file, errno);
            return false;
        }
    }
    UniqueFd fd(openat(dir, image.file, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0 || ftruncate(fd.get(), static_cast<off_t>(image.bytes)) != 0) {
        why = errno_text(std::string("make ") + image.file, errno);
        if (fd.get() >= 0)
            unlinkat(dir, image.file, 0);
        return false;
    }
    /* ext4 without a journal (the kernel that holds it never stops before
     * the board does), no blocks kept for the host's root, an inode per
     * 64 KiB, and its root the board's root user's */
    const std::string owner = std::to_string(kBoardHostUid) + ":" + std::to_string(kBoardHostUid);
    std::string out;
    const int rc = run_program({system_program("mkfs.ext4"), "-q", "-F", "-m", "0", "-O", "^has_journal", "-i",
                                "65536", "-E", "root_owner=" + owner + ",lazy_itable_init=1,nodiscard",
                                "/proc/self/fd/" + std::to_string(fd.get())},
                               fd.get(), &out);
    if (rc != 0) {
        unlinkat(dir, image.file, 0);
        why = std::string("mkfs.ext4 could not make ") + image.file + " (status " + std::to_string(rc) +
              "): " + out;
        return false;
    }
    made = true;
    return true;
}

bool board_image_mount(int dir, const BoardImage &image, const std::string &at, std::string &why, bool read_only)
{
    UniqueFd file(openat(dir, image.file, (read_only ? O_RDONLY : O_RDWR) | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) {
        why = errno_text(std::string("open ") + image.file, errno);
        return false;
    }
    UniqueFd control(open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    if (control.get() < 0) {
        why = errno_text("open /dev/loop-control", errno);
        return false;
    }
    /* a free loop device may be taken by another program between the
     * question and the use: ask again */
    for (int attempt = 0; attempt < 50; attempt++) {
        const int n = ioctl(control.get(), LOOP_CTL_GET_FREE);
        if (n < 0) {
            why = errno_text("find a free loop device", errno);
            return false;
        }
        const std::string dev = "/dev/loop" + std::to_string(n);
        UniqueFd loop(open(dev.c_str(), O_RDWR | O_CLOEXEC));
        if (loop.get() < 0) {
            if (errno == ENOENT) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            why = errno_text("open " + dev, errno);
            return false;
        }
        loop_config config = {};
        config.fd = static_cast<uint32_t>(file.get());
        /* the device goes when its mount goes */
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR | (read_only ? LO_FLAGS_READ_ONLY : 0);
        snprintf(reinterpret_cast<char *>(config.info.lo_file_name), sizeof config.info.lo_file_name, "%s",
                 image.file);
        if (ioctl(loop.get(), LOOP_CONFIGURE, &config) != 0) {
            if (errno == EBUSY)
                continue;
            why = errno_text("attach " + std::string(image.file) + " to " + dev, errno);
            return false;
        }
        if (mount(dev.c_str(), at.c_str(), "ext4", MS_NOSUID | MS_NODEV | MS_NOATIME | (read_only ? MS_RDONLY : 0),
                  read_only ? "noload" : "noinit_itable,errors=remount-ro") != 0) {
            why = errno_text("mount " + std::string(image.file), errno);
            return false; /* the loop device goes when it is closed */
        }
        return true;
    }
    why = std::string("no loop device could be had for ") + image.file;
    return false;
}

bool board_image_wait_free(int dir, const char *file, int timeout_ms)
{
    const std::string path = fd_path(dir) + "/" + file;
    for (int waited = 0;; waited += 50) {
        bool held = false;
        DIR *d = opendir("/sys/block");
        while (d != nullptr && !held)
            if (const dirent *e = readdir(d); e != nullptr) {
                if (strncmp(e->d_name, "loop", 4) != 0)
                    continue;
                std::string backing = read_text(std::string("/sys/block/") + e->d_name + "/loop/backing_file");
                while (!backing.empty() && backing.back() == '\n')
                    backing.pop_back();
                held = backing == path;
            } else {
                break;
            }
        if (d != nullptr)
            closedir(d);
        if (!held)
            return true;
        if (waited >= timeout_ms)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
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
        why = errno_text("make the board's cgroup " + path, errno);
        return false;
    }
    return true;
}

bool set(const std::string &dir, const char *name, const std::string &value, std::string &why)
{
    if (write_text(dir + "/" + name, value))
        return true;
    why = errno_text("set " + dir + "/" + name + " to " + value, errno);
    return false;
}

bool cgroup_empty(const std::string &dir)
{
    const std::string procs = read_text(dir + "/cgroup.procs");
    return procs.find_first_not_of(" \n") == std::string::npos;
}

/* The keeper: once the launcher is gone (its end of the pipe closed), it
 * waits for the board's processes to end, ends what is left after a
 * minute, and removes the cgroup. It holds nothing of the launcher's. */
[[noreturn]] void keeper(int wait_fd, const std::vector<std::string> &dirs)
{
    char c;
    while (read(wait_fd, &c, 1) != 0 && (errno == EINTR || errno == 0)) {
    }
    for (int waited = 0; waited < 120000; waited += 50) {
        bool empty = true;
        for (const std::string &d : dirs)
            empty = empty && cgroup_empty(d);
        if (empty)
            break;
        if (waited >= 60000)
            for (const std::string &d : dirs) {
                std::istringstream procs(read_text(d + "/cgroup.procs"));
                for (pid_t p; procs >> p;)
                    kill(p, SIGKILL);
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it)
        rmdir(it->c_str());
    _exit(0);
}

} // namespace

bool board_cgroup_make(BoardCgroup &cg, std::string &why)
{
    const std::string name = "kxboard-" + std::to_string(getpid());
    std::vector<std::string> dirs;
    std::vector<std::pair<std::string, std::string>> limits; /* file, value */
    const std::string memory = v1_mount("memory"), pids = v1_mount("pids");
    if (!memory.empty() && !pids.empty()) {
        const std::string m = memory + own_cgroup("memory") + "/" + name;
        const std::string p = pids + own_cgroup("pids") + "/" + name;
        if (!make_dir(m, why) || !make_dir(p, why))
            return false;
        dirs = {m, p};
        cg.dirs = dirs;
        const std::string bytes = std::to_string(kBoardMemoryBytes);
        if (!set(m, "memory.limit_in_bytes", bytes, why) ||
            (access((m + "/memory.memsw.limit_in_bytes").c_str(), F_OK) == 0 &&
             !set(m, "memory.memsw.limit_in_bytes", bytes, why)) ||
            !set(p, "pids.max", std::to_string(kBoardTasks), why)) {
            for (auto &d : dirs)
                rmdir(d.c_str());
            cg.dirs.clear();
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
            !write_text(top + "/cgroup.subtree_control", "+memory +pids")) {
            why = errno_text("this host's cgroup hierarchy " + top + " gives no memory and task bounds", errno);
            return false;
        }
        const std::string d = top + "/" + name;
        if (!make_dir(d, why))
            return false;
        cg.dirs = {d};
        if (!set(d, "memory.max", std::to_string(kBoardMemoryBytes), why) ||
            (access((d + "/memory.swap.max").c_str(), F_OK) == 0 && !set(d, "memory.swap.max", "0", why)) ||
            !set(d, "pids.max", std::to_string(kBoardTasks), why)) {
            rmdir(d.c_str());
            cg.dirs.clear();
            return false;
        }
    }
    /* the keeper, in a session of its own and no child of the launcher's */
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) {
        why = errno_text("pipe", errno);
        return false;
    }
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        if (fork() != 0)
            _exit(0);
        const int null = open("/dev/null", O_RDWR);
        for (int fd : {0, 1, 2})
            dup2(null, fd);
        dup2(pipefd[0], 3);
        close_range(4, ~0u, 0);
        signal(SIGINT, SIG_IGN);
        signal(SIGHUP, SIG_IGN);
        signal(SIGTERM, SIG_IGN);
        if (chdir("/") != 0) {
        }
        keeper(3, cg.dirs);
    }
    close(pipefd[0]);
    if (pid < 0) {
        close(pipefd[1]);
        for (auto &d : cg.dirs)
            rmdir(d.c_str());
        why = errno_text("fork", errno);
        return false;
    }
    waitpid(pid, nullptr, 0);
    cg.keeper_fd = pipefd[1];
    return true;
}

int board_cgroup_enter(const BoardCgroup &cg)
{
    for (const std::string &d : cg.dirs)
        if (!write_text(d + "/cgroup.procs", std::to_string(getpid())))
            return -errno;
    return 0;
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

int board_guest_enter(int to_parent, int from_parent, std::string &said, std::string &why)
{
    /* the network first, made by the host's root: the board cannot change it */
    if (unshare(CLONE_NEWNET) != 0) {
        why = errno_text("make the board's network namespace", errno);
        return -1;
    }
    if (!interface_up("lo")) {
        why = errno_text("bring the board's loopback up", errno);
        return -1;
    }
    const std::string ip = system_program("ip");
    const std::string wlan = kBoardWifiInterface;
    if (ip.empty()) {
        said = "no " + wlan + " for the board: the ip program (iproute2) is not on this host";
    } else if (run_program({ip, "link", "add", wlan, "type", "dummy"}) != 0 &&
               run_program({ip, "link", "add", wlan, "type", "bridge"}) != 0) {
        said = "no " + wlan + " for the board: this host makes neither a dummy nor a bridge interface";
    } else if (run_program({ip, "addr", "add", kBoardWifiAddress, "dev", wlan}) != 0 ||
               run_program({ip, "link", "set", wlan, "up"}) != 0) {
        said = "no address on the board's " + wlan;
    }

    /* then the user namespace, whose ids the launcher maps */
    if (unshare(CLONE_NEWUSER) != 0) {
        why = errno_text("make the board's user namespace", errno);
        return -1;
    }
    char c = 'u';
    if (write(to_parent, &c, 1) != 1 || read(from_parent, &c, 1) != 1 || c != 'm') {
        why = "the launcher did not map the board's user namespace";
        return -1;
    }
    /* root inside, with none of the host root's groups */
    if (setgroups(0, nullptr) != 0 || setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0) {
        why = errno_text("become the board's root", errno);
        return -1;
    }
    return 0;
}

bool board_guest_map_user(pid_t child, int from_child, int to_child, std::string &why)
{
    char c = 0;
    if (read(from_child, &c, 1) != 1 || c != 'u') {
        why = "the board's first process ended before its user namespace was made";
        return false;
    }
    const std::string map = "0 " + std::to_string(kBoardHostUid) + " " + std::to_string(kBoardIdCount) + "\n";
    const std::string proc = "/proc/" + std::to_string(child);
    if (!write_text(proc + "/uid_map", map) || !write_text(proc + "/gid_map", map)) {
        why = errno_text("map the board's user namespace", errno);
        return false;
    }
    c = 'm';
    if (write(to_child, &c, 1) != 1) {
        why = errno_text("let the board go on", errno);
        return false;
    }
    return true;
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

bool board_guest_user(pid_t pid)
{
    std::istringstream map(read_text("/proc/" + std::to_string(pid) + "/uid_map"));
    uint64_t inside = 1, outside = 0, count = 0;
    std::string more;
    map >> inside >> outside >> count;
    map >> more;
    return inside == 0 && outside == kBoardHostUid && count == kBoardIdCount && more.empty();
}

bool board_guest_check(pid_t pid, std::string &why)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    if (!board_guest_user(pid)) {
        why = "the board's first program is not in the board's user namespace (its uid_map: " +
              read_text(proc + "/uid_map") + ")";
        return false;
    }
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
        why = "the board's first program's capabilities cannot be read";
        return false;
    }
    return true;
}
