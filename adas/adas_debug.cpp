/*
 * adas_debug.cpp - adas_debug.ini and the raw picture dumps.
 *
 * Callers: the engine's start-up (debug_ini_parse). The dump routines are
 * kept for bench work on a board with the NFS folder mounted; nothing in
 * the running engine calls them.
 */
#include "adas_debug.h"

#include "adas_ctx.h"
#include "kx_board.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ini.h>
#include <strings.h>
#include <string>

namespace {

struct Key {
    const char *section;
    const char *name;
    int32_t ADAS_DEBUG_INI::*field;
};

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
    long v = strtol(text, nullptr, 10);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

int dump_counter[2];

/* Opens the next dump file of routine which; null after the message. */
FILE *open_dump(int which, char *path, size_t len)
{
    if (dump_counter[which] > 99999999)
        return nullptr;
    char board[64];
    snprintf(board, sizeof(board), "/mnt/nfs/fcw/ldws_stream%08d.raw", dump_counter[which]);
    if (kx_path_r(path, len, board) != 0)
        return nullptr;
    FILE *f = fopen(path, "wb");
    if (f == nullptr)
        printf("%s::%d >> ERROR :: File open : %s\n", "adas_debug", __LINE__, board);
    return f;
}

int close_dump(int which, FILE *f, const char *path)
{
    if (fclose(f) != 0) {
        printf("%s::%d >> ERROR :: File close : %s\n", "adas_debug", __LINE__,
               kx_board_path_of(path));
        return 0;
    }
    dump_counter[which]++;
    return 1;
}

void put(FILE *f, const uint8_t *p, size_t n)
{
    if (p != nullptr)
        fwrite(p, 1, n, f);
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

int debug_ini_parse(void)
{
    ADAS_DEBUG_INI r;
    memset(&r, 0, sizeof(r));
    std::string path = kx_path(ADAS_DEBUG_INI_PATH);
    if (ini_parse(path.c_str(), debug_ini_handler, &r) < 0) {
        printf("Can't load '%s'\n", ADAS_DEBUG_INI_PATH);
        return 1;
    }
    printf("Config loaded from '%s': 1=%d, 2=%d, 3=%d,4=%d ,5=%d  \n", ADAS_DEBUG_INI_PATH,
           r.debug_type, r.force_vss_ctrl, r.force_vss, r.day_night_ctrl, r.day_night);
    if (r.debug_type != 0)
        adas_debug_enable(r.debug_type);
    if (r.force_vss_ctrl != 0)
        adas_set_vss(r.force_vss);
    if (r.day_night_ctrl != 0)
        adas_set_daynight(r.day_night);
    return 0;
}

int adas_image_dump(const uint8_t *y, const uint8_t *u, const uint8_t *v, int n)
{
    char path[4096];
    FILE *f = open_dump(0, path, sizeof(path));
    if (f == nullptr)
        return 0;
    if (n == 0) {
        put(f, y, 320 * 240);
        put(f, u, 160 * 240);
        put(f, v, 160 * 240);
    } else if (n > 0) {
        put(f, y, static_cast<size_t>(n));
    }
    return close_dump(0, f, path);
}

int adas_image_dump420(const uint8_t *y, const uint8_t *u, const uint8_t *unused, int n)
{
    (void)unused;
    char path[4096];
    FILE *f = open_dump(1, path, sizeof(path));
    if (f == nullptr)
        return 0;
    if (n > 0)
        put(f, y, static_cast<size_t>(n));
    else if (n == 0)
        put(f, u, 19200);
    return close_dump(1, f, path);
}
