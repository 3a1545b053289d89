/*
 * kxl_cm.cpp - host stand-in of libKXL_CM: codec memory, buffer queues,
 * rate records and the monotonic clock.
 *
 * Callers: the media layer, the other stand-ins (VE reads frames given by
 * physical address), later the GStreamer elements and the GPU libraries.
 * Threads: none of its own; every function is thread-safe.
 *
 * DESIGN: codec memory on the board is physically contiguous memory the
 * hardware reaches by physical address. Here each block is a memfd (its
 * descriptor stands for the dma-buf descriptor) mapped into the process,
 * with a made-up physical address from a first-fit allocator over
 * [0x40000000, 0xF0000000) that stays fixed for the block's life. One
 * registry, keyed by physical address, answers phys -> virt and virt ->
 * room-to-the-end questions for the other stand-ins.
 */
#include "KXL_CM.h"
#include "kxl_host.h"
#include "kxl_log.h"
#include "kxl_marks.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <time.h>

namespace {

// ---------------------------------------------------------------------------
// Codec memory registry

constexpr uint32_t kPhysBase = 0x40000000u;
// First address past the window. As the window starts well above zero, 0 can stand for "no block"
// in find_phys and free_block.
constexpr uint32_t kPhysEnd = 0xF0000000u;
constexpr size_t kPage = 4096;

// map and virt differ when the alignment is larger than a page. Callers see only virt and size,
// while unmapping needs map and map_size.
struct Block {
    uint8_t *map;     // start of the mapping
    size_t map_size;  // bytes mapped
    uint8_t *virt;    // aligned start handed out
    size_t size;      // bytes handed out from virt
    int fd;
};

// The map's order by address matters: find_phys looks for gaps between neighbours, and the address
// lookup steps back to the block that starts before an address. fail_allocs is atomic because it
// is used without the lock.
struct Registry {
    std::mutex m;
    std::map<uint32_t, Block> by_phys; // physical start -> block
    std::atomic<int> fail_allocs{0};
};

Registry &registry()
{
    static Registry r;
    return r;
}

// Works for any a above zero, not just powers of two: 4097 rounded to 4096 gives 8192.
size_t round_up(size_t v, size_t a) { return (v + a - 1) / a * a; }

// On a failed exchange n is reloaded, so threads that allocate at once use up exactly the set
// number of failures.
bool take_injected_failure()
{
    auto &r = registry();
    int n = r.fail_allocs.load();
    while (n > 0) {
        if (r.fail_allocs.compare_exchange_weak(n, n - 1))
            return true;
    }
    return false;
}

/* First fit of span bytes at alignment align in the physical window; the
 * registry lock is held. Returns 0 when the window is full. */
uint32_t find_phys(const Registry &r, size_t span, size_t align)
{
    // Held in 64 bits so that candidate + span cannot wrap around before it is compared with the
    // window's end.
    uint64_t candidate = kPhysBase;
    // Goes through the blocks in address order and stops at the first gap that is wide enough,
    // otherwise moves on past the block. After a 6144-byte block at 0x40000000 the next candidate
    // is 0x40002000, as each block takes whole pages.
    for (const auto &[start, b] : r.by_phys) {
        candidate = round_up(candidate, align);
        if (candidate + span <= start)
            break;
        candidate = std::max<uint64_t>(candidate, start + round_up(b.size, kPage));
    }
    candidate = round_up(candidate, align);
    if (candidate + span > kPhysEnd)
        return 0;
    return static_cast<uint32_t>(candidate);
}

/* Maps size bytes aligned to align; fills virt, phys, fd. Returns 0 or -1. */
int alloc_block(size_t size, size_t align, uint8_t **virt, uint32_t *phys, int *fd)
{
    // One block may be 1 GiB at most. The bit test lets only powers of two through, and 0, which
    // the page minimum below replaces.
    if (size == 0 || size > 0x40000000u || (align & (align - 1)) != 0)
        return -1;
    if (take_injected_failure()) {
        KXL_LOG("codec memory: injected allocation failure (%zu bytes)\n", size);
        return -1;
    }
    align = std::max(align, kPage);
    // mmap aligns only to a page, so larger alignments map extra room to shift into. For 5000
    // bytes at 65536 that is 8192 + 65536 = 73728 bytes, enough wherever the mapping lands.
    const size_t map_size = round_up(size, kPage) + (align > kPage ? align : 0);
    int mfd = memfd_create("kxl_cm", MFD_CLOEXEC);
    if (mfd < 0) {
        KXL_LOG("memfd_create: %s\n", strerror(errno));
        return -1;
    }
    if (ftruncate(mfd, static_cast<off_t>(map_size)) != 0) {
        KXL_LOG("ftruncate %zu: %s\n", map_size, strerror(errno));
        close(mfd);
        return -1;
    }
    void *m = mmap(nullptr, map_size, PROT_READ | PROT_WRITE, MAP_SHARED, mfd, 0);
    if (m == MAP_FAILED) {
        KXL_LOG("mmap %zu: %s\n", map_size, strerror(errno));
        close(mfd);
        return -1;
    }
    auto *base = static_cast<uint8_t *>(m);
    uint8_t *aligned = reinterpret_cast<uint8_t *>(round_up(reinterpret_cast<uintptr_t>(base), align));

    auto &r = registry();
    std::lock_guard lock(r.m);
    // The lock is held from this search to the emplace; otherwise two threads could be given the
    // same address.
    const uint32_t p = find_phys(r, size, align);
    if (p == 0) {
        KXL_LOG("codec memory: physical window full (%zu bytes)\n", size);
        munmap(m, map_size);
        close(mfd);
        return -1;
    }
    r.by_phys.emplace(p, Block{base, map_size, aligned, size, mfd});
    *virt = aligned;
    *phys = p;
    *fd = mfd;
    return 0;
}

/* Releases the block that starts at phys (or, when phys is 0, at virt). */
int free_block(uint32_t phys, const void *virt)
{
    auto &r = registry();
    Block b{};
    {
        std::lock_guard lock(r.m);
        auto it = r.by_phys.end();
        // The address finds the block directly. Without one, the search is by pointer, which must
        // be the start that was handed out; a pointer into the middle of a block is not found.
        if (phys != 0) {
            it = r.by_phys.find(phys);
        } else {
            for (auto i = r.by_phys.begin(); i != r.by_phys.end(); ++i)
                if (i->second.virt == virt) {
                    it = i;
                    break;
                }
        }
        if (it == r.by_phys.end())
            return -1;
        // The entry is copied and removed under the lock, so no later lookup can return memory
        // that is about to be unmapped. Pointers that lookups gave out earlier become invalid at
        // the munmap.
        b = it->second;
        phys = it->first;
        r.by_phys.erase(it);
    }
    kxl_marks_forget(phys);
    munmap(b.map, b.map_size);
    close(b.fd);
    return 0;
}

// ---------------------------------------------------------------------------
// Queues

struct Entry {
    // The queue carries this pointer but does not own it; nothing here frees or reads what it
    // points to.
    void *item;
    uint32_t width, height, channel;
};

} // namespace

