/*
 * kxl_marks.cpp - which camera frame a picture was made from (host).
 *
 * Callers: the capture stand-in marks each frame it hands out, the scaler
 * passes a mark from its source to its target, the codec memory forgets a
 * mark when its block is freed, the queues report each frame a raw-data
 * queue hands out. Threads: any; the marks are under one lock, a queue's
 * note is touched only by the thread that takes from that queue.
 *
 * DESIGN: the main application's driver-assistance pump runs on the
 * raw-data thread: it is handed one frame at a time, gives every frame it
 * puts into one of the engine's two slots the next number (the slot's
 * uLock), and returns before the thread takes its next frame. So when the
 * thread comes back to its queue, a slot whose number changed holds the
 * frame it took last: the line for that number and that frame's mark goes
 * to $KX_ROOT/sim/adas_frames. The engine traces the number of every frame
 * it processes, so each of its results has its camera frame, however many
 * frames the host's load made anyone drop on the way.
 */
#include "kxl_marks.h"

#include "kx/ipc_keys.h"
#include "kx/shm_records.h"
#include "kx_board.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <unordered_map>

namespace {

struct Marks {
    std::mutex m;
    std::unordered_map<uint32_t, KXL_FRAME_MARK> by_phys; /* first plane's physical address */
};

Marks &marks()
{
    static Marks r;
    return r;
}

/* The board's main segment, attached read-only once it is there; null
 * before (or on a host without a board). */
const ShmMainSegment *main_segment()
{
    static std::mutex m;
    static const ShmMainSegment *seg = nullptr;
    std::lock_guard lock(m);
    if (seg != nullptr)
        return seg;
    const int id = shmget(kx_ipc_key(KX_KEY_SHM_BASE + SHM_IDX_MAIN), 0, 0);
    struct shmid_ds ds;
    if (id < 0 || shmctl(id, IPC_STAT, &ds) != 0 || ds.shm_segsz < sizeof(ShmMainSegment))
        return nullptr;
    void *p = shmat(id, nullptr, SHM_RDONLY);
    if (p != reinterpret_cast<void *>(-1))
        seg = static_cast<const ShmMainSegment *>(p);
    return seg;
}

uint32_t slot_number(const ShmMainSegment &seg, int slot)
{
    return __atomic_load_n(&seg.main.ImgProc.Img[slot].uLock, __ATOMIC_ACQUIRE);
}

void record(uint32_t number, const KXL_FRAME_MARK &mark)
{
    char path[512];
    if (kx_sim_path_r(path, sizeof path, "adas_frames") != 0)
        return;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    char line[256];
    const int n = snprintf(line, sizeof line,
                           "%.3f frame %" PRIu32 " channel %" PRIu32 " fps %" PRIu32 " camera %" PRIu64
                           " file %" PRId64 " loop %" PRIu32 "\n",
                           static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6,
                           number, mark.channel, mark.fps, mark.frame, mark.file_frame, mark.loop);
    const int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return; /* no board root made the record: nobody reads it */
    const ssize_t w = write(fd, line, static_cast<size_t>(n));
    (void)w;
    close(fd);
}

} // namespace

extern "C" void KXL_CM_Host_Mark(const KX_VID_BUFFER *buffer, const KXL_FRAME_MARK *mark)
{
    if (buffer == nullptr || mark == nullptr || buffer->phys[0] == 0)
        return;
    std::lock_guard lock(marks().m);
    marks().by_phys[buffer->phys[0]] = *mark;
}

extern "C" void KXL_CM_Host_Pass_Mark(const KX_VID_BUFFER *from, const KX_VID_BUFFER *to)
{
    if (from == nullptr || to == nullptr || to->phys[0] == 0)
        return;
    std::lock_guard lock(marks().m);
    auto it = marks().by_phys.find(from->phys[0]);
    if (it != marks().by_phys.end())
        marks().by_phys[to->phys[0]] = it->second;
    else
        marks().by_phys.erase(to->phys[0]);
}

extern "C" int KXL_CM_Host_Get_Mark(const KX_VID_BUFFER *buffer, KXL_FRAME_MARK *mark)
{
    if (buffer == nullptr || buffer->phys[0] == 0)
        return 0;
    std::lock_guard lock(marks().m);
    auto it = marks().by_phys.find(buffer->phys[0]);
    if (it == marks().by_phys.end())
        return 0;
    if (mark != nullptr)
        *mark = it->second;
    return 1;
}

void kxl_marks_forget(uint32_t phys)
{
    std::lock_guard lock(marks().m);
    marks().by_phys.erase(phys);
}

void kxl_marks_taken(const std::string &name, const void *item, KxlRawNote &note)
{
    /* the raw-data element names its queues "rawdata<index>" and queues
     * frames (KX_VID_BUFFER) */
    if (name.rfind("rawdata", 0) != 0)
        return;
    const ShmMainSegment *seg = main_segment();
    if (seg == nullptr)
        return;
    const uint32_t numbers[2] = {slot_number(*seg, 0), slot_number(*seg, 1)};
    if (note.marked && note.have_numbers)
        for (int s = 0; s < 2; s++)
            if (numbers[s] != note.numbers[s])
                record(numbers[s], note.mark);
    note.numbers[0] = numbers[0];
    note.numbers[1] = numbers[1];
    note.have_numbers = true;
    note.marked = KXL_CM_Host_Get_Mark(static_cast<const KX_VID_BUFFER *>(item), &note.mark) == 1;
}
