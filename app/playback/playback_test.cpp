/*
 * playback_test.cpp - a recording played back on the host LCD through the
 * players, the decoder elements and the compositor: screenshots at the
 * start, after a seek and in pause (saved as PNG in the board root), the
 * sound written whole to the speaker's WAV file, snapshots shown through
 * the JPEG decoder, and files that are not recordings refused.
 */
#include "playback.manager.h"

#include "KXL_GXVO.h"
#include "ffprobe_check.h"
#include "kx_board.h"
#include "kx_fb.h"
#include "kx_test.h"
#include "recording_fixture.h"
#include "screen_png.h"
#include "sml.audio.h"
#include "sml.glue.h"
#include "sml_dec.h"
#include "sml_gx.h"

#include <ctime>
#include <filesystem>
#include <set>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Runs the real player, decoder glue and compositor against a board directory. Tests hand board
// paths such as /mnt/mmc/rec/x.avi to the playback API, and use board.path() wherever the test
// itself or an external tool opens the file.
class Playback : public kxtest::BoardTest {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(kx_fb_prepare(), 0);
        SML_Init_Task();
        sml_param_setup();
        /* the GUI's start: the LCD at its logical size, the compositor running */
        SML_GX_Display_OSD_On(320, 240);
        __SML_GX_Set_Virtual_resolution(0, 320, 240);
        ASSERT_EQ(sml_ad_open(), 0);
        fs::create_directories(board.path("/mnt/mmc/rec"));
    }
    void TearDown() override
    {
        // Stops the player before the decoder task and the compositor it feeds are shut down. The
        // result is ignored: a test that has already stopped its player gets -1 here.
        playback_manager_stop();
        SML_Exit_Task();
        KXL_GX_Host_Exit();
    }
    // Writes the fixture under the host directory but returns the board path, which is what
    // playback_manager_play expects. A failed write is reported with EXPECT, since googletest's
    // ASSERT macros need a function returning void; the same holds for shot().
    std::string recording(const char *name, int frames)
    {
        std::string board_path = std::string("/mnt/mmc/rec/") + name;
        EXPECT_TRUE(write_fixture_recording(board.path(board_path), {.frames = frames}));
        return board_path;
    }
    int position()
    {
        // Stays -1 when no player is open, because the getter then returns before it writes ms.
        int ms = -1;
        playback_manager_get_position(&ms);
        return ms;
    }
    /* The LCD two composed frames from now, saved as name.png. */
    ScreenPicture shot(const std::string &name)
    {
        EXPECT_EQ(KXL_GX_WaitSync(), KX_GX_RET_OK);
        EXPECT_EQ(KXL_GX_WaitSync(), KX_GX_RET_OK);
        ScreenPicture pic;
        std::string err;
        EXPECT_TRUE(screen_read("lcd", pic, err)) << err;
        EXPECT_TRUE(png_write(board.path("/sim/" + name + ".png"), pic, err)) << err;
        return pic;
    }
};

/* Distinct grey levels in the picture's middle row: the recording's
 * stripes give two or more, a black or a flat screen one. */
size_t levels(const ScreenPicture &pic)
{
    // The mask drops the alpha byte, so pixels that differ only in alpha count once. Only one row
    // is looked at, which is enough for pictures whose pattern varies from left to right.
    std::set<uint32_t> seen;
    for (uint32_t x = 0; x < pic.width; x++)
        seen.insert(pic.at(x, pic.height / 2) & 0xFFFFFF);
    return seen.size();
}

/* ffmpeg's decode of the picture at t seconds, as RGB, LCD-sized. */
std::string ffmpeg_picture(const std::string &path, double t)
{
    char cmd[512];
    // A time before the start is clamped to 0, as the caller also asks for a second before the
    // pause. A full picture is 320 * 240 * 3 = 230400 bytes; if ffmpeg fails, the string comes
    // back short and mean_difference answers 255.
    snprintf(cmd, sizeof cmd,
             "ffmpeg -nostdin -v error -ss %.3f -i '%s' -frames:v 1 -s 320x240 -f rawvideo -pix_fmt rgb24 -",
             t < 0 ? 0.0 : t, path.c_str());
    std::string out;
    kxtest::run_command(cmd, &out);
    return out;
}

/* Mean absolute difference of the colour components of a screen and an
 * RGB picture of its size (255 when the sizes differ). */
