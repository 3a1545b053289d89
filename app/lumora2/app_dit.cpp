/*
 * app_dit.cpp - the driving log.
 *
 * Callers: the GPS task (DitWrite every 10 s, accumulate_drvTendency,
 * SetTime on its first fix, DitListFree), the file manager's restart
 * (DitInit), the ADAS result handler (update_drvTendency,
 * update_adas_textinfo), the recorder's G-sensor thread
 * (update_adas_textinfo_track), the share manager (SetTime for the PC tool).
 * Threads owned: none.
 *
 * DESIGN: one file per day in /mnt/mmc/DIT/GPS, "YYYYMMDD.dit", one line
 * appended per write. The file list is kept in memory, newest first; before
 * a line is written the oldest days are removed until at most 59 files are
 * left, so a new day makes 60. The list is counted by its own length (the
 * exported 8-bit count wraps past 255) and is shared between the GPS task
 * and the file manager under one lock. The result ring and the text
 * record's staging fields are written by the result handler and read by the
 * GPS task and the G-sensor thread: they are copied in and out under a lock
 * of their own, so no reader sees half an entry.
 */
#include "app_dit.h"

#include "ViduLog.h"
#include "commonipc.h"
#include "kx_board.h"
#include "micom.receiver.h"
#include "share.manager.h"
#include "system.manager.h"
#include "system.time.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

GList *ditFileList;
uint8_t currentFileCount;

namespace {

constexpr int kTraceModule = 2;
constexpr int kRingSize = 4;
constexpr int kStagingWords = 21;
constexpr uint16_t kNoTtc = 0x8000;

#define DIT_TRACE(level, ...) \
    BL_Trace("lumora2/app_dit", __LINE__, __func__, kTraceModule, level, __VA_ARGS__)

std::mutex g_list_lock;

std::mutex g_result_lock;
int32_t g_ring[kRingSize][DRV_TENDENCY_WORDS];
int g_ring_index = 1;
uint16_t g_staging[kStagingWords];

std::string dit_path(const char *name)
{
    return kx_path(std::string(DIT_GPS_DIR) + "/" + name);
}

gint newest_first(gconstpointer a, gconstpointer b)
{
    return g_strcmp0(static_cast<const DIT_FILE_ENTRY *>(b)->name,
                     static_cast<const DIT_FILE_ENTRY *>(a)->name);
}

void update_count()
{
    currentFileCount = static_cast<uint8_t>(g_list_length(ditFileList));
}

void print_list(const char *title, const char *end)
{
    printf("%s", title);
    int i = 0;
    for (GList *l = ditFileList; l != nullptr; l = l->next)
        printf("[DIT] (%02d) - %s\r\n", i++, static_cast<DIT_FILE_ENTRY *>(l->data)->name);
    printf("%s", end);
}

/* A zeroed entry for name; null when the name does not fit (not one of the
 * log's files) or memory is short. */
DIT_FILE_ENTRY *new_entry(const char *name)
{
    if (strlen(name) >= DIT_NAME_LEN)
        return nullptr;
    auto *e = static_cast<DIT_FILE_ENTRY *>(g_try_malloc0(sizeof(DIT_FILE_ENTRY)));
    if (e == nullptr) {
        int err = errno;
        dbgMsg(2, "[%s:%d(%s):: Fail! malloc, err:%s(%d)]\n", "lumora2/app_dit", __LINE__,
               __func__, strerror(err), err);
        return nullptr;
    }
    memcpy(e->name, name, strlen(name) + 1);
    return e;
}

bool list_has(const char *name)
{
    for (GList *l = ditFileList; l != nullptr; l = l->next)
        if (strcmp(static_cast<DIT_FILE_ENTRY *>(l->data)->name, name) == 0)
            return true;
    return false;
}

/* Removes the oldest days until at most DIT_MAX_FILES remain; false when a
 * file cannot be removed. A file already gone (taken off the card by a PC)
 * only leaves the list. */
bool trim_oldest()
{
    while (g_list_length(ditFileList) > DIT_MAX_FILES) {
        ditFileList = g_list_sort(ditFileList, newest_first);
        GList *last = g_list_last(ditFileList);
        auto *oldest = static_cast<DIT_FILE_ENTRY *>(last->data);
        if (unlink(kx_link_path(std::string(DIT_GPS_DIR) + "/" + oldest->name).c_str()) != 0 &&
            errno != ENOENT) {
            printf("[DIT] %s file remove fail\r\n", oldest->name);
            return false;
        }
        printf("[DIT] %s file remove success\r\n", oldest->name);
        ditFileList = g_list_delete_link(ditFileList, last);
        g_free(oldest);
        update_count();
    }
    return true;
}

/* Publishes the path of the file written last (zero-padded). */
void publish_path(const char *board_path)
{
    ShmMainSegment *shm = g_pSharedMemory;
    if (shm == nullptr)
        return;
    char *field = shm->msg.latest_dit_file_path;
    memset(field, 0, sizeof(shm->msg.latest_dit_file_path));
    strncpy(field, board_path, sizeof(shm->msg.latest_dit_file_path) - 1);
    fprintf(stderr, "[%s] update dit file path - %s\n", "DVR", field);
}

uint16_t le16_at(const uint8_t *p)
{
    return kx_shm_get_le16(p);
}

} // namespace

