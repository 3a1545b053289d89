/*
 * system.time.cpp - time, clock and time zones.
 *
 * Callers: every module (util_msleep), GPS and service port (DVRSetRtcTime).
 * Threads: none. The time-zone cache is a pair of unlocked globals.
 *
 * Setting the system clock goes through the board's clock seam
 * (kx_set_system_time); the RTC is /dev/rtc0 behind the device-request seam;
 * hwclock runs through the command runner.
 */
#include "system.time.h"

#include "ViduLog.h"
#include "disk.manager.h"
#include "io.rtc.h"
#include "kx_board.h"
#include "kx_file.h"
#include "system.config.h"
#include "system.msg.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/rtc.h>
#include <sys/select.h>
#include <unistd.h>

// Turns moments between seconds, broken-down fields and fixed-position texts, and uses those
// conversions to move time between the card's time file, the RTC and the system clock. Texts are
// parsed by position: date_layout and grid_layout give the places of the date fields for a format,
// and the time of day stands at the same places in the three orders. Seconds become text through
// gmtime_r in the util functions, while text becomes seconds through mktime, so a round trip
// shifts by the local zone's offset. At start-up time_rtc_reload runs the whole chain: time file,
// system clock, RTC, then a check of what the RTC gives back. The zone table below is text too,
// and tz_get_offset parses an entry into seconds on demand.
const char *const gp_tzinfo_array[TZ_MAX + 1] = {
    "MANUAL",    "UTC+14:00", "UTC+13:45", "UTC+13:00", "UTC+12:45", "UTC+12:00",
    "UTC+11:30", "UTC+11:00", "UTC+10:30", "UTC+10:00", "UTC+09:30", "UTC+09:00",
    "UTC+08:00", "UTC+07:00", "UTC+06:30", "UTC+06:00", "UTC+05:45", "UTC+05:30",
    "UTC+05:00", "UTC+04:30", "UTC+04:00", "UTC+03:30", "UTC+03:00", "UTC+02:00",
    "UTC+01:00", "UTC+00:00", "UTC-01:00", "UTC-02:00", "UTC-03:00", "UTC-03:30",
    "UTC-04:00", "UTC-04:30", "UTC-05:00", "UTC-06:00", "UTC-07:00", "UTC-08:00",
    "UTC-09:00", "UTC-09:30", "UTC-10:00", "UTC-11:00", "UTC-12:00",
};

namespace {

// A board path, not a host path: it goes through kx_path before open.
constexpr const char *kRtcDevice = "/dev/rtc0";
constexpr long kRtcMaxAheadOfFile = 315360000; /* 3650 days */
// Four year digits, five two-digit fields and five separators make 19. util_text_to_tm refuses
// anything shorter.
constexpr size_t kDateTimeLength = 19; /* "YYYY/MM/DD hh:mm:ss" and its other orders */

// Index whose offset is held in g_tz_cached_offset. -1 matches no index that passes the range
// check, so the first valid lookup parses the table.
int g_tz_cached_index = -1;
int g_tz_cached_offset = 0;

/* Field positions of a date-time text: year, month, day (start, digits). */
struct DateLayout {
    int year_at;
    int mon_at;
    int day_at;
};

// Tells where the year, month and day start in a text of the given order. For MDY, "02/29/2020"
// has the month at 0, the day at 3 and the year at 6. An unknown format returns false and leaves l
// unset, so callers must test the result before using it.
bool date_layout(int format, DateLayout &l)
{
    switch (format) {
    case TIME_FORMAT_YMD: l = {0, 5, 8}; return true;
    case TIME_FORMAT_MDY: l = {6, 0, 3}; return true;
    case TIME_FORMAT_DMY: l = {6, 3, 0}; return true;
    default: return false;
    }
}

/* The accepted window of a time file: local time, both ends included. */
time_t window_start()
{
    return local_time_of(2016, 5, 11, 18, 0, 0);
}

time_t window_end()
{
    return local_time_of(2033, 1, 1, 0, 0, 0);
}

// Hands whole seconds to the board's clock seam, with the nanosecond part zero. time_set_system
// and DVRGetRtcTime both end here.
int set_clock(time_t t)
{
    struct timespec ts = {t, 0};
    return kx_set_system_time(&ts);
}

/* Reads up to 256 bytes of a board file; -1 when it does not open. */
int read_small_file(const char *board_path, char *buf, size_t len)
{
    int fd = kx_open_regular(kx_path(board_path).c_str(), O_RDONLY, 0);
    if (fd < 0)
        return -1;
    // One byte is held back for the terminator, so a 257-byte buffer takes 256 bytes of text.
    ssize_t n = read(fd, buf, len - 1);
    close(fd);
    // A failed read counts as an empty file, which leaves -1 to mean that the file did not open.
    if (n < 0)
        n = 0;
    buf[n] = '\0';
    return static_cast<int>(n);
}

} // namespace

