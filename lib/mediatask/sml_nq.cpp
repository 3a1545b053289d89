/*
 * sml_nq.cpp - the pop-session element: the element-side
 * session table and the thread that reads one session of the recording
 * queue and hands each record to the session's callback.
 *
 * Callers: the record manager through the glue (sessions 0 and 1), the
 * camera streaming tool (its own session); SML_Create_Task (t_NQ_task,
 * index = session id).
 * Threads: t_NQ_task, one per session element. The record callback runs on
 * it, watched as critical section 5 with a limit of 18 watchdog periods.
 *
 * DESIGN: the element-side records are atomics, written by the program's
 * threads and read by the session thread on every loop. A record is
 * handed to the callback only while its session is on and still the one
 * that was read: a record read just before the program switched the
 * session off or closed it is dropped, not delivered into a closed file.
 */
#include "sml_nq.h"
#include "sml_common.h"
#include "sml_log.h"
#include "sml_task.h"
#include "sml_ve.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

constexpr uint32_t kIdleMs = 500;
constexpr int32_t kCallbackLimit = 18; /* watchdog periods */

struct PopRecord {
    std::atomic<int32_t> pop_session_id{-1};
    std::atomic<SML_POP_CALLBACK> callback_data{nullptr};
    std::atomic<int32_t> status{0};
    std::atomic<int32_t> is_disk{0};
};

std::mutex g_nq_mutex; /* open and close */
std::array<PopRecord, SML_MAX_POP_SESSION> s_tPopQueue;

bool known(int32_t session_id)
{
    return session_id >= 0 && session_id < SML_MAX_POP_SESSION &&
           s_tPopQueue[session_id].pop_session_id.load() != -1;
}

/* The first set bit of dump_fsh picks which records are printed. */
bool dump_matches(int32_t dump_fsh, const KX_FSH &h)
{
    if (dump_fsh == 0)
        return false;
    const int bit = __builtin_ctz(static_cast<uint32_t>(dump_fsh));
    const auto s = kx::fsh_span(h);
    const bool audio = kx::fsh_get(s, kx::FshField::a_length) != 0;
    if (bit == 4)
        return audio;
    return bit < 4 && !audio && kx::fsh_get(s, kx::FshField::v_ch_id_l) == static_cast<uint32_t>(bit);
}

} // namespace

extern "C" int32_t SML_NQ_Create_pop(uint32_t ch_mode, SML_POP_CALLBACK callback_data)
{
    std::lock_guard lock(g_nq_mutex);
    const int id = data_queue_create_pop(ch_mode);
    if (id < 0 || id >= SML_MAX_POP_SESSION) {
        SML_LOG("Use Full pop session\n");
        return -1;
    }
    PopRecord &r = s_tPopQueue[id];
    SML_LOG(">>>>>> It is Possible to use SESSION ID : %d\n", id);
    r.callback_data.store(callback_data);
    r.is_disk.store(1);
    r.status.store(0);
    r.pop_session_id.store(id);
    SML_LOG(">>>>>> Get pop id : %d\n", id);
    return id;
}

extern "C" void SML_NQ_Set_StatusOfQueue(int32_t session_id, int32_t pop_onoff)
{
    if (!known(session_id))
        return;
    PopRecord &r = s_tPopQueue[session_id];
    r.status.store(pop_onoff);
    SML_LOG("session_id:%d, pop_session_id[%d]:%d, status:%d\n", session_id, session_id, r.pop_session_id.load(),
            pop_onoff);
}

extern "C" void SML_NQ_Reset_pop(int32_t session_id)
{
    data_queue_pop_reset(session_id, 0);
    SML_LOG(">>>>> SML_NQ_Reset_pop session_id : %d\n", session_id);
}

extern "C" void SML_NQ_Force_Reset_pop(int32_t session_id)
{
    data_queue_pop_reset(session_id, 1);
    SML_LOG(">>>>> SML_NQ_Force_Reset_pop session_id : %d\n", session_id);
}

extern "C" void SML_NQ_Set_channel_Mask(int32_t session_id, uint32_t ch_mode)
{
    data_queue_set_channel_mask(session_id, ch_mode);
}

extern "C" void SML_NQ_Reset_Queue(void)
{
    /* An encoder holds the H.264 semaphore from reading the write position
     * until its push: a reset in between would leave its record behind the
     * new write position and its push would find none. So the reset waits
     * for the semaphore, as every writer of the queue does. */
    const int16_t sem = __SML_VE_Get_MutexID();
    if (sem >= 0)
        __SML_CM_Mutex_IN(sem);
    data_queue_reset();
    if (sem >= 0)
        __SML_CM_Mutex_OUT(sem);
}

extern "C" void SML_NQ_Close_pop(int32_t session_id)
{
    std::lock_guard lock(g_nq_mutex);
    data_queue_close_pop(session_id);
    if (session_id < 0 || session_id >= SML_MAX_POP_SESSION)
        return;
    PopRecord &r = s_tPopQueue[session_id];
    r.pop_session_id.store(-1);
    r.status.store(0);
    r.callback_data.store(nullptr);
    SML_LOG("session_id:%d, pop_session_id[%d]:%d\n", session_id, session_id, r.pop_session_id.load());
}

