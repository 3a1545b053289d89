/*
 * pidfile.cpp - the /tmp pid files by which the programs find each other.
 *
 * A pid file is written to a fresh temporary name in /tmp and renamed over
 * the old one: rename replaces a planted symlink itself instead of writing
 * through it, and a reader never sees a half-written file.
 *
 * A pid read back from /tmp is trusted only for the program it names: before
 * a signal is sent, the process behind the pid must run that program.
 */
#include "ViduLog.h"

#include "kx_board.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

void touch_pid(const char *name)
{
    if (name == nullptr)
        return;
    std::string path = kx_link_path(std::string("/tmp/") + name);
    std::string tmp = kx_path(std::string("/tmp/.") + name + ".XXXXXX");
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        perror("adas pid write fail");
        return;
    }
    fchmod(fd, 0600); /* owner-only: only the board's own programs read it */
    char text[24];
    int n = snprintf(text, sizeof(text), "%d\n", getpid());
    ssize_t w = write(fd, text, static_cast<size_t>(n));
    close(fd);
    if (w != n) {
        perror("write wrong\n");
        unlink(tmp.c_str());
        return;
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        perror("adas pid write fail");
        unlink(tmp.c_str());
    }
}

pid_t read_pid_file(const char *name)
{
    std::string path = kx_link_path(std::string("/tmp/") + name);
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[24] = "";
    ssize_t n = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (n <= 0)
        return 0;
    text[n] = '\0';
    char *end = nullptr;
    long pid = strtol(text, &end, 10);
    if (end == text || (*end != '\n' && *end != '\0') || pid <= 0 || pid > 0x3FFFFFFF)
        return 0;
    return static_cast<pid_t>(pid);
}

pid_t signal_pid_file(const char *name, const char *program, int sig)
{
    pid_t pid = read_pid_file(name);
    if (pid == 0)
        return 0;
    if (!kx_pid_runs(pid, program))
        return -1;
    return kill(pid, sig) == 0 ? pid : -1;
}
