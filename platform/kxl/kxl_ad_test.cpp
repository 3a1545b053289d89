/*
 * kxl_ad_test.cpp - the speaker stand-in: a WAV file that ffprobe reads,
 * holding exactly the samples written, played no faster than real time,
 * silence while muted, and never written over an earlier run's file.
 */
#include "KXL_AD.h"
#include "kx_test.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// Both tests read back the files that the output leaves in the board root's sim directory, so they
// check the bytes on disk as well as the return codes.
class SpeakerOut : public kxtest::BoardTest {
  protected:
    // The defaults describe 22050 Hz, 16-bit mono, which is 44100 bytes a second. bit_per_sample
    // counts bytes, not bits: 2 means 16-bit samples.
    KX_AD_STR settings(uint32_t rate = 22050, uint32_t bytes = 2)
    {
        KX_AD_STR s = {};
        s.device = "default";
        s.vol_selem = "PCM";
        s.vol_mute_selem = "PCM-Mute";
        s.pcm_format = bytes == 1 ? 1 : 2;
        s.sampling_rate = rate;
        s.bit_per_sample = bytes;
        s.channel_num = 1;
        return s;
    }
    std::string sim(const char *name) { return board.root() + "/sim/" + name; }
};

// Gives a pattern in which misplaced blocks show. i * 7 alone would repeat every 256 bytes; the i
// / 251 term shifts it, so v[0] is 0 but v[256] is 1 and v[4096] is 16.
std::vector<uint8_t> ramp(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return v;
}

} // namespace

TEST_F(SpeakerOut, WritesARealTimeWavOfExactlyTheSamples)
{
    KX_REQUIRE_TOOL("ffprobe");
    KX_AD_STR s = settings();
    ASSERT_EQ(KXL_AD_Init(&s), 0);
    ASSERT_EQ(KXL_AD_Start(&s), 0);
    const std::vector<uint8_t> pcm = ramp(44100); /* one second */
    auto t0 = std::chrono::steady_clock::now();
    // Ten blocks of 4096 bytes and a last one of 3140. All are even, so Write has no part of a
    // sample to trim and returns the full n.
    for (size_t at = 0; at < pcm.size(); at += 4096) {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(4096, pcm.size() - at));
        ASSERT_EQ(KXL_AD_Write(&s, pcm.data() + at, n), static_cast<int>(n));
    }
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    /* the device holds 100 ms: a second of sound takes at least 0.9 s to
     * hand over (a loaded machine only makes it slower) */
    EXPECT_GE(took, 0.85) << "played faster than real time";
    ASSERT_EQ(KXL_AD_DeInit(&s), 0);

    std::string wav = kxtest::read_file(sim("speaker.wav"));
    ASSERT_EQ(wav.size(), 44 + pcm.size());
    EXPECT_EQ(memcmp(wav.data() + 44, pcm.data(), pcm.size()), 0);
    std::string out;
    // ffprobe works the duration out from the header and the data length: 44100 bytes at 22050 x 2
    // bytes a second is exactly one second.
    ASSERT_EQ(kxtest::run_command("ffprobe -v error -show_entries stream=sample_rate,channels,codec_name,duration "
                                  "-of default=nw=1 '" + sim("speaker.wav") + "'", &out), 0);
    EXPECT_NE(out.find("codec_name=pcm_s16le"), std::string::npos) << out;
    EXPECT_NE(out.find("sample_rate=22050"), std::string::npos) << out;
    EXPECT_NE(out.find("channels=1"), std::string::npos) << out;
    EXPECT_NE(out.find("duration=1.000000"), std::string::npos) << out;
}

TEST_F(SpeakerOut, MuteWritesSilenceAndANewOutputTakesANewFile)
{
    // At 8000 bytes a second the 800 bytes written below are 100 ms of sound. That just fits the
    // device's buffer, so neither write has to sleep.
    KX_AD_STR s = settings(8000, 1);
    ASSERT_EQ(KXL_AD_Init(&s), 0);
    ASSERT_EQ(KXL_AD_Start(&s), 0);
    const std::vector<uint8_t> pcm = ramp(800);
    ASSERT_EQ(KXL_AD_Write(&s, pcm.data(), 400), 400);
    ASSERT_EQ(KXL_AD_Mute(&s, 1), 0);
    ASSERT_EQ(KXL_AD_Write(&s, pcm.data() + 400, 400), 400);
    // An empty write returns before it touches the file, so the size checked below stays 844
    // bytes.
    ASSERT_EQ(KXL_AD_Write(&s, pcm.data(), 0), 0);
    KXL_AD_DeInit(&s);
    std::string first = kxtest::read_file(sim("speaker.wav"));
    ASSERT_EQ(first.size(), 44u + 800u);
    EXPECT_EQ(memcmp(first.data() + 44, pcm.data(), 400), 0);
    EXPECT_EQ(first.substr(44 + 400), std::string(400, '\x80')) << "unsigned 8-bit silence";
    // The logged offset counts sound data only, without the 44 header bytes.
    EXPECT_NE(kxtest::read_file(sim("speaker.log")).find("mute 1 at 400"), std::string::npos);

    KX_AD_STR again = settings();
    ASSERT_EQ(KXL_AD_Init(&again), 0);
    KXL_AD_DeInit(&again);
    EXPECT_EQ(kxtest::read_file(sim("speaker.wav")), first) << "an earlier output is kept";
    EXPECT_TRUE(std::filesystem::exists(sim("speaker.1.wav")));

    /* settings the device cannot play, and writes before a start */
    KX_AD_STR bad[] = {settings(0, 2), settings(22050, 3), settings(22050, 0)};
    // Rate 0 and sample widths of 3 and 0 bytes are refused before Init opens a file, so these
    // calls take no speaker.N.wav name.
    for (KX_AD_STR &b : bad)
        EXPECT_EQ(KXL_AD_Init(&b), -1);
    KX_AD_STR idle = settings();
    ASSERT_EQ(KXL_AD_Init(&idle), 0);
    // DeInit leaves the started flag as it was; it is the next Init that clears it, so each new
    // output needs its own Start.
    EXPECT_EQ(KXL_AD_Write(&idle, pcm.data(), 100), -1) << "not started";
    long mn = -1, mx = -1;
    EXPECT_EQ(KXL_AD_Get_MixerSelemRange("PCM", &mn, &mx), 0);
    EXPECT_EQ(mn, 0);
    EXPECT_GT(mx, 0);
    KXL_AD_DeInit(&idle);
}
