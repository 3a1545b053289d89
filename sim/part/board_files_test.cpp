/*
 * board_files_test.cpp - what the launcher's part reads of the board's
 * state, left as a board program that wrote anything there would leave
 * it: sizes past what a screen can be or a file holds, counts and numbers
 * no stand-in writes, garbage, files cut short, files of a tebibyte (with
 * holes: on no disk), FIFOs, and locks held for ever. Each is bounded
 * before use and said; nothing waits for ever or sizes anything by it.
 */
#include "board_files.h"
#include "board_gps.h"
#include "board_sounds.h"
#include "board_warnings.h"
#include "gui_watch.h"
#include "power_down_wait.h"
#include "screen_png.h"

#include "kx_board.h"
#include "kx_card.h"
#include "kx_devmodels.h"
#include "kx_fb.h"
#include "kx_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr off_t kTebibyte = off_t{1} << 40;

class BoardReads : public kxtest::BoardTest {
  protected:
    void put(const std::string &board_path, const std::string &text) const
    {
        unlink(board.path(board_path).c_str());
        kxtest::write_file(board.path(board_path), text);
    }
    /* A file that says it holds size bytes, text at its start, the rest a
     * hole: as large as a board program may make one, on no disk. */
    void put_sparse(const std::string &board_path, off_t size, const std::string &text = "") const
    {
        put(board_path, text);
        ASSERT_EQ(truncate(board.path(board_path).c_str(), size), 0) << board_path;
    }
    void put_fifo(const std::string &board_path) const
    {
        unlink(board.path(board_path).c_str());
        ASSERT_EQ(mkfifo(board.path(board_path).c_str(), 0644), 0) << board_path;
    }
    void TearDown() override { kx_set_state_lock_bound_ms(-1); }
};

/* How long a call took. */
template <typename F> std::chrono::milliseconds took(F &&f)
{
    const auto begin = Clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
}

} // namespace

/* ---- reads of a file and of its lines ---------------------------------------------- */

TEST_F(BoardReads, AReadTakesNoMoreThanItsBoundOfWhatTheFileHolds)
{
    put("/sim/exact", "0123456789");
    put_sparse("/sim/huge", kTebibyte, "head");
    ASSERT_EQ(mkdir(board.path("/sim/folder").c_str(), 0755), 0);
    put_fifo("/sim/fifo");
    const struct {
        const char *file;
        size_t max;
        size_t from;
        std::string text;
        bool more;
        long long size;
    } cases[] = {
        {"/sim/missing", 100, 0, "", false, -1},
        {"/sim/fifo", 100, 0, "", false, -1}, /* not waited on */
        {"/sim/folder", 100, 0, "", false, -1},
        {"/sim/exact", 10, 0, "0123456789", false, 10},
        {"/sim/exact", 4, 0, "0123", true, 10},
        {"/sim/exact", 4, 8, "89", false, 10},
        {"/sim/exact", 4, 20, "", false, 10},
        {"/sim/huge", 4, 0, "head", true, kTebibyte},
        {"/sim/huge", 6, 0, std::string("head\0\0", 6), true, kTebibyte},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " max " + std::to_string(c.max) + " from " + std::to_string(c.from));
        const BoardText got = board_read(c.file, c.max, c.from);
        EXPECT_EQ(got.text, c.text);
        EXPECT_EQ(got.more, c.more);
        EXPECT_EQ(got.size, c.size);
    }
}

