/*
 * kxq_internal.h - what the two halves of the recording queue (kxq.cpp,
 * kxq_pop.cpp) share: the status record and the session records.
 */
#pragma once

#include "kxq.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <sys/time.h>

/* Rate statistics of a session's channel. */
struct KX_TRANSFER_TIME {
    uint32_t frame_cnt = 0;
    uint32_t frame_size = 0;
    struct timeval last_time {};
    uint16_t fps = 0;
    uint16_t kbps = 0;
};

/* One open pop session (tagNET_QUEUE). Its lock is taken for one step of a
 * read or for a reset, never across a wait. */
struct KX_POP_QUEUE {
    std::mutex m;
    uint8_t session_id = 0;
    uint8_t force_i[16] = {};
    uint8_t first_i[16] = {};
    uint32_t channel_mask = 0;
    uint16_t pop_qid = 0;
    uint16_t pre_buff = 0;
    uint8_t flow_control = 0;
    uint32_t gap = 0;
    uint8_t net_queue_reset = 0;
    KX_TRANSFER_TIME transfer_time[16];
};

/* The queue's control record (tagQUEUE_STATUS). A read holds its own
 * reference to the session it works on, so closing a session never pulls
 * the record from under a read in progress. */
struct KX_QUEUE_STATUS {
    KX_DATA_QUEUE *data_queue = nullptr;
    std::shared_ptr<KX_POP_QUEUE> pop_queue[KXQ_MAX_SESSION];
    struct {
        int flag = 0;
        int count = 0;
        std::mutex mutex;
    } pop_pool;
    KX_VE_MEMORY_HANDLE DataQueue{};
};

namespace kxq {

/* The queue, or null. */
KX_QUEUE_STATUS *status();
int max_channel();

inline uint32_t load(const uint32_t &word)
{
    return std::atomic_ref<uint32_t>(const_cast<uint32_t &>(word)).load(std::memory_order_acquire);
}

inline void store(uint32_t &word, uint32_t v)
{
    std::atomic_ref<uint32_t>(word).store(v, std::memory_order_release);
}

inline uint32_t next_entry(uint32_t i) { return i + 1 >= KXQ_TABLE_ENTRIES ? 0 : i + 1; }
inline uint32_t flip_lap(uint32_t m) { return m == 1 ? 2 : 1; }

/* Valid entries between the oldest (vaild_end) and push_id. */
inline uint32_t valid_entries(const KX_DATA_QUEUE &q, uint32_t P, uint32_t V, uint32_t M)
{
    const uint32_t lap = load(q.queue_table[V].loop_cnt);
    if (lap == M || lap == 0)
        return P >= V ? P - V : 0;
    const uint32_t n = P + KXQ_TABLE_ENTRIES - V;
    return n > KXQ_TABLE_ENTRIES ? KXQ_TABLE_ENTRIES : n;
}

} // namespace kxq
