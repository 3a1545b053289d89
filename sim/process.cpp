/*
 * process.cpp - starting and stopping the board's programs on the host.
 */
#include "process.h"

#include "board_guest.h"
#include "kx_board.h"
#include "shown_text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <dirent.h>
#include <fstream>
#include <grp.h>
#include <mutex>
#include <sched.h>
#include <set>
#include <sstream>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

std::string kx_bin_dir()
{
    if (const char *d = getenv("KX_BIN_DIR"); d != nullptr && *d != '\0')
        return d;
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
        return ".";
    self[n] = '\0';
    std::string s(self);
    return s.substr(0, s.rfind('/'));
}

namespace {

/* The programs spawn started that nobody has waited for yet: an orphan's
 * reaper leaves them to their own waits. A fork happens under the lock, so
 * the reaper never sees a child before it is listed. */
std::mutex g_children_lock;
std::set<pid_t> g_children;

/* What the processes this process waited for used (kx_waited_cpu), under
 * g_children_lock. */
std::vector<KxWaitedCpu> g_waited;
constexpr size_t kWaitedMost = 1u << 16;

/* A child that has ended, waited for now (under g_children_lock): what
 * /proc shows of it before the wait takes it is kept (kx_waited_cpu).
 * status is its wait status; false when it was no child to wait for. */
bool wait_ended(pid_t pid, int *status)
{
    KxProcStat stat;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    const bool seen = std::getline(in, line) && kx_proc_stat_parse(line, stat) && stat.cpu;
    if (waitpid(pid, status, WNOHANG) != pid)
        return false;
    if (!seen)
        return true;
    if (g_waited.size() >= kWaitedMost) {
        /* the oldest of its program summed into one */
        auto first = std::find_if(g_waited.begin(), g_waited.end(),
                                  [&stat](const KxWaitedCpu &w) { return w.program == stat.program && w.pid != 0; });
        auto sum = std::find_if(g_waited.begin(), g_waited.end(),
                                [&stat](const KxWaitedCpu &w) { return w.program == stat.program && w.pid == 0; });
        if (first == g_waited.end())
            first = g_waited.begin();
        if (sum == g_waited.end()) {
            first->pid = 0;
            first->start_ticks = 0;
        } else {
            sum->ticks += first->ticks;
            g_waited.erase(first);
        }
    }
    g_waited.push_back({pid, stat.start_ticks, stat.program, stat.parent, stat.own_ticks + stat.children_ticks});
    return true;
}

/* The board's own namespaces every program is started in (kx_spawn_in):
 * none until they are given. */
struct SpawnNamespaces {
    int user = -1, mount = -1;
    uint64_t keep = 0;  /* the capabilities a program keeps in its bounding set */
    int last_cap = -1;  /* the kernel's highest capability number */
};
SpawnNamespaces g_spawn_in;

/* Where a program is started: in the board's namespaces as their root
 * (the board's programs, in the processor's cgroup or not), or apart from
 * the board in the part's own (a stand-in of the hardware outside the
 * processor). */
enum class SpawnAs { Board, Processor, Apart };

/* In a child before it runs its program (only system calls: the parent may
 * have other threads): into the board's namespaces as their root, unless it
 * is started apart, and every capability but the kept ones out of its
 * bounding set. Its reason on its errors and 127, as an exec that failed,
 * when it cannot be. */
void enter_spawn_namespaces(SpawnAs as)
{
    const SpawnNamespaces &in = g_spawn_in;
    if (in.user < 0)
        return;
    const char *failed = nullptr;
    /* one started apart stays in the part's own namespaces, as its user */
    if (as != SpawnAs::Apart) {
        if (setns(in.mount, CLONE_NEWNS) != 0)
            failed = "spawn: cannot enter the board's mount namespace\n";
        else if (setns(in.user, CLONE_NEWUSER) != 0)
            failed = "spawn: cannot enter the board's user namespace\n";
        else if (setgroups(0, nullptr) != 0 || setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0)
            failed = "spawn: cannot become the board's root\n";
    }
    for (int cap = 0; failed == nullptr && cap <= in.last_cap; cap++)
        if (cap >= 64 || (in.keep & (1ull << cap)) == 0)
            if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EINVAL) /* EINVAL: none of that number */
                failed = "spawn: cannot bound the board's capabilities\n";
    if (failed != nullptr) {
        [[maybe_unused]] ssize_t n = write(2, failed, strlen(failed));
        _exit(127);
    }
}

