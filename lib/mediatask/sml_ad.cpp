/*
 * sml_ad.cpp - the audio playback element: PCM blocks to the speaker
 * through the platform's audio output, with its volume and mute.
 *
 * Callers: SML_Create_Task (set-up in the caller's thread), any thread of
 * the program (notification sounds, the audio player), the audio capture's
 * speaker-out source action.
 * Threads: none of its own.
 *
 * DESIGN: one output for the process. A writer hands its buffer over in
 * blocks of at most 4096 bytes; one lock is held for the whole buffer, so
 * a notification sound and the played recording's audio follow each other
 * whole instead of interleaving block by block. The lock is the element's
 * only state besides the output description; writes before a successful
 * set-up are refused with -1 (one line the first time).
 */
#include "sml_dec.h"
#include "sml_ae.h"
#include "sml_log.h"

#include <atomic>
#include <mutex>

KX_AD_STR s_PlayBack;

namespace {

const char *const snd_device_name_pb = "default";
const char *const playback_vol_selem_name = "PCM";
const char *const playback_vol_mute_selem_name = "PCM-Mute";

std::mutex g_write;           /* one writer's buffer at a time */
std::atomic<bool> g_ready{false};
std::atomic<bool> g_told{false};
std::atomic<int32_t> s_ad_debug_flag{0};

bool usable(const char *what)
{
    if (g_ready.load())
        return true;
    if (!g_told.exchange(true))
        SML_LOG("audio playback: %s refused: the output was never opened\n", what);
    return false;
}

} // namespace

extern "C" int32_t __SML_AD_Initialize(uint16_t index, SML_HANDLE *p_sml_handle)
{
    (void)index;
    if (p_sml_handle == nullptr)
        return SML_AD_RET_OK;
    const SML_HANDLE &h = *p_sml_handle;
    KX_AD_STR &s = s_PlayBack;
    s = KX_AD_STR{};
    s.channel_num = 1;
    s.device = snd_device_name_pb;
    s.vol_selem = playback_vol_selem_name;
    s.vol_mute_selem = playback_vol_mute_selem_name;
    s.bit_per_sample = h.audio_input_format / 8u;
    s.pcm_format = h.audio_input_format == 8 ? KX_AE_PCM_FORMAT_U8 : KX_AE_PCM_FORMAT_S16_LE;
    s.sampling_rate = h.sampling_rate;
    s.acccess = 0;
    s_ad_debug_flag.store(h.dec_audio_fps);
    if (KXL_AD_Init(&s) < 0) {
        printf("[%s:%d] KXL_AD_Init failed\n", SML_FILE, __LINE__);
        return SML_AD_RET_OK;
    }
    KXL_AD_Start(&s);
    long min = 0, max = 0;
    KXL_AD_Get_MixerSelemRange(playback_vol_selem_name, &min, &max);
    long value = 0;
    if (h.ad_volume != 0) {
        value = static_cast<long>(h.ad_volume) * max / 100;
        if (value == 0)
            value = 1;
    }
    KXL_AD_Set_Volume(&s, value);
    printf(">>>>>>>>>>>>>>>>>> ad_volume : %d, min:%ld, max:%ld, %ld <<<<<<<<<<<<<<<<<<<\n", h.ad_volume, min, max,
           value);
    g_ready.store(true);
    SML_AD_Set_Mute(0, h.ad_mute);
    printf("[%s:%d] AUDIO DECODER: sampling_rate:%d, format:%s, channel:%d, volume(app:%d, org:%ld)\n", SML_FILE,
           __LINE__, h.sampling_rate, s.pcm_format == KX_AE_PCM_FORMAT_U8 ? "SND_PCM_FORMAT_U8" : "SND_PCM_FORMAT_S16_LE",
           h.channel, h.ad_volume, value);
    return SML_AD_RET_OK;
}

extern "C" int32_t SML_AD_Output(uint32_t index, void *pData, uint32_t size)
{
    if (pData == nullptr || size == 0)
        return SML_AD_RET_OK;
    if (!usable("a write"))
        return -1;
    std::lock_guard<std::mutex> lock(g_write);
    const auto *p = static_cast<const uint8_t *>(pData);
    uint32_t offset = 0, remaining = size;
    while (offset < size) {
        const uint32_t block = remaining > SML_AD_BLOCK - 1 ? SML_AD_BLOCK : remaining;
        KXL_AD_Write(&s_PlayBack, p + offset, block);
        if (s_ad_debug_flag.load() != 0)
            printf("[%s]DEC:audio%d: size:%d\n", "SML_AD_Output", index, block);
        offset += block;
        remaining -= block;
    }
    return SML_AD_RET_OK;
}

