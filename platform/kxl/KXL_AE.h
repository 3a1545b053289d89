/*
 * KXL_AE.h - audio capture of the SoC maker's libraries (libKXL_AE, over
 * ALSA on the board).
 *
 * Caller: the media layer's audio capture element. On this
 * host there is no sound card: libKXL_AE reads a WAV file or generates a
 * tone, and hands out blocks at the pace a card would (kxl_ae.cpp).
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* pcm_format codes (ALSA's numbering). */
#define KX_AE_PCM_FORMAT_U8 1
#define KX_AE_PCM_FORMAT_S16_LE 2

/* Capture (and playback, KXL_AD.h) settings. */
typedef struct tagKX_AE_STR {
    const char *device;         /* "default" */
    const char *vol_selem;      /* volume control name, "ADC" */
    const char *vol_mute_selem; /* mute control name, "ADC-Mute" */
    uint32_t pcm_format;
    uint32_t sampling_rate;
    uint32_t bit_per_sample; /* bytes per sample, 1 or 2 */
    uint32_t buffer_time;
    uint32_t period_time;
    uint32_t channel_num;
    uint32_t acccess; /* PCM access type */
    void *phandle;    /* the library's */
    void *hw_params;  /* the library's */
    uint8_t sw_param_enable;
    void *sw_params; /* the library's */
} KX_AE_STR;

/* Opens the capture with the settings. Below 0 = failure. */
int KXL_AE_Init(KX_AE_STR *s);
int KXL_AE_Start(KX_AE_STR *s);
int KXL_AE_Stop(KX_AE_STR *s);
int KXL_AE_DeInit(KX_AE_STR *s);
/* Blocks until size bytes of samples are due and copies them into buf.
 * Returns size, or -1 on failure (buf is then left alone). */
int KXL_AE_Read(KX_AE_STR *s, uint8_t *buf, uint32_t size);
/* Mixer value of the volume control (within its range). 0 / -1. */
int KXL_AE_Set_Volume(KX_AE_STR *s, long value);
/* muted 1 = silence. 0 / -1. */
int KXL_AE_Mute(KX_AE_STR *s, int muted);
/* Range of a mixer control. 0, -1 for an unknown control. */
int KXL_AE_Get_MixerSelemRange(const char *control, long *min, long *max);

#ifdef __cplusplus
}
#endif
