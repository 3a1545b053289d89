/*
 * kxwifi_shm.cpp - the Wi-Fi frame sink's shared memory (kxwifi_shm.h).
 */
#include "kxwifi_shm.h"

#include "kx/ipc_keys.h"
#include "kx/src_file.h"
#include "kx_board.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <cstdio>
#include <cstring>

// Attaches a System V segment with one block per channel and fills the slots of a block in turn.
// shm_init has to succeed before shm_write, which works through the pointer it handed out, and
// that pointer is dead after shm_exit.
void *__init_shm(int key, size_t size)
{
    /* Owner-only: the pictures are the cameras' and no one else's. */
    const int id = shmget(kx_ipc_key(key), size, IPC_CREAT | 0600);
    if (id < 0) {
        perror(">> shmget failed : ");
        return nullptr;
    }
    void *addr = shmat(id, nullptr, 0);
    // shmat signals failure with address -1, not null; it is turned into null so that callers have
    // one test.
    if (addr == reinterpret_cast<void *>(-1)) {
        perror(">> shmat failed : ");
        return nullptr;
    }
    printf("%s:%d: >> Shared Memory Alloc OK: key:%d, size:%d\n", kx::base_name(__FILE__), __LINE__, key,
           static_cast<int>(size));
    return addr;
}

int shm_init(JPEG_BUFFER **ctx, int channel)
{
    if (ctx == nullptr || channel < 0 || channel >= KXWIFI_CHANNELS)
        return -1;
    void *addr = __init_shm(KX_KEY_WIFI_SINK, sizeof(JPEG_BUFFER));
    if (addr == nullptr)
        return -1;
    auto *seg = static_cast<JPEG_BUFFER *>(addr);
    // Only this channel is cleared, so a sink already writing the other channel keeps its
    // pictures. The next write goes to slot 0.
    memset(&seg->ch[channel], 0, sizeof seg->ch[channel]);
    *ctx = seg;
    return 0;
}

void shm_exit(JPEG_BUFFER *ctx)
{
    if (ctx != nullptr)
        shmdt(ctx);
}

int shm_write(JPEG_BUFFER *ctx, int channel, const uint8_t *data, size_t size)
{
    if (ctx == nullptr || channel < 0 || channel >= KXWIFI_CHANNELS)
        return -1;
    // The limit itself is refused: 122,879 bytes is the largest picture accepted.
    if (size >= KXWIFI_FRAME_MAX) {
        printf("%s:%d: >> jpeg frame size : %d >= max : %d\n", kx::base_name(__FILE__), __LINE__,
               static_cast<int>(size), KXWIFI_FRAME_MAX);
        return -1;
    }
    __JPEG_BUFFER &b = ctx->ch[channel];
    uint32_t slot = b.indx;
    // The index is read back from shared memory, so its range is checked before use: a value of 7
    // would select slot 0.
    if (slot >= KXWIFI_SLOTS)
        slot = 0;
    b.frame[slot].size = static_cast<uint32_t>(size);
    if (size > 0)
        memcpy(b.frame[slot].buff, data, size);
    /* A reader sees the index move only after the whole picture. */
    std::atomic_thread_fence(std::memory_order_release);
    // Slot 0 is followed by 1, and slot 4 by 0.
    b.indx = slot + 1 < KXWIFI_SLOTS ? slot + 1 : 0;
    return 0;
}
