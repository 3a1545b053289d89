/*
 * kxsim.h - what the launcher's two sides share: its options, what the host
 * side passes its part inside the board's namespace, and each side's entry
 * point (kxsim.cpp reads the options and runs one: host_main on the host,
 * kxsim_host.cpp; board_main as the part, kxsim_part.cpp).
 */
#pragma once

#include "scenario.h"

#include <string>
#include <vector>

namespace kxsim {

struct Options {
    std::string root = "board-root";
    std::string scenario = "drive";
    int seconds = 0; /* 0: the scenario's own length */
    std::string cores; /* "": none given */
    bool rear = false; /* the rear camera plugged in at power-on */
    std::string video;      /* the front camera's own video, or none */
    std::string video_size; /* WxH of a raw video */
    std::string speed;      /* the car's speed with the video: km/h or a file, "" the GPS route's */
    bool fresh = false;     /* an empty card and new flash, whatever the root held */
    bool in_board = false;  /* this is the launcher's part inside the board's namespace */
};

/* The front camera (its sensor's size and rate: camera_video.h): the
 * capture channels its paths use (recording, and the view that also feeds
 * the driver-assistance engine: the GPS module keeps to its time). */
constexpr int kFrontChannels[] = {0, 2};

/* The host cores the launcher took for the board, passed inside. */
constexpr const char *kBoardCoresVar = "KX_BOARD_CORES";
/* The descriptor the board's part hands its result on (one byte, its exit
 * status), passed inside. */
constexpr const char *kBoardResultVar = "KX_RESULT_FD";
/* The card's folders of recordings the launcher's check put back from the
 * card's lost+found (board_lost_found.h), passed inside: "normal,event",
 * "*" for all of them. */
constexpr const char *kCardPutBackVar = "KX_CARD_PUT_BACK";
/* The descriptors of the processor's cgroup the board's part is given
 * (kx_processor_text), passed inside. */
constexpr const char *kBoardProcessorVar = "KX_PROCESSOR";

/* The launcher on the host: the run checked, the host's share claimed, the
 * root taken and given the user's files, the board's namespace started and
 * its first program checked, then the board run to its end and let go. */
int host_main(const Options &opt, const Scenario &scenario, const std::vector<std::string> &args);
/* A stop signal that came before the board started: said, and the status
 * the launcher ends with. */
int stopped_before_start();

/* The launcher's part inside the board's namespace: set apart from the
 * board, the board prepared and its run planned, the board started and the
 * scenario played, then the summary of what it did, and the part's status. */
int board_main(const Options &opt, const Scenario *scenario);
/* The board's part's result, handed to the launcher on its own pipe. */
void hand_result(int rc);

} // namespace kxsim
