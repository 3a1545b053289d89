/*
 * playback_decode_test.cpp - recordings read through the demultiplexer and
 * decoded by the video decoder give, picture for picture, what ffmpeg's
 * own decoder makes of the same file; and damaged frames give an error,
 * never a crash.
 */
#include "KXL_VD.h"
#include "demux.avi.h"

#include "ffprobe_check.h"
#include "kx/h264_units.h"
#include "kx_test.h"
#include "recording_fixture.h"

#include <vector>

namespace {

// The base class supplies the board whose root directory holds the recordings and pictures the
// tests make.
class PlaybackDecode : public kxtest::BoardTest {
  protected:
    std::string file(const char *name) { return board.root() + "/" + name; }
};

// Sums one 4:2:0 picture in the form of ffmpeg's framecrc output, so that the two lists compare
// with ==. The planes are read as packed rows, without stride. For 320x240 the size is 76800 + 2 *
// 160 * 120 = 115200 bytes.
FrameSum picture_sum(const KX_VD_VIDEO_OUT_STR &out)
{
    // Chroma sizes round up, so an odd width or height keeps its last column or row.
    uint32_t w = out.Width, h = out.Height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    // The sum starts at 0, as framecrc's does, and runs on through the three planes; another plane
    // order would give another value.
    uint32_t a = adler32_update(0, out.Buffer->virt[0], static_cast<size_t>(w) * h);
    a = adler32_update(a, out.Buffer->virt[1], static_cast<size_t>(cw) * ch);
    a = adler32_update(a, out.Buffer->virt[2], static_cast<size_t>(cw) * ch);
    return {static_cast<int64_t>(w) * h + 2 * static_cast<int64_t>(cw) * ch, a};
}

/* Decodes every frame of a recording as the playback element does: the
 * sequence is set up from the first key frame's parameter sets, and the
 * frame decoded from behind them. */
std::vector<FrameSum> decode_all(const std::string &path, uint32_t *seq_bytes)
{
    std::vector<FrameSum> sums;
    AVI_HANDLE *avi = nullptr;
    // A file that does not open gives an empty list, which the caller's comparison with a
    // non-empty reference turns into a failure.
    if (demux_avi_open(path.c_str(), &avi) != 0)
        return sums;
    KX_VD_INFO_STR info = {};
    EXPECT_EQ(KXL_VD_Open(&info), 0);
    std::vector<uint8_t> buf(512 * 1024);
    bool sequence = false;
    for (;;) {
        int32_t ch = 0, size = 0, key = 0;
        // An error and a size of 0 both end the loop, so a recording that breaks off early shows
        // up as too few pictures.
        if (demux_avi_video_frame(avi, &ch, buf.data(), buf.size(), &size, &key) != 0 || size == 0)
            break;
        uint32_t offset = 0;
        if (!sequence) {
            // Frames ahead of the first key frame are dropped, since the sequence cannot be set up
            // from them.
            if (!key)
                continue;
            info.SeqInAddress = buf.data();
            info.SeqSize = kx::h264_bytes_before_slice({buf.data(), static_cast<size_t>(size)});
            *seq_bytes = info.SeqSize;
            EXPECT_EQ(KXL_VD_Set_Sequence_informaton(&info), 0);
            EXPECT_GT(KXL_VD_Get_BufferCount_IDX(&info), 1);
            // The parameter sets were just handed over, so this one frame is decoded from behind
            // them; later frames go in whole, with offset 0.
            offset = info.SeqSize;
            sequence = true;
        }
        KX_VD_STREAM_IN_STR in = {};
        in.StreamBuffer = buf.data() + offset;
        in.StreamSize = static_cast<uint32_t>(size) - offset;
        KX_VD_VIDEO_OUT_STR out = {};
        int rc = KXL_VD_Decoder_Frame(&info, &in, &out);
        EXPECT_GE(rc, 0);
        // A positive result passes the check above but adds no sum; a picture is counted for 0
        // alone.
        if (rc == 0) {
            EXPECT_EQ(out.Buffer, KXL_VD_Get_BufferPoint_IDX(&info) + KXL_VD_Get_BufferIndex_IDX(&info));
            sums.push_back(picture_sum(out));
        }
        // Runs for each decoded frame whatever the result was, and after the sum is taken, because
        // the sum reads the output buffer.
        KXL_VD_Decoder_Release(&info, &out);
    }
    KXL_VD_Terminate(&info);
    demux_avi_close(avi);
    return sums;
}

} // namespace

