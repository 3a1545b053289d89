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

/* The engine's rate is counted over the time it ran: from its first frames
 * seen to its end, its last frames seen or the moment the count runs to
 * (ignition off), whichever came first, and the line says which. An engine
 * ended after 3.4 s of a 30 s drive ran at its 15 frames a second, not at
 * 2 over the whole drive. */
TEST(EngineFrames, RateIsOverTheTimeTheEngineRanAndSaysWhenItsFramesEnded)
{
    const std::string head = "adas_engine: ran its frame loop, ";
    EngineRun base;
    base.started = true;
    base.until = "ignition off";
    const struct {
        const char *why;
        size_t processed;
        double first_at;
        size_t first;
        double last_at;
        size_t last;
        double ended_at;
        double until_at;
        std::string says;
    } cases[] = {
        {"ran to ignition off", 975, 6.6, 3, 71.2, 969, -1, 71.2,
         "975 frames processed (15.0 frames/s from its first frames seen at 6.6 s to ignition off at 71.2 s)"},
        {"a last look a moment before ignition off", 975, 6.6, 3, 71.0, 966, -1, 71.2,
         "975 frames processed (15.0 frames/s from its first frames seen at 6.6 s to ignition off at 71.2 s)"},
        {"ended by a step: adasdead", 51, 6.6, 0, 10.0, 51, 10.0, 30.0,
         "51 frames processed (15.0 frames/s from its first frames seen at 6.6 s to its end at 10.0 s, 20.0 s "
         "before ignition off)"},
        {"stopped with no end seen", 51, 6.6, 0, 10.0, 51, -1, 30.0,
         "51 frames processed (15.0 frames/s from its first frames seen at 6.6 s to its last at 10.0 s; none "
         "came in the 20.0 s from then to ignition off)"},
        {"seen once, then no more", 4, 6.6, 4, 6.6, 4, -1, 30.0,
         "4 frames processed (its frames seen at 6.6 s only, none after them to ignition off at 30.0 s)"},
        {"first seen as it was ended", 12, 10.0, 12, 10.0, 12, 10.0, 30.0,
         "12 frames processed (its frames first seen at its end at 10.0 s)"},
        {"no frames before ignition off", 0, -1, 0, -1, 0, -1, 30.0, "0 frames processed"},
        {"the run never came to ignition off", 200, 6.6, 0, 20.0, 200, -1, -1, "200 frames processed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        EngineRun run = base;
        run.processed = c.processed;
        run.first_at = c.first_at;
        run.first = c.first;
        run.last_at = c.last_at;
        run.last = c.last;
        run.ended_at = c.ended_at;
        run.until_at = c.until_at;
        EXPECT_EQ(engine_run_line(run), head + c.says);
    }
    EngineRun waiting;
    EXPECT_EQ(engine_run_line(waiting), "adas_engine: never got past its start-up waits, 0 frames processed");
}

/* The frames after the moment are said apart from the count the rate is
 * over (ignagain's ignition off comes 3 s in, the engine runs on after it);
 * an engine that started again after the board's reset or power cycle
 * (mcudead) runs at its rate over the time each start ran, not over the
 * time the board was down between them; and the pauses in which the GUI's
 * menus or the player took its frames away (menu, playback) are said and
 * left out of its rate. */
TEST(EngineFrames, CountToTheMomentAndEachStartsTimeAreSaid)
{
    const std::string head = "adas_engine: ran its frame loop, ";
    const struct {
        const char *why;
        size_t processed;
        long long by_until;
        std::vector<EngineSpell> earlier;
        EngineSpell last;
        double until_at;
        std::string says;
    } cases[] = {
        {"frames after ignition off", 900, 60, {}, {6.0, 15, 9.0, 60}, 9.0,
         "900 frames processed, 60 of them by ignition off at 9.0 s (15.0 frames/s from its first frames seen at "
         "6.0 s to ignition off at 9.0 s)"},
        {"none after ignition off", 60, 60, {}, {6.0, 15, 9.0, 60}, 9.0,
         "60 frames processed (15.0 frames/s from its first frames seen at 6.0 s to ignition off at 9.0 s)"},
        {"restarted after a reset", 400, 400, {{6.0, 15, 12.0, 105}}, {30.0, 120, 50.0, 400}, 50.0,
         "400 frames processed (14.2 frames/s over the times it ran, the board's restarts left out: its frames "
         "seen from 6.0 s to 12.0 s, then from 30.0 s to ignition off at 50.0 s)"},
        {"restarted, its frames not seen again", 105, 105, {{6.0, 15, 12.0, 105}}, {}, 50.0,
         "105 frames processed (15.0 frames/s while it ran before the board's restart: its frames seen from 6.0 s "
         "to 12.0 s; none after the restart to ignition off at 50.0 s)"},
        {"paused while the menus took its frames away", 300, 300, {}, {10.0, 0, 40.0, 300, 2, 10.0, 6.0}, 40.0,
         "300 frames processed (15.0 frames/s from its first frames seen at 10.0 s to ignition off at 40.0 s; 10.0 s "
         "in 2 pauses with no frames (the longest 6.0 s) left out of the rate)"},
        {"paused before and after a restart", 400, 400, {{6.0, 15, 12.0, 90, 1, 1.0, 1.0}},
         {30.0, 130, 50.0, 400, 1, 2.0, 2.0}, 50.0,
         "400 frames processed (15.0 frames/s over the times it ran, the board's restarts left out: its frames seen "
         "from 6.0 s to 12.0 s, then from 30.0 s to ignition off at 50.0 s; 3.0 s in 2 pauses with no frames (the "
         "longest 2.0 s) left out of the rate)"},
        {"an earlier start seen at one moment only is left out", 300, 300, {{6.0, 15, 6.0, 15}},
         {30.0, 0, 50.0, 300}, 50.0,
         "300 frames processed (15.0 frames/s from its first frames seen at 30.0 s to ignition off at 50.0 s)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        EngineRun run;
        run.started = true;
        run.until = "ignition off";
        run.processed = c.processed;
        run.by_until = c.by_until;
        run.earlier = c.earlier;
        run.first_at = c.last.first_at;
        run.first = c.last.first;
        run.last_at = c.last.last_at;
        run.last = c.last.last;
        run.pauses = c.last.pauses;
        run.paused_s = c.last.paused_s;
        run.longest_pause_s = c.last.longest_pause_s;
        run.until_at = c.until_at;
        EXPECT_EQ(engine_run_line(run), head + c.says);
    }
}

/* torvan's count of the results it received is its own report, of a
 * moment: the line says whose it is and when it was seen, so that "ADAS
 * results 1" beside 51 frames does not read as one result of them. */
TEST(EngineFrames, TorvansReportIsSaidAsItsOwnAndFromWhen)
{
    const std::string report = "ADAS results 1 (shown 0, dropped 0), frames copied 2, busy slot 0, refused 0";
    const struct {
        std::string report;
        double seen_at, looked_at;
        std::string says;
    } cases[] = {
        {"", -1, 30.0, "torvan received no driver-assistance results"},
        {report, 6.2, 30.0,
         "torvan's latest report on the engine's results, seen in its log at 6.2 s (it reports now and then, not at "
         "each result): " + report},
        {report, -1, 30.0,
         "torvan's latest report on the engine's results, in its log after the launcher's last look at it, at 30.0 s "
         "(it reports now and then, not at each result): " + report},
        {report, -1, -1,
         "torvan's latest report on the engine's results, in its log after the run (it reports now and then, not at "
         "each result): " + report},
    };
    for (const auto &c : cases)
        EXPECT_EQ(engine_report_line(c.report, c.seen_at, c.looked_at), c.says);
}