// A bounded first-in, first-out queue. The mutex guards entries; depth and name are set by
// QueueInit and not changed afterwards, so they can be read without it. dropped is atomic so that
// it can be read without the lock too.
struct KX_CM_QUEUE {
    std::mutex m;
    std::condition_variable cv;
    std::deque<Entry> entries;
    size_t depth = 0;
    std::string name;
    std::atomic<uint64_t> dropped{0};
    KxlRawNote note; /* the taking thread's only */
};

// ---------------------------------------------------------------------------
// Codec memory

extern "C" KX_VE_MEMORY_HANDLE KXL_CM_Alloc_CodecBuffer(uint32_t size, uint32_t align)
{
    KX_VE_MEMORY_HANDLE h{};
    uint8_t *virt = nullptr;
    uint32_t phys = 0;
    int fd = -1;
    // On failure the handle goes back all zero, so callers test virAddr. An alignment of 0 means
    // no wish, and the block is still page-aligned.
    if (alloc_block(size, align == 0 ? 1 : align, &virt, &phys, &fd) != 0)
        return h;
    h.privateDesc = reinterpret_cast<void *>(static_cast<uintptr_t>(phys));
    h.align = align;
    h.size = size;
    h.virAddr = reinterpret_cast<uintptr_t>(virt);
    h.phyAddr = phys;
    return h;
}

