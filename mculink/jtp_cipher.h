/*
 * jtp_cipher.h - the cipher of the microcontroller link.
 *
 * The first eight bytes of every payload on the link travel enciphered with
 * a 64-bit block cipher built like HIGHT, reduced to eight rounds with the
 * identity in place of the round functions F0 and F1, and a key schedule
 * that makes only the first 32 subkeys. The microcontroller firmware runs
 * the same variant with the same 16-byte key, so every detail here is part
 * of the wire format.
 *
 * Shared by mculinkd and the microcontroller simulator.
 */
#pragma once

#include <cstdint>

constexpr int JTP_KEY_SIZE = 16;
constexpr int JTP_ROUND_KEY_SIZE = 40; /* WK0..WK7, SK0..SK31 */
constexpr int JTP_BLOCK_SIZE = 8;

/* The link key the microcontroller firmware is built with; mculinkd reads
 * the key in force from its settings, where this is the default. */
extern const uint8_t JTP_DEFAULT_LINK_KEY[JTP_KEY_SIZE];

/* Expands the 16-byte key into the 40-byte round key. */
void HIGHT_KeySched(const uint8_t *key, uint8_t *round_key);

/* Enciphers or deciphers one 8-byte block in place. */
void HIGHT_Encrypt(const uint8_t *round_key, uint8_t *block);
void HIGHT_Decrypt(const uint8_t *round_key, uint8_t *block);

/* (length + 7) / 8 consecutive blocks in place: the length is taken in 11
 * bits, the block count in 8. The link always passes 8. */
void JTP_Encrypt(const uint8_t *round_key, uint8_t *data, unsigned length);
void JTP_Decrypt(const uint8_t *round_key, uint8_t *data, unsigned length);

/* The key schedule constant delta[i], i = 0..31. */
uint8_t jtp_delta(int i);
