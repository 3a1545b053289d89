/*
 * Runs the sound module's real notification thread against a simulated board and judges it by what
 * the speaker received: the labels of the sounds played, the raw samples, and the log of volume
 * and mute changes. The fixture opens the message bus, loads the default setup and opens the audio
 * output, but leaves starting the thread to the test, so a test can first change sound files or
 * the setup. Sounds play on another thread, so the playback tests wait for a count of labels or
 * bytes before they compare.
 */
#include "system.sound.h"

#include "app_blackbox.h"
#include "audio_register.h"
#include "board_sounds.h"
#include "kx_board.h"
#include "kx_test.h"
#include "kxl_host.h"
#include "sml.glue.h"
#include "KXL_AD.h"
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

/* The sounds the speaker played, in order ("1605:system_down.pcm"). */
std::vector<std::string> labels()
{
    return kx_board_sounds_played(kx_root());
}

/* The speaker's samples. */
std::string speaker()
{
    return kx_board_speaker_samples(kx_root());
}

/* The speaker's volume and mute changes ("volume 242", "mute 0"). */
std::vector<std::string> speaker_log()
{
    std::vector<std::string> out;
    std::istringstream in(kxtest::read_file(kx_sim_path("speaker.log")));
    // Cuts each line at " at " to keep just the change itself; a line without that text stays
    // whole, because find then returns npos.
    for (std::string line; std::getline(in, line);)
        out.push_back(line.substr(0, line.find(" at ")));
    return out;
}

/* The speaker's device value for a volume in percent. */
std::string device_volume(int percent)
{
    long min = 0, max = 0;
    KXL_AD_Get_MixerSelemRange("PCM", &min, &max);
    // Zero percent maps to 1, not 0. Other values are scaled in whole numbers and cut off: with a
    // maximum of 255, 95 percent gives 24225 / 100 = 242.
    return "volume " + std::to_string(percent == 0 ? 1 : percent * max / 100);
}

/* The microphone's device value for a volume in percent. */
long mic_value(int percent)
{
    long min = 0, max = 0;
    KXL_AE_Get_MixerSelemRange("ADC", &min, &max);
    return percent == 0 ? 1 : percent * max / 100;
}

std::string label(int id)
{
    // The id must lie in 1600-1634, since it indexes pcm_file directly: 1605 - 1600 = 5 gives
    // "1605:system_down.pcm".
    return std::to_string(id) + ":" + pcm_file[id - SND_FIRST];
}

std::string voice_path(const char *name, int lang = 0)
{
    // Mirrors sound_path, which writes the tens digit of the language code followed by a 0: lang 2
    // is folder "20", which serves codes 20 to 29.
    return kx_path(std::string(PCM_ROOT) + "/pcm/" + std::to_string(lang) + "0/" + name);
}

/* What a real tool makes of a WAV file. */
std::string ffprobe(const std::string &wav)
{
    // Error output is merged into the result, so a file the tool rejects shows its message in the
    // failed comparison.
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
        // The bus comes first because the notification thread flushes and receives on it. The
        // setup must be loaded before audio_output_open, which applies the setup's sound volume to
        // the speaker.
        SysMsgOpen();
        DefaultSetupConfig();
        audio_output_open();
    }
    void TearDown() override
    {
        deinit_notify();
        SysMsgClose(); /* wakes the thread, which then ends */
        // deinit_notify frees the context only once the thread has set s_stopped, and that call
        // still returns 1; the next poll finds no context and returns 0. A test that never started
        // the thread gets 0 at once.
        EXPECT_TRUE(kxtest::wait_until([] { return deinit_notify() == 0; }, 5s));
        BBoxAppExitUIMode();
        sml_release(); /* the speaker element writes into this board's root */
    }

    // init_notify returns only after the thread has loaded the sounds and flushed old messages.
    // Files and language must therefore be changed before this call, and sounds posted after it
    // are not lost to that flush.
    void start() { ASSERT_EQ(init_notify(), 0); }

    bool wait_played(size_t n)
    {
        // Also true when more than n sounds were played, so tests that must rule out an extra
        // sound pause afterwards and compare the whole list.
        return kxtest::wait_until([n] { return labels().size() >= n; }, 10s);
    }
};

} // namespace