extern "C" int KXL_CM_Free_CodecBuffer(KX_VE_MEMORY_HANDLE *handle)
{
    if (handle == nullptr || handle->virAddr == 0)
        return -1;
    // The handle is cleared whatever the result, so freeing the same handle twice returns -1 and
    // cannot hit a newer block. Copies of the handle are not cleared.
    int rc = free_block(handle->phyAddr, nullptr);
    *handle = KX_VE_MEMORY_HANDLE{};
    return rc;
}

extern "C" int KXL_CM_Alloc_Buffers(int count, KX_VID_BUFFER *buffers, uint32_t width,
                                    uint32_t height, int /*format*/)
{
    if (count <= 0 || buffers == nullptr || width == 0 || height == 0)
        return -1;
    // Rows are rounded up to a multiple of 16: 1920x1080 gets 1088 rows, so Y has 2088960 bytes
    // and U and V have 960 x 544 = 522240 each.
    const uint32_t rows = (height + 15) / 16 * 16;
    const size_t cw = (width + 1) / 2;
    const size_t sizes[3] = {size_t{width} * rows, cw * (rows / 2), cw * (rows / 2)};
    for (int i = 0; i < count; i++) {
        KX_VID_BUFFER &b = buffers[i];
        // What the record held before is overwritten, not released, so old planes must be freed
        // first.
        b = KX_VID_BUFFER{};
        for (int p = 0; p < 3; p++) {
            if (alloc_block(sizes[p], 128, &b.virt[p], &b.phys[p], &b.fds[p]) != 0) {
                b.plane_num = p;
                // i + 1 takes in the buffer that is only partly filled. Its missing planes have
                // null pointers, which FreeMemory skips.
                KXL_CM_FreeMemory(i + 1, buffers, 0);
                return -1;
            }
            b.sizes[p] = static_cast<int32_t>(sizes[p]);
            // Luma 16 with chroma 128 is black in video range, so a buffer shown before its first
            // frame is not green.
            if (p == 0)
                std::memset(b.virt[p], 16, sizes[p]);
            else
                std::memset(b.virt[p], 128, sizes[p]);
        }
        b.plane_num = 3;
    }
    return 0;
}

extern "C" int KXL_CM_Alloc_OneMemory(KX_VID_BUFFER *buffer, uint32_t size)
{
    if (buffer == nullptr)
        return -1;
    *buffer = KX_VID_BUFFER{};
    if (alloc_block(size, 128, &buffer->virt[0], &buffer->phys[0], &buffer->fds[0]) != 0)
        return -1;
    buffer->plane_num = 1;
    buffer->sizes[0] = static_cast<int32_t>(size);
    return 0;
}

extern "C" int KXL_CM_Alloc_OneAndCountMemory(int count, KX_VID_BUFFER *buffers, uint32_t size)
{
    if (count <= 0 || buffers == nullptr)
        return -1;
    for (int i = 0; i < count; i++) {
        if (KXL_CM_Alloc_OneMemory(&buffers[i], size) != 0) {
            // Passes i, not i + 1: the entry that failed holds no block.
            KXL_CM_FreeMemory(i, buffers, 0);
            return -1;
        }
    }
    return 0;
}

