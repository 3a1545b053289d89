/*
 * kxl_standin_test.cpp - the host stand-ins of libKXL_CM, _VI, _VE and _AE
 * do what the media layer relies on.
 */
#include "KXL_AE.h"
#include "KXL_CM.h"
#include "KXL_VE.h"
#include "KXL_VI.h"
#include "kx/kx_fsh.h"
#include "kx_test.h"
#include "kxl_clock.h"
#include "kxl_host.h"
#include "roadscene.h"

#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Only channel ch is enabled; the zeroed rest stays off, which some tests rely on when they expect
// another channel to refuse. A test that needs two paths copies the entry to the second channel.
KX_VI_INOUT_STR capture_settings(uint32_t ch, uint32_t w, uint32_t h, uint32_t fps)
{
    KX_VI_INOUT_STR io{};
    io.Capture[ch].enable = true;
    io.Capture[ch].Width = w;
    io.Capture[ch].Height = h;
    io.Capture[ch].framerate = fps;
    return io;
}

struct ViReset {
    ~ViReset() { KXL_VI_Host_Reset(); }
};

} // namespace

// ---------------------------------------------------------------------------
// Codec memory and queues

TEST(KxlCm, CodecBufferIsAlignedWithStablePhysicalAddress)
{
    // Blocks are counted for the whole process, so the test compares with the count at its start
    // instead of with zero.
    const int before = KXL_CM_Host_Block_Count();
    KX_VE_MEMORY_HANDLE a = KXL_CM_Alloc_CodecBuffer(100000, 128);
    KX_VE_MEMORY_HANDLE b = KXL_CM_Alloc_CodecBuffer(5000, 4096);
    ASSERT_NE(a.virAddr, 0u);
    ASSERT_NE(b.virAddr, 0u);
    EXPECT_EQ(a.virAddr % 128, 0u);
    EXPECT_EQ(b.phyAddr % 4096, 0u);
    EXPECT_NE(a.phyAddr, b.phyAddr);
    EXPECT_EQ(KXL_CM_Host_Block_Count(), before + 2);

    size_t room = 0;
    // Any address inside a block is found, not just its start: 1000 bytes into 100000 leaves
    // 99000. The room follows the size asked for, not a size rounded up for alignment.
    uint8_t *p = KXL_CM_Host_Phys_To_Virt(a.phyAddr + 1000, &room);
    EXPECT_EQ(p, reinterpret_cast<uint8_t *>(a.virAddr) + 1000);
    EXPECT_EQ(room, 99000u);
    // The last byte of the block, at offset 99999, still has room for itself.
    EXPECT_EQ(KXL_CM_Host_Room(reinterpret_cast<uint8_t *>(a.virAddr) + 99999), 1u);
    EXPECT_EQ(KXL_CM_Host_Room(&room), 0u) << "stack memory is no codec memory";

    // Freeing clears the handle, so the physical address is kept aside to show that it no longer
    // resolves.
    const uint32_t phys_a = a.phyAddr;
    EXPECT_EQ(KXL_CM_Free_CodecBuffer(&a), 0);
    EXPECT_EQ(a.virAddr, 0u);
    EXPECT_EQ(KXL_CM_Host_Phys_To_Virt(phys_a, nullptr), nullptr);
    EXPECT_EQ(KXL_CM_Free_CodecBuffer(&b), 0);
    EXPECT_EQ(KXL_CM_Host_Block_Count(), before);
}

TEST(KxlCm, InjectedAllocationFailure)
{
    // The injected count is used up by one allocation: the first call returns a handle with a zero
    // address, the second works again without any reset.
    KXL_CM_Host_Fail_Allocs(1);
    KX_VE_MEMORY_HANDLE a = KXL_CM_Alloc_CodecBuffer(4096, 128);
    EXPECT_EQ(a.virAddr, 0u);
    KX_VE_MEMORY_HANDLE b = KXL_CM_Alloc_CodecBuffer(4096, 128);
    EXPECT_NE(b.virAddr, 0u);
    KXL_CM_Free_CodecBuffer(&b);
}

TEST(KxlCm, FrameBuffersHaveThreePlanesWithDescriptors)
{
    KX_VID_BUFFER bufs[2];
    ASSERT_EQ(KXL_CM_Alloc_Buffers(2, bufs, 1920, 1080, 0), 0);
    for (const auto &b : bufs) {
        EXPECT_EQ(b.plane_num, 3);
        // 1080 is no multiple of 16, so the buffer has 1088 rows and its chroma planes 544. Plane
        // sizes can therefore be larger than width x height of the picture asked for.
        EXPECT_EQ(b.sizes[0], 1920 * 1088) << "rows rounded up to 16";
        EXPECT_EQ(b.sizes[1], 960 * 544);
        for (int p = 0; p < 3; p++) {
            EXPECT_GE(b.fds[p], 0);
            EXPECT_NE(b.phys[p], 0u);
            // The descriptor's two addresses must name the same byte, since the scaler and the
            // encoder accept planes given by physical address alone.
            EXPECT_EQ(KXL_CM_Host_Phys_To_Virt(b.phys[p], nullptr), b.virt[p]);
        }
    }
    EXPECT_EQ(KXL_CM_FreeMemory(2, bufs, 0), 0);
    EXPECT_EQ(bufs[0].virt[0], nullptr);
}

TEST(KxlCm, QueueIsFifoBoundedAndWaitsBriefly)
{
    // Two places, so the third push below meets a full queue. The queue hands back the very
    // pointers pushed, which is why the items are locals that outlive it.
    KX_CM_QUEUE *q = KXL_CM_QueueInit(2, "t");
    ASSERT_NE(q, nullptr);
    int a = 1, b = 2, c = 3;
    EXPECT_EQ(KXL_CM_QueuePush(q, &a, "t", 0, 10, 20, 1), 0);
    EXPECT_EQ(KXL_CM_QueuePush(q, &b, "t", 0, 11, 21, 2), 0);
    // The refused item is counted as dropped and does not push out an older one: the pops below
    // still give a, then b, then nothing.
    EXPECT_EQ(KXL_CM_QueuePush(q, &c, "t", 0, 12, 22, 3), -1) << "full: refused, never blocks";
    EXPECT_EQ(KXL_CM_Host_Queue_Dropped(q), 1u);
    EXPECT_EQ(KXL_CM_QueueWaitandGetCount(q, "t"), 2);
    void *item = nullptr;
    uint32_t w, h, ch;
    ASSERT_EQ(KXL_CM_QueuePop(q, &item, "t", &w, &h, &ch), 0);
    EXPECT_EQ(item, &a);
    EXPECT_EQ(w, 10u);
    EXPECT_EQ(h, 20u);
    EXPECT_EQ(ch, 1u);
    ASSERT_EQ(KXL_CM_QueuePop(q, &item, "t", &w, &h, &ch), 0);
    EXPECT_EQ(item, &b);
    EXPECT_EQ(KXL_CM_QueuePop(q, &item, "t", &w, &h, &ch), -1);
    const auto t0 = Clock::now();
    // Waiting on an empty queue gives up by itself and reports 0, so a consumer loop gets the
    // chance to look at its stop flag. Half a second is a loose upper bound for a busy host.
    EXPECT_EQ(KXL_CM_QueueWaitandGetCount(q, "t"), 0);
    EXPECT_LT(seconds_since(t0), 0.5);
    // The push comes about 20 ms after the thread starts, normally while the main thread is
    // already waiting, so a count of 1 shows that the wait sees items arriving during it.
    std::thread producer([&] {
        std::this_thread::sleep_for(20ms);
        KXL_CM_QueuePush(q, &c, "t", 0, 0, 0, 0);
    });
    EXPECT_EQ(KXL_CM_QueueWaitandGetCount(q, "t"), 1);
    // The producer uses q and c by reference, so it has to be finished before the queue is taken
    // down.
    producer.join();
    KXL_CM_QueueDeInit(q);
    EXPECT_EQ(KXL_CM_QueueInit(0, "t"), nullptr);
}

