/*
 * audio_register.h - registers of the board's audio codec.
 */
#pragma once

/* Speaker amplifier on (1) or off (anything else). */
int audio_register_speaker_amp(int on);
/* The amplifier state last set: 1 on, 0 off. */
int audio_register_speaker_amp_state(void);
