/*
 * kxa_7301.cpp - the rear camera's video receiver (kxp7301) as a device
 * operation table, and the rear camera's detect pin.
 *
 * The receiver is found by the name of its V4L2 sub-device ("kxp7301 3...");
 * its registers are reached over I2C bus 3 (0x33), each exchange between a
 * take and a release of the bus lock that the receiver's driver offers on
 * the sub-device. A monitoring thread reads the detected format once a
 * second while monitoring is on and reports to the callback whether a
 * camera is connected.
 *
 * DESIGN: the thread shares the context with its caller through whole
 * words only. Closing ends the thread and waits for it before the context
 * goes, so a report never reaches a context that was freed.
 */
#include "kxa_rear.h"

#include "ViduLog.h"
#include "commonipc.h"
#include "kx_board.h"
#include "kxa_ctrl.h"
#include "kxh_gpio.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The highest index tried, not a count: the search runs from 0 to 10 inclusive.
constexpr int kMaxSubdevs = 10;
// Set to 0 at the start of each exchange, before the other registers are read.
constexpr uint8_t kRegBank = 0xFF;
constexpr uint8_t kRegFormat = 0xD0;
constexpr uint8_t kRegStatus = 0xB8;
// The one format the monitoring thread accepts; the first report on registering a callback takes
// any single format bit.
constexpr int kConnectedFormat = 4;

/* The receiver's lock device, kept for the whole program once found. */
char g_lock_dev[32];

// Pairs with store(): a thread that sees a stored value also sees what the storing thread wrote
// before it.
int load(const int &word)
{
    return __atomic_load_n(&word, __ATOMIC_ACQUIRE);
}

void store(int &word, int v)
{
    __atomic_store_n(&word, v, __ATOMIC_RELEASE);
}

/* The first sub-device whose name holds the pattern; -1 when none does. */
int kxa_rear7301_search_device(const char *pattern)
{
    for (int n = 0; n <= kMaxSubdevs; n++) {
        char board_path[96];
        snprintf(board_path, sizeof(board_path), "%s/v4l-subdev%d/name", "/sys/class/video4linux", n);
        std::string path = kx_path(board_path);
        // Indexes may have gaps, so a missing entry is skipped and does not end the search.
        if (access(path.c_str(), F_OK) != 0)
            continue;
        FILE *f = fopen(path.c_str(), "r");
        if (f == nullptr) {
            printf("[ERROR] %s::%d >>>>> fopen faile~~~!! \n", __FILE__, __LINE__);
            continue;
        }
        // At most 1024 bytes are read, which leaves the last one for the terminator that strstr
        // needs.
        char text[1025] = {};
        size_t len = fread(text, 1, sizeof(text) - 1, f);
        fclose(f);
        text[len] = '\0';
        if (strstr(text, pattern) != nullptr)
            return n;
    }
    printf("I can't search device name = [%s] \n", pattern);
    return -1;
}

// Needs g_lock_dev, which the table's open fills in. The node is opened and closed for each
// request, so a take and its release use separate descriptors. Returns the request's result, or -1
// when the node cannot be opened.
int bus_lock(int take)
{
    int fd = open(kx_path(g_lock_dev).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        printf("[ERROR] %s::%d >>> fd open FAIL [%s] \n", __FILE__, __LINE__, g_lock_dev);
        return -1;
    }
    int32_t arg = take;
    int rc = kx_ioctl(fd, KXA_REAR_LOCK_REQUEST, &arg);
    close(fd);
    return rc;
}

int kxa_rear7301_i2c_lock(void)
{
    return bus_lock(1);
}

int kxa_rear7301_i2c_unlock(void)
{
    return bus_lock(0);
}

// True for exactly one bit within a byte: 8 passes, while 0 and 3 do not.
bool is_format_bit(int format)
{
    switch (format) {
    case 1: case 2: case 4: case 8: case 16: case 32: case 64: case 128: return true;
    default: return false;
    }
}

