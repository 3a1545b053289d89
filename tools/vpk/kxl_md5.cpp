/*
 * kxl_md5.cpp - MD5 (RFC 1321) and the kxl_md5 operation table.
 *
 * Callers: the package tool (digests of sub-package payloads). The core
 * runs on the caller's thread and keeps all its state in the context.
 *
 * DESIGN: md5_append hands whole 64-byte blocks of the caller's data
 * straight to the transform and buffers only the partial block at either
 * end, so a large write costs one pass over the data.
 */
#include "kxl_md5.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Computes MD5 digests piece by piece, with the running state, bit count, partial block and result
// all held in the caller's context. Through the operation table, open sets the starting state,
// write feeds bytes to md5_append, and md5_append runs md5_process on each full 64-byte block. The
// control call then finishes the digest and copies or prints it. Open must come before the first
// write, and the finish request before the hash is read. A finished context has to be initialised
// again before it can take another message.
constexpr uint32_t kInitState[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

/* ---- transform ------------------------------------------------------------ */

inline uint32_t load_le32(const uint8_t *p)
{
    // Each byte is widened before the shift, because a byte of 0x80 or more moved up by 24 would
    // not fit a signed int. Bytes 01 02 03 04 give 0x04030201 whatever the host's byte order or
    // the pointer's alignment.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The inverse of load_le32: 0x67452301 is stored as 01 23 45 67.
inline void store_le32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// The shift count must lie between 1 and 31, since 0 would shift right by the full 32 bits, which
// is undefined. The steps below use 4 to 23.
inline uint32_t rotl(uint32_t x, int s)
{
    return (x << s) | (x >> (32 - s));
}

/* The four auxiliary functions, F and G in their cheaper equivalent forms. */
inline uint32_t fF(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
// Here z is the selector: where a bit of z is 1 the result takes x, otherwise y.
inline uint32_t fG(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
inline uint32_t fH(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t fI(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Replaces a with b plus the rotated sum, wrapping modulo 2^32. It assigns to its first argument,
// so the steps below permute the variable names instead of moving values around.
#define MD5_STEP(f, a, b, c, d, xk, s, t)                                                        \
    do {                                                                                         \
        (a) += f((b), (c), (d)) + (xk) + (t);                                                    \
        (a) = rotl((a), (s)) + (b);                                                              \
    } while (0)

/* ---- operation table ------------------------------------------------------ */

int kxl_md5_open(void *ctx, const char *key)
{
    if (ctx == nullptr)
        return -1;
    auto *c = static_cast<KX_MD5_CTX *>(ctx);
    // Clearing the context also zeroes the hash, so a read before the finish request yields zeros
    // rather than leftover memory.
    memset(c, 0, sizeof(*c));
    if (key != nullptr) /* a key of 128 bytes or more stays unterminated */
        memcpy(c->key, key, strnlen(key, sizeof(c->key)));
    // Has to follow the memset, which would otherwise wipe the starting state.
    md5_init(c);
    return 0;
}

// Nothing needs releasing, because the code allocates no memory of its own; the hash stays in the
// context.
int kxl_md5_close(void *)
{
    return 0;
}

int kxl_md5_write(void *ctx, const void *data, int size)
{
    if (ctx == nullptr)
        return -1;
    // A zero or negative size still returns 0, because md5_append ignores it; only a null context
    // is reported as an error.
    md5_append(static_cast<KX_MD5_CTX *>(ctx), static_cast<const uint8_t *>(data), size);
    return 0;
}

void print_hash(const KX_MD5_CTX *c, const char *label)
{
    printf("%s : ", label != nullptr ? label : "MD5 HASH");
    for (uint8_t b : c->hash)
        printf("%02x", b);
    printf("\n");
}

// Reads a list of codes, each known one followed by its value, until the end code. One call with
// finish, 1, get-hash, a buffer and the end code completes the digest and copies it out, because
// requests run in the order given.
int kxl_md5_control(void *ctx, ...)
{
    auto *c = static_cast<KX_MD5_CTX *>(ctx);
    va_list ap;
    va_start(ap, ctx);
    intptr_t code = kx_ctrl_next(ap);
    // This range check covers the first code only; later ones are sorted out by the switch.
    if (c == nullptr || code < 0 || code >= KXL_CTRL_MD5_MAX) {
        va_end(ap);
        return -1;
    }
    for (; code != KXL_CTRL_MD5_END; code = kx_ctrl_next(ap)) {
        switch (code) {
        case KXL_CTRL_MD5_FINISH:
            // The value is taken from the list even when it is 0 and nothing is done, or it would
            // be read as the next code. Finishing twice changes the hash, since the padding is
            // hashed again.
            if (kx_ctrl_next(ap) != 0)
                md5_finish(c);
            break;
        case KXL_CTRL_MD5_GET_HASH: {
            auto *out = reinterpret_cast<uint8_t *>(kx_ctrl_next(ap));
            // A null pointer skips the copy; any other must have room for the whole hash.
            if (out != nullptr)
                memcpy(out, c->hash, sizeof(c->hash));
            break;
        }
        case KXL_CTRL_MD5_PRINT_HASH:
            print_hash(c, reinterpret_cast<const char *>(kx_ctrl_next(ap)));
            break;
        default: /* a later unknown code takes no value with it */
            break;
        }
    }
    va_end(ap);
    return 0;
}

} // namespace

/* ---- RFC 1321 steps ------------------------------------------------------- */

void md5_process(KX_MD5_CTX *ctx, const uint8_t *block)
{
    uint32_t x[16];
    for (int i = 0; i < 16; i++)
        x[i] = load_le32(block + 4 * i);
    // The rounds work on copies, because the old state is still needed for the additions at the
    // end.
    uint32_t a = ctx->abcd[0], b = ctx->abcd[1], c = ctx->abcd[2], d = ctx->abcd[3];

    /* Round 1 */
    MD5_STEP(fF, a, b, c, d, x[0], 7, 0xd76aa478u);
    // The roles shift by one variable per step, so the targets run a, d, c, b and then repeat.
    // Round 1 takes the message words in order.
    MD5_STEP(fF, d, a, b, c, x[1], 12, 0xe8c7b756u);
    MD5_STEP(fF, c, d, a, b, x[2], 17, 0x242070dbu);
    MD5_STEP(fF, b, c, d, a, x[3], 22, 0xc1bdceeeu);
    MD5_STEP(fF, a, b, c, d, x[4], 7, 0xf57c0fafu);
    MD5_STEP(fF, d, a, b, c, x[5], 12, 0x4787c62au);
    MD5_STEP(fF, c, d, a, b, x[6], 17, 0xa8304613u);
    MD5_STEP(fF, b, c, d, a, x[7], 22, 0xfd469501u);
    MD5_STEP(fF, a, b, c, d, x[8], 7, 0x698098d8u);
    MD5_STEP(fF, d, a, b, c, x[9], 12, 0x8b44f7afu);
    MD5_STEP(fF, c, d, a, b, x[10], 17, 0xffff5bb1u);
    MD5_STEP(fF, b, c, d, a, x[11], 22, 0x895cd7beu);
    MD5_STEP(fF, a, b, c, d, x[12], 7, 0x6b901122u);
    MD5_STEP(fF, d, a, b, c, x[13], 12, 0xfd987193u);
    MD5_STEP(fF, c, d, a, b, x[14], 17, 0xa679438eu);
    MD5_STEP(fF, b, c, d, a, x[15], 22, 0x49b40821u);

    /* Round 2 */
    MD5_STEP(fG, a, b, c, d, x[1], 5, 0xf61e2562u);
    // Round 2 takes word (5i + 1) mod 16 at step i, counted from 0: 1, 6, 11, then 16 mod 16 = 0.
    MD5_STEP(fG, d, a, b, c, x[6], 9, 0xc040b340u);
    MD5_STEP(fG, c, d, a, b, x[11], 14, 0x265e5a51u);
    MD5_STEP(fG, b, c, d, a, x[0], 20, 0xe9b6c7aau);
    MD5_STEP(fG, a, b, c, d, x[5], 5, 0xd62f105du);
    MD5_STEP(fG, d, a, b, c, x[10], 9, 0x02441453u);
    MD5_STEP(fG, c, d, a, b, x[15], 14, 0xd8a1e681u);
    MD5_STEP(fG, b, c, d, a, x[4], 20, 0xe7d3fbc8u);
    MD5_STEP(fG, a, b, c, d, x[9], 5, 0x21e1cde6u);
    MD5_STEP(fG, d, a, b, c, x[14], 9, 0xc33707d6u);
    MD5_STEP(fG, c, d, a, b, x[3], 14, 0xf4d50d87u);
    MD5_STEP(fG, b, c, d, a, x[8], 20, 0x455a14edu);
    MD5_STEP(fG, a, b, c, d, x[13], 5, 0xa9e3e905u);
    MD5_STEP(fG, d, a, b, c, x[2], 9, 0xfcefa3f8u);
    MD5_STEP(fG, c, d, a, b, x[7], 14, 0x676f02d9u);
    MD5_STEP(fG, b, c, d, a, x[12], 20, 0x8d2a4c8au);

    /* Round 3 */
    MD5_STEP(fH, a, b, c, d, x[5], 4, 0xfffa3942u);
    // Round 3 takes word (3i + 5) mod 16: 5, 8, 11, 14, then 17 mod 16 = 1.
    MD5_STEP(fH, d, a, b, c, x[8], 11, 0x8771f681u);
    MD5_STEP(fH, c, d, a, b, x[11], 16, 0x6d9d6122u);
    MD5_STEP(fH, b, c, d, a, x[14], 23, 0xfde5380cu);
    MD5_STEP(fH, a, b, c, d, x[1], 4, 0xa4beea44u);
    MD5_STEP(fH, d, a, b, c, x[4], 11, 0x4bdecfa9u);
    MD5_STEP(fH, c, d, a, b, x[7], 16, 0xf6bb4b60u);
    MD5_STEP(fH, b, c, d, a, x[10], 23, 0xbebfbc70u);
    MD5_STEP(fH, a, b, c, d, x[13], 4, 0x289b7ec6u);
    MD5_STEP(fH, d, a, b, c, x[0], 11, 0xeaa127fau);
    MD5_STEP(fH, c, d, a, b, x[3], 16, 0xd4ef3085u);
    MD5_STEP(fH, b, c, d, a, x[6], 23, 0x04881d05u);
    MD5_STEP(fH, a, b, c, d, x[9], 4, 0xd9d4d039u);
    MD5_STEP(fH, d, a, b, c, x[12], 11, 0xe6db99e5u);
    MD5_STEP(fH, c, d, a, b, x[15], 16, 0x1fa27cf8u);
    MD5_STEP(fH, b, c, d, a, x[2], 23, 0xc4ac5665u);

    /* Round 4 */
    MD5_STEP(fI, a, b, c, d, x[0], 6, 0xf4292244u);
    // Round 4 takes word 7i mod 16: 0, 7, 14, then 21 mod 16 = 5.
    MD5_STEP(fI, d, a, b, c, x[7], 10, 0x432aff97u);
    MD5_STEP(fI, c, d, a, b, x[14], 15, 0xab9423a7u);
    MD5_STEP(fI, b, c, d, a, x[5], 21, 0xfc93a039u);
    MD5_STEP(fI, a, b, c, d, x[12], 6, 0x655b59c3u);
    MD5_STEP(fI, d, a, b, c, x[3], 10, 0x8f0ccc92u);
    MD5_STEP(fI, c, d, a, b, x[10], 15, 0xffeff47du);
    MD5_STEP(fI, b, c, d, a, x[1], 21, 0x85845dd1u);
    MD5_STEP(fI, a, b, c, d, x[8], 6, 0x6fa87e4fu);
    MD5_STEP(fI, d, a, b, c, x[15], 10, 0xfe2ce6e0u);
    MD5_STEP(fI, c, d, a, b, x[6], 15, 0xa3014314u);
    MD5_STEP(fI, b, c, d, a, x[13], 21, 0x4e0811a1u);
    MD5_STEP(fI, a, b, c, d, x[4], 6, 0xf7537e82u);
    MD5_STEP(fI, d, a, b, c, x[11], 10, 0xbd3af235u);
    MD5_STEP(fI, c, d, a, b, x[2], 15, 0x2ad7d2bbu);
    MD5_STEP(fI, b, c, d, a, x[9], 21, 0xeb86d391u);

    // Adding the block's result to the previous state chains the blocks together, so they must be
    // processed in message order.
    ctx->abcd[0] += a;
    ctx->abcd[1] += b;
    ctx->abcd[2] += c;
    ctx->abcd[3] += d;
}

// Resets only the count and the state. Old bytes in buf do no harm, because a count of 0 marks the
// buffer as empty.
void md5_init(KX_MD5_CTX *ctx)
{
    ctx->count[0] = ctx->count[1] = 0;
    memcpy(ctx->abcd, kInitState, sizeof(kInitState));
}

// Tops up a partial block, hashes whole blocks, then keeps the rest. With 10 bytes waiting and 150
// new ones, 54 complete the first block, 64 are hashed in place and 32 stay in buf.
void md5_append(KX_MD5_CTX *ctx, const uint8_t *data, long nbytes)
{
    // A negative length would turn into a huge size_t below.
    if (nbytes <= 0)
        return;
    size_t left = static_cast<size_t>(nbytes);
    // The fill level of buf is derived from the bit count, so it must be read before the count is
    // raised. A count of 592 bits is 74 bytes, which leaves 10 waiting.
    size_t have = (ctx->count[0] >> 3) & 63;

    /* the bit count, as two words */
    uint64_t bits = (static_cast<uint64_t>(ctx->count[1]) << 32) | ctx->count[0];
    // Adding in 64 bits carries into the high word: 0xfffffff8 plus 8 bits gives a low word of 0
    // and a high word of 1.
    bits += static_cast<uint64_t>(left) << 3;
    ctx->count[0] = static_cast<uint32_t>(bits);
    ctx->count[1] = static_cast<uint32_t>(bits >> 32);

    if (have != 0) {
        size_t take = KX_MD5_BLOCK_SIZE - have;
        if (take > left)
            take = left;
        memcpy(ctx->buf + have, data, take);
        data += take;
        left -= take;
        // Still short of a block, so the bytes wait in buf; the count already includes them.
        if (have + take < KX_MD5_BLOCK_SIZE)
            return;
        md5_process(ctx, ctx->buf);
    }
    for (; left >= KX_MD5_BLOCK_SIZE; data += KX_MD5_BLOCK_SIZE, left -= KX_MD5_BLOCK_SIZE)
        md5_process(ctx, data);
    // The buffer is empty at this point, so the remainder goes to its start.
    if (left != 0)
        memcpy(ctx->buf, data, left);
}

void md5_finish(KX_MD5_CTX *ctx)
{
    static const uint8_t pad[KX_MD5_BLOCK_SIZE] = {0x80};
    uint8_t length[8];
    // The length is saved first, because appending the padding raises the count as well.
    store_le32(length, ctx->count[0]);
    store_le32(length + 4, ctx->count[1]);
    /* pad to 56 bytes past a block boundary, then the 64-bit length */
    size_t have = (ctx->count[0] >> 3) & 63;
    // Adds 1 to 64 bytes: 55 waiting bytes need 1, while 56 need 64 and spill into another block.
    // The 8 length bytes then complete a block exactly, so nothing is left unhashed.
    md5_append(ctx, pad, static_cast<long>(((55 - have) & 63) + 1));
    md5_append(ctx, length, 8);
    for (int i = 0; i < 4; i++)
        store_le32(ctx->hash + 4 * i, ctx->abcd[i]);
}

// Prints any byte string as lower-case hex; a length of 0 prints just the line break.
void crypto_print_digest(const uint8_t *digest, size_t len)
{
    for (size_t i = 0; i < len; i++)
        printf("%02x", digest[i]);
    printf("\n");
}

// The entries are positional and must follow the field order of the structure. The context size is
// included, so a caller can allocate the context without knowing its type.
const KXL_MD5_OPERATION kxl_md5 = {
    "kxl_md5",     sizeof(KX_MD5_CTX), KXL_CTRL_MD5_MAX, kxl_md5_open, kxl_md5_close, nullptr,
    kxl_md5_write, kxl_md5_control,
};
