/*
 * board_ns_folder.cpp - the root's folder on the host: opened, locked and marked
 * as a root kxsim made, and the view of its images (board_ns.h).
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

/* ---- the root's folder on the host ------------------------------------------------ */

/* How long a start waits for what the last launcher on the root started to
 * end: its lock (a program it ran on an image), its images' loop devices
 * (the mounts of its board). */
constexpr int kLockWaitMs = 3000;

/* Whether a view of a root's images (scripts/board-view.sh) is up on the
 * root's folder open at fd. Told by what is mounted there, which only the
 * host's root can have put, never by names in the board's state (which
 * the view shows at its top): the folder is the top of a mount of its own,
 * and that mount is read-only, as every view is (a read-only mount is no
 * root to take either way). */
bool view_on(int fd)
{
    struct statx self = {};
    if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &self) != 0)
        return false;
    bool mount_top = false;
    if ((self.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
        mount_top = (self.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    } else {
        /* a kernel before Linux 5.8: the folder's device is not its parent's */
        struct stat above;
        mount_top = fstatat(fd, "..", &above, 0) == 0 &&
                    makedev(self.stx_dev_major, self.stx_dev_minor) != above.st_dev;
    }
    struct statvfs fs;
    return mount_top && fstatvfs(fd, &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0;
}

std::string view_refused(const std::string &path)
{
    return path + " has the view of its images up on it (a read-only mount on its folder): scripts/board-view.sh "
                  "--off " + path + " takes it down";
}

} // namespace

namespace board_ns_parts {

/* Opens the root's folder at path (made when missing, root's own), as it
 * may be taken: its path holding no link, no view of its images up on it,
 * root's, writable by root only, and either empty or a root kxsim made
 * (marked); it is then made root's alone (mode 0700). new_root tells
 * whether it holds nothing yet. The descriptor, or -1 with err. */
int open_root(const std::string &path, bool &new_root, std::string &err)
{
    /* no link anywhere in the path: one a user planted in a folder of theirs
     * on the way would make another root, or any folder of root's, this
     * board's root (and a fresh start would replace its card) */
    std::string why;
    const int opened = make_host_folder(host_absolute(path), 0700, why);
    if (opened < 0) {
        err = opened == -ELOOP ? why + kBoardRootLinkRefused : why;
        return -1;
    }
    UniqueFd fd(opened);
    /* a folder the images' view is up on is no root to take */
    if (view_on(fd.get())) {
        err = view_refused(path);
        return -1;
    }
    struct stat self;
    if (fstat(fd.get(), &self) != 0) {
        err = kx_errno_text("look at " + path, errno);
        return -1;
    }
    /* whoever may change what the folder holds could swap an image or a
     * folder for a link while kxsim, as root, works in it */
    if (self.st_uid != 0) {
        err = path + " belongs to " + board_host_user_text(self.st_uid) +
              ", not to root: its owner could swap what it holds while kxsim, as root, works in it; a board root "
              "is a folder of root's own (chown root: " + path + ", or choose another --root)";
        return -1;
    }
    if ((self.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(self.st_mode & 07777));
        err = path + " is writable by " + ((self.st_mode & S_IWOTH) != 0 ? "every user" : "its group") + " (mode " +
              mode + "): another user could swap what it holds while kxsim, as root, works in it; a board root is "
              "writable by root only (chmod go-w " + path + ", or choose another --root)";
        return -1;
    }
    std::vector<std::string> names;
    if (!names_in(fd.get(), names)) {
        err = kx_errno_text("read " + path, errno);
        return -1;
    }
    /* an existing folder is reused only when an earlier run made it, so a
     * mistyped --root never wipes a user's folder */
    const bool marked = kind_at(fd.get(), kBoardRootMarker) == S_IFREG;
    if (!names.empty() && !marked) {
        err = path + " exists and is not a board root made by kxsim; choose another --root";
        return -1;
    }
    new_root = !marked;
    /* what it holds is root's alone, whatever its mode was */
    if (fchmod(fd.get(), 0700) != 0) {
        err = kx_errno_text("make " + path + " root's alone (mode 0700)", errno);
        return -1;
    }
    return fd.release();
}

/* Takes the root's lock: a second launcher finds it taken while the board
 * of the first runs (or a program the first started on its images is still
 * ending, which the wait covers). */
bool lock_root(int dir, const std::string &path, std::string &err)
{
    for (int waited = 0;; waited += 50) {
        if (flock(dir, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK) {
            err = kx_errno_text("lock " + path, errno);
            return false;
        }
        if (waited >= kLockWaitMs) {
            err = path + " is in use: " + board_root_lock_holder(dir) + " (stop it or choose another --root)";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool write_marker(int dir, const std::string &path, std::string &err)
{
    UniqueFd marker(openat(dir, kBoardRootMarker, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const std::string text = "a board root made by kxsim\n";
    if (marker.get() < 0 || write(marker.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        err = kx_errno_text("write " + path + "/" + kBoardRootMarker, errno);
        return false;
    }
    return true;
}

} // namespace board_ns_parts

bool board_ns_view_up(const std::string &path, std::string &err)
{
    std::string why;
    const UniqueFd fd(board_ns_open_host_path(path, O_RDONLY | O_DIRECTORY, why));
    if (fd.get() < 0 || !view_on(fd.get()))
        return false;
    err = view_refused(path);
    return true;
}
