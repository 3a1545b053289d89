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
 * The door to the board's files: anything in the root may have been put
 * there by the board, at any moment (a FIFO whose open waits for ever, a
 * link to a closed recording, a file of gigabytes). Whoever plays the
 * board's hardware (the stand-ins, the launcher's part) and the device
 * models open the board's state and records only through kx_open_state
 * and the functions beside it: from a descriptor of the root, resolved
 * inside it, without waiting, regular files only, a write never through a
 * link at the last name, a whole file written beside and renamed over its
 * name, names made, renamed and removed from the descriptor of the folder
 * that holds them, and reads bounded in size.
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
 * blocking. An open that writes (O_WRONLY, O_RDWR, O_CREAT, O_TRUNC) never
 * goes through a link at the last name (ELOOP) nor into a file that has
 * another name too (EMLINK): what the board planted there is refused, never
 * written through. -1 with errno. A refusal is said once
 * (kx_say_refused_state). */
int kx_open_state(const char *board_path, int flags);

/* From now on this process says each state file that kx_open_state
 * refuses (what is in its place), or that a bounded read finds too large,
 * once, on its standard error: "program: /sim/x: a FIFO in its place,
 * passed over". The stand-ins say so in their own output; a board program
 * passes over such a file as before, silently. */
void kx_say_refused_state(const char *program);
/* Says, as above and once, that board_path was passed over for why. */
void kx_say_state_once(const char *board_path, const char *why);

/* What is at a board path that kx_open_state refused, found as the open
 * found it (inside the root), never opened for reading: "a FIFO in its
 * place", "a folder in its place", "a link in its place", "a file with
 * another name too", "nothing", or the open's error. */
const char *kx_state_kind(const char *board_path, int err, char *buf, size_t len);

/* Operations on a name of the board's tree, each on the folder that holds
 * it, opened inside the root (as kx_open does): the folders on the way are
 * resolved inside the root, the last name is taken as it is (a link there
 * is renamed, removed or replaced, never followed). 0, or -1 with errno. */
int kx_state_rename(const char *from_board_path, const char *to_board_path);
int kx_state_unlink(const char *board_path);
/* A link at board_path to target (a serial port's pseudo-terminal). */
int kx_state_symlink(const char *target, const char *board_path);
int kx_state_mkdir(const char *board_path, mode_t mode);

/* Writes a whole state file: a new file beside it (board_path + ".new"),
 * renamed over the name, so whatever held the name before (a link, a
 * FIFO) is replaced, never written through. 0, or -1 with errno. */
int kx_write_state(const char *board_path, const void *data, size_t len);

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
/* Opens a log of the board's tree for appending (O_WRONLY | O_APPEND, made
 * when missing), as kx_open_state does; where the board put something else
 * under its name (a FIFO, a link, a file with another name too) that name
 * is removed and a new log made in its place. -1 with errno (a folder
 * there, say). */
int kx_open_log(std::string_view board_path);
int kx_write_state(std::string_view board_path, std::string_view text);
/* What a bounded read of a state file last saw of it, so that a reader
 * that polls reads it again only once it changed. */
struct KxStateSeen {
    bool any = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime = {0, 0};
};
/* The whole of a state file (kx_open_state) of at most max bytes, when it
 * changed since *seen (its file, size or modification time; seen nullptr:
 * always): true with its text in text. false when it is missing, has not
 * changed, was refused, or is larger than max (the last two said once,
 * kx_say_refused_state, and passed over until it changes). */
bool kx_read_state_changed(std::string_view board_path, size_t max, KxStateSeen *seen, std::string &text);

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
