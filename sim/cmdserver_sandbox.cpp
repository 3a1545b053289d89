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
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <set>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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
    std::vector<std::string> av = {"bwrap", "--bind", root, "/", "--ro-bind", "/usr", "/usr"};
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

/* Starts bwrap with the given standard descriptors (-1: inherited). The
 * pid, or -1 with why. */
pid_t spawn_bwrap(const std::vector<std::string> &argv, int in, int out, int err, std::string &why)
{
    std::vector<char *> av;
    for (const std::string &a : argv)
        av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in, 0);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&fa, out, 1);
    if (err >= 0)
        posix_spawn_file_actions_adddup2(&fa, err, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, dflt;
    sigemptyset(&none);
    sigemptyset(&dflt);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGUSR1, SIGUSR2})
        sigaddset(&dflt, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &dflt);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    fflush(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "bwrap", &fa, &attr, av.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        why = std::string("cannot run bwrap: ") + strerror(rc);
        return -1;
    }
    return pid;
}

int wait_status(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return 126;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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

/* Background runs of this process, reaped once they end. */
std::vector<pid_t> g_background;

void reap_background()
{
    g_background.erase(std::remove_if(g_background.begin(), g_background.end(),
                                      [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; }),
                       g_background.end());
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

bool sandbox_run(const SandboxRun &run, int &status, std::string &why)
{
    reap_background();
    if (kx_board_make_usr_links(root_folder(), why) != 0 || !sandbox_available(why))
        return false;
    int in = input_fd(run.input);
    int pipefd[2] = {-1, -1};
    if (in < 0 || (run.output != nullptr && pipe2(pipefd, O_CLOEXEC) != 0)) {
        why = std::string("no descriptors: ") + strerror(errno);
        if (in >= 0)
            close(in);
        return false;
    }
    pid_t pid = spawn_bwrap(bwrap_argv(run, root_folder()), in, pipefd[1], -1, why);
    close(in);
    if (pipefd[1] >= 0)
        close(pipefd[1]);
    if (pid < 0) {
        if (pipefd[0] >= 0)
            close(pipefd[0]);
        return false;
    }
    if (run.output != nullptr) {
        *run.output = drain(pipefd[0]);
        close(pipefd[0]);
    }
    if (run.background) {
        g_background.push_back(pid);
        status = 0;
        return true;
    }
    status = wait_status(pid);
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
