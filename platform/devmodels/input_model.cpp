/*
 * input_model.cpp - the keypad and the touch panel on the host: their event
 * devices are FIFOs in the board root, and these calls write what the
 * kernel's input layer would deliver for a key or a finger.
 */
#include "kx_devmodels.h"

#include "kx_board.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

struct input_event event(int type, int code, int value)
{
    struct input_event ev = {};
    gettimeofday(&ev.time, nullptr);
    ev.type = static_cast<__u16>(type);
    ev.code = static_cast<__u16>(code);
    ev.value = value;
    return ev;
}

/* One write, so that a reader sees the whole report in one read. */
int write_events(int fd, const struct input_event *ev, size_t count)
{
    const size_t len = count * sizeof(*ev);
    ssize_t n;
    do {
        n = write(fd, ev, len);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return -errno;
    return static_cast<size_t>(n) == len ? 0 : -EIO;
}

} // namespace

int kx_input_open(const char *board_path)
{
    /* read-write: the open does not wait for the reader, and the FIFO keeps
     * a writer for as long as this descriptor lives. Opened inside the root,
     * never through a link, and only a FIFO: a file the board put in its
     * place (a link to a recording) is never written events into. */
    int fd = kx_open(board_path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0);
    if (fd < 0)
        return -errno;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        close(fd);
        return -EINVAL;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int kx_input_key(int fd, int code, int pressed)
{
    const struct input_event ev[2] = {event(EV_KEY, code, pressed ? 1 : 0), event(EV_SYN, SYN_REPORT, 0)};
    return write_events(fd, ev, 2);
}

int kx_input_touch(int fd, int raw_x, int raw_y, int pressed)
{
    if (!pressed) {
        const struct input_event ev[2] = {event(EV_ABS, ABS_PRESSURE, 0), event(EV_SYN, SYN_REPORT, 0)};
        return write_events(fd, ev, 2);
    }
    const struct input_event ev[4] = {event(EV_ABS, ABS_X, raw_x), event(EV_ABS, ABS_Y, raw_y),
                                      event(EV_ABS, ABS_PRESSURE, 1), event(EV_SYN, SYN_REPORT, 0)};
    return write_events(fd, ev, 4);
}
