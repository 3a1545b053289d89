/*
 * sml_ss_test.cpp - the snapshot element: one picture or a burst of five
 * on request, JPEGs that djpeg decodes at the channel's size, nothing
 * while no request or the element is off, and the encoder's height
 * rounded up to 16.
 */
#include "sml_elements_fixture.h"
#include "sml_ss.h"

#include <chrono>
#include <string>
#include <thread>

namespace {

using smltest::Elements;

// Filled by the callback and read by the test body, so access goes through m. The index starts at
// 99, which is no valid channel, so a callback that leaves it unset cannot pass for one.
struct Pictures {
    std::mutex m;
    int calls = 0;
    uint32_t count = 0;
    uint32_t index = 99;
    std::vector<std::string> jpegs;
    std::vector<uint32_t> widths, heights;
};
Pictures g_pics;

// Copies the JPEG bytes out, not pointers to them: g_snapshotInfo has one record per index, and a
// later request on that index uses the same buffers.
int32_t on_snapshot(void *record, uint32_t, uint32_t, uint32_t index)
{
    const auto *rec = static_cast<const SML_SNAPSHOT_INFO *>(record);
    std::lock_guard lock(g_pics.m);
    g_pics.calls++;
    g_pics.count = rec->snapshot_cnt;
    g_pics.index = index;
    g_pics.jpegs.clear();
    g_pics.widths.clear();
    g_pics.heights.clear();
    // The second bound keeps a wrong count from reading past the five slots; the raw count is
    // still kept above, so the test can report it.
    for (uint32_t i = 0; i < rec->snapshot_cnt && i < SML_SS_BURST; i++) {
        g_pics.jpegs.emplace_back(reinterpret_cast<const char *>(rec->snapshot_Buf[i]), rec->size[i]);
        g_pics.widths.push_back(rec->width[i]);
        g_pics.heights.push_back(rec->height[i]);
    }
    return 0;
}

// Takes the mutex itself, so a caller already holding g_pics.m would deadlock.
int calls()
{
    std::lock_guard lock(g_pics.m);
    return g_pics.calls;
}

class Snapshot : public Elements {
  protected:
    void snapshot_element(uint32_t i, int32_t w, int32_t h)
    {
        {
            // The lock ends with this block, before create starts a thread that may call back into
            // on_snapshot.
            std::lock_guard lock(g_pics.m);
            g_pics.calls = 0;
        }
        // Must be filled before create, because the element's thread copies the handle block while
        // it is being created.
        hb.stSnapshotInfo[i] = SML_SNAPSHOT{on_snapshot, 0, w, h, KX_JPEG_ENC, 85, 0};
        ASSERT_EQ(create(FUNC_TYPE_SNAPSHOT, i, 1, 0), SML_RET_OK);
    }
    /* djpeg's size line of a picture, or its error */
    std::string djpeg_size(const std::string &jpeg, int n)
    {
        std::string path = board.root() + "/snap" + std::to_string(n) + ".jpg";
        kxtest::write_file(path, jpeg);
        std::string out;
        if (kxtest::run_command("djpeg -pnm '" + path + "' | head -c 20", &out) != 0)
            return "djpeg failed";
        // The search starts at offset 3 to step over the newline after "P6": from "P6\n320
        // 240\n255" it finds the one at offset 10 and returns "P6\n320 240".
        return out.substr(0, out.find('\n', 3));
    }
};

} // namespace

TEST_F(Snapshot, OnePictureOrABurstOfFiveDecodeAtTheChannelsSize)
{
    KX_REQUIRE_TOOL("djpeg");
    capture(2, 320, 240, 30, SML_SRC_Q_SNAPSHOT);
    snapshot_element(2, 320, 240);
    EXPECT_EQ(SML_SS_Get_Snapshot_Status(2), 1) << "on from creation";

    /* requests of no kind leave every frame unencoded */
    for (int type : {0, 3}) {
        SML_SS_Get_Snapshot_Image(2, type);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(calls(), 0) << type;
    }

    // The single picture after the burst shows that the count drops back from 5 to 1.
    struct Case {
        int type;
        uint32_t pictures;
    } cases[] = {{1, 1}, {2, 5}, {1, 1}};
    int expected_calls = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_EQ(SML_SS_Get_Snapshot_Image(2, c.type), 0);
        expected_calls++;
        ASSERT_TRUE(kxtest::wait_until([&] { return calls() >= expected_calls; }, kxtest::kBoardBound));
        // The wait above ends at the first callback; this pause lets a surplus one arrive and
        // break the equality below.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::lock_guard lock(g_pics.m);
        EXPECT_EQ(g_pics.calls, expected_calls) << "one callback per request";
        EXPECT_EQ(g_pics.count, c.pictures);
        EXPECT_EQ(g_pics.index, 2u);
        ASSERT_EQ(g_pics.jpegs.size(), c.pictures);
        for (uint32_t i = 0; i < c.pictures; i++) {
            EXPECT_EQ(g_pics.widths[i], 320u);
            EXPECT_EQ(g_pics.heights[i], 240u);
            EXPECT_EQ(djpeg_size(g_pics.jpegs[i], static_cast<int>(i)), "P6\n320 240") << i;
        }
        EXPECT_EQ(g_snapshotInfo[2].snapshot_ctl, 0u) << "the request is done";
    }
}

TEST_F(Snapshot, APendingRequestWaitsWhileTheElementIsOff)
{
    capture(2, 320, 240, 30, SML_SRC_Q_SNAPSHOT);
    snapshot_element(2, 320, 240);
    // Switched off before the request is filed, or a frame could serve it first.
    SML_SS_Set_Snapshot_Off(2);
    EXPECT_EQ(SML_SS_Get_Snapshot_Status(2), 0);
    SML_SS_Get_Snapshot_Image(2, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(calls(), 0);
    EXPECT_EQ(g_snapshotInfo[2].snapshot_ctl, 1u);
    SML_SS_Set_Snapshot_On(2);
    EXPECT_TRUE(kxtest::wait_until([] { return calls() == 1; }, kxtest::kBoardBound));
}

// Calls the set-up directly, without a thread or a callback. 1080 is 67.5 times 16 and becomes 68
// * 16 = 1088, 180 becomes 12 * 16 = 192, while 1088 and 240 are multiples already and stay.
TEST_F(Snapshot, EncoderHeightIsRoundedUpTo16)
{
    struct Case {
        int32_t height;
        uint32_t encoder;
    } cases[] = {{1080, 1088}, {1088, 1088}, {240, 240}, {180, 192}};
    for (const Case &c : cases) {
        SML_HANDLE h{};
        h.stSnapshotInfo[1] = SML_SNAPSHOT{nullptr, 0, 64, c.height, KX_JPEG_ENC, 80, 0};
        KX_VE_INFO_STR info{};
        ASSERT_EQ(__SML_SS_Initialize(1, &h, &info), SML_SS_RET_OK);
        EXPECT_EQ(info.Param.Height, c.encoder) << c.height;
        EXPECT_EQ(info.Param.Width, 64u);
        // Ends this round's encoder before the next round sets up the same index again.
        KXL_VE_Terminate(&info);
    }
    EXPECT_NE(__SML_SS_Get_MutexID(), -1);
}
