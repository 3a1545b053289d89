/*
 * system.sound.cpp - sound notifications, speaker and microphone volumes.
 *
 * For now the least that torvan's start-up and shutdown need.
 */
#include "system.sound.h"

int NotifyPost(int id, int mode)
{
    (void)id;
    (void)mode;
    return 0;
}

int init_notify(void)
{
    return 1;
}

int deinit_notify(void)
{
    return 0;
}

int audio_output_open(void)
{
    return 0;
}

int audio_input_open(void)
{
    return 0;
}