/* ---- used by the system ---------------------------------------------------- */

int util_msleep(unsigned int ms)
{
    struct timeval tv;
    // The wait is split into whole seconds and a remainder because tv_usec has to stay below one
    // million: 1500 ms gives 1 s and 500000 us.
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (static_cast<unsigned long>(ms) * 1000) % 1000000;
    select(0, nullptr, nullptr, nullptr, &tv);
    return 0;
}

// Stores the moment in the RTC as local wall-clock fields, the form DVRGetRtcTime reads back. The
// system clock is not set from t directly: hwclock loads it from the RTC once the write has
// succeeded, so a failed open or write leaves both as they were.
int DVRSetRtcTime(const time_t *t)
{
    time_t when = t != nullptr ? *t : time(nullptr);
    struct tm lt;
    localtime_r(&when, &lt);
    printf("DVRSetRtcTime BEFORE %4d/%02d/%02d %02d:%02d:%02d\n", lt.tm_year + 1900,
           lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
    dbgMsg(5, "[%s:%d(%s):: DVRSetRtcTime! BEFORE, %4d/%02d/%02d %02d:%02d:%02d]\n", __FILE__,
           __LINE__, __func__, lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour,
           lt.tm_min, lt.tm_sec);

    int fd = open(kx_path(kRtcDevice).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        printf("DVRSetRtcTime rtc device %s open error\n", kRtcDevice);
        return 0;
    }
    // rtc_time counts years from 1900 and months from 0 just as struct tm does, so the fields are
    // copied without adjustment.
    struct rtc_time rt = {};
    rt.tm_sec = lt.tm_sec;
    rt.tm_min = lt.tm_min;
    rt.tm_hour = lt.tm_hour;
    rt.tm_mday = lt.tm_mday;
    rt.tm_mon = lt.tm_mon;
    rt.tm_year = lt.tm_year;
    rt.tm_wday = lt.tm_wday;
    rt.tm_yday = lt.tm_yday;
    if (kx_ioctl(fd, RTC_SET_TIME, &rt) < 0) {
        perror("DVRSetRtcTime rtc write time error\n");
        close(fd);
        return 0;
    }
    // These are the values handed to the driver, not a fresh reading of the RTC.
    printf("DVRSetRtcTime AFTER %4d/%02d/%02d %02d:%02d:%02d\n", rt.tm_year + 1900,
           rt.tm_mon + 1, rt.tm_mday, rt.tm_hour, rt.tm_min, rt.tm_sec);
    dbgMsg(5, "[%s:%d(%s):: DVRSetRtcTime! AFTER, %4d/%02d/%02d %02d:%02d:%02d]\n", __FILE__,
           __LINE__, __func__, rt.tm_year + 1900, rt.tm_mon + 1, rt.tm_mday, rt.tm_hour,
           rt.tm_min, rt.tm_sec);
    // The device is closed before hwclock starts because Linux lets an RTC device be open just
    // once at a time; with fd still held, hwclock could not open it.
    close(fd);
    SystemCommand("hwclock -s");
    return 1;
}

/* ---- time module ---------------------------------------------------------------- */

int time_local_text(time_t t, char *buf)
{
    struct tm tm;
    localtime_r(&t, &tm);
    sprintf(buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
            tm.tm_hour, tm.tm_min, tm.tm_sec);
    printf("local time : %lld : %lld : %s\n", static_cast<long long>(t),
           static_cast<long long>(mktime(&tm)), buf);
    return 0;
}

// Same text form and buffer need as time_local_text, but with the fields taken in UTC.
int time_gm_text(time_t t, char *buf)
{
    struct tm tm;
    gmtime_r(&t, &tm);
    sprintf(buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
            tm.tm_hour, tm.tm_min, tm.tm_sec);
    printf("gm    time : %lld : %lld : %s\n", static_cast<long long>(t),
           static_cast<long long>(mktime(&tm)), buf);
    return 0;
}

int time_print_now(void)
{
    char buf[32];
    time_t now = time(nullptr);
    time_local_text(now, buf);
    time_gm_text(now, buf);
    return 0;
}

// Goes by way of a text, so tm receives the UTC date and time and just the six fields that
// util_text_to_tm fills. Weekday, day of year and the DST flag keep what the caller had in them.
int time_now_to_tm(struct tm *tm, int format)
{
    char text[32];
    if (util_time_to_text(time(nullptr), text, format) < 0)
        return -1;
    return util_text_to_tm(text, tm, format);
}

// Spells the BCD bytes out as a date-time text and lets util_text_to_tm parse it, so the format
// must be one of the three known orders. The order does not change the result, since the same
// layout writes and reads the text. On success the return value is the seconds field, not 0, so
// callers test for a negative value.
int time_bcd_to_tm(const BcdClock *clock, struct tm *tm, int format)
{
    DateLayout l;
    if (clock == nullptr || tm == nullptr || !date_layout(format, l))
        return -1;
    // The high half of a BCD byte is the tens digit and the low half the units: 0x59 becomes "59".
    auto put = [](char *at, uint8_t bcd) {
        at[0] = static_cast<char>('0' + (bcd >> 4));
        at[1] = static_cast<char>('0' + (bcd & 0x0F));
    };
    char text[20];
    // The fields and separators written below cover every place but index 10, which keeps its
    // blank between date and time.
    memset(text, ' ', sizeof(text));
    text[19] = '\0';
    text[l.year_at] = '2';
    text[l.year_at + 1] = '0';
    put(text + l.year_at + 2, clock->year);
    put(text + l.mon_at, clock->mon);
    put(text + l.day_at, clock->mday);
    // With the year first the slashes stand at 4 and 7, otherwise at 2 and 5.
    text[(l.year_at == 0 ? 4 : 2)] = '/';
    text[(l.year_at == 0 ? 7 : 5)] = '/';
    put(text + 11, clock->hour);
    text[13] = ':';
    put(text + 14, clock->min);
    text[16] = ':';
    put(text + 17, clock->sec);
    return util_text_to_tm(text, tm, format);
}

// Reduces the three kinds of value to seconds and passes them to set_clock. The pointer is cast by
// kind alone, so kind has to match what value really points to.
int time_set_system(const void *value, int kind)
{
    if (value == nullptr)
        return -1;
    time_t t;
    switch (kind) {
    case 1:
        t = *static_cast<const time_t *>(value);
        break;
    case 2: {
        // mktime normalizes the fields it is given, so it works on a copy and the caller's struct
        // stays as it was.
        struct tm tm = *static_cast<const struct tm *>(value);
        t = mktime(&tm);
        break;
    }
    case 0: {
        struct tm tm = {};
        // The conversion fails when the configured date order is not one of the three known ones;
        // the clock is then left alone.
        if (time_bcd_to_tm(static_cast<const BcdClock *>(value), &tm, sysconf_get_nTimeFormat()) <
            0)
            return -1;
        t = mktime(&tm);
        break;
    }
    default:
        return -1;
    }
    set_clock(t);
    return 0;
}

// Takes the present system time and writes it to the RTC as UTC fields, so the system clock has to
// be right before this is called.
int SetRTCTimeBySystemTime(void)
{
    printf("\n\nSET RTC!!!!!!\n\n");
    time_t now = time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    if (rtc_set_value(&tm) < 0) {
        printf("[ERROR] SetRTCTimeBySystemTime error ");
        return -1;
    }
    return 0;
}

// Returns -1 when the RTC cannot be read. As a time that is the last second of 1969, which
// time_rtc_reload then sees as a clock outside the board's years.
time_t ReadRTCTime(void)
{
    struct tm tm = {};
    if (rtc_get_time(&tm) < 0) {
        printf("[ERROR] ReadRTCTime error ");
        return -1;
    }
    time_t t = mktime(&tm);
    util_print_time_tag(t, "get rtc time");
    return t;
}

// Start-up sequence for the clock. The return value tells only whether a non-empty time file was
// found on the card: 0 even when its time was refused, -1 when there was none. A missing card does
// not end the sequence, because the RTC steps must run either way.
int time_rtc_reload(void)
{
    int result = -1;
    const time_t start = window_start();
    const time_t end = window_end();
    // 256 bytes of text plus the terminator read_small_file adds.
    char buf[257];

    /* 1. the card holds the time file: mounted here when it is not yet */
    if (DEVICE_NAME_SD[0] == '\0' || (!DiskManagerIsMountedDevice(DEVICE_NAME_SD) &&
                                       mount_disk(DEVICE_NAME_SD, TIMESET_CARD_DIR, 0, 3) != 1))
        printf(">>>>> [%s:%d] There is no SD card\n", __FILE__, __LINE__);

    /* 2. a time file on the card is used once, accepted or not */
    int n = read_small_file(TIMESET_CARD_DIR "/timeset.cfg", buf, sizeof(buf));
    // -1 means no file, 0 an empty one and more than 0 a text to parse. An empty file is removed
    // like the others but leaves the result at -1.
    if (n >= 0) {
        if (n > 0) {
            result = 0;
            // util_text_to_time leaves t alone when it refuses a text, so a malformed file keeps
            // -1 and fails the window test below, just as "2015/01/01 00:00:00" does for being too
            // early.
            time_t t = -1;
            util_text_to_time(buf, &t, TIME_FORMAT_YMD);
            if (t < start || t > end) {
                printf("(SYSTEM) SET ERROR : TIMESET.CFG = %08x vs 2016(%08x)-2033(%08x) \n",
                       static_cast<unsigned>(t), static_cast<unsigned>(start),
                       static_cast<unsigned>(end));
            } else {
                // The system clock goes first because SetRTCTimeBySystemTime copies from it; the
                // other way round the RTC would receive the old time.
                time_set_system(&t, 1);
                SetRTCTimeBySystemTime();
                util_print_time_tag(t, "System time");
                char cmd[128];
                // Copies under a temporary name, flushes, then renames. With mv as the last step,
                // an interrupted copy leaves the earlier timeset.cfg in place rather than half of
                // a new one.
                snprintf(cmd, sizeof(cmd),
                         "cp -f %s/timeset.cfg %s/timeset.tmp && sync && mv -f %s/timeset.tmp "
                         "%s/timeset.cfg",
                         TIMESET_CARD_DIR, TIMESET_KEPT_DIR, TIMESET_KEPT_DIR, TIMESET_KEPT_DIR);
                SystemCommand(cmd);
                printf("(SYSTEM) backup time data : %s \n", cmd);
            }
        }
        // A file left on the card would turn the clock back to the same old moment at the next
        // start.
        unlink(kx_link_path(TIMESET_CARD_DIR "/timeset.cfg").c_str());
    }

    /* 3. two RTC readings; a jump between them makes the second one count */
    time_t first = ReadRTCTime();
    time_t second = ReadRTCTime();
    // Two readings in a row should differ by a second at most. A failed first reading (-1)
    // followed by a good one also shows as a jump, so the good one takes over.
    if (second - first > 5) {
        printf("(SYSTEM) RTC RE-LOAD VALUE = %08x, %08x (ERROR)\n", static_cast<unsigned>(first),
               static_cast<unsigned>(second));
        first = second;
    } else {
        printf("(SYSTEM) RTC RE-LOAD VALUE = %08x, %08x (OK)\n", static_cast<unsigned>(first),
               static_cast<unsigned>(second));
    }

    /* 4. the kept time file only reports */
    n = read_small_file(TIMESET_KEPT_DIR "/timeset.cfg", buf, sizeof(buf));
    if (n < 0) {
        printf("(SYSTEM) RTC not set...(%s/timeset.cfg)\n", TIMESET_KEPT_DIR);
    } else if (n == 0) {
        printf("(SYSTEM) RTC reading error...(%s/timeset.cfg)\n", TIMESET_KEPT_DIR);
    } else {
        // If the kept text cannot be parsed, kept stays -1. An RTC time inside the window is then
        // more than 315360000 ahead of it, so the warning branch is taken.
        time_t kept = -1;
        util_text_to_time(buf, &kept, TIME_FORMAT_YMD);
        // The RTC should not be earlier than the last accepted time file, outside the window, or
        // more than 3650 days past that file. The outcome changes nothing but the message.
        if (first < kept || first < start || first > end || first - kept > kRtcMaxAheadOfFile)
            fprintf(stderr,
                    "<WARNNING!!> (SYSTEM) ERROR : RTC VALUE = %08x vs TIMESET.CFG = %08x vs "
                    "2016(%08x)-2033(%08x) \n",
                    static_cast<unsigned>(first), static_cast<unsigned>(kept),
                    static_cast<unsigned>(start), static_cast<unsigned>(end));
        else
            printf("(SYSTEM) RTC VALUE = %08x > TIMESET.CFG = %08x (OK)\n",
                   static_cast<unsigned>(first), static_cast<unsigned>(kept));
    }

    /* 5. a clock outside the years the board can have is reset */
    struct tm ut;
    gmtime_r(&first, &ut);
    // Tests the UTC year alone, from 2016 to 2033. A failed reading of -1 gives 1969 and leads to
    // the reset.
    if (ut.tm_year + 1900 < 2016 || ut.tm_year + 1900 > 2033) {
        // Puts the clock at the start of the window, 2016/05/11 18:00 local time. hwclock -w
        // copies the system time into the RTC, so it has to come after the clock is set.
        time_set_system(&start, 1);
        util_print_time_tag(start, "RTC RESET ");
        SystemCommand("/sbin/hwclock -w");
    } else {
        time_set_system(&second, 1);
        util_print_time_tag(second, "RTC loading time");
    }
    fflush(stdout);
    return result;
}

// Offset of a table entry from UTC in seconds, positive east of Greenwich. Index 0, "MANUAL", is
// refused along with indexes outside the table. A refusal returns 0, the same value as
// "UTC+00:00", and does not touch the cache.
int tz_get_offset(int index)
{
    if (index <= TZ_MIN || index > TZ_MAX) {
        printf("[WARNING] system.timezone >>>> Time Zone Value is Bad!! >> [%d]\n", index);
        return 0;
    }
    if (index == g_tz_cached_index)
        return g_tz_cached_offset;
    g_tz_cached_index = index;
    const char *text = gp_tzinfo_array[index];
    int offset = 0;
    if (text != nullptr && strlen(text) >= 9) {
        // In "UTC-03:30" the sign is at 3, the hours at 4 and the minutes at 7. That gives (3 * 60
        // + 30) * 60 = 12600, and the sign then applies to hours and minutes together: -12600.
        int hh = util_atoi_n(text + 4, 2);
        int mm = util_atoi_n(text + 7, 2);
        offset = (hh * 60 + mm) * 60;
        if (text[3] == '-')
            offset = -offset;
    }
    g_tz_cached_offset = offset;
    return offset;
}

// The zone's offset with one hour taken off: "UTC+09:00" gives 28800 instead of 32400. A refused
// index gives -3600.
int tz_get_offset_less_hour(int index)
{
    return tz_get_offset(index) - 3600;
}

// Reading the RTC here also sets the system clock to the value read, even when out is null. On
// failure it returns 0 with both out and the system clock unchanged.
int DVRGetRtcTime(time_t *out)
{
    int fd = open(kx_path(kRtcDevice).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        printf("DVRGetRtcTime rtc device %s open error\n", kRtcDevice);
        return 0;
    }
    struct rtc_time rt = {};
    if (kx_ioctl(fd, RTC_RD_TIME, &rt) < 0) {
        perror("DVRGetRtcTime rtc read time error\n");
        close(fd);
        return 0;
    }
    printf("DVRGetRtcTime current system %4d%02d%02d_%02d%02d%02d\n", rt.tm_year + 1900,
           rt.tm_mon + 1, rt.tm_mday, rt.tm_hour, rt.tm_min, rt.tm_sec);
    // The RTC fields are taken as local time, matching what DVRSetRtcTime writes.
    time_t t = local_time_of(rt.tm_year + 1900, rt.tm_mon + 1, rt.tm_mday, rt.tm_hour, rt.tm_min,
                             rt.tm_sec);
    if (out != nullptr)
        *out = t;
    set_clock(t);
    close(fd);
    return 1;
}

/* ---- date and time utilities ---------------------------------------------------- */

int util_atoi_n(const char *text, int n)
{
    char buf[5] = {};
    if (text == nullptr || n <= 0)
        return 0;
    if (n > 4)
        n = 4;
    // buf is zeroed and one byte longer than the longest copy, so the text is terminated even when
    // strncpy adds no NUL.
    strncpy(buf, text, static_cast<size_t>(n));
    return atoi(buf);
}

// Milliseconds from the first moment to the second. The microsecond part may be negative: from 10
// s 900000 us to 12 s 100000 us it is 2000 - 800 = 1200. Parts of a millisecond are dropped.
long util_diff_ms(long s1, long us1, long s2, long us2)
{
    return (s2 - s1) * 1000 + (us2 - us1) / 1000;
}

long long util_diff_us(long s1, long us1, long s2, long us2)
{
    // Widened before the multiplication, as a 32-bit long would overflow after about 2147 seconds.
    return static_cast<long long>(s2 - s1) * 1000000 + us2 - us1;
}

// Nanoseconds from start to end in a 32-bit result, which suits spans of up to about 2.1 seconds
// either way.
int util_diff_ns(const struct timespec *start, const struct timespec *end, int32_t *out)
{
    if (start == nullptr || end == nullptr || out == nullptr)
        return -1;
    long long ns = static_cast<long long>(end->tv_sec - start->tv_sec) * 1000000000LL +
                   end->tv_nsec - start->tv_nsec;
    *out = static_cast<int32_t>(ns);
    return 0;
}

// Number 1 to 12 for an English three-letter month name, matched exactly: "May" gives 5, while
// "may" and "Mayo" give -1.
int util_month_from_name(const char *text)
{
    static const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (text == nullptr)
        return -1;
    for (int i = 0; i < 12; i++)
        if (strcmp(text, kMonths[i]) == 0)
            return i + 1;
    return -1;
}

struct timeval *util_gettimeofday(struct timeval *pair)
{
    if (pair != nullptr)
        gettimeofday(pair, nullptr);
    return pair;
}

time_t util_time_sec(void)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec;
}

