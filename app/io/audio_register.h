/*
 * audio_register.h - registers of the board's audio codec (ALC5633 on I2C
 * bus 1, address 0x1C).
 */
#pragma once

/* Speaker amplifier: register 0x1E = 0x8000 when on is 1, else 0x0000;
 * 0 (a codec that cannot be reached is reported, not returned). */
int audio_register_speaker_amp(int on);
/* The amplifier state last asked for: 1 on, 0 off. */
int audio_register_speaker_amp_state(void);
/* Writes the codec's set-up table, then waits 1 s; 0, -1 without the codec. */
int audio_register_init(void);
/* Register 0x00 = 0x0280 (codec reset); 0, -1 without the codec. */
int audio_register_reset(void);
/* Sets (mute non-zero) or clears bit 15 of register 0x02; 0, -1 without the
 * codec. */
int audio_register_speaker_mute(int mute);
/* Reads each register of the set-up table once; 0, -1 without the codec. */
int audio_register_readback(void);
