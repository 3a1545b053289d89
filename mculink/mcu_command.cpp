/*
 * mcu_command.cpp - shell commands of mculinkd through the command server.
 *
 * Callers: the error handler (main thread) and the power-down sequence
 * (watchdog thread); never both at once, the lock only keeps it so.
 *
 * DESIGN: the round trip (token, bounded wait, stale answers dropped) is
 * lib/syscmd's, shared with torvan's runner; the bound comes from the
 * daemon's settings, so a missing server cannot stop the power-down.
 */
#include "mcu_command.h"

#include "ViduLog.h"
#include "kx/ipc_keys.h"
#include "kx_board.h"
#include "mcu_settings.h"
#include "syscmd.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/ipc.h>
#include <sys/msg.h>

namespace {

std::mutex g_lock;

} // namespace

int mcu_system_command(const char *command)
{
    std::lock_guard<std::mutex> guard(g_lock);
    int qid = msgget(kx_ipc_key(KX_KEY_CMD_QUEUE), IPC_CREAT | 0600);
    if (qid < 0) {
        dbgMsg(2, "[%s:%d(%s):: Fail! msgget, %s]\n", __FILE__, __LINE__, __func__,
               strerror(errno));
        return -1;
    }
    const char *why = nullptr;
    switch (syscmd_round_trip(qid, MCU_CMD_REQUEST, command, mcu_settings().command_timeout_ms)) {
    case SysCmdResult::Ok:
        return 0;
    case SysCmdResult::TooLong:
        why = "command too long, not run";
        break;
    case SysCmdResult::SendFailed:
        why = "cannot send";
        break;
    case SysCmdResult::NoAnswer:
        why = "no answer from the command server";
        break;
    }
    dbgMsg(2, "[%s:%d(%s):: Fail! %s: %s ...]\n", __FILE__, __LINE__, __func__, why,
           syscmd_program(command).c_str());
    return -1;
}
