/*
 * record.write_util.cpp - what the normal and the event writer share: the
 * frame header fields, folder kinds, the hand-over of closed files to the
 * file manager, free names, and small file utilities.
 */
#include "record.write_avi1.h"

#include "ViduLog.h"
#include "kx/kx_fsh.h"
#include "kx_board.h"
#include "kx_card.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

// Each try moves the stamp one second on, so the names tested run from the given one to 119
// seconds later.
constexpr int kFreeNameTries = 120;

bool exists(const char *board_path)
{
    return access(kx_path(board_path).c_str(), F_OK) == 0;
}

/* The folder name: the third component of "/mnt/mmc/<folder>/...". */
bool folder_of(const char *path, char *folder, size_t len)
{
    char f[WRITE_AVI_FOLDER_MAX] = "";
    // The starred conversions are not counted, so a result of 1 means the third component was
    // read: "/mnt/mmc/event/a.avi" gives "event". The width of 63 plus the terminator needs f to
    // hold at least 64 bytes.
    if (sscanf(path, "/%*[^/]/%*[^/]/%63[^/]/%*s", f) < 1 && sscanf(path, "/%*[^/]/%*[^/]/%63[^/]", f) < 1)
        return false;
    snprintf(folder, len, "%s", f);
    return true;
}

} // namespace

/* ---- frame header --------------------------------------------------------------- */

void record_frame_parse(const uint8_t *header, RECORD_FRAME *f)
{
    using kx::FshField;
    // The span takes the size on trust, so header must point to KX_FSH_SIZE readable bytes. The
    // start code is copied out, not checked here.
    std::span<const uint8_t> h(header, KX_FSH_SIZE);
    f->startcode = kx::fsh_get(h, FshField::startcode);
    f->channel = static_cast<int>(kx::fsh_get(h, FshField::v_ch_id_l));
    f->fshlength = kx::fsh_get(h, FshField::fshlength);
    f->time = kx::fsh_get(h, FshField::time);
    f->msec = kx::fsh_get(h, FshField::msec);
    f->v_length = kx::fsh_get(h, FshField::v_length);
    f->a_length = kx::fsh_get(h, FshField::a_length);
    f->codec_type = static_cast<int>(kx::fsh_get(h, FshField::codec_type));
    f->vop_type = static_cast<int>(kx::fsh_get(h, FshField::vop_type));
    // The number update_gsensor_gps_data_hlx stamped into the frame; it stays below 2048, so the
    // cast to 16 bits loses nothing of it.
    f->text_index = static_cast<uint16_t>(kx::fsh_get(h, FshField::reserved));
}

/* ---- folders and names ---------------------------------------------------------- */

