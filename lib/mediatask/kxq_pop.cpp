/*
 * kxq_pop.cpp - the queue side of the recording queue's pop sessions:
 * opening and closing sessions, placing a session's read point in the past
 * (the pre-buffer) and reading records.
 *
 * Callers: the media layer's pop-session element (t_NQ_task reads one
 * record at a time and hands it to the session's callback) and the SML_NQ
 * operations of the programs (open, close, reset, move). Threads: none of
 * its own; a read sleeps in 10 ms steps while no record is available.
 *
 * DESIGN: a session follows push_id through the table without a lock on
 * the queue. Entry availability comes from the entry's lap marker against
 * the queue's; entries never written since a reset are never available. A session that lags too far is moved forward (the lag
 * check). Every record is checked before it is handed out: a slot of 0, a
 * record not at a record position, a wrong start code or lengths that do
 * not fit the slot make it a bad record, which is reported and skipped; a
 * read that runs out of steps returns 0, never a record it skipped. A
 * session's own lock is held for one step or one reset, never across a
 * sleep. The capture and audio rates come from the media layer when it is
 * loaded (weak references), so these sources also build alone as
 * libmediaqueue, which then assumes 30 frames per second per channel.
 */
#include "kxq.h"
#include "kxq_internal.h"
#include "sml_log.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

/* Rates of the media layer. */
extern "C" float SML_VI_Get_CaptureChannel_FPS(int index) __attribute__((weak));
extern "C" uint16_t SML_AE_Get_Capture_FPS(void) __attribute__((weak));

namespace {

constexpr int kPopSteps = 101;
constexpr auto kPopWait = std::chrono::milliseconds(10);
constexpr uint32_t kFpsAverageCount = 30; /* g_FPS_AVERAGE_CNT */
constexpr int kLagCheckedSessions = 5;    /* sessions 0-4 */

std::atomic<bool> g_first_reset{true};
std::atomic<bool> g_abort{false};

using kxq::load;

std::shared_ptr<KX_POP_QUEUE> session(KX_QUEUE_STATUS *st, int id)
{
    if (st == nullptr || id < 0 || id >= KXQ_MAX_SESSION)
        return nullptr;
    std::lock_guard lock(st->pop_pool.mutex);
    return st->pop_queue[id];
}

float capture_fps(int channel)
{
    return SML_VI_Get_CaptureChannel_FPS != nullptr ? SML_VI_Get_CaptureChannel_FPS(channel) : 30.0f;
}

unsigned audio_fps() { return SML_AE_Get_Capture_FPS != nullptr ? SML_AE_Get_Capture_FPS() : 0; }

/* Places the read point of s the pre-buffer behind push_id. s.m is held. */
void place_read_point(KX_POP_QUEUE &s, const KX_DATA_QUEUE &q)
{
    const float front = capture_fps(0);
    const float rear = capture_fps(1);
    const unsigned audio = audio_fps();
    bool first = false;
    if (s.session_id == 0)
        first = g_first_reset.exchange(false);
    int pre = data_queue_prebuffer_entries(s.session_id, first ? 1 : 0, front, rear, audio);
    const uint32_t P = load(q.push_id);
    const uint32_t V = load(q.vaild_end);
    const uint32_t M = load(q.queue_loop_cnt);
    const uint32_t G = kxq::valid_entries(q, P, V, M);
    bool all_valid = false;
    if (G < static_cast<uint32_t>(pre)) {
        printf("%s:%d >> Pop Reset :: Adjust pre_buff to gap_push_vaild :: %ld => %d\n", SML_FILE, __LINE__,
               static_cast<long>(pre), static_cast<int>(G));
        pre = static_cast<int>(G);
        all_valid = true;
    }
    s.pre_buff = static_cast<uint16_t>(pre);
    /* pop_qid is the entry last handed out; with nothing to go back to,
     * that is the one before push_id, so the next record written is read.
     * Going back over every valid entry, it is the one before the oldest:
     * the oldest record is read too (after a queue reset it is the first
     * key frame, and without it a recording would begin a whole GOP
     * later). */
    const uint32_t back = pre > 0 ? static_cast<uint32_t>(pre) + (all_valid ? 1 : 0) : 1;
    s.pop_qid = static_cast<uint16_t>((P + KXQ_TABLE_ENTRIES - back) % KXQ_TABLE_ENTRIES);
    printf("=== RE-INIT POP QUEUE[%d] :push:%u/loop:%u, pop:%u, pre_buff:%d ===\n", s.session_id, P, M, s.pop_qid,
           s.pre_buff);
}

void force_used_channels(KX_POP_QUEUE &s)
{
    const int n = std::min(kxq::max_channel(), 16);
    for (int c = 0; c < n; c++)
        s.force_i[c] = 1;
}

/* __check_transfer_time2: counts a delivered record and reports every 30th. */
void check_transfer_time2(const char *label, KX_TRANSFER_TIME &t, uint32_t size)
{
    timeval now{};
    KXL_CM_GetMonotonicTime(&now);
    if (t.last_time.tv_sec == 0 && t.last_time.tv_usec == 0)
        t.last_time = now;
    t.frame_cnt++;
    t.frame_size += size;
    if (t.frame_cnt < kFpsAverageCount)
        return;
    const double secs = static_cast<double>(now.tv_sec - t.last_time.tv_sec) +
                        static_cast<double>(now.tv_usec - t.last_time.tv_usec) / 1e6;
    if (secs > 0) {
        const double fps = kFpsAverageCount / secs;
        const double kbps = t.frame_size * 8.0 / 1024.0 / secs;
        t.fps = static_cast<uint16_t>(fps);
        t.kbps = static_cast<uint16_t>(std::min(kbps, 65535.0));
        if (label != nullptr)
            printf("%s: %f fps, duration : %f ms, %f Kbps ___\n", label, fps, secs * 1000.0, kbps);
    }
    t.last_time = now;
    t.frame_cnt = 1;
    t.frame_size = size;
}

bool abort_wait()
{
    if (g_abort.load())
        return true;
    std::this_thread::sleep_for(kPopWait);
    return g_abort.load();
}

} // namespace

