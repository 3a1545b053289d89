/*
 * micom.save_log_test.cpp - the parking time kept on the card and the
 * rotating power log.
 */
#include "micom.save_log.h"

#include "kx_test.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using kxtest::BoardTest;

namespace {

// Runs the parking time and power log functions against files under the fixture's board folder and
// reads the results back from disk. Tests that need a card call card_in first, since saving,
// loading and opening the log all give up without one. Each test then compares return values with
// what is left on disk: the text, the file names and the number of files.
class SaveLogTest : public BoardTest {
  protected:
    void card_in()
    {
        // The one data line names mmcblk0p1, the partition that micom.save_log.cpp passes to
        // disk_detection.
        kxtest::write_file(board.path("/proc/partitions"),
                           "major minor  #blocks  name\n\n 179        1    7761920 mmcblk0p1\n");
    }
    std::string rectime() { return kxtest::read_file(board.path(PARKING_RECTIME_FILE)); }
};

} // namespace

TEST_F(SaveLogTest, ParkingTimeNeedsTheCard)
{
    EXPECT_EQ(save_parking_rectime(30), -1);
    EXPECT_EQ(load_parking_rectime(), -1);
    // The card check comes before mkdir, so a refused save leaves no folder behind.
    EXPECT_FALSE(fs::exists(board.path("/mnt/mmc/rec")));
}

TEST_F(SaveLogTest, ParkingTimeRoundTripsAsADecimalNumber)
{
    card_in();
    EXPECT_EQ(load_parking_rectime(), -1) << "no file yet";
    EXPECT_EQ(save_parking_rectime(75), 1);
    EXPECT_EQ(rectime(), "75");
    EXPECT_EQ(load_parking_rectime(), 75);
    EXPECT_EQ(save_parking_rectime(119), 1);
    EXPECT_EQ(rectime(), "119") << "replaced whole, nothing of the old number left";
    EXPECT_FALSE(fs::exists(board.path(PARKING_RECTIME_FILE ".tmp")));

    // "" and "soon" give fscanf no number, so 60 comes back; "  7 min" gives 7, because %d skips
    // the blanks and stops at the m.
    struct Case {
        const char *text;
        int minutes;
    };
    for (const Case &c : {Case{"42\n", 42}, Case{"", 60}, Case{"soon", 60}, Case{"  7 min", 7}}) {
        kxtest::write_file(board.path(PARKING_RECTIME_FILE), c.text);
        EXPECT_EQ(load_parking_rectime(), c.minutes) << c.text;
    }
}

TEST_F(SaveLogTest, ParkingTimeReplacesALinkPlantedInItsPlace)
{
    card_in();
    fs::create_directories(board.path("/mnt/mmc/rec"));
    std::string target = board.path("/mnt/nand1/precious");
    kxtest::write_file(target, "keep me");
    ASSERT_EQ(symlink(target.c_str(), board.path(PARKING_RECTIME_FILE).c_str()), 0);
    EXPECT_EQ(save_parking_rectime(20), 1);
    EXPECT_EQ(kxtest::read_file(target), "keep me");
    // rename replaces the link itself, so the file it pointed to is not written.
    EXPECT_FALSE(fs::is_symlink(board.path(PARKING_RECTIME_FILE)));
    EXPECT_EQ(rectime(), "20");
}

TEST_F(SaveLogTest, PowerLogKeepsFiveFilesOfAbout5000Bytes)
{
    card_in();
    std::string dir = board.path(POWER_LOG_DIR);
    EXPECT_EQ(mcu_log_open(), 1);
    ASSERT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::path first = fs::directory_iterator(dir)->path();
    EXPECT_TRUE(std::regex_match(first.filename().string(), std::regex("[0-9]{14}")));
    std::string text = kxtest::read_file(first.string());
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \*{25} POWER ON \*{25}\n)")))
        << text;

    /* a small newest file is appended to */
    mcu_log_write("two\n", 4, POWER_LOG_DIR);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    EXPECT_NE(kxtest::read_file(first.string()).find("] two\n"), std::string::npos);

    /* five full files, oldest first: a new one replaces the oldest */
    fs::remove(first);
    // One byte past the limit: at exactly 5000 the newest file would still be appended to.
    std::string big(5001, 'x');
    const char *names[] = {"20200101000000", "20200102000000", "20200103000000",
                           "20200104000000", "20200105000000"};
    int day = 0;
    for (const char *n : names) {
        kxtest::write_file(dir + "/" + n, big);
        // 1577836800 is 2020-01-01 00:00 UTC and a day has 86400 seconds, so the times follow the
        // names. list_logs sorts by modification time first, and without this the times would be
        // those of the test run.
        struct timespec times[2] = {{1577836800 + 86400 * day, 0}, {1577836800 + 86400 * day, 0}};
        utimensat(AT_FDCWD, (dir + "/" + n).c_str(), times, 0);
        day++;
    }
    mcu_log_write("six\n", 4, POWER_LOG_DIR);
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(dir))
        left.push_back(e.path().filename().string());
    // Directory order is not defined. Sorting puts the new file, named by the current clock, after
    // the 2020 names.
    std::sort(left.begin(), left.end());
    ASSERT_EQ(left.size(), 5u);
    EXPECT_EQ(left[0], "20200102000000") << "the oldest went";
    EXPECT_NE(kxtest::read_file(dir + "/" + left[4]).find("] six\n"), std::string::npos);
}