/* ---- the file list ----------------------------------------------------------- */

void DitInit(void)
{
    {
        std::lock_guard<std::mutex> guard(g_result_lock);
        g_ring_index = 1;
    }
    std::lock_guard<std::mutex> guard(g_list_lock);
    DIR *dir = opendir(kx_path(DIT_GPS_DIR).c_str());
    if (dir == nullptr) {
        printf("[DIT] %s - opendir error(%d)\r\n", "DitInit", errno);
        return;
    }
    while (struct dirent *d = readdir(dir)) {
        if (d->d_ino == 0 || strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0)
            continue;
        DIT_FILE_ENTRY *e = new_entry(d->d_name);
        if (e == nullptr)
            continue;
        struct stat st;
        if (stat(dit_path(e->name).c_str(), &st) != 0) {
            printf("[DIT] %s - get file info error(%d)\r\n", "DitInit", errno);
            g_free(e);
            continue;
        }
        e->size = static_cast<uint32_t>(st.st_size);
        ditFileList = g_list_append(ditFileList, e);
    }
    closedir(dir);
    update_count();
    printf("[DIT] %s - list count is %d\r\n", "DitInit", g_list_length(ditFileList));
    print_list("=========== < Before > ==========\r\n", "=================================\r\n\r\n");
    ditFileList = g_list_sort(ditFileList, newest_first);
    print_list("=========== < After > ==========\r\n", "================================\r\n\r\n");
}

void DitListFree(void)
{
    std::lock_guard<std::mutex> guard(g_list_lock);
    g_list_free_full(ditFileList, g_free);
    ditFileList = nullptr;
    update_count();
    printf("[DIT] %d remain after g_list_free called...\r\n", g_list_length(ditFileList));
}

int DitWrite(int hour, int minute, int second, int year, int month, int day, double latitude,
             double longitude, int speed, int course)
{
    if (IsSystemRunning() != 1 || is_mcu_parking_mode())
        return 0;

    std::lock_guard<std::mutex> guard(g_list_lock);
    if (!trim_oldest())
        return 0;

    char name[32];
    snprintf(name, sizeof(name), "%04d%02d%02d.dit", year, month, day);
    std::string board_path = std::string(DIT_GPS_DIR) + "/" + name;
    FILE *f = fopen(kx_path(board_path).c_str(), "ae");
    if (f == nullptr) {
        printf("[DIT] Dit file open error (%s)\r\n", board_path.c_str());
        return 0;
    }

    if (list_has(name)) {
        printf("[DIT] Find DIT file ===== (%s)\r\n", name);
    } else if (DIT_FILE_ENTRY *e = new_entry(name); e != nullptr) {
        printf("[DIT] New DIT file created +++++ (%s)\r\n", name);
        ditFileList = g_list_append(ditFileList, e);
        update_count();
    } else {
        fclose(f);
        return 0;
    }

    char line[160];
    snprintf(line, sizeof(line), "%04d%02d%02d%02d%02d%02d,%.4f,%.4f,%d,%d\r\n", year, month, day,
             hour, minute, second, latitude, longitude, speed, course);
    printf("[DIT] write data - %s", line);
    bool ok = fputs(line, f) >= 0;
    ok = fclose(f) == 0 && ok;
    if (!ok) {
        printf("[DIT] Dit file write error (%s)\r\n", board_path.c_str());
        return 0;
    }
    publish_path(board_path.c_str());
    return 1;
}

