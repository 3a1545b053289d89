/*
 * host_tools.cpp - the host's own programs and files as the launcher's host
 * side uses them (host_tools.h).
 */
#include "host_tools.h"

#include "kx/unique_fd.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

/* A program of the host's system folders (root's PATH may lack them). */
std::string host_system_program(const char *name)
{
    for (const char *dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
        const std::string p = std::string(dir) + "/" + name;
        if (access(p.c_str(), X_OK) == 0)
            return p;
    }
    return "";
}

/* Runs a host program with its output discarded (or kept in out); its exit
 * status, -1 when it could not run. keep_fds stay open in it (an image it
 * works on, the root's lock: a second launcher finds the root taken until
 * the program too has ended); env is added to the launcher's environment.
 * It ends with the launcher. */
int host_run_program(const std::vector<std::string> &argv, const std::vector<int> &keep_fds, std::string *out,
                     const std::vector<std::string> &env)
{
    int pipefd[2] = {-1, -1};
    if (out != nullptr && pipe2(pipefd, O_CLOEXEC) != 0)
        return -1;
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char *> envp;
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    for (char **e = environ; *e != nullptr; e++)
        envp.push_back(*e);
    envp.push_back(nullptr);
    const pid_t parent = getpid();
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(out != nullptr ? pipefd[1] : null, 1);
        dup2(out != nullptr ? pipefd[1] : null, 2);
        for (int fd : keep_fds)
            if (fd >= 0)
                fcntl(fd, F_SETFD, 0);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    if (out != nullptr) {
        close(pipefd[1]);
        char buf[4096];
        ssize_t n;
        while ((n = read(pipefd[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0 && out->size() < (1u << 20))
                out->append(buf, static_cast<size_t>(n));
        close(pipefd[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool host_write_text(const std::string &path, const std::string &text)
{
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CLOEXEC));
    return fd.get() >= 0 && write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}
