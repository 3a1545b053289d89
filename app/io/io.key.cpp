/*
 * io.key.cpp - the keypad over the kxa_key table, the system's key callback
 * and the key mask.
 *
 * Callers: io_open_all / io_close; the key thread calls key_callback, which
 * turns key presses into keypad events for the event manager.
 */
#include "io.key.h"

#include "ViduLog.h"
#include "app_blackbox.h"
#include "event.manager.h"
#include "kxa_key.h"
#include "micom.receiver.h"
#include "share.manager.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kIntervalUs = 20000;

// Non-null from open_key until close_key; the operations below reach the device through it.
std::atomic<KXA_KEY_CTX *> g_key{nullptr};
std::atomic<uint32_t> s_key_mask{0};

// Gives the open context, or logs the name of the calling operation and returns null, which the
// callers turn into -1.
KXA_KEY_CTX *handle(const char *op)
{
    KXA_KEY_CTX *c = g_key.load(std::memory_order_acquire);
    if (c == nullptr)
        printf("[ERROR] ctx NULL %s() ", op);
    return c;
}

} // namespace

// 0 stands for a code without a keypad value, and key_callback drops such a key.
int key_value(int code)
{
    switch (code) {
    case KEY_CODE_LIVE_MENU: return KEYPAD_LIVE_MENU;
    case KEY_CODE_MANUAL_EVENT: return KEYPAD_MANUAL_EVENT;
    case KEY_CODE_VOLUME_UP: return KEYPAD_VOLUME_UP;
    case KEY_CODE_VOLUME_DOWN: return KEYPAD_VOLUME_DOWN;
    default: return 0;
    }
}

int open_key(void)
{
    if (g_key.load() != nullptr)
        return 0;
    auto *c = static_cast<KXA_KEY_CTX *>(malloc(static_cast<size_t>(kxa_key.ctxsize)));
    if (c == nullptr) {
        dbgMsg(2, "[%s:%d(%s):: Fail! malloc, err:%s(%d)]\n", __FILE__, __LINE__, __func__,
               strerror(errno), errno);
        return -1;
    }
    kxa_key.open(c, "Keypad");
    c->interval_us = kIntervalUs;
    // Preset to -1, so a start that never reports back counts as failed.
    int started = -1;
    kx_control(kxa_key, c, KXA_CTRL_KEY_CALLBACK, key_callback, KXA_CTRL_KEY_INTERVAL, kIntervalUs,
               KXA_CTRL_KEY_START, &started, KXA_CTRL_KEY_MONITORING, 1);
    g_key.store(c, std::memory_order_release);
    if (started != 0) {
        printf("[ERROR] key thread create faile ");
        return -1;
    }
    return 0;
}

int close_key(void)
{
    KXA_KEY_CTX *c = handle(__func__);
    if (c == nullptr)
        return -1;
    int stopped = -1;
    kx_control(kxa_key, c, KXA_CTRL_KEY_STOP, &stopped);
    // When the thread does not stop, the context stays in g_key and is not freed, since the thread
    // may still be using it; close_key can then be called again.
    if (stopped < 0) {
        printf("[ERROR] key thread join fail ");
        return -1;
    }
    g_key.store(nullptr);
    kxa_key.close(c); /* waits for the thread */
    free(c);
    return 0;
}

int key_intaval_set(int us)
{
    KXA_KEY_CTX *c = handle(__func__);
    if (c == nullptr)
        return -1;
    if (us < 0)
        printf("[ERROR] value error [%d] key_intaval_set()\n", us);
    return kx_control(kxa_key, c, KXA_CTRL_KEY_INTERVAL, us);
}

int key_monitoring_start(void)
{
    KXA_KEY_CTX *c = handle(__func__);
    return c != nullptr ? kx_control(kxa_key, c, KXA_CTRL_KEY_MONITORING, 1) : -1;
}

int key_monitoring_stop(void)
{
    KXA_KEY_CTX *c = handle(__func__);
    return c != nullptr ? kx_control(kxa_key, c, KXA_CTRL_KEY_MONITORING, 0) : -1;
}

// Runs on the key thread. Returns 0 for handled and ignored keys alike; -1 comes only from the
// menu key in mode 0.
int key_callback(int code, int status)
{
    int value = key_value(code);
    if (value == 0) {
        printf("[ERROR] %s::%d >>> Unknown key key_function = [0x%o]\n", __FILE__, __LINE__, code);
        return 0;
    }
    if (code == KEY_CODE_LIVE_MENU) {
        // A long press of the menu key is dropped silently, while for the other keys it ends in
        // the error line further down.
        if (status == KXA_KEY_LONG)
            return 0;
        if (status != KXA_KEY_SHORT) {
            printf("[ERROR] %s::%d >>> value error key status = [%d]\n", __FILE__, __LINE__, status);
            return 0;
        }
        // Shared before the USB and power checks, so the key status is updated even when no event
        // is posted.
        update_keystatus_share(value);
        if (BBoxAppGetMode() == 0 && BBoxAppIsSystemReady() != 0)
            return -1;
        // The menu key needs power status 1 exactly, the other keys any status but 0: at status 2
        // a volume key is posted and the menu key is not.
        if (get_bUsbConnect() || get_mcu_power_status() != 1)
            return 0;
        EventPostKeypad(value);
        return 0;
    }
    if (status != KXA_KEY_SHORT) {
        printf("[ERROR] %s::%d >>> value error key status = [%d]\n", __FILE__, __LINE__, status);
        return 0;
    }
    update_keystatus_share(value);
    if (get_bUsbConnect() || get_mcu_power_status() == 0)
        return 0;
    EventPostKeypad(value);
    return 0;
}

// fetch_or returns the mask as it was, so the bits are added again to return the new one: 0x1 with
// 0x4 set gives 0x5.
uint32_t key_mask_set(uint32_t bits)
{
    return s_key_mask.fetch_or(bits) | bits;
}

// Returns the mask after clearing: 0x5 without 0x1 gives 0x4.
uint32_t key_mask_clear(uint32_t bits)
{
    return s_key_mask.fetch_and(~bits) & ~bits;
}

// Returns the matching bits, not 0 or 1: a mask of 0x5 tested with 0x6 gives 0x4.
uint32_t key_mask_test(uint32_t bits)
{
    return s_key_mask.load() & bits;
}
