/*
 * sml_fs_test.cpp - the file test source: the HD test picture from the
 * board's test folder reaches a raw-frame sink as camera frames, and the
 * index counts as file-fed for the capture element's queries; a picture
 * that is missing, of a size without a file, or short is delivered as
 * nothing at all, never as empty buffers.
 */
#include "sml_elements_fixture.h"
#include "sml_fs.h"
#include "sml_vi.h"

#include "KXL_VI.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

using namespace std::chrono_literals;
using smltest::g_raw;

namespace {

class SmlFileSource : public smltest::Elements {
  protected:
    /* A 1280 x 720 picture: a horizontal ramp in Y, two flat chroma planes. */
    kxtest::Yuv picture()
    {
        kxtest::Yuv p(1280, 720);
        for (uint32_t y = 0; y < 720; y++)
            for (uint32_t x = 0; x < 1280; x++)
                p.y()[y * 1280 + x] = static_cast<uint8_t>((x / 5 + y / 3) & 0xFF);
        memset(p.u(), 90, 640 * 360);
        memset(p.v(), 170, 640 * 360);
        return p;
    }
    void write_picture(const kxtest::Yuv &p, size_t bytes)
    {
        mkdir(board.path("/mnt/nand1/testsrc").c_str(), 0755);
        kxtest::write_file(board.path("/mnt/nand1/testsrc/HD_test.yuv"),
                           std::string(p.data.begin(), p.data.begin() + static_cast<std::ptrdiff_t>(bytes)));
    }
    void file_source(uint32_t i, uint32_t w, uint32_t h, uint32_t src)
    {
        hb.stFSinout[i] = SML_FS_STR{nullptr, w, h, 0};
        ASSERT_EQ(create(FUNC_TYPE_FILESRC, i, SML_SINK_FILESRC, src), SML_RET_OK);
    }
};

} // namespace

TEST_F(SmlFileSource, TheTestPictureArrivesAsCameraFrames)
{
    const kxtest::Yuv pic = picture();
    write_picture(pic, pic.data.size());
    g_raw.reset(2);
    file_source(0, 1280, 720, SML_SRC_Q_RAWDATA);
    raw(0, smltest::raw_sink, SML_SINK_FILESRC);
    SML_RD_Set_RawData_On(0);
    ASSERT_TRUE(kxtest::wait_until([] { return g_raw.count() >= 5; }, 30s));

    const int32_t vi = KXL_VI_GetMaxBufferCount(0);
    const int32_t want = vi >= 1 && vi <= 19 ? std::min(vi, 12) : 12;
    EXPECT_EQ(__SML_FS_GetMaxBufferCount(0), want) << "the capture library reports " << vi;
    EXPECT_EQ(__SML_VI_Get_InputStreamType(0), static_cast<int32_t>(SML_SINK_FILESRC)) << "index 0 is file-fed";
    EXPECT_EQ(__SML_VI_Get_InputMaxBufferCount(0), want);
    EXPECT_EQ(__SML_VI_Get_InputStreamType(1), static_cast<int32_t>(SML_SINK_VIDEOSRC));
    EXPECT_EQ(__SML_FS_Get_Channel_BufferCount(0), want);
    ASSERT_NE(__SML_FS_Get_Channel_BufferPoint(0), nullptr);
    int32_t w = 0, h = 0;
    __SML_FS_GetResolution(0, &w, &h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);

    std::lock_guard lock(g_raw.m);
    EXPECT_TRUE(g_raw.sizes_ok);
    EXPECT_EQ(g_raw.width, 1280u);
    EXPECT_EQ(g_raw.height, 720u);
    ASSERT_EQ(g_raw.kept.size(), 2u);
    for (const kxtest::Yuv &f : g_raw.kept)
        EXPECT_GE(kxtest::yuv_psnr(f, pic), 99.0) << "the picture as the file holds it";
}

TEST_F(SmlFileSource, NoWholePictureNoFrames)
{
    struct Case {
        uint32_t w, h;
        size_t bytes; /* of the HD file; 0 = no file */
        const char *says;
    };
    const kxtest::Yuv pic = picture();
    const Case cases[] = {
        {1280, 720, 0, "HD_test.yuv cannot be read"},
        {1280, 720, 1280 * 720, "holds 921600 of a picture's 1382400 bytes"},
        {640, 480, 1280 * 720 * 3 / 2, "no test picture for 640x480"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.says);
        TearDown();
        SetUp();
        unlink(board.path("/mnt/nand1/testsrc/HD_test.yuv").c_str());
        if (c.bytes != 0)
            write_picture(pic, c.bytes);
        testing::internal::CaptureStdout();
        file_source(0, c.w, c.h, SML_SRC_Q_RAWDATA);
        raw(0, smltest::raw_sink, SML_SINK_FILESRC);
        SML_RD_Set_RawData_On(0);
        std::this_thread::sleep_for(500ms); /* some fifteen frame times */
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.says), std::string::npos) << out.substr(0, 2000);
        EXPECT_EQ(g_raw.count(), 0) << "nothing delivered, not even an empty buffer";
        EXPECT_EQ(__SML_FS_Get_Channel_BufferPoint(0), nullptr) << "nothing for the display to bind";
        EXPECT_EQ(__SML_VI_Get_InputStreamType(0), static_cast<int32_t>(SML_SINK_FILESRC));
    }
}
