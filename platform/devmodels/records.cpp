/*
 * records.cpp - timestamped records and the device files of the models.
 *
 * Each record line is one write(2) on a file opened with O_APPEND, so lines
 * from several processes never interleave.
 */
#include "kx_devmodels.h"

#include "kx_board.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kDeviceFiles[] = {
    "/dev/i2c-0", "/dev/i2c-1", "/dev/i2c-2", "/dev/i2c-3", "/dev/watchdog",
    "/sys/class/gpio/export", "/sys/class/gpio/unexport",
};

int make_dirs(const std::string &path)
{
    for (size_t at = 1; at <= path.size(); at++) {
        if (at < path.size() && path[at] != '/')
            continue;
        std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return -errno;
    }
    return 0;
}

/* With KX_ROOT set the program runs on a simulated board: its device files
 * are there from the start. */
__attribute__((constructor)) void prepare_on_load()
{
    const char *root = getenv("KX_ROOT");
    if (root != nullptr && *root != '\0')
        kx_devmodels_prepare();
}

} // namespace

double kx_record_now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void kx_record_line(const char *name, const char *text)
{
    char line[512];
    int n = snprintf(line, sizeof(line), "%.3f %s\n", kx_record_now_ms(), text);
    if (n <= 0)
        return;
    if (static_cast<size_t>(n) >= sizeof(line)) {
        n = sizeof(line) - 1;
        line[n - 1] = '\n';
    }
    int fd = open(kx_sim_path(name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t w = write(fd, line, static_cast<size_t>(n));
    (void)w; /* a record is a help for tests; the device goes on without it */
    close(fd);
}

int kx_devmodels_prepare(void)
{
    int rc = make_dirs(kx_sim_path(""));
    if (rc != 0)
        return rc;
    for (const char *board_path : kDeviceFiles) {
        std::string path = kx_path(board_path);
        rc = make_dirs(path.substr(0, path.rfind('/')));
        if (rc != 0)
            return rc;
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return -errno;
        close(fd);
    }
    return 0;
}
