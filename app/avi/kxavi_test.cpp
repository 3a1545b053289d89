/*
 * kxavi_test.cpp - the AVI writer: layout, index, cut files, limits, and
 * what ffprobe and ffmpeg make of the files.
 */
#include "kxavi.h"

#include "ffprobe_check.h"
#include "h264_fixture.h"
#include "kx_test.h"
#include "riff_walk.h"
#include "system.setup.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kW = 320;
constexpr int kH = 240;
constexpr int kFps = 30;
constexpr int kGop = 30;

const std::vector<H264Frame> &frames()
{
    static const std::vector<H264Frame> f = h264_fixture_frames(kW, kH, kFps, kGop, 90);
    return f;
}

std::vector<uint8_t> pcm_block(size_t bytes, int n)
{
    std::vector<uint8_t> b(bytes);
    for (size_t i = 0; i < bytes; i++)
        b[i] = static_cast<uint8_t>((i * 7 + static_cast<size_t>(n)) & 0xFF);
    return b;
}

/* What the recorder puts in a file: per front frame the video, a 72-byte
 * USER chunk and a 248-byte ADAS chunk; an audio block every 6 frames. */
struct Recording {
    int frames = 60;
    bool rear = false;
    bool update_header_at_keys = true;
};

void write_recording(AVI_HANDLE *avi, const Recording &r, int first = 0)
{
    std::vector<uint8_t> user(72, 0x11), adas(248, 0);
    memcpy(adas.data(), "$GPRMC,0", 8);
    for (int n = first; n < first + r.frames; n++) {
        const H264Frame &f = frames()[static_cast<size_t>(n) % frames().size()];
        if (n % 6 == 0) {
            std::vector<uint8_t> pcm = pcm_block(4410, n);
            ASSERT_EQ(AVI_write_audio(avi, pcm.data(), static_cast<long>(pcm.size())), 0);
        }
        ASSERT_EQ(AVI_write_frame(avi, f.data.data(), static_cast<long>(f.data.size()), f.key), 0);
        ASSERT_EQ(AVI_write_data(avi, user.data(), 72), 0);
        ASSERT_EQ(AVI_write_info(avi, adas.data(), 248), 0);
        /* the rear camera comes in at the second key frame */
        if (r.rear && n >= first + kGop) {
            ASSERT_EQ(AVI_write_frame2(avi, f.data.data(), static_cast<long>(f.data.size()),
                                       f.key),
                      0);
        }
        if (r.update_header_at_keys && f.key) {
            ASSERT_EQ(AVI_update_header(avi), 0);
        }
    }
}

AVI_HANDLE *open_like_the_recorder(const std::string &path, bool rear)
{
    AVI_HANDLE *avi = AVI_open_output_file(path.c_str());
    if (avi == nullptr)
        return nullptr;
    AVI_set_video(avi, kW, kH, kFps, "H264");
    if (rear)
        AVI_set_video2(avi, kW, kH, kFps, "H264");
    AVI_set_audio(avi, 1, 22050, 16, 1);
    AVI_set_text(avi, 0);
    AVI_set_adas_text(avi, 0);
    return avi;
}

std::map<std::string, std::string> stream_of_type(
    const std::vector<std::map<std::string, std::string>> &s, const std::string &type, int nth = 0)
{
    for (const auto &m : s) {
        auto it = m.find("codec_type");
        if (it != m.end() && it->second == type && nth-- == 0)
            return m;
    }
    return {};
}

class AviWriter : public kxtest::BoardTest {
  protected:
    void SetUp() override { ASSERT_FALSE(frames().empty()) << "OpenH264 gave no frames"; }
    std::string file(const char *name) { return board.root() + "/" + name; }
};

} // namespace

