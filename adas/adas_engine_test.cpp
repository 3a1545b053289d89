/*
 * adas_engine_test.cpp - the hand-over between a frame pump and a real
 * adas_engine process: start-up order, frames taken earliest first, one result
 * per frame, a storm of reload signals while frames flow, stale warnings
 * cleared when the frames stop, SIGUSR2.
 */
#include "ViduLog.h"
#include "adas_engine_board.h"
#include "kx/le_bytes.h"
#include "kx_board.h"
#include "kx_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <random>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using adastest::EngineBoard;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class AdasEngine : public kxtest::BoardTest {
  protected:
    /* The engine runs its frame loop and has taken a first frame, so both
     * sides are in step (the engine now waits on slot 1). */
    void start_running(const std::vector<std::string> &args = {})
    {
        ASSERT_TRUE(eng.start_in_step(frame, args));
    }
    /* One frame into slot s; its result. */
    AdasUiMsg feed_one(int s, uint32_t number)
    {
        EXPECT_TRUE(kxtest::wait_until([&] { return eng.put_frame(s, frame, number); }, 20s))
            << "slot " << s << " never came free";
        std::vector<AdasUiMsg> got = eng.results(1, 20s);
        EXPECT_EQ(got.size(), 1u) << "frame " << number << "\n" << eng.engine_log();
        return got.empty() ? AdasUiMsg{} : got[0];
    }
    void expect_clean_log()
    {
        const std::string log = eng.engine_log();
        for (const char *bad :
             {"wait for pd process done", "PD buffer empty", "message queue full", "Assertion"})
            EXPECT_EQ(log.find(bad), std::string::npos) << bad << "\n" << log;
    }
    void stop_engine()
    {
        ASSERT_EQ(kill(eng.pid(), SIGUSR2), 0);
        const int status = eng.wait_exit(10000);
        ASSERT_NE(status, -1) << "SIGUSR2 did not end the engine";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EngineBoard eng;
    EngineBoard::Frame frame = EngineBoard::grey_frame(90);
};

TEST_F(AdasEngine, WaitsForTheSharedMemoryAndThePumpThenWritesItsPid)
{
    ASSERT_TRUE(eng.start());
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(read_pid_file("adas_pid"), 0) << "no share_pid yet";
    eng.write_pid_file("share_pid");
    kill(eng.pid(), SIGUSR1); /* no effect while it waits */
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(read_pid_file("adas_pid"), 0) << "no pump_pid yet";
    EXPECT_EQ(eng.wait_exit(0), -1) << "still waiting, SIGUSR1 did not end it";
    eng.write_pid_file("pump_pid");
    ASSERT_TRUE(eng.wait_running()) << eng.engine_log();
    EXPECT_EQ(read_pid_file("adas_pid"), eng.pid());
    const std::string log = eng.engine_log();
    EXPECT_NE(log.find("ADAS Application (" + std::to_string(eng.pid()) + ")"), std::string::npos)
        << log;
    EXPECT_NE(log.find("\n0 0\n"), std::string::npos) << "no options: 0 0\n" << log;
    stop_engine();
}

TEST_F(AdasEngine, Sigusr2EndsItWhileItWaits)
{
    ASSERT_TRUE(eng.start());
    std::this_thread::sleep_for(500ms);
    stop_engine();
}

