/*
 * cmdserver_bench - the time one board command takes through the command
 * server stand-in (a bubblewrap sandbox per shell) against /bin/sh alone.
 *
 *   cmdserver_bench [RUNS]
 *
 * Prepares a board root under $TMPDIR (removed at the end) and runs each
 * command RUNS times (default 200) three ways where it applies: /bin/sh on
 * the host paths, the command server, and a simulated program for scale.
 * Prints the median and 90th percentile wall time and the mean CPU time of
 * the processes started (user + system) per command.
 */
#include "board_root.h"
#include "cmdserver_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double children_cpu_ms()
{
    struct rusage ru;
    getrusage(RUSAGE_CHILDREN, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
           (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

int plain_sh(const std::string &script)
{
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void measure(const char *label, int runs, const std::function<int()> &run)
{
    std::vector<double> ms;
    double cpu0 = children_cpu_ms();
    for (int i = 0; i < runs; i++) {
        auto t0 = Clock::now();
        if (run() != 0) {
            fprintf(stderr, "%s: failed\n", label);
            exit(1);
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    double cpu = (children_cpu_ms() - cpu0) / runs;
    std::sort(ms.begin(), ms.end());
    printf("%-52s median %6.2f ms  p90 %6.2f ms  cpu %5.2f ms\n", label, ms[ms.size() / 2],
           ms[ms.size() * 9 / 10], cpu);
}

} // namespace

int main(int argc, char **argv)
{
    int runs = 200;
    if (argc > 2 || (argc == 2 && (sscanf(argv[1], "%d", &runs) != 1 || runs <= 0))) {
        fprintf(stderr, "usage: cmdserver_bench [RUNS]\n");
        return 2;
    }
    const char *tmp = getenv("TMPDIR");
    std::string root = std::string(tmp != nullptr ? tmp : "/tmp") + "/cmdserver_bench.XXXXXX";
    if (mkdtemp(root.data()) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    std::string err;
    if (kx_board_prepare_root(root, err) != 0) {
        fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    setenv("KX_ROOT", root.c_str(), 1);
    kx_write_file(root + "/tmp/a", "x\n");
    printf("board root %s, %d runs each, load average: ", root.c_str(), runs);
    fflush(stdout);
    plain_sh("cut -d' ' -f1-3 /proc/loadavg");

    const std::string one = "echo 4096 > /proc/sys/vm/min_free_kbytes";
    const std::string chain = "cp -f /mnt/config/a /mnt/config/b && sync && mv -f "
                              "/mnt/config/b /mnt/config/c";
    kx_write_file(root + "/mnt/config/a", "setup\n");
    measure(("sh:        " + one).c_str(), runs, [&] {
        return plain_sh("echo 4096 > '" + root + "/proc/sys/vm/min_free_kbytes'");
    });
    measure(("cmdserver: " + one).c_str(), runs, [&] { return cmdserver_run(one).status; });
    const std::string d = root + "/mnt/config/";
    measure("sh:        cp -f a b && sync && mv -f b c", runs, [&] {
        return plain_sh("cp -f '" + d + "a' '" + d + "b' && sync && mv -f '" + d + "b' '" + d + "c'");
    });
    measure("cmdserver: cp -f a b && sync && mv -f b c", runs,
            [&] { return cmdserver_run(chain).status; });
    measure("cmdserver: ps | grep logdaemon | grep -v grep | awk", runs, [&] {
        return cmdserver_run("ps | grep logdaemon | grep -v grep | awk '{print $1}' > "
                             "/tmp/logdaemon_pid")
            .status;
    });
    measure("cmdserver: hwclock -w (simulated)", runs, [&] { return cmdserver_run("hwclock -w").status; });

    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
