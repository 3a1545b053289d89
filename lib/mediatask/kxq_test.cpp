/*
 * kxq_test.cpp - the recording queue: record placement, the
 * index arithmetic of its table, wrap-around of the ring, pushes that are
 * refused, push callbacks. Built against libmediaqueue alone.
 */
#include "kxl_host.h"
#include "kxq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <sys/resource.h>
#include <sys/time.h>
#include <thread>
#include <vector>

namespace {

using kx::FshField;

// Every test starts with a freshly reset queue and reads its state directly through q, so checks
// compare raw table and index fields and not only return values. q is a plain pointer to the
// queue's block. A test that destroys the queue has to create it again and fetch q anew, or later
// checks read a block that is gone.
class Kxq : public ::testing::Test {
  protected:
    void SetUp() override
    {
        KX_VE_MEMORY_HANDLE h{};
        ASSERT_EQ(data_queue_init(-1, 2, &h), 1);
        q = data_queue_get_memory();
        ASSERT_NE(q, nullptr);
        data_queue_reset();
        // The callback test ends with on_push<0> still set on channel 0, and that function reads
        // g_q. Clearing the four channels here keeps a later test's push from reaching a queue
        // that an earlier TearDown destroyed.
        for (int ch = 0; ch < 4; ch++)
            callbackRegistry(ch, nullptr, 0);
    }
    void TearDown() override { data_queue_destroy(); }

    /* As the hardware encoder does: header and payload at the write
     * position, then the push. The payload starts with a marker. */
    int push_encoded(uint32_t channel, uint32_t payload, bool key, uint32_t marker = 0)
    {
        // The record has to be built exactly at the write position, because data_queue_push_video2
        // takes it in place and copies nothing.
        const uint32_t W = static_cast<uint32_t>(data_queue_get_push_wr_idx());
        uint8_t *rec = q->buffer + W;
        kx::KX_FSH_FIELDS f;
        f.startcode = KX_FSH_STARTCODE;
        f.version = KX_FSH_VERSION;
        f.v_ch_id_l = channel;
        f.fshlength = KX_FSH_SIZE + payload;
        f.v_length = payload;
        f.vop_type = key ? 1 : 0;
        f.fld_split = 1;
        kx::fsh_pack(f, std::span<uint8_t>(rec, KX_FSH_SIZE));
        // A payload under 4 bytes has no room for the marker and goes out without one, so a test
        // that reads markers back must use at least 4.
        if (payload >= 4)
            std::memcpy(rec + KX_FSH_SIZE, &marker, 4);
        return data_queue_push_video2(rec, KX_FSH_SIZE + payload);
    }

    uint32_t wr() const { return q->buffer_wr_idx; }

    KX_DATA_QUEUE *q = nullptr;
};

} // namespace

TEST_F(Kxq, CreatedOnceWithTheBoardLayout)
{
    KX_VE_MEMORY_HANDLE h{};
    // A second init is not an error: it returns 1 again and fills the handle with the block that
    // exists, which is why virAddr must equal q.
    EXPECT_EQ(data_queue_init(-1, 2, &h), 1) << "exists already";
    EXPECT_EQ(h.size, KXQ_MEMORY_SIZE);
    EXPECT_EQ(h.virAddr % 128, 0u);
    EXPECT_EQ(reinterpret_cast<KX_DATA_QUEUE *>(h.virAddr), q);
    // The header is 72 bytes, so a record at 56 has its payload at 56 + 72 = 128. Keeping every
    // start at 56 modulo 128 puts every payload at a multiple of 128 within the buffer.
    EXPECT_EQ(q->buffer_wr_idx, 56u);
    EXPECT_EQ(q->push_id, 0u);
    EXPECT_EQ(q->pop_id, 0u);
    EXPECT_EQ(q->vaild_end, 0u);
    EXPECT_EQ(q->threshold, 0x3100000u);
    EXPECT_EQ(q->queue_loop_cnt, 1u);
    EXPECT_EQ(data_queue_get_maxchannel(), 2);
}

