/*
 * jtp_frame_fuzz.cpp - libFuzzer target for what the microcontroller sends
 * on the link: the bytes go through the link thread's receiver into its
 * ring; every frame taken is checked as the protocol step checks it, and
 * the payload of a good one is deciphered and stored as a reply (a READY
 * reply through the link's own store; a state reply, whose store can hold
 * the microcontroller's reset pin for seconds, through the same decipher).
 *
 * Seeds: fuzz_seeds/jtp_frames, replies the microcontroller simulator's
 * frame maker and cipher produce.
 */
#include "jtp_cipher.h"
#include "lmx_mcu_jtp.h"

#include <array>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    /* (the link's own start would open the board's message queues: its
     * store deciphers with the round key it starts with) */
    static uint8_t round_key[JTP_ROUND_KEY_SIZE];
    static bool scheduled = false;
    if (!scheduled) {
        HIGHT_KeySched(JTP_DEFAULT_LINK_KEY, round_key);
        scheduled = true;
    }
    std::array<uint8_t, JTP_FRAME_MAX> frame;
    for (size_t i = 0; i < size; i++) {
        Jtp_RxByte(data[i]);
        while (Jtp_RxTake(frame)) {
            if (Jtp_ValidCheck(frame) != JTP_OK)
                continue;
            const uint16_t len = Jtp_GetDataLen(frame);
            const uint16_t command = Jtp_GetCommand(frame);
            if (len == 0)
                continue;
            if (command == CMD_READY) {
                Jtp_SaveRxData(frame.data() + JTP_HEADER_SIZE, len, command);
            } else {
                std::array<uint8_t, JTP_STATE_REPLY_LEN> reply{};
                memcpy(reply.data(), frame.data() + JTP_HEADER_SIZE,
                       len < reply.size() ? len : reply.size());
                JTP_Decrypt(round_key, reply.data(), JTP_BLOCK_SIZE);
            }
        }
    }
    Jtp_RxPending();
    return 0;
}
