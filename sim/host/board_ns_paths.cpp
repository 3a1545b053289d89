/*
 * board_ns_paths.cpp - host paths a user gives, resolved with no link anywhere
 * in them (board_ns.h).
 */
#include "board_ns.h"
#include "board_ns_parts.h"

#include "board_guest.h"
#include "board_images.h"
#include "board_lost_found.h"
#include "board_root.h"
#include "kx/unique_fd.h"
#include "shown_text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <linux/openat2.h>
#include <sched.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

using namespace board_ns_parts;

namespace {

/* ---- host paths a user gives ------------------------------------------------------ */

} // namespace

namespace board_ns_parts {

/* A host path as the user gave it, absolute (a relative one from the
 * working folder), no "/" at its end, its "." and ".." taken away as they
 * are written (never by where a link before them leads). */
std::string host_absolute(const std::string &path)
{
    std::error_code ec;
    std::string abs = std::filesystem::absolute(path, ec).lexically_normal().string();
    while (abs.size() > 1 && abs.back() == '/')
        abs.pop_back();
    return abs;
}

} // namespace board_ns_parts

namespace {

/* Opens path (from dir) following no link: a link anywhere in it, magic
 * links of /proc among them, fails with ELOOP. */
int open_no_link(int dir, const char *path, int flags)
{
    open_how how = {};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(syscall(SYS_openat2, dir, path, &how, sizeof how));
}

/* Why the absolute path abs holds a link: the first name on its way that
 * is one, and where it points. */
std::string link_on_the_way(const std::string &abs)
{
    for (size_t end = abs.find('/', 1);; end = abs.find('/', end + 1)) {
        const std::string at = abs.substr(0, end);
        struct stat st;
        if (lstat(at.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            const ssize_t n = readlink(at.c_str(), target, sizeof target);
            return at + " is a link" + (n > 0 ? " (to " + std::string(target, static_cast<size_t>(n)) + ")" : "");
        }
        if (end == std::string::npos)
            return abs + " holds a link on its way";
    }
}

} // namespace

namespace board_ns_parts {

/* The folder at the absolute path abs, made with mode when missing (and
 * each missing folder above it, 0755) on its parent's descriptor, every one
 * reached with no link followed. The descriptor, or -errno with why. */
int make_host_folder(const std::string &abs, mode_t mode, std::string &why)
{
    const int fd = board_ns_open_host_path(abs, O_RDONLY | O_DIRECTORY, why);
    if (fd != -ENOENT || abs == "/")
        return fd;
    const size_t slash = abs.rfind('/');
    const int made_above = make_host_folder(slash == 0 ? "/" : abs.substr(0, slash), 0755, why);
    if (made_above < 0)
        return made_above;
    UniqueFd above(made_above);
    const std::string name = abs.substr(slash + 1);
    if (mkdirat(above.get(), name.c_str(), mode) != 0 && errno != EEXIST) {
        const int err = errno;
        why = kx_errno_text("make " + abs, err);
        return -err;
    }
    const int made = open_no_link(above.get(), name.c_str(), O_RDONLY | O_DIRECTORY);
    if (made < 0) {
        const int err = errno;
        why = err == ELOOP ? link_on_the_way(abs) : kx_errno_text("open " + abs, err);
        return -err;
    }
    return made;
}

} // namespace board_ns_parts

int board_ns_open_host_path(const std::string &path, int flags, std::string &why)
{
    const std::string abs = host_absolute(path);
    const int fd = open_no_link(AT_FDCWD, abs.c_str(), flags);
    if (fd >= 0)
        return fd;
    const int err = errno;
    why = err == ELOOP ? link_on_the_way(abs) : kx_errno_text("open " + abs, err);
    return -err;
}

int board_ns_open_host_folder_or_above(const std::string &path, bool &own, std::string &why)
{
    std::filesystem::path at = host_absolute(path);
    own = true;
    for (;;) {
        const int fd = board_ns_open_host_path(at.string(), O_RDONLY | O_DIRECTORY, why);
        if (fd != -ENOENT || at == at.root_path())
            return fd;
        at = at.parent_path();
        own = false;
    }
}
