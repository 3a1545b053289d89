/*
 * sml_ve.cpp - the encoder elements: the H.264 element, which
 * has the hardware write each encoded frame with its header straight into
 * the recording queue and pushes it, and the JPEG element, which hands
 * pictures to a callback while its switch is on; with the same set-up
 * used by producers that encode directly (their direct steps are
 * registered with the dispatch here).
 *
 * Callers: SML_Create_Task (t_VE_task, t_JE_task), producers' dispatch
 * (direct H.264 and JPEG), the program (parameters, user data, JPEG
 * switch), the audio capture (the H.264 semaphore).
 * Threads: t_VE_task (priority -20 where the host allows it) and t_JE_task,
 * one per index.
 *
 * DESIGN: every writer of the recording queue holds the H.264 semaphore of
 * the pool from reading the write position until its push returns, so two
 * writers never write at one offset. The first set-up of each kind creates
 * the queue (once per process) and takes its semaphore; a set-up that
 * cannot have either fails, and the element reports that to its creator
 * rather than encode into missing memory or unserialised. A set-up state
 * word (0 none, 1 in progress, 2 done) makes later set-ups wait for the
 * first, and goes back to 0 when the first fails so nobody waits forever.
 */
#include "sml_ve.h"
#include "sml_common.h"
#include "sml_dispatch.h"
#include "sml_log.h"
#include "sml_task.h"
#include "sml_vi.h"

#include <sched.h>
#include <sys/resource.h>

#include <array>
#include <atomic>
#include <mutex>
#include <thread>

