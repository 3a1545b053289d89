/*
 * io.key.cpp - the keypad: the key mask.
 *
 * For now the mask the event manager clears; the keypad device and its
 * monitoring thread come with the keys.
 */
#include "io.key.h"

#include <atomic>

namespace {

std::atomic<uint32_t> s_key_mask{0};

} // namespace

uint32_t key_mask_set(uint32_t bits)
{
    return s_key_mask.fetch_or(bits) | bits;
}

uint32_t key_mask_clear(uint32_t bits)
{
    return s_key_mask.fetch_and(~bits) & ~bits;
}

uint32_t key_mask_test(uint32_t bits)
{
    return s_key_mask.load() & bits;
}
