/*
 * sml_md.cpp - the motion-detection element: runs the platform's motion
 * detector (libKXL_MD) on the frames of one channel and calls a function
 * of the program when the detector reports motion, from its own queue on
 * its own thread or inline in another producer's thread.
 *
 * Callers: SML_Create_Task (t_MD_task), producers' dispatch (inline motion
 * step), the program (switch and parameters).
 * Threads: t_MD_task, one per index; the callback runs on the thread that
 * ran the detection step.
 *
 * DESIGN: one detection switch per index, on from every initialisation of
 * the index. The detector library is set up once per process; an index's
 * configuration and start are repeated by each of its initialisations.
 * Settings are taken only when both thresholds are in range (event share
 * 1-100 %, block threshold 1-255); otherwise the defaults are used.
 */
#include "sml_md.h"
#include "sml_common.h"
#include "sml_dispatch.h"
#include "sml_log.h"
#include "sml_task.h"
#include "sml_vi.h"

#include "KXL_GXVO.h"
#include "KXL_MD.h"

#include <array>
#include <atomic>

namespace {

// Each element of this array is the on/off switch for one index: __SML_MD_Initialize and the On
// call store 1, Off stores 0. The detection step reads it for each frame, so a change takes effect
// at the next frame without restarting a thread. The queue thread and the inline step share
// detect(), so both obey the same switch.
std::array<std::atomic<int32_t>, SML_MAX_INDEX> s_tMotionDetection{}; /* status of each index */
// Set-up state of the detector library: 0 not set up, 1 while the first initialisation is running,
// 2 done. Only the caller that moves it from 0 to 1 calls KXL_MD_Init.
std::atomic<int> s_Status{0};

bool index_ok(int32_t index) { return index >= 0 && index < SML_MAX_INDEX; }

// The members are in KX_MD_CONFIG's order, not the parameter order of
// SML_MD_Set_MotionDetection_Param: event share 10 %, interval 100 ms, block threshold 18, decay
// 3000 ms, settling time 2000 ms.
constexpr KX_MD_CONFIG kDefaults{10, 100, 18, 3000, 2000, 0};

/* The configuration of the given settings, or the defaults (defaulted set). */
KX_MD_CONFIG config_of(int32_t percent, int32_t block, int32_t decay, int32_t interval, int32_t stabilize,
                       bool &defaulted)
{
    // One threshold out of range discards all five settings, not just the bad one: 50 % with block
    // threshold 256 and decay 5000 gives 10 %, 18 and 3000. The three times are not range-checked
    // and cannot cause the fallback.
    defaulted = !(percent >= 1 && percent <= 100 && block >= 1 && block <= 255);
    if (defaulted)
        return kDefaults;
    // Interval moves to second place here; swapping the integers would compile without complaint.
    return KX_MD_CONFIG{percent, interval, block, decay, stabilize, 0};
}

/* The detection step on one frame; label is "QUEUE" or "DIRECT". */
void detect(const SML_HANDLE &h, uint16_t index, KX_VID_BUFFER *frame, uint32_t width, uint32_t height,
            const char *label, const char *thread_name, TRANSFER_TIME &rate, int32_t &detected, int32_t &total)
{
    // With the switch off the frame is not handed to the detector, and the callback is not called.
    if (SML_MD_Get_MotionDetection_Status(index) == 1) {
        KXL_MD_Set_VideoBuffer(index, width, height, frame, KX_MD_PIXFMT_YUV420);
        // The frame must be set before the status is asked for. The result is a state, not an
        // edge: the callback runs for each frame on which the detector answers 1, so one movement
        // can give many calls.
        const int r = KXL_MD_Get_MotionEventStatus(index, &detected, &total);
        SML_MD_CALLBACK cb = h.stMotionDetection[index & 3].callback_data;
        if (cb != nullptr && r == 1) {
            // info lives on this stack frame, so a callback that needs the values later must copy
            // them before it returns.
            KX_MD_DETECTED_INFO info{index, width, height, static_cast<uint32_t>(detected),
                                     static_cast<uint32_t>(total)};
            cb(&info, index);
        }
    }
    // This stands outside the switch test, so the rate line is also fed while detection is off. A
    // 320 x 240 frame of index 0 from the queue gives "[t_MD_task]QUEUE=>md0:320x 240".
    if (h.md_fps != 0) {
        char line[96];
        snprintf(line, sizeof line, "[%s]%s=>md%d:%dx%4d", thread_name, label, index, width, height);
        KXL_CM_Transfer_time(line, &rate, 0);
    }
}

// ---------------------------------------------------------------------------
// Inline detection (in the producer's thread)

struct DirectState {
    // Kept between frames for one inline consumer, as the locals of t_MD_task are for the queue
    // route.
    int32_t detected = 1, total = 1;
    TRANSFER_TIME rate{};
};

int direct_setup(SmlDirectCtx *ctx)
{
    // The cast is only for the parameter type: __SML_MD_Initialize reads the handle and does not
    // write to it.
    __SML_MD_Initialize(ctx->index, const_cast<SML_HANDLE *>(ctx->handle));
    // Owned by the context until direct_teardown deletes it; direct_run relies on it being there.
    ctx->state = new DirectState;
    return 0;
}

void direct_run(SmlDirectCtx *ctx, KX_VID_BUFFER *buffer, uint32_t width, uint32_t height)
{
    auto *st = static_cast<DirectState *>(ctx->state);
    detect(*ctx->handle, ctx->index, buffer, width, height, "DIRECT", __SML_CM_Kind_Tag(ctx->producer), st->rate,
           st->detected, st->total);
}

void direct_teardown(SmlDirectCtx *ctx)
{
    delete static_cast<DirectState *>(ctx->state);
    ctx->state = nullptr;
}

const SmlDirectOps kMotionDirect{direct_setup, direct_run, direct_teardown, true};

// Registers the inline step during static initialisation, so producers reach it through the
// dispatcher. The table is handed over by address and therefore has static lifetime.
[[maybe_unused]] const bool g_registered = [] {
    __SML_Dispatch_Set_Direct(SmlConsumer::Motion, &kMotionDirect);
    return true;
}();

} // namespace