// Fills the six date and time fields and leaves the others as they are, so callers that go on to
// mktime start from a zeroed tm. It returns the seconds field on success, which is why callers
// check for a value below 0 and not for 0. Field values are not range-checked here.
int util_text_to_tm(const char *text, struct tm *tm, int format)
{
    DateLayout l;
    if (text == nullptr || tm == nullptr || !date_layout(format, l))
        return -1;
    /* the fields stand at fixed places up to the seconds: a shorter text
     * (a time file cut short) is not read past its end */
    if (strnlen(text, kDateTimeLength) < kDateTimeLength)
        return -1;
    tm->tm_year = util_atoi_n(text + l.year_at, 4) - 1900;
    tm->tm_mon = util_atoi_n(text + l.mon_at, 2) - 1;
    tm->tm_mday = util_atoi_n(text + l.day_at, 2);
    tm->tm_hour = util_atoi_n(text + 11, 2);
    tm->tm_min = util_atoi_n(text + 14, 2);
    tm->tm_sec = util_atoi_n(text + 17, 2);
    return tm->tm_sec;
}

// Reads the text as local time. When the text, format or out is refused it returns -1 and leaves
// *out untouched, so a caller can preset *out to recognize a failure.
time_t util_text_to_time(const char *text, time_t *out, int format)
{
    struct tm tm = {};
    if (out == nullptr || util_text_to_tm(text, &tm, format) < 0)
        return -1;
    *out = mktime(&tm);
    return *out;
}