namespace {

// ---------------------------------------------------------------------------
// Module state

std::mutex g_dq_mutex; /* KX_VE_DataQueue */
// Guarded by g_dq_mutex together with g_dq_valid. Encoders are given a pointer to this object, so
// it stays at namespace scope and outlives each single set-up.
KX_VE_MEMORY_HANDLE g_dq{};
bool g_dq_valid = false;

// Instances of the t_VE_task elements, one per index. The SML_VE_Set_Parameter calls work on
// these; a producer that encodes directly has its instance in a DirectState instead. A null Handle
// means the index has no open encoder.
std::array<KX_VE_INFO_STR, SML_MAX_INDEX> g_ve_info{};
// t_VE_task fills an entry before it switches user data on, because SML_VE_Set_UserData_On takes
// the callback from here.
std::array<std::atomic<SML_PUSH_CALLBACK>, SML_MAX_INDEX> g_ve_header_cb{};
std::array<std::atomic<uint32_t>, SML_MAX_INDEX> g_ve_last_offset{};
// Holds -1 until the first H.264 set-up stores a pool id. Encodes load it for each frame, so it
// has to be stored before g_ve_state reaches 2 and lets other set-ups through.
std::atomic<int16_t> g_ve_mutex{-1};
std::atomic<int> g_ve_state{0};

std::array<KX_VE_INFO_STR, SML_MAX_INDEX> g_je_info{};
// 1 lets pictures through to the JPEG encoder, 0 drops them. Each JPEG set-up writes 0, so a
// switch-on counts only when it comes after the set-up of its index.
std::array<std::atomic<int32_t>, SML_MAX_INDEX> g_je_status{};
std::atomic<int16_t> g_je_mutex{-1};
std::atomic<int> g_je_state{0};

/* Claims the first set-up of a kind (state 0 -> 1), or waits for the one in
 * progress. Returns true when the caller is to do the first set-up. */
enum class Claim { First, Done, Exit };
Claim claim(std::atomic<int> &state, int step_ms)
{
    for (;;) {
        int s = state.load();
        // Of several threads that see 0, the exchange lets exactly one through. For a loser it
        // reloads s with the current value, so the test for 2 below already works on fresh state.
        if (s == 0 && state.compare_exchange_strong(s, 1))
            return Claim::First;
        if (s == 2)
            return Claim::Done;
        // Without this test a thread waiting for a set-up that never finishes would keep the
        // process from shutting down.
        if (__SML_CM_Exit_Requested())
            return Claim::Exit;
        std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
    }
}

void fill_planes(const KX_VID_BUFFER *buffer, KX_VE_VIDEO_IN_STR &in)
{
    // Only the plane addresses are handed over, no picture data is copied, so the buffer has to
    // stay untouched until the encode call returns.
    in.PlaneNum = 3;
    for (int p = 0; p < 3; p++) {
        in.VideoVirt[p] = buffer->virt[p];
        in.VideoPhys[p] = buffer->phys[p];
    }
}

/* One H.264 frame into the recording queue; 0 when encoded. */
int encode_into_queue(KX_VE_INFO_STR &info, uint16_t index, KX_VID_BUFFER *buffer, uint32_t width, uint32_t height,
                      bool push, KX_VE_STREAM_OUT_STR &out)
{
    KX_VE_VIDEO_IN_STR in{};
    in.Width = width;
    in.Height = height;
    in.ForceI = 0;
    fill_planes(buffer, in);
    in.FSHOn = 1;
    const int16_t sem = g_ve_mutex.load();
    // The semaphore is taken before the write position is read. Read earlier, the offset could be
    // one that another writer fills before this encode starts.
    __SML_CM_Mutex_IN(sem);
    in.StreamWriteOffset = static_cast<uint32_t>(data_queue_get_push_wr_idx());
    g_ve_last_offset[index & 3].store(in.StreamWriteOffset);
    const int rc = KXL_VE_Encode_Frame(&info, &in, &out);
    // A frame is announced to the queue only when it was encoded and the caller asked for a push.
    // The push stays inside the semaphore because the next writer's offset depends on it.
    if (rc == 0 && push)
        data_queue_push_video2(out.OutBuffer, out.StreamSize);
    __SML_CM_Mutex_OUT(sem);
    return rc;
}

/* One JPEG picture; 0 when encoded. The JPEG semaphore is held. */
int encode_jpeg(KX_VE_INFO_STR &info, KX_VID_BUFFER *buffer, uint32_t width, uint32_t height,
                KX_VE_STREAM_OUT_STR &out)
{
    KX_VE_VIDEO_IN_STR in{};
    __SML_JE_Input_parameter(buffer, width, height, &in);
    return KXL_VE_JpegEncode_Frame(&info, &in, &out);
}

// ---------------------------------------------------------------------------
// Direct steps for producers

struct DirectState {
    // The encoder instance of one direct consumer. It hangs on the dispatch context from a
    // successful set-up until direct_teardown, and serves both H.264 and JPEG.
    KX_VE_INFO_STR info{};
};

int ve_direct_setup(SmlDirectCtx *ctx)
{
    auto *s = new DirectState;
    // The set-up function takes a non-const handle but only reads the encoder settings from it,
    // which is why the cast does not change the producer's handle.
    if (__SML_VE_Initialize(ctx->index, const_cast<SML_HANDLE *>(ctx->handle), &s->info) != 0) {
        delete s;
        return -1;
    }
    // The state is attached only after success; on failure it has already been deleted, so the
    // context never points at a half-made instance.
    ctx->state = s;
    return 0;
}

void ve_direct_run(SmlDirectCtx *ctx, KX_VID_BUFFER *buffer, uint32_t width, uint32_t height)
{
    auto *s = static_cast<DirectState *>(ctx->state);
    KX_VE_STREAM_OUT_STR out{};
    // The routing word of the index decides about recording. Without SML_SRC_KXQ_VIDEO the frame
    // is still encoded, but not pushed. A failed encode just drops that frame, as the result is
    // not passed on.
    const bool push = (ctx->handle->src[ctx->index & 3] & SML_SRC_KXQ_VIDEO) != 0;
    encode_into_queue(s->info, ctx->index, buffer, width, height, push, out);
}

void direct_teardown(SmlDirectCtx *ctx)
{
    auto *s = static_cast<DirectState *>(ctx->state);
    // A second call finds the null stored at the end of the first and does nothing, so the
    // instance is terminated and deleted once.
    if (s == nullptr)
        return;
    // The library is asked to close only an instance that has a handle.
    if (s->info.Handle != nullptr)
        KXL_VE_Terminate(&s->info);
    delete s;
    ctx->state = nullptr;
}

int je_direct_setup(SmlDirectCtx *ctx)
{
    auto *s = new DirectState;
    if (__SML_JE_Initialize(ctx->index, const_cast<SML_HANDLE *>(ctx->handle), &s->info) != SML_JE_RET_OK) {
        delete s;
        return -1;
    }
    ctx->state = s;
    return 0;
}

void je_direct_run(SmlDirectCtx *ctx, KX_VID_BUFFER *buffer, uint32_t width, uint32_t height)
{
    const uint16_t index = ctx->index & 3;
    // Tested before anything else, so a picture that arrives while JPEG is off costs neither an
    // encode nor a wait for the semaphore.
    if (g_je_status[index].load() != 1)
        return;
    auto *s = static_cast<DirectState *>(ctx->state);
    KX_VE_STREAM_OUT_STR out{};
    const int16_t sem = g_je_mutex.load();
    __SML_CM_Mutex_IN(sem);
    const int rc = encode_jpeg(s->info, buffer, width, height, out);
    __SML_CM_Mutex_OUT(sem);
    // Read from the handle for each picture. The callback gets the size the encoder reported in
    // out, not the size that was passed in, and is skipped when the encode failed.
    SML_JPEG_CALLBACK cb = ctx->handle->tJpegInfo[index].callback_data;
    if (rc == 0 && cb != nullptr)
        cb(&out, out.Width, out.Height, index);
}

const SmlDirectOps kH264Direct{ve_direct_setup, ve_direct_run, direct_teardown, true};
const SmlDirectOps kJpegDirect{je_direct_setup, je_direct_run, direct_teardown, true};

// The variable exists only for its initialiser, which registers both tables while the program
// loads, before a producer can set up a dispatch. The tables have static lifetime, so the
// registered pointers stay valid.
[[maybe_unused]] const bool g_registered = [] {
    __SML_Dispatch_Set_Direct(SmlConsumer::H264, &kH264Direct);
    __SML_Dispatch_Set_Direct(SmlConsumer::Jpeg, &kJpegDirect);
    return true;
}();

bool index_ok(int32_t index) { return index >= 0 && index < SML_MAX_INDEX; }

SML_RET apply(int32_t index)
{
    // The setters store into Param before they get here. For an index that is not open yet the
    // call is refused, and the value does not survive: __SML_VE_Initialize later overwrites these
    // fields from the handle.
    if (!index_ok(index) || g_ve_info[index].Handle == nullptr)
        return SML_RET_INVALID_VALUE;
    return KXL_VE_Set_Parameter(&g_ve_info[index]) == 0 ? SML_RET_OK : SML_RET_INVALID_VALUE;
}

} // namespace

