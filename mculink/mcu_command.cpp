/*
 * mcu_command.cpp - shell commands of mculinkd through the command server.
 *
 * Callers: the error handler (main thread) and the power-down sequence
 * (watchdog thread); never both at once, the lock only keeps it so.
 *
 * DESIGN: each request carries a token in its reserved word that the server
 * hands back; an answer with another token (one whose request gave up) is
 * dropped. The wait is bounded, so a missing server cannot stop the
 * power-down.
 */
#include "mcu_command.h"

#include "ViduLog.h"
#include "kx/ipc_keys.h"
#include "kx/sys_msg.h"
#include "kx_board.h"
#include "mcu_settings.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <thread>

namespace {

std::mutex g_lock;
std::atomic<int32_t> g_next_token{1};

bool wait_answer(int qid, int32_t token)
{
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::milliseconds(mcu_settings().command_timeout_ms);
    SYS_CMD answer;
    for (;;) {
        ssize_t n = msgrcv(qid, &answer, SYS_CMD_BODY_SIZE, MCU_CMD_ANSWER, IPC_NOWAIT);
        if (n > 0) {
            if (answer.reserved == token)
                return true;
            continue; /* the answer to an earlier request that gave up */
        }
        if (errno != ENOMSG && errno != EINTR)
            return false;
        if (clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

int mcu_system_command(const char *command)
{
    std::lock_guard<std::mutex> guard(g_lock);
    size_t len = strlen(command);
    if (len >= SYS_CMD_TEXT_SIZE) {
        dbgMsg(2, "[%s:%d(%s):: Fail! command too long, not run: %.60s]\n", __FILE__, __LINE__,
               __func__, command);
        return -1;
    }
    int qid = msgget(kx_ipc_key(KX_KEY_CMD_QUEUE), IPC_CREAT | 0600);
    if (qid < 0) {
        dbgMsg(2, "[%s:%d(%s):: Fail! msgget, %s]\n", __FILE__, __LINE__, __func__,
               strerror(errno));
        return -1;
    }
    SYS_CMD req = {};
    req.mtype = MCU_CMD_REQUEST;
    req.reserved = g_next_token.fetch_add(1);
    memcpy(req.cmd, command, len + 1);
    if (msgsnd(qid, &req, SYS_CMD_BODY_SIZE, IPC_NOWAIT) != 0) {
        dbgMsg(2, "[%s:%d(%s):: Fail! send %s, %s]\n", __FILE__, __LINE__, __func__, command,
               strerror(errno));
        return -1;
    }
    if (!wait_answer(qid, req.reserved)) {
        dbgMsg(2, "[%s:%d(%s):: Fail! no answer from the command server: %s]\n", __FILE__,
               __LINE__, __func__, command);
        return -1;
    }
    return 0;
}