// Returns the length written, 19 for a four-digit year, so buf needs 20 bytes. An unknown format
// returns -1 with buf unchanged.
int util_tm_to_text(const struct tm *tm, char *buf, int format)
{
    if (tm == nullptr || buf == nullptr)
        return -1;
    int y = tm->tm_year + 1900, m = tm->tm_mon + 1, d = tm->tm_mday;
    switch (format) {
    case TIME_FORMAT_YMD:
        return sprintf(buf, "%04d/%02d/%02d %02d:%02d:%02d", y, m, d, tm->tm_hour, tm->tm_min,
                       tm->tm_sec);
    case TIME_FORMAT_MDY:
        return sprintf(buf, "%02d/%02d/%04d %02d:%02d:%02d", m, d, y, tm->tm_hour, tm->tm_min,
                       tm->tm_sec);
    case TIME_FORMAT_DMY:
        return sprintf(buf, "%02d/%02d/%04d %02d:%02d:%02d", d, m, y, tm->tm_hour, tm->tm_min,
                       tm->tm_sec);
    default:
        return -1;
    }
}

// Digits without separators, such as 20200229123456: 14 characters, so buf needs 15 bytes for a
// four-digit year.
int util_tm_to_compact(const struct tm *tm, char *buf)
{
    if (tm == nullptr || buf == nullptr)
        return -1;
    return sprintf(buf, "%04d%02d%02d%02d%02d%02d", tm->tm_year + 1900, tm->tm_mon + 1,
                   tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec);
}

