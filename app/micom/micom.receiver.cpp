/*
 * micom.receiver.cpp - MCU status receiver and command sender.
 *
 * Threads: ThreadMcuPipeReceive reads the 20-byte records mculinkd writes
 * into /tmp/mcu_fifo every 100 ms; creating and opening the FIFO is what lets
 * mculinkd's start-up go on. The FIFO is owner-only: every program of the
 * board runs as one user, and nobody else may feed torvan power states.
 *
 * For now the receiver keeps the last record; the power policy that turns
 * ignition and battery into power messages comes with the vehicle services.
 */
#include "micom.receiver.h"

#include "ViduLog.h"
#include "commonipc.h"
#include "kx_board.h"
#include "system.time.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex g_status_lock;
McuStatusRecord g_last;
std::atomic<bool> g_started{false};

void *ThreadMcuPipeReceive(void *)
{
    std::string path = kx_path(MCU_FIFO_PATH);
    if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) {
        dbgMsg(2, "[%s:%d(%s):: Fail! mkfifo %s, %s]\n", __FILE__, __LINE__, __func__,
               MCU_FIFO_PATH, strerror(errno));
        return nullptr;
    }
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        dbgMsg(2, "[%s:%d(%s):: Fail! open %s, %s]\n", __FILE__, __LINE__, __func__,
               MCU_FIFO_PATH, strerror(errno));
        return nullptr;
    }
    dbgMsg(5, "[%s:%d(%s):: Thread start! tid:%ld ########]\n", __FILE__, __LINE__, __func__,
           static_cast<long>(gettid()));
    uint8_t buf[sizeof(McuStatusRecord)];
    size_t have = 0;
    for (;;) {
        ssize_t n = read(fd, buf + have, sizeof(buf) - have);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            util_msleep(100);
            continue;
        }
        have += static_cast<size_t>(n);
        if (have < sizeof(buf))
            continue;
        have = 0;
        std::lock_guard<std::mutex> guard(g_status_lock);
        memcpy(&g_last, buf, sizeof(g_last));
    }
    return nullptr;
}

} // namespace

int mcu_msg_send(int id)
{
    McuCmdMsg msg = {MSG_TYPE_MCU_COMMAND, id};
    if (McuMsgQueueSend(&msg) != 0)
        fprintf(stderr, "%s:%d::msgsnd error : \n", __FILE__, __LINE__);
    return 1;
}

int mcu_pipe_receive_start(void)
{
    if (!g_started.exchange(true)) {
        pthread_t tid;
        if (pthread_create(&tid, nullptr, ThreadMcuPipeReceive, nullptr) == 0)
            pthread_detach(tid);
        else
            dbgMsg(2, "[%s:%d(%s):: Fail! pthread_create, ThreadMcuPipeReceive]\n", __FILE__,
                   __LINE__, __func__);
    }
    util_msleep(1);
    return 0;
}

int get_mcu_power_status(void)
{
    return 1;
}

McuStatusRecord mcu_last_status(void)
{
    std::lock_guard<std::mutex> guard(g_status_lock);
    return g_last;
}

int get_mcu_fw_version(void)
{
    return mcu_last_status().version;
}