/* In a child about to run a program: its standard input, output and error
 * are in, out and errfd where given (-1: not given). One not given stays
 * the starter's own where the starter hands it down, and is /dev/null where
 * it does not (closed, or close-on-exec as the launcher's own output is):
 * the program never starts with one of the three closed, where the first
 * file it opens would take its number (and be read as its input, or
 * written over as its output). */
void set_standard_streams(int in, int out, int errfd)
{
    /* the given ones out of the way first, so that setting one never
     * closes another (close-on-exec: the copies go with the exec) */
    int given[3] = {in, out, errfd};
    for (int &fd : given)
        if (fd >= 0)
            fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    for (int fd = 0; fd < 3; fd++) {
        if (given[fd] >= 0) {
            dup2(given[fd], fd);
            continue;
        }
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0)
            continue; /* the starter's, handed down */
        const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

/* The processor's cgroup (kx_processor_take): none until it is given. */
KxProcessorCgroup g_processor;

/* In a child before it runs a program of the processor (only system calls):
 * into the processor's cgroup, or 127 with its reason. */
void enter_processor()
{
    bool in = write(g_processor.procs, "0", 1) == 1;
    for (int fd : g_processor.also)
        in = in && (fd < 0 || write(fd, "0", 1) == 1);
    if (in)
        return;
    const char *failed = "spawn: cannot enter the processor's cgroup\n";
    [[maybe_unused]] ssize_t n = write(2, failed, strlen(failed));
    _exit(127);
}

/* Starts argv in a new session with standard input from /dev/null and
 * standard output and error to out and errfd (-1: the caller's own, or
 * /dev/null where the caller keeps them to itself); when log_path is
 * given, both go to that file instead. A program of the processor enters
 * its cgroup first. */
pid_t spawn(const std::vector<std::string> &argv, const std::string &log_path, int out, int errfd,
            std::string &err, SpawnAs as = SpawnAs::Board)
{
    const bool processor = as == SpawnAs::Processor;
    if (processor && g_processor.procs < 0) {
        err = "spawn " + (argv.empty() ? std::string() : argv[0]) + ": no cgroup of the processor to start it in";
        return -1;
    }
    if (argv.empty()) {
        err = "spawn: no program";
        return -1;
    }
    std::string prog = argv[0];
    if (prog.find('/') == std::string::npos)
        prog = kx_bin_dir() + "/" + prog;
    if (access(prog.c_str(), X_OK) != 0) {
        err = "spawn " + prog + ": " + strerror(errno);
        return -1;
    }

    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    std::lock_guard<std::mutex> held(g_children_lock);
    pid_t pid = fork();
    if (pid < 0) {
        err = std::string("fork: ") + strerror(errno);
        return -1;
    }
    if (pid == 0) {
        if (processor)
            enter_processor();
        setsid();
        enter_spawn_namespaces(as);
        const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (!log_path.empty()) {
            out = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            errfd = out;
        }
        set_standard_streams(in, out, errfd);
        /* The board's programs share no descriptor with whoever starts
         * them: an inherited lock, pipe or log would outlive the starter. */
        close_range(3, ~0U, 0);
        execv(prog.c_str(), args.data());
        _exit(127);
    }
    g_children.insert(pid);
    return pid;
}

/* A child waited for: no longer the reaper's to leave alone. */
void waited_for(pid_t pid)
{
    std::lock_guard<std::mutex> held(g_children_lock);
    g_children.erase(pid);
}

} // namespace

void kx_spawn_in(int user_ns, int mount_ns, uint64_t keep)
{
    g_spawn_in.user = user_ns;
    g_spawn_in.mount = mount_ns;
    g_spawn_in.keep = keep;
    std::ifstream last("/proc/sys/kernel/cap_last_cap");
    if (!(last >> g_spawn_in.last_cap))
        g_spawn_in.last_cap = 63;
}

