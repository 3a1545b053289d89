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
    for (int stream = 0; stream < 2; stream++) {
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
    const std::string_view whole(data.data(), data.size() - hold);
    if (!head_full_)
        pass(stream, whole);
    else
        keep(stream, whole);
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
    for (int stream = 0; stream < 2; stream++) {
        const std::string held = std::move(held_[stream]);
        held_[stream].clear();
        if (!head_full_)
            pass(stream, held);
        else
            keep(stream, held);
    }
    if (tail_.empty() && dropped_ == 0)
        return;
    /* the kept end, line by line from the last, as far as its shown text
     * fits in the tail's bound (control bytes take four bytes shown) */
    std::vector<Piece> shown; /* last first */
    uint64_t room = tail_bytes_;
    bool full = false;
    while (!tail_.empty()) {
        const Piece &piece = tail_.back();
        const std::string_view raw = piece.bytes;
        size_t from = raw.size();
        while (!full && from > 0) {
            const size_t start = line_start(raw, from);
            const size_t size = kx_shown_text(raw.substr(start, from - start), true).size();
            if (size > room) {
                full = true;
                break;
            }
            room -= size;
            from = start;
        }
        dropped_ += from;
        if (from < raw.size())
            shown.push_back({piece.stream, kx_shown_text(raw.substr(from), true)});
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

void BoardOutput::put(int stream, std::string_view shown)
{
    if (shown.empty())
        return;
    ends_line_ = shown.back() == '\n';
    Writer &writer = *writers_[stream];
    std::lock_guard<std::mutex> held(writer.lock);
    if (writer.ending)
        return;
    writer.pieces.emplace_back(shown);
    writer.changed.notify_all();
}

void BoardOutput::say(const std::string &line, int stream)
{
    put(stream, (ends_line_ ? "" : "\n") + line + "\n");
}