extern "C" int data_queue_prebuffer_entries(int session_id, int first_reset, float front_fps, float rear_fps,
                                            unsigned audio_fps)
{
    const int R = static_cast<int>(std::floor(front_fps + 0.5f)) + static_cast<int>(std::floor(rear_fps + 0.5f)) +
                  static_cast<int>(audio_fps);
    int pre = R;
    if (session_id == 1) {
        pre = 11 * R;
        printf("[%s::%d]>>> pop_queue prebuffer front_pfs = [%f] rear_fps = [%f],audio_fps = [%d] pre_buff [%d]\n",
               SML_FILE, __LINE__, front_fps, rear_fps, static_cast<int>(audio_fps), pre);
    }
    if (first_reset != 0 && session_id == 0) {
        pre = 20 * R;
        printf(">>>>>>>>>> [%s:%d] First reset, adjust POP point, fps:%d, pre_buff:%d <<<<<\n", SML_FILE, __LINE__, R,
               pre);
    }
    return std::clamp(pre, 0, static_cast<int>(KXQ_TABLE_ENTRIES) - 1);
}

extern "C" int data_queue_create_pop(uint32_t channel_mask)
{
    KX_QUEUE_STATUS *st = kxq::status();
    if (st == nullptr)
        return -1;
    auto s = std::make_shared<KX_POP_QUEUE>();
    int id = -1;
    {
        std::lock_guard lock(st->pop_pool.mutex);
        for (int i = 0; i < KXQ_MAX_SESSION; i++) {
            if (st->pop_queue[i] == nullptr) {
                id = i;
                break;
            }
        }
        if (id < 0)
            return -1;
        s->session_id = static_cast<uint8_t>(id);
        s->channel_mask = channel_mask;
        s->pop_qid = static_cast<uint16_t>(load(st->data_queue->push_id));
        const int n = std::min(kxq::max_channel(), 16);
        for (int c = 0; c < n; c++) {
            s->transfer_time[c].fps = 30;
            s->first_i[c] = 1;
            s->force_i[c] = 1;
        }
        s->flow_control = 1;
        printf("[QUEUE RESET] %s::%d >>> queue reset status true \n", __func__, __LINE__);
        s->net_queue_reset = 1;
        st->pop_queue[id] = s;
        st->pop_pool.count++;
    }
    printf(">>>>>> Create New Pop queue: id:%d, channel :%#x <<<<<<\n", id, channel_mask);
    return id;
}

extern "C" int data_queue_close_pop(int session_id)
{
    KX_QUEUE_STATUS *st = kxq::status();
    if (st == nullptr || session_id < 0 || session_id >= KXQ_MAX_SESSION)
        return 1;
    {
        std::lock_guard lock(st->pop_pool.mutex);
        if (st->pop_queue[session_id] != nullptr) {
            st->pop_queue[session_id].reset();
            st->pop_pool.count--;
        }
    }
    printf(">>>>>> Close Pop queue: id:%d <<<<<<\n", session_id);
    return 1;
}

extern "C" int data_queue_pop_reset(int session_id, int force)
{
    printf("%s:%d >> data_queue_pop_reset :%d \n", SML_FILE, __LINE__, session_id);
    KX_QUEUE_STATUS *st = kxq::status();
    auto s = session(st, session_id);
    if (st == nullptr || s == nullptr)
        return 0;
    std::lock_guard lock(s->m);
    if (force == 1) {
        place_read_point(*s, *st->data_queue);
        force_used_channels(*s);
        s->net_queue_reset = 0;
    } else {
        printf("[QUEUE RESET] %s::%d >>> queue reset status true \n", __func__, __LINE__);
        s->net_queue_reset = 1;
    }
    return 1;
}

