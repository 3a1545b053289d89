/*
 * lmx_mcu_power.cpp - the microcontroller watchdog, the power pins and the
 * power-down sequence.
 *
 * Callers: the start-up (prepare, start), the link thread and the signal
 * check (stop), the link thread (reset pin). Threads owned: the watchdog
 * thread, which also runs the power-down; the program has no orderly exit,
 * so the thread is never joined.
 *
 * DESIGN: the watchdog, reset and PMIC-enable pins are kxh_gpio contexts,
 * each allocated and opened once and kept; the power pins go through the
 * sysfs GPIO module, opened and closed for each write. The running flag is
 * the one word the threads exchange here: set before the thread starts,
 * cleared to start the power-down, read once per 90 ms cycle.
 */
#include "lmx_mcu_power.h"

#include "ViduLog.h"
#include "i2c_dev.h"
#include "kxh_gpio.h"
#include "lmx_mcu_main.h"
#include "mcu_command.h"
#include "pmic_register.h"
#include "sysfs_gpio.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace {

constexpr useconds_t kClockPeriodUs = 90 * 1000;
constexpr unsigned kPowerDownWaitS = 5;

std::atomic<int> g_wdt_running{0};
pthread_t g_wdt_thread;

/* kxh_gpio contexts, allocated once and kept for the program's life. */
void *g_wd_en_ctx = nullptr;
void *g_wd_clk_ctx = nullptr;
void *g_hw_reset_ctx = nullptr;
void *g_pmic_en_ctx = nullptr;

/* The pin's context, made and opened the first time; null when it cannot
 * be allocated. */
void *pin_ctx(void *&handle, const char *what)
{
    if (handle != nullptr)
        return handle;
    void *ctx = malloc(static_cast<size_t>(kxh_gpio.ctxsize));
    if (ctx == nullptr) {
        fprintf(stderr, "[ERROR] %s::%d %s !!\n", __FILE__, __LINE__, what);
        dbgMsg(2, "[ERROR] %s::%d %s !!\n", __FILE__, __LINE__, what);
        return nullptr;
    }
    kxh_gpio.open(ctx);
    handle = ctx;
    return ctx;
}

int output_pin(void *&handle, const char *what, int pin, int level)
{
    void *ctx = pin_ctx(handle, what);
    if (ctx == nullptr)
        return -1;
    return kx_control(kxh_gpio, ctx, KXH_CTRL_GPIO_PIN, pin, KXH_CTRL_GPIO_DIRECTION, 1,
                      KXH_CTRL_GPIO_SET_VALUE, level, KXH_CTRL_GPIO_END);
}

int set_pin(void *&handle, const char *what, int level)
{
    void *ctx = pin_ctx(handle, what);
    if (ctx == nullptr)
        return -1;
    return kx_control(kxh_gpio, ctx, KXH_CTRL_GPIO_SET_VALUE, level, KXH_CTRL_GPIO_END);
}

/* Drives a power pin through the sysfs GPIO module; false with the error
 * printed when it fails. */
bool drive_power_pin(unsigned pin, bool level)
{
    gpio_t gpio;
    if (gpio_open(&gpio, pin, GPIO_DIR_OUT) < 0) {
        fprintf(stderr, "gpio_open(): %s\n", gpio_errmsg(&gpio));
        return false;
    }
    if (gpio_write(&gpio, level) < 0) {
        fprintf(stderr, "gpio_write(): %s\n", gpio_errmsg(&gpio));
        gpio_close(&gpio);
        return false;
    }
    gpio_close(&gpio);
    return true;
}

void power_down_sequence()
{
    wd_clk_pin_low();
    wd_en_pin_high(); /* the microcontroller watchdog is off from here */
    alc5633_reset_end();
    mcu_system_command("umount /mnt/mmc");
    sleep(kPowerDownWaitS);
    pmic_poweroff();
    pmic_power_offpin();
    pmic_input_pwr_en_dsp_pin(0);
    pmic_input_pwr_en_dsp_pin_close();
    sleep(kPowerDownWaitS);
    fprintf(stderr, "[ERROR] mcu no reset???\n");
    for (;;) {
        fprintf(stderr, "go to hell!\n");
        pmic_power_off_abnormal();
        usleep(500);
    }
}

} // namespace

/* ---- pins ------------------------------------------------------------------- */

int wd_en_pin_low()
{
    dbgMsg(2, "[%s:%d(%s)::] MCU Watchdog Active\n", __FILE__, __LINE__, __func__);
    fprintf(stderr, "[%s:%d(%s)::] MCU Watchdog Active\n", __FILE__, __LINE__, __func__);
    return set_pin(g_wd_en_ctx, "wd_en_pin_handle_open", 0);
}

int wd_en_pin_high()
{
    dbgMsg(2, "[%s:%d(%s)::] MCU Watchdog Disable \n", __FILE__, __LINE__, __func__);
    fprintf(stderr, "[%s:%d(%s)::] MCU Watchdog Disable \n", __FILE__, __LINE__, __func__);
    return set_pin(g_wd_en_ctx, "wd_en_pin_handle_open", 1);
}

int wd_clk_pin_low()
{
    dbgMsg(5, "[%s:%d(%s):: wd_clk_pin LOW]\n", __FILE__, __LINE__, __func__);
    return set_pin(g_wd_clk_ctx, "wd_clk_pin_handle_open", 0);
}

int wd_clk_pin_high()
{
    dbgMsg(5, "[%s:%d(%s):: wd_clk_pin HIGH]\n", __FILE__, __LINE__, __func__);
    return set_pin(g_wd_clk_ctx, "wd_clk_pin_handle_open", 1);
}

