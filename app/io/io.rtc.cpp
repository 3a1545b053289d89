/*
 * io.rtc.cpp - the real-time clock device module over the kxa_rtc table.
 *
 * Callers: io_open_all / io_close, the time module and the GUI's clock
 * setting.
 */
#include "io.rtc.h"

#include "ViduLog.h"
#include "kxa_rtc.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Null means closed. The clock calls test this pointer first and return -1 on null.
std::atomic<KXA_RTC_CTX *> g_rtc{nullptr};

KXA_RTC_CTX *handle(const char *op)
{
    KXA_RTC_CTX *c = g_rtc.load(std::memory_order_acquire);
    if (c == nullptr)
        printf("[ERROR] ctx NULL %s() ", op);
    return c;
}

} // namespace

int open_rtc(void)
{
    if (g_rtc.load() != nullptr)
        return 0;
    // The size comes from the driver table, so this module depends on no layout of its own for the
    // context.
    auto *c = static_cast<KXA_RTC_CTX *>(malloc(static_cast<size_t>(kxa_rtc.ctxsize)));
    if (c == nullptr) {
        dbgMsg(2, "[%s:%d(%s):: Fail! malloc, err:%s(%d)]\n", __FILE__, __LINE__, __func__,
               strerror(errno), errno);
        return -1;
    }
    kxa_rtc.open(c);
    // Stored after the table's open has run, so a reader that finds the pointer also finds an
    // opened device.
    g_rtc.store(c, std::memory_order_release);
    return 0;
}

int close_rtc(void)
{
    // The pointer is removed before the device is closed, so calls that start later find null and
    // not a freed context.
    KXA_RTC_CTX *c = g_rtc.exchange(nullptr);
    if (c == nullptr) {
        printf("[ERROR] ctx NULL %s() ", __func__);
        return -1;
    }
    kxa_rtc.close(c);
    free(c);
    return 0;
}

int rtc_get_time(struct tm *tm)
{
    KXA_RTC_CTX *c = handle(__func__);
    return c != nullptr ? kx_control(kxa_rtc, c, KXA_CTRL_RTC_GET_TIME, tm) : -1;
}

int rtc_set_value(const struct tm *tm)
{
    KXA_RTC_CTX *c = handle(__func__);
    return c != nullptr ? kx_control(kxa_rtc, c, KXA_CTRL_RTC_SET_TIME, tm) : -1;
}

int rtc_set(void)
{
    KXA_RTC_CTX *c = handle(__func__);
    if (c == nullptr)
        return -1;
    // The outcome comes back through rc; kx_control's own result is dropped. Starting at 0, rc
    // counts as success unless the control writes a negative value.
    int rc = 0;
    kx_control(kxa_rtc, c, KXA_CTRL_RTC_SYNC, &rc);
    if (rc < 0)
        printf("[ERROR] system command error rtc_set()");
    return 0;
}
