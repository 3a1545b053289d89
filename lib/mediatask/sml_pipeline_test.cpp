/*
 * sml_pipeline_test.cpp - the media layer end to end on the host
 * stand-ins: capture -> H.264 encoder -> recording queue -> pop session,
 * with audio capture; the JPEG element; direct encoding in the capture
 * thread; audio failures. The outside checks hand what came out of the
 * queue to ffprobe, ffmpeg and djpeg.
 */
#include "kx_test.h"
#include "kxl_host.h"
#include "sml.h"
#include "sml_common.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace {

using kx::FshField;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kW = 320, kH = 240, kGop = 10, kFps = 30;
constexpr uint32_t kRate = 22050;

/* A control word or table word of the queue, as readers read them. */
uint32_t acquire(const uint32_t &w)
{
    return std::atomic_ref<uint32_t>(const_cast<uint32_t &>(w)).load(std::memory_order_acquire);
}

/* Table entries from the oldest valid one to the newest: their records. */
std::vector<const uint8_t *> published_records(const KX_DATA_QUEUE *q)
{
    std::vector<const uint8_t *> r;
    if (q == nullptr)
        return r;
    const uint32_t P = acquire(q->push_id);
    for (uint32_t i = acquire(q->vaild_end); i != P; i = (i + 1) % KXQ_TABLE_ENTRIES)
        r.push_back(q->buffer + acquire(q->queue_table[i].data_offset));
    return r;
}

/* Runs a shell command; its standard output in *out, standard error in
 * *err; returns the exit status (-1 when it could not run). */
int run(const std::string &cmd, std::string *out, std::string *err, const std::string &dir)
{
    const std::string err_file = dir + "/cmd.err";
    FILE *p = popen((cmd + " 2>" + err_file).c_str(), "r");
    if (p == nullptr)
        return -1;
    std::string o;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        o.append(buf, n);
    const int status = pclose(p);
    if (out != nullptr)
        *out = o;
    if (err != nullptr)
        *err = kxtest::read_file(err_file);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> lines(const std::string &s)
{
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);)
        if (!l.empty())
            v.push_back(l);
    return v;
}

void write_bytes(const std::string &path, const std::vector<uint8_t> &b)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

/* A 44-byte WAV header for 16-bit mono PCM at rate. */
std::vector<uint8_t> wav_of(const std::vector<uint8_t> &pcm, uint32_t rate)
{
    std::vector<uint8_t> w(44);
    auto le32 = [&](size_t at, uint32_t v) { kx::put_le32(w, at, v); };
    std::memcpy(&w[0], "RIFF", 4);
    le32(4, static_cast<uint32_t>(36 + pcm.size()));
    std::memcpy(&w[8], "WAVEfmt ", 8);
    le32(16, 16);
    kx::put_le16(w, 20, 1);
    kx::put_le16(w, 22, 1);
    le32(24, rate);
    le32(28, rate * 2);
    kx::put_le16(w, 32, 2);
    kx::put_le16(w, 34, 16);
    std::memcpy(&w[36], "data", 4);
    le32(40, static_cast<uint32_t>(pcm.size()));
    w.insert(w.end(), pcm.begin(), pcm.end());
    return w;
}

/* What session callbacks received. */
struct Collected {
    std::mutex m;
    std::vector<uint8_t> h264;
    std::vector<uint8_t> pcm;
    std::vector<kx::KX_FSH_FIELDS> video;
    int audio_records = 0;
    bool reserved_ok = true;
};
Collected g_got;
std::atomic<int> g_push_calls{0};

