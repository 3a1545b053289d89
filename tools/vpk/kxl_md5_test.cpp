/*
 * kxl_md5_test.cpp - the MD5 core and its operation table.
 */
#include "kxl_md5.h"

#include "kx_test.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Checks the MD5 code through the operation table kxl_md5: known digests, agreement with the
// md5sum command, the control codes and the key given at open. table_digest takes a whole message
// through open, write, control and close in that order, and hex turns the raw result into the text
// the expected values are written in. Contexts are byte vectors sized by ctxsize, so the tests own
// the memory they pass in. Two tests also view that memory as KX_MD5_CTX to look at single fields.
std::string hex(const uint8_t *d, size_t n = 16)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

/* Digest of data through the table, written in pieces of `step` bytes. */
std::string table_digest(const std::string &data, size_t step)
{
    std::vector<uint8_t> ctx(static_cast<size_t>(kxl_md5.ctxsize));
    EXPECT_EQ(kxl_md5.open(ctx.data(), nullptr), 0);
    // An empty message makes no write at all, so the "" entry checks a digest finished straight
    // after open.
    for (size_t at = 0; at < data.size(); at += step) {
        // The last piece may be short: 80 bytes in steps of 63 go in as 63 and 17.
        size_t n = std::min(step, data.size() - at);
        EXPECT_EQ(kxl_md5.write(ctx.data(), data.data() + at, static_cast<int>(n)), 0);
    }
    uint8_t out[16];
    EXPECT_EQ(kx_control(kxl_md5, ctx.data(), KXL_CTRL_MD5_FINISH, 1, KXL_CTRL_MD5_GET_HASH, out),
              0);
    EXPECT_EQ(kxl_md5.close(ctx.data()), 0);
    return hex(out);
}

TEST(Md5, Rfc1321TestSuiteInEveryWriteSize)
{
    const struct {
        const char *input;
        const char *digest;
    } suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890"
         "1234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // The steps surround the 64-byte block: 1 and 3 fill the partial buffer slowly, 63 and 65 make
    // pieces straddle a block edge, and 1024 takes even the longest input, 80 bytes, in one write.
    for (const auto &v : suite)
        for (size_t step : {1u, 3u, 63u, 64u, 65u, 1024u}) {
            SCOPED_TRACE(std::string("\"") + v.input + "\" step " + std::to_string(step));
            EXPECT_EQ(table_digest(v.input, step), v.digest);
        }
}

TEST(Md5, LargeFilesAgreeWithMd5sum)
{
    kxtest::ScratchDir dir("md5");
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(1321);
    /* sizes at and around the padding edges, and a few megabytes */
    for (size_t size : {55u, 56u, 57u, 119u, 120u, 1000003u, 8u << 20}) {
        // Padding needs 9 bytes, one marker and eight of length: 55 + 9 fills one block exactly
        // and 56 needs a second, as 119 + 9 fills two and 120 needs a third.
        std::string data(size, '\0');
        for (char &c : data)
            c = static_cast<char>(rng());
        std::string path = dir.path() + "/f" + std::to_string(size);
        kxtest::write_file(path, data);
        std::string out;
        ASSERT_EQ(kxtest::run_command("md5sum " + path, &out), 0);
        // md5sum prints the 32 digits before the file name, so only those are compared.
        EXPECT_EQ(table_digest(data, 1024), out.substr(0, 32)) << size << " bytes";
    }
}