TEST_F(Kxq, FailedCodecMemoryMeansNoQueue)
{
    data_queue_destroy();
    // Only the next allocation fails. The first init below returns 0, and the one at the end of
    // the test succeeds.
    KXL_CM_Host_Fail_Allocs(1);
    KX_VE_MEMORY_HANDLE h{};
    EXPECT_EQ(data_queue_init(-1, 2, &h), 0);
    EXPECT_EQ(data_queue_get_memory(), nullptr);
    uint8_t audio[16] = {};
    EXPECT_EQ(data_queue_push_audio2(audio, 16), 0) << "push before the queue exists";
    EXPECT_FALSE(data_queue_push(56, 100, 0));
    // Leaves a live queue for TearDown, and shows that a failed init does not block a later one.
    EXPECT_EQ(data_queue_init(-1, 2, &h), 1);
    q = data_queue_get_memory();
}

TEST_F(Kxq, PlacementExamples)
{
    /* A 1,000-byte record at 56 makes the next start at
     * 1,208 (1,056 rounded up to 1,152, plus 56). */
    ASSERT_EQ(wr(), 56u);
    ASSERT_TRUE(data_queue_push(56, 1000, 0));
    EXPECT_EQ(wr(), 1208u);
    const KX_QUEUE_UNIT &e = q->queue_table[0];
    EXPECT_EQ(e.data_offset, 56u);
    // data_size is the distance to the next record's start, 1208 - 56 = 1152, not the 1,000 bytes
    // pushed. The true length is in the record's own header.
    EXPECT_EQ(e.data_size, 1152u);
    EXPECT_EQ(e.loop_cnt, 1u);
    EXPECT_EQ(q->push_id, 1u);

    /* {record length, where the next record starts}, worked by hand:
     * next = (start + length) rounded up to 128, plus 56. */
    const std::pair<uint32_t, uint32_t> steps[] = {
        {72, 1336},   /* 1208 + 72 = 1280, a multiple of 128 already */
        {1, 1464},    /* 1337 -> 1408 */
        {128, 1720},  /* 1592 -> 1664 */
        {4168, 5944}, /* an audio record: 1720 + 4168 = 5888 = 46 x 128 */
        {57, 6072},   /* 6001 -> 6016 */
    };
    for (auto [len, next] : steps) {
        const uint32_t at = wr();
        ASSERT_TRUE(data_queue_push(at, len, 0));
        EXPECT_EQ(wr(), next) << len << " bytes at " << at;
        // Each start is a multiple of 128 plus 56. This is the rule that keeps payloads aligned
        // whatever the record lengths are.
        EXPECT_EQ(wr() % 128, 56u);
    }
    EXPECT_EQ(q->push_id, 6u);
    EXPECT_EQ(q->vaild_end, 0u);
}

TEST_F(Kxq, ZeroSizeAndBadStartCodeChangeNothing)
{
    ASSERT_EQ(push_encoded(0, 100, true), 1);
    const uint32_t w = wr(), p = q->push_id;
    EXPECT_FALSE(data_queue_push(w, 0, 0));
    EXPECT_EQ(wr(), w);
    EXPECT_EQ(q->push_id, p);

    // The bad header is written at the current write position. As the refused push moves nothing,
    // the next push_encoded builds its record over the same bytes.
    uint8_t *rec = q->buffer + w;
    std::memset(rec, 0x11, KX_FSH_SIZE);
    EXPECT_EQ(data_queue_push_video2(rec, 200), -1);
    EXPECT_EQ(wr(), w);
    EXPECT_EQ(q->push_id, p);
    EXPECT_EQ(push_encoded(1, 100, false), 1) << "later pushes still work";
    EXPECT_EQ(q->push_id, p + 1);
    // The result codes differ: 1 is taken, 0 means there was nothing to work with (null record
    // here, no queue in FailedCodecMemoryMeansNoQueue), and -1 is a record that was refused.
    EXPECT_EQ(data_queue_push_video2(nullptr, 10), 0);
}

