/*
 * process.h - starting and stopping the board's programs on the host.
 *
 * Every program runs in a session of its own (setsid), so a signal it sends
 * to its process group, as the main application does on a fatal signal,
 * stays inside that program.
 */
#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

/* Folder of the built programs: $KX_BIN_DIR, else the folder of the running
 * executable. */
std::string kx_bin_dir();

/* Starts argv[0] (a path, or a program name looked up in kx_bin_dir()) in a
 * new session with standard output and error appended to log_path (or kept
 * when empty) and standard input from /dev/null. A kept one is the caller's
 * own where the caller hands it down, and /dev/null where it keeps it to
 * itself (close-on-exec) or has none: a program never starts with one of
 * its standard descriptors closed. Returns the pid, or -1 with a message in
 * err. */
pid_t kx_spawn(const std::vector<std::string> &argv, const std::string &log_path,
               std::string &err);

/* The same with standard output to out and error to errfd, descriptors the
 * caller opened (-1: kept, as kx_spawn keeps them). */
pid_t kx_spawn_to(const std::vector<std::string> &argv, int out, int errfd, std::string &err);

/* Inside a board's namespace, the launcher's part starts every program from
 * here on (but the stand-ins it starts apart, kx_spawn_apart) in the
 * board's own user and mount namespaces (descriptors of
 * them: board_guest_board_side), as the root of that user namespace with
 * none of its groups, and with no capability outside keep (a mask of
 * capability numbers) in its bounding set: so a program it starts holds
 * nothing of the part's. Called while the process has no other thread. */
void kx_spawn_in(int user_ns, int mount_ns, uint64_t keep);

/* kx_spawn for a stand-in of the hardware outside the board's processor
 * (the microcontroller, the GPS module, the service port's peer): it stays
 * in the launcher's part's own user and mount namespaces, as the part's
 * host id, with the same bound on its capabilities as the board's programs
 * (kx_spawn_in's keep). The board's root, another host user with no
 * capability in the part's user namespace, can then neither trace it, read
 * or write its memory, signal, stop or kill it, nor set its limits, and
 * none of the board's mounts changes what it runs and reads. It meets the
 * board only where its hardware does: its serial line, the board's System
 * V objects and the state files under the board's root. Before kx_spawn_in,
 * kx_spawn. Its output goes to log_path, a board path (or a host path under
 * the root, taken as the board path it names), opened here through the
 * board's door (kx_open_log): what the board put under the name (a FIFO, a
 * link) is replaced, never waited on or written through; where it cannot
 * be (a folder), the output goes to /dev/null and the stand-in serves all
 * the same. */
pid_t kx_spawn_apart(const std::vector<std::string> &argv, const std::string &log_path, std::string &err);

/* ---- the board's processor ---------------------------------------------------
 *
 * What a power cut or a reset of the board's processor stops: the board's
 * own programs, the log daemon and the command server with the commands it
 * runs, and whatever any of them started (in a new session, double-forked,
 * handed to the namespace's first process). They run in a cgroup of their
 * own below the board's, which the host's root made, in every hierarchy
 * (its memory and tasks are the processor's bounds): a program is put in it
 * before it runs, whatever it starts is born in it, and none of them can
 * leave it (its files are the host's root's), nor have a process outside it
 * run anything: what runs outside it is the launcher's own part, its
 * helpers and the stand-ins of the hardware outside the processor (the
 * microcontroller, the GPS module, the service port's peer), all of them
 * the part's host user, out of the board's reach (kx_spawn_apart), in a
 * cgroup of their own beside it with bounds of its own. */

/* That cgroup as the launcher's part holds it: descriptors of its files,
 * opened by the host's root (board_cgroup_processor_files), whose writes
 * move a process on the opener's rights. -1: none. */
struct KxProcessorCgroup {
    bool unified = false; /* the unified hierarchy (cgroup v2), else a v1 one */
    int procs = -1;       /* cgroup.procs, read and written */
    int freeze = -1;      /* cgroup.freeze (v2) or freezer.state (v1), read and written */
    int events = -1;      /* cgroup.events (v2), read */
    int kill = -1;        /* cgroup.kill (v2, Linux 5.14 and later), written */
    /* v1: cgroup.procs of the processor's in the other hierarchies (memory
     * and tasks, whose bounds are the processor's), written */
    int also[2] = {-1, -1};
};
/* The text a launcher hands its part in $KX_PROCESSOR ("v2 5 6 7 8 -1 -1"), and
 * back: false for a text that is none. */
std::string kx_processor_text(const KxProcessorCgroup &cgroup);
bool kx_processor_parse(const std::string &text, KxProcessorCgroup &cgroup);
/* From now on kx_spawn_processor starts its programs in cgroup (whose
 * descriptors this process keeps, close-on-exec). */
void kx_processor_take(const KxProcessorCgroup &cgroup);
/* kx_spawn for a program of the processor: the child enters the
 * processor's cgroup (in every hierarchy it has) before it runs the program (and fails, 127 as an exec
 * that failed, with its reason, where it cannot), so nothing it ever starts
 * is outside it. -1 with a message in err when no cgroup was taken. */
pid_t kx_spawn_processor(const std::vector<std::string> &argv, const std::string &log_path, std::string &err);
/* The processes of the processor now (pids as this process sees them). */
std::vector<pid_t> kx_processor_processes();
/* Ends every process of the processor at once, as its power going does:
 * killed through its cgroup (v2's kill, which no fork escapes; else the
 * cgroup frozen so that none of them runs, forks or writes any more, each
 * killed, then thawed to end), then waited for until none is left. A pid is
 * signalled only while it is still one of the processor's, never another
 * process that took its number. true once none is left (those that were
 * this process's children are then its to wait for), false with why when
 * some are still there after wait_ms; true at once without a cgroup. */