TEST_F(AviWriter, ClosedFileHasIndexSizesAndLayout)
{
    for (bool rear : {false, true}) {
        SCOPED_TRACE(rear ? "two cameras" : "one camera");
        std::string path = file(rear ? "two.avi" : "one.avi");
        AVI_HANDLE *avi = open_like_the_recorder(path, rear);
        ASSERT_NE(avi, nullptr);
        write_recording(avi, {.frames = 60, .rear = rear});
        ASSERT_EQ(AVI_close(avi), 0);

        RiffReport r = riff_walk(path);
        EXPECT_TRUE(r.ok()) << riff_describe(r);
        EXPECT_EQ(r.riff_size + 8, std::filesystem::file_size(path));
        EXPECT_EQ(r.avih_flags, 16u);
        EXPECT_EQ(r.avih_frames, 60u);
        EXPECT_EQ(r.avih_streams, rear ? 5u : 4u);
        EXPECT_EQ(r.junk_end, 2036u) << "JUNK always ends where the movi list starts";
        /* the movi list ends exactly where idx1 begins */
        EXPECT_EQ(r.movi_list_offset + 8 + r.movi_size + 8 + 16 * r.index.size(),
                  std::filesystem::file_size(path));
        ASSERT_EQ(r.streams.size(), rear ? 5u : 4u);
        EXPECT_EQ(r.streams[0].handler, "H264");
        EXPECT_EQ(r.streams[0].scale, 33333u);
        EXPECT_EQ(r.streams[0].rate, 1000000u);
        size_t a = rear ? 2 : 1;
        EXPECT_EQ(r.streams[a].type, "auds");
        EXPECT_EQ(r.streams[a].scale, 2u);
        EXPECT_EQ(r.streams[a].rate, 44100u);
        EXPECT_EQ(r.streams[a].length, 10u * 4410 / 2);
        EXPECT_EQ(r.streams[a + 1].handler, "USER");
        EXPECT_EQ(r.streams[a + 2].handler, "ADAS");
        EXPECT_EQ(r.streams[a + 2].length, 60u);
        EXPECT_EQ(r.count("00dc"), 60);
        if (rear) {
            EXPECT_EQ(r.count("01dc"), 30);
            /* the rear stream starts 30 front frames later: (31 - 1) x 33333 / 33333 */
            EXPECT_EQ(r.streams[1].start, 30u);
            EXPECT_EQ(r.count("02wb"), 10);
            EXPECT_EQ(r.count("03tx"), 60);
            EXPECT_EQ(r.count("04tx"), 60);
        } else {
            EXPECT_EQ(r.count("01wb"), 10);
            EXPECT_EQ(r.count("02tx"), 60);
            EXPECT_EQ(r.count("03tx"), 60);
        }
    }
}

TEST_F(AviWriter, FfprobeAndFfmpegReadEveryStream)
{
    KX_REQUIRE_TOOL("ffprobe");
    KX_REQUIRE_TOOL("ffmpeg");
    for (bool rear : {false, true}) {
        SCOPED_TRACE(rear ? "two cameras" : "one camera");
        std::string path = file(rear ? "two.avi" : "one.avi");
        AVI_HANDLE *avi = open_like_the_recorder(path, rear);
        ASSERT_NE(avi, nullptr);
        write_recording(avi, {.frames = 90, .rear = rear});
        ASSERT_EQ(AVI_close(avi), 0);

        auto streams = ffprobe_streams(path);
        ASSERT_EQ(streams.size(), rear ? 5u : 4u);
        for (int v = 0; v < (rear ? 2 : 1); v++) {
            auto video = stream_of_type(streams, "video", v);
            EXPECT_EQ(video["codec_name"], "h264");
            EXPECT_EQ(video["width"], std::to_string(kW));
            EXPECT_EQ(video["height"], std::to_string(kH));
        }
        EXPECT_EQ(stream_of_type(streams, "video")["r_frame_rate"], "30/1");
        auto audio = stream_of_type(streams, "audio");
        EXPECT_EQ(audio["codec_name"], "pcm_s16le");
        EXPECT_EQ(audio["sample_rate"], "22050");
        EXPECT_EQ(audio["channels"], "1");
        EXPECT_FALSE(stream_of_type(streams, "subtitle", 1).empty()) << "two text streams";
        EXPECT_EQ(ffmpeg_copy_errors(path), "");
        EXPECT_EQ(ffmpeg_decode_errors(path), "");
    }
}

