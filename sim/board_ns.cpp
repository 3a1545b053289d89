/*
 * board_ns.cpp - the board in a mount namespace of its own: the root taken
 * and cleaned through descriptors on the host side, the namespace started
 * with bubblewrap, the RAM disk made inside.
 */
#include "board_ns.h"

#include "board_guest.h"
#include "kx/unique_fd.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr const char *kRootMarker = ".kxboard-root";

/* What the board root's folder on the host holds: its images, the
 * camera's frames of a video run and the mount point of the namespace's
 * system; anything else an older launcher left goes. */
constexpr const char *kHostNames[] = {kRootMarker, "board.img", "card.img", "nand1.img", "config.img",
                                      "ns"};
/* The namespace's system (a small file system of the host's root, read-only
 * for the board): its mount points, and a file the loader's cache is bound
 * onto. The board's data is mounted on "board". */
constexpr const char *kSystemFolders[] = {"board", "proc", "dev", "tmp", "etc"};
/* Where the board's first process puts the system for bubblewrap, in a
 * mount namespace of its own: a folder every Debian host has, which every
 * user may enter. */
constexpr const char *kSystemPlace = "/mnt";
/* The host's devices the board's programs use as they are. */
constexpr const char *kHostDevices[] = {"null", "zero", "full", "random", "urandom", "tty"};
/* What a root file system links into /usr. */
constexpr std::pair<const char *, const char *> kUsrLinks[] = {
    {"bin", "usr/bin"}, {"sbin", "usr/sbin"}, {"lib", "usr/lib"}, {"lib64", "usr/lib64"}};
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

std::string errno_text(const std::string &what, int err)
{
    return what + ": " + strerror(err);
}

/* Removes name under dir with all it holds. Links are removed, never
 * followed. However deep the tree, only three descriptors are held: the
 * walk goes down one folder at a time and comes back up through "..",
 * checked against the folder it came from. false with the reason in err. */