TEST_F(BoardReads, LinesAreHandedOnInBoundedPiecesAndAPassEndsWithinItsBytes)
{
    /* a line of 10 MiB, then two short ones, the last without its end */
    const std::string long_line(10 << 20, 'x');
    put("/sim/log", long_line + "\nshort\nlast");
    size_t pieces = 0, longest = 0;
    std::vector<std::string> tail;
    BoardScan scan = board_scan_lines("/sim/log", 0, 0, false, [&](std::string_view line) {
        pieces++;
        longest = std::max(longest, line.size());
        if (line.size() < kBoardLineBytes)
            tail.emplace_back(line);
    });
    EXPECT_EQ(pieces, (10u << 20) / kBoardLineBytes + 1) << "the long line in pieces, then the short one";
    EXPECT_EQ(longest, kBoardLineBytes);
    EXPECT_EQ(tail, (std::vector<std::string>{"short"})) << "the last line waits for its end";
    EXPECT_EQ(scan.taken, long_line.size() + 7);
    EXPECT_FALSE(scan.more);
    tail.clear();
    board_scan_lines("/sim/log", scan.taken, 0, true, [&](std::string_view line) { tail.emplace_back(line); });
    EXPECT_EQ(tail, (std::vector<std::string>{"last"})) << "handed on at the end of a whole pass";

    /* a record of a tebibyte: one pass reads what the board's state disk
     * can hold, and says there is more */
    put_sparse("/sim/huge", kTebibyte, "first\n");
    size_t lines = 0;
    std::string first;
    const auto spent = took([&] {
        scan = board_scan_lines("/sim/huge", 0, 0, true, [&](std::string_view line) {
            if (lines++ == 0)
                first = line;
        });
    });
    EXPECT_EQ(first, "first");
    EXPECT_TRUE(scan.more);
    EXPECT_EQ(scan.taken, kBoardPassBytes);
    RecordProperty("pass_over_a_tebibyte_ms", static_cast<int>(spent.count()));

    /* a record the board floods: each look takes at most kBoardLookBytes,
     * the looks after it the rest, in order */
    std::string flood;
    for (int i = 0; flood.size() < 3 * kBoardLookBytes; i++)
        flood += "line " + std::to_string(i) + "\n";
    put("/sim/flood", flood);
    size_t seen = 0, looks = 0, taken = 0;
    std::string again;
    for (std::vector<std::string> got; !(got = board_new_lines("/sim/flood", seen)).empty(); looks++) {
        for (const std::string &l : got) {
            again += l + "\n";
            taken += l.size() + 1;
        }
        EXPECT_LE(taken, (looks + 1) * kBoardLookBytes);
    }
    EXPECT_EQ(looks, 4u);
    EXPECT_EQ(seen, flood.size());
    EXPECT_EQ(again, flood);
    put_fifo("/sim/fifo");
    EXPECT_TRUE(board_new_lines("/sim/fifo", seen = 0).empty()) << "not waited on";
}

/* A line of a board's log the summary quotes (torvan's key lines) is kept
 * whole up to its bound and never cut without a mark: torvan's reason at
 * the end of a long line stays. */
