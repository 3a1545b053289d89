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
#include "sml.h"

#include "kx/kx_fsh.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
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


/* One record to push: a video frame of a channel, or an audio block. */
struct Rec {
    int ch = 0;
    uint32_t sec = 0, msec = 0;
    const std::vector<uint8_t> *video = nullptr;
    bool key = false;
    size_t audio = 0;
};

/* The road the recorder uses: records pushed into the media layer's
 * recording queue, read by a real pop session whose callback is the
 * writer. A roll-over steps the session back as it does on the board. */
class QueueFeed {
  public:
    QueueFeed()
    {
        KX_VE_MEMORY_HANDLE mem = {};
        ok_ = data_queue_init(-1, 2, &mem) == 1;
        g_feed = this;
        id_ = ok_ ? sml_nq_open(3, &QueueFeed::callback) : -1;
        ok_ = ok_ && id_ == 0;
        if (ok_) {
            sml_nq_onoff(id_, 1);
            /* the session places its read point at its first read: wait
             * for that, so it reads every record pushed from now on */
            ok_ = kxtest::wait_until([this] {
                KXQ_SESSION_INFO info;
                return data_queue_get_session_info(id_, &info) == 0 && info.net_queue_reset == 0;
            });
        }
    }
    ~QueueFeed()
    {
        if (id_ >= 0)
            sml_nq_close(id_);
        SML_Exit_Task();
        g_feed = nullptr;
    }
    bool ok() const { return ok_; }

    /* Pushes the records, then waits until the writer has had the last. */
    void run(const std::vector<Rec> &recs)
    {
        std::vector<uint8_t> pcm(8192);
        for (size_t i = 0; i < pcm.size(); i++)
            pcm[i] = static_cast<uint8_t>(i * 13);
        uint32_t last_sec = 0, last_msec = 0;
        for (const Rec &r : recs) {
            if (r.video == nullptr) {
                data_queue_push_audio(pcm.data(), static_cast<int>(r.audio));
                continue;
            }
            struct timeval tv = {static_cast<time_t>(r.sec), static_cast<suseconds_t>(r.msec * 1000)};
            data_queue_push_video3(const_cast<uint8_t *>(r.video->data()),
                                   static_cast<uint32_t>(r.video->size()), r.ch, 1, r.key ? 1 : 0,
                                   1, kFps, &tv, 0);
            last_sec = r.sec;
            last_msec = r.msec;
        }
        if (last_sec == 0)
            return;
        /* the last video record pushed ends the run */
        kxtest::wait_until([&] {
            std::lock_guard<std::mutex> g(lock_);
            return seen_last_ && last_.first == last_sec && last_.second == last_msec;
        }, std::chrono::seconds(15));
        want_ = {last_sec, last_msec};
    }
    std::vector<int> results()
    {
        std::lock_guard<std::mutex> g(lock_);
        return results_;
    }

  private:
    static int32_t callback(void *hdr, int8_t *record)
    {
        QueueFeed *f = g_feed;
        int rc = write_avi1_data(hdr, record);
        auto h = std::span<const uint8_t>(static_cast<const uint8_t *>(hdr), KX_FSH_SIZE);
        std::lock_guard<std::mutex> g(f->lock_);
        f->results_.push_back(rc);
        if (kx::fsh_get(h, kx::FshField::v_length) != 0) {
            f->last_ = {kx::fsh_get(h, kx::FshField::time), kx::fsh_get(h, kx::FshField::msec)};
            f->seen_last_ = true;
        }
        return 0;
    }
    static inline QueueFeed *g_feed = nullptr;
    bool ok_ = false;
    int id_ = -1;
    std::mutex lock_;
    std::vector<int> results_;
    std::pair<uint32_t, uint32_t> last_{0, 0}, want_{0, 0};
    bool seen_last_ = false;
};

/* A record as the recording queue holds it, for the event writer, which
 * the tests call directly. */
