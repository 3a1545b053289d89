/*
 * impact_board_test.cpp - an impact on a recording board: the accelerometer
 * model gives torvan's G-sensor a jolt, and the event file covers from the
 * pre-buffer before the impact to the end of the event window, readable by
 * ffprobe, with the event sound played.
 */
#include "board_sounds.h"
#include "ffprobe_check.h"
#include "kx_card.h"
#include "kx_devmodels.h"
#include "kx_recorder.h"
#include "kx_test.h"
#include "kx_torvan.h"
#include "recording_fixture.h"
#include "riff_walk.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr double kPreBuffer = 11.0; /* seconds of recording before the event */
constexpr double kWindow = 20.0;    /* the event window after the impact */
constexpr double kSlack = 2.0;
constexpr int kGop = 27;            /* frames from one key frame to the next */

} // namespace

TEST(ImpactOnTheBoard, JoltDuringRecordingMakesAnEventFileFromThePreBufferToTheWindowsEnd)
{
    kxtest::BoardRoot board;
    ASSERT_EQ(kx_devmodels_prepare(), 0);
    ASSERT_EQ(kx_card_insert(0, 0), 0);
    kxtest::TorvanBoard b(board);
    std::string err;
    ASSERT_TRUE(b.start_services(err)) << err;
    ASSERT_TRUE(b.start_torvan());
    ASSERT_TRUE(kxtest::wait_until(
        [&] { return !kxtest::files_with(board.path("/mnt/mmc/normal"), ".tmp").empty(); },
        kxtest::kBoardBound));
    /* the recording queue holds the pre-buffer once recording has run a while */
    usleep(static_cast<useconds_t>((kPreBuffer + 3) * 1e6));

    double impact = kxtest::wall_clock();
    ASSERT_EQ(kx_accel_shape("jolt", kx_record_now_ms()), 0);
    std::vector<std::string> events;
    ASSERT_TRUE(kxtest::wait_until(
        [&] {
            events = kxtest::files_with(board.path("/mnt/mmc/event"), ".avi");
            return !events.empty();
        },
        std::chrono::milliseconds(static_cast<int>((kPreBuffer + kWindow + 30) * 1000))))
        << "an event file";
    ASSERT_EQ(events.size(), 1u) << "one impact, one event file";
    EXPECT_NE(events[0].find("_E1.avi"), std::string::npos) << events[0];

    RiffReport r = riff_walk(events[0]);
    EXPECT_TRUE(r.ok()) << riff_describe(r);
    double first = 0, last = 0;
    ASSERT_TRUE(recording_frame_times(events[0], &first, &last));
    /* the file starts at the first key frame of the pre-buffer: within one
     * group of pictures after its start, at the rate the file was recorded */
    int frames = r.count("00dc");
    ASSERT_GT(frames, 1);
    double gop_seconds = kGop * (last - first) / (frames - 1);
    EXPECT_LE(first, impact - kPreBuffer + gop_seconds + kSlack) << "it starts with the pre-buffer";
    EXPECT_GE(first, impact - kPreBuffer - kSlack);
    EXPECT_NEAR(last, impact + kWindow, kSlack) << "it ends with the window";
    if (ffprobe_available()) {
        EXPECT_NEAR(ffprobe_duration(events[0]), last - first, 1.0);
        EXPECT_EQ(ffmpeg_copy_errors(events[0]), "");
        bool h264 = false;
        for (const auto &s : ffprobe_streams(events[0]))
            h264 = h264 || (s.count("codec_name") && s.at("codec_name") == "h264");
        EXPECT_TRUE(h264);
    }
    const std::vector<std::string> sounds = kx_board_sounds_played(board.root());
    EXPECT_NE(std::find(sounds.begin(), sounds.end(), "1625:effect_event.pcm"), sounds.end())
        << "the event sound on the speaker";
    printf("event file %s: first frame %.2f s before the impact, last %.2f s after\n",
           fs::path(events[0]).filename().c_str(), impact - first, last - impact);
}