TEST(KxlCm, TransferTimeMeasuresTheRate)
{
    TRANSFER_TIME t{};
    // One call more than the averaging count: the first only starts the clock, and the remaining
    // calls each close an interval.
    for (int i = 0; i <= KXL_CM_FPS_AVERAGE_CNT; i++) {
        KXL_CM_Transfer_time(nullptr, &t, 1000);
        std::this_thread::sleep_for(5ms);
    }
    /* 30 intervals of a little over 5 ms: below 200 per second. */
    EXPECT_GT(t.fps_float, 50.0f);
    // Intervals of at least 5 ms cannot give more than 200 a second, and the extra 1 allows for
    // rounding. The lower bound of 50 lets a slow host stretch them to 20 ms on average.
    EXPECT_LT(t.fps_float, 201.0f);
    // The frame count starts again at zero once an average has been worked out.
    EXPECT_EQ(t.frame_cnt, 0u);
}

// ---------------------------------------------------------------------------
// Capture

TEST(KxlVi, DeliversFramesAtTheConfiguredRate)
{
    kxtest::BoardRoot board;
    ViReset reset;
    KX_VI_INOUT_STR io = capture_settings(0, 64, 48, 50);
    ASSERT_EQ(KXL_VI_Init(&io), 0);
    ASSERT_EQ(KXL_VI_Start_Capture(0), 0);
    EXPECT_EQ(KXL_VI_GetMaxBufferCount(0), 6);
    KX_VID_BUFFER *buf = nullptr;
    uint32_t skip = 1;
    // The first frame is taken before the clock starts, so that what follows measures ten whole
    // frame intervals and not the start-up.
    ASSERT_EQ(KXL_VI_Get_CaptureFrame(0, &buf, &skip), 0);
    const auto t0 = Clock::now();
    KX_VID_BUFFER *prev = buf;
    for (int i = 0; i < 10; i++) {
        ASSERT_EQ(KXL_VI_Get_CaptureFrame(0, &buf, &skip), 0);
        EXPECT_EQ(skip, 0u);
        EXPECT_NE(buf, prev) << "the next slot of the ring";
        // The second argument counts back from the newest frame: 0 is the one just handed out, 1
        // the one before it.
        EXPECT_EQ(KXL_VI_Get_BufferAddr(0, 1), prev);
        EXPECT_EQ(KXL_VI_Get_BufferAddr(0, 0), buf);
        prev = buf;
    }
    const double s = seconds_since(t0);
    // Ten intervals of 20 ms are 200 ms. The bound is 30 ms lower, because the first frame may
    // have been handed out late, which shortens the time measured.
    EXPECT_GT(s, 0.17) << "10 frames at 50 fps";
    EXPECT_LT(s, 1.0);
    // The ten timed frames and the one before them.
    EXPECT_EQ(KXL_VI_Host_Frames(0), 11u);
    uint32_t rate = 0;
    EXPECT_EQ(KXL_VI_Get_FramePerSync(0, &rate), KXL_VI_SIGNAL);
    EXPECT_EQ(rate, 50u);
    KXL_VI_Host_Set_Signal(0, 0);
    EXPECT_EQ(KXL_VI_Get_FramePerSync(0, &rate), KXL_VI_NO_SIGNAL);
    // The settings enable channel 0 alone, and a channel that is off reports no signal, not an
    // error of its own.
    EXPECT_EQ(KXL_VI_Get_FramePerSync(1, &rate), KXL_VI_NO_SIGNAL) << "channel 1 not enabled";
    KXL_VI_Stop_Capture(0);
    // A stopped channel has to return an error at once or the capture thread would hang here,
    // waiting for a frame.
    EXPECT_NE(KXL_VI_Get_CaptureFrame(0, &buf, &skip), 0);
}

TEST(KxlVi, SceneIsDeterministicAndMoves)
{
    // 240 is a multiple of 16, so these planes hold exactly the picture and no padding rows. Two
    // buffers take the same frame, the third the next one; b[1] is drawn again later for the night
    // picture.
    KX_VID_BUFFER b[3];
    ASSERT_EQ(KXL_CM_Alloc_Buffers(3, b, 320, 240, 0), 0);
    KXL_VI_Host_Render_Scene(7, 0, 100, 320, 240, &b[0]);
    KXL_VI_Host_Render_Scene(7, 0, 100, 320, 240, &b[1]);
    EXPECT_EQ(memcmp(b[0].virt[0], b[1].virt[0], 320 * 240), 0);
    EXPECT_EQ(memcmp(b[0].virt[1], b[1].virt[1], 160 * 120), 0);
    KXL_VI_Host_Render_Scene(7, 0, 101, 320, 240, &b[2]);
    EXPECT_NE(memcmp(b[0].virt[0], b[2].virt[0], 320 * 240), 0) << "the road moves";
    auto mean = [](const KX_VID_BUFFER &x) {
        uint64_t sum = 0;
        for (int i = 0; i < 320 * 240; i++)
            sum += x.virt[0][i];
        return sum / (320.0 * 240);
    };
    const double day = mean(b[0]);
    // Same seed and frame as the day picture, with only the light changed, so the drop in mean
    // luma comes from the night setting alone.
    KXL_VI_Host_Render_Scene(7, 1, 100, 320, 240, &b[1]);
    EXPECT_LT(mean(b[1]), day / 2) << "night is dark";
    /* The sky is brighter than the road at the bottom centre. */
    EXPECT_GT(b[0].virt[0][10 * 320 + 160], b[0].virt[0][230 * 320 + 100]);
    KXL_CM_FreeMemory(3, b, 0);
}

/* A scene file named in the board's settings: the camera drives through
 * it, frame n showing the scene's moment n / rate, every plane as the scene
 * draws it (with an odd size too: its last chroma row and column are the
 * picture's own); a file that is no scene keeps the channel from starting. */
TEST(KxlVi, SceneFileFromTheSettingsDrivesTheCamera)
{
    kxtest::BoardRoot board;
    roadscene::Scene scene;
    std::string err;
    // The test loads the same scene file itself and draws from it, so the camera's frames are
    // compared with an independent drawing.
    ASSERT_TRUE(roadscene::load_scene(std::string(KX_SCENE_DIR) + "/stop_and_go.scene", scene, err)) << err;
    // The setting gives the scene's bare name, without directory or ending.
    kxtest::write_file(board.path("/sim/vi_scene"), "scene=stop_and_go\n");
    struct Size {
        uint32_t w, h;
    };
    // At 385 x 289 the chroma planes are 193 x 145, so rounding down anywhere would lose the last
    // row and column. Each size has its own reset, and the camera's frames count from 0 again.
    for (const Size z : {Size{320, 180}, Size{385, 289}}) {
        SCOPED_TRACE(std::to_string(z.w) + "x" + std::to_string(z.h));
        ViReset reset;
        KX_VI_INOUT_STR io = capture_settings(0, z.w, z.h, 50);
        ASSERT_EQ(KXL_VI_Init(&io), 0);
        ASSERT_EQ(KXL_VI_Start_Capture(0), 0);
        const size_t cw = (z.w + 1) / 2, chroma = cw * ((z.h + 1) / 2);
        KX_VID_BUFFER *buf = nullptr;
        uint32_t skip = 0;
        for (int n = 0; n < 3; n++) {
            /* chroma 0 is no colour the scene has: a row it leaves stays 0 */
            std::vector<uint8_t> y(size_t{z.w} * z.h), u(chroma, 0), v(chroma, 0);
            roadscene::render_full(scene, n / 50.0,
                                   {y.data(), u.data(), v.data(), static_cast<int>(z.w), static_cast<int>(z.h)});
            // Checks the reference picture itself: if the drawing left out the last chroma row,
            // camera and reference would agree on the same gap and the comparisons below would
            // still pass.
            EXPECT_EQ(std::count(u.end() - static_cast<std::ptrdiff_t>(cw), u.end(), 0), 0) << "last row drawn";
            ASSERT_EQ(KXL_VI_Get_CaptureFrame(0, &buf, &skip), 0);
            EXPECT_EQ(memcmp(buf->virt[0], y.data(), y.size()), 0) << "frame " << n;
            EXPECT_EQ(memcmp(buf->virt[1], u.data(), u.size()), 0) << "frame " << n;
            EXPECT_EQ(memcmp(buf->virt[2], v.data(), v.size()), 0) << "frame " << n;
        }
        KXL_VI_Stop_Capture(0);
    }

    ViReset reset;
    KX_VI_INOUT_STR io = capture_settings(0, 320, 180, 50);
    ASSERT_EQ(KXL_VI_Init(&io), 0);
    kxtest::write_file(board.path("/sim/not.scene"), "fly high\n");
    // Naming the file succeeds although it holds no scene; the content is judged when the channel
    // starts, which is where the error shows.
    ASSERT_EQ(KXL_VI_Host_Set_Scene_File(0, board.path("/sim/not.scene").c_str()), 0);
    EXPECT_NE(KXL_VI_Start_Capture(0), 0);
}

