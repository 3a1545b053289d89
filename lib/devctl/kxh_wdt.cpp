/*
 * kxh_wdt.cpp - the SoC watchdog table ("kxh_watchdog").
 *
 * Callers: torvan's watchdog device, the updater. Requests go through
 * kx_ioctl(); each is skipped while no device is open.
 */
#include "kxh_wdt.h"

#include "kx_board.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/watchdog.h>
#include <unistd.h>

namespace {

// Both marks are checked because a failed open leaves state at -1 with a negative descriptor, and
// close leaves -1 and 0.
bool has_device(const KXH_WDT_CTX *c)
{
    return c->state == 1 && c->fd > 0;
}

int set_options(KXH_WDT_CTX *c, int options)
{
    return kx_ioctl(c->fd, WDIOC_SETOPTIONS, &options);
}

// A missing device is not reported as a failure: the result is 0 either way, and state tells the
// two cases apart. The context is wiped unread, so one that is still open must be closed first.
int kxh_wdt_open(void *ctx)
{
    auto *c = static_cast<KXH_WDT_CTX *>(ctx);
    memset(c, 0, sizeof(*c));
    c->state = -1;
    c->fd = open(kx_path("/dev/watchdog").c_str(), O_WRONLY | O_CLOEXEC);
    if (c->fd < 0) {
        printf("Watchdog device not enabled.");
        return 0;
    }
    c->state = 1;
    return 0;
}

// Safe to repeat: a second call, or one after a failed open, finds no positive descriptor and only
// resets the fields.
int kxh_wdt_close(void *ctx)
{
    auto *c = static_cast<KXH_WDT_CTX *>(ctx);
    if (c->fd > 0)
        close(c->fd);
    c->fd = 0;
    c->state = -1;
    return 0;
}

// Takes code and argument pairs up to a 0 code, carried out in order: 3, 30, 4, &t, 0 sets 30
// seconds, then reads the timeout in force into t. A failed request is printed but does not end
// the list or change the result of 0.
int kxh_wdt_control(void *ctx, ...)
{
    auto *c = static_cast<KXH_WDT_CTX *>(ctx);
    va_list ap;
    va_start(ap, ctx);
    intptr_t code = kx_ctrl_next(ap);
    // Checked before the loop, so -1 means that no request was carried out.
    if (c == nullptr || code < 0 || code >= KXH_CTRL_WDT_MAX) {
        va_end(ap);
        return -1;
    }

    for (; code != KXH_CTRL_WDT_END; code = kx_ctrl_next(ap)) {
        switch (code) {
        case KXH_CTRL_WDT_DISABLE:
            // The argument is fetched first, so it is consumed even without a device; otherwise
            // the loop would take it for the next code.
            if (kx_ctrl_next(ap) != 0 && has_device(c) &&
                set_options(c, WDIOS_DISABLECARD) < 0)
                fprintf(stderr, ">>ERROR WdtStop!n");
            break;
        case KXH_CTRL_WDT_ENABLE:
            if (kx_ctrl_next(ap) != 0 && has_device(c) &&
                set_options(c, WDIOS_ENABLECARD) < 0)
                fprintf(stderr, ">>ERROR WdtStop!n");
            break;
        case KXH_CTRL_WDT_SET_TIMEOUT: {
            int seconds = static_cast<int>(kx_ctrl_next(ap));
            // The driver may adjust the value and writes it back to seconds, which is dropped
            // here; code 4 reads it.
            if (has_device(c) && kx_ioctl(c->fd, WDIOC_SETTIMEOUT, &seconds) < 0)
                fprintf(stderr, ">>ERROR WdtSetTime!n");
            break;
        }
        case KXH_CTRL_WDT_GET_TIMEOUT: {
            int *out = reinterpret_cast<int *>(kx_ctrl_next(ap));
            int seconds = -1;
            if (has_device(c) && kx_ioctl(c->fd, WDIOC_GETTIMEOUT, &seconds) < 0) {
                fprintf(stderr, ">>ERROR WdtGetTime!n");
                // Gives a failed query the same answer as a missing device.
                seconds = -1;
            }
            if (out != nullptr)
                *out = seconds;
            break;
        }
        case KXH_CTRL_WDT_KEEPALIVE: {
            int *out = reinterpret_cast<int *>(kx_ctrl_next(ap));
            int rc = -1;
            if (has_device(c)) {
                int dummy = 0;
                // Without a device this is skipped, so rc stays -1 and nothing is printed.
                rc = kx_ioctl(c->fd, WDIOC_KEEPALIVE, &dummy) < 0 ? -1 : 0;
                if (rc < 0)
                    fprintf(stderr, "[ERROR] keep alive!");
            }
            if (out != nullptr)
                *out = rc;
            break;
        }
        default:
            break;
        }
    }
    va_end(ap);
    return 0;
}

} // namespace

const KXH_WDT_OPERATION kxh_wdt = {
    "kxh_watchdog", sizeof(KXH_WDT_CTX), KXH_CTRL_WDT_MAX, kxh_wdt_open, kxh_wdt_close,
    kxh_wdt_control,
};
