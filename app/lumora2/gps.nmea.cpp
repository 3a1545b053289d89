/*
 * gps.nmea.cpp - NMEA 0183 sentences into plain records.
 *
 * Callers: the GPS task (gps.manager.cpp) classifies every stored sentence
 * and reads GGA, GSV and VTG through it; anything may call it, it keeps no
 * state.
 *
 * DESIGN: one scanner, nmea_scan, walks the comma-separated fields of a
 * sentence under a format string (one character per field) and every
 * parser is that scanner plus a check of its own type. A field ends at ',',
 * '*', the end of the string or the first unprintable character, so no
 * conversion ever reads past the sentence. Fractions stay integers.
 */
#include "gps.nmea.h"

#include <climits>
#include <cmath>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Bytes of 0x80 and above fail here whether char is signed (they go negative, below 0x20) or
// unsigned (above 0x7e). The terminating NUL fails too, which the field loops rely on to stop.
bool printable(char c)
{
    return c >= 0x20 && c <= 0x7e;
}

bool field_char(char c)
{
    return printable(c) && c != ',' && c != '*';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Both letter cases are accepted. The -1 for a non-digit, NUL included, is what lets nmea_check
// spot a checksum that is cut short.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

/* The end of the field that begins at p. */
const char *field_end(const char *p)
{
    while (field_char(*p))
        p++;
    return p;
}

/* A signed decimal number of [p, end) as value / scale. */
bool scan_fraction(const char *p, const char *end, NmeaFraction *out)
{
    // The sign is kept apart from the magnitude and applied at the end, so "-0.5" becomes -5/10
    // even though its integer part is zero.
    int sign = 0;
    int32_t value = 0;
    int32_t scale = 0;
    bool digits = false, point = false, done = false, started = false;
    for (; p < end; p++) {
        char c = *p;
        // Leading spaces are padding; a space after the first other character falls through to the
        // final else and fails the field.
        if (c == ' ' && !started)
            continue;
        started = true;
        if ((c == '+' || c == '-') && sign == 0 && !digits && !point) {
            sign = c == '-' ? -1 : 1;
        } else if (c == '.' && !point) {
            point = true;
        } else if (is_digit(c)) {
            digits = true;
            // Once precision has run out, further digits are still checked to be digits but change
            // neither value nor scale.
            if (done)
                continue;
            int d = c - '0';
            if (point) {
                // Excess fraction digits are cut off, not rounded, and the number stays valid.
                // "1234.5678901" stops at 1234567890/1000000, because appending the last digit
                // would overflow 32 bits. The scale test caps it at 1000000000, which matters for
                // long runs of leading zeros such as "0.0000000001", where value never grows.
                if (value > (INT32_MAX - d) / 10 || (scale != 0 && scale > INT32_MAX / 10)) {
                    done = true; /* the precision ends here */
                    continue;
                }
                value = value * 10 + d;
                scale = scale == 0 ? 10 : scale * 10;
            } else {
                // Integer digits cannot be dropped without changing the magnitude, so overflow
                // here fails the field. The test runs before the multiplication: 214748364 may
                // take a 7, giving INT32_MAX, but not an 8.
                if (value > (INT32_MAX - d) / 10)
                    return false;
                value = value * 10 + d;
            }
        } else {
            return false;
        }
    }
    // A field of spaces alone counts as having no value and gives 0/0, while a lone sign or point
    // is an error. Scale 0 is the mark for "no value" that as_double, as_degrees and rescale test
    // for.
    if (!digits) {
        if (sign != 0 || point)
            return false;
        *out = {0, 0};
        return true;
    }
    // No fraction digit was seen, as in "5" or "5.", so the scale becomes 1; leaving it at 0 would
    // mark the number as missing.
    if (scale == 0)
        scale = 1;
    *out = {sign < 0 ? -value : value, scale};
    return true;
}

/* A base-10 integer filling all of [p, end); 0 for an empty field. */
bool scan_int(const char *p, const char *end, int32_t *out)
{
    if (p == end) {
        *out = 0;
        return true;
    }
    char buf[16];
    size_t n = static_cast<size_t>(end - p);
    // The field is not NUL-terminated, so it is copied for strtol. One byte is kept for the
    // terminator, so 15 characters is the longest field accepted.
    if (n >= sizeof(buf))
        return false;
    memcpy(buf, p, n);
    buf[n] = '\0';
    char *stop = nullptr;
    errno = 0;
    long v = strtol(buf, &stop, 10);
    // The whole field must be consumed, so "12a" and "1.5" fail. The explicit 32-bit range test is
    // needed where long is 64 bits wide, since ERANGE would not report such values there.
    if (stop == buf || *stop != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        return false;
    *out = static_cast<int32_t>(v);
    return true;
}

// Both characters must already be known to be digits; the scanner calls six_digits first.
int pair(const char *p)
{
    return (p[0] - '0') * 10 + (p[1] - '0');
}

bool six_digits(const char *p, const char *end)
{
    // The length is tested before the digits are read, so a short field is never read past its
    // end. Characters after the sixth are left to the caller, which is how a time can carry a
    // fraction.
    if (end - p < 6)
        return false;
    for (int i = 0; i < 6; i++)
        if (!is_digit(p[i]))
            return false;
    return true;
}

bool type_is(const char *type, const char *letters)
{
    // Skips the two talker letters, so "GPRMC" and "GNRMC" both match "RMC". The type must hold at
    // least two characters; the scanner's 't' stores exactly five.
    return strcmp(type + 2, letters) == 0;
}

double as_double(NmeaFraction f)
{
    // NAN keeps a missing number distinct from a real zero. The cast comes before the division,
    // which would otherwise drop the fraction.
    return f.scale == 0 ? NAN : static_cast<double>(f.value) / f.scale;
}

/* value / scale rescaled to new_scale (integer arithmetic, rounded half
 * away from zero), in 64 bits: a field of nine digits scaled up does not
 * fit 32. */
int64_t rescale(NmeaFraction f, int32_t new_scale)
{
    if (f.scale == 0)
        return 0;
    const int64_t value = f.value, scale = f.scale;
    if (scale == new_scale)
        return value;
    // Half the divisor is added with the sign of the value, because integer division truncates
    // toward zero. 48070385/10000 at scale 1000 has divisor 10: 48070385 + 5, divided by 10, is
    // 4807039, and the negative value gives -4807039. Scales from scan_fraction and the new scales
    // passed here are powers of ten, so the ratio is exact.
    if (scale > new_scale)
        return (value + ((value > 0) - (value < 0)) * (scale / new_scale) / 2) / (scale / new_scale);
    return value * (new_scale / scale);
}

/* ddmm.mmmm as degrees. */
double as_degrees(NmeaFraction f)
{
    if (f.scale == 0)
        return NAN;
    // Degrees sit above the two minute digits, hence the factor 100; at the largest scale the
    // product needs 64 bits. For 4807038/1000 it is 100000, giving 48 degrees and a remainder of
    // 7038, which is 7.038 minutes, so 48.1173. For negative values both quotient and remainder
    // are negative, so the parts still add up.
    const int64_t per_degree = static_cast<int64_t>(f.scale) * 100;
    int64_t deg = f.value / per_degree;
    int64_t minutes = f.value % per_degree;
    return static_cast<double>(deg) + static_cast<double>(minutes) / f.scale / 60.0;
}

} // namespace

/* ---- checks ------------------------------------------------------------ */

bool nmea_check(const char *sentence, bool strict)
{
    if (sentence == nullptr || strlen(sentence) > NMEA_MAX_LENGTH || sentence[0] != '$')
        return false;
    const char *p = sentence + 1;
    uint8_t sum = 0;
    // The sum is the XOR of the characters between '$' and '*', both excluded. An unprintable
    // character stops the loop, and the test on the last line then accepts it only as part of a
    // line ending.
    while (*p != '\0' && *p != '*' && printable(*p))
        sum ^= static_cast<uint8_t>(*p++);
    if (*p == '*') {
        int hi = hex_value(p[1]);
        // The second digit is read only if the first is valid, so a sentence ending right after
        // '*' is not read past its NUL. "$A*41" passes, since the sum over "A" is 0x41.
        int lo = hi < 0 ? -1 : hex_value(p[2]);
        if (hi < 0 || lo < 0 || ((hi << 4) | lo) != sum)
            return false;
        p += 3;
    } else if (strict) {
        return false;
    }
    // Nothing may follow the body or checksum except one "\n" or "\r\n".
    return *p == '\0' || strcmp(p, "\n") == 0 || strcmp(p, "\r\n") == 0;
}

// Computes the sum without validating anything; a leading '$' is optional. With no '*' the sum
// runs to the NUL, so a line ending still attached would be counted in, unlike in nmea_check.
int nmea_checksum(const char *sentence)
{
    const char *p = sentence;
    if (*p == '$')
        p++;
    uint8_t sum = 0;
    while (*p != '\0' && *p != '*')
        sum ^= static_cast<uint8_t>(*p++);
    return sum;
}

/* ---- the field scanner -------------------------------------------------- */

bool nmea_scan(const char *sentence, const char *format, ...)
{
    // Arguments are taken in format order, one pointer for each character except ';' and '_', and
    // the pointer type must match what the case reads. Neither the compiler nor this function can
    // detect a mismatch. Outputs stored before a failing field keep their new contents, so a false
    // result can leave a record partly written.
    va_list ap;
    va_start(ap, format);
    bool ok = true;
    bool optional = false;
    const char *field = sentence; /* null: no field left */
    for (const char *f = format; *f != '\0' && ok; f++) {
        // From here on, missing fields are no longer an error; they read as empty, so their
        // outputs still get defined values.
        if (*f == ';') {
            optional = true;
            continue;
        }
        if (field == nullptr && !optional) {
            ok = false;
            break;
        }
        const char *p = field;
        const char *end = field != nullptr ? field_end(field) : nullptr;
        // An empty field and a missing optional one are treated alike. In "a,,b" the middle field
        // is empty but present, and a trailing comma also leaves one last empty field.
        bool empty = field == nullptr || p == end;
        switch (*f) {
        case 't': {
            char *out = va_arg(ap, char *);
            // Needs '$' and five more characters, which with the NUL fill a buffer of six:
            // "$GPRMC" gives "GPRMC". Unlike the other conversions, this one has no value for an
            // empty field.
            if (empty || p[0] != '$' || end - p < 6) {
                ok = false;
                break;
            }
            memcpy(out, p + 1, 5);
            out[5] = '\0';
            break;
        }
        case 'c':
            *va_arg(ap, char *) = empty ? '\0' : p[0];
            break;
        case 'd': {
            // The result is a sign that the parsers multiply into the value, so south and west
            // come out negative and an empty direction gives 0.
            int *out = va_arg(ap, int *);
            if (empty)
                *out = 0;
            else if (p[0] == 'N' || p[0] == 'E')
                *out = 1;
            else if (p[0] == 'S' || p[0] == 'W')
                *out = -1;
            else
                ok = false;
            break;
        }
        case 'f': {
            NmeaFraction *out = va_arg(ap, NmeaFraction *);
            if (empty)
                *out = {0, 0};
            else
                ok = scan_fraction(p, end, out);
            break;
        }
        case 'i': {
            int32_t *out = va_arg(ap, int32_t *);
            if (empty)
                *out = 0;
            else
                ok = scan_int(p, end, out);
            break;
        }
        case 's': {
            char *out = va_arg(ap, char *);
            size_t n = empty ? 0 : static_cast<size_t>(end - p);
            // The field pointer is null when an optional field is missing, so the copy is skipped
            // rather than handed a null source.
            if (n > 0)
                memcpy(out, p, n);
            out[n] = '\0';
            break;
        }
        case 'D': {
            // The three digit pairs fill the record in text order. An empty field gives -1
            // throughout, and nmea_gettime tests the year for it.
            NmeaDate *out = va_arg(ap, NmeaDate *);
            if (empty) {
                *out = {-1, -1, -1};
            } else if (!six_digits(p, end)) {
                ok = false;
            } else {
                *out = {pair(p), pair(p + 2), pair(p + 4)};
            }
            break;
        }
        case 'T': {
            NmeaTime *out = va_arg(ap, NmeaTime *);
            if (empty) {
                *out = {-1, -1, -1, -1};
            } else if (!six_digits(p, end)) {
                ok = false;
            } else {
                *out = {pair(p), pair(p + 2), pair(p + 4), 0};
                if (end - p > 6 && p[6] == '.') {
                    int32_t us = 0, scale = 1000000;
                    // Each digit is worth a tenth of the one before, so ".25" gives 200000 + 50000
                    // = 250000 microseconds. The loop ends when scale reaches 1, so digits after
                    // the sixth are dropped.
                    for (const char *q = p + 7; q < end && is_digit(*q) && scale > 1; q++) {
                        scale /= 10;
                        us += (*q - '0') * scale;
                    }
                    out->microseconds = us;
                }
            }
            break;
        }
        case '_':
            break;
        default:
            ok = false; /* a format character nobody defined */
            break;
        }
        if (!ok)
            break;
        // Only a comma leads to another field. At '*' or the end the pointer becomes null, so the
        // checksum is never scanned as data. Fields beyond the end of the format are ignored.
        if (field != nullptr)
            field = *end == ',' ? end + 1 : nullptr;
    }
    // Failures leave the loop by break instead of returning, so that va_end runs on every path.
    va_end(ap);
    return ok;
}

// Takes the first two type letters, "GP" from "$GPGGA", without verifying the checksum. On failure
// out is left untouched.
bool nmea_talker_id(char out[3], const char *sentence)
{
    char type[6];
    if (!nmea_scan(sentence, "t", type))
        return false;
    out[0] = type[0];
    out[1] = type[1];
    out[2] = '\0';
    return true;
}

// NMEA_INVALID means the framing, checksum or type field is bad; NMEA_UNKNOWN means the sentence
// is well formed but its type is not in the table, such as "$GPZDA". With strict set, a sentence
// without a checksum is invalid.
int nmea_sentence_id(const char *sentence, bool strict)
{
    char type[6];
    if (!nmea_check(sentence, strict) || !nmea_scan(sentence, "t", type))
        return NMEA_INVALID;
    static const struct {
        const char *letters;
        int id;
    } kTypes[] = {
        {"RMC", NMEA_SENTENCE_RMC}, {"GGA", NMEA_SENTENCE_GGA}, {"GSA", NMEA_SENTENCE_GSA},
        {"GLL", NMEA_SENTENCE_GLL}, {"GST", NMEA_SENTENCE_GST}, {"GSV", NMEA_SENTENCE_GSV},
        {"VTG", NMEA_SENTENCE_VTG},
    };
    for (const auto &t : kTypes)
        if (type_is(type, t.letters))
            return t.id;
    return NMEA_UNKNOWN;
}

/* ---- parsers --------------------------------------------------------------- */

/* $xxRMC,time,status,lat,N/S,lon,E/W,speed,course,date,variation,E/W */
bool nmea_parse_rmc(NmeaRmc *out, const char *sentence)
{
    char type[6];
    char status = 0;
    int lat_dir = 0, lon_dir = 0, var_dir = 0;
    // The type is compared only after the scan, so out may already be overwritten when this
    // returns false. The checksum is not verified here or in the other parsers; nmea_sentence_id
    // does that.
    if (!nmea_scan(sentence, "tTcfdfdffDfd", type, &out->time, &status, &out->latitude, &lat_dir,
                   &out->longitude, &lon_dir, &out->speed, &out->course, &out->date,
                   &out->variation, &var_dir) ||
        !type_is(type, "RMC"))
        return false;
    // The sign goes into the numerator and the scale stays positive: 4807.038 with S becomes
    // -4807038/1000. The value is still in ddmm.mmmm form, not degrees.
    out->latitude.value *= lat_dir;
    out->longitude.value *= lon_dir;
    out->variation.value *= var_dir;
    // Any status other than 'A', an empty one included, still parses and returns true, so callers
    // must look at valid before using the position.
    out->valid = status == 'A';
    return true;
}

/* $xxGGA,time,lat,N/S,lon,E/W,quality,sats,hdop,alt,M,geoid,M,age,station */
bool nmea_parse_gga(NmeaGga *out, const char *sentence)
{
    char type[6];
    int lat_dir = 0, lon_dir = 0;
    // The closing '_' requires the station field to be present but stores nothing. Empty numbers,
    // usual before a fix, read as 0 or 0/0 and do not fail the sentence.
    if (!nmea_scan(sentence, "tTfdfdiiffcfci_", type, &out->time, &out->latitude, &lat_dir,
                   &out->longitude, &lon_dir, &out->fix_quality, &out->satellites_tracked,
                   &out->hdop, &out->altitude, &out->altitude_units, &out->height,
                   &out->height_units, &out->dgps_age) ||
        !type_is(type, "GGA"))
        return false;
    out->latitude.value *= lat_dir;
    out->longitude.value *= lon_dir;
    return true;
}

/* $xxGSA,mode,fix,sat x 12,pdop,hdop,vdop */
bool nmea_parse_gsa(NmeaGsa *out, const char *sentence)
{
    char type[6];
    int32_t *s = out->sats;
    // Unused satellite slots are sent as empty fields and read as 0, but their commas must be
    // there, since nothing in this format is optional.
    if (!nmea_scan(sentence, "tciiiiiiiiiiiiifff", type, &out->mode, &out->fix_type, &s[0], &s[1],
                   &s[2], &s[3], &s[4], &s[5], &s[6], &s[7], &s[8], &s[9], &s[10], &s[11],
                   &out->pdop, &out->hdop, &out->vdop) ||
        !type_is(type, "GSA"))
        return false;
    return true;
}

/* $xxGLL,lat,N/S,lon,E/W,time,status[,mode] */
bool nmea_parse_gll(NmeaGll *out, const char *sentence)
{
    char type[6];
    int lat_dir = 0, lon_dir = 0;
    out->mode = '\0';
    // The mode after ';' may be missing, in which case the scanner stores '\0' for it.
    if (!nmea_scan(sentence, "tfdfdTc;c", type, &out->latitude, &lat_dir, &out->longitude,
                   &lon_dir, &out->time, &out->status, &out->mode) ||
        !type_is(type, "GLL"))
        return false;
    out->latitude.value *= lat_dir;
    out->longitude.value *= lon_dir;
    return true;
}

/* $xxGST,time,rms,major,minor,orientation,lat err,lon err,alt err */
bool nmea_parse_gst(NmeaGst *out, const char *sentence)
{
    char type[6];
    if (!nmea_scan(sentence, "tTfffffff", type, &out->time, &out->rms_deviation,
                   &out->semi_major_deviation, &out->semi_minor_deviation,
                   &out->semi_major_orientation, &out->latitude_error_deviation,
                   &out->longitude_error_deviation, &out->altitude_error_deviation) ||
        !type_is(type, "GST"))
        return false;
    return true;
}

/* $xxGSV,messages,number,sats in view[,nr,elevation,azimuth,snr] x 0..4 */
bool nmea_parse_gsv(NmeaGsv *out, const char *sentence)
{
    char type[6];
    NmeaSatInfo *s = out->sats;
    // The satellite blocks are optional because the last message of a group may carry fewer than
    // four. With 11 satellites in view the third message holds three, and the fourth entry is
    // filled with zeros. total_sats counts the whole group, not the entries in this sentence.
    if (!nmea_scan(sentence, "tiii;iiiiiiiiiiiiiiii", type, &out->total_msgs, &out->msg_nr,
                   &out->total_sats, &s[0].nr, &s[0].elevation, &s[0].azimuth, &s[0].snr,
                   &s[1].nr, &s[1].elevation, &s[1].azimuth, &s[1].snr, &s[2].nr,
                   &s[2].elevation, &s[2].azimuth, &s[2].snr, &s[3].nr, &s[3].elevation,
                   &s[3].azimuth, &s[3].snr) ||
        !type_is(type, "GSV"))
        return false;
    return true;
}

/* $xxVTG,true track,T,magnetic track,M,knots,N,km/h,K[,mode] */
bool nmea_parse_vtg(NmeaVtg *out, const char *sentence)
{
    char type[6];
    char t = 0, m = 0, n = 0, k = 0, faa = 0;
    if (!nmea_scan(sentence, "tfcfcfcfc;c", type, &out->true_track_degrees, &t,
                   &out->magnetic_track_degrees, &m, &out->speed_knots, &n, &out->speed_kph, &k,
                   &faa) ||
        !type_is(type, "VTG"))
        return false;
    // The fixed unit letters prove that each number stood in its expected place; a missing letter
    // arrives as '\0' and fails as well.
    if (t != 'T' || m != 'M' || n != 'N' || k != 'K')
        return false;
    out->faa_mode = faa;
    return true;
}

/* ---- time ------------------------------------------------------------------ */

int nmea_gettime(struct timespec *out, const NmeaDate *date, const NmeaTime *time)
{
    // These are the marks the scanner stores for empty date and time fields. On this and the later
    // failure out is not written.
    if (date->year == -1 || time->hours == -1)
        return -1;
    struct tm tm = {};
    // tm_year counts from 1900 and the sentence has two year digits, always taken as 2000 to 2099:
    // 25 becomes 125. Months count from 0 in struct tm, hence the subtraction below.
    tm.tm_year = 2000 + date->year - 1900;
    tm.tm_mon = date->month - 1;
    tm.tm_mday = date->day;
    tm.tm_hour = time->hours;
    tm.tm_min = time->minutes;
    tm.tm_sec = time->seconds;
    // timegm reads the fields as UTC, which is what the receiver sends; mktime would shift the
    // result by the local time zone.
    time_t t = timegm(&tm);
    if (t == static_cast<time_t>(-1))
        return -1;
    out->tv_sec = t;
    out->tv_nsec = static_cast<long>(time->microseconds) * 1000;
    return 0;
}

/* ---- diagnostics ------------------------------------------------------------ */

void nmea_print_sentence(const char *sentence)
{
    char type[6] = "xxxxx";
    // Not strict, so a sentence without a checksum is still printed, while a wrong checksum is
    // reported as invalid.
    int id = nmea_sentence_id(sentence, false);
    if (id == NMEA_INVALID) {
        printf("  $xxxxx sentence is not valid\n");
        return;
    }
    nmea_scan(sentence, "t", type);
    bool parsed = false;
    switch (id) {
    case NMEA_SENTENCE_RMC: {
        NmeaRmc r;
        // The result is kept in parsed as well as tested, so a failure in any case reaches the
        // shared message after the switch. The record is read only on success, as a failed parse
        // may leave it partly unset.
        if ((parsed = nmea_parse_rmc(&r, sentence))) {
            printf("  $xxRMC: raw coordinates and speed: (%d/%d,%d/%d) %d/%d\n", r.latitude.value,
                   r.latitude.scale, r.longitude.value, r.longitude.scale, r.speed.value,
                   r.speed.scale);
            // Still ddmm.mmm scaled by 1000, so 4807.038 prints as 4807038; only the next output
            // converts to degrees. A missing value prints as 0 here but as NaN there.
            printf("  $xxRMC fixed-point coordinates and speed scaled to three decimal places: "
                   "(%lld,%lld) %lld\n",
                   static_cast<long long>(rescale(r.latitude, 1000)),
                   static_cast<long long>(rescale(r.longitude, 1000)),
                   static_cast<long long>(rescale(r.speed, 1000)));
            printf("  $xxRMC floating point degree coordinates and speed: (%f,%f) %f\n",
                   as_degrees(r.latitude), as_degrees(r.longitude), as_double(r.speed));
        }
        break;
    }
    case NMEA_SENTENCE_GGA: {
        NmeaGga g;
        if ((parsed = nmea_parse_gga(&g, sentence)))
            printf("  $xxGGA: fix quality: %d\n", g.fix_quality);
        break;
    }
    case NMEA_SENTENCE_GST: {
        NmeaGst g;
        if ((parsed = nmea_parse_gst(&g, sentence))) {
            printf("  $xxGST: raw latitude,longitude and altitude error deviation: (%d/%d,%d/%d,"
                   "%d/%d)\n",
                   g.latitude_error_deviation.value, g.latitude_error_deviation.scale,
                   g.longitude_error_deviation.value, g.longitude_error_deviation.scale,
                   g.altitude_error_deviation.value, g.altitude_error_deviation.scale);
            // Rounded to tenths: 2.35 arrives as 235/100 and prints as 24.
            printf("  $xxGST fixed point latitude,longitude and altitude error deviation scaled "
                   "to one decimal place: (%lld,%lld,%lld)\n",
                   static_cast<long long>(rescale(g.latitude_error_deviation, 10)),
                   static_cast<long long>(rescale(g.longitude_error_deviation, 10)),
                   static_cast<long long>(rescale(g.altitude_error_deviation, 10)));
            printf("  $xxGST floating point degree latitude, longitude and altitude error "
                   "deviation: (%f,%f,%f)\n",
                   as_double(g.latitude_error_deviation), as_double(g.longitude_error_deviation),
                   as_double(g.altitude_error_deviation));
        }
        break;
    }
    case NMEA_SENTENCE_GSV: {
        NmeaGsv g;
        if ((parsed = nmea_parse_gsv(&g, sentence))) {
            printf("  $xxGSV: message %d of %d\n", g.msg_nr, g.total_msgs);
            printf("  $xxGSV: satellites in view: %d\n", g.total_sats);
            // Entries with no satellite in the sentence are printed too, as zeros.
            for (const NmeaSatInfo &s : g.sats)
                printf("  $xxGSV: sat nr %d, elevation: %d, azimuth: %d, snr: %d dbm\n", s.nr,
                       s.elevation, s.azimuth, s.snr);
        }
        break;
    }
    case NMEA_SENTENCE_VTG: {
        NmeaVtg v;
        if ((parsed = nmea_parse_vtg(&v, sentence))) {
            printf("  $xxVTG: true track degrees = %f\n", as_double(v.true_track_degrees));
            printf("        magnetic track degrees = %f\n", as_double(v.magnetic_track_degrees));
            printf("          speed knots = %f\n", as_double(v.speed_knots));
            printf("          speed kph = %f\n", as_double(v.speed_kph));
        }
        break;
    }
    case NMEA_SENTENCE_GSA: {
        NmeaGsa g;
        // GSA and GLL are only test-parsed: success prints nothing, failure gives the message at
        // the end.
        parsed = nmea_parse_gsa(&g, sentence);
        break;
    }
    case NMEA_SENTENCE_GLL: {
        NmeaGll g;
        parsed = nmea_parse_gll(&g, sentence);
        break;
    }
    default:
        printf("  $%s sentence is not parsed\n", type);
        // Returns at once so that an unknown type is not reported a second time below.
        return;
    }
    if (!parsed)
        printf("  $xx%s sentence is not parsed\n", type + 2);
}
