/*
 * scenario.cpp - the board's start, the scenarios and the power-down.
 *
 * The board's order: log daemon and command server (outside processes), the
 * power side that creates the shared-memory segments and /tmp/share_pid,
 * then torvan. Until the MCU link daemon runs here, this launcher stands in
 * for the power side: it creates the segments, turns ignition steps into the
 * power messages torvan's power policy posts, and takes torvan's power
 * commands off the MCU queue, cutting the power when torvan asks for it.
 */
#include "scenario.h"

#include "ViduLog.h"
#include "commonipc.h"
#include "kx/ipc_keys.h"
#include "kx/sys_msg.h"
#include "kx_board.h"
#include "process.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

long long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool wait_for(const std::function<bool()> &cond, int timeout_ms)
{
    long long end = now_ms() + timeout_ms;
    while (now_ms() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return cond();
}

bool board_file_exists(const char *board_path)
{
    return access(kx_path(board_path).c_str(), F_OK) == 0;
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

/* Posts a power message on torvan's bus, as torvan's power policy does. */
bool post_power(int id)
{
    int qid = msgget(kx_ipc_key(KX_KEY_MSG_BUS), 0);
    SYS_MSG msg = {MSG_TYPE_POWER, id, 0, 0};
    return qid >= 0 && msgsnd(qid, &msg, SYS_MSG_BODY_SIZE, IPC_NOWAIT) == 0;
}

} // namespace

const std::vector<Scenario> &scenarios()
{
    static const std::vector<Scenario> all = {
        {"drive", "start, run, switch the ignition off", 20, {}},
        {"parking", "ignition off with parking after 2 s, then power off", 20,
         {{2000, StepAction::Parking}}},
        {"restart", "power off after 2 s, power on again on the same root, power off", 20,
         {{2000, StepAction::PowerCycle}}},
    };
    return all;
}

const Scenario *find_scenario(const std::string &name)
{
    for (const Scenario &s : scenarios())
        if (name == s.name)
            return &s;
    return nullptr;
}

void Board::note(const std::string &line)
{
    char stamp[32];
    snprintf(stamp, sizeof(stamp), "[%6.1f s] ", since_start());
    report_.push_back(stamp + line);
    printf("%s%s\n", stamp, line.c_str());
    fflush(stdout);
}

double Board::since_start() const
{
    return t0_ms_ == 0 ? 0.0 : static_cast<double>(now_ms() - t0_ms_) / 1000.0;
}

bool Board::start(std::string &err)
{
    t0_ms_ = now_ms();
    logdaemon_ = kx_spawn({"logdaemon"}, kx_sim_path("logdaemon.out"), err);
    if (logdaemon_ < 0)
        return false;
    /* torvan's first line decides where its log goes: the daemon must be up */
    if (!wait_for([] { return msgget(kx_ipc_key(KX_KEY_LOG_QUEUE), 0) >= 0; }, 5000)) {
        err = "the log daemon did not create its queue";
        return false;
    }
    cmdserver_ = kx_spawn({"cmdserver"}, kx_sim_path("cmdserver.out"), err);
    if (cmdserver_ < 0)
        return false;
    note("log daemon and command server running");

    shmeminfo info;
    if (ui_bb_shm_start(&info) == 0) {
        err = "cannot create the shared-memory segments";
        return false;
    }
    ui_bb_shm_detach(&info);
    touch_pid("share_pid");
    McuMsgQueueOpen();
    note("shared-memory segments created, /tmp/share_pid written");

    return start_torvan(err);
}

bool Board::start_torvan(std::string &err)
{
    torvan_ = kx_spawn({"torvan"}, kx_sim_path("torvan.out"), err);
    if (torvan_ < 0)
        return false;
    note("torvan started (pid " + std::to_string(torvan_) + ")");

    if (!wait_for([] { return read_pid_file("torvan_pid") > 0; }, 10000)) {
        err = "torvan wrote no /tmp/torvan_pid";
        return false;
    }
    /* the status FIFO appears when the power loop starts its receivers */
    if (!wait_for([] { return board_file_exists(MCU_FIFO_PATH); }, 60000)) {
        err = "torvan did not reach its power loop within 60 s";
        return false;
    }
    if (power_loop_at_ < 0)
        power_loop_at_ = since_start();
    note("torvan in its power loop");
    return true;
}

bool Board::run_step(const Step &step)
{
    switch (step.action) {
    case StepAction::IgnitionOff:
        ignition_off_at_ = since_start();
        note("ignition off: MSG_POWER_OFF to torvan's power loop");
        return post_power(MSG_POWER_OFF);
    case StepAction::Parking:
        note("ignition off, parking enabled: MSG_PARKING_MODE to torvan's power loop");
        return post_power(MSG_PARKING_MODE);
    case StepAction::PowerCycle: {
        if (!run_step({0, StepAction::IgnitionOff}) || !power_down())
            return false;
        /* /tmp is gone with the power; the card and NAND stay */
        unlink(kx_path("/tmp/torvan_pid").c_str());
        unlink(kx_path(MCU_FIFO_PATH).c_str());
        note("ignition on: power on again");
        std::string err;
        if (!start_torvan(err)) {
            note(err);
            return false;
        }
        return true;
    }
    }
    return false;
}

bool Board::play(const Scenario &s, int seconds)
{
    long long begin = now_ms();
    bool ok = true;
    for (const Step &step : s.steps) {
        if (step.at_ms >= seconds * 1000)
            break;
        while (now_ms() - begin < step.at_ms)
            std::this_thread::sleep_for(20ms);
        ok = run_step(step) && ok;
    }
    while (now_ms() - begin < seconds * 1000LL) {
        if (kx_wait(torvan_, 0) != -1) {
            note("torvan ended on its own");
            return false;
        }
        /* power commands torvan sends before the end (parking) */
        McuCmdMsg cmd;
        while (McuMsgQueueRcv(&cmd, MSG_TYPE_MCU_COMMAND, 1) > 0) {
            mcu_commands_.push_back(cmd.id);
            note(std::string("MCU command from torvan: ") + std::to_string(cmd.id) + " (" +
                 mcu_command_name(cmd.id) + ")");
        }
        std::this_thread::sleep_for(100ms);
    }
    ok = run_step({0, StepAction::IgnitionOff}) && ok;
    return power_down() && ok;
}

bool Board::power_down()
{
    long long end = now_ms() + 60000;
    while (now_ms() < end) {
        McuCmdMsg cmd;
        if (McuMsgQueueRcv(&cmd, MSG_TYPE_MCU_COMMAND, 1) > 0) {
            mcu_commands_.push_back(cmd.id);
            note(std::string("MCU command from torvan: ") + std::to_string(cmd.id) + " (" +
                 mcu_command_name(cmd.id) + ")");
            if (cmd.id == MCU_MSG_POWER_OFF) {
                kx_stop(torvan_, SIGKILL, 1000);
                torvan_ = -1;
                power_cut_at_ = since_start();
                note("power cut");
                return true;
            }
        }
        if (torvan_ > 0 && kx_wait(torvan_, 0) != -1) {
            note("torvan ended before asking for power off");
            torvan_ = -1;
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    note("torvan did not ask for power off within 60 s");
    return false;
}

void Board::stop()
{
    for (pid_t *p : {&torvan_, &cmdserver_, &logdaemon_}) {
        if (*p > 0)
            kx_stop(*p, SIGTERM, 3000);
        *p = -1;
    }
}

std::vector<std::string> Board::summary() const
{
    std::vector<std::string> out;
    char line[256];
    if (power_loop_at_ >= 0)
        snprintf(line, sizeof(line), "torvan reached its power loop %.1f s after start", power_loop_at_);
    else
        snprintf(line, sizeof(line), "torvan did not reach its power loop");
    out.push_back(line);
    std::string cmds;
    for (int id : mcu_commands_)
        cmds += (cmds.empty() ? "" : ", ") + std::to_string(id) + " " + mcu_command_name(id);
    out.push_back("power commands torvan sent to the MCU: " + (cmds.empty() ? "none" : cmds));
    if (power_cut_at_ >= 0 && ignition_off_at_ >= 0)
        snprintf(line, sizeof(line), "ignition off to power cut: %.1f s (clean power-off)",
                 power_cut_at_ - ignition_off_at_);
    else
        snprintf(line, sizeof(line), "no clean power-off");
    out.push_back(line);
    return out;
}