TEST_F(Kxq, RecordsThatDoNotFitAreRefusedWholeAndCounted)
{
    // Compared as a difference, so the test does not depend on what the counter held before.
    const uint64_t refused = data_queue_get_refused();
    const uint32_t w = wr();
    std::vector<uint8_t> big(600000, 0x5A);
    // A known pattern at the write position shows whether a refused push wrote even part of a
    // header or payload before it gave up.
    std::memset(q->buffer + w, 0xC3, 1024);

    /* More video than the 19-bit v_length holds. */
    EXPECT_EQ(data_queue_push_video3(big.data(), 600000, 0, 1, 1, 0, 30, nullptr, 0), -1);
    /* Sequence parameters pushing it over. */
    EXPECT_EQ(data_queue_push_video(big.data(), KX_FSH_MAX_V_LENGTH, 0, 1, 1, 0, 30, nullptr, 0, big.data(), 10), -1);
    /* More audio than the 13-bit a_length holds. */
    EXPECT_EQ(data_queue_push_audio2(big.data(), 9000), -1);
    EXPECT_EQ(data_queue_push_audio2(big.data(), -5), -1);
    // Two video and two audio pushes were refused, the negative audio length among them.
    EXPECT_EQ(data_queue_get_refused(), refused + 4);
    EXPECT_EQ(wr(), w);
    EXPECT_EQ(q->push_id, 0u);
    for (int i = 0; i < 1024; i++)
        ASSERT_EQ(q->buffer[w + i], 0xC3) << "nothing written at " << i;

    /* An encoder record whose lengths contradict each other. */
    uint8_t *rec = q->buffer + w;
    kx::KX_FSH_FIELDS f;
    f.startcode = KX_FSH_STARTCODE;
    f.fshlength = 100;
    f.v_length = 500;
    kx::fsh_pack(f, std::span<uint8_t>(rec, KX_FSH_SIZE));
    // 100 bytes less the 72-byte header leave 28 for the payload, while v_length claims 500.
    EXPECT_EQ(data_queue_push_video2(rec, 100), -1);
    /* A record not at the write position. */
    f.v_length = 28;
    kx::fsh_pack(f, std::span<uint8_t>(rec, KX_FSH_SIZE));
    EXPECT_EQ(data_queue_push_video2(rec + 128, 100), -1);
    /* A table entry reaching past the buffer. */
    EXPECT_FALSE(data_queue_push(KXQ_BUFFER_SIZE - 100, 200, 0));
    EXPECT_EQ(data_queue_get_refused(), refused + 7);
    EXPECT_EQ(q->push_id, 0u);

    /* The largest records that fit are taken. */
    EXPECT_EQ(data_queue_push_video3(big.data(), KX_FSH_MAX_V_LENGTH, 0, 1, 1, 0, 30, nullptr, 0), 1);
    EXPECT_EQ(data_queue_push_audio2(big.data(), KX_FSH_MAX_A_LENGTH), 1);
    EXPECT_EQ(q->push_id, 2u);
}

TEST_F(Kxq, TenThousandAndFirstRecordDropsTheOldestEntry)
{
    // Each 100-byte record takes 256 bytes (56 + 100 = 156, up to 256, plus 56 gives 312), so
    // 10,000 of them use about 2.5 MB. The table wraps here while the buffer is far from its
    // threshold.
    for (uint32_t i = 0; i < KXQ_TABLE_ENTRIES; i++)
        ASSERT_TRUE(data_queue_push(wr(), 100, 0));
    // push_id and vaild_end are now both 0 with the table full. Only the lap marker tells this
    // state from others: entry 0 still carries 1 while the queue is at 2.
    EXPECT_EQ(q->push_id, 0u) << "push_id wrapped";
    EXPECT_EQ(q->queue_loop_cnt, 2u) << "the lap marker flipped";
    EXPECT_EQ(q->vaild_end, 0u);
    const uint32_t w = wr();
    ASSERT_TRUE(data_queue_push(w, 100, 0));
    EXPECT_EQ(q->queue_table[0].data_offset, w) << "the oldest entry's place";
    EXPECT_EQ(q->queue_table[0].loop_cnt, 2u);
    // The reused entry held the oldest record, so the valid range has to move on by one even
    // though that record's bytes in the buffer were not overwritten.
    EXPECT_EQ(q->vaild_end, 1u);
    EXPECT_EQ(q->push_id, 1u);
    EXPECT_EQ(q->queue_table[1].data_offset, 312u) << "the next oldest is still there (100 bytes take 256)";
}

