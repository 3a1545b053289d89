/*
 * app_dit_test.cpp - the driving log: day files and their lines (checked by
 * pattern and against date(1)), the folder kept to its limit, the clock set
 * from GPS or PC time, the driving-tendency ring and the ADAS text record.
 */
#include "app_dit.h"

#include "commonipc.h"
#include "kx_test.h"
#include "micom.receiver.h"
#include "share.manager.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>

namespace fs = std::filesystem;
using kxtest::BoardTest;

namespace {

// A POSIX TZ gives hours west of UTC, so -9 means nine hours ahead. The string has no
// daylight-saving rule, so adding 86400 seconds lands on the same time of the next day.
constexpr const char *kTz = "KST-9"; /* the board's zone, as a POSIX TZ */

/* What date(1) prints for t in the test's zone. */
std::string date_of(time_t t, const char *format)
{
    // The format reaches the shell unquoted, so it must hold no spaces or shell characters.
    std::string cmd = std::string("TZ=") + kTz + " date -d @" + std::to_string(t) + " +" + format;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return "";
    char buf[64] = {};
    if (fgets(buf, sizeof(buf), p) == nullptr)
        buf[0] = '\0';
    pclose(p);
    std::string s(buf);
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

/* The same in this process (for fixtures: date(1) checks the results). */
std::string day_name(time_t t)
{
    // The name depends on the process zone, so this is only valid after SetUp has set TZ.
    struct tm tm;
    localtime_r(&t, &tm);
    char name[32];
    strftime(name, sizeof(name), "%Y%m%d.dit", &tm);
    return name;
}

class DitTest : public BoardTest {
  protected:
    void SetUp() override
    {
        saved_tz_ = getenv("TZ") != nullptr ? getenv("TZ") : "";
        setenv("TZ", kTz, 1);
        // localtime_r need not reread TZ by itself, so the zone is loaded explicitly after each
        // change.
        tzset();
        ASSERT_NE(ui_bb_shm_start(&daemon_), 0);
        ASSERT_EQ(share_memory_attach(), 1);
        fs::create_directories(dir());
        // The file list is global to the process and DitInit appends to it, so entries left by an
        // earlier test would be counted again.
        DitListFree();
    }
    void TearDown() override
    {
        DitListFree();
        // A test may end in parking mode, where DitWrite returns 0 before it touches a file.
        set_mcu_power_status(MCU_POWER_NORMAL);
        ui_bb_shm_detach(&daemon_);
        memset(&output, 0, sizeof(output));
        // The log code tests this pointer for null before using it, so it must not keep an address
        // from a detached segment.
        g_pSharedMemory = nullptr;
        g_pSharedMemPcInfo = nullptr;
        g_pSharedMemMftSetupInfo = nullptr;
        g_pSharedMemCfgSetupInfo = nullptr;
        g_pSharedMemRear = nullptr;
        if (saved_tz_.empty())
            unsetenv("TZ");
        else
            setenv("TZ", saved_tz_.c_str(), 1);
        tzset();
    }

    std::string dir() { return board.path(DIT_GPS_DIR); }

    /* DitWrite for the local time of t, as the GPS task calls it. */
    int write_at(time_t t, double lat, double lon, int speed, int course)
    {
        struct tm tm;
        localtime_r(&t, &tm);
        return DitWrite(tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900, tm.tm_mon + 1,
                        tm.tm_mday, lat, lon, speed, course);
    }

    // Directory order is unspecified; a set lets the tests compare names without depending on it.
    std::set<std::string> files()
    {
        std::set<std::string> out;
        for (const auto &e : fs::directory_iterator(dir()))
            out.insert(e.path().filename().string());
        return out;
    }

    shmeminfo daemon_ = {};
    std::string saved_tz_;
};

} // namespace

TEST_F(DitTest, LinesFollowTheFormatAndTheLocalTime)
{
    // In UTC this second is still 2025-12-31, so a file named from the UTC date would be
    // 20251231.dit and fail the test. The second write, ten seconds later, crosses UTC midnight
    // but stays in the same local day.
    const time_t t = 1767225599; /* 2026-01-01 08:59:59 in Seoul */
    ASSERT_EQ(write_at(t, 37.56651234, -126.97801, 63, 270), 1);
    ASSERT_EQ(write_at(t + 10, -33.8688, 151.20931, 0, 5), 1);

    std::string name = date_of(t, "%Y%m%d") + ".dit";
    ASSERT_EQ(files(), std::set<std::string>{name});
    std::string text = kxtest::read_file(dir() + "/" + name);
    std::regex line(R"((\d{14}),(-?\d+\.\d{4}),(-?\d+\.\d{4}),(\d+),(\d+)\r\n)");
    std::vector<std::smatch> lines;
    auto begin = std::sregex_iterator(text.begin(), text.end(), line);
    std::vector<std::string> stamps, rest;
    // The iterator silently skips text that does not match. Adding up the match lengths and
    // comparing with the file size exposes stray bytes between lines.
    size_t covered = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        stamps.push_back((*it)[1]);
        rest.push_back(std::string((*it)[2]) + "," + std::string((*it)[3]) + "," +
                       std::string((*it)[4]) + "," + std::string((*it)[5]));
        covered += static_cast<size_t>(it->length());
    }
    EXPECT_EQ(covered, text.size()) << "every byte belongs to a line:\n" << text;
    ASSERT_EQ(stamps.size(), 2u) << text;
    EXPECT_EQ(stamps[0], date_of(t, "%Y%m%d%H%M%S"));
    EXPECT_EQ(stamps[1], date_of(t + 10, "%Y%m%d%H%M%S"));
    EXPECT_EQ(rest[0], "37.5665,-126.9780,63,270");
    EXPECT_EQ(rest[1], "-33.8688,151.2093,0,5");