std::vector<uint8_t> record_bytes(const Rec &r)
{
    size_t vlen = r.video != nullptr ? r.video->size() : 0;
    std::vector<uint8_t> out(72 + vlen + r.audio, 0);
    kx::KX_FSH_FIELDS f;
    f.startcode = KX_FSH_STARTCODE;
    f.version = KX_FSH_VERSION;
    f.v_ch_id_l = static_cast<uint32_t>(r.ch);
    f.fshlength = static_cast<uint32_t>(out.size());
    f.time = r.sec;
    f.msec = r.msec;
    f.codec_type = vlen != 0 ? KX_FSH_CODEC_H264 : 0;
    f.v_length = static_cast<uint32_t>(vlen);
    f.a_length = static_cast<uint32_t>(r.audio);
    f.vop_type = r.key ? 1 : 0;
    f.fld_split = vlen != 0 ? 1 : 0;
    kx::fsh_pack(f, std::span<uint8_t>(out));
    if (vlen != 0)
        std::copy(r.video->begin(), r.video->end(), out.begin() + 72);
    return out;
}

/* seconds of front video at kFps with an audio block every third frame;
 * from frame jump_at on every time is shifted by jump_ms. */
std::vector<Rec> drive(int seconds, bool rear = false, int jump_at = -1, int64_t jump_ms = 0)
{
    std::vector<Rec> s;
    int n = seconds * kFps;
    for (int i = 0; i < n; i++) {
        int64_t ms = static_cast<int64_t>(i) * 1000 / kFps + (jump_at >= 0 && i >= jump_at ? jump_ms : 0);
        uint32_t sec = kT0 + static_cast<uint32_t>(ms / 1000);
        uint32_t msec = static_cast<uint32_t>(ms % 1000);
        const H264Frame &f = frames()[static_cast<size_t>(i) % frames().size()];
        s.push_back({0, sec, msec, &f.data, f.key, 0});
        if (rear)
            s.push_back({1, sec, msec, &f.data, f.key, 0});
        if (i % 3 == 0)
            s.push_back({0, sec, msec, nullptr, false, 4410});
    }
    return s;
}

/* Runs records through the queue into the normal writer; the results. */
std::vector<int> feed(const std::vector<Rec> &recs)
{
    QueueFeed q;
    EXPECT_TRUE(q.ok()) << "no recording queue or pop session";
    if (!q.ok())
        return {};
    q.run(recs);
    return q.results();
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
        camera_manager_test_set_channels(1);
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
        KX_REQUIRE_TOOL("ffprobe");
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
    for (int r : feed(drive(70)))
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
    std::vector<std::string> listed, want;
    for (GSList *s = pDvrFileman->folder[FM_FOLDER_NORMAL].list; s != nullptr; s = s->next)
        for (GSList *f = static_cast<SUB_LIST *>(s->data)->files; f != nullptr; f = f->next)
            listed.push_back(static_cast<FILE_NODE *>(f->data)->path);
    for (const std::string &path : avis) /* sorted by name: by time */
        want.push_back(path.substr(board.root().size()));
    EXPECT_EQ(listed, want);
}