// Date part alone, 10 characters and a terminator for a four-digit year, in the same three orders
// as util_tm_to_text.
int util_tm_to_date_text(const struct tm *tm, char *buf, int format)
{
    if (tm == nullptr || buf == nullptr)
        return -1;
    int y = tm->tm_year + 1900, m = tm->tm_mon + 1, d = tm->tm_mday;
    switch (format) {
    case TIME_FORMAT_YMD: return sprintf(buf, "%04d/%02d/%02d", y, m, d);
    case TIME_FORMAT_MDY: return sprintf(buf, "%02d/%02d/%04d", m, d, y);
    case TIME_FORMAT_DMY: return sprintf(buf, "%02d/%02d/%04d", d, m, y);
    default: return -1;
    }
}

// Shows t in UTC. Feeding the text to util_text_to_time reads it as local time, so in a zone 5:30
// ahead of UTC the result is 19800 seconds less than t.
int util_time_to_text(time_t t, char *buf, int format)
{
    struct tm tm;
    gmtime_r(&t, &tm);
    return util_tm_to_text(&tm, buf, format);
}

int util_time_to_date_text(time_t t, char *buf, int format)
{
    struct tm tm;
    gmtime_r(&t, &tm);
    return util_tm_to_date_text(&tm, buf, format);
}

