/*
 * io.key.h - the keypad: its device, the system's key callback and the key
 * mask.
 *
 * The mask is one 32-bit word of key bits: set when a key is taken up,
 * cleared by the event manager once it has handled the key.
 */
#pragma once

#include <stdint.h>

/* Key values of the system by key code: 4 manual event, 5, 6 and 7. */
#define KEY_VALUE_EVENT 0x8000
#define KEY_VALUE_CODE5 0x0001
#define KEY_VALUE_CODE6 0x4000
#define KEY_VALUE_CODE7 0x2000

/* Opens the keypad ("Keypad"), starts its thread with monitoring on;
 * 0, -1 when the thread does not start. */
int open_key(void);
/* Stops the thread and frees the device: 0, or -1. */
int close_key(void);
int key_intaval_set(int us);
int key_monitoring_start(void);
int key_monitoring_stop(void);
/* The system's key callback: a key code and its status (0 short, 2 long). */
int key_callback(int code, int status);

uint32_t key_mask_set(uint32_t bits);
uint32_t key_mask_clear(uint32_t bits);
uint32_t key_mask_test(uint32_t bits);