TEST_F(Kxq, WrapAtTheThresholdDropsTheRecordsBehind)
{
    /* 1 MB records: the 50th reaches the threshold. */
    const uint32_t len = 1000000;
    int n = 0;
    while (true) {
        const uint32_t at = wr();
        // The header is taken off the payload, so the whole record is 1,000,000 bytes and its slot
        // 1,000,064.
        ASSERT_EQ(push_encoded(0, len - KX_FSH_SIZE, n % 10 == 0, static_cast<uint32_t>(n)), 1);
        n++;
        // The record that reaches the threshold is still stored whole where it starts. Only the
        // write position after it goes back to 56, so no record is split across the end of the
        // buffer.
        if (wr() == 56u) {
            EXPECT_GE(at + q->queue_table[q->push_id - 1].data_size, KXQ_THRESHOLD);
            break;
        }
        ASSERT_LT(wr(), KXQ_THRESHOLD);
    }
    const uint32_t entries = q->push_id;
    EXPECT_EQ(q->vaild_end, 0u) << "nothing overwritten yet";
    /* The first record of the second lap covers the first of the first lap. */
    ASSERT_EQ(push_encoded(1, len - KX_FSH_SIZE, true, 999), 1);
    EXPECT_EQ(q->vaild_end, 1u);
    EXPECT_EQ(q->push_id, entries + 1);
    // The buffer and the table wrap independently: the record is back at offset 56, but its entry
    // simply follows the previous one.
    EXPECT_EQ(q->queue_table[entries].data_offset, 56u);
}

TEST_F(Kxq, ManyLapsKeepEveryValidRecordIntact)
{
    /* Random record sizes over several laps of the ring and of the table;
     * after every push, each valid entry must still point at the record
     * that was entered for it, and the valid records must not overlap. */
    std::mt19937 rng(5210);
    std::uniform_int_distribution<uint32_t> pick(0, 99);
    std::map<uint32_t, uint32_t> marker_of_entry;
    uint32_t marker = 1;
    uint64_t bytes = 0;
    // Both bounds must be met: the bytes force laps of the buffer, and the record count takes the
    // table past its 10,000 entries.
    while (bytes < 3ull * KXQ_BUFFER_SIZE || marker < 12000) {
        const uint32_t r = pick(rng);
        // About 70 % of payloads are 4 to 2,557 bytes, 25 % are 4,096 and 5 % are 955,000 to
        // 991,000. The smallest is 4, so each record carries its marker.
        const uint32_t payload = r < 70 ? 4 + r * 37 : (r < 95 ? 4096 : 100000 + r * 9000);
        // Read before the push, because push_id names the entry the next record will use and moves
        // on once it is entered.
        const uint32_t entry = q->push_id;
        ASSERT_EQ(push_encoded(marker % 2, payload, r % 7 == 0, marker), 1);
        marker_of_entry[entry] = marker++;
        bytes += payload + KX_FSH_SIZE;
        ASSERT_LT(wr(), KXQ_THRESHOLD);

        const uint32_t P = q->push_id, V = q->vaild_end, M = q->queue_loop_cnt;
        const uint32_t lap = q->queue_table[V].loop_cnt;
        // If the oldest valid entry has the current lap marker, the valid range is V to P.
        // Otherwise it runs over the table's end: P = 5 and V = 9,000 give 5 + 10,000 - 9,000 =
        // 1,005 entries. This needs at least one push, since a reset leaves entry 0 with marker 0,
        // which would count as a full table.
        const uint32_t count = lap == M ? P - V : P + KXQ_TABLE_ENTRIES - V;
        ASSERT_LE(count, KXQ_TABLE_ENTRIES);
        if (marker % 17 != 0)
            continue; /* the full walk now and then */
        std::vector<std::pair<uint32_t, uint32_t>> spans;
        for (uint32_t k = 0, i = V; k < count; k++, i = (i + 1) % KXQ_TABLE_ENTRIES) {
            const KX_QUEUE_UNIT &e = q->queue_table[i];
            const uint8_t *rec = q->buffer + e.data_offset;
            const std::span<const uint8_t> h(rec, KX_FSH_SIZE);
            ASSERT_EQ(kx::fsh_get(h, FshField::startcode), KX_FSH_STARTCODE) << "entry " << i;
            const uint32_t len = kx::fsh_get(h, FshField::fshlength);
            ASSERT_LE(e.data_offset + len, KXQ_BUFFER_SIZE);
            // The 56 added after rounding leaves at least 56 spare bytes in each slot, so the
            // comparison is strict.
            ASSERT_LT(len, e.data_size) << "the slot holds the record";
            uint32_t m;
            std::memcpy(&m, rec + KX_FSH_SIZE, 4);
            ASSERT_EQ(m, marker_of_entry[i]) << "entry " << i << " was overwritten while valid";
            spans.emplace_back(e.data_offset, e.data_offset + len);
        }
        // Once sorted by start, only neighbours need comparing. The ends are exclusive, so
        // touching spans are allowed.
        std::sort(spans.begin(), spans.end());
        for (size_t k = 1; k < spans.size(); k++)
            ASSERT_LE(spans[k - 1].second, spans[k].first) << "valid records overlap";
    }
    EXPECT_GT(marker, KXQ_TABLE_ENTRIES) << "the table wrapped too";
}

