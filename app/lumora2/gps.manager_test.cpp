/*
 * gps.manager_test.cpp - the GPS task: its fixed-width sentence readers as
 * one table, then the running task on a real pty, with the process clock
 * held so the 3 s, 10 s and 10 min watches are played to the millisecond,
 * with the GPS simulator replaying a route with a tunnel, and the RMC
 * sentence read back out of a recording as its GPS text record.
 */
#include "gps.manager.h"

#include "app_dit.h"
#include "ffprobe_check.h"
#include "h264_fixture.h"
#include "record.write_text2.h"
#include "riff_walk.h"
#include "commonipc.h"
#include "kx_devmodels.h"
#include "kx_test.h"
#include "process.h"
#include "share.manager.h"
#include "system.setup.h"
#include "ui.api.h"
#include "vss.control.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

using kxtest::BoardTest;
using kxtest::read_file;
using kxtest::wait_until;

namespace {

std::string with_sum(const std::string &body)
{
    uint8_t sum = 0;
    for (size_t i = 1; i < body.size(); i++)
        sum ^= static_cast<uint8_t>(body[i]);
    char tail[8];
    snprintf(tail, sizeof(tail), "*%02X", sum);
    return body + tail;
}

const char *kFix = "$GPRMC,174205,A,4530.0000,N,10000.0000,E,025.7,308.2,290622,,,A*72";

/* The first fix of the process run sets the clock: the readers' table runs
 * in a process of its own so that the running task's test sees its own
 * first fix. */
class GpsReadersTest : public BoardTest {};

} // namespace

/* Every case of the readers' table; the number that failed. */
static int readers_table()
{
    setenv("TZ", "UTC", 1);
    tzset();
    struct Case {
        const char *why;
        std::string sentence;
        int length; /* nmea_checksum_ok */
        char status;
        double latitude, longitude;
        int speed, course;
    };
    const Case cases[] = {
        {"the Part's sentence", kFix, 66, 'A', 4530.0, 10000.0, 46, 308},
        {"south and west",
         with_sum("$GPRMC,174205,A,4530.0000,S,10000.0000,W,025.7,308.2,290622,,,A"), 66,
         'A', -4530.0, -10000.0, 46, 308},
        {"five decimals read as four",
         with_sum("$GPRMC,174205,A,4530.00001,N,10000.0000,E,025.7,308.2,290622,,,A"), 67,
         'A', 4530.0, 10000.0, 46, 308},
        {"0.02 knots", with_sum("$GPRMC,174205,A,4530.0000,N,10000.0000,E,0.02,,290622,,,A"),
         60, 'A', 4530.0, 10000.0, 0, 0},
        {"empty speed and course",
         with_sum("$GPRMC,174205,A,4530.0000,N,10000.0000,E,,,290622,,,A"), 56, 'A', 4530.0,
         10000.0, 0, 0},
        {"status V forces 0 km/h",
         with_sum("$GPRMC,174205,V,4530.0000,N,10000.0000,E,025.7,308.2,290622,,,A"), 66,
         'V', 4530.0, 10000.0, 0, 308},
        {"an empty status reads V",
         with_sum("$GPRMC,174205,,4530.0000,N,10000.0000,E,025.7,308.2,290622,,,A"), 65, 'V',
         4530.0, 10000.0, 0, 308},
        {"a sentence cut after the speed",
         with_sum("$GNRMC,174205,A,4530.0000,N,10000.0000,E,100"), 47, 'A', 4530.0, 10000.0,
         185, 0},
    };
    int bad = 0;
    for (const Case &c : cases) {
        int length = nmea_checksum_ok(c.sentence.c_str());
        int status = gps_parse_sentence(c.sentence.c_str(), length);
        bool ok = length == c.length && status == c.status &&
                  gRMC.latitude == c.latitude && gRMC.longitude == c.longitude &&
                  gRMC.speed == c.speed && gRMC.course == c.course &&
                  gps_get_speed() == c.speed && gps_get_status() == c.status;
        if (!ok) {
            fprintf(stderr, "%s: length %d status %c lat %f lon %f speed %d course %d\n",
                    c.why, length, status, gRMC.latitude, gRMC.longitude, gRMC.speed,
                    gRMC.course);
            bad++;
        }
    }
    parsing_RMC(kFix, 66);
    if (gRMC.hour != 17 || gRMC.minute != 42 || gRMC.second != 5 || gRMC.day != 29 ||
        gRMC.month != 6 || gRMC.year != 22 || strcmp(gRMC.id, "$GPRMC") != 0) {
        fprintf(stderr, "time and date\n");
        bad++;
    }
    /* the checksum test alone */
    const std::pair<std::string, int> sums[] = {
        {"$*00", 4},
        {std::string(kFix).substr(0, 64) + "72", 66},
        {std::string(kFix).substr(0, 64) + "7a", 0}, /* lower case */
        {std::string(kFix).substr(0, 64) + "73", 0},
        {"$GPRMC,1", 0},                            /* no '*' */
        {"$\x01" "ABC*00", 0},
        {"$" + std::string(127, 'A') + "*41", 131}, /* 127 taken, then the '*' */
        {"$" + std::string(128, 'A') + "*00", 0},   /* 127 taken, no '*' yet */
        {"$" + std::string(126, 'A') + "*00", 130}, /* 126 'A' XOR to 0 */
        {"", 0},
        {"GPRMC*00", 0},
    };
    for (const auto &s : sums) {
        if (nmea_checksum_ok(s.first.c_str()) != s.second) {
            fprintf(stderr, "checksum of %s: %d\n", s.first.c_str(),
                    nmea_checksum_ok(s.first.c_str()));
            bad++;
        }
    }
    return bad;
}

