/*
 * gps.nmea.h - NMEA 0183 sentences into plain records.
 *
 * A small parser without allocation, floating point or state: it checks a
 * sentence, tells its type and turns RMC, GGA, GSA, GLL, GST, GSV and VTG
 * sentences into records through one format-driven field scanner. Numbers
 * with a fraction stay exact, as an integer value over an integer scale.
 * Any thread may call it. The GPS task uses nmea_sentence_id and the GGA,
 * GSV and VTG parsers; its own fixed-width RMC and GSV readers live in
 * gps.manager.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NMEA_MAX_LENGTH 83 /* characters of a sentence, '$' to the line end */

/* value / scale; scale 1 for an integer, a power of ten for a fraction;
 * 0 / 0 for an empty field. */
typedef struct NmeaFraction {
    int32_t value;
    int32_t scale;
} NmeaFraction;

/* All -1 when the field is empty; year as written (two digits). */
typedef struct NmeaDate {
    int32_t day, month, year;
} NmeaDate;

/* All -1 when the field is empty. */
typedef struct NmeaTime {
    int32_t hours, minutes, seconds, microseconds;
} NmeaTime;

/* Latitudes and longitudes stay in the sentence's ddmm.mmmm form, negative
 * for south and west. */
typedef struct NmeaRmc {
    NmeaTime time;
    bool valid; /* status 'A' */
    NmeaFraction latitude, longitude;
    NmeaFraction speed;  /* knots */
    NmeaFraction course; /* degrees */
    NmeaDate date;
    NmeaFraction variation; /* negative for west */
} NmeaRmc;

typedef struct NmeaGga {
    NmeaTime time;
    NmeaFraction latitude, longitude;
    int32_t fix_quality;
    int32_t satellites_tracked;
    NmeaFraction hdop;
    NmeaFraction altitude;
    char altitude_units;
    NmeaFraction height;
    char height_units;
    int32_t dgps_age;
} NmeaGga;

typedef struct NmeaGsa {
    char mode;
    int32_t fix_type;
    int32_t sats[12];
    NmeaFraction pdop, hdop, vdop;
} NmeaGsa;

typedef struct NmeaGll {
    NmeaFraction latitude, longitude;
    NmeaTime time;
    char status;
    char mode;
} NmeaGll;

typedef struct NmeaGst {
    NmeaTime time;
    NmeaFraction rms_deviation;
    NmeaFraction semi_major_deviation;
    NmeaFraction semi_minor_deviation;
    NmeaFraction semi_major_orientation;
    NmeaFraction latitude_error_deviation;
    NmeaFraction longitude_error_deviation;
    NmeaFraction altitude_error_deviation;
} NmeaGst;

typedef struct NmeaSatInfo {
    int32_t nr, elevation, azimuth, snr;
} NmeaSatInfo;

typedef struct NmeaGsv {
    int32_t total_msgs;
    int32_t msg_nr;
    int32_t total_sats;
    NmeaSatInfo sats[4];
} NmeaGsv;

typedef struct NmeaVtg {
    NmeaFraction true_track_degrees;
    NmeaFraction magnetic_track_degrees;
    NmeaFraction speed_knots;
    NmeaFraction speed_kph;
    char faa_mode;
} NmeaVtg;

/* What nmea_sentence_id tells. */
enum NmeaSentenceId {
    NMEA_INVALID = -1,
    NMEA_UNKNOWN = 0,
    NMEA_SENTENCE_RMC = 1,
    NMEA_SENTENCE_GGA = 2,
    NMEA_SENTENCE_GSA = 3,
    NMEA_SENTENCE_GLL = 4,
    NMEA_SENTENCE_GST = 5,
    NMEA_SENTENCE_GSV = 6,
    NMEA_SENTENCE_VTG = 7,
};

/* The sentence is well formed: at most 83 characters, '$', printable
 * characters, a matching checksum after '*' (required when strict), and
 * nothing behind but LF or CR LF. */
bool nmea_check(const char *sentence, bool strict);
/* XOR of the characters after an optional '$' up to '*' or the end. */
int nmea_checksum(const char *sentence);
/* The field scanner: one output per format character
 *   t type (6-byte buffer)  c char  d direction (int)  f NmeaFraction
 *   i int  s string  D NmeaDate  T NmeaTime  _ skip  ; the rest optional */
bool nmea_scan(const char *sentence, const char *format, ...);
/* The two talker characters into out[3]. */
bool nmea_talker_id(char out[3], const char *sentence);
/* One of NmeaSentenceId. */
int nmea_sentence_id(const char *sentence, bool strict);

bool nmea_parse_rmc(NmeaRmc *out, const char *sentence);
bool nmea_parse_gga(NmeaGga *out, const char *sentence);
bool nmea_parse_gsa(NmeaGsa *out, const char *sentence);
bool nmea_parse_gll(NmeaGll *out, const char *sentence);
bool nmea_parse_gst(NmeaGst *out, const char *sentence);
bool nmea_parse_gsv(NmeaGsv *out, const char *sentence);
bool nmea_parse_vtg(NmeaVtg *out, const char *sentence);

/* Date and time (UTC, year 2000 + two digits) into seconds since the epoch
 * and nanoseconds; 0, or -1 for an empty date or time. */
int nmea_gettime(struct timespec *out, const NmeaDate *date, const NmeaTime *time);

/* Prints what a sentence holds, for diagnostics. */
void nmea_print_sentence(const char *sentence);

#ifdef __cplusplus
}
#endif
