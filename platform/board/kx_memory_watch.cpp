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
 * turns into the file's inode. Files are told apart by inode alone: two
 * files of one inode number on different file systems share a count, and
 * then a picture is uploaded once more than it needed to be, never once
 * less. A publication that nobody watches is dropped: a watcher starts
 * with the picture as it is.
 */
#include "kx_memory_watch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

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

/* The inode of the file mapped at addr in this process, 0 when none is. */
ino_t ino_mapped_at(const void *addr)
{
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::string text;
    char chunk[16384];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(n));
    close(fd);
    const auto a = reinterpret_cast<uintptr_t>(addr);
    /* "start-end perms offset major:minor inode path", one mapping a line */
    for (size_t at = 0; at < text.size();) {
        size_t eol = text.find('\n', at);
        if (eol == std::string::npos)
            eol = text.size();
        const char *line = text.c_str() + at;
        at = eol + 1;
        uintptr_t start = 0, end = 0;
        unsigned long long ino = 0;
        char perms[8], dev[16];
        unsigned long long offset = 0;
        if (sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %7s %llx %15s %llu", &start, &end, perms, &offset, dev,
                   &ino) != 6)
            continue;
        if (a >= start && a < end)
            return static_cast<ino_t>(ino);
        if (start > a)
            break; /* the lines are in address order */
    }
    return 0;
}

} // namespace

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