TEST(BoardLineKept, WholeUpToItsBoundAndCutOnlyWithAMarkThatSaysHowMuchWent)
{
    const std::string alert = "[torvan.adas.cpp:212(adas_watch):: Alert! driver assistance off: the ADAS engine has "
                              "ended (its pid file names no running engine), the warnings are shown off]";
    const std::string eight_x(8, 'x');
    const struct {
        std::string line;
        size_t max;
        std::string kept;
    } cases[] = {
        {"", 16, ""},
        {alert, 1024, alert}, /* past the 160 bytes it was once cut at */
        {eight_x, 8, eight_x},
        {eight_x + "yz", 8, eight_x + " [cut: the line goes on for 2 more bytes]"},
        /* a character of two bytes across the cut goes whole to the cut part */
        {"abcdefg\xc3\xa9h", 8, "abcdefg [cut: the line goes on for 3 more bytes]"},
        /* a piece of a longer line than a pass hands on whole */
        {std::string(kBoardLineBytes, 'p'), 1024,
         std::string(1024, 'p') + " [cut: the line goes on for at least " + std::to_string(kBoardLineBytes - 1024) +
             " more bytes]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line.substr(0, 40));
        EXPECT_EQ(board_line_kept(c.line, c.max), c.kept);
    }
}

TEST(BoardNumber, TakesAWholeNumberWithinItsBoundsAndSaysAnyOtherShown)
{
    const struct {
        const char *text;
        long long min, max;
        bool ok;
        long long value;
        const char *said;
    } cases[] = {
        {"42", 0, 100, true, 42, ""},
        {" 7\n", 0, 100, true, 7, ""},
        {"-3", -10, 10, true, -3, ""},
        {"0", 0, 0, true, 0, ""},
        {"-9223372036854775808", LLONG_MIN, LLONG_MAX, true, LLONG_MIN, ""},
        {"9223372036854775807", LLONG_MIN, LLONG_MAX, true, LLONG_MAX, ""},
        {"9223372036854775808", LLONG_MIN, LLONG_MAX, false, 0, "\"9223372036854775808\" is out of"},
        {"4000000000", 0, INT_MAX, false, 0, "\"4000000000\" is out of 0 to 2147483647"},
        {"101", 0, 100, false, 0, "\"101\" is out of 0 to 100"},
        {"-1", 0, 100, false, 0, "\"-1\" is out of 0 to 100"},
        {"99999999999999999999999999999999", 0, 100, false, 0, "is out of 0 to 100"},
        {"", 0, 100, false, 0, "\"\" is not a whole number"},
        {"-", 0, 100, false, 0, "is not a whole number"},
        {"--1", -10, 100, false, 0, "is not a whole number"},
        {"1e3", 0, 10000, false, 0, "\"1e3\" is not a whole number"},
        {"0x10", 0, 100, false, 0, "is not a whole number"},
        {"12 13", 0, 100, false, 0, "is not a whole number"},
        {"\x1b[31m5", 0, 100, false, 0, "\"\\x1b[31m5\" is not a whole number"},
        {"123456789012345678901234567890123456789012345678901234567890x", 0, 100, false, 0,
         "\"1234567890123456789012345678901234567890...\" is not"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        long long value = 0;
        std::string why;
        EXPECT_EQ(board_number(c.text, c.min, c.max, value, &why), c.ok);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        } else {
            EXPECT_NE(why.find(c.said), std::string::npos) << why;
        }
    }
}

TEST_F(BoardReads, TheParkingTimeIsAFigureOfTorvansOrSaidAsWhatTheCardHolds)
{
    put_sparse("/mnt/mmc/rec/huge", kTebibyte, "120");
    put_fifo("/mnt/mmc/rec/pipe");
    /* what the board left under the name: a file with content, or else */
    enum class There { Nothing, File, Fifo, Folder, LinkToFifo };
    const struct {
        There there;
        const char *content;
        const char *said;
    } cases[] = {
        {There::Nothing, nullptr, "none"},
        {There::File, "", "none"},
        {There::File, "120", "120 min"},
        {There::File, "-2", "-2 min"},
        {There::File, "4000000000", "none torvan keeps (\"4000000000\" is out of -10080 to 10080)"},
        {There::File, "12\x1b]0;x\x07", "none torvan keeps (\"12\\x1b]0;x\\x07\" is not a whole number)"},
        /* not waited on, and not said to be nothing */
        {There::Fifo, nullptr, "none torvan keeps (a FIFO in its place)"},
        {There::Folder, nullptr, "none torvan keeps (a folder in its place)"},
        {There::LinkToFifo, nullptr, "none torvan keeps (a FIFO in its place)"},
    };
    const std::string rectime = board.path("/mnt/mmc/rec/rectime");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content != nullptr ? c.content : "(no file: " + std::to_string(static_cast<int>(c.there)) + ")");
        unlink(rectime.c_str());
        rmdir(rectime.c_str());
        switch (c.there) {
        case There::Nothing: break;
        case There::File: put("/mnt/mmc/rec/rectime", c.content); break;
        case There::Fifo: put_fifo("/mnt/mmc/rec/rectime"); break;
        case There::Folder: ASSERT_EQ(mkdir(rectime.c_str(), 0755), 0); break;
        case There::LinkToFifo: ASSERT_EQ(symlink("/mnt/mmc/rec/pipe", rectime.c_str()), 0); break;
        }
        BoardText read;
        EXPECT_LT(took([&] { read = board_read("/mnt/mmc/rec/rectime", kBoardParkingTimeBytes); }), 10s);
        EXPECT_EQ(board_parking_time_said(read), c.said);
    }
    EXPECT_EQ(board_parking_time_said(board_read("/mnt/mmc/rec/huge", kBoardParkingTimeBytes)),
              "none torvan keeps (a file of 1099511627776 bytes, longer than a figure)");
}

/* ---- the screens ---------------------------------------------------------------- */

namespace {

/* The LCD and the GUI's first layer, by their screen information in the
 * model's state file and their pixels' file. */
struct Screen {
    const char *name;
    const char *state;
    const char *pixels;
};
constexpr Screen kLcd = {"lcd", "/sim/fb0", "/dev/fb0"};
constexpr Screen kGui = {"gfb0", "/sim/fb1", "/dev/fb1"};

} // namespace