int write_util_check_dir(const char *path)
{
    std::string host = kx_path(path);
    struct stat st;
    if (stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return 1;
    // Creates the last level only, so the parent must exist. A plain file of that name also ends
    // up here and makes mkdir fail.
    if (mkdir(host.c_str(), 0755) == 0)
        return 1;
    dbgMsg(2, "[%s:%d(%s)::Fail! mkdir, %s error:%s(%d)]\n", __FILE__, __LINE__, __func__, path,
           strerror(errno), errno);
    return 0;
}

// An unknown folder or an unreadable path counts as normal, whereas RecordTypeLetter answers 'X':
// "snapshot" is RECORD_TYPE_NORMAL here but 'S' there.
int RecordFolderType(const char *path)
{
    char f[WRITE_AVI_FOLDER_MAX];
    if (!folder_of(path, f, sizeof(f)))
        return RECORD_TYPE_NORMAL;
    if (strcmp(f, "event") == 0)
        return RECORD_TYPE_EVENT;
    if (strcmp(f, "parking") == 0)
        return RECORD_TYPE_PARKING;
    if (strcmp(f, "manual") == 0)
        return RECORD_TYPE_MANUAL;
    return RECORD_TYPE_NORMAL;
}

char RecordTypeLetter(const char *path)
{
    char f[WRITE_AVI_FOLDER_MAX];
    if (!folder_of(path, f, sizeof(f)))
        return 'X';
    if (strcmp(f, "normal") == 0)
        return 'N';
    if (strcmp(f, "event") == 0)
        return 'E';
    if (strcmp(f, "parking") == 0)
        return 'P';
    if (strcmp(f, "manual") == 0)
        return 'M';
    if (strcmp(f, "snapshot") == 0)
        return 'S';
    return 'X';
}

// Works in place: on 0 path holds the free name, on -1 it may already carry a later stamp than the
// caller passed in.
int write_util_free_name(char *path, size_t len)
{
    size_t n = strlen(path);
    const char *base = strrchr(path, '/');
    base = base != nullptr ? base + 1 : path;
    size_t at = static_cast<size_t>(base - path);
    // The base name needs the 15 characters of the stamp and at least one more; the last three
    // characters of path are taken as its extension.
    if (n < 4 || n - at < 16)
        return -1;
    for (int i = 0; i < kFreeNameTries; i++) {
        char avi[FILEMAN_NAME_BUF];
        // A name is free only if its avi twin is free too: for "20240101_120000.tmp" the file
        // "20240101_120000.avi" must not exist either.
        snprintf(avi, sizeof(avi), "%.*savi", static_cast<int>(n - 3), path);
        if (!exists(path) && !exists(avi))
            return 0;
        /* one second later: the stamp keeps its form and its order */
        struct tm t = {};
        if (strptime(path + at, "%Y%m%d_%H%M%S", &t) == nullptr)
            return -1;
        t.tm_isdst = -1;
        // mktime carries the overflow, so 20241231_235959 becomes 20250101_000000; tm_isdst of -1
        // lets it work out daylight saving itself.
        t.tm_sec += 1;
        time_t next = mktime(&t);
        struct tm nt;
        localtime_r(&next, &nt);
        char stamp[32];
        snprintf(stamp, sizeof(stamp), "%4d%02d%02d_%02d%02d%02d", nt.tm_year + 1900,
                 nt.tm_mon + 1, nt.tm_mday, nt.tm_hour, nt.tm_min, nt.tm_sec);
        if (at + 15 >= len)
            return -1;
        // Exactly 15 characters are replaced and no terminator is written, so whatever follows the
        // stamp stays in the name.
        memcpy(path + at, stamp, 15);
    }
    return -1;
}

int write_avi1_rename(char *path, int64_t first_time, int64_t rec_time)
{
    (void)first_time;
    (void)rec_time;
    char old[FILEMAN_NAME_BUF];
    snprintf(old, sizeof(old), "%s", path);
    char letter = RecordTypeLetter(path);
    int rc = 1;
    // Only INFRecDoneCallback can make this fail, with any result but 1. For the letters M, S and
    // X no callback runs and rc stays 1, so the function returns 0.
    if (letter == 'N' || letter == 'P')
        rc = INFRecDoneCallback(nullptr, path);
    else if (letter == 'E')
        EVTRecDoneCallback(nullptr, path);
    if (rc != 1) {
        dbgMsg(2, "[%s:%d(%s):: Fail! RENAME: %s <- %s iRet:%d]\n", __FILE__, __LINE__, __func__,
               path, old, rc);
        return -1;
    }
    dbgMsg(6, "[%s:%d(%s):: RENAME: %s <- %s]\n", __FILE__, __LINE__, __func__, path, old);
    dbgMsg(6, "[%s:%d(%s):: FILE CLOSE %s]\n", __FILE__, __LINE__, __func__, path);
    return 0;
}

/* ---- utilities nothing in the recorder calls --------------------------------------- */

long write_util_get_free_space(const char *path, long need_kb)
{
    struct statfs st;
    if (kx_statfs(path, &st) != 0)
        return 0;
    // With 4096-byte blocks each available block adds 4 KB, so 1000 blocks give 4000. need_kb is
    // only printed, and the comparison is left to the caller.
    long free_kb = static_cast<long>(st.f_bavail * (st.f_bsize / 1024));
    printf(" Free space size: %ld KByte, need: %ld KByte\n", free_kb, need_kb);
    return free_kb;
}

int RecordMakeFileName(char *out, size_t len, const char *prefix, const struct tm *t, long ms,
                       unsigned long long seq, char kind, const char *ext)
{
    int n = snprintf(out, len, "%s_%04d%02d%02d_%02d%02d%02d_%03ld_%llu_%c.%s", prefix,
                     t->tm_year + 1900, t->tm_mon + 1, t->tm_mday, t->tm_hour, t->tm_min,
                     t->tm_sec, ms, seq, kind, ext);
    // snprintf returns the length the whole name needs, so n of len or more means out holds a cut
    // name.
    return n > 0 && static_cast<size_t>(n) < len ? 0 : -1;
}

int write_util_unlink(const char *path)
{
    std::string host = kx_link_path(path);
    // Three attempts follow each other without a pause; a file that does not exist also ends in 0.
    for (int i = 0; i < 3; i++) {
        if (unlink(host.c_str()) == 0)
            return 1;
        perror("[ERROR] write_util_unlink : ");
    }
    return 0;
}

long write_util_write_all(int fd, const void *data, size_t len)
{
    const char *p = static_cast<const char *>(data);
    size_t done = 0;
    while (done < len) {
        ssize_t n = write(fd, p + done, len - done);
        // An interrupted write is repeated from the same position, and a short one continues after
        // the bytes already taken. A result of 0 counts as failure, which keeps the loop from
        // spinning; part of the data may be in the file by then.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
}

int write_util_get_filename_fd(int fd, char *out, size_t len)
{
    char link[64];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    // readlink adds no terminator, so one byte is kept back for it and len must be at least 1. A
    // longer name is cut without an error.
    ssize_t n = readlink(link, out, len - 1);
    if (n < 0)
        return -1;
    out[n] = '\0';
    return 0;
}

int write_avi1_get_time_limit(void)
{
    WRITE_AVI *w = write_avi1_context();
    // 0 can mean that there is no writer context or that the limit itself is 0.
    return w != nullptr ? w->time_limit : 0;
}

int write_avi1_event_get_time_limit(void)
{
    WRITE_AVI *w = write_avi1_event_context();
    return w != nullptr ? w->time_limit : 0;
}
