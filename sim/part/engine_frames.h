/*
 * engine_frames.h - what the driver-assistance engine did with its frames,
 * read back from the board root after a run: each frame it processed with
 * the speed it used and its warnings, placed at the camera frame it was made
 * from; and the summary's lines on them: on the engine's run as the
 * launcher saw its frames come, and on torvan's report of its results.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/* A frame the engine processed: the pump's number of it, the speed it
 * used, its warnings; and the camera frame it was made from, as the
 * capture stand-in's record has it. */
struct EngineFrame {
    uint32_t number = 0;
    int kmh = 0;
    bool night = false; /* the engine processed it by night */
    std::vector<const char *> warnings;
    bool placed = false; /* its camera frame is known */
    double at_s = 0;     /* the camera frame's time: in the video, or in the scene drawn */
    uint32_t loop = 0;   /* how often the video had started again */
};

/* The engine's frames from its output (its per-frame trace, -p 3: "frame N
 * at V km/h by day" or "by night" opens each frame; the warnings it prints
 * follow), placed at their camera frames by the record the board's capture
 * stand-ins keep (sim/adas_frames: "frame N ... fps F camera C file P loop
 * L"). Board paths. Both are the board's files, read line by line: at most
 * max_frames frames are taken of each (as many as the run's time can make;
 * the board may have written any number of lines), and the frames of the
 * output past them are counted in *left_out. */
std::vector<EngineFrame> engine_frames(const std::string &engineOut, const std::string &record,
                                       size_t max_frames = SIZE_MAX, size_t *left_out = nullptr);

/* What the engine did with the frames: how many it processed, how many of
 * the pump's numbers between them it never got, the speeds it used (the
 * most used first, and how many frames the others cover). */
std::string engine_frames_line(const std::vector<EngineFrame> &frames);

/* On how many of the frames the engine chose night processing (from the
 * front camera's light, as torvan published it with each frame). */
std::string engine_night_line(const std::vector<EngineFrame> &frames);

/* The warnings as runs of the engine's frames, at their camera frames'
 * times: "forward collision: 5 frames, 12.40-12.67 s" (with the video's
 * loop when it played more than once). */
std::vector<std::string> engine_warnings(const std::vector<EngineFrame> &frames);

/* The engine's frames as the launcher saw them come while the board ran,
 * in seconds from the board's start, up to a moment (ignition off, or the
 * run's end where the ignition stays on). Its output holds the frames of
 * every start of the engine, one after the other. */
/* Frames seen to stop for longer than this are a pause (before the moment:
 * a stop); a shorter one is the launcher's looks (10 a second, later on a
 * loaded host) falling between two frames. */
constexpr double kEngineStoppedS = 1.0;

struct EngineSpell {
    double first_at = -1; /* its frames first seen */
    size_t first = 0;     /* how many the output held then */
    double last_at = -1;  /* last seen to grow */
    size_t last = 0;      /* how many the output held then */
    /* the pauses between them: looks that saw no more frames for longer
     * than kEngineStoppedS (the GUI's menus and the player take the live
     * view's frames away), the seconds they span at least, and the longest */
    int pauses = 0;
    double paused_s = 0, longest_pause_s = 0;
};
struct EngineRun {
    bool started = false;  /* it got past its start-up waits */
    size_t processed = 0;  /* the frames its output holds */
    /* the frames its output held at the moment (-1: not counted then) */
    long long by_until = -1;
    /* its starts before the last one whose frames were seen before the
     * moment (the board reset, or switched off and on again), each until
     * the board's programs ended */
    std::vector<EngineSpell> earlier;
    double first_at = -1;  /* its frames first seen since its last start (-1: none before the moment) */
    size_t first = 0;      /* how many there were then */
    double last_at = -1;   /* last seen to grow, or at its end */
    size_t last = 0;       /* how many there were then */
    int pauses = 0;        /* its pauses since its last start (EngineSpell) */
    double paused_s = 0, longest_pause_s = 0;
    double ended_at = -1;  /* a step ended it then (-1: none did before the moment) */
    double until_at = -1;  /* the moment (-1: the run never came to it) */
    std::string until;     /* what it is: "ignition off" ... */
};

/* One line on the engine's run: whether it ran its frame loop, the frames
 * it processed (and of them those up to the moment, where more came after
 * it), and its rate over the time it ran: from its first frames seen to its
 * end, its last frames seen, or the moment, whichever came first, said with
 * when that was, its pauses with no frames left out; where it started more
 * than once before the moment, over the time each start ran, the time the
 * board was down left out. */
std::string engine_run_line(const EngineRun &run);

/* One line on torvan's latest report of the engine's results, report its
 * log line from "ADAS results" on ("" none): when the launcher saw it in
 * torvan's log (seen_at; -1 when it came after the launcher's last look at
 * the log, at looked_at, -1 none), and that torvan reports now and then,
 * so its count lags the frames. */
std::string engine_report_line(const std::string &report, double seen_at, double looked_at);