TEST_F(AdasEngine, FramesAreTakenEarliestFirstWhicheverSlotHoldsThem)
{
    /* the engine names each frame it takes, by the pump's number, in its
     * log (trace level 3): the order it took them in */
    start_running({"-p", "3"});
    /* the engine waits on slot 1; a frame the pump put into slot 0 (as it
     * does when a reload emptied both slots while its next slot was 0) is
     * taken all the same (left for slot 1's turn, it would never be) */
    ASSERT_TRUE(eng.put_frame(0, frame, 2));
    EXPECT_TRUE(eng.wait_slot_free(0)) << "a lone frame in the other slot waits";
    EXPECT_EQ(eng.results(1, 10s).size(), 1u);

    /* two frames waiting, the earlier in the slot the engine does not wait
     * on: it is processed first. Both go in while the engine is stopped;
     * the earlier is in slot 0 and slot 1 by turns */
    int awaited = 1;
    std::vector<uint32_t> earlier_first;
    for (uint32_t number = 3; number < 3 + 2 * 4; number += 2) {
        const int earlier = awaited ^ 1;
        ASSERT_EQ(kill(eng.pid(), SIGSTOP), 0);
        ASSERT_TRUE(eng.put_frame(awaited, frame, number + 1));
        ASSERT_TRUE(eng.put_frame(earlier, frame, number));
        ASSERT_EQ(kill(eng.pid(), SIGCONT), 0);
        ASSERT_TRUE(eng.wait_slot_free(0) && eng.wait_slot_free(1)) << eng.engine_log();
        EXPECT_EQ(eng.results(2, 10s).size(), 2u);
        earlier_first.insert(earlier_first.end(), {number, number + 1});
        awaited = earlier; /* the later frame's slot was taken last */
    }
    stop_engine();
    /* the frames the engine took, in its order: the first frame, the lone
     * one, then each pair earlier first */
    std::vector<uint32_t> taken;
    std::istringstream log(eng.engine_log());
    for (std::string line; std::getline(log, line);) {
        const size_t at = line.find("(adas_frame_process)] frame ");
        unsigned number = 0;
        if (at != std::string::npos && sscanf(line.c_str() + at, "(adas_frame_process)] frame %u at", &number) == 1)
            taken.push_back(number);
    }
    ASSERT_GE(taken.size(), earlier_first.size()) << eng.engine_log();
    const std::vector<uint32_t> pairs(taken.end() - static_cast<std::ptrdiff_t>(earlier_first.size()), taken.end());
    EXPECT_EQ(pairs, earlier_first) << "a later frame was processed first\n" << eng.engine_log();
    EXPECT_EQ(std::count(taken.begin(), taken.end(), 2u), 1) << "the lone frame, once\n" << eng.engine_log();
    expect_clean_log();
}

TEST_F(AdasEngine, EveryFrameGetsItsOwnResult)
{
    start_running();
    MAIN_DATA &d = eng.seg().main;
    for (uint32_t k = 0; k < 60; k++) {
        d.uInVss = static_cast<uint16_t>(10 + k); /* tags the frame */
        AdasUiMsg r = feed_one(static_cast<int>((k + 1) & 1), k + 2);
        ASSERT_EQ(r.id, MSG_ADAS_RESULT);
        ASSERT_EQ(r.length, 32);
        EXPECT_EQ(r.payload[0], 1);
        EXPECT_EQ(kx::get_le16(r.payload, 16), 10 + k) << "result of frame " << k;
    }
    EXPECT_TRUE(eng.results(1, 300ms).empty()) << "one result per frame, no more";
    stop_engine();
    expect_clean_log();
}

/* Reload requests rain on the engine while the pump feeds it at full pace;
 * every reload drops the frames waiting in the slots, but the frame loop and
 * the pedestrian thread stay paired: frames go on flowing, and afterwards
 * every frame again gets exactly one result. Three storms in a row. */
