/*
 * KXL_AD.h - audio playback of the SoC maker's libraries (libKXL_AD, over
 * ALSA on the board).
 *
 * Caller: the media layer's audio playback element. The host stand-in
 * (kxl_ad.cpp) plays into $KX_ROOT/sim/speaker.wav (speaker.N.wav when
 * taken) in real time: a write returns once the device, which holds 100 ms,
 * has room; volume and mute changes go to $KX_ROOT/sim/speaker.log, and a
 * muted device writes silence.
 */
#pragma once

#include "KXL_AE.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Playback takes the same settings record as capture. */
typedef KX_AE_STR KX_AD_STR;

int KXL_AD_Init(KX_AD_STR *s);
int KXL_AD_Start(KX_AD_STR *s);
int KXL_AD_Stop(KX_AD_STR *s);
int KXL_AD_DeInit(KX_AD_STR *s);
/* Plays size bytes of samples. Returns size or -1. */
int KXL_AD_Write(KX_AD_STR *s, const uint8_t *buf, uint32_t size);
int KXL_AD_Set_Volume(KX_AD_STR *s, long value);
int KXL_AD_Mute(KX_AD_STR *s, int muted);
int KXL_AD_Get_MixerSelemRange(const char *control, long *min, long *max);
int KXL_AD_Output_Play_Sync(KX_AD_STR *s);
int KXL_AD_Output_Play_Stop(KX_AD_STR *s);

#ifdef __cplusplus
}
#endif
