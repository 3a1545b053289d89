/*
 * board_files.cpp - the launcher's reads and writes of the board's files.
 */
#include "board_files.h"
#include "board_root.h"

#include "kx_board.h"
#include "kx_file.h"
#include "shown_text.h"

#include "kx/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

bool board_has_file(const std::string &board_path)
{
    const int fd = kx_open_state(board_path.c_str(), O_RDONLY);
    if (fd >= 0)
        close(fd);
    return fd >= 0;
}

namespace {

/* What is at a board path that is no regular file, found as the open
 * found it (inside the root, links followed there), never opened for
 * reading: "a FIFO in its place", "a folder in its place" ... */
std::string kind_at(const std::string &board_path)
{
    const int fd = kx_open(board_path.c_str(), O_PATH, 0);
    struct stat st;
    const bool known = fd >= 0 && fstat(fd, &st) == 0;
    if (fd >= 0)
        close(fd);
    if (!known)
        return "no regular file in its place";
    switch (st.st_mode & S_IFMT) {
    case S_IFIFO: return "a FIFO in its place";
    case S_IFDIR: return "a folder in its place";
    case S_IFCHR:
    case S_IFBLK: return "a device in its place";
    case S_IFSOCK: return "a socket in its place";
    default: return "no regular file in its place";
    }
}

/* A board file opened for reading (a regular file only) and its size;
 * where a name is there but was not opened, why. */
struct Opened {
    int fd = -1;
    long long size = -1;
    std::string not_read;
    explicit Opened(const std::string &board_path)
    {
        fd = kx_open_state(board_path.c_str(), O_RDONLY);
        if (fd < 0 && errno == KX_ENOTREG)
            not_read = kind_at(board_path);
        else if (fd < 0 && errno != ENOENT)
            not_read = std::string("not opened: ") + strerror(errno);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0)
            size = static_cast<long long>(st.st_size);
    }
    ~Opened()
    {
        if (fd >= 0)
            close(fd);
    }
    Opened(const Opened &) = delete;
    Opened &operator=(const Opened &) = delete;
};

/* pread(2) that goes on after a signal; what it read, 0 at the end or on
 * an error. */
size_t read_at(int fd, char *buf, size_t len, uint64_t at)
{
    for (;;) {
        const ssize_t n = pread(fd, buf, len, static_cast<off_t>(at));
        if (n >= 0)
            return static_cast<size_t>(n);
        if (errno != EINTR)
            return 0;
    }
}

} // namespace

BoardText board_read(const std::string &board_path, size_t max, size_t from)
{
    BoardText out;
    Opened f(board_path);
    out.not_read = f.not_read;
    if (f.fd < 0 || f.size < 0)
        return out;
    out.size = f.size;
    const uint64_t there = static_cast<uint64_t>(f.size) > from ? static_cast<uint64_t>(f.size) - from : 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(there, max));
    out.text.resize(want);
    size_t got = 0;
    while (got < want) {
        const size_t n = read_at(f.fd, out.text.data() + got, want - got, from + got);
        if (n == 0)
            break;
        got += n;
    }
    out.text.resize(got);
    /* a file that grew past its size at the open has more too */
    char probe;
    out.more = there > max || (got == want && read_at(f.fd, &probe, 1, from + got) == 1);
    return out;
}

BoardScan board_scan_lines(const std::string &board_path, uint64_t from, uint64_t max, bool last,
                           const std::function<void(std::string_view)> &each)
{
    BoardScan scan;
    Opened f(board_path);
    if (f.fd < 0 || f.size < 0 || static_cast<uint64_t>(f.size) <= from)
        return scan;
    const uint64_t there = static_cast<uint64_t>(f.size) - from;
    if (max == 0)
        max = kBoardPassBytes;
    const uint64_t end = from + std::min(there, max);
    scan.more = there > max;
    /* the buffer holds at most one line's piece and what follows it */
    std::vector<char> buf(kBoardLineBytes * 16);
    size_t held = 0; /* bytes in buf, not yet handed on */
    uint64_t read_to = from;
    for (;;) {
        if (read_to < end && held < buf.size()) {
            const size_t n =
                read_at(f.fd, buf.data() + held, static_cast<size_t>(std::min<uint64_t>(buf.size() - held, end - read_to)),
                        read_to);
            held += n;
            read_to += n;
            if (n == 0)
                read_to = end; /* cut short meanwhile */
        }
        /* every whole line held, and pieces of an over-long one */
        size_t used = 0;
        for (;;) {
            const char *begin = buf.data() + used;
            const size_t left = held - used;
            /* a line of kBoardLineBytes ends with its end in the byte after */
            const void *nl = memchr(begin, '\n', std::min(left, kBoardLineBytes + 1));
            if (nl != nullptr) {
                const size_t len = static_cast<size_t>(static_cast<const char *>(nl) - begin);
                each(std::string_view(begin, len));
                used += len + 1;
            } else if (left > kBoardLineBytes) {
                each(std::string_view(begin, kBoardLineBytes));
                used += kBoardLineBytes;
            } else {
                break;
            }
        }
        scan.taken += used;
        memmove(buf.data(), buf.data() + used, held - used);
        held -= used;
        if (read_to >= end && used == 0)
            break;
    }
    if (last && held > 0) {
        each(std::string_view(buf.data(), held));
        scan.taken += held;
    }
    return scan;
}

