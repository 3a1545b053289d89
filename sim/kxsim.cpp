/*
 * kxsim - runs the whole board on this host.
 *
 *   kxsim [--root DIR] [--scenario NAME] [--seconds N] [--list]
 *
 * Prepares a fresh board root in DIR (kept afterwards, so what the board
 * wrote can be looked at), starts the outside processes (log daemon, command
 * server), starts the microcontroller simulator and the MCU link daemon,
 * then torvan, plays the scenario and prints what the system did.
 *
 * Every program runs in its own session, with the board root and an IPC key
 * offset of its own, so nothing it does reaches this host or another board.
 */
#include "board_sounds.h"
#include "board_root.h"
#include "process.h"
#include "scenario.h"

#include "ViduLog.h"
#include "commonipc.h"
#include "kx/ipc_keys.h"
#include "kx/sys_msg.h"
#include "kx_board.h"
#include "kx_card.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <getopt.h>
#include <sstream>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char *kRootMarker = ".kxboard-root";

struct Options {
    std::string root = "board-root";
    std::string scenario = "drive";
    int seconds = 0; /* 0: the scenario's own length */
};

void usage(FILE *out)
{
    fprintf(out,
            "usage: kxsim [--root DIR] [--scenario NAME] [--seconds N] [--list]\n"
            "  --root DIR       board root to prepare and keep (default ./board-root)\n"
            "  --scenario NAME  what happens to the board (default drive)\n"
            "  --seconds N      length of the run (default: the scenario's)\n"
            "  --list           list the scenarios\n");
}

/* A fresh root: an existing folder is reused only when an earlier run made
 * it, so a mistyped --root never wipes a user's folder. */
bool prepare_root(const std::string &root, std::string &err)
{
    std::error_code ec;
    if (fs::exists(root, ec) && !fs::is_empty(root, ec)) {
        if (!fs::exists(fs::path(root) / kRootMarker)) {
            err = root + " exists and is not a board root made by kxsim; choose another --root";
            return false;
        }
        for (const auto &entry : fs::directory_iterator(root, ec))
            fs::remove_all(entry.path(), ec);
    }
    fs::create_directories(root, ec);
    if (ec) {
        err = "create " + root + ": " + ec.message();
        return false;
    }
    if (kx_board_prepare_root(root, err) != 0)
        return false;
    kx_write_file(root + "/" + kRootMarker, "a board root made by kxsim\n");
    /* the front camera drives through a scripted road scene */
    kx_write_file(root + "/sim/vi_scene", "scene=board_drive\n");
    return true;
}

std::string read_text(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> lines_with(const std::string &text, const std::vector<std::string> &keys)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        for (const std::string &k : keys)
            if (line.find(k) != std::string::npos) {
                out.push_back(line);
                break;
            }
    return out;
}

/* Host path of a board file; files of the card are looked for on the card
 * itself once it has been unmounted. */
std::string card_file(const std::string &board_path)
{
    const std::string mmc = "/mnt/mmc/";
    char folder[4096];
    if (board_path.rfind(mmc, 0) == 0 && !kx_card_is_mounted() &&
        kx_card_folder_r(folder, sizeof(folder)) == 0)
        return std::string(folder) + "/" + board_path.substr(mmc.size());
    return kx_path(board_path);
}

int count_ipc_objects()
{
    int count = 0;
    for (key_t k : {KX_KEY_MSG_BUS, KX_KEY_CMD_QUEUE, KX_KEY_LOG_QUEUE, KX_KEY_SHARE_QUEUE,
                    KX_KEY_MCU_QUEUE, KX_KEY_ADAS_PD_QUEUE})
        if (msgget(kx_ipc_key(k), 0) >= 0)
            count++;
    for (int i = 0; i < KX_KEY_SHM_COUNT; i++)
        if (shmget(kx_ipc_key(KX_KEY_SHM_BASE + i), 0, 0) >= 0)
            count++;
    return count;
}

} // namespace

