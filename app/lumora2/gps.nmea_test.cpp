/*
 * gps.nmea_test.cpp - the NMEA parser against published sentences and the
 * edges receivers send: checks, the field scanner's conversions, every
 * parser, time conversion checked with date(1).
 */
#include "gps.nmea.h"

#include "kx_test.h"

#include <cstdio>
#include <string>

namespace {

/* Published example sentences (NMEA 0183 reference texts). */
const char *kRmc = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A";
// The field before '*' is empty here, which is what lets the parser test check that an absent
// dgps_age reads as 0.
const char *kGga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";
const char *kGsv = "$GPGSV,2,1,08,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45*75";
const char *kVtg = "$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K*48";
// The gaps between the numbers are empty satellite slots: 04 and 05 fill slots 0 and 1, slot 2 is
// empty, and 24 lands in slot 7.
const char *kGsa = "$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39";
const char *kGll = "$GPGLL,4916.45,N,12311.12,W,225444,A,*1D";
const char *kGst = "$GPGST,024603.00,3.2,6.6,4.7,47.3,5.8,5.6,22.0*58";

/* body with its checksum appended: "$body*HH". */
std::string with_sum(const std::string &body)
{
    // The '*', two hex digits and the terminator take four bytes. %02X keeps a leading zero, since
    // nmea_check refuses a single digit. The body must hold no '*' of its own, because
    // nmea_checksum stops at the first one.
    char tail[8];
    snprintf(tail, sizeof(tail), "*%02X", nmea_checksum(body.c_str()));
    return body + tail;
}

// Compares value and scale separately rather than their ratio, so 5/10 and 50/100 differ. The
// tests thereby pin how many decimals the scanner kept, not just the number it means.
bool same(NmeaFraction f, int32_t value, int32_t scale)
{
    return f.value == value && f.scale == scale;
}

} // namespace

