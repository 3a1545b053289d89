/*
 * kxavi_read_test.cpp - opening recordings: closed ones from their idx1,
 * cut ones by walking movi, and the repair of a recording a power loss cut
 * short, checked by our RIFF walker and by ffprobe.
 */
#include "kxavi.h"

#include "ffprobe_check.h"
#include "kx/le_bytes.h"
#include "kx_test.h"
#include "recording_fixture.h"
#include "riff_walk.h"

#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

namespace fs = std::filesystem;

namespace {

class AviReader : public kxtest::BoardTest {
  protected:
    std::string file(const char *name) { return board.root() + "/" + name; }
};

std::map<std::string, std::string> video_stream(const std::string &path)
{
    for (const auto &s : ffprobe_streams(path))
        if (s.count("codec_type") && s.at("codec_type") == "video")
            return s;
    return {};
}

double stream_duration(const std::string &path, const std::string &type)
{
    for (const auto &s : ffprobe_streams(path))
        if (s.count("codec_type") && s.at("codec_type") == type && s.count("duration"))
            return atof(s.at("duration").c_str());
    return -1;
}

} // namespace

TEST_F(AviReader, ClosedRecordingIsIndexedFromItsIdx1)
{
    std::string path = file("closed.avi");
    ASSERT_TRUE(write_fixture_recording(path, {.frames = 60, .start_sec = 1700000000}));
    AVI_HANDLE *avi = AVI_open_input_file(path.c_str(), 1, 0);
    ASSERT_NE(avi, nullptr) << AVI_strerror();
    EXPECT_EQ(avi->mode, AVI_MODE_READ);
    EXPECT_EQ(avi->video[0].frames, 60);
    EXPECT_EQ(avi->video[0].width, 320);
    EXPECT_EQ(avi->video[0].height, 240);
    EXPECT_NEAR(avi->video[0].fps, 30.0, 0.01);
    EXPECT_STREQ(avi->video[0].compressor, "H264");
    EXPECT_EQ(avi->audio.rate, 22050);
    EXPECT_EQ(avi->audio.bits, 16);
    EXPECT_EQ(avi->audio_chunks, 10);
    EXPECT_EQ(avi->text[AVI_TEXT_USER].chunks, 60);
    EXPECT_EQ(avi->text[AVI_TEXT_ADAS].chunks, 60);
    ASSERT_EQ(avi->video_count, 60);

    /* every video entry names the data of a video chunk that is there */
    RiffReport r = riff_walk(path);
    ASSERT_TRUE(r.ok()) << riff_describe(r);
    std::vector<uint32_t> video_data;
    for (const RiffChunk &c : r.chunks)
        if (c.id == "00dc")
            video_data.push_back(c.offset + 8);
    ASSERT_EQ(video_data.size(), 60u);
    for (int64_t i = 0; i < avi->video_count; i++) {
        EXPECT_EQ(avi->video_index[i].pos, video_data[static_cast<size_t>(i)]);
        EXPECT_EQ(avi->video_index[i].flags != 0, r.chunks.empty() ? false : i % 27 == 0) << i;
    }
    int64_t audio = 0;
    for (int64_t i = 0; i < avi->audio_chunks; i++) {
        EXPECT_EQ(avi->audio_index[i].before, audio);
        audio += avi->audio_index[i].len;
    }
    EXPECT_EQ(avi->audio.bytes, audio);
    EXPECT_EQ(AVI_close(avi), 0);
}