double mean_difference(const ScreenPicture &pic, const std::string &rgb)
{
    if (rgb.size() != size_t{pic.width} * pic.height * 3)
        return 255;
    double sum = 0;
    for (uint32_t y = 0; y < pic.height; y++)
        for (uint32_t x = 0; x < pic.width; x++) {
            const uint32_t p = pic.at(x, y);
            // Bytes are read as unsigned, since components above 127 would turn negative in a
            // signed char. The screen's pixel holds red in bits 16 to 23, green in 8 to 15 and
            // blue in 0 to 7, matched here with the R, G, B byte order of rgb24.
            const auto *q = reinterpret_cast<const uint8_t *>(rgb.data()) + (size_t{y} * pic.width + x) * 3;
            sum += std::abs(static_cast<int>((p >> 16) & 0xFF) - q[0]) + std::abs(static_cast<int>((p >> 8) & 0xFF) - q[1]) +
                   std::abs(static_cast<int>(p & 0xFF) - q[2]);
        }
    // Three components per pixel, so the result stays between 0 and 255: white against black adds
    // 765 for each pixel, and 765 / 3 = 255.
    return sum / (3.0 * pic.width * pic.height);
}

// The same measure for two screens. Alpha is left out, as the shifts reach only the three colour
// bytes.
double mean_difference(const ScreenPicture &a, const ScreenPicture &b)
{
    if (a.argb.size() != b.argb.size())
        return 255;
    double sum = 0;
    for (size_t i = 0; i < a.argb.size(); i++)
        for (int s : {0, 8, 16})
            sum += std::abs(static_cast<int>((a.argb[i] >> s) & 0xFF) - static_cast<int>((b.argb[i] >> s) & 0xFF));
    return sum / (3.0 * static_cast<double>(a.argb.size()));
}

} // namespace

TEST_F(Playback, ScreenshotsAtTheStartAfterASeekAndInPause)
{
    KX_REQUIRE_TOOL("ffmpeg");
    /* ffmpeg's test picture: its clock and moving gradient tell the times apart */
    const std::string rec = "/mnt/mmc/rec/drive.avi";
    ASSERT_EQ(ffmpeg_make_avi(board.path(rec), 320, 240, 30, 30, 5.0, 22050), "");
    ASSERT_EQ(playback_manager_play(rec.c_str()), 0);
    EXPECT_EQ(playback_manager_is_playing(), 1);
    int duration = 0;
    ASSERT_EQ(playback_manager_get_duration(&duration), 0);
    EXPECT_NEAR(duration, 5000, 10);

    // Waits on the decoder's counter instead of sleeping for a fixed time, so a slow host only
    // makes the test longer.
    ASSERT_TRUE(kxtest::wait_until([] { return __SML_VD_Host_Decoded(0) >= 3; }, kxtest::kBoardBound));
    const ScreenPicture start = shot("playback-start");
    EXPECT_GE(levels(start), 4u) << "the recording's picture is on the LCD";

    ASSERT_EQ(playback_manager_seek(3000), 0);
    // Ten milliseconds of slack straight after the seek; once three more pictures have been
    // decoded, the position must have reached the full 3000.
    EXPECT_GE(position(), 2990);
    // Read after the seek has returned, so the three pictures waited for are counted from there
    // and not from the start of playback.
    const uint64_t decoded = __SML_VD_Host_Decoded(0);
    ASSERT_TRUE(kxtest::wait_until([&] { return __SML_VD_Host_Decoded(0) >= decoded + 3; }, kxtest::kBoardBound));
    const ScreenPicture seek = shot("playback-after-seek");
    EXPECT_GE(position(), 3000);

    ASSERT_EQ(playback_manager_pause(), 0);
    EXPECT_EQ(playback_manager_is_playing(), 1) << "paused still counts as playing";
    /* the player takes the pause in its next pass: then no picture is decoded any more */
    ASSERT_TRUE(kxtest::wait_until(
        [] {
            // At 30 frames a second, 300 ms is about nine pictures, so an unchanged count means
            // that decoding has really stopped and not that the check fell between two frames.
            const uint64_t before = __SML_VD_Host_Decoded(0);
            std::this_thread::sleep_for(300ms);
            return __SML_VD_Host_Decoded(0) == before;
        },
        kxtest::kBoardBound));
    // Read only after decoding has come to rest; taken right after the pause call, it could still
    // move on by the frames of the pass in progress.
    const int paused_at = position();
    const ScreenPicture pause1 = shot("playback-paused");
    std::this_thread::sleep_for(400ms);
    const ScreenPicture pause2 = shot("playback-paused-later");
    EXPECT_EQ(position(), paused_at) << "the position stands still";
    EXPECT_EQ(pause1.argb, pause2.argb) << "the picture stands still";
    EXPECT_EQ(playback_manager_pause(), -1) << "a pause when not playing";

    /* the paused picture is the recording's picture at the position (the
     * frame before it: the position counts the frames read), not the one
     * at the start nor a second earlier */
    const double shown = paused_at / 1000.0 - 1.0 / 30;
    const double here = mean_difference(pause1, ffmpeg_picture(board.path(rec), shown));
    const double at_start = mean_difference(pause1, ffmpeg_picture(board.path(rec), 0));
    const double earlier = mean_difference(pause1, ffmpeg_picture(board.path(rec), shown - 1.0));
    printf("paused at %d ms: mean difference to ffmpeg's picture there %.2f, at the start %.2f, "
           "a second earlier %.2f\n",
           paused_at, here, at_start, earlier);
    // The comparison is relative: the right moment must match better than the two wrong ones. A
    // fixed limit would also have to allow for differences in scaling and colour conversion
    // between the two decoders.
    EXPECT_LT(here, at_start);
    EXPECT_LT(here, earlier);
    EXPECT_GT(mean_difference(seek, start), 0.0) << "the picture after the seek is another one";

    ASSERT_EQ(playback_manager_resume(), 0);
    // Two waits: the first shows that the position leaves the paused value, the second that
    // playback then runs through to the end.
    ASSERT_TRUE(kxtest::wait_until([&] { return position() > paused_at; }, kxtest::kBoardBound));
    /* to the end */
    ASSERT_TRUE(kxtest::wait_until([&] { return position() == duration; }, kxtest::kBoardBound));
    EXPECT_EQ(playback_manager_stop(), 0);
    // The first stop cleared the context, so the second finds no player and is_playing falls back
    // to 0.
    EXPECT_EQ(playback_manager_stop(), -1) << "no player open";
    EXPECT_EQ(playback_manager_is_playing(), 0);
}