extern "C" int32_t SML_AD_Play(uint32_t index, void *pData, uint32_t size, void *pHeader)
{
    (void)pHeader;
    if (pData == nullptr || !usable("a write"))
        return SML_AD_RET_OK;
    {
        std::lock_guard<std::mutex> lock(g_write);
        KXL_AD_Write(&s_PlayBack, static_cast<const uint8_t *>(pData), size);
    }
    KXL_VD_AVSync_Wait_Audio();
    if (s_ad_debug_flag.load() != 0)
        printf("[%s]DEC:audio%d: size:%d\n", "SML_AD_Play", index, size);
    return SML_AD_RET_OK;
}

extern "C" int32_t SML_AD_Set_Volume(int32_t index, int32_t volume)
{
    (void)index;
    if (!usable("a volume change"))
        return -1;
    long min = 0, max = 0;
    KXL_AD_Get_MixerSelemRange(playback_vol_selem_name, &min, &max);
    long value;
    if (volume == 0) {
        value = 1;
    } else if (volume >= 1 && volume <= 100) {
        value = volume * max / 100;
    } else {
        printf("[%s:%d] %d is Out of range, so set 80.\n", SML_FILE, __LINE__, volume);
        value = 80 * max / 100;
    }
    KXL_AD_Set_Volume(&s_PlayBack, value);
    return SML_AD_RET_OK;
}

extern "C" int32_t SML_AD_Set_Mute(int32_t index, int32_t onoff)
{
    (void)index;
    if (!usable("a mute change"))
        return -1;
    if (onoff == 0) {
        printf("[%s:%d] MUTE: AD sound : %s\n", SML_FILE, __LINE__, "SML_AUDIO_MUTE_OFF");
        KXL_AD_Mute(&s_PlayBack, 0);
    } else if (onoff == 1) {
        printf("[%s:%d] MUTE: AD sound : %s\n", SML_FILE, __LINE__, "SML_AUDIO_MUTE_ON");
        KXL_AD_Mute(&s_PlayBack, 1);
    } else {
        printf("[%s:%d] MUTE: AD sound : %s\n", SML_FILE, __LINE__, "SML_AUDIO_MUTE_ON");
        printf("[%s:%d] MUTE: %d is Out of range\n", SML_FILE, __LINE__, onoff);
        KXL_AD_Mute(&s_PlayBack, 0);
    }
    return SML_AD_RET_OK;
}

extern "C" int32_t SML_AD_Output_Play_Sync(void)
{
    if (usable("a sync"))
        KXL_AD_Output_Play_Sync(&s_PlayBack);
    return SML_AD_RET_OK;
}

extern "C" int32_t SML_AD_Output_Play_Stop(void)
{
    if (usable("a stop"))
        KXL_AD_Output_Play_Stop(&s_PlayBack);
    return SML_AD_RET_OK;
}

extern "C" uint32_t __SML_AD_WriteAudioData(SML_HANDLE *p_sml_handle, void *pBuf)
{
    (void)p_sml_handle;
    auto *ring = static_cast<SML_AE_BUFFER *>(pBuf);
    if (ring == nullptr || ring->index >= SML_AE_RING_BLOCKS || !usable("a speaker-out block"))
        return 0;
    const uint32_t n = ring->buff_size[ring->index];
    std::lock_guard<std::mutex> lock(g_write);
    KXL_AD_Write(&s_PlayBack, ring->buff[ring->index], n <= SML_AE_BLOCK_STORAGE ? n : SML_AE_BLOCK_STORAGE);
    return 0;
}

extern "C" int32_t __SML_AD_Deinitialize(void)
{
    if (!g_ready.exchange(false))
        return SML_AD_RET_OK;
    KXL_AD_Stop(&s_PlayBack);
    KXL_AD_DeInit(&s_PlayBack);
    return SML_AD_RET_OK;
}

void __SML_AD_Reset()
{
    __SML_AD_Deinitialize();
    g_told.store(false);
    s_ad_debug_flag.store(0);
}