TEST_F(AviReader, IndexWithPositionsFromTheMoviListIsReadToo)
{
    std::string path = file("relative.avi");
    ASSERT_TRUE(write_fixture_recording(path, {.frames = 30}));
    /* rewrite idx1 with offsets from the "movi" tag (2044), as other writers do */
    RiffReport r = riff_walk(path);
    ASSERT_TRUE(r.has_idx1);
    std::string bytes = kxtest::read_file(path);
    size_t idx1 = bytes.rfind("idx1");
    ASSERT_NE(idx1, std::string::npos);
    std::span<uint8_t> b(reinterpret_cast<uint8_t *>(bytes.data()), bytes.size());
    for (size_t e = idx1 + 8; e + 16 <= bytes.size(); e += 16)
        kx::put_le32(b, e + 8, kx::get_le32(b, e + 8) - 2044);
    kxtest::write_file(path, bytes);

    AVI_HANDLE *avi = AVI_open_input_file(path.c_str(), 1, 0);
    ASSERT_NE(avi, nullptr) << AVI_strerror();
    ASSERT_EQ(avi->video_count, 30);
    for (const RiffChunk &c : r.chunks)
        if (c.id == "00dc") {
            EXPECT_EQ(avi->video_index[0].pos, c.offset + 8);
            break;
        }
    AVI_close(avi);
}

TEST_F(AviReader, RefusesWhatIsNotARecording)
{
    struct Case {
        std::string content;
        int err;
        const char *why;
    } cases[] = {
        {"", AVI_ERR_READ, "empty"},
        {std::string("RIFF\4\0\0\0WAVEfmt ", 16), AVI_ERR_NO_AVI, "another RIFF"},
        {std::string("RIFF\4\0\0\0AVI JUNK\0\0\0\0", 20), AVI_ERR_NO_HDRL, "no header list"},
    };
    for (const Case &c : cases) {
        std::string path = file("bad.avi");
        kxtest::write_file(path, c.content);
        EXPECT_EQ(AVI_open_input_file(path.c_str(), 1, 0), nullptr) << c.why;
        EXPECT_EQ(AVI_errno, c.err) << c.why;
    }
    EXPECT_EQ(AVI_open_input_file(file("missing.avi").c_str(), 1, 0), nullptr);
    EXPECT_EQ(AVI_errno, AVI_ERR_OPEN);

    /* a recording whose header still says 0 frames opens only for repair */
    std::string early = file("early.avi");
    ASSERT_TRUE(write_fixture_recording(early, {.frames = 20, .close = false}));
    std::string bytes = kxtest::read_file(early);
    std::span<uint8_t> b(reinterpret_cast<uint8_t *>(bytes.data()), bytes.size());
    kx::put_le32(b, AVI_OFF_TOTAL_FRAMES, 0);
    kx::put_le32(b, AVI_OFF_FIRST_STRL + 52, 0); /* the video stream's length */
    kxtest::write_file(early, bytes);
    EXPECT_EQ(AVI_open_input_file(early.c_str(), 1, 0), nullptr);
    EXPECT_EQ(AVI_errno, AVI_ERR_NO_VIDS);
    AVI_HANDLE *avi = AVI_open_input_file(early.c_str(), 1, 1);
    ASSERT_NE(avi, nullptr) << AVI_strerror();
    EXPECT_EQ(avi->video[0].frames, 20);
    EXPECT_EQ(AVI_close(avi), 0);
}

