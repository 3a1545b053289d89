/*
 * commonipc.cpp - libCommonIpc for the host.
 *
 * DESIGN: each segment is a System V segment of its board size; the creator
 * zeroes nothing (the kernel does) and sets up the two status semaphores
 * with a count of 1. Queue messages are the records of kx/shm_records.h,
 * whose first member is the host's `long` message type, so they go to
 * msgsnd/msgrcv as they stand.
 */
#include "commonipc.h"

#include "kx/ipc_keys.h"
#include "kx_board.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <linux/futex.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr size_t kSegmentSize[SHM_IDX_COUNT] = {
    ADAS_RESULT_SHMEM_SIZE, ADAS_PC_IMAGE_SHMEM_SIZE, ADAS_MFT_SETUP_SHMEM_SIZE,
    ADAS_CFG_SETUP_SHMEM_SIZE, ADAS_REAR_SHMEM_SIZE,
};

std::atomic<int> g_share_qid{-1};
std::atomic<int> g_mcu_qid{-1};
std::atomic<int> g_trace_module{0};
std::atomic<int> g_trace_level{0};

void detach_all(shmeminfo *info)
{
    for (int i = 0; i < SHM_IDX_COUNT; i++) {
        if (info->info[i] != nullptr)
            shmdt(info->info[i]);
        info->info[i] = nullptr;
    }
    info->infocount = 0;
}

/* Attaches (and with create, creates) the five segments; true when all five
 * are there. */
bool map_segments(shmeminfo *info, bool create)
{
    memset(info, 0, sizeof(*info));
    bool all = true;
    for (int i = 0; i < SHM_IDX_COUNT; i++) {
        key_t key = kx_ipc_key(KX_KEY_SHM_BASE + i);
        int id = create ? shmget(key, kSegmentSize[i], IPC_CREAT | 0600)
                        : shmget(key, kSegmentSize[i], 0);
        if (id < 0) {
            all = false;
            continue;
        }
        void *addr = shmat(id, nullptr, 0);
        if (addr == reinterpret_cast<void *>(-1)) {
            all = false;
            continue;
        }
        info->info[i] = addr;
        info->infocount++;
    }
    return all;
}

/* A test's hold on this process's clocks: while held they stand still at
 * the moment of the hold, and move only by what the test advances. */
std::atomic<bool> g_clock_held{false};
std::atomic<unsigned long long> g_clock_base_ms{0};
std::atomic<unsigned long long> g_clock_advance_ms{0};

unsigned long long real_monotonic_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<unsigned long long>(ts.tv_sec) * 1000ULL +
           static_cast<unsigned long long>(ts.tv_nsec) / 1000000ULL;
}

unsigned long long monotonic_ms()
{
    unsigned long long base = g_clock_held.load() ? g_clock_base_ms.load() : real_monotonic_ms();
    return base + g_clock_advance_ms.load();
}

int open_queue(std::atomic<int> &qid, key_t board_key)
{
    int id = msgget(kx_ipc_key(board_key), IPC_CREAT | 0600);
    if (id < 0) {
        fprintf(stderr, "[%s:%d] msgget 0x%x: %s\n", __FILE__, __LINE__, board_key,
                strerror(errno));
        return -1;
    }
    qid.store(id);
    return id;
}

int receive(int qid, void *msg, size_t body_max, long type, int nowait)
{
    if (qid < 0) {
        errno = EINVAL;
        return -1;
    }
    ssize_t n;
    do
        n = msgrcv(qid, msg, body_max, type, nowait ? IPC_NOWAIT : 0);
    while (n < 0 && errno == EINTR && !nowait);
    return n < 0 ? -1 : static_cast<int>(n);
}

int futex(uint32_t *word, int op, uint32_t val)
{
    return static_cast<int>(syscall(SYS_futex, word, op, val, nullptr, nullptr, 0));
}

} // namespace

/* ---- segments ------------------------------------------------------------ */

int ui_bb_shm_start(shmeminfo *info)
{
    key_t main_key = kx_ipc_key(KX_KEY_SHM_BASE + SHM_IDX_MAIN);
    bool fresh = shmget(main_key, ADAS_RESULT_SHMEM_SIZE, 0) < 0;
    if (!map_segments(info, true)) {
        detach_all(info);
        return 0;
    }
    if (fresh) {
        auto *seg = static_cast<ShmMainSegment *>(info->info[SHM_IDX_MAIN]);
        seg->ext.semJpg.word[0] = 1;
        seg->ext.semDit.word[0] = 1;
    }
    return 1;
}

int ui_bb_shm_attach(shmeminfo *info)
{
    return map_segments(info, false) ? 1 : 0;
}

int ui_bb_shm_detach(shmeminfo *info)
{
    detach_all(info);
    return 0;
}

