/*
 * io.adc.h - host ADC readings (supply voltages).
 */
#pragma once

int adc_get_hostadc_value(int channel, int millivolts);
