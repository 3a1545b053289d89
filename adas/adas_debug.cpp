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

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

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

int debug_ini_parse(void)
{
    ADAS_DEBUG_INI r;
    if (adas_debug_ini_read(&r) < 0)
        return 1;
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
