/*
 * demux_avi_test.cpp - reading recordings frame by frame through the
 * players' demultiplexer: our own recordings and AVI files made by ffmpeg,
 * closed, without an index and cut short, compared chunk for chunk with
 * what ffmpeg's own demuxer reads; times, seeks and tracks; and damaged
 * files, which give a clear error and never a crash.
 */
#include "demux.avi.h"

#include "ffprobe_check.h"
#include "h264_fixture.h"
#include "kx/le_bytes.h"
#include "kx_test.h"
#include "recording_fixture.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>

namespace fs = std::filesystem;

namespace {

constexpr size_t kFrameBuffer = 512 * 1024; /* the media player's frame buffer */

struct Contents {
    std::vector<FrameSum> video; /* every video chunk, in file order */
    std::vector<int32_t> channels;
    std::vector<int32_t> keys;
    std::string audio; /* read 4096 bytes at a time, across chunks */
    int64_t largest_audio_chunk = 0;
};

FrameSum sum_of(const uint8_t *data, size_t len)
{
    return {static_cast<int64_t>(len), adler32_update(0, data, len)};
}

/* Reads a recording to its end as the players do; false when it cannot be
 * opened or a read fails. */
bool read_all(const std::string &path, Contents *c)
{
    AVI_HANDLE *avi = nullptr;
    if (demux_avi_open(path.c_str(), &avi) != 0)
        return false;
    std::vector<uint8_t> buf(kFrameBuffer);
    bool ok = true;
    for (;;) {
        int32_t channel = -1, size = 0, key = 0;
        if (demux_avi_video_frame(avi, &channel, buf.data(), buf.size(), &size, &key) != 0) {
            ok = false;
            break;
        }
        if (size == 0)
            break;
        c->video.push_back(sum_of(buf.data(), static_cast<size_t>(size)));
        c->channels.push_back(channel);
        c->keys.push_back(key);
    }
    for (int64_t i = 0; i < avi->audio_chunks; i++)
        c->largest_audio_chunk = std::max<int64_t>(c->largest_audio_chunk, avi->audio_index[i].len);
    for (;;) {
        int32_t n = 0;
        if (avi->audio_chunks == 0)
            break;
        if (demux_avi_audio_frame(avi, buf.data(), buf.size(), &n) != 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        EXPECT_LE(n, DEMUX_AVI_AUDIO_READ);
        c->audio.append(reinterpret_cast<const char *>(buf.data()), static_cast<size_t>(n));
    }
    demux_avi_close(avi);
    return ok;
}

class DemuxAvi : public kxtest::BoardTest {
  protected:
    std::string file(const char *name) { return board.root() + "/" + name; }
};

std::span<uint8_t> bytes_of(std::string &s)
{
    return {reinterpret_cast<uint8_t *>(s.data()), s.size()};
}

} // namespace

/* Every video and audio chunk of our recordings and of ffmpeg's files comes
 * out as ffmpeg's demuxer reads it, whether the file has its index, lost
 * it, or was cut short. */
TEST_F(DemuxAvi, ReadsFrameForFrameWhatFfmpegReads)
{
    KX_REQUIRE_TOOL("ffmpeg");
    std::string ours = file("ours.avi");
    ASSERT_TRUE(write_fixture_recording(ours, {.frames = 60}));
    std::string ours_open = file("ours_open.avi");
    ASSERT_TRUE(write_fixture_recording(ours_open, {.frames = 60, .close = false}));
    std::string ff = file("ffmpeg.avi");
    ASSERT_EQ(ffmpeg_make_avi(ff, 320, 240, 25, 10, 2.0, 22050), "");

    std::string ours_cut = file("ours_cut.avi");
    fs::copy_file(ours_open, ours_cut);
    fs::resize_file(ours_cut, fs::file_size(ours_cut) * 3 / 4);
    std::string ff_cut = file("ffmpeg_cut.avi");
    fs::copy_file(ff, ff_cut);
    fs::resize_file(ff_cut, fs::file_size(ff_cut) * 7 / 10);
    /* the index gone: its tag made a JUNK chunk ffmpeg and we both skip */
    std::string ff_noidx = file("ffmpeg_noidx.avi");
    std::string b = kxtest::read_file(ff);
    size_t idx1 = b.rfind("idx1");
    ASSERT_NE(idx1, std::string::npos);
    memcpy(&b[idx1], "JUNK", 4);
    kxtest::write_file(ff_noidx, b);

    struct Case {
        std::string path;
        bool whole; /* false: cut short, the last chunk may be missing */
        size_t min_frames;
    } cases[] = {
        {ours, true, 60},      {ours_open, true, 60}, {ours_cut, false, 30},
        {ff, true, 50},        {ff_noidx, true, 50},  {ff_cut, false, 25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        Contents got;
        ASSERT_TRUE(read_all(c.path, &got)) << AVI_strerror();
        std::vector<FrameSum> ref_video = ffmpeg_framecrc(c.path, "0:v", false);
        std::string ref_audio = ffmpeg_stream_bytes(c.path, "0:a");
        ASSERT_GE(got.video.size(), c.min_frames);
        ASSERT_FALSE(ref_video.empty());
        if (c.whole) {
            EXPECT_EQ(got.video, ref_video);
            EXPECT_TRUE(got.audio == ref_audio)
                << got.audio.size() << " audio bytes, ffmpeg " << ref_audio.size();
        } else {
            /* ffmpeg may pass on the part of the chunk the cut left; we stop
             * in front of it */
            ASSERT_LE(got.video.size(), ref_video.size());
            EXPECT_GE(got.video.size() + 1, ref_video.size());
            EXPECT_TRUE(std::equal(got.video.begin(), got.video.end(), ref_video.begin()));
            ASSERT_LE(got.audio.size(), ref_audio.size());
            EXPECT_LE(static_cast<int64_t>(ref_audio.size() - got.audio.size()), got.largest_audio_chunk);
            EXPECT_TRUE(ref_audio.compare(0, got.audio.size(), got.audio) == 0);
        }
        EXPECT_FALSE(got.audio.empty());
        EXPECT_EQ(got.keys.front(), 1) << "the first frame is a key frame";
        for (int32_t ch : got.channels)
            EXPECT_EQ(ch, 0);
    }
}

TEST_F(DemuxAvi, TimesSeeksAndTracksOfARecording)
{
    std::string path = file("times.avi");
    ASSERT_TRUE(write_fixture_recording(path, {.frames = 60}));
    AVI_HANDLE *avi = nullptr;
    ASSERT_EQ(demux_avi_open(path.c_str(), &avi), 0);
    int32_t w = 0, h = 0, fps = 0, vt = 0, at = 0, dur = 0, adur = 0, pos = -1, apos = -1;
    EXPECT_EQ(demux_avi_get_resolution(avi, 0, &w, &h), 0);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    EXPECT_EQ(demux_avi_get_video_fps(avi, 0, &fps), 0);
    EXPECT_EQ(fps, 30);
    EXPECT_EQ(demux_avi_get_video_tracks(avi, &vt), 0);
    EXPECT_EQ(vt, 1);
    EXPECT_EQ(demux_avi_get_audio_tracks(avi, &at), 0);
    EXPECT_EQ(at, 1);
    /* 60 frames of 33,333 us */
    EXPECT_EQ(demux_avi_get_video_duration(avi, &dur), 0);
    EXPECT_EQ(dur, 1999);
    EXPECT_EQ(demux_avi_get_audio_duration(avi, &adur), 0);
    EXPECT_NEAR(adur, 2000, 50);
    EXPECT_EQ(demux_avi_get_position(avi, &pos), 0);
    EXPECT_EQ(pos, 0);

    /* a seek lands on the frame of that time; reading goes on from there */
    std::vector<uint8_t> buf(kFrameBuffer);
    struct Seek {
        int32_t msec;
        int64_t frame;
    } seeks[] = {{1000, 30}, {0, 0}, {1999, 59}, {5000, 60}, {-10, 0}};
    for (const Seek &s : seeks) {
        SCOPED_TRACE(s.msec);
        EXPECT_EQ(demux_avi_seek(avi, s.msec), 0);
        EXPECT_EQ(avi->video_pos, s.frame);
        int32_t ch = -1, size = -1, key = 0;
        ASSERT_EQ(demux_avi_video_frame(avi, &ch, buf.data(), buf.size(), &size, &key), 0);
        EXPECT_EQ(size > 0, s.frame < 60) << "past the end reads nothing";
    }
    demux_avi_seek(avi, 1000);
    demux_avi_get_position(avi, &pos);
    EXPECT_NEAR(pos, 1000, 1) << "the rate is 1,000,000 / 33,333 frames per second";

    EXPECT_EQ(demux_avi_seek_audio(avi, 1000), 0);
    EXPECT_EQ(demux_avi_get_audio_position(avi, &apos), 0);
    EXPECT_NEAR(apos, 1000, 200);

    /* a channel outside 0-3 leaves the outputs as they were */
    w = h = fps = -7;
    EXPECT_EQ(demux_avi_get_resolution(avi, 4, &w, &h), 0);
    EXPECT_EQ(demux_avi_get_video_fps(avi, -1, &fps), 0);
    EXPECT_EQ(w, -7);
    EXPECT_EQ(fps, -7);
    EXPECT_EQ(demux_avi_get_video_tracks(nullptr, &vt), -1);
    EXPECT_EQ(demux_avi_close(avi), 0);
    EXPECT_EQ(demux_avi_close(nullptr), -1);
    EXPECT_EQ(demux_avi_open(file("missing.avi").c_str(), &avi), -1);
}

/* Two cameras in one file: each chunk says its channel, and times count
 * the frames of both. A file without audio still reports one audio track
 * (audio stream 99) and no audio time. */
TEST_F(DemuxAvi, TwoChannelsAndNoAudio)
{
    std::vector<H264Frame> frames = h264_fixture_frames(160, 128, 30, 15, 30);
    ASSERT_EQ(frames.size(), 30u);
    std::string path = file("two.avi");
    AVI_HANDLE *w = AVI_open_output_file(path.c_str());
    ASSERT_NE(w, nullptr) << AVI_strerror();
    AVI_set_video(w, 160, 128, 30, "H264");
    AVI_set_video2(w, 160, 128, 30, "H264");
    for (const H264Frame &f : frames) {
        ASSERT_EQ(AVI_write_frame(w, f.data.data(), static_cast<long>(f.data.size()), f.key), 0);
        ASSERT_EQ(AVI_write_frame2(w, f.data.data(), static_cast<long>(f.data.size()), f.key), 0);
    }
    ASSERT_EQ(AVI_close(w), 0);

    AVI_HANDLE *avi = nullptr;
    ASSERT_EQ(demux_avi_open(path.c_str(), &avi), 0);
    EXPECT_STREQ(avi->audio_tag, "99wb");
    int32_t vt = 0, at = 0, adur = 0;
    demux_avi_get_video_tracks(avi, &vt);
    demux_avi_get_audio_tracks(avi, &at);
    EXPECT_EQ(vt, 2);
    EXPECT_EQ(at, 1);
    EXPECT_EQ(demux_avi_get_audio_duration(avi, &adur), -1);
    std::vector<uint8_t> buf(kFrameBuffer);
    for (int i = 0; i < 60; i++) {
        int32_t ch = -1, size = 0, key = 0;
        ASSERT_EQ(demux_avi_video_frame(avi, &ch, buf.data(), buf.size(), &size, &key), 0);
        ASSERT_GT(size, 0);
        EXPECT_EQ(ch, i % 2) << i;
        EXPECT_EQ(key, frames[static_cast<size_t>(i / 2)].key ? 1 : 0) << i;
    }
    /* 30 chunks of two 30 fps channels are half a second */
    int32_t pos = 0;
    demux_avi_seek(avi, 500);
    EXPECT_EQ(avi->video_pos, 30);
    demux_avi_get_position(avi, &pos);
    EXPECT_NEAR(pos, 500, 1);
    demux_avi_close(avi);
}

/* Sizes, counts and rates are the card's words: damaged ones give a clear
 * error or a reader that stays inside the file, never a crash. */
TEST_F(DemuxAvi, DamagedRecordingsGiveAClearError)
{
    std::string good = file("good.avi");
    ASSERT_TRUE(write_fixture_recording(good, {.frames = 30}));
    const std::string whole = kxtest::read_file(good);
    const size_t idx1 = whole.rfind("idx1");
    ASSERT_NE(idx1, std::string::npos);
    const size_t txts = whole.find("txts");
    ASSERT_NE(txts, std::string::npos);
    size_t first_video = idx1 + 8;
    while (first_video < whole.size() && whole.compare(first_video, 4, "00dc") != 0)
        first_video += 16;
    size_t second_video = first_video + 16;
    while (second_video < whole.size() && whole.compare(second_video, 4, "00dc") != 0)
        second_video += 16;
    ASSERT_LT(second_video, whole.size());

    struct Case {
        const char *why;
        std::function<void(std::span<uint8_t>)> damage;
        int open_errno;    /* 0: opens */
        int frames_before; /* frames read before the error (-1: reads to the end) */
    } cases[] = {
        {"header list larger than the file", [](auto b) { kx::put_le32(b, AVI_OFF_HDRL_SIZE, 0x7FFFFFF0); },
         AVI_ERR_READ, 0},
        {"index larger than the file", [&](auto b) { kx::put_le32(b, idx1 + 4, 0xFFFFFFF0); }, AVI_ERR_READ, 0},
        {"frame larger than the player's buffer",
         [&](auto b) { kx::put_le32(b, second_video + 12, 10 * 1024 * 1024); }, 0, 1},
        {"frame behind the end of the file",
         [&](auto b) { kx::put_le32(b, second_video + 8, 0x7FFF0000); }, 0, 1},
        {"header announces 4 billion frames",
         [](auto b) { kx::put_le32(b, AVI_OFF_FIRST_STRL + 52, 0xFFFFFFFF); }, 0, -1},
        {"no frame rate anywhere",
         [&](auto b) {
             kx::put_le32(b, AVI_OFF_FIRST_STRL + 40, 0);
             kx::put_le32(b, txts + 20, 0);
         },
         0, -1},
        {"frame rate of 4 billion",
         [&](auto b) {
             kx::put_le32(b, AVI_OFF_FIRST_STRL + 40, 1);
             kx::put_le32(b, AVI_OFF_FIRST_STRL + 44, 0xFFFFFFFF);
             kx::put_le32(b, txts + 20, 1);
             kx::put_le32(b, txts + 24, 0xFFFFFFFF);
         },
         0, -1},
        {"audio format of 0 Hz", [](auto b) {
             size_t auds = 0;
             std::string_view s(reinterpret_cast<const char *>(b.data()), b.size());
             auds = s.find("auds");
             /* the strf behind the 56-byte strh: rate at its data + 4 */
             kx::put_le32(b, auds + 56 + 8 + 4, 0);
         }, 0, -1},
    };
    std::vector<uint8_t> buf(kFrameBuffer);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        std::string bytes = whole;
        c.damage(bytes_of(bytes));
        std::string path = file("damaged.avi");
        kxtest::write_file(path, bytes);
        AVI_HANDLE *avi = nullptr;
        int rc = demux_avi_open(path.c_str(), &avi);
        if (c.open_errno != 0) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(AVI_errno, c.open_errno) << AVI_strerror();
            continue;
        }
        ASSERT_EQ(rc, 0) << AVI_strerror();
        int32_t ms = 0;
        demux_avi_get_video_duration(avi, &ms);
        EXPECT_GE(ms, 0);
        demux_avi_seek(avi, 100000);
        demux_avi_get_position(avi, &ms);
        EXPECT_GE(ms, 0);
        demux_avi_seek(avi, 0);
        demux_avi_get_audio_duration(avi, &ms);
        demux_avi_seek_audio(avi, 1000);
        int frames = 0, result = 0;
        for (;;) {
            int32_t ch = 0, size = 0, key = 0;
            result = demux_avi_video_frame(avi, &ch, buf.data(), buf.size(), &size, &key);
            if (result != 0 || size == 0)
                break;
            frames++;
        }
        if (c.frames_before < 0) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(frames, 30);
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(AVI_errno, AVI_ERR_READ);
            EXPECT_EQ(frames, c.frames_before);
        }
        int32_t n = 0;
        while (demux_avi_audio_frame(avi, buf.data(), buf.size(), &n) == 0 && n > 0) {
        }
        demux_avi_close(avi);
    }

    /* a recording cut anywhere either opens and reads what is whole, or is
     * refused with one of the reader's errors */
    std::mt19937 rng(5);
    std::vector<size_t> cuts = {0, 11, 12, 100, AVI_HEADER_BYTES, AVI_HEADER_BYTES + 9};
    for (int i = 0; i < 20; i++)
        cuts.push_back(std::uniform_int_distribution<size_t>(0, whole.size())(rng));
    for (size_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        std::string path = file("cut.avi");
        kxtest::write_file(path, whole.substr(0, cut));
        AVI_HANDLE *avi = nullptr;
        if (demux_avi_open(path.c_str(), &avi) != 0) {
            EXPECT_TRUE(AVI_errno == AVI_ERR_READ || AVI_errno == AVI_ERR_NO_AVI ||
                        AVI_errno == AVI_ERR_NO_HDRL || AVI_errno == AVI_ERR_NO_MOVI ||
                        AVI_errno == AVI_ERR_NO_VIDS)
                << AVI_errno;
            continue;
        }
        int32_t ch = 0, size = 1, key = 0;
        while (size > 0)
            ASSERT_EQ(demux_avi_video_frame(avi, &ch, buf.data(), buf.size(), &size, &key), 0);
        demux_avi_close(avi);
    }
}
