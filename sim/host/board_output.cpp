/*
 * board_output.cpp - the board's output passed on, bounded and escaped.
 */
#include "board_output.h"

#include "board_root.h"
#include "shown_text.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

/* A tail's pieces are kept at most this long, so trimming its front moves
 * little. */
constexpr size_t kPieceBytes = 64 * 1024;

std::string size_text(uint64_t bytes)
{
    if (bytes != 0 && bytes % (1u << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    if (bytes != 0 && bytes % 1024 == 0)
        return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

/* Where the line that ends at end (exclusive) starts in text. */
size_t line_start(std::string_view text, size_t end)
{
    if (end < 2)
        return 0;
    const size_t nl = text.rfind('\n', end - 2);
    return nl == std::string_view::npos ? 0 : nl + 1;
}

} // namespace

/* A writer: the pieces to write on one of the launcher's descriptors, in
 * their order, and a thread that writes them one by one, waiting on the
 * host's end as long as it must (each descriptor has its own: a paused
 * output holds nothing on the other). It is shared with that thread, which
 * may outlive the BoardOutput of a launcher that gave up on its output. */
struct BoardOutput::Writer {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::string> pieces;
    bool writing = false; /* a piece is being written */
    bool broken = false;  /* the host's end is gone */
    bool ending = false;  /* no more pieces come */
    /* the stream whose line the last piece put on left unfinished, -1 at a
     * line's start (the launcher's thread alone reads and sets it) */
    int open = -1;
    std::function<void()> gone; /* called once the host's end has no reader */
    int fd = -1;
    /* what the host's end is: a pipe or a socket tells a reader gone
     * without a write (POLLERR for a pipe, POLLHUP or POLLERR for a
     * socket); 0 for anything else (a file, a terminal), which never does */
    mode_t kind = 0;

    void run(int fd)
    {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            changed.wait(held, [this] { return !pieces.empty() || ending; });
            if (pieces.empty())
                return;
            std::string bytes = std::move(pieces.front());
            pieces.pop_front();
            writing = true;
            const bool skip = broken;
            held.unlock();
            /* the host's end gone: nothing more can be shown on it */
            const bool written = skip || kx_write_all(fd, bytes.data(), bytes.size());
            if (!written && !skip && errno == EPIPE && gone)
                gone();
            held.lock();
            broken = broken || !written;
            writing = false;
            changed.notify_all();
        }
    }
    /* Waits until all is written, or give_up() says not to (asked every
     * 100 ms); true when all is. */
    bool flush(const std::function<bool()> &give_up)
    {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            if (ending || (pieces.empty() && !writing))
                return pieces.empty() && !writing;
            changed.wait_for(held, std::chrono::milliseconds(100));
            if (give_up && give_up())
                return false;
        }
    }
    void end()
    {
        std::lock_guard<std::mutex> held(lock);
        ending = true; /* the thread stops after what it is writing */
        changed.notify_all();
    }
    /* Whether the host's end has lost its reader, seen without a write
     * (poll with no event asked still reports the errors and hang-ups). */
    bool reader_gone() const
    {
        if (kind == 0)
            return false;
        struct pollfd p = {fd, 0, 0};
        if (poll(&p, 1, 0) != 1)
            return false;
        return (p.revents & POLLERR) != 0 || (kind == S_IFSOCK && (p.revents & POLLHUP) != 0);
    }
};