extern "C" int data_queue_set_channel_mask(int session_id, uint32_t channel_mask)
{
    auto s = session(kxq::status(), session_id);
    if (s == nullptr)
        return 0;
    std::lock_guard lock(s->m);
    s->channel_mask = channel_mask;
    return 1;
}

extern "C" int data_queue_set_popid(int session_id, int popid)
{
    auto s = session(kxq::status(), session_id);
    if (s == nullptr)
        return 0;
    if (popid < 0)
        popid += KXQ_TABLE_ENTRIES;
    std::lock_guard lock(s->m);
    s->pop_qid = static_cast<uint16_t>(static_cast<uint32_t>(popid) % KXQ_TABLE_ENTRIES);
    return 1;
}

extern "C" int data_queue_get_popid(int session_id)
{
    auto s = session(kxq::status(), session_id);
    if (s == nullptr)
        return -1;
    std::lock_guard lock(s->m);
    return s->pop_qid;
}

extern "C" int CfgReadRecordFPS_queue(int /*channel*/) { return 30; }

extern "C" void data_queue_copy_header(uint8_t *out, const uint8_t *record)
{
    static_assert(KX_FSH_SIZE % 4 == 0 && KXQ_ALIGN % 4 == 0);
    for (size_t i = 0; i < KX_FSH_SIZE; i += 4) {
        auto &word = *reinterpret_cast<uint32_t *>(const_cast<uint8_t *>(record) + i);
        const uint32_t v = std::atomic_ref<uint32_t>(word).load(std::memory_order_relaxed);
        std::memcpy(out + i, &v, 4);
    }
}