TEST_F(SoundTest, EverySoundOfTheTableIsOnTheBoard)
{
    // The table is matched to the ids by position alone, so names at indexes 5, 28 and 34 are
    // checked to catch an entry that was inserted, dropped or moved.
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
    // Any mode other than NOTIFY_FLUSH (2) leaves the waiting sounds in place, so these three
    // queue up.
    NotifyPost(SND_HI, 1);
    NotifyPost(SND_EFFECT_FCW, 1);
    NotifyPost(SND_SYSTEM_DOWN, 1);
    ASSERT_TRUE(wait_played(3));
    EXPECT_EQ(labels(), (std::vector<std::string>{label(SND_HI), label(SND_EFFECT_FCW),
                                                  label(SND_SYSTEM_DOWN)}));
    EXPECT_TRUE(kxtest::wait_until([] { return audio_register_speaker_amp_state() == 0; }, 2s))
        << "the amplifier goes off after the sound in live mode";

    const std::vector<std::string> changes = speaker_log();
    // Only the last two entries count: they come from the speaker_volume_control call in
    // audio_output_open, which follows the entries made by opening and unmuting.
    EXPECT_EQ(std::vector<std::string>(changes.end() - 2, changes.end()),
              (std::vector<std::string>{"mute 0", device_volume(95)}))
        << "index 13 of the table, unmuted";
    std::string pcm = kxtest::read_file(voice_path("hi.pcm"));
    ASSERT_EQ(pcm.size(), 13230u) << "300 ms of 16-bit samples at 22050 Hz";
    const std::string samples = speaker();
    // 13230 bytes round up to four blocks, 16384 bytes. That is above 8192, so no further block is
    // added; the two later sounds follow in the same stream.
    ASSERT_GE(samples.size(), 16384u);
    EXPECT_EQ(samples.substr(0, pcm.size()), pcm) << "the file, then silence";
    EXPECT_EQ(samples.substr(pcm.size(), 16384 - pcm.size()), std::string(16384 - pcm.size(), '\0'))
        << "rounded up to whole 4096-byte blocks";
    EXPECT_EQ(ffprobe(kx_sim_path("speaker.wav")), "codec_name=pcm_s16le\nsample_rate=22050\nchannels=1\n");
}

/* A recording plays its sound through the same speaker: a notification
 * posted while the player writes waits for the player's buffer, and each
 * goes out whole, never block by block in turns. */
TEST_F(SoundTest, ANotificationAndPlayedAudioNeverInterleave)
{
    BBoxAppEnterUIMode();
    start();
    const std::string played(10 * 4096 + 1000, '\x22'); /* ten blocks and a part: ~0.95 s */
    // The write gets its own thread so that the notification can be posted while it is still in
    // progress.
    std::thread player([&] {
        EXPECT_EQ(sml_decoder_audio_write(const_cast<char *>(played.data()), static_cast<int>(played.size())), 0);
    });
    // Samples at the speaker prove that the player already has the output. Without this wait
    // either side could go first and the order checked below would be left to chance.
    ASSERT_TRUE(kxtest::wait_until([] { return !speaker().empty(); }, 10s)) << "the player writes";
    NotifyPost(SND_HI, 1);
    player.join();
    ASSERT_TRUE(wait_played(1));
    const std::string pcm = kxtest::read_file(voice_path("hi.pcm"));
    const std::string sound = pcm + std::string(16384 - pcm.size(), '\0');
    ASSERT_TRUE(kxtest::wait_until([&] { return speaker().size() >= played.size() + sound.size(); }, 10s));
    const std::string samples = speaker();
    EXPECT_EQ(samples.size(), played.size() + sound.size());
    EXPECT_EQ(samples.substr(0, played.size()), played) << "the player's buffer whole, first";
    EXPECT_EQ(samples.substr(played.size()), sound) << "then the notification whole";
}

