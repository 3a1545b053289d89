/*
 * ion.cpp - host stand-in of libion.
 *
 * Callers: the compositor (own layer buffers, HDMI output and capture
 * buffers), the lens-correction library and the GStreamer elements.
 * Threads: none of its own; every function is thread-safe.
 *
 * DESIGN: a buffer is a memfd: memory, as on the board, which nothing
 * writes back to a disk however often a frame is drawn into it, and which
 * is gone when the last descriptor closes. Physical addresses come
 * first-fit from [0xF0000000, 0xFFFF0000) and stay fixed while the buffer
 * lives.
 */
#include "ion.h"

#include "kx_memory_watch.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace {

constexpr uint64_t kPhysBase = 0xF0000000u;
constexpr uint64_t kPhysEnd = 0xFFFF0000u;
constexpr size_t kPage = 4096;

struct Buffer {
    size_t size;
    int fd; /* the stand-in's own descriptor */
    dev_t dev;
    ino_t ino;
};

struct Registry {
    std::mutex m;
    std::map<uint64_t, Buffer> by_phys;
    std::atomic<int> fail{0};
};

Registry &reg()
{
    static Registry r;
    return r;
}

size_t round_up(size_t v, size_t a) { return (v + a - 1) / a * a; }

bool take_failure()
{
    int n = reg().fail.load();
    while (n > 0)
        if (reg().fail.compare_exchange_weak(n, n - 1))
            return true;
    return false;
}

/* First fit of size bytes aligned to align; the lock is held. 0: full. */
uint64_t find_phys(const Registry &r, size_t size, size_t align)
{
    uint64_t at = kPhysBase;
    for (const auto &[start, b] : r.by_phys) {
        at = round_up(at, align);
        if (at + size <= start)
            break;
        at = std::max<uint64_t>(at, start + b.size);
    }
    at = round_up(at, align);
    return at + size <= kPhysEnd ? at : 0;
}

} // namespace

extern "C" int ion_open(void)
{
    return memfd_create("ion-client", MFD_CLOEXEC);
}

extern "C" int ion_close(int fd)
{
    return close(fd);
}

extern "C" int ion_alloc_fd(int fd, size_t len, size_t align, unsigned int heap_mask, unsigned int flags,
                            int *handle_fd)
{
    (void)fd;
    (void)heap_mask;
    (void)flags;
    if (handle_fd == nullptr || len == 0 || len > (256u << 20) || (align & (align - 1)) != 0)
        return -EINVAL;
    if (take_failure())
        return -ENOMEM;
    const size_t size = round_up(len, kPage);
    int own = memfd_create("ion", MFD_CLOEXEC);
    if (own < 0)
        return -errno;
    struct stat st{};
    if (ftruncate(own, static_cast<off_t>(size)) != 0 || fstat(own, &st) != 0) {
        const int e = errno;
        close(own);
        return -e;
    }
    int out = fcntl(own, F_DUPFD_CLOEXEC, 0);
    if (out < 0) {
        const int e = errno;
        close(own);
        return -e;
    }
    Registry &r = reg();
    std::lock_guard lock(r.m);
    const uint64_t phys = find_phys(r, size, std::max(align, kPage));
    if (phys == 0) {
        close(own);
        close(out);
        return -ENOMEM;
    }
    r.by_phys.emplace(phys, Buffer{size, own, st.st_dev, st.st_ino});
    *handle_fd = out;
    return 0;
}

extern "C" int ion_get_phys(int fd, int handle_fd, uint32_t *phys)
{
    (void)fd;
    struct stat st{};
    if (phys == nullptr || fstat(handle_fd, &st) != 0)
        return -EINVAL;
    Registry &r = reg();
    std::lock_guard lock(r.m);
    for (const auto &[start, b] : r.by_phys)
        if (b.dev == st.st_dev && b.ino == st.st_ino) {
            *phys = static_cast<uint32_t>(start);
            return 0;
        }
    return -ENOENT;
}

namespace {

/* The registry entry of the buffer mapped at addr; the lock is held. */
const std::pair<const uint64_t, Buffer> *buffer_at(Registry &r, const void *addr, uint64_t *offset)
{
    dev_t dev = 0;
    ino_t ino = 0;
    if (kx_mapped_file(addr, &dev, &ino, offset) != 0)
        return nullptr;
    for (const auto &entry : r.by_phys)
        if (entry.second.dev == dev && entry.second.ino == ino && *offset < entry.second.size)
            return &entry;
    return nullptr;
}

} // namespace

extern "C" uint32_t ion_get_mmap_phys(int fd, void *addr)
{
    (void)fd;
    Registry &r = reg();
    std::lock_guard lock(r.m);
    uint64_t offset = 0;
    const auto *e = buffer_at(r, addr, &offset);
    return e != nullptr ? static_cast<uint32_t>(e->first + offset) : 0;
}

extern "C" int ion_get_mmap_fd(int fd, void *addr)
{
    (void)fd;
    Registry &r = reg();
    std::lock_guard lock(r.m);
    uint64_t offset = 0;
    const auto *e = buffer_at(r, addr, &offset);
    return e != nullptr ? e->second.fd : 0;
}

extern "C" size_t ion_host_size(uint32_t phys)
{
    Registry &r = reg();
    std::lock_guard lock(r.m);
    auto it = r.by_phys.find(phys);
    return it == r.by_phys.end() ? 0 : it->second.size;
}

extern "C" int ion_host_release(uint32_t phys)
{
    Registry &r = reg();
    std::lock_guard lock(r.m);
    auto it = r.by_phys.find(phys);
    if (it == r.by_phys.end())
        return -ENOENT;
    close(it->second.fd);
    r.by_phys.erase(it);
    return 0;
}

extern "C" void ion_host_fail_allocs(int count) { reg().fail.store(count > 0 ? count : 0); }

extern "C" int ion_host_count(void)
{
    Registry &r = reg();
    std::lock_guard lock(r.m);
    return static_cast<int>(r.by_phys.size());
}
