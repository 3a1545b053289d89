/*
 * host_disk.cpp - the room on the host's disk under a board's images.
 */
#include "host_disk.h"

#include "board_ns.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

std::string mib(uint64_t bytes)
{
    return std::to_string(bytes >> 20) + " MiB";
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

/* Writes back each image's file system: a write-back that failed since
 * its descriptor was opened (the loop device could not write to the host's
 * disk) is reported here, once. */
void sync_images(HostDisk &disk)
{
    for (HostDiskImage &image : disk.images)
        if (image.fd >= 0 && syncfs(image.fd) != 0)
            image.failed = true;
}

/* The count of errors ext4 keeps for the file system fd is on (its
 * device's /sys/fs/ext4/NAME/errors_count); -1 when it cannot be read. */
int64_t ext4_errors(int fd)
{
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        return -1;
    const std::string uevent = read_small_file("/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                                               std::to_string(minor(st.st_dev)) + "/uevent");
    const size_t at = uevent.find("DEVNAME=");
    if (at == std::string::npos)
        return -1;
    const std::string name = uevent.substr(at + 8, uevent.find('\n', at) - at - 8);
    const std::string count = read_small_file("/sys/fs/ext4/" + name + "/errors_count");
    return count.empty() ? -1 : strtoll(count.c_str(), nullptr, 10);
}

} // namespace

bool host_disk_room(int fd, uint64_t &room)
{
    struct statvfs st;
    if (fstatvfs(fd, &st) != 0)
        return false;
    room = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    return true;
}

int host_disk_check(const std::string &path, uint64_t may_hold, std::string &why)
{
    /* the folder's own file system, or that of the nearest folder above it
     * that exists (where it will be made), reached with no link followed */
    bool own = true; /* the root's own folder, not one above it */
    std::string err;
    UniqueFd folder(board_ns_open_host_folder_or_above(path, own, err));
    if (!folder.ok()) {
        why = folder.get() == -ELOOP ? err + kBoardRootLinkRefused
                                     : "cannot see how much room the host's disk holding " + path + " has: " + err;
        return folder.get();
    }
    uint64_t room = 0;
    if (!host_disk_room(folder.get(), room)) {
        const int err = errno;
        why = "cannot see how much room the host's disk holding " + path + " has: " + strerror(err);
        return -err;
    }
    /* a reserve an older launcher left by name goes when the root is
     * taken: its room counts */
    struct stat left;
    if (own && fstatat(folder.get(), kHostDiskOldReserveFile, &left, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(left.st_mode))
        room += static_cast<uint64_t>(left.st_blocks) * 512;
    const uint64_t beyond = may_hold > kHostDiskReserveBytes ? may_hold - kHostDiskReserveBytes : 0;
    const uint64_t needed = kHostDiskKeptBytes + beyond;
    if (room >= needed)
        return 0;
    why = "the host's disk holding " + path + " has " + mib(room) + " free, and a board needs " + mib(needed) +
          " there beside what its disk images grow by (a reserve of " + mib(kHostDiskReserveBytes) +
          " its disks write back into after a cut, and " + mib(kHostDiskLowBytes) +
          " under which its power is cut" +
          (beyond > 0 ? ", and " + mib(beyond) + " more for what it may hold unwritten: this kernel cannot bound it"
                      : std::string()) +
          "): make room there or choose another --root";
    return -ENOSPC;
}

bool host_disk_reserve(HostDisk &disk, int dir, const std::string &memory_stat, std::string &why)
{
    disk.dir = dir;
    disk.memory_stat = memory_stat;
    /* no name: it goes with the launcher, however that ends */
    UniqueFd fd(openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!fd.ok()) {
        why = std::string("make the reserve on the host's disk: ") + strerror(errno);
        return false;
    }
    if (const int rc = posix_fallocate(fd.get(), 0, static_cast<off_t>(kHostDiskReserveBytes)); rc != 0) {
        why = "keep a reserve of " + mib(kHostDiskReserveBytes) + " on the host's disk: " + strerror(rc);
        return false;
    }
    disk.reserve.reset(fd.release());
    return true;
}

void host_disk_watch_images(HostDisk &disk, const std::vector<HostDiskImage> &images)
{
    disk.images = images;
    /* one with no descriptor cannot be watched: whether it wrote back whole
     * is never known, so it is never said to have */
    for (HostDiskImage &image : disk.images) {
        image.errors = ext4_errors(image.fd);
        image.failed = image.fd < 0;
    }
}

uint64_t host_disk_unwritten(const std::string &text)
{
    /* a v1 cgroup's own counts leave out the cgroups below it (where the
     * board's processes are), its "total_" ones take them in */
    std::istringstream lines(text);
    std::string key;
    uint64_t value = 0, sum = 0, below = 0;
    while (lines >> key >> value)
        if (key == "dirty" || key == "writeback" || key == "file_dirty" || key == "file_writeback")
            sum += value;
        else if (key == "total_dirty" || key == "total_writeback")
            below += value;
    return std::max(sum, below);
}

bool host_disk_look(HostDisk &disk, HostDiskLook &look)
{
    if (!host_disk_room(disk.dir, look.room))
        return false;
    look.unwritten =
        std::max(disk.may_hold, disk.memory_stat.empty() ? 0 : host_disk_unwritten(read_small_file(disk.memory_stat)));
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

void host_disk_free_reserve(HostDisk &disk)
{
    if (!disk.reserve.ok())
        return;
    /* its blocks go back to the file system with its descriptor */
    disk.reserve.reset();
    sync_images(disk);
}

std::vector<std::string> host_disk_images_failed(HostDisk &disk)
{
    sync_images(disk);
    std::vector<std::string> failed;
    for (HostDiskImage &image : disk.images) {
        const int64_t errors = ext4_errors(image.fd);
        if (image.failed || (image.errors >= 0 && errors > image.errors))
            failed.push_back(image.name);
    }
    return failed;
}
