/*
 * kxh_gpio.cpp - the sysfs GPIO pin table.
 *
 * Callers: the device modules of torvan, mculinkd's watchdog, reset and
 * power-enable pins, the updater. No thread of its own; one context per pin.
 *
 * Every message goes to standard error, tagged "[GPIO]" with the step's
 * function and line.
 */
#include "kxh_gpio.h"

#include "kx_board.h"
#include "kx_devmodels.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr const char *kTag = "GPIO";
constexpr const char *kModule = "kxh_gpio";

/* Writes text into a sysfs file; false when it cannot be opened (open_failed
 * set) or the write fails. */
bool sysfs_put(const char *board_path, const char *text, bool &open_failed)
{
    // Cleared first so that a false result has two distinct meanings: flag set, the file did not
    // open; flag clear, the write failed or was short.
    open_failed = false;
    int fd = open(kx_path(board_path).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        open_failed = true;
        return false;
    }
    // The text goes out without its terminator or a newline, and anything but the full length
    // counts as failure.
    size_t len = strlen(text);
    ssize_t n = kx_sysfs_write(fd, text, len);
    close(fd);
    return n == static_cast<ssize_t>(len);
}

// Selects the pin for the later steps, exporting it if its directory is not there yet. Context
// fields change only after everything has worked, so a refused number or a failed export leaves
// the previous pin in use.
int kxh_gpio_kxs5210_pin_set(KXH_GPIO_CTX *ctx, int pin)
{
    if (pin < 0 || pin > KXH_GPIO_MAX_PIN) {
        fprintf(stderr, "[%s] %s(%d): [ERROR] gpio num error unknown number (%d)\n", kTag,
                __func__, __LINE__, pin);
        return -1;
    }
    // Sized like ctx->path, so the memcpy at the end fills that field exactly; the two sizes must
    // stay equal.
    char path[sizeof(ctx->path)];
    snprintf(path, sizeof(path), "/sys/class/gpio/gpio%d", pin);
    // Linux refuses to export a pin that is already exported, so an existing directory is adopted
    // instead of being treated as an error.
    if (access(kx_path(path).c_str(), F_OK) == 0) {
        fprintf(stderr, "[%s] %s(%d):  gpio%d already initialize.\n", kTag, __func__, __LINE__,
                pin);
    } else {
        char num[16];
        snprintf(num, sizeof(num), "%d", pin);
        bool open_failed = false;
        if (!sysfs_put("/sys/class/gpio/export", num, open_failed)) {
            if (open_failed)
                fprintf(stderr, "[%s] %s(%d): [ERROR] cannot export gpio%d\n", kTag, __func__,
                        __LINE__, pin);
            else
                fprintf(stderr, "[%s] %s(%d): [ERROR] cannot write gpio%d export file!\n", kTag,
                        __func__, __LINE__, pin);
            return -1;
        }
    }
    memcpy(ctx->path, path, sizeof(path));
    ctx->pin = pin;
    return 0;
}

// Needs a pin from an earlier PIN step. On Linux, writing "out" starts the pin low, so a list that
// wants a high output gives DIRECTION 1 first and SET_VALUE 1 after it.
int kxh_gpio_kxs5210_direction(KXH_GPIO_CTX *ctx, int direction)
{
    if (ctx->pin < 0) {
        fprintf(stderr, "[%s] %s(%d): [ERROR] gpio pin not setting \n", kTag, __func__, __LINE__);
        return -1;
    }
    if (direction != 0 && direction != 1) {
        fprintf(stderr, "[%s] %s(%d): [ERROR] direction command error [%d] [%d]\n", kTag,
                __func__, __LINE__, direction, ctx->pin);
        return -1;
    }
    // Left as a board path, because sysfs_put applies kx_path itself.
    std::string file = std::string(ctx->path) + "/direction";
    bool open_failed = false;
    if (!sysfs_put(file.c_str(), direction ? "out" : "in", open_failed)) {
        if (open_failed)
            fprintf(stderr, "[%s] %s(%d): [ERROR] direction read faile \n", kTag, __func__,
                    __LINE__);
        else
            fprintf(stderr, "[%s] %s(%d): [ERROR] direction write faile \n", kTag, __func__,
                    __LINE__);
        return -1;
    }
    // Recorded only after the write has worked, so the field keeps the last direction that was
    // accepted.
    ctx->direction = direction;
    return 0;
}

// Drives the pin to 0 or 1 and refuses other numbers before touching the file. The toggle step
// uses it too, after reducing its value to 0 or 1.
int kxh_gpio_kxs5210_set_value(KXH_GPIO_CTX *ctx, int value)
{
    if (ctx->pin < 0) {
        fprintf(stderr, "[%s] %s(%d): [ERROR] gpio pin not setting \n", kTag, __func__, __LINE__);
        return -1;
    }
    if (value != 0 && value != 1) {
        fprintf(stderr, "[%s] %s(%d): [ERROR] wrong set_value [%d] \n", kTag, __func__, __LINE__,
                value);
        return -1;
    }
    // Mapped here because this function opens the file itself instead of going through sysfs_put.
    std::string file = kx_path(std::string(ctx->path) + "/value");
    int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "[%s] %s(%d): [ERROR] cannot open gpio%d value!\n", kTag, __func__,
                __LINE__, ctx->pin);
        return -1;
    }
    const char *text = value ? "1" : "0";
    ssize_t n = kx_sysfs_write(fd, text, 1);
    close(fd);
    if (n != 1) {
        fprintf(stderr, "[%s] %s(%d): [ERROR] cannot write gpio%d value!\n", kTag, __func__,
                __LINE__, ctx->pin);
        return -1;
    }
    return 0;
}

