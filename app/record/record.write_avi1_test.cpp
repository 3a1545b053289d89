/*
 * record.write_avi1_test.cpp - the recording file writers: roll-over by time
 * and size with the overlap from the last key frame, clock jumps, the rear
 * camera joining, names by kind, event files, and the faults a writer must
 * survive. Files are checked with our RIFF walker and with ffprobe/ffmpeg.
 */
#include "record.write_avi1.h"

#include "app_blackbox.h"
#include "camera.manager.h"
#include "ffprobe_check.h"
#include "h264_fixture.h"
#include "kx_board.h"
#include "kx_card.h"
#include "kx_test.h"
#include "riff_walk.h"
#include "sml.glue.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sys/resource.h>

namespace fs = std::filesystem;

namespace {

constexpr int kW = 320;
constexpr int kH = 240;
constexpr int kFps = 27;
constexpr int kGop = 30;
constexpr uint32_t kT0 = 1700000000; /* record time of the first frame */

const std::vector<H264Frame> &frames()
{
    static const std::vector<H264Frame> f = h264_fixture_frames(kW, kH, kFps, kGop, 90);
    return f;
}

void put32(std::vector<uint8_t> &b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

/* A record as the recording queue holds it: 72-byte header, video, audio. */
std::vector<uint8_t> record(int ch, uint32_t sec, uint32_t msec, const std::vector<uint8_t> &video,
                            bool key, size_t audio_bytes = 0, uint8_t seq = 0)
{
    std::vector<uint8_t> r(72 + video.size() + audio_bytes, 0);
    put32(r, 0, 0x1FF);
    put32(r, 4, 0x005210u | static_cast<uint32_t>(seq) << 24);
    put32(r, 8, static_cast<uint32_t>(ch) | static_cast<uint32_t>(r.size()) << 12);
    put32(r, 12, sec);
    put32(r, 16, video.empty() ? 0 : 1u << 21); /* codec 1: H.264 */
    put32(r, 20, static_cast<uint32_t>(video.size()) | static_cast<uint32_t>(audio_bytes) << 19);
    put32(r, 24, msec << 16);
    put32(r, 28, (key ? 1u : 0u) | (video.empty() ? 0 : 1u << 17));
    std::copy(video.begin(), video.end(), r.begin() + 72);
    for (size_t i = 0; i < audio_bytes; i++)
        r[72 + video.size() + i] = static_cast<uint8_t>(i * 13);
    return r;
}

/* The normal session as the writer sees it: records in table order, the
 * position handed out with each, and a step back when the writer asks. */
struct Session {
    std::vector<std::vector<uint8_t>> records;
    size_t next = 0;
    std::vector<int> results;

    /* Delivers every record; the writer may move the read point. */
    void run(int (*cb)(void *, void *))
    {
        while (next < records.size()) {
            sml_popID_set(0, static_cast<int>(next));
            std::vector<uint8_t> &r = records[next];
            std::vector<uint8_t> hdr(r.begin(), r.begin() + 72);
            results.push_back(cb(hdr.data(), r.data()));
            next = static_cast<size_t>(sml_popID_get(0) + 1);
        }
    }
};

/* seconds of front video at kFps with an audio block every 100 ms; jump_at
 * (frame index) shifts every later time by jump_ms. */
Session drive(int seconds, bool rear = false, int jump_at = -1, int64_t jump_ms = 0)
{
    Session s;
    int n = seconds * kFps;
    uint8_t seq = 0;
    for (int i = 0; i < n; i++) {
        int64_t ms = static_cast<int64_t>(i) * 1000 / kFps + (jump_at >= 0 && i >= jump_at ? jump_ms : 0);
        uint32_t sec = kT0 + static_cast<uint32_t>(ms / 1000);
        uint32_t msec = static_cast<uint32_t>(ms % 1000);
        const H264Frame &f = frames()[static_cast<size_t>(i) % frames().size()];
        s.records.push_back(record(0, sec, msec, f.data, f.key, 0, seq++));
        if (rear)
            s.records.push_back(record(1, sec, msec, f.data, f.key, 0, seq));
        if (i % 3 == 0)
            s.records.push_back(record(0, sec, msec, {}, false, 4410));
    }
    return s;
}

std::vector<uint8_t> read_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/* The USER chunks (frame headers) of a file, in order. */
std::vector<std::vector<uint8_t>> user_chunks(const std::string &path, const RiffReport &r,
                                              const std::string &id)
{
    std::vector<uint8_t> b = read_bytes(path);
    std::vector<std::vector<uint8_t>> out;
    for (const RiffChunk &c : r.chunks)
        if (c.id == id)
            out.emplace_back(b.begin() + c.offset + 8, b.begin() + c.offset + 8 + c.length);
    return out;
}

class Writers : public kxtest::BoardTest {
  protected:
    void SetUp() override
    {
        ASSERT_FALSE(frames().empty());
        ASSERT_EQ(kx_card_insert(0, 0), 0);
        ASSERT_EQ(kx_mount(KX_CARD_DEVICE, "/mnt/mmc", "vfat", 0, nullptr), 0);
        restartFileManager();
        ASSERT_NE(pDvrFileman, nullptr);
        sml_param_setup();
        for (int i = 0; i < 2; i++) {
            sml_param[i].width = kW;
            sml_param[i].height = kH;
            sml_param[i].framerate = kFps;
        }
        rear_callback(0);
        set_camera_change_status(0);
        ASSERT_EQ(write_avi1_init(), 1);
        ASSERT_EQ(write_avi1_event_init(), 1);
        write_avi1_context()->size_limit = WRITE_AVI_NORMAL_SIZE_LIMIT;
    }
    void TearDown() override
    {
        write_avi1_msg_close();
        write_avi1_event_msg_close();
        FileManageStop();
    }

    std::vector<std::string> files(const char *folder, const char *ext = ".avi")
    {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(board.path(folder), ec))
            if (e.path().extension() == ext)
                out.push_back(e.path().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    void expect_plays(const std::string &path, int video_streams)
    {
        if (!ffprobe_available())
            return;
        auto streams = ffprobe_streams(path);
        int videos = 0;
        bool audio = false;
        int texts = 0;
        for (auto &s : streams) {
            if (s["codec_type"] == "video") {
                videos++;
                EXPECT_EQ(s["codec_name"], "h264") << path;
                EXPECT_EQ(s["width"], std::to_string(kW)) << path;
                EXPECT_EQ(s["height"], std::to_string(kH)) << path;
            }
            if (s["codec_type"] == "audio") {
                audio = true;
                EXPECT_EQ(s["codec_name"], "pcm_s16le");
                EXPECT_EQ(s["sample_rate"], "22050");
            }
            if (s["codec_type"] == "subtitle")
                texts++;
        }
        EXPECT_EQ(videos, video_streams) << path;
        EXPECT_TRUE(audio) << path;
        EXPECT_EQ(texts, 2) << path;
        EXPECT_EQ(ffmpeg_copy_errors(path), "") << path;
    }
};

} // namespace

TEST_F(Writers, SeventySecondsRollOverEveryThirtyOneWithTheLastGopInBoth)
{
    ASSERT_EQ(write_avi1_msg_open(), 0);
    Session s = drive(70);
    s.run(write_avi1_data);
    for (int r : s.results)
        ASSERT_EQ(r, 0);
    ASSERT_EQ(write_avi1_msg_close(), 0);

    std::vector<std::string> avis = files("/mnt/mmc/normal");
    ASSERT_EQ(avis.size(), 3u) << "31 s + 31 s + the rest";
    EXPECT_TRUE(files("/mnt/mmc/normal", ".tmp").empty()) << "every closed file was renamed";
    std::vector<std::vector<std::vector<uint8_t>>> headers;
    for (const std::string &path : avis) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(std::regex_search(path, std::regex(R"(/\d{8}_\d{6}_I1\.avi$)")));
        RiffReport r = riff_walk(path);
        ASSERT_TRUE(r.ok()) << riff_describe(r);
        ASSERT_FALSE(r.index.empty());
        EXPECT_EQ(r.index[0].id, "00dc");
        EXPECT_EQ(r.index[0].flags, 16u) << "a file starts with a front key frame";
        EXPECT_EQ(r.count("00dc"), r.count("02tx")) << "one header chunk per front frame";
        /* the measured rate went into the header: about 27 fps */
        EXPECT_NEAR(1e6 / r.streams[0].scale, kFps, 0.5);
        headers.push_back(user_chunks(path, r, "02tx"));
        expect_plays(path, 1);
    }
    /* about 31 s each: 31 s of frames plus the repeated group of pictures */
    for (size_t i = 0; i + 1 < headers.size(); i++) {
        EXPECT_GE(headers[i].size(), 31u * kFps);
        EXPECT_LE(headers[i].size(), 31u * kFps + kGop + 1);
    }
    /* the records from the last key frame before a roll-over stand at the
     * end of one file and the start of the next */
    for (size_t i = 0; i + 1 < headers.size(); i++) {
        const std::vector<uint8_t> &first_of_next = headers[i + 1].front();
        auto at = std::find(headers[i].begin(), headers[i].end(), first_of_next);
        ASSERT_NE(at, headers[i].end()) << "file " << i + 1 << " does not start inside file " << i;
        size_t overlap = static_cast<size_t>(headers[i].end() - at);
        EXPECT_GE(overlap, 1u);
        EXPECT_LE(overlap, static_cast<size_t>(kGop + 1));
        EXPECT_TRUE(std::equal(at, headers[i].end(), headers[i + 1].begin()));
    }
    /* all three are listed, oldest first */
    EXPECT_EQ(pDvrFileman->folder[FM_FOLDER_NORMAL].list != nullptr, true);
}

TEST_F(Writers, RollOverBySize)
{
    write_avi1_context()->size_limit = 200 * 1024;
    ASSERT_EQ(write_avi1_msg_open(), 0);
    Session s = drive(12);
    s.run(write_avi1_data);
    ASSERT_EQ(write_avi1_msg_close(), 0);
    std::vector<std::string> avis = files("/mnt/mmc/normal");
    ASSERT_GE(avis.size(), 2u);
    for (size_t i = 0; i < avis.size(); i++) {
        RiffReport r = riff_walk(avis[i]);
        ASSERT_TRUE(r.ok()) << riff_describe(r);
        EXPECT_EQ(r.index[0].flags, 16u);
        if (i + 1 < avis.size()) {
            EXPECT_LT(r.file_size, 200u * 1024 + 64 * 1024) << "rolled at the limit";
        }
    }
}

TEST_F(Writers, ClockJumpClosesTheFileAndDropsTheRecordAtTheJump)
{
    struct Case {
        int64_t jump_ms;
        const char *why;
    };
    for (const Case &c : {Case{3000, "clock set 3 s forward"}, Case{-2000, "clock set 2 s back"}}) {
        SCOPED_TRACE(c.why);
        for (const std::string &f : files("/mnt/mmc/normal"))
            fs::remove(f);
        ASSERT_EQ(write_avi1_msg_open(), 0);
        constexpr int kJumpAt = 5 * kFps + 7; /* a frame in the middle of a group */
        Session s = drive(10, false, kJumpAt, c.jump_ms);
        s.run(write_avi1_data);
        ASSERT_EQ(write_avi1_msg_close(), 0);
        std::vector<std::string> avis = files("/mnt/mmc/normal");
        ASSERT_EQ(avis.size(), 2u);
        RiffReport a = riff_walk(avis[0]), b = riff_walk(avis[1]);
        ASSERT_TRUE(a.ok() && b.ok()) << riff_describe(a) << riff_describe(b);
        EXPECT_EQ(a.count("00dc"), kJumpAt) << "the first file ends before the jump";
        /* the second starts at the next key frame after the jump */
        int next_key = (kJumpAt / kGop + 1) * kGop;
        EXPECT_EQ(b.count("00dc"), 10 * kFps - next_key);
        EXPECT_EQ(b.index[0].flags, 16u);
    }
}

TEST_F(Writers, RearFramesBeforeTheFirstFrontKeyFrameAreNotWritten)
{
    rear_callback(1);
    ASSERT_EQ(write_avi1_msg_open(), 0);
    Session s;
    /* the rear key frame comes before the front's first one */
    s.records.push_back(record(1, kT0, 0, frames()[0].data, true));
    s.records.push_back(record(1, kT0, 30, frames()[1].data, false));
    Session d = drive(3, true);
    s.records.insert(s.records.end(), d.records.begin(), d.records.end());
    s.run(write_avi1_data);
    ASSERT_EQ(write_avi1_msg_close(), 0);
    std::vector<std::string> avis = files("/mnt/mmc/normal");
    ASSERT_EQ(avis.size(), 1u);
    EXPECT_TRUE(std::regex_search(avis[0], std::regex(R"(_I2\.avi$)"))) << avis[0];
    RiffReport r = riff_walk(avis[0]);
    ASSERT_TRUE(r.ok()) << riff_describe(r);
    EXPECT_EQ(r.avih_streams, 5u);
    EXPECT_EQ(r.chunks[0].id, "00dc") << "the file begins with the front camera";
    EXPECT_EQ(r.count("01dc"), 3 * kFps) << "the two early rear frames are not in it";
    expect_plays(avis[0], 2);
}

TEST_F(Writers, ParkingModeNamesAndEventFiles)
{
    /* parking operation: the normal writer names its files _P */
    BBoxAppEnterParkingMode(0);
    ASSERT_EQ(write_avi1_msg_open(), 0);
    Session s = drive(2);
    s.run(write_avi1_data);
    ASSERT_EQ(write_avi1_msg_close(), 0);
    std::vector<std::string> n = files("/mnt/mmc/normal");
    ASSERT_EQ(n.size(), 1u);
    EXPECT_TRUE(std::regex_search(n[0], std::regex(R"(_P1\.avi$)"))) << n[0];

    /* an event file in the event folder, listed in the event list */
    ASSERT_EQ(write_avi1_event_set_path(1), 0);
    ASSERT_EQ(write_avi1_event_msg_open(), 0);
    Session e = drive(5);
    for (auto &r : e.records) {
        std::vector<uint8_t> hdr(r.begin(), r.begin() + 72);
        write_avi1_event_data(hdr.data(), r.data());
    }
    ASSERT_EQ(write_avi1_event_msg_close(), 0);
    std::vector<std::string> ev = files("/mnt/mmc/event");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_TRUE(std::regex_search(ev[0], std::regex(R"(/event/\d{8}_\d{6}_E1\.avi$)"))) << ev[0];
    RiffReport r = riff_walk(ev[0]);
    ASSERT_TRUE(r.ok()) << riff_describe(r);
    EXPECT_EQ(r.count("00dc"), 5 * kFps);
    EXPECT_EQ(r.streams[2].text_format, static_cast<uint32_t>(RECORD_TYPE_EVENT));
    expect_plays(ev[0], 1);
    ASSERT_NE(pDvrFileman->folder[FM_FOLDER_EVENT].list, nullptr);
}

TEST_F(Writers, EventFileShorterThanOneSecondIsRemoved)
{
    ASSERT_EQ(write_avi1_event_set_path(1), 0);
    ASSERT_EQ(write_avi1_event_msg_open(), 0);
    Session e = drive(1);
    for (size_t i = 0; i < e.records.size() / 2; i++) {
        std::vector<uint8_t> &r = e.records[i];
        std::vector<uint8_t> hdr(r.begin(), r.begin() + 72);
        write_avi1_event_data(hdr.data(), r.data());
    }
    ASSERT_EQ(write_avi1_event_msg_close(), 0);
    EXPECT_TRUE(files("/mnt/mmc/event").empty());
    EXPECT_TRUE(files("/mnt/mmc/event", ".tmp").empty());
}

TEST_F(Writers, FilesOfZeroOrOneFrameGetAFiniteFrameRate)
{
    for (int n : {0, 1}) {
        SCOPED_TRACE(std::to_string(n) + " frames");
        for (const std::string &f : files("/mnt/mmc/normal"))
            fs::remove(f);
        ASSERT_EQ(write_avi1_msg_open(), 0);
        Session s = drive(1);
        s.records.resize(static_cast<size_t>(n));
        s.run(write_avi1_data);
        ASSERT_EQ(write_avi1_msg_close(), 0);
        std::vector<std::string> avis = files("/mnt/mmc/normal");
        ASSERT_EQ(avis.size(), 1u) << "a normal file of any length stays";
        RiffReport r = riff_walk(avis[0]);
        ASSERT_TRUE(r.ok()) << riff_describe(r);
        EXPECT_EQ(r.avih_usec, 37037u) << "the configured 27 fps";
        EXPECT_EQ(r.streams[0].scale, 37037u);
    }
}

TEST_F(Writers, AnExistingRecordingIsNeverOverwritten)
{
    /* the clock stepped back: names of the next seconds are taken */
    time_t now = time(nullptr);
    std::vector<std::string> old;
    for (int i = -1; i < 4; i++) {
        time_t t = now + i;
        struct tm lt;
        localtime_r(&t, &lt);
        char name[128];
        snprintf(name, sizeof(name), "/mnt/mmc/normal/%4d%02d%02d_%02d%02d%02d_I1.%s",
                 lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec,
                 i % 2 == 0 ? "avi" : "tmp");
        kxtest::write_file(board.path(name), "an older recording " + std::to_string(i));
        old.push_back(name);
    }
    ASSERT_EQ(write_avi1_msg_open(), 0);
    Session s = drive(2);
    s.run(write_avi1_data);
    ASSERT_EQ(write_avi1_msg_close(), 0);
    for (size_t i = 0; i < old.size(); i++)
        EXPECT_EQ(kxtest::read_file(board.path(old[i])),
                  "an older recording " + std::to_string(static_cast<int>(i) - 1));
    int fresh = 0;
    for (const std::string &f : files("/mnt/mmc/normal"))
        if (riff_walk(f).ok())
            fresh++;
    EXPECT_EQ(fresh, 1) << "the new recording has a name of its own";
}

namespace {

[[noreturn]] void fill_the_card_at_second_key_frame()
{
    signal(SIGXFSZ, SIG_IGN);
    if (write_avi1_msg_open() != 0)
        exit(2);
    Session s = drive(3);
    struct rlimit lim = {60 * 1024, 60 * 1024};
    setrlimit(RLIMIT_FSIZE, &lim);
    s.run(write_avi1_data);
    /* the stream's cache reaches the card when the header is rewritten */
    bool failed = std::find(s.results.begin(), s.results.end(), -8) != s.results.end();
    write_avi1_msg_close();
    write_avi1_msg_close();
    exit(failed && !write_avi1_get_file() ? 0 : 1);
}

} // namespace

TEST_F(Writers, FailedHeaderUpdateDropsTheFileWithoutTouchingItAgain)
{
    /* the card takes no more bytes at the second key frame: the header
     * update fails and frees the file; the writer must neither use nor free
     * it again (run in a child: the file size limit is per process) */
    EXPECT_EXIT(fill_the_card_at_second_key_frame(), ::testing::ExitedWithCode(0), "");
}