namespace {

/* The field grid: three date fields at 0, 5 and 10 in the format's order,
 * hour at 15, minute at 20, second at 25, each ending in its own NUL. */
constexpr int kGridSize = 28;

// Grid counterpart of date_layout. Date fields lie five apart, which leaves room for a four-digit
// year and its NUL whichever place the year takes.
bool grid_layout(int format, int &year_at, int &mon_at, int &day_at)
{
    switch (format) {
    case TIME_FORMAT_YMD: year_at = 0; mon_at = 5; day_at = 10; return true;
    case TIME_FORMAT_MDY: mon_at = 0; day_at = 5; year_at = 10; return true;
    case TIME_FORMAT_DMY: day_at = 0; mon_at = 5; year_at = 10; return true;
    default: return false;
    }
}

} // namespace

// Each atoi stops at the NUL that ends its field, so text must be a whole grid as
// util_tm_to_fields writes it, not an ordinary date text.
int util_fields_to_tm(const char *text, struct tm *tm, int format)
{
    int y, m, d;
    if (text == nullptr || tm == nullptr || !grid_layout(format, y, m, d))
        return -1;
    tm->tm_year = atoi(text + y) - 1900;
    tm->tm_mon = atoi(text + m) - 1;
    tm->tm_mday = atoi(text + d);
    tm->tm_hour = atoi(text + 15);
    tm->tm_min = atoi(text + 20);
    tm->tm_sec = atoi(text + 25);
    return 0;
}

