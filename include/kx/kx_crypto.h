/*
 * kx_crypto.h - commands and records of the crypto-engine driver kx_crypto
 * (misc device "security").
 *
 * A caller describes its data by physical address and length; the driver
 * feeds it through the engine's text registers or by DMA. Every field is a
 * 32-bit little-endian word, the same bytes on the board and on a 64-bit
 * machine.
 */
#pragma once

#include <linux/ioctl.h>
#include <linux/types.h>

#define KX_CRYPTO_DEVICE "security"

/* AES block modes (AES control bits 6-7) and key sizes (bits 4-5). */
#define KX_AES_BLK_ECB 0
#define KX_AES_BLK_CBC 1
#define KX_AES_BLK_CTR 2
#define KX_AES_KEY_128 0
#define KX_AES_KEY_192 1
#define KX_AES_KEY_256 2

/* key[] and iv[] hold the key and IV bytes as big-endian words:
 * key[0] = bytes 0-3, key[1] = bytes 4-7 ... */
typedef struct AES_TAG {
    __u32 encoding_mode; /* 1 encrypt, 0 decrypt */
    __u32 blk_mode;
    __u32 key_bit;
    __u32 key[8];
    __u32 iv[4];
    __u32 total_length; /* carried, not used for AES */
    __u32 data_length;  /* bytes to process */
    __u32 data_in_addr; /* physical address of the input */
    __u32 data_out_addr; /* physical address of the output */
} AES_TAG;

typedef struct HASH_TAG {
    __u32 hash_mode;    /* 0: SHA-1 */
    __u32 total_length; /* bytes of the whole message */
    __u32 data_length;  /* bytes in this piece */
    __u32 data_in_addr; /* physical address of the piece */
    __u32 result[5];    /* digest: bytes 4i..4i+3 are word i, most significant first */
} HASH_TAG;

#define KX_CRYPTO_IOC_MAGIC 'e'
#define KX_CRYPTO_RUN_AES _IOWR(KX_CRYPTO_IOC_MAGIC, 9, AES_TAG)
#define KX_CRYPTO_INIT_AES _IOWR(KX_CRYPTO_IOC_MAGIC, 10, AES_TAG)
#define KX_CRYPTO_RW_AES _IOWR(KX_CRYPTO_IOC_MAGIC, 11, AES_TAG)
#define KX_CRYPTO_DONE_AES _IOWR(KX_CRYPTO_IOC_MAGIC, 12, AES_TAG)
#define KX_CRYPTO_RUN_HASH _IOWR(KX_CRYPTO_IOC_MAGIC, 13, HASH_TAG)
#define KX_CRYPTO_INIT_HASH _IOWR(KX_CRYPTO_IOC_MAGIC, 14, HASH_TAG)
#define KX_CRYPTO_WRITE_HASH _IOWR(KX_CRYPTO_IOC_MAGIC, 15, HASH_TAG)
#define KX_CRYPTO_DONE_HASH _IOWR(KX_CRYPTO_IOC_MAGIC, 16, HASH_TAG)

#ifdef __cplusplus
static_assert(sizeof(AES_TAG) == 76, "board layout");
static_assert(sizeof(HASH_TAG) == 36, "board layout");
static_assert(KX_CRYPTO_RUN_AES == 0xC04C6509, "request code");
static_assert(KX_CRYPTO_DONE_HASH == 0xC0246510, "request code");
#else
_Static_assert(sizeof(AES_TAG) == 76, "board layout");
_Static_assert(sizeof(HASH_TAG) == 36, "board layout");
_Static_assert(KX_CRYPTO_RUN_AES == 0xC04C6509, "request code");
_Static_assert(KX_CRYPTO_DONE_HASH == 0xC0246510, "request code");
#endif
