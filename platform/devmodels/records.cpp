/*
 * records.cpp - timestamped records and the device files of the models.
 *
 * Each record line is one write(2) on a file opened with O_APPEND, so lines
 * from several processes never interleave.
 */
#include "kx_devmodels.h"

#include "kx_board.h"
#include "kx_file.h"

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

/* The root's own folders (a host path the starter gave, none of the
 * board's), then the folders of a board path, each made inside the root. */
int make_root()
{
    const std::string root = kx_root();
    for (size_t at = 1; at <= root.size(); at++) {
        if (at < root.size() && root[at] != '/')
            continue;
        if (mkdir(root.substr(0, at).c_str(), 0755) != 0 && errno != EEXIST)
            return -errno;
    }
    return 0;
}

int make_dirs(const std::string &board_path)
{
    for (size_t at = 1; at <= board_path.size(); at++) {
        if (at < board_path.size() && board_path[at] != '/')
            continue;
        std::string part = board_path.substr(0, at);
        if (kx_state_mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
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
    /* a record the board replaced by a FIFO, a link or anything else is
     * passed over (kx_open_state) */
    int fd = kx_open_state(("/sim/" + std::string(name)).c_str(), O_WRONLY | O_CREAT | O_APPEND);
    if (fd < 0)
        return;
    ssize_t w = write(fd, line, static_cast<size_t>(n));
    (void)w; /* a record is a help for tests; the device goes on without it */
    close(fd);
}

int kx_devmodels_prepare(void)
{
    int rc = make_root();
    if (rc == 0)
        rc = make_dirs("/sim");
    if (rc != 0)
        return rc;
    for (const char *board_path : kDeviceFiles) {
        const std::string path = board_path;
        rc = make_dirs(path.substr(0, path.rfind('/')));
        if (rc != 0)
            return rc;
        int fd = kx_open_state(board_path, O_WRONLY | O_CREAT);
        if (fd < 0) {
            /* a device file the board replaced (a FIFO, a link) is its
             * own: it was there, so its model has its name */
            if (errno == KX_ENOTREG || errno == ELOOP || errno == EMLINK)
                continue;
            return -errno;
        }
        close(fd);
    }
    return 0;
}
