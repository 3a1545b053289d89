/*
 * board_output.h - what the board writes on its standard output and errors,
 * as the launcher passes it on to the host.
 *
 * The board's part of the launcher prints its progress and its summary
 * through two pipes the launcher reads. Any program of the board may take
 * either pipe (it may trace the namespace's first process) and write into
 * it whatever it likes, as much as it likes. So the launcher passes the
 * board's text on through one BoardOutput:
 *   - every byte it passes on is shown with its control bytes escaped
 *     (shown_text.h): the host's terminal gets printable text, newlines and
 *     tabs only;
 *   - it passes on at most kBoardOutputHeadBytes of shown text as it comes,
 *     then keeps only the last kBoardOutputTailBytes the board wrote (the
 *     end of the run, where the summary is), shown once the board's streams
 *     have ended, each of its lines whose shown text fits in that bound;
 *     what lies between (and a line too long to show there) is read,
 *     counted and dropped, and a line says how much.
 * A long run's whole summary is far under either figure (a day's drive
 * lists some 3,000 recordings, well under 1 MiB), so an honest board never
 * meets them; a board that floods its output takes no more of the host's
 * disk or terminal than they allow.
 *
 * Lines stay whole: what the board writes of a line is held until its end
 * comes (a read of a pipe may end anywhere in a line), up to
 * kBoardOutputLineBytes of a line that never ends, and the launcher's own
 * lines go at a line's start. Where the output and the errors are one file
 * or pipe (kxsim 2>&1 | less), both go through one writer in their order,
 * each piece written whole before the next: a line of one is never split
 * by the other's. A line the board left unfinished (at its end, or past
 * its bound) is ended before the other stream's text follows it.
 *
 * The launcher never waits on its own output: a terminal paused (Ctrl-S), a
 * pipe nobody reads for a while, would otherwise hold its watch over the
 * host's disk and its stops. What it passes on is written by a thread of
 * its own for each stream, which waits for the host's end as long as it
 * must; what it cannot write yet is held meanwhile, within the same bounds.
 * A host's end whose reader went away (kxsim | head) is told to the
 * launcher once, which takes it as a stop: when a write meets it, or when
 * the launcher looks at its ends (look_at_readers), which it does every
 * round of its watch, so that a reader gone is seen at once even while the
 * board prints nothing.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

/* What is passed on as it comes, and what is kept of the end, in bytes of
 * shown text. */
constexpr uint64_t kBoardOutputHeadBytes = 6ull << 20;
constexpr uint64_t kBoardOutputTailBytes = 2ull << 20;
/* The most of a line held back for its end: a longer one is passed on in
 * pieces of this, as a line left unfinished. */
constexpr size_t kBoardOutputLineBytes = 64 * 1024;

class BoardOutput {
  public:
    /* The board's output goes on to out, its errors to err (the launcher's
     * own), and the launcher's lines on what it dropped to err; out and err
     * may be the same file or pipe. gone, when given, is called once (from
     * a writer's thread) with the stream whose reader went away (a write
     * met EPIPE; 0 where both streams are one). */
    BoardOutput(int out, int err, uint64_t head_bytes = kBoardOutputHeadBytes,
                uint64_t tail_bytes = kBoardOutputTailBytes, std::function<void(int stream)> gone = nullptr);
    /* Waits until everything passed on is written (flush), unless the
     * launcher gave up on its output (abandon). */
    ~BoardOutput();
    BoardOutput(const BoardOutput &) = delete;
    BoardOutput &operator=(const BoardOutput &) = delete;

    /* Bytes read from one of the board's streams: 0 its output, 1 its
     * errors. Its whole lines go on; the start of a line waits for the
     * rest. */
    void take(int stream, std::string_view bytes);
    /* The board's streams have ended: what was held back of a line or a
     * character, the kept end of the output and a line on what was
     * dropped. */
    void finish();

    /* A line of the launcher's own, on its errors (stream 1) or its output
     * (0), on a line of its own (not counted in the bound): at a line's
     * start, whatever the board left unfinished. */
    void say(const std::string &line, int stream = 1);

    /* Waits until everything passed on so far is written, or until
     * give_up() (asked every 100 ms) says not to wait any longer: true
     * when it is written. */
    bool flush(const std::function<bool()> &give_up = nullptr);
    /* What is not written yet is left to the writer (the process is about
     * to end): nothing waits for it. */
    void abandon();

    /* Looks at the host's ends without writing to them: one whose reader
     * went away (a pipe whose last reader closed it, a socket whose peer
     * did) is told to gone as a write's EPIPE is, once for both streams,
     * and nothing more is written to it. A file or a terminal never tells
     * one. Never waits. */
    void look_at_readers();

    /* Bytes of the board's that were not passed on. */
    uint64_t dropped() const { return dropped_; }

  private:
    struct Piece {
        int stream;
        std::string bytes; /* as the board wrote them, whole characters */
    };
    void forward(int stream, std::string_view bytes);
    void pass(int stream, std::string_view bytes);
    void keep(int stream, std::string_view bytes);
    void put(int stream, std::string_view shown);

    struct Writer; /* a thread that writes one stream, and what it has to write */
    /* one for each stream, or the same one twice where both go to one
     * file or pipe */
    std::shared_ptr<Writer> writers_[2];
    uint64_t head_bytes_, tail_bytes_;
    uint64_t passed_ = 0;   /* shown bytes passed on as they came */
    bool head_full_ = false;
    std::string held_[2];   /* the start of a character the next read may complete */
    std::string line_[2];   /* the start of a line the next reads may end (whole characters) */
    std::deque<Piece> tail_; /* the last bytes the board wrote, once the head is full */
    uint64_t tail_raw_ = 0;
    uint64_t dropped_ = 0;
};
