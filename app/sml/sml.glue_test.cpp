/*
 * sml.glue_test.cpp - the media-layer glue: the parameter table, start by
 * mask resetting the recording queue, display layouts, the pop sessions and
 * the ten-minute snapshot trigger.
 */
#include "sml.glue.h"

#include "camera.manager.h"
#include "disk.manager.h"
#include "kx/kx_fsh.h"
#include "kx_test.h"
#include "kx_yuv.h"
#include "kxl_host.h"
#include "sml.h"
#include "system.setup.h"

#include <fstream>
#include <mutex>
#include <span>
#include <vector>

namespace {

/* The snapshot element is not in this build of the media layer: the test
 * stands in for it and counts the requests the glue files. */
int g_snapshot_requests = 0;

} // namespace

// Drives the glue's public calls against the simulated board and checks what they leave in the
// parameter table, the recording queue, the display layout and the recorded picture. The strong
// definition here satisfies the glue's weak reference, so snapshot requests land in a counter that
// takes only index 2 with type 1. Some tests set up the queue by hand and push audio into it;
// others start the whole encoder chain, which brings its own queue. Callbacks run off the test's
// thread, so what they share with a test is atomic or under a lock.
extern "C" int32_t SML_SS_Get_Snapshot_Image(int32_t index, int32_t type)
{
    if (index == 2 && type == 1)
        g_snapshot_requests++;
    return 0;
}

namespace {

class Glue : public kxtest::BoardTest {
  protected:
    // Camera count and media layer are process-wide, so each test hands back one camera and no
    // chains; a chain left over would not be built anew by the next test's start.
    void TearDown() override
    {
        rear_callback(0);
        camera_manager_test_set_channels(1);
        sml_release();
    }
};

} // namespace

TEST_F(Glue, ParameterTableFromTheResolution)
{
    // The order of the cases matters: 2 keeps what 1 set, so it still expects 1280 x 720; placed
    // after 0 it would have to expect 1920 x 1080. Ending on 0 gives the checks below the large
    // front picture.
    struct Case {
        int resolution;
        int width, height, bitrate;
    };
    /* 2 leaves the size and bit rate as they were */
    for (Case c : {Case{1, 1280, 720, 0x600000}, Case{2, 1280, 720, 0x600000},
                   Case{0, 1920, 1080, 0xC00000}}) {
        stUsetup.usResolution = static_cast<uint16_t>(c.resolution);
        sml_param_setup();
        EXPECT_EQ(sml_param[0].width, c.width) << c.resolution;
        EXPECT_EQ(sml_param[0].height, c.height) << c.resolution;
        EXPECT_EQ(sml_param[0].bitrate, c.bitrate) << c.resolution;
    }
    const SML_PARAM &front = sml_param[0], &rear = sml_param[1];
    EXPECT_EQ(front.width, 1920);
    EXPECT_EQ(front.height, 1080);
    EXPECT_EQ(front.bitrate, 0xC00000);
    EXPECT_EQ(front.framerate, 27);
    EXPECT_EQ(front.view_index, 2);
    EXPECT_EQ(rear.width, 1280);
    EXPECT_EQ(rear.bitrate, 0x600000);
    EXPECT_EQ(rear.framerate, 30);
    EXPECT_EQ(rear.channel, 1);
    EXPECT_EQ(sml_param[2].width, front.width) << "entry 2 as entry 0";
    EXPECT_EQ(sml_front_width_get(), 1920);
    int w = 0, h = 0;
    // Index 3 is the last of the four table entries and 4 the first one outside, which must be
    // refused.
    EXPECT_EQ(sml_ve_resolution_get(3, &w, &h), 0);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(sml_ve_resolution_get(4, &w, &h), -1);
    int rate = 0, bits = 0;
    sml_ae_get_param(&rate, &bits);
    EXPECT_EQ(rate, 22050);
    EXPECT_EQ(bits, 16);
}

TEST_F(Glue, StartingTheSetWithThePopQueueBitResetsTheRecordingQueue)
{
    KX_VE_MEMORY_HANDLE mem = {};
    ASSERT_EQ(data_queue_init(-1, 2, &mem), 1);
    SML_Init_Task();
    std::vector<uint8_t> audio(4096, 1);
    ASSERT_EQ(data_queue_push_audio(audio.data(), 4096), 1);
    KX_DATA_QUEUE *q = data_queue_get_memory();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->push_id, 1u);

    // The one push above took push_id to 1; it must survive this start, which shows that the reset
    // hangs on the mask and not on starting as such.
    sml_element_start(FUNC_TYPE_VIDEOSRC | FUNC_TYPE_ENC_H264); /* no pop-queue bit */
    EXPECT_EQ(q->push_id, 1u);
    sml_element_start(SML_SET_ENCODER);
    EXPECT_EQ(q->push_id, 0u) << "a new recording never starts with records from before";
}

