/*
 * bench_quiet.h - silences standard output while a benchmark case runs,
 * so that the libraries' and elements' own lines do not mix with the
 * figures the program prints.
 */
#pragma once

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace kx_bench {

struct Quiet {
    Quiet()
    {
        fflush(stdout);
        saved = dup(1);
        const int nul = open("/dev/null", O_WRONLY);
        dup2(nul, 1);
        close(nul);
    }
    ~Quiet()
    {
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
    Quiet(const Quiet &) = delete;
    Quiet &operator=(const Quiet &) = delete;
    int saved;
};

} // namespace kx_bench
