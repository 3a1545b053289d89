/*
 * system.time.h - time, clock and time zones.
 *
 * util_msleep (every fixed wait of torvan) and DVRSetRtcTime (GPS time fix,
 * service port) are used throughout; the rest is the time module's toolbox:
 * the start-up reload of the clock from the RTC and a card time file,
 * conversions between clock records, texts and broken-down times in three
 * date orders, and the time-zone table.
 */
#pragma once

#include <stdint.h>
#include <sys/time.h>
#include <time.h>

/* Date orders of the conversions (`format`); any other value converts nothing. */
enum {
    TIME_FORMAT_MDY = 0, /* MM/DD/YYYY hh:mm:ss */
    TIME_FORMAT_YMD = 1, /* YYYY/MM/DD hh:mm:ss */
    TIME_FORMAT_DMY = 2, /* DD/MM/YYYY hh:mm:ss */
};

/* Clock record of two-digit BCD bytes: second, minute, hour, day, unused,
 * month, year in the century (2000 + value). */
typedef struct tagBcdClock {
    uint8_t sec;
    uint8_t min;
    uint8_t hour;
    uint8_t mday;
    uint8_t unused;
    uint8_t mon;
    uint8_t year;
} BcdClock;

/* Date and time in a text's own order: three date parts, hour, min, sec. */
typedef struct tagDateRec {
    int32_t part[3];
    int32_t hour;
    int32_t min;
    int32_t sec;
} DateRec;

/* The time module's card file and its kept copy. */
#define TIMESET_CARD_DIR "/mnt/mmc"
#define TIMESET_KEPT_DIR "/nand1"

/* Time-zone table: 0 "MANUAL", 1-40 "UTC+14:00" ... "UTC-12:00". */
#define TZ_MIN 0
#define TZ_MAX 40
extern const char *const gp_tzinfo_array[TZ_MAX + 1];

/* ---- used by the system ---------------------------------------------------- */

/* Sleeps ms milliseconds by select on no descriptors; 0. */
int util_msleep(unsigned int ms);
/* Writes time (null: now) into the RTC and reloads the system time from
 * it; 1, or 0 when the RTC cannot be opened or written. */
int DVRSetRtcTime(const time_t *t);

/* ---- time module ---------------------------------------------------------------- */

int time_local_text(time_t t, char *buf);
int time_gm_text(time_t t, char *buf);
int time_print_now(void);
int time_now_to_tm(struct tm *tm, int format);
int time_bcd_to_tm(const BcdClock *clock, struct tm *tm, int format);
/* kind 1: value is a time_t; 2: a struct tm of local time; 0: a BcdClock
 * in the configured date order. 0, or -1 for a null value or another kind. */
int time_set_system(const void *value, int kind);
int SetRTCTimeBySystemTime(void);
time_t ReadRTCTime(void);
int time_rtc_reload(void);
int tz_get_offset(int index);
int tz_get_offset_less_hour(int index);
int DVRGetRtcTime(time_t *out);

/* ---- date and time utilities (times in seconds read as UTC) --------------------- */

int util_atoi_n(const char *text, int n);
long util_diff_ms(long s1, long us1, long s2, long us2);
long long util_diff_us(long s1, long us1, long s2, long us2);
int util_diff_ns(const struct timespec *start, const struct timespec *end, int32_t *out);
int util_month_from_name(const char *text);
struct timeval *util_gettimeofday(struct timeval *pair);
time_t util_time_sec(void);
/* The local time of a calendar date and time of day (mktime, DST as it falls). */
time_t local_time_of(int year, int mon, int day, int hour, int min, int sec);
int util_text_to_tm(const char *text, struct tm *tm, int format);
time_t util_text_to_time(const char *text, time_t *out, int format);
int util_tm_to_text(const struct tm *tm, char *buf, int format);
int util_tm_to_compact(const struct tm *tm, char *buf);
int util_tm_to_date_text(const struct tm *tm, char *buf, int format);
int util_time_to_text(time_t t, char *buf, int format);
int util_time_to_date_text(time_t t, char *buf, int format);
int util_fields_to_tm(const char *text, struct tm *tm, int format);
time_t util_fields_to_time(const char *text, time_t *out, int format);
int util_tm_to_fields(const struct tm *tm, char *buf, int format);
int util_time_to_fields(time_t t, char *buf, int format);
int util_text_to_date_rec(const char *text, DateRec *rec, int format);
int util_date_rec_to_text(const DateRec *rec, char *buf, int format);
void util_print_tm(const struct tm *tm, const char *tag);
void util_print_time_tag(time_t t, const char *tag);
void util_print_times(const time_t *const *times, int count);
void util_print_time_text(time_t t, const char *tag);
