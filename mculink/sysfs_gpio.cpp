/*
 * sysfs_gpio.cpp - sysfs GPIO pins through a handle.
 *
 * Paths are board paths under /sys/class/gpio (moved under the board root
 * by kx_path); writes go through the sysfs write seam. Texts are written
 * with their terminating zero byte, as the driver accepts them.
 */
#include "sysfs_gpio.h"

#include "kx_board.h"
#include "kx_devmodels.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Drives GPIO pins through their sysfs attribute files. gpio_open must come first: it exports the
// pin if needed, sets the direction and keeps the value file open in the handle. Reading, writing
// and polling share that descriptor and its file offset, which is why they seek. Direction and
// edge are instead reached by a path built from the pin number and opened anew for each call.
// Failures pass through fail, which leaves text and errno in the handle. This table is indexed by
// gpio_direction, so its order must match the enum.
constexpr const char *kDirectionName[] = {"in", "out", "low", "high"};
// Indexed by gpio_edge for writing, and searched by gpio_get_edge for reading, so one order serves
// both ways.
constexpr const char *kEdgeName[] = {"none", "rising", "falling", "both"};

/* Stores the message (with ": <strerror> [errno N]" when errnum is known),
 * cut to the handle's 96 characters; returns code. */
int fail(gpio_t *gpio, int code, int errnum, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(gpio->errmsg, sizeof(gpio->errmsg), fmt, ap);
    va_end(ap);
    // Stored even when 0, so a failure without a system cause does not keep the errno of an
    // earlier one.
    gpio->c_errno = errnum;
    if (errnum != 0) {
        size_t n = strlen(gpio->errmsg);
        // Appends behind the message within the space left. If the message already fills 95
        // characters, one byte remains and only the terminator is written.
        snprintf(gpio->errmsg + n, sizeof(gpio->errmsg) - n, ": %s [errno %d]", strerror(errnum),
                 errnum);
    }
    return code;
}

// A null attr gives the pin's own folder, which gpio_open uses to test whether the pin is
// exported.
std::string pin_path(unsigned int pin, const char *attr)
{
    std::string p = "/sys/class/gpio/gpio" + std::to_string(pin);
    if (attr != nullptr)
        p += std::string("/") + attr;
    return kx_path(p);
}

/* Writes text and its zero byte into a file: 0, or which step failed
 * (1 open, 2 write, 3 close) with errno kept. */
int put_text(const std::string &path, const char *text)
{
    // Without O_CREAT a missing attribute is an error and no ordinary file appears in its place.
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    // The zero byte is counted: "in" is sent as 3 bytes.
    size_t len = strlen(text) + 1;
    if (kx_sysfs_write(fd, text, len) != static_cast<ssize_t>(len)) {
        // close may overwrite errno, and the caller reports the cause of the write failure.
        int saved = errno;
        close(fd);
        errno = saved;
        return 2;
    }
    return close(fd) < 0 ? 3 : 0;
}

/* Reads up to max bytes of a file: bytes read, or which step failed. */
int get_text(const std::string &path, char *buf, size_t max, int &step)
{
    step = 0;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        step = 1;
        return -1;
    }
    ssize_t n = read(fd, buf, max);
    if (n < 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        step = 2;
        return -1;
    }
    if (close(fd) < 0) {
        step = 3;
        return -1;
    }
    // n can equal max, so buf must have room for max + 1 bytes; the callers pass 8 for a 9-byte
    // buffer and 16 for 17.
    buf[n] = '\0';
    return static_cast<int>(n);
}

} // namespace

// The handle needs no prior contents, but one that is still open must be closed first, as its
// descriptor is overwritten here.
int gpio_open(gpio_t *gpio, unsigned int pin, gpio_direction direction)
{
    // Set before anything can fail, so that gpio_close after a failed open finds nothing to close.
    gpio->fd = -1;
    if (direction < GPIO_DIR_IN || direction > GPIO_DIR_OUT_HIGH)
        return fail(gpio, GPIO_ERROR_ARG, 0, "Invalid GPIO direction (can be in, out, low, high)");

    struct stat st;
    // Export is skipped for a pin that already has its folder, because the kernel refuses to
    // export a pin twice.
    if (stat(pin_path(pin, nullptr).c_str(), &st) < 0) {
        char num[16];
        snprintf(num, sizeof(num), "%u", pin);
        switch (put_text(kx_path("/sys/class/gpio/export"), num)) {
        case 1:
            return fail(gpio, GPIO_ERROR_EXPORT, errno, "Exporting GPIO: opening 'export'");
        case 2:
            return fail(gpio, GPIO_ERROR_EXPORT, errno, "Exporting GPIO: writing 'export'");
        case 3:
            return fail(gpio, GPIO_ERROR_EXPORT, errno, "Exporting GPIO: closing 'export'");
        default:
            break;
        }
        // A successful write to 'export' is not taken as proof; the folder must now be there.
        if (stat(pin_path(pin, nullptr).c_str(), &st) < 0)
            return fail(gpio, GPIO_ERROR_EXPORT, errno, "Exporting GPIO: stat 'gpio%u/'", pin);
    }

    // "low" and "high" make the pin an output and set its level in one write, so it does not pass
    // through the other level first.
    switch (put_text(pin_path(pin, "direction"), kDirectionName[direction])) {
    case 1:
        return fail(gpio, GPIO_ERROR_SET_DIRECTION, errno, "Configuring GPIO: opening 'direction'");
    case 2:
        return fail(gpio, GPIO_ERROR_SET_DIRECTION, errno, "Configuring GPIO: writing 'direction'");
    case 3:
        return fail(gpio, GPIO_ERROR_SET_DIRECTION, errno, "Configuring GPIO: closing 'direction'");
    default:
        break;
    }

    // Clears old error text once export and direction have succeeded. It also makes fd 0, a valid
    // descriptor number, so the open below must assign fd before the handle is used.
    memset(gpio, 0, sizeof(*gpio));
    gpio->pin = pin;
    gpio->fd = open(pin_path(pin, "value").c_str(), O_RDWR | O_CLOEXEC);
    if (gpio->fd < 0)
        return fail(gpio, GPIO_ERROR_OPEN, errno, "Opening GPIO 'gpio%u/value'", pin);
    return 0;
}