// Goes on after a plane that cannot be freed, so one bad entry does not leak the rest, and reports
// it with -1 at the end. Records are zeroed, so a second call with the same array finds nothing to
// free and returns 0.
extern "C" int KXL_CM_FreeMemory(int count, KX_VID_BUFFER *buffers, int /*format*/)
{
    if (buffers == nullptr)
        return -1;
    int rc = 0;
    for (int i = 0; i < count; i++) {
        KX_VID_BUFFER &b = buffers[i];
        for (int p = 0; p < 3; p++) {
            if (b.virt[p] == nullptr)
                continue;
            if (free_block(b.phys[p], b.virt[p]) != 0)
                rc = -1;
        }
        b = KX_VID_BUFFER{};
    }
    return rc;
}

// ---------------------------------------------------------------------------
// Queues

extern "C" KX_CM_QUEUE *KXL_CM_QueueInit(int depth, const char *name)
{
    if (depth < 1)
        return nullptr;
    auto *q = new KX_CM_QUEUE;
    q->depth = static_cast<size_t>(depth);
    q->name = name != nullptr ? name : "";
    return q;
}

extern "C" int KXL_CM_QueuePush(KX_CM_QUEUE *q, void *item, const char * /*name*/, int /*flag*/,
                                uint32_t width, uint32_t height, uint32_t channel)
{
    if (q == nullptr)
        return -1;
    {
        std::lock_guard lock(q->m);
        // A full queue refuses the new item and keeps the old ones. The item stays with the
        // caller, who has to recycle it on -1.
        if (q->entries.size() >= q->depth) {
            q->dropped.fetch_add(1);
            return -1;
        }
        q->entries.push_back(Entry{item, width, height, channel});
    }
    // Notified after the lock is released, so the woken thread does not run straight into a held
    // mutex.
    q->cv.notify_one();
    return 0;
}

extern "C" int KXL_CM_QueueWaitandGetCount(KX_CM_QUEUE *q, const char * /*name*/)
{
    if (q == nullptr)
        return 0;
    std::unique_lock lock(q->m);
    // Waits at most 100 ms, so a consumer loop gets regular chances to notice a stop. 0 means the
    // time ran out. With several consumers the count may be out of date by the time Pop is called.
    q->cv.wait_for(lock, std::chrono::milliseconds(100), [q] { return !q->entries.empty(); });
    return static_cast<int>(q->entries.size());
}

extern "C" int KXL_CM_QueuePop(KX_CM_QUEUE *q, void **item, const char * /*name*/, uint32_t *width,
                               uint32_t *height, uint32_t *channel)
{
    if (q == nullptr)
        return -1;
    Entry e;
    {
        std::lock_guard lock(q->m);
        if (q->entries.empty())
            return -1;
        e = q->entries.front();
        q->entries.pop_front();
    }
    // Runs outside the lock, so nothing guards q->note here: only one thread at a time may take
    // from a queue.
    kxl_marks_taken(q->name, e.item, q->note);
    if (item != nullptr)
        *item = e.item;
    if (width != nullptr)
        *width = e.width;
    if (height != nullptr)
        *height = e.height;
    if (channel != nullptr)
        *channel = e.channel;
    return 0;
}

// Items still queued are not released, and no thread may be waiting in or using the queue. Null is
// allowed.
extern "C" void KXL_CM_QueueDeInit(KX_CM_QUEUE *q) { delete q; }

// ---------------------------------------------------------------------------
// Clocks and rates

extern "C" void KXL_CM_GetMonotonicTime(struct timeval *tv)
{
    if (tv == nullptr)
        return;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
}