// Returns the number found in the value file, or -1 when no pin is set or nothing could be read.
// The number is not limited to 0 and 1, so callers that compute with it have to check it, as the
// toggle step does.
int kxh_gpio_kxs5210_get_value(KXH_GPIO_CTX *ctx)
{
    if (ctx->pin < 0) {
        fprintf(stderr, "[%s] %s(%d): %s %d %s  [ERROR] gpio pin not setting \n", kTag, __func__,
                __LINE__, kModule, __LINE__, __func__);
        return -1;
    }
    std::string file = kx_path(std::string(ctx->path) + "/value");
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    char text[66] = "";
    // At most 65 of the 66 bytes are read, which leaves room for the terminator set at text[n].
    ssize_t n = fd < 0 ? -1 : read(fd, text, 65);
    if (fd >= 0)
        close(fd);
    // An empty file gives n = 0 and counts as a failure, not as level 0.
    if (n <= 0) {
        fprintf(stderr, "[%s] %s(%d): [ERROR] cannot read gpio%d value!\n", kTag, __func__,
                __LINE__, ctx->pin);
        return -1;
    }
    text[n] = '\0';
    // atoi stops at the newline, so "1\n" gives 1.
    return atoi(text);
}

int kxh_gpio_open(void *ctx)
{
    auto *c = static_cast<KXH_GPIO_CTX *>(ctx);
    memset(c, 0, sizeof(*c));
    // Zeroing alone would select pin 0, which is a valid number; -1 is what the steps test for to
    // see that no pin is set.
    c->pin = -1;
    return 0;
}

// Unexports by pin number, so it ends the pin for every context that adopted it, not just this
// one. The context itself is left as it was; freeing it is up to the caller.
int kxh_gpio_close(void *ctx)
{
    auto *c = static_cast<KXH_GPIO_CTX *>(ctx);
    char num[16];
    snprintf(num, sizeof(num), "%d", c->pin);
    bool open_failed = false;
    if (!sysfs_put("/sys/class/gpio/unexport", num, open_failed)) {
        if (open_failed)
            printf("cannot unexport gpio%d\n", c->pin);
        else
            printf("cannot write gpio%d unexport file!\n", c->pin);
        return -1;
    }
    return 0;
}

// Runs the steps in list order and does not stop at a failure. The result is that of the last PIN,
// DIRECTION or SET_VALUE step, or 0 if there was none, so a caller that must know about one step
// gives it a list of its own.
int kxh_gpio_control(void *ctx, ...)
{
    auto *c = static_cast<KXH_GPIO_CTX *>(ctx);
    va_list ap;
    va_start(ap, ctx);
    intptr_t code = kx_ctrl_next(ap);
    // An empty list passes this test, as its first code 0 is below the limit, and ends the loop at
    // once with 0.
    if (c == nullptr || code < 0 || code >= KXH_CTRL_GPIO_MAX) {
        va_end(ap);
        return 0;
    }

    int status = 0;
    // Each handled case has to take exactly one word before the next code is read; a case that
    // took none or two would make values be read as codes from there on.
    for (; code != KXH_CTRL_GPIO_END; code = kx_ctrl_next(ap)) {
        switch (code) {
        case KXH_CTRL_GPIO_PIN:
            status = kxh_gpio_kxs5210_pin_set(c, static_cast<int>(kx_ctrl_next(ap)));
            break;
        case KXH_CTRL_GPIO_DIRECTION:
            status = kxh_gpio_kxs5210_direction(c, static_cast<int>(kx_ctrl_next(ap)));
            break;
        case KXH_CTRL_GPIO_GET_VALUE: {
            // The value is taken before the pin is read and even when it is null, so the list
            // stays in step.
            int *out = reinterpret_cast<int *>(kx_ctrl_next(ap));
            int v = kxh_gpio_kxs5210_get_value(c);
            if (out != nullptr)
                *out = v;
            break;
        }
        case KXH_CTRL_GPIO_SET_VALUE:
            status = kxh_gpio_kxs5210_set_value(c, static_cast<int>(kx_ctrl_next(ap)));
            break;
        case KXH_CTRL_GPIO_TOGGLE:
            // The word is consumed by the test itself, so a toggle of 0 still uses up its value.
            if (kx_ctrl_next(ap) != 0) {
                int v = kxh_gpio_kxs5210_get_value(c);
                // Levels 0 and 1 are swapped by 1 - v. Any other reading, such as 7 or the -1 of a
                // failed read, leads to a write of 0.
                kxh_gpio_kxs5210_set_value(c, (v == 0 || v == 1) ? 1 - v : 0);
            }
            break;
        default: /* at or above the range: skipped, no value taken */
            break;
        }
    }
    va_end(ap);
    return status;
}

} // namespace

// The entries are positional and must follow the member order of KXH_GPIO_OPERATION; open and
// close have the same type, so swapping them would still compile.
const KXH_GPIO_OPERATION kxh_gpio = {
    "kxh_gpio", sizeof(KXH_GPIO_CTX), KXH_CTRL_GPIO_MAX, kxh_gpio_open, kxh_gpio_close,
    kxh_gpio_control,
};
