/*
 * le_bytes.h - little-endian fields in byte buffers.
 *
 * Wire frames and FIFO records are written and read field by field, never
 * as a struct image.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline void put_le16(std::span<uint8_t> b, size_t off, uint16_t v)
{
    b[off] = static_cast<uint8_t>(v);
    b[off + 1] = static_cast<uint8_t>(v >> 8);
}

inline uint16_t get_le16(std::span<const uint8_t> b, size_t off)
{
    return static_cast<uint16_t>(b[off] | b[off + 1] << 8);
}