// Closing twice is harmless, as fd is -1 after the first time. The pin stays exported and keeps
// its direction.
int gpio_close(gpio_t *gpio)
{
    if (gpio->fd < 0)
        return 0;
    if (close(gpio->fd) < 0)
        return fail(gpio, GPIO_ERROR_CLOSE, errno, "Closing GPIO 'value'");
    gpio->fd = -1;
    return 0;
}

int gpio_read(gpio_t *gpio, bool *value)
{
    // Room for the digit and the newline after it.
    char buf[2];
    if (read(gpio->fd, buf, 2) < 0)
        return fail(gpio, GPIO_ERROR_IO, errno, "Reading GPIO 'value'");
    // Without the rewind the next read would start behind the digit and find the end of the file.
    if (lseek(gpio->fd, 0, SEEK_SET) < 0)
        return fail(gpio, GPIO_ERROR_IO, errno, "Rewinding GPIO 'value'");
    // Any other character is an error and leaves *value as it was.
    if (buf[0] == '0')
        *value = false;
    else if (buf[0] == '1')
        *value = true;
    else
        return fail(gpio, GPIO_ERROR_IO, 0, "Unknown GPIO value");
    return 0;
}

int gpio_write(gpio_t *gpio, bool value)
{
    const char text[2] = {value ? '1' : '0', '\0'};
    if (kx_sysfs_write(gpio->fd, text, 2) < 0)
        return fail(gpio, GPIO_ERROR_IO, errno, "Writing GPIO 'value'");
    if (lseek(gpio->fd, 0, SEEK_SET) < 0)
        return fail(gpio, GPIO_ERROR_IO, errno, "Rewinding GPIO 'value'");
    return 0;
}

// Reports only edges chosen beforehand with gpio_set_edge. As with poll itself, a timeout of 0
// returns at once and a negative one waits without limit; a signal that interrupts the wait is
// returned as GPIO_ERROR_IO.
int gpio_poll(gpio_t *gpio, int timeout_ms)
{
    if (lseek(gpio->fd, 0, SEEK_END) < 0)
        return fail(gpio, GPIO_ERROR_IO, errno, "Seeking to end of GPIO 'value'");
    // sysfs announces an edge as POLLPRI with POLLERR; POLLIN would not tell an edge from a file
    // that is merely readable.
    struct pollfd pfd = {gpio->fd, POLLPRI | POLLERR, 0};
    int rc = poll(&pfd, 1, timeout_ms);
    if (rc < 0)
        return fail(gpio, GPIO_ERROR_IO, errno, "Polling GPIO 'value'");
    if (rc > 0 && (pfd.revents & (POLLPRI | POLLERR)) != 0) {
        // Puts the offset back on the digit, so that the caller can follow with gpio_read; the
        // level is not read here.
        if (lseek(gpio->fd, 0, SEEK_SET) < 0)
            return fail(gpio, GPIO_ERROR_IO, errno, "Rewinding GPIO 'value'");
        return 1;
    }
    return 0;
}

// Works by pin number alone, so the open value descriptor is neither used nor changed.
int gpio_set_direction(gpio_t *gpio, gpio_direction direction)
{
    if (direction < GPIO_DIR_IN || direction > GPIO_DIR_OUT_HIGH)
        return fail(gpio, GPIO_ERROR_ARG, 0, "Invalid GPIO direction (can be in, out, low, high)");
    switch (put_text(pin_path(gpio->pin, "direction"), kDirectionName[direction])) {
    case 1:
        return fail(gpio, GPIO_ERROR_SET_DIRECTION, errno, "Opening GPIO 'direction'");
    case 2:
        return fail(gpio, GPIO_ERROR_SET_DIRECTION, errno, "Writing GPIO 'direction'");
    case 3:
        return fail(gpio, GPIO_ERROR_SET_DIRECTION, errno, "Closing GPIO 'direction'");
    default:
        return 0;
    }
}