extern "C" void SML_MD_Set_MotionDetection_On(int32_t index)
{
    printf(">>>>> MD(%d) : ON\n", index);
    if (index_ok(index))
        s_tMotionDetection[static_cast<size_t>(index)].store(1);
}

extern "C" void SML_MD_Set_MotionDetection_Off(int32_t index)
{
    printf(">>>>> MD(%d) : OFF\n", index);
    if (index_ok(index))
        s_tMotionDetection[static_cast<size_t>(index)].store(0);
}

extern "C" int32_t SML_MD_Get_MotionDetection_Status(int32_t index)
{
    // An index outside the array reads as off.
    return index_ok(index) ? s_tMotionDetection[static_cast<size_t>(index)].load() : 0;
}

extern "C" SML_MD_RET SML_MD_Set_MotionDetection_Param(int32_t index, int32_t ThresholdEventPercent,
                                                        int32_t DetectThresholdOfBlock, int32_t BlockDecayTimeMS,
                                                        int32_t CheckIntervalMS, int32_t StabilizeTimeMS)
{
    bool defaulted = false;
    KX_MD_CONFIG config = config_of(ThresholdEventPercent, DetectThresholdOfBlock, BlockDecayTimeMS,
                                    CheckIntervalMS, StabilizeTimeMS, defaulted);
    // The result is OK even when the defaults were put in place of the given values. The next
    // __SML_MD_Initialize of this index overwrites them with the handle's settings.
    KXL_MD_Set_Config(index, &config);
    return SML_MD_RET_OK;
}