std::vector<std::string> board_new_lines(const std::string &board_path, size_t &seen)
{
    std::vector<std::string> lines;
    seen += board_scan_lines(board_path, seen, kBoardLookBytes, false,
                             [&lines](std::string_view line) { lines.emplace_back(line); })
                .taken;
    return lines;
}

bool board_number(std::string_view text, long long min, long long max, long long &value, std::string *why_not)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    const size_t after = text.find_last_not_of(" \t\r\n");
    const std::string_view word = first == std::string_view::npos ? std::string_view() : text.substr(first, after - first + 1);
    const bool minus = !word.empty() && word[0] == '-';
    const std::string_view digits = word.substr(minus ? 1 : 0);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        if (why_not != nullptr)
            *why_not = "\"" + board_value_shown(word) + "\" is not a whole number";
        return false;
    }
    /* read as far as it can be within the bounds: a longer one is out of them */
    const unsigned long long limit = minus ? (min < 0 ? static_cast<unsigned long long>(-(min + 1)) + 1 : 0)
                                           : (max > 0 ? static_cast<unsigned long long>(max) : 0);
    unsigned long long n = 0;
    bool over = false;
    for (const char c : digits) {
        const unsigned d = static_cast<unsigned>(c - '0');
        if (n > limit / 10 || (n == limit / 10 && d > limit % 10)) {
            over = true;
            break;
        }
        n = n * 10 + d;
    }
    const long long v = !minus ? static_cast<long long>(n) : n == 0 ? 0 : -static_cast<long long>(n - 1) - 1;
    if (over || v < min || v > max) {
        if (why_not != nullptr)
            *why_not = "\"" + board_value_shown(word) + "\" is out of " + std::to_string(min) + " to " +
                       std::to_string(max);
        return false;
    }
    value = v;
    return true;
}

std::string board_value_shown(std::string_view text)
{
    constexpr size_t kShownBytes = 40;
    if (text.size() <= kShownBytes)
        return kx_shown_text(text);
    return kx_shown_text(text.substr(0, kShownBytes)) + "...";
}

std::string board_line_kept(std::string_view line, size_t max)
{
    if (line.size() <= max)
        return std::string(line);
    /* a character the cut would split is left out whole */
    std::string_view kept = line.substr(0, max);
    kept.remove_suffix(kx_shown_text_held_back(kept));
    const size_t past = line.size() - kept.size();
    return std::string(kept) + " [cut: the line goes on for " + (line.size() >= kBoardLineBytes ? "at least " : "") +
           std::to_string(past) + " more bytes]";
}

namespace {

/* torvan keeps the minutes of parking left (MCU_PARKING_MINUTES as it
 * starts, a little below 0 where a parking outlasted them): a figure of
 * more than a week either way is none of its. */
constexpr long long kParkingTimeMaxMin = 7 * 24 * 60;

} // namespace

std::string board_parking_time_said(const BoardText &rectime)
{
    if (!rectime.not_read.empty())
        return "none torvan keeps (" + rectime.not_read + ")";
    if (rectime.text.empty() && rectime.size <= 0)
        return "none";
    long long minutes = 0;
    std::string why;
    if (rectime.more)
        why = "a file of " + std::to_string(rectime.size) + " bytes, longer than a figure";
    else if (board_number(rectime.text, -kParkingTimeMaxMin, kParkingTimeMaxMin, minutes, &why))
        return std::to_string(minutes) + " min";
    return "none torvan keeps (" + why + ")";
}