TEST_F(AviReader, RepairOfACutRecordingIndexesOnlyWholeChunks)
{
    std::string source = file("source.avi");
    ASSERT_TRUE(write_fixture_recording(source, {.frames = 90, .close = false}));
    std::string whole = kxtest::read_file(source);
    std::mt19937 rng(11);
    std::vector<size_t> cuts = {whole.size(), whole.size() - 1, whole.size() - 100};
    for (int i = 0; i < 5; i++)
        cuts.push_back(std::uniform_int_distribution<size_t>(whole.size() / 3, whole.size() - 1)(rng));
    for (size_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(whole.size()));
        std::string path = file("20240102_030405_I1.tmp");
        kxtest::write_file(path, whole.substr(0, cut));

        AVI_HANDLE *avi = AVI_open_input_file(path.c_str(), 1, 1);
        ASSERT_NE(avi, nullptr) << AVI_strerror();
        EXPECT_EQ(avi->mode, AVI_MODE_WRITE) << "repair keeps a writer handle";
        int64_t frames = avi->video[0].frames;
        int64_t write_pos = avi->pos;
        EXPECT_LE(write_pos, static_cast<int64_t>(cut) + 1) << "the index goes behind whole chunks";
        ASSERT_EQ(AVI_close(avi), 0);

        RiffReport r = riff_walk(path);
        ASSERT_TRUE(r.ok()) << riff_describe(r);
        EXPECT_TRUE(r.has_idx1);
        EXPECT_EQ(r.avih_frames, static_cast<uint32_t>(frames));
        EXPECT_EQ(static_cast<int64_t>(r.count("00dc")), frames) << "every whole frame, no more";
        EXPECT_EQ(r.riff_size + 8, fs::file_size(path)) << "nothing left behind the index";
        EXPECT_GE(frames, 25) << "the cut loses at most the last chunk";

        /* the audio stream's length is its samples, not its chunk count */
        uint32_t audio_len = 0;
        for (const RiffStream &s : r.streams)
            if (s.type == "auds")
                audio_len = s.length;
        uint64_t audio_bytes = 0;
        for (const RiffIndexEntry &e : r.index)
            if (e.id == "01wb")
                audio_bytes += e.length;
        EXPECT_EQ(audio_len, audio_bytes / 2);
        EXPECT_NEAR(audio_len / 22050.0, frames / 30.0, 0.5) << "audio as long as the video";

        double first = 0, last = 0;
        ASSERT_TRUE(recording_frame_times(path, &first, &last));
        EXPECT_DOUBLE_EQ(first, 1700000000.0);

        if (ffprobe_available()) {
            auto v = video_stream(path);
            EXPECT_EQ(v["codec_name"], "h264");
            EXPECT_EQ(ffmpeg_copy_errors(path), "");
            EXPECT_NEAR(stream_duration(path, "video"), frames / 30.0, 0.1);
        }
    }
}

TEST_F(AviReader, RepairOfAClosedRecordingKeepsIt)
{
    /* a recording closed at shutdown that kept its .tmp name */
    std::string path = file("20240102_030405_E1.tmp");
    ASSERT_TRUE(write_fixture_recording(path, {.frames = 45}));
    RiffReport before = riff_walk(path);
    ASSERT_TRUE(before.ok());
    AVI_HANDLE *avi = AVI_open_input_file(path.c_str(), 1, 1);
    ASSERT_NE(avi, nullptr) << AVI_strerror();
    ASSERT_EQ(AVI_close(avi), 0);
    RiffReport after = riff_walk(path);
    ASSERT_TRUE(after.ok()) << riff_describe(after);
    EXPECT_EQ(after.count("00dc"), 45);
    EXPECT_EQ(after.index.size(), before.index.size());
    EXPECT_EQ(fs::file_size(path), before.file_size);
}

/* A recording reads whole only when every picture decodes: a file whose
 * H.264 data is damaged inside its chunks keeps a sound RIFF structure, and
 * ffmpeg copies its packets without a word, but decoding them fails. */
