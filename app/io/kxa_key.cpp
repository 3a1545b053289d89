/*
 * kxa_key.cpp - the keypad as a device operation table.
 *
 * The keypad is found by name in /proc/bus/input/devices and read as a
 * stream of input events. The monitoring thread classifies each press: the
 * key still held after 600 ms is a long press, released before a short one;
 * releases themselves are not reported.
 *
 * DESIGN: the thread waits for events in bounded polls so that it sees its
 * flags cleared; stopping probes it as the other device threads are
 * probed, and closing waits for it to end, so the context is never freed
 * under a running thread.
 */
#include "kxa_key.h"

#include "ViduLog.h"
#include "kx_board.h"
#include "kxa_ctrl.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Presses travel from the input device to the caller's callback on one worker thread, which shares
// the context with the control codes. Open finds and opens the device, the start code creates the
// thread, and the monitoring code lets it leave its idle loop and read. The flags, interval and
// callback pass between threads through atomic loads and stores, so they may change while the
// thread runs. Stop only asks the thread to end, while close also joins it and then releases the
// descriptor. The constant below bounds each wait for a key, so a cleared flag is noticed within
// about 100 ms plus the interval.
constexpr int kFlagPollMs = 100;

// The context holds plain ints, so that open can clear it with memset. These two helpers supply
// the atomicity: an acquire load here sees what was written before the matching release store.
int load(const int &w)
{
    return __atomic_load_n(&w, __ATOMIC_ACQUIRE);
}

void store(int &w, int v)
{
    __atomic_store_n(&w, v, __ATOMIC_RELEASE);
}

/* Waits up to ms for the device to become readable: 1 readable, 0 not, -1. */
int wait_readable(int fd, int ms)
{
    struct pollfd p = {fd, POLLIN, 0};
    int rc = poll(&p, 1, ms);
    if (rc < 0)
        return errno == EINTR ? 0 : -1;
    // A wakeup without POLLIN, such as a hangup or device error, counts as -1, not as readable.
    return rc > 0 && (p.revents & POLLIN) ? 1 : (rc > 0 ? -1 : 0);
}

void *t_key_monitoring(void *arg)
{
    auto *c = static_cast<KXA_KEY_CTX *>(arg);
    dbgMsg(5, "[%s:%d(%s):: Thread start! tid:%ld ########]\n", __FILE__, __LINE__, __func__,
           static_cast<long>(syscall(SYS_gettid)));
    if (c->fd < 0) {
        printf("[ERROR] can not dev open t_key_monitoring()");
        return nullptr;
    }
    for (;;) {
        // With monitoring off the thread only wakes once a second, so switching it on, or ending
        // the thread from here, can take up to a second.
        while (load(c->monitoring) == 0) {
            if (load(c->running) == 0) {
                printf("%s::%d >>>>>> t_key_monitoring return : [%d] \n", __FILE__, __LINE__, 0);
                return nullptr;
            }
            sleep(1);
        }
        int ready = wait_readable(c->fd, kFlagPollMs);
        if (ready > 0) {
            // There is room for two events because a key change is normally followed by a sync
            // event. Only the first one is examined.
            struct input_event ev[2];
            ssize_t n = read(c->fd, ev, sizeof(ev));
            if (n >= static_cast<ssize_t>(sizeof(ev[0])) && ev[0].type == EV_KEY && ev[0].value != 0) {
                int status;
                // The press is timed by waiting for the next event. A release after 200 ms makes
                // the device readable and gives a short press; 600 ms of silence gives a long one,
                // reported while the key is still down. The release stays queued and is dropped on
                // a later pass, because its value is 0.
                int held = wait_readable(c->fd, KXA_KEY_LONG_MS);
                if (held == 0) {
                    status = KXA_KEY_LONG;
                } else if (held > 0) {
                    status = KXA_KEY_SHORT;
                } else {
                    status = KXA_KEY_ERROR;
                    printf("%s::%d >>>>>> key status error : [%d] \n", __FILE__, __LINE__, errno);
                }
                // The pointer is copied once, so the null test and the call use the same function
                // even if control replaces it in between. The callback runs on this thread and
                // holds up further key reading until it returns.
                KXA_KEY_CALLBACK cb = __atomic_load_n(&c->callback, __ATOMIC_ACQUIRE);
                if (cb != nullptr)
                    cb(ev[0].code, status);
            }
        }
        // A negative interval becomes 0, since conversion to the unsigned argument would turn it
        // into a huge delay.
        usleep(static_cast<useconds_t>(load(c->interval_us) > 0 ? load(c->interval_us) : 0));
        if (load(c->running) == 0) {
            printf("%s::%d >>>>>> t_key_monitoring end : [%d] \n", __FILE__, __LINE__, 0);
            return nullptr;
        }
    }
}

int kxa_key_pin_open(void *ctx, const char *pattern)
{
    auto *c = static_cast<KXA_KEY_CTX *>(ctx);
    if (c == nullptr)
        return -1;
    // This wipes the thread handle and flags, so a context whose thread is still running must be
    // closed before it is opened again.
    memset(c, 0, sizeof(*c));
    // Zero is a valid descriptor, so -1 has to mark "not open" for close and the thread.
    c->fd = -1;
    int event = key_input_device_serch(pattern != nullptr ? pattern : "");
    char board_path[32];
    snprintf(board_path, sizeof(board_path), "/dev/input/event%d", event);
    c->fd = open(kx_path(board_path).c_str(), O_RDWR | O_CLOEXEC);
    if (c->fd < 0) {
        printf("[ERROR] can not dev open kxa_key_pin_open()");
        printf("[ERROR] %s::%d >>>> keypad device open faile \n", __FILE__, __LINE__);
        return -1;
    }
    printf("keypad /dev/input/event%d\n", event);
    return 0;
}

