/*
 * cmdserver_sandbox.cpp - running a script in a bubblewrap sandbox that
 * holds the board's own folders.
 */
#include "cmdserver_sandbox.h"

#include "kx/unique_fd.h"
#include "kx_board.h"
#include "kx_card.h"
#include "process.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/openat2.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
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

/* ---- the programs inside ------------------------------------------------------ */

/* The host's dynamic loader: lists the libraries a program needs. */
constexpr const char *kLoader = "/lib64/ld-linux-x86-64.so.2";
/* Where the host keeps the programs of kSandboxTools and the shell. */
constexpr std::array kHostProgramDirs = {"/usr/bin", "/usr/sbin", "/bin", "/sbin"};

/* One file of the host bound read-only into the sandbox's /usr. */
struct Bind {
    std::string host; /* the file itself (no link) */
    std::string dest; /* where the sandbox's programs look for it */
};

/* A host path as the sandbox names it under /usr: the root's /bin, /sbin,
 * /lib and /lib64 are links into /usr. "" for a path elsewhere. */
std::string under_usr(const std::string &path)
{
    if (path.rfind("/usr/", 0) == 0)
        return path;
    for (const char *top : {"/bin/", "/sbin/", "/lib/", "/lib64/"})
        if (path.rfind(top, 0) == 0)
            return "/usr" + path;
    return "";
}

/* The libraries and loader a program needs, as the host's loader finds
 * them (nothing for a static program). False with why when one is missing
 * or lies outside /usr. */