TEST_F(SoundTest, BufferIsTheFileAndSilenceInWholeBlocks)
{
    struct Size {
        size_t file;
        size_t plays;
    };
    // The sizes sit around each limit of notify_buffer_size. Below 4096 the result is fixed at
    // 8192; 4096 rounds to one block and gets a second; 5000 and 8192 round to 8192 and get a
    // third; 8193 already rounds to 12288 and gets nothing extra.
    const std::vector<Size> sizes = {
        {0, 8192},    {1, 8192},      {4095, 8192},   {4096, 8192},
        {5000, 12288}, {8192, 12288}, {8193, 12288}, {10000, 12288},
    };
    // Replaces the first eight voice prompts before the thread loads them. Each has its own fill
    // byte, 0x11 to 0x88, never zero, so a wrong order or a wrong start of the silence shows up.
    for (size_t i = 0; i < sizes.size(); i++)
        kxtest::write_file(voice_path(pcm_file[i]),
                           std::string(sizes[i].file, static_cast<char>(0x11 * (i + 1))));
    BBoxAppEnterUIMode(); /* the amplifier stays on: no pause between sounds */
    start();
    std::string expected;
    for (size_t i = 0; i < sizes.size(); i++) {
        NotifyPost(SND_FIRST + static_cast<int>(i), 1);
        expected += std::string(sizes[i].file, static_cast<char>(0x11 * (i + 1))) +
                    std::string(sizes[i].plays - sizes[i].file, '\0');
    }
    ASSERT_TRUE(kxtest::wait_until([&] { return speaker().size() >= expected.size(); }, 20s));
    const std::string samples = speaker();
    ASSERT_EQ(samples.size(), expected.size());
    size_t at = 0;
    for (size_t i = 0; i < sizes.size(); i++) {
        SCOPED_TRACE("a file of " + std::to_string(sizes[i].file) + " bytes");
        EXPECT_EQ(samples.substr(at, sizes[i].plays), expected.substr(at, sizes[i].plays))
            << "the file, then silence to " << sizes[i].plays << " bytes, in posting order";
        at += sizes[i].plays;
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
    // The flush drops both prompts posted above before this sound is queued, which leaves one
    // sound to play.
    notify_effect_fcw(); /* flush mode */
    ASSERT_TRUE(wait_played(2));
    // Longer than the 505 ms pause after the effect, so a prompt that had survived the flush would
    // have been played and listed by now.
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
    // The thread is still running, so this only clears s_run and keeps the context. The loop goes
    // on receiving until the queue is empty, and so reaches the sound posted just before.
    deinit_notify();
    ASSERT_TRUE(wait_played(2));
    EXPECT_EQ(labels(), (std::vector<std::string>{label(SND_HI), label(SND_SYSTEM_DOWN)}));
    EXPECT_TRUE(kxtest::wait_until([] { return deinit_notify() == 0; }, 5s))
        << "the thread ends once nothing is left";
}

TEST_F(SoundTest, VolumeZeroPostsNothingNotEvenTheShutdownSound)
{
    start();
    // Written straight into the setup, so the speaker itself keeps its volume and only the check
    // in NotifyPost can hold the sounds back.
    stUsetup.usSoundVolume = 0;
    NotifyPost(SND_SYSTEM_DOWN, 1);
    notify_effect_button();
    stUsetup.usSoundVolume = 13;
    // Posted last as a marker: the queue plays in order, so a sound that had slipped through at
    // volume 0 would be listed ahead of it.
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
    // The missing file shows only in this result; init_notify reports just the thread's creation,
    // so start() succeeded. The lost sound has an empty buffer, which play() skips.
    EXPECT_EQ(read_audio_notify_data(0), 0) << "not all loaded";
    NotifyPost(SND_SYSTEM_DOWN, 1);
    NotifyPost(SND_INF_START, 1);
    NotifyPost(SND_EFFECT_FCW, 1);
    NotifyPost(SND_EFFECT_INSTALL_MODE, 1);
    NotifyPost(1599, 1); /* not a sound */
    // The first id past the table, 1600 + 35; with 1599 above it tests both ends of the range
    // check in the thread's loop.
    NotifyPost(1635, 1);
    ASSERT_TRUE(wait_played(3));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(labels(), (std::vector<std::string>{label(SND_INF_START), label(SND_EFFECT_FCW),
                                                  label(SND_EFFECT_INSTALL_MODE)}));
}

TEST_F(SoundTest, VoicePromptsComeFromTheSoundLanguagesFolder)
{
    kxtest::write_file(voice_path("hi.pcm", 2), std::string(100, 'h'));
    // Must be set before start(), because the thread reads the language code once, when it loads
    // the sounds.
    stUsetup.usSndLanguage = 2;
    BBoxAppEnterUIMode();
    start();
    NotifyPost(SND_HI, 1);
    NotifyPost(SND_EFFECT_BUTTON, 1); /* effects have one folder */
    ASSERT_TRUE(wait_played(2));
    EXPECT_EQ(labels(), (std::vector<std::string>{label(SND_HI), label(SND_EFFECT_BUTTON)}));
    EXPECT_EQ(speaker().substr(0, 100), std::string(100, 'h')) << "language 2's prompt";
}

TEST_F(SoundTest, VolumeIndexesGoThroughTheTables)
{
    struct Case {
        void (*act)();
        std::vector<std::string> speaker; /* speaker changes it adds */
        int mic_mute, mic_percent;        /* the microphone afterwards, -1: unchanged */
        int sound_volume;                 /* usSoundVolume afterwards */
    };
    // The cases run in order and build on each other, so moving one changes what the next expects.
    // Index 13 up by 3 is 16, clamped to 15 (100 percent); down by 3 is 12 (94 percent). With
    // usMicInEnable at 0 the microphone takes its new volume, 75 percent, but stays muted until
    // mic_mute_control(1), where 1 means sound on.
    const std::vector<Case> cases = {
        {[] { speaker_volume_control(20); }, {"mute 0", device_volume(100)}, -1, -1, 15},
        {[] { speaker_volume_control(-4); }, {"mute 1", device_volume(0)}, -1, -1, 0},
        {[] { speaker_volume_control(13); }, {"mute 0", device_volume(95)}, -1, -1, 13},
        {[] { speaker_volume_up(); }, {"mute 0", device_volume(100)}, -1, -1, 15},
        {[] { speaker_volume_down(); }, {"mute 0", device_volume(94)}, -1, -1, 12},
        {[] { mic_volume_control(20); }, {}, 0, 100, 12},
        {[] { mic_volume_control(0); }, {}, 1, 0, 12},
        {[] { stUsetup.usMicInEnable = 0; mic_volume_control(5); }, {}, 1, 75, 12},
        {[] { mic_mute_control(1); }, {}, 0, 75, 12},
        {[] { speaker_onoff_control(0); }, {"mute 1"}, 0, 75, 12},
    };
    for (const Case &c : cases) {
        // The log keeps growing, so its length before the action marks where the lines added by
        // this case begin.
        size_t before = speaker_log().size();
        c.act();
        std::vector<std::string> now = speaker_log();
        std::vector<std::string> added(now.begin() + static_cast<long>(before), now.end());
        EXPECT_EQ(added, c.speaker);
        if (c.mic_mute >= 0) {
            EXPECT_EQ(KXL_AE_Host_Get_Mute(), c.mic_mute);
            EXPECT_EQ(KXL_AE_Host_Get_Volume(), mic_value(c.mic_percent));
        }
        EXPECT_EQ(stUsetup.usSoundVolume, c.sound_volume);
    }
}

TEST_F(SoundTest, MicrophoneOpensWithTheConfiguredVolumeAndRecordingSwitch)
{
    audio_input_open();
    const SML_HANDLE *h = sml_handle();
    EXPECT_EQ(h->audio_input_format, 16);
    EXPECT_EQ(h->sampling_rate, 22050u);
    EXPECT_EQ(h->ae_volume, 36) << "the configured volume times 6, as the capture element is made with it";
    EXPECT_EQ(h->ae_mute, 0) << "recording with sound";
    // The toggle reads the stored switch, flips it and saves it again, so the second call below
    // brings the sound back. The mute value is the inverse of the switch.
    voice_record_toggle(); /* recorded audio on -> off */
    EXPECT_EQ(KXL_AE_Host_Get_Mute(), 1);
    voice_record_toggle();
    EXPECT_EQ(KXL_AE_Host_Get_Mute(), 0);
}