namespace {

int write_replacing(int root_fd, const std::string &board_path, const std::string &text, bool make_folders);

} // namespace

int board_write(const std::string &board_path, const std::string &text)
{
    /* the board's door: a new file beside, renamed over the name from the
     * folder's descriptor inside the root */
    return kx_write_state(board_path, text) == 0 ? 0 : -errno;
}

BoardFile::BoardFile(const std::string &board_path)
{
    fd_ = kx_open_state(board_path.c_str(), O_RDONLY);
    error_ = fd_ < 0 ? errno : 0;
    /* the program that is given the name runs through a shell: it must
     * inherit the descriptor */
    if (fd_ >= 0 && fcntl(fd_, F_SETFD, 0) != 0) {
        error_ = errno;
        close(fd_);
        fd_ = -1;
    }
}

BoardFile::~BoardFile()
{
    if (fd_ >= 0)
        close(fd_);
}

std::string BoardFile::name() const
{
    return fd_ >= 0 ? "/proc/self/fd/" + std::to_string(fd_) : std::string();
}

long long BoardFile::size() const
{
    struct stat st;
    return fd_ >= 0 && fstat(fd_, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

/* ---- the tree itself ---- */

namespace {

/* The root the forms work in: root_fd when one is given, else $KX_ROOT's
 * folder ("/" on the board), held by own. -1 with errno. */
int root_in(int root_fd, UniqueFd &own)
{
    if (root_fd >= 0)
        return root_fd;
    const char *root = kx_root();
    own.reset(open(root[0] != '\0' ? root : "/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    return own.get();
}

/* board_path as a name below the root: a host path under $KX_ROOT loses
 * the root, the leading '/' goes, and the root itself is ".". */
std::string below_root(const std::string &board_path)
{
    std::string path = kx_board_path_of(board_path.c_str());
    const size_t start = path.find_first_not_of('/');
    return start == std::string::npos ? std::string(".") : path.substr(start);
}

/* openat2 from the root's descriptor, resolved inside it, no magic link. */
int open_below(int root, const std::string &relative, int flags, mode_t mode = 0)
{
    struct open_how how = {};
    how.flags = static_cast<uint64_t>(flags) | O_CLOEXEC;
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(syscall(SYS_openat2, root, relative.c_str(), &how, sizeof(how)));
}

/* The folder of a name below the root (O_PATH, links on the way followed
 * inside the root, made first with make_folders) and the last name, which
 * is one name: never "", "." or "..". -1 with errno. */
int open_parent(int root, const std::string &board_path, std::string &last, bool make_folders)
{
    std::string relative = below_root(board_path);
    while (relative.size() > 1 && relative.back() == '/')
        relative.pop_back();
    const size_t slash = relative.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string(".") : relative.substr(0, slash);
    last = slash == std::string::npos ? relative : relative.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") {
        errno = EINVAL;
        return -1;
    }
    if (make_folders) {
        const int rc = board_make_folders("/" + parent, root);
        if (rc != 0) {
            errno = -rc;
            return -1;
        }
    }
    return open_below(root, parent, O_PATH | O_DIRECTORY);
}

BoardKind kind_of(mode_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFREG: return BoardKind::File;
    case S_IFDIR: return BoardKind::Folder;
    case S_IFIFO: return BoardKind::Fifo;
    case S_IFCHR:
    case S_IFBLK: return BoardKind::Device;
    case S_IFSOCK: return BoardKind::Socket;
    case S_IFLNK: return BoardKind::Link;
    default: return BoardKind::Other;
    }
}

BoardLook look_below(int root, const std::string &board_path, bool follow)
{
    BoardLook look;
    UniqueFd fd(open_below(root, below_root(board_path), O_PATH | (follow ? 0 : O_NOFOLLOW)));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
        look.error = errno;
        return look;
    }
    look.kind = kind_of(st.st_mode);
    if (look.kind == BoardKind::File)
        look.size = static_cast<long long>(st.st_size);
    return look;
}

std::string said_of(const BoardLook &look)
{
    switch (look.kind) {
    case BoardKind::File: return "";
    case BoardKind::None:
        return look.error == ENOENT || look.error == 0 ? "none" : std::string("not looked at: ") + strerror(look.error);
    case BoardKind::Folder: return "a folder in its place";
    case BoardKind::Fifo: return "a FIFO in its place";
    case BoardKind::Device: return "a device in its place";
    case BoardKind::Socket: return "a socket in its place";
    case BoardKind::Link: return "a link in its place";
    default: return "no regular file in its place";
    }
}

/* Removes the folder name of dir and all it holds, links taken, never
 * followed. 0 or -errno. */
int remove_tree(int dir, const std::string &name, int depth)
{
    if (depth > kBoardTreeDepth)
        return -ELOOP;
    const int fd = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? 0 : -errno;
    DIR *d = fdopendir(fd);
    if (d == nullptr) {
        const int e = errno;
        close(fd);
        return -e;
    }
    std::vector<std::string> names;
    while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    int rc = 0;
    for (const std::string &n : names) {
        if (unlinkat(dirfd(d), n.c_str(), 0) == 0 || errno == ENOENT)
            continue;
        const int r = errno == EISDIR ? remove_tree(dirfd(d), n, depth + 1) : -errno;
        if (rc == 0)
            rc = r;
    }
    closedir(d);
    if (rc != 0)
        return rc;
    return unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : -errno;
}

/* The folder that holds board_path's last name, opened inside the root
 * (root_fd's, or $KX_ROOT's for -1), with that name in last; -1 with errno. */
int parent_in_root(int root_fd, const std::string &board_path, std::string &last, bool make_folders)
{
    UniqueFd own;
    const int root = root_in(root_fd, own);
    return root < 0 ? -1 : open_parent(root, board_path, last, make_folders);
}

int write_replacing(int root_fd, const std::string &board_path, const std::string &text, bool make_folders)
{
    std::string last;
    UniqueFd dir(parent_in_root(root_fd, board_path, last, make_folders));
    if (dir.get() < 0)
        return -errno;
    /* made afresh beside the name, then renamed over whatever held it */
    const std::string tmp = last + ".new";
    if (unlinkat(dir.get(), tmp.c_str(), 0) != 0 && errno != ENOENT)
        return -errno;
    const int fd = openat(dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return -errno;
    const bool written = kx_write_all(fd, text.data(), text.size());
    const int saved = errno;
    close(fd);
    if (!written) {
        unlinkat(dir.get(), tmp.c_str(), 0);
        return -saved;
    }
    if (renameat(dir.get(), tmp.c_str(), dir.get(), last.c_str()) != 0) {
        const int err = errno;
        unlinkat(dir.get(), tmp.c_str(), 0);
        return -err;
    }
    return 0;
}

} // namespace

BoardLook board_look(const std::string &board_path, bool follow)
{
    UniqueFd own;
    const int root = root_in(-1, own);
    if (root < 0) {
        BoardLook look;
        look.error = errno;
        return look;
    }
    return look_below(root, board_path, follow);
}

std::string board_said_instead(const std::string &board_path)
{
    return said_of(board_look(board_path));
}

std::string board_not_read_note(const std::string &board_path)
{
    const std::string said = board_said_instead(board_path);
    return said.empty() || said == "none" ? std::string() : "; not read: " + said;
}

BoardListing board_list(const std::string &board_folder, size_t max, int root_fd)
{
    BoardListing out;
    UniqueFd own;
    const int root = root_in(root_fd, own);
    if (root < 0) {
        out.not_read = std::string("not opened: ") + strerror(errno);
        return out;
    }
    const int fd = open_below(root, below_root(board_folder), O_RDONLY | O_DIRECTORY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOTDIR) {
            const BoardLook look = look_below(root, board_folder, true);
            out.not_read = look.kind == BoardKind::File ? "a file in its place" : said_of(look);
        }
        else if (errno != ENOENT)
            out.not_read = std::string("not opened: ") + strerror(errno);
        return out;
    }
    DIR *d = fdopendir(fd);
    if (d == nullptr) {
        out.not_read = std::string("not listed: ") + strerror(errno);
        close(fd);
        return out;
    }
    out.found = true;
    while (dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        if (out.entries.size() >= max) {
            out.left++;
            continue;
        }
        BoardEntry entry;
        entry.name = e->d_name;
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.kind = kind_of(st.st_mode);
            if (entry.kind == BoardKind::File)
                entry.size = static_cast<long long>(st.st_size);
            entry.changed_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
        }
        out.entries.push_back(std::move(entry));
    }
    closedir(d);
    return out;
}