time_t util_fields_to_time(const char *text, time_t *out, int format)
{
    struct tm tm = {};
    if (out == nullptr || util_fields_to_tm(text, &tm, format) < 0)
        return -1;
    *out = mktime(&tm);
    return *out;
}

// buf must hold kGridSize bytes: the last field starts at 25 and takes two digits and a NUL, which
// makes 28. Clearing it first leaves no old bytes in the gaps between fields.
int util_tm_to_fields(const struct tm *tm, char *buf, int format)
{
    int y, m, d;
    if (tm == nullptr || buf == nullptr || !grid_layout(format, y, m, d))
        return -1;
    memset(buf, 0, kGridSize);
    sprintf(buf + y, "%04d", tm->tm_year + 1900);
    sprintf(buf + m, "%02d", tm->tm_mon + 1);
    sprintf(buf + d, "%02d", tm->tm_mday);
    sprintf(buf + 15, "%02d", tm->tm_hour);
    sprintf(buf + 20, "%02d", tm->tm_min);
    sprintf(buf + 25, "%02d", tm->tm_sec);
    return 0;
}

int util_time_to_fields(time_t t, char *buf, int format)
{
    struct tm tm;
    gmtime_r(&t, &tm);
    return util_tm_to_fields(&tm, buf, format);
}

