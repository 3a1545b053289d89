/*
 * kx_file.cpp - opening the board's files as regular files only
 * (kx_file.h).
 */
#include "kx_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int kx_keep_regular(int fd, int flags)
{
    if (fd < 0)
        return -1;
    struct stat st;
    int err = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : KX_ENOTREG;
    if (err != 0) {
        close(fd);
        errno = err;
        return -1;
    }
    if ((flags & O_NONBLOCK) == 0)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int kx_open_regular(const char *path, int flags, mode_t mode)
{
    if (path == nullptr) {
        errno = EFAULT;
        return -1;
    }
    /* a FIFO opens at once, without O_NONBLOCK's wait for its other end;
     * O_NOCTTY keeps a terminal under the name from becoming ours */
    return kx_keep_regular(open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode), flags);
}

FILE *kx_fopen_regular(const char *path, const char *mode)
{
    if (mode == nullptr || mode[0] == '\0' || strchr("rwa", mode[0]) == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    const bool plus = strchr(mode + 1, '+') != nullptr;
    int flags = plus ? O_RDWR : mode[0] == 'r' ? O_RDONLY : O_WRONLY;
    if (mode[0] == 'w')
        flags |= O_CREAT | O_TRUNC;
    if (mode[0] == 'a')
        flags |= O_CREAT | O_APPEND;
    if (strchr(mode + 1, 'x') != nullptr)
        flags |= O_EXCL;
    int fd = kx_open_regular(path, flags, 0666);
    if (fd < 0)
        return nullptr;
    /* the descriptor already has what the other letters ask for */
    const char fd_mode[3] = {mode[0], plus ? '+' : '\0', '\0'};
    FILE *f = fdopen(fd, fd_mode);
    if (f == nullptr) {
        int err = errno;
        close(fd);
        errno = err;
    }
    return f;
}

const char *kx_file_strerror(int err)
{
    return err == KX_ENOTREG ? "not a regular file" : strerror(err);
}