    /* the path of the file written last is published for the service port */
    EXPECT_STREQ(g_pSharedMemory->msg.latest_dit_file_path, (DIT_GPS_DIR "/" + name).c_str());
}

TEST_F(DitTest, OneFilePerDay)
{
    const time_t day1 = 1767193200; /* 2026-01-01 00:00 in Seoul */
    ASSERT_EQ(write_at(day1 + 3600, 37.5, 127.0, 10, 0), 1);
    // The name is already in the list, so this write appends to the same file and the count stays
    // at 1.
    ASSERT_EQ(write_at(day1 + 86399, 37.5, 127.0, 10, 0), 1); /* 23:59:59 */
    EXPECT_EQ(currentFileCount, 1);
    ASSERT_EQ(write_at(day1 + 86400, 37.5, 127.0, 10, 0), 1); /* midnight: a new day */
    EXPECT_EQ(files(), (std::set<std::string>{date_of(day1, "%Y%m%d") + ".dit",
                                              date_of(day1 + 86400, "%Y%m%d") + ".dit"}));
    EXPECT_EQ(currentFileCount, 2);

    /* a restart of the file manager lists them newest first */
    DitListFree();
    // DitInit sorts by name in reverse, which is also reverse date order because the names start
    // with YYYYMMDD.
    DitInit();
    ASSERT_EQ(g_list_length(ditFileList), 2u);
    EXPECT_STREQ(static_cast<DIT_FILE_ENTRY *>(ditFileList->data)->name,
                 (date_of(day1 + 86400, "%Y%m%d") + ".dit").c_str());
}