TEST_F(Playback, TheRecordingsSoundReachesTheSpeakerWhole)
{
    KX_REQUIRE_TOOL("ffmpeg");
    const std::string rec = recording("sound.avi", 60); /* two seconds */
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(playback_manager_play(rec.c_str()), 0);
    int duration = 0;
    playback_manager_get_duration(&duration);
    ASSERT_TRUE(kxtest::wait_until([&] { return position() == duration; }, kxtest::kBoardBound));
    // ffmpeg's own copy of the audio stream is the reference. It must not be empty, or the
    // comparisons below would hold for a speaker file without any sound.
    const std::string audio = ffmpeg_stream_bytes(board.path(rec), "0:a");
    ASSERT_FALSE(audio.empty());
    const std::string wav = board.path("/sim/speaker.wav");
    // The picture reaching its end does not mean the sound has been written out, as the audio
    // player runs on a thread of its own; hence a second wait, on the file's size. 44 is the
    // length of the plain WAV header before the samples.
    ASSERT_TRUE(kxtest::wait_until([&] { return fs::file_size(wav) >= 44 + audio.size(); }, kxtest::kBoardBound));
    // Taken before the stop, so the time for closing the player does not help to reach the lower
    // bound checked below.
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(playback_manager_stop(), 0);

    const std::string bytes = kxtest::read_file(wav);
    // The wait above accepts a longer file; this exact check, made once the player has stopped,
    // catches repeated or extra samples.
    ASSERT_EQ(bytes.size(), 44 + audio.size()) << "every sample once, nothing else";
    // Compared as a bool, so a failure prints the message and not the raw sample bytes.
    EXPECT_TRUE(bytes.compare(44, std::string::npos, audio) == 0) << "the recording's own samples";
    std::string out;
    ASSERT_EQ(kxtest::run_command("ffprobe -v error -show_entries stream=duration,sample_rate -of default=nw=1 '" +
                                      wav + "'",
                                  &out),
              0);
    // Skips the nine characters of "duration="; atof stops at the line's end, so further entries
    // do no harm.
    const double seconds = atof(out.substr(out.find("duration=") + 9).c_str());
    EXPECT_NEAR(seconds, 2.0, 0.05) << out;
    EXPECT_GE(took, 1.8) << "played in real time, not faster";
    printf("two seconds of recording played in %.2f s\n", took);
}

