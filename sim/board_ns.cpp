/*
 * board_ns.cpp - the board in a mount namespace of its own: the root taken
 * and cleaned through descriptors on the host side, the namespace started
 * with bubblewrap, the RAM disk made inside.
 */
#include "board_ns.h"

#include "kx/unique_fd.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr const char *kRootMarker = ".kxboard-root";

/* The namespace's mount points in the root: folders, and files that a
 * device or a host file is bound onto. */
constexpr const char *kMountFolders[] = {"board", "usr", "proc", "dev", "dev/pts", "tmp", "sim",
                                         "etc", "etc/alternatives"};
constexpr const char *kMountFiles[] = {"dev/ptmx", "dev/null",   "dev/zero",       "dev/full",
                                       "dev/random", "dev/urandom", "dev/tty", "etc/ld.so.cache"};
/* The host's devices the board's programs use as they are (the command
 * server's sandboxes get them too: bubblewrap's private /dev is made of
 * these). */
constexpr const char *kHostDevices[] = {"/dev/null",   "/dev/zero", "/dev/full",
                                        "/dev/random", "/dev/urandom", "/dev/tty"};
/* What a root file system links into /usr. */
constexpr std::pair<const char *, const char *> kUsrLinks[] = {
    {"bin", "usr/bin"}, {"sbin", "usr/sbin"}, {"lib", "usr/lib"}, {"lib64", "usr/lib64"}};
/* The capabilities the board's programs keep: root's over files, processes,
 * memory locks, priorities and System V objects, and mounting (the RAM disk,
 * the pseudo-terminals and the command server's sandboxes). Left out is what
 * reaches past a mount namespace (a file opened by its handle, raw I/O, a
 * module, a device node of the host's disks, BPF) or changes the host itself
 * (its clock, its network, a reboot). */
constexpr const char *kCapsKept[] = {
    "CAP_CHOWN",    "CAP_DAC_OVERRIDE", "CAP_FOWNER",     "CAP_FSETID",       "CAP_KILL",
    "CAP_SETGID",   "CAP_SETUID",       "CAP_SETPCAP",    "CAP_IPC_LOCK",     "CAP_IPC_OWNER",
    "CAP_SYS_CHROOT", "CAP_SYS_ADMIN",  "CAP_SYS_NICE",   "CAP_SYS_RESOURCE", "CAP_NET_BIND_SERVICE"};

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

/* The folder a relative path names under dir, each folder on the way made
 * when missing and none of them a link. */
int make_path_at(int dir, const std::string &relative, const std::string &shown, std::string &err)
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
    return slash == std::string::npos ? dup(root.fd) : make_path_at(root.fd, relative.substr(0, slash), relative, err);
}

bool usable_host_folder(const std::string &path)
{
    struct stat st;
    return !path.empty() && path[0] == '/' && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

bool board_ns_take_root(const std::string &path, const BoardKeep &keep,
                        const std::vector<std::string> &host_folders, BoardRoot &root, std::string &err)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
        err = errno_text("open " + path, errno);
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

    /* what the last run left goes, but the card in its slot and the flash */
    BoardRoot r;
    r.path = path;
    std::vector<std::string> top = {"sim", "mnt"};
    if (!clean_folder(fd.get(), path, top, err))
        return false;
    for (const char *folder : {"sim", "mnt"}) {
        UniqueFd sub(open_folder_at(fd.get(), folder));
        if (sub.get() < 0)
            continue;
        std::vector<std::string> kept;
        if (std::string(folder) == "sim" && keep.card)
            kept = {"card"};
        if (std::string(folder) == "mnt" && keep.card)
            kept.push_back("mmc");
        if (std::string(folder) == "mnt" && keep.nand)
            kept.insert(kept.end(), {"nand1", "config"});
        if (!clean_folder(sub.get(), path + "/" + folder, kept, err))
            return false;
        if (std::string(folder) == "sim")
            r.kept_card = kind_at(sub.get(), "card") == S_IFDIR;
        else
            r.kept_nand = kind_at(sub.get(), "nand1") == S_IFDIR || kind_at(sub.get(), "config") == S_IFDIR;
    }

    /* the namespace's mount points, and the links a root file system has */
    for (const char *folder : kMountFolders) {
        int made = make_path_at(fd.get(), folder, path + "/" + folder, err);
        if (made < 0)
            return false;
        close(made);
    }
    for (const std::string &host : host_folders) {
        if (!usable_host_folder(host))
            continue;
        int made = make_path_at(fd.get(), host.substr(1), path + host, err);
        if (made < 0)
            return false;
        close(made);
    }
    r.fd = fd.release();
    for (const char *file : kMountFiles) {
        const int made = board_ns_create_file(r, file);
        if (made < 0) {
            err = errno_text("make " + path + "/" + file, -made);
            board_ns_release_root(r);
            return false;
        }
        close(made);
    }
    for (const auto &[name, target] : kUsrLinks)
        if (symlinkat(target, r.fd, name) != 0) {
            err = errno_text("link " + path + "/" + name, errno);
            board_ns_release_root(r);
            return false;
        }
    if (int rc = board_ns_write_file(r, kRootMarker, "a board root made by kxsim\n"); rc != 0) {
        err = errno_text("write " + path + "/" + kRootMarker, -rc);
        board_ns_release_root(r);
        return false;
    }
    root = std::move(r);
    return true;
}