bool remove_tree_at(int dir, const std::string &name, const std::string &shown, std::string &err)
{
    const mode_t kind = kind_at(dir, name.c_str());
    if (kind == 0)
        return errno == ENOENT || (err = errno_text("look at " + shown, errno), false);
    if (kind != S_IFDIR) {
        if (unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT)
            return true;
        err = errno_text("remove " + shown, errno);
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
        err = errno_text("open " + shown, errno);
        return false;
    }
    std::vector<std::string> names;
    for (;;) {
        if (!names_in(cur.get(), names)) {
            err = errno_text("read " + shown + " (" + std::to_string(up.size()) + " folders down)", errno);
            return false;
        }
        std::string down;
        for (const std::string &n : names) {
            if (kind_at(cur.get(), n.c_str()) == S_IFDIR) {
                down = n;
                break;
            }
            if (unlinkat(cur.get(), n.c_str(), 0) != 0 && errno != ENOENT) {
                err = errno_text("remove " + n + " in " + shown, errno);
                return false;
            }
        }
        if (!down.empty()) {
            struct stat st;
            UniqueFd next(open_folder_at(cur.get(), down.c_str()));
            if (next.get() < 0 || fstat(cur.get(), &st) != 0) {
                err = errno_text("open " + down + " in " + shown, errno);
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
            err = errno_text("remove a folder in " + shown, errno);
            return false;
        }
        up.pop_back();
        cur.reset(parent.release());
    }
    cur.reset();
    if (unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        err = errno_text("remove " + shown, errno);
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
        err = errno_text("read " + shown, errno);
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
        err = errno_text("make " + shown, errno);
        return -1;
    }
    int fd = open_folder_at(dir, name.c_str());
    if (fd < 0)
        err = errno_text("open " + shown + " (is it a folder?)", errno);
    return fd;
}

/* Gives what the host side made in the board's data to the board's root
 * user, so the board's programs may change it. */
void give_to_board(int dir, const char *name)
{
    fchownat(dir, name, kBoardHostUid, kBoardHostUid, AT_SYMLINK_NOFOLLOW);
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

/* Binds the host path host on at read-only (the bind itself; what is
 * mounted under the host path stays out). 0 or -errno. */
int bind_read_only_on(const std::string &host, const std::string &at)
{
    if (mount(host.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, at.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0)
        return -errno;
    return 0;
}

/* A read-only bind of a host path onto the system's path under sys
 * (made for it: a folder, or a file when the host path is one). */
bool bind_read_only(int sys, const std::string &shown_sys, const std::string &host, const std::string &inside,
                    std::string &err)
{
    struct stat st;
    if (stat(host.c_str(), &st) != 0) {
        err = errno_text("look at " + host, errno);
        return false;
    }
    const std::string rel = inside.substr(1);
    if (S_ISDIR(st.st_mode)) {
        int made = make_path_at(sys, rel, shown_sys + inside, err);
        if (made < 0)
            return false;
        close(made);
    } else {
        const size_t slash = rel.rfind('/');
        UniqueFd dir(slash == std::string::npos ? dup(sys)
                                                : make_path_at(sys, rel.substr(0, slash), shown_sys + inside, err));
        if (dir.get() < 0)
            return false;
        const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
        const int fd = openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            err = errno_text("make " + shown_sys + inside, errno);
            return false;
        }
        close(fd);
    }
    const std::string at = shown_sys + inside;
    if (int rc = bind_read_only_on(host, at); rc != 0) {
        err = errno_text("bind " + host + " read-only on " + at, -rc);
        return false;
    }
    return true;
}

/* The namespace's system on the folder ns (a descriptor): a small tmpfs of
 * the host's root with the mount points and the links a root file system
 * has; on it the board's RAM disk, a /dev with the host's harmless devices,
 * and read-only the host's /usr (with what its loader reads) and the
 * build's folders. All of it is made here, by the host's root: the board's
 * user need not reach any of the host's paths, and what it is given it
 * cannot take down. */
bool make_system(int ns, const std::vector<std::string> &host_folders, const std::string &shown, std::string &err)
{
    if (mount("tmpfs", fd_name(ns).c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0755") != 0) {
        err = errno_text("mount the board's system on " + shown, errno);
        return false;
    }
    UniqueFd sys(open((shown).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sys.get() < 0) {
        err = errno_text("open " + shown, errno);
        return false;
    }
    for (const char *folder : kSystemFolders) {
        int made = make_path_at(sys.get(), folder, shown + "/" + folder, err);
        if (made < 0)
            return false;
        close(made);
    }
    for (const auto &[name, target] : kUsrLinks)
        if (symlinkat(target, sys.get(), name) != 0) {
            err = errno_text("link " + shown + "/" + name, errno);
            return false;
        }
    /* the RAM disk first: a host folder under /tmp (a build there) is then
     * bound onto it, not hidden under it */
    const std::string ram = "size=" + std::to_string(kBoardRamDiskBytes) + ",mode=1777";
    if (mount("tmpfs", (shown + "/tmp").c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ram.c_str()) != 0) {
        err = errno_text("mount the board's RAM disk", errno);
        return false;
    }
    if (mount("tmpfs", (shown + "/dev").c_str(), "tmpfs", MS_NOSUID | MS_NOEXEC, "size=64k,mode=0755") != 0) {
        err = errno_text("mount the board's /dev", errno);
        return false;
    }
    for (const char *dev : kHostDevices) {
        const int fd = openat(sys.get(), (std::string("dev/") + dev).c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            err = errno_text(std::string("make ") + shown + "/dev/" + dev, errno);
            return false;
        }
        close(fd);
        const std::string host = std::string("/dev/") + dev, at = shown + "/dev/" + dev;
        if (mount(host.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            err = errno_text("bind " + host + " on " + at, errno);
            return false;
        }
    }
    std::vector<std::pair<std::string, std::string>> binds = {{"/usr", "/usr"}};
    for (const char *etc : {"/etc/alternatives", "/etc/ld.so.cache"})
        if (access(etc, F_OK) == 0)
            binds.push_back({etc, etc});
    for (const std::string &host : host_folders)
        if (usable_host_folder(host))
            binds.push_back({host, host});
    for (const auto &[host, inside] : binds)
        if (!bind_read_only(sys.get(), shown, host, inside, err))
            return false;
    return true;
}

} // namespace

bool board_ns_private_mounts(std::string &err)
{
    /* what the launcher mounts for its board is its own and ends with it */
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        err = errno_text("make the launcher's own mount namespace", errno);
        return false;
    }
    return true;
}

bool board_ns_take_root(const std::string &path, const BoardKeep &keep,
                        const std::vector<std::string> &host_folders, uint64_t card_bytes, BoardRoot &root,
                        std::string &err)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
        err = errno_text("open " + path, errno);
        return false;
    }
    /* a folder with something mounted on it (the images' view) is no root
     * to take */
    struct stat self, above;
    if (fstat(fd.get(), &self) == 0 && fstatat(fd.get(), "..", &above, 0) == 0 && self.st_dev != above.st_dev &&
        kind_at(fd.get(), "board.img") == 0 && kind_at(fd.get(), "sim") == S_IFDIR) {
        err = path + " has something mounted on it (the view of its images? scripts/board-view.sh --off " + path +
              " takes it down)";
        return false;
    }
    std::vector<std::string> names;
    if (!names_in(fd.get(), names)) {
        err = errno_text("read " + path, errno);
        return false;
    }
    /* an existing folder is reused only when an earlier run made it, so a
     * mistyped --root never wipes a user's folder */
    if (!names.empty() && kind_at(fd.get(), kRootMarker) != S_IFREG) {
        err = path + " exists and is not a board root made by kxsim; choose another --root";
        return false;
    }
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        err = errno == EWOULDBLOCK ? path + " is in use: the board of another kxsim runs on it (stop that "
                                            "launcher or choose another --root)"
                                   : errno_text("lock " + path, errno);
        return false;
    }
    /* the host's folder holds the images: anything else goes (the camera's
     * frames of an earlier video run, what an older launcher kept there) */
    for (const std::string &n : names) {
        bool kept = false;
        for (const char *k : kHostNames)
            kept = kept || n == k;
        if (!kept && !remove_tree_at(fd.get(), n, path + "/" + n, err))
            return false;
    }
    if (kind_at(fd.get(), kRootMarker) != S_IFREG) {
        const int marker = openat(fd.get(), kRootMarker, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        const std::string text = "a board root made by kxsim\n";
        if (marker < 0 || write(marker, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            err = errno_text("write " + path + "/" + kRootMarker, errno);
            if (marker >= 0)
                close(marker);
            return false;
        }
        close(marker);
    }

    /* the images: the state is kept (and cleaned below), the card and the
     * flash unless a fresh start asks for new ones */
    BoardRoot r;
    r.path = path;
    r.ns = path + "/ns";
    bool made[4] = {};
    const std::vector<BoardImage> images = board_images(card_bytes);
    for (size_t i = 0; i < images.size(); i++) {
        const BoardImage &img = images[i];
        if (!board_image_wait_free(fd.get(), img.file, 10000)) {
            err = path + "/" + img.file + " is still held by a loop device (the last board on it is still ending)";
            return false;
        }
        const bool fresh = (i == 1 && !keep.card) || (i >= 2 && !keep.nand);
        if (!board_image_make(fd.get(), img, fresh, made[i], err))
            return false;
    }
    UniqueFd ns(make_folder_at(fd.get(), "ns", r.ns, err));
    if (ns.get() < 0 || !make_system(ns.get(), host_folders, r.ns, err))
        return false;

    /* the board's data: its state, the card on the state's mnt, the flash
     * on the card's folders, each image on its mount point */
    UniqueFd sys(open(r.ns.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    for (size_t i = 0; i < images.size(); i++) {
        const BoardImage &img = images[i];
        const bool board_owned = i > 0; /* the mount points made in the board's data */
        UniqueFd at(make_path_at(sys.get(), img.mount, r.ns + "/" + img.mount, err, board_owned));
        if (at.get() < 0 || !board_image_mount(fd.get(), img, fd_name(at.get()), err))
            return false;
        UniqueFd top(open((r.ns + "/" + img.mount).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (top.get() < 0) {
            err = errno_text("open " + r.ns + "/" + img.mount, errno);
            return false;
        }
        /* a new image's lost+found is no folder of the board's */
        if (made[i])
            unlinkat(top.get(), "lost+found", AT_REMOVEDIR);
        if (i == 0) {
            /* what the last run left goes, but the card's state (the card
             * in its slot) */
            std::vector<std::string> top_kept = {"sim", "mnt"};
            if (!clean_folder(top.get(), path + "/board.img", top_kept, err))
                return false;
            if (UniqueFd simdir(open_folder_at(top.get(), "sim")); simdir.get() >= 0) {
                std::vector<std::string> sim_kept;
                if (keep.card)
                    sim_kept = {"card"};
                if (!clean_folder(simdir.get(), path + "/board.img/sim", sim_kept, err))
                    return false;
            }
            if (UniqueFd mnt(open_folder_at(top.get(), "mnt")); mnt.get() >= 0 &&
                                                                 !clean_folder(mnt.get(), path + "/board.img/mnt", {}, err))
                return false;
            for (const char *folder : {"sim", "mnt", "tmp"}) {
                UniqueFd made_fd(make_path_at(top.get(), folder, path + "/board.img/" + folder, err, true));
                if (made_fd.get() < 0)
                    return false;
            }
        }
        if (i == 1) {
            for (const char *folder : kCardFolders) {
                UniqueFd made_fd(make_path_at(top.get(), folder, path + "/card.img/" + folder, err, true));
                if (made_fd.get() < 0)
                    return false;
            }
            UniqueFd card_dir(open_folder_at(top.get(), ".card"));
            r.kept_card = !made[1] && card_dir.get() >= 0 && holds_files(card_dir.get());
        }
        if (i >= 2)
            r.kept_nand = r.kept_nand || (!made[i] && holds_files(top.get()));
    }
    /* the RAM disk is at /board/tmp too, where the board's programs name it */
    if (mount((r.ns + "/tmp").c_str(), (r.ns + "/board/tmp").c_str(), nullptr, MS_BIND, nullptr) != 0) {
        err = errno_text("bind the RAM disk on " + r.ns + "/board/tmp", errno);
        return false;
    }
    /* the system stays as the host made it */
    if (mount(nullptr, r.ns.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0) {
        err = errno_text("make the board's system read-only", errno);
        return false;
    }
    r.fd = open((r.ns + "/board").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (r.fd < 0) {
        err = errno_text("open the board's data in " + r.ns, errno);
        return false;
    }
    r.host_fd = fd.release();
    root = std::move(r);
    return true;
}

void board_ns_release_root(BoardRoot &root)
{
    if (root.fd >= 0)
        close(root.fd);
    root.fd = -1;
    if (!root.ns.empty()) {
        /* the images are written back and let go before the lock is */
        const std::vector<BoardImage> images = board_images(0);
        umount2((root.ns + "/board/tmp").c_str(), 0);
        for (const std::string &bound : root.host_binds)
            umount2(bound.c_str(), 0);
        root.host_binds.clear();
        for (auto it = images.rbegin(); it != images.rend(); ++it)
            umount2((root.ns + "/" + it->mount).c_str(), 0);
        umount2(root.ns.c_str(), MNT_DETACH);
        root.ns.clear();
    }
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
    /* under a temporary name first, renamed over what held the name: the
     * name is only ever the last run's file or this one, whole */
    const std::string temporary = std::string(".") + name + ".new";
    if (unlinkat(root.host_fd, temporary.c_str(), 0) != 0 && errno != ENOENT)
        return -errno;
    if (linkat(fd, "", root.host_fd, temporary.c_str(), AT_EMPTY_PATH) != 0) {
        if (errno != EXDEV)
            return -errno;
        /* another file system than the root's folder's: copied */
        UniqueFd copy(openat(root.host_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             0644));
        if (copy.get() < 0)
            return -errno;
        std::vector<char> buf(1 << 20);
        int failed = 0;
        for (off_t at = 0; failed == 0;) {
            const ssize_t got = pread(fd, buf.data(), buf.size(), at);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                failed = got < 0 ? errno : 0;
                break;
            }
            at += got;
            for (const char *p = buf.data(), *end = p + got; p < end && failed == 0;) {
                const ssize_t n = write(copy.get(), p, static_cast<size_t>(end - p));
                if (n > 0)
                    p += n;
                else if (errno != EINTR)
                    failed = errno;
            }
        }
        if (failed != 0) {
            unlinkat(root.host_fd, temporary.c_str(), 0);
            return -failed;
        }
    }
    if (renameat(root.host_fd, temporary.c_str(), root.host_fd, name) != 0) {
        const int e = errno;
        unlinkat(root.host_fd, temporary.c_str(), 0);
        return -e;
    }
    return 0;
}

int board_ns_bind_host_file(BoardRoot &root, const char *name, const std::string &relative)
{
    const int fd = board_ns_create_file(root, relative);
    if (fd < 0)
        return fd;
    close(fd);
    const std::string host = fd_name(root.host_fd) + "/" + name;
    const std::string at = root.ns + "/board/" + relative;
    if (int rc = bind_read_only_on(host, at); rc != 0)
        return rc;
    root.host_binds.push_back(at);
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

pid_t board_ns_start(const BoardRoot &root, const BoardCgroup &cgroup, const std::vector<std::string> &env, const std::vector<int> &keep_fds, int out, int err,
                     const std::vector<std::string> &argv, std::string &said, std::string &why)
{
    /* the namespace's "/" is the system the host side made (made over
     * kSystemPlace before the child becomes the board's user, so no host
     * path has to be within the board user's reach): bound whole with what
     * is mounted on it, the board's data at /board writable; then the board's own
     * processes at /proc and pseudo-terminals of its own at /dev/pts (the
     * serial lines; no host terminal is there) */
    std::vector<std::string> av = {"bwrap", "--bind", kSystemPlace, "/", "--proc", "/proc", "--dev", "/dev",
                                   "--remount-ro", "/dev"};
    av.insert(av.end(), {"--unshare-pid", "--unshare-ipc", "--unshare-uts", "--die-with-parent", "--cap-drop", "ALL"});
    for (const std::string &cap : board_guest_caps())
        av.insert(av.end(), {"--cap-add", cap});
    av.insert(av.end(), {"--chdir", "/"});
    av.insert(av.end(), argv.begin(), argv.end());

    std::vector<char *> args;
    for (const std::string &a : av)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    /* bubblewrap, and so every program of the board, starts with the
     * environment given and nothing of the launcher's own (the host user's
     * home, tokens, terminal settings) */
    std::vector<char *> envp;
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    /* the child makes its namespaces and says how it went on a pipe before
     * it runs bubblewrap */
    int up[2], down[2], report[2];
    if (pipe2(up, O_CLOEXEC) != 0 || pipe2(down, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0) {
        why = errno_text("pipe", errno);
        return -1;
    }
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        why = errno_text("fork", errno);
        return -1;
    }
    if (pid == 0) {
        close(up[0]);
        close(down[1]);
        close(report[0]);
        auto fail = [&](const std::string &text) {
            [[maybe_unused]] ssize_t n = write(report[1], text.data(), text.size());
            _exit(126);
        };
        /* a session of its own: a terminal's Ctrl-C or hang-up reaches the
         * launcher, which ends the board in order */
        setsid();
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD})
            signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        /* the launcher's end is the board's too, from here on */
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() == 1)
            _exit(126);
        if (int rc = board_cgroup_enter(cgroup); rc != 0)
            fail(errno_text("enter the board's cgroup", -rc));
        /* the system at a place the board's user can reach (the root's
         * folder may lie in one it may not enter), in a mount namespace of
         * this process's own, whose copy bubblewrap makes the board's */
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(root.ns.c_str(), kSystemPlace, nullptr, MS_BIND | MS_REC, nullptr) != 0)
            fail(errno_text(std::string("put the board's system at ") + kSystemPlace, errno));
        std::string said_here, why_here;
        if (board_guest_enter(up[1], down[0], said_here, why_here) != 0)
            fail(why_here);
        if (!said_here.empty()) {
            const std::string line = "said:" + said_here + "\n";
            [[maybe_unused]] ssize_t n = write(report[1], line.data(), line.size());
        }
        for (int fd : keep_fds)
            if (fcntl(fd, F_SETFD, 0) != 0)
                _exit(126);
        /* no descriptor of the host's own reaches the namespace: standard
         * input is /dev/null, output and errors go through the launcher */
        const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null < 0 || dup2(null, 0) < 0 || (out >= 0 && dup2(out, 1) < 0) || (err >= 0 && dup2(err, 2) < 0))
            _exit(126);
        execve(kBoardBwrap, args.data(), envp.data());
        fail(errno_text(std::string("run ") + kBoardBwrap, errno));
    }
    close(up[1]);
    close(down[0]);
    close(report[1]);
    bool mapped = board_guest_map_user(pid, up[0], down[1], why);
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

bool board_ns_inside()
{
    /* root of the board's user namespace, never the host's */
    return board_guest_user(getpid());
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