pid_t kx_spawn(const std::vector<std::string> &argv, const std::string &log_path,
               std::string &err)
{
    return spawn(argv, log_path, -1, -1, err);
}

pid_t kx_spawn_to(const std::vector<std::string> &argv, int out, int errfd, std::string &err)
{
    return spawn(argv, "", out, errfd, err);
}

pid_t kx_spawn_processor(const std::vector<std::string> &argv, const std::string &log_path, std::string &err)
{
    return spawn(argv, log_path, -1, -1, err, SpawnAs::Processor);
}

pid_t kx_spawn_apart(const std::vector<std::string> &argv, const std::string &log_path, std::string &err)
{
    if (log_path.empty())
        return spawn(argv, log_path, -1, -1, err, SpawnAs::Apart);
    /* the log is a file of the board's tree: opened here, through the door
     * (inside the root, no link followed, no FIFO waited on; what the board
     * put in its place replaced), never by name in the child with the
     * part's powers */
    int log = kx_open_log(log_path);
    if (log < 0) /* what the board put there cannot be replaced (a folder): it serves all the same */
        log = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (log < 0) {
        err = std::string("cannot open /dev/null: ") + strerror(errno);
        return -1;
    }
    const pid_t pid = spawn(argv, "", log, log, err, SpawnAs::Apart);
    close(log);
    return pid;
}

std::string kx_processor_text(const KxProcessorCgroup &cgroup)
{
    return std::string(cgroup.unified ? "v2" : "v1") + " " + std::to_string(cgroup.procs) + " " +
           std::to_string(cgroup.freeze) + " " + std::to_string(cgroup.events) + " " + std::to_string(cgroup.kill) +
           " " + std::to_string(cgroup.also[0]) + " " + std::to_string(cgroup.also[1]);
}

bool kx_processor_parse(const std::string &text, KxProcessorCgroup &cgroup)
{
    char kind[4] = "";
    int fds[6];
    char more = 0;
    if (sscanf(text.c_str(), "%3s %d %d %d %d %d %d %c", kind, &fds[0], &fds[1], &fds[2], &fds[3], &fds[4], &fds[5],
               &more) != 7 ||
        (strcmp(kind, "v1") != 0 && strcmp(kind, "v2") != 0) || fds[0] < 0)
        return false;
    for (int fd : fds)
        if (fd < -1)
            return false;
    cgroup = {strcmp(kind, "v2") == 0, fds[0], fds[1], fds[2], fds[3], {fds[4], fds[5]}};
    return true;
}

void kx_processor_take(const KxProcessorCgroup &cgroup)
{
    g_processor = cgroup;
    for (int fd : {cgroup.procs, cgroup.freeze, cgroup.events, cgroup.kill, cgroup.also[0], cgroup.also[1]})
        if (fd >= 0)
            fcntl(fd, F_SETFD, FD_CLOEXEC);
}

