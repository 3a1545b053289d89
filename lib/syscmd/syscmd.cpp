/*
 * syscmd.cpp - one shell command's round trip to the command server.
 *
 * DESIGN: each request carries a token in its reserved word that the server
 * hands back; an answer with another token belongs to a request that gave up
 * waiting and is dropped, so an answer always belongs to its request. The
 * wait polls without blocking and is bounded, so one lost answer cannot
 * block every later command. A request still queued when its sender gives
 * up is taken back, so a command server that starts later never runs a
 * command its sender reported as failed.
 */
#include "syscmd.h"

#include "ViduLog.h"
#include "kx/sys_msg.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <thread>

namespace {

std::atomic<int32_t> g_next_token{1};

int32_t next_token()
{
    int32_t t = g_next_token.fetch_add(1);
    if (t <= 0) { /* wrapped: tokens stay positive */
        g_next_token.store(2);
        t = 1;
    }
    return t;
}

bool wait_answer(int qid, long answer_type, int32_t token, int timeout_ms)
{
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    auto pause = std::chrono::milliseconds(1);
    SYS_CMD answer;
    for (;;) {
        ssize_t n = msgrcv(qid, &answer, SYS_CMD_BODY_SIZE, answer_type, IPC_NOWAIT);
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

/* Takes back the requests of this type nobody has taken: each program has
 * one command in flight, so whatever waits under its type is its own. */
void withdraw(int qid, long request_type)
{
    SYS_CMD req;
    while (msgrcv(qid, &req, SYS_CMD_BODY_SIZE, request_type, IPC_NOWAIT) > 0)
        dbgMsg(4, "[%s:%d(%s):: Warning! took back a request nobody ran, token:%d]\n", __FILE__,
               __LINE__, __func__, req.reserved);
}

} // namespace

SysCmdResult syscmd_round_trip(int qid, long request_type, const char *command, int timeout_ms)
{
    size_t len = strlen(command);
    if (len >= SYS_CMD_TEXT_SIZE)
        return SysCmdResult::TooLong;
    SYS_CMD req = {};
    req.mtype = request_type;
    req.reserved = next_token();
    memcpy(req.cmd, command, len + 1);
    if (msgsnd(qid, &req, SYS_CMD_BODY_SIZE, IPC_NOWAIT) != 0)
        return SysCmdResult::SendFailed;
    if (!wait_answer(qid, request_type + SYS_CMD_ANSWER_OFFSET, req.reserved, timeout_ms)) {
        withdraw(qid, request_type);
        return SysCmdResult::NoAnswer;
    }
    return SysCmdResult::Ok;
}

std::string syscmd_program(const char *command)
{
    std::string c(command);
    size_t start = c.find_first_not_of(' ');
    if (start == std::string::npos)
        return "";
    size_t end = c.find(' ', start);
    return c.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string shell_quote(const std::string &value)
{
    std::string out = "'";
    for (char c : value) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}
