/*
 * avtp.encoder.cpp - the camera streaming tool's encoder set-up and its
 * own element wrappers over the media layer.
 *
 * Callers: avtp.main.cpp, on the main thread.
 *
 * DESIGN: the wrappers fill one handle block, element by element, as the
 * media layer expects, and create each element from it. The elements are
 * built on the first start and started on every start: a set-up that
 * built its elements and never started them would stream nothing.
 */
#include "avtp.encoder.h"

#include <atomic>
#include <cstdio>

namespace {

constexpr uint32_t kSinkCapture = SML_SINK_VIDEOSRC; /* 0xA0000000 */
constexpr uint32_t kSrcToEncoder = SML_SRC_Q_ENCODER;  /* 16 */
constexpr uint32_t kSrcToQueue = SML_SRC_KXQ_VIDEO;    /* 1024 */
constexpr int32_t kCodecH264 = 16;
constexpr int32_t kQuantMin = 24, kQuantMax = 51, kQuantDefault = 24;

// One block serves every element and channel, and each wrapper overwrites only its own fields.
// Parameters must therefore be filled in before the sml_element_open call that hands the block to
// the media layer, and two set-ups must not interleave.
SML_HANDLE g_handle;
// True once a set-up has been claimed; a failed set-up puts it back to false.
std::atomic<bool> g_opened{false};

// Matches one type exactly, so a mask of several types gives "ELEMENT".
const char *kind_text(uint32_t type)
{
    switch (type) {
    case FUNC_TYPE_VIDEOSRC: return "VI";
    case FUNC_TYPE_ENC_H264: return "VE";
    case FUNC_TYPE_KX_POP_QUEUE: return "KXQ";
    default: return "ELEMENT";
    }
}

} // namespace

encoder_param avtp_encoder_params[AVTP_CHANNELS];

/* ---- element wrappers -------------------------------------------------------------- */

int sml_vi_param(int index, int width, int height, int framerate)
{
    SML_VI_STR &v = g_handle.stVIinout[index];
    v.enable = true;
    v.Width = static_cast<uint32_t>(width);
    v.Height = static_cast<uint32_t>(height);
    // The crop starts at 0, 0 and spans the full picture, such as 1920 by 1080; the int16_t casts
    // hold sizes up to 32767.
    v.stCropRect = {0, 0, static_cast<int16_t>(width), static_cast<int16_t>(height)};
    v.framerate = static_cast<uint32_t>(framerate);
    v.VideoInterface = 0;
    v.InputType = 0;
    v.Pixelformat = 0;
    return 0;
}

int sml_ve_param(int index, int width, int height, int framerate, int bitrate, SML_PUSH_CALLBACK callback)
{
    SML_VE_STR &e = g_handle.stVideoEncoder[index];
    e.callback_header = callback;
    e.CodecType = kCodecH264;
    e.Width = static_cast<uint32_t>(width);
    e.Height = static_cast<uint32_t>(height);
    // A group of pictures is as long as the frame rate: 30 frames at 30 fps, so one second of
    // video.
    e.GOP = static_cast<uint32_t>(framerate);
    e.FPS = static_cast<uint32_t>(framerate);
    e.Bitrate = static_cast<uint32_t>(bitrate);
    e.CBREn = 1;
    // H.264 quantisers end at 51, the coarsest. The lower bound of 24 caps the quality, and the
    // default starts at that bound.
    e.MinQuant = kQuantMin;
    e.MaxQuant = kQuantMax;
    e.DefaultQuant = kQuantDefault;
    e.Skip = 0;
    return 0;
}

int sml_kxq_param(int index, SML_POP_CALLBACK callback)
{
    SML_POPQUEUE &q = g_handle.stPopQueue[index];
    q.callback_data = callback;
    q.is_disk = 1;
    return 0;
}

// Returns 0 or -1, whereas start and stop pass on the media layer's own code.
int sml_element_open(uint32_t type, uint32_t index, uint32_t sink, uint32_t src, uint32_t src_act)
{
    g_handle.func_type = type;
    g_handle.index = index;
    g_handle.run = 1;
    if (index < SML_MAX_INDEX) {
        // There is one slot per index, not per type: on channel 0 src is 16 for capture, then 1024
        // for the encoder. The values belong to the create call just below.
        g_handle.sink[index] = sink;
        g_handle.src[index] = src;
        g_handle.srcAct[index] = src_act;
    }
    SML_Init_Task();
    SML_RET rc = SML_Create_Task(static_cast<uint16_t>(index), type, &g_handle);
    // An element reported as already initialised counts as success, so a set-up repeated after a
    // partial failure is not stopped by that answer.
    if (rc != SML_RET_OK && rc != SML_RET_ALREADY_INIT) {
        printf("ERROR:: sml_element_open:: %s! (media layer code %d)\n", kind_text(type), static_cast<int>(rc));
        return -1;
    }
    return 0;
}