// A failed read leaves the previous width and height in place, which are 0 after open. Each size
// code in a control list comes through here, so asking for both costs two bus exchanges.
void kxa_rear7301_output_size_check(KXA_7301_CTX *c)
{
    int format = 0;
    if (c->i2c != nullptr && rear_read_output_size(c->i2c, &format) >= 0)
        kxa_rear7301_format_size(format, &c->width, &c->height);
    printf("rear width %d \n", c->width);
}

/* One monitoring read: connected when both registers were read, the
 * format is exactly 4 and video is present. */
bool read_connected(KXA_7301_CTX *c)
{
    if (c->i2c == nullptr)
        return false;
    uint8_t zero = 0;
    uint8_t status = 1; /* an unread status counts as no video */
    uint8_t format = 0;
    kxa_rear7301_i2c_lock();
    // One control list under one lock: bank 0, then the status register, then the format register.
    int rc = kx_control(kxh_i2c, c->i2c, KXH_CTRL_I2C_REGISTER_ADDRESS, kRegBank, KXH_CTRL_I2C_SET,
                        &zero, KXH_CTRL_I2C_REGISTER_ADDRESS, kRegStatus, KXH_CTRL_I2C_GET, &status,
                        KXH_CTRL_I2C_REGISTER_ADDRESS, kRegFormat, KXH_CTRL_I2C_GET, &format);
    kxa_rear7301_i2c_unlock();
    // Bit 0 of the status is clear when video is present. Format 4 with status 0 is connected;
    // format 4 with status 1, or format 8 with status 0, is not.
    return rc == 0 && format == kConnectedFormat && (status & 1) == 0;
}

// Runs one cycle a second: read, log a change, report, sleep. The callback is called in every
// cycle, while the log lines appear only when the state changes.
void *t_7301_monitoring(void *arg)
{
    auto *c = static_cast<KXA_7301_CTX *>(arg);
    dbgMsg(5, "[%s:%d(%s):: Thread start! tid:%ld ########]\n", __FILE__, __LINE__, __func__,
           static_cast<long>(syscall(SYS_gettid)));
    for (;;) {
        // Only the monitoring flag is looked at here, so clearing the running flag alone does not
        // end a waiting thread.
        while (load(c->monitoring) == 0)
            sleep(1);
        bool connected = read_connected(c);
        // Status is 1 while disconnected and starts at 0, so a camera missing from the first cycle
        // is logged as a disconnect.
        if (!connected && load(c->status) == 0) {
            fprintf(stderr, "[ERROR] %lld %s::%d >>>>> KXA_REAR_DISCONNECT = [%d]\n",
                    static_cast<long long>(DVRGetmsTime()), __FILE__, __LINE__, 1);
            store(c->status, 1);
        } else if (connected && load(c->status) == 1) {
            fprintf(stderr, "[ERROR] %lld %s::%d >>>>> KXA_REAR_CONNECT = [%d]\n",
                    static_cast<long long>(DVRGetmsTime()), __FILE__, __LINE__, 0);
            store(c->status, 0);
        }
        // Loaded afresh each cycle because a control call may replace it meanwhile. It runs on
        // this thread.
        KXA_REAR_CALLBACK cb = __atomic_load_n(&c->callback, __ATOMIC_ACQUIRE);
        if (cb != nullptr)
            cb(connected ? 1 : 0);
        sleep(1);
        // Tested at the end of the cycle, so a thread told to stop may still read and report once
        // more.
        if (load(c->running) == 0) {
            fprintf(stderr, "[%s:%d(%s):: kxp7301 monitoring end]\n", __FILE__, __LINE__, __func__);
            return nullptr;
        }
    }
}