void board_ns_release_root(BoardRoot &root)
{
    if (root.fd >= 0)
        close(root.fd);
    root.fd = -1;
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
    return fd >= 0 ? fd : -errno;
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

int board_ns_link_file(const BoardRoot &root, const std::string &from, const std::string &to)
{
    std::string from_name, to_name;
    UniqueFd a(parent_of(root, from, from_name)), b(parent_of(root, to, to_name));
    if (a.get() < 0 || b.get() < 0)
        return -errno;
    unlinkat(b.get(), to_name.c_str(), 0);
    return linkat(a.get(), from_name.c_str(), b.get(), to_name.c_str(), 0) == 0 ? 0 : -errno;
}

pid_t board_ns_start(const BoardRoot &root, const std::vector<std::string> &host_folders,
                     const std::vector<std::string> &env, const std::vector<int> &keep_fds, int out, int err,
                     const std::vector<std::string> &argv, std::string &why)
{
    /* the root by its path: a descriptor of the host's folder must not reach
     * the namespace (its ".." is the host's) */
    std::vector<std::string> av = {"bwrap", "--bind", root.path, "/", "--bind", root.path, kBoardNsRoot,
                                   "--ro-bind", "/usr", "/usr", "--ro-bind-try", "/etc/alternatives",
                                   "/etc/alternatives", "--ro-bind-try", "/etc/ld.so.cache",
                                   "/etc/ld.so.cache"};
    /* the board's RAM disk first: a host folder under /tmp (a build there)
     * is then bound onto it, not hidden under it */
    av.insert(av.end(), {"--size", std::to_string(kBoardRamDiskBytes), "--perms", "1777", "--tmpfs", "/tmp"});
    for (const std::string &host : host_folders)
        if (usable_host_folder(host))
            av.insert(av.end(), {"--ro-bind", host, host});
    av.insert(av.end(), {"--proc", "/proc"});
    for (const char *dev : kHostDevices)
        av.insert(av.end(), {"--dev-bind", dev, dev});
    av.insert(av.end(), {"--unshare-pid", "--unshare-ipc", "--unshare-uts", "--die-with-parent", "--cap-drop", "ALL"});
    for (const char *cap : kCapsKept)
        av.insert(av.end(), {"--cap-add", cap});
    for (const std::string &e : env) {
        const size_t eq = e.find('=');
        av.insert(av.end(), {"--setenv", e.substr(0, eq), eq == std::string::npos ? "" : e.substr(eq + 1)});
    }
    av.insert(av.end(), {"--unsetenv", "TMPDIR", "--chdir", "/"});
    av.insert(av.end(), argv.begin(), argv.end());

    std::vector<char *> args;
    for (const std::string &a : av)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        why = errno_text("fork", errno);
        return -1;
    }
    if (pid == 0) {
        /* a session of its own: a terminal's Ctrl-C or hang-up reaches the
         * launcher, which ends the board in order */
        setsid();
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD})
            signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int fd : keep_fds)
            if (fcntl(fd, F_SETFD, 0) != 0)
                _exit(126);
        /* no descriptor of the host's own reaches the namespace: standard
         * input is /dev/null, output and errors go through the launcher */
        const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null < 0 || dup2(null, 0) < 0 || (out >= 0 && dup2(out, 1) < 0) || (err >= 0 && dup2(err, 2) < 0))
            _exit(126);
        execvp("bwrap", args.data());
        _exit(127);
    }
    return pid;
}

int board_ns_inside_mounts(std::string &why)
{
    /* pseudo-terminals of the board's own: the serial lines, and no host terminal */
    if (mount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC, "newinstance,ptmxmode=0666,mode=0620") != 0) {
        why = errno_text("mount the board's pseudo-terminals on /dev/pts", errno);
        return -errno;
    }
    if (mount("/dev/pts/ptmx", "/dev/ptmx", nullptr, MS_BIND, nullptr) != 0) {
        why = errno_text("bind /dev/pts/ptmx on /dev/ptmx", errno);
        return -errno;
    }
    /* the RAM disk (made at /tmp with the namespace) seen at /board/tmp
     * too, where the board's programs name it; without what is bound on it */
    const std::string tmp = std::string(kBoardNsRoot) + "/tmp";
    if (mount("/tmp", tmp.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        why = errno_text("bind the RAM disk on " + tmp, errno);
        return -errno;
    }
    return 0;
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
