/*
 * kxsim_front.cpp - kxsim: runs the launcher with its stop signals held.
 *
 * The launcher's program loads some forty libraries before its first line
 * runs, tens of milliseconds on a busy host; a SIGTERM, SIGINT or SIGHUP
 * that came meanwhile would end it at once, with nothing said. This small
 * program, linked statically so that it runs at once, holds those signals
 * back (a held signal stays pending across exec, and one ignored stays
 * ignored) and runs the launcher (kxsim-launcher, beside it) in its place,
 * with the same arguments. The launcher takes them as soon as it can hear
 * them (kx_catch_stop_signals), and a stop that came before is then heard.
 */
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv)
{
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    (void)argc;

    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        fprintf(stderr, "kxsim: cannot find its own program: %s\n", strerror(errno));
        return 1;
    }
    self[n] = '\0';
    char *slash = strrchr(self, '/');
    char launcher[PATH_MAX + 32];
    snprintf(launcher, sizeof launcher, "%.*s/kxsim-launcher", slash != nullptr ? static_cast<int>(slash - self) : 0,
             self);
    execv(launcher, argv);
    fprintf(stderr, "kxsim: cannot run %s: %s\n", launcher, strerror(errno));
    return 1;
}
