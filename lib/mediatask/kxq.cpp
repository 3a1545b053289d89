/*
 * kxq.cpp - the recording queue: memory, record placement and pushes.
 *
 * Callers: the H.264 encoder element and direct encoders (push_video2 under
 * the H.264 semaphore, after the hardware wrote the record at the write
 * position), the audio capture (push_audio2), the USB camera
 * (push_video3), the mask operations (reset), the pop sessions (kxq_pop.cpp
 * reads what is published here). Threads: none of its own.
 *
 * DESIGN: the queue memory is one block of codec memory with a fixed
 * layout (KX_DATA_QUEUE). A push computes the record's slot (records start
 * at 56 modulo 128 so payloads are 128-byte aligned), drops the table
 * entries of older records the slot covers, enters the record and then
 * publishes push_id with a release store: a reader that sees the new
 * push_id sees the entry and the record complete. Everything that changes
 * the table runs under g_mutex_rec_push. A record that does not fit the
 * header's length fields, or that would reach past the buffer, is refused
 * whole and counted (data_queue_get_refused); nothing is written for it.
 * The push callback of a video record runs before the record is published,
 * so no reader ever sees a header the callback has not stamped yet.
 */
#include "kxq.h"
#include "kxq_internal.h"
#include "sml_log.h"

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <span>

