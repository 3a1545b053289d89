/*
 * sml_sc.cpp - the scaler element: cuts a region of interest out of each
 * frame it receives, scales it to a target size with the hardware scaler,
 * limits the output frame rate and hands the scaled frame on; and the
 * direct scaling step of the other producers (whole frames, scaled into
 * the producer's own buffers).
 *
 * Callers: SML_Create_Task (t_SC_task), producers' dispatch (direct
 * scaling), the program (SML_SC_Param_Resetting).
 * Threads: t_SC_task, one per index.
 *
 * DESIGN: a scaler thread keeps half as many output buffers as its input
 * has capture buffers (at most eight) and fills them in turn; every later
 * stage gets the output buffer itself, which is overwritten that many
 * frames later. The geometry every scaler thread uses is one pointer for
 * the process (the last thread to start, or the last reset, decides).
 * A frame the rate check drops still refreshes a display; a frame the
 * scaler failed on goes nowhere, so no later stage (the driver-assistance
 * feed above all) takes an old picture for a new one.
 */
#include "sml_sc.h"
#include "sml_common.h"
#include "sml_dispatch.h"
#include "sml_log.h"
#include "sml_task.h"
#include "sml_vi.h"

#include "KXL_SC.h"
#include "KXL_VI.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <mutex>
#include <thread>

namespace {

// ---------------------------------------------------------------------------
// Module state

struct IndexState {
    std::mutex m; /* buffers: a reset waits for the frame in flight */
    std::array<KX_VID_BUFFER, SML_SC_BUFFERS> buf{};
    std::atomic<uint32_t> count{0}; /* s_scaler_buf_cnt */
    std::atomic<uint32_t> next{0};  /* s_scale_q_count */
};

std::array<IndexState, SML_SC_INDEXES> s_sc;
std::atomic<const SML_SC_STR *> pstSCinfo{nullptr};
std::atomic<int> s_Status{0};

bool index_ok(int32_t index) { return index >= 0 && index < SML_SC_INDEXES; }

/* The frame rate a scaler hands on: its own, or the capture channel's. */
uint32_t output_rate(uint16_t index, const SML_HANDLE *h, const SML_SC_STR *sc)
{
    if (sc->frc_fps != 0)
        return sc->frc_fps;
    return index < SML_MAX_INDEX ? (h->stVIinout[index].framerate & 0xFFFFu) : 0;
}

bool fits_i16(uint32_t v) { return v <= static_cast<uint32_t>(INT16_MAX); }

/* The output buffers of one index, count of them, at w x h. */
int alloc_index(IndexState &s, uint32_t count, uint32_t w, uint32_t h)
{
    if (count == 0 || count > SML_SC_BUFFERS)
        return -1;
    return KXL_CM_Alloc_Buffers(static_cast<int>(count), s.buf.data(), w, h, 0);
}

void free_index(IndexState &s)
{
    KXL_CM_FreeMemory(static_cast<int>(s.count.load()), s.buf.data(), 0);
    s.buf = {};
}

// ---------------------------------------------------------------------------
// Direct scaling (whole frames, in the producer's thread)

struct DirectScale {
    SML_SC_STR sc{};
    std::array<KX_VID_BUFFER, SML_SC_BUFFERS> buf{};
    uint32_t count = 0;
    uint32_t next = 0;
};

int direct_setup(SmlDirectCtx *ctx)
{
    auto *d = new DirectScale;
    const SML_SC_STR &sc = ctx->handle->stSCinfo[ctx->index & 3];
    d->sc = sc;
    const int32_t input = __SML_VI_Get_InputMaxBufferCount(ctx->index);
    d->count = static_cast<uint32_t>(std::clamp<int32_t>(input, 0, SML_SC_BUFFERS));
    d->sc.buf_cnt = static_cast<uint16_t>(d->count);
    __SML_SC_Initialize(ctx->index, const_cast<SML_HANDLE *>(ctx->handle));
    if (d->count == 0 ||
        KXL_CM_Alloc_Buffers(static_cast<int>(d->count), d->buf.data(), sc.trg_width, sc.trg_height, 0) != 0) {
        printf("[%s:%d] alloc_buffers failed, index:%d\n", SML_FILE, __LINE__, ctx->index);
        delete d;
        return -1;
    }
    ctx->state = d;
    return 0;
}

void direct_run(SmlDirectCtx *ctx, KX_VID_BUFFER *buffer, uint32_t width, uint32_t height)
{
    auto *d = static_cast<DirectScale *>(ctx->state);
    d->sc.src_width = width;
    d->sc.src_height = height;
    KX_VID_BUFFER *target = &d->buf[d->next];
    auto *h = const_cast<SML_HANDLE *>(ctx->handle);
    if (__SML_SC_Scaledown(ctx->index, h, &d->sc, buffer, target) != SML_SC_RET_OK)
        return;
    __SML_CM_Source_Act(h, target);
    d->next = (d->next + 1) % d->count;
}

void direct_teardown(SmlDirectCtx *ctx)
{
    auto *d = static_cast<DirectScale *>(ctx->state);
    if (d == nullptr)
        return;
    KXL_CM_FreeMemory(static_cast<int>(d->count), d->buf.data(), 0);
    delete d;
    ctx->state = nullptr;
}

const SmlDirectOps kScaleDirect{direct_setup, direct_run, direct_teardown, false};

[[maybe_unused]] const bool g_registered = [] {
    __SML_Dispatch_Set_Direct(SmlConsumer::Scaler, &kScaleDirect);
    return true;
}();

} // namespace

