/*
 * board_ns.cpp - the board in a mount namespace of its own: the root taken,
 * checked and cleaned through descriptors on the host side, the namespace's
 * tree put together with the mount API (every mount made detached and put on
 * a descriptor), the namespace started with bubblewrap.
 */
#include "board_ns.h"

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

namespace {


/* What the board root's folder on the host holds: its images, the record
 * of their lost+found and the mount point of the namespace's system;
 * anything else an older launcher left goes (an image of a start that did
 * not finish making it, too). */
constexpr const char *kHostNames[] = {kBoardRootMarker, kLostFoundRecord, "board.img", "card.img",
                                      "nand1.img",      "config.img",     "ns"};
/* The namespace's system (a small file system of the host's root, read-only
 * for the board): its mount points, and a file the loader's cache is bound
 * onto. The board's data is mounted on "board". */
constexpr const char *kSystemFolders[] = {"board", "proc", "dev", "tmp", "etc"};
/* Where the board's first process puts the system for bubblewrap, in a
 * mount namespace of its own: a folder every Debian host has, which every
 * user may enter. */
constexpr const char *kSystemPlace = "/mnt";
/* The kernel's own file systems, which the launcher keeps whole. */
constexpr const char *kKernelTrees[] = {"/proc", "/sys", "/dev"};
/* How long a start waits for what the last launcher on the root started to
 * end: its lock (a program it ran on an image), its images' loop devices
 * (the mounts of its board). */
constexpr int kLockWaitMs = 3000;
constexpr int kImageWaitMs = 10000;
/* The host's devices the board's programs use as they are. */
constexpr const char *kHostDevices[] = {"null", "zero", "full", "random", "urandom", "tty"};
/* The folders of the card's image: the mount point, the card's own folder
 * (its files while it is not mounted) and the flash's mount points. */
constexpr const char *kCardFolders[] = {"mmc", ".card", "nand1", "config"};

/* A folder under dir, never through a link. */
int open_folder_at(int dir, const char *name)
{
    return openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

/* What name under dir is, without following it: S_IFDIR, S_IFREG ... or 0. */
mode_t kind_at(int dir, const char *name)
{
    struct stat st;
    return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? st.st_mode & S_IFMT : 0;
}

/* The names in a folder, "." and ".." left out. false with errno. */
bool names_in(int dir, std::vector<std::string> &names)
{
    int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (d == nullptr) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    names.clear();
    errno = 0;
    while (const dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    const int saved = errno;
    closedir(d);
    errno = saved;
    return saved == 0;
}

/* Removes name under dir with all it holds. Links are removed, never
 * followed. However deep the tree, only three descriptors are held: the
 * walk goes down one folder at a time and comes back up through "..",
 * checked against the folder it came from. false with the reason in err. */
bool remove_tree_at(int dir, const std::string &name, const std::string &shown, std::string &err)
{
    const mode_t kind = kind_at(dir, name.c_str());
    if (kind == 0)
        return errno == ENOENT || (err = kx_errno_text("look at " + shown, errno), false);
    if (kind != S_IFDIR) {
        if (unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT)
            return true;
        err = kx_errno_text("remove " + shown, errno);
        return false;
    }
    struct Level {
        std::string name; /* of the folder below, in this one */
        dev_t dev;
        ino_t ino;
    };
    std::vector<Level> up; /* the folders above the current one, nearest last */
    UniqueFd cur(open_folder_at(dir, name.c_str()));
    if (cur.get() < 0) {
        err = kx_errno_text("open " + shown, errno);
        return false;
    }
    std::vector<std::string> names;
    for (;;) {
        if (!names_in(cur.get(), names)) {
            err = kx_errno_text("read " + shown + " (" + std::to_string(up.size()) + " folders down)", errno);
            return false;
        }
        std::string down;
        for (const std::string &n : names) {
            if (kind_at(cur.get(), n.c_str()) == S_IFDIR) {
                down = n;
                break;
            }
            if (unlinkat(cur.get(), n.c_str(), 0) != 0 && errno != ENOENT) {
                err = kx_errno_text("remove " + n + " in " + shown, errno);
                return false;
            }
        }
        if (!down.empty()) {
            struct stat st;
            UniqueFd next(open_folder_at(cur.get(), down.c_str()));
            if (next.get() < 0 || fstat(cur.get(), &st) != 0) {
                err = kx_errno_text("open " + down + " in " + shown, errno);
                return false;
            }
            up.push_back({down, st.st_dev, st.st_ino});
            cur.reset(next.release());
            continue;
        }
        if (up.empty())
            break; /* the tree's own folder is empty */
        /* back up to the folder above, which must be the one we came from */
        UniqueFd parent(openat(cur.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st;
        if (parent.get() < 0 || fstat(parent.get(), &st) != 0 || st.st_dev != up.back().dev ||
            st.st_ino != up.back().ino) {
            err = shown + " changed while it was removed";
            return false;
        }
        if (unlinkat(parent.get(), up.back().name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
            err = kx_errno_text("remove a folder in " + shown, errno);
            return false;
        }
        up.pop_back();
        cur.reset(parent.release());
    }
    cur.reset();
    if (unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        err = kx_errno_text("remove " + shown, errno);
        return false;
    }
    return true;
}

/* Removes everything in the folder dir but the folders keep names (which
 * must be folders, not links, to be kept). */
bool clean_folder(int dir, const std::string &shown, const std::vector<std::string> &keep, std::string &err)
{
    std::vector<std::string> names;
    if (!names_in(dir, names)) {
        err = kx_errno_text("read " + shown, errno);
        return false;
    }
    for (const std::string &n : names) {
        bool kept = false;
        for (const std::string &k : keep)
            kept = kept || (n == k && kind_at(dir, n.c_str()) == S_IFDIR);
        if (!kept && !remove_tree_at(dir, n, shown + "/" + n, err))
            return false;
    }
    return true;
}

/* A folder under dir, made when missing; a name that is something else is
 * an error. The descriptor, or -1 with err. */
int make_folder_at(int dir, const std::string &name, const std::string &shown, std::string &err)
{
    if (mkdirat(dir, name.c_str(), 0755) != 0 && errno != EEXIST) {
        err = kx_errno_text("make " + shown, errno);
        return -1;
    }
    int fd = open_folder_at(dir, name.c_str());
    if (fd < 0)
        err = kx_errno_text("open " + shown + " (is it a folder?)", errno);
    return fd;
}

/* Gives what the host side made in the board's data to the board's root
 * user (as its disks keep it), so the board's programs may change it. */
void give_to_board(int dir, const char *name)
{
    fchownat(dir, name, kBoardDiskUid, kBoardDiskUid, AT_SYMLINK_NOFOLLOW);
}

/* Gives the top folder of an image's mount (a descriptor, the ids as on
 * its disk) and its lost+found back to the board's root user where a repair
 * left them to another owner: e2fsck makes the root folder it re-makes, and
 * lost+found, its own user's (the host's root), which the board may not
 * write. A line for the user in said when it did (named is the image as the
 * user is told); false with err when it could not. */
bool give_back_top(int top, const std::string &named, std::vector<std::string> &said, std::string &err)
{
    std::string given, owner;
    for (const char *name : {"", "lost+found"}) {
        const std::string shown = *name == '\0' ? "its top folder" : "its lost+found";
        struct stat st;
        if (fstatat(top, name, &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid == kBoardDiskUid)
            continue;
        if (fchownat(top, name, kBoardDiskUid, kBoardDiskUid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
            err = kx_errno_text("give " + shown + " of " + named + " back to the board's root user", errno);
            return false;
        }
        given += (given.empty() ? "" : " and ") + shown;
        owner = board_host_user_text(st.st_uid);
    }
    if (!given.empty())
        said.push_back(named + ": a repair left " + given + " to " + owner +
                       ", where the board cannot write: given back to the board's root user");
    return true;
}

/* Where the view of the root (kxview) shows an image's top: the state at
 * the root's folder, each other image at its mount point on the one below
 * it (the card at ROOT/mnt, the flash at ROOT/mnt/nand1 and ROOT/mnt/config). */
std::string view_at(const std::string &path, const std::vector<BoardImage> &images, size_t i)
{
    if (images[i].on < 0)
        return path;
    return view_at(path, images, static_cast<size_t>(images[i].on)) + "/" + images[i].at;
}

/* The folder a relative path names under dir, each folder on the way made
 * when missing (for the board when board is set) and none of them a link. */
int make_path_at(int dir, const std::string &relative, const std::string &shown, std::string &err,
                 bool board = false)
{
    UniqueFd cur(dup(dir));
    size_t at = 0;
    while (at < relative.size()) {
        size_t end = relative.find('/', at);
        if (end == std::string::npos)
            end = relative.size();
        const std::string name = relative.substr(at, end - at);
        at = end + 1;
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            err = shown + ": \"..\" in a mount point";
            return -1;
        }
        int next = make_folder_at(cur.get(), name, shown, err);
        if (next < 0)
            return -1;
        if (board)
            give_to_board(cur.get(), name.c_str());
        cur.reset(next);
    }
    return cur.release();
}

/* The folder a relative path's folders name under dir, opened one by one
 * with no link followed (none made), and its last name in last. */
int open_path_at(int dir, const std::string &relative, std::string &last)
{
    const size_t slash = relative.rfind('/');
    last = slash == std::string::npos ? relative : relative.substr(slash + 1);
    UniqueFd cur(dup(dir));
    std::istringstream names(slash == std::string::npos ? "" : relative.substr(0, slash));
    for (std::string name; cur.get() >= 0 && std::getline(names, name, '/');) {
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            errno = EINVAL;
            return -1;
        }
        cur.reset(open_folder_at(cur.get(), name.c_str()));
    }
    return cur.release();
}

/* The folder and the last name of a relative path under the root. */
int parent_of(const BoardRoot &root, const std::string &relative, std::string &name)
{
    const size_t slash = relative.rfind('/');
    name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    std::string err;
    return slash == std::string::npos ? dup(root.fd)
                                      : make_path_at(root.fd, relative.substr(0, slash), relative, err, true);
}

bool usable_host_folder(const std::string &path)
{
    struct stat st;
    return !path.empty() && path[0] == '/' && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/* A descriptor's path for the calls that take a path (mount): the folder it
 * was opened on, whatever happened to its name since. */
std::string fd_name(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

/* Whether a folder (a descriptor) holds anything but lost+found. */
bool holds_files(int dir)
{
    std::vector<std::string> names;
    if (!names_in(dir, names))
        return false;
    for (const std::string &n : names)
        if (n != "lost+found")
            return true;
    return false;
}

/* ---- mounts through descriptors ------------------------------------------------ */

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

/* ---- host paths a user gives ------------------------------------------------------ */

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

/* ---- the root's folder on the host ------------------------------------------------ */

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

/* ---- the launcher's own mount namespace ------------------------------------------- */

/* A mount of this process's namespace, as /proc/self/mountinfo lists it. */
struct MountLine {
    uint64_t id = 0;
    std::string at;
};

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

/* Whether a is b or a folder above it. */
bool at_or_above(const std::string &a, const std::string &b)
{
    return a == "/" || b == a || (b.size() > a.size() && b.compare(0, a.size(), a) == 0 && b[a.size()] == '/');
}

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

/* ---- what holds an image ---------------------------------------------------------- */

/* A mount of one of an image's loop devices, as a mount namespace's
 * mountinfo lists it. */
struct LoopMount {
    bool here = false;    /* in this process's own mount namespace */
    pid_t pid = 0;        /* else a process in the namespace that holds it */
    std::string comm;     /* and its program's name */
    std::string at;       /* its mount point, as that namespace sees it */
    bool read_only = false;
};

/* The first mount of one of the devices in a mountinfo's text. */
bool mount_in(const std::string &mountinfo, const std::vector<BoardImageLoop> &loops, LoopMount &found)
{
    std::istringstream lines(mountinfo);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        std::string id, parent, devno, root, at, options;
        unsigned major_no = 0, minor_no = 0;
        if (!(f >> id >> parent >> devno >> root >> at >> options) ||
            sscanf(devno.c_str(), "%u:%u", &major_no, &minor_no) != 2)
            continue;
        for (const BoardImageLoop &loop : loops)
            if (makedev(major_no, minor_no) == loop.dev) {
                found.at = unescaped(at);
                found.read_only = options == "ro" || options.rfind("ro,", 0) == 0;
                return true;
            }
    }
    return false;
}

/* Where one of the devices is mounted: in this process's mount namespace
 * first, then in the namespace of each process of the host (one look at
 * each namespace). false when no namespace a process is in holds one. */
bool find_loop_mount(const std::vector<BoardImageLoop> &loops, LoopMount &found)
{
    found = {};
    std::ifstream own("/proc/self/mountinfo");
    if (mount_in(std::string(std::istreambuf_iterator<char>(own), {}), loops, found)) {
        found.here = true;
        return true;
    }
    auto ns_of = [](const std::string &proc) {
        char link[64] = "";
        const ssize_t n = readlink((proc + "/ns/mnt").c_str(), link, sizeof link - 1);
        return n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string();
    };
    std::vector<std::string> seen = {ns_of("/proc/self")};
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string ns = ns_of(e.path());
        if (ns.empty() || std::find(seen.begin(), seen.end(), ns) != seen.end())
            continue;
        seen.push_back(ns);
        std::ifstream info(e.path() / "mountinfo");
        if (!mount_in(std::string(std::istreambuf_iterator<char>(info), {}), loops, found))
            continue;
        found.pid = static_cast<pid_t>(std::stol(name));
        std::ifstream comm(e.path() / "comm");
        std::getline(comm, found.comm);
        return true;
    }
    return false;
}

/* Why the image file at shown (under dir, in the root at path) is still
 * held by a loop device, as far as the host tells: a view of the root up in
 * another mount namespace (its mounts read-only), the board of a launcher
 * that is still ending (its mounts writable), or where no namespace a
 * process is in holds it, either. "" when nothing holds it any more. */
std::string image_held(int dir, const char *file, const std::string &shown, const std::string &path)
{
    const std::vector<BoardImageLoop> loops = board_image_loops(dir, file);
    if (loops.empty())
        return "";
    const std::string device = "/dev/" + loops.front().name;
    const std::string off = "scripts/board-view.sh --off " + path;
    LoopMount m;
    if (!find_loop_mount(loops, m))
        return shown + " is still held by a loop device (" + device +
               ") that no mount namespace a process is in has mounted: the last board on it is still ending, or a "
               "view of " + path + " is up in another mount namespace that no process is in any more (one kept "
               "by a bind mount or a descriptor of it); " + off + ", run in that namespace, takes the view down";
    const std::string pid = std::to_string(m.pid);
    const std::string where = m.here ? "in the launcher's own mount namespace"
                                     : "in the mount namespace of process " + pid + " (" + m.comm + ")";
    if (m.read_only && at_or_above(path, m.at))
        return shown + " is held by " + device + ", mounted read-only at " + m.at + " " + where + ": the view of " +
               path + " is up there; " + off +
               (m.here ? " takes it down"
                      : ", run in that namespace (nsenter -t " + pid + " -m --wd=. " + off + "), takes it down");
    if (m.read_only)
        return shown + " is held by " + device + ", mounted read-only at " + m.at + " " + where +
               ": it stays held until that mount is taken down";
    return shown + " is held by " + device + ", mounted at " + m.at + " " + where +
           ": the last board on it is still ending";
}

} // namespace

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

bool board_ns_view_up(const std::string &path, std::string &err)
{
    std::string why;
    const UniqueFd fd(board_ns_open_host_path(path, O_RDONLY | O_DIRECTORY, why));
    if (fd.get() < 0 || !view_on(fd.get()))
        return false;
    err = view_refused(path);
    return true;
}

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

/* ---- the root taken, step by step ------------------------------------------------- */

namespace {

/* A root being taken: what the steps of board_ns_take_root share, in the
 * order they run. Its descriptors close as board_ns_take_root returns (in
 * the reverse of this order), before what was taken is let go on a
 * refusal; those the root keeps are handed to it first. */
struct Taking {
    const std::string &path;
    const BoardKeep &keep;
    const std::vector<std::string> &host_folders;
    uint64_t card_bytes;
    uid_t ids;
    BoardRoot &root;                   /* what is taken so far */
    std::string &err;
    bool new_root = false;             /* the root's folder was made by this start */
    int host = -1;                     /* the root's folder, locked (root.host_fd) */
    std::vector<std::string> names;    /* what the root's folder held */
    LostFoundRecord known;             /* what the launcher knows of the images' lost+found */
    std::vector<BoardImage> images;
    std::vector<bool> renew, journal;  /* for each image: made anew; with a journal */
    std::vector<UniqueFd> made;        /* the images made anew, until each is put in place */
    std::vector<UniqueFd> plain;       /* each image mounted as the host side works on it */
    std::vector<std::string> devices;  /* their loop devices */
    UniqueFd card_dir{};               /* the card's own folder */
    UniqueFd ns{}, ram{}, idmap{};     /* the namespace's tree, its RAM disk, the map of the board's ids */
    std::vector<UniqueFd> seen;        /* each image as the board sees it, on its mount point */
    UniqueFd ram_again{}, board_tmp{}; /* the RAM disk again, for /board/tmp */
};

/* The root's folder opened (made where it is missing) and locked, what it
 * holds listed and the launcher's record of its images' lost+found read.
 * false with why. */
bool folder_taken(Taking &take)
{
    take.root.host_fd = open_root(take.path, take.new_root, take.err);
    if (take.root.host_fd < 0 || !lock_root(take.root.host_fd, take.path, take.err))
        return false;
    take.host = take.root.host_fd;
    if (!names_in(take.host, take.names)) {
        take.err = kx_errno_text("read " + take.path, errno);
        return false;
    }
    /* what the launcher knows of the images' lost+found */
    board_lost_found_read_record(take.host, take.known);
    return true;
}

/* Which images are made anew (missing ones; on a fresh start, the ones it
 * renews), the others each the launcher's own and held by no loop device
 * (what the last board left is waited for). false with why. */
bool images_found(Taking &take)
{
    take.images = board_images(take.card_bytes);
    take.renew.assign(take.images.size(), false);
    take.journal.assign(take.images.size(), true);
    for (size_t i = 0; i < take.images.size(); i++) {
        const BoardImage &img = take.images[i];
        const std::string shown = take.path + "/" + img.file;
        const bool fresh = i <= kBoardCardImage ? !take.keep.card : !take.keep.nand;
        const mode_t kind = kind_at(take.host, img.file);
        if (kind == 0 || (fresh && kind != S_IFDIR)) {
            take.renew[i] = true;
        } else if (!board_image_owned(take.host, img.file, shown, take.err)) {
            return false;
        } else if (!board_image_wait_free(take.host, img.file, kImageWaitMs) &&
                   !(take.err = image_held(take.host, img.file, shown, take.path)).empty()) {
            return false;
        }
    }
    return true;
}

/* Each image kept looked at, then checked: repaired where its check can,
 * else refused with its repair (the card, the flash) or made anew (the
 * state), a line for the user on each. false with why. */
bool images_checked(Taking &take)
{
    const std::string &path = take.path;
    const std::vector<BoardImage> &images = take.images;
    const int host = take.host;
    std::vector<BoardImageCheck> checks(images.size());
    /* the repairs this start's checks made: a refusal after them says them
     * with what it left as it was */
    std::vector<std::string> repaired;
    auto refused = [&](const std::string &why) {
        take.err = why;
        for (size_t n = 0; n < repaired.size(); n++)
            take.err += (n == 0 ? ". Before it, the start's checks repaired: " : "; ") + repaired[n];
        return false;
    };
    auto unusable = [&](size_t i) {
        const BoardImage &img = images[i];
        const std::string named = path + "/" + img.file + " (" + img.what + ")";
        const BoardImageCheck &check = checks[i];
        /* (a state whose check met a full host's disk is not made anew on
         * that disk: the start waits for room, as for the card) */
        if (i == kBoardStateImage && !check.host_full) {
            take.root.said.push_back(named + " cannot be used: " + check.found +
                                     (check.changed.empty() ? "" : "; " + check.changed) +
                                     "; it holds the board's logs and the stand-ins' records, no recordings, and is "
                                     "made anew");
            take.renew[i] = true;
            return true;
        }
        const std::string left =
            !check.changed.empty()
                ? ". It was not mounted and nothing was cleaned, but " + check.changed + "; "
                : std::string(". It was not mounted, it is byte for byte as it was") +
                      (check.undone ? " (what its check wrote before it stopped was undone)" : "") +
                      ", and nothing was cleaned; ";
        return refused(named + (check.host_full ? " could not be checked: " : " cannot be used: ") + check.found +
                       left + check.repair + ", then start again");
    };
    /* a look at each first (one with no whole file system is refused before
     * any image is checked), then each one's check */
    for (size_t i = 0; i < images.size(); i++) {
        const BoardImage &img = images[i];
        if (take.renew[i]) {
            if (kind_at(host, img.file) == 0 && !take.new_root)
                take.root.said.push_back(path + "/" + img.file + " (" + img.what +
                                         ") was missing: it is made anew, empty");
            continue;
        }
        if (!board_image_look(host, img, path + "/" + img.file, host, checks[i], take.err))
            return false;
        if (checks[i].verdict == BoardImageCheck::Verdict::Unusable && !unusable(i))
            return false;
    }
    for (size_t i = 0; i < images.size(); i++) {
        const BoardImage &img = images[i];
        if (take.renew[i])
            continue;
        if (!board_image_check(host, img, path + "/" + img.file, host, checks[i], take.err))
            return refused(take.err + ". Nothing was cleaned");
        if (checks[i].verdict == BoardImageCheck::Verdict::Repaired) {
            take.root.said.push_back(path + "/" + img.file + " (" + img.what +
                                     ") was damaged, as a host crash or a cut leaves an image, and its check "
                                     "repaired it" +
                                     (checks[i].found.empty() ? "" : ": " + checks[i].found));
            repaired.push_back(take.root.said.back());
        }
        if (checks[i].verdict == BoardImageCheck::Verdict::Unusable && !unusable(i))
            return false;
        take.journal[i] = take.renew[i] || checks[i].journal;
    }
    return true;
}

/* The root's mark on a new root, the leftovers of earlier runs in its
 * folder gone, then the new images made, each of them before the first is
 * put in place, and a journal added to an image without one. false with
 * why. */
bool images_made(Taking &take)
{
    const std::string &path = take.path;
    const std::vector<BoardImage> &images = take.images;
    const int host = take.host;
    if (take.new_root && !write_marker(host, path, take.err))
        return false;
    for (const std::string &n : take.names) {
        bool kept = false;
        for (const char *k : kHostNames)
            kept = kept || n == k;
        if (!kept && !remove_tree_at(host, n, path + "/" + n, take.err))
            return false;
    }
    take.made.resize(images.size());
    for (size_t i = 0; i < images.size(); i++)
        if (take.renew[i]) {
            take.made[i].reset(board_image_new(host, images[i], host, take.err));
            if (take.made[i].get() < 0)
                return false;
        }
    for (size_t i = 0; i < images.size(); i++)
        if (take.renew[i] && !board_image_put(host, take.made[i].get(), images[i].file, take.err))
            return false;
    for (size_t i = 0; i < images.size(); i++) {
        std::string why;
        if (!take.journal[i] && !board_image_add_journal(host, images[i], host, why))
            take.root.said.push_back(path + "/" + images[i].file + " (" + images[i].what + ") has no journal, and " +
                                     why + ": it is mounted without one, and a host crash may leave it damaged");
    }
    return true;
}

/* The images, each mounted as the host side works on it (the ids on its
 * disk as they are; a state that cannot be mounted made anew), its top
 * folder given back to the board and what a repair put in its lost+found
 * back where the board looks for it. false with why. */
bool images_mounted(Taking &take)
{
    const std::string &path = take.path;
    const std::vector<BoardImage> &images = take.images;
    const int host = take.host;
    take.plain.resize(images.size());
    take.devices.resize(images.size());
    for (size_t i = 0; i < images.size(); i++) {
        const BoardImage &img = images[i];
        const std::string named = path + "/" + img.file + " (" + img.what + ")";
        take.plain[i].reset(board_image_mount(host, img.file, false, take.err, &take.devices[i]));
        if (take.plain[i].get() < 0 && i == kBoardStateImage && !take.renew[i]) {
            take.root.said.push_back(named + " could not be mounted (" + take.err +
                                     "); it holds the board's logs and the stand-ins' records, no recordings, and is "
                                     "made anew");
            take.made[i].reset(board_image_new(host, img, host, take.err));
            if (take.made[i].get() < 0 || !board_image_put(host, take.made[i].get(), img.file, take.err))
                return false;
            take.renew[i] = true;
            take.plain[i].reset(board_image_mount(host, img.file, false, take.err, &take.devices[i]));
        }
        if (take.plain[i].get() < 0) {
            take.err = named + " could not be mounted: " + take.err;
            return false;
        }
        /* the lost+found its making or its check gave it is no folder of the
         * board's (one that holds what a repair found stays) */
        unlinkat(take.plain[i].get(), "lost+found", AT_REMOVEDIR);
        if (!give_back_top(take.plain[i].get(), named, take.root.said, take.err))
            return false;
        /* what a repair put in the lost+found of the card or the flash goes
         * back where the board looks for it (the state's goes with the
         * cleaning of what the last run left) */
        if (i == kBoardStateImage)
            continue;
        if (take.renew[i])
            board_lost_found_forget(img, take.known);
        board_lost_found_give_back(host, take.plain[i].get(), img, named, view_at(path, images, i), take.known,
                                   take.root.said, &take.root.card_recordings_back);
    }
    return true;
}

/* The launcher's record of what the images' lost+found hold now, written
 * as a board is about to run. */
void lost_found_noted(Taking &take)
{
    /* what their lost+found hold now, as a board is about to run: what the
     * next start finds new there came from a repair, or from this board
     * where it does not end in order (the record is not written again
     * then); what went back stays in it until then */
    take.known.kept = true;
    take.known.ended = false;
    for (size_t i = 0; i < take.images.size(); i++)
        if (i != kBoardStateImage)
            board_lost_found_note(take.plain[i].get(), take.images[i], take.known);
    board_lost_found_write_record(take.host, take.known);
}

/* The images' loop devices held by the root, each with what it may hold
 * unwritten bounded where it can be. */
void devices_held(Taking &take)
{
    /* what each image may hold unwritten is bounded (host_disk.h), on its
     * loop device held from here on: one that could not be held is not
     * bounded, as its defaults could not be given back to it alone */
    BoardRoot &r = take.root;
    r.devices = take.devices;
    r.unwritten_bounded = true;
    for (const std::string &device : take.devices) {
        r.holds.push_back(board_image_hold(device));
        r.unwritten_bounded = board_image_bound_unwritten(r.holds.back()) && r.unwritten_bounded;
    }
}

/* The board's state cleaned: what the last run left goes, but the card's
 * state (the card in its slot); its folders made. false with why. */
bool state_cleaned(Taking &take)
{
    const int top = take.plain[kBoardStateImage].get();
    const std::string state_shown = take.path + "/board.img";
    if (!clean_folder(top, state_shown, {"sim", "mnt"}, take.err))
        return false;
    if (UniqueFd simdir(open_folder_at(top, "sim")); simdir.get() >= 0) {
        std::vector<std::string> sim_kept;
        if (take.keep.card)
            sim_kept = {"card"};
        if (!clean_folder(simdir.get(), state_shown + "/sim", sim_kept, take.err))
            return false;
    }
    if (UniqueFd mnt(open_folder_at(top, "mnt"));
        mnt.get() >= 0 && !clean_folder(mnt.get(), state_shown + "/mnt", {}, take.err))
        return false;
    for (const char *folder : {"sim", "mnt", "tmp"}) {
        UniqueFd made_fd(make_path_at(top, folder, state_shown + "/" + folder, take.err, true));
        if (made_fd.get() < 0)
            return false;
    }
    return true;
}

/* The card's folders made: its mount point, its own folder, the flash's;
 * and whether the card and the flash of an earlier run are kept. false
 * with why. */
bool card_folders_made(Taking &take)
{
    const int card = take.plain[kBoardCardImage].get();
    for (const char *folder : kCardFolders) {
        UniqueFd made_fd(make_path_at(card, folder, take.path + "/card.img/" + folder, take.err, true));
        if (made_fd.get() < 0)
            return false;
    }
    take.card_dir.reset(open_folder_at(card, ".card"));
    take.root.kept_card =
        !take.renew[kBoardCardImage] && take.card_dir.get() >= 0 && holds_files(take.card_dir.get());
    for (size_t i = kBoardCardImage + 1; i < take.images.size(); i++)
        take.root.kept_nand = take.root.kept_nand || (!take.renew[i] && holds_files(take.plain[i].get()));
    return true;
}

/* The namespace's system made on the root's folder "ns", root's alone,
 * with its RAM disk. false with why. */
bool system_made(Taking &take)
{
    take.ns.reset(make_folder_at(take.host, "ns", take.path + "/ns", take.err));
    if (take.ns.get() >= 0 && fchmod(take.ns.get(), 0700) != 0) {
        take.err = kx_errno_text("make " + take.path + "/ns root's alone (mode 0700)", errno);
        return false;
    }
    if (take.ns.get() < 0 ||
        (take.root.system_fd = make_system(take.ns.get(), take.host_folders, take.ram, take.err)) < 0)
        return false;
    return true;
}

/* The board's data on the system as the board sees it: each image mounted
 * again with its ids mapped onto the board's range, on its mount point.
 * false with why. */
bool data_attached(Taking &take)
{
    take.idmap.reset(board_ids_idmap(take.ids, take.err));
    if (take.idmap.get() < 0)
        return false;
    take.seen.resize(take.images.size());
    for (size_t i = 0; i < take.images.size(); i++) {
        const BoardImage &img = take.images[i];
        const std::string named = take.path + "/" + img.file + " (" + img.what + ")";
        /* a mount of its own of the same file system (the host side's is
         * detached, which an older kernel does not clone) */
        take.seen[i].reset(board_image_mount_again(take.devices[i], img.file, take.err));
        if (take.seen[i].get() < 0)
            return false;
        if (!set_attrs(take.seen[i].get(), MOUNT_ATTR_IDMAP, take.idmap.get(), named, take.err)) {
            take.err += " (the board's ids are mapped onto its range by an id-mapped mount, which this host's kernel "
                        "must give: Linux 5.12 and later do)";
            return false;
        }
        UniqueFd at(open_folder_at(img.on < 0 ? take.root.system_fd : take.seen[static_cast<size_t>(img.on)].get(),
                                   img.at));
        if (at.get() < 0) {
            take.err = kx_errno_text(std::string("open the mount point of ") + named, errno);
            return false;
        }
        if (!attach(take.seen[i].get(), at.get(), named, take.err))
            return false;
    }
    return true;
}

/* The RAM disk bound at /board/tmp too, and the system made read-only.
 * false with why. */
bool tree_finished(Taking &take)
{
    /* the RAM disk is at /board/tmp too, where the board's programs name it */
    take.ram_again.reset(open_tree(take.ram.get(), "", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_EMPTY_PATH));
    take.board_tmp.reset(open_folder_at(take.seen[kBoardStateImage].get(), "tmp"));
    if (take.ram_again.get() < 0 || take.board_tmp.get() < 0) {
        take.err = kx_errno_text("bind the RAM disk at the board's /board/tmp", errno);
        return false;
    }
    if (!attach(take.ram_again.get(), take.board_tmp.get(), "the RAM disk at the board's /board/tmp", take.err))
        return false;
    /* the system stays as the host made it */
    if (!set_attrs(take.root.system_fd, MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV, -1,
                   "the board's system", take.err))
        return false;
    return true;
}

} // namespace

bool board_ns_take_root(const std::string &path, const BoardKeep &keep,
                        const std::vector<std::string> &host_folders, uint64_t card_bytes, uid_t ids, BoardRoot &root,
                        std::string &err)
{
    BoardRoot r;
    r.path = path;
    r.ids = ids;
    /* what was taken or mounted so far is let go when the root is refused */
    struct Undo {
        BoardRoot &r;
        bool armed = true;
        ~Undo()
        {
            if (armed)
                board_ns_release_root(r);
        }
    } undo{r};
    Taking take{path, keep, host_folders, card_bytes, ids, r, err};
    if (!folder_taken(take))
        return false;
    /* Every image is looked at before anything in the root changes: one
     * another user may have made is refused; one a crash or a cut damaged
     * is repaired by its check, or refused with what repairs it (the card,
     * the flash) or made anew (the state: logs and records, no recordings).
     * A fresh start renews every image. */
    if (!images_found(take) || !images_checked(take))
        return false;
    /* from here the root changes: its mark, the leftovers of earlier runs
     * in its folder (half-made images among them), then the new images,
     * every one of them made before the first is put in place */
    if (!images_made(take) || !images_mounted(take))
        return false;
    lost_found_noted(take);
    devices_held(take);
    if (!state_cleaned(take) || !card_folders_made(take))
        return false;
    /* the namespace's tree, on the root's folder "ns": the system, and on it
     * the board's data as the board sees it (its ids on the disks mapped
     * onto its range), each image on its mount point */
    if (!system_made(take) || !data_attached(take) || !tree_finished(take))
        return false;
    r.fd = take.plain[kBoardStateImage].release();
    r.data_fd = take.seen[kBoardStateImage].release();
    for (size_t i = 0; i < take.images.size(); i++)
        if (i != kBoardStateImage)
            r.lost_found_tops.push_back(take.plain[i].release());
    root = std::move(r);
    undo.armed = false;
    return true;
}

void board_ns_release_root(BoardRoot &root)
{
    /* the board has ended (a root fully taken): what the images'
     * lost+found hold now is known, and what went back has been said */
    if (!root.lost_found_tops.empty() && root.host_fd >= 0) {
        LostFoundRecord known;
        known.kept = known.ended = true;
        const std::vector<BoardImage> images = board_images(0);
        for (size_t i = 0, k = 0; i < images.size() && k < root.lost_found_tops.size(); i++)
            if (i != kBoardStateImage)
                board_lost_found_note(root.lost_found_tops[k++], images[i], known);
        board_lost_found_write_record(root.host_fd, known);
    }
    for (int fd : root.lost_found_tops)
        close(fd);
    root.lost_found_tops.clear();
    for (int *fd : {&root.fd, &root.data_fd})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    /* the tree goes whole: the images are written back and let go (their
     * loop devices with them) before the lock is */
    if (root.system_fd >= 0) {
        umount2(fd_name(root.system_fd).c_str(), MNT_DETACH);
        close(root.system_fd);
        root.system_fd = -1;
    }
    /* the loop devices, held, are still the images' (however their mounts
     * went): their defaults given back, then let go, which detaches them */
    for (BoardImageHold &hold : root.holds)
        board_image_let_go(hold);
    root.holds.clear();
    root.devices.clear();
    if (root.host_fd >= 0)
        close(root.host_fd);
    root.host_fd = -1;
}

int board_ns_create_file(const BoardRoot &root, const std::string &relative)
{
    std::string name;
    UniqueFd dir(parent_of(root, relative, name));
    if (dir.get() < 0)
        return -errno;
    if (kind_at(dir.get(), name.c_str()) == S_IFDIR) {
        std::string err;
        if (!remove_tree_at(dir.get(), name, relative, err))
            return -EEXIST;
    } else if (unlinkat(dir.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
        return -errno;
    }
    int fd = openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return -errno;
    give_to_board(dir.get(), name.c_str());
    return fd;
}

int board_ns_put_host_file(const BoardRoot &root, int fd, const char *name)
{
    return kx_name_nameless_file(root.host_fd, fd, name);
}

int board_ns_bind_host_file(BoardRoot &root, const char *name, const std::string &relative)
{
    /* the file made for it in the board's data, then the same file reached
     * in the namespace's tree, as the board sees it, with no link followed */
    struct stat made, seen;
    {
        UniqueFd fd(board_ns_create_file(root, relative));
        if (fd.get() < 0)
            return fd.get();
        if (fstat(fd.get(), &made) != 0)
            return -errno;
    }
    std::string last;
    UniqueFd dir(open_path_at(root.data_fd, relative, last));
    UniqueFd at(dir.get() >= 0 ? openat(dir.get(), last.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1);
    if (at.get() < 0 || fstat(at.get(), &seen) != 0)
        return -errno;
    if (seen.st_ino != made.st_ino || seen.st_dev != made.st_dev)
        return -ESTALE;
    UniqueFd src(open_tree(root.host_fd, name, OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_SYMLINK_NOFOLLOW));
    struct stat st;
    if (src.get() < 0 || fstat(src.get(), &st) != 0)
        return -errno;
    if (!S_ISREG(st.st_mode))
        return -EINVAL;
    /* the host's file is root's, for root only: the board's root reads it
     * through a mount that shows root's files as its own */
    std::string err;
    UniqueFd idmap(board_ids_idmap(root.ids, err, 0, 1));
    if (idmap.get() < 0)
        return -EPERM;
    if (!set_attrs(src.get(),
                   MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV | MOUNT_ATTR_NOEXEC | MOUNT_ATTR_IDMAP,
                   idmap.get(), name, err) ||
        !attach(src.get(), at.get(), name, err))
        return -errno;
    return 0;
}

int board_ns_write_file(const BoardRoot &root, const std::string &relative, const std::string &text)
{
    int fd = board_ns_create_file(root, relative);
    if (fd < 0)
        return fd;
    ssize_t n = write(fd, text.data(), text.size());
    int saved = errno;
    close(fd);
    if (n != static_cast<ssize_t>(text.size()))
        return n < 0 ? -saved : -EIO;
    return 0;
}

pid_t board_ns_start(const BoardRoot &root, const BoardCgroup &cgroup, const std::vector<std::string> &env,
                     const std::vector<int> &keep_fds, int out, int err, const std::vector<std::string> &argv,
                     std::string &said, std::string &why)
{
    /* the namespace's "/" is the system the host side made (made over
     * kSystemPlace before the child becomes the board's user, so no host
     * path has to be within the board user's reach): bound whole with what
     * is mounted on it, the board's data at /board writable; then the board's own
     * processes at /proc and pseudo-terminals of its own at /dev/pts (the
     * serial lines; no host terminal is there) */
    BoardGuestStart start;
    start.argv = {"bwrap", "--bind", kSystemPlace, "/", "--proc", "/proc", "--dev", "/dev", "--remount-ro", "/dev"};
    /* the program given is the PID namespace's first process itself (no
     * init of bubblewrap's before it): what the kernel shields a namespace's
     * init from, the namespace's own processes cannot do to it */
    start.argv.insert(start.argv.end(), {"--unshare-pid", "--as-pid-1", "--unshare-ipc", "--unshare-uts",
                                         "--die-with-parent", "--cap-drop", "ALL"});
    for (const std::string &cap : board_guest_caps())
        start.argv.insert(start.argv.end(), {"--cap-add", cap});
    start.argv.insert(start.argv.end(), {"--chdir", "/"});
    start.argv.insert(start.argv.end(), argv.begin(), argv.end());
    start.env = env;
    start.cgroup = &cgroup;
    start.ids = root.ids;
    start.part_apart = true;
    start.prepare = [&root](std::string &said_here, std::string &why_here) {
        /* the system at a place the board's user can reach (the root's
         * folder may lie in one it may not enter), in a mount namespace of
         * this process's own, whose copy bubblewrap makes the board's: a
         * copy of the whole tree taken by its descriptor, never by the
         * root's path */
        UniqueFd tree(
            open_tree(root.system_fd, "", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_EMPTY_PATH | AT_RECURSIVE));
        if (tree.get() < 0 || unshare(CLONE_NEWNS) != 0 ||
            move_mount(tree.get(), "", AT_FDCWD, kSystemPlace, MOVE_MOUNT_F_EMPTY_PATH) != 0) {
            why_here = kx_errno_text(std::string("put the board's system at ") + kSystemPlace, errno);
            return false;
        }
        /* the network, made by the host's root: the board cannot change it */
        return board_guest_network(said_here, why_here);
    };
    start.hand_over = [&keep_fds, out, err](std::string &why_here) {
        for (int fd : keep_fds)
            if (fcntl(fd, F_SETFD, 0) != 0) {
                why_here = kx_errno_text("pass the launcher's pipes on", errno);
                return false;
            }
        /* no descriptor of the host's own reaches the namespace: standard
         * input is /dev/null, output and errors go through the launcher */
        const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null < 0 || dup2(null, 0) < 0 || (out >= 0 && dup2(out, 1) < 0) || (err >= 0 && dup2(err, 2) < 0)) {
            why_here = kx_errno_text("give the board its output", errno);
            return false;
        }
        return true;
    };
    return board_guest_start(start, said, why);
}

bool board_ns_inside()
{
    /* root of a board's user namespace, never the host's: the launcher's
     * part's, or the board's own below it (whose map the board sees
     * relative to the part's) */
    return getuid() == 0 && (board_guest_part_range(getpid()) != 0 || board_guest_is_board_side());
}

std::string board_ns_host_root()
{
    const char *r = getenv("KX_HOST_ROOT");
    return r != nullptr ? r : "";
}

std::string board_ns_shown(const std::string &path_inside)
{
    const std::string inside = kBoardNsRoot;
    const std::string host = board_ns_host_root();
    if (host.empty() || path_inside.compare(0, inside.size(), inside) != 0 ||
        (path_inside.size() > inside.size() && path_inside[inside.size()] != '/'))
        return path_inside;
    return host + path_inside.substr(inside.size());
}