bool kx_processor_end(int wait_ms, std::string &why);

/* kx_wait's answer for a process that is no longer there to wait for: it
 * ended, but its status was taken by another wait (or it was never this
 * process's child), so how it ended is not known. Not -1 (still running)
 * and no wait status either: WIFEXITED and WIFSIGNALED are both false for
 * it, so a caller that looks for an exit status of 0 sees a failure. */
constexpr int kKxWaitUnknown = -0x101;
/* Waits up to timeout_ms for pid to end; returns its wait status, -1 when
 * it is still running, or kKxWaitUnknown when it is no child to wait for
 * (waited for elsewhere, such as by an orphans' reaper). */
int kx_wait(pid_t pid, int timeout_ms);
/* How a process ended, from its wait status: "by SIGKILL", "with status 3",
 * "in a way not known (waited for elsewhere)". */
std::string kx_ended_how(int status);

/* The fields of a /proc/PID/stat line that follow its command name (which
 * may hold anything, ')' among it, and ends at the line's last ')'): the
 * process's state ('R', 'S', 'T' stopped, 't' stopped by a tracer, 'Z'
 * ended and not waited for...), its parent, process group and session. */
struct KxProcStat {
    char state = 0;
    pid_t parent = 0, group = 0, session = 0;
    /* its command name, and the CPU time it used (user and system), that
     * of the children it waited for, and when it started, in clock ticks
     * (cpu false: the line gave no times) */
    std::string program;
    bool cpu = false;
    unsigned long long own_ticks = 0, children_ticks = 0, start_ticks = 0;
};
/* false for a line that holds none of them. */
bool kx_proc_stat_parse(const std::string &line, KxProcStat &stat);

/* A process this process waited for (kx_wait, kx_stop, kx_reap_orphans),
 * as /proc showed it once it had ended and before the wait took it: its
 * number and start (together they name it), its program and the CPU time
 * it used to its end with that of the children it waited for, in clock
 * ticks. The processes of a board end and are waited for during its run:
 * what they used is counted to their end. */
struct KxWaitedCpu {
    pid_t pid = 0;
    unsigned long long start_ticks = 0;
    std::string program;
    pid_t parent = 0;
    unsigned long long ticks = 0;
};
/* Runs look over those waited for so far (up to a bound, past which the
 * oldest of each program are summed into one with pid 0), while no wait of
 * this process's takes another: a look at the live processes made inside
 * it sees each process once, live or waited for. */
void kx_waited_cpu(const std::function<void(const std::vector<KxWaitedCpu> &)> &look);

/* For the first process of a PID namespace, to which every process whose
 * parent has ended is handed: waits for those that have ended, but never
 * for a program this process started with kx_spawn (its own waits are for
 * that) nor for one of its own session (a command popen started, which
 * pclose waits for). Returns how many were waited for. */
int kx_reap_orphans();
/* kx_reap_orphans every half second, from a thread of its own, for as long
 * as it lives. */
class KxOrphanReaper {
  public:
    KxOrphanReaper();
    ~KxOrphanReaper();
    KxOrphanReaper(const KxOrphanReaper &) = delete;
    KxOrphanReaper &operator=(const KxOrphanReaper &) = delete;

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

/* For the stand-in daemons (command server, log daemon): makes SIGTERM,
 * SIGINT and SIGUSR1 set the returned flag, ignores SIGPIPE and writes the pid to
 * $KX_ROOT/sim/<name>.pid. */
const std::atomic<bool> &kx_daemon_start(const char *name);

/* For the launcher: SIGTERM, SIGINT and SIGHUP no longer end the process;
 * each is noted for kx_stop_signal() to report, so that the launcher can end
 * its board first. SIGINT and SIGHUP ignored when the process started (nohup,
 * a background job) stay ignored; SIGTERM always stops. The handler only
 * notes the signal in a word and writes its number into a pipe of the
 * process's own (nothing else is safe in a handler); the launcher's waits
 * poll for it. The three signals are then let through if they were held
 * back (a stop that came while they were is heard now). A write to a pipe
 * whose reader went away fails with EPIPE instead of ending the process
 * (SIGPIPE is caught and does nothing; the programs the launcher starts get
 * its default again). */
void kx_catch_stop_signals();
/* The first stop that came, 0 while none has: a signal this process caught,
 * or one its launcher caught and passed down through the pipe whose read end
 * is descriptor $KX_STOP_FD. */
int kx_stop_signal();
/* A stop that is no signal, passed down the stop pipe as a signal's number
 * is (and never one): the launcher cut the board's power because the host's
 * disk under the board's images ran short of room (host_disk.h). */
constexpr int kStopHostDiskFull = 0xD0;
/* Passes stop down to the program that holds the read end of this
 * process's stop pipe (one byte, written from a signal handler too, as a
 * caught signal is passed). */
void kx_stop_pass(int stop);
/* A stop that no signal brought (the reader of the launcher's output went
 * away), taken as the signal sig would be: noted for kx_stop_signal() and
 * counted, and passed down the stop pipe. */
void kx_stop_note(int sig);
/* How many stop signals this process caught. */
int kx_stop_signals_caught();
/* The read end of this process's stop pipe, to hand to a program it starts
 * as $KX_STOP_FD; -1 before kx_catch_stop_signals. */
int kx_stop_pipe();

/* Sends sig, waits up to timeout_ms, then SIGKILL; returns the wait status
 * (kx_wait's answer: -1 still running, kKxWaitUnknown waited for elsewhere,
 * to whose pid no SIGKILL goes). */
int kx_stop(pid_t pid, int sig, int timeout_ms);
