/*
 * hlx_hub.cpp - the hub's power switch as a device operation table.
 *
 * Open powers the hub (GPIO 136 = 1) in one open-control-close of the GPIO
 * table, close switches it off the same way; the pin keeps its level in
 * between. Codes 1 and 2 reach the pin only while someone else keeps it
 * exported.
 */
#include "hlx_hub.h"

#include "ViduLog.h"
#include "kxa_ctrl.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Turns a single GPIO pin into a device with open, close and control calls. Opening allocates a
// GPIO context, fills in pin and direction and drives the pin to 1; closing drives it to 0 and
// only then frees that context. Both go through drive(), which also records the level in state.
// The control call does not open the GPIO table itself; it sends its requests to the context that
// drive() has already closed. A null gpio pointer marks a device that is not open, and the
// functions test for it.
void drive(HLX_HUB_CTX *c, int value)
{
    kxh_gpio.open(c->gpio);
    kx_control(kxh_gpio, c->gpio, KXH_CTRL_GPIO_PIN, c->pin, KXH_CTRL_GPIO_DIRECTION, c->direction,
               KXH_CTRL_GPIO_SET_VALUE, value);
    kxh_gpio.close(c->gpio);
    c->state = value;
}

int HLX_HUB_pin_open(void *ctx)
{
    auto *c = static_cast<HLX_HUB_CTX *>(ctx);
    if (c == nullptr)
        return -1;
    // The caller's memory may hold anything before this point, so it is cleared first; gpio is
    // then null until the allocation succeeds.
    memset(c, 0, sizeof(*c));
    c->gpio = static_cast<KXH_GPIO_CTX *>(malloc(sizeof(KXH_GPIO_CTX)));
    if (c->gpio == nullptr) {
        dbgMsg(2, "[%s:%d(%s):: Fail! malloc, err:%s(%d)]\n", __FILE__, __LINE__,
               "HLX_HUB_pin_open", strerror(errno), errno);
        return 0;
    }
    // Pin and direction must be set before drive(), which passes both to the GPIO table.
    c->pin = HLX_HUB_POWER_PIN;
    c->direction = 1;
    drive(c, 1);
    return 0;
}

int HLX_HUB_close(void *ctx)
{
    auto *c = static_cast<HLX_HUB_CTX *>(ctx);
    if (c == nullptr || c->gpio == nullptr) {
        printf("[ERROR] pin not allocated : ctx ");
        return 0;
    }
    // The pin is driven through c->gpio, so this has to happen before the free.
    drive(c, 0);
    free(c->gpio);
    // Without this, a second close or a later control call would use freed memory.
    c->gpio = nullptr;
    return 0;
}

int HLX_HUB_control(void *ctx, ...)
{
    auto *c = static_cast<HLX_HUB_CTX *>(ctx);
    va_list ap;
    va_start(ap, ctx);
    intptr_t code = kx_ctrl_next(ap);
    // Only the first code is refused with -1. A bad code further along the list reaches the
    // default branch below.
    if (c == nullptr || code < 0 || code >= HLX_CTRL_HUB_MAX) {
        va_end(ap);
        return -1;
    }
    // The list alternates code and value and must end with code 0. Each case has to take exactly
    // one value, or the next value would be read as a code.
    for (; code != HLX_CTRL_HUB_END; code = kx_ctrl_next(ap)) {
        switch (code) {
        case HLX_CTRL_HUB_POWER: {
            int on = static_cast<int>(kx_ctrl_next(ap));
            // Any other flag leaves state as it was, and the old level is then written to the pin
            // again.
            if (on == 0 || on == 1)
                c->state = on;
            else
                printf("[ERROR] %s::%d >>> Unknown hub on off flag = [%d] \n", "HLX_HUB_setting",
                       __LINE__, on);
            if (c->gpio != nullptr)
                kx_control(kxh_gpio, c->gpio, KXH_CTRL_GPIO_SET_VALUE, c->state);
            break;
        }
        case HLX_CTRL_HUB_STATE: {
            int *out = reinterpret_cast<int *>(kx_ctrl_next(ap));
            // Stays -1 for the caller when there is no GPIO context to ask.
            int v = -1;
            if (c->gpio != nullptr)
                kx_control(kxh_gpio, c->gpio, KXH_CTRL_GPIO_GET_VALUE, &v);
            if (out != nullptr)
                *out = v;
            break;
        }
        default:
            KXA_BAD_CTRL(code, HLX_CTRL_HUB, 1);
            break;
        }
    }
    va_end(ap);
    return 0;
}

} // namespace

const HLX_HUB_OPERATION hlx_hub = {
    "HLX_HUB", sizeof(HLX_HUB_CTX), HLX_CTRL_HUB_MAX, HLX_HUB_pin_open, HLX_HUB_close,
    HLX_HUB_control,
};
