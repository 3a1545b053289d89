/*
 * kxl_md5.h - MD5 digests (RFC 1321) as a device operation table.
 *
 * The package tool digests every sub-package's payload through the table
 * kxl_md5, in the shape of the system's device tables (devctl.h):
 *
 *     void *ctx = calloc(1, kxl_md5.ctxsize);
 *     kxl_md5.open(ctx, nullptr);
 *     kxl_md5.write(ctx, block, n);            (for every block)
 *     kx_control(kxl_md5, ctx, KXL_CTRL_MD5_FINISH, 1,
 *                KXL_CTRL_MD5_GET_HASH, digest, KXL_CTRL_MD5_PRINT_HASH, "HASH");
 *     kxl_md5.close(ctx);
 *     free(ctx);
 *
 * The three-step core (md5_init, md5_append, md5_finish) is public too.
 */
#pragma once

#include "devctl.h"

#include <stddef.h>
#include <stdint.h>

#define KX_MD5_KEY_SIZE 128
#define KX_MD5_DIGEST_SIZE 16
#define KX_MD5_BLOCK_SIZE 64

typedef struct tagKX_MD5_CTX {
    uint8_t key[KX_MD5_KEY_SIZE];     /* key string given at open; not digested */
    uint8_t hash[KX_MD5_DIGEST_SIZE]; /* the digest once finished */
    uint32_t count[2];                /* message length in bits, low word first */
    uint32_t abcd[4];                 /* state A, B, C, D */
    uint8_t buf[KX_MD5_BLOCK_SIZE];   /* partial input block */
    uint8_t ipad[64];                 /* zero; kept for the record's layout */
    uint8_t opad[64];
} KX_MD5_CTX;
static_assert(sizeof(KX_MD5_CTX) == 360, "KX_MD5_CTX");

enum tagCTRL_MD5 {
    KXL_CTRL_MD5_END = 0,
    KXL_CTRL_MD5_FINISH = 1,     /* int: non-zero finishes the digest */
    KXL_CTRL_MD5_GET_HASH = 2,   /* uint8_t[16] out; null: nothing */
    KXL_CTRL_MD5_PRINT_HASH = 3, /* label string; null: "MD5 HASH" */
    KXL_CTRL_MD5_MAX = 4,
};
typedef enum tagCTRL_MD5 KXL_CTRL_MD5;

typedef struct tagKXL_MD5_OPERATION {
    const char *name;
    int ctxsize;
    int maxctrl;
    int (*open)(void *ctx, const char *key);
    int (*close)(void *ctx);
    int (*read)(void *ctx, void *data, int size);
    int (*write)(void *ctx, const void *data, int size);
    int (*control)(void *ctx, ...);
} KXL_MD5_OPERATION;

extern const KXL_MD5_OPERATION kxl_md5;

/* The RFC 1321 steps over a context. */
void md5_init(KX_MD5_CTX *ctx);
/* Adds nbytes bytes; 0 or less adds nothing. */
void md5_append(KX_MD5_CTX *ctx, const uint8_t *data, long nbytes);
/* Pads, adds the length and writes the digest into ctx->hash. */
void md5_finish(KX_MD5_CTX *ctx);
/* The transform of one 64-byte block. */
void md5_process(KX_MD5_CTX *ctx, const uint8_t *block);

/* Prints len bytes as lower-case hexadecimal digits and a line feed. */
void crypto_print_digest(const uint8_t *digest, size_t len);
