/*
 * board_output_test.cpp - the board's output as the host gets it: escaped,
 * whole characters, and no more than its bound.
 */
#include "board_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

/* A file in memory standing for the launcher's output or errors. */
struct Sink {
    int fd = memfd_create("board-output-test", MFD_CLOEXEC);
    ~Sink() { close(fd); }
    std::string text() const
    {
        std::string s;
        char buf[65536];
        ssize_t n;
        for (off_t at = 0; (n = pread(fd, buf, sizeof buf, at)) > 0; at += n)
            s.append(buf, static_cast<size_t>(n));
        return s;
    }
};

bool has_raw_control(const std::string &text)
{
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f)
            return true;
    return false;
}

} // namespace

TEST(BoardOutput, TextIsPassedOnEscapedWithItsCharactersWhole)
{
    struct Case {
        std::vector<std::string> reads; /* of the board's output, one after the other */
        std::string out;
        const char *why;
    } cases[] = {
        {{"recordings on the card: 3\n", "  normal/a.avi\n"}, "recordings on the card: 3\n  normal/a.avi\n",
         "plain lines as they are"},
        {{"12:00 echo \x1b]0;title\x07\x1b[31m\t=> status 0\n"},
         "12:00 echo \\x1b]0;title\\x07\\x1b[31m\t=> status 0\n", "a command's title and colour shown"},
        {{"caf\xc3", "\xa9\n"}, "caf\xc3\xa9\n", "a character split between two reads"},
        {{"\xe2\x86", "\x92", " ok\n"}, "\xe2\x86\x92 ok\n", "split over three reads"},
        {{"end \xe2\x86"}, "end \\xe2\\x86", "a character the board never finished"},
        {{"\xc2", "\x9b" "31m\n"}, "\\xc2\\x9b31m\n", "a C1 control split between reads"},
    };
    for (const Case &c : cases) {
        Sink out, err;
        BoardOutput board(out.fd, err.fd);
        for (const std::string &r : c.reads)
            board.take(0, r);
        board.finish();
        board.flush();
        EXPECT_EQ(out.text(), c.out) << c.why;
        EXPECT_EQ(err.text(), "") << c.why;
        EXPECT_EQ(board.dropped(), 0u) << c.why;
    }
}

/* A board that writes far more than the bound: the host gets the first
 * bytes as they come and the last ones at the end (the summary), the rest
 * counted and said, and never more than the bound. */
