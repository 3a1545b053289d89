/*
 * kx_fsh_test.cpp - the 72-byte frame stream header keeps the board's bit
 * layout: every field at its word, bit and width, little-endian.
 */
#include "kx/kx_fsh.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

using kx::FshField;

namespace {

// The empty braces value-initialise the array, so every byte starts at 0.
std::array<uint8_t, KX_FSH_SIZE> zero() { return {}; }

} // namespace

/* One row per field: setting the field to all ones sets exactly these bits
 * of the 72 bytes. {field, byte of its word, first bit, width}. */
struct LayoutCase {
    FshField field;
    // shift counts from the lowest bit of the 32-bit word that starts at byte: a_length {20, 19,
    // 13} fills bits 19-31 of bytes 20-23.
    int byte, shift, width;
};

// Each row starts from a zeroed header and the whole array is compared, so a bit that lands in
// another field fails the row that set it.
TEST(KxFsh, EveryFieldOccupiesItsBitsAndNoOthers)
{
    const LayoutCase cases[] = {
        {FshField::startcode, 0, 0, 32},     {FshField::version, 4, 0, 24},
        {FshField::ch_seq, 4, 24, 8},        {FshField::v_ch_id_l, 8, 0, 4},
        {FshField::v_ch_id_r, 8, 4, 4},      {FshField::v_res, 8, 8, 4},
        {FshField::fshlength, 8, 12, 20},    {FshField::time, 12, 0, 32},
        {FshField::prev_fshlength, 16, 0, 20}, {FshField::fld_type, 16, 20, 1},
        {FshField::codec_type, 16, 21, 2},   {FshField::v_format, 16, 23, 1},
        {FshField::pre_skip_cnt, 16, 24, 8}, {FshField::v_length, 20, 0, 19},
        {FshField::a_length, 20, 19, 13},    {FshField::audio_link_l, 24, 0, 16},
        {FshField::msec, 24, 16, 16},        {FshField::vop_type, 28, 0, 2},
        {FshField::fps, 28, 2, 5},           {FshField::kxd, 28, 7, 1},
        {FshField::blank_l, 28, 8, 1},       {FshField::blank_r, 28, 9, 1},
        {FshField::fld_cnt, 28, 10, 6},      {FshField::is_cif_left, 28, 16, 1},
        {FshField::fld_split, 28, 17, 1},    {FshField::sched, 28, 18, 4},
        {FshField::audio, 28, 22, 1},        {FshField::net_skip, 28, 23, 1},
        {FshField::rec_path, 28, 24, 1},     {FshField::step_mode, 28, 25, 1},
        {FshField::event_flag, 28, 26, 2},   {FshField::reserved_0, 28, 28, 4},
        {FshField::spspps_size, 32, 0, 32},  {FshField::a_sample, 36, 0, 32},
        {FshField::gsensor_x, 40, 0, 32},    {FshField::gsensor_y, 44, 0, 32},
        {FshField::gsensor_z, 48, 0, 32},    {FshField::gps_dir_lati, 52, 0, 2},
        {FshField::gps_dir_longi, 52, 2, 2}, {FshField::gps_reserved, 52, 4, 12},
        {FshField::reserved, 52, 16, 16},    {FshField::gps_speed, 56, 0, 32},
        {FshField::gps_latitude, 60, 0, 32}, {FshField::gps_longitude, 64, 0, 32},
        {FshField::gps_utc_time, 68, 0, 32},
    };
    // Only the number of rows is compared, so a field added to FshField needs its own row here.
    ASSERT_EQ(std::size(cases), static_cast<size_t>(FshField::count_)) << "every field has a row";
    for (const LayoutCase &c : cases) {
        auto h = zero();
        // All ones is wider than most fields, so this also proves that the set cuts the value
        // before placing it; otherwise it would spill into the higher fields of the word.
        kx::fsh_set(h, c.field, 0xFFFFFFFFu);
        std::array<uint8_t, KX_FSH_SIZE> expect{};
        // The expected bytes are built bit by bit, without the helpers under test. For fshlength
        // (byte 8, shift 12, width 20) b runs from 12 to 31, which gives 0xF0 in byte 9 and 0xFF
        // in bytes 10 and 11.
        for (int b = c.shift; b < c.shift + c.width; b++)
            expect[c.byte + b / 8] |= static_cast<uint8_t>(1u << (b % 8));
        EXPECT_EQ(h, expect) << "field " << static_cast<int>(c.field);
        // Width 32 is a case of its own because shifting a 32-bit value by 32 is undefined; width
        // 13 gives 8191.
        EXPECT_EQ(kx::fsh_get(h, c.field), c.width == 32 ? 0xFFFFFFFFu : (1u << c.width) - 1);
    }
}

