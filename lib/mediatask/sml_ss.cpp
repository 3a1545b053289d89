/*
 * sml_ss.cpp - the snapshot element: turns frames of one channel into JPEG
 * pictures on request and hands them to the program.
 *
 * Callers: SML_Create_Task (t_SS_task), the program (on/off, requests),
 * producers routing frames to its queue (bit 0x100).
 * Threads: t_SS_task, one per index; the callback runs on it.
 *
 * DESIGN: each index has its own JPEG encoder instance and picture record
 * (g_snapshotInfo); pictures of every index are encoded one at a time
 * under the snapshot semaphore of the pool. A request is two words the
 * program writes without a lock (kind, then pictures so far): they are
 * read and written here as atomic words. A picture larger than its
 * 1,500,000-byte slot is refused whole, with one line, and the request
 * waits for the next frame: nothing is written past a slot. An element
 * whose encoder cannot be set up ends before it reports itself created,
 * so it never encodes with an instance that is not open.
 */
#include "sml_ss.h"
#include "sml_common.h"
#include "sml_dispatch.h"
#include "sml_log.h"
#include "sml_task.h"
#include "sml_ve.h"
#include "sml_vi.h"

#include <array>
#include <atomic>
#include <cstring>

SML_SNAPSHOT_INFO g_snapshotInfo[4];
int16_t s_snapshot_mutex_id = -1;

namespace {

std::array<std::atomic<int32_t>, 4> s_status{}; /* s_tSnapshot[i].status */
std::array<KX_VE_INFO_STR, 4> s_stSSinout{};
std::atomic<int> s_Status{0};

bool index_ok(int32_t index) { return index >= 0 && index < 4; }

std::atomic_ref<uint32_t> word(uint32_t &w) { return std::atomic_ref<uint32_t>(w); }

/* Stores one encoded picture into the record; true when the request is
 * complete. */
bool store(SML_SNAPSHOT_INFO &rec, uint32_t ctl, const KX_VE_STREAM_OUT_STR &out)
{
    uint32_t n = ctl == 1 ? 0 : word(rec.snapshot_idx).load();
    if (n >= SML_SS_BURST)
        n = 0; /* a request filed again meanwhile restarts the burst */
    memcpy(rec.snapshot_Buf[n], out.OutBuffer, out.StreamSize);
    rec.size[n] = out.StreamSize;
    rec.width[n] = out.Width;
    rec.height[n] = out.Height;
    if (ctl == 1) {
        rec.snapshot_cnt = 1;
        return true;
    }
    rec.snapshot_cnt = SML_SS_BURST;
    word(rec.snapshot_idx).store(n + 1);
    return n + 1 >= SML_SS_BURST;
}

} // namespace

extern "C" int32_t SML_SS_Set_Snapshot_On(int32_t index)
{
    printf(">>>>> SNAPSHOT(%d) : ON\n", index);
    if (index_ok(index))
        s_status[static_cast<size_t>(index)].store(1);
    return 0;
}

extern "C" int32_t SML_SS_Set_Snapshot_Off(int32_t index)
{
    printf(">>>>> SNAPSHOT(%d) : OFF\n", index);
    if (index_ok(index))
        s_status[static_cast<size_t>(index)].store(0);
    return 0;
}

extern "C" int32_t SML_SS_Get_Snapshot_Status(int32_t index)
{
    return index_ok(index) ? s_status[static_cast<size_t>(index)].load() : 0;
}

extern "C" int32_t SML_SS_Get_Snapshot_Image(int32_t index, int32_t type)
{
    if (!index_ok(index))
        return -1;
    SML_SNAPSHOT_INFO &rec = g_snapshotInfo[index];
    word(rec.snapshot_idx).store(0);
    word(rec.snapshot_ctl).store(static_cast<uint32_t>(type));
    return 0;
}

extern "C" void __SML_SS_Set_MutexID(int16_t mutex_id) { std::atomic_ref<int16_t>(s_snapshot_mutex_id).store(mutex_id); }
extern "C" int16_t __SML_SS_Get_MutexID(void) { return std::atomic_ref<int16_t>(s_snapshot_mutex_id).load(); }

extern "C" SML_SS_RET __SML_SS_Initialize(uint16_t index, SML_HANDLE *p_sml_handle, KX_VE_INFO_STR *pVPU_jpeg_info)
{
    if (p_sml_handle == nullptr || pVPU_jpeg_info == nullptr || !index_ok(index))
        return static_cast<SML_SS_RET>(-1);
    SML_SS_Set_Snapshot_On(index);
    for (;;) {
        int s = s_Status.load();
        if (s == 0 && s_Status.compare_exchange_strong(s, 1)) {
            if (__SML_VE_DataQueue_Ensure() == nullptr) {
                printf("[%s:%d]Init data queue fail!!\n", SML_FILE, __LINE__);
                s_Status.store(0);
                return static_cast<SML_SS_RET>(-1);
            }
            printf("[%s:%d] SS : data_queue_init()\n", SML_FILE, __LINE__);
            const uint16_t id = __SML_CM_Mutex_Init();
            if (id == SML_MUTEX_NONE) {
                SML_LOG("snapshot: no semaphore left in the pool: snapshots cannot be serialised, so the "
                        "element does not start\n");
                s_Status.store(0);
                return static_cast<SML_SS_RET>(-1);
            }
            __SML_SS_Set_MutexID(static_cast<int16_t>(id));
            s_Status.store(2);
            break;
        }
        if (s == 2)
            break;
        if (!__SML_CM_Sleep_ms(10))
            return static_cast<SML_SS_RET>(-1);
    }
    const SML_SNAPSHOT &s = p_sml_handle->stSnapshotInfo[index];
    KX_VE_PARAM_STR &p = pVPU_jpeg_info->Param;
    p.CodecType = static_cast<uint32_t>(s.codec_type);
    p.JpegQuality = static_cast<uint32_t>(s.jpeg_quaility);
    p.Width = static_cast<uint32_t>(s.width);
    p.Height = (static_cast<uint32_t>(s.height) + 15) / 16 * 16;
    p.Channel = index;
    printf(">>>>> [%s:%d] snapshot --> codecType:%d, jpegquaility:%d, width:%d, height:%d\n", SML_FILE, __LINE__,
           p.CodecType, p.JpegQuality, p.Width, p.Height);
    pVPU_jpeg_info->Start = 0;
    if (KXL_VE_Open(pVPU_jpeg_info) != 0 || KXL_VE_Initialize(pVPU_jpeg_info, nullptr) != 0) {
        SML_LOG("snapshot %d: the JPEG encoder does not open\n", index);
        return static_cast<SML_SS_RET>(-1);
    }
    if (p.CodecType == KX_JPEG_ENC) {
        KXL_VE_Get_JpegHeader(pVPU_jpeg_info);
        printf("[%s:%d] snapshot --> Get JpegHeader[%d]\n", SML_FILE, __LINE__, index);
    }
    return SML_SS_RET_OK;
}

