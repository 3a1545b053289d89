/*
 * adas_setup.h - the monitor client's printers of the driver-assistance
 * setup and state, and its speed writer for tests.
 *
 * Every line goes through GLib's g_printf with the tag "ADAS". The
 * shared-memory printers read the pointers _attach_memory fills and print
 * nothing while the main data segment is not attached.
 */
#pragma once

#include "kx/setup_records.h"

#include <stdint.h>

/* The monitor's copy of the manufacturer setup, 78 bytes in its layout:
 * the board's record without its last two words. */
typedef struct tagADAS_MFT_SETUP {
    char bSign[3];
    uint8_t bChkSum;
    int16_t uAccBaseX;
    int16_t uAccBaseY;
    int16_t uAccBaseZ;
    uint16_t uCameraX;
    uint16_t uCameraY;
    char bName[16];
    char bSerial[16];
    char bFWVersion[16];
    char bHWVersion[16];
} ADAS_MFT_SETUP;
static_assert(sizeof(ADAS_MFT_SETUP) == 78, "the monitor's manufacturer setup is 78 bytes");

/* The module's setup copies; zero in a process that never loads them. */
extern ADAS_MFT_SETUP adas_stMsetup;
extern CFG_SETUP adas_stUsetup;

void adas_show_setup(void);
void adas_show_sharemsg(void);
void adas_show_textrack(void);
void adas_show_dit(void);
/* Writes the low 16 bits of speed into uInVss; the value read back. */
uint16_t Set_Vss(int speed);
void show_struct_size(void);
long show_sysinfo(void);
