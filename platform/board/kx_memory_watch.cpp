/*
 * kx_memory_watch.cpp - publications of pictures in memory that a device
 * shows by itself (kx_memory_watch.h).
 *
 * Callers: producers that draw into such memory in place (the GUI's frame
 * buffer, drawing layers), the GPU stand-in for what it writes itself;
 * the GPU stand-in watches the memory of every picture it shows.
 * Threads: any; the watches are kept under one lock, a count is read
 * without it.
 *
 * DESIGN: a watch belongs to a file (the memory of an ION buffer, a frame
 * buffer or a block of codec memory is one file); a producer names the
 * memory by an address in its own mapping of it, which /proc/self/maps
 * turns into the file's inode (the mappings found are kept, and checked
 * through /proc/self/map_files at each use, so that a producer that
 * publishes the same buffer again pays a stat, not the list). Files are told apart by inode alone: two
 * files of one inode number on different file systems share a count, and
 * then a picture is uploaded once more than it needed to be, never once
 * less. A publication that nobody watches is dropped: a watcher starts
 * with the picture as it is.
 */
#include "kx_memory_watch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct kx_memory_watch {
    ino_t ino = 0;
    int refs = 0;
    std::atomic<uint64_t> count{0};
};

namespace {

struct Watches {
    std::mutex m;
    std::map<ino_t, kx_memory_watch *> by_ino;
    std::atomic<size_t> size{0};
};

Watches &watches()
{
    static Watches *w = new Watches; /* outlives every static destructor */
    return *w;
}

void publish_ino(ino_t ino)
{
    Watches &w = watches();
    std::lock_guard lock(w.m);
    auto it = w.by_ino.find(ino);
    if (it != w.by_ino.end())
        it->second->count.fetch_add(1, std::memory_order_release);
}

/* A mapping of a file in this process: [start, end), the file's device
 * and inode, and the file offset the mapping starts at. */
struct Mapped {
    uintptr_t start = 0, end = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    uint64_t offset = 0;
};

/* The mapping at addr as /proc/self/maps lists it; ino 0 when no file is
 * mapped there. Reading the list costs a millisecond in a program of many
 * threads and libraries. */
Mapped mapping_at(uintptr_t a)
{
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    char chunk[16384];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(n));
    close(fd);
    /* "start-end perms offset major:minor inode path", one mapping a line */
    for (size_t at = 0; at < text.size();) {
        size_t eol = text.find('\n', at);
        if (eol == std::string::npos)
            eol = text.size();
        const char *line = text.c_str() + at;
        at = eol + 1;
        uintptr_t start = 0, end = 0;
        unsigned long long offset = 0, ino = 0;
        unsigned int major = 0, minor = 0;
        char perms[8];
        if (sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %7s %llx %x:%x %llu", &start, &end, perms, &offset, &major, &minor,
                   &ino) != 7)
            continue;
        if (a >= start && a < end)
            return Mapped{start, end, makedev(major, minor), static_cast<ino_t>(ino), offset};
        if (start > a)
            break; /* the lines are in address order */
    }
    return {};
}

/* Whether the mapping is still there as it was: /proc/self/map_files names
 * each mapping by its range and leads to its file. */
bool still_mapped(const Mapped &m)
{
    char path[96];
    snprintf(path, sizeof path, "/proc/self/map_files/%" PRIxPTR "-%" PRIxPTR, m.start, m.end);
    struct stat st{};
    return stat(path, &st) == 0 && st.st_ino == m.ino;
}

/* The inode of the file mapped at addr in this process, 0 when none is.
 * Producers publish the same few buffers again and again: the mappings
 * found last are kept and checked, the list is read only for a new one. */
ino_t ino_mapped_at(const void *addr)
{
    static std::mutex m;
    static std::vector<Mapped> known;
    constexpr size_t kKnown = 16;
    const auto a = reinterpret_cast<uintptr_t>(addr);
    std::lock_guard lock(m);
    for (auto it = known.begin(); it != known.end(); ++it) {
        if (a < it->start || a >= it->end)
            continue;
        if (still_mapped(*it))
            return it->ino;
        known.erase(it);
        break;
    }
    const Mapped found = mapping_at(a);
    if (found.ino == 0)
        return 0;
    if (known.size() == kKnown)
        known.erase(known.begin());
    known.push_back(found);
    return found.ino;
}

} // namespace

extern "C" int kx_mapped_file(const void *addr, dev_t *dev, ino_t *ino, uint64_t *offset)
{
    const auto a = reinterpret_cast<uintptr_t>(addr);
    const Mapped m = mapping_at(a);
    if (m.ino == 0)
        return -1;
    *dev = m.dev;
    *ino = m.ino;
    *offset = m.offset + (a - m.start);
    return 0;
}

extern "C" void kx_memory_publish(const void *addr)
{
    if (addr == nullptr || watches().size.load() == 0)
        return;
    if (const ino_t ino = ino_mapped_at(addr); ino != 0)
        publish_ino(ino);
}

extern "C" void kx_memory_publish_fd(int fd)
{
    struct stat st{};
    if (watches().size.load() != 0 && fd >= 0 && fstat(fd, &st) == 0)
        publish_ino(st.st_ino);
}

extern "C" struct kx_memory_watch *kx_memory_watch_open(int fd)
{
    struct stat st{};
    if (fd < 0 || fstat(fd, &st) != 0)
        return nullptr;
    Watches &w = watches();
    std::lock_guard lock(w.m);
    kx_memory_watch *&slot = w.by_ino[st.st_ino];
    if (slot == nullptr) {
        slot = new kx_memory_watch;
        slot->ino = st.st_ino;
        w.size.store(w.by_ino.size());
    }
    slot->refs++;
    return slot;
}

extern "C" uint64_t kx_memory_watch_count(const struct kx_memory_watch *watch)
{
    return watch != nullptr ? watch->count.load(std::memory_order_acquire) : 0;
}

extern "C" void kx_memory_watch_close(struct kx_memory_watch *watch)
{
    if (watch == nullptr)
        return;
    Watches &w = watches();
    std::lock_guard lock(w.m);
    if (--watch->refs > 0)
        return;
    w.by_ino.erase(watch->ino);
    w.size.store(w.by_ino.size());
    delete watch;
}
