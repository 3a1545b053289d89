/*
 * watchdog_model.cpp - the SoC watchdog behind /dev/watchdog.
 *
 * Keeps what the driver would: whether the card is enabled, whether it
 * runs (armed by the first time-out, keep-alive or enable request, as
 * opening the device starts the driver's count), the time-out and the
 * keep-alives, in $KX_ROOT/sim/watchdog (one "key=value" a line), and
 * appends every request to $KX_ROOT/sim/watchdog.log. A running watchdog
 * left unfed for its time-out has run out: kx_watchdog_overdue_ms() says
 * so to whoever plays the board's hardware (the launcher), which resets
 * the board as the watchdog would.
 */
#include "kx_devmodels.h"

#include "kx_board.h"
#include "kx_devmodel.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/watchdog.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr int kDefaultTimeout = 60; /* seconds, the driver's default */

struct WdtState {
    int enabled = 1;
    int timeout = kDefaultTimeout;
    long keepalives = 0;
    double last_keepalive_ms = 0;
    int armed = 0; /* counting since last_keepalive_ms */
};

class StateFile {
  public:
    StateFile()
    {
        /* a regular file only */
        fd_ = kx_locked_state(kx_open_state("/sim/watchdog", O_RDWR | O_CREAT));
        if (fd_ < 0)
            return;
        char text[512] = "";
        ssize_t n = pread(fd_, text, sizeof(text) - 1, 0);
        if (n > 0) {
            text[n] = '\0';
            sscanf(text, "enabled=%d\ntimeout=%d\nkeepalives=%ld\nlast_keepalive_ms=%lf\narmed=%d",
                   &s.enabled, &s.timeout, &s.keepalives, &s.last_keepalive_ms, &s.armed);
        }
    }
    ~StateFile()
    {
        if (fd_ < 0)
            return;
        char text[512];
        int n = snprintf(text, sizeof(text),
                         "enabled=%d\ntimeout=%d\nkeepalives=%ld\nlast_keepalive_ms=%.3f\narmed=%d\n",
                         s.enabled, s.timeout, s.keepalives, s.last_keepalive_ms, s.armed);
        if (ftruncate(fd_, 0) == 0) {
            ssize_t w = pwrite(fd_, text, static_cast<size_t>(n), 0);
            (void)w;
        }
        close(fd_);
    }
    StateFile(const StateFile &) = delete;
    StateFile &operator=(const StateFile &) = delete;

    bool ok() const { return fd_ >= 0; }
    WdtState s;

  private:
    int fd_ = -1;
};

/* The count starts again from now. */
void kick(WdtState &s)
{
    s.armed = 1;
    s.last_keepalive_ms = kx_record_now_ms();
}

void record(const char *what, long value)
{
    char line[96];
    snprintf(line, sizeof(line), "%s %ld", what, value);
    kx_record_line("watchdog.log", line);
}

int watchdog_ioctl(const char *, unsigned long request, void *arg)
{
    StateFile st;
    if (!st.ok()) {
        errno = EIO;
        return -1;
    }
    switch (request) {
    case WDIOC_SETOPTIONS: {
        int opt = *static_cast<int *>(arg);
        if (opt & WDIOS_DISABLECARD)
            st.s.enabled = 0;
        if (opt & WDIOS_ENABLECARD) {
            st.s.enabled = 1;
            kick(st.s);
        }
        record("options", opt);
        return 0;
    }
    case WDIOC_SETTIMEOUT: {
        int t = *static_cast<int *>(arg);
        if (t < 1 || t > 3600) {
            errno = EINVAL;
            return -1;
        }
        st.s.timeout = t;
        kick(st.s); /* a new time-out counts from now, as the driver pings */
        record("timeout", t);
        return 0;
    }
    case WDIOC_GETTIMEOUT:
        *static_cast<int *>(arg) = st.s.timeout;
        return 0;
    case WDIOC_KEEPALIVE:
        st.s.keepalives++;
        kick(st.s);
        record("keepalive", st.s.keepalives);
        return 0;
    default:
        errno = ENOTTY;
        return -1;
    }
}

} // namespace

extern "C" double kx_watchdog_overdue_ms(void)
{
    StateFile st;
    if (!st.ok() || st.s.armed == 0 || st.s.enabled == 0)
        return 0;
    const double over = kx_record_now_ms() - (st.s.last_keepalive_ms + st.s.timeout * 1000.0);
    return over > 0 ? over : 0;
}

namespace {

const kx_devmodel kWatchdogModel = {"watchdog", "/dev/watchdog", watchdog_ioctl};

__attribute__((constructor)) void register_watchdog_model()
{
    kx_devmodel_register(&kWatchdogModel);
}

} // namespace
