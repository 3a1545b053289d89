/*
 * lmx_mcu_power.h - the microcontroller watchdog, the board's power pins and
 * the power-down sequence.
 *
 * The watchdog thread clocks the microcontroller's watchdog every 90 ms
 * while its running flag is set; once the flag is cleared it runs the
 * power-down sequence: watchdog off, codec reset, card unmount, 5 s, PMIC
 * outputs off, power pins low, and the terminal loop.
 */
#pragma once

#include <cstdint>

enum {
    MCU_PIN_PMIC_INPUT_EN = 56,
    MCU_PIN_POWER_A = 58,
    MCU_PIN_POWER_B = 59,
    MCU_PIN_UART_TX = 115,
    MCU_PIN_WD_CLK = 148,
    MCU_PIN_WD_EN = 149, /* 0 active, 1 disabled */
    MCU_PIN_HW_RESET = 151, /* 1 holds the reset */
};

enum { MCU_WDT_PREPARE = 0, MCU_WDT_START = 1, MCU_WDT_STOP = 2 };

/* 0 prepares the pins, 1 starts the watchdog thread, 2 stops the clock and
 * so starts the power-down. */
void mcu_wdt_process(int type);
int mcu_wdt_is_running();

int wd_en_pin_low();
int wd_en_pin_high();
int wd_clk_pin_low();
int wd_clk_pin_high();
int wd_clk_pin_toggle();
int pmic_input_pwr_en_dsp_pin_open();
int pmic_input_pwr_en_dsp_pin(unsigned status);
int pmic_input_pwr_en_dsp_pin_close();
int mcu_hw_reset_pin_open();
int mcu_hw_reset_pin(int status);
int mcu_hw_reset_pin_close();

void pmic_power_onpin();
void pmic_power_offpin();
void pmic_power_off_abnormal();
void alc5633_reset_end();

/* The watchdog thread. */
void *ThreadMcuWdtMain(void *arg);