TEST_F(BoardReads, AScreenIsSizedOnlyWhereItsSidesAreAPanelsAndItsFileHoldsIt)
{
    const size_t panel = 240 * 320 * 4;
    const struct {
        const char *state;
        off_t pixels; /* the pixels' file's size; -1 a FIFO */
        bool read;
        bool out_of_bounds;
        const char *said;
    } cases[] = {
        {"xres=240 yres=320 phys=0x0\n", static_cast<off_t>(panel), true, false, ""},
        {"xres=4000000000 yres=4000000000 phys=0x0\n", static_cast<off_t>(panel), false, true,
         "its screen information is out of bounds: 4000000000 x 4000000000 pixels (a side is 1 to 4096)"},
        {"xres=30000 yres=30000 phys=0x0\n", static_cast<off_t>(panel), false, true,
         "out of bounds: 30000 x 30000 pixels"},
        {"xres=30000 yres=30000 phys=0x0\n", kTebibyte, false, true, "out of bounds: 30000 x 30000 pixels"},
        {"xres=-1 yres=320 phys=0x0\n", static_cast<off_t>(panel), false, true, "4294967295 x 320 pixels"},
        {"xres=4097 yres=1 phys=0x0\n", kTebibyte, false, true, "4097 x 1 pixels"},
        {"xres=4096 yres=4096 phys=0x0\n", kTebibyte, false, true,
         "4096 x 4096 pixels, more than a screen of the board shows (1920 x 1080)"},
        {"xres=1920 yres=1080 phys=0x0\n", static_cast<off_t>(panel), false, true,
         "shorter than its screen: 307200 bytes for 1920 x 1080 pixels in rows of 7680 bytes"},
        {"xres=240 yres=320 phys=0x0\n", static_cast<off_t>(panel) - 1, false, true, "shorter than its screen"},
        {"xres=240 yres=320 phys=0x0\n", 0, false, true, "shorter than its screen: 0 bytes"},
        {"xres=240 yres=320 phys=0x0\n", -1, false, false, "a FIFO in its place"},
        {"xres=0 yres=320 phys=0x0\n", static_cast<off_t>(panel), false, false, "no 32-bit screen information"},
        {"xres=garbage\n", static_cast<off_t>(panel), false, false, "no 32-bit screen information"},
    };
    for (const Screen &screen : {kLcd, kGui})
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(screen.name) + ": " + c.state + " in a file of " + std::to_string(c.pixels));
            put(screen.state, c.state);
            if (c.pixels < 0)
                put_fifo(screen.pixels);
            else
                put_sparse(screen.pixels, c.pixels);
            /* in a child whose memory is bounded as the part's is by the
             * board's: a picture sized by the state's word would not fit */
            const int rc = kxtest::in_child([&] {
                if (kxtest::limit_address_space(size_t{256} << 20) != 0)
                    return 9;
                ScreenPicture pic;
                std::string err;
                bool bounds = false;
                const bool read = screen_read(screen.name, pic, err, &bounds);
                if (read != c.read || bounds != c.out_of_bounds)
                    return 2;
                if (!read && err.find(c.said) == std::string::npos) {
                    fprintf(stderr, "said: %s\n", err.c_str());
                    return 3;
                }
                return read && pic.argb.size() != 240u * 320u ? 4 : 0;
            });
            EXPECT_EQ(rc, 0);
        }
}

TEST_F(BoardReads, TheLcdsPortraitMemoryIsSeenUprightAndTheHdmiRecordIsBoundedToo)
{
    /* each pixel of the panel's memory holds its own index */
    std::string memory(240 * 320 * 4, '\0');
    for (uint32_t i = 0; i < 240 * 320; i++)
        memcpy(&memory[size_t{i} * 4], &i, 4);
    put("/sim/fb0", "xres=240 yres=320 phys=0x0\n");
    put("/dev/fb0", memory);
    ScreenPicture pic;
    std::string err;
    ASSERT_TRUE(screen_read("lcd", pic, err)) << err;
    ASSERT_EQ(pic.width, 320u);
    ASSERT_EQ(pic.height, 240u);
    size_t wrong = 0;
    for (uint32_t y = 0; y < pic.height; y++)
        for (uint32_t x = 0; x < pic.width; x++) {
            uint32_t col = 0, row = 0;
            kx_fb_lcd_upright(240, 320, x, y, &col, &row);
            wrong += (pic.at(x, y) & 0xFFFFFF) != ((row * 240 + col) & 0xFFFFFF);
        }
    EXPECT_EQ(wrong, 0u) << "the viewer's pixel is the memory's the panel shows there";

    put_sparse("/sim/hdmi.argb", kTebibyte);
    for (const char *info : {"width=4000000000 height=1080\n", "width=1920 height=30000\n"}) {
        put("/sim/hdmi.info", info);
        bool bounds = false;
        EXPECT_FALSE(screen_read("hdmi", pic, err, &bounds)) << info;
        EXPECT_TRUE(bounds) << info;
        EXPECT_NE(err.find("out of bounds"), std::string::npos) << err;
    }
}

/* A FIFO or folder the board put in the place of a screen's state: the
 * read says what is there, at once, whatever the screen. */