TEST_F(AviReader, RecordingWithDamagedPicturesFailsTheReadCheckThoughItsPacketsCopy)
{
    KX_REQUIRE_TOOL("ffmpeg");
    struct Case {
        const char *name;
        bool damage;
    } cases[] = {{"whole.avi", false}, {"damaged.avi", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = file(c.name);
        ASSERT_TRUE(write_fixture_recording(path, {.frames = 60}));
        if (c.damage) {
            RiffReport r = riff_walk(path);
            ASSERT_TRUE(r.ok()) << riff_describe(r);
            std::string data = kxtest::read_file(path);
            /* the middle of the last key frame and of the picture after it
             * (ffmpeg decodes the first pictures to learn the streams) */
            std::vector<RiffChunk> pictures;
            for (const RiffChunk &chunk : r.chunks)
                if (chunk.id == "00dc")
                    pictures.push_back(chunk);
            size_t key = pictures.size();
            for (size_t i = 1; i + 1 < pictures.size(); i++)
                if (pictures[i].idr)
                    key = i;
            ASSERT_LT(key, pictures.size()) << "a second key frame";
            for (size_t p = key; p <= key + 1; p++) {
                ASSERT_GE(pictures[p].length, 256u);
                const size_t middle = pictures[p].offset + 8 + pictures[p].length / 2;
                for (size_t i = middle; i < middle + 64; i++)
                    data[i] = static_cast<char>(data[i] ^ 0x5A);
            }
            kxtest::write_file(path, data);
            ASSERT_TRUE(riff_walk(path).ok()) << "the file's structure is untouched";
            EXPECT_EQ(ffmpeg_copy_errors(path), "") << "the packets copy";
            EXPECT_NE(ffmpeg_decode_errors(path), "") << "the pictures do not decode";
            EXPECT_NE(recording_read_errors(path), "");
        } else {
            EXPECT_EQ(ffmpeg_decode_errors(path), "");
            EXPECT_EQ(recording_read_errors(path), "");
        }
    }
}

/* A text stream declares no codec: ffmpeg's prober guesses one from its
 * bytes, and a text stream whose chunks happen to read as MPEG audio frames
 * is taken for MP3 and then fails to decode as sound ("Header missing"),
 * though nothing of the recording is broken. The checks read each stream
 * as the file declares it: the video and the audio decoded, the two text
 * streams text streams, whatever their bytes look like. */
TEST_F(AviReader, TextStreamsAreReadAsTheFileDeclaresThemWhateverTheirBytesLookLike)
{
    KX_REQUIRE_TOOL("ffmpeg");
    /* MPEG-1 layer III frame headers (128 kbit/s, 44.1 kHz), each chunk
     * beginning with one, the rest not a frame's */
    std::string mp3_like;
    for (int i = 0; i < 5; i++)
        mp3_like += std::string("\xFF\xFB\x90\x64", 4);
    struct Case {
        const char *name;
        std::string adas;
        bool guessed; /* ffmpeg left to itself takes a text stream for sound */
    } cases[] = {{"engine_record.avi", "", false}, {"mp3_like.avi", mp3_like, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = file(c.name);
        FixtureRecording r;
        r.frames = 90;
        r.adas_record = c.adas;
        ASSERT_TRUE(write_fixture_recording(path, r));
        ASSERT_TRUE(riff_walk(path).ok());
        if (c.guessed) {
            /* the hazard is there: ffprobe on its own reads an audio stream
             * where the file declares its second text stream */
            std::string out;
            ASSERT_EQ(kxtest::run_command("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + path +
                                              "' 2>/dev/null",
                                          &out),
                      0);
            EXPECT_EQ(out, "video\naudio\nsubtitle\naudio\n");
        }
        EXPECT_EQ(recording_read_errors(path), "") << "judged whole";
        EXPECT_EQ(ffmpeg_decode_errors(path), "");
        const auto streams = ffprobe_streams(path);
        ASSERT_EQ(streams.size(), 4u);
        EXPECT_EQ(streams[0].at("codec_type"), "video");
        EXPECT_EQ(streams[0].at("codec_name"), "h264");
        EXPECT_EQ(streams[1].at("codec_type"), "audio");
        EXPECT_EQ(streams[1].at("codec_name"), "pcm_s16le");
        for (size_t i : {2u, 3u})
            EXPECT_EQ(streams[i].at("codec_type"), "subtitle") << "stream " << i;
        EXPECT_EQ(ffprobe_describe(ffprobe_read(path)).find("mp3"), std::string::npos);
    }
    /* a decoded picture damaged still fails, with the text streams set apart */
    const std::string damaged = file("mp3_like.avi");
    RiffReport walked = riff_walk(damaged);
    std::string data = kxtest::read_file(damaged);
    for (const RiffChunk &chunk : walked.chunks)
        if (chunk.id == "00dc" && chunk.length >= 256 && chunk.offset > walked.chunks.front().offset)
            for (size_t i = chunk.offset + 8 + chunk.length / 2; i < chunk.offset + 8 + chunk.length / 2 + 64; i++)
                data[i] = static_cast<char>(data[i] ^ 0x5A);
    kxtest::write_file(damaged, data);
    EXPECT_NE(ffmpeg_decode_errors(damaged), "");
}
