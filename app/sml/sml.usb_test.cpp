/*
 * sml.usb_test.cpp - the USB camera element over the camera stand-in: a
 * 1280 x 720 H.264 camera (an Annex-B file made with ffmpeg) pushes
 * channel-2 records into the recording queue; popped and written to an AVI
 * with the recorder's writer, they are a stream that ffprobe reads and
 * ffmpeg decodes. Decoded for display, each camera's frames land on its own
 * layer from its first I-frame, picture for picture as ffmpeg decodes the
 * camera's stream. A missing camera is refused; an unplugged one ends its
 * thread; the I-frame test.
 */
#include "KXL_GXVO.h"
#include "ffprobe_check.h"
#include "kx_fb.h"
#include "kx/kx_fsh.h"
#include "kx_test.h"
#include "kxavi.h"
#include "kxq.h"
#include "sml.h"
#include "sml_dec.h"
#include "sml_us.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

class UsbCamera : public kxtest::BoardTest {
  protected:
    void SetUp() override
    {
        SML_Exit_Task();
        ASSERT_EQ(SML_Init_Task(), SML_RET_OK);
    }
    void TearDown() override
    {
        for (int i = 0; i < 8; i++)
            data_queue_close_pop(i);
        SML_Exit_Task();
    }

    /* Camera cam: an Annex-B file of frames pictures, a key frame every 15,
     * without SEI (a UVC camera's stream starts each key frame with its
     * parameter sets). */
    void plug(int cam, int frames, const char *size = "1280x720")
    {
        KX_REQUIRE_TOOL("ffmpeg");
        const std::string file = board.path("/sim/usb" + std::to_string(cam) + ".h264");
        const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::string(size) + ":rate=30 -frames:v " +
                                std::to_string(frames) +
                                " -c:v libx264 -preset ultrafast -g 15 -bf 0 -pix_fmt yuv420p "
                                "-bsf:v filter_units=remove_types=6 -f h264 '" +
                                file + "'";
        ASSERT_EQ(kxtest::run_command(cmd), 0) << cmd;
    }

    SML_RET create(uint16_t index, uint32_t src, uint32_t width = 1280, uint32_t height = 720, KX_RECT place = {})
    {
        hb.func_type = FUNC_TYPE_USBSRC;
        hb.index = index;
        hb.run = 1;
        hb.src[index] = src;
        SML_US_STR &u = hb.stUSBstream[index];
        u.Width = width;
        u.Height = height;
        u.display_size = place;
        u.buffer_cnt = 4;
        u.framerate = 30;
        u.InputType = SML_US_INPUT_TYPE_H264;
        u.gop = 15;
        u.bitrate = 4000000;
        return SML_Create_Task(index, FUNC_TYPE_USBSRC, &hb);
    }

    SML_HANDLE hb{};
};

} // namespace

TEST_F(UsbCamera, PushesChannelTwoRecordsThatFfprobeReadsOnceWrittenToAnAvi)
{
    plug(0, 45);
    KX_VE_MEMORY_HANDLE mem{};
    ASSERT_EQ(data_queue_init(-1, 2, &mem), 1);
    const int sid = data_queue_create_pop(1u << 2);
    ASSERT_GE(sid, 0);
    EXPECT_EQ(SML_US_Get_ScanDevices(), 1);
    EXPECT_EQ(SML_US_Get_ConnectInfo(0), SML_US_RET_CONNECT_TO_INPUT);
    ASSERT_EQ(create(0, SML_SRC_KXQ_VIDEO), SML_RET_OK);

    const std::string path = board.path("/mnt/mmc/usb_camera.avi");
    AVI_HANDLE *avi = AVI_open_output_file(path.c_str());
    ASSERT_NE(avi, nullptr) << AVI_strerror();
    AVI_set_video(avi, 1280, 720, 30, "H264");
    int records = 0, keys = 0;
    for (int tries = 0; records < 60 && tries < 600; tries++) {
        uint8_t *rec = nullptr;
        if (data_queue_pop(sid, &rec, 0) == 0)
            continue;
        const kx::KX_FSH_FIELDS f = kx::fsh_unpack(std::span<const uint8_t>(rec, KX_FSH_SIZE));
        ASSERT_EQ(f.v_ch_id_l, 2u) << "camera index 0 records as channel 2";
        EXPECT_EQ(f.v_res, 1u) << "a 1280 x 720 camera";
        EXPECT_EQ(f.fps, 30u);
        const uint8_t *frame = rec + KX_FSH_SIZE;
        const bool key = f.vop_type == 1;
        if (records == 0) {
            ASSERT_TRUE(key) << "the session starts at a key frame";
        }
        EXPECT_EQ(key, memcmp(frame, "\x00\x00\x00\x01\x67", 5) == 0) << "record " << records;
        keys += key ? 1 : 0;
        ASSERT_EQ(AVI_write_frame(avi, frame, f.v_length, key ? 1 : 0), 0) << AVI_strerror();
        records++;
    }
    ASSERT_EQ(AVI_close(avi), 0) << AVI_strerror();
    EXPECT_EQ(records, 60) << "the camera goes on delivering (its file loops)";
    EXPECT_GE(keys, 4) << "a key frame every 15 frames";

    const auto streams = ffprobe_streams(path);
    ASSERT_EQ(streams.size(), 1u) << ffprobe_describe(path);
    EXPECT_EQ(streams[0].at("codec_name"), "h264");
    EXPECT_EQ(streams[0].at("width"), "1280");
    EXPECT_EQ(streams[0].at("height"), "720");
    EXPECT_EQ(ffmpeg_decode_errors(path), "") << "every frame decodes";
    printf("usb camera: %d records (%d key frames) -> %s\n", records, keys, ffprobe_describe(path).c_str());
}

