/*
 * process.cpp - starting the board's programs on the host and waiting for
 * them (process.h); the processor's cgroup is processor_cgroup.cpp's, the
 * stop signals stop_signals.cpp's, the stand-ins' start and serial lines
 * standins/standin.cpp's.
 */
#include "process.h"

#include "processor_cgroup.h"
#include "kx_board.h"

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
#include <sys/prctl.h>
#include <sys/wait.h>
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
