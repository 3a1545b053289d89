/*
 * io.lcd.cpp - LCD backlight.
 *
 * The backlight is GPIO 144 (1 on, 0 off), driven through the GPIO device
 * table. For now the backlight switch alone: the pin's context is opened at
 * the first switch and kept; brightness and the LCD table come with the
 * device layer.
 */
#include "io.lcd.h"

#include "kxh_gpio.h"

#include <mutex>

namespace {

constexpr int kBacklightPin = 144;

std::mutex g_lcd_lock;
KXH_GPIO_CTX g_pin;
bool g_open = false;

int set_backlight(int on)
{
    std::lock_guard<std::mutex> guard(g_lcd_lock);
    if (!g_open) {
        kxh_gpio.open(&g_pin);
        g_open = true;
    }
    /* the pin is named each time: it is exported again if someone
     * unexported it meanwhile */
    return kx_control(kxh_gpio, &g_pin, KXH_CTRL_GPIO_PIN, kBacklightPin, KXH_CTRL_GPIO_DIRECTION, 1,
                      KXH_CTRL_GPIO_SET_VALUE, on) < 0
               ? -1
               : 0;
}

} // namespace

int lcd_bl_on(void)
{
    return set_backlight(1);
}

int lcd_bl_off(void)
{
    return set_backlight(0);
}
