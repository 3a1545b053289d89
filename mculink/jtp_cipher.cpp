/*
 * jtp_cipher.cpp - the reduced HIGHT block cipher of the link.
 *
 * Bytes, additions and subtractions modulo 256. Round key layout: the
 * whitening keys WK0..WK7 at 0..7, the subkeys SK0..SK31 at 8..39.
 */
#include "jtp_cipher.h"

#include <array>
#include <cstddef>

namespace {

// Each round uses four subkeys, so 8 rounds take exactly the 32 that the schedule makes.
constexpr int kRounds = 8;
constexpr int kSubkeys = 32;

/* delta[0] = 0x5A; each next constant shifts the 7-bit register right and
 * feeds bit0 xor bit3 in at bit 6 (x^7 + x^3 + 1). */
constexpr std::array<uint8_t, kSubkeys> make_delta()
{
    std::array<uint8_t, kSubkeys> d{};
    // 0x5A has bit 0 clear and bit 3 set, so the feed is 1 and the next value is 0x2D | 0x40 =
    // 0x6D. There both bits are set, the feed is 0 and 0x36 follows.
    uint8_t s = 0x5A;
    for (int i = 0; i < kSubkeys; i++) {
        d[i] = s;
        uint8_t feed = static_cast<uint8_t>(((s >> 3) ^ s) & 1);
        s = static_cast<uint8_t>((s >> 1) | feed << 6);
    }
    return d;
}

constexpr std::array<uint8_t, kSubkeys> kDelta = make_delta();
static_assert(kDelta[0] == 0x5A && kDelta[1] == 0x6D && kDelta[2] == 0x36);

inline const uint8_t *wk(const uint8_t *rk)
{
    return rk;
}

inline const uint8_t *sk(const uint8_t *rk)
{
    return rk + 8;
}

inline uint8_t add(uint8_t a, uint8_t b)
{
    // The operands are added as int; the cast drops the carry, so 0xFF + 0x02 gives 0x01.
    return static_cast<uint8_t>(a + b);
}

inline uint8_t sub(uint8_t a, uint8_t b)
{
    return static_cast<uint8_t>(a - b);
}

} // namespace

const uint8_t JTP_DEFAULT_LINK_KEY[JTP_KEY_SIZE] = {
    0x4B, 0x58, 0x6C, 0x6E, 0x6B, 0x21, 0x4D, 0x43, 0x55, 0x2D, 0x32, 0x31, 0x30, 0x4A, 0x54, 0x50,
};

uint8_t jtp_delta(int i)
{
    return kDelta[static_cast<size_t>(i)];
}

void HIGHT_KeySched(const uint8_t *key, uint8_t *round_key)
{
    for (int i = 0; i < 4; i++) {
        round_key[i] = key[12 + i];    /* WK0..WK3 = MK12..MK15 */
        round_key[4 + i] = key[i];     /* WK4..WK7 = MK0..MK3 */
    }
    uint8_t *s = round_key + 8;
    for (int b = 0; b < 2; b++) {
        for (int j = 0; j < 8; j++) {
            int m = (j + 7) % 8; /* both blocks use the same key index */
            // j = 0 takes key byte 7 and j = 1 takes byte 0. Subkeys 16 apart share their key byte
            // and differ only by delta: SK0 and SK16 both use key[7].
            s[16 * b + j] = add(key[m], kDelta[16 * b + j]);
            s[16 * b + j + 8] = add(key[8 + m], kDelta[16 * b + j + 8]);
        }
    }
}

