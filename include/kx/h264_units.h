/*
 * h264_units.h - what the recorder needs to know of an H.264 access unit
 * in Annex-B form (start codes, NAL unit types).
 *
 * Callers: the playback decoder element and the glue's frame hand-over
 * (the bytes of parameter sets a key frame starts with), tests.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kx {

/* Bytes in front of an access unit's first slice (NAL types 1 and 5): its
 * delimiter, parameter sets and SEI, counting a four-byte start code's
 * leading zero; 0 when the unit holds no slice. */
inline uint32_t h264_bytes_before_slice(std::span<const uint8_t> au)
{
    for (size_t i = 0; i + 3 < au.size(); i++) {
        if (au[i] != 0 || au[i + 1] != 0 || au[i + 2] != 1)
            continue;
        const uint8_t type = au[i + 3] & 0x1F;
        if (type == 1 || type == 5)
            return static_cast<uint32_t>(i > 0 && au[i - 1] == 0 ? i - 1 : i);
    }
    return 0;
}

} // namespace kx