int main(int argc, char **argv)
{
    Options opt;
    static const option longopts[] = {
        {"root", required_argument, nullptr, 'r'},
        {"scenario", required_argument, nullptr, 's'},
        {"seconds", required_argument, nullptr, 't'},
        {"list", no_argument, nullptr, 'l'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    int c;
    while ((c = getopt_long(argc, argv, "r:s:t:lh", longopts, nullptr)) != -1) {
        switch (c) {
        case 'r': opt.root = optarg; break;
        case 's': opt.scenario = optarg; break;
        case 't': opt.seconds = atoi(optarg); break;
        case 'l':
            for (const Scenario &s : scenarios())
                printf("%-10s %3d s  %s\n", s.name, s.default_seconds, s.what);
            return 0;
        case 'h': usage(stdout); return 0;
        default: usage(stderr); return 2;
        }
    }
    const Scenario *scenario = find_scenario(opt.scenario);
    if (scenario == nullptr) {
        fprintf(stderr, "kxsim: no scenario %s (--list shows them)\n", opt.scenario.c_str());
        return 2;
    }
    int seconds = opt.seconds > 0 ? opt.seconds : scenario->default_seconds;

    std::string err;
    std::string root = fs::absolute(opt.root).lexically_normal().string();
    if (!prepare_root(root, err)) {
        fprintf(stderr, "kxsim: %s\n", err.c_str());
        return 1;
    }
    setenv("KX_ROOT", root.c_str(), 1);
    if (getenv("KX_IPC_OFFSET") == nullptr) {
        long offset = kx_ipc_offset_acquire(); /* held until kxsim ends */
        if (offset < 0) {
            fprintf(stderr, "kxsim: no free System V key offset\n");
            return 1;
        }
        setenv("KX_IPC_OFFSET", std::to_string(offset).c_str(), 1);
    }
    kx_board_remove_ipc();
    signal(SIGPIPE, SIG_IGN);

    Board board(root);
    printf("kxsim: board root %s, scenario %s, %d s\n", root.c_str(), scenario->name, seconds);
    fflush(stdout);
    /* the card is in the slot at power-on */
    int rc = board.insert_card(*scenario, err) && board.start(*scenario, err) ? 0 : 1;
    if (rc == 0)
        rc = board.play(*scenario, seconds) ? 0 : 1;
    else
        fprintf(stderr, "kxsim: %s\n", err.c_str());
    board.stop();

    /* ---- what happened ---- */
    printf("\n== Summary ==\n");
    for (const std::string &line : board.summary())
        printf("%s\n", line.c_str());

    std::vector<std::string> recs = board.recordings();
    printf("recordings on the card: %zu\n", recs.size());
    for (const std::string &line : recs)
        printf("  %s\n", line.c_str());
    printf("%s\n", board.cameras().c_str());
    bool care_ok = true;
    std::vector<std::string> care = board.card_care(care_ok);
    if (!care.empty()) {
        printf("card care and events:\n");
        for (const std::string &line : care)
            printf("  %s\n", line.c_str());
    }
    if (!care_ok)
        rc = 1;

    std::string log = read_text(kx_sim_path("logdaemon.log"));
    printf("torvan's log, key lines (whole log in %s):\n", kx_sim_path("logdaemon.log").c_str());
    for (const std::string &line :
         lines_with(log, {"Torvan On!", "OpenSystem! Done!", "Fail!", "############### MSG",
                          "Torvan Off!", "ERROR SIG_TYPE", "Alert!", "Notice! driver assistance"}))
        printf("  %s\n", line.substr(0, 160).c_str());

    std::vector<KxSoundHeard> sounds = kx_board_sounds_heard(kx_root());
    printf("sounds played: %zu (the speaker's sound: %s)\n", sounds.size(), kx_sim_path("speaker.wav").c_str());
    for (const KxSoundHeard &sound : sounds) {
        if (sound.muted)
            printf("  %s (muted)\n", sound.label.c_str());
        else
            printf("  %s (speaker volume %ld of 255)\n", sound.label.c_str(), sound.volume);
    }
    std::string rectime = read_text(card_file("/mnt/mmc/rec/rectime"));
    printf("parking time kept on the card (/mnt/mmc/rec/rectime): %s\n",
           rectime.empty() ? "none" : (rectime + " min").c_str());
    printf("setup files:\n");
    for (const char *path : {"/mnt/config/data_setup.cfg", "/mnt/config/data_product.cfg",
                             "/mnt/mmc/cfg/data_setup.cfg", "/mnt/mmc/data_product.cfg"})
        printf("  %-28s %s\n", path, fs::exists(card_file(path)) ? "written" : "none");

    std::string cmds = read_text(kx_sim_path("cmdserver.log"));
    std::vector<std::string> cmd_lines = lines_with(cmds, {"=>"});
    printf("shell commands run through the command server: %zu (in %s)\n", cmd_lines.size(),
           kx_sim_path("cmdserver.log").c_str());
    for (const std::string &line : cmd_lines)
        printf("  %s\n", line.c_str());

    kx_board_remove_ipc();
    int left = count_ipc_objects();
    printf("System V objects left behind: %d\n", left);
    printf("board root kept at %s\n", root.c_str());
    kx_ipc_offset_release();
    return rc != 0 || left != 0 ? 1 : 0;
}
