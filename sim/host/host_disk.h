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
 *   - beside the images it keeps a reserve of kHostDiskReserveBytes, room
 *     no other writer on the host can take: a file with no name, held open,
 *     which goes with the launcher however it ends;
 *   - what the board can hold written but not yet on the host's disk is
 *     bounded: each image's loop device holds a writer back once it holds
 *     kBoardImageUnwrittenBytes (board_images.h), so the four images hold no
 *     more than the reserve covers however fast the board writes (where
 *     the kernel cannot bound it, all the board's memory counts);
 *   - while the board runs it looks at the room left every
 *     kHostDiskLookMs (host_disk_short): when it falls under
 *     kHostDiskLowBytes, plus what the board holds written but not yet on
 *     its disks beyond what the reserve covers (its cgroup's dirty and
 *     writeback pages, read at every look), the launcher cuts the board's
 *     power: every process of the board stops writing at once
 *     (board_cgroup_cut), as in a power cut, which the board survives;
 *   - once the host's disk is full (another writer met "No space left"
 *     and stopped) or the board has ended, it frees the reserve
 *     (host_disk_free_reserve) so that what the board's file systems still
 *     hold lands on the images, and writes it back at once;
 *   - whether every image wrote back whole is then known, not assumed
 *     (host_disk_images_failed): a write-back that failed is reported by
 *     the image's file system.
 * The reserve covers what the board holds unwritten (a recording board
 * holds a few MiB: its encoders' files are written back as they go); a
 * board that holds more has its power cut earlier. What the watch cannot
 * cover is a host writer that fills all the room left faster than a look,
 * and keeps writing after "No space left" once the reserve is freed.
 */
#pragma once

#include "kx/unique_fd.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr uint64_t kHostDiskReserveBytes = 64ull << 20;
/* Under this much room (beside the reserve) the board's power is cut: what
 * the host may write between two looks. */
constexpr uint64_t kHostDiskLowBytes = 64ull << 20;
/* Under this much the host's disk counts as full: a writer has met "No
 * space left". */
constexpr uint64_t kHostDiskFullBytes = 4ull << 20;
constexpr int kHostDiskLookMs = 20;
/* What a board keeps on the host's disk beside what its images grow by:
 * its reserve, and the room under which its power is cut. A start needs
 * it, and nothing else the launcher writes there (a video's frames) may
 * take it. */
constexpr uint64_t kHostDiskKeptBytes = kHostDiskReserveBytes + kHostDiskLowBytes;
/* The reserve's file an older launcher left in a root's folder, by name;
 * its room counts for a start there (the root's cleaning removes it). */
constexpr const char *kHostDiskOldReserveFile = "host-disk-reserve";

/* Before the root at path (which may not exist yet) is touched: 0 when its
 * host file system has room for a board (the reserve and the margin under
 * which the board's power is cut, and beyond the reserve what the board may
 * hold unwritten: may_hold), else -ENOSPC (or the error of the look) with
 * why. */
int host_disk_check(const std::string &path, uint64_t may_hold, std::string &why);

/* The room the file system of the descriptor fd has for the launcher
 * (what its users may take). false with errno when it cannot be read. */
bool host_disk_room(int fd, uint64_t &room);

/* One of the board's images as the launcher holds it: a descriptor of a
 * folder on its file system, opened before the board starts, and what the
 * user is told it is. */
struct HostDiskImage {
    int fd = -1;
    std::string name;       /* "card.img (the SD card)" */
    bool failed = false;    /* a write-back of it failed (or it could not be watched) */
    int64_t errors = -1;    /* its file system's count of errors at the start, -1 unknown */
};

/* The host's disk under one running board. */
struct HostDisk {
    int dir = -1;            /* the root's folder on the host (the caller's) */
    UniqueFd reserve;        /* the reserve, while it is kept */
    std::string memory_stat; /* the board cgroup's memory.stat, "" when none */
    uint64_t may_hold = 0;   /* what the board may hold unwritten whatever its cgroup says (its images
                                not bounded: all its memory) */
    std::vector<HostDiskImage> images;
};

/* What one look saw: the room the host's disk has left beside the reserve,
 * and what the board holds written but not yet on its disks. */
struct HostDiskLook {
    uint64_t room = 0;
    uint64_t unwritten = 0;
};

/* Makes the reserve in the root's folder dir, all its room taken; the
 * board's cgroup is read for what it holds unwritten. true, or false with
 * why (nothing is left of it). */
bool host_disk_reserve(HostDisk &disk, int dir, const std::string &memory_stat, std::string &why);

/* The board's images whose write-back is watched (descriptors the caller
 * keeps open until the board has ended), before the board starts. */
void host_disk_watch_images(HostDisk &disk, const std::vector<HostDiskImage> &images);

/* One look; false when the disk's room cannot be read. */
bool host_disk_look(HostDisk &disk, HostDiskLook &look);
/* Whether the board's power must be cut for room. */
bool host_disk_short(const HostDiskLook &look);
/* Whether the disk is full: the reserve is to be freed now. */
bool host_disk_full(const HostDiskLook &look);

/* Frees the reserve, then writes back the images' file systems into the
 * room it left; nothing when it is freed already. */
void host_disk_free_reserve(HostDisk &disk);
/* Writes back the images once more and tells which failed a write-back
 * since they were watched (their file system reported a failed write, or
 * counted an error), or could not be watched at all (given no descriptor:
 * whether they wrote back whole is not known): their names. */
std::vector<std::string> host_disk_images_failed(HostDisk &disk);

/* What the board holds written but not yet on its disks, from its
 * cgroup's memory.stat text (cgroup v1 "dirty" and "writeback", or their
 * "total_" counts that take in the cgroups below it; v2 "file_dirty" and
 * "file_writeback"), in bytes. */
uint64_t host_disk_unwritten(const std::string &memory_stat_text);
