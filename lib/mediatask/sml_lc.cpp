/*
 * sml_lc.cpp - the lens-correction element: takes frames from its queue,
 * swaps each for the lens-correction library's corrected output and
 * dispatches that like any other element.
 *
 * Callers: SML_Create_Task (t_LC_task), the program (switch, table).
 * Threads: t_LC_task, one per index. The library is set up once per
 * process, by the first start of index 1; other indices may switch the
 * correction on only after that.
 *
 * DESIGN: the library's output trails its input by one frame: each frame
 * handed in is swapped for the picture the library finished last. The
 * correction is fed whatever the run flag says; the run flag only decides
 * whether the corrected frame is passed on.
 */
#include "sml_lc.h"
#include "sml_common.h"
#include "sml_dispatch.h"
#include "sml_log.h"
#include "sml_task.h"
#include "sml_vi.h"

#include "KXL_LC.h"
#include "KXL_VI.h"
#include "kx_board.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <sched.h>
#include <thread>

namespace {

constexpr const char *kDefaultTable = "/mnt/nand1/ldc/LDC_div16x16.lut";
constexpr int32_t kTableChannel = 1;

std::array<std::atomic<uint32_t>, SML_MAX_INDEX> ldc_enable{};
std::atomic<int> s_Status{0};

bool index_ok(int index) { return index >= 0 && index < SML_MAX_INDEX; }

/* The next frame of the queue, fed or not; false once the layer exits. */
bool next_frame(KX_CM_QUEUE *q, const char *name, void *&item, uint32_t &width, uint32_t &height)
{
    while (!__SML_CM_Exit_Requested()) {
        if (KXL_CM_QueueWaitandGetCount(q, name) == 0) {
            sched_yield();
            continue;
        }
        uint32_t channel = 0;
        if (KXL_CM_QueuePop(q, &item, name, &width, &height, &channel) == 0)
            return true;
    }
    return false;
}

} // namespace

extern "C" int32_t SML_LC_OnOff_Set(int index, int OnOff)
{
    if (index_ok(index))
        ldc_enable[static_cast<size_t>(index)].store(static_cast<uint32_t>(OnOff));
    return SML_LC_RET_OK;
}

extern "C" int32_t SML_LC_Loadfile_Change(char *lc_filename)
{
    printf("Encoding LUT file name is  (%s) \n", lc_filename != nullptr ? lc_filename : "(null)");
    char path[65] = {};
    if (!__SML_CM_Ldc_Table_Path(lc_filename, path)) {
        printf("[WARNING] %s::%d >>> LUT file name refused (%s) \n", SML_FILE, __LINE__,
               lc_filename != nullptr ? lc_filename : "(null)");
        SML_LC_OnOff_Set(1, 0);
        return SML_LC_RET_OK;
    }
    if (access(kx_path(path).c_str(), F_OK) != 0) {
        printf("[WARNING] %s::%d >>> LUT not exist file!! (%s) \n", SML_FILE, __LINE__, path);
        SML_LC_OnOff_Set(1, 0);
        return SML_LC_RET_OK;
    }
    KXL_LC_lut_LoadFromFile(kTableChannel, kx_path(path).c_str());
    return SML_LC_RET_OK;
}

extern "C" SML_LC_RET __SML_LC_Initialize(uint16_t index, SML_HANDLE *p_sml_handle)
{
    int state = 0;
    if (!s_Status.compare_exchange_strong(state, 1))
        return SML_LC_RET_OK;
    printf("%s::%d>>>>> LDC Encoder init index = [%d] \n", SML_FILE, __LINE__, index);
    KXL_LC_Init();
    const SML_LC_STR &p = p_sml_handle->stLDC[index & 3];
    KXL_LC_Setup_Input(index, static_cast<int32_t>(p.Width), static_cast<int32_t>(p.Height));
    if (access(kx_path(kDefaultTable).c_str(), F_OK) == 0)
        KXL_LC_lut_LoadFromFile(kTableChannel, kx_path(kDefaultTable).c_str());
    else
        printf("[WARNING] %s::%d >>> LUT not exist file!! (%s) \n", SML_FILE, __LINE__, kDefaultTable);
    s_Status.store(2);
    return SML_LC_RET_OK;
}

