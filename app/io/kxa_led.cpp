/*
 * kxa_led.cpp - the status LEDs as a device operation table.
 *
 * LED n is "/sys/class/leds/LED%d". The active level says which brightness
 * value lights it: with level 1 the LED is lit by 0 (active low), else by 1.
 */
#include "kxa_led.h"

#include "kx_board.h"
#include "kxa_ctrl.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Control codes become short writes to the LED attribute files, each opened, written and closed
// within the operation. The context carries only the blink period, so the period code must come
// before the blink code that uses it. The active level lives here instead, atomic because contexts
// on different threads may share it, and a change affects later on and off writes for every LED.
// File errors are printed and control still returns 0.
std::atomic<int> g_active_level{1}; /* shared by every LED context */

std::string led_attr(int n, const char *attr)
{
    char path[96];
    // An empty attr yields the LED's directory with a trailing slash, which led_blink prints.
    snprintf(path, sizeof(path), "/sys/class/leds/LED%d/%s", n, attr);
    return path;
}

/* Opens an attribute for writing: the descriptor, or -1 after the missing
 * file or open line. */
int open_attr(const std::string &board_path, const char *open_error)
{
    std::string path = kx_path(board_path);
    if (access(path.c_str(), F_OK) != 0) {
        printf("[ERROR] No %s file \n", board_path.c_str());
        return -1;
    }
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    // The text is passed as an argument, not as the format, so a percent sign in it would be
    // harmless.
    if (fd < 0)
        printf("%s", open_error);
    return fd;
}

bool put(int fd, const char *text)
{
    size_t n = strlen(text);
    // A partial write counts as a failure too.
    return write(fd, text, n) == static_cast<ssize_t>(n);
}

void led_on(int n)
{
    char open_error[48];
    snprintf(open_error, sizeof(open_error), "[ERROR] cannot open LED%d\n", n);
    int fd = open_attr(led_attr(n, "brightness"), open_error);
    if (fd < 0)
        return;
    // The unlit value is written first and the lit one second: "1" then "0" at active level 1, "0"
    // then "1" otherwise. One of the two is always 0, and Linux removes an LED's trigger when 0 is
    // written to brightness, so this also ends a blink.
    const char *off = g_active_level.load() == 1 ? "1" : "0";
    const char *on = g_active_level.load() == 1 ? "0" : "1";
    if (!put(fd, off))
        printf("[ERROR] cannot write LED%d brightness file!led_on 0 \n", n);
    // Rewinds so that the second value replaces the first and does not follow it.
    lseek(fd, 0, SEEK_SET);
    if (!put(fd, on))
        printf("[ERROR] cannot write LED%d brightness file!led_on 1\n", n);
    close(fd);
}

void led_off(int n)
{
    char open_error[48];
    snprintf(open_error, sizeof(open_error), "[ERROR] cannot open LED%d\n", n);
    int fd = open_attr(led_attr(n, "brightness"), open_error);
    if (fd < 0)
        return;
    if (!put(fd, g_active_level.load() == 1 ? "1" : "0"))
        printf("[ERROR] cannot write LED%d brightness file!kxa_led_off\n", n);
    close(fd);
}

void led_blink(int n, int period)
{
    printf("LED path = [%s] \n", led_attr(n, "").c_str());
    int fd = open_attr(led_attr(n, "trigger"), "[ERROR] cannot open trigger");
    if (fd < 0)
        return;
    // This has to come first, because the kernel creates delay_off and delay_on only once the
    // timer trigger is selected.
    if (write(fd, "timer", 5) != 5)
        printf("[ERROR] %s::%d >>> cannot write timer!\n", __FILE__, __LINE__);
    close(fd);
    char text[16];
    // The same time goes to both delays, so a period of 500 means 500 ms lit and 500 ms dark, a
    // full cycle of one second. With equal halves the active level makes no difference.
    snprintf(text, sizeof(text), "%d", period);
    fd = open_attr(led_attr(n, "delay_off"), "[ERROR] cannot open delay_off");
    if (fd < 0)
        return;
    if (!put(fd, text))
        printf("[ERROR] cannot write delay_off file!");
    close(fd);
    fd = open_attr(led_attr(n, "delay_on"), "[ERROR] cannot open delay_on");
    if (fd < 0)
        return;
    if (!put(fd, text))
        printf("[ERROR] cannot write delay_on file!");
    close(fd);
}

int kxa_led_open(void *ctx)
{
    if (ctx == nullptr)
        return -1;
    memset(ctx, 0, sizeof(KXA_LED_CTX));
    return 0;
}

int kxa_led_close(void *)
{
    // Nothing to release, as no descriptor outlives the operation that opened it.
    return 0;
}

int kxa_led_control(void *ctx, ...)
{
    auto *c = static_cast<KXA_LED_CTX *>(ctx);
    va_list ap;
    va_start(ap, ctx);
    intptr_t code = kx_ctrl_next(ap);
    if (c == nullptr || code < 0 || code >= KXA_CTRL_LED_MAX) {
        va_end(ap);
        return -1;
    }
    for (; code != KXA_CTRL_LED_END; code = kx_ctrl_next(ap)) {
        switch (code) {
        case KXA_CTRL_LED_ACTIVE_LEVEL:
            // The value is not range-checked; anything other than 1 is treated as active high.
            g_active_level.store(static_cast<int>(kx_ctrl_next(ap)));
            break;
        case KXA_CTRL_LED_ON:
            led_on(static_cast<int>(kx_ctrl_next(ap)));
            break;
        case KXA_CTRL_LED_OFF:
            led_off(static_cast<int>(kx_ctrl_next(ap)));
            break;
        case KXA_CTRL_LED_PERIOD:
            c->period = static_cast<int>(kx_ctrl_next(ap));
            break;
        case KXA_CTRL_LED_BLINK:
            // Uses the period from this list or an earlier call: PERIOD, 500, BLINK, 2 blinks LED2
            // at 500 ms. After open it is 0 until set.
            led_blink(static_cast<int>(kx_ctrl_next(ap)), c->period);
            break;
        default:
            KXA_BAD_CTRL(code, KXA_CTRL_LED, 0);
            break;
        }
    }
    va_end(ap);
    return 0;
}

} // namespace

const KXA_LED_OPERATION kxa_led = {
    "kxa_led", sizeof(KXA_LED_CTX), KXA_CTRL_LED_MAX, kxa_led_open, kxa_led_close, kxa_led_control,
};