extern "C" void SML_NQ_Set_PopId(int32_t session_id, int32_t popid) { data_queue_set_popid(session_id, popid); }

extern "C" int32_t SML_NQ_Get_PopId(int32_t session_id) { return data_queue_get_popid(session_id); }

extern "C" void SML_NQ_dump_fsh(void *pfsh, char *str)
{
    if (pfsh == nullptr)
        return;
    const std::span<const uint8_t> h(static_cast<const uint8_t *>(pfsh), KX_FSH_SIZE);
    using kx::FshField;
    printf("[KXQ:pop][%s]%#lx:ch=%2u:res=%u:len=%7u:vl=%7u:al=%4u:fps=%2u:vop=%u:fc=%3u:sec=%ld:msec=%3u:"
           "codectype=%u:seqnum=%u:reserved:%u\n",
           str != nullptr ? str : "FSH", static_cast<unsigned long>(kx::fsh_get(h, FshField::startcode)),
           kx::fsh_get(h, FshField::v_ch_id_l), kx::fsh_get(h, FshField::v_res), kx::fsh_get(h, FshField::fshlength),
           kx::fsh_get(h, FshField::v_length), kx::fsh_get(h, FshField::a_length), kx::fsh_get(h, FshField::fps),
           kx::fsh_get(h, FshField::vop_type), kx::fsh_get(h, FshField::fld_cnt),
           static_cast<long>(kx::fsh_get(h, FshField::time)), kx::fsh_get(h, FshField::msec),
           kx::fsh_get(h, FshField::codec_type), kx::fsh_get(h, FshField::ch_seq),
           kx::fsh_get(h, FshField::reserved_0));
}

void __SML_NQ_Reset()
{
    std::lock_guard lock(g_nq_mutex);
    for (PopRecord &r : s_tPopQueue) {
        r.pop_session_id.store(-1);
        r.callback_data.store(nullptr);
        r.status.store(0);
        r.is_disk.store(0);
    }
}

extern "C" void *t_NQ_task(void *arg)
{
    SmlCreation creation(arg);
    SML_HANDLE h = creation.handle();
    const int32_t index = static_cast<int32_t>(h.index);
    const uint32_t func = h.func_type;
    const int32_t dump_fsh = h.stPopQueue[index].dump_fsh;
    printf(">>>>>[%s:%d] create t_NQ_task, index:%d [thread id : %d]\n", SML_FILE, __LINE__, index,
           __SML_CM_Thread_Id());
    __SML_CM_Element_Set_RunStop(index, static_cast<int32_t>(func), static_cast<int32_t>(h.run));
    creation.release(true);

    PopRecord &r = s_tPopQueue[index];
    char label[32];
    snprintf(label, sizeof label, "session%d", index);
    while (!__SML_CM_Exit_Requested()) {
        const int32_t sid = r.pop_session_id.load();
        if (r.status.load() != 1 || r.is_disk.load() != 1 || sid < 0) {
            __SML_CM_Sleep_ms(kIdleMs);
            continue;
        }
        if (__SML_CM_Element_GetStatus(index, static_cast<int32_t>(func)) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        uint8_t *record = nullptr;
        const unsigned long n = data_queue_pop(sid, &record, 0);
        if (n == 0) {
            __SML_CM_Sleep_ms(kIdleMs);
            continue;
        }
        if (record == nullptr) {
            printf("%s:%d >>pdata is NULL!\n", SML_FILE, __LINE__);
            break;
        }
        KX_FSH copy;
        data_queue_copy_header(copy.raw, record);
        const uint32_t start = kx::fsh_get(kx::fsh_span(copy), kx::FshField::startcode);
        if (start != KX_FSH_STARTCODE) {
            /* Overwritten since the queue checked it: not handed on. */
            SML_LOG("error:start code = 0x%08X\n", start);
            continue;
        }
        /* Switched off or closed while the record was read: dropped. */
        if (r.status.load() != 1 || r.pop_session_id.load() != sid)
            continue;
        SML_POP_CALLBACK cb = r.callback_data.load();
        if (cb != nullptr) {
            __SML_CM_Critical_Section_IN(SML_CRITICAL_SECTION_RECORD_VPOP_SESSION0, kCallbackLimit);
            cb(copy.raw, reinterpret_cast<int8_t *>(record));
            __SML_CM_Critical_Section_OUT(SML_CRITICAL_SECTION_RECORD_VPOP_SESSION0);
        } else {
            SML_LOG("index:%d NULL callback, You have to register callback!\n", index);
        }
        __SML_CM_Source_Act(&h, record);
        if (dump_matches(dump_fsh, copy))
            SML_NQ_dump_fsh(copy.raw, label);
    }
    return nullptr;
}
