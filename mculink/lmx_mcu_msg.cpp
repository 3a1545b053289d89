/*
 * lmx_mcu_msg.cpp - torvan's power commands and the application bus.
 *
 * Callers: the link thread (command poll, bus open). The bus is created
 * owner-only, like every other queue of the board: only the board's own
 * programs, which run as one user, may post on it.
 */
#include "lmx_mcu_msg.h"

#include "ViduLog.h"
#include "commonipc.h"
#include "kx/ipc_keys.h"
#include "kx/shm_records.h"
#include "kx_board.h"
#include "lmx_mcu_jtp.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <sys/ipc.h>
#include <sys/msg.h>

namespace {

constexpr const char *kSource = "lmx_mcu_msg";

// -1 means not open; sends and receives then fail with -1 from the system call.
std::atomic<int> g_bus_qid{-1};

struct CommandLine {
    int id;
    uint16_t power;
    const char *text;
};

// Ties each message id to the power word for the link. A new command needs only a row here, as the
// poll searches the table.
constexpr CommandLine kCommands[] = {
    {MCU_MSG_POWER_OFF, POWER_STATE_OFF, "MCU_MSG_POWER_OFF ###########"},
    {MCU_MSG_POWER_ON, POWER_STATE_ON, "MCU_MSG_POWER_ON ############"},
    {MCU_MSG_POWER_REBOOT, POWER_STATE_REBOOT, "MCU_MSG_POWER_REBOOT ########"},
    {MCU_MSG_SUSPEND_MODE, POWER_STATE_SUSPEND, "MCU_MSG_SUSPEND_MODE #######"},
    {MCU_MSG_PARKING_MODE, POWER_STATE_PARKING, "MCU_MSG_PARKING_MODE ########"},
    {MCU_MSG_WATCHDOG_RESET_MODE, POWER_STATE_MCU_RESET, "MCU_MSG_WATCHDOG_RESET_MODE #"},
};

} // namespace

void Torvan_to_mcu_msg_queue()
{
    McuCmdMsg msg;
    // Covers an empty queue as well as an error; either way the current power command stands.
    if (McuMsgQueueRcv(&msg, MSG_TYPE_MCU_COMMAND, 1) <= 0)
        return;
    for (const CommandLine &c : kCommands) {
        if (c.id != msg.id)
            continue;
        fprintf(stderr, "[%s:%d(%s):: %s]\n", kSource, __LINE__, __func__, c.text);
        dbgMsg(5, "[%s:%d(%s):: %s]\n", kSource, __LINE__, __func__, c.text);
        set_mcu_power_command(c.power);
        return;
    }
    // The unknown message is already off the queue, so it is logged once and changes nothing.
    fprintf(stderr, "[%s:%d(%s):: Invalid! Unknown Message, id:%d]\n", kSource, __LINE__,
            __func__, msg.id);
    dbgMsg(2, "[%s:%d(%s):: Invalid! Unknown Message, id:%d]\n", kSource, __LINE__, __func__,
           msg.id);
}

int McuSystemMsgQueueOpen()
{
    // Without IPC_EXCL this opens an existing queue or creates one; the mode applies only on
    // creation.
    int id = msgget(kx_ipc_key(KX_KEY_MSG_BUS), IPC_CREAT | 0600);
    if (id < 0) {
        dbgMsg(2, "[%s:%d(%s):: Fail! msgget, errno:%d]\n", __FILE__, __LINE__, __func__, errno);
        return -1;
    }
    g_bus_qid.store(id);
    return id;
}

// Never blocks: a full queue gives -1 and the message is not queued.
int McuSystemMsgQueueSend(SYS_MSG *msg)
{
    return msgsnd(g_bus_qid.load(), msg, SYS_MSG_BODY_SIZE, IPC_NOWAIT) == 0 ? 0 : -1;
}

// Returns the body length. With nowait set, an empty queue gives -1, the same as an error; type 0
// takes the oldest message of any type.
int McuSystemMsgQueueRcv(SYS_MSG *msg, long type, int nowait)
{
    ssize_t n = msgrcv(g_bus_qid.load(), msg, SYS_MSG_BODY_SIZE, type, nowait ? IPC_NOWAIT : 0);
    return n < 0 ? -1 : static_cast<int>(n);
}

int McuSystemMsgQueueReset(long type)
{
    SYS_MSG msg;
    // Receiving without waiting is what ends this loop once no message of the type is left.
    while (McuSystemMsgQueueRcv(&msg, type, 1) > 0) {
    }
    return 0;
}

int McuSystemMsgQueueRemove()
{
    // The exchange hands the id to one caller only, so a second removal finds -1 and returns 0.
    int id = g_bus_qid.exchange(-1);
    if (id < 0)
        return 0;
    return msgctl(id, IPC_RMID, nullptr) == 0 ? 0 : -1;
}

// Closing destroys the queue for every program using it, along with unread messages.
int McuSystemMsgQueueClose()
{
    return McuSystemMsgQueueRemove();
}
