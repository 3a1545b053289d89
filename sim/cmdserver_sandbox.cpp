/*
 * cmdserver_sandbox.cpp - running a script in a bubblewrap sandbox whose
 * "/" is the board root.
 */
#include "cmdserver_sandbox.h"

#include "board_root.h"
#include "kx_board.h"
#include "kx_card.h"
#include "process.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/openat2.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

/* /usr/local/bin is where the package tool shows up when asked for. */
constexpr const char *kSandboxPath = "/usr/local/bin:/usr/bin:/usr/sbin:/bin:/sbin";

std::string root_folder()
{
    std::string root = kx_root();
    return root.empty() ? "/" : root;
}

std::vector<std::string> bwrap_argv(const SandboxRun &run, const std::string &root)
{
    std::vector<std::string> av = {"bwrap", "--bind", root, "/", "--ro-bind", "/usr", "/usr",
                                   "--ro-bind-try", kx_path("/sim"), "/sim"};
    if (run.package_tool)
        av.insert(av.end(), {"--ro-bind", kx_bin_dir(), "/usr/local/bin"});
    /* a card the kernel made read-only is read-only for the tools too */
    if (kx_card_is_readonly() && kx_card_is_mounted())
        av.insert(av.end(), {"--ro-bind", kx_path(KX_CARD_MOUNT_POINT), KX_CARD_MOUNT_POINT});
    av.insert(av.end(), {"--unshare-ipc", "--unshare-pid", "--unshare-net", "--unshare-uts",
                         "--unshare-cgroup-try", "--cap-drop", "ALL", "--die-with-parent",
                         "--new-session", "--clearenv", "--setenv", "PATH", kSandboxPath,
                         "--setenv", "LC_ALL", "C", "--chdir", run.cwd, "/usr/bin/sh", "-c",
                         run.script});
    return av;
}

/* The program file a name on the PATH stands for, or "". */
std::string on_path(const std::string &name)
{
    const char *path = getenv("PATH");
    std::string dirs = path != nullptr ? path : "";
    size_t i = 0;
    while (i <= dirs.size()) {
        size_t end = dirs.find(':', i);
        if (end == std::string::npos)
            end = dirs.size();
        std::string file = (end > i ? dirs.substr(i, end - i) : ".") + "/" + name;
        if (access(file.c_str(), X_OK) == 0)
            return file;
        i = end + 1;
    }
    return "";
}

/* Starts bwrap with the given standard descriptors (-1: inherited), in a
 * process group of its own (the whole sandbox is ended through it) and
 * killed when the thread that started it ends, so that a sandbox never
 * outlives the server. The pid, or -1 with why. */
pid_t spawn_bwrap(const std::vector<std::string> &argv, int in, int out, int err, std::string &why)
{
    const std::string program = on_path("bwrap");
    if (program.empty()) {
        why = "cannot run bwrap: not found on the PATH";
        return -1;
    }
    std::vector<char *> av;
    for (const std::string &a : argv)
        av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    const pid_t parent = getpid();

    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        why = std::string("cannot run bwrap: ") + strerror(errno);
        return -1;
    }
    if (pid == 0) { /* only calls that are safe after fork() in a threaded process */
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(126);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGUSR1, SIGUSR2})
            signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (dup2(in, 0) < 0 || (out >= 0 && dup2(out, 1) < 0) || (err >= 0 && dup2(err, 2) < 0))
            _exit(126);
        execve(program.c_str(), av.data(), environ);
        _exit(127);
    }
    setpgid(pid, pid); /* also here, so that it holds before the first kill */
    return pid;
}

int exit_status(int ws)
{
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

int wait_status(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return 126;
    return exit_status(status);
}

/* Reads a descriptor to its end. */
std::string drain(int fd)
{
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buf, static_cast<size_t>(n));
    return text;
}