TEST_F(DitTest, TheOldestDaysGoPastTheLimit)
{
    struct Case {
        int days;
    };
    // Trimming runs before the new file is added and stops at 59. From 59 files none go, from 60
    // one goes, and from 300 the oldest 241 go; each case then ends at 60.
    for (Case c : {Case{59}, Case{60}, Case{300}}) {
        SCOPED_TRACE(c.days);
        DitListFree();
        fs::remove_all(dir());
        fs::create_directories(dir());
        // Even 300 days from here end in October 2020, so the file written for 2026 is always a
        // new name and the newest.
        const time_t first = 1577836800; /* 2020-01-01 */
        for (int d = 0; d < c.days; d++)
            kxtest::write_file(dir() + "/" + day_name(first + 86400L * d), "x\r\n");
        /* a stranger's file with a name too long for the list is left alone */
        std::string stranger(200, 'z');
        // At 200 characters the name fails the 128-byte limit in new_entry, so it is neither
        // counted nor a candidate for removal.
        kxtest::write_file(dir() + "/" + stranger, "");
        DitInit();
        // For 300 files the count wraps to 44. Trimming goes by the list's own length, otherwise
        // nothing would be removed in that case.
        EXPECT_EQ(currentFileCount, static_cast<uint8_t>(c.days)) << "eight bits, as the board keeps it";

        const time_t today = 1767225599;
        ASSERT_EQ(write_at(today, 37.5, 127.0, 1, 1), 1);
        std::set<std::string> left = files();
        EXPECT_EQ(left.erase(stranger), 1u) << "the stranger's file stays";
        int expect = c.days < 60 ? c.days + 1 : 60;
        EXPECT_EQ(static_cast<int>(left.size()), expect);
        EXPECT_TRUE(left.count(date_of(today, "%Y%m%d") + ".dit"));
        int removed = c.days + 1 - expect;
        for (int d = 0; d < c.days; d++)
            EXPECT_EQ(left.count(day_name(first + 86400L * d)), d < removed ? 0u : 1u) << d;
    }
}

TEST_F(DitTest, AFileTakenOffTheCardOnlyLeavesTheList)
{
    const time_t first = 1577836800;
    for (int d = 0; d < 60; d++)
        kxtest::write_file(dir() + "/" + day_name(first + 86400L * d), "");
    DitInit();
    // The list still holds 60 names while the folder holds 59. unlink fails with ENOENT, which
    // drops the entry without failing the write, and the new day brings the folder back to 60.
    fs::remove(dir() + "/" + day_name(first)); /* a PC deleted it */
    ASSERT_EQ(write_at(1767225599, 37.5, 127.0, 1, 1), 1);
    EXPECT_EQ(files().size(), 60u);
}

TEST_F(DitTest, NothingIsWrittenInParkingOrWithoutTheFolder)
{
    set_mcu_power_status(MCU_POWER_PARKING);
    EXPECT_EQ(write_at(1767225599, 37.5, 127.0, 1, 1), 0);
    EXPECT_TRUE(files().empty());
    set_mcu_power_status(MCU_POWER_NORMAL);
    // Opening for append creates a file but no directories, so the write fails at fopen.
    fs::remove_all(dir());
    EXPECT_EQ(write_at(1767225599, 37.5, 127.0, 1, 1), 0) << "the card has no driving-log folder";
}

TEST_F(DitTest, SetTimeAddsTheZoneHours)
{
    struct Case {
        int tz;
    };
    for (Case c : {Case{0}, Case{9}}) {
        // Without this, the record left by the previous case could be read as the result of this
        // one.
        unlink(board.path("/sim/clock_set").c_str());
        // The year counts from 2000, so 26 must match tm_year 126 below. The fields are read as
        // local time and the hours are added on top: 9 gives 32400 seconds more than 0. Each call
        // also sleeps for a second.
        SetTime(26, 3, 4, 5, 6, 7, c.tz);
        struct tm tm = {};
        tm.tm_year = 126;
        tm.tm_mon = 2;
        tm.tm_mday = 4;
        tm.tm_hour = 5;
        tm.tm_min = 6;
        tm.tm_sec = 7;
        tm.tm_isdst = -1;
        EXPECT_EQ(kxtest::read_file(board.path("/sim/clock_set")),
                  std::to_string(mktime(&tm) + c.tz * 3600) + ".000000000\n")
            << c.tz;
    }
}

