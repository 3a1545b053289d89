/*
 * io.key.h - the keypad: its device, the system's key callback and the key
 * mask.
 *
 * The mask is one 32-bit word of key bits: set when a key is taken up,
 * cleared by the event manager once it has handled the key.
 */
#pragma once

#include <stdint.h>

/* Key codes of the keypad; their values are the event manager's keypad
 * values (event.manager.h): 4 the live menu (0x8000), 5 the manual event
 * (0x0001), 6 volume up (0x4000), 7 volume down (0x2000). */
#define KEY_CODE_LIVE_MENU 4
#define KEY_CODE_MANUAL_EVENT 5
#define KEY_CODE_VOLUME_UP 6
#define KEY_CODE_VOLUME_DOWN 7

/* The key value of a key code, 0 for an unknown code. */
int key_value(int code);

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
