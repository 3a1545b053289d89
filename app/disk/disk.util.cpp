/*
 * disk.util.cpp - finding the card's block device, mounting and unmounting
 * it, and reading the mount table.
 *
 * Callers: the disk manager (start-up and its thread), the card check, the
 * shutdown. Everything here reads the kernel's /proc/partitions,
 * /proc/mounts and /proc/filesystems of the board; mount and umount are the
 * system calls (kx_card.h on the host).
 */
#include "disk.manager.h"

#include "ViduLog.h"
#include "kx_board.h"
#include "kx_card.h"
#include "system.msg.h"
#include "system.time.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

// Looks up the card's block device in the kernel's partition list, mounts it by trying the listed
// file-system types in turn, and detaches it again. Both name finders go through find_partition,
// which filters the walk done by disk_for_each_partition; both mounted-or-not queries go through
// mounts_field_has. mount_disk asks the device query first, so a device that is already mounted is
// not mounted twice. Every query reads its /proc file afresh, and the one piece of shared state
// touched here is g_SDCARD_DEV_NAME.
constexpr unsigned long kMountMagic = 0xC0ED0000ul;
constexpr const char *kMountData = "uid=99,gid=99";
// Must stay one above the %255s width used on a partition line, as kMountLine must for the %511s
// scans.
constexpr int kPartitionLine = 256;
constexpr int kMountLine = 512;

/* Up to two partition names that key selects; the one kept is the longer
 * (the second on equal length). -1 when the list cannot be read, else the
 * number found (0, 1 or 2). */
int find_partition(const std::function<bool(const char *)> &key, char *out, size_t len)
{
    char found[2][kPartitionLine];
    int n = 0;
    bool listed = disk_for_each_partition([&](const char *name, unsigned long long) {
        // The walk cannot be stopped early, so a third match is simply passed over.
        if (key(name) && n < 2)
            snprintf(found[n++], sizeof(found[0]), "%s", name);
    });
    if (!listed)
        return -1;
    // With no match out is left untouched and the caller supplies its own fallback. With mmcblk0
    // (7 characters) and mmcblk0p1 (9), the longer one wins, which picks the partition over the
    // whole disk.
    if (n == 1)
        snprintf(out, len, "%s", found[0]);
    else if (n == 2)
        snprintf(out, len, "%s", strlen(found[0]) > strlen(found[1]) ? found[0] : found[1]);
    return n;
}

/* Field 0 (device) or 1 (mount point) of some /proc/mounts line begins
 * with prefix. -1 when /proc/mounts cannot be opened. */
int mounts_field_has(int field, const char *prefix)
{
    FILE *f = fopen(kx_path("/proc/mounts").c_str(), "r");
    if (f == nullptr)
        return -1;
    char line[kMountLine];
    int found = 0;
    size_t n = strlen(prefix);
    while (fgets(line, sizeof(line), f) != nullptr) {
        char dev[kMountLine], mnt[kMountLine];
        if (sscanf(line, "%511s %511s", dev, mnt) != 2)
            continue;
        // Only the first n characters count: the prefix /dev/mmcblk0 also matches a line for
        // /dev/mmcblk0p1.
        if (strncmp(field == 0 ? dev : mnt, prefix, n) == 0)
            found = 1;
    }
    fclose(f);
    return found;
}

/* Whether kind allows a file-system type of /proc/filesystems. */
bool kind_allows(int kind, const char *type)
{
    if (kind == 4)
        return strcmp(type, "msdos") == 0;
    // Settled before the switch so that the default case cannot let msdos through; kind 4 alone
    // accepts it.
    if (strcmp(type, "msdos") == 0)
        return false;
    switch (kind) {
    case 2: return strcmp(type, "ext2") == 0;
    case 3: return strcmp(type, "vfat") == 0;
    case 5: return strcmp(type, "iso9660") == 0;
    case 6: return strcmp(type, "ntfs") == 0;
    case 1: return strcmp(type, "ext3") == 0;
    default: return true; /* 0 or above 6: every type but msdos */
    }
}

} // namespace

