/*
 * sml_ae.cpp - the audio capture elements: the capture thread
 * reads the microphone in 4,096-byte blocks and pushes each into the
 * recording queue itself (routing bit 0x2000000) or hands it to the audio
 * queue reader (bit 0x200), which pushes it (bit 0x800).
 *
 * Callers: SML_Create_Task (t_AE_task, t_AEQ_task), the program (volume,
 * mute), the pop sessions (the block rate for the pre-buffer).
 * Threads: t_AE_task and t_AEQ_task, one per index.
 *
 * DESIGN: one capture device per process, opened by the first capture
 * element (state word 0 none, 1 in progress, 2 done; a failed opening goes
 * back to 0 so it can be tried again and nobody waits forever). A block
 * that could not be read is never pushed: the ring keeps whatever it held,
 * and pushing it would put stale sound into the recording. Failures do not
 * spin: a failed read waits one block's time before the next, a failed
 * opening is retried once a second. Pushes take the H.264 semaphore that
 * every writer of the recording queue holds; before an H.264 encoder has
 * made it, the capture runs and measures but pushes nothing.
 */
#include "sml_ae.h"
#include "sml_common.h"
#include "sml_log.h"
#include "sml_task.h"
#include "sml_ve.h"

#include "KXL_AE.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace {

constexpr uint32_t kSetupRetryMs = 1000;

std::mutex g_ae_mutex; /* g_ae: written at set-up, read by the capture */
KX_AE_STR g_ae{};
std::atomic<int> g_ae_state{0};
std::atomic<uint16_t> g_ae_fps{0};
std::atomic<uint32_t> g_block_ms{100}; /* one block's time at the set-up rate */
std::atomic<int> g_aeq_state{0};

void apply_volume_at_setup(uint16_t ae_volume)
{
    long mn = 0, mx = 0;
    KXL_AE_Get_MixerSelemRange("ADC", &mn, &mx);
    long value = 0;
    if (ae_volume != 0)
        value = std::max(1L, static_cast<long>(ae_volume) * mx / 100);
    KXL_AE_Set_Volume(&g_ae, value);
    printf(">>>>>>>>>>>>>>>>>> ae_volume : %d, min:%ld, max:%ld, %ld <<<<<<<<<<<<<<<<<<<\n", ae_volume, mn, mx,
           value);
}

} // namespace