TEST_F(UsbCamera, AMissingCameraIsRefusedAnUnpluggedOneEndsItsThread)
{
    plug(0, 10);
    testing::internal::CaptureStdout();
    EXPECT_EQ(create(1, 0), static_cast<SML_RET>(SML_US_RET_OUT_OF_RANGE)) << "one camera: index 1 has none";
    EXPECT_NE(testing::internal::GetCapturedStdout().find("US Device CNT:1, index:1, Out of range"), std::string::npos);

    ASSERT_EQ(create(0, 0), SML_RET_OK);
    EXPECT_EQ(__SML_US_Get_InputMaxBufferCount(0), 4);
    testing::internal::CaptureStdout();
    ASSERT_EQ(unlink(board.path("/sim/usb0.h264").c_str()), 0);
    EXPECT_EQ(SML_US_Get_ConnectInfo(0), SML_USRET_NO_CONNECT_TO_INPUT);
    EXPECT_EQ(SML_USB_Thread_Stop(0, FUNC_TYPE_USBSRC), 0) << "the thread ends with the failed capture";
    EXPECT_NE(testing::internal::GetCapturedStdout().find("t_US_task exit, index:0"), std::string::npos);
    /* Plugged in again, the element can be made again. */
    plug(0, 10);
    EXPECT_EQ(create(0, 0), SML_RET_OK);
}

/* The picture in one of the decoder's ring buffers (three planes, rows of
 * the picture's width), as ffmpeg's framecrc sums it. */
FrameSum ring_picture(const KX_VID_BUFFER &b, uint32_t w, uint32_t h)
{
    const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    uint32_t a = adler32_update(0, b.virt[0], size_t{w} * h);
    a = adler32_update(a, b.virt[1], size_t{cw} * ch);
    a = adler32_update(a, b.virt[2], size_t{cw} * ch);
    return {int64_t{w} * h + 2 * int64_t{cw} * ch, a};
}

/* Two cameras decoded for display: camera 0 (channel 2) at its layer's
 * built-in quarter of the screen, camera 1 (channel 3) where its rectangle
 * says. */
