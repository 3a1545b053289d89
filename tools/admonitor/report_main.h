/*
 * report_main.h - the monitor client's start-up: the monitoring computer's
 * address, the shared-memory pointers the printers read, and the report
 * record.
 */
#pragma once

#include "kx/setup_records.h"
#include "kx/shm_records.h"

#include <stddef.h>
#include <stdint.h>

/* The monitoring computer's address when ./hostip.txt gives none. */
#define REPORT_DEFAULT_SERVER "192.168.10.2"
#define REPORT_ADDRESS_FILE "./hostip.txt"
#define REPORT_ADDRESS_MAX 127
#define REPORT_RECORD_SIZE 24

extern MAIN_DATA *g_pSharedMemory;
extern void *g_pSharedMemPcInfo;
extern void *g_pSharedMemMftSetupInfo;
extern void *g_pSharedMemCfgSetupInfo;

/* 1 when the main data segment is attached, else 0 (with a message). */
int _attach_memory(void);
/* Writes the next report record (six little-endian counters); returns 24. */
int32_t _send_struct(char *buffer);
/* Takes the address from the address file's first line "IP:<address>"
 * into address (REPORT_ADDRESS_MAX + 1 bytes); leaves it otherwise. */
void report_read_address(char *address);
/* The program; its exit status. */
int report_main(int argc, char **argv);

/* Helpers of the report module that the program does not call. */
/* Appends "{name=value}" to text (size bytes in all); the new length. */
int report_append_value(char *text, size_t size, const char *name, int value);
/* A thread body that prints its text argument once a second, for ever. */
void *report_print_task(void *text);
/* A report builder without content: 0 bytes. */
int32_t report_empty_struct(char *buffer);
