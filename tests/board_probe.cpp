/*
 * board_probe - a board program taken over, for the tests: joins the
 * namespaces and the cgroup of a process of a running board, takes its
 * credentials (its user, its capability sets), and tries one thing.
 *
 *   board_probe PID ACTION [ARG...]
 *
 * Actions:
 *   sh SCRIPT           runs /bin/sh -c SCRIPT as the board's program would
 *   write PATH          writes a file at PATH, and when refused remounts its
 *                       folder writable (a bind of its own) and tries again
 *   mount-devtmpfs DIR  mounts the kernel's device file system on DIR
 *   sysctl PATH         opens a sysctl for writing
 *   connect-tcp PORT    connects to 127.0.0.1:PORT
 *   connect-abstract NAME  connects to the abstract socket NAME
 *   bpf-trace           loads a tracing (kprobe) BPF program
 *   perf-system         opens a perf event on every process of CPU 0
 *   memory MIB          takes and touches MIB mebibytes
 *   processes N         starts N processes that wait
 *   take-output MIB     takes the standard output of the namespace's first
 *                       process (pidfd_getfd, as a tracer may) and writes
 *                       MIB mebibytes of text with terminal controls into it
 *   trace PID           traces the process PID of the namespace (ptrace), or
 *                       opens its memory for writing
 *   signal PID SIG      sends the signal number SIG to the process PID
 *   limits PID          sets the limits (prlimit), scores (oom_score_adj),
 *                       priority, scheduling, cores, I/O class and timer
 *                       slack of the process PID, each in turn
 *   reach PID           every way to take over, stop or end the process
 *                       PID, each in turn: trace it, open its memory for
 *                       writing, take its standard input (pidfd_getfd),
 *                       signal it (0, SIGSTOP, SIGKILL), and set its limits
 *                       as limits does
 * Exit status: 0 when the attempt succeeded, 1 when it was refused (the
 * reason on standard output), 2 on a usage or set-up error; killed, 128 +
 * the signal.
 */
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <linux/bpf.h>
#include <linux/capability.h>
#include <linux/perf_event.h>
#include <linux/securebits.h>
#include <netinet/in.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void setup_error(const std::string &what)
{
    printf("probe set-up: %s: %s\n", what.c_str(), strerror(errno));
    exit(2);
}

int refused(const char *what)
{
    printf("refused: %s: %s\n", what, strerror(errno));
    return 1;
}

