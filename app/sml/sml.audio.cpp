/*
 * sml.audio.cpp - the media-layer glue's speaker and microphone calls.
 *
 * Callers: the volume and sound-notification module (system.sound), the
 * players. Threads: none; any thread may play.
 *
 * DESIGN: the speaker is the media layer's audio playback element (index
 * 0), made once at start-up with the format of the sound files and
 * recordings; notification sounds and the played recordings' audio both go
 * through it, and it hands each caller's buffer to the output whole, so the
 * two never interleave block by block. The microphone's volume and mute go
 * to the audio capture element; the recording chain makes that element with
 * the record filled here.
 */
#include "sml.audio.h"

#include "sml.glue.h"
#include "sml_dec.h"

#include "system.setup.h"

#include <cstdio>

namespace {

/* on 1 unmuted, 0 muted; any other value unmutes */
int mute_of(int on)
{
    return on == 0 ? 1 : 0;
}

} // namespace

/* ---- speaker ---------------------------------------------------------------- */

int sml_ad_open(void)
{
    sml_ad_param(1, SML_AUDIO_BITS, SML_AUDIO_RATE);
    if (sml_element_open(FUNC_TYPE_AUDIODEC, 0, SML_SINK_AUDIODEC, 0, 0) != 0)
        return -1;
    return 0;
}

int sml_ad_speaker_onoff(int on)
{
    printf("%s value = [%d]\n", __func__, on);
    SML_AD_Set_Mute(0, mute_of(on));
    return 0;
}

int sml_ad_speaker_volume(int volume)
{
    sml_ad_speaker_onoff(volume != 0 ? 1 : 0);
    printf("%s call SML_AD_Set_Volume [%d]\n", __func__, volume);
    SML_AD_Set_Volume(0, volume);
    return 0;
}

int sml_ad_output(const void *data, int size)
{
    if (data == nullptr || size <= 0)
        return -1;
    return SML_AD_Output(0, const_cast<void *>(data), static_cast<uint32_t>(size));
}

/* ---- microphone ---------------------------------------------------------------- */

int sml_ae_open(int volume, int record_on)
{
    return sml_ae_param(0, SML_AUDIO_BITS, SML_AUDIO_RATE, volume, record_on);
}

int sml_ae_mic_onoff(int on)
{
    SML_AE_Set_Mute(0, mute_of(on));
    return 0;
}

int sml_ae_mic_volume(int volume)
{
    sml_ae_mic_onoff(GetSetup_usMicInEnable() != 0 && volume != 0 ? 1 : 0);
    printf(" SML(%s, %s(), %d): ", __FILE__, __func__, __LINE__);
    printf("%s call SML_AE_Set_Volume [%d]\n", __func__, volume);
    SML_AE_Set_Volume(0, volume);
    return 0;
}
