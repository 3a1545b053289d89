/*
 * lmx_mcu_pipe.cpp - the status FIFO to torvan.
 *
 * Callers: the start-up (open, start). Threads owned: the status thread,
 * from start-up until the board loses power, also during the power-down.
 *
 * DESIGN: each record is one write of 20 bytes, which a FIFO delivers whole.
 * A failed write is dropped and the next record follows 100 ms later; the
 * daemon ignores SIGPIPE, so a reader that went away costs only records.
 * pipe_sender_close waits for the thread before it frees the record the
 * thread writes from.
 */
#include "lmx_mcu_pipe.h"

#include "ViduLog.h"
#include "kx/shm_records.h"
#include "kx_board.h"
#include "kx/le_bytes.h"
#include "lmx_mcu_jtp.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

using kx::get_le16;
using kx::put_le16;

namespace {

constexpr useconds_t kPeriodUs = 100 * 1000;

std::atomic<int> g_fd{-1};
std::atomic<bool> g_running{false};
uint8_t *g_record = nullptr;
bool g_thread_started = false;
pthread_t g_thread;

} // namespace

void mcu_status_record(uint8_t *record)
{
    std::span<uint8_t> r(record, MCU_STATUS_RECORD_SIZE);
    put_le16(r, 0, get_mcu_version());
    put_le16(r, 2, get_mcu_comm_state());
    put_le16(r, 4, get_mcu_bplus());
    put_le16(r, 6, get_mcu_ig());
    put_le16(r, 8, get_mcu_temp());
    put_le16(r, 10, get_mcu_turnL());
    put_le16(r, 12, get_mcu_turnR());
    put_le16(r, 14, get_mcu_brake());
    put_le16(r, 16, get_mcu_speedpulse());
    put_le16(r, 18, get_mcu_power_command());
}

int pipe_sender_open()
{
    int fd = open(kx_path(MCU_FIFO_PATH).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    dbgMsg(5, "[%s:%d(%s):: pipe sender open()]\n", __FILE__, __LINE__, __func__);
    g_record = static_cast<uint8_t *>(calloc(1, MCU_STATUS_RECORD_SIZE));
    if (g_record == nullptr) {
        dbgMsg(2, "[%s:%d(%s):: Fail! malloc, %d byte]\n", __FILE__, __LINE__, __func__,
               static_cast<int>(MCU_STATUS_RECORD_SIZE));
        close(fd);
        return 0;
    }
    g_fd.store(fd);
    g_running.store(true);
    return 1;
}

int pipe_write(const uint8_t *record, size_t length)
{
    int fd = g_fd.load();
    if (fd == -1) {
        perror("pipe sender open() error");
        exit(1);
    }
    return static_cast<int>(write(fd, record, length));
}

void pipe_send_mcu_data()
{
    mcu_status_record(g_record);
    pipe_write(g_record, MCU_STATUS_RECORD_SIZE);
}

void pipe_sender_close()
{
    g_running.store(false);
    if (g_thread_started) {
        pthread_join(g_thread, nullptr);
        g_thread_started = false;
    }
    free(g_record);
    g_record = nullptr;
    int fd = g_fd.exchange(-1);
    if (fd >= 0)
        close(fd);
}

void *ThreadMcuPipeMain(void *)
{
    dbgMsg(5, "[%s:%d(%s):: Thread start! tid:%ld ########]\n", __FILE__, __LINE__, __func__,
           static_cast<long>(syscall(SYS_gettid)));
    while (g_running.load()) {
        pipe_send_mcu_data();
        usleep(kPeriodUs);
    }
    return nullptr;
}

int mcu_pipe_send_start()
{
    int rc = pthread_create(&g_thread, nullptr, ThreadMcuPipeMain, nullptr);
    if (rc != 0)
        dbgMsg(2, "[%s:%d(%s):: Mcu Pipe pthread_create fail]\n", __FILE__, __LINE__, __func__);
    else
        g_thread_started = true;
    usleep(1000);
    return -rc;
}