TEST(Md5, ControlCodesAsTheTableDefinesThem)
{
    // Filled with 0xAA so that the zeros seen below must come from open and not from fresh memory.
    std::vector<uint8_t> ctx(static_cast<size_t>(kxl_md5.ctxsize), 0xAA);
    ASSERT_EQ(kxl_md5.open(ctx.data(), "secret"), 0);
    auto *c = reinterpret_cast<KX_MD5_CTX *>(ctx.data());
    EXPECT_STREQ(reinterpret_cast<char *>(c->key), "secret");

    /* the context is zeroed at open: a hash before any finish is zero */
    uint8_t out[16];
    // The 0x55 fill tells a GET_HASH that writes zeros from one that leaves out untouched.
    memset(out, 0x55, sizeof(out));
    EXPECT_EQ(kx_control(kxl_md5, ctx.data(), KXL_CTRL_MD5_GET_HASH, out), 0);
    EXPECT_EQ(hex(out), std::string(32, '0'));

    /* FINISH 0 does nothing; a later unknown code takes no value with it */
    kxl_md5.write(ctx.data(), "abc", 3);
    EXPECT_EQ(kx_control(kxl_md5, ctx.data(), KXL_CTRL_MD5_FINISH, 0, KXL_CTRL_MD5_GET_HASH, out),
              0);
    EXPECT_EQ(hex(out), std::string(32, '0'));
    // If code 7 took a value, it would swallow the following GET_HASH and out would stay zero.
    EXPECT_EQ(kx_control(kxl_md5, ctx.data(), KXL_CTRL_MD5_FINISH, 1, 7, KXL_CTRL_MD5_GET_HASH,
                         out, KXL_CTRL_MD5_GET_HASH, nullptr),
              0);
    EXPECT_EQ(hex(out), "900150983cd24fb0d6963f7d28e17f72");

    /* a first code out of range and a null context are refused untouched */
    std::vector<uint8_t> before = ctx;
    EXPECT_EQ(kx_control(kxl_md5, ctx.data(), KXL_CTRL_MD5_MAX, 1), -1);
    // Here the bad code comes first, so the valid FINISH behind it must not run either.
    EXPECT_EQ(kx_control(kxl_md5, ctx.data(), 99, KXL_CTRL_MD5_FINISH, 1), -1);
    EXPECT_EQ(ctx, before);
    EXPECT_EQ(kx_control(kxl_md5, nullptr, KXL_CTRL_MD5_FINISH, 1), -1);
    EXPECT_EQ(kxl_md5.open(nullptr, nullptr), -1);
    EXPECT_EQ(kxl_md5.write(nullptr, "a", 1), -1);
    EXPECT_EQ(kxl_md5.read, nullptr);
    EXPECT_STREQ(kxl_md5.name, "kxl_md5");
    EXPECT_EQ(kxl_md5.maxctrl, 4);

    /* the printed lines */
    testing::internal::CaptureStdout();
    // Two prints in one call show that printing leaves the stored digest as it was.
    kx_control(kxl_md5, ctx.data(), KXL_CTRL_MD5_PRINT_HASH, nullptr, KXL_CTRL_MD5_PRINT_HASH,
               "HASH");
    crypto_print_digest(c->hash, 2);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "MD5 HASH : 900150983cd24fb0d6963f7d28e17f72\n"
              "HASH : 900150983cd24fb0d6963f7d28e17f72\n"
              "9001\n");
}

TEST(Md5, KeysAreKeptNotDigestedAndLongOnesStayUnterminated)
{
    std::vector<uint8_t> a(static_cast<size_t>(kxl_md5.ctxsize));
    std::vector<uint8_t> b(static_cast<size_t>(kxl_md5.ctxsize));
    std::string long_key(200, 'k');
    kxl_md5.open(a.data(), long_key.c_str());
    kxl_md5.open(b.data(), nullptr);
    auto *ca = reinterpret_cast<KX_MD5_CTX *>(a.data());
    // Built with an explicit length, since a full key field has no terminator to stop at.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(ca->key), 128), std::string(128, 'k'));
    // One context has a key and the other none; equal digests of the same message show the key is
    // not mixed in.
    for (auto *ctx : {a.data(), b.data()}) {
        kxl_md5.write(ctx, "abc", 3);
        kx_control(kxl_md5, ctx, KXL_CTRL_MD5_FINISH, 1);
    }
    EXPECT_EQ(hex(ca->hash), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(memcmp(ca->hash, reinterpret_cast<KX_MD5_CTX *>(b.data())->hash, 16), 0);
    /* nothing in the write path reaches the pads */
    EXPECT_EQ(std::count(ca->ipad, ca->ipad + 64, 0) + std::count(ca->opad, ca->opad + 64, 0), 128);
}

} // namespace
