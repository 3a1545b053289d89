#include "system.sound.h"

#include "app_blackbox.h"
#include "audio_register.h"
#include "board_sounds.h"
#include "kx_board.h"
#include "kx_test.h"
#include "system.msg.h"
#include "system.setup.h"

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using kxtest::BoardTest;
using namespace std::chrono_literals;

namespace {

struct Played {
    std::string label; /* "1605:system_down.pcm" */
    size_t bytes = 0;
    int volume = -1;
    int mute = -1;
    std::string wav; /* host path */
};

std::vector<std::string> log_lines(const std::string &prefix)
{
    std::vector<std::string> out;
    std::istringstream in(kxtest::read_file(kx_sim_path("audio.log")));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}

std::vector<Played> played()
{
    std::vector<Played> out;
    for (const std::string &line : log_lines("play ")) {
        std::istringstream f(line.substr(5));
        Played p;
        std::string word;
        f >> p.label;
        while (f >> word) {
            if (word.rfind("bytes=", 0) == 0)
                p.bytes = std::stoul(word.substr(6));
            else if (word.rfind("volume=", 0) == 0)
                p.volume = std::stoi(word.substr(7));
            else if (word.rfind("mute=", 0) == 0)
                p.mute = std::stoi(word.substr(5));
            else if (word.rfind("wav=", 0) == 0)
                p.wav = kx_sim_path(word.substr(4));
        }
        out.push_back(p);
    }
    return out;
}

std::vector<std::string> labels()
{
    std::vector<std::string> out;
    for (const Played &p : played())
        out.push_back(p.label);
    return out;
}

std::string label(int id)
{
    return std::to_string(id) + ":" + pcm_file[id - SND_FIRST];
}

std::string voice_path(const char *name, int lang = 0)
{
    return kx_path(std::string(PCM_ROOT) + "/pcm/" + std::to_string(lang) + "0/" + name);
}

/* What a real tool makes of a WAV file. */
std::string ffprobe(const std::string &wav)
{
    std::string cmd = "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels "
                      "-of default=nw=1 '" + wav + "' 2>&1";
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof(buf), p) != nullptr)
            out += buf;
        pclose(p);
    }
    return out;
}

class SoundTest : public BoardTest {
  protected:
    void SetUp() override
    {
        kxtest::write_file(board.path("/mnt/mmc/log.cfg"), "#D DEBUG_LEVEL 1\n");
        SysMsgOpen();
        DefaultSetupConfig();
        audio_output_open();
    }
    void TearDown() override
    {
        deinit_notify();
        SysMsgClose(); /* wakes the thread, which then ends */
        EXPECT_TRUE(kxtest::wait_until([] { return deinit_notify() == 0; }, 5s));
        BBoxAppExitUIMode();
    }

    void start() { ASSERT_EQ(init_notify(), 0); }

    bool wait_played(size_t n)
    {
        return kxtest::wait_until([n] { return played().size() >= n; }, 5s);
    }
};

} // namespace

TEST_F(SoundTest, EverySoundOfTheTableIsOnTheBoard)
{
    ASSERT_EQ(std::string(pcm_file[SND_SYSTEM_DOWN - SND_FIRST]), "system_down.pcm");
    ASSERT_EQ(std::string(pcm_file[SND_EFFECT_FCW - SND_FIRST]), "effect_fcw.pcm");
    ASSERT_EQ(std::string(pcm_file[SND_COUNT - 1]), "effect_install_mode.pcm");
    for (int id = SND_FIRST; id < SND_FIRST + SND_COUNT; id++) {
        std::string folder = id < SND_FIRST_EFFECT ? "/pcm/00/" : "/pcm/effect/";
        EXPECT_TRUE(fs::exists(board.path(PCM_ROOT + folder + pcm_file[id - SND_FIRST]))) << id;
    }
    start();
    EXPECT_EQ(read_audio_notify_data(0), 1) << "all 35 loaded";
}

