/*
 * system.msg.cpp - message bus and command runner.
 *
 * Callers: every manager of torvan. Threads: none of its own; the command
 * runner blocks its caller for the round trip of one command.
 *
 * DESIGN: the bus needs no lock (each message is one atomic System V send and
 * each receiver alone takes its own type). Shell commands are serialised by
 * one process-wide mutex: one command is in flight at a time. Each request
 * carries a token in its reserved word that the command server hands back in
 * the answer; an answer with another token (one whose request gave up
 * waiting) is dropped, so an answer always belongs to its request. The wait
 * is bounded, so one lost answer cannot block every later command.
 */
#include "system.msg.h"

#include "ViduLog.h"
#include "kx/ipc_keys.h"
#include "kx_board.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <thread>

namespace {

constexpr int kDefaultAnswerTimeoutMs = 15 * 60 * 1000;

std::atomic<int> g_bus_qid{-1};
std::atomic<int> g_cmd_qid{-1};
std::atomic<int> g_answer_timeout_ms{kDefaultAnswerTimeoutMs};
std::atomic<int32_t> g_next_token{1};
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

/* The program a command runs, for failure lines: arguments may carry secrets
 * (the access point's passphrase) and are never logged. */
std::string program_of(const char *command)
{
    std::string c(command);
    size_t start = c.find_first_not_of(' ');
    if (start == std::string::npos)
        return "";
    size_t end = c.find(' ', start);
    return c.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

int32_t next_token()
{
    int32_t t = g_next_token.fetch_add(1);
    if (t <= 0) { /* wrapped: tokens stay positive */
        g_next_token.store(2);
        t = 1;
    }
    return t;
}

/* Waits for the answer carrying token; true when it came within the bound. */
bool wait_answer(int qid, int32_t token)
{
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::milliseconds(g_answer_timeout_ms.load());
    auto pause = std::chrono::milliseconds(1);
    SYS_CMD answer;
    for (;;) {
        ssize_t n = msgrcv(qid, &answer, SYS_CMD_BODY_SIZE, SYS_CMD_ANSWER, IPC_NOWAIT);
        if (n > 0) {
            if (answer.reserved == token)
                return true;
            dbgMsg(4, "[%s:%d(%s):: Warning! dropped a stale answer, token:%d want:%d]\n",
                   __FILE__, __LINE__, __func__, answer.reserved, token);
            continue;
        }
        if (errno != ENOMSG && errno != EINTR)
            return false; /* queue removed */
        if (clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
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
    if (strlen(command) >= SYS_CMD_TEXT_SIZE) {
        dbgMsg(2, "[%s:%d(%s):: Fail! command longer than %d characters, not run: %s ...]\n",
               __FILE__, __LINE__, __func__, SYS_CMD_TEXT_SIZE - 1, program_of(command).c_str());
        return -1;
    }

    SYS_CMD req = {};
    req.mtype = SYS_CMD_REQUEST;
    req.reserved = next_token();
    memcpy(req.cmd, command, strlen(command) + 1);
    if (SysCmdSend(&req) != 0) {
        dbg_category_print_at("system.msg", __LINE__, 1, " FAIL. send system command : %s\n",
                              command);
        return -1;
    }
    if (!wait_answer(g_cmd_qid.load(), req.reserved)) {
        dbgMsg(2, "[%s:%d(%s):: Fail! no answer from the command server: %s ...]\n", __FILE__,
               __LINE__, __func__, program_of(command).c_str());
        return -1;
    }
    return 0;
}

int SystemCommand(const char *command)
{
    SendSystemCommand(command);
    return 0;
}