extern "C" unsigned long data_queue_pop(int session_id, uint8_t **raw_data, int msg_on)
{
    KX_QUEUE_STATUS *st = kxq::status();
    auto s = session(st, session_id);
    if (st == nullptr || s == nullptr || raw_data == nullptr)
        return 0;
    KX_DATA_QUEUE &q = *st->data_queue;
    for (int step = 0; step < kPopSteps; step++) {
        if (g_abort.load())
            return 0;
        /* 1. A pending reset places the read point first. */
        bool pending;
        {
            std::lock_guard lock(s->m);
            pending = s->net_queue_reset != 0;
        }
        if (pending) {
            if (abort_wait())
                return 0;
            printf("%s:%d >> data_queue_pop_reset :%d \n", SML_FILE, __LINE__, session_id);
            std::lock_guard lock(s->m);
            place_read_point(*s, q);
            force_used_channels(*s);
            s->net_queue_reset = 0;
        }

        std::unique_lock lock(s->m);
        /* 2. The next entry, if it is there yet. */
        const uint32_t P = load(q.push_id);
        const uint32_t M = load(q.queue_loop_cnt);
        const uint32_t V = load(q.vaild_end);
        const uint32_t I = kxq::next_entry(s->pop_qid);
        const KX_QUEUE_UNIT &e = q.queue_table[I];
        const uint32_t lap = load(e.loop_cnt);
        const bool available = lap != 0 && ((lap == M && I < P) || (lap != M && I > P));
        if (!available) {
            lock.unlock();
            if (abort_wait())
                return 0;
            continue;
        }
        s->pop_qid = static_cast<uint16_t>(I);

        /* 4. The record, checked before anything reads it. */
        const uint32_t offset = load(e.data_offset);
        const uint32_t slot = load(e.data_size);
        if (slot == 0) {
            printf("POP : id:%d, pop:%u, size:%lu\n", session_id, I, static_cast<unsigned long>(slot));
            continue;
        }
        if (offset % KXQ_ALIGN != KXQ_FIRST_OFFSET || uint64_t{offset} + KX_FSH_SIZE > KXQ_BUFFER_SIZE) {
            printf("POP : id:%d, pop:%u, raw data NULL!\n", session_id, I);
            continue;
        }
        uint8_t *rec = q.buffer + offset;
        KX_FSH copy;
        data_queue_copy_header(copy.raw, rec);
        const auto h = kx::fsh_span(copy);
        if (kx::fsh_get(h, kx::FshField::startcode) != KX_FSH_STARTCODE) {
            if (session_id != 0)
                printf("id:%d, pop:%u, push:%u\n", session_id, I, P);
            continue;
        }
        const uint32_t len = kx::fsh_get(h, kx::FshField::fshlength);
        const uint32_t v_length = kx::fsh_get(h, kx::FshField::v_length);
        const uint32_t a_length = kx::fsh_get(h, kx::FshField::a_length);
        if (len < KX_FSH_SIZE + v_length + a_length || len > slot || uint64_t{offset} + len > KXQ_BUFFER_SIZE) {
            printf("POP : id:%d, pop:%u, bad record length %u (slot %u)\n", session_id, I, len, slot);
            continue;
        }
        const uint32_t ch = kx::fsh_get(h, kx::FshField::v_ch_id_l);
        const bool audio = a_length != 0;

        /* 3. Lag check. Only once the queue has dropped records (the
         * oldest valid entry is no longer the first one written since the
         * reset): before that nothing can overtake the reader, and a young
         * queue, whose few entries all lie ahead of a new reader, would
         * otherwise move the reader back to the oldest entry again and
         * again and hand out the same records twice. */
        const uint32_t G = kxq::valid_entries(q, P, V, M);
        const bool dropping = V != 0 || M != 1;
        if (session_id < kLagCheckedSessions && dropping && G > s->pre_buff) {
            const uint32_t D = lap == M ? P - I : P + KXQ_TABLE_ENTRIES - I;
            s->gap = D;
            if (D > s->pre_buff) {
                const uint32_t L = 100 * D / G;
                if (L > 90) {
                    printf("[QUEUE RESET] %s::%d >>> queue reset status true \n", __func__, __LINE__);
                    s->net_queue_reset = 1;
                    printf("[%s:%d]>>>>>>>>> Reset status change -> true! \n", SML_FILE, __LINE__);
                    printf("  ##id:%2d, push:[%4u/%u], pop:[%4u/%u], gap:%4u, pre:%4u vend:%4u, loop:%u, "
                           "gap_push_vaild:%3u check limit = %u \n",
                           session_id, P, M, I, lap, D, s->pre_buff, V, M, G, L);
                } else if (L > 80) {
                    s->force_i[ch] = 1;
                    printf(">>ForceI. session:%d, CH:%2u, gap_pop_vaild:%u, gap_push_pop:%u, check_limit:%u\n",
                           session_id, ch, G, D, L);
                    printf("  ##id:%2d, push:[%4u/%u], pop:[%4u/%u], gap:%4u, vend:%4u, loop:%u, "
                           "gap_push_vaild:%3u check limit = %u \n",
                           session_id, P, M, I, lap, D, V, M, G, L);
                }
            }
        }

        /* 5. Filter. */
        if (!audio && ((s->channel_mask >> ch) & 1u) == 0)
            continue;
        if (!audio && kx::fsh_get(h, kx::FshField::blank_l) != 0 && session_id != 0) {
            printf("[%s:%d] ch:%u, check blank frame\n", SML_FILE, __LINE__, ch);
            continue;
        }
        bool net_skip = false;
        if (s->force_i[ch] != 1) {
            /* deliver */
        } else if (!audio && kx::fsh_get(h, kx::FshField::vop_type) == 1) {
            s->force_i[ch] = 0;
        } else if (audio) {
            /* Delivered before the session's first key frame: marked in
             * the queue itself (the only write a session makes). */
            static_assert(std::endian::native == std::endian::little);
            const uint32_t bit = kx::fsh_mask(kx::FshField::net_skip);
            auto *word = reinterpret_cast<uint32_t *>(rec + kx::fsh_bits(kx::FshField::net_skip).byte);
            std::atomic_ref<uint32_t>(*word).fetch_or(bit, std::memory_order_relaxed);
            net_skip = true;
        } else {
            continue; /* video while waiting for a key frame */
        }

        /* 6. Deliver. */
        if (msg_on != 0 && !audio && !net_skip) {
            char label[64];
            snprintf(label, sizeof label, "[client:%d,ch:%2u]QPop ", session_id, ch);
            check_transfer_time2(label, s->transfer_time[ch], len);
        }
        *raw_data = rec;
        return slot;
    }
    return 0;
}

extern "C" int data_queue_get_session_info(int session_id, KXQ_SESSION_INFO *info)
{
    auto s = session(kxq::status(), session_id);
    if (s == nullptr || info == nullptr)
        return -1;
    std::lock_guard lock(s->m);
    info->session_id = s->session_id;
    info->channel_mask = s->channel_mask;
    info->pop_qid = s->pop_qid;
    info->pre_buff = s->pre_buff;
    info->gap = s->gap;
    info->net_queue_reset = s->net_queue_reset;
    std::memcpy(info->force_i, s->force_i, sizeof info->force_i);
    return 0;
}

/* Host addition: makes reads in progress and new reads return 0 at once
 * (teardown), or lets them work again. */
extern "C" void data_queue_pop_abort(int on) { g_abort.store(on != 0); }

/* Host addition: the process-wide first-reset flag back to its load value. */
extern "C" void data_queue_pop_rearm_first_reset(void) { g_first_reset.store(true); }
