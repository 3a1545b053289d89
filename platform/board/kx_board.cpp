/*
 * kx_board.cpp - board root, System V keys and the clock seam.
 *
 * The root and the key offset come from the environment ($KX_ROOT,
 * $KX_IPC_OFFSET); both empty on the board.
 *
 * DESIGN: a board path is resolved inside the root. The kernel does it in
 * one call (openat2 with RESOLVE_IN_ROOT against a descriptor of the root)
 * when the whole path exists; the host path is then read back from the
 * descriptor. Otherwise the path is walked here one name at a time, links
 * followed with the root as "/", until the first name that does not exist;
 * the rest is appended as it stands.
 */
#include "kx_board.h"
#include "kx_file.h"

#include "kx/unique_fd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

/* The root is read from the environment at every call, so that a test can
 * give each case a fresh board; callers pass it on at once. */
const char *root_env()
{
    const char *r = getenv("KX_ROOT");
    return r != nullptr ? r : "";
}

size_t root_len()
{
    const char *r = root_env();
    size_t n = strlen(r);
    while (n > 0 && r[n - 1] == '/')
        n--;
    return n;
}

bool under_root(const char *path)
{
    size_t n = root_len();
    return n > 0 && strncmp(path, root_env(), n) == 0 && (path[n] == '/' || path[n] == '\0');
}

constexpr int kMaxLinks = 40; /* as many as the kernel follows */
/* Where a path that cannot be resolved goes: nothing exists under /dev/null,
 * so every operation on it fails. */
constexpr const char *kUnresolvable = "/dev/null/unresolvable";