int kxa_key_close(void *ctx)
{
    auto *c = static_cast<KXA_KEY_CTX *>(ctx);
    if (c == nullptr)
        return -1;
    if (c->thread_started) {
        store(c->running, 0);
        store(c->monitoring, 1); /* out of its idle wait */
        // The join comes before the descriptor is closed, so the thread cannot poll a closed or
        // reused number. Close must not be called from the key callback, which runs on the thread
        // being joined.
        pthread_join(c->thread, nullptr);
        c->thread_started = 0;
    }
    if (c->fd >= 0) {
        close(c->fd);
        c->fd = -1;
    }
    return 0;
}

void start_thread(KXA_KEY_CTX *c, int *out)
{
    int rc = -1;
    if (!c->thread_started) {
        // Set before the thread exists; otherwise the new thread could read 0 and return at once.
        store(c->running, 1);
        if (pthread_create(&c->thread, nullptr, t_key_monitoring, c) == 0) {
            c->thread_started = 1;
            rc = 0;
        } else {
            printf("[ERROR] key thread create falie ");
        }
    } else {
        rc = 0;
    }
    if (out != nullptr)
        *out = rc;
}

void stop_thread(KXA_KEY_CTX *c, int *out)
{
    // Both flags are cleared and the function returns without waiting, so the thread may still
    // finish its current pass. thread_started stays set, which is how close knows to join it.
    store(c->running, 0);
    store(c->monitoring, 0);
    int rc = -1;
    if (c->thread_started) {
        // Signal 0 delivers nothing and only checks the thread. With no thread started the result
        // stays -1.
        int err = pthread_kill(c->thread, 0);
        if (err == 0) {
            printf("thread kill sucesse [%d]\n", err);
            rc = 0;
        } else if (err == ESRCH) {
            printf("thread not exist [%d]\n", err);
            rc = 0;
        } else if (err == EINVAL) {
            printf("thread already detact [%d]\n", err);
        } else {
            printf("thread kill fail [%d]\n", err);
        }
    }
    if (out != nullptr)
        *out = rc;
}

int kxa_key_control(void *ctx, ...)
{
    auto *c = static_cast<KXA_KEY_CTX *>(ctx);
    va_list ap;
    va_start(ap, ctx);
    intptr_t code = kx_ctrl_next(ap);
    // Only the first code can make the call fail. Later codes outside the known range reach the
    // default branch and the result is still 0.
    if (c == nullptr || code < 0 || code >= KXA_CTRL_KEY_MAX) {
        va_end(ap);
        return -1;
    }
    for (; code != KXA_CTRL_KEY_END; code = kx_ctrl_next(ap)) {
        switch (code) {
        case KXA_CTRL_KEY_CALLBACK:
            __atomic_store_n(&c->callback, reinterpret_cast<KXA_KEY_CALLBACK>(kx_ctrl_next(ap)),
                             __ATOMIC_RELEASE);
            break;
        case KXA_CTRL_KEY_INTERVAL:
            store(c->interval_us, static_cast<int>(kx_ctrl_next(ap)));
            break;
        case KXA_CTRL_KEY_MONITORING:
            store(c->monitoring, static_cast<int>(kx_ctrl_next(ap)));
            break;
        case KXA_CTRL_KEY_START:
            start_thread(c, reinterpret_cast<int *>(kx_ctrl_next(ap)));
            break;
        case KXA_CTRL_KEY_STOP:
            stop_thread(c, reinterpret_cast<int *>(kx_ctrl_next(ap)));
            break;
        default:
            KXA_BAD_CTRL(code, KXA_CTRL_KEY, 0);
            break;
        }
    }
    va_end(ap);
    return 0;
}

} // namespace

int key_input_device_serch(const char *pattern)
{
    const char *devices = "/proc/bus/input/devices";
    std::string path = kx_path(devices);
    if (access(path.c_str(), F_OK) != 0) {
        printf("[ERROR] no devices file!! key_input_device_serch() ");
        return 0;
    }
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr) {
        printf("[ERROR] %s::%d >>> Fopen faile~ keypad device name\n", __FILE__, __LINE__);
        return 0;
    }
    int event = 0;
    bool named = false;
    char line[512];
    while (fgets(line, sizeof(line), f) != nullptr) {
        // The name line comes before the handlers line within a device's entry, so a match is
        // remembered until that line arrives. The match is case-sensitive and the first matching
        // device wins.
        if (strstr(line, "N: Name") != nullptr && strstr(line, pattern) != nullptr) {
            named = true;
        } else if (named && strstr(line, "H: Handlers") != nullptr) {
            const char *at = strstr(line, "event");
            if (at != nullptr) {
                // At most three digits are copied, and the zeroed fourth byte ends the string. "H:
                // Handlers=kbd event12" gives "12" and so 12.
                char digits[4] = {};
                for (int i = 0; i < 3 && at[5 + i] >= '0' && at[5 + i] <= '9'; i++)
                    digits[i] = at[5 + i];
                event = atoi(digits); /* no number after "event": device 0 */
            }
            break;
        }
    }
    fclose(f);
    return event;
}

const KXA_KEY_OPERATION kxa_key = {
    "kxa_key_dev", sizeof(KXA_KEY_CTX), KXA_CTRL_KEY_MAX, kxa_key_pin_open, kxa_key_close,
    kxa_key_control,
};