// ---------------------------------------------------------------------------
// Recording queue memory

KX_VE_MEMORY_HANDLE *__SML_VE_DataQueue_Ensure()
{
    // Held across the creation, so that encoders setting up at the same moment cannot both create
    // the queue; the second one finds it valid.
    std::lock_guard lock(g_dq_mutex);
    if (!g_dq_valid) {
        // This call signals success with 1, unlike the KXL_VE calls, which return 0. After a
        // failure the flag stays false and the next caller tries again.
        if (data_queue_init(-1, 2, &g_dq) != 1)
            return nullptr;
        g_dq_valid = true;
    }
    return &g_dq;
}

// ---------------------------------------------------------------------------
// H.264

extern "C" uint16_t __SML_VE_Initialize(uint16_t index, SML_HANDLE *p_sml_handle, KX_VE_INFO_STR *pVPU_enc_info)
{
    if (p_sml_handle == nullptr || pVPU_enc_info == nullptr || index >= SML_MAX_INDEX)
        return 0xFFFF;
    // Later set-ups wait here until the first has published the queue and the semaphore. They then
    // skip the shared part and only open their own instance.
    const Claim c = claim(g_ve_state, 1);
    if (c == Claim::Exit)
        return 0xFFFF;
    if (c == Claim::First) {
        if (__SML_VE_DataQueue_Ensure() == nullptr) {
            SML_LOG("Init data queue fail!!\n");
            // Back to 0 before returning, so that a waiting set-up can claim the work and try for
            // itself.
            g_ve_state.store(0);
            return 0xFFFF;
        }
        const uint16_t id = __SML_CM_Mutex_Init();
        if (id == SML_MUTEX_NONE) {
            SML_LOG("H.264 encoder: no semaphore left in the pool: the recording queue's writers cannot be "
                    "serialised, so the encoder does not start\n");
            // The queue created above stays valid; a retry gets it from __SML_VE_DataQueue_Ensure
            // at once and only has to find a semaphore.
            g_ve_state.store(0);
            return 0xFFFF;
        }
        __SML_VE_Set_MutexID(static_cast<int16_t>(id));
    }
    // All settings come from the handle's record for this index, so whatever the caller had in
    // these Param fields is replaced.
    const SML_VE_STR &s = p_sml_handle->stVideoEncoder[index];
    KX_VE_PARAM_STR &p = pVPU_enc_info->Param;
    p.CodecType = s.CodecType;
    p.Width = s.Width;
    p.Height = s.Height;
    p.GOP = s.GOP;
    p.FPS = s.FPS;
    p.Bitrate = s.Bitrate;
    p.CBREn = s.CBREn;
    p.MinQuant = s.MinQuant;
    p.MaxQuant = s.MaxQuant;
    p.DefaultQuant = s.DefaultQuant;
    p.Skip = s.Skip;
    p.Channel = index;
    pVPU_enc_info->Start = 0;
    // By now the queue exists and this only fetches its address. It goes to KXL_VE_Initialize so
    // that the encoder writes into that memory; the call is made only if the open succeeded.
    KX_VE_MEMORY_HANDLE *dq = __SML_VE_DataQueue_Ensure();
    const bool opened = KXL_VE_Open(pVPU_enc_info) == 0 && KXL_VE_Initialize(pVPU_enc_info, dq) == 0;
    // Set even when this instance does not open: the queue and semaphore are ready, and another
    // index with other settings may still succeed. Being placed after the open, it also holds back
    // waiting set-ups until the first open is over.
    g_ve_state.store(2);
    if (!opened) {
        SML_LOG("H.264 encoder %d: %ux%u@%u codec %u does not open\n", index, p.Width, p.Height, p.FPS,
                p.CodecType);
        return 0xFFFF;
    }
    return 0;
}

