/*
 * board_ns.cpp - the board in a mount namespace of its own: the root taken,
 * checked and cleaned through descriptors on the host side, the namespace's
 * tree put together with the mount API (every mount made detached and put on
 * a descriptor), the namespace started with bubblewrap.
 *
 * Here: the folders and files of the root through descriptors, and the
 * namespace started. The other pieces (board_ns_parts.h says what they
 * share): board_ns_mounts.cpp (mounts through descriptors),
 * board_ns_paths.cpp (host paths a user gives), board_ns_folder.cpp (the
 * root's folder), board_ns_launcher.cpp (the launcher's own mount
 * namespace), board_ns_images.cpp (what holds an image) and
 * board_ns_take.cpp (the root taken and released).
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

/* Where the board's first process puts the system for bubblewrap, in a
 * mount namespace of its own: a folder every Debian host has, which every
 * user may enter. */
constexpr const char *kSystemPlace = "/mnt";

} // namespace

namespace board_ns_parts {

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
                 bool board)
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

} // namespace board_ns_parts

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