// ---------------------------------------------------------------------------
// Scaling

extern "C" uint16_t __SML_SC_Initialize(uint16_t index, SML_HANDLE *p_sml_handle)
{
    (void)p_sml_handle;
    for (;;) {
        int status = s_Status.load();
        if (status == 0 && s_Status.compare_exchange_strong(status, 1)) {
            if (KXL_SC_Open() == 0)
                printf("[%s:%d] Find scale open succesed, index:%d\n", SML_FILE, __LINE__, index);
            else
                printf("[%s:%d] Find scale Open failed, index:%d\n", SML_FILE, __LINE__, index);
            s_Status.store(2);
            return 0;
        }
        if (status == 2)
            return 1;
        if (!__SML_CM_Sleep_ms(10))
            return 0;
    }
}

extern "C" SML_SC_RET __SML_SC_ScaleROI(uint16_t index, SML_HANDLE *p_sml_handle, uint32_t width, uint32_t height,
                                        const SML_SC_STR *sc, KX_VID_BUFFER *src, KX_VID_BUFFER *dst)
{
    if (p_sml_handle == nullptr || sc == nullptr)
        return SML_SC_RET_INVALID_HANDLE;
    if ((KXL_VI_SkipFrame(index, output_rate(index, p_sml_handle, sc)) & 0xFFFF) == 1)
        return SML_SC_RET_SKIP_FRAME;
    /* The hardware takes 16-bit rectangles: a geometry that does not fit
     * is refused rather than wrapped into another region. */
    if (!fits_i16(sc->src_x) || !fits_i16(sc->src_y) || !fits_i16(sc->src_width) || !fits_i16(sc->src_height) ||
        !fits_i16(sc->trg_width) || !fits_i16(sc->trg_height)) {
        printf("[%s:%d] Scale failed\n", SML_FILE, __LINE__);
        return SML_SC_RET_FAILED_SCALE;
    }
    const KX_RECT region = {static_cast<int16_t>(sc->src_x), static_cast<int16_t>(sc->src_y),
                            static_cast<int16_t>(sc->src_width), static_cast<int16_t>(sc->src_height)};
    const KX_RECT target = {0, 0, static_cast<int16_t>(sc->trg_width), static_cast<int16_t>(sc->trg_height)};
    if (KXL_SC_Scale_up_ROI(src, width, height, region, dst, target) != 0) {
        printf("[%s:%d] Scale failed\n", SML_FILE, __LINE__);
        return SML_SC_RET_FAILED_SCALE;
    }
    return SML_SC_RET_OK;
}

