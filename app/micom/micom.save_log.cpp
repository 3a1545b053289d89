/*
 * micom.save_log.cpp - the parking time file and the power log.
 *
 * Callers: the MCU status receiver (parking time: written when the car is
 * first seen running and when parking ends early, read when parking starts
 * and at boot with the ignition off). Nothing running opens the power log.
 * Threads owned: none.
 *
 * DESIGN: the parking time file is replaced through a temporary file and a
 * rename, so a power cut leaves the old time or the new one, never an empty
 * file. Power-log files are named by their creation time (UTC), which also
 * orders them.
 */
#include "micom.save_log.h"

#include "ViduLog.h"
#include "disk.manager.h"
#include "kx_board.h"
#include "kx_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *kSource = "micom/lmx_mcu_save_log";
constexpr const char *kCardPartition = "mmcblk0p1";
constexpr int kDefaultMinutes = 60;

void pak_prefix(const char *func, int line)
{
    fprintf(stderr, "PAK LOG(%s, %s(), %d): ", kSource, func, line);
}

bool write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

struct LogFile {
    std::string name;
    time_t mtime;
    off_t size;
};

std::vector<LogFile> list_logs(const std::string &dir)
{
    std::vector<LogFile> out;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return out;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        struct stat st;
        LogFile f{e->d_name, 0, 0};
        if (stat((dir + "/" + e->d_name).c_str(), &st) == 0) {
            f.mtime = st.st_mtime;
            f.size = st.st_size; /* a file that cannot be sized counts as empty */
        }
        out.push_back(f);
    }
    closedir(d);
    /* oldest first: by modification time, then by name (the creation time) */
    std::sort(out.begin(), out.end(), [](const LogFile &a, const LogFile &b) {
        return a.mtime != b.mtime ? a.mtime < b.mtime : a.name < b.name;
    });
    return out;
}

std::string utc_stamp(const char *format)
{
    time_t now = time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    char text[64];
    snprintf(text, sizeof(text), format, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
             tm.tm_min, tm.tm_sec);
    return text;
}

} // namespace

/* ---- parking time ------------------------------------------------------------ */

int save_parking_rectime(int minutes)
{
    if (!disk_detection(kCardPartition))
        return -1;
    std::string dir = kx_path("/mnt/mmc/rec");
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        return -1;
    std::string path = kx_link_path(PARKING_RECTIME_FILE);
    std::string tmp = path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    char text[16];
    int n = snprintf(text, sizeof(text), "%d", minutes);
    bool ok = write_all(fd, text, static_cast<size_t>(n)) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return -1;
    }
    pak_prefix(__func__, __LINE__);
    fprintf(stderr, "[PAK](%s) recTime (%d)\n", PARKING_RECTIME_FILE, minutes);
    return 1;
}

int load_parking_rectime(void)
{
    if (!disk_detection(kCardPartition))
        return -1;
    FILE *f = kx_fopen_regular(kx_path(PARKING_RECTIME_FILE).c_str(), "r");
    if (f == nullptr) {
        pak_prefix(__func__, __LINE__);
        fprintf(stderr, "[PAK] file open failed : %s\n", PARKING_RECTIME_FILE);
        return -1;
    }
    int minutes = 0;
    if (fscanf(f, "%d", &minutes) != 1)
        minutes = kDefaultMinutes;
    fclose(f);
    pak_prefix(__func__, __LINE__);
    fprintf(stderr, "[PAK] last recording time : %d(m)\n", minutes);
    return minutes;
}

/* ---- power log ----------------------------------------------------------------- */

void mcu_log_write(const char *text, int length, const char *dir)
{
    if (text == nullptr || dir == nullptr || length < 0)
        return;
    std::string folder = kx_path(dir);
    std::vector<LogFile> files = list_logs(folder);
    std::string name;
    if (files.empty() || files.back().size > POWER_LOG_FILE_LIMIT) {
        if (files.size() > POWER_LOG_FILES - 1)
            unlink((folder + "/" + files.front().name).c_str());
        name = utc_stamp("%04d%02d%02d%02d%02d%02d");
    } else {
        name = files.back().name;
    }
    int fd = open((folder + "/" + name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    std::string prefix = utc_stamp("[%04d-%02d-%02d %02d:%02d:%02d] ");
    write_all(fd, prefix.data(), prefix.size());
    write_all(fd, text, static_cast<size_t>(length));
    close(fd);
}

int mcu_log_open(void)
{
    dbgMsg(6, "[%s:%d(%s):: Started!]\n", kSource, __LINE__, __func__);
    if (!disk_detection(kCardPartition)) {
        dbgMsg(2, "[%s:%d(%s):: Fail! disk_detection, %s]\n", kSource, __LINE__, __func__,
               kCardPartition);
        return -1;
    }
    std::string dir = kx_path(POWER_LOG_DIR);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        return -1;
    const char banner[] = "************************* POWER ON *************************\n";
    mcu_log_write(banner, static_cast<int>(sizeof(banner) - 1), POWER_LOG_DIR);
    dbgMsg(5, "[%s:%d(%s):: %s]\n", kSource, __LINE__, __func__, banner);
    return 1;
}
