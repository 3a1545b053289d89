/*
 * kx_fsh.h - the frame stream header (KX_FSH), 72 bytes, little-endian.
 *
 * Every encoded video frame and audio block in the recording queue stands
 * behind one of these headers (media layer); the record manager
 * copies it into the AVI file as the "USER" text chunk, the AVI reader and
 * the camera streaming tool read it back. So the bytes are the board's:
 * eight 32-bit little-endian words of bit fields (numbered from the least
 * significant bit of the word that holds them), three floats, one word of
 * bit fields, three floats and a last word.
 *
 * C code sees the raw record only. C++ code reads and writes fields through
 * the table below (fsh_get / fsh_set over a byte span), or unpacks the whole
 * header into KX_FSH_FIELDS and packs it back.
 */
#pragma once

#include <stdint.h>

#define KX_FSH_SIZE 72
#define KX_FSH_STARTCODE 0x000001FFu /* bytes FF 01 00 00 */
#define KX_FSH_VERSION 0x005210u
/* Widths of the length fields bound what one record can carry. */
#define KX_FSH_MAX_FSHLENGTH 0xFFFFFu /* 20 bits: header + payload */
#define KX_FSH_MAX_V_LENGTH 0x7FFFFu  /* 19 bits */
#define KX_FSH_MAX_A_LENGTH 0x1FFFu   /* 13 bits */
/* codec_type codes the producers of this system write. */
#define KX_FSH_CODEC_H264 1u
/* v_res codes. */
#define KX_FSH_RES_FHD 0u
#define KX_FSH_RES_HD 1u
#define KX_FSH_RES_D1 2u

/* The header as it lies in memory and in files. */
typedef struct tagFSH {
    uint8_t raw[KX_FSH_SIZE];
} KX_FSH;

#ifdef __cplusplus
static_assert(sizeof(KX_FSH) == 72, "KX_FSH is 72 bytes on board and host");

#include "kx/le_bytes.h"

#include <array>
#include <bit>
#include <cstring>
#include <span>