TEST_F(SoundTest, PostedSoundsPlayInOrderAtTheSetupsVolume)
{
    start();
    NotifyPost(SND_HI, 1);
    NotifyPost(SND_EFFECT_FCW, 1);
    NotifyPost(SND_SYSTEM_DOWN, 1);
    ASSERT_TRUE(wait_played(3));
    EXPECT_EQ(labels(), (std::vector<std::string>{label(SND_HI), label(SND_EFFECT_FCW),
                                                  label(SND_SYSTEM_DOWN)}));
    EXPECT_TRUE(kxtest::wait_until([] { return audio_register_speaker_amp_state() == 0; }, 2s))
        << "the amplifier goes off after the sound in live mode";

    Played p = played()[0];
    EXPECT_EQ(p.volume, 95) << "index 13 of the table";
    EXPECT_EQ(p.mute, 0);
    std::string pcm = kxtest::read_file(voice_path("hi.pcm"));
    ASSERT_EQ(pcm.size(), 13230u) << "300 ms of 16-bit samples at 22050 Hz";
    EXPECT_EQ(p.bytes, 16384u) << "rounded up to whole 4096-byte blocks";
    std::string wav = kxtest::read_file(p.wav);
    ASSERT_EQ(wav.size(), 44 + p.bytes);
    EXPECT_EQ(wav.substr(44, pcm.size()), pcm) << "the file, then silence";
    EXPECT_EQ(wav.substr(44 + pcm.size()), std::string(p.bytes - pcm.size(), '\0'));
    EXPECT_EQ(ffprobe(p.wav), "codec_name=pcm_s16le\nsample_rate=22050\nchannels=1\n");
}

TEST_F(SoundTest, BufferIsTheFileAndSilenceInWholeBlocks)
{
    struct Size {
        size_t file;
        size_t plays;
    };
    const std::vector<Size> sizes = {
        {0, 8192},    {1, 8192},      {4095, 8192},   {4096, 8192},
        {5000, 12288}, {8192, 12288}, {8193, 12288}, {10000, 12288},
    };
    for (size_t i = 0; i < sizes.size(); i++)
        kxtest::write_file(voice_path(pcm_file[i]),
                           std::string(sizes[i].file, static_cast<char>(0x11 * (i + 1))));
    BBoxAppEnterUIMode(); /* the amplifier stays on: no pause between sounds */
    start();
    for (size_t i = 0; i < sizes.size(); i++)
        NotifyPost(SND_FIRST + static_cast<int>(i), 1);
    ASSERT_TRUE(wait_played(sizes.size()));
    std::vector<Played> got = played();
    for (size_t i = 0; i < sizes.size(); i++) {
        SCOPED_TRACE("a file of " + std::to_string(sizes[i].file) + " bytes");
        EXPECT_EQ(got[i].label, label(SND_FIRST + static_cast<int>(i)));
        EXPECT_EQ(got[i].bytes, sizes[i].plays);
        std::string data = kxtest::read_file(got[i].wav).substr(44);
        EXPECT_EQ(data, std::string(sizes[i].file, static_cast<char>(0x11 * (i + 1))) +
                            std::string(sizes[i].plays - sizes[i].file, '\0'));
    }
}

TEST_F(SoundTest, FlushModeReplacesEverythingStillWaiting)
{
    start();
    NotifyPost(SND_HI, 1);
    ASSERT_TRUE(wait_played(1));
    /* the thread now waits 505 ms before the amplifier goes off */
    NotifyPost(SND_BECAREFOR_L, 1);
    NotifyPost(SND_BECAREFOR_R, 1);
    notify_effect_fcw(); /* flush mode */
    ASSERT_TRUE(wait_played(2));
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(labels(), (std::vector<std::string>{label(SND_HI), label(SND_EFFECT_FCW)}));
}

TEST_F(SoundTest, ASoundPostedBeforeTheStopStillPlays)
{
    start();
    NotifyPost(SND_HI, 1);
    ASSERT_TRUE(wait_played(1));
    /* the thread waits 505 ms before the amplifier goes off; meanwhile the
     * shutdown posts its sound and stops the thread at once, as CloseSystem
     * does on a power-off */
    NotifyPost(SND_SYSTEM_DOWN, 1);
    deinit_notify();
    ASSERT_TRUE(wait_played(2));
    EXPECT_EQ(labels(), (std::vector<std::string>{label(SND_HI), label(SND_SYSTEM_DOWN)}));
    EXPECT_TRUE(kxtest::wait_until([] { return deinit_notify() == 0; }, 5s))
        << "the thread ends once nothing is left";
}

