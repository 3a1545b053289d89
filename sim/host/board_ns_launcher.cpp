/*
 * board_ns_launcher.cpp - the launcher's own mount namespace: private, and holding
 * only what the board is given (board_ns.h).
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

/* ---- the launcher's own mount namespace ------------------------------------------- */

/* The kernel's own file systems, which the launcher keeps whole. */
constexpr const char *kKernelTrees[] = {"/proc", "/sys", "/dev"};

/* A mount of this process's namespace, as /proc/self/mountinfo lists it. */
struct MountLine {
    uint64_t id = 0;
    std::string at;
};

} // namespace

namespace board_ns_parts {

/* mountinfo's mount point, its spaces and such as octal escapes */
std::string unescaped(const std::string &field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); i++) {
        if (field[i] == '\\' && i + 3 < field.size() && isdigit(static_cast<unsigned char>(field[i + 1]))) {
            out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

} // namespace board_ns_parts

namespace {

std::vector<MountLine> own_mounts()
{
    std::vector<MountLine> mounts;
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        MountLine m;
        std::string parent, devno, root, at;
        if (f >> m.id >> parent >> devno >> root >> at) {
            m.at = unescaped(at);
            mounts.push_back(m);
        }
    }
    return mounts;
}

} // namespace

namespace board_ns_parts {

/* Whether a is b or a folder above it. */
bool at_or_above(const std::string &a, const std::string &b)
{
    return a == "/" || b == a || (b.size() > a.size() && b.compare(0, a.size(), a) == 0 && b[a.size()] == '/');
}

} // namespace board_ns_parts

namespace {

/* The host path where path is, its links resolved: for one that does not
 * exist yet, the nearest folder above it that does. */
std::string real_place(const std::string &path)
{
    std::filesystem::path p = std::filesystem::absolute(path).lexically_normal();
    for (;;) {
        std::error_code ec;
        const std::filesystem::path real = std::filesystem::canonical(p, ec);
        if (!ec)
            return real.string();
        if (p == p.root_path())
            return "/";
        p = p.parent_path();
    }
}

/* Lets go of the mount on top at a mount point of this namespace, reached
 * with no link followed and checked to be a mount the caller gave up. */
bool let_go(const MountLine &m, const std::vector<uint64_t> &unneeded, std::string &err)
{
    open_how how = {};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    UniqueFd fd(static_cast<int>(syscall(SYS_openat2, AT_FDCWD, m.at.c_str(), &how, sizeof how)));
    /* gone meanwhile, or hidden by a mount above it whose folder has no
     * such name or a link under it: what is there now is no mount to let
     * go (a later pass reaches it once the mount above has gone) */
    if (fd.get() < 0 && (errno == ENOENT || errno == ELOOP || errno == ENOTDIR))
        return true;
    struct statx stx = {};
    if (fd.get() < 0 || statx(fd.get(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &stx) != 0) {
        err = kx_errno_text("reach the host's mount at " + m.at + " to let go of it", errno);
        return false;
    }
    if ((stx.stx_mask & STATX_MNT_ID) == 0) {
        err = "the kernel does not say which mount is at " + m.at + " (statx has no mount id)";
        return false;
    }
    if (std::find(unneeded.begin(), unneeded.end(), stx.stx_mnt_id) == unneeded.end())
        return true; /* what is there now is no mount to let go */
    if (umount2(fd_name(fd.get()).c_str(), MNT_DETACH) != 0 && errno != EINVAL) {
        err = kx_errno_text("let go of the host's mount at " + m.at, errno);
        return false;
    }
    return true;
}

} // namespace

bool board_ns_private_mounts(std::string &err)
{
    /* what the caller mounts is its own and ends with it */
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        err = kx_errno_text("make a mount namespace of this process's own", errno);
        return false;
    }
    return true;
}

bool board_ns_launcher_mounts(const std::vector<std::string> &host_paths, std::string &err)
{
    /* a copy of the host's mounts that takes in what the host unmounts
     * (where the host's mounts are shared, as under systemd) and sends
     * nothing back */
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0) {
        err = kx_errno_text("make the launcher's own mount namespace", errno);
        return false;
    }
    /* only the mounts on the way to what the launcher and its board use are
     * kept, and the kernel's own; the rest of the copy (the views of other
     * roots, a user's disks) is let go at once, so that no copy of it here
     * keeps the host from freeing it */
    std::vector<std::string> needed;
    for (const char *host : kBoardSystemBinds)
        needed.push_back(real_place(host));
    for (const std::string &host : host_paths)
        if (!host.empty())
            needed.push_back(real_place(host));
    auto kept = [&](const std::string &at) {
        for (const char *tree : kKernelTrees)
            if (at_or_above(tree, at))
                return true;
        for (const std::string &n : needed)
            if (at_or_above(at, n))
                return true;
        return false;
    };
    for (int pass = 0; pass < 64; pass++) {
        const std::vector<MountLine> mounts = own_mounts();
        std::vector<uint64_t> unneeded;
        for (const MountLine &m : mounts)
            if (!kept(m.at))
                unneeded.push_back(m.id);
        if (unneeded.empty())
            return true;
        for (const MountLine &m : mounts)
            if (!kept(m.at) && !let_go(m, unneeded, err))
                return false;
    }
    err = "the launcher could not let go of the host's mounts it does not need";
    for (const MountLine &m : own_mounts())
        if (!kept(m.at)) {
            err += " (such as the one at " + m.at + ")";
            break;
        }
    return false;
}