TEST_F(Kxq, ResetEmptiesTheQueue)
{
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(push_encoded(0, 500, i == 0), 1);
    data_queue_reset();
    EXPECT_EQ(q->buffer_wr_idx, 56u);
    EXPECT_EQ(q->push_id, 0u);
    EXPECT_EQ(q->vaild_end, 0u);
    EXPECT_EQ(q->queue_loop_cnt, 1u);
    // Laps are marked 1 and 2, so 0 stands for an entry not written since the reset.
    EXPECT_EQ(q->queue_table[0].loop_cnt, 0u);
    EXPECT_EQ(q->queue_table[0].data_offset, 0u);
    EXPECT_EQ(q->buffer[56], 0);
    ASSERT_EQ(push_encoded(0, 500, true), 1);
    EXPECT_EQ(q->queue_table[0].data_offset, 56u);
}

TEST_F(Kxq, PushesWhileTheQueueIsDestroyedAndMadeAgainNeverTouchItsFreedMemory)
{
    /* the media threads push audio and video while the media layer shuts
     * down and starts again: a push either finds the queue or finds none */
    std::atomic<bool> stop{false};
    std::atomic<long> pushed{0};
    std::vector<std::thread> pushers;
    for (int t = 0; t < 2; t++)
        pushers.emplace_back([&, t] {
            std::vector<uint8_t> data(2000, static_cast<uint8_t>(t));
            struct timeval tv = {1700000000, 0};
            while (!stop.load()) {
                int rc = t == 0 ? data_queue_push_audio2(data.data(), 1000)
                                : data_queue_push_video3(data.data(), 2000, 0, 1, 1, 1, 27, &tv, 0);
                // A result of 0 is expected while no queue exists, so only pushes that were taken
                // are counted.
                if (rc == 1)
                    pushed++;
                data_queue_get_push_wr_idx();
            }
        });
    /* each queue takes pushes before it goes (a bound for a loaded host) */
    auto took_a_push = [&](long before) {
        // Waits at most 5,000 sleeps of 1 ms, so a stalled pusher fails the test instead of
        // hanging it.
        for (int i = 0; i < 5000 && pushed.load() == before; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return pushed.load() != before;
    };
    bool every_queue_pushed = true;
    for (int round = 0; round < 20; round++) {
        // The wait stands left of && so that it runs in every round, even after an earlier round
        // has failed.
        every_queue_pushed = took_a_push(pushed.load()) && every_queue_pushed;
        data_queue_destroy();
        KX_VE_MEMORY_HANDLE h{};
        // Leaves the loop rather than asserting: an ASSERT would return with the pusher threads
        // still joinable, and destroying those ends the program.
        if (data_queue_init(-1, 2, &h) != 1)
            break;
    }
    stop.store(true);
    for (std::thread &t : pushers)
        t.join();
    EXPECT_TRUE(every_queue_pushed);
    // The q from SetUp pointed at the first of the destroyed queues.
    q = data_queue_get_memory();
}

TEST_F(Kxq, ResetAtARecordingStartFindsTheMemoryInPlace)
{
    /* A reset empties the 52 MB block; what was never written is zero
     * already and stays untouched. When the reset was the first to touch
     * those pages, it held the encoders and the record manager for seconds
     * on a busy machine. Counted in page faults of this thread, not in
     * time; the records written before it are cleared all the same
     * (ResetEmptiesTheQueue). */
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer's shadow memory adds page faults of its own";
#endif
    // A new block is needed, because the queue from SetUp has already been through a reset.
    data_queue_destroy();
    KX_VE_MEMORY_HANDLE h{};
    ASSERT_EQ(data_queue_init(-1, 2, &h), 1);
    q = data_queue_get_memory();
    rusage before{}, after{};
    // RUSAGE_THREAD counts the calling thread alone, so faults of other threads do not disturb the
    // bound.
    ASSERT_EQ(getrusage(RUSAGE_THREAD, &before), 0);
    data_queue_reset();
    ASSERT_EQ(getrusage(RUSAGE_THREAD, &after), 0);
    const long faults = (after.ru_minflt - before.ru_minflt) + (after.ru_majflt - before.ru_majflt);
    // Touching the whole block would cost about 13,000 faults with 4 KB pages, so 64 leaves room
    // for incidental ones and still catches a reset that walks the memory.
    EXPECT_LT(faults, 64) << "pages of the queue first touched by a reset (the block has "
                          << KXQ_MEMORY_SIZE / 4096 << ")";
}

namespace {

struct CallbackLog {
    int calls = 0;
    int size = 0, size2 = 0;
    uint32_t push_id_seen = 0;
    void *record = nullptr;
};
CallbackLog g_log[4];
KX_DATA_QUEUE *g_q = nullptr;

// The callback receives no channel or context argument, so the channel is built into the function
// as a template parameter and selects the log.
template <int Ch>
int32_t on_push(void *record, int32_t size, int32_t size2)
{
    CallbackLog &l = g_log[Ch];
    l.calls++;
    l.size = size;
    l.size2 = size2;
    l.record = record;
    // Must be read inside the callback, since push_id has moved on by the time the push returns.
    // g_q therefore has to be set before the first push.
    l.push_id_seen = g_q->push_id;
    /* The callback may stamp the header (the text-record index). */
    kx::fsh_set(std::span<uint8_t>(static_cast<uint8_t *>(record), KX_FSH_SIZE), FshField::reserved, 1234);
    return 0;
}

} // namespace

TEST_F(Kxq, VideoPushesCallTheirChannelsCallbackBeforePublishing)
{
    g_q = q;
    for (auto &l : g_log)
        l = CallbackLog{};
    data_queue_push_set_userdata(0, on_push<0>, 1);
    data_queue_push_set_userdata(1, on_push<1>, 1);

    const uint32_t w = wr();
    ASSERT_EQ(push_encoded(1, 300, true), 1);
    EXPECT_EQ(g_log[0].calls, 0);
    EXPECT_EQ(g_log[1].calls, 1);
    // 72 bytes of header plus 300 of payload.
    EXPECT_EQ(g_log[1].size, 372);
    EXPECT_EQ(g_log[1].size2, 372);
    EXPECT_EQ(g_log[1].record, q->buffer + w);
    EXPECT_EQ(g_log[1].push_id_seen, 0u) << "not yet visible to readers";
    // The callback got the address inside the ring and not a copy, so its stamp is part of the
    // record before readers can see it.
    EXPECT_EQ(kx::fsh_get(std::span<const uint8_t>(q->buffer + w, KX_FSH_SIZE), FshField::reserved), 1234u);

    uint8_t audio[4096] = {};
    ASSERT_EQ(data_queue_push_audio2(audio, 4096), 1);
    EXPECT_EQ(g_log[0].calls + g_log[1].calls, 1) << "audio calls no push callback";

    uint8_t frame[100] = {};
    ASSERT_EQ(data_queue_push_video3(frame, 100, 0, 1, 0, 1, 30, nullptr, 0), 1);
    EXPECT_EQ(g_log[0].calls, 1);

    // A last argument of 0 removes the callback even though a function is passed.
    data_queue_push_set_userdata(1, on_push<1>, 0);
    ASSERT_EQ(push_encoded(1, 300, false), 1);
    EXPECT_EQ(g_log[1].calls, 1) << "cleared";
}

TEST_F(Kxq, CopiedRecordsCarryTheirHeaders)
{
    std::vector<uint8_t> frame(5000, 0x42);
    std::vector<uint8_t> sps(23, 0x67);
    timeval tv{1700000000, 456789};
    ASSERT_EQ(data_queue_push_video(frame.data(), 5000, 2, 1, 1, 1, 27, &tv, 0, sps.data(), 23), 1);
    ASSERT_EQ(data_queue_push_video3(frame.data(), 4000, 2, 1, 0, 1, 27, &tv, 0), 1);
    ASSERT_EQ(data_queue_push_video3(frame.data(), 3000, 2, 1, 0, 1, 27, &tv, 0), 1);
    uint8_t audio[4096];
    std::memset(audio, 7, sizeof audio);
    ASSERT_EQ(data_queue_push_audio2(audio, 4096), 1);
    ASSERT_EQ(data_queue_push_audio(audio, 2048), 1);

    // SetUp reset the queue, so the n-th push of this test is table entry n, counted from 0.
    auto header = [&](int i) {
        return kx::fsh_unpack(std::span<const uint8_t>(q->buffer + q->queue_table[i].data_offset, KX_FSH_SIZE));
    };
    const kx::KX_FSH_FIELDS k = header(0);
    EXPECT_EQ(k.startcode, KX_FSH_STARTCODE);
    EXPECT_EQ(k.version, KX_FSH_VERSION);
    EXPECT_EQ(k.v_ch_id_l, 2u);
    EXPECT_EQ(k.v_res, 1u);
    EXPECT_EQ(k.v_length, 5023u) << "sequence parameters count in v_length";
    // 5,000 frame bytes and 23 of sequence parameters make 5,023, and the 72-byte header brings
    // the record to 5,095.
    EXPECT_EQ(k.fshlength, 5095u);
    EXPECT_EQ(k.time, 1700000000u);
    // 456,789 microseconds are cut to whole milliseconds, not rounded up to 457.
    EXPECT_EQ(k.msec, 456u);
    EXPECT_EQ(k.vop_type, 1u);
    EXPECT_EQ(k.fps, 27u);
    EXPECT_EQ(k.fld_cnt, 0u);
    EXPECT_EQ(k.fld_split, 1u);
    EXPECT_EQ(k.codec_type, 1u);
    EXPECT_EQ(q->buffer[q->queue_table[0].data_offset + 72], 0x67) << "sequence parameters first";
    EXPECT_EQ(q->buffer[q->queue_table[0].data_offset + 72 + 23], 0x42);
    const kx::KX_FSH_FIELDS p1 = header(1), p2 = header(2);
    // fld_cnt counts frames since the last key frame: 0 on the key frame, then 1 and 2.
    EXPECT_EQ(p1.fld_cnt, 1u);
    EXPECT_EQ(p2.fld_cnt, 2u);
    // ch_seq is 8 bits wide and goes from 255 to 0. Comparing against the key frame's value avoids
    // assuming where the counter starts.
    EXPECT_EQ(p1.ch_seq, (k.ch_seq + 1) & 0xFF);
    EXPECT_EQ(p2.ch_seq, (k.ch_seq + 2) & 0xFF);
    EXPECT_EQ(p1.v_length, 4000u) << "no sequence parameters on other frames";
    const kx::KX_FSH_FIELDS a = header(3), b = header(4);
    EXPECT_EQ(a.a_length, 4096u);
    EXPECT_EQ(a.v_length, 0u);
    EXPECT_EQ(a.v_ch_id_l, 0u);
    EXPECT_EQ(a.fld_split, 0u);
    EXPECT_EQ(a.fshlength, 4168u);
    // The two records came in through data_queue_push_audio2 and data_queue_push_audio, and they
    // still number consecutively.
    EXPECT_EQ(b.ch_seq, (a.ch_seq + 1) & 0xFF) << "one counter for audio";
    EXPECT_GT(a.time, 1600000000u) << "audio time from the clock";
}
