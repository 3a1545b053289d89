/*
 * i2c_dev.cpp - an I2C adapter through a handle.
 *
 * Device requests go through kx_ioctl(), so on the host they reach the
 * chip models.
 */
#include "i2c_dev.h"

#include "kx_board.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <unistd.h>

namespace {

// Records the cause in the handle and returns code, so a caller can fail in one return statement.
// An errnum of 0 means no system error, and no errno text is added.
int fail(i2c_t *i2c, int code, int errnum, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(i2c->errmsg, sizeof(i2c->errmsg), fmt, ap);
    va_end(ap);
    i2c->c_errno = errnum;
    if (errnum != 0) {
        // vsnprintf ends the text inside the buffer, so n is at most 95 and the remaining size
        // never reaches 0.
        size_t n = strlen(i2c->errmsg);
        snprintf(i2c->errmsg + n, sizeof(i2c->errmsg) - n, ": %s [errno %d]", strerror(errnum),
                 errnum);
    }
    return code;
}

} // namespace

int i2c_open(i2c_t *i2c, const char *path)
{
    memset(i2c, 0, sizeof(*i2c));
    i2c->fd = open(kx_path(path).c_str(), O_RDWR | O_CLOEXEC);
    if (i2c->fd < 0)
        return fail(i2c, I2C_ERROR_OPEN, errno, "Opening I2C device \"%s\"", path);

    unsigned long funcs = 0;
    if (kx_ioctl(i2c->fd, I2C_FUNCS, &funcs) < 0) {
        // close may change errno, so the cause of the failed query is kept first. With fd at -1 a
        // later i2c_close does nothing.
        int saved = errno;
        close(i2c->fd);
        i2c->fd = -1;
        return fail(i2c, I2C_ERROR_QUERY, saved, "Querying I2C_FUNCS");
    }
    if ((funcs & I2C_FUNC_I2C) == 0) {
        close(i2c->fd);
        i2c->fd = -1;
        return fail(i2c, I2C_ERROR_NOT_SUPPORTED, 0, "I2C not supported on %s", path);
    }
    return 0;
}

int i2c_transfer(i2c_t *i2c, struct i2c_msg *msgs, size_t count)
{
    // The request only points at the caller's messages, so bytes read land in the caller's own
    // buffers.
    struct i2c_rdwr_ioctl_data data = {msgs, static_cast<__u32>(count)};
    if (kx_ioctl(i2c->fd, I2C_RDWR, &data) < 0)
        return fail(i2c, I2C_ERROR_TRANSFER, errno, "I2C transfer");
    return 0;
}

int i2c_close(i2c_t *i2c)
{
    if (i2c->fd < 0)
        return 0;
    if (close(i2c->fd) < 0)
        return fail(i2c, I2C_ERROR_CLOSE, errno, "Closing I2C device");
    i2c->fd = -1;
    return 0;
}

int i2c_tostring(i2c_t *i2c, char *str, size_t len)
{
    return snprintf(str, len, "I2C (fd=%d)", i2c->fd);
}

const char *i2c_errmsg(i2c_t *i2c)
{
    // Points into the handle: the next failure overwrites the text, and a later successful
    // transfer does not clear it.
    return i2c->errmsg;
}

int i2c_errno(i2c_t *i2c)
{
    return i2c->c_errno;
}

int i2c_fd(i2c_t *i2c)
{
    return i2c->fd;
}
