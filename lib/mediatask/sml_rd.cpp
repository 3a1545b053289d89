/*
 * sml_rd.cpp - the raw-frame element: hands uncompressed frames to a
 * callback of the program (the driver-assistance frame pump), from its own
 * queue on its own thread, or inline in another producer's thread.
 *
 * Callers: SML_Create_Task (t_RD_task), producers' dispatch (inline raw
 * delivery), the program (the delivery switch).
 * Threads: t_RD_task, one per index.
 *
 * DESIGN: one delivery switch per index, separate from the element's run
 * flag: a running element with delivery off still takes frames and passes
 * them on without calling the callback. Creating anything that delivers
 * raw frames for an index switches that index off; the program switches it
 * on afterwards. The callback gets the producer's buffer by pointer and
 * copies what it keeps within the call.
 */
#include "sml_rd.h"
#include "sml_common.h"
#include "sml_dispatch.h"
#include "sml_log.h"
#include "sml_task.h"
#include "sml_vi.h"

#include <sched.h>

#include <array>
#include <atomic>
#include <thread>

namespace {

std::array<std::atomic<int32_t>, SML_MAX_INDEX> s_tRawData{}; /* status of each index */
std::atomic<int> s_Status{0};

bool index_ok(int32_t index) { return index >= 0 && index < SML_MAX_INDEX; }

/* The callback of the index, when delivery is on. */
SML_VIDEO_CALLBACK deliverable(const SML_HANDLE &h, uint16_t index)
{
    if (SML_RD_Get_RawData_Status(index) != 1)
        return nullptr;
    return h.stRawData[index & 3].callback_data;
}

// ---------------------------------------------------------------------------
// Inline delivery (in the producer's thread)

int direct_setup(SmlDirectCtx *ctx)
{
    __SML_RD_Initialize(ctx->index, const_cast<SML_HANDLE *>(ctx->handle));
    return 0;
}

void direct_run(SmlDirectCtx *ctx, KX_VID_BUFFER *buffer, uint32_t width, uint32_t height)
{
    if (SML_VIDEO_CALLBACK cb = deliverable(*ctx->handle, ctx->index))
        cb(buffer, width, height, ctx->index);
}

const SmlDirectOps kRawDirect{direct_setup, direct_run, nullptr, true};

[[maybe_unused]] const bool g_registered = [] {
    __SML_Dispatch_Set_Direct(SmlConsumer::RawData, &kRawDirect);
    return true;
}();

} // namespace

extern "C" void SML_RD_Set_RawData_On(int32_t index)
{
    printf(">>>>> RAWDATA(%d) : ON\n", index);
    if (index_ok(index))
        s_tRawData[static_cast<size_t>(index)].store(1);
}

extern "C" void SML_RD_Set_RawData_Off(int32_t index)
{
    printf(">>>>> RAWDATA(%d) : OFF\n", index);
    if (index_ok(index))
        s_tRawData[static_cast<size_t>(index)].store(0);
}

extern "C" int32_t SML_RD_Get_RawData_Status(int32_t index)
{
    return index_ok(index) ? s_tRawData[static_cast<size_t>(index)].load() : 0;
}

extern "C" SML_RD_RET __SML_RD_Initialize(uint16_t index, SML_HANDLE *p_sml_handle)
{
    (void)p_sml_handle;
    SML_RD_Set_RawData_Off(index);
    for (;;) {
        int status = s_Status.load();
        if (status == 0 && s_Status.compare_exchange_strong(status, 2))
            return SML_RD_RET_OK;
        if (status == 2 || !__SML_CM_Sleep_ms(10))
            return SML_RD_RET_OK;
    }
}

void __SML_RD_Reset()
{
    for (auto &s : s_tRawData)
        s.store(0);
    s_Status.store(0);
}

// ---------------------------------------------------------------------------
// The raw-frame thread

extern "C" void *t_RD_task(void *arg)
{
    SmlCreation creation(arg);
    const SML_HANDLE h = creation.handle();
    const uint16_t index = static_cast<uint16_t>(h.index);
    const uint32_t func = h.func_type;

    char name[64] = {};
    printf(">>>>>[%s:%d] create t_RD_task, index:%d[thread id : %d]\n", SML_FILE, __LINE__, index,
           __SML_CM_Thread_Id());
    snprintf(name, sizeof name, "rawdata%d", index);
    __SML_CM_Element_Set_RunStop(index, static_cast<int32_t>(func), static_cast<int32_t>(h.run));
    __SML_RD_Initialize(index, const_cast<SML_HANDLE *>(&h));

    /* The raw bits name this element itself: they are not looked at. */
    SmlDispatch dispatch(h, index, FUNC_TYPE_RAWDATA, "t_RD_task", SML_SRC_Q_RAWDATA | SML_SRC_D_RAWDATA);
    if (dispatch.setup(h.stVIinout[index].Width, h.stVIinout[index].Height) != 0)
        return nullptr;
    KX_CM_QUEUE *q = KXL_CM_QueueInit(__SML_VI_Get_InputMaxBufferCount(index), name);
    if (q == nullptr) {
        printf("[%s:%d] s_hRawDataQueue[%d] failed : queue\n", SML_FILE, __LINE__, index);
        return nullptr;
    }
    __SML_CM_GetQueue()->slot[SML_QSLOT_RAWDATA + index].store(q, std::memory_order_release);
    creation.release(true);

    TRANSFER_TIME rate{};
    char label[96];
    void *item = nullptr;
    uint32_t width = 0, height = 0;
    while (__SML_CM_Next_Input(q, name, index, func, item, width, height, true)) {
        auto *frame = static_cast<KX_VID_BUFFER *>(item);
        __SML_CM_Source_Act(const_cast<SML_HANDLE *>(&h), frame);
        if (SML_VIDEO_CALLBACK cb = deliverable(h, index))
            cb(frame, width, height, index);
        if (h.rawdata_fps != 0) {
            snprintf(label, sizeof label, "[%s]QUEUE=>rawdata%d:%dx%4d", "t_RD_task", index, width, height);
            KXL_CM_Transfer_time(label, &rate, 0);
        }
        dispatch.deliver_to(SmlConsumer::H264, frame, width, height);
        dispatch.deliver_to(SmlConsumer::TextOverlay, frame, width, height);
        dispatch.deliver_to(SmlConsumer::Scaler, frame, width, height);
        dispatch.deliver_to(SmlConsumer::Display, frame, width, height);
        dispatch.deliver_to(SmlConsumer::Jpeg, frame, width, height);
        dispatch.deliver_to(SmlConsumer::Motion, frame, width, height);
        dispatch.deliver_to(SmlConsumer::Snapshot, frame, width, height); /* a queue only */
    }
    return nullptr;
}