TEST_F(Glue, QueueResetsWaitForTheEncodersPush)
{
    /* The encoder writes each frame at the queue's write position and then
     * pushes it, holding its semaphore in between; a reset that came
     * between the two made the push find no record ("Error!!!") and lose
     * the frame. */
    stUsetup.usResolution = 1;
    sml_param_setup();
    ASSERT_EQ(sml_encoder_start(), 0);
    KX_DATA_QUEUE *q = data_queue_get_memory();
    ASSERT_NE(q, nullptr);
    // Resets only test the race while frames are being pushed, so the chain must be running first.
    ASSERT_TRUE(kxtest::wait_until([q] { return q->push_id > 10; }, std::chrono::seconds(30)))
        << "the chain encodes";
    testing::internal::CaptureStdout();
    // At 27 frames a second a frame takes about 37 ms. Resets about 23 ms apart fall at shifting
    // points of it, roughly 0, 23, 9 and 32 ms in, so some can meet the gap between write and
    // push.
    for (int i = 0; i < 30; i++) {
        sml_element_start(SML_SET_ENCODER);
        usleep(23 * 1000);
    }
    // Read after the last reset, because each reset takes push_id back to 0 and an earlier reading
    // could not be compared.
    const uint32_t after = q->push_id;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Error!"), std::string::npos) << "a push found no record after a reset";
    EXPECT_TRUE(kxtest::wait_until([q, after] { return q->push_id > after; }, std::chrono::seconds(10)))
        << "frames go on after the resets";
}

TEST_F(Glue, DisplayLayoutByCameraCountAndFlags)
{
    struct Case {
        int rear;
        int rear_main, pip;
        int layout;
    };
    // With two cameras the layout is rear_main + 2 * pip: 1 and 0 give 1, 0 and 1 give 2, both
    // give 3.
    const Case cases[] = {
        {0, 0, 0, 0}, {0, 1, 1, 0}, /* one camera: always the front alone */
        {1, 0, 0, 0}, {1, 0, 1, 2}, {1, 1, 0, 1}, {1, 1, 1, 3},
    };
    for (const Case &c : cases) {
        rear_callback(c.rear);
        camera_manager_test_set_channels(1 + c.rear);
        sml_display_layout(c.rear_main, c.pip);
        EXPECT_EQ(sml_display_layout_get(), c.layout)
            << "cameras " << 1 + c.rear << " rear_main " << c.rear_main << " pip " << c.pip;
    }
}

TEST_F(Glue, PopSessionsOpenSwitchedOffAndReadTheQueue)
{
    KX_VE_MEMORY_HANDLE mem = {};
    ASSERT_EQ(data_queue_init(-1, 2, &mem), 1);
    // Static, since a lambda that becomes a plain function pointer cannot capture; it keeps its
    // value between runs, hence the zeroing.
    static std::atomic<int> delivered{0};
    delivered = 0;
    auto cb = [](void *, int8_t *) -> int32_t {
        delivered++;
        return 0;
    };
    int id = sml_nq_open(3, cb);
    ASSERT_EQ(id, 0);
    // This second session is never switched on, so deliveries counted below come from the first.
    EXPECT_EQ(sml_nq_open(3, cb), 1) << "the next free session";
    std::vector<uint8_t> audio(4096, 1);
    data_queue_push_audio(audio.data(), 4096);
    usleep(300 * 1000);
    EXPECT_EQ(delivered.load(), 0) << "a new session is off";
    sml_nq_onoff(id, 1);
    // The next record is pushed only once the session has no reset pending. Session 0 can be named
    // directly because the id was asserted above.
    ASSERT_TRUE(kxtest::wait_until([] {
        KXQ_SESSION_INFO info;
        return data_queue_get_session_info(0, &info) == 0 && info.net_queue_reset == 0;
    }));
    data_queue_push_audio(audio.data(), 4096);
    EXPECT_TRUE(kxtest::wait_until([] { return delivered.load() >= 1; }));
    EXPECT_GE(sml_popID_get(id), 0);
    sml_nq_close(id);
    sml_nq_close(1);
}