TEST_F(PlaybackDecode, PicturesMatchFfmpegsDecode)
{
    KX_REQUIRE_TOOL("ffmpeg");
    std::string ours = file("ours.avi");
    ASSERT_TRUE(write_fixture_recording(ours, {.width = 320, .height = 240, .frames = 45}));
    std::string ff = file("ffmpeg.avi");
    ASSERT_EQ(ffmpeg_make_avi(ff, 352, 288, 25, 12, 1.6, 0), "");
    for (const std::string &path : {ours, ff}) {
        SCOPED_TRACE(path);
        uint32_t seq = 0;
        std::vector<FrameSum> got = decode_all(path, &seq);
        std::vector<FrameSum> ref = ffmpeg_framecrc(path, "0:v", true);
        // Without this, two empty lists would compare equal and the test would pass with nothing
        // decoded.
        ASSERT_FALSE(ref.empty());
        EXPECT_EQ(got.size(), ref.size());
        EXPECT_TRUE(got == ref) << "decoded pictures differ from ffmpeg's";
        printf("%s: %zu pictures, parameter sets %u bytes\n", path.c_str(), got.size(), seq);
    }
}

TEST_F(PlaybackDecode, DamagedStreamsAndJpegFiles)
{
    KX_VD_INFO_STR info = {};
    ASSERT_EQ(KXL_VD_Open(&info), 0);
    std::vector<uint8_t> junk(4096);
    // Neighbouring bytes differ by 131 modulo 256 (7, 138, 13, ...), so two zero bytes never stand
    // side by side and the junk holds no 00 00 01 start code.
    for (size_t i = 0; i < junk.size(); i++)
        junk[i] = static_cast<uint8_t>(i * 131 + 7);
    /* no parameter set to read */
    info.SeqInAddress = junk.data();
    info.SeqSize = static_cast<uint32_t>(junk.size());
    EXPECT_EQ(KXL_VD_Set_Sequence_informaton(&info), -1);
    KX_VD_STREAM_IN_STR in = {junk.data(), static_cast<uint32_t>(junk.size()), 0};
    KX_VD_VIDEO_OUT_STR out = {};
    // Decoding is tried although the sequence setup failed: any non-zero result will do here,
    // while the empty input below must give exactly -1.
    EXPECT_NE(KXL_VD_Decoder_Frame(&info, &in, &out), 0);
    in.StreamSize = 0;
    EXPECT_EQ(KXL_VD_Decoder_Frame(&info, &in, &out), -1);
    EXPECT_EQ(KXL_VD_Terminate(&info), 0);
    EXPECT_EQ(KXL_VD_Decoder_Frame(&info, &in, &out), -1) << "after terminate";

    /* JPEG: a file that is not one, a missing file, and a real picture */
    std::string bad = file("bad.jpg");
    // The length 16 takes in the literal's closing zero byte. The data opens with the JPEG start
    // marker, so the first bytes alone do not give it away.
    kxtest::write_file(bad, std::string("\xFF\xD8\xFF\xE0 not really", 16));
    uint32_t w = 0, h = 0;
    EXPECT_EQ(KXL_VD_Decoder_jpeg(bad.c_str(), &w, &h), nullptr);
    EXPECT_EQ(KXL_VD_Decoder_jpeg(file("missing.jpg").c_str(), &w, &h), nullptr);
    // Asked for this late so that the checks above do not depend on ffmpeg being installed.
    KX_REQUIRE_TOOL("ffmpeg");
    std::string jpg = file("still.jpg");
    ASSERT_EQ(kxtest::run_command("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=200x120 -frames:v 1 -y '" +
                                  jpg + "'"),
              0);
    uint8_t *pic = KXL_VD_Decoder_jpeg(jpg.c_str(), &w, &h);
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(w, 200u);
    EXPECT_EQ(h, 120u);
    // The decoded picture belongs to the caller and is released with free.
    free(pic);
}
