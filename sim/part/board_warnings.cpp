/*
 * board_warnings.cpp - every warning the driver-assistance engine has,
 * offered and switched on for a video run (board_warnings.h).
 *
 * The launcher's side: the user setup on NAND is written by torvan's own
 * setup code (the warnsetup program), feature.cfg goes on the card with the
 * scenario's other settings (Board::put_settings, scenario.cpp), and the
 * summary reads back what torvan saved.
 */
#include "board_warnings.h"

#include "board_files.h"
#include "kx_board.h"
#include "kx_card.h"
#include "process.h"

#include <ini.h>

#include <cstring>
#include <map>
#include <sys/wait.h>

const BoardWarning kBoardWarnings[4] = {
    {"lane departure", "LDWS.usLdw_On"},
    {"forward collision and headway", "FCW.usFcw_On"},
    {"front car start", "BNW.usBnw_On"},
    {"pedestrian", "PD.usPd_On"},
};

namespace {

/* The card's folder as a board path: /mnt/mmc while it is mounted there,
 * else where the card stand-in keeps its files. "" with no card folder. */
std::string card_board_folder()
{
    if (kx_card_is_mounted())
        return "/mnt/mmc";
    char folder[4096];
    if (kx_card_folder_r(folder, sizeof folder) != 0)
        return "";
    return kx_board_path_of(folder);
}

/* What is read of a setup file at most: torvan's are a few KiB. */
constexpr size_t kSetupBytes = 256 * 1024;

/* An INI file of the board as "SECTION.key" -> value, read with inih; one
 * larger than kSetupBytes, or a name that holds no regular file, is not
 * read (*said then names it, and what is there). */
std::map<std::string, std::string> board_ini(const std::string &board_path, std::string &said)
{
    std::map<std::string, std::string> ini;
    const BoardText setup = board_read(board_path, kSetupBytes);
    if (!setup.not_read.empty()) {
        said += "; " + board_path + ": " + setup.not_read + ", taken as no setup";
        return ini;
    }
    if (setup.more) {
        said += "; " + board_path + " is larger than a setup file torvan writes (" +
                std::to_string(kSetupBytes / 1024) + " KiB): not read";
        return ini;
    }
    const std::string &text = setup.text;
    ini_parse_string(
        text.c_str(),
        [](void *user, const char *section, const char *name, const char *value) {
            (*static_cast<std::map<std::string, std::string> *>(user))[std::string(section) + "." + name] = value;
            return 1;
        },
        &ini);
    return ini;
}

} // namespace

bool board_switch_every_warning_on(std::string &err)
{
    const std::string log = kx_sim_path("warnsetup.out");
    const pid_t pid = kx_spawn_processor({"warnsetup"}, log, err);
    if (pid < 0)
        return false;
    const int status = kx_wait(pid, 60000);
    if (status == -1)
        kx_stop(pid, SIGKILL, 1000);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        err = "warnsetup wrote no user setup with every warning on (see " + log + ")";
        return false;
    }
    return true;
}

std::string board_warnings_on()
{
    std::string said;
    const std::map<std::string, std::string> setup = board_ini("/mnt/config/data_setup.cfg", said);
    const std::string folder = card_board_folder();
    const std::map<std::string, std::string> feature =
        folder.empty() ? std::map<std::string, std::string>() : board_ini(folder + "/feature.cfg", said);
    auto is_one = [](const std::map<std::string, std::string> &ini, const char *key) {
        const auto it = ini.find(key);
        return it != ini.end() && it->second == "1";
    };
    std::string out;
    for (const BoardWarning &w : kBoardWarnings) {
        bool on = is_one(setup, w.setup_key);
        std::string why;
        /* torvan keeps the pedestrian switch only where the feature is offered */
        if (on && strcmp(w.setup_key, "PD.usPd_On") == 0 && !is_one(feature, "BASE.uPdEnable")) {
            on = false;
            why = ", not offered by feature.cfg";
        }
        out += (out.empty() ? "" : ", ") + std::string(w.what) + (on ? "" : " (off" + why + ")");
    }
    return out + said;
}
