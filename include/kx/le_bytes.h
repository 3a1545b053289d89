/*
 * le_bytes.h - little-endian fields in byte spans.
 *
 * What the board stores, shares or sends keeps the board's byte layout; on
 * this host every such field is written with put_le16/put_le32 into a span
 * and read back with get_le16/get_le32, never through a cast of a packed
 * struct. Out-of-range offsets are a programming error: they abort through
 * the span's bounds in debug builds and are clipped to nothing otherwise.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kx {

inline void put_le16(std::span<uint8_t> out, size_t off, uint16_t v)
{
    if (off + 2 > out.size())
        return;
    out[off] = static_cast<uint8_t>(v);
    out[off + 1] = static_cast<uint8_t>(v >> 8);
}

inline void put_le32(std::span<uint8_t> out, size_t off, uint32_t v)
{
    if (off + 4 > out.size())
        return;
    out[off] = static_cast<uint8_t>(v);
    out[off + 1] = static_cast<uint8_t>(v >> 8);
    out[off + 2] = static_cast<uint8_t>(v >> 16);
    out[off + 3] = static_cast<uint8_t>(v >> 24);
}

inline uint16_t get_le16(std::span<const uint8_t> in, size_t off)
{
    if (off + 2 > in.size())
        return 0;
    return static_cast<uint16_t>(in[off] | (in[off + 1] << 8));
}

inline uint32_t get_le32(std::span<const uint8_t> in, size_t off)
{
    if (off + 4 > in.size())
        return 0;
    return static_cast<uint32_t>(in[off]) | (static_cast<uint32_t>(in[off + 1]) << 8) |
           (static_cast<uint32_t>(in[off + 2]) << 16) | (static_cast<uint32_t>(in[off + 3]) << 24);
}

} // namespace kx