int32_t on_record(void *fsh_copy, int8_t *record)
{
    const auto h = kx::fsh_unpack(std::span<const uint8_t>(static_cast<uint8_t *>(fsh_copy), KX_FSH_SIZE));
    const auto *payload = reinterpret_cast<const uint8_t *>(record) + KX_FSH_SIZE;
    std::lock_guard lock(g_got.m);
    if (h.a_length != 0) {
        g_got.pcm.insert(g_got.pcm.end(), payload + h.v_length, payload + h.v_length + h.a_length);
        g_got.audio_records++;
    } else if (h.v_ch_id_l == 0) {
        g_got.h264.insert(g_got.h264.end(), payload, payload + h.v_length);
        g_got.video.push_back(h);
        /* The push callback stamped every video record before a reader
         * could see it. */
        if (h.reserved != ((h.ch_seq + 1) & 0x7FF))
            g_got.reserved_ok = false;
    }
    return 0;
}

/* The encoder's per-frame data callback: stamps a text-record index. */
int32_t on_push(void *record, int32_t size, int32_t)
{
    auto h = std::span<uint8_t>(static_cast<uint8_t *>(record), KX_FSH_SIZE);
    EXPECT_EQ(kx::fsh_get(h, FshField::fshlength), static_cast<uint32_t>(size));
    kx::fsh_set(h, FshField::reserved, (kx::fsh_get(h, FshField::ch_seq) + 1) & 0x7FF);
    g_push_calls++;
    return 0;
}

class SmlPipeline : public kxtest::BoardTest {
  protected:
    void SetUp() override
    {
        SML_Exit_Task();
        KXL_VI_Host_Reset();
        KXL_AE_Host_Reset();
        ASSERT_EQ(SML_Init_Task(), SML_RET_OK);
        std::lock_guard lock(g_got.m);
        g_got.h264.clear();
        g_got.pcm.clear();
        g_got.video.clear();
        g_got.audio_records = 0;
        g_got.reserved_ok = true;
        g_push_calls = 0;
    }
    void TearDown() override
    {
        SML_Exit_Task();
        KXL_VI_Host_Reset();
        KXL_AE_Host_Reset();
    }

    /* The glue's handle block, filled per element as the main application's glue does. */
    void capture(uint32_t i, uint32_t w, uint32_t h, uint32_t src)
    {
        hb.func_type = FUNC_TYPE_VIDEOSRC;
        hb.index = i;
        hb.run = 1;
        hb.sink[i] = SML_SINK_VIDEOSRC;
        hb.src[i] = src;
        hb.srcAct[i] = 0;
        SML_VI_STR &v = hb.stVIinout[i];
        v.enable = true;
        v.Width = w;
        v.Height = h;
        v.stCropRect = {0, 0, static_cast<int16_t>(w), static_cast<int16_t>(h)};
        v.framerate = kFps;
        ASSERT_EQ(SML_Create_Task(static_cast<uint16_t>(i), FUNC_TYPE_VIDEOSRC, &hb), SML_RET_OK);
    }
    void encoder_params(uint32_t i, uint32_t w, uint32_t h)
    {
        SML_VE_STR &v = hb.stVideoEncoder[i];
        v.callback_header = on_push;
        v.CodecType = KX_AVC_ENC;
        v.Width = w;
        v.Height = h;
        v.GOP = kGop;
        v.FPS = kFps;
        v.Bitrate = 800000;
        v.CBREn = 1;
        v.MinQuant = 24;
        v.MaxQuant = 51;
        v.DefaultQuant = 24;
    }
    void encoder(uint32_t i, uint32_t w, uint32_t h, uint32_t src)
    {
        hb.func_type = FUNC_TYPE_ENC_H264;
        hb.index = i;
        hb.run = 1;
        hb.sink[i] = 8;
        hb.src[i] = src;
        encoder_params(i, w, h);
        ASSERT_EQ(SML_Create_Task(static_cast<uint16_t>(i), FUNC_TYPE_ENC_H264, &hb), SML_RET_OK);
    }
    void audio(uint32_t src = SML_SRC_KXQ_AUDIO)
    {
        hb.func_type = FUNC_TYPE_AUDIOENC;
        hb.index = 0;
        hb.run = 1;
        hb.sink[0] = SML_SINK_AUDIOSRC;
        hb.src[0] = src;
        hb.srcAct[0] = 0;
        hb.audio_input_format = 16;
        hb.sampling_rate = kRate;
        hb.channel = 1;
        hb.ae_volume = 100;
        hb.ae_mute = 0;
        ASSERT_EQ(SML_Create_Task(0, FUNC_TYPE_AUDIOENC, &hb), SML_RET_OK);
    }
    int session(uint32_t mask)
    {
        const int id = SML_NQ_Create_pop(mask, on_record);
        EXPECT_GE(id, 0);
        SML_NQ_Set_StatusOfQueue(id, 0);
        hb.func_type = FUNC_TYPE_KX_POP_QUEUE;
        hb.index = static_cast<uint32_t>(id);
        hb.run = 1;
        hb.sink[0] = hb.src[0] = hb.srcAct[0] = 0;
        EXPECT_EQ(SML_Create_Task(static_cast<uint16_t>(id), FUNC_TYPE_KX_POP_QUEUE, &hb), SML_RET_OK);
        return id;
    }

