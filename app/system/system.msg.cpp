/*
 * system.msg.cpp - message bus and command runner.
 *
 * Callers: every manager of torvan. Threads: none of its own; the command
 * runner blocks its caller for the round trip of one command.
 *
 * DESIGN: the bus needs no lock (each message is one atomic System V send and
 * each receiver alone takes its own type). Shell commands are serialised by
 * one process-wide mutex: one command is in flight at a time. The round trip
 * itself (token, bounded wait, stale answers dropped) is lib/syscmd's, shared
 * with mculinkd.
 */
#include "system.msg.h"

#include "ViduLog.h"
#include "kx/ipc_keys.h"
#include "kx_board.h"
#include "syscmd.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/ipc.h>
#include <sys/msg.h>

namespace {

constexpr int kDefaultAnswerTimeoutMs = 15 * 60 * 1000;

std::atomic<int> g_bus_qid{-1};
std::atomic<int> g_cmd_qid{-1};
std::atomic<int> g_answer_timeout_ms{kDefaultAnswerTimeoutMs};
std::mutex g_cmd_lock;

int get_queue(key_t board_key)
{
    int id = msgget(kx_ipc_key(board_key), IPC_CREAT | 0600);
    if (id < 0)
        dbgMsg(2, "[%s:%d(%s):: Fail! msgget key:%d, %s]\n", __FILE__, __LINE__, __func__,
               board_key, strerror(errno));
    return id;
}

void remove_queue(std::atomic<int> &qid)
{
    int id = qid.exchange(-1);
    if (id >= 0)
        msgctl(id, IPC_RMID, nullptr);
}

} // namespace

/* ---- bus ------------------------------------------------------------------ */

int SysMsgOpen(void)
{
    if (g_bus_qid.load() < 0)
        g_bus_qid.store(get_queue(KX_KEY_MSG_BUS));
    if (g_cmd_qid.load() < 0)
        g_cmd_qid.store(get_queue(KX_KEY_CMD_QUEUE));
    return 1;
}

void SysMsgClose(void)
{
    remove_queue(g_cmd_qid);
    remove_queue(g_bus_qid);
}

int SysMsgRemove(void)
{
    SysMsgClose();
    return 1;
}

int SysMsgSend(SYS_MSG *msg)
{
    return msgsnd(g_bus_qid.load(), msg, SYS_MSG_BODY_SIZE, IPC_NOWAIT) == 0 ? 0 : -1;
}

int SysMsgRecv(SYS_MSG *msg, long address, int nowait)
{
    ssize_t n;
    do
        n = msgrcv(g_bus_qid.load(), msg, SYS_MSG_BODY_SIZE, address, nowait ? IPC_NOWAIT : 0);
    while (n < 0 && errno == EINTR && !nowait);
    return n < 0 ? -1 : static_cast<int>(n);
}

int SysMsgFlush(long address)
{
    SYS_MSG msg;
    while (SysMsgRecv(&msg, address, 1) > 0) {
    }
    return 1;
}

int SysMsgPostAt(const char *file, int line, long address, int id, int p1, int p2)
{
    SYS_MSG msg = {address, id, p1, p2};
    int rc = SysMsgSend(&msg);
    if (rc != 0)
        fprintf(stderr, "%s:%d::msgsnd error : \n", file, line);
    return rc;
}

/* ---- command runner --------------------------------------------------------- */

int SysCmdSend(SYS_CMD *req)
{
    return msgsnd(g_cmd_qid.load(), req, SYS_CMD_BODY_SIZE, IPC_NOWAIT) == 0 ? 0 : -1;
}

int SysCmdRecv(SYS_CMD *buf, long type, int nowait)
{
    ssize_t n = msgrcv(g_cmd_qid.load(), buf, SYS_CMD_BODY_SIZE, type, nowait ? IPC_NOWAIT : 0);
    return n < 0 ? -1 : static_cast<int>(n);
}

void SysCmdSetAnswerTimeout(int ms)
{
    g_answer_timeout_ms.store(ms > 0 ? ms : kDefaultAnswerTimeoutMs);
}

int SendSystemCommand(const char *command)
{
    std::lock_guard<std::mutex> guard(g_cmd_lock);
    if (command == nullptr)
        return -1;

    switch (syscmd_round_trip(g_cmd_qid.load(), SYS_CMD_REQUEST, command,
                              g_answer_timeout_ms.load())) {
    case SysCmdResult::Ok:
        return 0;
    case SysCmdResult::TooLong:
        dbgMsg(2, "[%s:%d(%s):: Fail! command longer than %d characters, not run: %s ...]\n",
               __FILE__, __LINE__, __func__, SYS_CMD_TEXT_SIZE - 1,
               syscmd_program(command).c_str());
        return -1;
    case SysCmdResult::SendFailed:
        dbg_category_print_at("system.msg", __LINE__, 1, " FAIL. send system command : %s\n",
                              command);
        return -1;
    case SysCmdResult::NoAnswer:
        dbgMsg(2, "[%s:%d(%s):: Fail! no answer from the command server: %s ...]\n", __FILE__,
               __LINE__, __func__, syscmd_program(command).c_str());
        return -1;
    }
    return -1;
}

int SystemCommand(const char *command)
{
    SendSystemCommand(command);
    return 0;
}