namespace {

std::atomic<KX_QUEUE_STATUS *> g_status{nullptr};
std::mutex g_init_mutex;     /* data_queue_init / data_queue_destroy */
std::mutex g_mutex_rec_push; /* the table, the write position, the push callbacks' calls */
/* End of the records written into the buffer since it was last cleared
 * (under g_mutex_rec_push): the buffer past it is still zero, so a reset
 * clears only up to it. Clearing all 52 MB touched pages never written on
 * the host for the first time, which at a recording start held the
 * encoders and the record manager for seconds on a busy machine. */
uint32_t g_written_end = 0;
std::atomic<int> g_max_camera_channel{2};
std::atomic<int> g_video_fd{-1};
std::atomic<int> g_prebuffer_sec{0};
std::atomic<SML_PUSH_CALLBACK> g_callback[4];
std::atomic<uint8_t> g_video_seq[4];
std::atomic<uint8_t> g_key_distance[4];
std::atomic<uint8_t> g_audio_seq{0};
std::atomic<uint64_t> g_refused{0};
uint32_t g_repository_loop_cnt = 0; /* buffer lap marker; under the push lock */

using kxq::load;
using kxq::store;

void reset_words(KX_DATA_QUEUE &q)
{
    store(q.buffer_wr_idx, KXQ_FIRST_OFFSET);
    store(q.pop_id, 0);
    store(q.vaild_end, 0);
    store(q.threshold, KXQ_THRESHOLD);
    store(q.queue_loop_cnt, 1);
    store(q.push_id, 0);
}

/* The reset's clearing of the records written since the last reset: the
 * one write of the queue that races with readers by design. Pop sessions
 * and record callbacks read records without the push lock, and a reset
 * (a start of the encoders) may clear the record a reader is copying; a
 * reader checks the header before and after its copy and drops what
 * changed under it. Kept a function of its own, doing nothing else, so
 * that the thread sanitizer's rule for it (tests/tsan.supp) names this
 * write only. */
[[gnu::noinline]] void clear_written_records(uint8_t *buffer, uint32_t end)
{
    std::memset(buffer, 0, end);
}

void refuse(const char *what, uint64_t bytes, uint32_t at)
{
    g_refused.fetch_add(1);
    SML_LOG("KXQ: %s record of %llu bytes at %u refused\n", what, static_cast<unsigned long long>(bytes), at);
}

void write_entry(KX_QUEUE_UNIT &e, uint32_t offset, uint32_t slot, uint32_t lap)
{
    store(e.vop_type, 0);
    store(e.gop_cnt, 0);
    store(e.data_offset, offset);
    store(e.data_size, slot);
    store(e.loop_cnt, lap);
}

/* The table update of a record of total length size at offset. The push
 * lock is held. */
bool push_locked(KX_DATA_QUEUE &q, uint32_t offset, uint32_t size)
{
    g_written_end = static_cast<uint32_t>(std::max<uint64_t>(g_written_end, std::min<uint64_t>(uint64_t{offset} + size, KXQ_BUFFER_SIZE)));
    if (size == 0)
        return false;
    if (offset < KXQ_FIRST_OFFSET || uint64_t{offset} + size > KXQ_BUFFER_SIZE) {
        refuse("misplaced", size, offset);
        return false;
    }
    KX_QUEUE_UNIT *t = q.queue_table;
    uint32_t V = load(q.vaild_end);
    uint32_t P = load(q.push_id);
    uint32_t M = load(q.queue_loop_cnt);
    const uint32_t W = load(q.buffer_wr_idx);
    const uint32_t threshold = load(q.threshold);
    /* 1. The slot: up to the next offset that is 56 modulo 128. */
    const uint32_t S = (W + size + KXQ_ALIGN - 1) / KXQ_ALIGN * KXQ_ALIGN + KXQ_FIRST_OFFSET - W;
    bool emptied = false; /* every older entry was dropped */

    /* 2. Buffer wrap: the next record starts again at 56; first drop the
     * previous lap's entries that lie behind this record. */
    const bool wrapped = uint64_t{offset} + S >= threshold;
    if (wrapped) {
        const uint32_t oldest = load(t[V].data_offset);
        if (load(t[V].loop_cnt) != 0 && oldest >= offset && oldest <= threshold) {
            while (load(t[V].data_offset) > offset) {
                V = kxq::next_entry(V);
                if (V == P) {
                    emptied = true;
                    break;
                }
                if (load(t[V].data_offset) == KXQ_FIRST_OFFSET)
                    break;
            }
        }
        g_repository_loop_cnt = g_repository_loop_cnt == 1 ? 2 : 1;
    }

    /* 3. Overwrite: drop the entries whose records this slot covers. */
    if (!emptied && load(t[V].loop_cnt) != 0 && load(t[V].data_offset) >= offset) {
        while (load(t[V].data_offset) < offset + S) {
            V = kxq::next_entry(V);
            if (V == P) {
                emptied = true;
                break;
            }
            if (load(t[V].data_offset) == KXQ_FIRST_OFFSET)
                break;
        }
    }

    /* 4. Enter the record. */
    if (V != P || load(t[V].loop_cnt) == 0 || emptied) {
        write_entry(t[P], offset, S, M);
        store(q.vaild_end, V);
        P++;
        if (P >= KXQ_TABLE_ENTRIES) {
            P = 0;
            M = kxq::flip_lap(M);
        }
    } else {
        /* The table is full: the record takes the oldest entry's place. */
        write_entry(t[V], offset, S, M);
        V++;
        if (V >= KXQ_TABLE_ENTRIES) {
            V = 0;
            M = kxq::flip_lap(M);
        }
        P = V;
        store(q.vaild_end, V);
    }

    /* 5. Publish: the lap marker before push_id, so a reader that sees the
     * new push_id also sees its lap. */
    store(q.buffer_wr_idx, wrapped ? KXQ_FIRST_OFFSET : W + S);
    store(q.queue_loop_cnt, M);
    store(q.push_id, P);
    return true;
}

/* Copies a header and up to two payload parts to the write position and
 * enters the record. The push lock is held. */
int push_copy_locked(KX_DATA_QUEUE &q, const KX_FSH &h, std::span<const uint8_t> a, std::span<const uint8_t> b,
                     int callback_channel)
{
    const uint32_t W = load(q.buffer_wr_idx);
    const uint64_t len = KX_FSH_SIZE + a.size() + b.size();
    if (len > KX_FSH_MAX_FSHLENGTH || W + len > KXQ_BUFFER_SIZE) {
        refuse("copied", len, W);
        return -1;
    }
    uint8_t *rec = q.buffer + W;
    std::memcpy(rec, h.raw, KX_FSH_SIZE);
    if (!a.empty())
        std::memcpy(rec + KX_FSH_SIZE, a.data(), a.size());
    if (!b.empty())
        std::memcpy(rec + KX_FSH_SIZE + a.size(), b.data(), b.size());
    if (callback_channel >= 0)
        CallbackStart(callback_channel, rec, static_cast<int>(len));
    return push_locked(q, W, static_cast<uint32_t>(len)) ? 1 : -1;
}

/* Common part of the two copying video pushes. */
int push_video_copy(uint8_t *pdata, uint32_t data_size, int channel, int codec_type, int is_keyframe,
                    int resolution, int frame_rate, struct timeval *timestamp, uint8_t *pseq, uint32_t seq_size)
{
    if (pdata == nullptr)
        return 0;
    const uint32_t seq = is_keyframe == 1 && pseq != nullptr ? seq_size : 0;
    const uint64_t v_length = uint64_t{data_size} + seq;
    std::lock_guard lock(g_mutex_rec_push);
    KX_QUEUE_STATUS *st = kxq::status();
    if (st == nullptr)
        return data_queue_push_init();
    if (v_length > KX_FSH_MAX_V_LENGTH) {
        refuse("video", v_length + KX_FSH_SIZE, 0);
        return -1;
    }
    KX_FSH h;
    make_fsh_header_video(&h, channel, static_cast<int>(v_length), resolution, frame_rate, codec_type, is_keyframe,
                          timestamp);
    return push_copy_locked(*st->data_queue, h, std::span<const uint8_t>(pseq, seq),
                            std::span<const uint8_t>(pdata, data_size), channel);
}

} // namespace

