/*
 * kxq_pop_test.cpp - the queue side of the pop sessions:
 * the pre-buffer, key-frame starts, masks, blank frames, the lag check
 * and its forced key frame, and that a read never returns a record it
 * skipped or found bad. Built against libmediaqueue alone, which takes
 * 30 frames per second for each of the two channels and no audio.
 */
#include "kxq.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

using kx::FshField;
using Clock = std::chrono::steady_clock;

struct Popped {
    unsigned long slot = 0;
    uint8_t *rec = nullptr;
    kx::KX_FSH_FIELDS h;
    uint32_t marker = 0;
};

class KxqPop : public ::testing::Test {
  protected:
    void SetUp() override
    {
        KX_VE_MEMORY_HANDLE h{};
        ASSERT_EQ(data_queue_init(-1, 2, &h), 1);
        q = data_queue_get_memory();
        data_queue_reset();
        data_queue_pop_rearm_first_reset();
    }
    void TearDown() override
    {
        for (int i = 0; i < KXQ_MAX_SESSION; i++)
            data_queue_close_pop(i);
        data_queue_destroy();
    }

    /* A video record of channel ch with a marker in its payload. */
    void video(uint32_t ch, bool key, uint32_t marker, uint32_t sec = 0, uint32_t usec = 0)
    {
        uint8_t payload[64] = {};
        std::memcpy(payload, &marker, 4);
        timeval tv{static_cast<time_t>(sec), static_cast<suseconds_t>(usec)};
        ASSERT_EQ(data_queue_push_video3(payload, sizeof payload, static_cast<int>(ch), 1, key ? 1 : 0, 1, 30, &tv, 0),
                  1);
    }
    void audio(uint32_t marker)
    {
        uint8_t block[256] = {};
        std::memcpy(block, &marker, 4);
        ASSERT_EQ(data_queue_push_audio2(block, sizeof block), 1);
    }
    /* Seconds of recording: 30 frames a second on channels 0 and 1 (key
     * frames every 30, channel 1 a half GOP later). */
    void record_seconds(uint32_t from, uint32_t seconds)
    {
        for (uint32_t s = from; s < from + seconds; s++) {
            for (uint32_t f = 0; f < 30; f++) {
                video(0, f == 0, next_marker++, s, f * 33333);
                video(1, f == 15, next_marker++, s, f * 33333 + 100);
            }
        }
    }

    Popped pop(int sid)
    {
        Popped p;
        p.slot = data_queue_pop(sid, &p.rec, 0);
        if (p.slot != 0) {
            p.h = kx::fsh_unpack(std::span<const uint8_t>(p.rec, KX_FSH_SIZE));
            std::memcpy(&p.marker, p.rec + KX_FSH_SIZE, 4);
        }
        return p;
    }

    KXQ_SESSION_INFO info(int sid)
    {
        KXQ_SESSION_INFO i{};
        EXPECT_EQ(data_queue_get_session_info(sid, &i), 0);
        return i;
    }

    /* Opens sessions until the one with id sid exists. */
    void open_until(int sid, uint32_t mask = 0x3)
    {
        for (;;) {
            const int id = data_queue_create_pop(mask);
            ASSERT_GE(id, 0);
            if (id == sid)
                return;
        }
    }

    KX_DATA_QUEUE *q = nullptr;
    uint32_t next_marker = 1;
};

} // namespace