/* ---- queues -------------------------------------------------------------- */

int ShareMsgQueueOpen(void)
{
    return open_queue(g_share_qid, KX_KEY_SHARE_QUEUE) < 0 ? -1 : 0;
}

int ShareMsgQueueSend(AdasUiMsg *msg)
{
    if (msg->length < 0 || msg->length > ADAS_MSG_PAYLOAD_MAX) {
        errno = EMSGSIZE;
        return -1;
    }
    size_t body = ADAS_MSG_HEADER_SIZE + static_cast<size_t>(msg->length);
    return msgsnd(g_share_qid.load(), msg, body, IPC_NOWAIT);
}

int ShareMsgQueueRcv(AdasUiMsg *msg, long type, int nowait)
{
    return receive(g_share_qid.load(), msg, ADAS_MSG_HEADER_SIZE + ADAS_MSG_PAYLOAD_MAX, type,
                   nowait);
}

int ShareMsgQueueLastSender(pid_t *pid)
{
    struct msqid_ds ds;
    if (msgctl(g_share_qid.load(), IPC_STAT, &ds) != 0)
        return -1;
    if (pid != nullptr)
        *pid = ds.msg_lspid;
    return static_cast<int>(ds.msg_qnum);
}

int McuMsgQueueOpen(void)
{
    return open_queue(g_mcu_qid, KX_KEY_MCU_QUEUE) < 0 ? -1 : 0;
}

int McuMsgQueueSend(McuCmdMsg *msg)
{
    return msgsnd(g_mcu_qid.load(), msg, MCU_CMD_MSG_BODY_SIZE, IPC_NOWAIT);
}

int McuMsgQueueRcv(McuCmdMsg *msg, long type, int nowait)
{
    return receive(g_mcu_qid.load(), msg, MCU_CMD_MSG_BODY_SIZE, type, nowait);
}

/* ---- trace --------------------------------------------------------------- */

void SET_TraceModule(int module)
{
    g_trace_module.store(module);
}

void SET_TraceLevel(int level)
{
    g_trace_level.store(level);
}

void BL_Trace(const char *file, int line, const char *func, int module, int level,
              const char *fmt, ...)
{
    if ((module & g_trace_module.load()) == 0 || level > g_trace_level.load())
        return;
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    const char *base = strrchr(file, '/');
    printf("[%s:%d(%s)] %s", base != nullptr ? base + 1 : file, line, func, text);
    fflush(stdout);
}

/* ---- clocks and cores ------------------------------------------------------ */

unsigned long long AdasGetmsTime(void)
{
    return monotonic_ms();
}

unsigned long long DVRGetmsTime(void)
{
    return monotonic_ms();
}

void kx_clock_advance_ms(unsigned long long ms)
{
    g_clock_advance_ms += ms;
}

void kx_clock_hold(int hold)
{
    if (hold != 0) {
        g_clock_base_ms.store(real_monotonic_ms());
        g_clock_held.store(true);
    } else {
        g_clock_held.store(false);
    }
}

int bind_process_to_core(int core)
{
    /* The board's core numbers name cores of its SoC. On this host every one
     * of them maps onto the whole set of host cores given to the board, so
     * that a program's threads are never squeezed onto one core and two
     * boards never share a pinned core; without a set nothing is bound. */
    if (core < 0)
        return -1;
    cpu_set_t board;
    int given = kx_board_cores(board);
    if (given == 0)
        return 0;
    if (given < 0) {
        fprintf(stderr, "bind_process_to_core: KX_CORES=%s is not a list of host cores\n",
                getenv("KX_CORES"));
        return -1;
    }
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
        return -1;
    CPU_AND(&board, &board, &allowed);
    if (CPU_COUNT(&board) == 0) {
        fprintf(stderr, "bind_process_to_core: none of the board's cores (%s) is usable here\n",
                getenv("KX_CORES"));
        return -1;
    }
    return sched_setaffinity(0, sizeof(board), &board);
}

/* ---- status semaphores ------------------------------------------------------ */

int ShmSemWait(ShmSem *sem)
{
    std::atomic_ref<uint32_t> count(sem->word[0]);
    for (;;) {
        uint32_t c = count.load();
        if (c > 0) {
            if (count.compare_exchange_weak(c, c - 1))
                return 0;
            continue;
        }
        if (futex(&sem->word[0], FUTEX_WAIT, 0) != 0 && errno != EAGAIN && errno != EINTR)
            return -1;
    }
}

int ShmSemPost(ShmSem *sem)
{
    std::atomic_ref<uint32_t> count(sem->word[0]);
    count.fetch_add(1);
    futex(&sem->word[0], FUTEX_WAKE, 1);
    return 0;
}
