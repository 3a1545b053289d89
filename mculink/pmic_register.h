/*
 * pmic_register.h - the power-management IC on I2C bus 0, address 0x5A.
 *
 * Twelve outputs (printed OUT2..OUT13): three step-down regulators with a
 * primary and a secondary voltage selection and nine further outputs. The
 * power-down switches OUT12 and OUT7 off. Every I2C failure ends the
 * program with status 1; the unclocked microcontroller watchdog then resets
 * the board.
 */
#pragma once

#include <cstdint>

constexpr int PMIC_OUTPUT_COUNT = 12;

/* Millivolts of a 6-bit voltage selection (bits 5-0 of the register). */
int pmic_selection_mv(uint8_t reg);

int ctx_init();
int ctx_deinit();
/* Switches one output on (non-zero) or off, keeping every other bit. */
int set_pmicoff(int index, int on);
/* OUT12 and OUT7 off. */
void pmic_poweroff();
/* Prints every output decoded. */
int get_pmicinfo();

void display_lmx_pmic_info(int index, uint8_t first, uint8_t second, uint8_t third);
/* Sets or clears the enable bit in the output's registers and prints them. */
void set_lmx_pmic_onoff(int index, int on, uint8_t regs[3]);