TEST(KxFsh, KnownHeaderBytes)
{
    // Fields not assigned below must pack as zero, or the checks of whole words, such as 1u << 21
    // at byte 16, would fail.
    kx::KX_FSH_FIELDS f;
    f.startcode = KX_FSH_STARTCODE;
    f.version = KX_FSH_VERSION;
    f.ch_seq = 0xAB;
    f.v_ch_id_l = 1;
    f.v_res = KX_FSH_RES_HD;
    // fshlength counts the header as well as the payload, while v_length is the payload alone.
    f.fshlength = 72 + 1000;
    f.time = 0x5F5E1000;
    f.codec_type = KX_FSH_CODEC_H264;
    f.v_length = 1000;
    f.msec = 999;
    f.vop_type = 1;
    f.fps = 27;
    f.fld_cnt = 0;
    f.fld_split = 1;
    // 2047 is 0x07FF, two different bytes, so a swapped byte order would show.
    f.reserved = 2047;
    f.gsensor_x = 1.5f;
    std::array<uint8_t, KX_FSH_SIZE> h{};
    kx::fsh_pack(f, h);
    /* start code FF 01 00 00 */
    EXPECT_EQ(h[0], 0xFF);
    EXPECT_EQ(h[1], 0x01);
    EXPECT_EQ(h[2], 0x00);
    EXPECT_EQ(h[3], 0x00);
    /* version 0x005210 with sequence 0xAB on top: 10 52 00 AB */
    EXPECT_EQ(h[4], 0x10);
    EXPECT_EQ(h[5], 0x52);
    EXPECT_EQ(h[6], 0x00);
    EXPECT_EQ(h[7], 0xAB);
    /* channel 1, res 1, length 1072 << 12: 0x00430101 */
    EXPECT_EQ(kx::get_le32(h, 8), (1072u << 12) | (1u << 8) | 1u);
    EXPECT_EQ(kx::get_le32(h, 12), 0x5F5E1000u);
    EXPECT_EQ(kx::get_le32(h, 16), 1u << 21);
    EXPECT_EQ(kx::get_le32(h, 20), 1000u);
    EXPECT_EQ(kx::get_le32(h, 24), 999u << 16);
    // 1 | 108 | 0x20000 is 0x2006D.
    EXPECT_EQ(kx::get_le32(h, 28), 1u | (27u << 2) | (1u << 17));
    /* the text-record index sits in bytes 54-55 */
    EXPECT_EQ(h[54], 0xFF);
    EXPECT_EQ(h[55], 0x07);
    // The float is stored as its IEEE 754 bits, not converted to an integer: 0x3F800000 for 1.0
    // plus 0x00400000 for the half.
    EXPECT_EQ(kx::get_le32(h, 40), 0x3FC00000u) << "1.5f";

    const kx::KX_FSH_FIELDS back = kx::fsh_unpack(h);
    EXPECT_EQ(back.ch_seq, 0xABu);
    EXPECT_EQ(back.fshlength, 1072u);
    EXPECT_EQ(back.v_length, 1000u);
    EXPECT_EQ(back.msec, 999u);
    EXPECT_EQ(back.fps, 27u);
    EXPECT_EQ(back.reserved, 2047u);
    EXPECT_FLOAT_EQ(back.gsensor_x, 1.5f);
    // Packing again also covers fields not compared by name above, such as time and codec_type: a
    // nonzero value lost in unpacking would change the bytes.
    std::array<uint8_t, KX_FSH_SIZE> again{};
    kx::fsh_pack(back, again);
    EXPECT_EQ(again, h) << "pack(unpack(h)) == h";
}

TEST(KxFsh, SettingAFieldLeavesItsNeighboursAlone)
{
    std::array<uint8_t, KX_FSH_SIZE> h;
    // Starting from all ones shows neighbours that are wrongly cleared, which a zeroed header
    // cannot.
    h.fill(0xFF);
    kx::fsh_set(h, FshField::net_skip, 0);
    EXPECT_EQ(kx::get_le32(h, 28), 0xFFFFFFFFu & ~(1u << 23));
    kx::fsh_set(h, FshField::net_skip, 1);
    // 4096 is the top bit of the 13-bit field. The set must clear the old ones first; merely
    // OR-ing would read back 8191.
    kx::fsh_set(h, FshField::a_length, 4096);
    EXPECT_EQ(kx::fsh_get(h, FshField::a_length), 4096u);
    EXPECT_EQ(kx::fsh_get(h, FshField::v_length), 0x7FFFFu);
    /* Values wider than the field are cut to its width. */
    kx::fsh_set(h, FshField::fld_cnt, 64 + 5);
    // 69 is 1000101 in binary, and its low six bits are 5.
    EXPECT_EQ(kx::fsh_get(h, FshField::fld_cnt), 5u);
    EXPECT_EQ(kx::fsh_get(h, FshField::blank_r), 1u);
    EXPECT_EQ(kx::fsh_get(h, FshField::is_cif_left), 1u);
}

TEST(KxFsh, LimitsFollowTheFieldWidths)
{
    // The queue refuses longer records by these constants before it packs a header, since packing
    // would cut the length silently. The ring's wrap threshold relies on this one too: 0x3100000 +
    // 1048575 is 52428799, the last byte offset of the buffer.
    EXPECT_EQ(kx::fsh_max(FshField::fshlength), KX_FSH_MAX_FSHLENGTH);
    EXPECT_EQ(kx::fsh_max(FshField::v_length), KX_FSH_MAX_V_LENGTH);
    EXPECT_EQ(kx::fsh_max(FshField::a_length), KX_FSH_MAX_A_LENGTH);
    EXPECT_EQ(kx::fsh_max(FshField::fps), 31u);
}
