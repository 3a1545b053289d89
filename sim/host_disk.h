/*
 * host_disk.h - the host's disk under a board's images.
 *
 * The board's disk images are sparse files in the root's folder: they take
 * room on the host's disk as the board writes, through loop devices. When
 * the host's file system fills under them, a loop device's write fails and
 * the image's file system loses blocks it believes written: the image is
 * broken for good. So the launcher never lets the host's disk run out
 * under a running board:
 *   - a start where the host's disk has less room than a board needs
 *     (host_disk_check) is refused before the root is touched;
 *   - beside the images it keeps a reserve file of kHostDiskReserveBytes,
 *     room no other writer on the host can take;
 *   - while the board runs it looks at the room left every
 *     kHostDiskLookMs (host_disk_short): when it falls under
 *     kHostDiskLowBytes, plus what the board holds written but not yet on
 *     its disks beyond what the reserve covers (its cgroup's dirty and
 *     writeback pages), the launcher cuts the board's power as a power cut
 *     would, which the board survives: its programs end and write no more;
 *   - once the host's disk is full (another writer met "No space left"
 *     and stopped) or the board has ended, it frees the reserve
 *     (host_disk_free_reserve) so that what the board's file systems still
 *     hold lands on the images, and writes it back at once.
 * The reserve covers what the board holds unwritten (a recording board
 * holds a few MiB: its encoders' files are written back as they go); a
 * board that holds more has its power cut earlier. What the watch cannot
 * cover is a host writer that fills all the room left faster than a look,
 * and keeps writing after "No space left" once the reserve is freed.
 */
#pragma once

#include "kx/unique_fd.h"

#include <chrono>
#include <cstdint>
#include <string>

/* The reserve's file in the root's folder on the host. */
constexpr const char *kHostDiskReserveFile = "host-disk-reserve";
constexpr uint64_t kHostDiskReserveBytes = 64ull << 20;
/* Under this much room (beside the reserve) the board's power is cut: what
 * the host may write between two looks. */
constexpr uint64_t kHostDiskLowBytes = 64ull << 20;
/* Under this much the host's disk counts as full: a writer has met "No
 * space left". */
constexpr uint64_t kHostDiskFullBytes = 4ull << 20;
constexpr int kHostDiskLookMs = 20;

/* Before the root at path (which may not exist yet) is touched: 0 when its
 * host file system has room for a board (the reserve and the margin under
 * which the board's power is cut; a reserve an earlier launcher left there
 * counts as room), else -ENOSPC (or the error of the look) with why. */
int host_disk_check(const std::string &path, std::string &why);

/* The host's disk under one running board. */
struct HostDisk {
    int dir = -1;            /* the root's folder on the host (the caller's) */
    UniqueFd reserve;        /* the reserve file, while it is kept */
    std::string memory_stat; /* the board cgroup's memory.stat, "" when none */
    uint64_t unwritten = 0;  /* what the board held unwritten at the last read of it */
    std::chrono::steady_clock::time_point unwritten_at{};
};

/* What one look saw: the room the host's disk has left beside the reserve,
 * and what the board holds written but not yet on its disks. */
struct HostDiskLook {
    uint64_t room = 0;
    uint64_t unwritten = 0;
};

/* Makes the reserve file in the root's folder dir, all its room taken; the
 * board's cgroup is read for what it holds unwritten. true, or false with
 * why (the file is then gone). */
bool host_disk_reserve(HostDisk &disk, int dir, const std::string &memory_stat, std::string &why);

/* One look; false when the disk's room cannot be read. */
bool host_disk_look(HostDisk &disk, HostDiskLook &look);
/* Whether the board's power must be cut for room. */
bool host_disk_short(const HostDiskLook &look);
/* Whether the disk is full: the reserve is to be freed now. */
bool host_disk_full(const HostDiskLook &look);

/* Frees the reserve (the file goes), then writes back the file systems
 * of the descriptors given (the images' mounts) into the room it left;
 * nothing when it is freed already. */
void host_disk_free_reserve(HostDisk &disk, const int *images, int count);

/* What the board holds written but not yet on its disks, from its
 * cgroup's memory.stat text (cgroup v1 "dirty" and "writeback", v2
 * "file_dirty" and "file_writeback"), in bytes. */
uint64_t host_disk_unwritten(const std::string &memory_stat_text);