extern "C" SML_MD_RET __SML_MD_Initialize(uint16_t index, SML_HANDLE *p_sml_handle)
{
    for (;;) {
        // Must be reset on each turn: a failed exchange writes the value it found into status. If
        // a 1 were left there, the next exchange would match the running set-up and a second
        // KXL_MD_Init would follow.
        int status = 0;
        if (s_Status.compare_exchange_strong(status, 1)) {
            KXL_MD_Init();
            break;
        }
        if (status == 2)
            break;
        // Another thread is still in the first set-up. If the sleep reports false the wait is
        // given up, and this index is neither switched on nor configured.
        if (!__SML_CM_Sleep_ms(10))
            return SML_MD_RET_OK;
    }
    SML_MD_Set_MotionDetection_On(index);

    const SML_MD &p = p_sml_handle->stMotionDetection[index & 3];
    bool defaulted = false;
    KX_MD_CONFIG c = config_of(p.ThresholdEventPercent, p.DetectThresholdOfBlock, p.BlockDecayTimeMS,
                               p.CheckIntervalMS, p.StabilizeTimeMS, defaulted);
    printf("[%s:%d] %s===>INDEX:%d, CheckThresholdEventPercent:%d%%, CheckDetectThreshold:%d, "
           "CheckBlockDecayTimeMs:%d, CheckIntervalMs:%d, CheckStabilizeTimeMs:%d\n",
           SML_FILE, __LINE__, defaulted ? "Default" : "Initialize", index, c.CheckThresholdEventPercent,
           c.CheckDetectThreshold, c.CheckBlockDecayTimeMs, c.CheckIntervalMs, c.CheckStabilizeTimeMs);
    // Configuration goes in before the start, so the detector does not begin with other settings.
    KXL_MD_Set_Config(index, &c);
    KXL_MD_Start(index);
    if (p_sml_handle->drawMacroBlock_DP_type != 0)
        __SML_MD_DrawMacroBlock_ForDebug(index, p_sml_handle->drawMacroBlock_DP_type);
    // Stored only after this index is configured and started, so others waiting on state 1 also
    // wait for that. Later initialisations store the same 2 again.
    s_Status.store(2);
    return SML_MD_RET_OK;
}

extern "C" SML_MD_RET __SML_MD_DrawMacroBlock_ForDebug(uint32_t index, uint32_t md_display_type)
{
    // Both OSD layers are hidden before the index is looked at, so this happens even for an index
    // that draws nothing.
    KXL_GX_Layer_Set_Visible(KX_GX_LAYER_OSD0, 0);
    KXL_GX_Layer_Set_Visible(KX_GX_LAYER_OSD1, 0);
    int32_t layer = 0, under = 0, z = 0;
    // Indices 0 and 2 share one overlay layer, 1 and 3 the other; the later call of a pair takes
    // the layer over.
    if (index == 0 || index == 2) {
        layer = KX_GX_LAYER_VIDEO4, under = KX_GX_LAYER_VIDEO0, z = 1;
    } else if (index == 1 || index == 3) {
        layer = KX_GX_LAYER_VIDEO5, under = KX_GX_LAYER_VIDEO1, z = 3;
    } else {
        return SML_MD_RET_OK;
    }
    uint32_t w = 0, hgt = 0;
    void *map = KXL_MD_Test1(static_cast<int32_t>(index), &w, &hgt);
    if (map == nullptr || w == 0 || hgt == 0) {
        printf("[%s:%d] MD(%u): no block map yet, nothing to draw\n", SML_FILE, __LINE__, index);
        return SML_MD_RET_OK;
    }
    KX_VID_BUFFER buf{};
    buf.plane_num = 1;
    // The map is passed by address in virt[0]; -1 marks the descriptors as unused.
    buf.fds[0] = buf.fds[1] = buf.fds[2] = -1;
    buf.virt[0] = static_cast<uint8_t *>(map);
    // ARGB8888 takes four bytes a pixel: a 20 x 15 map is 1200 bytes.
    buf.sizes[0] = static_cast<int32_t>(w * hgt * 4);
    KXL_GX_Layer_Bind_VideoBuffer(layer, static_cast<int32_t>(w), static_cast<int32_t>(hgt), &buf, 1,
                                  KX_GX_PIXFMT_ARGB8888);
    KX_VO_DEV dev = KX_VO_DEV_NONE;
    int32_t x = 0, y = 0, pw = 0, ph = 0, pz = 0;
    // Only the rectangle is taken from the video layer, so that the small map is stretched over
    // the same picture area. The device comes from md_display_type and the depth from the index.
    KXL_GX_Layer_Get_Position(under, &dev, &x, &y, &pw, &ph, &pz);
    KXL_GX_Layer_Set_Position(layer, md_display_type == 2 ? KX_VO_DEV_HDMI : KX_VO_DEV_LCD0, x, y, pw, ph, z);
    KXL_GX_Layer_Set_Visible(layer, 1);
    KXL_GX_Layer_Set_Flip(layer, KX_GX_FLIP_XY);
    return SML_MD_RET_OK;
}

