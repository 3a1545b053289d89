/*
 * audio_register.cpp - registers of the board's audio codec.
 *
 * For now the least the sound notifications need: the speaker amplifier
 * switch, kept as a state until the codec's register writes are built.
 */
#include "audio_register.h"

#include <atomic>

namespace {

std::atomic<int> g_speaker_amp{0};

} // namespace

int audio_register_speaker_amp(int on)
{
    g_speaker_amp.store(on == 1 ? 1 : 0);
    return 0;
}

int audio_register_speaker_amp_state(void)
{
    return g_speaker_amp.load();
}