namespace kx {

/* Every field of the header, in byte order. */
enum class FshField : uint8_t {
    startcode,
    version,
    ch_seq,
    v_ch_id_l,
    v_ch_id_r,
    v_res,
    fshlength,
    time,
    prev_fshlength,
    fld_type,
    codec_type,
    v_format,
    pre_skip_cnt,
    v_length,
    a_length,
    audio_link_l,
    msec,
    vop_type,
    fps,
    kxd,
    blank_l,
    blank_r,
    fld_cnt,
    is_cif_left,
    fld_split,
    sched,
    audio,
    net_skip,
    rec_path,
    step_mode,
    event_flag,
    reserved_0,
    spspps_size,
    a_sample,
    gsensor_x, /* floats are stored as their IEEE-754 bit pattern */
    gsensor_y,
    gsensor_z,
    gps_dir_lati,
    gps_dir_longi,
    gps_reserved,
    reserved,
    gps_speed,
    gps_latitude,
    gps_longitude,
    gps_utc_time,
    count_
};

/* Where a field lies: the byte offset of its 32-bit word, its first bit
 * (from the word's least significant bit) and its width. */
struct FshBits {
    uint8_t byte;
    uint8_t shift;
    uint8_t width;
};

inline constexpr std::array<FshBits, static_cast<size_t>(FshField::count_)> kFshBits = {{
    {0, 0, 32},   /* startcode */
    {4, 0, 24},   /* version */
    {4, 24, 8},   /* ch_seq */
    {8, 0, 4},    /* v_ch_id_l */
    {8, 4, 4},    /* v_ch_id_r */
    {8, 8, 4},    /* v_res */
    {8, 12, 20},  /* fshlength */
    {12, 0, 32},  /* time */
    {16, 0, 20},  /* prev_fshlength */
    {16, 20, 1},  /* fld_type */
    {16, 21, 2},  /* codec_type */
    {16, 23, 1},  /* v_format */
    {16, 24, 8},  /* pre_skip_cnt */
    {20, 0, 19},  /* v_length */
    {20, 19, 13}, /* a_length */
    {24, 0, 16},  /* audio_link_l */
    {24, 16, 16}, /* msec */
    {28, 0, 2},   /* vop_type */
    {28, 2, 5},   /* fps */
    {28, 7, 1},   /* kxd */
    {28, 8, 1},   /* blank_l */
    {28, 9, 1},   /* blank_r */
    {28, 10, 6},  /* fld_cnt */
    {28, 16, 1},  /* is_cif_left */
    {28, 17, 1},  /* fld_split */
    {28, 18, 4},  /* sched */
    {28, 22, 1},  /* audio */
    {28, 23, 1},  /* net_skip */
    {28, 24, 1},  /* rec_path */
    {28, 25, 1},  /* step_mode */
    {28, 26, 2},  /* event_flag */
    {28, 28, 4},  /* reserved_0 */
    {32, 0, 32},  /* spspps_size */
    {36, 0, 32},  /* a_sample */
    {40, 0, 32},  /* gsensor_x */
    {44, 0, 32},  /* gsensor_y */
    {48, 0, 32},  /* gsensor_z */
    {52, 0, 2},   /* gps_dir_lati */
    {52, 2, 2},   /* gps_dir_longi */
    {52, 4, 12},  /* gps_reserved */
    {52, 16, 16}, /* reserved */
    {56, 0, 32},  /* gps_speed */
    {60, 0, 32},  /* gps_latitude */
    {64, 0, 32},  /* gps_longitude */
    {68, 0, 32},  /* gps_utc_time */
}};

constexpr FshBits fsh_bits(FshField f) { return kFshBits[static_cast<size_t>(f)]; }

/* The offsets other modules rely on. */
static_assert(fsh_bits(FshField::startcode).byte == 0);
static_assert(fsh_bits(FshField::fshlength).byte == 8 && fsh_bits(FshField::fshlength).shift == 12);
static_assert(fsh_bits(FshField::time).byte == 12);
static_assert(fsh_bits(FshField::v_length).byte == 20 && fsh_bits(FshField::a_length).shift == 19);
static_assert(fsh_bits(FshField::msec).byte == 24 && fsh_bits(FshField::msec).shift == 16);
static_assert(fsh_bits(FshField::vop_type).byte == 28);
static_assert(fsh_bits(FshField::net_skip).shift == 23);
static_assert(fsh_bits(FshField::reserved).byte == 52 && fsh_bits(FshField::reserved).shift == 16);
static_assert(fsh_bits(FshField::gps_utc_time).byte + 4 == KX_FSH_SIZE);

constexpr uint32_t fsh_mask(FshField f)
{
    const FshBits b = fsh_bits(f);
    return b.width == 32 ? 0xFFFFFFFFu : ((1u << b.width) - 1u) << b.shift;
}

/* Largest value a field can hold. */
constexpr uint32_t fsh_max(FshField f)
{
    const FshBits b = fsh_bits(f);
    return b.width == 32 ? 0xFFFFFFFFu : (1u << b.width) - 1u;
}

inline uint32_t fsh_get(std::span<const uint8_t> h, FshField f)
{
    const FshBits b = fsh_bits(f);
    const uint32_t word = get_le32(h, b.byte);
    return b.width == 32 ? word : (word >> b.shift) & ((1u << b.width) - 1u);
}

/* Stores v into the field; bits of v beyond the field's width are dropped. */
inline void fsh_set(std::span<uint8_t> h, FshField f, uint32_t v)
{
    const FshBits b = fsh_bits(f);
    if (b.width == 32) {
        put_le32(h, b.byte, v);
        return;
    }
    const uint32_t mask = fsh_mask(f);
    const uint32_t word = (get_le32(h, b.byte) & ~mask) | ((v << b.shift) & mask);
    put_le32(h, b.byte, word);
}

inline float fsh_get_float(std::span<const uint8_t> h, FshField f)
{
    return std::bit_cast<float>(fsh_get(h, f));
}

inline void fsh_set_float(std::span<uint8_t> h, FshField f, float v)
{
    fsh_set(h, f, std::bit_cast<uint32_t>(v));
}

inline std::span<uint8_t, KX_FSH_SIZE> fsh_span(KX_FSH &h) { return std::span<uint8_t, KX_FSH_SIZE>(h.raw); }
inline std::span<const uint8_t, KX_FSH_SIZE> fsh_span(const KX_FSH &h)
{
    return std::span<const uint8_t, KX_FSH_SIZE>(h.raw);
}

/* The header unpacked into plain fields. */
struct KX_FSH_FIELDS {
    uint32_t startcode = 0, version = 0, ch_seq = 0;
    uint32_t v_ch_id_l = 0, v_ch_id_r = 0, v_res = 0, fshlength = 0;
    uint32_t time = 0;
    uint32_t prev_fshlength = 0, fld_type = 0, codec_type = 0, v_format = 0, pre_skip_cnt = 0;
    uint32_t v_length = 0, a_length = 0;
    uint32_t audio_link_l = 0, msec = 0;
    uint32_t vop_type = 0, fps = 0, kxd = 0, blank_l = 0, blank_r = 0, fld_cnt = 0, is_cif_left = 0,
             fld_split = 0, sched = 0, audio = 0, net_skip = 0, rec_path = 0, step_mode = 0,
             event_flag = 0, reserved_0 = 0;
    uint32_t spspps_size = 0, a_sample = 0;
    float gsensor_x = 0, gsensor_y = 0, gsensor_z = 0;
    uint32_t gps_dir_lati = 0, gps_dir_longi = 0, gps_reserved = 0, reserved = 0;
    float gps_speed = 0, gps_latitude = 0, gps_longitude = 0;
    uint32_t gps_utc_time = 0;
};

namespace fsh_detail {
/* One accessor per field in FshField order, so pack and unpack walk one list. */
template <typename F>
void for_each_u32(KX_FSH_FIELDS &x, F &&fn)
{
    using enum FshField;
    fn(startcode, x.startcode); fn(version, x.version); fn(ch_seq, x.ch_seq);
    fn(v_ch_id_l, x.v_ch_id_l); fn(v_ch_id_r, x.v_ch_id_r); fn(v_res, x.v_res);
    fn(fshlength, x.fshlength); fn(time, x.time); fn(prev_fshlength, x.prev_fshlength);
    fn(fld_type, x.fld_type); fn(codec_type, x.codec_type); fn(v_format, x.v_format);
    fn(pre_skip_cnt, x.pre_skip_cnt); fn(v_length, x.v_length); fn(a_length, x.a_length);
    fn(audio_link_l, x.audio_link_l); fn(msec, x.msec); fn(vop_type, x.vop_type);
    fn(fps, x.fps); fn(kxd, x.kxd); fn(blank_l, x.blank_l); fn(blank_r, x.blank_r);
    fn(fld_cnt, x.fld_cnt); fn(is_cif_left, x.is_cif_left); fn(fld_split, x.fld_split);
    fn(sched, x.sched); fn(audio, x.audio); fn(net_skip, x.net_skip); fn(rec_path, x.rec_path);
    fn(step_mode, x.step_mode); fn(event_flag, x.event_flag); fn(reserved_0, x.reserved_0);
    fn(spspps_size, x.spspps_size); fn(a_sample, x.a_sample);
    fn(gps_dir_lati, x.gps_dir_lati); fn(gps_dir_longi, x.gps_dir_longi);
    fn(gps_reserved, x.gps_reserved); fn(reserved, x.reserved); fn(gps_utc_time, x.gps_utc_time);
}
template <typename F>
void for_each_float(KX_FSH_FIELDS &x, F &&fn)
{
    using enum FshField;
    fn(gsensor_x, x.gsensor_x); fn(gsensor_y, x.gsensor_y); fn(gsensor_z, x.gsensor_z);
    fn(gps_speed, x.gps_speed); fn(gps_latitude, x.gps_latitude); fn(gps_longitude, x.gps_longitude);
}
} // namespace fsh_detail

inline KX_FSH_FIELDS fsh_unpack(std::span<const uint8_t> h)
{
    KX_FSH_FIELDS x;
    fsh_detail::for_each_u32(x, [&](FshField f, uint32_t &v) { v = fsh_get(h, f); });
    fsh_detail::for_each_float(x, [&](FshField f, float &v) { v = fsh_get_float(h, f); });
    return x;
}

/* Writes all 72 bytes; values wider than their field are cut to its width. */
inline void fsh_pack(const KX_FSH_FIELDS &in, std::span<uint8_t> h)
{
    if (h.size() < KX_FSH_SIZE)
        return;
    std::memset(h.data(), 0, KX_FSH_SIZE);
    KX_FSH_FIELDS x = in;
    fsh_detail::for_each_u32(x, [&](FshField f, uint32_t &v) { fsh_set(h, f, v); });
    fsh_detail::for_each_float(x, [&](FshField f, float &v) { fsh_set_float(h, f, v); });
}

} // namespace kx

#endif /* __cplusplus */