// Returns -1 with the context untouched when an argument is null or no sub-device matches, and -2
// when memory runs out. The context is zeroed without releasing anything, so one in use must be
// closed before it is opened again.
int kxa_7301_device_rear_open(void *ctx, const char *name)
{
    auto *c = static_cast<KXA_7301_CTX *>(ctx);
    if (c == nullptr || name == nullptr)
        return -1;
    char pattern[64];
    // The bus number is part of the pattern: "kxp7301" becomes "kxp7301 3", which matches "kxp7301
    // 3-0033" but not "kxp7301 2-0033".
    snprintf(pattern, sizeof(pattern), "%s %d", name, KXA_REAR_I2C_BUS);
    int n = kxa_rear7301_search_device(pattern);
    if (n < 0) {
        printf("[ERROR] %s::%d >>>>> Can't search 7301 sensor name \n", __FILE__, __LINE__);
        return -1;
    }
    // Must be set before any register is read, since every exchange takes the lock through this
    // path. Index 2 gives "/dev/v4l-subdev2".
    snprintf(g_lock_dev, sizeof(g_lock_dev), "/dev/v4l-subdev%d", n);
    memset(c, 0, sizeof(*c));
    c->i2c = static_cast<KXH_I2C_CTX *>(malloc(static_cast<size_t>(kxh_i2c.ctxsize)));
    if (c->i2c == nullptr) {
        dbgMsg(2, "[%s:%d(%s):: Fail! malloc, err:%s(%d)]\n", __FILE__, __LINE__,
               "kxa_7301_device_rear_open", strerror(errno), errno);
        return -2;
    }
    kxh_i2c.open(c->i2c);
    // Registers are one byte wide here, which matches the single-byte buffers handed to the reads.
    kx_control(kxh_i2c, c->i2c, KXH_CTRL_I2C_REGISTER_DATA_LENGTH, 1, KXH_CTRL_I2C_SET_I2CNUM,
               KXA_REAR_I2C_BUS, KXH_CTRL_I2C_SLAVE_ADDRESS, KXA_REAR_I2C_SLAVE);
    return 0;
}

// Releases what open and control created; the context itself stays with the caller. It must not be
// called from the callback on the monitoring thread, because that thread would be joining itself.
int kxa_7301_device_rear_close(void *ctx)
{
    auto *c = static_cast<KXA_7301_CTX *>(ctx);
    if (c == nullptr)
        return -1;
    if (c->thread_started) {
        /* out of its wait, one last cycle, then it ends */
        store(c->running, 0);
        // Set after the running flag is cleared, so a thread woken by it already sees the request
        // to end. The join can last about two seconds: up to one in the wait and one after the
        // last report.
        store(c->monitoring, 1);
        pthread_join(c->thread, nullptr);
        c->thread_started = 0;
    }
    // Freed only after the join, because the thread's last cycle still reads through it.
    if (c->i2c != nullptr) {
        kxh_i2c.close(c->i2c);
        free(c->i2c);
        c->i2c = nullptr;
    }
    return 0;
}

// Works through a list of codes, each followed by its value if it takes one, up to the end code.
// Only the first code is range-checked here; later unknown ones reach the default case. The result
// is -1 on every path, so callers must judge by the values written.
int kxa_7301_device_rear_control(void *ctx, ...)
{
    auto *c = static_cast<KXA_7301_CTX *>(ctx);
    va_list ap;
    va_start(ap, ctx);
    intptr_t code = kx_ctrl_next(ap);
    if (c == nullptr || code < 0 || code >= KXA_CTRL_REAR_MAX) {
        va_end(ap);
        return -1;
    }
    for (; code != KXA_CTRL_REAR_END; code = kx_ctrl_next(ap)) {
        switch (code) {
        case KXA_CTRL_REAR_GET_CONNECT: {
            // The value is taken from the list before the null test, so the next code is still
            // read from the right place.
            auto cb = reinterpret_cast<KXA_REAR_CALLBACK>(kx_ctrl_next(ap));
            if (cb == nullptr)
                break;
            __atomic_store_n(&c->callback, cb, __ATOMIC_RELEASE);
            int format = 0;
            int rc = c->i2c != nullptr ? rear_read_output_size(c->i2c, &format) : -1;
            // The first report is made on the caller's thread before this control call returns.
            // Format 8 gives 1 here, though the monitoring thread will report 0 for it.
            cb(rc >= 0 && is_format_bit(format) ? 1 : 0);
            // A later registration replaces the callback and reports again, but keeps the thread
            // already running.
            if (!c->thread_started) {
                // Set before the thread exists; otherwise it could find 0 and end after its first
                // cycle.
                store(c->running, 1);
                if (pthread_create(&c->thread, nullptr, t_7301_monitoring, c) != 0)
                    printf("[ERROR] %s::%d >> 7301 thread create falie \n", __FILE__, __LINE__);
                else
                    c->thread_started = 1;
            }
            break;
        }
        case KXA_CTRL_REAR_GET_WIDTH:
        case KXA_CTRL_REAR_GET_HEIGHT: {
            int *out = reinterpret_cast<int *>(kx_ctrl_next(ap));
            kxa_rear7301_output_size_check(c);
            if (out != nullptr)
                *out = code == KXA_CTRL_REAR_GET_WIDTH ? c->width : c->height;
            break;
        }
        case KXA_CTRL_REAR_MONITORING_START:
            // Only sets the flag. A waiting thread notices it within about a second, and switching
            // off lets a cycle already under way finish and report.
            store(c->monitoring, static_cast<int>(kx_ctrl_next(ap)));
            break;
        // Takes no value, so the next word is read as a code; the 5502 and 5540 tables read a data
        // pointer for this same code.
        case KXA_CTRL_REAR_REG_SET:
            printf("[ERROR]  %s::%d >>> KXA_CTRL_REAR_REG_SET not supported \n", __FILE__, __LINE__);
            break;
        case KXA_CTRL_REAR_RUNNING:
            // A 0 ends the thread after its current cycle, provided monitoring is on. The started
            // mark stays set, so close still joins it.
            store(c->running, static_cast<int>(kx_ctrl_next(ap)));
            break;
        default:
            KXA_BAD_CTRL(code, KXA_CTRL_REAR, 0);
            break;
        }
    }
    va_end(ap);
    return -1;
}

} // namespace