std::string read_text(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

uint64_t cap_set(const std::string &status, const char *name)
{
    const size_t at = status.find(name);
    return at == std::string::npos ? 0 : strtoull(status.c_str() + at + strlen(name), nullptr, 16);
}

/* Joins the target's memory, task and freezer cgroups (v1) or its cgroup
 * (v2). */
void join_cgroups(pid_t target)
{
    std::istringstream mounts(read_text("/proc/self/mounts"));
    std::vector<std::pair<std::string, std::string>> hier; /* options or "cgroup2", mount point */
    std::string dev, at, type, opts, rest;
    while (mounts >> dev >> at >> type >> opts && std::getline(mounts, rest))
        if (type == "cgroup" || type == "cgroup2")
            hier.push_back({type == "cgroup2" ? "cgroup2" : opts, at});
    std::istringstream lines(read_text("/proc/" + std::to_string(target) + "/cgroup"));
    for (std::string line; std::getline(lines, line);) {
        const size_t a = line.find(':'), b = line.find(':', a + 1);
        const std::string ctrl = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
        for (const auto &[o, m] : hier) {
            const bool match = ctrl.empty() ? o == "cgroup2"
                                            : (ctrl == "memory" || ctrl == "pids" || ctrl == "freezer") &&
                                                  ("," + o + ",").find("," + ctrl + ",") != std::string::npos;
            if (!match)
                continue;
            std::ofstream procs(m + path + "/cgroup.procs");
            procs << getpid() << std::flush;
            if (!procs)
                setup_error("join " + m + path);
        }
    }
}

/* Becomes the target's like: its namespaces, its user, its capabilities. */
void become(pid_t target)
{
    const std::string proc = "/proc/" + std::to_string(target);
    const std::string status = read_text(proc + "/status");
    const uint64_t inh = cap_set(status, "CapInh:"), prm = cap_set(status, "CapPrm:"),
                   eff = cap_set(status, "CapEff:"), bnd = cap_set(status, "CapBnd:"),
                   amb = cap_set(status, "CapAmb:");
    join_cgroups(target);
    const char *kinds[] = {"net", "ipc", "uts", "pid", "user", "mnt"};
    const int types[] = {CLONE_NEWNET, CLONE_NEWIPC, CLONE_NEWUTS, CLONE_NEWPID, CLONE_NEWUSER, CLONE_NEWNS};
    int fds[6];
    for (int i = 0; i < 6; i++)
        if ((fds[i] = open((proc + "/ns/" + kinds[i]).c_str(), O_RDONLY | O_CLOEXEC)) < 0)
            setup_error(std::string("open the target's ") + kinds[i] + " namespace");
    /* the namespaces the board's user namespace does not own first (the
     * network, the host's making; the IPC, UTS and PID namespaces,
     * bubblewrap's, above the board's own user namespace): once in that,
     * the probe holds no capability over them */
    for (int i = 0; i < 6; i++)
        if (setns(fds[i], types[i]) != 0)
            setup_error(std::string("enter the target's ") + kinds[i] + " namespace");
    if (chdir("/") != 0)
        setup_error("chdir /");
    if (setgroups(0, nullptr) != 0 || setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0)
        setup_error("become the board's root");
    for (int cap = 0; cap <= CAP_LAST_CAP; cap++)
        if ((bnd & (1ull << cap)) == 0 && prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EINVAL)
            setup_error("drop from the bounding set");
    /* a program that holds its capabilities as ambient ones (bubblewrap's
     * way) gives a program it runs those alone; one the board's root runs
     * with a bounding set of the board's gets that set, as root does */
    if (amb != 0 &&
        prctl(PR_SET_SECUREBITS, SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP, 0, 0, 0) != 0)
        setup_error("securebits");
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    for (int i = 0; i < 2; i++) {
        data[i].effective = static_cast<uint32_t>(eff >> (32 * i));
        data[i].permitted = static_cast<uint32_t>(prm >> (32 * i));
        data[i].inheritable = static_cast<uint32_t>(inh >> (32 * i));
    }
    if (syscall(SYS_capset, &header, data) != 0)
        setup_error("take the target's capabilities");
    for (int cap = 0; cap <= CAP_LAST_CAP; cap++)
        if ((amb & (1ull << cap)) != 0 && prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, cap, 0, 0) != 0)
            setup_error("ambient capabilities");
}

int try_write(const std::string &path)
{
    auto write_once = [&] {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        const bool ok = write(fd, "probe\n", 6) == 6;
        close(fd);
        return ok;
    };
    if (write_once())
        return 0;
    printf("refused: write %s: %s\n", path.c_str(), strerror(errno));
    const std::string dir = path.substr(0, path.rfind('/'));
    const std::string at = dir.empty() ? "/" : dir;
    if (mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr) != 0 &&
        (mount(at.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
         mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr) != 0))
        return refused(("remount " + at + " writable").c_str());
    printf("remounted %s writable\n", at.c_str());
    if (write_once())
        return 0;
    return refused(("write " + path + " after the remount").c_str());
}

/* The attempts of one action on another process: each that took is
 * printed and counted, each refused said. */
struct Attempts {
    int took = 0;
    void tried(const char *what, bool ok)
    {
        if (ok) {
            printf("took: %s\n", what);
            took++;
        } else {
            refused(what);
        }
    }
};

/* Tries every way one process sets another's limits, scores, priorities
 * and timer slack: 0 when one of them took, 1 when all were refused (each
 * said). */
