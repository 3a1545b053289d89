/*
 * io.key.h - the keypad: the key mask.
 *
 * The mask is one 32-bit word of key bits: set when a key is taken up,
 * cleared by the event manager once it has handled the key.
 */
#pragma once

#include <stdint.h>

uint32_t key_mask_set(uint32_t bits);
uint32_t key_mask_clear(uint32_t bits);
uint32_t key_mask_test(uint32_t bits);
