/*
 * io.adc.h - the SoC's own analog inputs (host ADC) through Linux IIO:
 * channel 0 the back-up capacitor, 1 the battery (B+), 3 the ignition.
 * Each file holds the raw 12-bit conversion as decimal text; 1.8 V is 4096.
 */
#pragma once

#define ADC_IIO_DIR "/sys/devices/platform/kxs-adc/iio:device0"

/* Channel 0 reads in_voltage0_raw, 1 in_voltage1_raw, any other value
 * in_voltage3_raw; at most five characters are converted. With millivolts
 * non-zero the value in mV (raw x 1800 / 4096), else raw; 0 when nothing
 * could be read, -1 when the file does not open. */
int adc_get_hostadc_value(int channel, int millivolts);

/* The raw B+ (channel 1) and ignition (channel 3) values; 0 when the file
 * does not open. */
int adc_get_bplus_value(void);
int adc_get_ig_value(void);
/* The raw back-up capacitor value (channel 0); 0 when the file does not open. */
int adc_get_scap_value(void);

/* The raw value of a channel into *raw: 0, or -1 when the file does not
 * open or holds no number. For callers that must not take a failed read
 * for a reading of 0 V. */
int adc_read_raw(int channel, int *raw);
