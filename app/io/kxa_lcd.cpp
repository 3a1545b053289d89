/*
 * kxa_lcd.cpp - the LCD backlight and brightness as a device operation table.
 *
 * The backlight is GPIO 144 (1 on), exported at open and kept exported; the
 * brightness is the PWM backlight's sysfs attribute, 0 to 128.
 */
#include "kxa_lcd.h"

#include "ViduLog.h"
#include "kx_board.h"
#include "kxa_ctrl.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Two separate paths serve the display: the backlight goes through the GPIO table with a context
// of its own, while the brightness is written straight to a file and uses nothing from the
// context. Open allocates the GPIO context and lights the backlight, and close releases it. Open
// has to come first, because control tests the pointer that open sets. Problems with a value or a
// file are printed and do not change control's result.
int pin_write(KXA_LCD_CTX *c, int value)
{
    return kx_control(kxh_gpio, c->gpio, KXH_CTRL_GPIO_SET_VALUE, value);
}

void set_brightness(int level)
{
    // Values are clamped, not refused: -5 is written as 0, 60 as 60 and 200 as 128. At most three
    // digits remain, which fits the small text buffer.
    if (level < 1)
        level = 0;
    if (level > 128)
        level = 128;
    std::string path = kx_path(KXA_LCD_BRIGHTNESS_FILE);
    if (access(path.c_str(), F_OK) != 0) {
        printf("[ERROR] %s::%d >>> No brightness file \n", __FILE__, __LINE__);
        return;
    }
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        printf("[ERROR] cannot open brightness file");
        return;
    }
    char text[8];
    int n = snprintf(text, sizeof(text), "%d", level);
    if (write(fd, text, static_cast<size_t>(n)) != n)
        printf("[ERROR] %s::%d >>> cannot write %d brightness file!\n", __FILE__, __LINE__, level);
    close(fd);
}

int kxa_lcd_pin_open(void *ctx)
{
    auto *c = static_cast<KXA_LCD_CTX *>(ctx);
    if (c == nullptr)
        return -1;
    memset(c, 0, sizeof(*c));
    c->gpio = static_cast<KXH_GPIO_CTX *>(malloc(sizeof(KXH_GPIO_CTX)));
    if (c->gpio == nullptr) {
        dbgMsg(2, "[%s:%d(%s):: Fail! malloc, err:%s(%d)]\n", __FILE__, __LINE__, __func__,
               strerror(errno), errno);
        // Open still returns 0 here, with gpio left null. Control then skips the pin, and
        // brightness keeps working.
        return 0;
    }
    c->pin = KXA_LCD_BACKLIGHT_PIN;
    c->direction = 1;
    // Matches the level written to the pin below, so state agrees with the hardware from the
    // start.
    c->state = 1;
    kxh_gpio.open(c->gpio);
    kx_control(kxh_gpio, c->gpio, KXH_CTRL_GPIO_PIN, c->pin, KXH_CTRL_GPIO_DIRECTION, c->direction,
               KXH_CTRL_GPIO_SET_VALUE, 1);
    return 0;
}

int kxa_lcd_close(void *ctx)
{
    auto *c = static_cast<KXA_LCD_CTX *>(ctx);
    if (c == nullptr || c->gpio == nullptr)
        return -1;
    // The GPIO table still needs its context to close, so the memory is freed afterwards. The null
    // pointer makes a second close return -1 and keeps control off the pin.
    kxh_gpio.close(c->gpio);
    free(c->gpio);
    c->gpio = nullptr;
    return 0;
}

int kxa_lcd_control(void *ctx, ...)
{
    auto *c = static_cast<KXA_LCD_CTX *>(ctx);
    va_list ap;
    va_start(ap, ctx);
    intptr_t code = kx_ctrl_next(ap);
    if (c == nullptr || code < 0 || code >= KXA_CTRL_LCD_MAX) {
        va_end(ap);
        return -1;
    }
    for (; code != KXA_CTRL_LCD_END; code = kx_ctrl_next(ap)) {
        switch (code) {
        case KXA_CTRL_LCD_BACKLIGHT: {
            int on = static_cast<int>(kx_ctrl_next(ap));
            // Another value, such as 5, leaves state alone, and the previous level is written to
            // the pin again.
            if (on == 0 || on == 1)
                c->state = on;
            else
                printf("[ERROR] %s::%d >>> Unknown lcd on off flag = [%d] \n", __FILE__, __LINE__, on);
            if (c->gpio != nullptr)
                pin_write(c, c->state);
            break;
        }
        case KXA_CTRL_LCD_BRIGHTNESS:
            set_brightness(static_cast<int>(kx_ctrl_next(ap)));
            break;
        case KXA_CTRL_LCD_STATE: {
            int *out = reinterpret_cast<int *>(kx_ctrl_next(ap));
            // The caller receives -1 when there is no GPIO context to ask.
            int v = -1;
            if (c->gpio != nullptr)
                kx_control(kxh_gpio, c->gpio, KXH_CTRL_GPIO_GET_VALUE, &v);
            if (out != nullptr)
                *out = v;
            break;
        }
        default:
            // No argument is taken from the list for an unknown code, so the word after it is read
            // as the next code.
            KXA_BAD_CTRL(code, KXA_CTRL_LCD, 0);
            break;
        }
    }
    va_end(ap);
    return 0;
}

} // namespace

const KXA_LCD_OPERATION kxa_lcd = {
    "kxa_lcd", sizeof(KXA_LCD_CTX), KXA_CTRL_LCD_MAX, kxa_lcd_pin_open, kxa_lcd_close,
    kxa_lcd_control,
};
