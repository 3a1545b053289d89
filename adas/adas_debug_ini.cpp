/*
 * adas_debug_ini.cpp - the adas_debug.ini reader of adas_debug_ini.h.
 *
 * Built into a library of its own, which the engine and torvan both link.
 */
#include "adas_debug_ini.h"

#include "kx_board.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ini.h>
#include <string>
#include <strings.h>

namespace {

struct Key {
    const char *section;
    const char *name;
    int32_t ADAS_DEBUG_INI::*field;
};

// Each row ties a section and key to the field it fills through a pointer to member, so one loop
// serves them all. The same key under another section matches no row: crop is known in draw but
// not in debug.
constexpr Key kKeys[] = {
    {"debug", "debug_type", &ADAS_DEBUG_INI::debug_type},
    {"debug", "force_vss_ctrl", &ADAS_DEBUG_INI::force_vss_ctrl},
    {"debug", "force_vss", &ADAS_DEBUG_INI::force_vss},
    {"debug", "day_night_ctrl", &ADAS_DEBUG_INI::day_night_ctrl},
    {"debug", "day_night", &ADAS_DEBUG_INI::day_night},
    {"draw", "crop", &ADAS_DEBUG_INI::crop},
    {"draw", "ldw", &ADAS_DEBUG_INI::ldw},
    {"draw", "fcw", &ADAS_DEBUG_INI::fcw},
    {"draw", "pd", &ADAS_DEBUG_INI::pd},
    {"draw", "pd_detect", &ADAS_DEBUG_INI::pd_detect},
};

/* Decimal as strtol reads it, held to the 32 bits the board's long has. */
int32_t decimal(const char *text)
{
    // Text without leading digits gives 0, and reading stops at the first character that is no
    // digit, so "-12abc" gives -12.
    long v = strtol(text, nullptr, 10);
    // Where long has 64 bits, 99999999999 fits it and the cast below would cut it to an unrelated
    // number; it becomes INT32_MAX instead.
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

} // namespace

int debug_ini_handler(void *record, const char *section, const char *name, const char *value)
{
    auto *r = static_cast<ADAS_DEBUG_INI *>(record);
    for (const Key &k : kKeys) {
        if (strcasecmp(section, k.section) == 0 && strcmp(name, k.name) == 0) {
            r->*(k.field) = decimal(value);
            return 1;
        }
    }
    return 0;
}

int adas_debug_ini_read(ADAS_DEBUG_INI *out)
{
    // Cleared before the file is opened, so the record holds zeros even when opening fails.
    memset(out, 0, sizeof(*out));
    const std::string path = kx_path(ADAS_DEBUG_INI_PATH);
    const int rc = ini_parse(path.c_str(), debug_ini_handler, out);
    // A positive result is the number of the first line in error; the known keys are stored all
    // the same, so only a negative one counts as failure.
    if (rc < 0) {
        printf("Can't load '%s'\n", ADAS_DEBUG_INI_PATH);
        return rc;
    }
    printf("Config loaded from '%s': 1=%d, 2=%d, 3=%d,4=%d ,5=%d  \n", ADAS_DEBUG_INI_PATH,
           out->debug_type, out->force_vss_ctrl, out->force_vss, out->day_night_ctrl, out->day_night);
    return rc;
}