void __SML_MD_Reset()
{
    for (auto &s : s_tMotionDetection)
        s.store(0);
    // Makes the next initialisation call KXL_MD_Init again. No initialisation may be running at
    // this point, as its closing store would put 2 back.
    s_Status.store(0);
}

// ---------------------------------------------------------------------------
// The motion-detection thread

extern "C" void *t_MD_task(void *arg)
{
    SmlCreation creation(arg);
    // A copy: callback and settings stay as they were at creation for the life of the thread.
    const SML_HANDLE h = creation.handle();
    const uint16_t index = static_cast<uint16_t>(h.index);
    const uint32_t func = h.func_type;

    char name[64] = {};
    int32_t detected = 1, total = 1;
    printf(">>>>>[%s:%d] create t_MD_task, index:%d[thread id : %d]\n", SML_FILE, __LINE__, index,
           __SML_CM_Thread_Id());
    snprintf(name, sizeof name, "motiondetecion%d", index);
    __SML_CM_Element_Set_RunStop(index, static_cast<int32_t>(func), static_cast<int32_t>(h.run));
    // Done before the queue is published, so the first frame taken from it meets a configured
    // detector.
    __SML_MD_Initialize(index, const_cast<SML_HANDLE *>(&h));

    /* The motion bits name this element itself: they are not looked at. */
    SmlDispatch dispatch(h, index, FUNC_TYPE_MOTION, "t_MD_task", SML_SRC_Q_MD | SML_SRC_D_MD);
    if (dispatch.setup(h.stVIinout[index].Width, h.stVIinout[index].Height) != 0)
        return nullptr;
    KX_CM_QUEUE *q = KXL_CM_QueueInit(__SML_VI_Get_InputMaxBufferCount(index), name);
    if (q == nullptr) {
        printf("[%s:%d] s_hMotionDetection[%d] failed : queue\n", SML_FILE, __LINE__, index);
        return nullptr;
    }
    // The release store lets a producer that loads the slot with acquire see a fully set-up queue.
    // The failure returns above leave the slot untouched.
    __SML_CM_GetQueue()->slot[SML_QSLOT_MD + index].store(q, std::memory_order_release);
    creation.release(true);

    TRANSFER_TIME rate{};
    void *item = nullptr;
    uint32_t width = 0, height = 0;
    while (__SML_CM_Next_Input(q, name, index, func, item, width, height)) {
        auto *frame = static_cast<KX_VID_BUFFER *>(item);
        __SML_CM_Source_Act(const_cast<SML_HANDLE *>(&h), frame);
        // Detection comes before delivery, so a slow callback holds back this frame for all
        // consumers below.
        detect(h, index, frame, width, height, "QUEUE", "t_MD_task", rate, detected, total);
        dispatch.deliver_to(SmlConsumer::TextOverlay, frame, width, height);
        dispatch.deliver_to(SmlConsumer::H264, frame, width, height);
        dispatch.deliver_to(SmlConsumer::Scaler, frame, width, height);
        dispatch.deliver_to(SmlConsumer::Display, frame, width, height);
        dispatch.deliver_to(SmlConsumer::Jpeg, frame, width, height);
        dispatch.deliver_to(SmlConsumer::RawData, frame, width, height);
        dispatch.deliver_to(SmlConsumer::Snapshot, frame, width, height); /* a queue only */
    }
    return nullptr;
}
