/*
 * fwup_shell.cpp - running the updater's shell commands, on the board and
 * on the host.
 */
#include "fwup_shell.h"

#include "cmdserver_run.h"
#include "kx_board.h"
#include "kx_devmodels.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int run_sh(const char *command)
{
    // Flushing first puts text already printed ahead of the command's own output, and leaves
    // nothing buffered for the child to inherit.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return 127;
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command, static_cast<char *>(nullptr));
        // Reached only if execl fails; _exit skips the exit handlers copied from the parent.
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return 127;
    // A command killed by a signal reports 128 plus its number, so SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

int fwup_system(const char *command)
{
    if (kx_root()[0] == '\0')
        return run_sh(command);
    fflush(nullptr);
    CmdResult r = cmdserver_run(command);
    std::string line = std::to_string(r.status) + " " + command;
    kx_record_line("fwup_commands.log", line.c_str());
    return r.status;
}
