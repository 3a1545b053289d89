/*
 * vmcheck.h - the checks that run inside the test virtual machine.
 *
 * Each program prints one line per check ("ok N - what" or
 * "not ok N - what: detail") and ends with a summary line; it exits non-zero
 * when any check failed. The machine's init collects the lines for the host.
 */
#ifndef VMCHECK_H
#define VMCHECK_H

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

static int vc_count, vc_failed;
static const char *vc_name = "vmcheck";

/* Records one check; returns ok so callers can stop on a failure. */
__attribute__((format(printf, 2, 3))) static inline int vc_check(int ok, const char *fmt, ...)
{
    va_list ap;

    vc_count++;
    if (!ok)
        vc_failed++;
    printf("%s %d - %s: ", ok ? "ok" : "not ok", vc_count, vc_name);
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    printf("\n");
    fflush(stdout);
    return ok;
}

/* A call that must fail with errno want (ret is evaluated once). */
#define VC_ERRNO(ret, want, what)                                                          \
    ({                                                                                     \
        long vc_r_ = (long)(ret);                                                          \
        int vc_e_ = errno;                                                                 \
        vc_check(vc_r_ < 0 && vc_e_ == (want), "%s fails with %s (got %ld, %s)", what,     \
                 #want, vc_r_, vc_r_ < 0 ? strerror(vc_e_) : "success");                  \
    })

/* A call that must succeed (ret is evaluated once). */
#define VC_OK(ret, what)                                                                   \
    ({                                                                                     \
        long vc_r_ = (long)(ret);                                                          \
        int vc_e_ = errno;                                                                 \
        vc_check(vc_r_ >= 0, "%s succeeds (got %ld%s%s)", what, vc_r_, vc_r_ < 0 ? ", " : "", \
                 vc_r_ < 0 ? strerror(vc_e_) : "");                                        \
    })

static inline int vc_done(void)
{
    printf("# %s: %d checks, %d failed\n", vc_name, vc_count, vc_failed);
    fflush(stdout);
    return vc_failed ? 1 : 0;
}

/* Loads a module file with parameters; returns 0 or -1 with errno. */
static inline int vc_load_module(const char *path, const char *params)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC), ret;

    if (fd < 0)
        return -1;
    ret = (int)syscall(SYS_finit_module, fd, params, 0);
    int saved = errno;
    close(fd);
    errno = saved;
    return ret;
}

static inline int vc_unload_module(const char *name)
{
    return (int)syscall(SYS_delete_module, name, O_NONBLOCK);
}

/* Whole file into buf (at most size - 1 bytes, ended); bytes read or -1. */
static inline ssize_t vc_read_file(const char *path, char *buf, size_t size)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    size_t got = 0;
    ssize_t n = 0;

    if (fd < 0)
        return -1;
    while (got < size - 1 && (n = read(fd, buf + got, size - 1 - got)) > 0)
        got += (size_t)n;
    int saved = errno;
    close(fd);
    buf[got] = '\0';
    errno = saved;
    return n < 0 && got == 0 ? -1 : (ssize_t)got;
}

static inline int vc_write_file(const char *path, const char *text)
{
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    ssize_t n;

    if (fd < 0)
        return -1;
    n = write(fd, text, strlen(text));
    int saved = errno;
    close(fd);
    errno = saved;
    return n < 0 ? -1 : (int)n;
}

/* Waits for a child; its exit status, or -1 when it did not exit. */
static inline int vc_child_status(pid_t pid)
{
    int st;

    if (waitpid(pid, &st, 0) != pid || !WIFEXITED(st))
        return -1;
    return WEXITSTATUS(st);
}

/* Physical address behind a mapped, touched user address (needs root). */
static inline uint64_t vc_phys_of(const void *addr)
{
    uint64_t entry = 0;
    long page = sysconf(_SC_PAGESIZE);
    int fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return 0;
    if (pread(fd, &entry, sizeof(entry), (off_t)((uintptr_t)addr / (uintptr_t)page) * 8) !=
        sizeof(entry))
        entry = 0;
    close(fd);
    if (!(entry & (1ULL << 63)))
        return 0;
    return (entry & ((1ULL << 55) - 1)) * (uint64_t)page + (uintptr_t)addr % (uintptr_t)page;
}

#endif