TEST(NmeaCheck, WellFormedSentences)
{
    // The same characters as kRmc up to its '*', so each row can put its own ending behind a body
    // whose right sum is known to be 6A.
    const std::string body = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W";
    // Seven characters of type and comma, then filler. A cut at 80 characters plus the three of
    // "*HH" gives 83, the longest sentence allowed; a cut at 81 gives 84, one too many.
    const std::string long84 = "$GPXXX," + std::string(100, 'A');
    // Each refused row should differ from a good sentence in one respect. The unprintable row
    // carries a matching sum, so only the control character can fail it, and the row without '$'
    // keeps a matching sum because '$' is not part of the XOR.
    struct {
        const char *why;
        std::string sentence;
        bool strict;
        bool ok;
    } cases[] = {
        {"published RMC", kRmc, true, true},
        {"published GGA", kGga, true, true},
        {"published GSV", kGsv, true, true},
        {"published VTG", kVtg, true, true},
        {"published GSA", kGsa, true, true},
        {"published GLL", kGll, true, true},
        {"published GST", kGst, true, true},
        {"lower-case hex is accepted", body + "*6a", true, true},
        {"checksum that does not match", body + "*6B", true, false},
        {"one hex digit", body + "*6", true, false},
        {"no checksum, not strict", body, false, true},
        {"no checksum, strict", body, true, false},
        {"CR LF behind", std::string(kRmc) + "\r\n", true, true},
        {"LF behind", std::string(kRmc) + "\n", true, true},
        {"CR alone behind", std::string(kRmc) + "\r", true, false},
        {"text behind", std::string(kRmc) + "xx", true, false},
        {"no '$'", std::string(kRmc).substr(1), false, false},
        {"83 characters", with_sum(long84.substr(0, 80)), true, true},
        {"84 characters", with_sum(long84.substr(0, 81)), true, false},
        {"unprintable inside", with_sum("$GPRMC,1\x01"), false, false},
        {"empty", "", false, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(nmea_check(c.sentence.c_str(), c.strict), c.ok) << c.why << ": " << c.sentence;
    // The whole sentence may be passed: the sum ends at '*', so the hex digits behind it do not
    // count.
    EXPECT_EQ(nmea_checksum(kRmc), 0x6A);
    EXPECT_EQ(nmea_checksum("GPVTG,054.7,T,034.4,M,005.5,N,010.2,K"), 0x48) << "'$' is optional";
    EXPECT_EQ(nmea_checksum("$"), 0);
}

TEST(NmeaScan, FractionsIntegersAndTexts)
{
    // A fraction keeps its digits as written: 3.75 becomes 375/100. An integer beyond 32 bits is
    // refused, but surplus decimals are dropped: a tenth decimal would need the scale 10^10, which
    // int32_t cannot hold, so 0.12345678901 stops at 123456789/10^9.
    struct {
        const char *field;
        bool ok;
        int32_t value, scale;
    } fractions[] = {
        {"3.75", true, 375, 100},  {"-0.5", true, -5, 10}, {".5", true, 5, 10},
        {"5.", true, 5, 1},        {"", true, 0, 0},       {"+7", true, 7, 1},
        {"  12", true, 12, 1},     {"1-2", false, 0, 0},   {"1.2.3", false, 0, 0},
        {"-", false, 0, 0},        {".", false, 0, 0},     {"1 2", false, 0, 0},
        {"2147483647", true, 2147483647, 1},
        {"2147483648", false, 0, 0},
        {"0.12345678901", true, 123456789, 1000000000}, /* digits past 32 bits end the number */
        {"12a", false, 0, 0},
    };
    for (const auto &c : fractions) {
        std::string s = std::string("$GPXXX,") + c.field;
        // The start value is one no row expects, so a scan that reports success without writing
        // the output is caught, even for the empty field with its 0/0.
        NmeaFraction f = {-9, -9};
        char type[6];
        bool ok = nmea_scan(s.c_str(), "tf", type, &f);
        EXPECT_EQ(ok, c.ok) << "'" << c.field << "'";
        // The output is compared only after an expected success. Its content after a failed scan
        // is left unspecified here, and a wrong result has already been reported by the check
        // above.
        if (ok && c.ok) {
            EXPECT_TRUE(same(f, c.value, c.scale))
                << "'" << c.field << "' gave " << f.value << "/" << f.scale;
        }
    }

    int32_t i = -1;
    char type[6], ch = 'x', text[16];
    // 9 is no direction value, so the check for -1 further down shows that the scanner wrote it.
    int dir = 9;
    // The format ends at the field "S", which the 's' takes as text. The field "abc" is left over,
    // and surplus fields are no error.
    EXPECT_TRUE(nmea_scan("$GPXXX,42,Z,S,abc", "tics", type, &i, &ch, text) && i == 42 && ch == 'Z');
    // A '_' consumes a field but no argument, so the pointers behind it belong to 't', 'd' and 's'
    // alone. Passing one for a skipped field would shift the later outputs onto the wrong types.
    EXPECT_TRUE(nmea_scan("$GPXXX,42,Z,S,abc", "t__ds", type, &dir, text));
    EXPECT_EQ(dir, -1);
    EXPECT_STREQ(text, "abc");
    EXPECT_FALSE(nmea_scan("$GPXXX,4x", "ti", type, &i)) << "text behind the number";
    EXPECT_FALSE(nmea_scan("$GPXXX,Q", "td", type, &dir)) << "not a direction";
    // Two empty fields: they count as present, and give 0 for an integer and a zero character for
    // a letter.
    EXPECT_TRUE(nmea_scan("$GPXXX,,", "tic", type, &i, &ch) && i == 0 && ch == 0);
    EXPECT_FALSE(nmea_scan("$GPXXX,1", "tii", type, &i, &i)) << "a field missing";
    // Both conversions write the same variable: the first stores 1, then the absent optional field
    // stores 0. The 0 checked next therefore shows that outputs behind ';' are cleared rather than
    // left untouched.
    EXPECT_TRUE(nmea_scan("$GPXXX,1", "ti;i", type, &i, &i)) << "optional and absent";
    EXPECT_EQ(i, 0);
    EXPECT_FALSE(nmea_scan("$GPXX,1", "t", type)) << "a type field of four characters";
    EXPECT_FALSE(nmea_scan("GPXXX,1", "t", type)) << "no '$'";
}

TEST(NmeaScan, DatesAndTimes)
{
    // For 'T' the columns a to d are hours, minutes, seconds and microseconds; for 'D' they are
    // day, month and year, with d unused. Decimals past the sixth are cut, not rounded: .123456789
    // gives 123456 where rounding would give 123457.
    struct {
        const char *field;
        char kind;
        bool ok;
        int32_t a, b, c, d;
    } cases[] = {
        {"081536.45", 'T', true, 8, 15, 36, 450000},
        {"081536", 'T', true, 8, 15, 36, 0},
        {"024603.123456789", 'T', true, 2, 46, 3, 123456},
        {"", 'T', true, -1, -1, -1, -1},
        {"0815", 'T', false, 0, 0, 0, 0},
        {"08a536", 'T', false, 0, 0, 0, 0},
        {"150721", 'D', true, 15, 7, 21, 0},
        {"", 'D', true, -1, -1, -1, 0},
        {"1507", 'D', false, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        std::string s = std::string("$GPXXX,") + c.field;
        char type[6];
        char format[3] = {'t', c.kind, 0};
        // The scanner gets its outputs as untyped variable arguments, so the pointer must match
        // the format letter: four integers are written for a time, three for a date. That is why
        // the two kinds need separate branches.
        if (c.kind == 'T') {
            NmeaTime t;
            bool ok = nmea_scan(s.c_str(), format, type, &t);
            // The record is uninitialised until a scan succeeds, so it is read only under ok.
            ASSERT_EQ(ok, c.ok) << c.field;
            if (ok) {
                EXPECT_TRUE(t.hours == c.a && t.minutes == c.b && t.seconds == c.c &&
                            t.microseconds == c.d)
                    << c.field;
            }
        } else {
            NmeaDate d;
            bool ok = nmea_scan(s.c_str(), format, type, &d);
            ASSERT_EQ(ok, c.ok) << c.field;
            if (ok) {
                EXPECT_TRUE(d.day == c.a && d.month == c.b && d.year == c.c) << c.field;
            }
        }
    }
}

TEST(NmeaParse, PublishedSentences)
{
    // Unknown and invalid are different answers: the ZDA sentence is well formed but has no
    // parser, while a sum that does not match is invalid even when the check is not strict.
    struct {
        std::string sentence;
        int id;
    } ids[] = {
        {kRmc, NMEA_SENTENCE_RMC}, {kGga, NMEA_SENTENCE_GGA}, {kGsa, NMEA_SENTENCE_GSA},
        {kGll, NMEA_SENTENCE_GLL}, {kGst, NMEA_SENTENCE_GST}, {kGsv, NMEA_SENTENCE_GSV},
        {kVtg, NMEA_SENTENCE_VTG},
        {with_sum("$GNZDA,160012.71,11,03,2004,-1,00"), NMEA_UNKNOWN},
        {"$GPRMC,123519,A*6B", NMEA_INVALID},
        {"$GPRM,1", NMEA_INVALID},
    };
    for (const auto &c : ids)
        EXPECT_EQ(nmea_sentence_id(c.sentence.c_str(), false), c.id) << c.sentence;
    char talker[3];
    // The talker is read from the type field alone, so neither data fields nor a checksum are
    // needed.
    ASSERT_TRUE(nmea_talker_id(talker, "$GNRMC,"));
    EXPECT_STREQ(talker, "GN");

    NmeaRmc r;
    ASSERT_TRUE(nmea_parse_rmc(&r, kRmc));
    EXPECT_TRUE(r.valid);
    // Packs the time back into its written form: 12 * 10000 + 35 * 100 + 19 = 123519.
    EXPECT_EQ(r.time.hours * 10000 + r.time.minutes * 100 + r.time.seconds, 123519);
    // The digits are still degrees and minutes: 4807038/1000 is 48 degrees and 7.038 minutes, not
    // 4807.038 of anything. A caller must split them before calculating.
    EXPECT_TRUE(same(r.latitude, 4807038, 1000) && same(r.longitude, 1131000, 1000));
    EXPECT_TRUE(same(r.speed, 224, 10) && same(r.course, 844, 10));
    EXPECT_TRUE(r.date.day == 23 && r.date.month == 3 && r.date.year == 94);
    EXPECT_TRUE(same(r.variation, -31, 10)) << "west variation is negative";

    NmeaRmc sw;
    // The sum at the end does not match these characters, and the sentence is still expected to
    // parse. The parsers read fields only; a caller that cares about the checksum runs nmea_check
    // or nmea_sentence_id first.
    ASSERT_TRUE(nmea_parse_rmc(&sw, "$GPRMC,081836,V,3751.65,S,14507.36,W,,,130998,,*00"));
    EXPECT_FALSE(sw.valid);
    EXPECT_TRUE(same(sw.latitude, -375165, 100) && same(sw.longitude, -1450736, 100));
    // Scale 0 tells an empty field from a measured zero, which would have a scale of at least 1.
    // Code that divides by the scale has to test it first.
    EXPECT_TRUE(same(sw.speed, 0, 0) && same(sw.variation, 0, 0));
    NmeaRmc longer;
    EXPECT_TRUE(nmea_parse_rmc(&longer, "$GPRMCX,123519,A,4807.038,N,01131.000,E,,,230394,,"))
        << "only five characters of the type count";
    EXPECT_FALSE(nmea_parse_rmc(&longer, kGga)) << "a GGA is no RMC";

    NmeaGga g;
    ASSERT_TRUE(nmea_parse_gga(&g, kGga));
    EXPECT_EQ(g.fix_quality, 1);
    EXPECT_EQ(g.satellites_tracked, 8);
    EXPECT_TRUE(same(g.hdop, 9, 10) && same(g.altitude, 5454, 10) && same(g.height, 469, 10));
    EXPECT_EQ(g.altitude_units, 'M');
    EXPECT_EQ(g.height_units, 'M');
    // An empty age reads as 0, so this integer field cannot tell "absent" from a real zero.
    EXPECT_EQ(g.dgps_age, 0);

    NmeaGsv v;
    ASSERT_TRUE(nmea_parse_gsv(&v, kGsv));
    EXPECT_TRUE(v.total_msgs == 2 && v.msg_nr == 1 && v.total_sats == 8);
    EXPECT_TRUE(v.sats[0].nr == 1 && v.sats[0].elevation == 40 && v.sats[0].azimuth == 83 &&
                v.sats[0].snr == 46);
    EXPECT_TRUE(v.sats[3].nr == 14 && v.sats[3].snr == 45);
    NmeaGsv counters_only;
    // The last message of a group may carry fewer than four satellites. The missing slots are
    // zeroed, so nr 0 marks an unused one.
    ASSERT_TRUE(nmea_parse_gsv(&counters_only, "$GPGSV,3,3,08"));
    EXPECT_TRUE(counters_only.total_sats == 8 && counters_only.sats[0].nr == 0 &&
                counters_only.sats[3].snr == 0);

    NmeaVtg t;
    ASSERT_TRUE(nmea_parse_vtg(&t, kVtg));
    EXPECT_TRUE(same(t.true_track_degrees, 547, 10) && same(t.magnetic_track_degrees, 344, 10));
    EXPECT_TRUE(same(t.speed_knots, 55, 10) && same(t.speed_kph, 102, 10));
    EXPECT_FALSE(nmea_parse_vtg(&t, "$GPVTG,054.7,T,034.4,M,005.5,N,010.2,M"))
        << "unit letters other than T, M, N, K";

    NmeaGsa a;
    ASSERT_TRUE(nmea_parse_gsa(&a, kGsa));
    EXPECT_TRUE(a.mode == 'A' && a.fix_type == 3 && a.sats[0] == 4 && a.sats[2] == 0 &&
                a.sats[7] == 24);
    EXPECT_TRUE(same(a.pdop, 25, 10) && same(a.hdop, 13, 10) && same(a.vdop, 21, 10));

    NmeaGll l;
    ASSERT_TRUE(nmea_parse_gll(&l, kGll));
    EXPECT_TRUE(same(l.latitude, 491645, 100) && same(l.longitude, -1231112, 100));
    EXPECT_TRUE(l.status == 'A' && l.time.hours == 22 && l.time.seconds == 44);

    NmeaGst s;
    ASSERT_TRUE(nmea_parse_gst(&s, kGst));
    EXPECT_TRUE(same(s.rms_deviation, 32, 10) && same(s.altitude_error_deviation, 220, 10));
    EXPECT_EQ(s.time.hours, 2);
}

/* Seconds since the epoch of a UTC date and time as date(1) computes them. */
static long long date_u(const std::string &when)
{
    std::string out;
    // Every expected time lies in 2000 or later and is positive, so a failed command returning -1
    // cannot match by accident.
    if (kxtest::run_command("date -u -d '" + when + "' +%s", &out) != 0)
        return -1;
    // stoll stops at the newline that date prints behind the number.
    return std::stoll(out);
}

TEST(NmeaTime, MatchesDate)
{
    ASSERT_TRUE(kxtest::have_tool("date"));
    // The rows take the first and last second of the two-digit century, since year 99 means 2099
    // here, and a leap day. Fractions must arrive as nanoseconds: .5 gives 500000000.
    struct {
        const char *sentence;
        const char *date_u;
        long nanoseconds;
    } cases[] = {
        {"$GPRMC,174205,A,4530.0000,N,10000.0000,E,025.7,308.2,290622,,,A", "2022-06-29 17:42:05",
         0},
        {"$GPRMC,000000.5,A,,,,,,,010100,,", "2000-01-01 00:00:00", 500000000},
        {"$GPRMC,235959.999,A,,,,,,,311299,,", "2099-12-31 23:59:59", 999000000},
        {"$GPRMC,120000,A,,,,,,,290224,,", "2024-02-29 12:00:00", 0},
    };
    for (const auto &c : cases) {
        NmeaRmc r;
        ASSERT_TRUE(nmea_parse_rmc(&r, c.sentence)) << c.sentence;
        struct timespec ts;
        ASSERT_EQ(nmea_gettime(&ts, &r.date, &r.time), 0) << c.sentence;
        EXPECT_EQ(ts.tv_sec, date_u(c.date_u)) << c.sentence;
        EXPECT_EQ(ts.tv_nsec, c.nanoseconds) << c.sentence;
    }
    // The time beside it is complete, so the -1 can only come from the empty date.
    NmeaDate no_date = {-1, -1, -1};
    NmeaTime t = {1, 2, 3, 0};
    struct timespec ts;
    EXPECT_EQ(nmea_gettime(&ts, &no_date, &t), -1);
}

TEST(NmeaPrint, DiagnosticLinesHoldFieldsOfEveryLength)
{
    // The degree line splits ddmm.mmmm: 4807.038 is 48 + 7.038 / 60 = 48.117300. Scaling to three
    // decimals rounds: 999999999/10^9 becomes 1000, and 1/10^9 becomes 0.
    struct {
        std::string sentence;
        std::string printed;
    } cases[] = {
        {kRmc, "  $xxRMC: raw coordinates and speed: (4807038/1000,1131000/1000) 224/10\n"
               "  $xxRMC fixed-point coordinates and speed scaled to three decimal places: "
               "(4807038,1131000) 22400\n"
               "  $xxRMC floating point degree coordinates and speed: (48.117300,11.516667) "
               "22.400000\n"},
        /* the largest fields the scanner takes: scaled up they pass 32 bits */
        {with_sum("$GPRMC,123519,A,2147483647,S,2147483.647,W,2147483647,084.4,230394,,"),
         "  $xxRMC: raw coordinates and speed: (-2147483647/1,-2147483647/1000) 2147483647/1\n"
         "  $xxRMC fixed-point coordinates and speed scaled to three decimal places: "
         "(-2147483647000,-2147483647) 2147483647000\n"
         "  $xxRMC floating point degree coordinates and speed: (-21474836.783333,-21475.394117) "
         "2147483647.000000\n"},
        /* nine decimals: the scale is 10^9, a degree 10^11 of it */
        {with_sum("$GPRMC,123519,A,0.999999999,N,0.000000001,E,0.9999999995,0,230394,,"),
         "  $xxRMC: raw coordinates and speed: (999999999/1000000000,1/1000000000) "
         "999999999/1000000000\n"
         "  $xxRMC fixed-point coordinates and speed scaled to three decimal places: "
         "(1000,0) 1000\n"
         "  $xxRMC floating point degree coordinates and speed: (0.016667,0.000000) 1.000000\n"},
        {with_sum("$GPGST,024603.00,3.2,6.6,4.7,47.3,2147483647,-2147483647,0.5"),
         "  $xxGST: raw latitude,longitude and altitude error deviation: "
         "(2147483647/1,-2147483647/1,5/10)\n"
         "  $xxGST fixed point latitude,longitude and altitude error deviation scaled to one "
         "decimal place: (21474836470,-21474836470,5)\n"
         "  $xxGST floating point degree latitude, longitude and altitude error deviation: "
         "(2147483647.000000,-2147483647.000000,0.500000)\n"},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStdout();
        nmea_print_sentence(c.sentence.c_str());
        // Text still waiting in the stdio buffer has to reach the captured output before it is
        // read back and compared.
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.sentence;
    }
}