// ---------------------------------------------------------------------------
// Shared with kxq_pop.cpp

KX_QUEUE_STATUS *kxq::status() { return g_status.load(std::memory_order_acquire); }

int kxq::max_channel() { return g_max_camera_channel.load(); }

// ---------------------------------------------------------------------------
// Creation and reset

extern "C" int data_queue_init(int video_fd, int max_channel, KX_VE_MEMORY_HANDLE *DataQueue)
{
    std::lock_guard init_lock(g_init_mutex);
    g_video_fd.store(video_fd);
    g_max_camera_channel.store(max_channel);
    g_prebuffer_sec.store(10); /* kept, not read */
    if (KX_QUEUE_STATUS *st = kxq::status()) {
        printf("%s:%d: Dataqueue has been already inited!\n", SML_FILE, __LINE__);
        printf("privateDesc\t= %lx\n", reinterpret_cast<unsigned long>(st->DataQueue.privateDesc));
        printf("align \t\t= %x\n", st->DataQueue.align);
        printf("virAddr \t\t= %lx\n", static_cast<unsigned long>(st->DataQueue.virAddr));
        printf("phyAddr \t\t= %x\n", st->DataQueue.phyAddr);
        printf("size \t\t\t= %x\n", st->DataQueue.size);
        if (DataQueue != nullptr)
            *DataQueue = st->DataQueue;
        return 1;
    }
    auto *st = new (std::nothrow) KX_QUEUE_STATUS;
    if (st == nullptr) {
        printf("%s:%d: DATA QUEUE Memory Allocation FAIL! size:%d!\n", SML_FILE, __LINE__,
               static_cast<int>(sizeof(KX_QUEUE_STATUS)));
        return 0;
    }
    st->DataQueue = KXL_CM_Alloc_CodecBuffer(KXQ_MEMORY_SIZE, KXQ_ALIGN);
    if (st->DataQueue.virAddr == 0) {
        /* Without its memory there is no queue. */
        SML_LOG("DATA QUEUE codec memory allocation FAIL! size:%u!\n", KXQ_MEMORY_SIZE);
        delete st;
        return 0;
    }
    st->data_queue = reinterpret_cast<KX_DATA_QUEUE *>(st->DataQueue.virAddr);
    /* Fresh codec memory is zero-filled: the records and the table are
     * clear already; only the control words need their values. */
    g_written_end = 0;
    reset_words(*st->data_queue);
    if (DataQueue != nullptr)
        *DataQueue = st->DataQueue;
    SML_LOG("not used!\n");
    printf("###########################################################\n");
    printf("DataQuque.align : 0x%x\n", st->DataQueue.align);
    printf("DataQuque.size : 0x%x\n", st->DataQueue.size);
    printf("DataQuque.virAddr : 0x%lx\n", static_cast<unsigned long>(st->DataQueue.virAddr));
    printf("DataQuque.phyAddr : 0x%x\n", st->DataQueue.phyAddr);
    printf("###########################################################\n");
    g_status.store(st, std::memory_order_release);
    printf("\n>>>>>> DATA QUEUE INIT <<<<<<\n\n");
    return 1;
}

extern "C" void data_queue_reset(void)
{
    std::lock_guard lock(g_mutex_rec_push);
    KX_QUEUE_STATUS *st = kxq::status();
    if (st == nullptr)
        return;
    KX_DATA_QUEUE &q = *st->data_queue;
    /* Readers may be looking at the table: clear it word by word. */
    for (KX_QUEUE_UNIT &e : q.queue_table)
        write_entry(e, 0, 0, 0);
    clear_written_records(q.buffer, g_written_end); /* the rest was never written */
    g_written_end = 0;
    reset_words(q);
}

