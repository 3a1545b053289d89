/*
 * uts_frame_fuzz.cpp - libFuzzer target for what arrives on the service
 * port: the bytes, fed in pieces of the sizes the input's first byte gives,
 * go through the byte-wise reassembly into the receive ring; every frame
 * taken from it is checked, and a reply is built around its payload as the
 * dispatcher does.
 *
 * Seeds: fuzz_seeds/uts_frames, requests the service tool's and the hub's
 * frame builder makes.
 */
#include "pc_uts.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t piece = 1 + data[0] % 64; /* how the port's reads cut the stream */
    data++;
    size--;
    uts_rx_reset();
    static uint8_t frame[UTS_MAX_RX_FRAME];
    static std::vector<uint8_t> reply(UTS_MAX_TX_FRAME + 1);
    for (size_t at = 0; at < size; at += piece) {
        uts_rx_feed(data + at, std::min(piece, size - at));
        while (int length = uts_rx_take(frame)) {
            if (length < UTS_HEADER_SIZE + UTS_TRAILER_SIZE || length > UTS_MAX_RX_FRAME)
                __builtin_trap(); /* the ring hands out whole frames only */
            if (!uts_check_frame(frame))
                __builtin_trap(); /* only checked frames are stored */
            const int payload = length - UTS_HEADER_SIZE - UTS_TRAILER_SIZE;
            memcpy(reply.data() + UTS_HEADER_SIZE, frame + UTS_HEADER_SIZE,
                   static_cast<size_t>(payload));
            const uint16_t command = static_cast<uint16_t>(frame[6] | frame[7] << 8);
            const int sent = uts_build_frame(reply.data(), UTS_RESULT_OK, command, payload,
                                             frame[4] == 'H');
            if (sent != length || !uts_check_frame(reply.data()))
                __builtin_trap(); /* a reply of the same payload has the same length */
        }
    }
    uts_rx_dropped();
    return 0;
}
