/*
 * micom.temp_monitor.cpp - the high-temperature mode and its limit file.
 *
 * Callers: the MCU status receiver (the handler, once per record, on its
 * thread; the limit at start), the touch thread (is_high_temp_mode,
 * reset_high_temp_mode). Threads owned: none.
 *
 * DESIGN: a counter climbs by one for each record above the limit and falls
 * by one for each other record (0..300). Only while the device is idle (the
 * menu, the recorder stopped) does it matter: at 300 the backlight goes off
 * (mode 2) and the counter restarts from 0, so the backlight returns at the
 * first record where it is back at 0. Anything else than idle resets the
 * mode and the counter. The mode and counter are words shared with the touch
 * thread: atomics.
 *
 * limit_temp.ini ([hightemp] limit_hightemp, monitor_duration) comes from
 * the card or NAND: a limit that is not a raw ADC value (1..4095) is refused
 * and the default kept.
 */
#include "micom.temp_monitor.h"

#include "ViduLog.h"
#include "app_blackbox.h"
#include "io.h"
#include "io.lcd.h"
#include "kx_board.h"
#include "kx_file.h"
#include "record.manager.h"
#include "system.msg.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ini.h>
#include <strings.h>

namespace {

constexpr const char *kSource = "micom/lmx_mcu_temp_monitor";
constexpr const char *kLimitCard = "/mnt/mmc/limit_temp.ini";
constexpr const char *kLimitNand = "/mnt/nand1/limit_temp.ini";
constexpr long kAdcMax = 4095;

std::atomic<long> g_high_temp{HIGH_TEMP_DEFAULT_LIMIT};
std::atomic<int> g_mode{0};
std::atomic<int> g_count{0};

struct LimitFile {
    long limit = HIGH_TEMP_DEFAULT_LIMIT;
    long duration = 300; /* read and not used */
};

/* A decimal value; false for text that is not one whole number. */
bool parse_long(const char *text, long &out)
{
    char *end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0)
        return false;
    out = v;
    return true;
}

int limit_handler(void *user, const char *section, const char *name, const char *value)
{
    auto *f = static_cast<LimitFile *>(user);
    if (strcasecmp(section, "hightemp") != 0)
        return 0;
    long v = 0;
    if (strcmp(name, "limit_hightemp") == 0) {
        if (parse_long(value, v) && v >= 1 && v <= kAdcMax) {
            f->limit = v;
        } else {
            dbgMsg(4, "[%s:%d(%s):: Invalid! limit_hightemp %s, keep %d]\n", kSource, __LINE__,
                   "temp_limit_init", value, HIGH_TEMP_DEFAULT_LIMIT);
            f->limit = HIGH_TEMP_DEFAULT_LIMIT;
        }
        return 1;
    }
    if (strcmp(name, "monitor_duration") == 0) {
        if (parse_long(value, v))
            f->duration = v;
        return 1;
    }
    return 0;
}

bool load_limit(const char *board_path, LimitFile &f)
{
    FILE *in = kx_fopen_regular(kx_path(board_path).c_str(), "r");
    bool loaded = in != nullptr && ini_parse_file(in, limit_handler, &f) >= 0;
    if (in != nullptr)
        fclose(in);
    if (!loaded)
        printf("Can't load '%s'\n", board_path);
    return loaded;
}

void reinit_panel()
{
    switch (get_lcd_rev()) {
    case 0: SystemCommand("echo 2 > /proc/lcd_init"); break;
    case 1: SystemCommand("echo 1 > /proc/lcd_init"); break;
    case 2: SystemCommand("echo 0 > /proc/lcd_init"); break;
    case 3: SystemCommand("echo 3 > /proc/lcd_init"); break;
    default: break;
    }
}

} // namespace

long temp_limit_init(void)
{
    LimitFile f;
    if (load_limit(kLimitCard, f) || load_limit(kLimitNand, f))
        g_high_temp.store(f.limit);
    printf("g_high_temp:(%ld)\n", g_high_temp.load());
    return g_high_temp.load();
}

long temp_limit_get(void)
{
    return g_high_temp.load();
}

int temp_monitor_handler(int adc)
{
    long limit = g_high_temp.load();
    int count = g_count.load();
    if (adc > limit) {
        if (count < HIGH_TEMP_COUNT_MAX)
            count++;
    } else if (count > 0) {
        count--;
    }
    g_count.store(count);

    if (BBoxAppGetMode() != BBOX_UI_MENU || get_record_system_mode() != 0) {
        g_mode.store(HIGH_TEMP_MODE_IDLE);
        g_count.store(0);
        return 0;
    }
    int mode = g_mode.load();
    if (mode != HIGH_TEMP_MODE_START && count >= HIGH_TEMP_COUNT_MAX) {
        dbgMsg(4, "[%s:%d(%s):: change HIGH_TEMP_MODE_START, g_high_temp:%ld cur_temp:%d rec_status:%x]\n",
               kSource, __LINE__, __func__, limit, adc, 0);
        g_mode.store(HIGH_TEMP_MODE_START);
        g_count.store(0);
        lcd_bl_off();
    } else if (mode == HIGH_TEMP_MODE_START && count == 0) {
        dbgMsg(6, "[%s:%d(%s):: change HIGH_TEMP_MODE_STOP, g_high_temp:%ld cur_temp:%d rec_status:%x]\n",
               kSource, __LINE__, __func__, limit, adc, 0);
        g_mode.store(HIGH_TEMP_MODE_STOP);
        lcd_bl_on();
        reinit_panel();
    }
    return 0;
}

int is_high_temp_mode(void)
{
    return g_mode.load() == HIGH_TEMP_MODE_START ? HIGH_TEMP_MODE_START : 0;
}

int reset_high_temp_mode(int value)
{
    g_mode.store(HIGH_TEMP_MODE_IDLE);
    g_count.store(0);
    return value;
}
