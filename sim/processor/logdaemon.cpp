/*
 * logdaemon - the log daemon stand-in.
 *
 * Creates the log queue (key 0xA110) and appends every record's text to
 * $KX_ROOT/sim/logdaemon.log: "debug" lines as they are, csv lines as
 * "<tag>,<text>". The queue outlives the daemon, so a restarted daemon and
 * the programs still writing meet on the same key.
 */
#include "ViduLog.h"
#include "process.h"
#include "kx/ipc_keys.h"
#include "kx_board.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

int main()
{
    const std::atomic<bool> &stop = kx_daemon_start("logdaemon");
    int qid = msgget(kx_ipc_key(KX_KEY_LOG_QUEUE), IPC_CREAT | 0600);
    if (qid < 0) {
        fprintf(stderr, "logdaemon: msgget: %s\n", strerror(errno));
        return 1;
    }
    int fd = kx_open_state("/sim/logdaemon.log", O_WRONLY | O_CREAT | O_APPEND);
    FILE *out = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (out == nullptr) {
        if (fd >= 0)
            close(fd);
        fprintf(stderr, "logdaemon: open log: %s\n", strerror(errno));
        return 1;
    }

    auto rec = std::make_unique<LogRecord>();
    while (!stop.load()) {
        ssize_t n = msgrcv(qid, rec.get(), sizeof(LogRecord) - sizeof(long), 0, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break; /* queue removed: the board is going away */
        }
        size_t len = std::min<size_t>(rec->length, sizeof(rec->text) - 1);
        rec->text[len] = '\0';
        if (rec->mtype == LOG_MSG_TYPE_CSV)
            fprintf(out, "%.32s,%s\n", rec->tag, rec->text);
        else
            fputs(rec->text, out);
        fflush(out);
    }
    fclose(out);
    return 0;
}