TEST_F(UsbCamera, FramesAreShownOnTheCamerasLayerFromTheFirstIFrame)
{
    ASSERT_EQ(kx_fb_prepare(), 0);
    SML_GX_Display_OSD_On(480, 320);
    plug(0, 30, "320x240");
    plug(1, 30, "320x240");
    const std::string stream = board.path("/sim/usb0.h264");
    const std::vector<FrameSum> ffmpeg = ffmpeg_framecrc(stream, "0:v", true);
    ASSERT_EQ(ffmpeg.size(), 30u);

    testing::internal::CaptureStdout();
    uint8_t frame[64] = {0, 0, 0, 1, 0x67};
    EXPECT_EQ(__SML_VD_Play_for_USBStream(2, 320, 240, frame, sizeof frame, nullptr), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("index:2, Not init"), std::string::npos)
        << "the channel's decoder was never made";

    /* the decoders of channels 2 and 3, as the program makes its decoders */
    for (uint16_t ch : {2, 3}) {
        SML_HANDLE d{};
        d.func_type = FUNC_TYPE_DEC_H264;
        d.index = ch;
        d.run = 1;
        d.vd_width = 320;
        d.vd_height = 240;
        ASSERT_EQ(SML_Create_Task(ch, FUNC_TYPE_DEC_H264, &d), SML_RET_OK);
    }
    const KX_RECT corner{10, 20, 160, 120};
    ASSERT_EQ(create(0, 0x4000000, 320, 240), SML_RET_OK);
    ASSERT_EQ(create(1, 0x4000000, 320, 240, corner), SML_RET_OK);
    ASSERT_TRUE(kxtest::wait_until([] { return __SML_VD_Host_Decoded(2) >= 20 && __SML_VD_Host_Decoded(3) >= 20; },
                                   kxtest::kBoardBound));
    EXPECT_EQ(__SML_VD_Get_FrameOfFile_Status_for_US(2), 1);
    EXPECT_EQ(__SML_VD_Get_FrameOfFile_Status_for_US(3), 1);

    struct Layer {
        int32_t layer, x, y, w, h, z;
    };
    const Layer layers[] = {{KX_GX_LAYER_VIDEO4, 0, 160, 240, 160, 2}, {KX_GX_LAYER_VIDEO5, 10, 20, 160, 120, 3}};
    for (const Layer &want : layers) {
        KXL_GX_HOST_LAYER l{};
        ASSERT_EQ(KXL_GX_Host_Get_Layer(want.layer, &l), 0);
        EXPECT_EQ(l.dev, KX_VO_DEV_LCD0) << want.layer;
        EXPECT_EQ((std::vector<int>{l.x, l.y, l.w, l.h, l.z_order}),
                  (std::vector<int>{want.x, want.y, want.w, want.h, want.z}))
            << want.layer;
        EXPECT_EQ(l.visible, 1) << want.layer;
        EXPECT_EQ(l.flip, KX_GX_FLIP_Y) << want.layer;
        EXPECT_EQ(l.src_w, 320) << want.layer;
        EXPECT_EQ(l.src_h, 240) << want.layer;
    }

    /* Stopped, the cameras' frames are dropped and their layers hidden;
     * the picture camera 0's layer shows is one ffmpeg decodes from the
     * camera's stream. */
    ASSERT_EQ(SML_Stop_Task(FUNC_TYPE_USBSRC), SML_RET_OK);
    uint64_t decoded = __SML_VD_Host_Decoded(2);
    ASSERT_TRUE(kxtest::wait_until(
        [&] {
            std::this_thread::sleep_for(200ms);
            const uint64_t now = __SML_VD_Host_Decoded(2);
            return std::exchange(decoded, now) == now;
        },
        kxtest::kBoardBound));
    KXL_GX_WaitSync();
    KXL_GX_HOST_LAYER l{};
    ASSERT_EQ(KXL_GX_Host_Get_Layer(KX_GX_LAYER_VIDEO4, &l), 0);
    EXPECT_EQ(l.visible, 0) << "stopping the cameras hides their layers";
    uint32_t count = 0;
    KX_VID_BUFFER *ring = __SML_VD_Get_Buffer_Info(2, &count);
    ASSERT_NE(ring, nullptr);
    ASSERT_GE(l.shown_index, 0);
    ASSERT_LT(static_cast<uint32_t>(l.shown_index), count);
    const FrameSum shown = ring_picture(ring[l.shown_index], 320, 240);
    EXPECT_NE(std::find(ffmpeg.begin(), ffmpeg.end(), shown), ffmpeg.end())
        << "the layer shows a picture of the camera's stream as ffmpeg decodes it";

    /* Started again, each stream waits for its next I-frame. */
    ASSERT_EQ(SML_Start_Task(FUNC_TYPE_USBSRC), SML_RET_OK);
    const uint64_t before = __SML_VD_Host_Decoded(2);
    ASSERT_TRUE(kxtest::wait_until(
        [&] { return __SML_VD_Get_FrameOfFile_Status_for_US(2) == 1 && __SML_VD_Host_Decoded(2) > before + 5; },
        kxtest::kBoardBound))
        << "decoding resumes at an I-frame";
    ASSERT_EQ(KXL_GX_Host_Get_Layer(KX_GX_LAYER_VIDEO4, &l), 0);
    EXPECT_EQ(l.visible, 1) << "the layer is shown again with the new sequence";
    SML_Stop_Task(FUNC_TYPE_USBSRC);
    KXL_GX_Host_Exit();
}

TEST(UsbCameraFrames, TheIFrameTest)
{
    struct Case {
        std::vector<uint8_t> start;
        int iframe;
        const char *why;
    };
    std::vector<uint8_t> sps = {0, 0, 0, 1, 0x67, 0x64, 0, 0x1f, 0xac, 0xd9, 0x40, 0x50, 5, 0xbb, 1, 0x10, 0, 0, 3, 0};
    std::vector<uint8_t> sps_41 = sps;
    sps_41[19] = 0x41;
    std::vector<uint8_t> slice = {0, 0, 0, 1, 0x41, 0x9a, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> short_code = {0, 0, 1, 0x67, 0x64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const Case cases[] = {
        {sps, 1, "00 00 00 01 67: a sequence parameter set opens a key frame"},
        {sps_41, 0, "0x41 in the twentieth byte is not a key frame"},
        {slice, 0, "a P slice"},
        {short_code, 0, "a three-byte start code"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(__SML_US_Get_isIframe(reinterpret_cast<SPS_PPS *>(const_cast<uint8_t *>(c.start.data())), 3, nullptr),
                  c.iframe)
            << c.why;
    EXPECT_EQ(__SML_US_Get_isIframe(nullptr, 3, nullptr), 0);
}