TEST_F(GpsReadersTest, SentencesAsTheTaskReadsThem)
{
    EXPECT_EXIT(exit(readers_table() == 0 ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

/* The readers the running task does not use, against published sentences
 * (the widely quoted NMEA examples and a u-blox receiver's output) and the
 * edges a receiver sends: empty fields keep what was read before, a
 * sentence cut short stops inside itself. */
TEST(GpsReaders, GgaGsaAndZdaAsTheFixedWidthReadersTakeThem)
{
    struct GgaCase {
        const char *sentence;
        GPS_GGA want;
        const char *why;
    };
    const GgaCase gga[] = {
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47",
         {"$GPGGA", 12, 35, 19, 4807.038, 'N', 1131.0, 'E'}, "the classic example"},
        {"$GPGGA,092750.000,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,*76",
         {"$GPGGA", 9, 27, 50, 5321.6802, 'N', -630.3372, 'W'}, "west is negative, the fraction of a second ignored"},
        {"$GNGGA,001043.00,4404.14036,N,12118.85961,W,1,12,0.98,1113.0,M,-21.3,M,,*47",
         {"$GNGGA", 0, 10, 43, 4404.1403, 'N', -12118.8596, 'W'}, "five decimals: 9 and 10 characters are read"},
        {"$GPGGA,235959,3351.000,S,15112.000,E,1,05,1.5,10.0,M,20.0,M,,",
         {"$GPGGA", 23, 59, 59, -3351.0, 'S', 15112.0, 'E'}, "south is negative"},
        {"$GPGGA,,,,,,0,00,99.99,,,,,,", {"$GPGGA", 23, 59, 59, -3351.0, 'S', 15112.0, 'E'},
         "no fix: empty fields keep the last values"},
        {"$GPGGA,101010,12", {"$GPGGA", 10, 10, 10, 12.0, 'S', 15112.0, 'E'}, "cut inside the latitude"},
    };
    memset(&gGGA, 0, sizeof(gGGA));
    for (const GgaCase &c : gga) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(parsing_GGA(c.sentence, static_cast<int>(strlen(c.sentence))), 1);
        EXPECT_STREQ(gGGA.id, c.want.id);
        EXPECT_EQ((std::vector<int>{gGGA.hour, gGGA.minute, gGGA.second, gGGA.ns, gGGA.ew}),
                  (std::vector<int>{c.want.hour, c.want.minute, c.want.second, c.want.ns, c.want.ew}));
        EXPECT_DOUBLE_EQ(gGGA.latitude, c.want.latitude);
        EXPECT_DOUBLE_EQ(gGGA.longitude, c.want.longitude);
    }
    /* a length shorter than the text: nothing behind it is read */
    const char *whole = "$GPGGA,111111,1111.111,N,02222.222,E,1,08,0.9,545.4,M,46.9,M,,*47";
    EXPECT_EQ(parsing_GGA(whole, 25), 1);
    EXPECT_DOUBLE_EQ(gGGA.latitude, 1111.111);
    EXPECT_DOUBLE_EQ(gGGA.longitude, 15112.0) << "the longitude lies beyond 25 bytes: kept";

    const char *gsa = "$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39";
    EXPECT_EQ(parsing_GSA(gsa, static_cast<int>(strlen(gsa))), 1);
    EXPECT_STREQ(gGSA.id, "$GPGSA") << "the identifier only";
    EXPECT_EQ(parsing_GSA("$GN", 3), 1);
    EXPECT_STREQ(gGSA.id, "$GN") << "a sentence shorter than its identifier";

    struct ZdaCase {
        const char *sentence;
        std::vector<int> want; /* hour, minute, second, day, month, year, zone hours, zone minutes */
        const char *why;
    };
    const ZdaCase zda[] = {
        {"$GPZDA,201530.00,04,07,2002,00,00*60", {20, 15, 30, 4, 7, 2002, 0, 0}, "the classic example"},
        {"$GPZDA,172809.456,12,07,1996,00,00*45", {17, 28, 9, 12, 7, 1996, 0, 0}, "milliseconds ignored"},
        {"$GNZDA,050306.00,29,10,2026,-07,30", {5, 3, 6, 29, 10, 2026, -7, 30}, "a zone west of Greenwich"},
        {"$GPZDA,,,,,,", {5, 3, 6, 29, 10, 2026, -7, 30}, "empty fields keep the last values"},
        {"$GPZDA,000001,01,01,20", {0, 0, 1, 1, 1, 20, -7, 30}, "cut inside the year"},
    };
    memset(&gZDA, 0, sizeof(gZDA));
    for (const ZdaCase &c : zda) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(parsing_ZDA(c.sentence, static_cast<int>(strlen(c.sentence))), 1);
        EXPECT_EQ((std::vector<int>{gZDA.hour, gZDA.minute, gZDA.second, gZDA.day, gZDA.month, gZDA.year,
                                    gZDA.zone_hours, gZDA.zone_minutes}),
                  c.want);
    }
    EXPECT_STREQ(gZDA.id, "$GPZDA");
}