extern "C" SML_SC_RET __SML_SC_Scaledown(uint16_t index, SML_HANDLE *p_sml_handle, const SML_SC_STR *sc,
                                         KX_VID_BUFFER *src, KX_VID_BUFFER *dst)
{
    if (p_sml_handle == nullptr || sc == nullptr)
        return SML_SC_RET_INVALID_HANDLE;
    if ((KXL_VI_SkipFrame(index, output_rate(index, p_sml_handle, sc)) & 0xFFFF) == 1)
        return SML_SC_RET_SKIP_FRAME;
    if (KXL_SC_Scale_updown(src, sc->src_width, sc->src_height, dst, sc->trg_width, sc->trg_height) != 0) {
        printf("[%s:%d] Scale failed\n", SML_FILE, __LINE__);
        return SML_SC_RET_FAILED_SCALE;
    }
    return SML_SC_RET_OK;
}

extern "C" int32_t SML_SC_Param_Resetting(SML_SC_STR *sc_info, int32_t index, int32_t pr_param)
{
    if (sc_info == nullptr || !index_ok(index))
        return -1;
    pstSCinfo.store(sc_info);
    if (pr_param != 0)
        printf("SC param Resetting x(%d) y(%d) src_width(%d) src_height(%d) trg_width(%d) trg_height(%d) \n",
               sc_info->src_x, sc_info->src_y, sc_info->src_width, sc_info->src_height, sc_info->trg_width,
               sc_info->trg_height);
    IndexState &s = s_sc[static_cast<size_t>(index)];
    std::lock_guard lock(s.m);
    const uint32_t count = s.count.load();
    if (count == 0)
        return 0; /* no scaler thread on this index: nothing to make */
    free_index(s);
    const int rc = alloc_index(s, count, sc_info->trg_width, sc_info->trg_height);
    if (rc != 0) {
        printf("[%s:%d] alloc_buffers failed, index:%d error ret(%d) \n", SML_FILE, __LINE__, index, rc);
        return -1;
    }
    return 0;
}

extern "C" KX_VID_BUFFER *__SML_SC_Get_Channel_BufferPoint(int32_t index)
{
    return index_ok(index) ? s_sc[static_cast<size_t>(index)].buf.data() : nullptr;
}

extern "C" int32_t __SML_SC_Get_BufferIndexOfChannel(int32_t index)
{
    return index_ok(index) ? static_cast<int32_t>(s_sc[static_cast<size_t>(index)].next.load()) : 0;
}

void __SML_SC_Reset()
{
    for (IndexState &s : s_sc) {
        std::lock_guard lock(s.m);
        free_index(s);
        s.count.store(0);
        s.next.store(0);
    }
    pstSCinfo.store(nullptr);
    s_Status.store(0);
}

// ---------------------------------------------------------------------------
// The scaler thread