TEST_F(AdasEngine, ReloadStormNeverStallsOrUnpairsTheThreads)
{
    start_running();
    int slot = 1;
    uint32_t number = 10;
    for (int round = 0; round < 3; round++) {
        std::atomic<bool> stop{false};
        std::thread storm([&, round] {
            /* a reload drops the waiting frames: leave gaps of 0..15 ms so
             * that frames get through between the signals */
            std::minstd_rand gaps(static_cast<unsigned>(round + 1));
            while (!stop.load()) {
                kill(eng.pid(), SIGUSR1);
                std::this_thread::sleep_for(std::chrono::milliseconds(gaps() % 16));
            }
        });
        size_t during = 0;
        const auto end = Clock::now() + 1500ms;
        while (Clock::now() < end) {
            /* the pump's way: a busy slot drops the frame and keeps its turn */
            if (eng.put_frame(slot, frame, number++))
                slot ^= 1;
            during += eng.drain().size();
            std::this_thread::sleep_for(3ms);
        }
        stop.store(true);
        storm.join();
        EXPECT_GT(during, 0u) << "round " << round << ": no frame got through the storm";
        ASSERT_EQ(eng.wait_exit(0), -1) << "the engine died\n" << eng.engine_log();

        /* whatever the storm left in the slots is taken, and from then on
         * each frame the pump hands over is taken and answered before the
         * next, whichever slot the pump's turn has come to */
        ASSERT_TRUE(eng.wait_slot_free(0) && eng.wait_slot_free(1)) << eng.engine_log();
        std::this_thread::sleep_for(100ms);
        eng.drain();
        for (int k = 0; k < 20; k++) {
            ASSERT_TRUE(eng.put_frame(slot, frame, number++)) << "slot " << slot << " busy";
            ASSERT_TRUE(eng.wait_slot_free(slot, 5s))
                << "round " << round << " frame " << k << " waits for the next one\n"
                << eng.engine_log();
            EXPECT_EQ(eng.results(1, 10s).size(), 1u) << "round " << round << " frame " << k;
            slot ^= 1;
        }
    }
    stop_engine();
    expect_clean_log();
}

TEST_F(AdasEngine, WarningsClearWhenTheFramesStop)
{
    start_running();
    const auto written = Clock::now();
    feed_one(1, 2);
    /* what the last frame's decisions published */
    ShmMainSegment &s = eng.seg();
    memset(&s.msg, 1, 8); /* bHmwWarn .. bFcdaWarn */
    s.main.tLdw_DetectL = s.main.tLdw_DetectR = 1;
    s.main.uFcw_Status = 2;
    auto published = [&] {
        std::atomic_thread_fence(std::memory_order_acquire);
        uint8_t flags[8];
        memcpy(flags, &s.msg, 8);
        for (uint8_t f : flags)
            if (f != 0)
                return true;
        return s.main.tLdw_DetectL != 0 || s.main.tLdw_DetectR != 0 || s.main.uFcw_Status != 0;
    };
    ASSERT_TRUE(kxtest::wait_until([&] { return !published(); }, 10s)) << "never cleared";
    EXPECT_GE(Clock::now() - written, 800ms) << "cleared before about 0.8 s without a frame";
    EXPECT_EQ(s.msg.bIsAdasRun, 1) << "not a warning";
    stop_engine();
}

TEST_F(AdasEngine, ForcedSpeedAndDebugRecordsFromTheDebugSettings)
{
    std::filesystem::create_directories(board.path("/mnt/mmc"));
    kxtest::write_file(board.path("/mnt/mmc/adas_debug.ini"),
                       "[debug]\ndebug_type=1\nforce_vss_ctrl=1\nforce_vss=57\n");
    start_running({"-p", "7"});
    eng.seg().main.uVssValid = 'V';
    std::vector<AdasUiMsg> got;
    for (uint32_t k = 0; k < 4; k++) {
        std::this_thread::sleep_for(120ms); /* a debug record per frame at this pace */
        ASSERT_TRUE(kxtest::wait_until([&] { return eng.put_frame((k + 1) & 1, frame, k); }, 20s));
        ASSERT_TRUE(eng.wait_slot_free((k + 1) & 1));
    }
    std::this_thread::sleep_for(200ms);
    got = eng.drain();
    size_t results = 0, debug = 0;
    for (const AdasUiMsg &m : got) {
        if (m.id == MSG_ADAS_RESULT) {
            results++;
            EXPECT_EQ(kx::get_le16(m.payload, 16), 57) << "forced speed";
        } else if (m.id == MSG_ADAS_DBGINFO) {
            debug++;
            EXPECT_EQ(m.length, 142);
        }
    }
    EXPECT_EQ(results, 4u);
    EXPECT_GE(debug, 1u);
    EXPECT_LE(debug, 4u);
    EXPECT_EQ(eng.seg().main.uVssValid, 'A') << "a forced speed counts as valid";
    EXPECT_NE(eng.engine_log().find("\n0 0\n"), std::string::npos) << eng.engine_log();
    stop_engine();
}

} // namespace
