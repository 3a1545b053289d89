/*
 * adas_process_pd_test.cpp - the pedestrian thread and its queue: one
 * answer per request even while signals rain on the process, the distance
 * to the vehicle ahead, the zero answers, the detector left as it stands
 * while it rests and no warning of a track frozen through a rest, the stop
 * request.
 */
#include "adas_ctx.h"
#include "adas_detect.h"
#include "adas_process_pd.h"
#include "adas_setup.h"
#include "adas_testing.h"
#include "kx_test.h"
#include "pd_records.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <sys/msg.h>
#include <thread>

#include "kx/ipc_keys.h"
#include "kx_board.h"

namespace {

using adastest::Segments;

class PdThread : public kxtest::BoardTest {
  protected:
    void SetUp() override
    {
        adas_install_signals();
        ctx.enable.store(1);
        adas_load_setup();
        CreatePDMsg(0);
        ResetPDMsg(0);
        ASSERT_EQ(adas_pd_thread_start(), 0);
        m_DayMode = 0;
        ctx.scen_Vss = 20;
        adas_slot_set_state(adas_slot(0), 1);
        adas_slot_set_state(adas_slot(1), 1);
    }
    void TearDown() override
    {
        EXPECT_EQ(StopPD(), 0);
        pthread_join(ctx.pd_thread, nullptr);
        ctx.pd_thread = 0;
        ctx.enable.store(0);
        ctx.param_update.store(0);
    }
    /* One request with a vehicle box whose bottom is row bottom; the
     * answer's distance word. */
    int32_t ask(int32_t slot, int32_t bottom, int32_t vanish_y)
    {
        const int32_t req[ADAS_PD_WORDS] = {slot, 1, bottom - 30, bottom, 100, 160, 160, vanish_y, 0};
        EXPECT_EQ(SendToPD(req), 0);
        int32_t answer[ADAS_PD_WORDS];
        EXPECT_EQ(ReciveMsg(ADAS_PD_ANSWER, answer), 1);
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(answer[i], 0);
        return answer[8];
    }
    Segments seg;
};

TEST(PdDistance, FlatRoadDistanceToTheVehicleAhead)
{
    struct {
        int32_t bottom, vanish_y, height, bonnet, metres;
        const char *why;
    } cases[] = {
        {150, 120, 1300, 0, 14, "(1300 / 0.24) x 80 / (190 - 160) = 14444 mm"},
        {150, 120, 1300, 1000, 13, "minus the bonnet"},
        {200, 120, 1300, 0, 5, "nearer: lower in the picture"},
        {120, 120, 1300, 0, 0, "bottom on the vanishing row: no distance"},
        {110, 120, 1300, 0, -43, "above the vanishing row: the formula's own sign"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(adas_pd_vehicle_distance(c.bottom, c.vanish_y, c.height, c.bonnet), c.metres)
            << c.why;
}

TEST_F(PdThread, AnswersWithTheDistanceOfItsOwnRequest)
{
    EXPECT_EQ(ask(0, 150, 120), 13) << "camera 1.30 m, bonnet 1.00 m";
    EXPECT_EQ(ask(1, 200, 120), 4);
}

TEST_F(PdThread, ZeroAnswerByNightOutsideItsSpeedsAndForAFreeSlot)
{
    struct {
        int32_t day_mode, speed, slot_state;
        int32_t metres;
        const char *why;
    } cases[] = {
        {0, 35, 1, 13, "35 km/h by day: runs"},
        {0, 1, 1, 13, "1 km/h by day: runs"},
        {0, 36, 1, 0, "36 km/h"},
        {0, 0, 1, 0, "standing"},
        {1, 20, 1, 0, "night"},
        {0, 20, 0, 0, "slot not marked new"},
    };
    for (const auto &c : cases) {
        m_DayMode = c.day_mode;
        ctx.scen_Vss = c.speed;
        adas_slot_set_state(adas_slot(0), static_cast<uint32_t>(c.slot_state));
        EXPECT_EQ(ask(0, 150, 120), c.metres) << c.why;
    }
}

/* A pedestrian 6 m ahead on the car's path, tracked with 5 hits and a
 * best score of 200000: it counts for the distance. */
PdTracker planted_track()
{
    PdTracker track{};
    track.box = {280, 340, 200, 440, 60, 120, 1, 200000, 0, 440, 0};
    track.state = 1;
    track.hits = 5;
    track.best_score = 200000;
    return track;
}

/* While the detector rests (standing, above 35 km/h, by night) it is left
 * as it stands: its track and results keep their last values, and it goes
 * on from that track when it runs again. Only the warning level drops. */
TEST_F(PdThread, RestingDetectorKeepsItsTracksAndResults)
{
    ask(0, 150, 120); /* the detector runs on a black picture */
    const PdTracker track = planted_track();
    struct {
        int32_t day_mode, speed;
        const char *why;
    } rests[] = {
        {0, 0, "standing"},
        {0, 36, "36 km/h"},
        {1, 20, "night"},
    };
    for (const auto &c : rests) {
        gPD_Tracker[0] = track;
        gPD_Warning = 2;
        gPD_Distance = 8;
        gPD_TTT = 14;
        m_DayMode = c.day_mode;
        ctx.scen_Vss = c.speed;
        EXPECT_EQ(ask(1, 150, 120), 0) << c.why;
        EXPECT_EQ(memcmp(&gPD_Tracker[0], &track, sizeof(track)), 0) << c.why << ": the track as it was";
        EXPECT_EQ(gPD_Warning, 0) << c.why << ": the warning level drops";
        EXPECT_EQ(gPD_Distance, 8) << c.why;
        EXPECT_EQ(gPD_TTT, 14) << c.why;
    }

    /* By day at 20 km/h again: the track goes on, one frame without its
     * pedestrian (nobody on the black picture) costs it a hit. */
    m_DayMode = 0;
    ctx.scen_Vss = 20;
    ask(0, 150, 120);
    EXPECT_EQ(gPD_Tracker[0].state, 1);
    EXPECT_EQ(gPD_Tracker[0].hits, 4);
    EXPECT_EQ(gPD_Tracker[0].misses, 1);
    EXPECT_EQ(gPD_Tracker[0].best_score, 200000);
    PD_Init(); /* as a reload would, between frames */
}

/* A track warned of before a rest stood still while the road went on: the
 * first frame back at a speed the alarm decision takes gives no warning of
 * it (nobody is matched to it on the black picture), though the track goes
 * on. Without a rest the same track warns: it is near and on the path. */
TEST_F(PdThread, NoWarningOfATrackFrozenThroughARest)
{
    struct {
        int32_t rest_day_mode, rest_speed; /* -1: no rest */
        int32_t warning;
        const char *why;
    } cases[] = {
        {-1, -1, 2, "no rest: the track warns at 18 km/h"},
        {0, 50, 0, "back at 18 km/h after 50 km/h"},
        {0, 0, 0, "back at 18 km/h after a stop"},
        {1, 18, 0, "back by day after the night"},
    };
    for (const auto &c : cases) {
        PD_Init();
        m_DayMode = 0;
        ctx.scen_Vss = 20;
        ask(0, 150, 120);
        gPD_Tracker[0] = planted_track();
        gPD_Warning = 2;
        if (c.rest_speed >= 0) {
            m_DayMode = c.rest_day_mode;
            ctx.scen_Vss = c.rest_speed;
            for (int i = 0; i < 3; i++)
                ask(i & 1, 150, 120);
        }
        m_DayMode = 0;
        ctx.scen_Vss = 18;
        ask(1, 150, 120);
        EXPECT_EQ(gPD_Warning, c.warning) << c.why;
        EXPECT_EQ(gPD_Tracker[0].state, 1) << c.why << ": the track goes on";
        EXPECT_EQ(gPD_Tracker[0].hits, 4) << c.why;
        ask(0, 150, 120);
        EXPECT_EQ(gPD_Warning, c.warning) << c.why << ": nor on the frame after";
    }
    PD_Init();
}

/* SIGUSR1 interrupts the frame loop's waits at any moment; every request
 * must still get its own answer, never the one before. */
TEST_F(PdThread, SignalStormNeverDesynchronisesTheAnswers)
{
    std::atomic<bool> stop{false};
    std::thread storm([&] {
        while (!stop.load()) {
            kill(getpid(), SIGUSR1);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 3000; i++) {
        const int32_t bottom = 130 + i % 100; /* a distance per request */
        const int32_t want = adas_pd_vehicle_distance(bottom, 120, 1300, 1000);
        ASSERT_EQ(ask(i & 1, bottom, 120), want) << "request " << i;
    }
    stop.store(true);
    storm.join();
    EXPECT_EQ(ctx.param_update.load(), 1) << "the storm did reach the process";
}

TEST_F(PdThread, AStaleAnswerIsNeverTakenForTheNextFrame)
{
    /* a request whose answer nobody collected, as after a lost wait */
    const int32_t first[ADAS_PD_WORDS] = {0, 1, 120, 150, 100, 160, 160, 120, 0};
    ASSERT_EQ(SendToPD(first), 0);
    EXPECT_EQ(ask(1, 200, 120), 4) << "not 13, the distance of the uncollected request";
}

/* Messages nobody of the engine sends: one longer than the record, one
 * shorter. The thread neither stalls on the long one nor reads past the
 * short one (its missing words read 0: slot 0, no vehicle). */
bool raw_answer(int qid, int32_t words[ADAS_PD_WORDS])
{
    PD_MSG m{};
    return kxtest::wait_until([&] {
        return msgrcv(qid, &m, PD_MSG_BODY_SIZE, ADAS_PD_ANSWER, IPC_NOWAIT) >= 0 &&
               (memcpy(words, m.words, sizeof(m.words)), true);
    });
}

TEST_F(PdThread, OddSizedRequestsAreCutOrZeroFilled)
{
    const int qid = msgget(kx_ipc_key(KX_KEY_ADAS_PD_QUEUE), 0);
    ASSERT_GE(qid, 0);
    struct {
        long mtype;
        int32_t body[60];
    } big{};
    big.mtype = ADAS_PD_REQUEST;
    for (int32_t &w : big.body)
        w = 0x7F7F7F7F;
    big.body[2] = 0; /* slot 0 */
    ASSERT_EQ(msgsnd(qid, &big, sizeof(big.body), IPC_NOWAIT), 0);
    int32_t answer[ADAS_PD_WORDS];
    ASSERT_TRUE(raw_answer(qid, answer)) << "the long request was taken, cut to the record";
    struct {
        long mtype;
        int32_t body[3];
    } small{ADAS_PD_REQUEST, {0, 36, 1}};
    ASSERT_EQ(msgsnd(qid, &small, sizeof(small.body), IPC_NOWAIT), 0);
    ASSERT_TRUE(raw_answer(qid, answer));
    for (int32_t w : answer)
        EXPECT_EQ(w, 0) << "a request without a vehicle box";
    EXPECT_EQ(ask(1, 200, 120), 4) << "and the pairing holds afterwards";
}

} // namespace
