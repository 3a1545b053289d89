/*
 * power_cut_board_test.cpp - power cuts while recording: torvan is killed
 * (SIGKILL, nothing of it runs any more) at random moments of its
 * recording, around roll-overs and during event files, and started again
 * on the same card. What the recorder promises after each cut:
 *   - every recording closed before the cut stays on the card;
 *   - every recording the cut left open is repaired at the next start into
 *     a file our RIFF walker and ffmpeg read whole, or removed when nothing
 *     worth keeping had reached the card;
 *   - only the last moments before the cut are missing.
 * A clean power-off that leaves a recording still closing is brought back
 * the same way.
 *
 * KX_KILL_ROUNDS sets the number of cuts (3 by default, one of each kind);
 * scripts/kill-loop.sh runs a long loop and prints the figures.
 */
#include "ffprobe_check.h"
#include "kxavi.h"
#include "kx/sys_msg.h"
#include "kx_card.h"
#include "kx_recorder.h"
#include "kx_test.h"
#include "kx_torvan.h"
#include "recording_fixture.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

/* Beyond what the writer's file cache held at the cut (its worth in
 * seconds depends on the file's own data rate), this much more may be
 * missing: records on their way from the queue to the writer. */
constexpr double kInFlightSeconds = 3.0;
/* An event file begins with the 11 s before the event: until the writer
 * has caught up with them, the newest records are still in the queue. */
constexpr double kEventPreBufferSeconds = 11.0;
/* Recordings of this size or less are removed at start (the file
 * manager's small-file rule): a cut that came before more was written. */
constexpr uintmax_t kSmallFile = 64 * 1024;
constexpr int kManualEventKey = 1;

enum class CutKind { Random, RollOver, Event };

const char *kind_name(CutKind k)
{
    switch (k) {
    case CutKind::Random: return "at a random moment";
    case CutKind::RollOver: return "around a roll-over";
    case CutKind::Event: return "during an event file";
    }
    return "";
}

/* What the cuts did, over the whole loop. */
struct Figures {
    int cuts[3] = {};
    int checked = 0;  /* recordings read whole at the end */
    int broken = 0;   /* of them, unreadable */
    int repaired = 0; /* recordings the cuts left open, repaired */
    int removed = 0;  /* and removed (nothing worth keeping on the card) */
    int lost_files = 0; /* closed recordings gone, or open ones above kSmallFile removed */
    std::vector<double> lost; /* seconds missing at each cut */
};

class PowerCut : public kxtest::BoardTest {
  protected:
    std::vector<std::string> recordings(const char *ext)
    {
        std::vector<std::string> out = kxtest::files_with(board.path("/mnt/mmc/normal"), ext);
        for (const std::string &e : kxtest::files_with(board.path("/mnt/mmc/event"), ext))
            out.push_back(e);
        return out;
    }
    std::vector<std::string> event_recordings(const char *ext)
    {
        return kxtest::files_with(board.path("/mnt/mmc/event"), ext);
    }
    /* Waits until this start of torvan records: a recording open that was
     * not open before it (a cut leaves the last one open until the start
     * repairs it). Gives that recording, empty when none came. */
    std::string wait_new_recording(const std::vector<std::string> &before)
    {
        std::string fresh;
        kxtest::wait_until(
            [&] {
                for (const std::string &tmp : recordings(".tmp"))
                    if (std::find(before.begin(), before.end(), tmp) == before.end()) {
                        fresh = tmp;
                        return true;
                    }
                return false;
            },
            kxtest::kBoardBound);
        return fresh;
    }
    /* The time of the latest frame on the card and the data rate (bytes a
     * second) of the recording that holds it. */
    bool latest_frame(double *last, double *rate)
    {
        bool any = false;
        for (const std::string &avi : recordings(".avi")) {
            double first = 0, end = 0;
            if (!recording_frame_times(avi, &first, &end))
                continue;
            if (!any || end > *last) {
                *last = end;
                *rate = static_cast<double>(fs::file_size(avi)) / std::max(end - first, 1.0);
            }
            any = true;
        }
        return any;
    }
    static int rounds()
    {
        const char *env = getenv("KX_KILL_ROUNDS");
        const int n = env != nullptr ? atoi(env) : 0;
        return n > 0 ? n : 3;
    }
};

/* Sleeps until ms from start, or not at all when that has passed. */
void sleep_until(std::chrono::steady_clock::time_point start, int ms)
{
    std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
}

} // namespace

