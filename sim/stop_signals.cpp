/*
 * stop_signals.cpp - the stop signals of the launcher, of its part and of
 * the daemons (process.h).
 */
#include "process.h"

#include "kx_board.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

/* The stop signals that came, one byte each, written by the handler: a
 * program the launcher starts can be handed the read end (kx_stop_pipe) and
 * sees the launcher's stop as its own. */
int g_stop_pipe[2] = {-1, -1};
/* The first stop signal this process caught (a lock-free word, which a
 * handler may set), and how many came. */
volatile sig_atomic_t g_caught = 0;
volatile sig_atomic_t g_caught_count = 0;
/* A stop handed down by the launcher through its pipe ($KX_STOP_FD). */
std::atomic<int> g_passed_down{0};

void on_launcher_signal(int sig)
{
    const int saved = errno;
    kx_stop_note(sig);
    errno = saved;
}

/* A write to a pipe nobody reads any more: the write fails with EPIPE,
 * which the writer handles. */
void on_broken_pipe(int) {}

/* Whether sig was ignored when the process started (as under nohup, or for
 * a job started in the background): that choice stays. */
bool ignored_at_start(int sig)
{
    struct sigaction old = {};
    return sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
}

} // namespace

void kx_catch_stop_signals()
{
    if (g_stop_pipe[0] < 0 && pipe2(g_stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction sa = {};
    sa.sa_handler = on_launcher_signal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    /* SIGTERM always stops the board; SIGINT and SIGHUP unless they were
     * ignored when the launcher started (nohup, a background job). A stop
     * held back until now (kxsim holds them while the launcher's libraries
     * load) is heard from here on. */
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        if (sig == SIGTERM || !ignored_at_start(sig))
            sigaction(sig, &sa, nullptr);
        sigaddset(&stops, sig);
    }
    sigprocmask(SIG_UNBLOCK, &stops, nullptr);
    struct sigaction pipe_sa = {};
    pipe_sa.sa_handler = on_broken_pipe;
    sigemptyset(&pipe_sa.sa_mask);
    sigaction(SIGPIPE, &pipe_sa, nullptr);
}

/* (A signal handler's work too: a word set, a byte written.) */
void kx_stop_note(int sig)
{
    if (g_caught == 0)
        g_caught = sig;
    g_caught_count = g_caught_count + 1;
    kx_stop_pass(sig);
}

int kx_stop_signal()
{
    if (g_caught != 0)
        return g_caught;
    if (g_passed_down.load() == 0) {
        static const int fd = [] {
            const char *text = getenv("KX_STOP_FD");
            return text != nullptr && *text != '\0' ? atoi(text) : -1;
        }();
        unsigned char byte = 0;
        if (fd >= 0 && read(fd, &byte, 1) == 1) {
            int none = 0;
            g_passed_down.compare_exchange_strong(none, byte);
        }
    }
    return g_passed_down.load();
}

void kx_stop_pass(int stop)
{
    const unsigned char byte = static_cast<unsigned char>(stop);
    if (g_stop_pipe[1] >= 0)
        [[maybe_unused]] ssize_t n = write(g_stop_pipe[1], &byte, 1);
}

int kx_stop_signals_caught()
{
    return g_caught_count;
}

int kx_stop_pipe()
{
    return g_stop_pipe[0];
}

namespace {

std::atomic<bool> g_daemon_stop{false};

void on_stop_signal(int)
{
    g_daemon_stop.store(true);
}

} // namespace

const std::atomic<bool> &kx_daemon_start(const char *name)
{
    struct sigaction sa = {};
    sa.sa_handler = on_stop_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGUSR1, &sa, nullptr); /* how torvan stops the log daemon */
    signal(SIGPIPE, SIG_IGN);
    kx_write_state("/sim/" + std::string(name) + ".pid", std::to_string(getpid()) + "\n");
    return g_daemon_stop;
}
