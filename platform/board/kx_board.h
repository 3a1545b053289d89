/*
 * kx_board.h - where the board's files, keys and device requests are.
 *
 * The programs are board programs: they name board paths (/mnt/mmc,
 * /tmp/torvan_pid, /dev/watchdog ...), System V keys (41218, 8888 ...) and
 * issue device requests that only a kernel driver answers. On this host all
 * three go through this header:
 *
 *   - kx_path() puts the board root ($KX_ROOT, empty on the board) in front
 *     of an absolute board path, resolved inside the root;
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
 * are copied unchanged; a path already under the root is taken as the board
 * path it names.
 *
 * Anything in the root may have been written by the board, so the path is
 * resolved inside the root: every link on the way (the last one too) is
 * followed as the board would follow it, with the root as "/", and ".."
 * stops at the root. The host path returned holds no link, so it names a
 * file under the root whatever the board planted; a part that does not exist
 * yet is appended as it stands (an open that creates it creates it there).
 * The one link followed out of the root is a serial port's: a link to a
 * pseudo-terminal (/dev/pts/N) that is no session's controlling terminal,
 * as the simulators make them. A path that cannot be resolved (a link loop)
 * gives a host path under /dev/null, where every operation fails.
 * Returns 0, or -ENAMETOOLONG when buf is too small (buf then holds ""). */
int kx_path_r(char *buf, size_t len, const char *board_path);

/* The same for an operation on the last name itself rather than what it
 * links to (lstat, unlink, symlink, rename of a link): the folders on the
 * way are resolved inside the root, the last name is kept. */
int kx_link_path_r(char *buf, size_t len, const char *board_path);

/* open(2) of a board path resolved inside the root by the kernel
 * (openat2 with RESOLVE_IN_ROOT): race-free where the board may change the
 * folders while the file is opened. O_CLOEXEC is added. -1 with errno. */
int kx_open(const char *board_path, int flags, mode_t mode);

/* Opens a stand-in's state or record file (a board path) inside the root
 * with flags (O_CREAT makes it 0644): it must be a regular file; a FIFO,
 * device or folder planted in its place is refused (EINVAL) without
 * blocking. -1 with errno. */
int kx_open_state(const char *board_path, int flags);

/* Takes the exclusive lock (flock) of a stand-in's state file, as the
 * device models do around a request. A process may bound how long it waits
 * for another process to let it go (kx_set_state_lock_bound_ms): the
 * launcher, which plays the board's hardware, never waits for ever on a
 * board program that holds a model's lock. 0, or -1 with errno (EBUSY: held
 * by another process all that time). */
int kx_lock_state(int fd);
/* fd, just opened, locked by kx_lock_state; where it cannot be, fd is
 * closed and -1 returned with kx_lock_state's errno (-1 for an fd of -1,
 * its errno kept). */
int kx_locked_state(int fd);
/* How long kx_lock_state waits in this process; below 0 (the default) as
 * long as it takes. */
void kx_set_state_lock_bound_ms(int ms);

/* Appends text to the stand-in record $KX_ROOT/sim/<name> with one write
 * (lines of several processes never interleave). The record is opened
 * as kx_open_state opens it. 0, or -1 with errno. */
int kx_sim_append(const char *name, const char *text);

/* Strips the root from a host path; returns board_path or host_path itself
 * when it is not under the root. A root named by a descriptor of its folder
 * ($KX_ROOT /proc/self/fd/N, as a tool on a root sets it) strips the folder
 * that descriptor names. */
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
 * its executable, also after the file was replaced by a rebuild) and is one
 * of this board's programs (it was started with this board's $KX_ROOT; with
 * no root, as on the board, every process is): a pid read back from a file
 * is trusted with a signal only for the program it names on its own board. */
int kx_pid_runs(pid_t pid, const char *program);

/* What process pid's environment (what it was started with) says of it:
 * 1 it names this board's root ($KX_ROOT, the same folder however it is
 * spelled), 0 another root or none, -1 there is none to read (a kernel
 * thread, a zombie, a process in the middle of an exec, one that is not
 * ours to read). */
int kx_pid_started_on_board(pid_t pid);
/* The same for the process whose /proc folder is open at proc_dir: every
 * later look through that descriptor (its descriptors, its executable) is
 * at that very process, never at another that took its pid since. */
int kx_proc_started_on_board(int proc_dir);

/* The base name of the program process pid runs when it is one of this
 * board's programs (see kx_pid_runs), "" otherwise. 0 or -ENAMETOOLONG. */
int kx_board_program_of(pid_t pid, char *buf, size_t len);

/* Host path of a stand-in's state file: $KX_ROOT/sim/<name>. */
int kx_sim_path_r(char *buf, size_t len, const char *name);

#ifdef __cplusplus
}

#include <sched.h>
#include <cstdint>
#include <string>
#include <string_view>

/* C++ forms of the above. */
std::string kx_path(std::string_view board_path);
std::string kx_link_path(std::string_view board_path);
std::string kx_sim_path(std::string_view name);
/* The whole of a state file opened by kx_open_state, from byte from on; ""
 * when it is missing or refused. With max, at most max bytes of it: *more
 * (when given) then says whether the file went on past them (a file the
 * board may have grown to fill its disk is read so). */
std::string kx_read_state(std::string_view board_path, size_t from = 0, size_t max = SIZE_MAX,
                          bool *more = nullptr);

/* The host cores given to this board.
 *
 * Many boards share one host. The launcher or a test may give a board a set
 * of host cores of its own in $KX_CORES, a list of CPU numbers and ranges
 * ("2-3", "0,4-5"); the board's core binding then keeps its programs on that
 * set. Without one the board binds nothing and the host schedules it.
 *
 * kx_cpu_list_parse: the CPUs of list in set; false (set empty) when list
 * is empty or not such a list. kx_board_cores: 1 with $KX_CORES's CPUs in
 * set, 0 when no set is given, -1 when it is not a CPU list. kx_cpu_list_text
 * writes a set back as a list. */
bool kx_cpu_list_parse(std::string_view list, cpu_set_t &set);
int kx_board_cores(cpu_set_t &set);
std::string kx_cpu_list_text(const cpu_set_t &set);
#endif