// False means only that the list could not be opened, with errno left for the caller to report; a
// list without entries still gives true.
bool disk_for_each_partition(const std::function<void(const char *name, unsigned long long blocks)> &fn)
{
    FILE *f = fopen(kx_path("/proc/partitions").c_str(), "r");
    if (f == nullptr)
        return false;
    char line[kPartitionLine];
    while (fgets(line, sizeof(line), f) != nullptr) {
        /* "major minor  #blocks  name"; the heading's words are no numbers */
        unsigned major = 0, minor = 0;
        unsigned long long blocks = 0;
        char name[kPartitionLine];
        // A line "179 1 15558144 mmcblk0p1" fills all four fields and calls fn("mmcblk0p1",
        // 15558144). The blank line under the heading fills none and is skipped.
        if (sscanf(line, "%u %u %llu %255s", &major, &minor, &blocks, name) == 4)
            fn(name, blocks);
    }
    fclose(f);
    return true;
}

int disk_detection(const char *name)
{
    int found = 0;
    // The result is or-ed in because the walk goes on after a match, and later names must not
    // reset it to 0.
    if (!disk_for_each_partition(
            [&](const char *part, unsigned long long) { found |= strcmp(part, name) == 0; })) {
        dbgMsg(2, "[%s:%d(%s):: Fail! fopen, %s, err:%s(%d)]\n", __FILE__, __LINE__, __func__,
               "/proc/partitions", strerror(errno), errno);
        return 0;
    }
    return found;
}

int DiskManagerScanSdName(char *name)
{
    // The caller's buffer must hold DISK_NAME_MAX bytes, since that many are cleared whatever is
    // found.
    memset(name, 0, DISK_NAME_MAX);
    /* the card's family: a disk and its partitions */
    int n = find_partition([](const char *part) { return strstr(part, "mmcblk") != nullptr; }, name,
                           DISK_NAME_MAX);
    if (n < 0) {
        printf("fopen() ERROR NO = %d(%s).", errno, strerror(errno));
        return -1;
    }
    // A return of 0 tells that the list was read, not that a card is there: without a match the
    // name is this fallback.
    if (n == 0)
        snprintf(name, DISK_NAME_MAX, "%s", "/dev/mmcblk");
    return 0;
}

int DiskManagerFindDevice(char *device)
{
    // Without a manager the name to look for is set here, before the search below compares against
    // it; with one, the name already stored is used.
    if (disk_manager == nullptr)
        snprintf(g_SDCARD_DEV_NAME, sizeof(g_SDCARD_DEV_NAME), "%s", "mmcblk0p1");
    char name[DISK_NAME_MAX] = "";
    int n = find_partition([](const char *part) { return strcmp(part, g_SDCARD_DEV_NAME) == 0; },
                           name, sizeof(name));
    if (n < 0) {
        dbgMsg(2, "[%s:%d(%s):: fopen() ERROR NO = %d(%s).]\n", __FILE__, __LINE__, __func__,
               errno, strerror(errno));
        return -1;
    }
    // Here too a missing partition still yields a path and 0, so callers learn of an absent card
    // only when they use the device.
    if (n == 0)
        snprintf(device, DISK_NAME_MAX, "%s", "/dev/mmcblk0p1");
    else
        snprintf(device, DISK_NAME_MAX, "/dev/%s", name);
    dbgMsg(6, "[%s:%d(%s):: SD card device path = %s]\n", __FILE__, __LINE__, __func__, device);
    return 0;
}

