/*
 * cmdserver - the command server stand-in.
 *
 * Serves the board's command queue: takes each request (type 4000 from
 * torvan; any type below 5000 in general), runs it the host-safe way
 * (cmdserver_run.h) and answers once with the request's type + 1000 and the
 * request's token, so that the runner can match the answer to its request.
 * Every command and its answer go to $KX_ROOT/sim/cmdserver.log.
 *
 * Commands run one at a time, each under the sandbox's bounds
 * (cmdserver_sandbox.h): one that hangs is ended at the time limit and
 * answered, and the commands queued behind it run then.
 *
 * Ends on SIGTERM or SIGINT, also while a command runs (its sandbox is
 * ended with the server). If torvan removes the queue at exit, the server
 * gets it again, as the board's server does for the next start.
 */
#include "cmdserver_run.h"
#include "cmdserver_sandbox.h"
#include "process.h"

#include "kx/ipc_keys.h"
#include "kx/sys_msg.h"
#include "kx_board.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

namespace {

int open_queue()
{
    return msgget(kx_ipc_key(KX_KEY_CMD_QUEUE), IPC_CREAT | 0600);
}

void log_line(const std::string &line)
{
    kx_sim_append("cmdserver.log", (line + "\n").c_str());
}

} // namespace

int main()
{
    const std::atomic<bool> &stop = kx_daemon_start("cmdserver");
    sandbox_set_stop_flag(&stop);
    int qid = open_queue();
    if (qid < 0) {
        fprintf(stderr, "cmdserver: msgget: %s\n", strerror(errno));
        return 1;
    }

    while (!stop.load()) {
        SYS_CMD req;
        ssize_t n = msgrcv(qid, &req, SYS_CMD_BODY_SIZE, -(SYS_CMD_ANSWER - 1), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EIDRM || errno == EINVAL) { /* torvan removed it at exit */
                usleep(100 * 1000);
                qid = open_queue();
                continue;
            }
            fprintf(stderr, "cmdserver: msgrcv: %s\n", strerror(errno));
            sandbox_end_background();
            return 1;
        }
        req.cmd[SYS_CMD_TEXT_SIZE - 1] = '\0';
        CmdResult r = cmdserver_run(req.cmd);

        /* logged before it is answered: whoever has the answer finds the
         * command in the log */
        char stamp[32];
        time_t now = time(nullptr);
        struct tm lt;
        localtime_r(&now, &lt);
        strftime(stamp, sizeof(stamp), "%H:%M:%S", &lt);
        log_line(std::string(stamp) + " " + req.cmd + "\t=> status " + std::to_string(r.status) +
                 " " + r.note);

        SYS_CMD answer = {};
        answer.mtype = req.mtype + SYS_CMD_ANSWER_OFFSET;
        answer.reserved = req.reserved;
        snprintf(answer.cmd, sizeof(answer.cmd), "status %d", r.status);
        if (msgsnd(qid, &answer, SYS_CMD_BODY_SIZE, IPC_NOWAIT) != 0)
            fprintf(stderr, "cmdserver: answer: %s\n", strerror(errno));
    }
    sandbox_end_background();
    return 0;
}