/* One run of ffprobe tells what ffprobe_streams and ffprobe_duration tell
 * of a recording; one that cannot read a file says why, and one that runs
 * out of its time is killed and says so. */
TEST_F(AviWriter, OneRunOfFfprobeReadsAFileOrSaysWhyNot)
{
    KX_REQUIRE_TOOL("ffprobe");
    const std::string path = file("one.avi");
    AVI_HANDLE *avi = open_like_the_recorder(path, true);
    ASSERT_NE(avi, nullptr);
    write_recording(avi, {.frames = 90, .rear = true});
    ASSERT_EQ(AVI_close(avi), 0);
    kxtest::write_file(file("garbage.avi"), "RIFF and nothing an AVI holds");

    const FfprobeReading whole = ffprobe_read(path, 60000);
    EXPECT_TRUE(whole.finished);
    EXPECT_EQ(whole.streams, ffprobe_streams(path));
    EXPECT_DOUBLE_EQ(whole.duration, ffprobe_duration(path));
    EXPECT_NEAR(whole.duration, 3.0, 0.1);
    EXPECT_EQ(ffprobe_describe(whole), ffprobe_describe(path));
    EXPECT_EQ(ffprobe_describe(whole),
              "h264 320x240 1000000/33333 fps, h264 320x240 1000000/33333 fps, pcm_s16le 22050 Hz, 2 text streams, "
              "3.0 s");

    struct Case {
        std::string path;
        int timeout_ms;
        bool finished;
        const char *says;
    } cases[] = {
        {file("garbage.avi"), 60000, true, "ffprobe cannot read it: "},
        {file("missing.avi"), 0, true, "ffprobe cannot read it: "},
        {path, 1, false, "ffprobe did not finish in its time"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path + " in " + std::to_string(c.timeout_ms) + " ms");
        const FfprobeReading r = ffprobe_read(c.path, c.timeout_ms);
        EXPECT_EQ(r.finished, c.finished);
        EXPECT_TRUE(r.streams.empty());
        const std::string said = ffprobe_describe(r);
        EXPECT_EQ(said.find(c.says), 0u) << said;
        if (c.finished) {
            EXPECT_GT(said.size(), strlen(c.says)) << "the cause is given: " << said;
        }
    }
}

/* A file someone else made, read held open (ffprobe_read_held): taken as
 * an AVI file and nothing else, so that a concat list under a recording's
 * name opens nothing it names (here ffprobe's own output, whose reading
 * would hold it up for good), while a recording reads as ffprobe reads it
 * by its name; the ffprobe that reads holds no capability, gains none,
 * takes nothing of the caller's environment, and is killed at its time. */
