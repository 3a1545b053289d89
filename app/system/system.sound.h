/*
 * system.sound.h - sound notifications, speaker and microphone volumes.
 */
#pragma once

/* Sound ids: the notification thread's bus ids (address 1600). */
enum {
    SND_HI = 1600,
    SND_SYSTEM_DOWN = 1605,
    SND_SEE_SD = 1609,
    SND_PARKING_MODE_CONFIRM = 1623,
};

int NotifyPost(int id, int mode);
int init_notify(void);
int deinit_notify(void);
int audio_output_open(void);
int audio_input_open(void);