extern "C" int data_queue_destroy(void)
{
    std::lock_guard init_lock(g_init_mutex);
    /* a push holds the lock from taking the queue to publishing its record:
     * the queue goes between pushes, never under one */
    std::lock_guard push_lock(g_mutex_rec_push);
    KX_QUEUE_STATUS *st = g_status.exchange(nullptr);
    if (st != nullptr) {
        KXL_CM_Free_CodecBuffer(&st->DataQueue);
        delete st;
    }
    printf("\n>>>>>> DATA QUEUE CLOSEED <<<<<<\n\n");
    return 1;
}

extern "C" int data_queue_get_maxchannel(void) { return g_max_camera_channel.load(); }

extern "C" int data_queue_get_push_wr_idx(void)
{
    std::lock_guard lock(g_mutex_rec_push);
    KX_QUEUE_STATUS *st = kxq::status();
    return st != nullptr ? static_cast<int>(load(st->data_queue->buffer_wr_idx)) : 0;
}

extern "C" int data_queue_push_init(void)
{
    if (kxq::status() != nullptr)
        return 1;
    printf("ERROR. Need to call data_queue_push_init() first!!\n");
    return 0;
}

// ---------------------------------------------------------------------------
// Pushes

extern "C" bool data_queue_push(uint32_t data_offset, uint32_t data_size, uint8_t /*vop_type*/)
{
    if (data_size == 0)
        return false;
    std::lock_guard lock(g_mutex_rec_push);
    KX_QUEUE_STATUS *st = kxq::status();
    if (st == nullptr)
        return false;
    return push_locked(*st->data_queue, data_offset, data_size);
}

extern "C" int data_queue_push_video2(uint8_t *pdata, uint32_t /*data_size*/)
{
    if (pdata == nullptr)
        return 0;
    std::lock_guard lock(g_mutex_rec_push);
    KX_QUEUE_STATUS *st = kxq::status();
    if (st == nullptr)
        return data_queue_push_init();
    KX_DATA_QUEUE &q = *st->data_queue;
    const uint32_t W = load(q.buffer_wr_idx);
    uint8_t *rec = q.buffer + W;
    const std::span<const uint8_t> h(rec, KX_FSH_SIZE);
    if (kx::fsh_get(h, kx::FshField::startcode) != KX_FSH_STARTCODE) {
        printf("Error!!!!!!!!!!!!!!!!!!!!!!!\n");
        return -1;
    }
    const uint32_t len = kx::fsh_get(h, kx::FshField::fshlength);
    const uint32_t payload = kx::fsh_get(h, kx::FshField::v_length) + kx::fsh_get(h, kx::FshField::a_length);
    if (pdata != rec || len < KX_FSH_SIZE + payload || uint64_t{W} + len > KXQ_BUFFER_SIZE) {
        /* the encoder wrote it all the same */
        g_written_end = std::max(g_written_end, static_cast<uint32_t>(std::min<uint64_t>(uint64_t{W} + len, KXQ_BUFFER_SIZE)));
        refuse("encoder", len, W);
        return -1;
    }
    CallbackStart(static_cast<int>(kx::fsh_get(h, kx::FshField::v_ch_id_l)), rec, static_cast<int>(len));
    return push_locked(q, W, len) ? 1 : -1;
}

extern "C" int data_queue_push_video3(uint8_t *pdata, uint32_t data_size, int channel, int codec_type,
                                      int is_keyframe, int resolution, int frame_rate, struct timeval *timestamp,
                                      int /*notify*/)
{
    return push_video_copy(pdata, data_size, channel, codec_type, is_keyframe, resolution, frame_rate, timestamp,
                           nullptr, 0);
}

extern "C" int data_queue_push_video(uint8_t *pdata, uint32_t data_size, int channel, int codec_type,
                                     int is_keyframe, int resolution, int frame_rate, struct timeval *timestamp,
                                     int /*notify*/, uint8_t *pseqbuf, uint32_t seqbufsize)
{
    return push_video_copy(pdata, data_size, channel, codec_type, is_keyframe, resolution, frame_rate, timestamp,
                           pseqbuf, seqbufsize);
}

extern "C" int data_queue_push_audio2(uint8_t *p_audio, int len)
{
    if (p_audio == nullptr)
        return 0;
    std::lock_guard lock(g_mutex_rec_push);
    KX_QUEUE_STATUS *st = kxq::status();
    if (st == nullptr)
        return data_queue_push_init();
    if (len <= 0 || static_cast<uint32_t>(len) > KX_FSH_MAX_A_LENGTH) {
        refuse("audio", static_cast<uint64_t>(len < 0 ? 0 : len) + KX_FSH_SIZE, 0);
        return -1;
    }
    KX_FSH h;
    make_fsh_header_audio(&h, len);
    return push_copy_locked(*st->data_queue, h, std::span<const uint8_t>(p_audio, static_cast<size_t>(len)), {}, -1);
}

