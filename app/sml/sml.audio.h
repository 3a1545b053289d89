/*
 * sml.audio.h - the media-layer glue's audio calls: the speaker output
 * (audio decoder element) and the microphone input (audio encoder element).
 *
 * Volumes here are percentages (0-100); the volume module maps its indexes.
 * The speaker is the audio playback element (on the host its output is
 * $KX_ROOT/sim/speaker.wav, played in real time).
 */
#pragma once

#include <stdint.h>

/* 16-bit mono PCM at 22050 Hz: the format of the sound files and recordings. */
#define SML_AUDIO_BITS 16
#define SML_AUDIO_RATE 22050

/* Creates the audio decoder element (speaker output); 0 (also when it
 * exists already), -1 on failure. */
int sml_ad_open(void);
/* Speaker sound on (1) or muted (0). */
int sml_ad_speaker_onoff(int on);
/* Speaker volume in percent; 0 also mutes. */
int sml_ad_speaker_volume(int volume);
/* Plays size bytes of PCM, returning once the output took the last block;
 * 0, or -1 without data, a size of 0 or less, or an output that was never
 * opened. */
int sml_ad_output(const void *data, int size);

/* Fills the audio capture element's record (microphone) with a volume
 * index and the recording switch (other than 1 mutes); the recording chain
 * creates the element with it. */
int sml_ae_open(int volume, int record_on);
/* Microphone sound on (1) or muted (0, any other value unmutes). */
int sml_ae_mic_onoff(int on);
/* Microphone volume; 0, or the setup's microphone switch off, mutes. */
int sml_ae_mic_volume(int volume);
