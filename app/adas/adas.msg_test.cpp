/*
 * adas.msg_test.cpp - the result handler: the warm-up before results are
 * shown, the ring entries, the vanishing point, the status word, lengths
 * checked against ids, the injecting ids taken only from the engine, and
 * the thread on the real share queue.
 */
#include "adas.msg.h"
#include "commonipc.h"
#include "kx/le_bytes.h"
#include "kx_test.h"
#include "system.setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The whole struct is zeroed first, so payload bytes a test does not set read as 0. The length
// counts payload bytes only, without the header, and is stored unchecked so that tests can build
// negative or oversized ones.
AdasUiMsg message(int32_t id, int32_t length)
{
    AdasUiMsg m;
    memset(&m, 0, sizeof(m));
    m.mtype = MSG_TYPE_ADAS;
    m.id = id;
    m.length = length;
    return m;
}

// This is the byte count a complete message arrives with: for a length of 32, the header size plus
// 32.
int body(const AdasUiMsg &m) { return ADAS_MSG_HEADER_SIZE + m.length; }

// Counters run from the last reset, so the absolute numbers the tests compare with rely on the
// reset in SetUp.
ADAS_MSG_STATS stats()
{
    ADAS_MSG_STATS s;
    adas_msg_get_stats(&s);
    return s;
}

// The handler's state is shared by the whole process, so each test starts from a reset handler and
// an open share queue.
class ResultHandler : public kxtest::BoardTest {
  protected:
    void SetUp() override
    {
        adas_msg_reset();
        ASSERT_EQ(ShareMsgQueueOpen(), 0);
    }
    // Runs after a failed ASSERT too, so a started thread does not outlive its test. Most tests
    // never start one, so closing must also work without a thread.
    void TearDown() override { close_adas_msghandler(); }
};

TEST_F(ResultHandler, ResultsAreShownAfterAWarmUpOfOneHundredAndOne)
{
    // Results 1 to 101 leave the shown count at 0; the 102nd makes it 1 and the 103rd makes it 2.
    for (int i = 1; i <= 103; i++) {
        AdasUiMsg m = message(MSG_ADAS_RESULT, 32);
        m.payload[0] = 1;
        m.payload[1] = static_cast<uint8_t>(i); /* tags the entry */
        ASSERT_EQ(adas_msg_handle(&m, body(m)), 1);
        const uint32_t shown = stats().results_shown;
        EXPECT_EQ(shown, i <= 101 ? 0u : static_cast<uint32_t>(i - 101)) << "result " << i;
    }
    // Results held back by the warm-up still count as taken.
    EXPECT_EQ(stats().results, 103u);
    /* result i is in entry (i - 1) % 4 until four results later */
    EXPECT_EQ(adas_msg_result_entry(2)[1], 103) << "103rd result in entry (103 - 1) % 4";
    EXPECT_EQ(adas_msg_result_entry(1)[1], 102);
    // Result 100 is in the ring, at (100 - 1) % 4 = 3, although it was never shown: the warm-up
    // holds back the posting, not the storing.
    EXPECT_EQ(adas_msg_result_entry(3)[1], 100);
}

TEST_F(ResultHandler, VanishingPointAndStatusWordComeFromTheResult)
{
    AdasUiMsg m = message(MSG_ADAS_RESULT, 32);
    kx::put_le16(m.payload, 16, 57);
    kx::put_le32(m.payload, 24, 0x12345);
    adas_msg_handle(&m, body(m));
    EXPECT_EQ(stats().vanish_posts, 0u) << "no vanishing point handed over";
    EXPECT_EQ(adas_msg_status_word(), 0x12345);
    // A nonzero word at offset 18 marks the vanishing point as present. It is posted on the second
    // result already, so the warm-up does not apply to it.
    kx::put_le16(m.payload, 18, 1);
    kx::put_le16(m.payload, 20, 171);
    kx::put_le16(m.payload, 22, 150);
    adas_msg_handle(&m, body(m));
    EXPECT_EQ(stats().vanish_posts, 1u);

    /* id 101 carries the same fields 16 bytes earlier */
    AdasUiMsg info = message(MSG_ADAS_INFO, 16);
    // Offset 18 of a result becomes 2 here, and the status word moves from 24 to 8.
    kx::put_le16(info.payload, 2, 1);
    kx::put_le32(info.payload, 8, 77);
    EXPECT_EQ(adas_msg_handle(&info, body(info)), 1);
    EXPECT_EQ(stats().vanish_posts, 2u);
    EXPECT_EQ(adas_msg_status_word(), 77);

    /* a 16-byte result (warnings only) reads the rest as 0 */
    AdasUiMsg shortm = message(MSG_ADAS_RESULT, 16);
    kx::put_le32(shortm.payload, 24, 99); /* beyond its length */
    EXPECT_EQ(adas_msg_handle(&shortm, body(shortm)), 1);
    // The word becomes 0, neither the 99 lying past the length nor the 77 left by the message
    // before.
    EXPECT_EQ(adas_msg_status_word(), 0);
}

