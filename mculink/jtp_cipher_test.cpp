/*
 * Checks the link cipher from the key schedule up to whole buffers. The schedule is tested first,
 * by its constants, its layout and the round key bytes that each key byte reaches. Fixed vectors
 * then pin the enciphered bytes, which a round trip alone could not do, since a change made alike
 * in both directions would still pass it. Random keys and blocks check that deciphering restores
 * the input, and the last test checks how a length becomes a number of blocks.
 */
#include "jtp_cipher.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

namespace {

using Block = std::array<uint8_t, 8>;
using Key = std::array<uint8_t, 16>;

// Takes the block by value, so the caller's plain text stays unchanged.
Block encrypt(const Key &key, Block b)
{
    uint8_t rk[JTP_ROUND_KEY_SIZE];
    HIGHT_KeySched(key.data(), rk);
    HIGHT_Encrypt(rk, b.data());
    return b;
}

} // namespace

TEST(JtpCipher, KeyScheduleConstants)
{
    // The first constants of the 7-bit register x^7 + x^3 + 1 from 0x5A.
    const uint8_t want[8] = {0x5A, 0x6D, 0x36, 0x1B, 0x0D, 0x06, 0x03, 0x41};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(jtp_delta(i), want[i]) << i;
}

TEST(JtpCipher, RoundKeyLayout)
{
    // Key byte i holds the value i, so each expected number below names the key byte it came from.
    Key k;
    for (int i = 0; i < 16; i++)
        k[i] = static_cast<uint8_t>(i);
    uint8_t rk[JTP_ROUND_KEY_SIZE];
    HIGHT_KeySched(k.data(), rk);
    // WK0..3 = MK12..15, WK4..7 = MK0..3.
    EXPECT_EQ(rk[0], 12);
    EXPECT_EQ(rk[3], 15);
    EXPECT_EQ(rk[4], 0);
    EXPECT_EQ(rk[7], 3);
    // SK0 = MK7 + d0, SK8 = MK15 + d8, SK16 = MK7 + d16 (both halves use index (j+7)%8).
    EXPECT_EQ(rk[8 + 0], static_cast<uint8_t>(7 + jtp_delta(0)));
    EXPECT_EQ(rk[8 + 1], static_cast<uint8_t>(0 + jtp_delta(1)));
    EXPECT_EQ(rk[8 + 8], static_cast<uint8_t>(15 + jtp_delta(8)));
    EXPECT_EQ(rk[8 + 16], static_cast<uint8_t>(7 + jtp_delta(16)));
    // The last subkey has j = 7, and (7 + 7) % 8 = 6 in the upper key half is byte 14.
    EXPECT_EQ(rk[8 + 31], static_cast<uint8_t>(14 + jtp_delta(31)));
}

TEST(JtpCipher, KeyBytesReachOnlyTheirPositions)
{
    Key base{};
    uint8_t rk0[JTP_ROUND_KEY_SIZE];
    HIGHT_KeySched(base.data(), rk0);
    for (int byte = 0; byte < 16; byte++) {
        Key k = base;
        // Flipping the lowest bit changes a byte by one, and neither a copy nor an addition modulo
        // 256 can hide that, so each place the byte reaches shows a difference.
        k[byte] ^= 0x01;
        uint8_t rk[JTP_ROUND_KEY_SIZE];
        HIGHT_KeySched(k.data(), rk);
        bool whitening = false, low_sub = false, high_sub = false;
        for (int i = 0; i < 8; i++)
            whitening |= rk[i] != rk0[i];
        for (int i = 0; i < 32; i++) {
            bool changed = rk[8 + i] != rk0[8 + i];
            // Within each run of 16 subkeys the first eight come from key bytes 0 to 7 and the
            // rest from 8 to 15. Bytes 4 to 11 reach no whitening key.
            if ((i % 16) < 8)
                low_sub |= changed;
            else
                high_sub |= changed;
        }
        EXPECT_EQ(whitening, byte < 4 || byte >= 12) << "MK" << byte;
        EXPECT_EQ(low_sub, byte < 8) << "MK" << byte << " reaches SK0..7 and SK16..23";
        EXPECT_EQ(high_sub, byte >= 8) << "MK" << byte << " reaches SK8..15 and SK24..31";
    }
}

TEST(JtpCipher, FixedVectors)
{
    // Worked out from the round rules, away from this code.
    struct Case {
        Key key;
        Block plain;
        Block cipher;
    } cases[] = {
        {{}, {}, {0xF1, 0x08, 0x7F, 0x33, 0xE0, 0xD5, 0xF3, 0xD0}},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
         {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77},
         {0x09, 0xFB, 0xF4, 0x5C, 0xB4, 0xA8, 0x96, 0x71}},
        // A READY request's first words (random 5, count 5, version 212,
        // wake-up temperature 55) under the firmware's default key.
        {{0x4B, 0x58, 0x6C, 0x6E, 0x6B, 0x21, 0x4D, 0x43, 0x55, 0x2D, 0x32, 0x31, 0x30, 0x4A,
          0x54, 0x50},
         {5, 0, 5, 0, 212, 0, 55, 0},
         {0xD4, 0x5D, 0x69, 0xD5, 0xFD, 0x07, 0xE1, 0x52}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(encrypt(c.key, c.plain), c.cipher);
    Key def;
    // Ties the default key to the third vector, so changing one without the other fails.
    std::copy(JTP_DEFAULT_LINK_KEY, JTP_DEFAULT_LINK_KEY + 16, def.begin());
    EXPECT_EQ(def, cases[2].key);
}

TEST(JtpCipher, DecryptUndoesEncrypt)
{
    // The fixed seed gives the same keys and blocks on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int n = 0; n < 500; n++) {
        uint8_t key[16], rk[JTP_ROUND_KEY_SIZE];
        Block b, orig;
        for (auto &k : key)
            k = static_cast<uint8_t>(rng());
        for (auto &x : b)
            x = static_cast<uint8_t>(rng());
        orig = b;
        HIGHT_KeySched(key, rk);
        HIGHT_Encrypt(rk, b.data());
        EXPECT_NE(b, orig);
        HIGHT_Decrypt(rk, b.data());
        ASSERT_EQ(b, orig);
    }
}

TEST(JtpCipher, LengthGivesTheBlockCount)
{
    uint8_t rk[JTP_ROUND_KEY_SIZE];
    HIGHT_KeySched(JTP_DEFAULT_LINK_KEY, rk);
    // 2048 + 8 keeps only its low 11 bits, which is 8, and so gives one block.
    struct Case {
        unsigned length;
        int blocks;
    } cases[] = {{1, 1}, {8, 1}, {9, 2}, {16, 2}, {0, 0}, {2048 + 8, 1} /* 11 bits */};
    for (const Case &c : cases) {
        // Three blocks are one more than the largest case needs, so a block too many would be
        // counted.
        std::array<uint8_t, 24> data{}, before{};
        JTP_Encrypt(rk, data.data(), c.length);
        int changed = 0;
        for (int b = 0; b < 3; b++)
            changed += !std::equal(data.begin() + 8 * b, data.begin() + 8 * b + 8,
                                   before.begin() + 8 * b);
        EXPECT_EQ(changed, c.blocks) << "length " << c.length;
        JTP_Decrypt(rk, data.data(), c.length);
        EXPECT_EQ(data, before);
    }
}
