/*
 * board_records.cpp - what the launcher's part reads of the board's records
 * (board_records.h).
 */
#include "board_records.h"

#include "board_files.h"
#include "kx_board.h"
#include "kx_card.h"
#include "micom.receiver.h"

#include <ctime>
#include <fstream>

namespace {

/* What the summary quotes of a report line of torvan's on the engine's
 * results: from "ADAS results" to the line's last ']' (its end), at most
 * this many bytes of it. "" for any other line. */
constexpr size_t kAdasReportBytes = 512;

/* The most names of a folder of the card looked at for the recordings
 * open in it (a card in use holds hundreds of recordings in each), and the
 * most recordings open in a folder taken at one look: the recorder holds
 * one open in each, and two across a rollover. */
constexpr size_t kOpenLookEntries = 16384;
constexpr size_t kOpenAtOneLook = 2;

} // namespace

long long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

/* The recordings open on the mounted card, by their folder and name
 * without the .tmp they have while open ("normal/<name>"), the normal
 * folder's first, then the event and parking folders', but for those known
 * already (known(name) holds); at most kOpenAtOneLook of a folder. None when
 * the card is not mounted. */
std::vector<std::string> recordings_open(const std::function<bool(const std::string &)> &known)
{
    std::vector<std::string> open;
    if (!kx_card_is_mounted())
        return open;
    namespace fs = std::filesystem;
    for (const char *folder : {"normal", "event", "parking"}) {
        size_t taken = 0;
        for (const BoardEntry &e : board_list(std::string("/mnt/mmc/") + folder, kOpenLookEntries).entries) {
            if (taken >= kOpenAtOneLook)
                break;
            const fs::path entry(e.name);
            if (const std::string name = std::string(folder) + "/" + entry.stem().string();
                entry.extension() == ".tmp" && !known(name)) {
                open.push_back(name);
                taken++;
            }
        }
    }
    return open;
}

const char *mcu_command_name(int id)
{
    switch (id) {
    case MCU_MSG_POWER_OFF: return "power off";
    case MCU_MSG_POWER_ON: return "power on";
    case MCU_MSG_POWER_REBOOT: return "reboot";
    case MCU_MSG_SUSPEND_MODE: return "suspend";
    case MCU_MSG_PARKING_MODE: return "parking mode";
    case MCU_MSG_WATCHDOG_RESET_MODE: return "watchdog reset";
    default: return "unknown";
    }
}

/* torvan's command id for a power command the microcontroller received. */
int mcu_message_of(int power)
{
    switch (power) {
    case 0: return MCU_MSG_POWER_OFF;
    case 1: return MCU_MSG_POWER_ON;
    case 2: return MCU_MSG_POWER_REBOOT;
    case 3: return MCU_MSG_SUSPEND_MODE;
    case 4: return MCU_MSG_PARKING_MODE;
    case 7: return MCU_MSG_WATCHDOG_RESET_MODE;
    default: return -1;
    }
}

std::string adas_report_of(std::string_view line)
{
    if (line.find("Info! ADAS results") == std::string_view::npos)
        return "";
    const size_t at = line.find("ADAS results");
    const size_t end = line.rfind(']');
    return board_line_kept(line.substr(at, end != std::string_view::npos && end > at ? end - at : std::string_view::npos),
                           kAdasReportBytes);
}

/* A frame the driver-assistance engine processed: a line of its
 * per-frame trace. */
bool engine_frame_line(std::string_view line)
{
    return line.find("(ldws_post_process_callback)] -") != std::string_view::npos;
}

std::string first_line(const std::filesystem::path &path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}