/* The dump of the last RMC fix, and the print hooks that print nothing. */
TEST(GpsReaders, TheRmcDumpPrintsTheLastFix)
{
    const std::string rmc = with_sum("$GPRMC,081836,V,3751.6500,S,14507.3600,W,010.0,360.0,130998,011.3,E");
    ASSERT_EQ(parsing_RMC(rmc.c_str(), static_cast<int>(rmc.size())), 'V');
    testing::internal::CaptureStdout();
    dump_RMC("RMC");
    dump_GGA("GGA");
    dump_ZDA("ZDA");
    const std::string out = testing::internal::GetCapturedStdout();
    const GPS_FIGURES f = gps_get_figures();
    char speed[96];
    snprintf(speed, sizeof speed, "speed=%f (%fkmh,%fmph)\n", static_cast<double>(f.knots),
             static_cast<double>(f.kmh), static_cast<double>(f.mph));
    EXPECT_EQ(out, std::string("\n================ RMC ================\n"
                               "UTC Date:\t\t 2098.09.13 \n"
                               "UTC Time:\t\t 08:18:36\n"
                               "Status:\t\t\t V \n"
                               "Latitude:\t\t -3751.650000(S)\n"
                               "Longitude:\t\t -14507.360000(W)\n"
                               "speedOverGnd:\t\t 0\n"
                               "courseOverGnd:\t\t 360\n") +
                       speed + "=======================================\n");
    EXPECT_FLOAT_EQ(f.knots, 10.0f) << "the knots of the sentence";
}