int sml_element_start(uint32_t mask)
{
    // The mask may combine several types; the queue is reset before the start, and only when its
    // bit is set.
    if (mask & FUNC_TYPE_KX_POP_QUEUE)
        SML_NQ_Reset_Queue();
    return SML_Start_Task(mask);
}

int sml_element_stop(uint32_t mask, int, int)
{
    return SML_Stop_Task(mask);
}

/* ---- the encoder module ------------------------------------------------------------- */

int sml_encoder_open(void)
{
    const encoder_param table[AVTP_CHANNELS] = {
        {0, 1920, 1080, 30, 0xA00000, nullptr, record_proc_normal_cb, nullptr, 16, 22050, 1},
        {1, 1280, 720, 30, 0x800000, nullptr, record_proc_event_cb, nullptr, 16, 22050, 1},
        {2, 1920, 1080, 30, 0xA00000, nullptr, record_proc_normal_cb, nullptr, 16, 22050, 1},
        {3, 1280, 720, 30, 0x800000, nullptr, record_proc_event_cb, nullptr, 16, 22050, 1},
    };
    // Every channel's capture size is in the block before the first element is created from it.
    for (int i = 0; i < AVTP_CHANNELS; i++) {
        avtp_encoder_params[i] = table[i];
        sml_vi_param(i, table[i].width, table[i].height, table[i].framerate);
    }
    // Channels 0 and 1 get the full chain, created in the order capture, encoder, pop queue. The
    // first failure ends the set-up and leaves the elements already created in place.
    for (int i = 0; i < 2; i++) {
        const encoder_param &p = avtp_encoder_params[i];
        const uint32_t idx = static_cast<uint32_t>(p.index);
        sml_vi_param(p.index, p.width, p.height, p.framerate);
        if (sml_element_open(FUNC_TYPE_VIDEOSRC, idx, kSinkCapture, kSrcToEncoder, 0) != 0) {
            printf("ERROR:: sml_element_open:: VI!\n");
            return -1;
        }
        sml_ve_param(p.index, p.width, p.height, p.framerate, p.bitrate, p.user_callback_data);
        if (sml_element_open(FUNC_TYPE_ENC_H264, idx, kSinkCapture, kSrcToQueue, 0) != 0) {
            printf("ERROR:: sml_element_open:: VE!\n");
            return -1;
        }
        sml_kxq_param(p.index, p.kxq_callback_data);
        if (sml_element_open(FUNC_TYPE_KX_POP_QUEUE, idx, kSinkCapture, kSrcToQueue, 0) != 0) {
            printf("ERROR:: sml_element_open:: KXQ!\n");
            return -1;
        }
    }
    // The remaining channels get a capture element only.
    for (int i = 2; i < AVTP_CHANNELS; i++) {
        const encoder_param &p = avtp_encoder_params[i];
        sml_vi_param(p.index, p.width, p.height, p.framerate);
        if (sml_element_open(FUNC_TYPE_VIDEOSRC, static_cast<uint32_t>(p.index), kSinkCapture, kSrcToEncoder, 0) !=
            0) {
            printf("ERROR:: sml_element_open:: VI!\n");
            return -1;
        }
    }
    return 0;
}

int sml_encoder_start(void)
{
    // The exchange lets the first start run the set-up, while later starts skip straight to
    // starting the elements. After a failure the flag is cleared, so the next start repeats the
    // set-up from the first channel.
    if (!g_opened.exchange(true) && sml_encoder_open() != 0) {
        printf("sml_encoder_start: the encoder set-up failed: nothing will be streamed\n");
        g_opened.store(false);
        return -1;
    }
    return sml_element_start(AVTP_SET_ENCODER);
}

int sml_encoder_stop(void)
{
    return sml_element_stop(AVTP_SET_ENCODER, 0, 0);
}

// Same as a stop: g_opened stays true, so a later start does not build the elements again.
int sml_encoder_close(void)
{
    return sml_encoder_stop();
}

// Returns the session id the other nq calls take, or -1. The new queue is left at status 0 until
// sml_encoder_nq_onoff sets it to 1.
int sml_encoder_nq_open(uint32_t ch_mode)
{
    int32_t id = SML_NQ_Create_pop(ch_mode, record_proc_normal_cb);
    if (id < 0)
        return -1;
    SML_NQ_Set_StatusOfQueue(id, 0);
    return id;
}

int sml_encoder_nq_close(int session)
{
    // The status goes to 0 before the close, while the session id still names an open queue.
    SML_NQ_Set_StatusOfQueue(session, 0);
    SML_NQ_Close_pop(session);
    return 0;
}

int sml_encoder_nq_reset(int session)
{
    SML_NQ_Reset_pop(session);
    return 0;
}

int sml_encoder_nq_onoff(int session, int onoff)
{
    // Only 1 switches on; any other value, such as 2 or -1, becomes 0.
    SML_NQ_Set_StatusOfQueue(session, onoff == 1 ? 1 : 0);
    return 0;
}