TEST_F(DitTest, TextRecordCarriesTheSharedFieldsTheLastResultAndTheEngineBlock)
{
    MAIN_DATA &m = g_pSharedMemory->main;
    m.uInVss = 72;
    m.tInTurnL = 1;
    m.tLdw_WarningR = 1;
    m.uFcw_TTCms = 1800;
    for (int i = 0; i < ADAS_TEXT_INFO_WORDS; i++)
        g_pSharedMemory->ext.AdasTextInfo[i] = static_cast<uint16_t>(0x100 + i);

    uint8_t out[ADAS_TEXTINFO_TRACK_SIZE];
    // The non-zero fill makes any byte the function leaves unwritten show up in the zero checks
    // below.
    memset(out, 0xEE, sizeof(out));
    ASSERT_EQ(update_adas_textinfo_track(out), ADAS_TEXTINFO_TRACK_SIZE);
    EXPECT_EQ(kx_shm_get_le16(out + 0), 72);
    EXPECT_EQ(kx_shm_get_le16(out + 4), 1);
    EXPECT_EQ(kx_shm_get_le16(out + 14), 1);
    EXPECT_EQ(kx_shm_get_le16(out + 20), 1800);
    // Words 11 to 20 come from update_adas_textinfo. Neither the fixture nor DitInit clears them,
    // so this check needs that no earlier test in the process has called it.
    for (int off = 22; off <= 40; off += 2)
        EXPECT_EQ(kx_shm_get_le16(out + off), 0) << "no result yet: " << off;
    EXPECT_EQ(out[42], ADAS_TEXTINFO_TRACK_TYPE);
    EXPECT_EQ(memcmp(out + 43, g_pSharedMemory->ext.AdasTextInfo, ADAS_TEXT_INFO_SIZE), 0);
    // The 21 words take bytes 0 to 41 and the type byte 42; the start at 121 takes the engine
    // block as 78 bytes from 43.
    for (int off = 121; off < ADAS_TEXTINFO_TRACK_SIZE; off++)
        EXPECT_EQ(out[off], 0) << off;

    // The values differ so that a swapped field is noticed. Bytes 4-5, 8-9 and 12-13 are
    // little-endian pairs: 0xB8, 0x0B reads as 0x0BB8. The record stores the fields in another
    // order, with the pair at 12 ahead of the pair at 8.
    const uint8_t result[16] = {0x11, 0x0C, 0x12, 0, 0xB8, 0x0B, 0x21, 0x31,
                                0x34, 0x12, 0x41, 0x51, 0x78, 0x56, 0x61, 0x71};
    update_adas_textinfo(result);
    ASSERT_EQ(update_adas_textinfo_track(out), ADAS_TEXTINFO_TRACK_SIZE);
    const uint16_t want[10] = {0x0BB8, 0x21, 0x5678, 0x1234, 0x41, 0x11, 0x31, 0x51, 0x61, 0x71};
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(kx_shm_get_le16(out + 22 + 2 * i), want[i]) << 22 + 2 * i;
}

TEST_F(DitTest, DrivingTendencyCountsTheLastResult)
{
    DitInit(); /* the ring starts again */
    const uint8_t lane_left_fcw[16] = {0, 0x04, 0x10, 0, 0xD0, 0x07};
    int speed = 55;
    update_drvTendency(lane_left_fcw, &speed);
    int32_t counters[DRV_TENDENCY_WORDS] = {};
    accumulate_drvTendency(counters);
    // Accumulating does not consume the ring entry, so a second call adds the same result again.
    accumulate_drvTendency(counters);
    // Flags count as one per call whatever their bit, so 0x04 and 0x10 both give 2. The last two
    // are sums: 0x07D0 is 2000, added twice, and likewise the speed of 55.
    const int32_t want[DRV_TENDENCY_WORDS] = {2, 2, 2, 0, 0, 2, 2 * 2000, 2 * 55};
    for (int i = 0; i < DRV_TENDENCY_WORDS; i++)
        EXPECT_EQ(counters[i], want[i]) << i;

    g_pSharedMemory->main.uInVss = 31;
    // Bytes 4-5 read as 0x8000, the mark for no time to collision, which must add 0 rather than
    // 32768. The null speed makes the shared value 31 count instead.
    const uint8_t no_ttc[16] = {0, 0x08, 0x02, 0, 0x00, 0x80};
    update_drvTendency(no_ttc, nullptr);
    int32_t next[DRV_TENDENCY_WORDS] = {};
    accumulate_drvTendency(next);
    const int32_t want2[DRV_TENDENCY_WORDS] = {1, 1, 0, 1, 1, 0, 0, 31};
    for (int i = 0; i < DRV_TENDENCY_WORDS; i++)
        EXPECT_EQ(next[i], want2[i]) << i;
}
