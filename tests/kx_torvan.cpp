/*
 * kx_torvan.cpp - torvan running on a test's board.
 */
#include "kx_torvan.h"

#include "ViduLog.h"
#include "kx/ipc_keys.h"
#include "kx/sys_msg.h"
#include "kx_board.h"
#include "process.h"

#include <csignal>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

namespace kxtest {

// Runs the log daemon, the command server and torvan as child processes on a board that must
// outlive the object, since only a reference to it is kept. start_services() comes before
// start_torvan(), so that the log queue and shared memory are there when torvan looks for them.
// The destructor ends torvan first, then its helpers, and detaches the shared memory only if the
// attach succeeded.
TorvanBoard::~TorvanBoard()
{
    kill_torvan(SIGKILL);
    for (pid_t p : {cmdserver_, logdaemon_})
        if (p > 0)
            kx_stop(p, SIGTERM, 2000);
    /* a log daemon torvan restarted runs under its own pid */
    pid_t restarted = atoi(read_file(board_.path("/sim/logdaemon.pid")).c_str());
    // The file may still name the daemon already stopped, or a pid since taken by another program,
    // hence both checks.
    if (restarted > 0 && restarted != logdaemon_ && kx_pid_runs(restarted, "logdaemon"))
        kx_stop(restarted, SIGTERM, 2000);
    if (shm_started_)
        ui_bb_shm_detach(&shm_);
}

bool TorvanBoard::start_services(std::string &err)
{
    logdaemon_ = kx_spawn({"logdaemon"}, board_.path("/sim/logdaemon.out"), err);
    if (logdaemon_ < 0)
        return false;
    if (!wait_until([] { return msgget(kx_ipc_key(KX_KEY_LOG_QUEUE), 0) >= 0; })) {
        err = "the log daemon made no queue";
        return false;
    }
    cmdserver_ = kx_spawn({"cmdserver"}, board_.path("/sim/cmdserver.out"), err);
    if (cmdserver_ < 0)
        return false;
    if (ui_bb_shm_start(&shm_) == 0) {
        err = "no shared memory";
        return false;
    }
    shm_started_ = true;
    touch_pid("share_pid");
    return true;
}

bool TorvanBoard::start_torvan(std::chrono::milliseconds timeout)
{
    // A fifo left by a killed torvan would end the wait below at once.
    unlink(board_.path("/tmp/mcu_fifo").c_str());
    std::string err;
    torvan_ = kx_spawn({"torvan"}, board_.path("/sim/torvan.out"), err);
    return torvan_ > 0 &&
           wait_until([this] { return access(board_.path("/tmp/mcu_fifo").c_str(), F_OK) == 0; },
                      timeout);
}

void TorvanBoard::kill_torvan(int sig)
{
    if (torvan_ > 0)
        kx_stop(torvan_, sig, 30000);
    // With -1 a second call, as from the destructor, signals nothing.
    torvan_ = -1;
}

bool TorvanBoard::post(long address, int id, int param2)
{
    int bus = msgget(kx_ipc_key(KX_KEY_MSG_BUS), 0);
    SYS_MSG msg = {address, id, 0, param2};
    return bus >= 0 && msgsnd(bus, &msg, SYS_MSG_BODY_SIZE, 0) == 0;
}

} // namespace kxtest