TEST_F(Writers, RollOverBySize)
{
    write_avi1_context()->size_limit = 200 * 1024;
    ASSERT_EQ(write_avi1_msg_open(), 0);
    feed(drive(12));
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
        feed(drive(10, false, kJumpAt, c.jump_ms));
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
    camera_manager_test_set_channels(2);
    ASSERT_EQ(write_avi1_msg_open(), 0);
    /* the rear key frame comes before the front's first one */
    std::vector<Rec> s = {{1, kT0 - 1, 0, &frames()[0].data, true, 0},
                          {1, kT0 - 1, 30, &frames()[1].data, false, 0}};
    std::vector<Rec> d = drive(3, true);
    s.insert(s.end(), d.begin(), d.end());
    feed(s);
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
    feed(drive(2));
    ASSERT_EQ(write_avi1_msg_close(), 0);
    std::vector<std::string> n = files("/mnt/mmc/normal");
    ASSERT_EQ(n.size(), 1u);
    EXPECT_TRUE(std::regex_search(n[0], std::regex(R"(_P1\.avi$)"))) << n[0];
    expect_plays(n[0], 1);

    /* an event file in the event folder, listed in the event list */
    ASSERT_EQ(write_avi1_event_set_path(1), 0);
    ASSERT_EQ(write_avi1_event_msg_open(), 0);
    for (const Rec &rec : drive(5)) {
        std::vector<uint8_t> r = record_bytes(rec);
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
    std::vector<Rec> e = drive(1);
    for (size_t i = 0; i < e.size() / 2; i++) {
        std::vector<uint8_t> r = record_bytes(e[i]);
        std::vector<uint8_t> hdr(r.begin(), r.begin() + 72);
        write_avi1_event_data(hdr.data(), r.data());
    }
    ASSERT_EQ(write_avi1_event_msg_close(), 0);
    EXPECT_TRUE(files("/mnt/mmc/event").empty());
    EXPECT_TRUE(files("/mnt/mmc/event", ".tmp").empty());
}

TEST_F(Writers, CardPulledOutDuringAnEventFileIsReportedAndTheFileLeftForRepair)
{
    ASSERT_EQ(write_avi1_event_set_path(1), 0);
    ASSERT_EQ(write_avi1_event_msg_open(), 0);
    std::vector<Rec> e = drive(4);
    const size_t pulled_at = e.size() / 2; /* in the middle of the second group of pictures */
    std::vector<int> results;
    for (size_t i = 0; i < e.size(); i++) {
        if (i == pulled_at) {
            ASSERT_EQ(kx_card_eject(), 0);
        }
        std::vector<uint8_t> r = record_bytes(e[i]);
        std::vector<uint8_t> hdr(r.begin(), r.begin() + 72);
        results.push_back(write_avi1_event_data(hdr.data(), r.data()));
    }
    for (size_t i = 0; i < pulled_at; i++)
        ASSERT_GE(results[i], 0) << "record " << i << " before the card went";
    /* the cache reaches the card at the next key frame at the latest: the
     * write fails there and says so */
    auto failed = std::find_if(results.begin() + static_cast<long>(pulled_at), results.end(),
                               [](int r) { return r < 0; });
    ASSERT_NE(failed, results.end()) << "writes to a card that is out reported as taken";
    EXPECT_TRUE(*failed == -4 || *failed == -5 || *failed == -8 || *failed == -9) << *failed;
    EXPECT_LT(write_avi1_event_msg_close(), 0) << "the close did not reach the card";

    /* what reached the card stays there as a cut .tmp for the repair: the
     * footage up to the last header rewrite before the card went */
    char folder[512];
    ASSERT_EQ(kx_card_folder_r(folder, sizeof(folder)), 0);
    std::vector<std::string> left;
    for (const auto &f : fs::directory_iterator(std::string(folder) + "/event"))
        left.push_back(f.path().string());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(fs::path(left[0]).extension(), ".tmp");
    RiffWalkOptions cut;
    cut.may_be_cut = true;
    RiffReport r = riff_walk(left[0], cut);
    ASSERT_TRUE(r.ok()) << riff_describe(r);
    EXPECT_GE(r.count("00dc"), kGop);
}

TEST_F(Writers, FilesOfZeroOrOneFrameGetAFiniteFrameRate)
{
    for (int n : {0, 1}) {
        SCOPED_TRACE(std::to_string(n) + " frames");
        for (const std::string &f : files("/mnt/mmc/normal"))
            fs::remove(f);
        ASSERT_EQ(write_avi1_msg_open(), 0);
        std::vector<Rec> s = drive(1);
        s.resize(static_cast<size_t>(n));
        feed(s);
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
    feed(drive(2));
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
    std::vector<int> results;
    {
        QueueFeed q; /* the queue's memory is made before the card fills */
        if (!q.ok())
            exit(3);
        struct rlimit lim = {60 * 1024, 60 * 1024};
        setrlimit(RLIMIT_FSIZE, &lim);
        q.run(drive(3));
        results = q.results();
    }
    /* the stream's cache reaches the card when the header is rewritten */
    bool failed = std::find(results.begin(), results.end(), -8) != results.end();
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
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(fill_the_card_at_second_key_frame(), ::testing::ExitedWithCode(0), "");
}