extern "C" void *t_SC_task(void *arg)
{
    SmlCreation creation(arg);
    SML_HANDLE h = creation.handle();
    const uint16_t index = static_cast<uint16_t>(h.index);
    const uint32_t func = h.func_type;
    IndexState &s = s_sc[index];

    printf(">>>>>[%s:%d] create t_SC_task, index:%d[thread id : %d]\n", SML_FILE, __LINE__, index,
           __SML_CM_Thread_Id());
    char name[16];
    snprintf(name, sizeof name, "scaler%d", index);
    __SML_CM_Element_Set_RunStop(index, static_cast<int32_t>(func), static_cast<int32_t>(h.run));

    const SML_SC_STR &own = h.stSCinfo[index];
    /* Half the capture ring, within the eight buffers an index has. */
    const uint32_t count = static_cast<uint32_t>(std::clamp(__SML_VI_Get_InputMaxBufferCount(index) / 2, 0,
                                                            SML_SC_BUFFERS));
    for (int i = 0; i < 6; i++)
        printf("SML:>>>>>>>>>>>>>>>>>>>>>>>>>>>> [%s:%d], IDX:%d, scaler buffer:%d, %dx%d\n", __func__, __LINE__,
               index, count, own.trg_width, own.trg_height);
    __SML_SC_Initialize(index, &h);
    {
        std::lock_guard lock(s.m);
        if (alloc_index(s, count, own.trg_width, own.trg_height) != 0) {
            printf("[%s:%d] alloc_buffers failed, index:%d\n", SML_FILE, __LINE__, index);
            return nullptr;
        }
        s.count.store(count);
        s.next.store(0);
    }
    auto give_up = [&s] {
        std::lock_guard lock(s.m);
        free_index(s);
        s.count.store(0);
    };

    /* An encoder fed directly encodes the scaled size. */
    for (int e = 0; e < SML_MAX_INDEX; e++) {
        h.stVideoEncoder[e].Width = h.stSCinfo[e].trg_width;
        h.stVideoEncoder[e].Height = h.stSCinfo[e].trg_height;
    }
    SmlDispatch dispatch(h, index, FUNC_TYPE_SCALER, "t_SC_task");
    if (dispatch.setup(own.trg_width, own.trg_height) != 0) {
        give_up();
        return nullptr;
    }
    KX_CM_QUEUE *q = KXL_CM_QueueInit(static_cast<int>(count), name);
    if (q == nullptr) {
        printf("[%s:%d] s_hScalerQueue[%d] failed : queue\n", SML_FILE, __LINE__, index);
        give_up();
        return nullptr;
    }
    __SML_CM_GetQueue()->slot[SML_QSLOT_SCALER + index].store(q, std::memory_order_release);
    pstSCinfo.store(&own); /* the copy lives as long as this thread */
    creation.release(true);

    TRANSFER_TIME rate{};
    char label[96];
    void *item = nullptr;
    uint32_t width = 0, height = 0;
    while (__SML_CM_Next_Input(q, name, index, func, item, width, height)) {
        auto *frame = static_cast<KX_VID_BUFFER *>(item);
        const SML_SC_STR *sc = pstSCinfo.load();
        std::lock_guard lock(s.m);
        const uint32_t n = s.count.load();
        if (sc == nullptr || n == 0)
            continue;
        const uint32_t slot = s.next.load() % n;
        KX_VID_BUFFER *target = &s.buf[slot];
        const SML_SC_RET rc = __SML_SC_ScaleROI(index, &h, width, height, sc, frame, target);
        if (rc != SML_SC_RET_OK && rc != SML_SC_RET_SKIP_FRAME)
            continue; /* no new picture: nothing goes on */
        const uint32_t tw = sc->trg_width, th = sc->trg_height;
        if (rc == SML_SC_RET_OK) {
            __SML_CM_Source_Act(&h, target);
            if (sc->debug != 0) {
                snprintf(label, sizeof label, "[%s]QUEUE=>scaler%d:%dx%4d", "t_SC_task", index, tw, th);
                KXL_CM_Transfer_time(label, &rate, 0);
            }
        }
        dispatch.deliver_to(SmlConsumer::Display, target, tw, th);
        if (rc == SML_SC_RET_SKIP_FRAME)
            continue; /* the slot stays */
        dispatch.deliver_to(SmlConsumer::TextOverlay, target, tw, th);
        dispatch.deliver_to(SmlConsumer::H264, target, tw, th);
        dispatch.deliver_to(SmlConsumer::Jpeg, frame, width, height);
        dispatch.deliver_to(SmlConsumer::Motion, target, tw, th);
        dispatch.deliver_to(SmlConsumer::RawData, target, tw, th);
        dispatch.deliver_to(SmlConsumer::Snapshot, target, tw, th);
        s.next.store((slot + 1) % n);
    }
    return nullptr;
}