TEST_F(Playback, SnapshotsShowAndDamagedFilesAreRefused)
{
    KX_REQUIRE_TOOL("ffmpeg");
    const std::string jpg = "/mnt/mmc/rec/still.jpg";
    ASSERT_EQ(kxtest::run_command("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=320x240 -frames:v 1 -y '" +
                                  board.path(jpg) + "'"),
              0);
    ASSERT_EQ(playback_manager_play(jpg.c_str()), 0);
    // The context is open by now, but it was given no data source, so the player has never left
    // its idle state.
    EXPECT_EQ(playback_manager_is_playing(), 0) << "a still picture is shown, not played";
    const ScreenPicture still = shot("playback-snapshot");
    EXPECT_GE(levels(still), 4u) << "the test picture's colour bars";

    const std::string bad = "/mnt/mmc/rec/bad.avi";
    kxtest::write_file(board.path(bad), "RIFF\x10\0\0\0AVI LIST\x04\0\0\0hdrl");
    // One file that exists but is no recording and one that does not exist: both must be refused
    // in the same way, by the check and before the player is given a source.
    for (const std::string &path : {bad, std::string("/mnt/mmc/rec/missing.avi")}) {
        // The messages are part of what is tested: the check announces itself and the manager then
        // names the file by its board path, not its host path. Each capture has to be fetched
        // before the next one starts.
        testing::internal::CaptureStdout();
        EXPECT_EQ(playback_manager_play(path.c_str()), -1) << path;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(">>avi_file_valid_check() \n"), std::string::npos) << out;
        EXPECT_NE(out.find("ERROR : avi_file_valid_check : " + path + "!"), std::string::npos) << out;
    }
    EXPECT_EQ(playback_manager_is_playing(), 0);
}

/* Recording names relative to now, as the playback file lists hold them. */
TEST(PlaybackFileTime, ListEntriesCompareByTheTimeTheirNamesGive)
{
    // The offsets are whole hours because the compared function reads the clock again for itself;
    // the moments that pass in between cannot move a name from future to past.
    const time_t now = time(nullptr);
    auto name = [now](long offset_s) {
        const time_t t = now + offset_s;
        struct tm tm;
        // Local time, to match name_time, which reads the digits back through mktime.
        localtime_r(&t, &tm);
        char buf[96];
        strftime(buf, sizeof buf, "/mnt/mmc/DCIM/NORMAL/%Y%m%d_%H%M%S_I1.avi", &tm);
        return std::string(buf);
    };
    // These strings must outlive the table below, which keeps only their c_str() pointers.
    const std::string past2h = name(-7200), past1h = name(-3600), ahead1h = name(3600), ahead2h = name(7200);
    struct Case {
        const char *a, *b;
        int expected;
        const char *why;
    };
    const Case cases[] = {
        {past1h.c_str(), past2h.c_str(), 3600, "both past: the difference, first minus second"},
        {past2h.c_str(), past1h.c_str(), -3600, "both past, the other way"},
        {ahead2h.c_str(), ahead1h.c_str(), 3600, "both in the future: the difference"},
        {past1h.c_str(), past1h.c_str(), 0, "the same time"},
        {past1h.c_str(), ahead1h.c_str(), 1, "the second lies in the future"},
        {ahead1h.c_str(), past1h.c_str(), -1, "the first lies in the future, the second in the past"},
        {nullptr, past1h.c_str(), -1, "first missing"},
        {past1h.c_str(), nullptr, -1, "second missing"},
        {"/mnt/mmc/DCIM/NORMAL/clip.avi", past1h.c_str(), -1, "a name without a time"},
        {"/mnt/mmc/DCIM/NORMAL/20261399_120000_I1.avi", past1h.c_str(), -1, "month 13 is no time"},
        {"20200101_000000_E1.avi", "20200101_000100_E1.avi", -60, "a bare name, both long past"},
    };
    // The reason is printed with a failure, as the two names alone, built from the current time,
    // would not tell which rule was broken.
    for (const Case &c : cases)
        EXPECT_EQ(playback_compare_file_time(c.a, c.b), c.expected) << c.why;
}