bool needed_files(const std::string &program, std::vector<Bind> &out, std::string &why)
{
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) {
        why = std::string("no pipe: ") + strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const char *argv[] = {kLoader, "--list", program.c_str(), nullptr};
    char *const no_env[] = {nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, kLoader, &fa, nullptr, const_cast<char *const *>(argv), no_env);
    posix_spawn_file_actions_destroy(&fa);
    close(pipefd[1]);
    std::string listing;
    char buf[4096];
    ssize_t n;
    while (rc == 0 && ((n = read(pipefd[0], buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR)))
        if (n > 0)
            listing.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    if (rc != 0) {
        why = std::string("cannot run ") + kLoader + ": " + strerror(rc);
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return true; /* not a dynamic program: it needs nothing */
    /* "name => /path (0x...)", "/path (0x...)", "name (0x...)" (the vdso) */
    size_t at = 0;
    while (at < listing.size()) {
        size_t end = listing.find('\n', at);
        if (end == std::string::npos)
            end = listing.size();
        std::string line = listing.substr(at, end - at);
        at = end + 1;
        if (size_t arrow = line.find("=> "); arrow != std::string::npos)
            line.erase(0, arrow + 3);
        line.erase(0, line.find_first_not_of(" \t"));
        if (line.rfind("not found", 0) == 0) {
            why = program + " needs a library the host lacks";
            return false;
        }
        line = line.substr(0, line.find(" ("));
        if (line.empty() || line[0] != '/')
            continue;
        char real[PATH_MAX];
        std::string dest = under_usr(line);
        if (dest.empty() || realpath(line.c_str(), real) == nullptr) {
            why = program + " needs " + line + ", which is not under /usr";
            return false;
        }
        out.push_back({real, dest});
    }
    return true;
}

/* A program and what it needs, bound at dest; false with why. */
bool program_files(const std::string &host, const std::string &dest, std::vector<Bind> &out,
                   std::string &why)
{
    char real[PATH_MAX];
    if (realpath(host.c_str(), real) == nullptr || access(real, X_OK) != 0) {
        why = "no program " + host + " on the host";
        return false;
    }
    out.push_back({real, dest});
    return needed_files(real, out, why);
}

/* The host's program of that name, "" when there is none. */
std::string host_program(const char *name)
{
    for (const char *dir : kHostProgramDirs) {
        std::string path = std::string(dir) + "/" + name;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return "";
}

/* What the sandbox's /usr holds: the shell and the tools always, the
 * package tool when asked for. Found once; a tool the host lacks is left
 * out (a command naming it then fails as a missing program does), a shell
 * the host lacks leaves no sandbox. */
struct SandboxFiles {
    std::vector<Bind> always;
    std::vector<Bind> package_tool;
    std::string why; /* why there is no sandbox, "" when there is */
};

const SandboxFiles &sandbox_files()
{
    static const SandboxFiles files = [] {
        SandboxFiles f;
        std::string shell = host_program("sh"), why;
        if (shell.empty() || !program_files(shell, "/usr/bin/sh", f.always, f.why)) {
            f.why = "no shell for the sandbox: " + (shell.empty() ? "no sh on the host" : f.why);
            return f;
        }
        for (const char *tool : kSandboxTools) {
            std::string host = host_program(tool);
            std::vector<Bind> tool_files;
            if (!host.empty() &&
                program_files(host, std::string("/usr/bin/") + tool, tool_files, why))
                f.always.insert(f.always.end(), tool_files.begin(), tool_files.end());
            else
                fprintf(stderr, "cmdserver: %s is left out of the sandbox: %s\n", tool,
                        host.empty() ? "not on the host" : why.c_str());
        }
        std::string vpk = kx_bin_dir() + "/" + kSandboxPackageTool;
        if (!program_files(vpk, std::string("/usr/local/bin/") + kSandboxPackageTool,
                           f.package_tool, why)) {
            f.package_tool.clear();
            fprintf(stderr, "cmdserver: the package tool is left out of the sandbox: %s\n",
                    why.c_str());
        }
        return f;
    }();
    return files;
}

/* The links a root file system has, into the sandbox's /usr. */
constexpr std::pair<const char *, const char *> kRootLinks[] = {
    {"/bin", "usr/bin"}, {"/sbin", "usr/sbin"}, {"/lib", "usr/lib"}, {"/lib64", "usr/lib64"}};

/* bwrap's command line, and the board folders it binds held open until
 * bwrap has mounted them (it is given their descriptors). */
struct BwrapCommand {
    std::vector<std::string> argv;
    std::deque<UniqueFd> folders;
};

/* A folder of the board root, opened beneath root (a descriptor) with no
 * link followed on the way: -1 when there is none, or it is reached
 * through a link. */
int open_board_folder(int root, const char *board_path)
{
    struct open_how how = {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_SYMLINKS;
    return static_cast<int>(syscall(SYS_openat2, root, board_path + 1, &how, sizeof(how)));
}

BwrapCommand bwrap_command(const SandboxRun &run, const std::string &root)
{
    const SandboxFiles &files = sandbox_files();
    BwrapCommand cmd;
    std::vector<std::string> &av = cmd.argv;
    /* "/" is bwrap's own empty tmpfs: the root's links first, then /usr, a
     * tmpfs with only these files, made read-only */
    av = {"bwrap"};
    for (const auto &[link, target] : kRootLinks)
        av.insert(av.end(), {"--symlink", target, link});
    av.insert(av.end(), {"--tmpfs", "/usr"});
    std::set<std::string> bound;
    auto bind = [&](const std::vector<Bind> &list) {
        for (const Bind &b : list)
            if (bound.insert(b.dest).second)
                av.insert(av.end(), {"--ro-bind", b.host, b.dest});
    };
    bind(files.always);
    if (run.package_tool)
        bind(files.package_tool);
    av.insert(av.end(), {"--remount-ro", "/usr", "--dev", "/dev", "--remount-ro", "/dev"});

    /* the board's own folders; a card the kernel made read-only is
     * read-only for the tools too */
    const bool card_readonly = kx_card_is_readonly() && kx_card_is_mounted();
    UniqueFd rootfd(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (const SandboxBoardFolder &f : kSandboxBoardFolders) {
        const int fd = rootfd.ok() ? open_board_folder(rootfd.get(), f.path) : -1;
        if (fd < 0)
            continue;
        cmd.folders.emplace_back(fd);
        const bool writable = f.access == SandboxAccess::Writable ||
                              (f.access == SandboxAccess::Card && !card_readonly);
        av.insert(av.end(), {writable ? "--bind-fd" : "--ro-bind-fd", std::to_string(fd), f.path});
    }

    av.insert(av.end(), {"--remount-ro", "/", "--unshare-ipc", "--unshare-pid", "--unshare-net",
                         "--unshare-uts", "--unshare-cgroup-try", "--cap-drop", "ALL",
                         "--die-with-parent", "--new-session", "--clearenv", "--setenv", "PATH",
                         kSandboxPath, "--setenv", "LC_ALL", "C", "--chdir", run.cwd,
                         "/usr/bin/sh", "-c", run.script});
    return cmd;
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

/* What a run's processes may take, set before bwrap starts. */
struct ProcessLimits {
    rlim_t memory = RLIM_INFINITY; /* bytes of address space, each process */
};

/* Starts bwrap with the given standard descriptors (-1: inherited) and the
 * folders' descriptors its command line names, in a process group of its
 * own (the whole sandbox is ended through it) and killed when the thread
 * that started it ends, so that a sandbox never outlives the server. bwrap
 * and all it starts run under the limits. The pid, or -1 with why. */
pid_t spawn_bwrap(const BwrapCommand &cmd, const ProcessLimits &limits, int in, int out, int err,
                  std::string &why)
{
    const std::vector<std::string> &argv = cmd.argv;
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
        const struct rlimit memory = {limits.memory, limits.memory};
        if (setrlimit(RLIMIT_AS, &memory) != 0)
            _exit(126);
        for (const UniqueFd &folder : cmd.folders)
            if (fcntl(folder.get(), F_SETFD, 0) != 0) /* bwrap closes each once bound */
                _exit(126);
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

/* A process's parent, -1 when it is gone; its state letter in state. */
pid_t parent_of(const std::string &proc_entry, char *state = nullptr)
{
    std::ifstream in(proc_entry + "/stat");
    std::string stat;
    std::getline(in, stat);
    KxProcStat fields;
    if (!kx_proc_stat_parse(stat, fields))
        return -1;
    if (state != nullptr)
        *state = fields.state;
    return fields.parent;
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

/* What a process's environment says of it (kx_pid_started_on_board). */
enum class Started { ForBoard, Elsewhere, Unknown };

Started started_for_board(pid_t pid)
{
    switch (kx_pid_started_on_board(pid)) {
    case 1: return Started::ForBoard;
    case 0: return Started::Elsewhere;
    default: return Started::Unknown;
    }
}

/* The board's processes at one moment (see BOUNDS in the header). */
struct Census {
    double taken = -1;                 /* seconds_now() when taken */
    int total = 0;                     /* all of them */
    std::map<ino_t, int> sandboxes;    /* per sandbox PID namespace */
    std::map<pid_t, ino_t> started_by; /* the process that started each sandbox (bwrap) */
};

Census take_census()
{
    Census c;
    c.taken = seconds_now();
    const std::string root = kx_root();
    struct stat root_id;
    if (root.empty() || stat(root.c_str(), &root_id) != 0)
        return c; /* no board root to count the processes of */
    const ino_t own = pid_namespace("/proc/self");
    struct Seen {
        pid_t pid;
        ino_t ns;
        Started started;
        bool board;
    };
    std::vector<Seen> seen;
    std::set<pid_t> board;
    each_process([&](const std::string &entry) {
        Seen p{static_cast<pid_t>(atol(entry.c_str() + 6)), pid_namespace(entry), Started::Unknown,
               false};
        if (p.ns == 0)
            return; /* gone */
        p.started = started_for_board(p.pid);
        p.board = p.started == Started::ForBoard;
        if (p.board)
            board.insert(p.pid);
        seen.push_back(p);
    });
    /* a live process without an environment to read whose parent is the
     * board's: one the board just started, still in its exec */
    for (Seen &p : seen) {
        char state = 0;
        if (p.started == Started::Unknown && p.ns == own &&
            board.count(parent_of("/proc/" + std::to_string(p.pid), &state)) != 0 &&
            state != 'Z' && state != 'X')
            p.board = true;
    }
    /* a PID namespace whose first process a board process started (bwrap's
     * child) is a sandbox of the board: all of it counts */
    for (const Seen &p : seen) {
        if (p.ns == own || c.sandboxes.count(p.ns) != 0)
            continue;
        pid_t parent = parent_of("/proc/" + std::to_string(p.pid));
        if (board.count(parent) != 0 && pid_namespace("/proc/" + std::to_string(parent)) != p.ns) {
            c.sandboxes[p.ns] = 0;
            c.started_by[parent] = p.ns;
        }
    }
    for (const Seen &p : seen) {
        auto sandbox = c.sandboxes.find(p.ns);
        if (sandbox != c.sandboxes.end())
            sandbox->second++;
        if (p.board || sandbox != c.sandboxes.end())
            c.total++;
    }
    return c;
}

/* The census at most max_age seconds old: the runs watched at once share
 * one. */
Census census(double max_age)
{
    static std::mutex lock;
    static Census last;
    std::lock_guard<std::mutex> hold(lock);
    if (last.taken < 0 || seconds_now() - last.taken > max_age)
        last = take_census();
    return last;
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

/* What a run's error output says of the bound set on its processes: a
 * failed allocation. Only for the server's log line: the tools fail on
 * their own. */
struct ErrorWatch {
    bool memory = false;
    std::string tail; /* the end of the last piece, for a message split in two */

    void scan(const char *data, size_t n)
    {
        static constexpr const char *kMemory[] = {"memory exhausted", "Cannot allocate memory",
                                                  "std::bad_alloc", "out of memory",
                                                  "Out of memory", "Out of space"};
        std::string text = tail + std::string(data, n);
        for (const char *m : kMemory)
            memory = memory || text.find(m) != std::string::npos;
        tail = text.substr(text.size() > 32 ? text.size() - 32 : 0);
    }
};

/* Reads what is there on fd: the first of it while the budget lasts goes
 * to kept (or to_fd when kept is null), the rest is dropped; all of it is
 * shown to watch when given. False at the end of the output. */
bool take_output(int fd, std::string *kept, int to_fd, size_t &budget, size_t &dropped,
                 ErrorWatch *watch = nullptr)
{
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0)
        return errno == EINTR || errno == EAGAIN;
    if (n == 0)
        return false;
    if (watch != nullptr)
        watch->scan(buf, static_cast<size_t>(n));
    size_t keep = std::min(budget, static_cast<size_t>(n));
    if (kept != nullptr)
        kept->append(buf, keep);
    else if (keep > 0 && write(to_fd, buf, keep) < 0)
        fprintf(stderr, "cmdserver: passing output on: %s\n", strerror(errno));
    budget -= keep;
    dropped += static_cast<size_t>(n) - keep;
    return true;
}

/* The bounds of one run, fixed when it starts. */
struct RunBounds {
    SandboxLimits lim;
    bool card = false;          /* the card is mounted */
    uint64_t card_allowed = 0;  /* what its files may take */
    ProcessLimits process;      /* set on its processes */
};

RunBounds run_bounds()
{
    RunBounds b;
    b.lim = sandbox_limits();
    b.process.memory = b.lim.memory_bytes;
    uint64_t used = 0, capacity = 0;
    b.card = kx_card_usage(&used, &capacity) == 0;
    if (b.card)
        b.card_allowed = std::max(used, capacity);
    return b;
}

/* Why a run under way must end now (and the status it answers), or "". */
std::string over_bound(pid_t pid, const RunBounds &b, double start, int &status)
{
    const std::atomic<bool> *stop = g_stop.load();
    if ((stop != nullptr && stop->load()) || g_ending_background.load()) {
        status = 128 + SIGTERM;
        return "ended: the server is stopping";
    }
    if (seconds_now() - start > b.lim.seconds) {
        status = kSandboxTimedOut;
        char text[96];
        snprintf(text, sizeof(text), "ended: ran past the time limit of %g s", b.lim.seconds);
        return text;
    }
    /* past the board's bound, the sandbox with the most processes goes first */
    const Census c = census(kCheckMs / 1000.0);
    if (c.total > b.lim.processes) {
        auto own = c.started_by.find(pid);
        int mine = own != c.started_by.end() ? c.sandboxes.at(own->second) : 0;
        int most = 0;
        for (const auto &[ns, count] : c.sandboxes)
            most = std::max(most, count);
        if (mine >= most) {
            status = 128 + SIGKILL;
            return "ended: the board runs " + std::to_string(c.total) +
                   " processes, past the limit of " + std::to_string(b.lim.processes) + " (" +
                   std::to_string(mine) + " in this command)";
        }
    }
    uint64_t used = 0, capacity = 0;
    if (b.card && kx_card_usage(&used, &capacity) == 0 && used > b.card_allowed) {
        status = 1;
        return "ended: the card is full: " + std::string(strerror(ENOSPC));
    }
    return "";
}

/* Watches the run bwrap (pid) makes to its end, taking its standard output
 * (out, into output or the server's own) and error (err) under the output
 * bound and ending it at the first other bound it passes. Closes out and
 * err; returns the run's status and says in bounded what a bound did. */
int watch(pid_t pid, const RunBounds &bounds, int out, int err, std::string *output,
          std::string &bounded)
{
    const SandboxLimits &lim = bounds.lim;
    const double start = seconds_now();
    size_t budget = lim.output_bytes, dropped = 0;
    ErrorWatch said;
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
                std::string why = over_bound(pid, bounds, start, st);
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
                                  : take_output(fd, nullptr, STDERR_FILENO, budget, dropped, &said);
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
    std::vector<std::string> notes;
    if (said.memory)
        notes.push_back("out of memory: at most " + std::to_string(lim.memory_bytes >> 20) +
                        " MiB a process");
    if (dropped > 0)
        notes.push_back("output past " + std::to_string(lim.output_bytes) + " bytes dropped (" +
                        std::to_string(dropped) + " bytes)");
    for (const std::string &note : notes) {
        bounded += (bounded.empty() ? "" : "; ") + note;
        fprintf(stderr, "cmdserver: %s\n", note.c_str());
    }
    return forced >= 0 ? forced : status;
}

/* Background runs under way, each watched by a thread of its own. */
std::mutex g_background_lock;
std::condition_variable g_background_done;
int g_background_runs = 0;

void watch_in_background(pid_t pid, const RunBounds &bounds, int out, int err)
{
    std::thread([pid, bounds, out, err] {
        std::string bounded;
        watch(pid, bounds, out, err, nullptr, bounded);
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
    ProcessLimits limits;
    limits.memory = sandbox_limits().memory_bytes;
    pid_t pid = spawn_bwrap(bwrap_command(run, root), limits, in, -1, pipefd[1], why);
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
    if (!sandbox_files().why.empty()) {
        why = sandbox_files().why;
        return false;
    }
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
    lim.memory_bytes = static_cast<uint64_t>(
        env_limit("KX_CMD_MEMORY_LIMIT", static_cast<double>(lim.memory_bytes)));
    lim.processes = static_cast<int>(env_limit("KX_CMD_PROCESS_LIMIT", lim.processes));
    return lim;
}

int sandbox_board_processes()
{
    return census(0).total;
}

bool sandbox_may_start_process(std::string &why)
{
    const int limit = sandbox_limits().processes;
    const int now = sandbox_board_processes();
    if (now + 1 <= limit)
        return true;
    why = "the board runs " + std::to_string(now) + " processes, at the limit of " +
          std::to_string(limit) + ": no other is started";
    return false;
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
    if (!sandbox_available(why))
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
    const RunBounds bounds = run_bounds();
    pid_t pid = spawn_bwrap(bwrap_command(run, root_folder()), bounds.process, in, outpipe[1],
                            errpipe[1], why);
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
        watch_in_background(pid, bounds, outpipe[0], errpipe[0]);
        status = 0;
        return true;
    }
    status = watch(pid, bounds, outpipe[0], errpipe[0], run.output, bounded);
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