TEST(KxqPreBuffer, EntriesFromTheRates)
{
    struct Case {
        int session, first;
        float front, rear;
        unsigned audio;
        int expect;
        const char *why;
    } cases[] = {
        {1, 0, 30, 30, 8, 748, "event session: 11 s of 30 + 30 + 8"},
        {0, 1, 30, 30, 8, 1360, "first placement of session 0: 20 s"},
        {0, 0, 30, 30, 8, 68, "later placements of session 0: 1 s"},
        {2, 0, 30, 30, 8, 68, "other sessions: 1 s"},
        {1, 1, 30, 30, 8, 748, "the first-reset rule is session 0's only"},
        {3, 0, 29.5f, 0.4f, 0, 30, "rounding is to the nearest, halves up"},
        {3, 0, 27.49f, 29.5f, 10, 67, "27 + 30 + 10"},
        {1, 0, 500, 500, 0, 9999, "never a whole table"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(data_queue_prebuffer_entries(c.session, c.first, c.front, c.rear, c.audio), c.expect) << c.why;
}

TEST_F(KxqPop, EventSessionStartsElevenSecondsBackAtAKeyFrame)
{
    record_seconds(0, 20);
    open_until(1);
    data_queue_pop_reset(1, 1);
    const uint32_t P = q->push_id;
    const KXQ_SESSION_INFO i = info(1);
    EXPECT_EQ(i.pre_buff, 660) << "11 x (30 + 30), this library alone";
    EXPECT_EQ(i.pop_qid, P - 660);
    EXPECT_EQ(i.force_i[0], 1);
    EXPECT_EQ(i.force_i[1], 1);

    /* The first record of each channel handed out is a key frame. */
    bool seen[2] = {false, false};
    uint32_t first_time = 0;
    int delivered = 0;
    for (;;) {
        Popped p = pop(1);
        if (p.slot == 0)
            break;
        delivered++;
        const uint32_t ch = p.h.v_ch_id_l;
        if (!seen[ch]) {
            EXPECT_EQ(p.h.vop_type, 1u) << "channel " << ch << " starts at a key frame";
            seen[ch] = true;
            if (ch == 0)
                first_time = p.h.time;
        }
    }
    EXPECT_TRUE(seen[0] && seen[1]);
    /* 660 entries back from 1,200 is entry 540, channel 0's key frame of
     * second 9, taken as handed out: reading starts just after it, and
     * channel 0 resumes at its next key frame, second 10 (the newest
     * records are from second 19). Of the 659 entries read, channel 0
     * skips 29 frames and channel 1 skips 15 before their key frames. */
    EXPECT_EQ(first_time, 10u);
    EXPECT_EQ(delivered, 659 - 29 - 15);
}

TEST_F(KxqPop, FirstPlacementOfSessionZeroGoesTwentySecondsBack)
{
    record_seconds(0, 25);
    ASSERT_EQ(data_queue_create_pop(0x1), 0);
    Popped p = pop(0); /* a new session is placed at its first read */
    ASSERT_NE(p.slot, 0u);
    EXPECT_EQ(info(0).pre_buff, 1200);
    EXPECT_EQ(p.h.vop_type, 1u);
    EXPECT_EQ(p.h.time, 6u) << "1,500 - 1,200 = entry 300; the next key frame of channel 0 is second 6's";
    data_queue_pop_reset(0, 1);
    EXPECT_EQ(info(0).pre_buff, 60) << "later placements: one second";
}

TEST_F(KxqPop, FewerValidEntriesThanThePreBuffer)
{
    for (uint32_t i = 0; i < 100; i++)
        video(0, i % 10 == 0, i);
    open_until(1);
    data_queue_pop_reset(1, 1);
    const KXQ_SESSION_INFO i = info(1);
    EXPECT_EQ(i.pre_buff, 100);
    EXPECT_EQ(i.pop_qid, 9999) << "the entry before the oldest valid one";
    Popped p = pop(1);
    ASSERT_NE(p.slot, 0u);
    EXPECT_EQ(p.marker, 0u) << "the oldest record, the first key frame, is read";
}

TEST_F(KxqPop, EmptyQueueReadsTheNextRecordWritten)
{
    ASSERT_EQ(data_queue_create_pop(0x1), 0);
    const auto t0 = Clock::now();
    EXPECT_EQ(pop(0).slot, 0u);
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_GT(secs, 0.9) << "100 waits of 10 ms"; /* never fewer; more on a busy machine */
    video(0, true, 77);
    Popped p = pop(0);
    ASSERT_NE(p.slot, 0u);
    EXPECT_EQ(p.marker, 77u);
}

TEST_F(KxqPop, AudioFlowsWhileWaitingForAKeyFrame)
{
    open_until(2, 0x1);
    video(0, false, 1);
    data_queue_pop_reset(2, 1); /* placed now: waiting for channel 0's key frame */
    video(0, false, 2);
    audio(3);
    video(1, true, 4); /* channel 1 is not in the mask */
    video(0, false, 5);
    video(0, true, 6);
    audio(7);
    video(0, false, 8);
    std::vector<uint32_t> got;
    std::vector<uint32_t> net_skip;
    for (Popped p = pop(2); p.slot != 0; p = pop(2)) {
        got.push_back(p.marker);
        net_skip.push_back(kx::fsh_get(std::span<const uint8_t>(p.rec, KX_FSH_SIZE), FshField::net_skip));
        if (got.size() == 4)
            break;
    }
    EXPECT_EQ(got, (std::vector<uint32_t>{3, 6, 7, 8}));
    EXPECT_EQ(net_skip, (std::vector<uint32_t>{1, 0, 0, 0})) << "audio before the first key frame is marked";
}

TEST_F(KxqPop, BlankFramesReachSessionZeroOnly)
{
    ASSERT_EQ(data_queue_create_pop(0x1), 0);
    ASSERT_EQ(data_queue_create_pop(0x1), 1);
    data_queue_pop_reset(0, 1);
    data_queue_pop_reset(1, 1);
    video(0, true, 1);
    const uint32_t blank_entry = q->push_id;
    video(0, false, 2);
    kx::fsh_set(std::span<uint8_t>(q->buffer + q->queue_table[blank_entry].data_offset, KX_FSH_SIZE),
                FshField::blank_l, 1);
    video(0, false, 3);
    EXPECT_EQ(pop(0).marker, 1u);
    EXPECT_EQ(pop(0).marker, 2u) << "session 0 takes the blank frame";
    EXPECT_EQ(pop(1).marker, 1u);
    EXPECT_EQ(pop(1).marker, 3u) << "session 1 skips it";
}

TEST_F(KxqPop, ReadNeverReturnsARecordItSkippedOrFoundBad)
{
    open_until(3, 0x1);
    video(0, true, 0);
    video(0, true, 1);
    data_queue_pop_reset(3, 1); /* two valid entries: reading starts at the first */
    /* Entries a read must step over. */
    video(0, false, 2);
    const uint32_t bad_start = q->push_id - 1;
    video(0, false, 3);
    const uint32_t bad_length = q->push_id - 1;
    video(0, false, 4);
    const uint32_t bad_slot = q->push_id - 1;
    video(0, false, 5);
    std::memset(q->buffer + q->queue_table[bad_start].data_offset, 0, 4);
    kx::fsh_set(std::span<uint8_t>(q->buffer + q->queue_table[bad_length].data_offset, KX_FSH_SIZE),
                FshField::fshlength, 0xFFFFF);
    q->queue_table[bad_slot].data_size = 0;
    EXPECT_EQ(pop(3).marker, 0u);
    EXPECT_EQ(pop(3).marker, 1u);
    EXPECT_EQ(pop(3).marker, 5u) << "the three bad records are stepped over";

    /* Over a hundred available records that the session must all skip
     * (video of a channel it does not want): no record comes back. */
    for (uint32_t i = 0; i < 150; i++)
        video(1, i == 0, 100 + i);
    const auto t0 = Clock::now();
    uint8_t *raw = nullptr;
    EXPECT_EQ(data_queue_pop(3, &raw, 0), 0u);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 0.5) << "no waiting: they were there";
    /* And waiting for a key frame, frames that are not one are never returned. */
    for (uint32_t i = 0; i < 150; i++)
        video(0, false, 300 + i);
    data_queue_pop_reset(3, 1);
    EXPECT_EQ(data_queue_pop(3, &raw, 0), 0u);
    video(0, true, 999);
    Popped p = pop(3);
    EXPECT_EQ(p.marker, 999u);
}

/* 12,000 records of channel 0 (key frames every 30): the table has
 * wrapped and dropped its oldest entries, so the lag check is on. Entry e
 * then holds record e + 10,000 below push_id (2,000) and record e above. */
TEST_F(KxqPop, LaggingFarBehindReplacesTheReadPoint)
{
    for (uint32_t i = 0; i < 12000; i++)
        video(0, i % 30 == 0, i);
    ASSERT_EQ(q->push_id, 2000u);
    ASSERT_EQ(q->vaild_end, 2000u);
    open_until(2, 0x1);
    data_queue_pop_reset(2, 1);
    ASSERT_EQ(info(2).pre_buff, 60);
    /* Back at the oldest records: 99 % of the valid entries lie ahead. */
    data_queue_set_popid(2, 2099);
    Popped p = pop(2);
    ASSERT_NE(p.slot, 0u);
    EXPECT_EQ(p.marker, 2100u) << "the current entry is still examined";
    EXPECT_EQ(info(2).net_queue_reset, 1) << "placed anew at the next read";
    p = pop(2);
    ASSERT_NE(p.slot, 0u);
    EXPECT_GE(p.marker, 12000u - 60u) << "one second back from the newest";
    EXPECT_EQ(p.h.vop_type, 1u);
}

TEST_F(KxqPop, LaggingBehindForcesAKeyFrame)
{
    for (uint32_t i = 0; i < 12000; i++)
        video(0, i % 30 == 0, i);
    open_until(4, 0x1);
    data_queue_pop_reset(4, 1);
    ASSERT_GE(pop(4).marker, 11940u); /* its key frame ends the placement's wait */
    /* 85 % of the valid entries ahead (8,524 of 10,000): the channel
     * waits for its next key frame. */
    data_queue_set_popid(4, 3475);
    Popped p = pop(4);
    ASSERT_NE(p.slot, 0u);
    EXPECT_EQ(p.h.vop_type, 1u) << "video resumes at the next key frame";
    EXPECT_EQ(p.marker, 3480u);
    EXPECT_EQ(info(4).net_queue_reset, 0);
    EXPECT_EQ(info(4).gap, 8520u);
}

TEST_F(KxqPop, SessionsFiveToNineAreNeverMovedByTheLagCheck)
{
    for (uint32_t i = 0; i < 12000; i++)
        video(0, i % 30 == 0, i);
    open_until(5, 0x1);
    data_queue_pop_reset(5, 1);
    data_queue_set_popid(5, 2099);
    EXPECT_EQ(pop(5).marker, 2100u);
    EXPECT_EQ(pop(5).marker, 2101u);
    EXPECT_EQ(info(5).net_queue_reset, 0);
}

TEST_F(KxqPop, YoungQueueNeverMovesAReaderBack)
{
    /* Nothing dropped yet: a reader at the oldest entry is not lagging,
     * and every record reaches it once. */
    ASSERT_EQ(data_queue_create_pop(0x1), 0);
    data_queue_pop_reset(0, 1);
    for (uint32_t i = 0; i < 300; i++)
        video(0, i % 30 == 0, i);
    for (uint32_t i = 0; i < 300; i++) {
        Popped p = pop(0);
        ASSERT_EQ(p.marker, i);
        ASSERT_EQ(info(0).net_queue_reset, 0);
    }
}

TEST_F(KxqPop, FollowsTheWritersAcrossTableLaps)
{
    open_until(6, 0x3);
    video(0, true, 0);
    data_queue_pop_reset(6, 1);
    ASSERT_EQ(pop(6).marker, 0u) << "the one record before the placement is read";
    uint32_t expect = 0;
    for (uint32_t i = 1; i <= 25000; i++) {
        video(i % 2, i <= 2 || i % 30 < 2, i);
        if (i % 3 == 0)
            continue; /* the reader falls a little behind now and then */
        while (expect < i) {
            Popped p = pop(6);
            ASSERT_NE(p.slot, 0u) << "record " << expect + 1;
            ASSERT_EQ(p.marker, expect + 1);
            expect = p.marker;
        }
    }
    EXPECT_EQ(expect, 25000u);
    EXPECT_NE(q->queue_loop_cnt, 0u);
}

TEST_F(KxqPop, ElevenSessionsAndReuse)
{
    for (int i = 0; i < KXQ_MAX_SESSION; i++)
        EXPECT_EQ(data_queue_create_pop(0x1), i);
    EXPECT_EQ(data_queue_create_pop(0x1), -1);
    data_queue_close_pop(3);
    EXPECT_EQ(data_queue_create_pop(0x2), 3) << "lowest free";
    EXPECT_EQ(info(3).channel_mask, 0x2u);
    data_queue_set_channel_mask(3, 0x1);
    EXPECT_EQ(info(3).channel_mask, 0x1u);
    data_queue_set_popid(3, -5);
    EXPECT_EQ(data_queue_get_popid(3), 9995);
    EXPECT_EQ(data_queue_get_popid(42), -1);
    EXPECT_EQ(CfgReadRecordFPS_queue(0), 30);
}