    /* Records of a channel in the queue's table now. */
    int records_of(uint32_t ch, bool audio)
    {
        int n = 0;
        for (const uint8_t *rec : published_records(data_queue_get_memory())) {
            const auto h = std::span<const uint8_t>(rec, KX_FSH_SIZE);
            const bool a = kx::fsh_get(h, FshField::a_length) != 0;
            if (a == audio && (audio || kx::fsh_get(h, FshField::v_ch_id_l) == ch))
                n++;
        }
        return n;
    }

    std::string dir() { return board.root(); }

    SML_HANDLE hb{};
};

} // namespace

TEST_F(SmlPipeline, PoppedH264AndPcmAreReadByStandardTools)
{
    KX_REQUIRE_TOOL("ffprobe");
    KX_REQUIRE_TOOL("ffmpeg");
    /* The main application's recording chain, with the overlay left out: capture
     * into the encoder's queue, the encoder into the recording queue. */
    capture(0, kW, kH, SML_SRC_Q_ENCODER);
    encoder(0, kW, kH, SML_SRC_KXQ_VIDEO);
    audio();
    SML_Start_Task(0x1431);
    const int id = session(0x1);
    SML_NQ_Set_StatusOfQueue(id, 1);
    const auto t0 = Clock::now();
    ASSERT_TRUE(kxtest::wait_until(
        [] {
            std::lock_guard lock(g_got.m);
            return g_got.video.size() >= 5 * kGop + 1;
        },
        std::chrono::seconds(10)));
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    SML_NQ_Set_StatusOfQueue(id, 0);
    SML_Stop_Task(0x1431);
    SML_Exit_Task();

    std::lock_guard lock(g_got.m);
    /* What the headers say. */
    ASSERT_FALSE(g_got.video.empty());
    EXPECT_EQ(g_got.video.front().vop_type, 1u) << "the session starts at a key frame";
    for (size_t i = 0; i < g_got.video.size(); i++) {
        const auto &h = g_got.video[i];
        EXPECT_EQ(h.vop_type, i % kGop == 0 ? 1u : 0u) << i;
        EXPECT_EQ(h.fld_cnt, i % kGop) << i;
        EXPECT_EQ(h.fps, kFps);
        EXPECT_EQ(h.v_res, KX_FSH_RES_D1);
        EXPECT_EQ(h.codec_type, KX_FSH_CODEC_H264);
        if (i > 0) {
            EXPECT_EQ(h.ch_seq, (g_got.video[i - 1].ch_seq + 1) & 0xFF) << "no record lost or repeated";
        }
    }
    EXPECT_TRUE(g_got.reserved_ok) << "push callback stamps seen by the session";
    EXPECT_GE(g_push_calls.load(), static_cast<int>(g_got.video.size()));

    /* The outside check: H.264 of the configured size, a key frame every
     * GOP, decoded without error. */
    const std::string h264 = dir() + "/ch0.h264";
    write_bytes(h264, g_got.h264);
    std::string out, err;
    ASSERT_EQ(run("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of "
                  "default=nw=1 " + h264,
                  &out, &err, dir()),
              0)
        << err;
    EXPECT_EQ(out, "codec_name=h264\nwidth=320\nheight=240\n");
    ASSERT_EQ(run("ffprobe -v error -select_streams v:0 -show_entries frame=key_frame -of csv=p=0 " + h264, &out,
                  &err, dir()),
              0)
        << err;
    const auto keys = lines(out);
    ASSERT_EQ(keys.size(), g_got.video.size()) << "every frame decodes";
    for (size_t i = 0; i < keys.size(); i++)
        EXPECT_EQ(keys[i], i % kGop == 0 ? "1" : "0") << "frame " << i;
    EXPECT_EQ(run("ffmpeg -nostdin -v error -f h264 -i " + h264 + " -f null -", &out, &err, dir()), 0);
    EXPECT_EQ(err, "") << "decoded without error";

    /* The audio records: PCM of the configured rate, as long as the
     * recording, a 440 Hz tone. */
    ASSERT_GT(g_got.audio_records, 5);
    EXPECT_EQ(g_got.pcm.size(), static_cast<size_t>(g_got.audio_records) * 4096);
    const std::string wav = dir() + "/audio.wav";
    write_bytes(wav, wav_of(g_got.pcm, kRate));
    ASSERT_EQ(run("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels:format=duration -of "
                  "default=nw=1 " + wav,
                  &out, &err, dir()),
              0)
        << err;
    const auto fields = lines(out);
    ASSERT_EQ(fields.size(), 4u) << out;
    EXPECT_EQ(fields[0], "codec_name=pcm_s16le");
    EXPECT_EQ(fields[1], "sample_rate=22050");
    EXPECT_EQ(fields[2], "channels=1");
    const double duration = std::stod(fields[3].substr(fields[3].find('=') + 1));
    EXPECT_NEAR(duration, g_got.pcm.size() / (2.0 * kRate), 0.001);
    /* The session's pre-buffer reaches back to the start of the recording,
     * so the audio is about as long as the whole run. */
    EXPECT_GT(duration, secs - 1.0);
    EXPECT_LT(duration, secs + 1.0);
    EXPECT_EQ(run("ffmpeg -nostdin -v error -i " + wav + " -f null -", &out, &err, dir()), 0);
    EXPECT_EQ(err, "");
    int crossings = 0;
    int16_t last = 0;
    for (size_t i = 0; i + 1 < g_got.pcm.size(); i += 2) {
        const auto v = static_cast<int16_t>(g_got.pcm[i] | (g_got.pcm[i + 1] << 8));
        crossings += (v >= 0) != (last >= 0) ? 1 : 0;
        last = v;
    }
    EXPECT_NEAR(crossings / duration, 880.0, 20.0) << "the 440 Hz tone";
}

