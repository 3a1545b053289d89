/*
 * kx_file.h - opening the board's files as regular files only.
 *
 * The card and the NAND hold recordings, setup files, packages and logs:
 * regular files. A FIFO, a device or a folder under one of their names
 * would make a reader wait for a writer that never comes (open(2) of a FIFO
 * blocks until the other end opens) or read what is not a file. These
 * functions open without waiting (O_NONBLOCK), check what was opened
 * (fstat), refuse anything that is not a regular file, and hand back a
 * descriptor or stream that blocks again as usual.
 *
 * They take the host path the caller already has (kx_path() of a board
 * path, or a path given on a tool's command line). The header compiles as C
 * and C++.
 */
#pragma once

#include <errno.h>
#include <stdio.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* errno of a name that is there but is not a regular file */
#define KX_ENOTREG EINVAL

/* open(2) of a regular file: flags and mode as open(2) takes them (the
 * descriptor is always close-on-exec). Returns the descriptor, in blocking
 * mode, or -1 with errno: open(2)'s, or KX_ENOTREG for a FIFO, device,
 * socket or folder, which is closed again without being waited on. */
int kx_open_regular(const char *path, int flags, mode_t mode);

/* The check alone, for a descriptor the caller opened with O_NONBLOCK in
 * its own way (openat2 beneath a folder, a sandbox): returns fd, blocking
 * again unless flags (the open's flags) asked for O_NONBLOCK, when it is a
 * regular file; otherwise closes it and returns -1 with KX_ENOTREG (or
 * fstat's errno). fd -1 is passed through with errno as it is. */
int kx_keep_regular(int fd, int flags);

/* fopen(3) of a regular file, same modes ("r", "rb", "r+", "w", "a+"...;
 * 'x' creates only a new file). NULL with errno as kx_open_regular. */
FILE *kx_fopen_regular(const char *path, const char *mode);

/* strerror(3) that names KX_ENOTREG "not a regular file". */
const char *kx_file_strerror(int err);

#ifdef __cplusplus
}
#endif