extern "C" void __SML_VE_Set_MutexID(int16_t id) { g_ve_mutex.store(id); }
extern "C" int16_t __SML_VE_Get_MutexID(void) { return g_ve_mutex.load(); }

extern "C" SML_RET SML_VE_Set_Parameter_Bitrate(int32_t index, int32_t bitrate)
{
    if (!index_ok(index))
        return SML_RET_INVALID_VALUE;
    // Only this field changes; apply then hands the whole Param to the library, so the other
    // settings go along with their current values.
    g_ve_info[index].Param.Bitrate = static_cast<uint32_t>(bitrate);
    return apply(index);
}

extern "C" SML_RET SML_VE_Set_Parameter_FPS(int32_t index, int32_t fps)
{
    if (!index_ok(index))
        return SML_RET_INVALID_VALUE;
    g_ve_info[index].Param.FPS = static_cast<uint32_t>(fps);
    return apply(index);
}

extern "C" SML_RET SML_VE_Set_Parameter_GOP(int32_t index, int32_t gop)
{
    if (!index_ok(index))
        return SML_RET_INVALID_VALUE;
    g_ve_info[index].Param.GOP = static_cast<uint32_t>(gop);
    return apply(index);
}

extern "C" SML_RET SML_VE_Set_Parameter(int32_t index, int32_t fps, int32_t gop, int32_t bitrate)
{
    if (!index_ok(index))
        return SML_RET_INVALID_VALUE;
    // The three values are stored first and applied in one library call, so the encoder does not
    // run with a mix of new and old settings in between, as it could with three separate setters.
    g_ve_info[index].Param.FPS = static_cast<uint32_t>(fps);
    g_ve_info[index].Param.GOP = static_cast<uint32_t>(gop);
    g_ve_info[index].Param.Bitrate = static_cast<uint32_t>(bitrate);
    return apply(index);
}

extern "C" void SML_VE_Set_UserData_On(int32_t index)
{
    printf(">>>>> USERDATA(%d) : ON\n", index);
    // Until t_VE_task has stored a callback for the index, this passes null with the switch on.
    if (index_ok(index))
        data_queue_push_set_userdata(index, g_ve_header_cb[index].load(), 1);
}