void __SML_LC_Reset()
{
    for (auto &e : ldc_enable)
        e.store(0);
    if (s_Status.exchange(0) != 0)
        KXL_LC_Deinit();
}

// ---------------------------------------------------------------------------
// The lens-correction thread

extern "C" void *t_LC_task(void *arg)
{
    SmlCreation creation(arg);
    const SML_HANDLE h = creation.handle();
    const uint16_t index = static_cast<uint16_t>(h.index);
    const uint32_t func = h.func_type;

    char name[64] = {};
    ldc_enable[index & 3].store(h.stLDC[index & 3].LC_enable);
    const auto lw = static_cast<int32_t>(h.stLDC[index & 3].Width), lh = static_cast<int32_t>(h.stLDC[index & 3].Height);
    printf(">>>>>[%s:%d] create t_LC_task, index:%d[thread id : %d]\n", SML_FILE, __LINE__, index,
           __SML_CM_Thread_Id());
    snprintf(name, sizeof name, "ldcencoder%d", index);
    __SML_CM_Element_Set_RunStop(index, static_cast<int32_t>(func), static_cast<int32_t>(h.run));
    if (index == 1)
        __SML_LC_Initialize(index, const_cast<SML_HANDLE *>(&h));

    /* The correction bit names this element itself: it is not looked at. */
    SmlDispatch dispatch(h, index, FUNC_TYPE_LDC, "t_LC_task", SML_SRC_Q_LDC);
    if (h.texoverlay_prebuf_cnt != 0)
        dispatch.set_overlay_source([](uint16_t i, uint16_t back) { return KXL_VI_Get_BufferAddr(i, back); });
    if (dispatch.setup(static_cast<uint32_t>(lw), static_cast<uint32_t>(lh)) != 0)
        return nullptr;
    KX_CM_QUEUE *q = KXL_CM_QueueInit(__SML_VI_Get_InputMaxBufferCount(index), name);
    if (q == nullptr) {
        printf("[%s:%d] s_hLdcQueue[%d] failed : queue\n", SML_FILE, __LINE__, index);
        return nullptr;
    }
    __SML_CM_GetQueue()->slot[SML_QSLOT_LDC + index].store(q, std::memory_order_release);
    creation.release(true);

    void *item = nullptr;
    uint32_t width = 0, height = 0;
    while (next_frame(q, name, item, width, height)) {
        auto *frame = static_cast<KX_VID_BUFFER *>(item);
        if (ldc_enable[index & 3].load() == 1) {
            KX_VID_BUFFER *out = KXL_LC_FrameOutput(index);
            KXL_LC_FrameInput(index, frame, lw, lh);
            /* Without a set-up library there is no corrected picture: the
             * frame goes on as it came rather than as nothing. */
            if (out != nullptr)
                frame = out;
        }
        if (__SML_CM_Element_GetStatus(index, static_cast<int32_t>(func)) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        dispatch.deliver_to(SmlConsumer::TextOverlay, frame, static_cast<uint32_t>(lw), static_cast<uint32_t>(lh));
        dispatch.deliver_to(SmlConsumer::H264, frame, width, height);
        dispatch.deliver_to(SmlConsumer::Scaler, frame, width, height);
        dispatch.deliver_to(SmlConsumer::Display, frame, width, height);
        dispatch.deliver_to(SmlConsumer::Jpeg, frame, width, height);
        dispatch.deliver_to(SmlConsumer::Motion, frame, width, height);
        dispatch.deliver_to(SmlConsumer::RawData, frame, width, height);
        dispatch.deliver_to(SmlConsumer::Snapshot, frame, width, height); /* a queue only */
    }
    return nullptr;
}
