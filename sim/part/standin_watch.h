/*
 * standin_watch.h - whether a stand-in of the hardware outside the board's
 * processor still answers.
 *
 * A stand-in serves in a loop that sleeps at most a few tens of
 * milliseconds at a time (a poll of its serial line, a pause between two
 * bytes of a sentence): each of those sleeps is a voluntary context switch
 * of its main thread, which the kernel counts in /proc/PID/status. The board
 * can neither count for it nor reach it (it runs as the launcher's part's
 * host id, out of the board's namespaces), so the count is a heartbeat the
 * board cannot fake: one that stays the same for kStandinSilentS means the
 * stand-in waits in the kernel on one thing (a FIFO's other end, a lock, a
 * write to a line nobody reads) and answers nothing. The same file says
 * whether a process traces it (TracerPid). A stand-in kept busy without a
 * pause (the board floods its line) runs on the processor instead: the CPU
 * time the kernel counts for it (/proc/PID/stat) moves then, and is a sign
 * of life too.
 */
#pragma once

#include <string>
#include <sys/types.h>

/* How long a stand-in's heartbeat may stand still before it is said to
 * answer no more: hundreds of its sleeps, so a host loaded to twice its
 * cores never makes a live stand-in look stuck. */
constexpr double kStandinSilentS = 15.0;

/* What the watch reads of a stand-in's process. */
struct StandinLook {
    bool there = false;      /* its status was read */
    char state = 0;          /* 'R', 'S', 'T' stopped, 't' stopped by a tracer... */
    long long switches = -1; /* voluntary context switches of its main thread */
    long long ticks = -1;    /* the CPU time it used (user and system, clock ticks) */
    pid_t tracer = 0;        /* the process that traces it, 0 for none */
    std::string waits_in;    /* where it waits in the kernel (/proc/PID/wchan), "" when not known */
};
StandinLook standin_look(pid_t pid);

/* The judgement on one stand-in, looked at from time to time (at any
 * pace: a heartbeat that moved between two looks, however far apart, is
 * alive). */
class StandinLiveness {
  public:
    explicit StandinLiveness(double silent_s = kStandinSilentS) : silent_s_(silent_s) {}
    /* What the look at now_s (seconds, one clock for every call) says that
     * was not said yet of this process: "traced by process N", "stopped
     * answering: no sign of life since 12.3 s (it waits in the kernel in
     * pipe_read)", or "" (it answers, or it was said already). A stopped
     * process (state T or t) is the caller's to say: its silence is not
     * said again. A new pid (a restart) is judged afresh. */
    std::string judge(pid_t pid, double now_s, const StandinLook &look);

  private:
    double silent_s_;
    pid_t pid_ = 0;
    long long switches_ = -1, ticks_ = -1;
    double moved_at_ = 0;
    bool said_silent_ = false, said_traced_ = false;
};