TEST(GpsReaders, SatelliteTableKeepsFourEntriesAMessageAndNoMore)
{
    memset(&gGSV, 0, sizeof(gGSV));
    const std::string series[] = {
        with_sum("$GPGSV,3,1,12,01,40,083,46,02,17,308,41,03,07,344,39,04,22,228,45"),
        with_sum("$GPGSV,3,2,12,05,40,083,46,06,17,308,41,07,07,344,39,08,22,228,45"),
        with_sum("$GPGSV,3,3,12,09,40,083,46,10,17,308,41,11,07,344,39,12,22,228,45"),
    };
    for (const std::string &s : series)
        ASSERT_EQ(gps_parse_sentence(s.c_str(), nmea_checksum_ok(s.c_str())), 1);
    EXPECT_EQ(gGSV.messages, 3);
    EXPECT_EQ(gGSV.satellites, 12);
    for (int m = 0; m < 3; m++)
        for (int e = 0; e < 4; e++)
            EXPECT_EQ(gGSV.sat[m][e].nr, m * 4 + e + 1) << m << "," << e;
    EXPECT_EQ(gGSV.sat[2][3].azimuth, 228);
    EXPECT_EQ(gGSV.sat[3][0].nr, 0) << "no fourth message";

    /* a last message that claims more satellites than it can carry, and
     * message numbers beyond the table */
    memset(&gGSV, 0, sizeof(gGSV));
    std::string claims = with_sum("$GPGSV,7,7,99,40,01,001,01,41,02,002,02,42,03,003,03,43,04,"
                                  "004,04,44,05,005,05");
    EXPECT_EQ(parsing_GSV(claims.c_str(), static_cast<int>(claims.size())), 1);
    EXPECT_EQ(gGSV.sat[6][3].nr, 43) << "four entries at most";
    std::string beyond = with_sum("$GPGSV,9,9,40,45,01,001,01");
    GPS_GSV before = gGSV;
    EXPECT_EQ(parsing_GSV(beyond.c_str(), static_cast<int>(beyond.size())), 1);
    EXPECT_EQ(memcmp(&before.sat, &gGSV.sat, sizeof(gGSV.sat)), 0) << "message 9 is not stored";
    std::string last = with_sum("$GPGSV,2,2,06,05,40,083,46,06,17,308,41");
    EXPECT_EQ(parsing_GSV(last.c_str(), static_cast<int>(last.size())), 1);
    EXPECT_EQ(gGSV.sat[1][1].nr, 6);
    EXPECT_EQ(gGSV.sat[1][2].nr, 0) << "6 satellites: two in the last message";

    GPS_FIGURES f = {};
    gps_update_from_nmea("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47", &f, 0);
    EXPECT_EQ(f.fix_quality, 1);
    gps_update_from_nmea("$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K*48", &f, 0);
    EXPECT_FLOAT_EQ(f.knots, 5.5f);
    EXPECT_FLOAT_EQ(f.kmh, 10.2f);
    gps_update_from_nmea(series[0].c_str(), &f, 0);
    EXPECT_EQ(f.satellites_in_view, 12);
    gps_update_from_nmea("$GPGGA,123519,4807.038,N*00", &f, 0);
    EXPECT_EQ(f.fix_quality, 1) << "a sentence that fails its check changes nothing";
}

/* ---- the running task ---------------------------------------------------------- */

