/*
 * board_ns_mounts.cpp - mounts through descriptors: made detached with the mount
 * API, their attributes set, the namespace's system made (board_ns.h).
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

/* ---- mounts through descriptors ------------------------------------------------ */

/* The namespace's system (a small file system of the host's root, read-only
 * for the board): its mount points, and a file the loader's cache is bound
 * onto. The board's data is mounted on "board". */
constexpr const char *kSystemFolders[] = {"board", "proc", "dev", "tmp", "etc"};
/* The host's devices the board's programs use as they are. */
constexpr const char *kHostDevices[] = {"null", "zero", "full", "random", "urandom", "tty"};

/* A new file system of type (tmpfs) with its options, as a detached mount
 * with attrs. The mount's descriptor, or -1 with err. */
int new_mount(const char *type, const std::vector<std::pair<const char *, std::string>> &options, uint64_t attrs,
              const std::string &shown, std::string &err)
{
    UniqueFd fs(fsopen(type, FSOPEN_CLOEXEC));
    bool ok = fs.get() >= 0;
    for (const auto &[key, value] : options)
        ok = ok && fsconfig(fs.get(), FSCONFIG_SET_STRING, key, value.c_str(), 0) == 0;
    ok = ok && fsconfig(fs.get(), FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) == 0;
    const int mnt = ok ? fsmount(fs.get(), FSMOUNT_CLOEXEC, static_cast<unsigned>(attrs)) : -1;
    if (mnt < 0)
        err = kx_errno_text("mount " + shown, errno);
    return mnt;
}

} // namespace

namespace board_ns_parts {

/* Puts the detached mount mnt on the folder or file at (descriptors both). */
bool attach(int mnt, int at, const std::string &shown, std::string &err)
{
    if (move_mount(mnt, "", at, "", MOVE_MOUNT_F_EMPTY_PATH | MOVE_MOUNT_T_EMPTY_PATH) == 0)
        return true;
    err = kx_errno_text("mount " + shown, errno);
    return false;
}

bool set_attrs(int mnt, uint64_t set, int userns, const std::string &shown, std::string &err)
{
    mount_attr attr = {};
    attr.attr_set = set;
    attr.userns_fd = userns >= 0 ? static_cast<uint64_t>(userns) : 0;
    if (mount_setattr(mnt, "", AT_EMPTY_PATH, &attr, sizeof attr) == 0)
        return true;
    err = kx_errno_text("set the mount of " + shown, errno);
    return false;
}

} // namespace board_ns_parts

namespace {

/* A read-only bind of a host path onto the system's path under sys
 * (made for it: a folder, or a file when the host path is one): the bind
 * itself, what is mounted under the host path left out. */
bool bind_read_only(int sys, const std::string &host, const std::string &inside, std::string &err)
{
    const std::string shown = "the board's " + inside + " (" + host + ")";
    UniqueFd src(open_tree(AT_FDCWD, host.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC));
    struct stat st;
    if (src.get() < 0 || fstat(src.get(), &st) != 0) {
        err = kx_errno_text("take " + host + " for the board", errno);
        return false;
    }
    if (!set_attrs(src.get(), MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV, -1, shown, err))
        return false;
    const std::string rel = inside.substr(1);
    UniqueFd at;
    if (S_ISDIR(st.st_mode)) {
        at.reset(make_path_at(sys, rel, shown, err));
    } else {
        const size_t slash = rel.rfind('/');
        UniqueFd dir(slash == std::string::npos ? dup(sys) : make_path_at(sys, rel.substr(0, slash), shown, err));
        if (dir.get() < 0)
            return false;
        const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
        UniqueFd made(openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
        at.reset(openat(dir.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (made.get() < 0 || at.get() < 0)
            err = kx_errno_text("make " + shown, errno);
    }
    return at.get() >= 0 && attach(src.get(), at.get(), shown, err);
}

} // namespace

namespace board_ns_parts {

/* The namespace's system on the folder ns (a descriptor): a small tmpfs of
 * the host's root with the mount points and the links a root file system
 * has; on it the board's RAM disk (its descriptor in ram), a /dev with the
 * host's harmless devices, and read-only the host's /usr (with what its
 * loader reads) and the build's folders. All of it is made here, by the
 * host's root: the board's user need not reach any of the host's paths, and
 * what it is given it cannot take down. The system's descriptor (its
 * mount's root), or -1 with err. */
int make_system(int ns, const std::vector<std::string> &host_folders, UniqueFd &ram, std::string &err)
{
    UniqueFd sys(new_mount("tmpfs", {{"size", "1m"}, {"mode", "0755"}}, MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV,
                           "the board's system", err));
    if (sys.get() < 0 || !attach(sys.get(), ns, "the board's system", err))
        return -1;
    for (const char *folder : kSystemFolders) {
        UniqueFd made(make_path_at(sys.get(), folder, std::string("the board's /") + folder, err));
        if (made.get() < 0)
            return -1;
    }
    for (const auto &[name, target] : kBoardUsrLinks)
        if (symlinkat(target, sys.get(), name) != 0) {
            err = kx_errno_text(std::string("link the board's /") + name, errno);
            return -1;
        }
    /* the RAM disk first: a host folder under /tmp (a build there) is then
     * bound onto it, not hidden under it */
    ram.reset(new_mount("tmpfs", {{"size", std::to_string(kBoardRamDiskBytes)}, {"mode", "1777"}},
                        MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV, "the board's RAM disk", err));
    UniqueFd tmp(open_folder_at(sys.get(), "tmp"));
    if (ram.get() < 0 || !attach(ram.get(), tmp.get(), "the board's RAM disk", err))
        return -1;
    UniqueFd dev(new_mount("tmpfs", {{"size", "64k"}, {"mode", "0755"}}, MOUNT_ATTR_NOSUID | MOUNT_ATTR_NOEXEC,
                           "the board's /dev", err));
    UniqueFd dev_at(open_folder_at(sys.get(), "dev"));
    if (dev.get() < 0 || !attach(dev.get(), dev_at.get(), "the board's /dev", err))
        return -1;
    for (const char *name : kHostDevices) {
        const std::string host = std::string("/dev/") + name;
        UniqueFd src(open_tree(AT_FDCWD, host.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC));
        UniqueFd made(openat(dev.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        UniqueFd at(openat(dev.get(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (src.get() < 0 || made.get() < 0 || at.get() < 0) {
            err = kx_errno_text("give the board " + host, errno);
            return -1;
        }
        if (!attach(src.get(), at.get(), "the board's " + host, err))
            return -1;
    }
    std::vector<std::string> binds;
    for (const char *host : kBoardSystemBinds)
        if (access(host, F_OK) == 0)
            binds.push_back(host);
    for (const std::string &host : host_folders)
        if (usable_host_folder(host))
            binds.push_back(host);
    for (const std::string &host : binds)
        if (!bind_read_only(sys.get(), host, host, err))
            return -1;
    return sys.release();
}

} // namespace board_ns_parts
