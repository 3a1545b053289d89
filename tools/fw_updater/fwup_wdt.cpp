/*
 * fwup_wdt.cpp - the updater's watchdog wrapper over kxh_wdt.
 *
 * Callers: the main thread (open, keep-alive every 5 s, stop when the
 * update ends without a reset) and the update thread (time-out and close
 * for the reset).
 */
#include "fwup_wdt.h"

#include "kxh_wdt.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/select.h>

namespace {

std::mutex g_wdt_lock;
void *g_wdt_ctx = nullptr; /* guarded by g_wdt_lock */

/* Runs one control code on the context; -1 after the message without one. */
int control(const char *name, int code, intptr_t value)
{
    std::lock_guard<std::mutex> lock(g_wdt_lock);
    if (g_wdt_ctx == nullptr) {
        printf("[ERROR] ctx NULL %s() ", name);
        fflush(stdout);
        return -1;
    }
    kx_control(kxh_wdt, g_wdt_ctx, code, value);
    return 0;
}

} // namespace

int open_wdt(void)
{
    std::lock_guard<std::mutex> lock(g_wdt_lock);
    if (g_wdt_ctx != nullptr)
        return 0;
    void *ctx = calloc(1, static_cast<size_t>(kxh_wdt.ctxsize));
    if (ctx == nullptr) {
        printf("[ERROR] ctx NULL open_wdt() ");
        return -1;
    }
    kxh_wdt.open(ctx); /* opening the device starts the watchdog */
    g_wdt_ctx = ctx;
    return 0;
}

int close_wdt(void)
{
    std::lock_guard<std::mutex> lock(g_wdt_lock);
    if (g_wdt_ctx == nullptr) {
        printf("[ERROR] ctx NULL close_wdt() ");
        return -1;
    }
    kxh_wdt.close(g_wdt_ctx); /* closing does not stop the watchdog */
    free(g_wdt_ctx);
    g_wdt_ctx = nullptr;
    return 0;
}

int wdt_stop(void)
{
    return control("wdt_stop", KXH_CTRL_WDT_DISABLE, 1);
}

int wdt_start(void)
{
    return control("wdt_start", KXH_CTRL_WDT_ENABLE, 1);
}

int wdt_set_time(int seconds)
{
    if (seconds < 1 || seconds > 10) {
        printf("[ERROR] value error // sec value = [%d]  wdt_set_time()\n", seconds);
        seconds = seconds < 1 ? 1 : 10;
    }
    return control("wdt_set_time", KXH_CTRL_WDT_SET_TIMEOUT, seconds);
}

int wdt_get_time(int *seconds)
{
    return control("wdt_get_time", KXH_CTRL_WDT_GET_TIMEOUT, reinterpret_cast<intptr_t>(seconds));
}

int wdt_keep_alive(void)
{
    int result = 0;
    int rc = control("wdt_keep_alive", KXH_CTRL_WDT_KEEPALIVE, reinterpret_cast<intptr_t>(&result));
    if (rc == 0 && result < 0)
        printf("[ERROR] wdt_keep_alive fail");
    return rc;
}

void util_msleep(int ms)
{
    struct timeval tv = {ms / 1000, (ms % 1000) * 1000};
    select(0, nullptr, nullptr, nullptr, &tv);
}