TEST(BoardOutput, AFloodIsCutToItsHeadAndTailAndWhatWasDroppedIsSaid)
{
    constexpr uint64_t kHead = 4096, kTail = 2048;
    struct Case {
        std::string flood; /* written over and over */
        const char *why;
    } cases[] = {
        {"flood line of plain text\n", "lines"},
        {"\x1b[2J\x1b]0;owned\x07\r\x7f\xff", "control bytes only, no newline"},
        {std::string(100000, 'x'), "one long line"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        Sink out, err;
        BoardOutput board(out.fd, err.fd, kHead, kTail);
        uint64_t wrote = 0;
        const std::string start = "kxsim: board root /r, scenario drive\n";
        board.take(0, start);
        wrote += start.size();
        for (int i = 0; i < 2000; i++) {
            board.take(i % 3 == 0 ? 1 : 0, c.flood);
            wrote += c.flood.size();
        }
        std::string summary = "\n== Summary ==\n";
        for (int i = 0; i < 20; i++)
            summary += "  normal/2026121" + std::to_string(i) + "_I1.avi 2.6 MB RIFF ok\n";
        board.take(0, summary);
        wrote += summary.size();
        board.finish();
        board.flush();

        const std::string shown = out.text(), said = err.text();
        EXPECT_LE(shown.size() + said.size(), kHead + kTail + 512) << "the bound and the launcher's two lines";
        EXPECT_FALSE(has_raw_control(shown + said));
        EXPECT_EQ(shown.rfind(start, 0), 0u) << "the head is passed on";
        EXPECT_NE(shown.find(summary), std::string::npos) << "the summary at the end is whole";
        EXPECT_GT(board.dropped(), wrote - kHead - kTail - summary.size());
        EXPECT_LT(board.dropped(), wrote);
        EXPECT_NE(said.find(std::to_string(board.dropped()) + " bytes of the board's output were dropped"),
                  std::string::npos)
            << said;
    }
}

/* An output nobody reads for a while (a paused terminal, a pipe left
 * unread): the launcher never waits on it, the other stream flows on, and
 * once it is read again everything held is there, in its order. */
TEST(BoardOutput, AnOutputLeftUnreadHoldsNothingUp)
{
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    Sink err;
    std::string sent;
    {
        BoardOutput board(fds[1], err.fd);
        const auto start = std::chrono::steady_clock::now();
        /* far more than a pipe holds, then a line of the launcher's own */
        for (int i = 0; i < 4000; i++) {
            const std::string line = "line " + std::to_string(i) + " of the board's progress\n";
            board.take(0, line);
            sent += line;
        }
        board.say("kxsim: the board's power is cut");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "nothing waited";
        EXPECT_FALSE(board.flush([] { return true; })) << "a flush that gives up says so";
        /* the other stream is not held by the one left unread */
        for (int waited = 0; waited < 10000 && err.text().empty(); waited += 10)
            usleep(10000);
        EXPECT_EQ(err.text(), "kxsim: the board's power is cut\n");
        /* read again: all of it comes, and the end waits for it */
        std::thread reader([&] {
            char buf[65536];
            std::string got;
            for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
                got.append(buf, static_cast<size_t>(n));
            EXPECT_EQ(got, sent);
        });
        board.finish();
        EXPECT_TRUE(board.flush());
        close(fds[1]);
        reader.join();
    }
    close(fds[0]);
}

/* The reader of the output gone (kxsim | head): told once, with the stream,
 * whatever is written after; the other stream goes on. */
TEST(BoardOutput, AReaderGoneIsToldOnce)
{
    signal(SIGPIPE, SIG_IGN);
    int pipefd[2];
    ASSERT_EQ(pipe2(pipefd, O_CLOEXEC), 0);
    Sink err;
    std::atomic<int> told{0}, stream{-1};
    {
        BoardOutput shown(pipefd[1], err.fd, kBoardOutputHeadBytes, kBoardOutputTailBytes, [&](int s) {
            stream = s;
            told++;
        });
        close(pipefd[0]);
        for (int i = 0; i < 3; i++)
            shown.take(0, "a line nobody reads\n");
        shown.take(1, "an error\n");
        shown.finish();
        EXPECT_TRUE(shown.flush());
    }
    close(pipefd[1]);
    EXPECT_EQ(told.load(), 1);
    EXPECT_EQ(stream.load(), 0);
    EXPECT_EQ(err.text(), "an error\n");
}

/* The reader gone while nothing is written (the board printing nothing for
 * a long while): a look at the host's ends tells it, once, for a pipe whose
 * reader closed it and a socket whose peer did; a file, or a pipe still
 * read, never tells one. */
TEST(BoardOutput, AReaderGoneIsSeenWithoutAWrite)
{
    signal(SIGPIPE, SIG_IGN);
    struct Case {
        const char *what;
        bool socket;      /* a socket pair, else a pipe */
        bool reader_goes; /* the other end closed */
        bool file;        /* a file in memory instead of either */
        bool told;
    } cases[] = {
        {"a pipe whose reader went away", false, true, false, true},
        {"a socket whose peer went away", true, true, false, true},
        {"a pipe still read", false, false, false, false},
        {"a socket whose peer is there", true, false, false, false},
        {"a file", false, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int ends[2] = {-1, -1};
        Sink file;
        if (!c.file) {
            ASSERT_EQ(c.socket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) : pipe2(ends, O_CLOEXEC), 0);
        }
        /* the launcher writes on ends[1] (a pipe's write end), the reader holds ends[0] */
        const int out = c.file ? file.fd : ends[1];
        Sink err;
        std::atomic<int> told{0}, stream{-1};
        {
            BoardOutput shown(out, err.fd, kBoardOutputHeadBytes, kBoardOutputTailBytes, [&](int s) {
                stream = s;
                told++;
            });
            if (c.reader_goes)
                close(ends[0]);
            for (int round = 0; round < 3; round++)
                shown.look_at_readers();
            EXPECT_EQ(told.load(), c.told ? 1 : 0);
            if (c.told) {
                EXPECT_EQ(stream.load(), 0);
                /* a write meeting it afterwards tells it no more */
                shown.take(0, "a line nobody reads\n");
                shown.finish();
                EXPECT_TRUE(shown.flush());
                EXPECT_EQ(told.load(), 1);
            }
        }
        for (int fd : ends)
            if (fd >= 0 && !(fd == ends[0] && c.reader_goes))
                close(fd);
    }
}

namespace {

/* The lines of text (split at its newlines; a last one without its newline
 * counted as a line too). */
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t nl = text.find('\n', at);
        const size_t end = nl == std::string::npos ? text.size() : nl;
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

/* Whether want appears in got in its order (other lines between). */
bool in_order(const std::vector<std::string> &got, const std::vector<std::string> &want)
{
    size_t k = 0;
    for (const std::string &line : got)
        if (k < want.size() && line == want[k])
            k++;
    return k == want.size();
}

} // namespace

/* The board's output and errors read in pieces that end anywhere in a line
 * (a pipe's reads do), and the launcher's own lines said between them on
 * either stream: where both go to one pipe (kxsim 2>&1 | awk) read slowly,
 * or one file, each line comes whole, none inside another, each stream's
 * lines in their order; where they go to two files, each is whole there.
 * Long lines (more than a pipe writes at once), characters split between
 * reads, and lines the board leaves unfinished at its end are among them,
 * and a line of the launcher's after the end starts a line of its own. */
TEST(BoardOutput, LinesOfTheOutputAndTheErrorsNeverSplitEachOther)
{
    signal(SIGPIPE, SIG_IGN);
    enum class To { OnePipe, OnePipeTwoDescriptors, OneFile, TwoFiles };
    struct Case {
        const char *what;
        To to;
    } cases[] = {
        {"both on one pipe, read slowly", To::OnePipe},
        {"the errors a copy of the output's descriptor (2>&1)", To::OnePipeTwoDescriptors},
        {"both on one file", To::OneFile},
        {"each on a file of its own", To::TwoFiles},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        /* the board's lines of each stream, the launcher's said between */
        std::mt19937 random(7);
        std::vector<std::string> board[2], launcher[2];
        std::string text[2];
        for (int stream = 0; stream < 2; stream++) {
            for (int i = 0; i < 400; i++) {
                std::string line = std::string(stream == 0 ? "[out " : "[err ") + std::to_string(i) + "] caf\xc3\xa9 ";
                /* now and then longer than a pipe takes in one write */
                const size_t more = i % 37 == 0 ? 20000 + random() % 30000 : random() % 300;
                line += std::string(more, static_cast<char>('a' + i % 26)) + "]";
                board[stream].push_back(line);
                text[stream] += line + "\n";
            }
            /* left unfinished at the board's end */
            board[stream].push_back(stream == 0 ? "[out unfinished" : "[err unfinished");
            text[stream] += board[stream].back();
        }

        int pipefd[2] = {-1, -1};
        Sink file[2];
        int fds[2] = {-1, -1};
        switch (c.to) {
        case To::OnePipe:
        case To::OnePipeTwoDescriptors:
            ASSERT_EQ(pipe2(pipefd, O_CLOEXEC), 0);
            fds[0] = pipefd[1];
            fds[1] = c.to == To::OnePipe ? pipefd[1] : fcntl(pipefd[1], F_DUPFD_CLOEXEC, 0);
            break;
        case To::OneFile:
            fds[0] = fds[1] = file[0].fd;
            break;
        case To::TwoFiles:
            fds[0] = file[0].fd;
            fds[1] = file[1].fd;
            break;
        }
        /* a slow reader: small reads, a pause now and then */
        std::string got;
        std::thread reader;
        if (pipefd[0] >= 0)
            reader = std::thread([&] {
                char buf[1024];
                int reads = 0;
                for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) {
                    got.append(buf, static_cast<size_t>(n));
                    if (++reads % 64 == 0)
                        usleep(2000);
                }
            });
        {
            BoardOutput shown(fds[0], fds[1]);
            /* both streams read in pieces of every size, one after the
             * other, the launcher's lines between */
            size_t at[2] = {0, 0};
            int said = 0;
            while (at[0] < text[0].size() || at[1] < text[1].size()) {
                const int stream = at[1] >= text[1].size() || (at[0] < text[0].size() && random() % 2 == 0) ? 0 : 1;
                const size_t size = std::min<size_t>(1 + random() % 5000, text[stream].size() - at[stream]);
                shown.take(stream, std::string_view(text[stream]).substr(at[stream], size));
                at[stream] += size;
                if (random() % 40 == 0) {
                    const int to = static_cast<int>(random() % 2);
                    launcher[to].push_back("kxsim: the launcher's line " + std::to_string(said++));
                    shown.say(launcher[to].back(), to);
                }
            }
            shown.finish();
            launcher[1].push_back("kxsim: said after the end");
            shown.say(launcher[1].back());
            EXPECT_TRUE(shown.flush());
        }
        if (pipefd[0] >= 0) {
            close(pipefd[1]);
            if (fds[1] != pipefd[1])
                close(fds[1]);
            reader.join();
            close(pipefd[0]);
        }

        auto expect_whole = [&](const std::string &shown_text, std::vector<int> streams) {
            const std::vector<std::string> lines = lines_of(shown_text);
            std::multiset<std::string> want;
            for (int s : streams)
                for (const auto *set : {&board[s], &launcher[s]})
                    want.insert(set->begin(), set->end());
            std::multiset<std::string> seen(lines.begin(), lines.end());
            size_t strangers = 0;
            for (const std::string &line : lines)
                if (want.count(line) == 0 && strangers++ < 3)
                    ADD_FAILURE() << "a line split or joined: " << line.substr(0, 120);
            EXPECT_EQ(strangers, 0u);
            EXPECT_TRUE(seen == want) << "each line once";
            for (int s : streams) {
                EXPECT_TRUE(in_order(lines, board[s])) << "the board's lines of stream " << s << " in their order";
                EXPECT_TRUE(in_order(lines, launcher[s])) << "the launcher's lines on stream " << s << " in their order";
            }
        };
        switch (c.to) {
        case To::OnePipe:
        case To::OnePipeTwoDescriptors: expect_whole(got, {0, 1}); break;
        case To::OneFile: expect_whole(file[0].text(), {0, 1}); break;
        case To::TwoFiles:
            expect_whole(file[0].text(), {0});
            expect_whole(file[1].text(), {1});
            break;
        }
    }
}