/* A descriptor to read the text from: a memory file, or /dev/null. */
int input_fd(const std::string *text)
{
    if (text == nullptr || text->empty())
        return open("/dev/null", O_RDONLY | O_CLOEXEC);
    int fd = memfd_create("cmdserver-in", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    if (write(fd, text->data(), text->size()) != static_cast<ssize_t>(text->size()) ||
        lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* ---- watching a run under its bounds ---------------------------------------- */

/* How often the bounds are checked while a run goes on. */
constexpr int kCheckMs = 20;
/* After a forced end, how long the output may stay open before whatever
 * still holds it is ended too. */
constexpr double kForcedGraceS = 0.5;

std::atomic<const std::atomic<bool> *> g_stop{nullptr};
std::atomic<bool> g_ending_background{false};

double seconds_now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

/* A positive number from the environment, else fallback. */
double env_limit(const char *name, double fallback)
{
    const char *text = getenv(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    char *end = nullptr;
    double value = strtod(text, &end);
    if (*end != '\0' || !(value > 0)) {
        fprintf(stderr, "cmdserver: %s=%s is not a positive number; %g is used\n", name, text,
                fallback);
        return fallback;
    }
    return value;
}

/* The inode of a process's PID namespace, 0 when it cannot be read. */
ino_t pid_namespace(const std::string &proc_entry)
{
    struct stat st;
    return stat((proc_entry + "/ns/pid").c_str(), &st) == 0 ? st.st_ino : 0;
}

pid_t parent_of(const std::string &proc_entry)
{
    std::ifstream in(proc_entry + "/stat");
    std::string stat;
    std::getline(in, stat);
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos)
        return -1;
    char state = 0;
    int ppid = -1;
    return sscanf(stat.c_str() + paren + 1, " %c %d", &state, &ppid) == 2 ? ppid : -1;
}

/* Calls f with the /proc entry of every process of the host. */
template <typename F> void each_process(F f)
{
    DIR *dir = opendir("/proc");
    if (dir == nullptr)
        return;
    while (const dirent *e = readdir(dir))
        if (isdigit(static_cast<unsigned char>(e->d_name[0])))
            f(std::string("/proc/") + e->d_name);
    closedir(dir);
}

/* The processes in the PID namespace of the sandbox that bwrap (its pid)
 * runs; ns is found from bwrap's child the first time. 0 while not known. */
int sandbox_processes(pid_t bwrap, ino_t &ns)
{
    if (ns == 0) {
        const ino_t own = pid_namespace("/proc/self");
        each_process([&](const std::string &entry) {
            if (ns != 0)
                return;
            ino_t inner = pid_namespace(entry); /* few are not in ours: their parent is read */
            if (inner != 0 && inner != own && parent_of(entry) == bwrap)
                ns = inner;
        });
        if (ns == 0)
            return 0;
    }
    int count = 0;
    each_process([&](const std::string &entry) { count += pid_namespace(entry) == ns ? 1 : 0; });
    return count;
}

/* Kills every process that still holds one of the run's output pipes (the
 * read ends out and err are ours). bwrap's child leaves bwrap's process
 * group for a session of its own, and is tied to bwrap's life only once
 * it has asked to be: a run ended that early lives on holding the pipes.
 * Its PID namespace ends with it. */
void kill_pipe_holders(int out, int err)
{
    std::vector<std::string> pipes;
    for (int fd : {out, err}) {
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0)
            pipes.push_back("pipe:[" + std::to_string(st.st_ino) + "]");
    }
    const pid_t self = getpid();
    each_process([&](const std::string &entry) {
        const pid_t pid = static_cast<pid_t>(atol(entry.c_str() + 6));
        if (pid == self)
            return;
        DIR *fds = opendir((entry + "/fd").c_str());
        if (fds == nullptr)
            return;
        bool holds = false;
        while (const dirent *e = readdir(fds)) {
            char link[64];
            ssize_t n = readlink((entry + "/fd/" + e->d_name).c_str(), link, sizeof(link) - 1);
            if (n > 0) {
                link[n] = '\0';
                holds = holds || std::find(pipes.begin(), pipes.end(), link) != pipes.end();
            }
        }
        closedir(fds);
        if (holds)
            kill(pid, SIGKILL);
    });
}

/* Reads what is there on fd: the first of it while the budget lasts goes
 * to kept (or to_fd when kept is null), the rest is dropped. False at the
 * end of the output. */
bool take_output(int fd, std::string *kept, int to_fd, size_t &budget, size_t &dropped)
{
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0)
        return errno == EINTR || errno == EAGAIN;
    if (n == 0)
        return false;
    size_t keep = std::min(budget, static_cast<size_t>(n));
    if (kept != nullptr)
        kept->append(buf, keep);
    else if (keep > 0 && write(to_fd, buf, keep) < 0)
        fprintf(stderr, "cmdserver: passing output on: %s\n", strerror(errno));
    budget -= keep;
    dropped += static_cast<size_t>(n) - keep;
    return true;
}

/* Why a run under way must end now (and the status it answers), or "". */
std::string over_bound(pid_t pid, const SandboxLimits &lim, double start, ino_t &ns,
                       uint64_t card_allowed, bool card, int &status)
{
    const std::atomic<bool> *stop = g_stop.load();
    if ((stop != nullptr && stop->load()) || g_ending_background.load()) {
        status = 128 + SIGTERM;
        return "ended: the server is stopping";
    }
    if (seconds_now() - start > lim.seconds) {
        status = kSandboxTimedOut;
        char text[96];
        snprintf(text, sizeof(text), "ended: ran past the time limit of %g s", lim.seconds);
        return text;
    }
    int processes = sandbox_processes(pid, ns);
    if (processes > lim.processes) {
        status = 128 + SIGKILL;
        return "ended: " + std::to_string(processes) + " processes, past the limit of " +
               std::to_string(lim.processes);
    }
    uint64_t used = 0, capacity = 0;
    if (card && kx_card_usage(&used, &capacity) == 0 && used > card_allowed) {
        status = 1;
        return "ended: the card is full: " + std::string(strerror(ENOSPC));
    }
    return "";
}

/* Watches the run bwrap (pid) makes to its end, taking its standard output
 * (out, into output or the server's own) and error (err) under the output
 * bound and ending it at the first other bound it passes. Closes out and
 * err; returns the run's status and says in bounded what a bound did. */
int watch(pid_t pid, int out, int err, std::string *output, std::string &bounded)
{
    const SandboxLimits lim = sandbox_limits();
    const double start = seconds_now();
    uint64_t used = 0, capacity = 0;
    const bool card = kx_card_usage(&used, &capacity) == 0;
    const uint64_t card_allowed = std::max(used, capacity);
    size_t budget = lim.output_bytes, dropped = 0;
    ino_t ns = 0;
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    int status = -1, forced = -1;
    double forced_at = 0;
    double checked = start; /* a quick command is not checked at all */
    while (out >= 0 || err >= 0 || status < 0) {
        if (forced >= 0 && seconds_now() - forced_at > kForcedGraceS) {
            /* ended, yet the output is still held open */
            kill_pipe_holders(out, err);
            forced_at = seconds_now();
        }
        if (forced < 0) {
            /* the stop flag at once, the rest every kCheckMs; after bwrap
             * ended too, as long as anything holds its output open */
            bool due = seconds_now() - checked >= kCheckMs / 1000.0;
            const std::atomic<bool> *stop = g_stop.load();
            if (due || (stop != nullptr && stop->load()) || g_ending_background.load()) {
                checked = seconds_now();
                int st = 0;
                std::string why = over_bound(pid, lim, start, ns, card_allowed, card, st);
                if (!why.empty()) {
                    kill(-pid, SIGKILL); /* bwrap and its init: the namespace ends */
                    forced = st;
                    forced_at = seconds_now();
                    bounded = why;
                    fprintf(stderr, "cmdserver: %s\n", why.c_str());
                }
            }
        }
        struct pollfd fds[3];
        nfds_t n = 0;
        for (int fd : {out, err})
            if (fd >= 0)
                fds[n++] = {fd, POLLIN, 0};
        if (status < 0 && pidfd >= 0)
            fds[n++] = {pidfd, POLLIN, 0};
        if (poll(fds, n, kCheckMs) < 0 && errno != EINTR)
            break;
        for (nfds_t k = 0; k < n; k++) {
            if (fds[k].revents == 0 || fds[k].fd == pidfd)
                continue;
            int &fd = fds[k].fd == out ? out : err;
            bool more = fd == out ? take_output(fd, output, STDOUT_FILENO, budget, dropped)
                                  : take_output(fd, nullptr, STDERR_FILENO, budget, dropped);
            if (!more) {
                close(fd);
                fd = -1;
            }
        }
        int ws = 0;
        if (status < 0 && waitpid(pid, &ws, WNOHANG) == pid)
            status = exit_status(ws);
    }
    for (int fd : {out, err, pidfd})
        if (fd >= 0)
            close(fd);
    if (status < 0) { /* poll failed: end the run rather than leave it */
        kill(-pid, SIGKILL);
        wait_status(pid);
        status = 126;
    }
    if (dropped > 0) {
        std::string note = "output past " + std::to_string(lim.output_bytes) + " bytes dropped (" +
                           std::to_string(dropped) + " bytes)";
        bounded += (bounded.empty() ? "" : "; ") + note;
        fprintf(stderr, "cmdserver: %s\n", note.c_str());
    }
    return forced >= 0 ? forced : status;
}

/* Background runs under way, each watched by a thread of its own. */
std::mutex g_background_lock;
std::condition_variable g_background_done;
int g_background_runs = 0;

void watch_in_background(pid_t pid, int out, int err)
{
    std::thread([pid, out, err] {
        std::string bounded;
        watch(pid, out, err, nullptr, bounded);
        std::lock_guard<std::mutex> hold(g_background_lock);
        g_background_runs--;
        g_background_done.notify_all();
    }).detach();
}

/* Runs "true" in the sandbox: "" when it works, else what went wrong. */
std::string probe(const std::string &root)
{
    SandboxRun run;
    run.script = "true";
    int pipefd[2];
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in < 0 || pipe2(pipefd, O_CLOEXEC) != 0) {
        if (in >= 0)
            close(in);
        return std::string("no descriptors: ") + strerror(errno);
    }
    std::string why;
    pid_t pid = spawn_bwrap(bwrap_argv(run, root), in, -1, pipefd[1], why);
    close(in);
    close(pipefd[1]);
    std::string said = drain(pipefd[0]);
    close(pipefd[0]);
    if (pid < 0)
        return why;
    int status = wait_status(pid);
    if (status == 0)
        return "";
    said.erase(std::find(said.begin(), said.end(), '\n'), said.end());
    return said.empty() ? "bwrap failed with status " + std::to_string(status) : said;
}

} // namespace