int wd_clk_pin_toggle()
{
    void *ctx = pin_ctx(g_wd_clk_ctx, "wd_clk_pin_handle_open");
    if (ctx == nullptr)
        return -1;
    int v = 0;
    kx_control(kxh_gpio, ctx, KXH_CTRL_GPIO_GET_VALUE, &v, KXH_CTRL_GPIO_END);
    return kx_control(kxh_gpio, ctx, KXH_CTRL_GPIO_SET_VALUE, (v & 1) ? 0 : 1, KXH_CTRL_GPIO_END);
}

int pmic_input_pwr_en_dsp_pin_open()
{
    dbgMsg(6, "[%s:%d(%s):: Info!]\n", __FILE__, __LINE__, __func__);
    return output_pin(g_pmic_en_ctx, "pmic_input_pwr_en_dsp_pin_handle_open",
                      MCU_PIN_PMIC_INPUT_EN, 1);
}

int pmic_input_pwr_en_dsp_pin(unsigned status)
{
    dbgMsg(6, "[%s:%d(%s):: Info! bPowerStatus:%u]\n", __FILE__, __LINE__, __func__, status);
    if (status > 1)
        return 0;
    return set_pin(g_pmic_en_ctx, "pmic_input_pwr_en_dsp_pin_handle_open",
                   static_cast<int>(status));
}

int pmic_input_pwr_en_dsp_pin_close()
{
    if (g_pmic_en_ctx == nullptr)
        return -1;
    return kxh_gpio.close(g_pmic_en_ctx);
}

int mcu_hw_reset_pin_open()
{
    return output_pin(g_hw_reset_ctx, "mcu_hw_reset_pin_handle_open", MCU_PIN_HW_RESET, 0);
}

int mcu_hw_reset_pin(int status)
{
    dbgMsg(5, "[%s:%d(%s):: bPowerStatus:%d]\n", __FILE__, __LINE__, __func__, status);
    sync();
    if (status != 0 && status != 1)
        return 0;
    return set_pin(g_hw_reset_ctx, "mcu_hw_reset_pin_handle_open", status);
}

int mcu_hw_reset_pin_close()
{
    if (g_hw_reset_ctx == nullptr)
        return -1;
    return kxh_gpio.close(g_hw_reset_ctx);
}

void pmic_power_onpin()
{
    for (unsigned pin : {MCU_PIN_PMIC_INPUT_EN, MCU_PIN_POWER_A, MCU_PIN_POWER_B})
        if (!drive_power_pin(pin, true))
            exit(1);
}

void pmic_power_offpin()
{
    if (!drive_power_pin(MCU_PIN_POWER_B, false))
        exit(1);
    fprintf(stderr, "sleep %d \n", 98);
}

void pmic_power_off_abnormal()
{
    drive_power_pin(MCU_PIN_PMIC_INPUT_EN, false);
    fprintf(stderr, "sleep %d \n", 140);
    drive_power_pin(MCU_PIN_POWER_A, false);
    fprintf(stderr, "sleep %d \n", 153);
}

void alc5633_reset_end()
{
    i2c_t i2c;
    if (i2c_open(&i2c, "/dev/i2c-1") == 0) {
        uint8_t reset[3] = {0x00, 0x02, 0x80};
        struct i2c_msg msg = {0x1C, 0, sizeof(reset), reset};
        if (i2c_transfer(&i2c, &msg, 1) < 0) {
            dbgMsg(2, "i2c_transfer(): %s\n", i2c_errmsg(&i2c));
            fprintf(stderr, "i2c_transfer(): %s\n", i2c_errmsg(&i2c));
            exit(1);
        }
        i2c_close(&i2c);
    }
    dbgMsg(6, "[%s:%d(%s):: Info! alc5633 reset end]\n", __FILE__, __LINE__, __func__);
}

/* ---- watchdog thread -------------------------------------------------------- */

void mcu_wdt_process(int type)
{
    switch (type) {
    case MCU_WDT_PREPARE:
        output_pin(g_wd_en_ctx, "wd_en_pin_handle_open", MCU_PIN_WD_EN, 0);
        output_pin(g_wd_clk_ctx, "wd_clk_pin_handle_open", MCU_PIN_WD_CLK, 0);
        break;
    case MCU_WDT_START:
        dbgMsg(5, "[%s:%d(%s):: _WDT_PROCESS_START]\n", __FILE__, __LINE__, __func__);
        g_wdt_running.store(1);
        if (pthread_create(&g_wdt_thread, nullptr, ThreadMcuWdtMain, nullptr) != 0) {
            g_wdt_running.store(0);
            printf("Mcu Comm pthread_create fail");
        }
        break;
    case MCU_WDT_STOP:
        dbgMsg(5, "[%s:%d(%s):: _WDT_PROCESS_STOP]\n", __FILE__, __LINE__, __func__);
        sync();
        g_wdt_running.store(0);
        break;
    default:
        break;
    }
    usleep(1000);
}

int mcu_wdt_is_running()
{
    return g_wdt_running.load();
}

void *ThreadMcuWdtMain(void *)
{
    printf("%s %d set micom watchdog function \n", __func__, __LINE__);
    wd_en_pin_low();
    pmic_power_onpin();
    while (g_wdt_running.load() != 0) {
        wd_clk_pin_toggle();
        usleep(kClockPeriodUs);
    }
    power_down_sequence();
    return nullptr;
}
