/*
 * micom.tables.h - the MCU's ADC readings in volts and degrees: the B+ and
 * temperature conversion tables, and the B+ table's calibration at start.
 */
#pragma once

#include <stdint.h>

#define BPLUS_TABLE_ROWS 289
#define TEMP_TABLE_ROWS 45
#define BPLUS_REFERENCE_VOLT 130 /* 13.0 V: what the reference ADC value reads */

/* B+ ADC value to 0.1 V; 50 below the table's first row. */
int bplus_adc_to_volt(int adc);
/* 0.1 V to the ADC value of the row whose range holds it; 0 when none. */
int bplus_volt_to_adc(int volt);
/* Temperature ADC value to whole degrees C; 46 below the first row. */
int temp_adc_to_celsius(int adc);
/* Degrees C to the ADC value of the row whose range holds it; 0 when none. */
int temp_celsius_to_adc(int celsius);
/* Shifts every voltage of the B+ table so that the reference ADC value
 * reads 13.0 V; a reference below the table leaves it unchanged. Returns
 * the shift in 0.1 V. */
int volt_diff_calibration(int reference_adc);
