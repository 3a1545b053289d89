/*
 * sml.usb_test.cpp - the USB camera element over the camera stand-in: a
 * 1280 x 720 H.264 camera (an Annex-B file made with ffmpeg) pushes
 * channel-2 records into the recording queue; popped and written to an AVI
 * with the recorder's writer, they are a stream that ffprobe reads and
 * ffmpeg decodes. A missing camera is refused; an unplugged one ends its
 * thread; the I-frame test.
 */
#include "ffprobe_check.h"
#include "kx/kx_fsh.h"
#include "kx_test.h"
#include "kxavi.h"
#include "kxq.h"
#include "sml.h"
#include "sml_us.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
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
    void plug(int cam, int frames)
    {
        KX_REQUIRE_TOOL("ffmpeg");
        const std::string file = board.path("/sim/usb" + std::to_string(cam) + ".h264");
        const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=1280x720:rate=30 -frames:v " +
                                std::to_string(frames) +
                                " -c:v libx264 -preset ultrafast -g 15 -bf 0 -pix_fmt yuv420p "
                                "-bsf:v filter_units=remove_types=6 -f h264 '" +
                                file + "'";
        ASSERT_EQ(kxtest::run_command(cmd), 0) << cmd;
    }

    SML_RET create(uint16_t index, uint32_t src)
    {
        hb.func_type = FUNC_TYPE_USBSRC;
        hb.index = index;
        hb.run = 1;
        hb.src[index] = src;
        SML_US_STR &u = hb.stUSBstream[index];
        u.Width = 1280;
        u.Height = 720;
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