/* ---- the clock -------------------------------------------------------------- */

int SetTime(int year, int month, int day, int hour, int minute, int second, int tz_hours)
{
    struct tm tm = {};
    tm.tm_year = year + 100;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    time_t t = mktime(&tm) + static_cast<time_t>(tz_hours) * 3600;
    struct timespec ts = {t, 0};
    kx_set_system_time(&ts);
    util_msleep(1000);

    /* the board reads its clock back here; this host's clock was not set,
     * so the time printed is the one just set */
    struct tm now;
    localtime_r(&t, &now);
    printf("############### [TVDVR] SetTime : %4d%02d%02d_%02d%02d%02d\r\n", now.tm_year + 1900,
           now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
    return DVRSetRtcTime(&t);
}

/* ---- driving tendency and the text record -------------------------------------- */

int update_drvTendency(const uint8_t *result, const int *speed)
{
    DIT_TRACE(3, "%x \n", result != nullptr ? result[0] : 0);
    if (result == nullptr)
        return 1;
    uint16_t ttc = le16_at(result + 4);
    int32_t v = speed != nullptr ? *speed
                : g_pSharedMemory != nullptr ? g_pSharedMemory->main.uInVss
                                             : 0;
    std::lock_guard<std::mutex> guard(g_result_lock);
    g_ring_index = (g_ring_index + 1) % kRingSize;
    int32_t *e = g_ring[g_ring_index];
    e[0] = 1;
    e[1] = 1;
    e[2] = result[1] & 0x04;
    e[3] = result[1] & 0x08;
    e[4] = result[2] & 0x02;
    e[5] = result[2] & 0x10;
    e[6] = ttc == kNoTtc ? 0 : ttc;
    e[7] = v;
    return 1;
}

void accumulate_drvTendency(int32_t *counters)
{
    DIT_TRACE(3, "%x \n", counters != nullptr ? counters[0] : 0);
    if (counters == nullptr)
        return;
    int32_t e[DRV_TENDENCY_WORDS];
    {
        std::lock_guard<std::mutex> guard(g_result_lock);
        memcpy(e, g_ring[g_ring_index], sizeof(e));
    }
    for (int i = 0; i < 6; i++)
        counters[i] += e[i] != 0 ? 1 : 0;
    counters[6] += e[6];
    counters[7] += e[7];
}

int update_adas_textinfo(const uint8_t *result)
{
    DIT_TRACE(3, "%x \n", result != nullptr ? result[0] : 0);
    if (result == nullptr)
        return 0;
    const uint16_t fields[10] = {
        le16_at(result + 4), result[6],  le16_at(result + 12), le16_at(result + 8), result[10],
        result[0],           result[7],  result[11],           result[14],          result[15],
    };
    std::lock_guard<std::mutex> guard(g_result_lock);
    memcpy(&g_staging[11], fields, sizeof(fields));
    return 0;
}

int update_adas_textinfo_track(uint8_t *out)
{
    ShmMainSegment *shm = g_pSharedMemory;
    if (shm == nullptr || out == nullptr)
        return 0;
    const MAIN_DATA &m = shm->main;
    const uint16_t live[11] = {
        m.uInVss,       m.tInWiper,      m.tInTurnL,    m.tInTurnR,    m.tLdw_DetectL, m.tLdw_DetectR,
        m.tLdw_WarningL, m.tLdw_WarningR, m.uG2g_Status, m.uFcw_Status, m.uFcw_TTCms,
    };
    uint16_t staging[kStagingWords];
    {
        std::lock_guard<std::mutex> guard(g_result_lock);
        memcpy(g_staging, live, sizeof(live));
        memcpy(staging, g_staging, sizeof(staging));
    }
    for (int i = 0; i < kStagingWords; i++)
        kx_shm_put_le16(out + 2 * i, staging[i]);
    out[2 * kStagingWords] = ADAS_TEXTINFO_TRACK_TYPE;
    memcpy(out + 2 * kStagingWords + 1, shm->ext.AdasTextInfo, ADAS_TEXT_INFO_SIZE);
    memset(out + 2 * kStagingWords + 1 + ADAS_TEXT_INFO_SIZE, 0,
           ADAS_TEXTINFO_TRACK_SIZE - (2 * kStagingWords + 1 + ADAS_TEXT_INFO_SIZE));
    return ADAS_TEXTINFO_TRACK_SIZE;
}