extern "C" int32_t __SML_AE_Initialize(uint16_t index, SML_HANDLE *p_sml_handle)
{
    if (p_sml_handle == nullptr)
        return -1;
    for (;;) {
        int state = g_ae_state.load();
        if (state == 2)
            return 0;
        if (state == 0 && g_ae_state.compare_exchange_strong(state, 1))
            break;
        if (__SML_CM_Exit_Requested())
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const SML_HANDLE &h = *p_sml_handle;
    int rc;
    {
        std::lock_guard lock(g_ae_mutex);
        g_ae = KX_AE_STR{};
        g_ae.channel_num = 1;
        g_ae.device = "default";
        g_ae.vol_selem = "ADC";
        g_ae.vol_mute_selem = "ADC-Mute";
        g_ae.pcm_format = h.audio_input_format == 8 ? KX_AE_PCM_FORMAT_U8 : KX_AE_PCM_FORMAT_S16_LE;
        g_ae.bit_per_sample = h.audio_input_format / 8;
        g_ae.acccess = 0;
        g_ae.sampling_rate = h.sampling_rate;
        rc = KXL_AE_Init(&g_ae);
        if (rc >= 0)
            KXL_AE_Start(&g_ae);
    }
    if (rc < 0) {
        SML_LOG("KXL_AE_Init failed\n");
        g_ae_state.store(0);
        return rc;
    }
    const uint32_t bytes_per_second =
        std::max<uint32_t>(1, h.sampling_rate * (g_ae.pcm_format == KX_AE_PCM_FORMAT_U8 ? 1 : 2));
    g_block_ms.store(std::clamp<uint32_t>(SML_AE_BLOCK_BYTES * 1000 / bytes_per_second, 10, 500));
    apply_volume_at_setup(h.ae_volume);
    SML_AE_Set_Mute(index, h.ae_mute);
    SML_LOG("AUDIO ENCODER: sampling_rate:%ld, format:%s, channel:%d, volume(app:%d, org:%d)\n",
            static_cast<long>(h.sampling_rate),
            g_ae.pcm_format == KX_AE_PCM_FORMAT_U8 ? "SND_PCM_FORMAT_U8" : "SND_PCM_FORMAT_S16_LE", g_ae.channel_num,
            h.ae_volume, h.ae_volume);
    g_ae_state.store(2);
    return 0;
}

extern "C" void __SML_AE_Deinitialize(void)
{
    KXL_AE_Stop(&g_ae);
    KXL_AE_DeInit(&g_ae);
}

extern "C" void SML_AE_Set_Volume(int32_t /*index*/, int32_t volume)
{
    long mn = 0, mx = 0;
    KXL_AE_Get_MixerSelemRange("ADC", &mn, &mx);
    long value;
    if (volume == 0) {
        value = 1;
    } else if (volume >= 1 && volume <= 100) {
        value = volume * mx / 100;
    } else {
        SML_LOG("%d is Out of range, so set 80.\n", volume);
        value = 80 * mx / 100;
    }
    KXL_AE_Set_Volume(&g_ae, value);
}

extern "C" void SML_AE_Set_Mute(int32_t /*index*/, int32_t onoff)
{
    SML_LOG("MUTE: AE sound : %s\n", onoff != 0 ? "SML_AUDIO_MUTE_ON" : "SML_AUDIO_MUTE_OFF");
    if (onoff == 0 || onoff == 1) {
        KXL_AE_Mute(&g_ae, onoff == 1 ? 1 : 0);
    } else {
        SML_LOG("MUTE: %d is Out of range\n", onoff);
        KXL_AE_Mute(&g_ae, 0);
    }
}

extern "C" uint16_t SML_AE_Get_Capture_FPS(void) { return g_ae_fps.load(); }

extern "C" SML_AEQ_RET __SML_AEQ_Initialize(uint16_t /*index*/)
{
    for (;;) {
        int state = g_aeq_state.load();
        if (state == 2)
            return SML_AEQ_RET_OK;
        if (state == 0 && g_aeq_state.compare_exchange_strong(state, 2))
            return SML_AEQ_RET_OK;
        if (__SML_CM_Exit_Requested())
            return SML_AEQ_RET_OK;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void __SML_AE_Reset()
{
    if (g_ae_state.load() == 2)
        __SML_AE_Deinitialize();
    std::lock_guard lock(g_ae_mutex);
    g_ae = KX_AE_STR{};
    g_ae_state.store(0);
    g_ae_fps.store(0);
    g_aeq_state.store(0);
}

// ---------------------------------------------------------------------------
// Threads

extern "C" void *t_AE_task(void *arg)
{
    SmlCreation creation(arg);
    SML_HANDLE h = creation.handle();
    const uint16_t index = static_cast<uint16_t>(h.index);
    const uint32_t func = h.func_type;
    const uint32_t src = h.src[index];
    const uint32_t act = h.srcAct[index];
    const bool report = h.audio_enc_fps != 0;

    printf(">>>>>[%s:%d] create t_AE_task, index:%d[thread id : %d]\n", SML_FILE, __LINE__, index,
           __SML_CM_Thread_Id());
    __SML_CM_Element_Set_RunStop(index, static_cast<int32_t>(func), static_cast<int32_t>(h.run));
    bool ready = __SML_AE_Initialize(index, &h) == 0; /* reported; retried below */
    if ((src & SML_SRC_KXQ_AUDIO) && act == SRC_ACT_SPEAKER_OUT && __SML_AD_Initialize != nullptr)
        __SML_AD_Initialize(index, &h);
    creation.release(true);

    auto ring = std::make_unique<SML_AE_BUFFER>();
    TRANSFER_TIME rate{};
    uint32_t i = 0;
    char name[16];
    snprintf(name, sizeof name, "audio%d", index);
    while (!__SML_CM_Exit_Requested()) {
        if (!ready) {
            if (!__SML_CM_Sleep_ms(kSetupRetryMs))
                break;
            ready = __SML_AE_Initialize(index, &h) == 0;
            continue;
        }
        ring->buff_size[i] = SML_AE_BLOCK_BYTES;
        if (KXL_AE_Read(&g_ae, ring->buff[i], SML_AE_BLOCK_BYTES) < 0) {
            SML_LOG("KXL_AE_Read failed\n");
            __SML_CM_Sleep_ms(g_block_ms.load()); /* nothing is pushed for it */
            continue;
        }
        if (__SML_CM_Element_GetStatus(index, static_cast<int32_t>(func)) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue; /* the next read goes into the same block */
        }
        KXL_CM_Transfer_time(nullptr, &rate, SML_AE_BLOCK_BYTES);
        if (rate.fps != 0)
            g_ae_fps.store(rate.fps);
        if (src & SML_SRC_Q_AUDIO) {
            KX_CM_QUEUE *q = __SML_CM_GetQueue()->slot[SML_QSLOT_AUDIO + index].load(std::memory_order_acquire);
            KXL_CM_QueuePush(q, ring.get(), name, 0, ring->buff_size[i], i, index);
        } else if (src & SML_SRC_KXQ_AUDIO) {
            ring->index = i;
            __SML_CM_Source_Act(&h, ring.get());
            const int16_t sem = __SML_VE_Get_MutexID();
            if (sem != -1) {
                __SML_CM_Mutex_IN(sem);
                data_queue_push_audio2(ring->buff[i], static_cast<int>(ring->buff_size[i]));
                __SML_CM_Mutex_OUT(sem);
            }
            if (report)
                printf("[%s]DIRECT=>audio%d: size:%d, buf_index:%d\n", "t_AE_task", index, ring->buff_size[i], i);
        }
        i = (i + 1) % SML_AE_RING_BLOCKS;
    }
    return nullptr;
}

extern "C" void *t_AEQ_task(void *arg)
{
    SmlCreation creation(arg);
    SML_HANDLE h = creation.handle();
    const uint16_t index = static_cast<uint16_t>(h.index);
    const uint32_t src = h.src[index];
    const uint32_t act = h.srcAct[index];
    const bool report = h.audio_enc_fps != 0;

    printf(">>>>>[%s:%d] create t_AEQ_task, index:%d[thread id : %d]\n", SML_FILE, __LINE__, index,
           __SML_CM_Thread_Id());
    __SML_AEQ_Initialize(index);
    if (act == SRC_ACT_SPEAKER_OUT && __SML_AD_Initialize != nullptr)
        __SML_AD_Initialize(index, &h);
    char name[16];
    snprintf(name, sizeof name, "audio%d", index);
    KX_CM_QUEUE *q = KXL_CM_QueueInit(SML_AE_RING_BLOCKS, name);
    if (q == nullptr) {
        SML_LOG("s_hAudioQueue[%d] failed : queue\n", index);
        return nullptr;
    }
    __SML_CM_GetQueue()->slot[SML_QSLOT_AUDIO + index].store(q, std::memory_order_release);
    creation.release(true);

    while (!__SML_CM_Exit_Requested()) {
        if (KXL_CM_QueueWaitandGetCount(q, name) == 0) {
            sched_yield();
            continue;
        }
        void *item = nullptr;
        uint32_t size = 0, position = 0, channel = 0;
        if (KXL_CM_QueuePop(q, &item, name, &size, &position, &channel) != 0)
            continue;
        auto *ring = static_cast<SML_AE_BUFFER *>(item);
        position %= SML_AE_RING_BLOCKS;
        size = std::min<uint32_t>(size, SML_AE_BLOCK_BYTES);
        ring->index = position;
        __SML_CM_Source_Act(&h, ring);
        if (src & SML_SRC_KXQ_AUDIOQ) {
            const int16_t sem = __SML_VE_Get_MutexID();
            if (sem != -1) {
                __SML_CM_Mutex_IN(sem);
                data_queue_push_audio2(ring->buff[position], static_cast<int>(size));
                __SML_CM_Mutex_OUT(sem);
            }
        }
        if (report)
            printf("[%s]QUEUE=>audio%d: size:%d, buf_index:%d\n", "t_AEQ_task", index, size, position);
    }
    return nullptr;
}
