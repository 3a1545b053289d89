/*
 * io.wdt.cpp - the system-on-chip watchdog, through the watchdog table.
 *
 * Armed and never fed: torvan opens it when the board must reset by itself
 * if the power is not cut (closing, a fatal power state, a status FIFO that
 * cannot be opened).
 */
#include "io.wdt.h"

#include "ViduLog.h"
#include "kxh_wdt.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMinSeconds = 1;
constexpr int kMaxSeconds = 10;

std::atomic<KXH_WDT_CTX *> g_wdt{nullptr};

// Takes the whole message, not a function name, because the callers' lines do not share one
// pattern.
KXH_WDT_CTX *handle(const char *line)
{
    KXH_WDT_CTX *c = g_wdt.load(std::memory_order_acquire);
    if (c == nullptr)
        printf("%s", line);
    return c;
}

} // namespace

int open_wdt(void)
{
    KXH_WDT_CTX *c = g_wdt.load();
    if (c == nullptr) {
        c = static_cast<KXH_WDT_CTX *>(malloc(static_cast<size_t>(kxh_wdt.ctxsize)));
        if (c == nullptr) {
            dbgMsg(2, "[%s:%d(%s):: Fail! malloc, err:%s(%d)]\n", __FILE__, __LINE__, __func__,
                   strerror(errno), errno);
            return -1;
        }
        kxh_wdt.open(c);
        KXH_WDT_CTX *expected = nullptr;
        // Two threads may both find null and open a context. The exchange lets one publish; the
        // other closes and frees its own, and expected then holds the published pointer, which it
        // goes on with.
        if (!g_wdt.compare_exchange_strong(expected, c)) {
            kxh_wdt.close(c); /* opened meanwhile by another thread */
            free(c);
            c = expected;
        }
    }
    // A context whose device did not open stays published. A later call finds it and judges its
    // state again without another open; close_wdt has to remove it first.
    return c->state == 1 ? 0 : -1;
}

int close_wdt(void)
{
    // Taking the pointer out atomically leaves one caller to close and free the context.
    KXH_WDT_CTX *c = g_wdt.exchange(nullptr);
    if (c == nullptr) {
        printf("[ERROR] ctx NULL close_wdt() ");
        return -1;
    }
    kxh_wdt.close(c);
    free(c);
    return 0;
}

int wdt_disable(void)
{
    KXH_WDT_CTX *c = handle("[ERROR] ctx NULL wdt_disableclose_gps() ");
    return c != nullptr ? kx_control(kxh_wdt, c, KXH_CTRL_WDT_DISABLE, 1) : -1;
}

int wdt_enable(void)
{
    KXH_WDT_CTX *c = handle("[ERROR] ctx NULL wdt_enable() ");
    return c != nullptr ? kx_control(kxh_wdt, c, KXH_CTRL_WDT_ENABLE, 1) : -1;
}

int wdt_set_time(int seconds)
{
    if (seconds < kMinSeconds || seconds > kMaxSeconds) {
        printf("[ERROR] value error // sec value = [%d]  wdt_set_time()\n", seconds);
        // An out-of-range value is corrected and still applied: 0 becomes 1 and 30 becomes 10.
        seconds = seconds < kMinSeconds ? kMinSeconds : kMaxSeconds;
    }
    KXH_WDT_CTX *c = handle("[ERROR] ctx NULL wdt_set_time() ");
    return c != nullptr ? kx_control(kxh_wdt, c, KXH_CTRL_WDT_SET_TIMEOUT, seconds) : -1;
}

int wdt_get_time(int *out)
{
    KXH_WDT_CTX *c = handle("[ERROR] ctx NULL wdt_get_time() ");
    return c != nullptr ? kx_control(kxh_wdt, c, KXH_CTRL_WDT_GET_TIMEOUT, out) : -1;
}

int wdt_keep_alive(void)
{
    // Loads the pointer directly instead of through handle(), so feeding without a device returns
    // -1 without printing.
    KXH_WDT_CTX *c = g_wdt.load(std::memory_order_acquire);
    if (c == nullptr)
        return -1;
    // Starts as failed, so a control that never writes rc is reported like a failed feed.
    int rc = -1;
    kx_control(kxh_wdt, c, KXH_CTRL_WDT_KEEPALIVE, &rc);
    if (rc < 0)
        printf("[ERROR] wdt_keep_alive fail");
    return 0;
}
