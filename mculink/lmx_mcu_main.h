/*
 * lmx_mcu_main.h - mculinkd's start-up and what its modules share.
 *
 * The segment addresses are set once by the start-up, before any thread of
 * the daemon starts, and only read afterwards.
 */
#pragma once

#include <cstdint>

extern void *g_pSharedMemory;          /* main data */
extern void *g_pSharedMemPcInfo;       /* PC information */
extern void *g_pSharedMemMftSetupInfo; /* manufacturer setup */
extern void *g_pSharedMemCfgSetupInfo; /* user setup */
extern void *g_pSharedMemRear;         /* rear frames */

#define MCU_FIFO_WAIT_TRIES 212

/* The whole program: options, segments, FIFO, threads, console, idle. */
int mculinkd_main(int argc, char **argv);

/* Waits for the status FIFO (tries every fifo_retry_ms); 1 once it is open,
 * 0 after MCU_FIFO_WAIT_TRIES failed tries. */
int mculinkd_wait_fifo();

/* Acts on a signal the handler recorded (SIGUSR1: power down at once). The
 * main thread calls it while it waits or idles. */
void mculinkd_check_signal();

/* Stores the value in the main data record's last field; returns it. */
uint16_t set_micom_errortype(uint16_t errortype);

void print_help();
