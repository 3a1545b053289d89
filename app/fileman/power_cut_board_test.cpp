/*
 * power_cut_board_test.cpp - the power cut while recording: torvan is
 * killed (SIGKILL, nothing of it runs any more) at random moments of its
 * recording and started again on the same card. Every recording the cut
 * left unfinished must be repaired into a file ffprobe reads, no closed
 * recording may be lost, and only the last moments before the cut may be
 * missing. A clean power-off that leaves a recording still closing is
 * brought back the same way.
 */
#include "ffprobe_check.h"
#include "kxavi.h"
#include "kx/sys_msg.h"
#include "kx_card.h"
#include "kx_recorder.h"
#include "kx_test.h"
#include "kx_torvan.h"
#include "recording_fixture.h"
#include "riff_walk.h"

#include <csignal>
#include <algorithm>
#include <filesystem>
#include <map>
#include <random>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

/* Beyond what the writer's file cache held at the cut (its worth in
 * seconds depends on the file's own data rate), this much more may be
 * missing: records on their way from the queue to the writer. */
constexpr double kInFlightSeconds = 2.0;

class PowerCut : public kxtest::BoardTest {
  protected:
    std::vector<std::string> recordings(const char *ext)
    {
        std::vector<std::string> out = kxtest::files_with(board.path("/mnt/mmc/normal"), ext);
        for (const std::string &e : kxtest::files_with(board.path("/mnt/mmc/event"), ext))
            out.push_back(e);
        return out;
    }
    /* Waits until this start of torvan records: a recording open that was
     * not open before it (a cut leaves the last one open until the start
     * repairs it). */
    bool wait_new_recording(const std::vector<std::string> &before)
    {
        return kxtest::wait_until(
            [&] {
                for (const std::string &tmp : recordings(".tmp"))
                    if (std::find(before.begin(), before.end(), tmp) == before.end())
                        return true;
                return false;
            },
            kxtest::kBoardBound);
    }
    /* A recording that ffprobe and our RIFF walker read in full. */
    void expect_readable(const std::string &path)
    {
        RiffReport r = riff_walk(path);
        EXPECT_TRUE(r.ok()) << path << "\n" << riff_describe(r);
        EXPECT_TRUE(r.has_idx1) << path;
        if (ffprobe_available()) {
            EXPECT_EQ(ffmpeg_copy_errors(path), "") << path;
            EXPECT_GT(ffprobe_duration(path), 0.0) << path;
        }
    }
};

} // namespace

TEST_F(PowerCut, RecordingsCutByPowerLossAreRepairedAtTheNextStart)
{
    ASSERT_EQ(kx_card_insert(0, 0), 0);
    kxtest::TorvanBoard b(board);
    std::string err;
    ASSERT_TRUE(b.start_services(err)) << err;

    std::mt19937 rng(static_cast<unsigned>(time(nullptr)));
    std::vector<double> lost;
    for (int round = 0; round < 3; round++) {
        const std::vector<std::string> left_open = recordings(".tmp");
        ASSERT_TRUE(b.start_torvan()) << "round " << round;
        ASSERT_TRUE(wait_new_recording(left_open)) << "recording starts";
        int ms = std::uniform_int_distribution<int>(2000, 12000)(rng);
        SCOPED_TRACE("round " + std::to_string(round) + ", cut " + std::to_string(ms) +
                     " ms into recording");
        usleep(static_cast<useconds_t>(ms) * 1000);

        std::vector<std::string> closed = recordings(".avi");
        std::vector<std::string> open = recordings(".tmp");
        std::map<std::string, uintmax_t> size_at_cut;
        for (const std::string &tmp : open) {
            std::error_code ec;
            size_at_cut[tmp] = fs::file_size(tmp, ec);
        }
        double cut_at = kxtest::wall_clock();
        b.kill_torvan(SIGKILL);
        ASSERT_FALSE(open.empty());

        /* power on again: the start repairs what the cut left */
        ASSERT_TRUE(b.start_torvan());
        for (const std::string &tmp : open) {
            std::string avi = tmp.substr(0, tmp.size() - 3) + "avi";
            if (size_at_cut[tmp] <= 64 * 1024) {
                /* cut before anything worth keeping was written: the start
                 * removes it as it removes every recording of 64 KiB or less */
                EXPECT_TRUE(kxtest::wait_until([&] { return !fs::exists(tmp); }, kxtest::kBoardBound)) << tmp;
                continue;
            }
            ASSERT_TRUE(kxtest::wait_until([&] { return fs::exists(avi); }, kxtest::kBoardBound))
                << avi << " repaired";
            expect_readable(avi);
            double first = 0, last = 0;
            ASSERT_TRUE(recording_frame_times(avi, &first, &last)) << avi;
            double rate = static_cast<double>(fs::file_size(avi)) / std::max(last - first, 1.0);
            double may_lose = AVI_STREAM_BUFFER / rate + kInFlightSeconds;
            lost.push_back(cut_at - last);
            EXPECT_LT(cut_at - last, may_lose) << "only the last moments are missing";
        }
        for (const std::string &c : closed)
            EXPECT_TRUE(fs::exists(c)) << c << " closed before the cut stays";
        b.kill_torvan(SIGKILL);
    }
    for (double l : lost)
        printf("recording lost at the cut: %.2f s\n", l);

    /* a clean power-off: whatever was still closing is back at the next start */
    const std::vector<std::string> left_open = recordings(".tmp");
    ASSERT_TRUE(b.start_torvan());
    ASSERT_TRUE(wait_new_recording(left_open));
    usleep(3000 * 1000);
    ASSERT_TRUE(b.post(MSG_TYPE_POWER, MSG_POWER_OFF));
    ASSERT_TRUE(kxtest::wait_until(
        [this] {
            return kxtest::read_file(board.path("/sim/logdaemon.log")).find("Torvan Off!") !=
                   std::string::npos;
        },
        kxtest::kBoardBound));
    b.kill_torvan(SIGKILL);
    ASSERT_TRUE(b.start_torvan());
    ASSERT_TRUE(kxtest::wait_until(
        [this] {
            /* only the new session's own recording may be open */
            return recordings(".tmp").size() <= 1 && recordings(".avi").size() >= 4;
        },
        kxtest::kBoardBound));
    b.kill_torvan(SIGKILL);
    for (const std::string &avi : recordings(".avi"))
        expect_readable(avi);
}