TEST_F(BoardReads, AFifoOrFolderInPlaceOfAScreensStateIsSaidNeverWaitedOn)
{
    for (const Screen &screen : {kLcd, kGui}) {
        put_sparse(screen.pixels, 240 * 320 * 4);
        for (const bool fifo : {true, false}) {
            SCOPED_TRACE(std::string(screen.name) + (fifo ? ": a FIFO" : ": a folder"));
            unlink(board.path(screen.state).c_str());
            rmdir(board.path(screen.state).c_str());
            if (fifo)
                put_fifo(screen.state);
            else
                ASSERT_EQ(mkdir(board.path(screen.state).c_str(), 0755), 0);
            ScreenPicture pic;
            std::string err;
            bool read = true;
            EXPECT_LT(took([&] { read = screen_read(screen.name, pic, err); }), 10s);
            EXPECT_FALSE(read);
            EXPECT_NE(err.find(std::string(fifo ? "a FIFO" : "a folder") + " in place of its state " + screen.state +
                               ": its screen information cannot be read"),
                      std::string::npos)
                << err;
        }
        rmdir(board.path(screen.state).c_str());
    }
}

TEST_F(BoardReads, AGuiLayerOutOfBoundsIsSaidByTheWaitForItsScreenAndByTheWatch)
{
    put("/sim/fb1", "xres=4000000000 yres=4000000000 phys=0x0\n");
    put_sparse("/dev/fb1", 320 * 240 * 4);
    ScreenPicture pic;
    std::string refused;
    EXPECT_EQ(gui_wait_screen(pic, nullptr, 50, 200, 400, &refused), ScreenWait::Moving);
    EXPECT_EQ(pic.width, 0u) << "no picture";
    EXPECT_NE(refused.find("4000000000 x 4000000000 pixels"), std::string::npos) << refused;

    GuiScreenWatch watch;
    watch.start();
    EXPECT_TRUE(kxtest::wait_until([&] { return watch.lines().size() == 3; }, 30s)) << "a look refused";
    watch.stop();
    const std::vector<std::string> lines = watch.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "GUI: no loading screen seen on its frame buffer");
    EXPECT_NE(lines[2].find("at its frame buffer read no picture, the first: "), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find("out of bounds: 4000000000 x 4000000000 pixels"), std::string::npos) << lines[2];
}

/* ---- the models' locks ------------------------------------------------------------- */

TEST_F(BoardReads, AModelsLockABoardProgramHoldsForEverHoldsThePartNoLongerThanItsBound)
{
    put("/sim/fb0", "xres=240 yres=320 phys=0x0\n");
    put_sparse("/dev/fb0", 240 * 320 * 4);
    put("/sim/watchdog", "enabled=1\ntimeout=1\nkeepalives=1\nlast_keepalive_ms=0\narmed=1\n");
    ASSERT_EQ(kx_card_insert(0, 0), 0);
    /* held through descriptors of their own, as another process holds them */
    std::vector<int> held;
    for (const char *file : {"/sim/fb0", "/sim/watchdog", "/sim/card/lock"}) {
        const int fd = open(board.path(file).c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0) << file;
        ASSERT_EQ(flock(fd, LOCK_EX), 0) << file;
        held.push_back(fd);
    }
    kx_set_state_lock_bound_ms(300);
    ScreenPicture pic;
    std::string err;
    bool read = true;
    EXPECT_LT(took([&] { read = screen_read("lcd", pic, err); }), 10s);
    EXPECT_FALSE(read);
    EXPECT_NE(err.find("its screen information cannot be read: Device or resource busy"), std::string::npos) << err;
    double overdue = -1;
    EXPECT_LT(took([&] { overdue = kx_watchdog_overdue_ms(); }), 10s);
    EXPECT_EQ(overdue, 0) << "not read: not taken as run out";
    int rc = 0, err_no = 0;
    EXPECT_LT(took([&] {
                  rc = kx_card_eject();
                  err_no = errno;
              }),
              10s);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err_no, EBUSY);
    EXPECT_TRUE(kx_card_is_inserted()) << "nothing changed";
    for (int fd : held)
        close(fd);
    EXPECT_TRUE(screen_read("lcd", pic, err)) << err;
    EXPECT_GT(kx_watchdog_overdue_ms(), 0) << "read once let go: its keep-alive is long past";
    EXPECT_EQ(kx_card_eject(), 0);
}

/* ---- the microcontroller's count and the power-down's wait --------------------------- */

