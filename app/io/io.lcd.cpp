/*
 * io.lcd.cpp - the LCD backlight and brightness over the kxa_lcd table.
 *
 * Callers: io_open_all / io_close, the power loop and the disk manager
 * (backlight off), the high-temperature monitor and the touch thread
 * (backlight off and back on), the GUI. The handle is one word, set by
 * open_lcd on the start-up thread and read by the others.
 */
#include "io.lcd.h"

#include "ViduLog.h"
#include "kxa_lcd.h"
#include "system.config.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<KXA_LCD_CTX *> g_lcd{nullptr};

KXA_LCD_CTX *handle(const char *op)
{
    KXA_LCD_CTX *c = g_lcd.load(std::memory_order_acquire);
    if (c == nullptr)
        printf("[ERROR] ctx NULL %s() ", op);
    return c;
}

} // namespace

int open_lcd(void)
{
    if (g_lcd.load() != nullptr)
        return 0;
    auto *c = static_cast<KXA_LCD_CTX *>(malloc(static_cast<size_t>(kxa_lcd.ctxsize)));
    if (c == nullptr) {
        dbgMsg(2, "[%s:%d(%s):: Fail! malloc, err:%s(%d)]\n", __FILE__, __LINE__, __func__,
               strerror(errno), errno);
        return -1;
    }
    kxa_lcd.open(c);
    g_lcd.store(c, std::memory_order_release);
    lcd_bl_brightness(sysconf_get_lcd_brightness());
    return 0;
}

int close_lcd(void)
{
    KXA_LCD_CTX *c = g_lcd.exchange(nullptr);
    if (c == nullptr) {
        printf("[ERROR] ctx NULL %s() ", __func__);
        return -1;
    }
    kxa_lcd.close(c);
    free(c);
    return 0;
}

int lcd_bl_on(void)
{
    KXA_LCD_CTX *c = handle(__func__);
    return c != nullptr ? kx_control(kxa_lcd, c, KXA_CTRL_LCD_BACKLIGHT, 1) : -1;
}

int lcd_bl_off(void)
{
    KXA_LCD_CTX *c = handle(__func__);
    return c != nullptr ? kx_control(kxa_lcd, c, KXA_CTRL_LCD_BACKLIGHT, 0) : -1;
}

int lcd_bl_status_get(void)
{
    KXA_LCD_CTX *c = handle(__func__);
    if (c == nullptr)
        return 0;
    int state = 0;
    kx_control(kxa_lcd, c, KXA_CTRL_LCD_STATE, &state);
    return state;
}

int lcd_bl_brightness(int level)
{
    (void)level; /* the panel keeps the brightness the driver gave it */
    return handle(__func__) != nullptr ? 0 : -1;
}

int lcd_level_set(int level)
{
    return level;
}

int lcd_level_get(void)
{
    return 0;
}