namespace {

/* A file of the cgroup's whole (a list, a state), read through a file of
 * its own opened again from the descriptor (every file of a cgroup may be
 * read by anyone): its offset is no writer's, and a v1 cgroup's list is
 * made anew for a new file (one file read again within a second is given
 * the list it was given before). */
std::string cgroup_text(int fd)
{
    std::string text;
    const int own = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
    if (own < 0)
        return text;
    char buf[8192];
    while (text.size() < (1u << 20)) {
        const ssize_t n = read(own, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(own);
    return text;
}

bool cgroup_write(int fd, const char *word)
{
    ssize_t n;
    while ((n = write(fd, word, strlen(word))) < 0 && errno == EINTR) {
    }
    return n == static_cast<ssize_t>(strlen(word));
}

bool processor_frozen()
{
    const std::string text = cgroup_text(g_processor.unified ? g_processor.events : g_processor.freeze);
    return g_processor.unified ? text.find("frozen 1") != std::string::npos : text.rfind("FROZEN", 0) == 0;
}

/* Kills every process of the processor listed now: each held by a pidfd
 * first, and signalled only when the list read after that still names it
 * (so the pidfd is that process's, never one's that took a number freed
 * meanwhile). How many were listed. */
size_t kill_processor_listed()
{
    const std::vector<pid_t> listed = kx_processor_processes();
    std::vector<std::pair<pid_t, int>> held;
    for (pid_t pid : listed) {
        const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (fd >= 0)
            held.emplace_back(pid, fd);
    }
    const std::vector<pid_t> still = kx_processor_processes();
    for (const auto &[pid, fd] : held) {
        if (std::find(still.begin(), still.end(), pid) != still.end())
            syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
        close(fd);
    }
    return listed.size();
}

/* How long an end waits for the processor to be frozen: a process asleep
 * in the kernel freezes when it wakes, a writer waiting on its disk within a
 * moment; one that has not is killed all the same. */
constexpr int kProcessorFreezeWaitMs = 500;

} // namespace

std::vector<pid_t> kx_processor_processes()
{
    std::vector<pid_t> pids;
    if (g_processor.procs < 0)
        return pids;
    std::istringstream list(cgroup_text(g_processor.procs));
    for (long pid; list >> pid;)
        if (pid > 0 && pid <= INT_MAX)
            pids.push_back(static_cast<pid_t>(pid));
    return pids;
}

bool kx_processor_end(int wait_ms, std::string &why)
{
    if (g_processor.procs < 0)
        return true;
    const auto start = std::chrono::steady_clock::now();
    auto waited_ms = [&start] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };
    /* v2's kill ends the whole cgroup in the kernel, a fork under way
     * among it; else the cgroup is frozen first where it can be */
    const bool killed = g_processor.kill >= 0 && cgroup_write(g_processor.kill, "1");
    bool froze = false;
    if (!killed && g_processor.freeze >= 0 &&
        cgroup_write(g_processor.freeze, g_processor.unified ? "1" : "FROZEN")) {
        froze = true;
        while (!processor_frozen() && waited_ms() < kProcessorFreezeWaitMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill_processor_listed();
    /* killed while frozen, they end once thawed */
    if (froze)
        cgroup_write(g_processor.freeze, g_processor.unified ? "0" : "THAWED");
    /* what was not frozen (or without a freezer) may have started another
     * process meanwhile: killed too, until none is left */
    for (;;) {
        if (kill_processor_listed() == 0)
            return true;
        if (waited_ms() >= wait_ms)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    why = std::to_string(kx_processor_processes().size()) + " processes of the processor were still there " +
          std::to_string(wait_ms / 1000) + " s after they were killed" +
          (killed || froze ? std::string() : std::string(" (its cgroup could not be frozen)"));
    return false;
}

static_assert(!WIFEXITED(kKxWaitUnknown) && !WIFSIGNALED(kKxWaitUnknown) && !WIFSTOPPED(kKxWaitUnknown) &&
                  !WIFCONTINUED(kKxWaitUnknown),
              "kKxWaitUnknown reads as no way of ending");

int kx_wait(pid_t pid, int timeout_ms)
{
    for (int waited = 0;; waited += 10) {
        int status = 0;
        /* ended? then looked at and waited for under the lock, so that a
         * look at the processes (kx_waited_cpu) sees it once */
        siginfo_t ended = {};
        const int r = waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT);
        if (r == 0 && ended.si_pid == pid) {
            std::lock_guard<std::mutex> held(g_children_lock);
            if (wait_ended(pid, &status)) {
                g_children.erase(pid);
                return status;
            }
            continue;
        }
        if (r < 0) {
            if (errno != ECHILD)
                return -1;
            /* no such child (any more): ended, how is not known */
            waited_for(pid);
            return kKxWaitUnknown;
        }
        if (waited >= timeout_ms)
            return -1;
        struct timespec ts = {0, 10 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
}

std::string kx_ended_how(int status)
{
    if (status == kKxWaitUnknown)
        return "in a way not known (waited for elsewhere)";
    if (WIFSIGNALED(status)) {
        const char *name = sigabbrev_np(WTERMSIG(status));
        return "by SIG" + (name != nullptr ? std::string(name) : std::to_string(WTERMSIG(status)));
    }
    return "with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : status);
}

bool kx_proc_stat_parse(const std::string &line, KxProcStat &stat)
{
    const size_t open = line.find('('), close = line.rfind(')');
    char state = 0;
    int parent = 0, group = 0, session = 0;
    unsigned long long own_user = 0, own_system = 0, start = 0;
    long long children_user = 0, children_system = 0;
    /* after the command name: state, parent, group, session, the terminal
     * and its group, flags, four fault counts, then utime, stime, cutime,
     * cstime, priority, nice, threads, an unused field and the start */
    const int fields = close == std::string::npos
                           ? 0
                           : sscanf(line.c_str() + close + 1,
                                    " %c %d %d %d %*d %*d %*u %*u %*u %*u %*u %llu %llu %lld %lld %*d %*d %*d %*d %llu",
                                    &state, &parent, &group, &session, &own_user, &own_system, &children_user,
                                    &children_system, &start);
    if (fields < 4)
        return false;
    stat = {state, parent, group, session};
    stat.program = open < close ? line.substr(open + 1, close - open - 1) : std::string();
    stat.cpu = fields == 9;
    if (stat.cpu) {
        stat.own_ticks = own_user + own_system;
        stat.children_ticks = static_cast<unsigned long long>(std::max(0LL, children_user) + std::max(0LL, children_system));
        stat.start_ticks = start;
    }
    return true;
}

void kx_waited_cpu(const std::function<void(const std::vector<KxWaitedCpu> &)> &look)
{
    std::lock_guard<std::mutex> held(g_children_lock);
    look(g_waited);
}

int kx_reap_orphans()
{
    /* most of the time none has ended: nothing to look for */
    siginfo_t ended = {};
    if (waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid == 0)
        return 0;
    const pid_t self = getpid();
    const pid_t session = getsid(0);
    int reaped = 0;
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return 0;
    while (const dirent *e = readdir(proc)) {
        char *end = nullptr;
        const long pid = strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        std::getline(in, line);
        KxProcStat stat;
        if (!kx_proc_stat_parse(line, stat) || stat.state != 'Z' || stat.parent != self || stat.session == session)
            continue;
        std::lock_guard<std::mutex> held(g_children_lock);
        int status = 0;
        if (g_children.count(static_cast<pid_t>(pid)) == 0 && wait_ended(static_cast<pid_t>(pid), &status))
            reaped++;
    }
    closedir(proc);
    return reaped;
}

KxOrphanReaper::KxOrphanReaper()
    : thread_([this] {
          while (!stop_.load()) {
              kx_reap_orphans();
              struct timespec ts = {0, 500 * 1000 * 1000};
              nanosleep(&ts, nullptr);
          }
      })
{
}

KxOrphanReaper::~KxOrphanReaper()
{
    stop_.store(true);
    thread_.join();
}

int kx_stop(pid_t pid, int sig, int timeout_ms)
{
    kill(pid, sig);
    int status = kx_wait(pid, timeout_ms);
    if (status == -1) {
        kill(pid, SIGKILL);
        status = kx_wait(pid, 5000);
    }
    return status;
}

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

bool kx_standin_start(std::string &why)
{
    if (prctl(PR_SET_DUMPABLE, 0) != 0) {
        why = kx_errno_text("make the stand-in non-dumpable", errno);
        return false;
    }
    return board_guest_part_range(getpid()) == 0 || board_guest_take_board_files(why);
}

bool kx_serial_line_open(const char *board_dev, int flags, int &master, int &slave)
{
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | flags);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return false;
    const char *name = ptsname(master);
    if (name == nullptr)
        return false;
    slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0)
        return false;
    struct termios tio;
    if (tcgetattr(slave, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
    }
    /* the link replaces whatever is under the name, never written through */
    kx_state_unlink(board_dev);
    return kx_state_symlink(name, board_dev) == 0;
}
