/*
 * host_disk.cpp - the room on the host's disk under a board's images.
 */
#include "host_disk.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

/* What the board's cgroup is read for no more often than this: what it
 * holds unwritten changes slowly beside the room another writer may take. */
constexpr auto kUnwrittenEvery = std::chrono::milliseconds(250);

std::string mib(uint64_t bytes)
{
    return std::to_string(bytes >> 20) + " MiB";
}

uint64_t room_of(const struct statvfs &st)
{
    return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

std::string read_small_file(const std::string &path)
{
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    char buf[4096];
    ssize_t n;
    while (fd.ok() && (n = read(fd.get(), buf, sizeof buf)) > 0 && text.size() < 65536)
        text.append(buf, static_cast<size_t>(n));
    return text;
}

} // namespace

int host_disk_check(const std::string &path, std::string &why)
{
    /* the folder's own file system, or that of the nearest folder above it
     * that exists (where it will be made) */
    std::filesystem::path at = std::filesystem::absolute(path).lexically_normal();
    struct statvfs st;
    while (statvfs(at.c_str(), &st) != 0) {
        if (errno != ENOENT || at == at.root_path()) {
            const int err = errno;
            why = "cannot see how much room the host's disk holding " + path + " has: " + strerror(err);
            return -err;
        }
        at = at.parent_path();
    }
    uint64_t room = room_of(st);
    /* a reserve an earlier launcher left (it was killed) goes when the
     * root is taken: its room counts */
    struct stat left;
    const std::string reserve = (std::filesystem::path(path) / kHostDiskReserveFile).string();
    if (lstat(reserve.c_str(), &left) == 0 && S_ISREG(left.st_mode))
        room += static_cast<uint64_t>(left.st_blocks) * 512;
    const uint64_t needed = kHostDiskReserveBytes + kHostDiskLowBytes;
    if (room >= needed)
        return 0;
    why = "the host's disk holding " + path + " has " + mib(room) + " free, and a board needs " + mib(needed) +
          " there beside what its disk images grow by (a reserve of " + mib(kHostDiskReserveBytes) +
          " its disks write back into after a cut, and " + mib(kHostDiskLowBytes) +
          " under which its power is cut): make room there or choose another --root";
    return -ENOSPC;
}

bool host_disk_reserve(HostDisk &disk, int dir, const std::string &memory_stat, std::string &why)
{
    disk.dir = dir;
    disk.memory_stat = memory_stat;
    if (unlinkat(dir, kHostDiskReserveFile, 0) != 0 && errno != ENOENT) {
        why = std::string("remove the old ") + kHostDiskReserveFile + ": " + strerror(errno);
        return false;
    }
    UniqueFd fd(openat(dir, kHostDiskReserveFile, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.ok()) {
        why = std::string("make ") + kHostDiskReserveFile + ": " + strerror(errno);
        return false;
    }
    if (const int rc = posix_fallocate(fd.get(), 0, static_cast<off_t>(kHostDiskReserveBytes)); rc != 0) {
        unlinkat(dir, kHostDiskReserveFile, 0);
        why = "keep a reserve of " + mib(kHostDiskReserveBytes) + " on the host's disk: " + strerror(rc);
        return false;
    }
    disk.reserve.reset(fd.release());
    return true;
}

uint64_t host_disk_unwritten(const std::string &text)
{
    std::istringstream lines(text);
    std::string key;
    uint64_t value = 0, sum = 0;
    while (lines >> key >> value)
        if (key == "dirty" || key == "writeback" || key == "file_dirty" || key == "file_writeback")
            sum += value;
    return sum;
}

bool host_disk_look(HostDisk &disk, HostDiskLook &look)
{
    struct statvfs st;
    if (fstatvfs(disk.dir, &st) != 0)
        return false;
    look.room = room_of(st);
    const auto now = std::chrono::steady_clock::now();
    if (!disk.memory_stat.empty() && now - disk.unwritten_at >= kUnwrittenEvery) {
        disk.unwritten = host_disk_unwritten(read_small_file(disk.memory_stat));
        disk.unwritten_at = now;
    }
    look.unwritten = disk.unwritten;
    return true;
}

bool host_disk_short(const HostDiskLook &look)
{
    const uint64_t beyond = look.unwritten > kHostDiskReserveBytes ? look.unwritten - kHostDiskReserveBytes : 0;
    return look.room < kHostDiskLowBytes + beyond;
}

bool host_disk_full(const HostDiskLook &look)
{
    return look.room < kHostDiskFullBytes;
}

void host_disk_free_reserve(HostDisk &disk, const int *images, int count)
{
    if (!disk.reserve.ok())
        return;
    /* its blocks go back to the file system once its name and descriptor
     * are gone */
    unlinkat(disk.dir, kHostDiskReserveFile, 0);
    disk.reserve.reset();
    for (int i = 0; i < count; i++)
        if (images[i] >= 0)
            syncfs(images[i]);
}