extern "C" int data_queue_push_audio(uint8_t *p_audio, int len) { return data_queue_push_audio2(p_audio, len); }

extern "C" void make_fsh_header_video(KX_FSH *kx_fsh, int channel, int length, int resolution, int frame_rate,
                                      int codec_type, int is_keyframe, struct timeval *timestamp)
{
    if (kx_fsh == nullptr)
        return;
    const int ch = channel & 3;
    kx::KX_FSH_FIELDS f;
    f.startcode = KX_FSH_STARTCODE;
    f.version = KX_FSH_VERSION;
    f.ch_seq = g_video_seq[ch].fetch_add(1);
    f.v_ch_id_l = static_cast<uint32_t>(channel) & 0xF;
    f.v_res = static_cast<uint32_t>(resolution);
    f.fshlength = static_cast<uint32_t>(length) + KX_FSH_SIZE;
    if (timestamp != nullptr) {
        f.time = static_cast<uint32_t>(timestamp->tv_sec);
        f.msec = static_cast<uint32_t>(timestamp->tv_usec / 1000);
    }
    f.codec_type = static_cast<uint32_t>(codec_type);
    f.v_length = static_cast<uint32_t>(length);
    f.vop_type = is_keyframe == 1 ? 1 : 0;
    f.fps = static_cast<uint32_t>(frame_rate);
    if (is_keyframe == 1)
        g_key_distance[ch].store(0);
    f.fld_cnt = g_key_distance[ch].fetch_add(1);
    f.fld_split = 1;
    kx::fsh_pack(f, kx::fsh_span(*kx_fsh));
}

extern "C" void make_fsh_header_audio(KX_FSH *pkx_fsh, int audio_length)
{
    if (pkx_fsh == nullptr)
        return;
    timeval now{};
    gettimeofday(&now, nullptr);
    kx::KX_FSH_FIELDS f;
    f.startcode = KX_FSH_STARTCODE;
    f.version = KX_FSH_VERSION;
    f.ch_seq = g_audio_seq.fetch_add(1);
    f.fshlength = static_cast<uint32_t>(audio_length) + KX_FSH_SIZE;
    f.time = static_cast<uint32_t>(now.tv_sec);
    f.msec = static_cast<uint32_t>(now.tv_usec / 1000);
    f.a_length = static_cast<uint32_t>(audio_length);
    kx::fsh_pack(f, kx::fsh_span(*pkx_fsh));
}

// ---------------------------------------------------------------------------
// Push callbacks

extern "C" int callbackRegistry(int index, SML_PUSH_CALLBACK handler, int mode)
{
    if (index < 0 || index > 3)
        return -1;
    g_callback[index].store(mode != 0 ? handler : nullptr);
    return 0;
}

extern "C" int data_queue_push_set_userdata(int index, SML_PUSH_CALLBACK userdata, int mode)
{
    return callbackRegistry(index, userdata, mode);
}

extern "C" int CallbackStart(int index, void *kx_fsh, int size)
{
    if (index < 0 || index > 3)
        return 0;
    SML_PUSH_CALLBACK fn = g_callback[index].load();
    if (fn != nullptr)
        fn(kx_fsh, size, size);
    return 0;
}

extern "C" void data_queue_push_print(int index, uint8_t *write_offset)
{
    if (write_offset == nullptr)
        return;
    const std::span<const uint8_t> h(write_offset, KX_FSH_SIZE);
    if (index != 0 || kx::fsh_get(h, kx::FshField::v_length) < 32 || kx::fsh_get(h, kx::FshField::v_ch_id_l) != 0)
        return;
    uint32_t w[8];
    for (int i = 0; i < 8; i++) {
        const uint8_t *p = write_offset + KX_FSH_SIZE + 4 * i;
        w[i] = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    }
    printf("[%s]:%s=>%08X %08X %08X %08X %08X %08X %08X %08X \n", "PUSH2",
           kx::fsh_get(h, kx::FshField::vop_type) == 1 ? "I" : "P", w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
}

extern "C" uint64_t data_queue_get_refused(void) { return g_refused.load(); }

extern "C" KX_DATA_QUEUE *data_queue_get_memory(void)
{
    KX_QUEUE_STATUS *st = kxq::status();
    return st != nullptr ? st->data_queue : nullptr;
}