bool sandbox_available(std::string &why)
{
    /* roots where the sandbox was had; one that failed is tried again */
    static std::set<std::string> working;
    std::string root = root_folder();
    if (working.count(root) != 0) {
        why.clear();
        return true;
    }
    if (kx_board_make_usr_links(root, why) != 0)
        return false;
    why = probe(root);
    if (!why.empty())
        return false;
    working.insert(root);
    return true;
}

SandboxLimits sandbox_limits()
{
    SandboxLimits lim;
    lim.seconds = env_limit("KX_CMD_TIME_LIMIT", lim.seconds);
    lim.output_bytes = static_cast<size_t>(
        env_limit("KX_CMD_OUTPUT_LIMIT", static_cast<double>(lim.output_bytes)));
    lim.processes = static_cast<int>(env_limit("KX_CMD_PROCESS_LIMIT", lim.processes));
    return lim;
}

void sandbox_set_stop_flag(const std::atomic<bool> *stop)
{
    g_stop.store(stop);
}

void sandbox_end_background()
{
    g_ending_background.store(true);
    std::unique_lock<std::mutex> hold(g_background_lock);
    g_background_done.wait(hold, [] { return g_background_runs == 0; });
    g_ending_background.store(false);
}

bool sandbox_run(const SandboxRun &run, int &status, std::string &why)
{
    if (kx_board_make_usr_links(root_folder(), why) != 0 || !sandbox_available(why))
        return false;
    std::string bounded;
    if (run.background) {
        std::lock_guard<std::mutex> hold(g_background_lock);
        if (g_background_runs >= kSandboxBackgroundRuns) {
            bounded = "refused: " + std::to_string(kSandboxBackgroundRuns) +
                      " runs already go on in the background";
            if (run.bounded != nullptr)
                *run.bounded = bounded;
            fprintf(stderr, "cmdserver: %s\n", bounded.c_str());
            status = 1;
            return true;
        }
    }
    int in = input_fd(run.input);
    int outpipe[2] = {-1, -1}, errpipe[2] = {-1, -1};
    if (in < 0 || pipe2(outpipe, O_CLOEXEC) != 0 || pipe2(errpipe, O_CLOEXEC) != 0) {
        why = std::string("no descriptors: ") + strerror(errno);
        for (int fd : {in, outpipe[0], outpipe[1]})
            if (fd >= 0)
                close(fd);
        return false;
    }
    pid_t pid = spawn_bwrap(bwrap_argv(run, root_folder()), in, outpipe[1], errpipe[1], why);
    for (int fd : {in, outpipe[1], errpipe[1]})
        close(fd);
    if (pid < 0) {
        close(outpipe[0]);
        close(errpipe[0]);
        return false;
    }
    if (run.background) {
        {
            std::lock_guard<std::mutex> hold(g_background_lock);
            g_background_runs++;
        }
        watch_in_background(pid, outpipe[0], errpipe[0]);
        status = 0;
        return true;
    }
    status = watch(pid, outpipe[0], errpipe[0], run.output, bounded);
    if (run.bounded != nullptr)
        *run.bounded = bounded;
    return true;
}

int sandbox_open(const std::string &board_path, int flags, mode_t mode)
{
    int rootfd = open(root_folder().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootfd < 0)
        return -1;
    struct open_how how = {};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    long fd = syscall(SYS_openat2, rootfd, board_path.empty() ? "." : board_path.c_str(), &how,
                      sizeof(how));
    int saved = errno;
    close(rootfd);
    errno = saved;
    return static_cast<int>(fd);
}
