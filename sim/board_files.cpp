/*
 * board_files.cpp - the launcher's reads and writes of the board's files.
 */
#include "board_files.h"

#include "kx_board.h"
#include "kx_file.h"
#include "shown_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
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
