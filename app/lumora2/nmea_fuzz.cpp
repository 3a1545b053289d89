/*
 * nmea_fuzz.cpp - libFuzzer target for what the GPS receiver sends: every
 * line of the input goes through the GPS task's checks and parsers and the
 * NMEA module's checks, parsers, time conversion and diagnostic printer.
 *
 * Seeds: fuzz_seeds/nmea, sentences of the GPS simulator's routes and of
 * the parser's tests.
 */
#include "gps.manager.h"
#include "gps.nmea.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void try_sentence(const std::string &line)
{
    const char *s = line.c_str();
    const int length = static_cast<int>(line.size());
    /* the GPS task's own path */
    if (nmea_checksum_ok(s) > 0)
        gps_parse_sentence(s, length);
    GPS_FIGURES figures = {};
    gps_update_from_nmea(s, &figures, 0);

    /* the NMEA module */
    nmea_check(s, true);
    nmea_check(s, false);
    char talker[3];
    nmea_talker_id(talker, s);
    NmeaRmc rmc;
    if (nmea_parse_rmc(&rmc, s)) {
        struct timespec t;
        nmea_gettime(&t, &rmc.date, &rmc.time);
    }
    NmeaGga gga;
    nmea_parse_gga(&gga, s);
    NmeaGsa gsa;
    nmea_parse_gsa(&gsa, s);
    NmeaGll gll;
    nmea_parse_gll(&gll, s);
    NmeaGst gst;
    nmea_parse_gst(&gst, s);
    NmeaGsv gsv;
    nmea_parse_gsv(&gsv, s);
    NmeaVtg vtg;
    nmea_parse_vtg(&vtg, s);
    nmea_print_sentence(s);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    /* the first fix sets the clock: recorded in a board root of its own */
    setenv("KX_ROOT", "nmea_fuzz_root", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        try_sentence(text.substr(start, end - start));
        start = end + 1;
    }
    return 0;
}
