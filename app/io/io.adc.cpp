/*
 * io.adc.cpp - host ADC readings (supply voltages).
 *
 * For now the least that torvan's start-up and shutdown need.
 */
#include "io.adc.h"

int adc_get_hostadc_value(int channel, int millivolts)
{
    (void)channel;
    (void)millivolts;
    return 0; /* supply already falling */
}