void __SML_SS_Reset()
{
    for (size_t i = 0; i < s_stSSinout.size(); i++) {
        if (s_stSSinout[i].Handle != nullptr)
            KXL_VE_Terminate(&s_stSSinout[i]);
        s_stSSinout[i] = KX_VE_INFO_STR{};
        s_status[i].store(0);
        word(g_snapshotInfo[i].snapshot_ctl).store(0);
        word(g_snapshotInfo[i].snapshot_idx).store(0);
    }
    __SML_SS_Set_MutexID(-1);
    s_Status.store(0);
}

extern "C" void *t_SS_task(void *arg)
{
    SmlCreation creation(arg);
    SML_HANDLE h = creation.handle();
    const uint16_t index = static_cast<uint16_t>(h.index);
    const uint32_t func = h.func_type;

    char name[64] = {};
    printf(">>>>>[%s:%d] create t_SS_task, index:%d[thread id : %d]\n", SML_FILE, __LINE__, index,
           __SML_CM_Thread_Id());
    if (!index_ok(index))
        return nullptr;
    snprintf(name, sizeof name, "snapshot%d", index);
    __SML_CM_Element_Set_RunStop(index, static_cast<int32_t>(func), static_cast<int32_t>(h.run));
    if (__SML_SS_Initialize(index, &h, &s_stSSinout[index]) != SML_SS_RET_OK)
        return nullptr;

    /* inline stages named by the routing word, although no frame goes on */
    SmlDispatch dispatch(h, index, FUNC_TYPE_SNAPSHOT, "t_SS_task", SML_SRC_Q_SNAPSHOT);
    if (dispatch.setup(h.stVIinout[index].Width, h.stVIinout[index].Height) != 0) {
        printf("[%s:%d] alloc_buffers failed, index:%d\n", SML_FILE, __LINE__, index);
        return nullptr;
    }
    KX_CM_QUEUE *q = KXL_CM_QueueInit(__SML_VI_Get_InputMaxBufferCount(index), name);
    if (q == nullptr) {
        printf("[%s:%d] s_hSnapshotQueue[%d] failed : queue\n", SML_FILE, __LINE__, index);
        return nullptr;
    }
    __SML_CM_GetQueue()->slot[SML_QSLOT_SNAPSHOT + index].store(q, std::memory_order_release);
    creation.release(true);

    SML_SNAPSHOT_INFO &rec = g_snapshotInfo[index];
    const SML_SNAPSHOT_CALLBACK callback = h.stSnapshotInfo[index].callback_data;
    TRANSFER_TIME rate{};
    char label[96];
    void *item = nullptr;
    uint32_t width = 0, height = 0;
    while (__SML_CM_Next_Input(q, name, index, func, item, width, height)) {
        if (s_status[index].load() != 1)
            continue;
        const uint32_t ctl = word(rec.snapshot_ctl).load();
        if (ctl == 1 || ctl == 2) {
            const int16_t sem = __SML_SS_Get_MutexID();
            __SML_CM_Mutex_IN(sem);
            KX_VE_VIDEO_IN_STR in{};
            __SML_JE_Input_parameter(static_cast<KX_VID_BUFFER *>(item), width, height, &in);
            KX_VE_STREAM_OUT_STR out{};
            if (KXL_VE_JpegEncode_Frame(&s_stSSinout[index], &in, &out) != 0 || out.OutBuffer == nullptr) {
                SML_LOG("snapshot %d: the frame was not encoded; the request waits for the next\n", index);
            } else if (out.StreamSize > SML_SS_SLOT_BYTES) {
                SML_LOG("snapshot %d: a picture of %u bytes does not fit its %u-byte slot; not stored\n", index,
                        out.StreamSize, SML_SS_SLOT_BYTES);
            } else {
                __SML_CM_Source_Act(&h, &out);
                if (store(rec, ctl, out)) {
                    if (callback != nullptr)
                        callback(&rec, 0, 0, index);
                    word(rec.snapshot_idx).store(0);
                    word(rec.snapshot_ctl).store(0);
                }
            }
            __SML_CM_Mutex_OUT(sem);
        }
        if (h.snapshot_fps != 0) {
            snprintf(label, sizeof label, "[%s]QUEUE=>snapshot%d:%dx%4d", "t_SS_task", index, width, height);
            KXL_CM_Transfer_time(label, &rate, 0);
        }
    }
    return nullptr;
}
