/*
 * sml_to.cpp - the text-overlay element: for every frame it calls the
 * program's overlay callback, which draws into the frame's own buffer
 * (SML_TO_Draw_TextOverlay, over the text library), and then hands the
 * marked frame on; and the direct overlay step of the other producers.
 *
 * Callers: SML_Create_Task (t_TO_task), producers' dispatch (direct
 * overlay), the program (switches, drawing from its callback).
 * Threads: t_TO_task, one per index.
 *
 * DESIGN: the element draws nothing itself. The overlay switch of an index
 * is on from the moment an overlay (element or direct step) of that index
 * starts; the frame is handed on only after the callback has returned, so
 * no later stage sees a half-drawn picture.
 */
#include "sml_to.h"
#include "sml_common.h"
#include "sml_dispatch.h"
#include "sml_log.h"
#include "sml_task.h"
#include "sml_vi.h"

#include "KXL_TO.h"

#include <sched.h>

#include <array>
#include <atomic>
#include <thread>

namespace {

std::array<std::atomic<int32_t>, SML_MAX_INDEX> s_tTextoverlay{}; /* the switch of each index */
std::atomic<int> s_Status{0};

bool index_ok(int32_t index) { return index >= 0 && index < SML_MAX_INDEX; }

/* Calls the index's overlay callback on the frame when its switch is on. */
void overlay(const SML_HANDLE &h, uint16_t index, KX_VID_BUFFER *frame, uint32_t width, uint32_t height)
{
    if (SML_TO_Get_TextOverlay_Status(index) != 1)
        return;
    if (SML_VIDEO_CALLBACK cb = h.stTextOverlay[index & 3].callback_data)
        cb(frame, width, height, index);
}

// ---------------------------------------------------------------------------
// Direct overlay (in the producer's thread)

int direct_setup(SmlDirectCtx *ctx)
{
    __SML_TO_Initialize(ctx->index, const_cast<SML_HANDLE *>(ctx->handle));
    return 0;
}

void direct_run(SmlDirectCtx *ctx, KX_VID_BUFFER *buffer, uint32_t width, uint32_t height)
{
    overlay(*ctx->handle, ctx->index, buffer, width, height);
}

const SmlDirectOps kOverlayDirect{direct_setup, direct_run, nullptr, true};

[[maybe_unused]] const bool g_registered = [] {
    __SML_Dispatch_Set_Direct(SmlConsumer::TextOverlay, &kOverlayDirect);
    return true;
}();

} // namespace

extern "C" void SML_TO_Set_TextOverlay_On(int32_t index)
{
    printf(">>>>> TEXT OVERLAY(%d) : ON\n", index);
    if (index_ok(index))
        s_tTextoverlay[static_cast<size_t>(index)].store(1);
}

extern "C" void SML_TO_Set_TextOverlay_Off(int32_t index)
{
    printf(">>>>> TEXT OVERLAY(%d) : OFF\n", index);
    if (index_ok(index))
        s_tTextoverlay[static_cast<size_t>(index)].store(0);
}

extern "C" int32_t SML_TO_Get_TextOverlay_Status(int32_t index)
{
    return index_ok(index) ? s_tTextoverlay[static_cast<size_t>(index)].load() : 0;
}

extern "C" int32_t SML_TO_Draw_TextOverlay(KX_VID_BUFFER *buffer, int32_t width, int32_t height, int32_t index,
                                           const char *To_text, int32_t start_x, int32_t start_y, int32_t num)
{
    KXL_TO_Draw_TextOverlay(buffer, width, height, index, To_text, start_x, start_y, num);
    return SML_TO_RET_OK;
}

extern "C" SML_TO_RET __SML_TO_Initialize(uint16_t index, SML_HANDLE *p_sml_handle)
{
    (void)p_sml_handle;
    SML_TO_Set_TextOverlay_On(index);
    for (;;) {
        int status = s_Status.load();
        if (status != 1) {
            s_Status.store(2);
            return SML_TO_RET_OK;
        }
        if (!__SML_CM_Sleep_ms(1))
            return SML_TO_RET_OK;
    }
}

void __SML_TO_Reset()
{
    for (auto &s : s_tTextoverlay)
        s.store(0);
    s_Status.store(0);
}

// ---------------------------------------------------------------------------
// The overlay thread

extern "C" void *t_TO_task(void *arg)
{
    SmlCreation creation(arg);
    const SML_HANDLE h = creation.handle();
    const uint16_t index = static_cast<uint16_t>(h.index);
    const uint32_t func = h.func_type;

    printf(">>>>>[%s:%d] create t_TO_task, index:%d[thread id : %d]\n", SML_FILE, __LINE__, index,
           __SML_CM_Thread_Id());
    char name[32];
    snprintf(name, sizeof name, "textoverlay%d", index);
    __SML_CM_Element_Set_RunStop(index, static_cast<int32_t>(func), static_cast<int32_t>(h.run));
    __SML_TO_Initialize(index, const_cast<SML_HANDLE *>(&h));
    KXL_TO_FONTOPEN(h.stTextOverlay[index].font_size);

    /* The overlay bits name this element itself. */
    SmlDispatch dispatch(h, index, FUNC_TYPE_TEXTOVERLAY, "t_TO_task", SML_SRC_Q_TEXTOVERLAY | SML_SRC_D_TEXTOVERLAY);
    if (dispatch.setup(h.stVIinout[index].Width, h.stVIinout[index].Height) != 0)
        return nullptr;
    KX_CM_QUEUE *q = KXL_CM_QueueInit(__SML_VI_Get_InputMaxBufferCount(index), name);
    if (q == nullptr) {
        printf("[%s:%d] s_hTextOverlayQueue[%d] failed : queue\n", SML_FILE, __LINE__, index);
        return nullptr;
    }
    __SML_CM_GetQueue()->slot[SML_QSLOT_TEXTOVERLAY + index].store(q, std::memory_order_release);
    creation.release(true);

    TRANSFER_TIME rate{};
    char label[96];
    void *item = nullptr;
    uint32_t width = 0, height = 0;
    while (__SML_CM_Next_Input(q, name, index, func, item, width, height)) {
        auto *frame = static_cast<KX_VID_BUFFER *>(item);
        __SML_CM_Source_Act(const_cast<SML_HANDLE *>(&h), frame);
        overlay(h, index, frame, width, height);
        if (h.textovelay_fps != 0) {
            snprintf(label, sizeof label, "[%s]QUEUE=>textoverlay%d:%dx%4d", "t_TO_task", index, width, height);
            KXL_CM_Transfer_time(label, &rate, 0);
        }
        dispatch.deliver_to(SmlConsumer::H264, frame, width, height);
        dispatch.deliver_to(SmlConsumer::Scaler, frame, width, height);
        dispatch.deliver_to(SmlConsumer::Display, frame, width, height);
        dispatch.deliver_to(SmlConsumer::Jpeg, frame, width, height);
        dispatch.deliver_to(SmlConsumer::Motion, frame, width, height);
        dispatch.deliver_to(SmlConsumer::RawData, frame, width, height);
        dispatch.deliver_to(SmlConsumer::Snapshot, frame, width, height);
    }
    return nullptr;
}
