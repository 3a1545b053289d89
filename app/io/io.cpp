/*
 * io.cpp - bring-up and shutdown of the devices, board revision, accessory
 * power.
 *
 * Callers: OpenSystem (check_pcb_rev, io_open_all), the resource release at
 * shutdown (io_close), the power loop (acc_callback), the setup and the
 * high-temperature monitor (the revisions).
 */
#include "io.h"

#include "ViduLog.h"
#include "camera.manager.h"
#include "commonipc.h"
#include "event.manager.h"
#include "gps.manager.h"
#include "io.gsensor.h"
#include "io.hub.h"
#include "io.key.h"
#include "io.lcd.h"
#include "io.led.h"
#include "io.rtc.h"
#include "io.touch.h"
#include "record.manager.h"
#include "kxh_gpio.h"
#include "vss.control.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

/* Revision pins: bit 0 first, then bit 1. */
constexpr int kLcdRevPins[2] = {61, 60};
constexpr int kPcbRevPins[2] = {63, 62};

std::atomic<int> g_lcd_rev{0};
std::atomic<int> g_pcb_rev{0};

/* One pin read as an input through a context of its own; -1 on failure. */
int read_pin(int pin, const char *what, bool &alloc_failed)
{
    auto *gpio = static_cast<KXH_GPIO_CTX *>(malloc(static_cast<size_t>(kxh_gpio.ctxsize)));
    if (gpio == nullptr) {
        dbgMsg(2, "[%s:%d(%s):: Fail! malloc, err:%s(%d)]\n", __FILE__, __LINE__, what,
               strerror(errno), errno);
        alloc_failed = true;
        return -1;
    }
    int value = -1;
    kxh_gpio.open(gpio);
    kx_control(kxh_gpio, gpio, KXH_CTRL_GPIO_PIN, pin, KXH_CTRL_GPIO_DIRECTION, 0,
               KXH_CTRL_GPIO_GET_VALUE, &value);
    kxh_gpio.close(gpio);
    free(gpio);
    printf("getvalue %d\n", value);
    return value;
}

/* A revision from its two pins; 0 when a pin could not be read as 0 or 1. */
int read_revision(const int (&pins)[2], const char *what)
{
    bool alloc_failed = false;
    int bit0 = read_pin(pins[0], what, alloc_failed);
    int bit1 = read_pin(pins[1], what, alloc_failed);
    if (alloc_failed)
        return 0;
    /* a pin that cannot be read (or reads garbage) does not count as set */
    bit0 = bit0 == 1 ? 1 : 0;
    bit1 = bit1 == 1 ? 1 : 0;
    return bit0 + 2 * bit1;
}

void step(int line)
{
    printf("[ERROR] %s::%d >>>  \n", "io_close", line);
}

} // namespace

int io_open_all(void)
{
    open_touch();
    open_key();
    open_led();
    open_gsensor();
    GpsManageStart();
    open_vsscontrol();
    open_rtc();
    open_lcd();
    return 0;
}

int io_close(void)
{
    step(__LINE__);
    close_lcd();
    step(__LINE__);
    close_rtc();
    step(__LINE__);
    GpsManageStop();
    step(__LINE__);
    close_gsensor();
    step(__LINE__);
    close_led();
    step(__LINE__);
    close_key();
    step(__LINE__);
    close_touch();
    step(__LINE__);
    close_hub();
    step(__LINE__);
    rearcam_detection_destroy();
    return 0;
}

int check_pcb_rev(void)
{
    g_lcd_rev.store(read_revision(kLcdRevPins, "check_lcd_rev"));
    g_pcb_rev.store(read_revision(kPcbRevPins, "check_pcb_rev"));
    return 1;
}

int get_pcb_rev(void)
{
    return g_pcb_rev.load();
}

int get_lcd_rev(void)
{
    return g_lcd_rev.load();
}

int acc_callback(void)
{
    BL_Trace(__FILE__, __LINE__, __func__, 1, 1, "Change mode normal -> parking \n");
    return EventSwitchSystemMode(RECORD_MODE_CONTINUOUS, 1);
}