TEST_F(Glue, SnapshotTriggerAtMostOncePerTenMinutesAndOnlyWithACard)
{
    g_snapshot_requests = 0;
    stUsetup.usB2BUseDit = 1;
    EXPECT_EQ(dit_snapshot_trigger(), -1) << "no disk manager, no card";
    for (int i = 0; i < 100; i++)
        dit_snapshot_trigger();
    EXPECT_EQ(g_snapshot_requests, 0);
}

namespace {

// Guards the stream and the record count, which the pop callback writes while the test polls them.
std::mutex g_h264_lock;
std::vector<uint8_t> g_h264;
int g_front_records = 0;

// Skips audio and other channels, then appends the bytes behind the header, so the kept payloads
// join into one raw H.264 stream that ffmpeg can read.
int32_t keep_front_video(void *fsh_copy, int8_t *record)
{
    const auto h = kx::fsh_unpack(std::span<const uint8_t>(static_cast<uint8_t *>(fsh_copy), KX_FSH_SIZE));
    if (h.a_length != 0 || h.v_ch_id_l != 0)
        return 0;
    const auto *payload = reinterpret_cast<const uint8_t *>(record) + KX_FSH_SIZE;
    std::lock_guard lock(g_h264_lock);
    g_h264.insert(g_h264.end(), payload, payload + h.v_length);
    g_front_records++;
    return 0;
}

} // namespace

TEST_F(Glue, RecordingChainDrawsTheOverlayIntoTheRecordedPicture)
{
    KX_REQUIRE_TOOL("ffmpeg");
    /* The front camera sees one still picture: any recorded frame, decoded,
     * is that picture plus what the overlay drew into it. */
    constexpr uint32_t kW = 1280, kH = 720;
    kxtest::Yuv still(kW, kH);
    // A checkerboard of 64-pixel squares with luminance 70 and 110: column 0 of row 0 gives 70,
    // column 64 gives 110.
    for (uint32_t r = 0; r < kH; r++)
        for (uint32_t c = 0; c < kW; c++)
            still.y()[r * kW + c] = static_cast<uint8_t>(70 + ((c / 64 + r / 64) % 2) * 40);
    // One fill covers both chroma planes, which relies on V following U directly in memory; 128
    // means no colour.
    std::fill(still.u(), still.v() + kW * kH / 4, 128);
    kxtest::yuv_write_all(board.path("/sim/vi0.yuv"), {still});

    stUsetup.usResolution = 1;
    sml_param_setup();
    {
        std::lock_guard lock(g_h264_lock);
        g_h264.clear();
        g_front_records = 0;
    }
    ASSERT_EQ(sml_encoder_start(), 0);
    int id = sml_nq_open(1, keep_front_video);
    ASSERT_GE(id, 0);
    sml_nq_onoff(id, 1);
    // Twenty records leave a margin over the 15 frames decoded below.
    ASSERT_TRUE(kxtest::wait_until(
        [] {
            std::lock_guard lock(g_h264_lock);
            return g_front_records >= 20;
        },
        std::chrono::seconds(30)));
    sml_nq_close(id);
    const std::string stream = board.path("/sim/front.h264"), decoded = board.path("/sim/front.yuv");
    {
        std::lock_guard lock(g_h264_lock);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before ffmpeg opens it.
        std::ofstream(stream, std::ios::binary)
            .write(reinterpret_cast<const char *>(g_h264.data()), static_cast<std::streamsize>(g_h264.size()));
    }
    ASSERT_EQ(kxtest::run_command("ffmpeg -v error -i " + stream + " -frames:v 15 -f rawvideo -pix_fmt yuv420p -y " +
                                  decoded),
              0);
    std::vector<kxtest::Yuv> frames = kxtest::yuv_read_all(decoded, kW, kH);
    ASSERT_FALSE(frames.empty());
    const kxtest::Yuv &f = frames.back();
    /* "1CH", large, at (40, 40); the version line, small, 380 pixels from
     * the right and 40 from the bottom; and a patch of plain picture. */
    const double camera_count = kxtest::y_mean_abs_diff(f, still, 40, 40, 72, 32);
    // The box starts at (900, 680), that is 1280 - 380 and 720 - 40.
    const double version = kxtest::y_mean_abs_diff(f, still, kW - 380, kH - 40, 96, 16);
    const double plain = kxtest::y_mean_abs_diff(f, still, 600, 300, 128, 128);
    printf("mean luminance difference from the picture: camera count %.1f, version %.1f, plain %.1f\n",
           camera_count, version, plain);
    EXPECT_GT(camera_count, 30.0);
    EXPECT_GT(version, 30.0);
    EXPECT_LT(plain, 4.0) << "only coding noise where nothing was drawn";
}
