/*
 * io.led.cpp - the status LEDs over the kxa_led table.
 *
 * Callers: io_open_all / io_close, the power loop and start-up (led_mode:
 * on while recording normally, blinking in parking).
 */
#include "io.led.h"

#include "ViduLog.h"
#include "commonipc.h"
#include "kxa_led.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kTraceModule = 2;
constexpr int kBlinkPeriodMs = 2000;

// It is set only after the device has been opened and configured, so a thread that loads a
// non-null pointer with acquire sees a finished context.
std::atomic<KXA_LED_CTX *> g_led{nullptr};

// On a null handle it prints the calling function's name, which the LED calls pass in as __func__;
// they then return -1 without touching the table.
KXA_LED_CTX *handle(const char *op)
{
    KXA_LED_CTX *c = g_led.load(std::memory_order_acquire);
    if (c == nullptr)
        printf("[ERROR] ctx NULL %s() ", op);
    return c;
}

#define LED_TRACE() BL_Trace(__FILE__, __LINE__, __func__, kTraceModule, 2, "%s %s %d\n", __FILE__, __func__, __LINE__)

} // namespace

int open_led(void)
{
    LED_TRACE();
    if (g_led.load() != nullptr)
        return 0;
    auto *c = static_cast<KXA_LED_CTX *>(malloc(static_cast<size_t>(kxa_led.ctxsize)));
    if (c == nullptr) {
        dbgMsg(2, "[%s:%d(%s):: Fail! malloc, err:%s(%d)]\n", __FILE__, __LINE__, __func__,
               strerror(errno), errno);
        return -1;
    }
    kxa_led.open(c);
    // The active level is set before the pointer is published, so no other thread can switch an
    // LED while it is still unset.
    kx_control(kxa_led, c, KXA_CTRL_LED_ACTIVE_LEVEL, 1);
    g_led.store(c, std::memory_order_release);
    return 0;
}

int close_led(void)
{
    LED_TRACE();
    // The exchange takes the pointer out in one step: of two closes at once, one gets the context
    // and frees it, the other gets null and returns -1.
    KXA_LED_CTX *c = g_led.exchange(nullptr);
    if (c == nullptr) {
        printf("[ERROR] ctx NULL %s() ", __func__);
        return -1;
    }
    kxa_led.close(c);
    free(c);
    return 0;
}

int led_on(int n)
{
    LED_TRACE();
    KXA_LED_CTX *c = handle(__func__);
    return c != nullptr ? kx_control(kxa_led, c, KXA_CTRL_LED_ON, n) : -1;
}

int led_off(int n)
{
    LED_TRACE();
    KXA_LED_CTX *c = handle(__func__);
    return c != nullptr ? kx_control(kxa_led, c, KXA_CTRL_LED_OFF, n) : -1;
}

int led_toggle(int n, int period)
{
    LED_TRACE();
    KXA_LED_CTX *c = handle(__func__);
    // One call carries two code and value pairs, the period ahead of the blink that relies on it.
    return c != nullptr ? kx_control(kxa_led, c, KXA_CTRL_LED_PERIOD, period, KXA_CTRL_LED_BLINK, n)
                        : -1;
}

int led_mode(int mode)
{
    BL_Trace(__FILE__, __LINE__, __func__, kTraceModule, 2, "%s %s %d (%d)\n", __FILE__, __func__,
             __LINE__, mode);
    switch (mode) {
    case 1:
    case 3:
        return led_on(0);
    case 2:
        // Mode 2 becomes led_toggle(0, 2000). Modes 4 and 5 report success and leave the LED as
        // the previous mode set it.
        return led_toggle(0, kBlinkPeriodMs);
    case 4:
    case 5:
        return 0;
    default:
        printf("[ERROR] value error [%d] led_mode()\n", mode);
        return -1;
    }
}