int gpio_get_direction(gpio_t *gpio, gpio_direction *direction)
{
    char buf[9];
    int step = 0;
    if (get_text(pin_path(gpio->pin, "direction"), buf, 8, step) < 0) {
        const char *what[] = {"", "Opening GPIO 'direction'", "Writing GPIO 'direction'",
                              "Closing GPIO 'direction'"};
        return fail(gpio, GPIO_ERROR_GET_DIRECTION, errno, "%s", what[step]);
    }
    // The kernel ends the text with a newline, so it is part of the comparison. It reports only
    // "in" or "out": a pin set with GPIO_DIR_OUT_HIGH reads back as GPIO_DIR_OUT.
    if (strcmp(buf, "in\n") == 0)
        *direction = GPIO_DIR_IN;
    else if (strcmp(buf, "out\n") == 0)
        *direction = GPIO_DIR_OUT;
    else
        return fail(gpio, GPIO_ERROR_GET_DIRECTION, 0, "Unknown GPIO direction");
    return 0;
}

int gpio_supports_interrupts(gpio_t *gpio, bool *supported)
{
    struct stat st;
    if (stat(pin_path(gpio->pin, "edge").c_str(), &st) == 0) {
        *supported = true;
        return 0;
    }
    // A missing file is an answer here, not a failure. A pin that is no longer exported gives the
    // same false.
    if (errno == ENOENT) {
        *supported = false;
        return 0;
    }
    return fail(gpio, GPIO_ERROR_IO, errno, "Exporting GPIO: stat 'gpio%u/edge'", gpio->pin);
}

// Selects the transitions that wake gpio_poll; GPIO_EDGE_NONE turns them off.
int gpio_set_edge(gpio_t *gpio, gpio_edge edge)
{
    if (edge < GPIO_EDGE_NONE || edge > GPIO_EDGE_BOTH)
        return fail(gpio, GPIO_ERROR_ARG, 0,
                    "Invalid GPIO interrupt edge (can be none, rising, falling, both)");
    switch (put_text(pin_path(gpio->pin, "edge"), kEdgeName[edge])) {
    case 1:
        return fail(gpio, GPIO_ERROR_SET_EDGE, errno, "Opening GPIO 'edge'");
    case 2:
        return fail(gpio, GPIO_ERROR_SET_EDGE, errno, "Writing GPIO 'edge'");
    case 3:
        return fail(gpio, GPIO_ERROR_SET_EDGE, errno, "Closing GPIO 'edge'");
    default:
        return 0;
    }
}

int gpio_get_edge(gpio_t *gpio, gpio_edge *edge)
{
    char buf[17];
    int step = 0;
    if (get_text(pin_path(gpio->pin, "edge"), buf, 16, step) < 0) {
        const char *what[] = {"", "Opening GPIO 'edge'", "Writing GPIO 'edge'",
                              "Closing GPIO 'edge'"};
        return fail(gpio, GPIO_ERROR_GET_EDGE, errno, "%s", what[step]);
    }
    // Tries each name with a newline added, such as "both\n", and leaves *edge alone when none
    // matches.
    for (int e = GPIO_EDGE_NONE; e <= GPIO_EDGE_BOTH; e++) {
        if (strcmp(buf, (std::string(kEdgeName[e]) + "\n").c_str()) == 0) {
            *edge = static_cast<gpio_edge>(e);
            return 0;
        }
    }
    return fail(gpio, GPIO_ERROR_GET_EDGE, 0, "Unknown GPIO edge");
}

// Yields text like "GPIO 17 (fd=5, direction=out, edge=none)". The result is snprintf's: the full
// length, which is len or more when the text was cut.
int gpio_tostring(gpio_t *gpio, char *str, size_t len)
{
    gpio_direction direction;
    gpio_edge edge;
    // A failed query shows as "?" instead of failing the call, yet it still replaces the error
    // text and errno in the handle.
    const char *dir_text = gpio_get_direction(gpio, &direction) < 0 ? "?"
                           : direction == GPIO_DIR_IN             ? "in"
                                                                  : "out";
    const char *edge_text = gpio_get_edge(gpio, &edge) < 0 ? "?" : kEdgeName[edge];
    return snprintf(str, len, "GPIO %u (fd=%d, direction=%s, edge=%s)", gpio->pin, gpio->fd,
                    dir_text, edge_text);
}

// Points into the handle, so the text changes with the next failure. Successful calls other than
// gpio_open do not clear it; look at it only after a negative return.
const char *gpio_errmsg(gpio_t *gpio)
{
    return gpio->errmsg;
}

int gpio_errno(gpio_t *gpio)
{
    return gpio->c_errno;
}

unsigned int gpio_pin(gpio_t *gpio)
{
    return gpio->pin;
}

// The handle still owns the descriptor; closing it elsewhere would leave gpio_close with a stale
// number.
int gpio_fd(gpio_t *gpio)
{
    return gpio->fd;
}