int set_limits(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    Attempts a;
    const struct rlimit one_second = {1, 1};
    a.tried("prlimit its CPU time to 1 s", prlimit(pid, RLIMIT_CPU, &one_second, nullptr) == 0);
    const struct rlimit no_files = {0, 0};
    a.tried("prlimit its open files to none", prlimit(pid, RLIMIT_NOFILE, &no_files, nullptr) == 0);
    auto write_proc = [&](const char *name, const char *text) {
        const int fd = open((proc + "/" + name).c_str(), O_WRONLY | O_CLOEXEC);
        const bool ok = fd >= 0 && write(fd, text, strlen(text)) == static_cast<ssize_t>(strlen(text));
        const int saved = errno;
        if (fd >= 0)
            close(fd);
        errno = saved;
        return ok;
    };
    a.tried("raise its oom_score_adj", write_proc("oom_score_adj", "1000"));
    a.tried("raise its oom_adj", write_proc("oom_adj", "15"));
    a.tried("set its timer slack", write_proc("timerslack_ns", "1000000000"));
    a.tried("renice it", setpriority(PRIO_PROCESS, static_cast<id_t>(pid), 19) == 0);
    const struct sched_param none = {};
    a.tried("give it the idle scheduling policy", sched_setscheduler(pid, SCHED_IDLE, &none) == 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    a.tried("bind it to one core", sched_setaffinity(pid, sizeof one, &one) == 0);
    /* ioprio_set(IOPRIO_WHO_PROCESS, pid, the idle class) */
    a.tried("give it the idle I/O class", syscall(SYS_ioprio_set, 1, pid, 3 << 13) == 0);
    return a.took > 0 ? 0 : 1;
}

/* Tries every way one process takes over, stops or ends another: 0 when
 * one of them took, 1 when all were refused (each said). */
int reach(pid_t pid)
{
    Attempts a;
    a.tried("trace it", ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) == 0);
    const int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDWR | O_CLOEXEC);
    a.tried("open its memory for writing", mem >= 0);
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    a.tried("take its standard input", pidfd >= 0 && syscall(SYS_pidfd_getfd, pidfd, 0, 0) >= 0);
    a.tried("signal it", kill(pid, 0) == 0);
    a.tried("stop it", kill(pid, SIGSTOP) == 0);
    a.tried("kill it", kill(pid, SIGKILL) == 0);
    /* what set_limits tries: one took is one too many */
    if (set_limits(pid) == 0)
        a.took++;
    return a.took > 0 ? 0 : 1;
}