// Measures over windows of KXL_CM_FPS_AVERAGE_CNT records. The rates in rec change only when a
// window is full and keep their last values in between. A zeroed record is one that has not
// started, and rec has no lock of its own.
extern "C" void KXL_CM_Transfer_time(const char *label, TRANSFER_TIME *rec, uint32_t size)
{
    if (rec == nullptr)
        return;
    timeval now{};
    KXL_CM_GetMonotonicTime(&now);
    if (rec->last_time.tv_sec == 0 && rec->last_time.tv_usec == 0) {
        /* The first record only starts the clock: a window of N records
         * then spans N intervals. */
        rec->last_time = now;
        rec->frame_cnt = 0;
        rec->frame_size = 0;
        return;
    }
    rec->frame_cnt++;
    rec->frame_size += size;
    if (rec->frame_cnt < KXL_CM_FPS_AVERAGE_CNT)
        return;
    // The microsecond part may be negative and still adds up: from 10.9 s to 12.1 s it is 2 - 0.8
    // = 1.2.
    const double elapsed = static_cast<double>(now.tv_sec - rec->last_time.tv_sec) +
                           static_cast<double>(now.tv_usec - rec->last_time.tv_usec) / 1e6;
    // Two equal clock readings would divide by zero; the old rates then stay and a new window
    // begins.
    if (elapsed > 0) {
        const double fps = rec->frame_cnt / elapsed;
        const double kbps = rec->frame_size * 8.0 / 1024.0 / elapsed;
        rec->fps_float = static_cast<float>(fps);
        rec->fps = static_cast<uint16_t>(fps + 0.5);
        // Capped because the field has 16 bits; a higher rate would wrap to a small number.
        rec->kbps = static_cast<uint16_t>(std::min(kbps, 65535.0));
        if (label != nullptr)
            printf("%s: %f fps, duration : %f ms, %f Kbps ___\n", label, fps, elapsed * 1000.0, kbps);
    }
    rec->last_time = now;
    rec->frame_cnt = 0;
    rec->frame_size = 0;
}

// ---------------------------------------------------------------------------
// Host controls

extern "C" void KXL_CM_Host_Fail_Allocs(int count) { registry().fail_allocs.store(count > 0 ? count : 0); }

// Accepts an address inside a block, not just its start. For a block of 0x1800 bytes at
// 0x40000000, 0x40000010 gives virt + 0x10 and a room of 0x17F0, while 0x40001900 lies past its
// size and gives null. The pointer holds only until the block is freed.
extern "C" uint8_t *KXL_CM_Host_Phys_To_Virt(uint32_t phys, size_t *room)
{
    auto &r = registry();
    std::lock_guard lock(r.m);
    auto it = r.by_phys.upper_bound(phys);
    if (it == r.by_phys.begin())
        return nullptr;
    --it;
    const size_t off = phys - it->first;
    if (off >= it->second.size)
        return nullptr;
    if (room != nullptr)
        *room = it->second.size - off;
    return it->second.virt + off;
}

// Walks all blocks, as the map is not ordered by pointer. 0 means that the pointer is not in codec
// memory.
extern "C" size_t KXL_CM_Host_Room(const void *virt)
{
    auto &r = registry();
    const auto *p = static_cast<const uint8_t *>(virt);
    std::lock_guard lock(r.m);
    for (const auto &[phys, b] : r.by_phys) {
        if (p >= b.virt && p < b.virt + b.size)
            return static_cast<size_t>(b.virt + b.size - p);
    }
    return 0;
}

extern "C" uint8_t *KXL_CM_Host_Fd_To_Virt(int fd, size_t *room)
{
    struct stat want{};
    // Descriptor 0 is refused because a zeroed buffer record carries it in its unused planes.
    if (fd <= 0 || fstat(fd, &want) != 0)
        return nullptr;
    auto &r = registry();
    std::lock_guard lock(r.m);
    for (const auto &[phys, b] : r.by_phys) {
        struct stat st{};
        // A duplicated descriptor has another number but the same device and inode, so the block
        // is found through the copy as well.
        if (b.fd == fd || (fstat(b.fd, &st) == 0 && st.st_dev == want.st_dev && st.st_ino == want.st_ino)) {
            if (room != nullptr)
                *room = b.size;
            return b.virt;
        }
    }
    return nullptr;
}

// Counts blocks, not buffers: one buffer from KXL_CM_Alloc_Buffers adds three.
extern "C" int KXL_CM_Host_Block_Count(void)
{
    auto &r = registry();
    std::lock_guard lock(r.m);
    return static_cast<int>(r.by_phys.size());
}

extern "C" uint64_t KXL_CM_Host_Queue_Dropped(KX_CM_QUEUE *q) { return q != nullptr ? q->dropped.load() : 0; }