BoardOutput::BoardOutput(int out, int err, uint64_t head_bytes, uint64_t tail_bytes,
                         std::function<void(int stream)> gone)
    : head_bytes_(head_bytes), tail_bytes_(tail_bytes)
{
    const int fds[2] = {out, err};
    /* told once, whichever stream meets it first */
    auto told = std::make_shared<std::atomic<bool>>(false);
    /* both streams one file or pipe (2>&1, or a terminal both are on):
     * one writer keeps their pieces in order, each written whole before
     * the next */
    struct stat a, b;
    const bool one = fstat(out, &a) == 0 && fstat(err, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    for (int stream = 0; stream < 2; stream++) {
        if (stream == 1 && one) {
            writers_[1] = writers_[0];
            break;
        }
        writers_[stream] = std::make_shared<Writer>();
        writers_[stream]->fd = fds[stream];
        if (struct stat st; fstat(fds[stream], &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
            writers_[stream]->kind = st.st_mode & S_IFMT;
        if (gone)
            writers_[stream]->gone = [gone, told, stream] {
                if (!told->exchange(true))
                    gone(stream);
            };
        std::thread([writer = writers_[stream], fd = fds[stream]] { writer->run(fd); }).detach();
    }
}

BoardOutput::~BoardOutput()
{
    flush();
    for (const auto &writer : writers_)
        writer->end();
}

bool BoardOutput::flush(const std::function<bool()> &give_up)
{
    bool all = true;
    for (const auto &writer : writers_)
        all = writer->flush(give_up) && all;
    return all;
}

void BoardOutput::abandon()
{
    for (const auto &writer : writers_)
        writer->end();
}

void BoardOutput::look_at_readers()
{
    for (const auto &writer : writers_) {
        if (!writer->reader_gone())
            continue;
        {
            std::lock_guard<std::mutex> held(writer->lock);
            writer->broken = true; /* nothing more can be shown on it */
        }
        if (writer->gone)
            writer->gone();
    }
}

void BoardOutput::take(int stream, std::string_view bytes)
{
    std::string data = std::move(held_[stream]);
    data.append(bytes);
    const size_t hold = kx_shown_text_held_back(data);
    held_[stream] = data.substr(data.size() - hold);
    /* whole lines go on; the start of one waits for its end, unless it is
     * too long to wait for */
    std::string &line = line_[stream];
    const size_t from = line.size(); /* what was held holds no newline */
    line.append(data, 0, data.size() - hold);
    const size_t nl = std::string_view(line).substr(from).rfind('\n');
    size_t upto = nl == std::string_view::npos ? 0 : from + nl + 1;
    if (line.size() - upto >= kBoardOutputLineBytes)
        upto = line.size();
    if (upto == 0)
        return;
    forward(stream, std::string_view(line).substr(0, upto));
    line.erase(0, upto);
}

/* Bytes of whole lines (or a line's piece past its bound, or its unfinished
 * end) passed on while the head has room, then kept for the tail. */
void BoardOutput::forward(int stream, std::string_view bytes)
{
    if (!head_full_)
        pass(stream, bytes);
    else
        keep(stream, bytes);
}

void BoardOutput::pass(int stream, std::string_view bytes)
{
    /* line by line, while the head has room */
    std::string shown;
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t nl = bytes.find('\n', at);
        const size_t end = nl == std::string_view::npos ? bytes.size() : nl + 1;
        const std::string line = kx_shown_text(bytes.substr(at, end - at), true);
        if (passed_ + shown.size() + line.size() > head_bytes_) {
            head_full_ = true;
            break;
        }
        shown += line;
        at = end;
    }
    passed_ += shown.size();
    put(stream, shown);
    if (head_full_) {
        say("kxsim: the board's output passed " + size_text(head_bytes_) +
            ": no more of it is passed on as it comes; its last " + size_text(tail_bytes_) +
            " are shown when the board ends");
        keep(stream, bytes.substr(at));
    }
}

void BoardOutput::keep(int stream, std::string_view bytes)
{
    if (bytes.empty())
        return;
    if (tail_.empty() || tail_.back().stream != stream || tail_.back().bytes.size() >= kPieceBytes)
        tail_.push_back({stream, std::string()});
    tail_.back().bytes.append(bytes);
    tail_raw_ += bytes.size();
    /* only the last tail_bytes_ are kept; the front is dropped from a line's
     * start where its piece has one */
    while (tail_raw_ > tail_bytes_ && tail_raw_ - tail_.front().bytes.size() >= tail_bytes_) {
        tail_raw_ -= tail_.front().bytes.size();
        dropped_ += tail_.front().bytes.size();
        tail_.pop_front();
    }
    if (tail_raw_ > tail_bytes_) {
        std::string &front = tail_.front().bytes;
        size_t cut = static_cast<size_t>(tail_raw_ - tail_bytes_);
        if (const size_t nl = front.find('\n', cut); nl != std::string::npos)
            cut = nl + 1;
        front.erase(0, cut);
        tail_raw_ -= cut;
        dropped_ += cut;
        if (front.empty())
            tail_.pop_front();
    }
}

void BoardOutput::finish()
{
    /* the lines the board left unfinished: kept where the tail has room
     * for them, never in place of the whole lines before them (its summary) */
    for (int stream = 0; stream < 2; stream++) {
        std::string line = std::move(line_[stream]);
        line += held_[stream];
        line_[stream].clear();
        held_[stream].clear();
        if (head_full_ && tail_raw_ + line.size() > tail_bytes_)
            dropped_ += line.size();
        else
            forward(stream, line);
    }
    if (tail_.empty() && dropped_ == 0)
        return;
    /* the kept end, line by line from the last, each line whose shown text
     * still fits in the tail's bound (control bytes take four bytes shown):
     * one that does not (a flood's long line, one the board left
     * unfinished at its end) is dropped, not the lines before it */
    std::vector<Piece> shown; /* last first */
    uint64_t room = tail_bytes_;
    while (!tail_.empty()) {
        const Piece &piece = tail_.back();
        const std::string_view raw = piece.bytes;
        std::vector<std::string> lines; /* last first */
        for (size_t end = raw.size(); end > 0;) {
            const size_t start = line_start(raw, end);
            std::string line = end - start <= room ? kx_shown_text(raw.substr(start, end - start), true) : "";
            if (!line.empty() && line.size() <= room) {
                room -= line.size();
                lines.push_back(std::move(line));
            } else {
                dropped_ += end - start;
            }
            end = start;
        }
        std::string text;
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            text += *it;
        if (!text.empty())
            shown.push_back({piece.stream, std::move(text)});
        tail_.pop_back();
    }
    tail_raw_ = 0;
    if (dropped_ > 0)
        say("kxsim: " + std::to_string(dropped_) + " bytes of the board's output were dropped, past the " +
            size_text(head_bytes_) + " passed on as they came; the last " + size_text(tail_bytes_) +
            " it wrote follow");
    for (auto it = shown.rbegin(); it != shown.rend(); ++it)
        put(it->stream, it->bytes);
}

/* Text for one stream, after the other's unfinished line where both go
 * to one writer: that line is ended first. */
void BoardOutput::put(int stream, std::string_view shown)
{
    if (shown.empty())
        return;
    Writer &writer = *writers_[stream];
    std::string piece = writer.open >= 0 && writer.open != stream ? "\n" : "";
    piece.append(shown);
    writer.open = shown.back() == '\n' ? -1 : stream;
    std::lock_guard<std::mutex> held(writer.lock);
    if (writer.ending)
        return;
    writer.pieces.push_back(std::move(piece));
    writer.changed.notify_all();
}

void BoardOutput::say(const std::string &line, int stream)
{
    Writer &writer = *writers_[stream];
    /* at a line's start: one the board left unfinished is ended first */
    const bool at_start = writer.open < 0;
    writer.open = -1;
    put(stream, (at_start ? "" : "\n") + line + "\n");
}