// Keeps the date parts in the order they stand in the text: with DMY part[0] is the day and
// part[2] the year. Formats other than YMD are read as two, two and four digits. The text has to
// reach through its seconds, since the fields are taken from fixed places.
int util_text_to_date_rec(const char *text, DateRec *rec, int format)
{
    if (text == nullptr || rec == nullptr)
        return -1;
    if (format == TIME_FORMAT_YMD) {
        rec->part[0] = util_atoi_n(text, 4);
        rec->part[1] = util_atoi_n(text + 5, 2);
        rec->part[2] = util_atoi_n(text + 8, 2);
    } else {
        rec->part[0] = util_atoi_n(text, 2);
        rec->part[1] = util_atoi_n(text + 3, 2);
        rec->part[2] = util_atoi_n(text + 6, 4);
    }
    rec->hour = util_atoi_n(text + 11, 2);
    rec->min = util_atoi_n(text + 14, 2);
    rec->sec = util_atoi_n(text + 17, 2);
    return 0;
}

// Puts the parts out in the order they are stored, without rearranging them, so format has to
// agree with the one the record was read with.
int util_date_rec_to_text(const DateRec *rec, char *buf, int format)
{
    if (rec == nullptr || buf == nullptr)
        return -1;
    const char *fmt = format == TIME_FORMAT_YMD ? "%04d/%02d/%02d %02d:%02d:%02d"
                                                : "%02d/%02d/%04d %02d:%02d:%02d";
    return sprintf(buf, fmt, rec->part[0], rec->part[1], rec->part[2], rec->hour, rec->min,
                   rec->sec);
}

void util_print_tm(const struct tm *tm, const char *tag)
{
    if (tm == nullptr)
        return;
    if (tag != nullptr)
        printf("[%s] %04d/%02d/%02d %02d/%02d/%02d\n", tag, tm->tm_year + 1900, tm->tm_mon + 1,
               tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec);
    else
        printf("%04d/%02d/%02d %02d/%02d/%02d\n", tm->tm_year + 1900, tm->tm_mon + 1,
               tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec);
}

// Prints the moment in UTC, so the log can differ from local time by the zone's offset.
void util_print_time_tag(time_t t, const char *tag)
{
    struct tm tm;
    gmtime_r(&t, &tm);
    util_print_tm(&tm, tag);
}

// Null entries are skipped and the rest still printed; a null array prints nothing.
void util_print_times(const time_t *const *times, int count)
{
    for (int i = 0; times != nullptr && i < count; i++) {
        if (times[i] == nullptr)
            continue;
        struct tm tm;
        gmtime_r(times[i], &tm);
        util_print_tm(&tm, nullptr);
    }
}

void util_print_time_text(time_t t, const char *tag)
{
    struct tm tm;
    gmtime_r(&t, &tm);
    char line[128];
    // The line is cut at 127 characters when the tag is long. A null tag prints as "[ ]", unlike
    // util_print_tm, which then leaves the brackets out.
    snprintf(line, sizeof(line), "[%s] %04d/%02d/%02d %02d/%02d/%02d", tag != nullptr ? tag : " ",
             tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    printf("%s\n", line);
}

time_t local_time_of(int year, int mon, int day, int hour, int min, int sec)
{
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    // -1 lets mktime find out whether DST applies on that date; 0 would declare standard time and
    // put a summer date off by the DST shift.
    tm.tm_isdst = -1;
    return mktime(&tm);
}