/* Frames of a raw 4:2:0 file, one after another as ffmpeg writes them (an
 * odd width or height has a chroma column or row of its own), then from the
 * start again. */
TEST(KxlVi, RawFileFeedsTheChannelAndLoops)
{
    struct Case {
        uint32_t w, h;
        const char *why;
    } cases[] = {
        {32, 16, "even size"},
        {35, 21, "odd width and height"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        kxtest::BoardRoot board;
        ViReset reset;
        // Chroma rounds up in both directions. For 35 x 21 that is 735 luma bytes and 18 x 11 =
        // 198 for each chroma plane, 1131 bytes a frame; for 32 x 16 it is 512 + 2 x 128 = 768.
        const size_t luma = size_t{c.w} * c.h, chroma = size_t{(c.w + 1) / 2} * ((c.h + 1) / 2);
        const size_t frame = luma + 2 * chroma;
        constexpr int kFrames = 3;
        std::string data(frame * kFrames, '\0');
        // Successive frames differ by 61 in every byte, and chroma is shifted by a further 100, so
        // a wrong frame or a plane read from the wrong offset fails the comparison.
        for (size_t f = 0; f < kFrames; f++)
            for (size_t i = 0; i < frame; i++)
                data[f * frame + i] = static_cast<char>((i * 7 + f * 61 + (i >= luma ? 100 : 0)) & 0xFF);
        /* Found under the board root without any call. */
        kxtest::write_file(board.path("/sim/vi1.yuv"), data);
        KX_VI_INOUT_STR io = capture_settings(1, c.w, c.h, 100);
        ASSERT_EQ(KXL_VI_Init(&io), 0);
        ASSERT_EQ(KXL_VI_Start_Capture(1), 0);
        KX_VID_BUFFER *buf;
        uint32_t skip;
        // One frame more than the file holds: the fourth must be the file's first again, marked
        // frame 3, file frame 0, loop 1. The running frame number does not start over with the
        // file.
        for (int n = 0; n < kFrames + 1; n++) {
            ASSERT_EQ(KXL_VI_Get_CaptureFrame(1, &buf, &skip), 0);
            const uint8_t *expect = reinterpret_cast<const uint8_t *>(data.data()) + (n % kFrames) * frame;
            EXPECT_EQ(memcmp(buf->virt[0], expect, luma), 0) << "frame " << n;
            EXPECT_EQ(memcmp(buf->virt[1], expect + luma, chroma), 0) << "frame " << n;
            EXPECT_EQ(memcmp(buf->virt[2], expect + luma + chroma, chroma), 0) << "frame " << n;
            /* each frame is marked with its place in the file and the loop */
            KXL_FRAME_MARK mark{};
            ASSERT_EQ(KXL_CM_Host_Get_Mark(buf, &mark), 1) << "frame " << n;
            EXPECT_EQ(mark.channel, 1u);
            EXPECT_EQ(mark.fps, 100u);
            EXPECT_EQ(mark.frame, static_cast<uint64_t>(n));
            EXPECT_EQ(mark.file_frame, n % kFrames) << "frame " << n;
            EXPECT_EQ(mark.loop, static_cast<uint32_t>(n / kFrames)) << "frame " << n;
        }
    }
}

/* A raw-file channel keeps the video's clock under the board root: as the
 * frame a whole number of seconds into the file is handed out, the record
 * says which second of which pass began, and when; the other frames leave
 * it as it is. */
TEST(KxlVi, RawFileChannelKeepsTheVideosClock)
{
    kxtest::BoardRoot board;
    ViReset reset;
    constexpr uint32_t kW = 16, kH = 16, kFps = 4, kFrames = 6; /* seconds begin at frames 0 and 4 */
    // Each frame takes 16 x 16 x 3 / 2 = 384 bytes. Six of them at 4 a second last 1.5 seconds, so
    // the second pass begins in the middle of a second.
    kxtest::write_file(board.path("/sim/vi2.yuv"), std::string(size_t{kW} * kH * 3 / 2 * kFrames, '\x40'));
    KX_VI_INOUT_STR io = capture_settings(2, kW, kH, kFps);
    ASSERT_EQ(KXL_VI_Init(&io), 0);
    ASSERT_EQ(KXL_VI_Start_Capture(2), 0);
    // What the record must say after each frame. Frame 6 is the file's first frame again, so it
    // begins second 0 of loop 1 although second 1 of the pass before had only two frames.
    const struct {
        uint32_t loop, second;
        bool begins;
    } frames[] = {{0, 0, true}, {0, 0, false}, {0, 0, false}, {0, 0, false},
                  {0, 1, true}, {0, 1, false}, {1, 0, true},  {1, 0, false}};
    double last_at = 0;
    for (size_t n = 0; n < std::size(frames); n++) {
        SCOPED_TRACE(testing::Message() << "frame " << n);
        KX_VID_BUFFER *buf;
        uint32_t skip;
        struct timespec before;
        // Read before the capture call, so a record written during that call cannot carry an
        // earlier time. Both sides must use the monotonic clock for this to hold.
        clock_gettime(CLOCK_MONOTONIC, &before);
        ASSERT_EQ(KXL_VI_Get_CaptureFrame(2, &buf, &skip), 0);
        KXL_VIDEO_CLOCK c{};
        ASSERT_EQ(kxl_video_clock_parse(kxtest::read_file(board.path("/sim/vi2.clock")).c_str(), &c), 1);
        EXPECT_EQ(c.channel, 2u);
        EXPECT_EQ(c.fps, kFps);
        EXPECT_EQ(c.loop, frames[n].loop);
        EXPECT_EQ(c.second, frames[n].second);
        const double now_ms = static_cast<double>(before.tv_sec) * 1000.0 + static_cast<double>(before.tv_nsec) / 1e6;
        // The margin of 0.001 ms covers the rounding of the record's time to three decimals. The
        // times of the other frames can be compared exactly, since they are parsed from the same
        // unchanged text.
        if (frames[n].begins)
            EXPECT_GE(c.at_ms, now_ms - 0.001) << "the time its frame was handed out";
        else
            EXPECT_EQ(c.at_ms, last_at) << "not rewritten";
        last_at = c.at_ms;
    }
    EXPECT_FALSE(fs::exists(board.path("/sim/vi0.clock"))) << "no clock for a channel that plays no file";
}

/* The record is rewritten in place: a reader takes its first line only when
 * its check holds, so a read that met a write half done, or a line cut
 * short, is never taken for a time of the video. */
TEST(KxlVi, VideoClockRecordIsTakenOnlyWhole)
{
    const KXL_VIDEO_CLOCK c = {2, 3, 17, 27, 123456.789};
    char line[160];
    const size_t n = kxl_video_clock_format(&c, line, sizeof line);
    ASSERT_GT(n, 0u);
    // Built from the returned length, which must count the closing newline: the cases below drop
    // the last character to get a line without one.
    const std::string whole(line, n);
    EXPECT_EQ(whole.rfind("video clock channel 2 loop 3 second 17 fps 27 at 123456.789 check ", 0), 0u) << whole;
    KXL_VIDEO_CLOCK got{};
    ASSERT_EQ(kxl_video_clock_parse(whole.c_str(), &got), 1);
    EXPECT_EQ(got.loop, 3u);
    EXPECT_EQ(got.second, 17u);
    EXPECT_EQ(got.at_ms, 123456.789);

    std::string other = whole;
    // Seven characters past the start of "second 17" is the digit 1, so the text now says 47 while
    // the check is still that of 17.
    other[other.find("second 17") + 7] = '4'; /* second 47: a newer line's digit over an older's */
    const KXL_VIDEO_CLOCK no_rate = {2, 3, 17, 0, 1.0};
    char zero[160];
    // The arguments may be evaluated in any order, but the string copies from the array only after
    // both are done, when the line has been written.
    const std::string rateless(zero, kxl_video_clock_format(&no_rate, zero, sizeof zero));
    std::string longer_old = "video clock channel 2 loop 3 second 16 fps 27 at 122456.789 check 00000000 and more\n";
    const struct {
        std::string text;
        int taken;
        const char *why;
    } cases[] = {
        {whole + "c 0000000\n", 1, "a longer older line's tail after the newline"},
        {whole.substr(0, whole.size() - 1), 0, "no newline yet"},
        {whole.substr(0, 30) + "\n", 0, "cut short"},
        {other, 0, "a digit of another line"},
        {longer_old, 0, "a check that does not hold"},
        {"", 0, "empty"},
        {rateless, 0, "no frame rate"},
    };
    // got was filled by the good line above, so each case parses into a fresh record and only the
    // verdict is compared.
    for (const auto &k : cases) {
        KXL_VIDEO_CLOCK ignored{};
        EXPECT_EQ(kxl_video_clock_parse(k.text.c_str(), &ignored), k.taken) << k.why;
    }
    char small[20];
    // A line that does not fit gives 0 and not a shortened length, so a caller has no cut-off
    // record to write by mistake.
    EXPECT_EQ(kxl_video_clock_format(&c, small, sizeof small), 0u) << "a buffer too small";
}

/* The rear camera is an analogue camera behind a video receiver: while it
 * is unplugged ($KX_ROOT/sim/rear_camera 0) its capture paths report no
 * signal and hand out no frame; plugged in again, the frames come again. A
 * front path is not held up by the rear plug. */
TEST(KxlVi, RearPathsHandOutNoFrameWhileTheRearCameraIsUnplugged)
{
    kxtest::BoardRoot board;
    ViReset reset;
    const std::string plug = board.path("/sim/rear_camera");
    // The plug is a file under the board root. Rewriting it is enough: no call tells the running
    // channels about the change.
    kxtest::write_file(plug, "4\n");
    KX_VI_INOUT_STR io{};
    for (uint32_t ch : {0u, 1u}) {
        io.Capture[ch].enable = true;
        io.Capture[ch].Width = 64;
        io.Capture[ch].Height = 48;
        io.Capture[ch].framerate = 100;
    }
    ASSERT_EQ(KXL_VI_Init(&io), 0);
    ASSERT_EQ(KXL_VI_Start_Capture(0), 0);
    ASSERT_EQ(KXL_VI_Start_Capture(1), 0);
    KX_VID_BUFFER *buf = nullptr;
    uint32_t skip = 0, rate = 0;
    ASSERT_EQ(KXL_VI_Get_CaptureFrame(1, &buf, &skip), 0) << "plugged in";
    EXPECT_EQ(KXL_VI_Get_FramePerSync(1, &rate), KXL_VI_SIGNAL);

    kxtest::write_file(plug, "0\n");
    EXPECT_EQ(KXL_VI_Get_FramePerSync(1, &rate), KXL_VI_NO_SIGNAL);
    // rate held the value of the earlier call, so the 0 shows that it is written without a signal
    // too and a caller does not go on with an old rate.
    EXPECT_EQ(rate, 0u);
    EXPECT_EQ(KXL_VI_Get_FramePerSecond(1, &rate), KXL_VI_NO_SIGNAL);
    EXPECT_EQ(KXL_VI_Get_FramePerSync(0, &rate), KXL_VI_SIGNAL) << "the front camera is not the rear's";
    ASSERT_EQ(KXL_VI_Get_CaptureFrame(0, &buf, &skip), 0);

    // The channel has already handed out frames, so the checks below go by the difference.
    const uint64_t before = KXL_VI_Host_Frames(1);
    // -2 stands for a capture call that has not returned yet. It lets the test look at the result
    // while the thread is still blocked.
    std::atomic<int> got{-2};
    std::thread reader([&] {
        KX_VID_BUFFER *b = nullptr;
        uint32_t s = 0;
        got.store(KXL_VI_Get_CaptureFrame(1, &b, &s));
    });
    /* thirty frame times at 100 frames a second: none comes */
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(got.load(), -2) << "a frame came from an unplugged camera";
    EXPECT_EQ(KXL_VI_Host_Frames(1), before);

    kxtest::write_file(plug, "4\n");
    EXPECT_TRUE(kxtest::wait_until([&] { return got.load() != -2; }));
    reader.join();
    EXPECT_EQ(got.load(), 0) << "plugged in again: the next frame";
    // Exactly one more: the frame times that passed while the camera was unplugged are not made up
    // for afterwards.
    EXPECT_EQ(KXL_VI_Host_Frames(1), before + 1);
    EXPECT_EQ(KXL_VI_Get_FramePerSync(1, &rate), KXL_VI_SIGNAL);

    /* unplugged, a waiting capture still ends when the channel stops */
    kxtest::write_file(plug, "0\n");
    got.store(-2);
    std::thread waiting([&] {
        KX_VID_BUFFER *b = nullptr;
        uint32_t s = 0;
        got.store(KXL_VI_Get_CaptureFrame(1, &b, &s));
    });
    // The reader may not have entered its capture call yet. The outcome is the same either way: a
    // waiting call is ended by the stop, and a later one finds the channel stopped and fails as
    // well.
    KXL_VI_Stop_Capture(1);
    EXPECT_TRUE(kxtest::wait_until([&] { return got.load() != -2; }));
    waiting.join();
    EXPECT_NE(got.load(), 0);
}

namespace {

/* The front image processor's light register as the capture keeps it for
 * the chip's model, "" before it has written any. */
std::string light_register(const kxtest::BoardRoot &board)
{
    return kxtest::read_file(board.path("/sim/front_isp.light"));
}

/* Raw frames of one grey level (luma), chroma neutral. */
std::string grey_frames(uint32_t w, uint32_t h, uint8_t luma, int frames)
{
    // For 32 x 16 this gives 512 bytes of the grey level followed by 2 x 128 bytes of 0x80, the
    // chroma value without colour.
    const size_t y = size_t{w} * h, c = size_t{(w + 1) / 2} * ((h + 1) / 2);
    std::string one = std::string(y, static_cast<char>(luma)) + std::string(2 * c, '\x80');
    std::string all;
    for (int i = 0; i < frames; i++)
        all += one;
    return all;
}

} // namespace

/* The light register follows the front picture's mean luma, in eighths of
 * full scale, from the first front frame on: below 64 (a quarter) reads 0
 * or 1, which the engine takes as night. A rear frame leaves it. */
TEST(KxlVi, FrontFramesSetTheImageProcessorsLightRegister)
{
    // The reading is the mean luma divided by 32, rounded down: 63 gives 1, 64 gives 2, 150 gives
    // 4 and 255 gives 7. The pairs around 64 pin down where night ends.
    struct {
        uint8_t luma;
        const char *reads;
        const char *why;
    } cases[] = {
        {0, "0\n", "black"},
        {31, "0\n", ""},
        {63, "1\n", "the brightest night"},
        {64, "2\n", "the darkest day"},
        {150, "4\n", "a day road"},
        {255, "7\n", "white"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        kxtest::BoardRoot board;
        ViReset reset;
        kxtest::write_file(board.path("/sim/vi0.yuv"), grey_frames(32, 16, c.luma, 2));
        // The rear picture gets the opposite level: for black in front it is white, so a register
        // set from the rear frame would read 7 and not 0.
        kxtest::write_file(board.path("/sim/vi1.yuv"), grey_frames(32, 16, 255 - c.luma, 2));
        KX_VI_INOUT_STR io = capture_settings(0, 32, 16, 50);
        io.Capture[1] = io.Capture[0];
        ASSERT_EQ(KXL_VI_Init(&io), 0);
        // The rear channel runs first and alone, so the register is still unwritten when its frame
        // comes. Started after the front channel, it could not show that a rear frame leaves the
        // register untouched.
        ASSERT_EQ(KXL_VI_Start_Capture(1), 0);
        KX_VID_BUFFER *buf = nullptr;
        uint32_t skip = 0;
        ASSERT_EQ(KXL_VI_Get_CaptureFrame(1, &buf, &skip), 0);
        EXPECT_EQ(light_register(board), "") << "the rear camera's frame";
        ASSERT_EQ(KXL_VI_Start_Capture(0), 0);
        ASSERT_EQ(KXL_VI_Get_CaptureFrame(0, &buf, &skip), 0);
        EXPECT_EQ(light_register(board), c.reads) << int{c.luma};
    }
}

/* The road drawn by day, at dusk and by night reads as day, day and night. */
TEST(KxlVi, RenderedRoadsReadAsTheirLight)
{
    // The first two rows use the default drive by seed and light, the others name scene files.
    // Dusk reads 3, which is above the night values 0 and 1 and so counts as day.
    struct {
        const char *settings, *reads;
    } cases[] = {
        {"seed=3 night=0\n", "4\n"},
        {"seed=3 night=1\n", "0\n"},
        {"scene=motorway_day\n", "4\n"},
        {"scene=lane_departure_dusk\n", "3\n"},
        {"scene=motorway_night\n", "0\n"},
        {"scene=fcw_wet_night\n", "0\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.settings);
        kxtest::BoardRoot board;
        ViReset reset;
        kxtest::write_file(board.path("/sim/vi_scene"), c.settings);
        // Channel 2 is the front camera's second path, so this also shows that the register does
        // not depend on channel 0 running.
        KX_VI_INOUT_STR io = capture_settings(2, 640, 360, 30);
        ASSERT_EQ(KXL_VI_Init(&io), 0);
        ASSERT_EQ(KXL_VI_Start_Capture(2), 0);
        KX_VID_BUFFER *buf = nullptr;
        uint32_t skip = 0;
        ASSERT_EQ(KXL_VI_Get_CaptureFrame(2, &buf, &skip), 0);
        EXPECT_EQ(light_register(board), c.reads);
    }
}

/* After the first frame the register takes the mean of a second's frames,
 * as a chip updates it: half a second of a dark video turning bright reads
 * 0, and 4 once a whole second of it has been bright. (The first second
 * ends at frame 100 at the earliest, so the second after it, which ends
 * by frame 200 or so, is bright only, however late the host runs.) */
TEST(KxlVi, LightRegisterFollowsThePictureOnceASecond)
{
    kxtest::BoardRoot board;
    ViReset reset;
    // Fifty dark frames are half a second at 100 a second; 250 bright ones follow. The file has
    // 300 frames and the test reads 250, so it does not come round to the dark part again.
    kxtest::write_file(board.path("/sim/vi0.yuv"), grey_frames(32, 16, 20, 50) + grey_frames(32, 16, 150, 250));
    KX_VI_INOUT_STR io = capture_settings(0, 32, 16, 100);
    ASSERT_EQ(KXL_VI_Init(&io), 0);
    ASSERT_EQ(KXL_VI_Start_Capture(0), 0);
    KX_VID_BUFFER *buf = nullptr;
    uint32_t skip = 0;
    const auto t0 = Clock::now();
    // The first frame sets the register by itself. The frames up to here are all dark, so it must
    // read 0 at each of them, wherever a second's mean happens to be taken.
    for (int n = 0; n < 50; n++) {
        ASSERT_EQ(KXL_VI_Get_CaptureFrame(0, &buf, &skip), 0);
        EXPECT_EQ(light_register(board), "0\n") << "frame " << n;
    }
    for (int n = 50; n < 250; n++)
        ASSERT_EQ(KXL_VI_Get_CaptureFrame(0, &buf, &skip), 0);
    EXPECT_EQ(light_register(board), "4\n") << "after " << seconds_since(t0) << " s";
}

TEST(KxlVi, InjectedFailuresAndSkips)
{
    kxtest::BoardRoot board;
    ViReset reset;
    KX_VI_INOUT_STR io = capture_settings(2, 32, 32, 200);
    ASSERT_EQ(KXL_VI_Init(&io), 0);
    // The failure stays armed until it is set back to 0, which the test does before it starts the
    // channel in earnest.
    KXL_VI_Host_Fail_Start(2, 1);
    EXPECT_NE(KXL_VI_Start_Capture(2), 0);
    KXL_VI_Host_Fail_Start(2, 0);
    ASSERT_EQ(KXL_VI_Start_Capture(2), 0);
    // Every third frame reports one skipped frame, so among the four read here only the third
    // does. The next control makes the capture fail once four frames have been handed out.
    KXL_VI_Host_Skip_Every(2, 3);
    KXL_VI_Host_Fail_After(2, 4);
    KX_VID_BUFFER *buf;
    uint32_t skips[4];
    for (auto &s : skips)
        ASSERT_EQ(KXL_VI_Get_CaptureFrame(2, &buf, &s), 0);
    EXPECT_EQ(skips[0] + skips[1] + skips[3], 0u);
    EXPECT_EQ(skips[2], 1u);
    uint32_t s;
    EXPECT_NE(KXL_VI_Get_CaptureFrame(2, &buf, &s), 0) << "fails after four frames";
    // This is refused because of the settings, not because of the injected failures, which were
    // set for channel 2 alone.
    EXPECT_NE(KXL_VI_Start_Capture(3), 0) << "channel 3 is not enabled";
}

/* One camera's two capture paths (front 0 and 2, rear 1 and 3) show one
 * sensor frame: it is drawn once, both paths get the same pixels, and what
 * a consumer draws into one path's buffer (the overlay on the recorded
 * frame) never reaches the other's. A path that starts later joins at the
 * sensor's newest frame. */
TEST(KxlVi, CapturePathsOfOneCameraShareTheSensorFrame)
{
    kxtest::BoardRoot board;
    // The rate has to be 30, since KXL_VI_Host_Render_Scene, which draws the pictures to compare
    // with, takes 30 frames a second as fixed.
    constexpr uint32_t w = 320, h = 180, fps = 30;
    const size_t luma = size_t{w} * h;
    // The lower two bits of the channel number tell the camera: 0 and 2 are the front's paths, 1
    // and 3 the rear's, so a channel and its number xor 1 belong to different cameras.
    for (const auto &[first, second] : {std::pair{0u, 2u}, std::pair{1u, 3u}}) {
        SCOPED_TRACE("channels " + std::to_string(first) + " and " + std::to_string(second));
        ViReset reset;
        KX_VI_INOUT_STR io = capture_settings(first, w, h, fps);
        io.Capture[second] = io.Capture[first];
        ASSERT_EQ(KXL_VI_Init(&io), 0);
        ASSERT_EQ(KXL_VI_Start_Capture(first), 0);
        KX_VID_BUFFER *a = nullptr, *b = nullptr;
        uint32_t skip = 0;
        for (int n = 0; n < 3; n++)
            ASSERT_EQ(KXL_VI_Get_CaptureFrame(first, &a, &skip), 0);
        // Kept as a copy, so that the comparison does not depend on what happens to the ring's
        // buffer once the second path runs.
        std::vector<uint8_t> newest(a->virt[0], a->virt[0] + luma);
        ASSERT_EQ(KXL_VI_Start_Capture(second), 0);
        ASSERT_EQ(KXL_VI_Get_CaptureFrame(second, &b, &skip), 0);
        EXPECT_EQ(memcmp(b->virt[0], newest.data(), luma), 0) << "joins at the newest frame";
        // The second path took frame 2, which the first had already caused to be drawn, so the
        // count stays at three.
        EXPECT_EQ(KXL_VI_Host_Sensor_Renders(first), 3u);

        KX_VID_BUFFER want[1];
        ASSERT_EQ(KXL_CM_Alloc_Buffers(1, want, w, h, 0), 0);
        for (uint64_t n = 3; n < 9; n++) {
            ASSERT_EQ(KXL_VI_Get_CaptureFrame(first, &a, &skip), 0);
            // No scene or seed is set under this board root, so the camera shows the default drive
            // with seed 0 by day, and frame n must equal this drawing.
            KXL_VI_Host_Render_Scene(0, 0, n, w, h, &want[0]);
            EXPECT_EQ(memcmp(a->virt[0], want[0].virt[0], luma), 0) << "frame " << n;
            // Blackens the first path's picture before the second path fetches the same frame. If
            // the two shared a buffer, or the second were copied from the first, the next
            // comparison would fail.
            memset(a->virt[0], 0, luma); /* the recording path's overlay */
            ASSERT_EQ(KXL_VI_Get_CaptureFrame(second, &b, &skip), 0);
            EXPECT_EQ(memcmp(b->virt[0], want[0].virt[0], luma), 0) << "frame " << n;
            EXPECT_EQ(memcmp(b->virt[1], want[0].virt[1], luma / 4), 0) << "frame " << n;
            EXPECT_EQ(memcmp(b->virt[2], want[0].virt[2], luma / 4), 0) << "frame " << n;
        }
        KXL_CM_FreeMemory(1, want, 0);
        EXPECT_EQ(KXL_VI_Host_Sensor_Renders(first), 9u) << "one drawing per sensor frame";
        EXPECT_EQ(KXL_VI_Host_Sensor_Renders(first ^ 1), 0u) << "the other camera drew nothing";
        // The first path took 3 + 6 frames, the second its joining frame and then 6: sixteen
        // handed out for nine drawn.
        EXPECT_EQ(KXL_VI_Host_Frames(first) + KXL_VI_Host_Frames(second), 9u + 7u);
    }
}

/* The capture threads as the media layer runs them: each path on its own
 * thread at its own pace; the scene is still drawn once per frame period. */
TEST(KxlVi, CaptureThreadsOfOneCameraDrawEachFrameOnce)
{
    kxtest::BoardRoot board;
    ViReset reset;
    KX_VI_INOUT_STR io = capture_settings(0, 640, 360, 30);
    io.Capture[2] = io.Capture[0];
    ASSERT_EQ(KXL_VI_Init(&io), 0);
    // Taken before either path starts, so the number of frame periods worked out below cannot come
    // out too small.
    const auto t0 = Clock::now();
    ASSERT_EQ(KXL_VI_Start_Capture(0), 0);
    ASSERT_EQ(KXL_VI_Start_Capture(2), 0);
    // The lambda leaves early when a capture fails; the threads make no checks of their own, and
    // the total of 60 frames below shows a shortfall.
    auto path = [](uint32_t ch) {
        KX_VID_BUFFER *buf = nullptr;
        uint32_t skip = 0;
        for (int n = 0; n < 30; n++)
            if (KXL_VI_Get_CaptureFrame(ch, &buf, &skip) != 0)
                return;
    };
    std::thread recording(path, 0), display(path, 2);
    recording.join();
    display.join();
    /* frames due since the paths started, the first included */
    const double periods = seconds_since(t0) * 30 + 1;
    EXPECT_EQ(KXL_VI_Host_Frames(0) + KXL_VI_Host_Frames(2), 60u);
    EXPECT_LE(static_cast<double>(KXL_VI_Host_Sensor_Renders(0)), periods)
        << "at most one drawing per frame period for two paths";
}

TEST(KxlVi, SkipFrameThinsToTheAskedRate)
{
    ViReset reset;
    KX_VI_INOUT_STR io = capture_settings(0, 32, 32, 30);
    ASSERT_EQ(KXL_VI_Init(&io), 0);
    ASSERT_EQ(KXL_VI_Start_Capture(0), 0);
    int kept = 0;
    // No frame is captured in between and the loop does not wait, so the thinning goes by the
    // number of calls and not by the clock. A result of 0 means that the frame is kept: every
    // second one for 15 out of 30.
    for (int i = 0; i < 30; i++)
        kept += KXL_VI_SkipFrame(0, 15) == 0 ? 1 : 0;
    EXPECT_EQ(kept, 15);
    EXPECT_EQ(KXL_VI_SkipFrame(0, 30), 0);
}

// ---------------------------------------------------------------------------
// Encoder

namespace {

// Holds the settings of one encoder instance. The destructor ends an instance that still has a
// handle, as when an ASSERT leaves the test early; one that was not opened has none and is left
// alone.
struct Encoder {
    KX_VE_INFO_STR info{};
    explicit Encoder(uint32_t codec, uint32_t w, uint32_t h, uint32_t gop = 5, uint32_t channel = 1)
    {
        info.Param.CodecType = codec;
        info.Param.Width = w;
        info.Param.Height = h;
        info.Param.GOP = gop;
        info.Param.FPS = 30;
        info.Param.Bitrate = 500000;
        info.Param.CBREn = 1;
        info.Param.MinQuant = 10;
        info.Param.MaxQuant = 51;
        info.Param.JpegQuality = 80;
        info.Param.Channel = channel;
    }
    ~Encoder()
    {
        if (info.Handle != nullptr)
            KXL_VE_Terminate(&info);
    }
};

// Fills in both addresses of each plane; a test that wants the lookup by physical address clears
// the virtual ones. Write offset and ForceI stay 0, and the record header is on, so a test that
// wants the bare stream has to turn FSHOn off.
KX_VE_VIDEO_IN_STR input_of(const KX_VID_BUFFER &b, uint32_t w, uint32_t h)
{
    KX_VE_VIDEO_IN_STR in{};
    in.Width = w;
    in.Height = h;
    in.PlaneNum = 3;
    for (int p = 0; p < 3; p++) {
        in.VideoVirt[p] = b.virt[p];
        in.VideoPhys[p] = b.phys[p];
    }
    in.FSHOn = 1;
    return in;
}

} // namespace

TEST(KxlVe, WritesRecordsWithHeadersAndKeyFramesEveryGop)
{
    const uint32_t w = 96, h = 64;
    KX_VID_BUFFER frame;
    ASSERT_EQ(KXL_CM_Alloc_Buffers(1, &frame, w, h, 0), 0);
    KX_VE_MEMORY_HANDLE mem = KXL_CM_Alloc_CodecBuffer(1 << 20, 128);
    ASSERT_NE(mem.virAddr, 0u);
    Encoder e(KX_AVC_ENC, w, h, 5, 1);
    ASSERT_EQ(KXL_VE_Open(&e.info), 0);
    ASSERT_EQ(KXL_VE_Initialize(&e.info, &mem), 0);

    // Starting away from 0 shows that the record lands at the offset the caller asked for and not
    // at the start of the memory.
    uint32_t offset = 56;
    for (int i = 0; i < 12; i++) {
        KXL_VI_Host_Render_Scene(1, 0, i, w, h, &frame);
        KX_VE_VIDEO_IN_STR in = input_of(frame, w, h);
        in.StreamWriteOffset = offset;
        KX_VE_STREAM_OUT_STR out{};
        ASSERT_EQ(KXL_VE_Encode_Frame(&e.info, &in, &out), 0) << i;
        const uint8_t *rec = reinterpret_cast<uint8_t *>(mem.virAddr) + offset;
        ASSERT_EQ(out.OutBuffer, rec);
        std::span<const uint8_t> hdr(rec, KX_FSH_SIZE);
        const kx::KX_FSH_FIELDS f = kx::fsh_unpack(hdr);
        EXPECT_EQ(f.startcode, KX_FSH_STARTCODE);
        EXPECT_EQ(f.version, KX_FSH_VERSION);
        EXPECT_EQ(f.v_ch_id_l, 1u);
        EXPECT_EQ(f.v_res, KX_FSH_RES_D1);
        EXPECT_EQ(f.fshlength, out.StreamSize);
        // The record's total length counts its header, the video length does not, so the two must
        // differ by exactly the header's size. No audio is written into a video record.
        EXPECT_EQ(f.v_length + KX_FSH_SIZE, out.StreamSize);
        EXPECT_EQ(f.a_length, 0u);
        EXPECT_EQ(f.ch_seq, static_cast<uint32_t>(i));
        // With a GOP of 5 the frames 0, 5 and 10 are key frames, three in twelve. The count within
        // the group starts again at each of them, so frame 7 has count 2.
        EXPECT_EQ(f.vop_type, i % 5 == 0 ? 1u : 0u) << "key frame every GOP, frame " << i;
        EXPECT_EQ(out.Key, f.vop_type);
        EXPECT_EQ(f.fld_cnt, static_cast<uint32_t>(i % 5));
        EXPECT_EQ(f.fps, 30u);
        EXPECT_EQ(f.fld_split, 1u);
        EXPECT_EQ(f.codec_type, KX_FSH_CODEC_H264);
        /* Annex-B: the stream opens with a start code. */
        EXPECT_EQ(rec[72], 0);
        EXPECT_EQ(rec[73], 0);
        // Both forms of the start code are allowed: 00 00 01 and 00 00 00 01.
        EXPECT_TRUE(rec[74] == 1 || (rec[74] == 0 && rec[75] == 1));
        // The caller moves the offset on; the encoder keeps no write position for it. The step is
        // rounded up to 128, so a record of 1000 bytes moves it by 1024 and the next one cannot
        // overlap it.
        offset += (out.StreamSize + 127) / 128 * 128;
    }
    KXL_VE_HOST_STATS st{};
    ASSERT_EQ(KXL_VE_Host_Get_Stats(&e.info, &st), 0);
    EXPECT_EQ(st.frames, 12u);
    EXPECT_EQ(st.key_frames, 3u);

    // Parameters are changed in the caller's structure and take effect with Set_Parameter, on an
    // instance that keeps running. The statistics read them back from the encoder.
    e.info.Param.GOP = 3;
    e.info.Param.Bitrate = 300000;
    ASSERT_EQ(KXL_VE_Set_Parameter(&e.info), 0);
    ASSERT_EQ(KXL_VE_Host_Get_Stats(&e.info, &st), 0);
    EXPECT_EQ(st.gop, 3u);
    EXPECT_EQ(st.bitrate, 300000u);
    EXPECT_EQ(st.set_parameter, 1u);
    // The encoder writes into mem, so it is ended before that memory is freed.
    KXL_VE_Terminate(&e.info);
    KXL_CM_Free_CodecBuffer(&mem);
    KXL_CM_FreeMemory(1, &frame, 0);
}

TEST(KxlVe, OversizedRecordIsRefusedAndNothingWritten)
{
    const uint32_t w = 64, h = 48;
    KX_VID_BUFFER frame;
    ASSERT_EQ(KXL_CM_Alloc_Buffers(1, &frame, w, h, 0), 0);
    KXL_VI_Host_Render_Scene(3, 0, 0, w, h, &frame);
    KX_VE_MEMORY_HANDLE mem = KXL_CM_Alloc_CodecBuffer(4096, 128);
    ASSERT_NE(mem.virAddr, 0u);
    auto *bytes = reinterpret_cast<uint8_t *>(mem.virAddr);
    // A known fill, so that even a header written before the refusal would show in the byte check
    // below.
    memset(bytes, 0xA5, 4096);
    Encoder e(KX_AVC_ENC, w, h);
    ASSERT_EQ(KXL_VE_Open(&e.info), 0);
    ASSERT_EQ(KXL_VE_Initialize(&e.info, &mem), 0);
    // The total covers every instance in the process, so only its growth by two is checked. The
    // count in this instance's own statistics can be compared directly.
    const uint64_t refused_before = KXL_VE_Host_Refused_Total();

    /* Too little room between the write offset and the memory's end. */
    KX_VE_VIDEO_IN_STR in = input_of(frame, w, h);
    // Leaves 80 bytes for header and stream together, too few for this picture, while the offset
    // itself is still inside the memory.
    in.StreamWriteOffset = 4096 - 80;
    KX_VE_STREAM_OUT_STR out{};
    EXPECT_NE(KXL_VE_Encode_Frame(&e.info, &in, &out), 0);
    /* More than the header's length fields (lowered for the test) allow. */
    KXL_VE_Host_Set_Record_Limit(100);
    // Back at the start there are 4096 bytes of room, so this refusal can only come from the
    // lowered record limit.
    in.StreamWriteOffset = 0;
    in.ForceI = 1; /* a key frame: far over 100 bytes whatever the picture */
    EXPECT_NE(KXL_VE_Encode_Frame(&e.info, &in, &out), 0);
    in.ForceI = 0;
    // 0 puts the normal limit back. It is no setting of the instance, so leaving it lowered would
    // have later tests refused.
    KXL_VE_Host_Set_Record_Limit(0);
    for (int i = 0; i < 4096; i++)
        ASSERT_EQ(bytes[i], 0xA5) << "byte " << i;
    EXPECT_EQ(KXL_VE_Host_Refused_Total(), refused_before + 2);
    KXL_VE_HOST_STATS st{};
    KXL_VE_Host_Get_Stats(&e.info, &st);
    EXPECT_EQ(st.refused, 2u);

    /* A frame given by physical address only is found. */
    in.StreamWriteOffset = 0;
    // The physical addresses set by input_of stay in place, so the encoder has to find the planes
    // in codec memory through them.
    for (int p = 0; p < 3; p++)
        in.VideoVirt[p] = nullptr;
    EXPECT_EQ(KXL_VE_Encode_Frame(&e.info, &in, &out), 0);
    KXL_VE_Terminate(&e.info);
    KXL_CM_Free_CodecBuffer(&mem);
    KXL_CM_FreeMemory(1, &frame, 0);
}

TEST(KxlVe, JpegDecodesToTheInputSize)
{
    const uint32_t w = 160, h = 120;
    KX_VID_BUFFER frame;
    ASSERT_EQ(KXL_CM_Alloc_Buffers(1, &frame, w, h, 0), 0);
    KXL_VI_Host_Render_Scene(5, 0, 0, w, h, &frame);
    Encoder e(KX_JPEG_ENC, w, h);
    ASSERT_EQ(KXL_VE_Open(&e.info), 0);
    // Without memory from the caller the encoder has to supply its own output buffer; the test
    // reads the result through out.OutBuffer.
    ASSERT_EQ(KXL_VE_Initialize(&e.info, nullptr), 0);
    ASSERT_EQ(KXL_VE_Get_JpegHeader(&e.info), 0);
    // The input is 128 rows high although the encoder was set up for 120. The buffer has them,
    // because its rows were rounded up to 16, and the decoded picture must follow the input's
    // height.
    KX_VE_VIDEO_IN_STR in = input_of(frame, w, 128);
    // With the record header off, the output begins directly with the JPEG's start marker FF D8.
    in.FSHOn = 0;
    KX_VE_STREAM_OUT_STR out{};
    ASSERT_EQ(KXL_VE_JpegEncode_Frame(&e.info, &in, &out), 0);
    ASSERT_GT(out.StreamSize, 100u);
    EXPECT_EQ(out.OutBuffer[0], 0xFF);
    EXPECT_EQ(out.OutBuffer[1], 0xD8);
    tjhandle d = tjInitDecompress();
    int jw = 0, jh = 0, sub = 0, cs = 0;
    ASSERT_EQ(tjDecompressHeader3(d, out.OutBuffer, out.StreamSize, &jw, &jh, &sub, &cs), 0);
    EXPECT_EQ(jw, 160);
    EXPECT_EQ(jh, 128);
    tjDestroy(d);
    KXL_VE_Terminate(&e.info);
    KXL_CM_FreeMemory(1, &frame, 0);
}

TEST(KxlVe, InstancesEncodeFromSeveralThreads)
{
    const uint32_t w = 64, h = 48;
    constexpr int kThreads = 3;
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int t = 0; t < kThreads; t++) {
        // t is captured by value because the loop goes on changing it while the thread runs. Each
        // thread has its own frame buffer and encoder; they share nothing here but the counter.
        threads.emplace_back([&, t] {
            KX_VID_BUFFER frame;
            // A thread reports failure only by adding less to ok, so an early return shows up as a
            // total below 30.
            if (KXL_CM_Alloc_Buffers(1, &frame, w, h, 0) != 0)
                return;
            Encoder e(KX_AVC_ENC, w, h, 5, static_cast<uint32_t>(t));
            KXL_VE_Open(&e.info);
            KXL_VE_Initialize(&e.info, nullptr);
            for (int i = 0; i < 10; i++) {
                KXL_VI_Host_Render_Scene(t, 0, i, w, h, &frame);
                KX_VE_VIDEO_IN_STR in = input_of(frame, w, h);
                in.FSHOn = 0;
                KX_VE_STREAM_OUT_STR out{};
                if (KXL_VE_Encode_Frame(&e.info, &in, &out) == 0)
                    ok++;
            }
            KXL_CM_FreeMemory(1, &frame, 0);
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(ok.load(), kThreads * 10);
}

// ---------------------------------------------------------------------------
// Audio capture

namespace {

struct AeReset {
    ~AeReset() { KXL_AE_Host_Reset(); }
};

// bit_per_sample takes the number of bytes, despite its name: 1 for unsigned 8-bit samples and 2
// for the 16-bit format. The channel is mono, so 4096 bytes are 2048 samples of 16 bits.
KX_AE_STR audio_settings(uint32_t rate, uint32_t format)
{
    KX_AE_STR s{};
    s.device = "default";
    s.vol_selem = "ADC";
    s.vol_mute_selem = "ADC-Mute";
    s.pcm_format = format;
    s.sampling_rate = rate;
    s.bit_per_sample = format == KX_AE_PCM_FORMAT_U8 ? 1 : 2;
    s.channel_num = 1;
    return s;
}

// Puts the low byte first and lets the cast restore the sign: bytes FF FF give -1.
int16_t sample16(const uint8_t *b, int i) { return static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8)); }

} // namespace

TEST(KxlAe, ToneAtRealTimePace)
{
    kxtest::BoardRoot board;
    AeReset reset;
    KX_AE_STR s = audio_settings(32000, KX_AE_PCM_FORMAT_S16_LE);
    ASSERT_GE(KXL_AE_Init(&s), 0);
    ASSERT_EQ(KXL_AE_Start(&s), 0);
    std::vector<uint8_t> block(4096);
    const auto t0 = Clock::now();
    int crossings = 0;
    // Carried on from block to block, so a crossing that falls on the joint between two reads is
    // counted too. A tone that started again with each block would shift the joints.
    int16_t last = 0;
    for (int b = 0; b < 3; b++) {
        ASSERT_EQ(KXL_AE_Read(&s, block.data(), 4096), 4096);
        for (int i = 0; i < 2048; i++) {
            const int16_t v = sample16(block.data(), i);
            if ((v >= 0) != (last >= 0))
                crossings++;
            last = v;
        }
    }
    /* 3 blocks of 2048 samples at 32 kHz: 192 ms. */
    const double secs = seconds_since(t0);
    // The three blocks hold 192 ms of sound. Reads that returned without waiting would finish far
    // sooner, and the wide upper bound is for a slow host.
    EXPECT_GT(secs, 0.17);
    EXPECT_LT(secs, 0.8);
    /* A 440 Hz tone crosses zero about 2 x 440 x 0.192 = 169 times. */
    EXPECT_NEAR(crossings, 169, 6);
    EXPECT_EQ(KXL_AE_Host_Blocks(), 3u);
    long mn = -1, mx = -1;
    ASSERT_EQ(KXL_AE_Get_MixerSelemRange("ADC", &mn, &mx), 0);
    EXPECT_EQ(mn, 0);
    EXPECT_GT(mx, 0);
    EXPECT_EQ(KXL_AE_Get_MixerSelemRange("Nope", &mn, &mx), -1);
    KXL_AE_Mute(&s, 1);
    // Muting silences the samples but not the flow: a read still gives a full block, so whoever
    // paces itself by the audio carries on.
    ASSERT_EQ(KXL_AE_Read(&s, block.data(), 4096), 4096);
    for (int i = 0; i < 2048; i++)
        ASSERT_EQ(sample16(block.data(), i), 0);
    EXPECT_EQ(KXL_AE_Host_Get_Mute(), 1);
    KXL_AE_DeInit(&s);
    EXPECT_EQ(KXL_AE_Read(&s, block.data(), 4096), -1) << "closed";
}

TEST(KxlAe, WavFileAndInjectedFailures)
{
    kxtest::BoardRoot board;
    AeReset reset;
    /* A 16-bit mono WAV at the capture rate with a ramp. */
    std::string wav = "RIFF____WAVEfmt ";
    // Writes the low byte first whatever the host's byte order, as WAV files need it: 16 becomes
    // 10 00 00 00 in hexadecimal.
    auto le32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++)
            wav.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto le16 = [&](uint16_t v) {
        wav.push_back(static_cast<char>(v & 0xFF));
        wav.push_back(static_cast<char>(v >> 8));
    };
    // The format chunk: its length of 16, PCM, one channel, 48000 samples a second, 48000 x 2 =
    // 96000 bytes a second, 2 bytes a sample frame, 16 bits a sample.
    le32(16);
    le16(1);
    le16(1);
    le32(48000);
    le32(96000);
    le16(2);
    le16(16);
    wav += "data";
    le32(2000 * 2);
    // The ramp ends at 19990, well inside the 16-bit range, and each step of 10 is larger than the
    // tolerance of 1 used below, so a sample out of place is noticed.
    for (int i = 0; i < 2000; i++)
        le16(static_cast<uint16_t>(i * 10));
    kxtest::write_file(board.path("/sim/ae_input.wav"), wav);

    KX_AE_STR s = audio_settings(48000, KX_AE_PCM_FORMAT_S16_LE);
    KXL_AE_Host_Fail_Init(1);
    // The one injected failure is used up here, and the same settings then open the device at the
    // second attempt.
    EXPECT_LT(KXL_AE_Init(&s), 0);
    ASSERT_GE(KXL_AE_Init(&s), 0);
    ASSERT_EQ(KXL_AE_Start(&s), 0);
    std::vector<uint8_t> block(4096, 0x55);
    ASSERT_EQ(KXL_AE_Read(&s, block.data(), 4096), 4096);
    // A block holds 2048 samples and the file 2000, so the last 48 must be the file's beginning
    // again: sample 2005 is that of index 5, value 50.
    for (int i = 0; i < 2048; i++)
        ASSERT_NEAR(sample16(block.data(), i), (i % 2000) * 10, 1) << i;
    KXL_AE_Host_Fail_Reads(1);
    // The buffer still holds the block read before, so any byte touched by the failing read would
    // differ from this copy.
    std::vector<uint8_t> kept = block;
    EXPECT_EQ(KXL_AE_Read(&s, block.data(), 4096), -1);
    EXPECT_EQ(block, kept) << "a failed read leaves the buffer alone";
    // The failure was for one read only; the device stays open and the next read gives a full
    // block without a new start.
    EXPECT_EQ(KXL_AE_Read(&s, block.data(), 4096), 4096);
}