TEST_F(BoardReads, TheMicrocontrollersCountIsTakenOnlyWithinItsBounds)
{
    const struct {
        const char *state; /* nullptr: no file */
        long count;
        const char *said;
    } cases[] = {
        {nullptr, 0, ""},
        {"", 0, ""},
        {"requests=391\nready=1\nreplies=391\nbad_frames=0\npower=0\n", 390, ""},
        {"replies=12", 12, ""}, /* cut short after its figure */
        {"replies=4000000000000\n", -1, "replies=\"4000000000000\" is out of 0 to 1000000000"},
        {"replies=-5\n", -1, "replies=\"-5\" is out of"},
        {"replies=abc\n", -1, "replies=\"abc\" is not a whole number"},
        {"replies=\n", -1, "replies=\"\" is not a whole number"},
        {"ready=99999999999999999999999\nreplies=3\n", -1, "ready=\"99999999999999999999999\" is out of"},
        {"ready=9\nreplies=5\n", -1, "ready=9 is more than replies=5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state != nullptr ? c.state : "(none)");
        unlink(board.path("/sim/mcusim.state").c_str());
        if (c.state != nullptr)
            put("/sim/mcusim.state", c.state);
        std::string why;
        EXPECT_EQ(mcu_status_replies(&why), c.count);
        if (c.count < 0) {
            EXPECT_NE(why.find(c.said), std::string::npos) << why;
        }
    }
    put_sparse("/sim/mcusim.state", kTebibyte, "replies=5\n");
    std::string why;
    EXPECT_EQ(mcu_status_replies(&why), -1);
    EXPECT_NE(why.find("longer than"), std::string::npos) << why;
    put_fifo("/sim/mcusim.state");
    EXPECT_EQ(mcu_status_replies(), 0) << "no state: not waited on";
}

TEST(PowerDownWait, OnlyTheCountsRealProgressMovesTheEndAndNeverPastItsHardEnd)
{
    constexpr int kWaitS = 100;
    constexpr long kReplies = 601;
    /* the hard end: the replies at a third of the microcontroller's pace,
     * the wait's own time and the slack */
    const long long hard = kWaitS * 1000LL + kReplies * kMcuReplyMs * kPowerDownSlowHost + kPowerDownSlackMs;

    /* counts seen every `every` ms until the wait is over (or a day has
     * passed), what the board writes at each look given by count(t) */
    auto play = [&](long first, long long every, const std::function<long(long long)> &count) {
        PowerDownWait wait(0, kWaitS, kReplies, first);
        long long t = 0;
        for (; t < wait.end_ms() && t < 86400000LL; t += every)
            if (wait.counting())
                wait.saw(t, count(t));
        return std::make_pair(wait, t);
    };

    /* the microcontroller at its pace, and three times slower: the wait
     * lasts its time from the last reply counted */
    const PowerDownWait paced = play(7, kMcuReplyMs, [](long long t) { return 7 + t / kMcuReplyMs; }).first;
    EXPECT_EQ(paced.end_ms(), kReplies * kMcuReplyMs + kWaitS * 1000LL);
    EXPECT_FALSE(paced.at_hard_end());
    EXPECT_EQ(paced.counted(), kReplies);
    const PowerDownWait slow = play(0, kMcuReplyMs, [](long long t) { return t / (3 * kMcuReplyMs); }).first;
    EXPECT_EQ(slow.end_ms(), kReplies * 3 * kMcuReplyMs + kWaitS * 1000LL);
    EXPECT_FALSE(slow.at_hard_end());

    /* values that keep changing below the target: back and forth, down,
     * or one more just before each end, for as long as the board likes */
    const struct {
        const char *what;
        long first;
        long long every;
        std::function<long(long long)> count;
        long long end; /* -1: the hard end */
    } hostile[] = {
        {"back and forth", 1, 1000, [](long long t) { return 1 + (t / 1000) % 2; }, 1000 + kWaitS * 1000LL},
        {"down and down", 500, 1000, [](long long t) { return 500 - t / 1000; }, kWaitS * 1000LL},
        {"unreadable", 0, 1000, [](long long) { return -1L; }, kWaitS * 1000LL},
        {"one more before each end", 0, 99000, [](long long t) { return t / 99000; }, -1},
        {"a leap past the target", 0, 1000, [](long long t) { return t >= 10000 ? kMcuRepliesMax : 0L; },
         10000 + kWaitS * 1000LL},
    };
    for (const auto &h : hostile) {
        SCOPED_TRACE(h.what);
        auto [wait, t] = play(h.first, h.every, h.count);
        EXPECT_LE(wait.end_ms(), hard);
        EXPECT_LT(t, 86400000LL) << "the wait ended";
        if (h.end < 0) {
            EXPECT_EQ(wait.end_ms(), hard);
            EXPECT_TRUE(wait.at_hard_end());
        } else {
            EXPECT_EQ(wait.end_ms(), h.end);
        }
    }

    /* resets the board makes, one before each end: the wait starts anew
     * each time, within the same hard end */
    PowerDownWait reset(0, kWaitS, 0, 0);
    for (long long t = 99000; t < 86400000LL && t < reset.end_ms(); t += 99000)
        reset.restart(t, 0);
    EXPECT_EQ(reset.end_ms(), kWaitS * 1000LL + kPowerDownSlackMs);
    EXPECT_TRUE(reset.at_hard_end());
    /* a count first unreadable counts from the first one read */
    PowerDownWait late(0, kWaitS, 3, -1);
    late.saw(1000, 40);
    late.saw(2000, 41);
    EXPECT_EQ(late.counted(), 1);
    EXPECT_EQ(late.end_ms(), 2000 + kWaitS * 1000LL);
}

/* ---- the GPS lines --------------------------------------------------------------- */

TEST_F(BoardReads, TheClockRequestAndTheDrivingLogAreTakenWithinBounds)
{
    const struct {
        const char *clock_set;
        const char *said;
    } clocks[] = {
        {"1700000000.000000000\n", "GPS: fix found; the first fix set the clock to 2023-11-14 22:13:20 (local time)"},
        {"99999999999999999999.0\n", "GPS: the first clock request in sim/clock_set is no time (\"99999999999999999999\" "
                                     "is out of 0 to 253402300799)"},
        {"-5.0\n", "is no time (\"-5\" is out of"},
        {"soon\n", "is no time (\"soon\" is not a whole number)"},
    };
    for (const auto &c : clocks) {
        SCOPED_TRACE(c.clock_set);
        put("/sim/clock_set", c.clock_set);
        const std::vector<std::string> lines = gps_summary_lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines[0].find(c.said), std::string::npos) << lines[0];
    }

    /* a driving log with a line of 10 MiB, garbage and a file with holes
     * for a tebibyte among its real lines */
    ASSERT_EQ(kx_card_insert(0, 0), 0);
    char folder[4096];
    ASSERT_EQ(kx_card_folder_r(folder, sizeof folder), 0);
    const std::string dit = std::string(kx_board_path_of(folder)) + "/DIT/GPS";
    put(dit + "/20260101.dit", "20260101000000,3723.0000,12658.0000,50,90\n" + std::string(10 << 20, '7') +
                                   "\n20260101000001,3723.0100,12658.0000,51,90\nnan,nan\n");
    put_sparse(dit + "/20260102.dit", kTebibyte, "20260102000000,3723.0200,12658.0000,52,90\n");
    const std::vector<std::string> lines = gps_summary_lines();
    const auto log = std::find_if(lines.begin(), lines.end(),
                                  [](const std::string &l) { return l.rfind("driving log: ", 0) == 0; });
    ASSERT_NE(log, lines.end());
    EXPECT_NE(log->find("driving log: 3 lines, 0.04 km driven, last speed 52 km/h"), std::string::npos) << *log;
}