const KXA_REAR_OPERATION kxa_7301_device_rear = {
    "kxa_7301_device", sizeof(KXA_7301_CTX), KXA_CTRL_REAR_MAX, kxa_7301_device_rear_open,
    kxa_7301_device_rear_close, kxa_7301_device_rear_control,
};

// Anything but a single known format bit gives 0 x 0. Both pointers are written unconditionally
// and must not be null.
void kxa_rear7301_format_size(int format, int *width, int *height)
{
    int w = 0, h = 0;
    switch (format) {
    case 1: w = 640; h = 480; break;
    case 2: w = 768; h = 576; break;
    case 4: case 8: case 16: case 32: w = 1280; h = 720; break;
    case 64: case 128: w = 1920; h = 1080; break;
    default: break;
    }
    *width = w;
    *height = h;
}

// The format is written even when the read fails, so the result has to be checked before it is
// used. The lock path must already have been set by open.
int rear_read_output_size(KXH_I2C_CTX *i2c, int *format)
{
    uint8_t zero = 0;
    uint8_t byte = 0;
    kxa_rear7301_i2c_lock();
    int rc = kx_control(kxh_i2c, i2c, KXH_CTRL_I2C_REGISTER_ADDRESS, kRegBank, KXH_CTRL_I2C_SET, &zero,
                        KXH_CTRL_I2C_REGISTER_ADDRESS, kRegFormat, KXH_CTRL_I2C_GET, &byte);
    kxa_rear7301_i2c_unlock();
    *format = byte;
    return rc;
}

int rearcam_detection_status(void)
{
    static KXH_GPIO_CTX *gpio = nullptr; /* allocated on first use and kept */
    if (gpio == nullptr) {
        gpio = static_cast<KXH_GPIO_CTX *>(malloc(static_cast<size_t>(kxh_gpio.ctxsize)));
        if (gpio == nullptr) {
            dbgMsg(2, "[%s:%d(%s):: Fail! malloc, err:%s(%d)]\n", __FILE__, __LINE__, __func__,
                   strerror(errno), errno);
            return -1;
        }
    }
    // Stays -1 if the read stores nothing, so callers can tell that from a pin level of 0 or 1.
    int value = -1;
    kxh_gpio.open(gpio);
    kx_control(kxh_gpio, gpio, KXH_CTRL_GPIO_PIN, KXA_REAR_DETECT_PIN, KXH_CTRL_GPIO_DIRECTION, 0,
               KXH_CTRL_GPIO_GET_VALUE, &value);
    kxh_gpio.close(gpio);
    return value;
}