namespace {

class GpsTaskTest : public BoardTest {
  protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        kx_devmodels_prepare();
        ASSERT_NE(ui_bb_shm_start(&daemon_), 0);
        ASSERT_EQ(share_memory_attach(), 1);
        ASSERT_EQ(open_sharemanager(), 0);
        saved_ = stUsetup;
        stUsetup = oCFG_Setup_Default;
        stUsetup.usB2BUseHub = 1;
        stUsetup.usB2BUseDit = 1;
        std::filesystem::create_directories(board.path(DIT_GPS_DIR));
    }
    void TearDown() override
    {
        GpsManageStop();
        close_vsscontrol();
        kx_clock_hold(0);
        if (slave_ >= 0)
            close(slave_);
        if (master_ >= 0)
            close(master_);
        stUsetup = saved_;
        DitListFree();
        close_sharemanager();
        ui_bb_shm_detach(&daemon_);
    }

    /* The module's end of the line: a pty behind /dev/ttyAMA2. */
    void plug_module()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        ASSERT_EQ(symlink(ptsname(master_), board.path("/dev/ttyAMA2").c_str()), 0);
        /* the line stays up and raw (no echo) whoever opens it */
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(slave_, 0);
        struct termios tio;
        ASSERT_EQ(tcgetattr(slave_, &tio), 0);
        cfmakeraw(&tio);
        ASSERT_EQ(tcsetattr(slave_, TCSANOW, &tio), 0);
    }
    void put(const std::string &bytes)
    {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    /* A GSV line whose satellite count the task's figures show once it has
     * processed it. */
    bool marker(int satellites)
    {
        put(with_sum("$GPGSV,1,1," + std::to_string(satellites)) + "\r\n");
        return wait_until([&] { return gps_get_figures().satellites_in_view == satellites; },
                          std::chrono::milliseconds(300));
    }
    /* Markers until the task reads them: it has opened the port (which
     * drops what came before). */
    void wait_task_reading()
    {
        for (int i = 0; i < 200; i++)
            if (marker(++marker_))
                return;
        FAIL() << "the task never read the port";
    }
    /* Sends a sentence and returns once the task has processed it: a marker
     * sent behind it was processed, and then another one. */
    void send(const std::string &sentence)
    {
        put(sentence + "\r\n");
        for (int round = 0; round < 2; round++) {
            ++marker_;
            put(with_sum("$GPGSV,1,1," + std::to_string(marker_)) + "\r\n");
            ASSERT_TRUE(wait_until(
                [&] { return gps_get_figures().satellites_in_view == marker_; },
                std::chrono::seconds(20)));
        }
    }
    /* Moves the held clock by ms until cond holds (a batch the task was still
     * finishing may have counted from the moved clock). */
    bool advance_until(unsigned long long ms, const std::function<bool()> &cond)
    {
        for (int i = 0; i < 5; i++) {
            kx_clock_advance_ms(ms);
            if (wait_until(cond, std::chrono::seconds(3)))
                return true;
        }
        return false;
    }
    std::string gpio_log() const { return read_file(board.path("/sim/gpio.log")); }

    shmeminfo daemon_ = {};
    CFG_SETUP saved_ = {};
    int master_ = -1;
    int slave_ = -1;
    int marker_ = 20;
};

/* Seconds since the epoch of a UTC time, as date(1) computes them. */
long long date_u(const std::string &when)
{
    std::string out;
    if (kxtest::run_command("date -u -d '" + when + "' +%s", &out) != 0)
        return -1;
    return std::stoll(out);
}

} // namespace

