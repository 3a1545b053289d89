/*
 * system.config.cpp - the system configuration record (config.dat).
 *
 * For now the least that torvan's start-up and shutdown need, and the
 * accessors of the sound and time modules over the record's defaults.
 */
#include "system.config.h"

namespace {

int g_speaker_out = 1; /* audio byte, high nibble */
int g_record_audio = 1; /* Record.bAudio of channel 0 */
int g_post_event_time = 20; /* Sensor.nPostEventRecTime */

} // namespace

int SystemConfigInit(void)
{
    g_speaker_out = 1;
    g_record_audio = 1;
    g_post_event_time = 20;
    return 1;
}

int sysconf_get_language(void)
{
    return 0;
}

int sysconf_get_speaker_out(void)
{
    return g_speaker_out;
}

int sysconf_set_speaker_out(int ch, int on)
{
    (void)ch;
    g_speaker_out = on;
    return 0;
}

int sysconf_get_record_audio(int ch)
{
    return ch == 0 ? g_record_audio : 0;
}

int sysconf_set_record_audio(int ch, int on)
{
    if (ch == 0)
        g_record_audio = on;
    return 0;
}

int sysconf_get_audio_vol(void)
{
    return 6;
}

int sysconf_get_nTimeFormat(void)
{
    return 1;
}

int sysconf_get_gsensor_event(void)
{
    return 1;
}

int sysconf_get_post_event_time(void)
{
    return g_post_event_time;
}

int sysconf_set_post_event_time(int seconds)
{
    if (seconds <= 0)
        return -1;
    g_post_event_time = seconds;
    return 0;
}