namespace {

std::mutex g_jpeg_mutex;
std::vector<uint8_t> g_jpeg;
std::atomic<int> g_jpeg_calls{0};
uint32_t g_jpeg_w = 0, g_jpeg_h = 0, g_jpeg_index = 99;

int32_t on_jpeg(KX_VE_STREAM_OUT_STR *out, uint32_t w, uint32_t h, uint32_t index)
{
    std::lock_guard lock(g_jpeg_mutex);
    if (g_jpeg.empty())
        g_jpeg.assign(out->OutBuffer, out->OutBuffer + out->StreamSize);
    g_jpeg_w = w;
    g_jpeg_h = h;
    g_jpeg_index = index;
    g_jpeg_calls++;
    return 0;
}

} // namespace

TEST_F(SmlPipeline, JpegElementPictureDecodesWithDjpeg)
{
    KX_REQUIRE_TOOL("djpeg");
    /* 320 x 180: the encoder takes the height rounded up to 16. */
    hb.func_type = FUNC_TYPE_ENC_JPEG;
    hb.index = 1;
    hb.run = 1;
    hb.tJpegInfo[1] = SML_JE_STR{on_jpeg, 0, 320, 180, KX_JPEG_ENC, 85, 0};
    ASSERT_EQ(SML_Create_Task(1, FUNC_TYPE_ENC_JPEG, &hb), SML_RET_OK);
    capture(1, 320, 180, SML_SRC_Q_JPEG);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(g_jpeg_calls.load(), 0) << "nothing until the JPEG switch is on";
    EXPECT_EQ(SML_JE_Get_jpeg_Status(1), 0);
    SML_JE_Set_JPEG_On(1);
    EXPECT_EQ(SML_JE_Get_jpeg_Status(1), 1);
    ASSERT_TRUE(kxtest::wait_until([] { return g_jpeg_calls.load() >= 3; })) << "every frame while it is on";
    SML_JE_Set_JPEG_Off(1);
    SML_Exit_Task();

    std::lock_guard lock(g_jpeg_mutex);
    EXPECT_EQ(g_jpeg_w, 320u);
    EXPECT_EQ(g_jpeg_h, 192u);
    EXPECT_EQ(g_jpeg_index, 1u);
    const std::string jpg = dir() + "/picture.jpg";
    write_bytes(jpg, g_jpeg);
    std::string out, err;
    ASSERT_EQ(run("djpeg -pnm " + jpg, &out, &err, dir()), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(out.rfind("P6\n320 192\n255\n", 0), 0u) << out.substr(0, 20);
    EXPECT_EQ(out.size(), std::string("P6\n320 192\n255\n").size() + 320u * 192u * 3u);
}

TEST_F(SmlPipeline, DirectEncodingAndEncoderWithoutQueueBit)
{
    /* Channel 2 encodes in the capture thread and pushes; channel 3's
     * encoder element encodes into the queue memory but never enters a
     * record. */
    encoder_params(2, 160, 120); /* read by the capture thread's direct encoder */
    hb.stVideoEncoder[2].callback_header = nullptr;
    capture(2, 160, 120, SML_SRC_D_ENCODER | SML_SRC_KXQ_VIDEO);
    capture(3, 160, 120, SML_SRC_Q_ENCODER);
    encoder(3, 160, 120, 0);
    ASSERT_TRUE(kxtest::wait_until([&] { return records_of(2, false) >= 12; }));
    EXPECT_GE(KXL_VI_Host_Frames(3), 5u);
    EXPECT_EQ(records_of(3, false), 0);
    EXPECT_EQ(SML_VE_Set_Parameter_Bitrate(2, 100000), SML_RET_INVALID_VALUE)
        << "no encoder element of channel 2: the direct encoder is not reached";
    EXPECT_EQ(SML_VE_Set_Parameter_Bitrate(3, 100000), SML_RET_OK);
    const auto first = std::span<const uint8_t>(published_records(data_queue_get_memory()).front(), KX_FSH_SIZE);
    EXPECT_EQ(kx::fsh_get(first, FshField::v_ch_id_l), 2u);
    EXPECT_EQ(kx::fsh_get(first, FshField::vop_type), 1u);
}

TEST_F(SmlPipeline, GopChangeReachesTheEncoder)
{
    capture(0, 160, 120, SML_SRC_Q_ENCODER);
    encoder(0, 160, 120, SML_SRC_KXQ_VIDEO);
    ASSERT_TRUE(kxtest::wait_until([&] { return records_of(0, false) >= 3; }));
    ASSERT_EQ(SML_VE_Set_Parameter_GOP(0, 4), SML_RET_OK);
    const int from = records_of(0, false);
    ASSERT_TRUE(kxtest::wait_until([&] { return records_of(0, false) >= from + 20; }));
    std::vector<uint32_t> cnt;
    for (const uint8_t *rec : published_records(data_queue_get_memory()))
        cnt.push_back(kx::fsh_get(std::span<const uint8_t>(rec, KX_FSH_SIZE), FshField::fld_cnt));
    for (size_t i = cnt.size() - 12; i < cnt.size(); i++)
        EXPECT_LT(cnt[i], 4u) << "a key frame every 4 frames now";
}

TEST_F(SmlPipeline, FailedAudioReadsPushNothing)
{
    encoder(0, 160, 120, SML_SRC_KXQ_VIDEO); /* makes the semaphore all writers share */
    KXL_AE_Host_Fail_Reads(4);
    audio();
    ASSERT_TRUE(kxtest::wait_until([&] { return records_of(0, true) >= 6; }));
    /* One record per block read, none for the four failed reads: a stale
     * block pushed for each would make the records outnumber the blocks.
     * (The block or two read last may not be pushed yet.) */
    const int records = records_of(0, true);
    const uint64_t blocks = KXL_AE_Host_Blocks();
    EXPECT_LE(static_cast<uint64_t>(records), blocks);
    EXPECT_GE(static_cast<uint64_t>(records) + 2, blocks);
    SML_Stop_Task(FUNC_TYPE_AUDIOENC);
    /* No block was pushed twice. */
    std::vector<const uint8_t *> payloads;
    for (const uint8_t *rec : published_records(data_queue_get_memory()))
        payloads.push_back(rec + KX_FSH_SIZE);
    for (size_t i = 1; i < payloads.size(); i++)
        EXPECT_NE(memcmp(payloads[i - 1], payloads[i], 4096), 0) << "record " << i << " repeats the one before";
}

TEST_F(SmlPipeline, FailedAudioSetUpDoesNotSpin)
{
    KXL_AE_Host_Fail_Init(2);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    audio();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    getrusage(RUSAGE_SELF, &after);
    auto cpu = [](const rusage &r) {
        return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    };
    EXPECT_LT(cpu(after) - cpu(before), 0.3) << "waiting, not spinning";
    EXPECT_EQ(KXL_AE_Host_Blocks(), 0u);
    /* Tried again once a second: up by the third try. */
    ASSERT_TRUE(kxtest::wait_until([] { return KXL_AE_Host_Blocks() >= 1; }, std::chrono::seconds(3)));
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(3500));
    /* No H.264 encoder element: no semaphore, no queue: nothing pushed. */
    EXPECT_EQ(data_queue_get_memory(), nullptr);
}