TEST_F(GpsTaskTest, FixSettleLossRecoveryAndThePowerWatch)
{
    if (!kxtest::in_own_process()) /* the first fix of the run sets the clock */
        return;
    plug_module();
    stUsetup.usTimeZone = 9;
    kx_clock_hold(1);
    ASSERT_EQ(GpsManageStart(), 1);
    EXPECT_EQ(GpsManageStart(), 1) << "once";
    wait_task_reading();
    EXPECT_NE(gpio_log().find("/sys/class/gpio/gpio137/value 1"), std::string::npos);
    gps_dit_enable();
    ASSERT_EQ(open_vsscontrol(), 0);

    /* garbage, an unstored GGA and a bad checksum before the fix */
    send("\x01\x02garbage$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47");
    send("$GPRMC,174205,A,4530.0000,N,10000.0000,E,025.7,308.2,290622,,,A*73");
    send(kFix);
    ASSERT_TRUE(wait_until([] { return gps_get_fix_state() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(gps_get_status(), 'A');
    EXPECT_EQ(gps_get_speed(), 46);

    /* the first fix asks for the clock: the wall time plus the zone */
    std::string clock = read_file(board.path("/sim/clock_set"));
    ASSERT_FALSE(clock.empty());
    EXPECT_EQ(std::stoll(clock), date_u("2022-06-29 17:42:05") + 9 * 3600) << clock;

    /* status and speed in the main data, the speed monitor's GPS source,
     * the raw sentence for the PC tool, a driving-log line */
    EXPECT_TRUE(wait_until([] {
        return g_pSharedMemory->main.gpsStatus == 'A' && g_pSharedMemory->main.speedOverGnd == 46;
    }));
    EXPECT_TRUE(wait_until([] {
        return g_pSharedMemory->main.uInVss == 46 && g_pSharedMemory->main.uVssValid == 'A';
    })) << "speed monitor published " << g_pSharedMemory->main.uInVss;
    EXPECT_STREQ(get_vss_src_name(), "GPS");
    /* a sentence a second: the fix settles 10 s after the task started, and
     * the driving log gets its 10-second sample */
    for (int second = 0; second < 12 && gps_get_fix_state() != 2; second++) {
        kx_clock_advance_ms(1000);
        send(kFix);
    }
    ASSERT_TRUE(wait_until([] { return gps_get_fix_state() == 2; }));
    EXPECT_EQ(UIAPI_GET_GpsStatus(), 1);
    std::string dit;
    EXPECT_TRUE(wait_until([&] {
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(board.path(DIT_GPS_DIR), ec))
            dit = read_file(e.path());
        return dit.find(",4530.0000,10000.0000,46,308\r\n") != std::string::npos;
    })) << dit;



    /* 3 s of silence lose it */
    ASSERT_TRUE(advance_until(3001, [] { return gps_get_fix_state() == 0; }));
    EXPECT_EQ(gps_get_status(), 'V');
    EXPECT_EQ(gps_get_speed(), 0);
    EXPECT_EQ(UIAPI_GET_GpsStatus(), 0);

    /* the next fix finds it again, without a second clock request */
    send(with_sum("$GPRMC,174300,A,4530.5000,N,10000.0000,E,010.0,000.0,290622,,,A"));
    ASSERT_TRUE(wait_until([] { return gps_get_fix_state() >= 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(gps_get_speed(), 18) << "10 knots";
    EXPECT_EQ(read_file(board.path("/sim/clock_set")), clock);

    /* lost again; a module that only says 'V' for 10 minutes is switched
     * off for a moment */
    ASSERT_TRUE(advance_until(3001, [] { return gps_get_fix_state() == 0; }));
    send(with_sum("$GPRMC,174400,V,,,,,,,290622,,,N"));
    size_t before = gpio_log().size();
    EXPECT_EQ(gpio_log().find("gpio137/value 0", before), std::string::npos) << "not yet";
    ASSERT_TRUE(advance_until(600001, [&] {
        std::string log = gpio_log();
        size_t off = log.find("gpio137/value 0", before);
        return off != std::string::npos && log.find("gpio137/value 1", off) != std::string::npos;
    })) << gpio_log().substr(before);
}

TEST_F(GpsTaskTest, WithoutTheHubTheSharedGpsFieldsStayUntouched)
{
    plug_module();
    stUsetup.usB2BUseHub = 0;
    ASSERT_EQ(GpsManageStart(), 1);
    wait_task_reading();
    send(kFix);
    ASSERT_TRUE(wait_until([] { return gps_get_status() == 'A'; }, std::chrono::seconds(20)));
    EXPECT_EQ(g_pSharedMemory->main.gpsStatus, 0);
    EXPECT_EQ(g_pSharedMemory->main.speedOverGnd, 0);
}

TEST_F(GpsTaskTest, AMissingPortStopsTheServiceNotTheProgram)
{
    ASSERT_EQ(GpsManageStart(), 1) << "the task starts and then finds no port";
    EXPECT_EQ(GpsManageStop(), 0) << "and is joined";
    /* the port appears: a new start reads it */
    plug_module();
    ASSERT_EQ(GpsManageStart(), 1);
    wait_task_reading();
    send(kFix);
    EXPECT_TRUE(wait_until([] { return gps_get_status() == 'A'; }, std::chrono::seconds(20)));
    EXPECT_EQ(GpsManageStop(), 0);
    EXPECT_EQ(GpsManageStart(), 1) << "a stopped task is joined and started anew";
}

TEST_F(GpsTaskTest, OverlongLinesAndUnstoredTypesAreNeverRead)
{
    plug_module();
    ASSERT_EQ(GpsManageStart(), 1);
    wait_task_reading();
    /* a 200-character RMC line: its beginning is lost, it is not stored */
    send("$GPRMC,174205,A,4530.0000,N,10000.0000,E,099.0,308.2,290622," + std::string(140, '0') +
         "*00");
    send(with_sum("$GPGGA,174205,4530.0000,N,10000.0000,E,1,08,0.9,545.4,M,46.9,M,,"));
    send(with_sum("$GPVTG,054.7,T,034.4,M,099.0,N,183.3,K"));
    send(kFix);
    ASSERT_TRUE(wait_until([] { return gps_get_status() == 'A'; }, std::chrono::seconds(20)));
    EXPECT_EQ(gps_get_speed(), 46) << "only the good RMC counted";
    GPS_FIGURES f = gps_get_figures();
    EXPECT_EQ(f.fix_quality, 0) << "GGA lines are never stored";
}

/* The simulator's tunnel route: a fix, 10 s without one, 6 s of silence,
 * the fix again; and its silence while the power pin is low. */
TEST_F(GpsTaskTest, SimulatorRouteThroughATunnel)
{
    if (!kxtest::in_own_process()) /* the first fix of the run sets the clock */
        return;
    std::string err;
    pid_t sim = kx_spawn({"gpssim", "--route", "tunnel", "--utc", "2026-03-01 08:00:00"},
                         board.path("/sim/gpssim.out"), err);
    ASSERT_GT(sim, 0) << err;
    ASSERT_TRUE(wait_until([&] { return access(board.path("/dev/ttyAMA2").c_str(), F_OK) == 0; },
                           std::chrono::seconds(20)));
    ASSERT_EQ(GpsManageStart(), 1);
    EXPECT_TRUE(wait_until([] { return gps_get_fix_state() >= 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(gps_get_speed(), 59) << "32.4 knots";
    std::string clock = read_file(board.path("/sim/clock_set"));
    ASSERT_FALSE(clock.empty());
    /* the first sentence the task read: one of the route's first seconds */
    long long first = date_u("2026-03-01 08:00:00") + stUsetup.usTimeZone * 3600LL;
    EXPECT_GE(std::stoll(clock), first) << clock;
    EXPECT_LT(std::stoll(clock), first + 12) << clock;
    EXPECT_TRUE(wait_until([] { return gps_get_status() == 'V'; }, std::chrono::seconds(40)))
        << "the tunnel";
    EXPECT_TRUE(wait_until([] { return gps_get_fix_state() == 0; }, std::chrono::seconds(40)))
        << "the silence loses the fix";
    EXPECT_TRUE(wait_until([] { return gps_get_fix_state() >= 1 && gps_get_status() == 'A'; },
                           std::chrono::seconds(40)))
        << "found again";
    ASSERT_EQ(hlx_gps_power_ctrl(0), 0);
    EXPECT_TRUE(wait_until(
        [&] { return read_file(board.path("/sim/gpssim.log")).find("power off") != std::string::npos; },
        std::chrono::seconds(10)));
    ASSERT_EQ(hlx_gps_power_ctrl(1), 0);
    EXPECT_TRUE(wait_until(
        [&] { return read_file(board.path("/sim/gpssim.log")).find("power on") != std::string::npos; },
        std::chrono::seconds(10)));
    EXPECT_EQ(kx_stop(sim, SIGTERM, 5000), 0);
}

/* Every RMC sentence the task reads while recording becomes the GPS text
 * record of the next front key frame: written into a recording, ffprobe
 * lists its text stream and the chunk reads back as the sentence. */
TEST_F(GpsTaskTest, TheRmcSentenceIsTheRecordingsGpsText)
{
    KX_REQUIRE_TOOL("ffprobe");
    plug_module();
    ASSERT_EQ(textinfo_buffer_init(), 1);
    ASSERT_EQ(GpsManageStart(), 1);
    wait_task_reading();
    gps_dit_enable(); /* the recorder records */
    send(kFix);

    const std::string path = board.path("/mnt/mmc/gps_text.avi");
    std::filesystem::create_directories(board.path("/mnt/mmc"));
    AVI_HANDLE *avi = AVI_open_output_file(path.c_str());
    ASSERT_NE(avi, nullptr);
    AVI_set_video(avi, 64, 64, 30, "H264");
    AVI_set_text(avi, 0);      /* the frame stream headers */
    AVI_set_adas_text(avi, 0); /* the text records */
    /* key frames only: the recorder's ring hands a sentence to the key frame
     * after the one that was encoded when it arrived */
    std::vector<H264Frame> frames = h264_fixture_frames(64, 64, 30, 1, 3);
    ASSERT_EQ(frames.size(), 3u);
    int written = 0;
    for (const H264Frame &f : frames) {
        /* the front encoder's frame stream header: channel 0, VOP type 1 on
         * key frames */
        std::vector<uint8_t> header(72, 0);
        header[0] = 0xFF;
        header[1] = 0x01;
        header[28] = f.key ? 1 : 0;
        update_gsensor_gps_data_hlx(header.data(), 72, 72);
        ASSERT_EQ(AVI_write_frame(avi, f.data.data(), static_cast<long>(f.data.size()), f.key ? 1 : 0), 0);
        written += call_AVI_write_info(avi, textinfo_index_of(header.data()));
    }
    EXPECT_GE(written, 1);
    ASSERT_EQ(AVI_close(avi), 0);
    gps_dit_disable();
    textinfo_buffer_close();

    std::vector<std::map<std::string, std::string>> streams = ffprobe_streams(path);
    ASSERT_EQ(streams.size(), 3u) << ffprobe_describe(path);
    EXPECT_EQ(streams[0]["codec_type"], "video");
    EXPECT_NE(streams[2]["codec_type"], "video") << "the text records' stream: " << ffprobe_describe(path);

    RiffReport r = riff_walk(path);
    ASSERT_TRUE(r.ok()) << riff_describe(r);
    const std::string file = read_file(path);
    std::vector<std::string> texts;
    for (const RiffChunk &c : r.chunks)
        if (c.id == "02tx")
            texts.push_back(std::string(file.data() + c.offset + 8, c.length).c_str());
    ASSERT_EQ(texts.size(), static_cast<size_t>(written));
    for (const std::string &t : texts)
        EXPECT_EQ(t, kFix) << "the sentence, whole, without its line end";
}