TEST_F(ResultHandler, TwoBoxRecordsInARowUseTwoEntries)
{
    AdasUiMsg m = message(MSG_ADAS_DBGINFO, 142);
    m.payload[0] = 11;
    adas_msg_handle(&m, body(m));
    // The same struct is reused, so entry 0 can keep its 11 only if the handler copied the
    // payload.
    m.payload[0] = 22;
    adas_msg_handle(&m, body(m));
    EXPECT_EQ(adas_msg_box_entry(0)[0], 11);
    EXPECT_EQ(adas_msg_box_entry(1)[0], 22);
    EXPECT_EQ(stats().boxes, 2u);
}

TEST_F(ResultHandler, LengthsThatDoNotFitTheirIdAreDropped)
{
    struct {
        int32_t id, length;
        int bytes; /* -1: header + length */
        const char *why;
    } cases[] = {
        {MSG_ADAS_RESULT, 8, -1, "a result shorter than its warnings"},
        {MSG_ADAS_DBGINFO, 100, -1, "a box record of 100 bytes"},
        {MSG_ADAS_RESULT, 300, 252, "a length beyond the payload"},
        {MSG_ADAS_RESULT, 32, 20, "fewer bytes received than the length says"},
        {MSG_ADAS_RESULT, -4, -1, "a negative length"},
        {MSG_ADAS_DRAWLINE, 8, -1, "draw lines are not handled"},
        {MSG_ADAS_DRAWNUMBER, 6, -1, "nor numbers"},
        {999, 4, -1, "an unknown id"},
    };
    for (const auto &c : cases) {
        AdasUiMsg m = message(c.id, c.length);
        // With length -4 the byte count is clamped to the bare header, so the negative length
        // itself has to cause the drop.
        EXPECT_EQ(adas_msg_handle(&m, c.bytes < 0 ? ADAS_MSG_HEADER_SIZE + std::max(0, c.length) : c.bytes), 0)
            << c.why;
    }
    EXPECT_EQ(stats().dropped, sizeof(cases) / sizeof(cases[0]));
    EXPECT_EQ(stats().results, 0u);
}

TEST_F(ResultHandler, InjectingMessagesFromAnotherProcessAreDropped)
{
    /* this test process sent them, not adas_engine */
    stUsetup.usInstall_CamHeight = 130;
    for (int32_t id : {MSG_ADAS_TUNE_INFO, MSG_TEST_TOUCH_EVENT, MSG_TEST_GSENSOR_EVENT}) {
        AdasUiMsg m = message(id, 20);
        kx::put_le16(m.payload, 6, 250); /* a camera height in a tuning record */
        // Going through the real queue makes this process the sender on record, which a direct
        // call would not.
        ASSERT_EQ(ShareMsgQueueSend(&m), 0);
        AdasUiMsg got;
        ASSERT_GT(ShareMsgQueueRcv(&got, 0, 1), 0);
        EXPECT_EQ(adas_msg_handle(&got, body(got)), 0) << id;
    }
    EXPECT_EQ(stats().dropped, 3u);
    EXPECT_EQ(stUsetup.usInstall_CamHeight, 130) << "the installation is unchanged";
}

TEST_F(ResultHandler, ThreadDrainsWhatCameBeforeItAndHandlesTheRest)
{
    AdasUiMsg m = message(MSG_ADAS_RESULT, 32);
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(ShareMsgQueueSend(&m), 0);
    ASSERT_EQ(open_adas_msghandler(), 0);
    EXPECT_EQ(open_adas_msghandler(), 0) << "once";
    ASSERT_TRUE(kxtest::wait_until([] {
        pid_t p;
        return ShareMsgQueueLastSender(&p) == 0;
    }));
    std::this_thread::sleep_for(500ms); /* past its last look at the queue's start */
    // Only these three may be counted; sent without the pause, they could be drained together with
    // the first five.
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(ShareMsgQueueSend(&m), 0);
    EXPECT_TRUE(kxtest::wait_until([] { return stats().results == 3; }, 5s)) << stats().results;
    // Closing waits for the thread to end, so the count read next is final and would reveal a late
    // extra result.
    close_adas_msghandler();
    EXPECT_EQ(stats().results, 3u) << "the five before the start were drained";
}

} // namespace