TEST_F(SoundTest, VolumeZeroPostsNothingNotEvenTheShutdownSound)
{
    start();
    stUsetup.usSoundVolume = 0;
    NotifyPost(SND_SYSTEM_DOWN, 1);
    notify_effect_button();
    stUsetup.usSoundVolume = 13;
    NotifyPost(SND_HI, 1);
    ASSERT_TRUE(wait_played(1));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(labels(), std::vector<std::string>{label(SND_HI)});
}

TEST_F(SoundTest, AMissingSoundLeavesTheOthersPlaying)
{
    fs::remove(voice_path("system_down.pcm"));
    BBoxAppEnterUIMode();
    start();
    EXPECT_EQ(read_audio_notify_data(0), 0) << "not all loaded";
    NotifyPost(SND_SYSTEM_DOWN, 1);
    NotifyPost(SND_INF_START, 1);
    NotifyPost(SND_EFFECT_FCW, 1);
    NotifyPost(SND_EFFECT_INSTALL_MODE, 1);
    NotifyPost(1599, 1); /* not a sound */
    NotifyPost(1635, 1);
    ASSERT_TRUE(wait_played(3));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(labels(), (std::vector<std::string>{label(SND_INF_START), label(SND_EFFECT_FCW),
                                                  label(SND_EFFECT_INSTALL_MODE)}));
}

TEST_F(SoundTest, VoicePromptsComeFromTheSoundLanguagesFolder)
{
    kxtest::write_file(voice_path("hi.pcm", 2), std::string(100, 'h'));
    stUsetup.usSndLanguage = 2;
    BBoxAppEnterUIMode();
    start();
    NotifyPost(SND_HI, 1);
    NotifyPost(SND_EFFECT_BUTTON, 1); /* effects have one folder */
    ASSERT_TRUE(wait_played(2));
    std::vector<Played> got = played();
    EXPECT_EQ(kxtest::read_file(got[0].wav).substr(44, 100), std::string(100, 'h'));
    EXPECT_EQ(got[1].label, label(SND_EFFECT_BUTTON));
}

TEST_F(SoundTest, VolumeIndexesGoThroughTheTables)
{
    struct Case {
        void (*act)();
        std::vector<std::string> lines; /* ad_/ae_ lines it adds */
        int sound_volume;               /* usSoundVolume afterwards */
    };
    const std::vector<Case> cases = {
        {[] { speaker_volume_control(20); }, {"ad_mute 0", "ad_volume 100"}, 15},
        {[] { speaker_volume_control(-4); }, {"ad_mute 1", "ad_volume 0"}, 0},
        {[] { speaker_volume_control(13); }, {"ad_mute 0", "ad_volume 95"}, 13},
        {[] { speaker_volume_up(); }, {"ad_mute 0", "ad_volume 100"}, 15},
        {[] { speaker_volume_down(); }, {"ad_mute 0", "ad_volume 94"}, 12},
        {[] { mic_volume_control(20); }, {"ae_mute 0", "ae_volume 100"}, 12},
        {[] { mic_volume_control(0); }, {"ae_mute 1", "ae_volume 0"}, 12},
        {[] { stUsetup.usMicInEnable = 0; mic_volume_control(5); }, {"ae_mute 1", "ae_volume 75"}, 12},
        {[] { mic_mute_control(1); }, {"ae_mute 0"}, 12},
        {[] { speaker_onoff_control(0); }, {"ad_mute 1"}, 12},
    };
    for (const Case &c : cases) {
        size_t before = log_lines("a").size();
        c.act();
        std::vector<std::string> now = log_lines("a");
        std::vector<std::string> added(now.begin() + static_cast<long>(before), now.end());
        EXPECT_EQ(added, c.lines);
        EXPECT_EQ(stUsetup.usSoundVolume, c.sound_volume);
    }
}

TEST_F(SoundTest, MicrophoneOpensWithTheConfiguredVolumeAndRecordingSwitch)
{
    audio_input_open();
    std::vector<std::string> opened = log_lines("ae_open");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "ae_open bits=16 rate=22050 volume=36 mute=0");
    voice_record_toggle(); /* recorded audio on -> off */
    EXPECT_EQ(log_lines("ae_mute").back(), "ae_mute 1");
    voice_record_toggle();
    EXPECT_EQ(log_lines("ae_mute").back(), "ae_mute 0");
}
