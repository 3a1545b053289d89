/*
 * engine_frames_test.cpp - the summary's lines on the engine's frames: how
 * many it processed and dropped, the speeds it used, none left unsaid, and
 * how many it processed by night.
 */
#include "engine_frames.h"

#include "kx_test.h"

#include <gtest/gtest.h>

namespace {

/* Frames numbered from first on, one after the other, count frames at each
 * speed in turn. */
std::vector<EngineFrame> frames_at(const std::vector<std::pair<int, int>> &kmh_count, uint32_t first = 1)
{
    std::vector<EngineFrame> frames;
    for (const auto &[kmh, count] : kmh_count)
        for (int i = 0; i < count; i++) {
            EngineFrame f;
            f.number = first++;
            f.kmh = kmh;
            frames.push_back(f);
        }
    return frames;
}

} // namespace

/* The most used speeds are named with their frames; the ones past them are
 * counted, with the frames they cover, so the line always adds up to the
 * frames processed. */
TEST(EngineFrames, SpeedsLineNamesTheMostUsedAndCountsTheOthers)
{
    const std::string head = "frames the engine processed: ";
    const struct {
        std::vector<std::pair<int, int>> kmh_count;
        const char *says;
    } cases[] = {
        {{}, "0, dropped between them: 0 (gaps in the frame pump's numbers); speeds it used: none"},
        {{{59, 40}}, "40, dropped between them: 0 (gaps in the frame pump's numbers); speeds it used: 59 km/h on 40"},
        {{{59, 100}, {61, 50}, {60, 30}, {58, 20}},
         "200, dropped between them: 0 (gaps in the frame pump's numbers); speeds it used: 59 km/h on 100, "
         "61 km/h on 50, 60 km/h on 30, 58 km/h on 20"},
        /* a front car's start at 14 km/h, past the four most used */
        {{{59, 100}, {61, 50}, {14, 15}, {60, 30}, {58, 20}},
         "215, dropped between them: 0 (gaps in the frame pump's numbers); speeds it used: 59 km/h on 100, "
         "61 km/h on 50, 60 km/h on 30, 58 km/h on 20, and 1 other speed on 15 frames"},
        {{{50, 9}, {49, 8}, {48, 7}, {47, 6}, {46, 5}, {45, 4}, {44, 1}},
         "40, dropped between them: 0 (gaps in the frame pump's numbers); speeds it used: 50 km/h on 9, "
         "49 km/h on 8, 48 km/h on 7, 47 km/h on 6, and 3 other speeds on 10 frames"},
        {{{30, 3}, {31, 3}, {32, 3}, {33, 3}, {0, 1}},
         "13, dropped between them: 0 (gaps in the frame pump's numbers); speeds it used: 33 km/h on 3, "
         "32 km/h on 3, 31 km/h on 3, 30 km/h on 3, and 1 other speed on 1 frame"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(engine_frames_line(frames_at(c.kmh_count)), head + c.says);
}

/* A gap in the pump's numbers is frames the engine never got; the pump
 * numbering from 1 again (torvan started again) is no gap. */
TEST(EngineFrames, DroppedAreTheGapsInThePumpsNumbers)
{
    std::vector<EngineFrame> frames = frames_at({{50, 3}}, 10); /* 10 11 12 */
    for (const EngineFrame &f : frames_at({{50, 2}}, 20))      /* 20 21: 7 dropped */
        frames.push_back(f);
    for (const EngineFrame &f : frames_at({{50, 2}}, 1)) /* 1 2: torvan again */
        frames.push_back(f);
    EXPECT_EQ(engine_frames_line(frames), "frames the engine processed: 7, dropped between them: 7 (gaps in the "
                                          "frame pump's numbers); speeds it used: 50 km/h on 7");
}

/* The engine says with each frame whether it processed it by day or by
 * night (its trace, as adas_engine.out keeps it); the summary counts the
 * night frames among all it processed. */
TEST(EngineFrames, NightFramesAreTheEnginesOwnChoice)
{
    kxtest::BoardRoot board;
    const std::string prefix = "[ADAS] adas_process_m.cpp:393(adas_frame_process)] ";
    kxtest::write_file(board.path("/sim/adas_engine.out"),
                       prefix + "frame 7 at 18 km/h by day\n" + prefix + "frame 8 at 18 km/h by night\n" +
                           "[ADAS] PD WARNING (0)\n" + prefix + "frame 9 at 0 km/h by night\n" + prefix +
                           "frame 10 at 18 km/h\n");
    const std::vector<EngineFrame> frames = engine_frames("/sim/adas_engine.out", "/sim/adas_frames");
    ASSERT_EQ(frames.size(), 4u);
    const bool night[] = {false, true, true, false};
    for (size_t i = 0; i < frames.size(); i++)
        EXPECT_EQ(frames[i].night, night[i]) << "frame " << frames[i].number;
    EXPECT_EQ(frames[1].warnings.size(), 1u) << "the warning after a night frame is its own";
    EXPECT_EQ(engine_night_line(frames), "frames the engine processed by night: 2 of 4");
    EXPECT_EQ(engine_night_line({}), "frames the engine processed by night: 0 of 0");
}

/* The engine's output and the capture's record are the board's files: a
 * board that floods them has no more frames taken than the run's time can
 * make (the rest counted), and a warning it repeats is one of its frame's. */
TEST(EngineFrames, AFloodedOutputHasNoMoreFramesTakenThanTheBoundAndCountsTheRest)
{
    kxtest::BoardRoot board;
    const std::string prefix = "[ADAS] adas_process_m.cpp:393(adas_frame_process)] ";
    std::string out = prefix + "frame 1 at 50 km/h by day\n";
    for (int i = 0; i < 20000; i++)
        out += "[ADAS] FCW WARNING (0)\n";
    std::string record;
    for (uint32_t n = 2; n <= 50000; n++) {
        out += prefix + "frame " + std::to_string(n) + " at 50 km/h by day\n";
        record += "1.0 frame " + std::to_string(n) + " channel 0 fps 27 camera " + std::to_string(n) +
                  " file -1 loop 0\n";
    }
    kxtest::write_file(board.path("/sim/adas_engine.out"), out);
    kxtest::write_file(board.path("/sim/adas_frames"), record);
    size_t past = 0;
    const std::vector<EngineFrame> frames = engine_frames("/sim/adas_engine.out", "/sim/adas_frames", 1000, &past);
    ASSERT_EQ(frames.size(), 1000u);
    EXPECT_EQ(past, 49000u);
    EXPECT_EQ(frames[0].warnings.size(), 1u) << "repeated, the warning is its frame's once";
    EXPECT_TRUE(frames[1].placed);
    EXPECT_NEAR(frames[1].at_s, 2.0 / 27, 1e-9);
    EXPECT_EQ(engine_warnings(frames), (std::vector<std::string>{"forward collision: 1 frame, frame 1 s"}));
}
