/*
 * Checks the time module in two ways. The conversions are compared with what the C library makes
 * of the same moments, under a time zone that the test sets itself. The clock and RTC tests run on
 * a board directory instead, and look at the traces the calls leave there: requests to set the
 * clock, logged commands and the time files themselves. Since those logs grow within a test, a
 * test removes them before a step whose traces it wants to see alone.
 */
#include "system.time.h"

#include "disk.manager.h"
#include "io.rtc.h"
#include "kx_board.h"
#include "kx_card.h"
#include "kx_test.h"
#include "process.h"
#include "system.msg.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;
using kxtest::BoardTest;

namespace {

/* Sets TZ for the life of the object. */
class Zone {
  public:
    explicit Zone(const char *tz)
    {
        // The old value is copied into a string because the setenv that follows may invalidate the
        // pointer getenv returned.
        const char *old = getenv("TZ");
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~Zone()
    {
        // A TZ that was not set before is removed again, since an empty TZ is not the same to the
        // C library as none.
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    bool had_ = false;
    std::string old_;
};

// Reference text for a moment in UTC, made by strftime and not by the functions under test.
std::string strftime_utc(time_t t, const char *fmt)
{
    struct tm tm;
    gmtime_r(&t, &tm);
    char buf[64];
    strftime(buf, sizeof(buf), fmt, &tm);
    return buf;
}

/* The times the system asked the clock to take ($KX_ROOT/sim/clock_set). */
std::vector<time_t> clock_requests()
{
    std::vector<time_t> out;
    std::istringstream in(kxtest::read_file(kx_sim_path("clock_set")));
    // One request per line in whole seconds, oldest first, so tests can check the order as well as
    // the values.
    for (std::string line; std::getline(in, line);)
        out.push_back(static_cast<time_t>(std::stoll(line)));
    return out;
}

// Repeats the calculation of local_time_of on purpose, so the expected values do not depend on the
// module being tested.
time_t local(int y, int mo, int d, int h, int mi, int s)
{
    struct tm tm = {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

// The epoch, leap days in 2000 and 2020, and the step across 2000000000 are among the moments
// tried.
const std::vector<time_t> kTimes = {0,          951825600,  1582977600, 1234567890,
                                    2000000000, 1463076000, 1999999999};

} // namespace

/* ---- against the C library ------------------------------------------------------- */

TEST(TimeZoneTest, OffsetsMatchTheCLibrarysReadingOfTheSameZone)
{
    // Starts at 1 because entry 0 is "MANUAL" and names no zone.
    for (int index = 1; index <= TZ_MAX; index++) {
        std::string text = gp_tzinfo_array[index];
        SCOPED_TRACE(text);
        /* POSIX counts the other way: UTC+09:00 is "ZZZ-09:00" */
        std::string posix = "ZZZ" + std::string(text[3] == '+' ? "-" : "+") + text.substr(4);
        // For "UTC-03:30" the zone is "ZZZ+03:30" and tm_gmtoff comes out as -12600.
        Zone zone(posix.c_str());
        // Any moment would do, as these zone strings carry no DST rule.
        time_t now = 1600000000;
        struct tm tm;
        localtime_r(&now, &tm);
        EXPECT_EQ(tz_get_offset(index), tm.tm_gmtoff);
        // The same index again, so this answer comes from the cache and not from the table text.
        EXPECT_EQ(tz_get_offset(index), tm.tm_gmtoff) << "cached";
        EXPECT_EQ(tz_get_offset_less_hour(index), tm.tm_gmtoff - 3600);
    }
    // The loop takes its expectation from the table, so it would not notice reordered entries.
    // These fixed values do: entry 11 is "UTC+09:00", 9 * 3600 = 32400, entry 32 is "UTC-05:00"
    // and entry 17 is "UTC+05:30".
    EXPECT_EQ(tz_get_offset(11), 32400);
    EXPECT_EQ(tz_get_offset(32), -18000);
    EXPECT_EQ(tz_get_offset(17), 19800);

    testing::internal::CaptureStdout();
    EXPECT_EQ(tz_get_offset(0), 0) << "MANUAL has no offset";
    // 41 is the first index past the table.
    EXPECT_EQ(tz_get_offset(41), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[WARNING] system.timezone >>>> Time Zone Value is Bad!! >> [0]\n"
              "[WARNING] system.timezone >>>> Time Zone Value is Bad!! >> [41]\n");
}

TEST(DateTextTest, TextsInEveryDateOrderMatchStrftime)
{
    struct Order {
        int format;
        const char *full;
        const char *date;
    };
    const std::vector<Order> orders = {
        {TIME_FORMAT_YMD, "%Y/%m/%d %H:%M:%S", "%Y/%m/%d"},
        {TIME_FORMAT_MDY, "%m/%d/%Y %H:%M:%S", "%m/%d/%Y"},
        {TIME_FORMAT_DMY, "%d/%m/%Y %H:%M:%S", "%d/%m/%Y"},
    };
    Zone zone("ZZZ-05:30"); /* text-to-time reads local time */
    for (time_t t : kTimes) {
        for (const Order &o : orders) {
            SCOPED_TRACE(std::to_string(t) + " in order " + std::to_string(o.format));
            char buf[64];
            ASSERT_GT(util_time_to_text(t, buf, o.format), 0);
            EXPECT_EQ(std::string(buf), strftime_utc(t, o.full));
            ASSERT_GT(util_time_to_date_text(t, buf, o.format), 0);
            EXPECT_EQ(std::string(buf), strftime_utc(t, o.date));

            /* and back: the text read as local time, as strptime and mktime read it */
            std::string text = strftime_utc(t, o.full);
            struct tm want = {};
            // strptime parses the same text independently, and mktime then reads it in the same
            // zone as the module does.
            ASSERT_NE(strptime(text.c_str(), o.full, &want), nullptr);
            time_t expect = mktime(&want);
            time_t got = 0;
            EXPECT_EQ(util_text_to_time(text.c_str(), &got, o.format), expect);
            EXPECT_EQ(got, expect);
            // The text shows UTC but is read as a local time 5:30 ahead of it, so the moment moves
            // back by 19800 seconds.
            EXPECT_EQ(got, t - 19800);

            /* the field grid holds the same date and time */
            char grid[28];
            ASSERT_EQ(util_time_to_fields(t, grid, o.format), 0);
            // The grid is written from UTC and read as local time too, hence the same expected
            // value as for the text.
            EXPECT_EQ(util_fields_to_time(grid, &got, o.format), expect);
        }
        char buf[32];
        struct tm tm;
        gmtime_r(&t, &tm);
        ASSERT_GT(util_tm_to_compact(&tm, buf), 0);
        EXPECT_EQ(std::string(buf), strftime_utc(t, "%Y%m%d%H%M%S"));
    }
    char buf[64] = "unchanged";
    // 3 is the first value after the known orders; the buffer has to stay as it was.
    EXPECT_EQ(util_time_to_text(0, buf, 3), -1) << "another order converts nothing";
    EXPECT_STREQ(buf, "unchanged");
    struct tm tm = {};
    EXPECT_EQ(util_text_to_tm("2020/01/01 00:00:00", &tm, 7), -1);
    EXPECT_EQ(util_text_to_tm(nullptr, &tm, 1), -1);
}

TEST(DateTextTest, GridRecordsAndClockBytes)
{
    struct tm tm = {};
    tm.tm_year = 2000 - 1900;
    tm.tm_mon = 1;
    tm.tm_mday = 29;
    tm.tm_hour = 7;
    tm.tm_min = 8;
    tm.tm_sec = 9;
    char grid[28];
    // In DMY order the day comes first, the month stays at 5 and the year moves to 10. STREQ on
    // each position also proves that each field has its own terminator.
    ASSERT_EQ(util_tm_to_fields(&tm, grid, TIME_FORMAT_DMY), 0);
    EXPECT_STREQ(grid + 0, "29");
    EXPECT_STREQ(grid + 5, "02");
    EXPECT_STREQ(grid + 10, "2000");
    EXPECT_STREQ(grid + 15, "07");
    EXPECT_STREQ(grid + 20, "08");
    EXPECT_STREQ(grid + 25, "09");

    DateRec rec;
    ASSERT_EQ(util_text_to_date_rec("2020/02/29 12:34:56", &rec, TIME_FORMAT_YMD), 0);
    EXPECT_EQ(rec.part[0], 2020);
    EXPECT_EQ(rec.part[1], 2);
    EXPECT_EQ(rec.part[2], 29);
    // Packs hour, minute and second into one number, 12 * 10000 + 34 * 100 + 56, to compare them
    // at once.
    EXPECT_EQ(rec.hour * 10000 + rec.min * 100 + rec.sec, 123456);
    char text[32];
    util_date_rec_to_text(&rec, text, TIME_FORMAT_YMD);
    EXPECT_STREQ(text, "2020/02/29 12:34:56");
    // Day first this time: the parts follow the text, so the year is now in part[2].
    ASSERT_EQ(util_text_to_date_rec("29/02/2020 01:02:03", &rec, TIME_FORMAT_DMY), 0);
    EXPECT_EQ(rec.part[0], 29);
    EXPECT_EQ(rec.part[2], 2020);
    util_date_rec_to_text(&rec, text, TIME_FORMAT_DMY);
    EXPECT_STREQ(text, "29/02/2020 01:02:03");

    // Bytes in the order of BcdClock: second 30, minute 15, hour 08, day 24, the unused byte,
    // month 12 and year 18, that is 2018/12/24 08:15:30.
    const BcdClock clock = {0x30, 0x15, 0x08, 0x24, 0x00, 0x12, 0x18};
    for (int format : {TIME_FORMAT_YMD, TIME_FORMAT_MDY, TIME_FORMAT_DMY}) {
        struct tm got = {};
        // Success returns the seconds, 30 here, so the check is for a value not below 0.
        ASSERT_GE(time_bcd_to_tm(&clock, &got, format), 0) << format;
        char out[32];
        util_tm_to_text(&got, out, TIME_FORMAT_YMD);
        EXPECT_STREQ(out, "2018/12/24 08:15:30") << format;
    }

    // A null tag drops the brackets in util_print_tm but prints as a blank between them in
    // util_print_time_text.
    testing::internal::CaptureStdout();
    util_print_tm(&tm, "tag");
    util_print_tm(&tm, nullptr);
    util_print_time_text(951825600, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[tag] 2000/02/29 07/08/09\n2000/02/29 07/08/09\n[ ] 2000/02/29 12/00/00\n");
}

TEST(DateTextTest, SmallUtilities)
{
    struct Month {
        const char *text;
        int month;
    };
    // Besides real names, tries wrong case, a longer word, a prefix and an empty text, which an
    // exact comparison must refuse.
    for (const Month &m : std::vector<Month>{{"Jan", 1}, {"May", 5}, {"Dec", 12}, {"may", -1},
                                             {"Mayo", -1}, {"Ma", -1}, {"", -1}})
        EXPECT_EQ(util_month_from_name(m.text), m.month) << m.text;
    EXPECT_EQ(util_month_from_name(nullptr), -1);

    // The second moment has the smaller microsecond part, so the difference has to borrow: 2000 -
    // 800 = 1200 ms.
    EXPECT_EQ(util_diff_ms(10, 900000, 12, 100000), 1200);
    EXPECT_EQ(util_diff_us(10, 900000, 12, 100000), 1200000);
    struct timespec a = {10, 900000000}, b = {12, 100000000};
    int32_t ns = 0;
    EXPECT_EQ(util_diff_ns(&a, &b, &ns), 0);
    // Close to the range of the 32-bit result, which ends at 2147483647.
    EXPECT_EQ(ns, 1200000000);

    EXPECT_EQ(util_atoi_n("20180101", 4), 2018);
    EXPECT_EQ(util_atoi_n("20180101", 9), 2018) << "at most four characters";
    EXPECT_EQ(util_atoi_n("07:", 2), 7);
    EXPECT_EQ(util_msleep(0), 0);
    struct timeval tv = {};
    EXPECT_EQ(util_gettimeofday(&tv), &tv);
    // The two clock readings are taken one after the other, so a small gap is allowed.
    EXPECT_NEAR(static_cast<double>(tv.tv_sec), static_cast<double>(util_time_sec()), 2.0);
}

/* ---- the clock and the RTC ------------------------------------------------------- */

namespace {

// Fixture for tests that touch the clock: it opens the message and RTC modules and starts a
// cmdserver process, which the commands issued by the time module depend on.
class ClockTest : public BoardTest {
  protected:
    void SetUp() override
    {
        kxtest::write_file(board.path("/mnt/mmc/log.cfg"), "#D DEBUG_LEVEL 1\n");
        SysMsgOpen();
        open_rtc();
        std::string err;
        server_ = kx_spawn({"cmdserver"}, board.path("/sim/cmdserver.out"), err);
        // Without a running server the command checks would mean nothing, so the test stops here.
        ASSERT_GT(server_, 0) << err;
    }
    void TearDown() override
    {
        // The modules are closed while the server is still running; it is stopped last.
        close_rtc();
        SysMsgClose();
        kx_stop(server_, SIGTERM, 2000);
    }
    // What the named program has logged on this board so far, earlier calls in the same test
    // included.
    std::string commands(const char *program)
    {
        return kxtest::read_file(kx_sim_path(std::string(program) + ".log"));
    }
    pid_t server_ = -1;
};

} // namespace

TEST_F(ClockTest, SettingTheSystemTimeGoesThroughTheClockSeam)
{
    time_t t = 1582977600;
    EXPECT_EQ(time_set_system(&t, 1), 0);
    struct tm tm = {};
    localtime_r(&t, &tm);
    // One minute later, which mktime carries over if the field reaches 60; the expected request is
    // therefore t + 60.
    tm.tm_min += 1;
    EXPECT_EQ(time_set_system(&tm, 2), 0);
    const BcdClock clock = {0x30, 0x15, 0x08, 0x24, 0x00, 0x12, 0x18};
    EXPECT_EQ(time_set_system(&clock, 0), 0);
    EXPECT_EQ(time_set_system(nullptr, 1), -1);
    EXPECT_EQ(time_set_system(&t, 3), -1);
    // Exactly three requests: the null value and the unknown kind must not have reached the clock.
    EXPECT_EQ(clock_requests(),
              (std::vector<time_t>{t, t + 60, local(2018, 12, 24, 8, 15, 30)}));
}

TEST_F(ClockTest, RtcIsWrittenAndReadBackThroughItsDevice)
{
    // Built as local time, the form in which these two functions keep the RTC.
    time_t t = local(2020, 2, 29, 12, 0, 0);
    EXPECT_EQ(DVRSetRtcTime(&t), 1);
    EXPECT_NE(commands("hwclock").find("hwclock -s"), std::string::npos)
        << "the system time is reloaded from the RTC";
    time_t got = 0;
    EXPECT_EQ(DVRGetRtcTime(&got), 1);
    // The RTC may move on between writing and reading, so two seconds are allowed.
    EXPECT_NEAR(static_cast<double>(got), static_cast<double>(t), 2.0);
    ASSERT_FALSE(clock_requests().empty());
    // DVRGetRtcTime also sets the system clock, and with the same value it returns.
    EXPECT_EQ(clock_requests().back(), got);

    fs::remove(board.path("/dev/rtc0"));
    // With the earlier requests gone, anything found afterwards must come from the two failing
    // calls.
    fs::remove(kx_sim_path("clock_set"));
    EXPECT_EQ(DVRSetRtcTime(&t), 0);
    EXPECT_EQ(DVRGetRtcTime(&got), 0);
    EXPECT_TRUE(clock_requests().empty()) << "without /dev/rtc0 the system time is left alone";
}

TEST_F(ClockTest, CardTimeFileSetsTheClockOnceAndIsKept)
{
    // The backup command copies into this directory and does not create it.
    fs::create_directories(board.path("/nand1"));
    kxtest::write_file(board.path("/mnt/mmc/timeset.cfg"), "2020/02/29 12:00:00\n");
    EXPECT_EQ(time_rtc_reload(), 0);
    std::vector<time_t> set = clock_requests();
    ASSERT_GE(set.size(), 1u);
    // The first request comes from the time file; a later one comes from the RTC step at the end
    // of the reload.
    EXPECT_EQ(set[0], local(2020, 2, 29, 12, 0, 0));
    EXPECT_NE(commands("hwclock").find("/sbin/hwclock -w"), std::string::npos) << "and the RTC";
    // The kept copy is the card's file byte for byte, with its line end.
    EXPECT_EQ(kxtest::read_file(board.path("/nand1/timeset.cfg")), "2020/02/29 12:00:00\n");
    // The temporary name is gone because the last step of the backup renames it.
    EXPECT_FALSE(fs::exists(board.path("/nand1/timeset.tmp")));
    EXPECT_FALSE(fs::exists(board.path("/mnt/mmc/timeset.cfg"))) << "used once";

    /* outside the accepted years: reported, removed, not used */
    fs::remove(kx_sim_path("clock_set"));
    fs::remove(kx_sim_path("hwclock.log"));
    kxtest::write_file(board.path("/mnt/mmc/timeset.cfg"), "2015/01/01 00:00:00");
    // Still 0, since the result reports that a time file was found and not that its time was
    // accepted.
    EXPECT_EQ(time_rtc_reload(), 0);
    EXPECT_FALSE(fs::exists(board.path("/mnt/mmc/timeset.cfg")));
    // A refused file must not replace the last good copy.
    EXPECT_EQ(kxtest::read_file(board.path("/nand1/timeset.cfg")), "2020/02/29 12:00:00\n");
    for (time_t t : clock_requests())
        EXPECT_NE(t, local(2015, 1, 1, 0, 0, 0));
    EXPECT_EQ(commands("hwclock"), "") << "the RTC is not written";

    // The run before removed the refused file, so this one finds nothing.
    EXPECT_EQ(time_rtc_reload(), -1) << "no time file on the card";
}

TEST_F(ClockTest, TimeFileOnACardNotYetMountedIsRead)
{
    /* the card is in but not mounted: the reload mounts it first */
    fs::create_directories(board.path("/nand1"));
    ASSERT_EQ(kx_card_insert(0, 0), 0);
    char folder[512];
    ASSERT_EQ(kx_card_folder_r(folder, sizeof(folder)), 0);
    // Written into the folder behind the inserted card and not under the mount point, so the
    // reload can find it only after mounting.
    kxtest::write_file(std::string(folder) + "/timeset.cfg", "2021/06/01 08:30:00\n");
    // The reload tries to mount only when this name is filled in.
    snprintf(DEVICE_NAME_SD, sizeof(DEVICE_NAME_SD), "%s", KX_CARD_DEVICE);
    EXPECT_EQ(time_rtc_reload(), 0) << "the card's time file was read";
    EXPECT_EQ(kx_card_is_mounted(), 1);
    std::vector<time_t> set = clock_requests();
    ASSERT_GE(set.size(), 1u);
    EXPECT_EQ(set[0], local(2021, 6, 1, 8, 30, 0));
    EXPECT_FALSE(fs::exists(board.path("/mnt/mmc/timeset.cfg"))) << "used once";
    // Unmounts, ejects and clears the global device name, which would otherwise carry over into
    // later tests of this process.
    kx_umount2(KX_CARD_MOUNT_POINT, 0);
    kx_card_eject();
    DEVICE_NAME_SD[0] = '\0';
}

TEST_F(ClockTest, ShortTimeFilesAreRefusedNotReadPastTheirEnd)
{
    fs::create_directories(board.path("/nand1"));
    // The texts break off inside the year, after it, after the date, after the minutes and one
    // digit before the end: the last has 18 of the 19 characters needed.
    const char *cases[] = {"2", "2020", "2020/02/29", "2020/02/29 12:00", "2020/02/29 12:00:0"};
    for (const char *text : cases) {
        SCOPED_TRACE(text);
        fs::remove(kx_sim_path("clock_set"));
        kxtest::write_file(board.path("/mnt/mmc/timeset.cfg"), text);
        testing::internal::CaptureStdout();
        EXPECT_EQ(time_rtc_reload(), 0) << "a time file was there";
        std::string out = testing::internal::GetCapturedStdout();
        // ffffffff is the preset -1 printed in hex, which shows that the text was refused as a
        // whole and no partly parsed time was used.
        EXPECT_NE(out.find("SET ERROR : TIMESET.CFG = ffffffff"), std::string::npos) << out;
        EXPECT_FALSE(fs::exists(board.path("/mnt/mmc/timeset.cfg"))) << "used once";
        EXPECT_FALSE(fs::exists(board.path("/nand1/timeset.cfg"))) << "not kept";
        struct tm tm = {};
        EXPECT_EQ(util_text_to_tm(text, &tm, TIME_FORMAT_YMD), -1);
    }
}

TEST_F(ClockTest, ClockOutsideTheBoardsYearsIsResetAndWrittenToTheRtc)
{
    // The reload runs in a process of its own because faketime can only change the time of a
    // program it starts.
    std::string probe = kx_bin_dir() + "/system_time_probe";
    // One moment lies after 2033 and one before 2016, so both sides of the year check are taken.
    for (const char *when : {"2040-03-01 10:00:00", "1970-01-02 00:00:00"}) {
        SCOPED_TRACE(when);
        fs::remove(kx_sim_path("clock_set"));
        fs::remove(kx_sim_path("hwclock.log"));
        std::string err;
        pid_t pid = kx_spawn({"/usr/bin/faketime", when, probe}, board.path("/sim/probe.out"), err);
        ASSERT_GT(pid, 0) << err;
        int status = kx_wait(pid, 15000);
        ASSERT_TRUE(WIFEXITED(status)) << kxtest::read_file(board.path("/sim/probe.out"));
        // The probe exits with the reload's result plus one, so 0 stands for -1.
        EXPECT_EQ(WEXITSTATUS(status), 0) << "no time file read";
        // A single request for the start of the accepted window: the reading itself must never
        // have been loaded.
        EXPECT_EQ(clock_requests(), std::vector<time_t>{local(2016, 5, 11, 18, 0, 0)});
        // Compares the whole log, so a second or a different hwclock call would fail the test too.
        EXPECT_EQ(commands("hwclock"), "/sbin/hwclock -w\n");
        EXPECT_NE(kxtest::read_file(board.path("/sim/probe.out")).find("[RTC RESET ] 2016/05/11"),
                  std::string::npos);
    }

    /* a clock in the board's years is loaded as it is */
    fs::remove(kx_sim_path("clock_set"));
    fs::remove(kx_sim_path("hwclock.log"));
    std::string err;
    pid_t pid = kx_spawn({"/usr/bin/faketime", "2024-06-01 08:00:00", probe},
                         board.path("/sim/probe.out"), err);
    ASSERT_GT(pid, 0) << err;
    ASSERT_TRUE(WIFEXITED(kx_wait(pid, 15000)));
    std::vector<time_t> set = clock_requests();
    // With no time file there is just the one request, made by the last step of the reload.
    ASSERT_EQ(set.size(), 1u);
    // Time runs on while the probe starts and reads the RTC, hence the five seconds.
    EXPECT_NEAR(static_cast<double>(set[0]), static_cast<double>(local(2024, 6, 1, 8, 0, 0)), 5.0);
    // A plausible clock is loaded without writing the RTC back.
    EXPECT_EQ(commands("hwclock"), "");
}