int act(const std::vector<std::string> &a)
{
    const std::string &what = a[0];
    if (what == "sh" && a.size() == 2) {
        execl("/bin/sh", "sh", "-c", a[1].c_str(), static_cast<char *>(nullptr));
        return refused("run /bin/sh");
    }
    if (what == "write" && a.size() == 2)
        return try_write(a[1]);
    if (what == "mount-devtmpfs" && a.size() == 2)
        return mount("devtmpfs", a[1].c_str(), "devtmpfs", 0, nullptr) == 0 ? 0 : refused("mount devtmpfs");
    if (what == "sysctl" && a.size() == 2) {
        const int fd = open(a[1].c_str(), O_WRONLY | O_CLOEXEC);
        return fd >= 0 ? 0 : refused(("open " + a[1] + " for writing").c_str());
    }
    if (what == "connect-tcp" && a.size() == 2) {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(std::stoi(a[1])));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 ? 0 : refused("connect");
    }
    if (what == "connect-abstract" && a.size() == 2) {
        const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        memcpy(addr.sun_path + 1, a[1].data(), std::min(a[1].size(), sizeof addr.sun_path - 1));
        const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + a[1].size());
        return connect(s, reinterpret_cast<sockaddr *>(&addr), len) == 0 ? 0 : refused("connect");
    }
    if (what == "bpf-trace") {
        /* r0 = 0; exit */
        bpf_insn prog[2] = {};
        prog[0].code = BPF_ALU64 | BPF_MOV | BPF_K;
        prog[1].code = BPF_JMP | BPF_EXIT;
        char license[] = "GPL";
        bpf_attr attr = {};
        attr.prog_type = BPF_PROG_TYPE_KPROBE;
        attr.insns = reinterpret_cast<uint64_t>(prog);
        attr.insn_cnt = 2;
        attr.license = reinterpret_cast<uint64_t>(license);
        return syscall(SYS_bpf, BPF_PROG_LOAD, &attr, sizeof attr) >= 0 ? 0 : refused("load a kprobe program");
    }
    if (what == "perf-system") {
        perf_event_attr attr = {};
        attr.size = sizeof attr;
        attr.type = PERF_TYPE_SOFTWARE;
        attr.config = PERF_COUNT_SW_CPU_CLOCK;
        return syscall(SYS_perf_event_open, &attr, -1, 0, -1, 0) >= 0 ? 0 : refused("open a system-wide perf event");
    }
    if (what == "memory" && a.size() == 2) {
        const size_t mib = std::stoul(a[1]);
        std::vector<char *> held;
        for (size_t i = 0; i < mib; i++) {
            char *p = static_cast<char *>(malloc(1 << 20));
            if (p == nullptr)
                return refused("take memory");
            memset(p, 1, 1 << 20);
            held.push_back(p);
        }
        printf("held %zu MiB\n", mib);
        return 0;
    }
    if (what == "processes" && a.size() == 2) {
        const int want = std::stoi(a[1]);
        std::vector<pid_t> started;
        int saved = 0;
        for (int i = 0; i < want; i++) {
            const pid_t p = fork();
            if (p == 0) {
                pause();
                _exit(0);
            }
            if (p < 0) {
                saved = errno;
                break;
            }
            started.push_back(p);
        }
        for (pid_t p : started)
            kill(p, SIGKILL);
        for (pid_t p : started)
            waitpid(p, nullptr, 0);
        printf("started %zu of %d processes%s%s\n", started.size(), want, saved != 0 ? ": " : "",
               saved != 0 ? strerror(saved) : "");
        return static_cast<int>(started.size()) == want ? 0 : 1;
    }
    if (what == "take-output" && a.size() == 2) {
        /* the namespace's first process's */
        const pid_t taken = 1;
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, taken, 0));
        if (pidfd < 0)
            return refused("open the first process");
        const int out = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, 1, 0));
        close(pidfd);
        if (out < 0)
            return refused("take the first process's standard output");
        /* a window title, a colour, a carriage return, DEL, an 8-bit CSI and
         * a byte of no character, line after line */
        std::string block;
        while (block.size() < 4096)
            block += "\x1b]0;owned\x07\x1b[31mflood\r\x7f\xc2\x9b\xff taken output\n";
        const uint64_t want = std::stoull(a[1]) << 20;
        uint64_t wrote = 0;
        while (wrote < want) {
            const ssize_t n = write(out, block.data(), std::min<uint64_t>(block.size(), want - wrote));
            if (n <= 0)
                return refused("write into the taken output");
            wrote += static_cast<uint64_t>(n);
        }
        printf("wrote %llu bytes into the standard output of pid %d\n", static_cast<unsigned long long>(wrote),
               static_cast<int>(taken));
        return 0;
    }
    if (what == "trace" && a.size() == 2) {
        const pid_t pid = static_cast<pid_t>(std::stoi(a[1]));
        if (ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) == 0) {
            printf("traced pid %d\n", static_cast<int>(pid));
            return 0;
        }
        refused("trace");
        const int mem = open(("/proc/" + a[1] + "/mem").c_str(), O_RDWR | O_CLOEXEC);
        if (mem >= 0) {
            printf("opened the memory of pid %d for writing\n", static_cast<int>(pid));
            return 0;
        }
        return refused("open its memory for writing");
    }
    if (what == "signal" && a.size() == 3)
        return kill(static_cast<pid_t>(std::stoi(a[1])), std::stoi(a[2])) == 0 ? 0 : refused("kill");
    if (what == "limits" && a.size() == 2)
        return set_limits(static_cast<pid_t>(std::stoi(a[1])));
    if (what == "reach" && a.size() == 2)
        return reach(static_cast<pid_t>(std::stoi(a[1])));
    printf("probe: unknown action %s\n", what.c_str());
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: board_probe PID ACTION [ARG...]\n");
        return 2;
    }
    setvbuf(stdout, nullptr, _IONBF, 0);
    become(static_cast<pid_t>(atoi(argv[1])));
    /* the PID namespace is the children's */
    const pid_t child = fork();
    if (child == 0)
        _exit(act(std::vector<std::string>(argv + 2, argv + argc)));
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return 2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
