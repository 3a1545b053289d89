/*
 * board_records.h - what the launcher's part reads of the board's records,
 * shared by the board's run (scenario.cpp), the summary (board_summary.cpp)
 * and the card's recordings (card_recordings.cpp): the part's clock, the
 * recordings open on the card, the microcontroller's power commands by
 * name, and the lines of torvan's log and the engine's trace it looks for.
 */
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

/* The part's clock: milliseconds of the host's monotonic clock. */
long long now_ms();

/* The most recordings the launcher takes for torvan's in a run: a
 * recording lasts a minute or more, a day's drive makes some 1,500. */
constexpr size_t kMaxOpened = 4096;

/* The recordings open on the mounted card, by their folder and name
 * without the .tmp they have while open ("normal/<name>"), the normal
 * folder's first, then the event and parking folders', but for those known
 * already (known(name) holds); at most a few of a folder. None when the
 * card is not mounted. */
std::vector<std::string> recordings_open(const std::function<bool(const std::string &)> &known);

/* A power command's name, by torvan's command id ("power off"). */
const char *mcu_command_name(int id);
/* torvan's command id for a power command the microcontroller received. */
int mcu_message_of(int power);

/* What the summary quotes of a report line of torvan's on the engine's
 * results: from "ADAS results" to the line's last ']' (its end), bounded.
 * "" for any other line. */
std::string adas_report_of(std::string_view line);
/* A frame the driver-assistance engine processed: a line of its
 * per-frame trace. */
bool engine_frame_line(std::string_view line);

/* The first line of a file (a /proc stat line), "" when none. */
std::string first_line(const std::filesystem::path &path);