void HIGHT_Encrypt(const uint8_t *round_key, uint8_t *p)
{
    const uint8_t *w = wk(round_key);
    const uint8_t *k = sk(round_key);
    // Whitening touches only the even bytes, by turns with addition and xor. HIGHT_Decrypt has to
    // undo each with its own inverse.
    uint8_t x[8] = {add(p[0], w[0]), p[1], static_cast<uint8_t>(p[2] ^ w[1]), p[3],
                    add(p[4], w[2]), p[5], static_cast<uint8_t>(p[6] ^ w[3]), p[7]};
    for (int i = 0; i < kRounds; i++) {
        // The round is built in a second array because each new byte needs values from before the
        // round. Even bytes move up one place unchanged; odd bytes are mixed with their even
        // neighbour and a subkey, and x[7] wraps to place 0.
        uint8_t n[8];
        n[0] = static_cast<uint8_t>(x[7] ^ add(x[6], k[4 * i + 3]));
        n[1] = x[0];
        n[2] = add(x[1], static_cast<uint8_t>(x[0] ^ k[4 * i]));
        n[3] = x[2];
        n[4] = static_cast<uint8_t>(x[3] ^ add(x[2], k[4 * i + 1]));
        n[5] = x[4];
        n[6] = add(x[5], static_cast<uint8_t>(x[4] ^ k[4 * i + 2]));
        n[7] = x[6];
        for (int j = 0; j < 8; j++)
            x[j] = n[j];
    }
    /* the final transformation also undoes the last round's byte rotation */
    p[0] = add(x[1], w[4]);
    // The last whitening falls on x[1], x[3], x[5] and x[7], while the even bytes leave as they
    // are.
    p[1] = x[2];
    p[2] = static_cast<uint8_t>(x[3] ^ w[5]);
    p[3] = x[4];
    p[4] = add(x[5], w[6]);
    p[5] = x[6];
    p[6] = static_cast<uint8_t>(x[7] ^ w[7]);
    p[7] = x[0];
}

void HIGHT_Decrypt(const uint8_t *round_key, uint8_t *c)
{
    const uint8_t *w = wk(round_key);
    const uint8_t *k = sk(round_key);
    // Loads the bytes back into the places they had after the last round: Encrypt stored x[0] in
    // p[7], so c[7] returns to x[0].
    uint8_t x[8] = {c[7], sub(c[0], w[4]), c[1], static_cast<uint8_t>(c[2] ^ w[5]),
                    c[3], sub(c[4], w[6]), c[5], static_cast<uint8_t>(c[6] ^ w[7])};
    // Rounds run backwards, so the last subkeys, 28 to 31, are used first.
    for (int i = kRounds - 1; i >= 0; i--) {
        uint8_t p[8];
        // The even bytes were only moved, so they are recovered first; undoing the odd ones needs
        // them as input.
        p[0] = x[1];
        p[2] = x[3];
        p[4] = x[5];
        p[6] = x[7];
        p[1] = sub(x[2], static_cast<uint8_t>(p[0] ^ k[4 * i]));
        p[3] = static_cast<uint8_t>(x[4] ^ add(p[2], k[4 * i + 1]));
        p[5] = sub(x[6], static_cast<uint8_t>(p[4] ^ k[4 * i + 2]));
        p[7] = static_cast<uint8_t>(x[0] ^ add(p[6], k[4 * i + 3]));
        for (int j = 0; j < 8; j++)
            x[j] = p[j];
    }
    c[0] = sub(x[0], w[0]);
    c[1] = x[1];
    c[2] = static_cast<uint8_t>(x[2] ^ w[1]);
    c[3] = x[3];
    c[4] = sub(x[4], w[2]);
    c[5] = x[5];
    c[6] = static_cast<uint8_t>(x[6] ^ w[3]);
    c[7] = x[7];
}

void JTP_Encrypt(const uint8_t *round_key, uint8_t *data, unsigned length)
{
    uint16_t len = static_cast<uint16_t>(length & 0x7FF);
    // Rounds up to whole blocks: a length of 9 changes 16 bytes, so the buffer must hold the full
    // last block.
    uint8_t blocks = static_cast<uint8_t>((len + 7) / 8);
    for (unsigned b = 0; b < blocks; b++)
        HIGHT_Encrypt(round_key, data + JTP_BLOCK_SIZE * b);
}

void JTP_Decrypt(const uint8_t *round_key, uint8_t *data, unsigned length)
{
    // The block count must be worked out as in JTP_Encrypt, or some blocks would stay enciphered.
    uint16_t len = static_cast<uint16_t>(length & 0x7FF);
    uint8_t blocks = static_cast<uint8_t>((len + 7) / 8);
    for (unsigned b = 0; b < blocks; b++)
        HIGHT_Decrypt(round_key, data + JTP_BLOCK_SIZE * b);
}