extern "C" void SML_VE_Set_UserData_Off(int32_t index)
{
    printf(">>>>> USERDATA(%d) : OFF\n", index);
    if (index_ok(index))
        data_queue_push_set_userdata(index, nullptr, 0);
}

extern "C" void *t_VE_task(void *arg)
{
    SmlCreation creation(arg);
    // The thread works on its own copy of the handle, so it does not depend on the creator's data
    // once the creator is released.
    SML_HANDLE h = creation.handle();
    const uint16_t index = static_cast<uint16_t>(h.index);
    const uint32_t func = h.func_type;
    const bool report = h.encoder_fps != 0;
    const uint32_t src = h.src[index];

    // On Linux the priority set through a thread id applies to that thread alone. Negative values
    // normally need a privilege, so a refusal is only logged and encoding goes on.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(__SML_CM_Thread_Id()), -20) != 0)
        SML_LOG("t_VE_task %d: priority -20 not allowed here, running at the default\n", index);
    // Must come before SML_VE_Set_UserData_On, which reads the callback from this table.
    g_ve_header_cb[index].store(h.stVideoEncoder[index].callback_header);
    SML_VE_Set_UserData_On(index);
    printf(">>>>>[%s:%d] create t_VE_task, index:%d[thread id : %d]\n", SML_FILE, __LINE__, index,
           __SML_CM_Thread_Id());
    __SML_CM_Element_Set_RunStop(index, static_cast<int32_t>(func), static_cast<int32_t>(h.run));
    if (__SML_VE_Initialize(index, &h, &g_ve_info[index]) != 0) {
        // Undoes the switch-on above, so the queue does not keep a header callback for an element
        // that never started. Returning before creation.release(true) is what tells the creator of
        // the failure.
        SML_VE_Set_UserData_Off(index);
        return nullptr; /* no queue or no semaphore: nothing to encode into */
    }
    char name[16];
    snprintf(name, sizeof name, "enc%d", index);
    // The queue is sized by the buffer count of the source behind this index: the file source's
    // count if one is set, otherwise that of the capture library.
    KX_CM_QUEUE *q = KXL_CM_QueueInit(__SML_VI_Get_InputMaxBufferCount(index), name);
    if (q == nullptr) {
        SML_LOG("s_hVideoEncQueue[%d] failed : queue\n", index);
        SML_VE_Set_UserData_Off(index);
        return nullptr;
    }
    // The pointer is published with release order once the queue is complete, and before the
    // creator is released, so whoever goes on after the creation finds the slot filled.
    __SML_CM_GetQueue()->slot[SML_QSLOT_VIDEOENC + index].store(q, std::memory_order_release);
    creation.release(true);

    TRANSFER_TIME rate{};
    char label[96];
    void *item = nullptr;
    uint32_t width = 0, height = 0;
    while (__SML_CM_Next_Input(q, name, index, func, item, width, height)) {
        auto *buffer = static_cast<KX_VID_BUFFER *>(item);
        // The source action gets the raw picture and runs before the encode; in t_JE_task it gets
        // the encoded result instead.
        __SML_CM_Source_Act(&h, buffer);
        // Zeroed for each frame, so that the rate report below cannot count the size of the
        // previous frame again.
        KX_VE_STREAM_OUT_STR out{};
        encode_into_queue(g_ve_info[index], index, buffer, width, height, (src & SML_SRC_KXQ_VIDEO) != 0, out);
        if (report) {
            snprintf(label, sizeof label, "[%s]QUEUE=>encoder%d:%dx%4d", "t_VE_task", index, width, height);
            KXL_CM_Transfer_time(label, &rate, out.StreamSize);
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// JPEG

extern "C" SML_JE_RET __SML_JE_Initialize(uint16_t index, SML_HANDLE *p_sml_handle, KX_VE_INFO_STR *pVPU_jpeg_info)
{
    if (p_sml_handle == nullptr || pVPU_jpeg_info == nullptr || index >= SML_MAX_INDEX)
        return SML_JE_RET_FAILED;
    // Every set-up starts switched off; pictures are encoded only after SML_JE_Set_JPEG_On.
    g_je_status[index].store(0);
    const Claim c = claim(g_je_state, 10);
    if (c == Claim::Exit)
        return SML_JE_RET_FAILED;
    if (c == Claim::First) {
        // JPEG pictures do not go into the queue, but whichever encoder kind starts first creates
        // it, and the others then share it.
        if (__SML_VE_DataQueue_Ensure() == nullptr) {
            SML_LOG("Init data queue fail!!\n");
            g_je_state.store(0);
            return SML_JE_RET_FAILED;
        }
        SML_LOG(" JE : data_queue_init()\n");
        const uint16_t id = __SML_CM_Mutex_Init();
        if (id == SML_MUTEX_NONE) {
            SML_LOG("JPEG encoder: no semaphore left in the pool: JPEG encodes cannot be serialised, so the "
                    "encoder does not start\n");
            g_je_state.store(0);
            return SML_JE_RET_FAILED;
        }
        __SML_JE_Set_MutexID(static_cast<int16_t>(id));
        // The semaphore id is stored first, since a set-up that sees 2 may go straight on to
        // encoding. Unlike the H.264 set-up, this one lets the others go before its own encoder
        // opens.
        g_je_state.store(2);
    }
    const SML_JE_STR &s = p_sml_handle->tJpegInfo[index];
    KX_VE_PARAM_STR &p = pVPU_jpeg_info->Param;
    p.CodecType = static_cast<uint32_t>(s.codec_type);
    p.JpegQuality = static_cast<uint32_t>(s.jpeg_quaility);
    p.Width = static_cast<uint32_t>(s.width);
    p.Height = static_cast<uint32_t>(s.height);
    p.Channel = index;
    printf(">>>>> [%s:%d] codecType:%d, jpegquaility:%d, width:%d, height:%d\n", SML_FILE, __LINE__, p.CodecType,
           p.JpegQuality, p.Width, p.Height);
    pVPU_jpeg_info->Start = 0;
    // Null takes the place of the queue memory that an H.264 instance gets here.
    if (KXL_VE_Open(pVPU_jpeg_info) != 0 || KXL_VE_Initialize(pVPU_jpeg_info, nullptr) != 0) {
        SML_LOG("JPEG encoder %d: codec %u does not open\n", index, p.CodecType);
        return SML_JE_RET_FAILED;
    }
    // The header is fetched once at set-up, and only for this codec type; other types passed to
    // this function go without.
    if (p.CodecType == KX_JPEG_ENC) {
        KXL_VE_Get_JpegHeader(pVPU_jpeg_info);
        SML_LOG("Get JpegHeader[%d]\n", index);
    }
    return SML_JE_RET_OK;
}

extern "C" void __SML_JE_Input_parameter(KX_VID_BUFFER *buffer, uint32_t width, uint32_t height,
                                         KX_VE_VIDEO_IN_STR *in)
{
    // With a null buffer the input record is left as it was; encode_jpeg passes a zeroed one, so
    // its sizes and addresses would stay 0.
    if (buffer == nullptr || in == nullptr)
        return;
    in->Width = width;
    // Rounds the height up to a multiple of 16: 1080 gives 1095 / 16 = 68 and so 1088, while 720
    // gives 735 / 16 = 45 and stays 720. The H.264 path passes the height unrounded.
    in->Height = (height + 15) / 16 * 16;
    in->ForceI = 0;
    fill_planes(buffer, *in);
}

extern "C" void __SML_JE_Set_MutexID(int16_t id) { g_je_mutex.store(id); }
extern "C" int16_t __SML_JE_Get_MutexID(void) { return g_je_mutex.load(); }

extern "C" void SML_JE_Set_JPEG_On(int32_t index)
{
    printf(">>>>> JPEG(%d) : ON\n", index);
    // Takes effect with the next picture, as both the task and the direct step test the switch
    // once per picture.
    if (index_ok(index))
        g_je_status[index].store(1);
}

extern "C" void SML_JE_Set_JPEG_Off(int32_t index)
{
    printf(">>>>> JPEG(%d) : OFF\n", index);
    if (index_ok(index))
        g_je_status[index].store(0);
}

// An index out of range reads as 0, the same answer as for a channel that is switched off.
extern "C" int32_t SML_JE_Get_jpeg_Status(int32_t index) { return index_ok(index) ? g_je_status[index].load() : 0; }

extern "C" void *t_JE_task(void *arg)
{
    SmlCreation creation(arg);
    SML_HANDLE h = creation.handle();
    const uint16_t index = static_cast<uint16_t>(h.index);
    const uint32_t func = h.func_type;
    const bool report = h.tJpegInfo[index].debug != 0;
    const SML_JPEG_CALLBACK callback = h.tJpegInfo[index].callback_data;

    printf(">>>>>[%s:%d] create t_JE_task, index:%d[thread id : %d]\n", SML_FILE, __LINE__, index,
           __SML_CM_Thread_Id());
    char name[16];
    snprintf(name, sizeof name, "jpeg%d", index);
    __SML_CM_Element_Set_RunStop(index, static_cast<int32_t>(func), static_cast<int32_t>(h.run));
    if (__SML_JE_Initialize(index, &h, &g_je_info[index]) != SML_JE_RET_OK)
        return nullptr;
    KX_CM_QUEUE *q = KXL_CM_QueueInit(__SML_VI_Get_InputMaxBufferCount(index), name);
    if (q == nullptr) {
        SML_LOG("s_hJpecQueue[%d] failed : queue\n", index);
        return nullptr;
    }
    // As in t_VE_task, the slot is filled before the creator is released, so the release means
    // that pictures can be queued.
    __SML_CM_GetQueue()->slot[SML_QSLOT_JPEG + index].store(q, std::memory_order_release);
    creation.release(true);

    TRANSFER_TIME rate{};
    char label[96];
    void *item = nullptr;
    uint32_t width = 0, height = 0;
    while (__SML_CM_Next_Input(q, name, index, func, item, width, height)) {
        // The test comes after the picture was taken from the queue, so pictures keep draining
        // while JPEG is off and a switch-on starts with a recent one.
        if (g_je_status[index].load() != 1)
            continue;
        KX_VE_STREAM_OUT_STR out{};
        const int16_t sem = g_je_mutex.load();
        __SML_CM_Mutex_IN(sem);
        if (encode_jpeg(g_je_info[index], static_cast<KX_VID_BUFFER *>(item), width, height, out) == 0) {
            // The source action and the callback both run with the semaphore held, so a slow
            // callback delays the JPEG encodes of the other indexes too.
            __SML_CM_Source_Act(&h, &out);
            if (callback != nullptr)
                callback(&out, out.Width, out.Height, index);
        }
        __SML_CM_Mutex_OUT(sem);
        if (report) {
            snprintf(label, sizeof label, "[%s]QUEUE=>jpeg%d:%dx%4d", "t_JE_task", index, out.Width, out.Height);
            KXL_CM_Transfer_time(label, &rate, out.StreamSize);
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Teardown

void __SML_VE_Reset()
{
    // The element threads use these entries without a lock, so they must have ended before this
    // runs. Instances are closed first, while the queue memory they were given is still described
    // by g_dq.
    for (int i = 0; i < SML_MAX_INDEX; i++) {
        if (g_ve_info[i].Handle != nullptr)
            KXL_VE_Terminate(&g_ve_info[i]);
        if (g_je_info[i].Handle != nullptr)
            KXL_VE_Terminate(&g_je_info[i]);
        // Clears the Handle as well, which makes the parameter setters refuse the index until it
        // is set up again.
        g_ve_info[i] = KX_VE_INFO_STR{};
        g_je_info[i] = KX_VE_INFO_STR{};
        g_ve_header_cb[i].store(nullptr);
        g_ve_last_offset[i].store(0);
        g_je_status[i].store(0);
    }
    g_ve_mutex.store(-1);
    g_je_mutex.store(-1);
    // With both words at 0, the next set-up of each kind counts as the first again and takes a new
    // semaphore.
    g_ve_state.store(0);
    g_je_state.store(0);
    std::lock_guard lock(g_dq_mutex);
    g_dq = KX_VE_MEMORY_HANDLE{};
    // Makes the next __SML_VE_DataQueue_Ensure run the creation again instead of returning the
    // cleared handle.
    g_dq_valid = false;
}