TEST_F(PowerCut, RecordingsCutByPowerLossAreRepairedAtTheNextStart)
{
    ASSERT_EQ(kx_card_insert(0, 0), 0);
    kxtest::TorvanBoard b(board);
    std::string err;
    ASSERT_TRUE(b.start_services(err)) << err;

    const unsigned seed = static_cast<unsigned>(time(nullptr));
    std::mt19937 rng(seed);
    auto uniform = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Figures fig;
    const int n = rounds();
    for (int round = 0; round < n; round++) {
        const CutKind kind = static_cast<CutKind>(round % 3);
        const std::vector<std::string> left_open = recordings(".tmp");
        ASSERT_TRUE(b.start_torvan()) << "round " << round;
        const std::string fresh = wait_new_recording(left_open);
        ASSERT_FALSE(fresh.empty()) << "recording starts, round " << round;
        const auto seen = std::chrono::steady_clock::now();
        const double seen_wall = kxtest::wall_clock();
        int ms = 0;
        switch (kind) {
        case CutKind::Random:
            ms = uniform(1000, 15000);
            sleep_until(seen, ms);
            break;
        case CutKind::RollOver: {
            /* a file rolls over 31 s after its first frame */
            double first = 0, last = 0;
            const std::string &tmp = fresh;
            ASSERT_TRUE(kxtest::wait_until([&] { return recording_frame_times(tmp, &first, &last); },
                                           kxtest::kBoardBound))
                << tmp << " takes frames";
            ms = uniform(29500, 32500);
            const double wait = first + ms / 1000.0 - kxtest::wall_clock();
            if (wait > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(wait * 1000)));
            break;
        }
        case CutKind::Event:
            ASSERT_TRUE(b.post(MSG_TYPE_EVENT, MSG_EVENT_KEYPAD, kManualEventKey));
            ASSERT_TRUE(kxtest::wait_until([this] { return !event_recordings(".tmp").empty(); },
                                           kxtest::kBoardBound))
                << "the manual event key opens an event file, round " << round;
            ms = uniform(500, 20000);
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            break;
        }
        SCOPED_TRACE("round " + std::to_string(round) + ": cut " + kind_name(kind) + ", " + std::to_string(ms) +
                     " ms in (seed " + std::to_string(seed) + ")");

        const std::vector<std::string> closed = recordings(".avi");
        const std::vector<std::string> open = recordings(".tmp");
        std::map<std::string, uintmax_t> size_at_cut;
        for (const std::string &tmp : open) {
            std::error_code ec;
            size_at_cut[tmp] = fs::file_size(tmp, ec);
        }
        const double cut_at = kxtest::wall_clock();
        b.kill_torvan(SIGKILL);
        fig.cuts[static_cast<int>(kind)]++;

        /* power on again: the start repairs what the cut left */
        ASSERT_TRUE(b.start_torvan());
        for (const std::string &tmp : open) {
            const std::string avi = tmp.substr(0, tmp.size() - 3) + "avi";
            EXPECT_TRUE(kxtest::wait_until([&] { return !fs::exists(tmp); }, kxtest::kBoardBound))
                << tmp << " left as it was";
            if (fs::exists(avi)) {
                fig.repaired++;
                EXPECT_EQ(recording_read_errors(avi), "") << avi << " repaired";
            } else {
                fig.removed++;
                if (size_at_cut[tmp] > kSmallFile)
                    fig.lost_files++;
                EXPECT_LE(size_at_cut[tmp], kSmallFile) << tmp << ": removed, not repaired";
            }
        }
        for (const std::string &c : closed) {
            EXPECT_TRUE(fs::exists(c)) << c << " closed before the cut stays";
            if (!fs::exists(c))
                fig.lost_files++;
        }
        /* What is missing: from the latest frame on the card, or, when
         * nothing of this start reached the card, from the start of its
         * recording; the writer's cache and the records in flight at most. */
        double last = 0, rate = 0;
        const bool any = latest_frame(&last, &rate) && last > seen_wall - 1.0;
        const double lost = cut_at - (any ? last : seen_wall);
        fig.lost.push_back(lost);
        if (rate > 0) {
            const double in_flight = kInFlightSeconds + (kind == CutKind::Event ? kEventPreBufferSeconds : 0);
            EXPECT_LT(lost, (AVI_STREAM_BUFFER + (any ? 0 : kSmallFile)) / rate + in_flight)
                << "only the last moments are missing";
        }
        printf("cut %d %s, %d ms in: %zu recordings open, %zu closed; %.2f s lost\n", round + 1, kind_name(kind), ms,
               open.size(), closed.size(), lost);
        b.kill_torvan(SIGKILL);
    }

    /* a clean power-off: whatever was still closing is back at the next start */
    const std::vector<std::string> left_open = recordings(".tmp");
    ASSERT_TRUE(b.start_torvan());
    ASSERT_FALSE(wait_new_recording(left_open).empty());
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(b.post(MSG_TYPE_POWER, MSG_POWER_OFF));
    ASSERT_TRUE(kxtest::wait_until(
        [this] {
            return kxtest::read_file(board.path("/sim/logdaemon.log")).find("Torvan Off!") != std::string::npos;
        },
        kxtest::kBoardBound));
    b.kill_torvan(SIGKILL);
    const std::vector<std::string> closing = recordings(".tmp");
    ASSERT_TRUE(b.start_torvan());
    for (const std::string &tmp : closing)
        EXPECT_TRUE(kxtest::wait_until([&] { return !fs::exists(tmp); }, kxtest::kBoardBound))
            << tmp << " repaired or removed";
    b.kill_torvan(SIGKILL);

    for (const std::string &avi : recordings(".avi")) {
        fig.checked++;
        const std::string problem = recording_read_errors(avi);
        if (!problem.empty())
            fig.broken++;
        EXPECT_EQ(problem, "") << avi;
    }

    std::vector<double> lost = fig.lost;
    std::sort(lost.begin(), lost.end());
    const double median = lost.empty() ? 0 : lost[lost.size() / 2];
    const double max = lost.empty() ? 0 : lost.back();
    printf("kill loop: %d cuts (%d at random moments, %d around roll-overs, %d during event files), seed %u\n",
           fig.cuts[0] + fig.cuts[1] + fig.cuts[2], fig.cuts[0], fig.cuts[1], fig.cuts[2], seed);
    printf("kill loop: recordings checked %d, broken %d; cut recordings repaired %d, removed %d; "
           "recordings lost %d\n",
           fig.checked, fig.broken, fig.repaired, fig.removed, fig.lost_files);
    printf("kill loop: seconds lost at the cut: median %.2f, max %.2f\n", median, max);
}