TEST_F(AviWriter, FfprobeReadsAHeldFileAsAviOnlyOpeningNothingItNamesWithNoCapability)
{
    KX_REQUIRE_TOOL("ffprobe");
    const std::string path = file("held.avi");
    AVI_HANDLE *avi = open_like_the_recorder(path, true);
    ASSERT_NE(avi, nullptr);
    write_recording(avi, {.frames = 60, .rear = true});
    ASSERT_EQ(AVI_close(avi), 0);
    /* what ffprobe would take from the caller's environment: a report */
    const std::string report = file("ffreport.log");
    setenv("FFREPORT", ("file=" + report).c_str(), 1);
    /* "1" beside the file's name /proc/self/fd/3 is ffprobe's output */
    const std::string planted = file("20240101_000000_I1.avi");
    kxtest::write_file(planted, "ffconcat version 1.0\nfile 1\n");
    const int planted_fd = open(planted.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(planted_fd, 0);
    const FfprobeReading refused = ffprobe_read_held(planted_fd, "avi", 60000);
    close(planted_fd);
    EXPECT_TRUE(refused.finished) << "ended on its own, held up by nothing the file names";
    EXPECT_TRUE(refused.streams.empty());
    EXPECT_EQ(ffprobe_describe(refused).find("ffprobe cannot read it: "), 0u) << ffprobe_describe(refused);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const FfprobeReading held = ffprobe_read_held(fd, "avi", 60000);
    close(fd);
    unsetenv("FFREPORT");
    EXPECT_FALSE(std::filesystem::exists(report)) << "ffprobe ran with the caller's environment";
    const FfprobeReading by_name = ffprobe_read(path, 60000);
    EXPECT_TRUE(held.finished);
    EXPECT_EQ(held.streams, by_name.streams) << ffprobe_describe(held);
    EXPECT_DOUBLE_EQ(held.duration, by_name.duration);

    /* a file that holds ffprobe up (a FIFO nothing is written to): looked
     * at while it waits, then killed at its time */
    const std::string stalled = file("stalled");
    ASSERT_EQ(mkfifo(stalled.c_str(), 0600), 0) << strerror(errno);
    const int stall = open(stalled.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(stall, 0);
    FfprobeReading late;
    const auto began = std::chrono::steady_clock::now();
    std::thread reading([&] { late = ffprobe_read_held(stall, "avi", 8000); });
    pid_t ffprobe = -1;
    kxtest::wait_until(
        [&] {
            std::error_code ec;
            for (const auto &e : std::filesystem::directory_iterator("/proc", ec)) {
                const std::string stat = kxtest::read_file(e.path() / "stat");
                const size_t close_paren = stat.rfind(')');
                int ppid = 0;
                if (stat.find("(ffprobe)") != std::string::npos && close_paren != std::string::npos &&
                    sscanf(stat.c_str() + close_paren + 1, " %*c %d", &ppid) == 1 && ppid == getpid())
                    ffprobe = atoi(e.path().filename().c_str());
            }
            return ffprobe > 0;
        },
        std::chrono::seconds(7));
    std::string status;
    if (ffprobe > 0)
        status = kxtest::read_file("/proc/" + std::to_string(ffprobe) + "/status");
    reading.join();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    close(stall);
    ASSERT_GT(ffprobe, 0) << "ffprobe seen while it waits";
    for (const char *set : {"CapInh:\t0000000000000000", "CapPrm:\t0000000000000000", "CapEff:\t0000000000000000",
                            "CapBnd:\t0000000000000000", "CapAmb:\t0000000000000000", "NoNewPrivs:\t1"})
        EXPECT_NE(status.find(set), std::string::npos) << set << "\n" << status;
    EXPECT_FALSE(late.finished);
    EXPECT_EQ(ffprobe_describe(late), "ffprobe did not finish in its time");
    EXPECT_GE(took, 7.9);
    EXPECT_LT(took, 60.0) << "killed at its time";
}

/* What a held reading spends is its own CPU time, measured as it runs: a
 * recording's reading reports what it used; a file that keeps ffprobe
 * working (a header whose JUNK chunks never end) is cut off at its CPU time,
 * said so, long before its time by the clock; one that holds it up without
 * work (a FIFO nothing is written to) uses none of it and is cut off by the
 * clock alone, as a host busy with other work slows a reading without using
 * it up. */
TEST_F(AviWriter, FfprobeOnAHeldFileIsBoundByItsOwnCpuTimeAndByTheClock)
{
    KX_REQUIRE_TOOL("ffprobe");
    const std::string path = file("held.avi");
    AVI_HANDLE *avi = open_like_the_recorder(path, true);
    ASSERT_NE(avi, nullptr);
    write_recording(avi, {.frames = 60, .rear = true});
    ASSERT_EQ(AVI_close(avi), 0);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const FfprobeReading whole = ffprobe_read_held(fd, "avi", FfprobeBound{60000, 120000});
    close(fd);
    EXPECT_TRUE(whole.finished) << ffprobe_describe(whole);
    EXPECT_FALSE(whole.out_of_cpu);
    EXPECT_GT(whole.cpu_ms, 0) << "ffprobe's own time is counted";

    /* an AVI header of JUNK chunks without end, written as fast as ffprobe
     * reads it */
    const std::string endless = file("endless");
    ASSERT_EQ(mkfifo(endless.c_str(), 0600), 0) << strerror(errno);
    const int pipe_fd = open(endless.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(pipe_fd, 0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        auto le32 = [](uint32_t v) {
            return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                               static_cast<char>(v >> 24)};
        };
        std::string data = "RIFF" + le32(0xFFFFFFF0) + "AVI LIST" + le32(0xFFFFFFF0) + "hdrl";
        std::string junk;
        for (int i = 0; i < 4096; i++)
            junk += "JUNK" + le32(4) + std::string(4, '\0');
        size_t at = 0;
        while (!done.load()) {
            const ssize_t n = write(pipe_fd, data.data() + at, data.size() - at);
            if (n > 0)
                at += static_cast<size_t>(n);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (at == data.size()) {
                data = junk;
                at = 0;
            }
        }
    });
    const FfprobeReading working = ffprobe_read_held(pipe_fd, "avi", FfprobeBound{500, 120000});
    done = true;
    writer.join();
    close(pipe_fd);
    EXPECT_FALSE(working.finished);
    EXPECT_TRUE(working.out_of_cpu) << "cut off at its CPU time, not by the clock";
    EXPECT_GE(working.cpu_ms, 500);
    EXPECT_EQ(ffprobe_describe(working), "ffprobe did not finish in its time");

    const std::string stalled = file("stalled");
    ASSERT_EQ(mkfifo(stalled.c_str(), 0600), 0) << strerror(errno);
    const int stall = open(stalled.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(stall, 0);
    const FfprobeReading waiting = ffprobe_read_held(stall, "avi", FfprobeBound{60000, 3000});
    close(stall);
    EXPECT_FALSE(waiting.finished);
    EXPECT_FALSE(waiting.out_of_cpu) << "waiting uses no CPU time: cut off by the clock";
    EXPECT_LT(waiting.cpu_ms, 60000);
}

TEST_F(AviWriter, FileCutAfterHeaderUpdateStillOpens)
{
    std::string path = file("cut_source.avi");
    AVI_HANDLE *avi = open_like_the_recorder(path, false);
    ASSERT_NE(avi, nullptr);
    write_recording(avi, {.frames = 31}); /* header rewritten at frames 0 and 30 */
    int64_t at_update = avi->pos;
    write_recording(avi, {.frames = 25, .update_header_at_keys = false}, 31);
    ASSERT_EQ(fflush(avi->fdes), 0); /* what reached the card before the power went */
    std::string on_card = kxtest::read_file(path);
    ASSERT_GT(on_card.size(), static_cast<size_t>(at_update));

    /* the header on the card is the one of the last update */
    RiffReport hdr = riff_walk(path, {.may_be_cut = true});
    EXPECT_EQ(hdr.avih_flags, 0u) << "no index while recording";
    EXPECT_EQ(hdr.movi_size, static_cast<uint32_t>(at_update - AVI_OFF_MOVI_TAG));
    EXPECT_EQ(hdr.avih_frames, 31u);

    std::mt19937 rng(6);
    for (int trial = 0; trial < 4; trial++) {
        size_t cut = std::uniform_int_distribution<size_t>(static_cast<size_t>(at_update),
                                                           on_card.size())(rng);
        SCOPED_TRACE("cut at " + std::to_string(cut));
        std::string cut_path = file("cut.avi");
        kxtest::write_file(cut_path, on_card.substr(0, cut));
        RiffReport r = riff_walk(cut_path, {.may_be_cut = true});
        EXPECT_TRUE(r.ok()) << riff_describe(r);
        EXPECT_FALSE(r.has_idx1);
        EXPECT_GE(r.count("00dc"), 31);
        KX_REQUIRE_TOOL("ffprobe");
        auto streams = ffprobe_streams(cut_path);
        ASSERT_FALSE(streams.empty());
        EXPECT_EQ(stream_of_type(streams, "video")["codec_name"], "h264");
        EXPECT_EQ(stream_of_type(streams, "video")["width"], std::to_string(kW));
    }
    AVI_close(avi);
}

namespace {

/* Bytes this process has read through read(2) and its kin so far. */
uint64_t bytes_read_so_far()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

} // namespace

TEST_F(AviWriter, RecordingNeverReadsTheCardBack)
{
    /* A stream that may also read fills its 256 KiB cache from the file
     * after each seek of a header rewrite: on the card, that is a read of up
     * to 256 KiB at every key frame. */
    ASSERT_FALSE(frames().empty());
    std::string path = file("no_reads.avi");
    uint64_t before = bytes_read_so_far();
    AVI_HANDLE *avi = open_like_the_recorder(path, false);
    ASSERT_NE(avi, nullptr);
    write_recording(avi, {.frames = 90}); /* three header rewrites */
    ASSERT_EQ(AVI_close(avi), 0);
    uint64_t read = bytes_read_so_far() - before;
    EXPECT_LT(read, 4096u) << read << " bytes read while writing a recording";
    EXPECT_TRUE(riff_walk(path).ok());
}

TEST_F(AviWriter, OddChunksArePaddedAndNextStartsEven)
{
    std::string path = file("odd.avi");
    AVI_HANDLE *avi = open_like_the_recorder(path, false);
    ASSERT_NE(avi, nullptr);
    const H264Frame &key = frames()[0];
    ASSERT_EQ(AVI_write_frame(avi, key.data.data(), static_cast<long>(key.data.size()), 1), 0);
    uint8_t odd[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(AVI_write_data(avi, odd, 5), 0);
    ASSERT_EQ(AVI_write_info(avi, odd, 3), 0);
    EXPECT_EQ(avi->pos % 2, 0);
    ASSERT_EQ(AVI_close(avi), 0);

    RiffReport r = riff_walk(path);
    ASSERT_TRUE(r.ok()) << riff_describe(r);
    ASSERT_EQ(r.chunks.size(), 3u);
    EXPECT_EQ(r.chunks[1].length, 5u);
    EXPECT_EQ(r.chunks[2].offset, r.chunks[1].offset + 8 + 6);
    EXPECT_EQ(r.index[0].flags, 16u) << "key frame";
    EXPECT_EQ(r.index[1].flags, 0u) << "text";
}

TEST_F(AviWriter, ChunkPastTwoGigabytesIsRefusedAndNothingWritten)
{
    std::string path = file("big.avi");
    AVI_HANDLE *avi = open_like_the_recorder(path, false);
    ASSERT_NE(avi, nullptr);
    uint8_t data[100] = {};
    ASSERT_EQ(AVI_write_info(avi, data, 100), 0);
    /* pretend the file has grown close to the limit */
    int64_t real_pos = avi->pos;
    avi->pos = AVI_MAX_LEN - 100 - 32 - 16 * avi->n_idx;
    EXPECT_EQ(AVI_write_info(avi, data, 100), 0) << "exactly at the limit is allowed";
    int64_t entries = avi->n_idx;
    EXPECT_EQ(AVI_write_info(avi, data, 100), -1);
    EXPECT_EQ(AVI_errno, AVI_ERR_SIZELIM);
    EXPECT_EQ(avi->n_idx, entries);
    EXPECT_EQ(AVI_bytes_remain(avi), AVI_BYTES_REMAIN_BASE - avi->pos - 16 * avi->n_idx);
    avi->pos = real_pos;
    avi->n_idx = 1;
    AVI_close(avi);
}

TEST_F(AviWriter, FrameRatesInTheHeader)
{
    struct Case {
        double fps;
        uint32_t video0_usec;
        uint32_t video1_usec;
        const char *why;
    };
    const Case cases[] = {
        {30.0, 33333, 33333, "configured rate"},
        {27.0, 37037, 37037, "front camera rate"},
        {29.97, 33367, 33367, "measured rate"},
        {0.0, 36990, 33302, "no rate measured"},
        {std::numeric_limits<double>::quiet_NaN(), 36990, 33302, "0 frames / 0 ms"},
        {std::numeric_limits<double>::infinity(), 36990, 33302, "1 frame / 0 ms"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        std::string path = file("rate.avi");
        AVI_HANDLE *avi = AVI_open_output_file(path.c_str());
        ASSERT_NE(avi, nullptr);
        AVI_set_video(avi, kW, kH, c.fps, "H264");
        AVI_set_video2(avi, kW, kH, c.fps, "H264");
        ASSERT_EQ(AVI_close(avi), 0);
        RiffReport r = riff_walk(path);
        ASSERT_TRUE(r.ok()) << riff_describe(r);
        EXPECT_EQ(r.avih_usec, c.video0_usec);
        ASSERT_EQ(r.streams.size(), 2u);
        EXPECT_EQ(r.streams[0].scale, c.video0_usec);
        EXPECT_EQ(r.streams[1].scale, c.video1_usec);
        EXPECT_EQ(r.avih_streams, 2u) << "video, video2, no audio";
    }
}

TEST_F(AviWriter, JunkCarriesTheSetupRecordAndOpenTruncates)
{
    DefaultProductConfig();
    snprintf(stMsetup.bFWVersion, sizeof(stMsetup.bFWVersion), "%s", "FW-TEST-1");
    std::string path = file("old.avi");
    kxtest::write_file(path, std::string(100000, 'x'));
    AVI_HANDLE *avi = open_like_the_recorder(path, false);
    ASSERT_NE(avi, nullptr);
    ASSERT_EQ(AVI_close(avi), 0);
    RiffReport r = riff_walk(path);
    EXPECT_TRUE(r.ok()) << riff_describe(r);
    ASSERT_GE(r.junk_head.size(), MFT_SETUP_SIZE);
    EXPECT_EQ(memcmp(r.junk_head.data(), &stMsetup, MFT_SETUP_SIZE), 0)
        << "the manufacturer setup at the start of the JUNK data";
    EXPECT_EQ(std::filesystem::file_size(path), 2048u + 8u)
        << "an existing file starts empty: nothing of the old one is left behind";
}

TEST_F(AviWriter, OpenAndWriteErrors)
{
    EXPECT_EQ(AVI_open_output_file(file("no/such/dir/x.avi").c_str()), nullptr);
    EXPECT_EQ(AVI_errno, AVI_ERR_OPEN);
    EXPECT_STREQ(AVI_strerror(), "kxavi - Error opening AVI file");

    /* a card that takes nothing: the header update fails, and the handle is
     * gone (closed and freed) - the caller must not touch it again */
    AVI_HANDLE *avi = AVI_open_output_file("/dev/full");
    ASSERT_NE(avi, nullptr);
    AVI_set_video(avi, kW, kH, kFps, "H264");
    EXPECT_EQ(AVI_update_header(avi), -1);
    EXPECT_EQ(AVI_errno, AVI_ERR_WRITE);

    AVI_errno = 99;
    EXPECT_STREQ(AVI_strerror(), "kxavi - Unkown Error");
}

TEST_F(AviWriter, DuplicatedFrameIsIndexedAsRepeat)
{
    std::string path = file("dup.avi");
    AVI_HANDLE *avi = open_like_the_recorder(path, false);
    ASSERT_NE(avi, nullptr);
    const H264Frame &key = frames()[0];
    ASSERT_EQ(AVI_write_frame(avi, key.data.data(), static_cast<long>(key.data.size()), 1), 0);
    ASSERT_EQ(AVI_dup_frame(avi), 0);
    ASSERT_EQ(AVI_close(avi), 0);
    RiffReport r = riff_walk(path);
    EXPECT_TRUE(r.ok()) << riff_describe(r);
    EXPECT_EQ(r.avih_flags, 48u);
    EXPECT_EQ(r.avih_frames, 2u);
    ASSERT_EQ(r.index.size(), 2u);
    EXPECT_EQ(r.index[1].id, "00db");
    EXPECT_EQ(r.index[1].offset, r.index[0].offset);
}

TEST(RiffWalk, NamesThatAreNoPlainFileAreReportedUnreadable)
{
    kxtest::ScratchDir dir("riffwalk");
    const std::string folder = dir.path() + "/x.avi", fifo = dir.path() + "/y.avi";
    std::filesystem::create_directory(folder);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0); /* nobody writes it: never waited on */
    for (const std::string &path : {folder, fifo, dir.path() + "/missing.avi"}) {
        RiffReport r = riff_walk(path);
        EXPECT_FALSE(r.read) << path;
        ASSERT_EQ(r.errors.size(), 1u) << path;
        EXPECT_EQ(r.errors[0].rfind("cannot read: ", 0), 0u) << r.errors[0];
    }
    EXPECT_EQ(riff_walk(folder).errors[0], "cannot read: not a regular file");

    /* the program goes on to the next name and fails the run */
    std::string out;
    std::string bin = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "riffwalk";
    EXPECT_EQ(kxtest::run_command(bin + " '" + folder + "' '" + fifo + "'", &out), 1);
    EXPECT_EQ(out, folder + ": cannot read: not a regular file\n" + fifo +
                       ": cannot read: not a regular file\n");
}

namespace {

void put_le32(std::string &b, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b += static_cast<char>(v >> (8 * i));
}

/* A RIFF AVI of one video stream whose movi list holds the chunks given. */
std::string avi_of_chunks(const std::string &movi)
{
    std::string strl = "strl";
    strl += "strh";
    put_le32(strl, 56);
    strl += "vidsH264" + std::string(48, '\0');
    std::string hdrl = "hdrlavih";
    put_le32(hdrl, 56);
    std::string avih(56, '\0');
    avih[24] = 1; /* streams */
    hdrl += avih + "LIST";
    put_le32(hdrl, static_cast<uint32_t>(strl.size()));
    hdrl += strl;
    std::string body = "AVI LIST";
    put_le32(body, static_cast<uint32_t>(hdrl.size()));
    body += hdrl + "LIST";
    put_le32(body, static_cast<uint32_t>(movi.size() + 4));
    body += "movi" + movi;
    std::string file = "RIFF";
    put_le32(file, static_cast<uint32_t>(body.size()));
    return file + body;
}

} // namespace

/* The walker reads a file of unknown origin within the bounds it is given:
 * no file past its bytes, no movi list past its chunks, no more errors kept
 * than its bound (the rest counted), each bound said. */
TEST(RiffWalk, AFileOfUnknownOriginIsWalkedWithinItsBounds)
{
    kxtest::ScratchDir dir("riff_bounds");
    std::string empty_chunks, bad_ids;
    for (int i = 0; i < 300000; i++) {
        empty_chunks += "00dc";
        put_le32(empty_chunks, 0);
        bad_ids += "zzzz";
        put_le32(bad_ids, 0);
    }
    const std::string many = dir.path() + "/many.avi", bad = dir.path() + "/bad.avi";
    kxtest::write_file(many, avi_of_chunks(empty_chunks));
    kxtest::write_file(bad, avi_of_chunks(bad_ids));
    RiffWalkOptions bounds;
    bounds.may_be_cut = true;
    bounds.max_bytes = 64u << 20;
    bounds.max_chunks = 1000;
    bounds.max_errors = 64;

    RiffReport r = riff_walk(many, bounds);
    EXPECT_TRUE(r.read);
    EXPECT_EQ(r.chunks.size(), 1000u);
    ASSERT_FALSE(r.errors.empty());
    EXPECT_EQ(r.errors.front(), "more than 1000 chunks in the movi list: not walked further");
    EXPECT_EQ(riff_walk(many, {.may_be_cut = true}).chunks.size(), 300000u) << "no bound given: the whole list";

    r = riff_walk(bad, bounds);
    ASSERT_EQ(r.errors.size(), 65u);
    EXPECT_EQ(r.errors.back(), "and 937 more errors") << "1,000 chunks of a bad id and the bound's own";

    bounds.max_bytes = 1000;
    r = riff_walk(many, bounds);
    EXPECT_FALSE(r.read);
    ASSERT_FALSE(r.errors.empty());
    EXPECT_NE(r.errors.front().find("more than the walker reads (1000)"), std::string::npos) << r.errors.front();
}
