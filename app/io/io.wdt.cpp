/*
 * io.wdt.cpp - the system-on-chip watchdog, through the watchdog table.
 *
 * Armed and never fed: torvan opens it when the board must reset by itself
 * if the power is not cut (closing, a status FIFO that cannot be opened).
 * For now opening and the time-out; enable, disable and keep-alive come with
 * the device layer.
 */
#include "io.wdt.h"

#include "kxh_wdt.h"

#include <cstdio>
#include <mutex>

namespace {

std::mutex g_wdt_lock;
KXH_WDT_CTX g_wdt;
bool g_open = false;

} // namespace

int open_wdt(void)
{
    std::lock_guard<std::mutex> guard(g_wdt_lock);
    if (!g_open) {
        kxh_wdt.open(&g_wdt);
        g_open = true;
    }
    return g_wdt.state == 1 ? 0 : -1;
}

int wdt_set_time(int seconds)
{
    if (seconds < 1 || seconds > 10) {
        printf("[ERROR] value error // sec value = [%d]  wdt_set_time()\n", seconds);
        seconds = seconds < 1 ? 1 : 10;
    }
    std::lock_guard<std::mutex> guard(g_wdt_lock);
    if (!g_open) {
        printf("[ERROR] ctx NULL wdt_set_time() ");
        return -1;
    }
    return kx_control(kxh_wdt, &g_wdt, KXH_CTRL_WDT_SET_TIMEOUT, seconds);
}
