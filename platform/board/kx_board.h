/*
 * kx_board.h - where the board's files, keys and device requests are.
 *
 * The programs are board programs: they name board paths (/mnt/mmc,
 * /tmp/torvan_pid, /dev/watchdog ...), System V keys (41218, 8888 ...) and
 * issue device requests that only a kernel driver answers. On this host all
 * three go through this header:
 *
 *   - kx_path() puts the board root ($KX_ROOT, empty on the board) in front
 *     of an absolute board path;
 *   - kx_ipc_key() adds $KX_IPC_OFFSET to a board key, so parallel boards
 *     and tests use disjoint keys;
 *   - kx_ioctl() hands a device request to the device model registered for
 *     the file's board path (kx_devmodel.h), and kx_dev_write() a plain
 *     write to a device file; a host build never reaches a real device.
 *
 * The header compiles as C and C++.
 */
#pragma once

#include <stddef.h>
#include <sys/types.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The board root: $KX_ROOT without a trailing '/', "" when unset. */
const char *kx_root(void);

/* Writes the host path of an absolute board path into buf. Relative paths
 * and paths already under the root are copied unchanged.
 * Returns 0, or -ENAMETOOLONG when buf is too small (buf then holds ""). */
int kx_path_r(char *buf, size_t len, const char *board_path);

/* Strips the root from a host path; returns board_path or host_path itself
 * when it is not under the root. */
const char *kx_board_path_of(const char *host_path);

/* A board System V key moved by $KX_IPC_OFFSET. */
key_t kx_ipc_key(key_t board_key);

/* The device-request seam: same contract as ioctl(2). */
int kx_ioctl(int fd, unsigned long request, void *arg);

/* A plain write(2) to a device file (an i2c-dev descriptor writes to its
 * slave): handed to the file's device model when it takes writes, else
 * written to the file. Same contract as write(2). */
ssize_t kx_dev_write(int fd, const void *buf, size_t len);

/* Setting the system clock: recorded under $KX_ROOT/sim/clock_set, never
 * applied to the host. Returns 0, or -1 with errno. */
int kx_set_system_time(const struct timespec *ts);

/* True when process pid runs the program named program (the base name of
 * its executable, also after the file was replaced by a rebuild): a pid read
 * back from a file is trusted with a signal only for the program it names. */
int kx_pid_runs(pid_t pid, const char *program);

/* Host path of a stand-in's state file: $KX_ROOT/sim/<name>. */
int kx_sim_path_r(char *buf, size_t len, const char *name);

#ifdef __cplusplus
}

#include <string>
#include <string_view>

/* C++ forms of the above. */
std::string kx_path(std::string_view board_path);
std::string kx_sim_path(std::string_view name);
#endif