int open_root()
{
    return open(std::string(root_env(), root_len()).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

int openat2_in_root(int root_fd, const char *relative, int flags, mode_t mode)
{
    struct open_how how = {};
    how.flags = static_cast<uint64_t>(flags) | O_CLOEXEC;
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(syscall(SYS_openat2, root_fd, relative, &how, sizeof(how)));
}

/* The board path named by path: a host path under the root loses the root. */
std::string board_path_in(const char *path)
{
    if (!under_root(path))
        return path;
    const char *rest = path + root_len();
    return *rest != '\0' ? rest : "/";
}

/* The names of a path, last first; "." and empty names left out. */
std::vector<std::string> names_last_first(std::string_view path)
{
    std::vector<std::string> names;
    size_t end = path.size();
    while (end > 0) {
        size_t start = path.rfind('/', end - 1);
        start = start == std::string_view::npos ? 0 : start + 1;
        std::string_view name = path.substr(start, end - start);
        if (!name.empty() && name != ".")
            names.emplace_back(name);
        end = start > 0 ? start - 1 : 0;
    }
    return names;
}

std::string link_target(int dir_fd, const char *relative)
{
    char buf[4096];
    ssize_t n = readlinkat(dir_fd, relative, buf, sizeof(buf) - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string fd_host_path(int fd)
{
    char link[64];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    char buf[4096];
    ssize_t n = readlink(link, buf, sizeof(buf) - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

/* A link the simulators make for a serial port: a pseudo-terminal that no
 * process has as its controlling terminal (a user's terminal always is). */
bool is_serial_pty(const std::string &target)
{
    constexpr std::string_view kPts = "/dev/pts/";
    if (target.compare(0, kPts.size(), kPts) != 0 || target.size() == kPts.size() ||
        target.find_first_not_of("0123456789", kPts.size()) != std::string::npos)
        return false;
    struct stat st;
    if (stat(target.c_str(), &st) != 0 || !S_ISCHR(st.st_mode) || major(st.st_rdev) < 136 ||
        major(st.st_rdev) > 143)
        return false;
    /* /proc/PID/stat's tty_nr: minor bits 31-20 and 7-0, major bits 15-8 */
    unsigned maj = major(st.st_rdev), min = minor(st.st_rdev);
    long tty = static_cast<long>((min & 0xffu) | (maj << 8) | ((min & ~0xffu) << 12));
    DIR *d = opendir("/proc");
    if (d == nullptr)
        return false;
    bool free = true;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9')
            continue;
        char path[300];
        snprintf(path, sizeof(path), "/proc/%s/stat", e->d_name);
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char buf[1024];
        ssize_t n = read(fd, buf, sizeof(buf) - 1);
        close(fd);
        if (n <= 0)
            continue;
        buf[n] = '\0';
        const char *after = strrchr(buf, ')');
        long nr = 0;
        if (after != nullptr && sscanf(after + 1, " %*c %*d %*d %*d %ld", &nr) == 1 && nr == tty) {
            free = false;
            break;
        }
    }
    closedir(d);
    return free;
}

struct Resolved {
    std::string path; /* under the root without it, "" for the root itself */
    bool host = false; /* path is a host path out of the root (a serial port) */
    int error = 0;
};

/* Walks board_path inside the root, one name at a time (root_fd -1: no
 * root folder, so nothing under it exists). */
Resolved walk_in_root(int root_fd, std::string_view board_path, bool follow_last)
{
    std::vector<std::string> todo = names_last_first(board_path);
    std::vector<std::string> done; /* folders and a last name, no link among them */
    auto joined = [&done] {
        std::string s;
        for (const std::string &d : done)
            s += "/" + d;
        return s;
    };
    /* after a name that does not exist (or is not a folder) the rest cannot
     * exist either: appended as it stands, ".." taking back a name */
    auto append_rest = [&] {
        for (; !todo.empty(); todo.pop_back()) {
            if (todo.back() != "..")
                done.push_back(todo.back());
            else if (!done.empty())
                done.pop_back();
        }
    };
    int links = 0;
    while (!todo.empty()) {
        std::string name = std::move(todo.back());
        todo.pop_back();
        if (name == "..") {
            if (!done.empty())
                done.pop_back(); /* the root's parent is the root */
            continue;
        }
        std::string at = joined() + "/" + name;
        struct stat st;
        if (root_fd < 0 || fstatat(root_fd, at.c_str() + 1, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            done.push_back(name);
            append_rest();
            break;
        }
        if (S_ISLNK(st.st_mode) && (follow_last || !todo.empty())) {
            std::string target = link_target(root_fd, at.c_str() + 1);
            if (++links > kMaxLinks || target.empty())
                return {"", false, ELOOP};
            if (todo.empty() && is_serial_pty(target))
                return {target, true, 0};
            if (target[0] == '/')
                done.clear();
            std::vector<std::string> more = names_last_first(target);
            todo.insert(todo.end(), more.begin(), more.end());
            continue;
        }
        done.push_back(name);
        if (!S_ISDIR(st.st_mode) && !todo.empty()) {
            append_rest(); /* fails as "not a folder" where it is used */
            break;
        }
    }
    return {joined()};
}

/* The root's own host path, as the kernel names it. */
const std::string &root_real_path(int root_fd)
{
    thread_local std::string root, real;
    if (root.size() != root_len() || root.compare(0, std::string::npos, root_env(), root_len()) != 0) {
        root.assign(root_env(), root_len());
        real = fd_host_path(root_fd);
    }
    return real;
}

Resolved resolve_in_root(std::string_view board_path, bool follow_last)
{
    UniqueFd root(open_root());
    if (!root.ok()) /* no root folder: nothing under it exists, no link to follow */
        return walk_in_root(-1, board_path, false);
    if (follow_last) {
        size_t start = board_path.find_first_not_of('/');
        std::string relative(start == std::string_view::npos ? "." : board_path.substr(start));
        UniqueFd fd(openat2_in_root(root.get(), relative.c_str(), O_PATH, 0));
        if (fd.ok()) {
            const std::string &real = root_real_path(root.get());
            std::string host = fd_host_path(fd.get());
            if (!real.empty() && host == real)
                return {""};
            if (!real.empty() && host.size() > real.size() &&
                host.compare(0, real.size(), real) == 0 && host[real.size()] == '/')
                return {host.substr(real.size())};
        }
    }
    return walk_in_root(root.get(), board_path, follow_last);
}

/* The host path of board_path ("" when it is relative and stays as it is). */
std::string host_path_of(const char *path, bool follow_last)
{
    if (path[0] != '/' || root_len() == 0)
        return path;
    std::string board = board_path_in(path);
    Resolved r = resolve_in_root(board, follow_last);
    if (r.error != 0)
        return std::string(kUnresolvable) + board;
    if (r.host)
        return r.path;
    std::string out = std::string(root_env(), root_len()) + r.path;
    if (board.back() == '/' && out.back() != '/')
        out += '/';
    return out;
}

int copy_out(char *buf, size_t len, const std::string &path)
{
    if (path.size() >= len) {
        if (len > 0)
            buf[0] = '\0';
        return -ENAMETOOLONG;
    }
    memcpy(buf, path.c_str(), path.size() + 1);
    return 0;
}

} // namespace

const char *kx_root(void)
{
    return root_env();
}

int kx_path_r(char *buf, size_t len, const char *board_path)
{
    return copy_out(buf, len, host_path_of(board_path, true));
}

int kx_link_path_r(char *buf, size_t len, const char *board_path)
{
    return copy_out(buf, len, host_path_of(board_path, false));
}

int kx_open(const char *board_path, int flags, mode_t mode)
{
    if (board_path[0] != '/' || root_len() == 0)
        return open(board_path, flags | O_CLOEXEC, mode);
    UniqueFd root(open_root());
    if (!root.ok())
        return -1;
    std::string board = board_path_in(board_path);
    size_t start = board.find_first_not_of('/');
    int fd = openat2_in_root(root.get(), start == std::string::npos ? "." : board.c_str() + start, flags,
                             mode);
    if (fd < 0 && errno == ENOSYS) /* a kernel without openat2 */
        return open(host_path_of(board_path, true).c_str(), flags | O_CLOEXEC, mode);
    return fd;
}

namespace {

bool writes(int flags)
{
    return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0;
}

/* The say-once of refused state files (kx_say_refused_state): "" while
 * this process does not say them. */
std::mutex g_say_lock;
std::string g_say_program;
std::vector<std::string> g_said; /* "path\nwhy", at most kSaidMax */
constexpr size_t kSaidMax = 256;

} // namespace

void kx_say_refused_state(const char *program)
{
    std::lock_guard<std::mutex> held(g_say_lock);
    g_say_program = program != nullptr ? program : "";
}

void kx_say_state_once(const char *board_path, const char *why)
{
    std::lock_guard<std::mutex> held(g_say_lock);
    if (g_say_program.empty())
        return;
    const std::string key = std::string(board_path) + "\n" + why;
    if (std::find(g_said.begin(), g_said.end(), key) != g_said.end())
        return;
    if (g_said.size() >= kSaidMax)
        return; /* the board plants more than any stand-in has names: said enough */
    g_said.push_back(key);
    /* the board path, its control bytes shown as escapes: it may hold anything */
    std::string shown;
    for (const char *p = kx_board_path_of(board_path); *p != '\0' && shown.size() < 512; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7f || c == '\\') {
            char esc[8];
            snprintf(esc, sizeof esc, "\\x%02x", c);
            shown += esc;
        } else {
            shown += static_cast<char>(c);
        }
    }
    const std::string line = g_say_program + ": " + shown + ": " + why + ", passed over\n";
    [[maybe_unused]] ssize_t n = write(2, line.data(), line.size());
}

const char *kx_state_kind(const char *board_path, int err, char *buf, size_t len)
{
    const char *kind = nullptr;
    std::string other;
    if (err == ELOOP) {
        kind = "a link in its place";
    } else if (err == EISDIR) {
        kind = "a folder in its place";
    } else if (err == EMLINK) {
        kind = "a file with another name too in its place";
    } else if (err == ENOENT) {
        kind = "nothing";
    } else if (err == KX_ENOTREG) {
        /* opened as the last name itself: what is there, never its other end */
        const int fd = kx_open(board_path, O_PATH | O_NOFOLLOW, 0);
        struct stat st;
        const bool known = fd >= 0 && fstat(fd, &st) == 0;
        if (fd >= 0)
            close(fd);
        kind = !known                 ? "no regular file in its place"
               : S_ISFIFO(st.st_mode) ? "a FIFO in its place"
               : S_ISDIR(st.st_mode)  ? "a folder in its place"
               : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device in its place"
               : S_ISSOCK(st.st_mode) ? "a socket in its place"
               : S_ISLNK(st.st_mode)  ? "a link in its place"
                                      : "no regular file in its place";
    } else {
        other = std::string("not opened: ") + strerror(err);
        kind = other.c_str();
    }
    snprintf(buf, len, "%s", kind);
    return buf;
}

int kx_open_state(const char *board_path, int flags)
{
    /* a FIFO, device or folder in the record's place is refused (EINVAL)
     * without waiting for its other end; a write never goes through a link
     * or into a file that is also another name (a closed recording the
     * board linked there) */
    const bool write = writes(flags);
    int fd = kx_open(board_path, flags | O_NONBLOCK | O_NOCTTY | (write ? O_NOFOLLOW : 0), 0644);
    if (fd < 0 && errno == ENXIO)
        errno = KX_ENOTREG; /* a FIFO opened for writing with no reader, a socket */
    fd = kx_keep_regular(fd, flags);
    if (fd >= 0 && write) {
        struct stat st;
        if (fstat(fd, &st) == 0 && st.st_nlink > 1) {
            close(fd);
            fd = -1;
            errno = EMLINK;
        }
    }
    if (fd < 0 && (errno == KX_ENOTREG || errno == ELOOP || errno == EMLINK || errno == EISDIR)) {
        const int err = errno;
        bool saying;
        {
            std::lock_guard<std::mutex> held(g_say_lock);
            saying = !g_say_program.empty();
        }
        if (saying) {
            char kind[160];
            kx_say_state_once(board_path, kx_state_kind(board_path, err, kind, sizeof kind));
        }
        errno = err;
    }
    return fd;
}

namespace {

/* The folder that holds board_path, opened inside the root (O_PATH), and
 * its last name in last; -1 with errno (EINVAL for a last name that is no
 * name: "", "." or ".."). */
int open_parent(const char *board_path, std::string &last)
{
    std::string path = board_path;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    last = slash == std::string::npos ? path : path.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") {
        errno = EINVAL;
        return -1;
    }
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return kx_open(dir.c_str(), O_PATH | O_DIRECTORY, 0);
}

} // namespace

int kx_state_rename(const char *from_board_path, const char *to_board_path)
{
    std::string from_name, to_name;
    UniqueFd from(open_parent(from_board_path, from_name));
    if (!from.ok())
        return -1;
    UniqueFd to(open_parent(to_board_path, to_name));
    if (!to.ok())
        return -1;
    return renameat(from.get(), from_name.c_str(), to.get(), to_name.c_str());
}

int kx_state_unlink(const char *board_path)
{
    std::string name;
    UniqueFd dir(open_parent(board_path, name));
    if (!dir.ok())
        return -1;
    return unlinkat(dir.get(), name.c_str(), 0);
}

int kx_state_symlink(const char *target, const char *board_path)
{
    std::string name;
    UniqueFd dir(open_parent(board_path, name));
    if (!dir.ok())
        return -1;
    return symlinkat(target, dir.get(), name.c_str());
}

int kx_state_mkdir(const char *board_path, mode_t mode)
{
    std::string name;
    UniqueFd dir(open_parent(board_path, name));
    if (!dir.ok())
        return -1;
    return mkdirat(dir.get(), name.c_str(), mode);
}

int kx_write_state(const char *board_path, const void *data, size_t len)
{
    const std::string fresh = std::string(board_path) + ".new";
    kx_state_unlink(fresh.c_str()); /* one a writer cut short left */
    const int fd = kx_open_state(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL);
    if (fd < 0)
        return -1;
    const char *p = static_cast<const char *>(data);
    size_t done = 0;
    while (done < len) {
        const ssize_t n = write(fd, p + done, len - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            close(fd);
            kx_state_unlink(fresh.c_str());
            errno = err;
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    if (kx_state_rename(fresh.c_str(), board_path) != 0) {
        const int err = errno;
        kx_state_unlink(fresh.c_str());
        errno = err;
        return -1;
    }
    return 0;
}

namespace {

std::atomic<int> g_state_lock_bound_ms{-1};

} // namespace

int kx_locked_state(int fd)
{
    if (fd < 0 || kx_lock_state(fd) == 0)
        return fd;
    const int e = errno;
    close(fd);
    errno = e;
    return -1;
}

int kx_lock_state(int fd)
{
    const int bound = g_state_lock_bound_ms.load();
    if (bound < 0) {
        while (flock(fd, LOCK_EX) != 0)
            if (errno != EINTR)
                return -1;
        return 0;
    }
    /* a model holds its lock for one request: a short wait finds it free,
     * and one that lasts the bound is a holder that does not let go */
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound);
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() >= end) {
            errno = EBUSY;
            return -1;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
    }
}

void kx_set_state_lock_bound_ms(int ms)
{
    g_state_lock_bound_ms.store(ms);
}

int kx_sim_append(const char *name, const char *text)
{
    std::string board = std::string("/sim/") + name;
    int fd = kx_open_state(board.c_str(), O_WRONLY | O_CREAT | O_APPEND);
    if (fd < 0)
        return -1;
    size_t len = strlen(text);
    ssize_t w = write(fd, text, len);
    int saved = errno;
    close(fd);
    if (w != static_cast<ssize_t>(len)) {
        errno = w < 0 ? saved : EIO;
        return -1;
    }
    return 0;
}

const char *kx_board_path_of(const char *host_path)
{
    if (under_root(host_path)) {
        const char *rest = host_path + root_len();
        return *rest != '\0' ? rest : "/";
    }
    /* a root named by a descriptor of its folder (a tool that opened it
     * once): a host path under the folder it names */
    constexpr std::string_view kFd = "/proc/self/fd/";
    if (root_len() > kFd.size() && strncmp(root_env(), kFd.data(), kFd.size()) == 0) {
        UniqueFd root(open_root());
        std::string real = root.ok() ? fd_host_path(root.get()) : std::string();
        while (!real.empty() && real.back() == '/')
            real.pop_back();
        const size_t n = real.size();
        if (n > 0 && strncmp(host_path, real.c_str(), n) == 0 && (host_path[n] == '/' || host_path[n] == '\0'))
            return host_path[n] != '\0' ? host_path + n : "/";
    }
    return host_path;
}

key_t kx_ipc_key(key_t board_key)
{
    const char *o = getenv("KX_IPC_OFFSET");
    long offset = o != nullptr ? strtol(o, nullptr, 0) : 0;
    return static_cast<key_t>(board_key + offset);
}

int kx_sim_path_r(char *buf, size_t len, const char *name)
{
    return copy_out(buf, len, kx_sim_path(name));
}

namespace {

/* /proc/PID/environ names this board's root. */
bool on_this_board(pid_t pid)
{
    return root_len() == 0 || kx_pid_started_on_board(pid) == 1;
}

} // namespace

int kx_pid_started_on_board(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d", static_cast<int>(pid));
    const int dir = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return -1;
    const int rc = kx_proc_started_on_board(dir);
    close(dir);
    return rc;
}

int kx_proc_started_on_board(int proc_dir)
{
    int fd = openat(proc_dir, "environ", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::string env;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0 && env.size() < (1u << 20))
        env.append(buf, static_cast<size_t>(n));
    close(fd);
    if (env.empty())
        return -1;
    constexpr std::string_view kKey = "KX_ROOT=";
    const std::string root(root_env(), root_len());
    for (size_t at = 0; at < env.size();) {
        size_t end = env.find('\0', at);
        if (end == std::string::npos)
            end = env.size();
        if (env.compare(at, kKey.size(), kKey) == 0) {
            /* the same folder, however it was spelled */
            std::string theirs = env.substr(at + kKey.size(), end - at - kKey.size());
            while (theirs.size() > 1 && theirs.back() == '/')
                theirs.pop_back();
            if (theirs == root)
                return 1;
            struct stat a, b;
            return !theirs.empty() && !root.empty() && stat(theirs.c_str(), &a) == 0 &&
                           stat(root.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino
                       ? 1
                       : 0;
        }
        at = end + 1;
    }
    return 0;
}

int kx_board_program_of(pid_t pid, char *buf, size_t len)
{
    if (len > 0)
        buf[0] = '\0';
    if (pid <= 0)
        return 0;
    char link[64];
    char exe[4096];
    snprintf(link, sizeof(link), "/proc/%d/exe", static_cast<int>(pid));
    ssize_t n = readlink(link, exe, sizeof(exe) - 1);
    if (n < 0 || !on_this_board(pid))
        return 0; /* gone, not ours to look at, or another board's */
    exe[n] = '\0';
    const char *base = strrchr(exe, '/');
    std::string name = base != nullptr ? base + 1 : exe;
    /* "name (deleted)" after the program was rebuilt */
    if (size_t deleted = name.find(" (deleted)"); deleted != std::string::npos)
        name.resize(deleted);
    return copy_out(buf, len, name);
}

int kx_pid_runs(pid_t pid, const char *program)
{
    char name[4096];
    return kx_board_program_of(pid, name, sizeof(name)) == 0 && name[0] != '\0' &&
           strcmp(name, program) == 0;
}

int kx_set_system_time(const struct timespec *ts)
{
    /* The host clock is never stepped: the request is appended to a record
     * that tests and the launcher read. */
    char line[64];
    snprintf(line, sizeof(line), "%lld.%09ld\n", static_cast<long long>(ts->tv_sec), ts->tv_nsec);
    return kx_sim_append("clock_set", line);
}

std::string kx_path(std::string_view board_path)
{
    return host_path_of(std::string(board_path).c_str(), true);
}

std::string kx_link_path(std::string_view board_path)
{
    return host_path_of(std::string(board_path).c_str(), false);
}

std::string kx_sim_path(std::string_view name)
{
    return kx_path("/sim/" + std::string(name));
}

std::string kx_read_state(std::string_view board_path, size_t from, size_t max, bool *more)
{
    std::string text;
    if (more != nullptr)
        *more = false;
    int fd = kx_open_state(std::string(board_path).c_str(), O_RDONLY);
    if (fd < 0)
        return text;
    if (from == 0 || lseek(fd, static_cast<off_t>(from), SEEK_SET) == static_cast<off_t>(from)) {
        char buf[4096];
        ssize_t n;
        while (text.size() < max && (n = read(fd, buf, std::min(sizeof(buf), max - text.size()))) > 0)
            text.append(buf, static_cast<size_t>(n));
        if (more != nullptr && text.size() >= max)
            *more = read(fd, buf, 1) == 1;
    }
    close(fd);
    return text;
}

int kx_open_log(std::string_view board_path)
{
    const std::string path(board_path);
    const int fd = kx_open_state(path.c_str(), O_WRONLY | O_CREAT | O_APPEND);
    if (fd >= 0 || (errno != KX_ENOTREG && errno != ELOOP && errno != EMLINK))
        return fd;
    if (kx_state_unlink(path.c_str()) != 0)
        return -1;
    return kx_open_state(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND);
}

int kx_write_state(std::string_view board_path, std::string_view text)
{
    return kx_write_state(std::string(board_path).c_str(), text.data(), text.size());
}

bool kx_read_state_changed(std::string_view board_path, size_t max, KxStateSeen *seen, std::string &text)
{
    const std::string path(board_path);
    const int fd = kx_open_state(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    UniqueFd held(fd);
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    if (seen != nullptr) {
        if (seen->any && seen->dev == st.st_dev && seen->ino == st.st_ino && seen->size == st.st_size &&
            seen->mtime.tv_sec == st.st_mtim.tv_sec && seen->mtime.tv_nsec == st.st_mtim.tv_nsec)
            return false;
        *seen = {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    }
    if (static_cast<uint64_t>(st.st_size) > max) {
        const std::string why = "a file of more than " + std::to_string(max) + " bytes in its place";
        kx_say_state_once(path.c_str(), why.c_str());
        return false;
    }
    std::string got;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, std::min(sizeof buf, max + 1 - got.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
        if (got.size() > max) { /* grew past it since the look */
            const std::string why = "a file of more than " + std::to_string(max) + " bytes in its place";
            kx_say_state_once(path.c_str(), why.c_str());
            return false;
        }
    }
    text = std::move(got);
    return true;
}

bool kx_cpu_list_parse(std::string_view list, cpu_set_t &set)
{
    CPU_ZERO(&set);
    auto number = [&list](size_t &at, long &out) {
        size_t start = at;
        out = 0;
        while (at < list.size() && list[at] >= '0' && list[at] <= '9') {
            out = out * 10 + (list[at] - '0');
            if (out >= CPU_SETSIZE)
                return false;
            at++;
        }
        return at > start;
    };
    size_t at = 0;
    while (at < list.size()) {
        long first = 0, last = 0;
        if (!number(at, first))
            break;
        last = first;
        if (at < list.size() && list[at] == '-') {
            at++;
            if (!number(at, last) || last < first)
                break;
        }
        for (long cpu = first; cpu <= last; cpu++)
            CPU_SET(cpu, &set);
        if (at == list.size())
            return true;
        if (list[at++] != ',')
            break;
    }
    CPU_ZERO(&set);
    return false;
}

int kx_board_cores(cpu_set_t &set)
{
    const char *list = getenv("KX_CORES");
    CPU_ZERO(&set);
    if (list == nullptr || list[0] == '\0')
        return 0;
    return kx_cpu_list_parse(list, set) ? 1 : -1;
}

std::string kx_cpu_list_text(const cpu_set_t &set)
{
    std::string out;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
        if (!CPU_ISSET(cpu, &set))
            continue;
        int last = cpu;
        while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set))
            last++;
        out += (out.empty() ? "" : ",") + std::to_string(cpu);
        if (last > cpu)
            out += "-" + std::to_string(last);
        cpu = last;
    }
    return out;
}