int mount_disk(const char *device, const char *mount_point, unsigned long flags, int kind)
{
    // An existing mount counts as success and returns 1, the same as a fresh one.
    if (DiskManagerIsMountedDevice(device)) {
        dbgMsg(2, "HDD ALREADY MOUNT : %s.\n", device);
        return 1;
    }
    FILE *f = fopen(kx_path("/proc/filesystems").c_str(), "r");
    if (f == nullptr) {
        dbgMsg(2, "FOPEN ERROR NO = %d(%s).\n", errno, strerror(errno));
        return 0;
    }
    std::string host_mount = kx_path(mount_point);
    struct stat st;
    // A failed mkdir is only logged; the mount attempts below then decide the result.
    if (stat(host_mount.c_str(), &st) != 0 && mkdir(host_mount.c_str(), 0777) != 0)
        dbgMsg(2, "ERROR. mkdir for %s temp mount directory.\n", mount_point);

    char line[kMountLine];
    int mounted = 0;
    // The kernel's list order is the order of attempts, and the first type that mounts ends the
    // loop.
    while (!mounted && fgets(line, sizeof(line), f) != nullptr) {
        char type[kMountLine];
        // A line "nodev proc" yields nodev as its first word and is skipped, as such types need no
        // block device; an indented "vfat" yields the type itself.
        if (sscanf(line, "%511s", type) != 1 || strcmp(type, "nodev") == 0)
            continue;
        if (!kind_allows(kind, type))
            continue;
        if (kx_mount(device, mount_point, type, flags | kMountMagic, kMountData) == 0) {
            dbgMsg(6, "[%s:%d(%s):: %s Mounted at %s(%s).]\n", __FILE__, __LINE__, __func__,
                   device, mount_point, type);
            mounted = 1;
        } else {
            dbgMsg(2, "[%s:%d(%s):: Fail! mount, %s, %s, %s, err:%s(%d)]\n", __FILE__, __LINE__,
                   __func__, device, mount_point, type, strerror(errno), errno);
        }
    }
    fclose(f);
    return mounted;
}

int DiskManagerUmountDir(const char *mount_point)
{
    // Checked before the sync and the log daemon stop, so a null argument has no side effects.
    if (mount_point == nullptr) {
        fprintf(stderr, "[%s:%d(%s):: deviceName(%s) Fail! ]\n", __FILE__, __LINE__, __func__,
                "(null)");
        return -1;
    }
    SystemCommand("sync");
    util_msleep(1000);
    stop_logdaemon();
    util_msleep(1000);
    // MNT_DETACH takes the mount point out of the tree at once even if files on it are still open;
    // the kernel finishes the unmount when the last user is gone.
    int rc = kx_umount2(mount_point, MNT_DETACH);
    if (rc != 0) {
        fprintf(stderr, "[%s:%d(%s):: Fail! umount2, %s err:%s(%d)]\n", __FILE__, __LINE__,
                __func__, mount_point, strerror(errno), errno);
        dbgMsg(6, "[%s:%d(%s):: Fail! umount2, %s err:%s(%d)]\n", __FILE__, __LINE__, __func__,
               mount_point, strerror(errno), errno);
    } else {
        fprintf(stderr, "[%s:%d(%s):: Suss! umount2, %s]\n", __FILE__, __LINE__, __func__,
                mount_point);
        dbgMsg(6, "[%s:%d(%s):: Suss! umount2, %s]\n", __FILE__, __LINE__, __func__,
               mount_point);
    }
    return rc;
}

int DiskManagerIsMountedDir(const char *path)
{
    int rc = mounts_field_has(1, path);
    // An unreadable mount table is reported as not mounted, so callers see only 0 or 1.
    if (rc < 0) {
        printf("fopen() ERROR NO = %d(%s).", errno, strerror(errno));
        return 0;
    }
    return rc;
}

int DiskManagerIsMountedDevice(const char *device)
{
    int rc = mounts_field_has(0, device);
    if (rc < 0) {
        dbgMsg(2, "fopen() ERROR NO = %d(%s).\n", errno, strerror(errno));
        return 0;
    }
    return rc;
}