/* ---- the speaker and the setup ----------------------------------------------------- */

TEST_F(BoardReads, TheSpeakersOutputsAndTheSetupFilesAreReadWithinBounds)
{
    /* an output whose header says its data runs to 4 GiB, in a file of a
     * tebibyte, and a log of a tebibyte: each read to its bound, and said
     * so */
    std::string wav = "RIFF\xff\xff\xff\xffWAVEfmt ";
    wav += std::string("\x10\0\0\0\x01\0\x01\0\x22\x56\0\0\x44\xac\0\0\x02\0\x10\0", 20);
    wav += "data\xff\xff\xff\xff";
    put_sparse("/sim/speaker.wav", kTebibyte, wav);
    put_sparse("/sim/speaker.log", kTebibyte, "output 0 at 0\nvolume 200 at 0\n");
    std::string cut;
    std::vector<KxSoundHeard> heard;
    const auto spent = took([&] { heard = kx_board_sounds_heard(board.root(), &cut); });
    EXPECT_TRUE(heard.empty()) << "silence only";
    EXPECT_EQ(cut, "speaker.log read to its first 1 MiB, speaker.wav read to its first 64 MiB");
    RecordProperty("sounds_of_a_tebibyte_output_ms", static_cast<int>(spent.count()));

    /* the user setup on NAND of a tebibyte: not read, said after the
     * warnings; a FIFO in its place is not waited on */
    put_sparse("/mnt/config/data_setup.cfg", kTebibyte, "[FCW]\nusFcw_On = 1\n");
    std::string said = board_warnings_on();
    EXPECT_NE(said.find("; /mnt/config/data_setup.cfg is larger than a setup file torvan writes (256 KiB): not read"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("forward collision and headway (off)"), std::string::npos) << said;
    put_fifo("/mnt/config/data_setup.cfg");
    EXPECT_LT(took([&] { said = board_warnings_on(); }), 10s);
    EXPECT_EQ(said.find("not read"), std::string::npos) << said;
}

/* Each sound heard is said with its file, torvan's number for it and the
 * volume the speaker's log gives for its output at its offset: a volume
 * the log does not give, or gives as no value of the device's (0-255), is
 * said unknown with why, never printed as a value. */
TEST_F(BoardReads, ASoundsVolumeIsTheDevicesValueTheLogGivesOrSaidUnknownWithWhy)
{
    std::string err;
    ASSERT_EQ(kx_board_write_default_sounds(board.root(), err), 0) << err;
    const std::string hi = kxtest::read_file(board.path("/mnt/nand1/torvan/pcm/00/hi.pcm"));
    ASSERT_FALSE(hi.empty());
    /* the greeting at the start of speaker.wav: offset 0 of its samples */
    std::string wav = "RIFF" + std::string(4, '\0') + "WAVEfmt ";
    wav += std::string("\x10\0\0\0\x01\0\x01\0\x22\x56\0\0\x44\xac\0\0\x02\0\x10\0", 20);
    const uint32_t n = static_cast<uint32_t>(hi.size());
    wav += "data" + std::string{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                                static_cast<char>(n >> 24)};
    put("/sim/speaker.wav", wav + hi);
    const std::string sound = "hi.pcm (torvan's sound number 1600), ";
    const struct {
        const char *log; /* nullptr: no log; "FIFO": a FIFO in its place */
        std::string said;
        const char *cut;
    } cases[] = {
        {"output 0 at 0\nvolume 242 at 0\n", sound + "speaker volume 242 of 255", ""},
        {"output 0 at 0\nvolume 0 at 0\nvolume 255 at 0\n", sound + "speaker volume 255 of 255", ""},
        {"output 0 at 0\nvolume 242 at 0\nmute 1 at 0\n", sound + "muted", ""},
        {nullptr, sound + "speaker volume unknown (no volume in the speaker's log before it)", ""},
        /* set after the sound, or for another output */
        {"output 0 at 0\nvolume 242 at 999999\n",
         sound + "speaker volume unknown (no volume in the speaker's log before it)", ""},
        {"output 1 at 0\nvolume 242 at 0\n", sound + "speaker volume unknown (no volume in the speaker's log before it)",
         ""},
        {"output 0 at 0\nvolume 300 at 0\n",
         sound + "speaker volume unknown (in the speaker's log, \"300\" is out of 0 to 255)", ""},
        {"output 0 at 0\nvolume -1 at 0\n",
         sound + "speaker volume unknown (in the speaker's log, \"-1\" is out of 0 to 255)", ""},
        {"output 0 at 0\nvolume 99999999999999999999999 at 0\n",
         sound + "speaker volume unknown (in the speaker's log, \"99999999999999999999999\" is out of 0 to 255)", ""},
        {"output 0 at 0\nvolume 2\x1b[2J at 0\n",
         sound + "speaker volume unknown (in the speaker's log, \"2\\x1b[2J\" is not a whole number)", ""},
        /* a volume that was known, then one that is not: the latest is said */
        {"output 0 at 0\nvolume 242 at 0\nvolume 256 at 0\n",
         sound + "speaker volume unknown (in the speaker's log, \"256\" is out of 0 to 255)", ""},
        /* a line of no output or offset the device wrote is of no sound */
        {"output 0 at 0\nvolume 242 at 0\nvolume 7 at x\nvolume 9 at 0 more\n", sound + "speaker volume 242 of 255",
         ""},
        {"FIFO", sound + "speaker volume unknown (no volume in the speaker's log before it)",
         "speaker.log not read (a FIFO in its place)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.log != nullptr ? c.log : "(no log)");
        unlink(board.path("/sim/speaker.log").c_str());
        if (c.log != nullptr && std::string(c.log) == "FIFO")
            put_fifo("/sim/speaker.log");
        else if (c.log != nullptr)
            put("/sim/speaker.log", c.log);
        std::string cut;
        const std::vector<KxSoundHeard> heard = kx_board_sounds_heard(board.root(), &cut);
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(kx_board_sound_said(heard[0]), c.said);
        EXPECT_EQ(cut, c.cut);
    }
}