TEST_F(SmlPipeline, CaptureRatesAndSignal)
{
    EXPECT_FLOAT_EQ(SML_VI_Get_CaptureChannel_FPS(0), 30.0f) << "30 while capture is not running";
    capture(0, 64, 48, 0);
    ASSERT_TRUE(kxtest::wait_until([] { return SML_VI_Get_CaptureChannel_FPS(0) > 0.0f; }, std::chrono::seconds(4)));
    EXPECT_GT(SML_VI_Get_CaptureChannel_FPS(0), 20.0f);
    EXPECT_LT(SML_VI_Get_CaptureChannel_FPS(0), 33.0f);
    EXPECT_EQ(SML_VI_Get_CaptureSetting_FPS(0), 30);
    int32_t rate = 0;
    EXPECT_EQ(SML_VI_Get_ConnectInfo(0, &rate), SML_RET_CONNECT_TO_INPUT);
    EXPECT_GE(rate, 30) << "the larger of the set and the measured rate";
    KXL_VI_Host_Set_Signal(0, 0);
    EXPECT_EQ(SML_VI_Get_ConnectInfo(0, &rate), SML_RET_NO_CONNECT_TO_INPUT);
    KXL_VI_Host_Set_Signal(0, 1);
    /* Stopped: no frame is handed on, the rate is still measured. */
    SML_Stop_Task(FUNC_TYPE_VIDEOSRC);
    const uint64_t frames = KXL_VI_Host_Frames(0);
    ASSERT_TRUE(kxtest::wait_until([&] { return KXL_VI_Host_Frames(0) >= frames + 40; }));
    EXPECT_GT(SML_VI_Get_CaptureChannel_FPS(0), 20.0f) << "still measured while stopped";
}