int board_remove(const std::string &board_path, bool tree, int root_fd)
{
    std::string last;
    UniqueFd dir(parent_in_root(root_fd, board_path, last, false));
    if (dir.get() < 0)
        return errno == ENOENT ? 0 : -errno;
    if (unlinkat(dir.get(), last.c_str(), 0) == 0 || errno == ENOENT)
        return 0;
    if (errno != EISDIR)
        return -errno;
    return tree ? remove_tree(dir.get(), last, 1) : -EISDIR;
}

int board_rename(const std::string &from, const std::string &to, int root_fd)
{
    UniqueFd own;
    const int root = root_in(root_fd, own);
    if (root < 0)
        return -errno;
    std::string from_last, to_last;
    UniqueFd from_dir(open_parent(root, from, from_last, false));
    if (from_dir.get() < 0)
        return -errno;
    UniqueFd to_dir(open_parent(root, to, to_last, false));
    if (to_dir.get() < 0)
        return -errno;
    return renameat(from_dir.get(), from_last.c_str(), to_dir.get(), to_last.c_str()) == 0 ? 0 : -errno;
}

int board_make_folders(const std::string &board_folder, int root_fd)
{
    UniqueFd own;
    const int root = root_in(root_fd, own);
    if (root < 0)
        return -errno;
    const std::string relative = below_root(board_folder);
    std::string done = ".";
    size_t at = 0;
    while (at < relative.size()) {
        size_t end = relative.find('/', at);
        if (end == std::string::npos)
            end = relative.size();
        const std::string name = relative.substr(at, end - at);
        at = end + 1;
        if (name.empty() || name == ".")
            continue;
        const std::string next = done + "/" + name;
        UniqueFd fd(open_below(root, next, O_PATH | O_DIRECTORY));
        if (fd.get() < 0 && errno == ENOENT && name != "..") {
            UniqueFd parent(open_below(root, done, O_PATH | O_DIRECTORY));
            if (parent.get() < 0)
                return -errno;
            if (mkdirat(parent.get(), name.c_str(), 0755) != 0 && errno != EEXIST)
                return -errno;
            fd.reset(open_below(root, next, O_PATH | O_DIRECTORY));
        }
        if (fd.get() < 0)
            return -errno;
        done = next;
    }
    return 0;
}

