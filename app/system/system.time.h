/*
 * system.time.h - time, clock and time zones.
 */
#pragma once

/* Sleeps ms milliseconds; 0. */
int util_msleep(unsigned int ms);