int board_write_at(int root_fd, const std::string &board_path, const std::string &text)
{
    return write_replacing(root_fd, board_path, text, true);
}

int board_make_fifo(const std::string &board_path, mode_t mode, int root_fd)
{
    std::string last;
    UniqueFd dir(parent_in_root(root_fd, board_path, last, true));
    if (dir.get() < 0)
        return -errno;
    if (mknodat(dir.get(), last.c_str(), S_IFIFO | (mode & 07777), 0) == 0)
        return 0;
    if (errno != EEXIST)
        return -errno;
    struct stat st;
    if (fstatat(dir.get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        /* a link leads elsewhere: the FIFO takes its name */
        if (unlinkat(dir.get(), last.c_str(), 0) != 0 || mknodat(dir.get(), last.c_str(), S_IFIFO | (mode & 07777), 0) != 0)
            return -errno;
    }
    return 0;
}

int board_append(const std::string &board_path, std::string_view text, uint64_t max)
{
    std::string last;
    UniqueFd dir(parent_in_root(-1, board_path, last, false));
    if (dir.get() < 0)
        return -errno;
    /* a link, FIFO, device or folder under the name is no record to add
     * to: refused as it is seen, and by the open's own check below where it
     * came meanwhile (a FIFO with no reader fails the open with ENXIO) */
    struct stat seen;
    if (fstatat(dir.get(), last.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(seen.st_mode))
        return S_ISDIR(seen.st_mode) ? -EISDIR : -KX_ENOTREG;
    const int opened =
        openat(dir.get(), last.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (opened < 0 && (errno == ELOOP || errno == ENXIO))
        return -KX_ENOTREG;
    UniqueFd fd(kx_keep_regular(opened, O_WRONLY));
    if (fd.get() < 0)
        return -errno;
    struct stat st;
    if (fstat(fd.get(), &st) != 0)
        return -errno;
    if (static_cast<uint64_t>(st.st_size) + text.size() > max)
        return -EFBIG;
    return kx_write_all(fd.get(), text.data(), text.size()) ? 0 : -errno;
}

int board_create(const std::string &board_path, mode_t mode)
{
    std::string last;
    UniqueFd dir(parent_in_root(-1, board_path, last, true));
    if (dir.get() < 0)
        return -errno;
    const int fd = openat(dir.get(), last.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    return fd >= 0 ? fd : -errno;
}

int board_root_fd(const std::string &root)
{
    return open(root.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}
